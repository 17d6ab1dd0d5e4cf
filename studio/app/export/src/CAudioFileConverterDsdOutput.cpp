/*
 * Instantiates the DSD output converter template with Nerix::CDynamicControl as its control.
 */
#include <studio/app/export/CAudioFileConverterDsdOutput.h>

#include <shared/dsp/dsdfile/CAudioFileConverterDsdOutputImpl.h>

template class BasicAudioFileConverterDsdOutput<Nerix::CDynamicControl>;
