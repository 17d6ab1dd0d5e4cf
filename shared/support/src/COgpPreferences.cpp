#include <shared/support/COgpPreferences.h>

#include <algorithm>
#include <vector>

using namespace platform;

COgpPreferences::~COgpPreferences() { close(); }

void COgpPreferences::createPath(const RegKey& parent, std::string_view path, bool create) {
    if (path.empty()) return;
    const size_t cut = path.find('\\');
    const std::string_view first = path.substr(0, cut);
    RegKey key;
    if (reg::openKey(parent, first, key) != ERROR_SUCCESS) {
        if (!create || reg::createKey(parent, first, key) != ERROR_SUCCESS) return;
    }
    if (cut != std::string_view::npos) createPath(key, path.substr(cut + 1), create);
}

bool COgpPreferences::open(std::string_view path) {
    // Level by level first, so that every missing level is created; then the
    // key itself, opened or else created.
    createPath(RegKey::currentUser(), path, true);
    RegKey key;
    if (reg::openKey(RegKey::currentUser(), path, key) != ERROR_SUCCESS &&
        reg::createKey(RegKey::currentUser(), path, key) != ERROR_SUCCESS)
        return false;
    key_ = key;
    return true;
}

void COgpPreferences::close() { key_.close(); }

void COgpPreferences::setDword(std::string_view name, int32_t value) {
    if (isOpen()) reg::setDword(key_, name, static_cast<uint32_t>(value));
}

int32_t COgpPreferences::getDword(std::string_view name, int32_t defaultValue) const {
    if (!isOpen()) return defaultValue;
    uint32_t value = 0;
    if (reg::getDword(key_, name, value) != ERROR_SUCCESS) return defaultValue;
    return static_cast<int32_t>(value);
}

void COgpPreferences::setString(std::string_view name, std::u16string_view text) {
    if (isOpen()) reg::setString(key_, name, text, REG_SZ);
}

void COgpPreferences::getString(std::string_view name, char16_t* destination, int limit,
                                const char16_t* defaultValue) const {
    if (!isOpen() || !destination || limit <= 0) return;
    std::vector<uint8_t> data;
    uint32_t type = 0;
    const LSTATUS s = reg::queryValue(key_, name, &type, &data);
    // The value must fit the caller's buffer with its terminating zero, as
    // the stored string does.
    const bool fits = s == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) &&
                      data.size() <= static_cast<size_t>(limit) * 2;
    if (!fits) {
        std::u16string_view fallback = defaultValue ? std::u16string_view(defaultValue) : std::u16string_view();
        const size_t n = std::min(fallback.size(), static_cast<size_t>(limit - 1));
        std::copy_n(fallback.begin(), n, destination);
        destination[n] = u'\0';
        return;
    }
    size_t n = 0;
    for (size_t i = 0; i + 1 < data.size() && n + 1 < static_cast<size_t>(limit); i += 2) {
        const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == u'\0') break;
        destination[n++] = c;
    }
    destination[n] = u'\0';
}

void COgpPreferences::deleteTree(const platform::RegKey& key, std::string_view subKey) {
    if (!key.isOpen()) return;
    // The whole tree goes in one write, so a name of any length and a key that
    // another process is changing meanwhile cannot leave half a tree behind.
    reg::deleteTree(key, subKey);
}

void COgpPreferences::deleteKey(std::string_view name) {
    if (!isOpen() || name.empty()) return;
    deleteTree(key_, name);
    reg::deleteValue(key_, name);
}
