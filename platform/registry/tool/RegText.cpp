/*
 * Converts registry keys and values between raw stored bytes and three text forms: names and types
 * as typed, data as a query shows it, and whole export files. Value data stays in its stored
 * layout throughout, with strings as little-endian UTF-16 and numbers least significant byte
 * first, while the text side is UTF-8. On export, exportText builds text with bare LF line ends
 * and encodeFileText then turns it into file bytes; on import, decodeFileText comes first and
 * parseExport reads its result. The two directions must stay in step, since the parser undoes the
 * quoting and hex forms that the writer produces. The functions share no state, and input that
 * cannot be read is reported by an empty optional.
 */
#include "RegText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace platform::regtext {

namespace {

// The size test has to come first, because this form of std::equal reads as many characters from b
// as a holds. The casts matter as well: std::tolower is undefined for a negative char.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Picks the shortest form that holds cp, one to four bytes. U+20AC takes the three-byte branch and
// becomes E2 82 AC. Callers replace surrogates beforehand, since nothing here rejects them.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 units (little-endian bytes) to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8OfUnits(const uint8_t* bytes, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = bytes[2 * i] | (uint32_t{bytes[2 * i + 1]} << 8);
        // A high surrogate in the last unit fails the bound here and falls to the branch below, so
        // the read of the following unit stays inside the buffer.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t low = bytes[2 * i + 2] | (uint32_t{bytes[2 * i + 3]} << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600. The extra ++i skips the low half; without a valid low half i stays
                // put, so the next unit is decoded on its own.
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                u = 0xFFFD;
            }
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        appendUtf8(out, u);
    }
    return out;
}

