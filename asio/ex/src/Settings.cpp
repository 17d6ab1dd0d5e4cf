/*
 * Keeps the driver's per-user settings in one registry key and manages the events that announce
 * changes to them. Typed getters and setters go through a common read and write, which look up
 * each value's name, type and size in one table. A read creates a missing key with defaults,
 * whereas a write fails without it. Storing a value signals nobody; notifySettingsChanged is a
 * separate call.
 */
#include <asio/ex/Settings.h>

#include <asio/common/AsioServer.h>
#include <asio/ex/Rates.h>

#include <platform/registry/Registry.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/Trace.h>

#include <cstring>
#include <vector>

namespace varn_asio::ex {

using namespace platform;

namespace {

// For a string, size is the upper limit in bytes; for a DWORD it is the exact size.
struct ValueRow {
    int32_t id;
    const char* name;
    uint32_t type;
    uint32_t size;
};

constexpr ValueRow kValueTable[] = {
    {kIdBufferSizeIndex, "buffer_size_index", REG_DWORD, 4},
    {kIdSamplingRate, "sampling_rate", REG_DWORD, 4},
    {kIdSelected, "selected", REG_SZ, kSelectedBytes},
};
constexpr uint32_t kDefaultSamplingRate = 44100;

const ValueRow* findRow(int32_t id) {
    for (const auto& row : kValueTable)
        if (row.id == id) return &row;
    return nullptr;
}

const win32::TraceProvider& settingsTrace() {
    static const win32::TraceProvider provider("VARN_EX_AUDIO_DEVICE_ASIO");
    return provider;
}

}  // namespace

// The buffer must hold the full table size of the value, even if the stored string is shorter. On
// failure the buffer is left as it was.
int CmnRegUtil::read(int32_t id, void* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) {
        settingsTrace().error("settings read without a buffer");
        return kSettingsBadArgument;
    }
    RegKey key;
    LSTATUS status = reg::openKey(RegKey::currentUser(), kDriverSettingsKey, key);
    // First use for this user: the key is created with its defaults and then opened again, so the
    // value is read back by the normal path below.
    if (status == ERROR_FILE_NOT_FOUND) {
        if (!createWithDefaults()) return kSettingsCannotCreate;
        status = reg::openKey(RegKey::currentUser(), kDriverSettingsKey, key);
    }
    if (status != ERROR_SUCCESS) {
        settingsTrace().error("cannot open the settings key", static_cast<uint32_t>(status));
        return kSettingsCannotOpen;
    }
    const ValueRow* row = findRow(id);
    // An id outside the table reports success and leaves the buffer untouched, though the key has
    // been opened or created by then.
    if (row == nullptr) return kSettingsOk;
    if (length < row->size) {
        settingsTrace().error("settings buffer too small: " + std::to_string(length) + " < " + std::to_string(row->size));
        return kSettingsBadArgument;
    }
    // Read into scratch memory first, so a failed query or a value of the wrong type never reaches
    // the caller's buffer.
    std::vector<uint8_t> data(row->size);
    uint32_t size = row->size, type = 0;
    status = reg::queryValue(key, row->name, &type, data.data(), &size);
    if (status != ERROR_SUCCESS || type != row->type) {
        settingsTrace().error(std::string("cannot read ") + row->name, static_cast<uint32_t>(status));
        return kSettingsValueMissing;
    }
    std::memcpy(buffer, data.data(), size);
    return kSettingsOk;
}

int CmnRegUtil::write(int32_t id, const void* data, uint32_t length) {
    if (id < 0 || data == nullptr || length == 0) return kSettingsBadArgument;
    RegKey key;
    if (const LSTATUS status = reg::openKey(RegKey::currentUser(), kDriverSettingsKey, key); status != ERROR_SUCCESS) {
        settingsTrace().error("cannot open the settings key for writing", static_cast<uint32_t>(status));
        return kSettingsCannotOpen;
    }
    const ValueRow* row = findRow(id);
    if (row == nullptr) return kSettingsOk;
    if (row->type == REG_SZ && length > row->size) return kSettingsBadArgument;  // the one string limit
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (reg::setValue(key, row->name, row->type, {bytes, length}) != ERROR_SUCCESS) return kSettingsCannotWrite;
    return kSettingsOk;
}

