/*
 * Instantiates BasicAudioFileConverterDsdOutput for Lumivex::CDynamicControl, so its members are
 * emitted here.
 */
#include <shared/dsp/dsdfile/CAudioFileConverterDsdOutputImpl.h>

#include <shared/dsp/control/CDynamicControl.h>

template class BasicAudioFileConverterDsdOutput<Lumivex::CDynamicControl>;
