#include <player/parameters/names/ValueTexts.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace Lumivex {

std::string formatSampleRateText(uint32_t rateHz) {
    if (rateHz == 0) return {};
    const char* unit = rateHz >= 1000000 ? "MHz" : rateHz >= 1000 ? "kHz" : "Hz";
    const uint64_t scale = rateHz >= 1000000 ? 1000000 : rateHz >= 1000 ? 1000 : 1;
    const uint64_t tenths = uint64_t{rateHz} * 10 / scale;
    char text[48];
    std::snprintf(text, sizeof text, "%d.%d %s", static_cast<int>(tenths / 10), static_cast<int>(tenths % 10), unit);
    return text;
}

namespace {

int64_t wholeMilliseconds(double seconds) {
    if (!(seconds > 0.0)) return 0;
    return static_cast<int64_t>(std::floor(seconds * 1000.0 + 0.5 + 0.000001));
}

// Digits with at most one "."; at most one fraction allowed when fraction is true.
bool readNumber(std::string_view field, bool fraction, double& value) {
    if (field.empty()) {
        value = 0.0;
        return true;
    }
    int dots = 0;
    for (char c : field) {
        if (c == '.') ++dots;
    }
    if (dots > (fraction ? 1 : 0)) return false;
    const std::string text(field);
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) {
        if (text == ".") {
            value = 0.0;
            return true;
        }
        return false;
    }
    return true;
}

}  // namespace

std::string formatTimeLong(double seconds) {
    const int64_t ms = wholeMilliseconds(seconds);
    const int64_t s = ms / 1000;
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60), static_cast<int>(ms % 1000));
    return text;
}

std::string formatTimeShort(double seconds) {
    const int64_t s = wholeMilliseconds(seconds) / 1000;
    char text[64];
    std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return text;
}

bool parseTimeString(std::string_view text, double& seconds) {
    seconds = 0.0;
    if (text.empty() || text.size() > 32) return false;
    for (char c : text) {
        if (!(c == '.' || c == ':' || (c >= '0' && c <= '9'))) return false;
    }
    double h = 0, m = 0, s = 0;
    if (text.find(':') != std::string_view::npos) {
        std::vector<std::string_view> fields;
        size_t start = 0;
        for (;;) {
            const size_t colon = text.find(':', start);
            fields.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        if (fields.size() > 3) return false;
        if (!readNumber(fields.back(), true, s)) return false;
        if (!readNumber(fields[fields.size() - 2], false, m)) return false;
        if (fields.size() == 3 && !readNumber(fields[0], false, h)) return false;
    } else {
        const size_t dot = text.find('.');
        const size_t end = dot == std::string_view::npos ? text.size() : dot;
        const size_t secondsAt = end >= 2 ? end - 2 : 0;
        const size_t minutesAt = secondsAt >= 2 ? secondsAt - 2 : 0;
        if (!readNumber(text.substr(secondsAt), true, s)) return false;
        if (!readNumber(text.substr(minutesAt, secondsAt - minutesAt), false, m)) return false;
        if (!readNumber(text.substr(0, minutesAt), false, h)) return false;
    }
    if (!(s < 60.0) || !(m < 60.0)) return false;
    seconds = (h * 60.0 + m) * 60.0 + s;
    return true;
}

}  // namespace Lumivex
