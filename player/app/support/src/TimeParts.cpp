#include <player/app/support/TimeParts.h>

#include <player/app/support/RecDateTime.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Lumivex {

void secondsToHourMinuteSecond(double seconds, int& hours, int& minutes, float& rest) noexcept {
    if (!(seconds > 0)) seconds = 0;
    const double h = std::floor(seconds / 3600.0);
    seconds -= h * 3600.0;
    const double m = std::floor(seconds / 60.0);
    seconds -= m * 60.0;
    hours = static_cast<int>(h);
    minutes = static_cast<int>(m);
    rest = static_cast<float>(seconds < 0 ? 0 : seconds);
}

void samplesToHourMinuteSecond(uint64_t count, uint32_t rate, int& hours, int& minutes, float& seconds) noexcept {
    // A count beyond the signed range is no length of a real song: it is kept
    // at the largest, not wrapped into a negative one.
    const auto held = static_cast<int64_t>(std::min<uint64_t>(count, std::numeric_limits<int64_t>::max()));
    secondsToHourMinuteSecond(samplesToSeconds(rate, held), hours, minutes, seconds);
}

}  // namespace Lumivex
