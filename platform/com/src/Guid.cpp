/*
 * Compares identifiers and converts them to and from braced text, which the class registry uses in
 * its key names. Both directions treat the three integer fields as numbers, highest digit first,
 * and data4 as bytes in order, so the text does not depend on the machine's byte order.
 */
#include <platform/com/Guid.h>

#include <cstdio>
#include <cstring>

namespace platform::com {

bool operator==(const Guid& a, const Guid& b) noexcept {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

std::string guidToString(const Guid& g) {
    // The text takes 38 characters and its terminating null, 39 bytes in all.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.data1),
                  unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<Guid> guidFromString(std::string_view text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
    const std::string_view body = text.substr(1, 36);
    uint8_t bytes[16] = {};
    size_t n = 0;
    // Digits are taken in pairs, with the second step of i at the end of the loop body. The 36
    // characters less 4 hyphens leave 32 digits, so n cannot pass 16.
    for (size_t i = 0; i < body.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (body[i] != '-') return std::nullopt;
            continue;
        }
        const int hi = hexValue(body[i]);
        const int lo = i + 1 < body.size() ? hexValue(body[i + 1]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[n++] = uint8_t(hi << 4 | lo);
        ++i;
    }
    if (n != 16) return std::nullopt;
    Guid g;
    // Bytes A1 8F FA B3 become 0xA18FFAB3.
    g.data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    g.data2 = uint16_t(bytes[4] << 8 | bytes[5]);
    g.data3 = uint16_t(bytes[6] << 8 | bytes[7]);
    std::memcpy(g.data4, bytes + 8, 8);
    return g;
}

}  // namespace platform::com
