#pragma once
// A program's settings: DWORD and string values under one key of the
// current user's registry. Reads answer their default on any failure; writes
// to a closed store, or that fail, are lost without a word.
#include <cstdint>
#include <string>
#include <string_view>

#include <platform/registry/Registry.h>

class COgpPreferences {
public:
    COgpPreferences() = default;
    virtual ~COgpPreferences();
    COgpPreferences(const COgpPreferences&) = delete;
    COgpPreferences& operator=(const COgpPreferences&) = delete;

    // path: backslash-separated below HKEY_CURRENT_USER ("Software\VARN\...").
    // Creates every missing level, then opens the key, else creates it. True
    // when the store is open.
    bool open(std::string_view path);
    void close();
    bool isOpen() const { return key_.isOpen(); }

    void setDword(std::string_view name, int32_t value);
    // Any stored value of 4 bytes; the default when closed or missing.
    int32_t getDword(std::string_view name, int32_t defaultValue) const;

    // Stored as REG_SZ: the UTF-16 text and its terminating zero.
    void setString(std::string_view name, std::u16string_view text);
    // Reads into destination, which holds limit characters: at most limit - 1
    // characters of text and the terminating zero. A missing value, one that
    // does not fit, or one that is no string gives the default (cut to fit).
    // Nothing is written to destination when the store is closed.
    void getString(std::string_view name, char16_t* destination, int limit, const char16_t* defaultValue) const;

    // Deletes the sub-key with everything below it, and a value of the same
    // name in this key. Nothing when closed or for an empty name.
    void deleteKey(std::string_view name);
    // Deletes every value and sub-key below key, or below its sub-key
    // subKey and then that sub-key itself; nothing for a closed key. One
    // write of the store, so no half-deleted tree is left behind.
    static void deleteTree(const platform::RegKey& key, std::string_view subKey = {});
    void flush() {}

    // The open key, for code that reads and writes its own values in it
    // (closed when the store could not be opened).
    const platform::RegKey& getKey() const { return key_; }

protected:
    // Creates (when create is set) or opens every level of path below parent.
    static void createPath(const platform::RegKey& parent, std::string_view path, bool create);

private:
    platform::RegKey key_;
};
