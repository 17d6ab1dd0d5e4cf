/*
 * Converts recording times and dates between numbers and fixed-column text, seconds to sample
 * counts and back, and file URLs to plain paths. Parsers and formatters share one layout: a time
 * has its parts at columns 0, 3 and 6, a date at 0, 5 and 8. A part that is null or out of range
 * is written as blanks, and blanks are read back as null. RecDateTimeParts holds three such parts
 * and rebuilds its text through the formatters when one is set.
 */
#include <player/app/support/RecDateTime.h>

#include <cctype>
#include <cmath>
#include <limits>

namespace Lumivex {

namespace {

// Reads a number the way atoi does (leading blanks, a sign, digits); null
// when no digit follows.
NullableInt readNumber(std::u16string_view text, size_t start, size_t count) {
    // substr throws for a start past the end; with this check a short text such as "2013" simply
    // has no month or day.
    if (start >= text.size()) return std::nullopt;
    const std::u16string_view part = text.substr(start, count);
    size_t i = 0;
    while (i < part.size() && (part[i] == u' ' || part[i] == u'\t')) ++i;
    bool negative = false;
    if (i < part.size() && (part[i] == u'+' || part[i] == u'-')) negative = part[i++] == u'-';
    if (i >= part.size() || part[i] < u'0' || part[i] > u'9') return std::nullopt;
    // The callers pass at most 4 columns, so the sum cannot overflow.
    int32_t value = 0;
    for (; i < part.size() && part[i] >= u'0' && part[i] <= u'9'; ++i) value = value * 10 + (part[i] - u'0');
    return negative ? -value : value;
}

// The width is a minimum: 7 at width 4 becomes 0007, while a longer number keeps all its digits.
void appendDigits(std::u16string& out, int32_t value, int width) {
    std::string digits = std::to_string(value);
    while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), '0');
    out.append(digits.begin(), digits.end());
}

// The missing text replaces both the number and its separator, so it has to bring its own
// separator and the same width, or the later parts would shift out of their columns.
void appendPart(std::u16string& out, NullableInt value, int32_t lo, int32_t hi, int width, char16_t after,
                std::u16string_view missing) {
    if (value && *value >= lo && *value <= hi) {
        appendDigits(out, *value, width);
        if (after) out.push_back(after);
    } else {
        out.append(missing);
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Adding a half before the truncating cast rounds a positive product to the nearest sample. NaN
// needs its own test because it fails both limit comparisons, and casting it or a value outside 64
// bits is undefined.
int64_t secondsToSamples(uint32_t rateHz, double seconds) noexcept {
    const double samples = seconds * rateHz + 0.5;
    if (std::isnan(samples)) return 0;
    constexpr double kLimit = 9.2e18;  // inside the 64-bit range
    if (samples >= kLimit) return static_cast<int64_t>(kLimit);
    if (samples <= -kLimit) return -static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(samples);
}

double samplesToSeconds(uint32_t rateHz, int64_t sampleCount) noexcept {
    return rateHz == 0 ? 0.0 : static_cast<double>(sampleCount) / rateHz;
}

std::array<int32_t, 3> parseTimeText(std::u16string_view text) {
    return {readNumber(text, 0, 2).value_or(0), readNumber(text, 3, 2).value_or(0), readNumber(text, 6, 2).value_or(0)};
}

// Unlike in parseTimeText, an unreadable part stays null instead of becoming 0. Hours of 24 pass
// here and are blanked only by formatRecTime.
std::array<NullableInt, 3> parseRecTime(std::u16string_view text) {
    std::array<NullableInt, 3> parts{readNumber(text, 0, 2), readNumber(text, 3, 2), readNumber(text, 6, 2)};
    for (auto& p : parts)
        if (p && *p < 0) p.reset();
    return parts;
}

// Zero counts as not set in a date, so "0000-00-00" gives three nulls. The month's length is not
// checked.
std::array<NullableInt, 3> parseRecDate(std::u16string_view text) {
    std::array<NullableInt, 3> parts{readNumber(text, 0, 4), readNumber(text, 5, 2), readNumber(text, 8, 2)};
    for (auto& p : parts)
        if (p && *p <= 0) p.reset();
    return parts;
}

std::u16string formatRecTime(NullableInt hours, NullableInt minutes, NullableInt seconds) {
    std::u16string out;
    appendPart(out, hours, 0, 23, 2, u':', u"  :");
    appendPart(out, minutes, 0, 59, 2, u':', u"  :");
    appendPart(out, seconds, 0, 59, 2, 0, u"  :");
    return out;
}

std::u16string formatRecDate(NullableInt year, NullableInt month, NullableInt day) {
    std::u16string out;
    appendPart(out, year, 0, std::numeric_limits<int32_t>::max(), 4, u'-', u"    -");
    appendPart(out, month, 1, 12, 2, u'-', u"  -");
    appendPart(out, day, 1, 31, 2, 0, u"  -");
    return out;
}

// Escapes are decoded first, then the prefixes are dropped, and last the trailing slashes, though
// a lone "/" stays.
std::string fileUrlToPath(std::string_view location) {
    std::string decoded;
    decoded.reserve(location.size());
    for (size_t i = 0; i < location.size(); ++i) {
        const char c = location[i];
        if (c == '+') {
            decoded.push_back(' ');
        } else if (c == '%' && i + 2 < location.size() &&
                   hexDigit(location[i + 1]) >= 0 && hexDigit(location[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a plus sign, which is appended directly and so does
            // not turn into a space.
            decoded.push_back(static_cast<char>(hexDigit(location[i + 1]) * 16 + hexDigit(location[i + 2])));
            i += 2;
        } else {
            // A malformed or cut-off escape is kept as written.
            decoded.push_back(c);
        }
    }
    // Every "file://localhost" goes, whatever its case; the path keeps its leading "/".
    static constexpr std::string_view kPrefix = "file://localhost";
    std::string path;
    for (size_t i = 0; i < decoded.size();) {
        bool match = decoded.size() - i >= kPrefix.size();
        for (size_t k = 0; match && k < kPrefix.size(); ++k)
            match = std::tolower(static_cast<unsigned char>(decoded[i + k])) == kPrefix[k];
        if (match) {
            i += kPrefix.size();
        } else {
            path.push_back(decoded[i++]);
        }
    }
    // A location without a host ("file:///Users/...", as iTunes on a Mac
    // writes it) is a path as well.
    static constexpr std::string_view kNoHost = "file://";
    if (path.size() > kNoHost.size() && path[kNoHost.size()] == '/') {
        bool match = true;
        for (size_t k = 0; match && k < kNoHost.size(); ++k)
            match = std::tolower(static_cast<unsigned char>(path[k])) == kNoHost[k];
        if (match) path.erase(0, kNoHost.size());
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace Lumivex

namespace Lumivex {

// The part is stored as given, even out of range; only the text shows it as blanks. An index above
// 2 changes nothing.
void RecDateTimeParts::setPart(size_t index, NullableInt part) {
    if (index > 2) return;
    parts_[index] = part;
    text_ = kind_ == Kind::Date ? formatRecDate(parts_[0], parts_[1], parts_[2])
                                : formatRecTime(parts_[0], parts_[1], parts_[2]);
}

}  // namespace Lumivex
