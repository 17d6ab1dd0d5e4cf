/*
 * Turns counts, times and long names into display text. Counts are grouped in thousands or
 * followed by a looked-up unit word, times are cut rather than rounded, and names lose characters
 * from the middle until they fit.
 */
#include <studio/gui/Strings.h>
#include <studio/gui/TextFormat.h>

#include <cmath>

namespace Nerix {

juce::String formatThousands(int32_t n) {
    juce::String text;
    // Negative numbers keep no separators: the loop never runs for them.
    while (n > 999) {
        // Groups are peeled off from the right and zero-padded: 1234567 gives ",567", then
        // ",234,567", and the remaining 1 goes in front.
        text = juce::String::formatted(",%03d", n % 1000) + text;
        n /= 1000;
    }
    return juce::String(n) + text;
}

juce::String formatSampleCount(int32_t n) { return formatThousands(n) + " " + getString("samples"); }

juce::String formatSampleRate(int32_t n, bool withUnit) { return formatThousands(n) + (withUnit ? " Hz" : ""); }

juce::String formatTrackCount(int32_t n) { return juce::String(n) + " " + getString("tracks"); }

juce::String formatTimeCode(double seconds, double resolution) {
    const auto s = static_cast<int64_t>(seconds);  // toward zero
    const int64_t hours = s / 3600, minutes = (s % 3600) / 60, secs = (s % 3600) % 60;
    const juce::String hms = juce::String::formatted("%02lld:%02lld:%02lld", static_cast<long long>(hours),
                                                     static_cast<long long>(minutes), static_cast<long long>(secs));
    if (resolution >= 1.0) return hms;
    struct Row { double atLeast; int scale; int digits; };
    static constexpr Row rows[] = {{0.01, 100, 2}, {0.001, 1000, 3}, {0.0001, 10000, 4}, {0.0, 100000, 5}};
    for (const auto& r : rows) {
        if (resolution >= r.atLeast || r.atLeast == 0.0) {
            // Both terms are scaled before the cut, leaving only the part below one second: 1.25
            // at resolution 0.01 gives 125 - 100, shown as ".25".
            const auto fraction = static_cast<int64_t>(seconds * r.scale - static_cast<double>(s) * r.scale);
            return hms + juce::String::formatted(".%0*lld", r.digits, static_cast<long long>(fraction));
        }
    }
    return hms;
}

juce::String formatHms(double seconds) { return formatTimeCode(seconds, 1.0); }

juce::String abbreviateMiddle(const std::function<int(const juce::String&)>& widthOf, const juce::String& text,
                              int maxWidth) {
    const int n = text.length();
    if (widthOf(text) <= maxWidth || n <= 4) return text;
    // The first cut drops three characters around the middle, as many as the dots add: ten
    // characters keep four on the left and three on the right.
    juce::String left = text.substring(0, n / 2 - 1);
    juce::String right = text.substring(n / 2 + 2);
    for (;;) {
        const juce::String candidate = left + "..." + right;
        // Stops once either side is empty, so the result can still be wider than maxWidth.
        if (widthOf(candidate) > maxWidth && left.isNotEmpty() && right.isNotEmpty()) {
            left = left.dropLastCharacters(1);
            right = right.substring(1);
            continue;
        }
        return candidate;
    }
}

juce::String abbreviateMiddle(const juce::Font& font, const juce::String& text, int maxWidth) {
    // Rounded up, so that a fraction of a pixel too much counts as not fitting.
    return abbreviateMiddle([&font](const juce::String& t) { return static_cast<int>(std::ceil(font.getStringWidthFloat(t))); },
                            text, maxWidth);
}

}  // namespace Nerix
