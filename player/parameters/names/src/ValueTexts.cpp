/*
 * Turns times in seconds into text and time text back into numbers. Formatting rounds to whole
 * milliseconds before it splits the time, so a carry reaches the minutes and hours. Parsing goes
 * through one splitter that takes either fields parted by colons or a plain run of digits cut from
 * the right. One public parser returns the separate parts, the other the total in seconds, and
 * they differ on empty text.
 */
#include <player/parameters/names/ValueTexts.h>
#include <shared/audiofile/AudioHelpers.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace Lumivex {

namespace {

int64_t wholeMilliseconds(double seconds) {
    // The negated test also catches NaN, which gives 0 just as zero and negative values do.
    if (!(seconds > 0.0)) return 0;
    // Rounds to the nearest millisecond; the tiny extra lifts values that floating point left just
    // under a half, so 1000.4999999 becomes 1001.
    return static_cast<int64_t>(std::floor(seconds * 1000.0 + 0.5 + 0.000001));
}

bool digitsOnly(std::string_view field) {
    // An empty field passes, so "::5" is accepted as five seconds.
    for (char c : field)
        if (c < '0' || c > '9') return false;
    return true;
}

// A field of digits (at most one "." when fraction is set) as a number; an empty field is 0.
bool readNumber(std::string_view field, bool fraction, double& value) {
    value = 0.0;
    if (field.empty() || field == ".") return true;
    if (std::count(field.begin(), field.end(), '.') > (fraction ? 1 : 0)) return false;
    const std::string text(field);
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

}  // namespace

std::string formatTimeFromSeconds(double seconds, int mode) {
    const int64_t ms = wholeMilliseconds(seconds);
    const int64_t s = ms / 1000;
    const int h = static_cast<int>(s / 3600), m = static_cast<int>(s / 60 % 60), sec = static_cast<int>(s % 60);
    char text[64];
    // Mode 1 drops the milliseconds and shows hours only when there are some: 59.9 gives "0:59",
    // while 59.9996 has already rounded up to "1:00". Any other mode gives "00:00:59.900" for
    // 59.9.
    if (mode == 1 && h > 0)
        std::snprintf(text, sizeof text, "%d:%02d:%02d", h, m, sec);
    else if (mode == 1)
        std::snprintf(text, sizeof text, "%d:%02d", m, sec);
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", h, m, sec, static_cast<int>(ms % 1000));
    return text;
}

std::string formatTimeText(int hours, int minutes, float seconds, int mode) {
    return formatTimeFromSeconds(audiofile::HmsToSeconds(hours, minutes, seconds), mode);
}

std::string formatTimeShort(double seconds) {
    const int64_t s = wholeMilliseconds(seconds) / 1000;
    char text[64];
    std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return text;
}

namespace {

// splitTimeText with the seconds as read (double).
bool splitTime(std::string_view text, double& hours, double& minutes, double& seconds) {
    hours = minutes = seconds = 0.0;
    // Longer texts are no time a page could mean (and would overflow the fields).
    if (text.size() > 32 || text.find_first_not_of("0123456789.:") != std::string_view::npos) return false;
    std::string_view h, m, s;
    if (text.find(':') != std::string_view::npos) {
        std::vector<std::string_view> fields;
        for (size_t start = 0;;) {
            const size_t colon = text.find(':', start);
            // A trailing colon leaves an empty last field, which later reads as 0, so "1:" is one
            // minute.
            fields.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        if (fields.size() > 3) return false;
        s = fields.back();
        // The colon found above guarantees at least two fields, so this index is valid.
        m = fields[fields.size() - 2];
        if (fields.size() == 3) h = fields[0];
        if (!digitsOnly(h) || !digitsOnly(m)) return false;
    } else {
        const size_t dot = text.find('.');
        const size_t end = dot == std::string_view::npos ? text.size() : dot;
        // Counts back in pairs from the dot or the end: "13005.5" gives hours 1, minutes 30 and
        // seconds 05.5, while "5" gives seconds only.
        const size_t secondsAt = end >= 2 ? end - 2 : 0;
        const size_t minutesAt = secondsAt >= 2 ? secondsAt - 2 : 0;
        s = text.substr(secondsAt);
        m = text.substr(minutesAt, secondsAt - minutesAt);
        h = text.substr(0, minutesAt);
    }
    double hv = 0, mv = 0, sv = 0;
    if (!readNumber(h, false, hv) || !readNumber(m, false, mv) || !readNumber(s, true, sv)) return false;
    // Only hours may reach 60 or more: "90:00" and "75" are refused. The outputs are still zero at
    // this point.
    if (!(sv < 60.0) || !(mv < 60.0)) return false;
    hours = hv;
    minutes = mv;
    seconds = sv;
    return true;
}

}  // namespace

// Empty text is valid here and gives zeros; refused text also leaves zeros, so only the result
// tells them apart.
bool splitTimeText(std::string_view text, int& hours, int& minutes, float& seconds) {
    double h = 0, m = 0, s = 0;
    const bool valid = splitTime(text, h, m, s);
    hours = static_cast<int>(h);
    minutes = static_cast<int>(m);
    seconds = static_cast<float>(s);
    return valid;
}

bool parseTimeString(std::string_view text, double& seconds) {
    double h = 0, m = 0, s = 0;
    seconds = 0.0;
    // The splitter would accept empty text as zero, so it is refused here first.
    if (text.empty() || !splitTime(text, h, m, s)) return false;
    seconds = (h * 60.0 + m) * 60.0 + s;
    return true;
}

}  // namespace Lumivex
