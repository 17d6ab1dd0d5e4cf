#pragma once
// Texts the browser shows for rates and times, and the reading of the times
// it writes back. Shared by every window that shows or takes a time.

#include <cstdint>
#include <string>
#include <string_view>

namespace Lumivex {

// One decimal, truncated, with a blank before the unit: 44100 reads
// "44.1 kHz", 2822400 "2.8 MHz"; the empty text for 0.
std::string formatSampleRateText(uint32_t rateHz);

// "%02d:%02d:%02d.%03d" (hours, minutes, whole seconds, milliseconds); the
// seconds are rounded to whole milliseconds first. Negative times read as 0.
std::string formatTimeLong(double seconds);
// "%d:%02d:%02d" (hours, minutes, whole seconds).
std::string formatTimeShort(double seconds);

// Reads "h:m:s" (at most three fields, the last one a decimal number) or bare
// digits "hhmmss[.f]"; only "0123456789.:" are allowed, minutes and seconds
// must be below 60. False (and 0 seconds) otherwise.
bool parseTimeString(std::string_view text, double& seconds);

}  // namespace Lumivex
