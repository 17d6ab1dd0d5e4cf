#pragma once
// A sample count split into hours, minutes and seconds.

#include <cstdint>

namespace Lumivex {

// Whole hours, whole minutes of the remaining hour and the remaining seconds
// with their fraction; a negative part becomes 0.
void secondsToHourMinuteSecond(double seconds, int& hours, int& minutes, float& rest) noexcept;
// count / rate split as above; nothing but zeros for a rate of 0.
void samplesToHourMinuteSecond(uint64_t count, uint32_t rate, int& hours, int& minutes, float& seconds) noexcept;

}  // namespace Lumivex
