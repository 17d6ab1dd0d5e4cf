// JUCE's modules that the FLAC reader and writer use, compiled into the fuzz
// target with its instrumentation (the main build's JUCE library is built by
// another compiler, with another sanitizer runtime), in a unit of its own:
// the harness's folder is compiled as one unit with other flags.
#include <juce_core/juce_core.cpp>
#include <juce_audio_basics/juce_audio_basics.cpp>
#include <juce_audio_formats/juce_audio_formats.cpp>
