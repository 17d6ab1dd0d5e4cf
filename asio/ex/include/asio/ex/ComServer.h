#pragma once
// What both ASIO drivers share as in-process servers: registering the driver
// where hosts look for it (HKEY_CLASSES_ROOT "CLSID\{...}" and HKEY_LOCAL_MACHINE
// "SOFTWARE\ASIO\<name>"), the registry helpers behind it, the rule that one
// driver object exists per process, and the launcher of the device's settings
// program named in the device's setup key.
#include <platform/com/Unknown.h>
#include <platform/registry/Registry.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace varn_asio {

using platform::RegRoot;

// The per-driver constants of registration.
struct DriverIdentity {
    platform::com::CLSID clsid;
    std::string_view driverName;     // the ASIO subkey's name, and getDriverName
    std::string_view description;    // the class key's default value and "Description"
    std::string_view threadingModel;
    std::string_view setupKey;       // below HKEY_LOCAL_MACHINE; holds "ControlPanel"
};

// Results of registration besides 0.
inline constexpr int kModuleNotLoaded = -101;
inline constexpr int kModulePathEmpty = -102;
inline constexpr int kClsidToTextFailed = -103;
inline constexpr int kClsidTextTooLong = -104;
// A key or value could not be written (registration goes on with the rest).
inline constexpr int kRegistryWriteFailed = -105;

// Registers the server that contains addressInModule (the module is found
// among those loaded in the process by that address).
int registerAsioDriver(const void* addressInModule, const DriverIdentity& id);
int unregisterAsioDriver(const void* addressInModule, const DriverIdentity& id);
// DllRegisterServer's and DllUnregisterServer's answer for such a result:
// S_OK for 0, else the value with every bit set.
platform::com::HRESULT registrationResult(int result);

// Registry helpers, relative to a root; paths are backslash-separated.
int keyExists(RegRoot root, std::string_view path);  // 1, 0; -1 for an empty path
int createRegPath(RegRoot root, std::string_view parent, std::string_view name);
int setStringValue(RegRoot root, std::string_view path, std::string_view valueName, std::u16string_view text);
// Reads a REG_SZ only when its stored size (with the terminator) fits bufferBytes.
int getStringValue(RegRoot root, std::string_view path, std::string_view valueName, std::u16string& text,
                   uint32_t bufferBytes);
int deleteKeyTree(RegRoot root, std::string_view parent, std::string_view name);

// Starts the program named by the REG_SZ value "ControlPanel" of the setup key
// (HKEY_LOCAL_MACHINE) with an argument vector of just its path; only an
// absolute path to an existing executable file is started. Does not wait for
// the program. True when a program was started.
bool launchControlPanel(std::string_view setupKey);

// One driver object per process: claim() fails while another object holds
// the slot; the holder releases it in its destructor.
class InstanceSlot {
public:
    bool claim(const void* object) {
        const void* expected = nullptr;
        return live_.compare_exchange_strong(expected, object);
    }
    void release(const void* object) {
        const void* expected = object;
        live_.compare_exchange_strong(expected, nullptr);
    }
    const void* live() const { return live_.load(); }

private:
    std::atomic<const void*> live_{nullptr};
};

}  // namespace varn_asio
