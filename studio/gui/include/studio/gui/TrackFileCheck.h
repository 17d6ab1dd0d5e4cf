#pragma once
// Whether a recorded project's track files can be played, checked before the
// project opens: a missing file and a damaged one (cut short so that no DSD
// audio can be read from it) are both refused with a message, never opened
// as an empty project.
#include <studio/app/document/NerixDocument.h>

#include <juce_core/juce_core.h>

namespace Nerix {

// The message for the first problem found; empty when every track file is
// there and holds audio.
juce::String describeTrackFileProblem(const NerixDocument& document);

}  // namespace Nerix
