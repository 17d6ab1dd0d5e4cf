/*
 * Holds the logic behind one playlist record: dates, times and durations kept as ASCII text, the
 * test for joining two records, album keys and marker lists. Setters format numbers through the
 * Lumivex helpers and narrow the UTF-16 result; getters widen the stored text and parse it back.
 * An album key needs a source folder, which comes from the record's FilePaths or from a caller
 * that already has it.
 */
#include <player/library/LibraryRecords.h>

#include <player/library/FileInfoXml.h>

#include <player/app/support/RecDateTime.h>

#include <juce_core/juce_core.h>

#include <charconv>

namespace {

// Works unit by unit, so a character stored as a surrogate pair becomes two question marks.
std::string asciiOf(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::u16string wideOf(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // Without the step through unsigned char, a byte such as 0xE9 could sign-extend to 0xFFE9
    // instead of 0x00E9.
    for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

Lumivex::NullableInt narrow(std::optional<int32_t> value) { return value; }

}  // namespace

LumivexPlaylistRecord::LumivexPlaylistRecord() {
    RecDate = asciiOf(Lumivex::formatRecDate({}, {}, {}));
    RecTime = asciiOf(Lumivex::formatRecTime({}, {}, {}));
}

void LumivexPlaylistRecord::setTotalTime(int seconds) {
    // 3725 seconds splits into 1, 2 and 5. Hours do not wrap into days: 90000 gives 25, 0 and 0.
    TotalTime = asciiOf(Lumivex::formatRecTime(seconds / 3600, (seconds % 3600) / 60, seconds % 60));
}

int LumivexPlaylistRecord::getTotalTimeSeconds() const {
    const auto parts = Lumivex::parseTimeText(wideOf(TotalTime));
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

void LumivexPlaylistRecord::setRecDate(std::optional<int32_t> year, std::optional<int32_t> month,
                                       std::optional<int32_t> day) {
    RecDate = asciiOf(Lumivex::formatRecDate(narrow(year), narrow(month), narrow(day)));
}

void LumivexPlaylistRecord::setRecTime(std::optional<int32_t> hours, std::optional<int32_t> minutes,
                                       std::optional<int32_t> seconds) {
    RecTime = asciiOf(Lumivex::formatRecTime(narrow(hours), narrow(minutes), narrow(seconds)));
}

std::array<std::optional<int32_t>, 3> LumivexPlaylistRecord::getRecDate() const {
    return Lumivex::parseRecDate(wideOf(RecDate));
}

std::array<std::optional<int32_t>, 3> LumivexPlaylistRecord::getRecTime() const {
    return Lumivex::parseRecTime(wideOf(RecTime));
}

bool LumivexPlaylistRecord::isCombinableWith(const LumivexPlaylistRecord& other) const {
    static const std::string_view joinable[] = {"WAV", "BWF", "AIFF", "DSDIFF", "DSF", "WSD"};
    if (LinkError || other.LinkError) return false;
    // Two records that both lack a bit depth are refused too: unknown does not count as equal.
    if (!BitsPerSample || !other.BitsPerSample || *BitsPerSample != *other.BitsPerSample) return false;
    if (FileFormat != other.FileFormat || SampleRate != other.SampleRate || NumChannels != other.NumChannels)
        return false;
    // The formats are known to be equal by now, so testing one side covers both.
    for (auto format : joinable)
        if (other.FileFormat == format) return true;
    return false;
}

std::string albumKeyFolderOf(const std::string& firstSourcePath) {
    std::string folder = firstSourcePath;
    // "/music/a/01.wav" gives "/music/a"; a path without a separator is kept whole.
    if (const auto cut = folder.find_last_of("/\\"); cut != std::string::npos) folder.resize(cut);
    return folder;
}

std::string makeAlbumKey(int bitsPerSample, uint32_t sampleRate, const std::string& format, const std::string& album,
                         const std::string& firstSourceFolder) {
    return std::to_string(bitsPerSample) + ":" + std::to_string(sampleRate) + ":" + format + ":" + album + ":" +
           firstSourceFolder;
}

std::string LumivexPlaylistRecord::getFirstSourceFolder() const { return albumKeyFolderOf(Lumivex::firstFilePathOfFileInfoXml(FilePaths)); }

std::string LumivexPlaylistRecord::getAlbumKey(const std::string& firstSourceFolder) const {
    return makeAlbumKey(BitsPerSample.value_or(0), SampleRate, FileFormat, Album, firstSourceFolder);
}

std::string LumivexPlaylistRecord::getAlbumKey() const { return getAlbumKey(getFirstSourceFolder()); }

std::vector<int64_t> parseMarkerList(std::string_view text) {
    std::vector<int64_t> positions;
    size_t start = 0;
    // A position ends at its semicolon, so text after the last one is ignored. An unreadable piece
    // counts as 0 and keeps its place: "10;;30;" gives 10, 0, 30.
    for (size_t end = text.find(';'); end != std::string_view::npos; end = text.find(';', start)) {
        const auto piece = text.substr(start, end - start);
        int64_t value = 0;
        if (std::from_chars(piece.data(), piece.data() + piece.size(), value).ec != std::errc{}) value = 0;
        positions.push_back(value);
        start = end + 1;
    }
    return positions;
}

std::string formatMarkerList(const std::vector<int64_t>& positions) {
    std::string text;
    // The last position needs its semicolon as well, or parseMarkerList would drop it.
    for (int64_t position : positions) text += std::to_string(position) + ";";
    return text;
}
