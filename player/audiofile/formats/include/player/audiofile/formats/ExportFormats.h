#pragma once
// What each export format name ("wav", "dsf", "wma-l", ...) writes and
// accepts. Names are compared after lower-casing; an unknown name gives an
// empty extension and empty lists.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Lumivex {

// With its dot (".wav"); empty for an unknown name.
std::string GetExportFileExtension(std::string_view formatName);
// The name of file `index` (from 0) of a song written as `files` files:
// base, then ".trk" and the file's number from 1 when there are several,
// then the extension.
std::string MakeTrackFileName(const std::string& base, const std::string& extension, int files, int index);
// Formats whose files carry the song's tag with its attached picture.
bool IsTaggableExportFormat(std::string_view formatName);
std::vector<uint16_t> GetExportChannelCounts(std::string_view formatName);
std::vector<uint16_t> GetExportBitDepths(std::string_view formatName, uint32_t sampleRate);
// Bits per second, for the lossy formats; empty for the others.
std::vector<uint32_t> GetExportBitRates(std::string_view formatName, uint16_t channels, uint32_t sampleRate,
                                        uint16_t bitsPerSample);
std::vector<uint32_t> GetExportSampleRates(std::string_view formatName, uint16_t channels);
// Whether a word length of the format is written as IEEE floats: 32 bits of
// the wave formats, the export window's "32 bit (float)".
bool IsFloatExportDepth(std::string_view formatName, uint16_t bitsPerSample);
// The quality option the writer factory takes for an export: the float
// option of a float word length, else the bit rate (which only the lossy
// writers use).
uint32_t GetExportWriterQuality(std::string_view formatName, uint16_t bitsPerSample, uint32_t bitRate);

}  // namespace Lumivex
