#pragma once
// The main application's settings: DWORD and string values of the one key
// "LumivexSettings3" directly below HKEY_CURRENT_USER (opened, else created).
// Strings are read into 1023 characters (2046 bytes): at most 1022 characters
// of text.
#include <string>

#include <shared/support/COgpPreferences.h>
#include <shared/support/CZRTSingleton.h>

class CLXPreferences : public COgpPreferences {
public:
    static constexpr const char* kKeyName = "LumivexSettings3";
    static constexpr int kStringBufferChars = 1023;

    CLXPreferences() { open(kKeyName); }

    using COgpPreferences::getString;
    // The stored text, or the default when it is missing, too long or the
    // key could not be opened.
    std::u16string getString(std::string_view name, std::u16string_view defaultText) const;

    static CLXPreferences* getInstance() { return CZRTSingleton<CLXPreferences>::getInstance(); }
    static void release() { CZRTSingleton<CLXPreferences>::release(); }
};