// UTF-8 to UTF-16LE bytes; an invalid byte becomes U+FFFD.
std::vector<uint8_t> unitsOfUtf8(std::string_view text) {
    std::vector<uint8_t> out;
    // Writes one 16-bit unit, low byte first. Higher bits would be lost, so code points from
    // 0x10000 up are split into two units before they get here.
    const auto put = [&out](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        // The defaults describe a bad byte: one replacement character, one byte consumed. They
        // stand for a stray continuation byte and for a sequence cut off by the end of the text.
        uint32_t cp = 0xFFFD;
        size_t length = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0 || (b & 0xF0) == 0xE0 || (b & 0xF8) == 0xF0) {
            length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
            if (i + length <= text.size()) {
                cp = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
                for (size_t k = 1; k < length; ++k) {
                    const auto c = static_cast<uint8_t>(text[i + k]);
                    if ((c & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        // Only the bytes before the offending one are consumed, so that byte is
                        // read again as a possible start. E2 82 41 gives one U+FFFD and then "A",
                        // instead of swallowing the letter.
                        length = k;
                        break;
                    }
                    cp = (cp << 6) | (c & 0x3F);
                }
                // Four-byte patterns can encode up to 0x1FFFFF, beyond what a surrogate pair can
                // express, and an encoded surrogate would produce a broken pair. Either one
                // becomes a single U+FFFD for the whole sequence.
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
            } else {
                length = 1;
            }
        }
        i += length;
        if (cp >= 0x10000) {
            // The reverse of the pairing in utf8OfUnits: 0x1F600 leaves 0xF600, whose upper ten
            // bits give D83D and lower ten bits DE00.
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

std::string hexList(const std::vector<uint8_t>& data) {
    std::string out;
    char buffer[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", data[i]);
        if (i) out += ',';
        out += buffer;
    }
    return out;
}

// Escapes just the backslash and the quote, the two characters that parseExport treats specially
// inside quotes. C:\a becomes "C:\\a".
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// Reads at most the given number of bytes and treats absent ones as zero, so 78 56 34 12 gives
// 0x12345678. bytes must not exceed 8, or the shift would reach the width of the type.
uint64_t littleEndian(const std::vector<uint8_t>& data, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes && i < data.size(); ++i) value |= uint64_t{data[i]} << (8 * i);
    return value;
}

// UTF-16 text with one terminating zero and none before it: shown as "text".
bool isPlainString(const std::vector<uint8_t>& data) {
    // The quoted form has no room for the terminator, and parseExport adds exactly one back. Data
    // with an odd size, no terminator or an inner zero would therefore return changed, so
    // exportText writes it as hex instead. Two zero bytes alone count as the plain empty string.
    if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0)
        return false;
    for (size_t i = 0; i + 2 < data.size(); i += 2)
        if (data[i] == 0 && data[i + 1] == 0) return false;
    return true;
}

// Reads decimal, or hexadecimal after 0x, up to and including most. Signs, blanks and empty text
// are refused, and a bare "0x" fails too: it is too short for the prefix test, so its "x" is met
// as a decimal digit.
std::optional<uint64_t> number(std::string_view text, uint64_t most) {
    if (text.empty()) return std::nullopt;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        // Checks before multiplying, so value cannot wrap. With most 4294967295, a value of
        // 429496729 may still take the digit 5, since (most - 5) / 10 is 429496729; for the digit
        // 6 the quotient is 429496728 and the text is refused.
        if (value > (most - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value;
}

// Blanks are dropped, and commas too when allowed, before the digits are paired from the left:
// "0a,ff" gives 0A FF. An odd number of digits fails, whereas text without digits is valid and
// gives empty data.
std::optional<std::vector<uint8_t>> hexBytes(std::string_view text, bool commas) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '\t' || (commas && c == ',')) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += c;
    }
    if (digits.size() % 2 != 0) return std::nullopt;
    // std::stoul cannot throw here, because each character kept has passed the hex digit test and
    // the count is even.
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

std::string rootName(RegRoot root) {
    switch (root) {
        case RegRoot::ClassesRoot: return "HKEY_CLASSES_ROOT";
        case RegRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
        case RegRoot::CurrentUser: break;
    }
    return "HKEY_CURRENT_USER";
}

std::string fullName(RegRoot root, std::string_view path) {
    return path.empty() ? rootName(root) : rootName(root) + "\\" + std::string(path);
}

// The part before the first backslash selects the root in short or long form, ignoring case.
// Without a backslash the whole text is the root and the path stays empty; an unknown root gives
// nothing.
std::optional<KeyName> parseKeyName(std::string_view text) {
    const size_t slash = text.find('\\');
    const std::string_view first = text.substr(0, slash);
    KeyName key;
    if (equalsIgnoringCase(first, "HKCU") || equalsIgnoringCase(first, "HKEY_CURRENT_USER"))
        key.root = RegRoot::CurrentUser;
    else if (equalsIgnoringCase(first, "HKLM") || equalsIgnoringCase(first, "HKEY_LOCAL_MACHINE"))
        key.root = RegRoot::LocalMachine;
    else if (equalsIgnoringCase(first, "HKCR") || equalsIgnoringCase(first, "HKEY_CLASSES_ROOT"))
        key.root = RegRoot::ClassesRoot;
    else
        return std::nullopt;
    // Trailing backslashes are removed so that "HKLM\Software\" and "HKLM\Software" yield the same
    // path. Other backslashes are kept as typed.
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    key.path = std::string(rest);
    return key;
}

std::optional<uint32_t> typeOfName(std::string_view name) {
    static constexpr std::pair<std::string_view, uint32_t> kTypes[] = {
        {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},           {"REG_EXPAND_SZ", REG_EXPAND_SZ},
        {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD},     {"REG_MULTI_SZ", REG_MULTI_SZ},
        {"REG_QWORD", REG_QWORD},
    };
    for (const auto& [text, type] : kTypes)
        if (equalsIgnoringCase(text, name)) return type;
    return std::nullopt;
}

// Unlike typeOfName, this has an answer for each number: unknown types come out as REG_UNKNOWN,
// which typeOfName does not accept back.
std::string nameOfType(uint32_t type) {
    switch (type) {
        case REG_NONE: return "REG_NONE";
        case REG_SZ: return "REG_SZ";
        case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
        case REG_BINARY: return "REG_BINARY";
        case REG_DWORD: return "REG_DWORD";
        case REG_MULTI_SZ: return "REG_MULTI_SZ";
        case REG_QWORD: return "REG_QWORD";
        default: break;
    }
    return "REG_UNKNOWN";
}

std::string queryText(uint32_t type, const std::vector<uint8_t>& data) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            // Stored strings may lack a terminator or hold more data after it, so the text ends at
            // the first zero unit or at the end of the data. The division drops an odd last byte.
            size_t units = data.size() / 2;
            for (size_t i = 0; i < units; ++i)
                if (data[2 * i] == 0 && data[2 * i + 1] == 0) {
                    units = i;
                    break;
                }
            return utf8OfUnits(data.data(), units);
        }
        case REG_MULTI_SZ: {
            std::string out;
            const size_t units = data.size() / 2;
            size_t start = 0;
            bool first = true;
            // For the units a 0 b 0 0, the zero at index 1 emits "a" and moves start to 2, the
            // zero at 3 emits "b", and the zero at 4 equals start and ends the list. The result is
            // a\0b, where \0 is a backslash and a digit, not a zero byte.
            for (size_t i = 0; i < units; ++i) {
                if (data[2 * i] != 0 || data[2 * i + 1] != 0) continue;
                if (i == start) break;  // the empty string that ends the list
                if (!first) out += "\\0";
                out += utf8OfUnits(data.data() + 2 * start, i - start);
                first = false;
                start = i + 1;
            }
            return out;
        }
        case REG_DWORD:
        case REG_QWORD:
            // A number whose data has the wrong size is not interpreted but leaves the switch and
            // is shown as plain hex digits. The bytes 10 00 00 00 of a DWORD give 0x10.
            if (data.size() == (type == REG_DWORD ? 4u : 8u)) {
                char buffer[24];
                std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(littleEndian(data, data.size())));
                return buffer;
            }
            break;
        default: break;
    }
    std::string out;
    char buffer[4];
    for (uint8_t b : data) {
        std::snprintf(buffer, sizeof buffer, "%02X", b);
        out += buffer;
    }
    return out;
}

