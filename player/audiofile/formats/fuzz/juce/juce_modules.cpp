// JUCE's modules that the FLAC reader and writer use, compiled into the fuzz
// target with its instrumentation (the main build's JUCE library is built by
// another compiler, with another sanitizer runtime).
#include <juce_core/juce_core.cpp>
#include <juce_audio_basics/juce_audio_basics.cpp>
#include <juce_audio_formats/juce_audio_formats.cpp>
