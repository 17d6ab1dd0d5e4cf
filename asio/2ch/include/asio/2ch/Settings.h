#pragma once
// The driver's settings, shared with the DAC's settings program through a
// per-user registry key, and the named objects of their protocol.
#include <cstdint>
#include <string>

namespace varn::twoch {

inline constexpr const char* kSettingsKey = "SOFTWARE\\VARN\\VARN 2ch 1zar Audio Device";

enum SettingId : int {
    kSettingDefault = 0,
    kSettingBufferSizeIndex = 1,
    kSettingSamplingRate = 2,
    kSettingBitDepth = 3,
    kSettingFormat = 4,
    kSettingSelected = 6,
    kSettingLock = 7,
    kSettingNotify = 8,
    kSettingActive = 9,
};

// 0; -1 bad arguments or a buffer below the table size; -2 the key cannot be
// opened; -3 creating it with defaults failed; -4 the query failed or the
// stored type differs. An id not in the table gives 0 and reads nothing.
int ReadSetting(int id, void* buffer, uint32_t bufferBytes);
// 0; -1 bad arguments; -2 no key to write; -5 the write failed.
int WriteSetting(int id, const void* data, uint32_t bytes);
// Creates the key; only when it is new writes the defaults. False when it
// existed already or a write failed.
bool CreateSettingsWithDefaults();
// -1 when the read fails (counts as changed), 0 equal, 1 different.
int SettingDiffers(int id, const void* current, uint32_t bytes);

uint32_t readDword(int id, uint32_t fallback);
bool writeDword(int id, uint32_t value);

// Named objects.
inline constexpr char16_t kRunningEventName[] = u"{09D0FA9E-E39F-4ed4-A505-BAA208009765}";
inline constexpr char16_t kWatcherEventName[] = u"{4D988ADA-E7FB-4154-AED1-932E1C0FE849}0";
inline constexpr char16_t kSettingsChangedEventName[] = u"{1BBBE169-EC1E-4381-98D7-C8E769AE2696}1";
inline constexpr char16_t kInstanceMutexName[] = u"Global\\{093B2A08-9A9A-445c-8D7E-7143FA1F1DE2}";
inline constexpr char16_t kResourceMutexName[] = u"Global\\{D1541A56-57D2-4b56-909E-24FC82B9FA26}";
inline constexpr char16_t kRateMutexName[] = u"Global\\{2DB35F65-A887-4c91-9EF5-8B0EC534CEE9}";

// The settings writer's side: sets the settings-changed event, but only
// while a driver listens (its watcher event exists).
void NotifySettingsChanged();

}  // namespace varn::twoch
