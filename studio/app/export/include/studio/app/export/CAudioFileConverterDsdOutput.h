#pragma once
// The studio's DSD-output file converter: the same converter as the main
// application's, over the studio's own control chain (gain, 10-band
// equaliser, fades and the rest on every channel, with no channel limit), so
// every track of a multitrack export gets the project's gain and fades.
#include <shared/dsp/dsdfile/CAudioFileConverterDsdOutput.h>
#include <studio/engine/control/CDynamicControl.h>

extern template class BasicAudioFileConverterDsdOutput<Nerix::CDynamicControl>;

namespace Nerix {
using CAudioFileConverterDsdOutput = ::BasicAudioFileConverterDsdOutput<CDynamicControl>;
}  // namespace Nerix