// The counterpart of queryText for typed text. The default separator is the same two characters
// that queryText puts between strings, so a shown multi-string can be entered again.
std::optional<std::vector<uint8_t>> dataOfText(uint32_t type, std::string_view text, std::string_view separator) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            auto units = unitsOfUtf8(text);
            units.push_back(0);
            units.push_back(0);
            return units;
        }
        case REG_MULTI_SZ: {
            std::vector<uint8_t> out;
            // Each part gets its own terminator and the list gets one more after the loop: a\0b
            // becomes a 0 b 0 0. A separator at the very end adds no empty string, because the
            // loop stops once the text is used up. Empty text leaves just the final zero unit, and
            // an empty separator makes the whole text one string.
            while (!text.empty()) {
                const size_t at = separator.empty() ? std::string_view::npos : text.find(separator);
                const auto part = unitsOfUtf8(text.substr(0, at));
                out.insert(out.end(), part.begin(), part.end());
                out.push_back(0);
                out.push_back(0);
                if (at == std::string_view::npos) break;
                text.remove_prefix(at + separator.size());
            }
            out.push_back(0);
            out.push_back(0);
            return out;
        }
        case REG_DWORD:
        case REG_QWORD: {
            const size_t bytes = type == REG_DWORD ? 4 : 8;
            // The limit makes number refuse values too large for the type, so the byte loop below
            // never cuts off significant bits. "16" and "0x10" both give 10 00 00 00 for a DWORD.
            const auto value = number(text, bytes == 4 ? 0xFFFFFFFFull : ~0ull);
            if (!value) return std::nullopt;
            std::vector<uint8_t> out(bytes);
            for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(*value >> (8 * i));
            return out;
        }
        case REG_BINARY:
        case REG_NONE: return hexBytes(text, false);
        default: break;
    }
    return std::nullopt;
}

