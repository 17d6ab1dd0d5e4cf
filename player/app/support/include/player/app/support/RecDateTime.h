#pragma once
// Recording date and time of a song as the tag fields show them
// ("yyyy-mm-dd", "hh:mm:ss"), sample/second conversions, and the path of a
// file URL from an imported library.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Lumivex {

using NullableInt = std::optional<int32_t>;

// seconds x rate + 0.5, truncated (held inside the 64-bit range; NaN gives 0).
int64_t secondsToSamples(uint32_t rateHz, double seconds) noexcept;
// count / rate; 0 for a rate of 0.
double samplesToSeconds(uint32_t rateHz, int64_t sampleCount) noexcept;

// "hh:mm:ss" read from characters 0-1, 3-4 and 6-7; a part that is not a number gives 0.
std::array<int32_t, 3> parseTimeText(std::u16string_view text);
// As parseTimeText, but a part that is not a number of at least 0 is null.
std::array<NullableInt, 3> parseRecTime(std::u16string_view text);
// "yyyy-mm-dd" from characters 0-3, 5-6 and 8-9; a part that is not a number above 0 is null.
std::array<NullableInt, 3> parseRecDate(std::u16string_view text);

// "hh:mm:ss"; a missing or out-of-range part shows as two spaces and a colon.
std::u16string formatRecTime(NullableInt hours, NullableInt minutes, NullableInt seconds);
// "yyyy-mm-dd"; a missing year shows four spaces and a hyphen, a missing month
// or day two spaces and a hyphen. No calendar check.
std::u16string formatRecDate(NullableInt year, NullableInt month, NullableInt day);

// The local path of a library's file URL: "+" and %XX escapes decoded, the
// "file://localhost" prefix removed (any case), a trailing separator dropped.
std::string fileUrlToPath(std::string_view location);

}  // namespace Lumivex

namespace Lumivex {

// The three parts of a recording date (year, month, day) or time (hour,
// minute, second) being edited in three fields, and the field text they make.
// Each part is kept as given; the text shows what the date or time format
// makes of them.
class RecDateTimeParts {
public:
    enum class Kind { Date, Time };
    explicit RecDateTimeParts(Kind kind) : kind_(kind) {}

    // Stores one part (index 0 to 2) and composes the text again; a larger
    // index changes nothing.
    void setPart(size_t index, NullableInt part);
    const std::array<NullableInt, 3>& parts() const noexcept { return parts_; }
    const std::u16string& text() const noexcept { return text_; }

private:
    Kind kind_;
    std::array<NullableInt, 3> parts_{};
    std::u16string text_;
};

}  // namespace Lumivex
