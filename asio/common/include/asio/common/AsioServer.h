#pragma once
// What both ASIO drivers share: self-registration (the class in
// HKEY_CLASSES_ROOT "CLSID", the driver in HKEY_LOCAL_MACHINE
// "SOFTWARE\ASIO"), the registry helpers it is built on, the class factory
// that lets one driver object exist per process, and the launcher behind
// controlPanel that starts the device's settings program.
//
// Each driver passes its own constants (DriverConstants); the routines hold
// no driver-specific state.
#include <atomic>
#include <cstdint>
#include <string>

#include <platform/com/CUnknown.h>
#include <platform/com/Unknown.h>
#include <platform/registry/Registry.h>

namespace varn::common {

using platform::RegRoot;
using platform::com::CLSID;
using platform::com::HRESULT;

struct DriverConstants {
    CLSID clsid;
    const char* moduleFile;      // the driver's own file name, e.g. "VARN2ch1bitAsio.so"
    const char* driverName;      // the "ASIO" subkey and getDriverName
    const char* description;     // default value of the class key, "Description" of the ASIO key
    const char* threadingModel;  // "Apartment"
    const char* setupKey;        // HKEY_LOCAL_MACHINE key holding "ControlPanel"
    // The device's settings program, relative to the driver's folder, which
    // registration names as "ControlPanel"; null when the program is not
    // part of this system (the 2-channel DAC's setting tool has its own
    // installer).
    const char* controlPanelProgram;
};

// The drivers' setup keys under HKEY_LOCAL_MACHINE, which hosts may read
// too, to tell a user why a control panel does not open.
inline constexpr char kTwoChannelSetupKey[] = "SOFTWARE\\VARN\\VARN 2ch 1zar Audio Device Setup";
inline constexpr char kExDeviceSetupKey[] = "SOFTWARE\\VARN\\VARN Ex Audio Device Setup";

// Results of RegisterAsioDriver and UnregisterAsioDriver.
inline constexpr int kRegOk = 0;
inline constexpr int kRegModuleNotLoaded = -101;
inline constexpr int kRegEmptyPath = -102;
inline constexpr int kRegClsidText = -103;
inline constexpr int kRegClsidTooLong = -104;
// A key or value could not be written or deleted; the other steps still ran.
inline constexpr int kRegWriteFailed = -105;

// Key paths are joined with '\'; at most this many characters (as the
// buffers of the original entry points).
inline constexpr size_t kRegPathChars = 360;
inline constexpr size_t kClsidTextChars = 100;

// Registry helpers, relative to a root.
int KeyExists(RegRoot root, const char* path);                        // 1, 0, or -1 for a null path
int createRegPath(RegRoot root, const char* parent, const char* name);  // 0 (created or present) or -1
// valueName null: the default value. 0 or -1.
int SetStringValue(RegRoot root, const char* path, const char* valueName, const std::u16string& text);
// Reads a REG_SZ only when its stored size (terminator included) fits
// bufferBytes; 0 or -1.
int GetStringValue(RegRoot root, const char* path, const char* valueName, std::u16string& text, uint32_t bufferBytes);
// Deletes parent\name with everything below it, children first; 0 when at
// least one key was deleted, else -1.
int DeleteKeyTree(RegRoot root, const char* parent, const char* name);

// The full (canonical) path of a module loaded in this process whose file
// name is moduleFile; empty when none is loaded.
std::string loadedModulePath(const char* moduleFile);

// The driver's key under HKEY_LOCAL_MACHINE "SOFTWARE\ASIO", which hosts list drivers from.
inline constexpr char kAsioDriversKey[] = "SOFTWARE\\ASIO";
std::string AsioDriverKey(const DriverConstants& driver);
int RegisterAsioDriver(const DriverConstants& driver);
int UnregisterAsioDriver(const DriverConstants& driver);
// DllRegisterServer / DllUnregisterServer: S_OK, or -1 (every bit set),
// also when a registry write failed: an installer must not believe a driver
// hosts cannot find is registered.
HRESULT registerServer(const DriverConstants& driver);
HRESULT unregisterServer(const DriverConstants& driver);

// The control-panel launcher reads the value into a buffer of this many
// bytes: a path of more UTF-16 units (its terminator included) is not read.
inline constexpr uint32_t kControlPanelValueBytes = 256;

// What "ControlPanel" (REG_SZ) under the setup key names.
enum class ControlPanelProgram {
    found,     // an absolute path to an executable file
    notNamed,  // no key, no value, another type, or a value too long to read
    missing,   // a path that is relative or names no executable file
};
// The program's path is left in *program for found and missing.
ControlPanelProgram findControlPanel(const char* setupKey, std::string* program);

// Starts the program that findControlPanel finds, with an argument vector of
// just its path (never through a shell) and without waiting for it; nothing
// is started otherwise. True when a program was started.
bool LaunchControlPanel(const char* setupKey);

// The settings program's side of a driver's settings events: sets the
// settings-changed event, but only while a driver listens (its watcher event
// exists), so nothing is created when no driver runs.
void notifySettingsChanged(const char16_t* watcherEventName, const char16_t* changedEventName);

// The class factory of a driver whose objects exist at most once per process.
// Create makes a new object (inside the outer object when it is given) with
// one reference, or null; the object calls release() from its destructor.
class SingleObjectFactory final : public platform::com::IClassFactory {
public:
    using CreateFn = platform::com::CUnknown* (*)(platform::com::IUnknown* outer);
    SingleObjectFactory(const CLSID& clsid, CreateFn create) : clsid_(clsid), create_(create) {}

    HRESULT QueryInterface(const platform::com::IID& iid, void** object) override;
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    // E_OUTOFMEMORY while an object of this process exists. An aggregate
    // gets the object's non-delegating unknown, and may ask for nothing else
    // (E_NOINTERFACE).
    HRESULT CreateInstance(platform::com::IUnknown* outer, const platform::com::IID& iid, void** object) override;
    HRESULT LockServer(int32_t lock) override;

    // DllGetClassObject and DllCanUnloadNow over this factory.
    HRESULT getClassObject(const CLSID& clsid, const platform::com::IID& iid, void** object);
    HRESULT canUnloadNow() const;

    // The object of this process, if any; the object clears it on destruction.
    bool claim(platform::com::CUnknown* object);
    void release(platform::com::CUnknown* object);
    bool hasObject() const { return current_.load() != nullptr; }
    bool holds(const platform::com::CUnknown* object) const { return current_.load() == object; }

private:
    CLSID clsid_;
    CreateFn create_;
    std::atomic<platform::com::CUnknown*> current_{nullptr};
    std::atomic<int> locks_{0};
};

}  // namespace varn::common