// Keys and values are written in the order given, with a blank line after each key. The first line
// must stay exactly as it is, since parseExport compares it whole.
std::string exportText(const std::vector<ExportedKey>& keys) {
    std::string out = "Windows Registry Editor Version 5.00\n\n";
    for (const auto& key : keys) {
        out += key.remove ? "[-" : "[";
        out += key.name;
        out += "]\n";
        for (const auto& value : key.values) {
            out += value.name.empty() ? std::string("@") : quoted(value.name);
            out += '=';
            if (value.remove) {
                // A removal is tested first, so the type and data of a removed value do not
                // matter.
                out += "-";
            } else if (value.type == REG_SZ && isPlainString(value.data)) {
                // queryText stops at the terminator, which isPlainString has just shown to be the
                // only zero unit, so the full text is written.
                out += quoted(queryText(REG_SZ, value.data));
            } else if (value.type == REG_DWORD && value.data.size() == 4) {
                char buffer[16];
                // Shown as a number, most significant digit first: the bytes 10 00 00 00 become
                // dword:00000010. The buffer fits the six-character prefix, eight digits and the
                // terminator.
                std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(littleEndian(value.data, 4)));
                out += buffer;
            } else if (value.type == REG_BINARY) {
                out += "hex:" + hexList(value.data);
            } else {
                // The fallback keeps the type number in hexadecimal next to the raw bytes, so type
                // 11 is written as hex(b):. It also takes strings that are not plain and DWORDs of
                // another size, which the shorter forms cannot carry.
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
                out += buffer + hexList(value.data);
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

// Works in two passes: physical lines are first joined into logical ones, then each is read as a
// key or as a value of the latest key. The first unreadable line ends the parse and discards the
// keys collected so far. Repeated keys stay separate entries, in file order.
std::optional<std::vector<ExportedKey>> parseExport(std::string_view text, std::string* error) {
    // Lines, with "\" continuations joined.
    std::vector<std::pair<size_t, std::string>> lines;
    size_t lineNumber = 0;
    // Holds the start of a continued line. It still contains the "=" that allowed the
    // continuation, so it is never empty while one is open, and its emptiness serves as the flag.
    std::string pending;
    size_t pendingLine = 0;
    while (!text.empty() || !pending.empty()) {
        // The text ended right after a continuation, so what was collected becomes a line of its
        // own.
        if (text.empty()) {
            lines.emplace_back(pendingLine, pending);
            pending.clear();
            break;
        }
        const size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!pending.empty()) {
            const size_t start = line.find_first_not_of(" \t");
            line = pending + (start == std::string::npos ? std::string() : line.substr(start));
            pending.clear();
        } else {
            pendingLine = lineNumber;
        }
        // The test runs on the joined line, so the "=" of the first line lets further lines
        // continue as well. Lines whose data is a quoted string are left out, because a backslash
        // there belongs to the string.
        if (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos &&
            line.find("=\"") == std::string::npos) {
            line.pop_back();
            pending = line;
            continue;
        }
        lines.emplace_back(pendingLine, line);
    }
    // Fills in *error only when the caller passed one; a successful parse leaves it untouched.
    const auto fail = [error](size_t line, const std::string& why) -> std::optional<std::vector<ExportedKey>> {
        if (error) *error = "line " + std::to_string(line) + ": " + why;
        return std::nullopt;
    };
    if (lines.empty() || (lines[0].second != "Windows Registry Editor Version 5.00" && lines[0].second != "REGEDIT4"))
        return fail(1, "not a registry export");
    std::vector<ExportedKey> keys;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto& [at, raw] = lines[i];
        std::string_view line = raw;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // Only leading blanks were stripped, so the bracket must be the very last character.
            // This also rejects a lone "[", which keeps the size - 2 below from wrapping.
            if (line.back() != ']') return fail(at, "a key name without \"]\"");
            ExportedKey key;
            std::string_view name = line.substr(1, line.size() - 2);
            if (!name.empty() && name.front() == '-') {
                key.remove = true;
                name.remove_prefix(1);
            }
            key.name = std::string(name);
            keys.push_back(std::move(key));
            continue;
        }
        // Guarantees that keys.back() exists when the value is appended at the end of the loop.
        if (keys.empty()) return fail(at, "a value before any key");
        ExportedValue value;
        size_t pos = 0;
        if (line.front() == '@') {
            pos = 1;
        } else if (line.front() == '"') {
            pos = 1;
            bool closed = false;
            while (pos < line.size()) {
                const char c = line[pos++];
                if (c == '\\' && pos < line.size()) {
                    // A backslash makes the next character literal, which undoes quoted: an
                    // escaped quote joins the name instead of ending it. An empty quoted name
                    // gives the same result as "@".
                    value.name += line[pos++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value.name += c;
                }
            }
            if (!closed) return fail(at, "a value name without its closing quote");
        } else {
            return fail(at, "neither a key nor a value");
        }
        if (pos >= line.size() || line[pos] != '=') return fail(at, "no \"=\" after the value name");
        std::string_view data = line.substr(pos + 1);
        if (data == "-") {
            value.remove = true;
        } else if (!data.empty() && data.front() == '"') {
            if (data.size() < 2 || data.back() != '"') return fail(at, "a string without its closing quote");
            std::string textValue;
            // The loop stops before the closing quote. A backslash directly before that quote is
            // kept as text, since skipping ahead would put the quote itself into the value.
            for (size_t k = 1; k + 1 < data.size(); ++k) {
                if (data[k] == '\\' && k + 2 < data.size()) ++k;
                textValue += data[k];
            }
            value.type = REG_SZ;
            value.data = *dataOfText(REG_SZ, textValue);
        } else if (data.substr(0, 6) == "dword:") {
            const auto digits = data.substr(6);
            const auto parsed = digits.size() == 8 ? hexBytes(digits, false) : std::nullopt;
            if (!parsed) return fail(at, "a DWORD that is not 8 hexadecimal digits");
            value.type = REG_DWORD;
            // The text has the most significant byte first and the stored data the least
            // significant, hence the reversed order: 00000010 becomes 10 00 00 00.
            value.data = {(*parsed)[3], (*parsed)[2], (*parsed)[1], (*parsed)[0]};
        } else if (data.substr(0, 3) == "hex") {
            std::string_view rest = data.substr(3);
            value.type = REG_BINARY;
            if (!rest.empty() && rest.front() == '(') {
                const size_t close = rest.find(')');
                // The added 0x makes number read the type as hexadecimal, so hex(b) means 11.
                // Empty brackets leave a bare "0x", which number refuses.
                const auto type = close == std::string_view::npos ? std::nullopt : regtext::number("0x" + std::string(rest.substr(1, close - 1)), 0xFFFFFFFFull);
                if (!type) return fail(at, "a value type that is not a number");
                value.type = static_cast<uint32_t>(*type);
                rest = rest.substr(close + 1);
            }
            if (rest.empty() || rest.front() != ':') return fail(at, "no \":\" after hex");
            const auto bytes = hexBytes(rest.substr(1), true);
            if (!bytes) return fail(at, "bytes that are not hexadecimal pairs");
            value.data = *bytes;
        } else {
            return fail(at, "data of no known form");
        }
        keys.back().values.push_back(std::move(value));
    }
    return keys;
}

std::string decodeFileText(std::string_view bytes) {
    // The bytes FF FE mark UTF-16LE. They are skipped before decoding, and an odd last byte is
    // dropped by the division.
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE)
        return utf8OfUnits(reinterpret_cast<const uint8_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    // The UTF-8 mark has to go, because parseExport compares the first line exactly and would not
    // recognize it with three extra bytes in front.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
    return std::string(bytes);
}

// Expects bare LF line ends, as exportText writes them; text that already has CR LF would get a
// second CR.
std::string encodeFileText(std::string_view text) {
    std::string withCr;
    for (char c : text) {
        if (c == '\n') withCr += '\r';
        withCr += c;
    }
    const auto units = unitsOfUtf8(withCr);
    std::string out = "\xFF\xFE";
    // The length is passed explicitly because UTF-16 text is full of zero bytes, at which a plain
    // C string append would stop.
    out.append(reinterpret_cast<const char*>(units.data()), units.size());
    return out;
}

}  // namespace platform::regtext
