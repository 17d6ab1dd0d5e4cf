#pragma once
// The registry of this suite: a file-backed hierarchical key/value store with
// typed values, one tree per root. Calls and results follow the registry
// interface the suite's programs were written against (error numbers, value
// types, created-or-opened reporting, enumeration by index), so callers read
// the same as on the original platform.
//
// Where the trees live:
//   HKEY_CURRENT_USER  $LUMIVEX_CONFIG_DIR/registry, else $XDG_CONFIG_HOME/lumivex/registry,
//                      else ~/.config/lumivex/registry
//   HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT
//                      $LUMIVEX_CONFIG_DIR/registry when that is set (tests), else
//                      $LUMIVEX_SYSTEM_CONFIG_DIR/registry, else /var/lib/lumivex/registry.
//                      These roots name code to load (driver registration), so
//                      they are system-wide and only writable by the administrator.
//
// Every write is a read-modify-write of the root's file under an exclusive
// flock, finished by writing a temporary file and renaming it over the old
// one; readers therefore always see a whole file and take no lock. A damaged
// file is reported once per process on stderr and reads as an empty tree; the
// next write keeps the damaged file beside it (".damaged") and replaces it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using LSTATUS = int32_t;

// Published Win32 error numbers.
inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LSTATUS ERROR_INVALID_DATA = 13;
inline constexpr LSTATUS ERROR_DISK_FULL = 112;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
inline constexpr LSTATUS ERROR_CANTWRITE = 1013;
inline constexpr LSTATUS ERROR_KEY_DELETED = 1018;

// Value types.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_QWORD = 11;

