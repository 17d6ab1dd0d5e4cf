/*
 * Keeps the driver's settings as values of one registry key under the current user, with a table
 * that fixes the name, type and size for each id. ReadSetting creates the key with its defaults
 * when it is absent, while WriteSetting needs it to exist already. A non-negative id outside the
 * table counts as success in both and leaves the caller's buffer and the registry untouched.
 */
#include <asio/2ch/Settings.h>

#include <asio/common/AsioServer.h>

#include <cstring>
#include <vector>

#include <platform/registry/Registry.h>

namespace varn::twoch {

using namespace platform;

namespace {

struct Row {
    int id;
    const char* name;
    uint32_t type;
    uint32_t size;
};
constexpr Row kRows[] = {
    {kSettingDefault, "", REG_SZ, 128},           {kSettingBufferSizeIndex, "buffer_size_index", REG_DWORD, 4},
    {kSettingSamplingRate, "sampling_rate", REG_DWORD, 4}, {kSettingBitDepth, "bit_depth", REG_DWORD, 4},
    {kSettingFormat, "format", REG_BINARY, 1},    {kSettingSelected, "selected", REG_SZ, 128},
    {kSettingLock, "lock", REG_BINARY, 1},        {kSettingNotify, "notify", REG_BINARY, 1},
    {kSettingActive, "active", REG_DWORD, 4},
};

const Row* row(int id) {
    for (const auto& r : kRows)
        if (r.id == id) return &r;
    return nullptr;
}

}  // namespace

// Returns false when the key already exists, so stored values are not replaced by defaults. The
// key is created first because WriteSetting opens it and never creates it. The unnamed value and
// "active" get nothing here.
bool CreateSettingsWithDefaults() {
    RegKey key;
    uint32_t disposition = 0;
    if (reg::createKey(RegKey::currentUser(), kSettingsKey, key, &disposition) != ERROR_SUCCESS) return false;
    if (disposition != REG_CREATED_NEW_KEY) return false;
    const uint8_t zero = 0;
    const char16_t empty[64] = {};
    bool ok = WriteSetting(kSettingSelected, empty, sizeof empty) == 0;  // empty, written at the table size
    ok = ok && writeDword(kSettingBufferSizeIndex, 14) && writeDword(kSettingSamplingRate, 44100) &&
         writeDword(kSettingBitDepth, 16);
    ok = ok && WriteSetting(kSettingFormat, &zero, 1) == 0 && WriteSetting(kSettingLock, &zero, 1) == 0 &&
         WriteSetting(kSettingNotify, &zero, 1) == 0;
    return ok;
}

int ReadSetting(int id, void* buffer, uint32_t bufferBytes) {
    if (id < 0 || buffer == nullptr || bufferBytes == 0) return -1;
    const Row* r = row(id);
    if (r == nullptr) return 0;
    // The buffer must hold the full table size, 128 bytes for a text row, even if the stored value
    // is shorter.
    if (bufferBytes < r->size) return -1;
    RegKey key;
    LSTATUS status = reg::openKey(RegKey::currentUser(), kSettingsKey, key);
    if (status == ERROR_FILE_NOT_FOUND) {
        if (!CreateSettingsWithDefaults()) return -3;
        status = reg::openKey(RegKey::currentUser(), kSettingsKey, key);
    }
    if (status != ERROR_SUCCESS) return -2;
    uint32_t type = 0, size = r->size;
    std::vector<uint8_t> data(r->size);
    if (reg::queryValue(key, r->name, &type, data.data(), &size) != ERROR_SUCCESS || type != r->type) return -4;
    // A failed read returns before this and leaves the buffer as it was. The zero fill clears the
    // tail behind a shorter stored value.
    std::memset(buffer, 0, r->size);
    std::memcpy(buffer, data.data(), size);
    return 0;
}

int WriteSetting(int id, const void* data, uint32_t bytes) {
    if (id < 0 || data == nullptr) return -1;
    const Row* r = row(id);
    if (r == nullptr) return 0;
    RegKey key;
    if (reg::openKey(RegKey::currentUser(), kSettingsKey, key) != ERROR_SUCCESS) return -2;
    const std::span<const uint8_t> bytesOut(static_cast<const uint8_t*>(data), bytes);
    return reg::setValue(key, r->name, r->type, bytesOut) == ERROR_SUCCESS ? 0 : -5;
}

// Returns 0 for equal, 1 for different and -1 when the read fails. The 128 bytes match the largest
// row of the table.
int SettingDiffers(int id, const void* current, uint32_t bytes) {
    uint8_t buffer[128] = {};
    if (ReadSetting(id, buffer, sizeof buffer) != 0) return -1;
    return std::memcmp(buffer, current, std::min<uint32_t>(bytes, sizeof buffer)) == 0 ? 0 : 1;
}

// An id missing from the table gives 0 and not the fallback, since ReadSetting reports success for
// it.
uint32_t readDword(int id, uint32_t fallback) {
    uint32_t value = 0;
    return ReadSetting(id, &value, 4) == 0 ? value : fallback;
}

bool writeDword(int id, uint32_t value) { return WriteSetting(id, &value, 4) == 0; }

void NotifySettingsChanged() { varn::common::notifySettingsChanged(kWatcherEventName, kSettingsChangedEventName); }

}  // namespace varn::twoch
