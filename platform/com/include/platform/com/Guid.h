#pragma once
// 128-bit class and interface identifiers, laid out as the published GUID
// record (one 32-bit, two 16-bit fields, eight bytes) so that identifiers read
// the same in traces, registry texts and tests as on the original platform.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::com {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    friend bool operator==(const Guid& a, const Guid& b) noexcept;
    friend bool operator!=(const Guid& a, const Guid& b) noexcept { return !(a == b); }
};
static_assert(sizeof(Guid) == 16);

using CLSID = Guid;
using IID = Guid;

// "{A18FFAB3-0AB2-40EF-9686-94271FDA1DB3}": braced, upper-case hexadecimal.
std::string guidToString(const Guid& g);

// Accepts the braced form (either case of hexadecimal); anything else,
// including surrounding spaces or a missing brace, gives nothing.
std::optional<Guid> guidFromString(std::string_view text);

// Compile-time construction from the five groups of the text form.
constexpr Guid makeGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint16_t d4hi, uint64_t d4lo48) {
    Guid g{};
    g.data1 = d1;
    g.data2 = d2;
    g.data3 = d3;
    g.data4[0] = uint8_t(d4hi >> 8);
    g.data4[1] = uint8_t(d4hi);
    for (int i = 0; i < 6; ++i) g.data4[2 + i] = uint8_t(d4lo48 >> (8 * (5 - i)));
    return g;
}

}  // namespace platform::com
