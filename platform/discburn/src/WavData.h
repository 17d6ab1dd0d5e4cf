#pragma once
// Where the samples of a temporary CD track (a 44100 Hz 16-bit stereo PCM
// WAV file) lie in it.
#include <cstdint>
#include <string>

namespace Lumivex {

// False when the file cannot be read or is not such a WAV file.
bool findCdWavData(const std::string& path, int64_t& offset, int64_t& bytes);

}  // namespace Lumivex
