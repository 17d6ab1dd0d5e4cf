#pragma once
// Selectors of the fuzz entry; format readers add theirs after the core ones.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum FuzzTarget : uint8_t {
    kFuzzId3 = 0,
    kFuzzRiffChunks,
    kFuzzIffChunks,
    kFuzzDsdiff,
    kFuzzDsf,
    kFuzzWsd,
    kFuzzWav,
    kFuzzAiff,
    // Readers of the main application's own formats (player/audiofile).
    kFuzzFlac,
    kFuzzAifcSowt,
    kFuzzId3v1,
    kFuzzTargetCount
};

class CPcmFileReadBase;

namespace fuzzseeds {
void Add(const std::string& dir, const char* name, uint8_t selector, const std::vector<uint8_t>& body);
}

// Hooks for the format readers' fuzzing (fuzz_formats.cpp).
void AddFormatSeeds(const std::string& dir);
void FuzzFormat(uint8_t selector, const uint8_t* data, size_t size);
// Reads a PCM reader through, moves its range and position, reads its picture.
void ExercisePcmReader(CPcmFileReadBase& r);
// Hooks for readers that live in other libraries and add their sources to
// the fuzz build (AUDIOFILE_FUZZ_EXTRA_* properties); without them the
// selectors above do nothing.
void AddOtherFormatSeeds(const std::string& dir);
void FuzzOtherFormat(uint8_t selector, const uint8_t* data, size_t size);
