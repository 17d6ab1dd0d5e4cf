#pragma once
// Where the sound data of a DSDIFF file lies, as the thumbnail reader needs
// it: plain DSD, its rate and channels. No JUCE here, so the parser can be
// fuzzed on its own.
#include <cstdint>
#include <functional>
#include <optional>

namespace Nerix {

struct DsdiffThumbLayout {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    int64_t dataStart = 0;  // first byte of the sound data
    int64_t dataEnd = 0;    // one past its last byte, never beyond the file
};

// Copies up to `bytes` from `offset` and returns how many it copied.
using DsdiffReadAt = std::function<int64_t(int64_t offset, void* destination, int64_t bytes)>;

// Every chunk size is checked against the bytes the file holds before it is
// added to a position (fileLength < 0: unknown, then against the largest
// position). Empty for anything but a plain DSD file with sound data.
std::optional<DsdiffThumbLayout> parseDsdiffThumbLayout(const DsdiffReadAt& readAt, int64_t fileLength);

}  // namespace Nerix
