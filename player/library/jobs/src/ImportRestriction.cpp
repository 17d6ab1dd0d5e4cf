/*
 * Decides which audio may be imported and which file names count as audio or picture files. One
 * shared constant object derives its extension lists and wildcard patterns from the two tables
 * below when first asked for, so a format is added or withdrawn in the tables alone. Acceptance
 * goes by what an opened reader reports, while hasExtension looks only at the spelling of a path
 * and opens nothing.
 */
#include <player/library/jobs/ImportRestriction.h>

#include <shared/audiofile/AudioFileBase.h>

#include <algorithm>
#include <array>

namespace Lumivex {

namespace {

struct FormatRow {
    std::string_view name;
    // An unused slot is empty and skipped when the lists are built.
    std::array<std::string_view, 2> extensions;
    bool carriesPicture;
};

// Every format a song may come from; "MPEG" (mp2) is known but never accepted.
constexpr FormatRow kFormats[] = {
    {"WAV", {"wav", ""}, false},   {"BWF", {"wav", ""}, false},     {"AIFF", {"aif", "aiff"}, true},
    {"DSDIFF", {"dff", ""}, false}, {"DSF", {"dsf", ""}, true},     {"WSD", {"wsd", ""}, false},
    {"MP3", {"mp3", ""}, true},    {"MPEG", {"mp2", ""}, false},    {"WMA", {"wma", ""}, true},
    {"AAC", {"m4a", ""}, true},    {"ALAC", {"m4a", ""}, true},     {"FLAC", {"fla", "flac"}, true},
    {"CD", {"cda", ""}, false},
};

// FFmpeg reads MP4 audio here, so AAC and ALAC are always accepted.
constexpr std::string_view kAcceptedFormats[] = {"WAV", "BWF", "AIFF", "DSDIFF", "DSF", "WSD",
                                                 "MP3", "WMA", "AAC", "ALAC", "FLAC", "CD"};

// Keeps the first place of a repeated value: WAV and BWF share "wav", AAC and ALAC share "m4a".
void addOnce(std::vector<std::string>& list, std::string_view value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.emplace_back(value);
}

// Each pattern ends in ";", so more can be appended directly: "aif" and "aiff" give
// "*.aif;*.aiff;".
std::string patternsOf(const std::vector<std::string>& extensions) {
    std::string text;
    for (const auto& extension : extensions) text += "*." + extension + ";";
    return text;
}

}  // namespace

const ImportRestriction& ImportRestriction::getInstance() {
    static const ImportRestriction instance;
    return instance;
}

ImportRestriction::ImportRestriction()
    : sampleRates_{44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800, 11289600},
      channelCounts_{1, 2},
      imageExtensions_{"jpg", "jpeg", "png"} {
    // Starts from the plain image types; audio types that can carry a picture join below.
    pictureExtensions_ = imageExtensions_;
    for (auto name : kAcceptedFormats) {
        // Each accepted name must have a row in kFormats, because the row found is used without a
        // further test.
        const auto row = std::find_if(std::begin(kFormats), std::end(kFormats),
                                      [&](const FormatRow& r) { return r.name == name; });
        formatNames_.emplace_back(name);
        for (auto extension : row->extensions) {
            if (extension.empty()) continue;
            addOnce(audioExtensions_, extension);
            if (row->carriesPicture) addOnce(pictureExtensions_, extension);
        }
    }
    audioFilePatterns_ = patternsOf(audioExtensions_) + "*.prj;*.lxsl";
    pictureFilePatterns_ = patternsOf(pictureExtensions_);
}

bool ImportRestriction::isAccepted(uint32_t sampleRate, uint32_t channelCount, std::string_view formatName) const {
    return std::find(sampleRates_.begin(), sampleRates_.end(), sampleRate) != sampleRates_.end() &&
           std::find(channelCounts_.begin(), channelCounts_.end(), channelCount) != channelCounts_.end() &&
           std::find(formatNames_.begin(), formatNames_.end(), formatName) != formatNames_.end();
}

// A null format name is replaced because a string_view must not be built from a null pointer.
bool ImportRestriction::isReaderAccepted(CAudioFileReadBase* reader) const {
    if (!reader) return false;
    const char* name = reader->GetFormatName();
    return isAccepted(reader->GetSampleRate(), reader->GetChannels(), name ? name : "");
}

// The lists must be lower case, as only the path's extension is folded, and only for A to Z.
bool ImportRestriction::hasExtension(std::string_view path, const std::vector<std::string>& extensions) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: "old.flac/song" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
    std::string extension(path.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

}  // namespace Lumivex
