#pragma once
// What may enter the song library at all: formats, sample rates, channel
// counts, audio and picture file extensions. One table for the process.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CAudioFileReadBase;

namespace Lumivex {

class ImportRestriction {
public:
    static const ImportRestriction& getInstance();

    // Exact, case-sensitive format name ("WAV", "DSF", ...).
    bool isAccepted(uint32_t sampleRate, uint32_t channelCount, std::string_view formatName) const;
    // The same test on an open reader; false for none.
    bool isReaderAccepted(CAudioFileReadBase* reader) const;

    const std::vector<uint32_t>& sampleRates() const { return sampleRates_; }
    const std::vector<std::string>& formatNames() const { return formatNames_; }
    const std::vector<std::string>& audioExtensions() const { return audioExtensions_; }
    const std::vector<std::string>& imageExtensions() const { return imageExtensions_; }
    // Picture files and the audio formats that can carry a picture.
    const std::vector<std::string>& pictureExtensions() const { return pictureExtensions_; }
    // "*.wav;*.aif;..." for the file choosers, song lists and projects included.
    const std::string& audioFilePatterns() const { return audioFilePatterns_; }
    const std::string& pictureFilePatterns() const { return pictureFilePatterns_; }

    // True when the path's extension (any case) is one of `extensions`.
    static bool hasExtension(std::string_view path, const std::vector<std::string>& extensions);

    ImportRestriction();

private:
    std::vector<uint32_t> sampleRates_;
    std::vector<uint32_t> channelCounts_;
    std::vector<std::string> formatNames_;
    std::vector<std::string> audioExtensions_;
    std::vector<std::string> imageExtensions_;
    std::vector<std::string> pictureExtensions_;
    std::string audioFilePatterns_;
    std::string pictureFilePatterns_;
};

}  // namespace Lumivex
