#include <player/app/support/TimeParts.h>

#include <cmath>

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
    if (rate == 0) {
        hours = minutes = 0;
        seconds = 0;
        return;
    }
    secondsToHourMinuteSecond(static_cast<double>(count) / rate, hours, minutes, seconds);
}

}  // namespace Lumivex
