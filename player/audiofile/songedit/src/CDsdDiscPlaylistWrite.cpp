#include <player/audiofile/songedit/CDsdDiscPlaylistWrite.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/dsp/helpers/AudioHelpers.h>

#include <algorithm>
#include <string_view>

namespace Lumivex {

bool CDsdDiscPlaylistWrite::WriteEntry(const std::string& fileName) {
    // A short write marks the file failed, and its Close says so.
    return WriteText(baseFolder_ + fileName) && WriteNewLine();
}

namespace {

constexpr size_t kMostNameUnits = 103;
constexpr size_t kMostNameBytes = 255;

size_t utf8SequenceLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// The UTF-8 text without the characters a file name cannot hold, and without
// trailing spaces.
std::string withoutInvalidNameCharacters(const std::string& text) {
    std::u16string wide = audiofile::ToWideString(text);
    dsp::RemoveInvalidFileNameCharacters(wide);
    return audiofile::ToMultiByteString(wide);
}

// The title without control characters and the removed ones, cut whole
// characters at a time to `units` UTF-16 units and `bytes` bytes, trailing
// spaces removed.
std::string usableTrackTitle(const std::string& title, size_t units, size_t bytes) {
    const std::string text = withoutInvalidNameCharacters(title);
    std::string out;
    size_t usedUnits = 0;
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const size_t length = std::min(utf8SequenceLength(lead), text.size() - at);
        const size_t charUnits = length == 4 ? 2 : 1;
        if (lead >= 32 && lead != 127) {
            if (usedUnits + charUnits > units || out.size() + length > bytes) break;
            out.append(text, at, length);
            usedUnits += charUnits;
        }
        at += length;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

std::string MakeDsdDiscName(const std::string& text) {
    // At most 120 characters (UTF-8 sequences count once).
    size_t end = 0;
    for (size_t n = 0; end < text.size() && n < 120; ++n) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    const std::string s = withoutInvalidNameCharacters(text.substr(0, end));
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u > 126) return {};
    }
    return s;
}

std::string MakeDsdDiscTrackFileName(int number, const std::string& title) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d", number);
    const std::string head = prefix;
    const std::string tail = ".dsf";
    const size_t room = head.size() + 1 + tail.size();
    const std::string usable = usableTrackTitle(title, kMostNameUnits - room, kMostNameBytes - room);
    return head + (usable.empty() ? "" : " " + usable) + tail;
}

std::string MakeDsdDiscAlbumName(int number, const std::string& album) {
    // The album's playlist is "<name>.ddp" beside the tracks: its title keeps
    // every script as theirs do, within the same limits.
    const size_t room = std::string_view(".ddp").size();
    const std::string usable = usableTrackTitle(album, kMostNameUnits - room, kMostNameBytes - room);
    if (!usable.empty()) return usable;
    char name[32];
    std::snprintf(name, sizeof name, "Album %02d", number);
    return name;
}

}  // namespace Lumivex