bool CmnRegUtil::createWithDefaults() {
    RegKey key;
    uint32_t disposition = 0;
    // Only a newly created key gets defaults; an existing one is refused so that stored settings
    // are not overwritten.
    if (reg::createKey(RegKey::currentUser(), kDriverSettingsKey, key, &disposition) != ERROR_SUCCESS ||
        disposition != REG_CREATED_NEW_KEY)
        return false;
    const uint8_t empty[2] = {0, 0};
    if (reg::setValue(key, "selected", REG_SZ, empty) != ERROR_SUCCESS) return false;
    return reg::setDword(key, "buffer_size_index", kDefaultBufferSizeIndex) == ERROR_SUCCESS &&
           reg::setDword(key, "sampling_rate", kDefaultSamplingRate) == ERROR_SUCCESS;
}

// Returns 0 when the read fails, which looks the same as a stored index 0; call read directly
// where the difference matters.
uint32_t CmnRegUtil::getBufferSizeIndex() {
    uint32_t value = 0;
    return read(kIdBufferSizeIndex, &value, 4) == kSettingsOk ? value : 0;
}

uint32_t CmnRegUtil::getSamplingRate() {
    uint32_t value = 0;
    return read(kIdSamplingRate, &value, 4) == kSettingsOk ? value : 0;
}

int CmnRegUtil::getSelected(std::u16string& text) {
    // The extra zeroed element ends the string even if the stored value fills all kSelectedBytes
    // without a terminator.
    char16_t buffer[kSelectedBytes / 2 + 1] = {};
    const int r = read(kIdSelected, buffer, kSelectedBytes);
    text = r == kSettingsOk ? std::u16string(buffer) : std::u16string();
    return r;
}

int CRegUtil2::setBufferSizeIndex(uint32_t index) { return write(kIdBufferSizeIndex, &index, 4); }
int CRegUtil2::setSamplingRate(uint32_t rate) { return write(kIdSamplingRate, &rate, 4); }
int CRegUtil2::setSelected(std::u16string_view text) {
    // A view need not be null-terminated, so it is copied. The length includes the terminator: 5
    // characters make 12 bytes, and empty text still writes 2.
    std::u16string copy(text);
    return write(kIdSelected, copy.c_str(), static_cast<uint32_t>((copy.size() + 1) * 2));
}

// The set must come in with null handles, because each step tests the previous handle and a
// non-null stop is taken to mean that all three exist. The watcher is manual-reset and stays
// signalled until reset; the other two are auto-reset and release one waiter per signal.
bool createSettingsEvents(SettingsNotificationEvents& set) {
    set.watcher = win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, kSettingsWatcherEventName);
    if (set.watcher != nullptr) set.changed = win32::CreateEventW(nullptr, win32::FALSE, win32::FALSE, kSettingsChangedEventName);
    if (set.changed != nullptr) set.stop = win32::CreateEventW(nullptr, win32::FALSE, win32::FALSE, nullptr);
    if (set.stop != nullptr) return true;
    closeSettingsEvents(set);
    return false;
}

void closeSettingsEvents(SettingsNotificationEvents& set) {
    // Handles are nulled once closed, so a partly filled set or a second call does no harm.
    for (auto* h : {&set.changed, &set.stop, &set.watcher})
        if (*h != nullptr) {
            win32::CloseHandle(*h);
            *h = nullptr;
        }
}

// Copies handle values without duplicating them, so both sets name the same events and only one
// may close them. The other is emptied with clearSettingsEvents, which closes nothing. An
// incomplete source is refused and the target stays unchanged.
bool copySettingsEvents(const SettingsNotificationEvents& from, SettingsNotificationEvents& to) {
    if (from.watcher == nullptr || from.changed == nullptr || from.stop == nullptr) return false;
    to = from;
    return true;
}

void clearSettingsEvents(SettingsNotificationEvents& set) { set = {}; }

void notifySettingsChanged() {
    varn::common::notifySettingsChanged(kSettingsWatcherEventName, kSettingsChangedEventName);
}

}  // namespace varn_asio::ex
