/*
 * Gives each track index one of eight fixed colours; indexes outside 0 to 7 take the nearest
 * end's.
 */
#include <studio/gui/TrackColour.h>

namespace Nerix {

juce::Colour getTrackColour(int index) {
    static const juce::uint32 colours[] = {0xFFC1FF5C, 0xFFFFDD00, 0xFFFF8C00, 0xFFFF6633,
                                           0xFFFF7BAC, 0xFFBF57FF, 0xFF589BFF, 0xFF00C0D8};
    return juce::Colour(colours[juce::jlimit(0, 7, index)]);
}

}  // namespace Nerix
