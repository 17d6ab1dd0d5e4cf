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

// A project whose take never reached its end (the program ended before the
// take's end marked it recorded) still has the take in its track files: it is
// taken up as recorded, with one song and the fades over the take, and with
// the overviews and DC offsets measured again where the overview files fell
// short of the audio. Our track files that hold no audio at all (a take that
// never began) are removed, so that the take can make them; a file that is no
// audio file is left alone, and Record then says why. Returns the reason a
// project with a take cannot open (as describeTrackFileProblem gives it);
// empty when it can, and for every project without track files.
juce::String takeUpUnfinishedTake(NerixDocument& document);

// What a project about to open needs of its track files: the check of a
// recorded project, the take-up of one not marked recorded.
juce::String checkTrackFilesToOpen(NerixDocument& document);

}  // namespace Nerix
