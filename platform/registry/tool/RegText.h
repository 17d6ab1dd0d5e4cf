#pragma once
// The registry's text forms, as the Windows registry tool prints and exports
// them: key names with their root ("HKEY_CURRENT_USER\Software\..."), value
// lines of a query ("    Name    REG_SZ    text") and the export file
// ("Windows Registry Editor Version 5.00", "[key]", "\"name\"=..." lines).
#include <platform/registry/Registry.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::regtext {

// "HKCU\a\b", "HKEY_CURRENT_USER\a\b" (also HKLM, HKCR): the root and the rest.
struct KeyName {
    RegRoot root = RegRoot::CurrentUser;
    std::string path;  // below the root, backslash-separated, may be empty
};
std::optional<KeyName> parseKeyName(std::string_view text);
std::string rootName(RegRoot root);  // "HKEY_CURRENT_USER"
std::string fullName(RegRoot root, std::string_view path);

// "REG_SZ" for REG_SZ and so on; nothing for an unknown name or number.
std::optional<uint32_t> typeOfName(std::string_view name);
std::string nameOfType(uint32_t type);

// The data as a query shows it: strings as text, DWORD/QWORD as 0x..., binary
// as hex digits, multi-strings joined by "\0".
std::string queryText(uint32_t type, const std::vector<uint8_t>& data);

// The data for "add /t TYPE /d TEXT"; nothing when the text does not fit the type.
std::optional<std::vector<uint8_t>> dataOfText(uint32_t type, std::string_view text, std::string_view separator = "\\0");

// One key of an export: its name and its values in order.
struct ExportedValue {
    std::string name;  // "" is the default value ("@")
    uint32_t type = REG_SZ;
    std::vector<uint8_t> data;
    bool remove = false;  // "name"=- in an import file
};
struct ExportedKey {
    std::string name;  // with its root, as in "[...]"
    bool remove = false;  // "[-...]" in an import file
    std::vector<ExportedValue> values;
};

// The whole export file (UTF-8; the caller writes it as UTF-16LE with a BOM).
std::string exportText(const std::vector<ExportedKey>& keys);
// Reads an export file's text (UTF-8 after decoding); nothing when it is not
// one (the first line names neither "Windows Registry Editor Version 5.00"
// nor "REGEDIT4") or a line cannot be read; *error says which line.
std::optional<std::vector<ExportedKey>> parseExport(std::string_view text, std::string* error = nullptr);

// UTF-16LE (with or without BOM) or UTF-8 bytes of a file, as UTF-8 text.
std::string decodeFileText(std::string_view bytes);
// UTF-8 text as UTF-16LE bytes with a BOM and CR LF line ends.
std::string encodeFileText(std::string_view text);

}  // namespace platform::regtext