// Dispositions reported by createKey.
inline constexpr uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Limits (as on the original platform, except the data size, which is bounded
// here so that a damaged file can never claim gigabytes).
inline constexpr size_t kRegMaxKeyNameChars = 255;
inline constexpr size_t kRegMaxValueNameChars = 16383;
inline constexpr size_t kRegMaxValueBytes = 16u << 20;
inline constexpr size_t kRegMaxDepth = 512;

enum class RegRoot : uint8_t { ClassesRoot, CurrentUser, LocalMachine };

// A handle: the root and the path of a key. Copyable; a closed handle (the
// default) refuses every operation with ERROR_INVALID_HANDLE. Operations on a
// handle whose key was deleted meanwhile answer ERROR_KEY_DELETED.
class RegKey {
public:
    RegKey() = default;
    static RegKey classesRoot() { return RegKey(RegRoot::ClassesRoot, {}); }
    static RegKey currentUser() { return RegKey(RegRoot::CurrentUser, {}); }
    static RegKey localMachine() { return RegKey(RegRoot::LocalMachine, {}); }
    static RegKey root(RegRoot r) { return RegKey(r, {}); }

    bool isOpen() const { return open_; }
    void close() {
        open_ = false;
        path_.clear();
    }
    RegRoot rootId() const { return root_; }
    const std::vector<std::string>& path() const { return path_; }
    // "Software\VARN\LumivexStudio" (names as they were given at creation).
    std::string pathText() const;

private:
    friend struct RegKeyAccess;
    RegKey(RegRoot r, std::vector<std::string> p) : root_(r), path_(std::move(p)), open_(true) {}

    RegRoot root_ = RegRoot::CurrentUser;
    std::vector<std::string> path_;
    bool open_ = false;
};

namespace reg {

// Key paths are backslash-separated below the parent; empty components are
// skipped; names compare without regard to (ASCII) case and keep the case
// they were created with. Value names are UTF-8; "" is the key's default value.

// Whether two key or value names name the same thing.
bool namesEqual(std::string_view a, std::string_view b);

LSTATUS openKey(const RegKey& parent, std::string_view subKey, RegKey& out);
// Opens or creates the key, creating every missing level; disposition (when
// given) says REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY for the last level.
LSTATUS createKey(const RegKey& parent, std::string_view subKey, RegKey& out, uint32_t* disposition = nullptr);
// Deletes a key without sub-keys (ERROR_ACCESS_DENIED when it has any).
LSTATUS deleteKey(const RegKey& parent, std::string_view subKey);
// Deletes the sub-key and everything below it; with an empty subKey, deletes
// every value and sub-key of parent but keeps parent itself.
LSTATUS deleteTree(const RegKey& parent, std::string_view subKey);

LSTATUS setValue(const RegKey& key, std::string_view name, uint32_t type, std::span<const uint8_t> data);
// The registry's query: data may be null to ask for the size only; when
// *size is too small the answer is ERROR_MORE_DATA with *size set to the need.
LSTATUS queryValue(const RegKey& key, std::string_view name, uint32_t* type, uint8_t* data, uint32_t* size);
LSTATUS queryValue(const RegKey& key, std::string_view name, uint32_t* type, std::vector<uint8_t>* data);
LSTATUS deleteValue(const RegKey& key, std::string_view name);

// Enumeration by index: sub-keys in name order (case-insensitive), values in
// the order they were first set. ERROR_NO_MORE_ITEMS past the end.
LSTATUS enumKey(const RegKey& key, uint32_t index, std::string& name);
LSTATUS enumValue(const RegKey& key, uint32_t index, std::string& name, uint32_t* type = nullptr,
                  std::vector<uint8_t>* data = nullptr);
LSTATUS queryInfoKey(const RegKey& key, uint32_t* subKeys, uint32_t* values);

// Typed helpers. Strings are stored as UTF-16LE with their terminating zero,
// as the original stores REG_SZ.
LSTATUS setDword(const RegKey& key, std::string_view name, uint32_t value);
// Any value of exactly 4 bytes; ERROR_INVALID_DATA for another size.
LSTATUS getDword(const RegKey& key, std::string_view name, uint32_t& value);
LSTATUS setString(const RegKey& key, std::string_view name, std::u16string_view text, uint32_t type = REG_SZ);
LSTATUS setStringUtf8(const RegKey& key, std::string_view name, std::string_view text, uint32_t type = REG_SZ);
// REG_SZ or REG_EXPAND_SZ (not expanded); the text up to its first zero;
// ERROR_INVALID_DATA for another type.
LSTATUS getString(const RegKey& key, std::string_view name, std::u16string& text);
LSTATUS getStringUtf8(const RegKey& key, std::string_view name, std::string& text);
LSTATUS setBinary(const RegKey& key, std::string_view name, std::span<const uint8_t> data);

// A key as the store holds it: its name, its values in enumeration order and
// its sub-keys in enumeration order (case-insensitive name order).
struct StoredValue {
    std::string name;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};
struct StoredKey {
    std::string name;
    std::vector<StoredValue> values;  // in order of first setting
    std::vector<StoredKey> subKeys;   // kept sorted by case-insensitive name
};

// The key at subKey below parent, read from the store once: a tool that lists
// or exports a key of many values reads the file once, not once per value.
// With whole, everything below it comes along; else its sub-keys carry their
// names only. out.name is the key's name as stored ("" for a root).
LSTATUS readKey(const RegKey& parent, std::string_view subKey, StoredKey& out, bool whole);

// Deletes every value of the key in one write; its sub-keys stay.
LSTATUS deleteValues(const RegKey& key);

// One change of a batch (an imported file). keyPath is below the root.
struct RegChange {
    enum class Kind : uint8_t { deleteTree, createKey, setValue, deleteValue };
    Kind kind = Kind::createKey;
    std::string keyPath;
    std::string valueName;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
};

// Applies the changes in order to one copy of the root's tree and writes the
// store once (one temporary file, one fsync, one rename), or not at all when
// a change fails: then *failedAt (when given) is that change's index. A key
// or value to delete that does not exist is no failure; a value is set only
// in a key that exists by then.
LSTATUS applyChanges(RegRoot root, std::span<const RegChange> changes, size_t* failedAt = nullptr);

// Replaces every %NAME% by the environment variable's value; unknown names and
// a lone '%' stay as they are.
std::string expandEnvironmentStrings(std::string_view text);

// The folder that holds a root's store file (resolved from the environment on
// every call, so a test may point it elsewhere).
std::string storeFolder(RegRoot root);
std::string storeFile(RegRoot root);

}  // namespace reg
}  // namespace platform
