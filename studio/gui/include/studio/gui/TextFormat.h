#pragma once
// Numbers as the user interface shows them (time codes, thousands
// separators, rates, counts) and paths shortened in the middle to fit a label.
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>

namespace Nerix {

juce::String formatThousands(int32_t n);
juce::String formatSampleCount(int32_t n);   // "5,644,800 samples" (word localised)
juce::String formatSampleRate(int32_t n, bool withUnit);
juce::String formatTrackCount(int32_t n);    // "2 tracks" (word localised)
juce::String formatTimeCode(double seconds, double resolution);
juce::String formatHms(double seconds);

juce::String abbreviateMiddle(const juce::Font& font, const juce::String& text, int maxWidth);
// The same with any measure of a text's width in whole pixels (rounded up).
juce::String abbreviateMiddle(const std::function<int(const juce::String&)>& widthOf, const juce::String& text,
                              int maxWidth);

}  // namespace Nerix
