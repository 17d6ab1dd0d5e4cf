#pragma once
// The settings of the multi-channel device family that outlive a host session
// (buffer-size index, sample rate, selected device) in the per-user key
// HKEY_CURRENT_USER "SOFTWARE\VARN\VARN Ex Audio Device", and the named events
// through which the control panel tells a running driver that they changed.
#include <platform/win32/Types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace varn_asio::ex {

inline constexpr char kDriverSettingsKey[] = "SOFTWARE\\VARN\\VARN Ex Audio Device";

inline constexpr int32_t kIdBufferSizeIndex = 1;
inline constexpr int32_t kIdSamplingRate = 2;
inline constexpr int32_t kIdSelected = 3;

// One limit for the string value, read and written: 256 bytes, that is 127
// UTF-16 characters and the terminator. Devices whose instance id does not
// fit are not listed, so a stored id always names a listable device.
inline constexpr uint32_t kSelectedBytes = 256;
inline constexpr uint32_t kSelectedChars = kSelectedBytes / 2 - 1;

// Result codes of read and write.
inline constexpr int kSettingsOk = 0;
inline constexpr int kSettingsBadArgument = -1;
inline constexpr int kSettingsCannotOpen = -2;
inline constexpr int kSettingsCannotCreate = -3;
inline constexpr int kSettingsValueMissing = -4;
inline constexpr int kSettingsCannotWrite = -5;

class CmnRegUtil {
public:
    virtual ~CmnRegUtil() = default;
    // Stores length bytes of data with the value's registry type.
    virtual int write(int32_t id, const void* data, uint32_t length);
    // Reads the value's raw data; the key is created with its defaults on first use.
    int read(int32_t id, void* buffer, uint32_t length);
    // True when the key was created now and every default was written.
    bool createWithDefaults();

    uint32_t getBufferSizeIndex();  // 0 when the read fails
    uint32_t getSamplingRate();     // 0 when the read fails
    int getSelected(std::u16string& text);
};

// The driver's store: typed setters.
class CRegUtil2 : public CmnRegUtil {
public:
    int setBufferSizeIndex(uint32_t index);
    int setSamplingRate(uint32_t rate);
    int setSelected(std::u16string_view text);
};

// SettingsWatcherEvent (manual reset), SettingsChangedEvent (auto reset) and
// an unnamed stop event (auto reset).
inline constexpr char16_t kSettingsWatcherEventName[] = u"{B5376EB3-9969-48b2-AED9-296BE7FCFAA3}0";
inline constexpr char16_t kSettingsChangedEventName[] = u"{B5376EB3-9969-48b2-AED9-296BE7FCFAA3}1";

struct SettingsNotificationEvents {
    platform::win32::HANDLE watcher = nullptr;
    platform::win32::HANDLE changed = nullptr;
    platform::win32::HANDLE stop = nullptr;
};

bool createSettingsEvents(SettingsNotificationEvents& set);
void closeSettingsEvents(SettingsNotificationEvents& set);
bool copySettingsEvents(const SettingsNotificationEvents& from, SettingsNotificationEvents& to);
void clearSettingsEvents(SettingsNotificationEvents& set);
// The control panel's side: wakes a running driver's settings watcher.
void notifySettingsChanged();

}  // namespace varn_asio::ex
