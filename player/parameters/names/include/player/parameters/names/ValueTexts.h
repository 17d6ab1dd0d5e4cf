#pragma once
// Texts the browser shows for times, and the reading of the times
// it writes back. Shared by every window that shows or takes a time.

#include <cstdint>
#include <string>
#include <string_view>

namespace Lumivex {

// A time as text. The seconds are first rounded to whole milliseconds. Mode
// 1: "%d:%02d:%02d" (hours, minutes, whole seconds) with hours, else
// "%d:%02d"; any other mode "%02d:%02d:%02d.%03d" (hours, minutes, whole
// seconds, milliseconds). Negative times read as 0.
std::string formatTimeText(int hours, int minutes, float seconds, int mode);
std::string formatTimeFromSeconds(double seconds, int mode);
// "%d:%02d:%02d" (hours, minutes, whole seconds), hours always shown.
std::string formatTimeShort(double seconds);

// Reads "h:m:s" (at most three fields, the last one a decimal number, the
// others digits) or bare digits "hhmmss[.f]" read from the right; only
// "0123456789.:" are allowed, minutes and seconds must be below 60. False
// (and zeros) otherwise.
bool splitTimeText(std::string_view text, int& hours, int& minutes, float& seconds);
// (hours x 60 + minutes) x 60 + seconds of splitTimeText; false and 0 when invalid.
bool parseTimeString(std::string_view text, double& seconds);

}  // namespace Lumivex
