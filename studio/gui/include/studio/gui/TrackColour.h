#pragma once
// The colours of tracks and meter channels, by track index.
#include <juce_graphics/juce_graphics.h>

namespace Nerix {

// Index clamped to 0..7.
juce::Colour getTrackColour(int index);

}  // namespace Nerix
