/*
 * Holds the description of one song (source files, technical data, text properties, sound
 * settings, markers) and moves it between audio files, playlist rows and output tags. The
 * constructors fill it from a reader or an edit list: technical data first, then markers and tags,
 * because marker times need the sample rate. loadFromRecord fills it from a row instead and can
 * then open the sources through readFromSong, which replaces the row's figures with those of the
 * files. storeToRecord, storeToMetadataTag and applySoundSettings carry the state out again.
 * Nothing here takes a lock, so threads that share an object have to be coordinated outside.
 */
#include <player/library/jobs/TrackInfo.h>

#include <player/library/jobs/Disc.h>
#include <player/library/jobs/ImportRestriction.h>

#include <player/app/params/PrecomposedTextDescriptor.h>
#include <player/app/support/RecDateTime.h>
#include <player/app/support/TimeParts.h>
#include <player/app/support/WideText.h>
#include <player/audiofile/formats/MetadataTag.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/songedit/CSongRead.h>
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/MetadataTag.h>
#include <shared/dsp/control/CDynamicControl.h>
#include <shared/dsp/control/ReplayGainLevel.h>

#include <juce_core/juce_core.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace Lumivex {

namespace {

// Picks ASCII digits from anywhere in the text, not just its start, and stops at the given count:
// "a1b2" gives "12".
std::string digitsOf(const std::string& text, size_t most) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9' && digits.size() < most) digits += c;
    return digits;
}

// A date or time part: its first digits, clamped, or blanks when there are none.
std::string clampedPart(const std::string& text, size_t width, int low, int high, bool zeroIsBlank) {
    const std::string digits = digitsOf(text, width);
    if (digits.empty()) return std::string(width, ' ');
    // At most width digits arrive here, so the conversion cannot overflow an int.
    int value = std::stoi(digits);
    // Zero is no month or day and means unknown, while hour, minute and second 0 are real values
    // and stay "00". With limits 1 and 12, "13" becomes "12" and "00" becomes two blanks.
    if (zeroIsBlank && value == 0) return std::string(width, ' ');
    value = std::clamp(value, low, high);
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, width == 4 ? "%04d" : "%02d", value);
    return buffer;
}

// Full-width forms become ASCII when every character of the text is ASCII or
// one of those forms; the song name keeps the forms of characters that file
// names cannot hold. Control characters (the page protocol's separators 0x1E
// and 0x1F among them) never reach a stored text: each becomes a space first.
std::string toPlainForms(std::string text, bool isSongName) {
    // Working on single bytes is fine in UTF-8, since the bytes of longer characters are all 0x80
    // or above and are not matched.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    const std::u16string wide(unicode.getBuffer(), static_cast<size_t>(unicode.length()));
    // The buffer is one unit longer than the text and is cut to the length that toHalfWidthAscii
    // returns.
    std::u16string folded(wide.size() + 1, u'\0');
    folded.resize(toHalfWidthAscii(wide.c_str(), folded.data(), isSongName));
    std::string out;
    icu::UnicodeString(folded.data(), static_cast<int32_t>(folded.size())).toUTF8String(out);
    return toNFC(out);
}

// Rounds to 1/steps with halves going away from zero, so that positive and negative values behave
// alike: with 10 steps, 0.25 gives 0.3 and -0.25 gives -0.3. The limits are applied after
// rounding.
float quantised(double value, double steps, double low, double high) {
    const double scaled = value * steps;
    const double rounded = scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5);
    return static_cast<float>(std::clamp(rounded / steps, low, high));
}

// The title shown for a song that has none: its file's name, taken from the
// path's bytes (which need not be UTF-8) before any of them is replaced, so
// that the extension is cut where the file system has it. Bytes that are not
// UTF-8 show as U+FFFD and control characters as spaces; the stored path
// keeps them.
std::string fileNameWithoutExtension(const std::string& path) {
    // Only the last extension goes: "01.Intro.flac" becomes "01.Intro".
    std::string name = std::filesystem::path(path).stem().string();
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return toNFC(name);
}

// Zero and anything above 65535 count as no number. A digit string too long for a long is covered
// as well, because strtol then returns the largest long, which is over the limit.
std::optional<uint16_t> optionalNumber(const std::string& digits) {
    if (digits.empty()) return std::nullopt;
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    if (value <= 0 || value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Reads a leading number and ignores what follows, so "-6.50 dB" gives -6.5. A character outside
// ASCII becomes a question mark, which ends the number; text that does not start with a number
// gives no value.
std::optional<float> numberAtStart(const std::u16string& text) {
    if (text.empty()) return std::nullopt;
    std::string narrow;
    for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    char* end = nullptr;
    const float value = std::strtof(narrow.c_str(), &end);
    if (end == narrow.c_str()) return std::nullopt;
    return value;
}

}  // namespace

// ---------------------------------------------------------------- properties

std::string TrackInfo::getPropertyValue(int index) const {
    return index >= 0 && index < kPropertyCount ? properties_[static_cast<size_t>(index)] : std::string();
}

template <typename Call>
void TrackInfo::notifyListeners(Call call) {
    // A copy: a listener may remove itself while it is told.
    const auto listeners = listeners_;
    // The live list is checked before each call, so a listener removed by an earlier callback, and
    // perhaps already destroyed, is not touched. One added meanwhile is first told of the next
    // change.
    for (TrackInfoListener* listener : listeners)
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) call(*listener);
}

void TrackInfo::addListener(TrackInfoListener* listener) {
    if (listener != nullptr && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void TrackInfo::removeListener(TrackInfoListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// Brings the text into the form its property is stored in, then compares. Date and time parts get
// a fixed width, padded with blanks when unknown; counts keep digits only; other texts are folded
// by toPlainForms. An index out of range is ignored.
void TrackInfo::setPropertyValue(int index, const std::string& text, bool notify) {
    if (index < 0 || index >= kPropertyCount) return;
    std::string value;
    switch (index) {
    case kYear: {
        const std::string digits = digitsOf(text, 4);
        const int year = digits.empty() ? 0 : std::stoi(digits);
        if (year == 0) {
            value = "    ";
        } else {
            char buffer[12];  // room for any int, though the year has at most four digits
            // Short years are taken as years after 2000: "19" becomes "2019", while "1987" stays
            // as it is. Zero never gets here; it was stored as four blanks above.
            std::snprintf(buffer, sizeof buffer, "%04d", year < 1000 ? year + 2000 : year);
            value = buffer;
        }
        break;
    }
    case kMonth: value = clampedPart(text, 2, 1, 12, true); break;
    case kDay: value = clampedPart(text, 2, 1, 31, true); break;
    case kHour: value = clampedPart(text, 2, 0, 23, false); break;
    case kMinute:
    case kSecond: value = clampedPart(text, 2, 0, 59, false); break;
    case kTrackNumber:
    case kTotalTracks:
    case kDiscNumber:
    // The digits are joined whatever stands between them, so "3/12" would become "312". Callers
    // have to split such a pair first, as takeMarkersAndTags does.
    case kTotalDiscs: value = digitsOf(text, std::string::npos); break;
    default: value = toPlainForms(text, index == kSongName); break;
    }
    auto& stored = properties_[static_cast<size_t>(index)];
    // The normalised value is compared, so input that differs only in form tells no one, and a
    // listener that writes the same value back does not start another round.
    if (stored == value) return;
    stored = std::move(value);
    if (notify) notifyListeners([&](TrackInfoListener& l) { l.propertyChanged(*this, index); });
}

// Kept in steps of 0.1 dB between -60 and 60. Unlike setBalance, this tells no listener.
void TrackInfo::setGain(float dB) { gain = quantised(dB, 10, -60, 60); }

void TrackInfo::setBalance(float value) {
    const float quantisedBalance = quantised(value, 100, -1, 1);
    // Compared after rounding to hundredths, so a movement smaller than one step is no change.
    if (quantisedBalance == balance) return;
    balance = quantisedBalance;
    // 6 is the position of ChangeTarget_Balance in the table of getSoundChangeTargetKey; the two
    // have to change together.
    notifyListeners([&](TrackInfoListener& l) { l.soundSettingChanged(*this, 6); });
}

// The fields are written directly, so listeners are not told, not even of a changed balance. Tags,
// markers and sources stay as they are.
void TrackInfo::resetSoundSettings() {
    replayGainOffset = 0;
    slotIndex = -1;
    gain = 0;
    replayGainEnabled = false;
    fadeInType = fadeOutType = 0;
    fadeInTime = fadeOutTime = 0;
    dcCut = 0;
    balance = 0;
    phonoEqType = 0;
    invertPhase = 0;
}

void TrackInfo::setFadeTimes(float fadeInSeconds, float fadeOutSeconds) {
    // Rounds to tenths of a second and limits the result to 0 to 20: 3.27 becomes 3.3, 25 becomes
    // 20 and a negative time becomes 0.
    auto fade = [](double s) { return static_cast<float>(std::clamp(std::floor(s * 10 + 0.5) * 0.1, 0.0, 20.0)); };
    fadeInTime = fade(fadeInSeconds);
    fadeOutTime = fade(fadeOutSeconds);
}

// Keeps markers_ in ascending order with at most one marker per millisecond. Times are compared as
// rounded milliseconds, so 1.2344 is dropped when 1.2341 is there, both being 1234. The exact time
// given is what gets stored.
void TrackInfo::addMarker(double secondsAt) {
    const auto millis = [](double s) { return static_cast<int64_t>(s * 1000 + 0.5); };
    for (double existing : markers_)
        if (millis(existing) == millis(secondsAt)) return;
    markers_.insert(std::upper_bound(markers_.begin(), markers_.end(), secondsAt), secondsAt);
}

// ---------------------------------------------------------------- sources

void TrackInfo::takeTechnicalData(CAudioPlayerInput& input, const char* formatName) {
    bitsPerSample = input.GetBitsPerSample();
    sampleRate = input.GetSampleRate();
    numChannels = input.GetChannels();
    float remainder = 0;
    input.GetLengthHms(&hours, &minutes, &remainder);
    seconds = remainder;
    compressed = input.IsCompressed();
    // A std::string must not be assigned a null pointer, so a missing name becomes an empty
    // format.
    format = formatName ? formatName : "";
    lossless = input.IsLossless();
    variableBitRate = input.IsVariableBitRate();
    lengthSamples = input.GetLength();
    bitRate = static_cast<int64_t>(input.GetBitRate());
    // The data now comes from the source itself; loadFromRecord sets the flag again, because a row
    // supplies only stored figures.
    needsFileInfo = false;
}

// Describes one audio file as a song of one section, one track and one file, covering the range
// that the reader is set to rather than necessarily the whole file.
TrackInfo::TrackInfo(CAudioFileReadBase& reader) {
    auto* section = song.AddSection();
    auto* file = section->AddTrack()->AddFile();
    const int64_t start = reader.GetRangeStart();
    // The path as the file system names it: another form of it may name no file.
    file->Set(reader.GetPath(), start, start + reader.GetLength(), reader.GetMediaUniqueId());
    sourcesFound = true;
    takeTechnicalData(reader, reader.GetFormatName());
    takeMarkersAndTags(reader);
}

// A recorder project's song: its edit list opened through a song reader;
// named by the project, with the project's own markers.
TrackInfo::TrackInfo(const CPlaylistSong& source) {
    // Copies the edit list piece by piece into this object's own song, keeping sections, tracks
    // and the sample range of each file, so readFromSong can open it like any other song.
    for (int32_t s = 0; s < source.GetSectionCount(); ++s) {
        auto* section = song.AddSection();
        for (int32_t t = 0; t < source.GetSection(s)->GetTrackCount(); ++t) {
            const auto* from = source.GetSection(s)->GetTrack(t);
            auto* track = section->AddTrack();
            for (int32_t f = 0; f < from->GetFileCount(); ++f) {
                const auto* file = from->GetFile(f);
                track->AddFile()->Set(file->GetPath(), file->GetStartSample(), file->GetStopSample(),
                                      file->GetMediaUniqueId());
            }
        }
    }
    CSongRead reader;
    readFromSong(reader);
    takeMarkersAndTags(reader);
    std::string name;
    icu::UnicodeString(source.GetName().data(), static_cast<int32_t>(source.GetName().size())).toUTF8String(name);
    // Has to follow takeMarkersAndTags, which has just set the title and the marker positions from
    // the reader; in the other order the project's name and markers would be overwritten.
    setPropertyValue(kTitle, name);
    markerSamples = source.markers;
}

void TrackInfo::takeMarkersAndTags(CAudioPlayerInput& reader) {
    // Markers are kept twice: as exact sample positions and as seconds, so 88200 at 44100 Hz also
    // becomes 2.0. The rate must be known by now; without one no times are made.
    markerSamples = reader.GetMarkers();
    for (int64_t position : markerSamples)
        if (sampleRate > 0) addMarker(static_cast<double>(position) / sampleRate);

    const auto tag = MetadataTag::FromLibrary(*reader.GetMetadata());
    auto field = [&](int index) { return tag.GetFieldMultiByte(index); };
    static constexpr std::pair<int, int> kFieldToProperty[] = {
        {MetadataTag::kTitle, kTitle},          {MetadataTag::kArtist, kArtist},
        {MetadataTag::kAlbum, kAlbum},          {MetadataTag::kGenre, kGenre},
        {MetadataTag::kLocation, kLocation},    {MetadataTag::kAlbumArtist, kAlbumArtist},
        {MetadataTag::kAlbumSort, kSortAlbum},  {MetadataTag::kTitleSort, kSortTitle},
        {MetadataTag::kAlbumArtistSort, kSortAlbumArtist}, {MetadataTag::kArtistSort, kSortArtist},
        {MetadataTag::kIsrc, kIsrc},            {MetadataTag::kPublisher, kPublisher},
        {MetadataTag::kPublisherUrl, kPublisherWebsite}};
    // Going through setPropertyValue gives tag texts the same folding as texts set by other
    // callers.
    for (auto [from, to] : kFieldToProperty) setPropertyValue(to, field(from));
    // Date and time parts are kept as the tag holds them.
    const std::string date = field(MetadataTag::kDate) + std::string(10, ' ');
    // The blanks added above keep substr from throwing on a short date. "2019-05" gives the year,
    // "05" and a blank day; offsets 5 and 8 step over the separators.
    properties_[kYear] = date.substr(0, 4);
    properties_[kMonth] = date.substr(5, 2);
    properties_[kDay] = date.substr(8, 2);
    const std::string time = field(MetadataTag::kTime) + std::string(8, ' ');
    // Same scheme as the date: "07:05" gives "07", "05" and blank seconds.
    properties_[kHour] = time.substr(0, 2);
    properties_[kMinute] = time.substr(3, 2);
    properties_[kSecond] = time.substr(6, 2);
    auto splitPair = [&](int fieldIndex, int first, int second) {
        const std::string text = field(fieldIndex);
        const auto slash = text.find('/');
        // "3/12" is stored as 3 and 12. Without a slash the whole text is the number, and the
        // total is emptied instead of keeping an older value.
        setPropertyValue(first, text.substr(0, slash));
        setPropertyValue(second, slash == std::string::npos ? std::string() : text.substr(slash + 1));
    };
    splitPair(MetadataTag::kTrackNumber, kTrackNumber, kTotalTracks);
    splitPair(MetadataTag::kDiscNumber, kDiscNumber, kTotalDiscs);
    attachedPicturePath = field(MetadataTag::kPictureSource);
    // Gain texts may carry a unit, as those written by storeToMetadataTag do; numberAtStart drops
    // it and leaves the value unset when the field holds no number.
    titleReplayGain = numberAtStart(tag.GetField(MetadataTag::kTrackGain));
    titlePeakLevel = numberAtStart(tag.GetField(MetadataTag::kTrackPeak));
    albumReplayGain = numberAtStart(tag.GetField(MetadataTag::kAlbumGain));
    albumPeakLevel = numberAtStart(tag.GetField(MetadataTag::kAlbumPeak));
}

// Paths come in playing order, by section, track and file, and a file used for several ranges
// appears several times. getAlbumKey and storeToRecord rely on the first entry being the song's
// first file.
std::vector<std::string> TrackInfo::collectFilePaths() const {
    std::vector<std::string> paths;
    for (int32_t s = 0; s < song.GetSectionCount(); ++s)
        for (int32_t t = 0; t < song.GetSection(s)->GetTrackCount(); ++t) {
            auto* track = song.GetSection(s)->GetTrack(t);
            for (int32_t f = 0; f < track->GetFileCount(); ++f) paths.push_back(track->GetFile(f)->GetPath());
        }
    return paths;
}

// Callers have to allow for null, which is the answer when the first section or track is missing.
const CPlaylistFile* TrackInfo::getFirstSourceFile() const {
    const auto* section = song.GetSection(0);
    const auto* track = section != nullptr ? section->GetTrack(0) : nullptr;
    return track != nullptr ? track->GetFile(0) : nullptr;
}

const char* TrackInfo::getSoundChangeTargetKey(int index) {
    // The position in the table is the index that listeners receive, so entries must not be
    // reordered on their own. An index out of range gives an empty text, not null.
    static constexpr const char* kKeys[kSoundTargetCount] = {
        "ChangeTarget_Gain",     "ChangeTarget_FadeInType", "ChangeTarget_FadeInTime",
        "ChangeTarget_FadeOutType", "ChangeTarget_FadeOutTime", "ChangeTarget_DCCut",
        "ChangeTarget_Balance",  "ChangeTarget_PhonoEQType", "ChangeTarget_InvertPhase"};
    return index >= 0 && index < kSoundTargetCount ? kKeys[index] : "";
}

const char* TrackInfo::getTagChangeTargetKey(int index) {
    // Several indices share a key: 7 to 9 give the recording date, 10 to 12 the time, 13 and 14
    // the track number, 15 and 16 the disc number. An index therefore cannot be worked out from
    // its key.
    static constexpr const char* kKeys[kTagTargetCount] = {
        "ChangeTarget_SongName",    "ChangeTarget_Title",       "ChangeTarget_Artist",      "ChangeTarget_Album",
        "ChangeTarget_AlbumArtist", "ChangeTarget_Genre",       "ChangeTarget_Location",    "ChangeTarget_RecDate",
        "ChangeTarget_RecDate",     "ChangeTarget_RecDate",     "ChangeTarget_RecTime",     "ChangeTarget_RecTime",
        "ChangeTarget_RecTime",     "ChangeTarget_TrackNumber", "ChangeTarget_TrackNumber", "ChangeTarget_DiscNumber",
        "ChangeTarget_DiscNumber"};
    return index >= 0 && index < kTagTargetCount ? kKeys[index] : "";
}

// Asks whether the later song can be joined to the end of this one, so the two are not
// interchangeable. Format, rate, bit depth, channels, gain and balance must be equal, and
// compressed songs are refused outright.
bool TrackInfo::isCombinableWith(const TrackInfo* later) const {
    if (later == nullptr || compressed) return false;
    if (format != later->format || sampleRate != later->sampleRate || bitsPerSample != later->bitsPerSample ||
        numChannels != later->numChannels || gain != later->gain || balance != later->balance)
        return false;
    // Only the fades at the joint matter: this song's fade-out and the later one's fade-in. A fade
    // counts when both its type and its time are above zero.
    if ((fadeOutType > 0 && fadeOutTime > 0) || (later->fadeInType > 0 && later->fadeInTime > 0)) return false;
    return later->song.IsContinuationOf(&song);
}

std::string TrackInfo::getAlbumKey() const {
    const std::vector<std::string> paths = collectFilePaths();
    // Compressed songs enter the key with bit depth 0, whatever depth their reader reported, and
    // the rate is rounded to whole hertz. The folder is derived from the first file's path, or
    // from an empty path when the song has no files.
    return makeAlbumKey(compressed ? 0 : bitsPerSample, static_cast<uint32_t>(std::lround(sampleRate)), format,
                        properties_[kAlbum], albumKeyFolderOf(paths.empty() ? std::string() : paths.front()));
}

// Opens the song's files and takes their technical data. When nothing opens, the earlier figures
// stay in place and only the state flags change.
bool TrackInfo::readFromSong(CSongRead& reader, bool notify, bool* discRelinked) {
    if (discRelinked != nullptr) *discRelinked = false;
    sourcesFound = song.HasAnyFile() && reader.OpenSong(song);
    // A CD song gets a second chance: the disc table relinks the song in place, and the changed
    // song is opened again. discRelinked becomes true only when that second opening succeeds.
    if (!sourcesFound && format == "CD" && DiscTable::relink(song)) {
        sourcesFound = reader.OpenSong(song);
        if (discRelinked != nullptr) *discRelinked = sourcesFound;
    }
    if (sourcesFound) {
        takeTechnicalData(reader, reader.GetFirstFileFormatName());
        // Balance is kept for two-channel songs only. Listeners hear of the reset if the value was
        // not zero already.
        if (numChannels != 2) setBalance(0);
    }
    // Cleared after a failed attempt too, because the attempt has been made and sourcesFound holds
    // its result.
    needsFileInfo = false;
    // Sent last, on success and failure alike, so that listeners see the finished state.
    if (notify) notifyListeners([&](TrackInfoListener& l) { l.sourceStateChanged(*this); });
    return sourcesFound;
}

bool TrackInfo::loadFromSong(bool notify) {
    CSongRead reader;
    return readFromSong(reader, notify);
}

bool findSongSources(CPlaylistSong& song, const LumivexPlaylistRecord& record) {
    // The disc table is asked only when the stored paths give no result, and only for a CD record.
    return loadFileInfoXml(song, record.FilePaths) || (record.FileFormat == "CD" && DiscTable::relink(song));
}

// ---------------------------------------------------------------- rows

void TrackInfo::storeToRecord(LumivexPlaylistRecord& record) const {
    record.FilePaths = songListToXmlText(song);
    // Sample positions are exact and come first; times are converted only when they are all there
    // is. With neither, an empty list is written.
    if (!markerSamples.empty() || markers_.empty()) {
        record.Markers = formatMarkerList(markerSamples);
    } else {
        std::vector<int64_t> positions;
        const auto rate = static_cast<uint32_t>(sampleRate);
        for (double s : markers_) positions.push_back(secondsToSamples(rate, s));
        record.Markers = formatMarkerList(positions);
    }
    // loadFromRecord turns this round again, so the link state survives a trip through the row.
    record.LinkError = !sourcesFound;
    record.FileFormat = format;
    record.SampleRate = static_cast<uint32_t>(std::lround(sampleRate));
    // A missing bit depth is how the row says compressed; loadFromRecord reads it back that way.
    record.BitsPerSample = compressed ? std::nullopt : std::optional<uint16_t>(static_cast<uint16_t>(bitsPerSample));
    record.NumChannels = static_cast<uint16_t>(numChannels);
    // Limited before the cast, so a negative or oversized rate does not wrap round to an unrelated
    // number.
    record.BitRate = static_cast<uint32_t>(std::clamp<int64_t>(bitRate, 0, UINT32_MAX));
    // Hours are written in full: a recording of a day or more keeps its length.
    char total[32];
    // Fractions of a second are cut off: 1 hour, 2 minutes and 3.9 seconds becomes "01:02:03". The
    // width of two is a minimum, so 100 hours are written as "100".
    std::snprintf(total, sizeof total, "%02d:%02d:%02d", hours, minutes, static_cast<int>(seconds));
    record.TotalTime = total;
    record.Gain = gain;
    record.Balance = balance;
    record.FadeInType = static_cast<uint8_t>(fadeInType);
    record.FadeInTime = fadeInTime;
    record.FadeOutType = static_cast<uint8_t>(fadeOutType);
    record.FadeOutTime = fadeOutTime;
    record.DCCut = dcCut != 0;
    record.PhonoEQType = static_cast<uint8_t>(phonoEqType);
    record.InvertPhase = invertPhase != 0;

    record.Title = properties_[kTitle];
    // The file name stands in only in the row; this object's own title stays empty. A song loaded
    // from that row later has the name as its title.
    if (record.Title.empty())
        if (const auto paths = collectFilePaths(); !paths.empty()) record.Title = fileNameWithoutExtension(paths[0]);
    record.SortTitle = properties_[kSortTitle];
    record.Artist = properties_[kArtist];
    record.SortArtist = properties_[kSortArtist];
    record.Album = properties_[kAlbum];
    record.SortAlbum = properties_[kSortAlbum];
    record.AlbumArtist = properties_[kAlbumArtist];
    record.SortAlbumArtist = properties_[kSortAlbumArtist];
    record.Genre = properties_[kGenre];
    record.Location = properties_[kLocation];
    // Each part is padded and then cut to its width, so the columns stay fixed even with unknown
    // parts: a blank month gives "2019-  -17". loadFromRecord cuts at the same offsets.
    record.RecDate = (properties_[kYear] + std::string(4, ' ')).substr(0, 4) + "-" +
                     (properties_[kMonth] + "  ").substr(0, 2) + "-" + (properties_[kDay] + "  ").substr(0, 2);
    record.RecTime = (properties_[kHour] + "  ").substr(0, 2) + ":" + (properties_[kMinute] + "  ").substr(0, 2) +
                     ":" + (properties_[kSecond] + "  ").substr(0, 2);
    record.AttachedPicturePath = attachedPicturePath;
    record.ISRC = properties_[kIsrc];
    record.Publisher = properties_[kPublisher];
    record.PublisherWebsite = properties_[kPublisherWebsite];
    record.TrackNumber = optionalNumber(properties_[kTrackNumber]);
    record.TotalTracks = optionalNumber(properties_[kTotalTracks]);
    record.DiscNumber = optionalNumber(properties_[kDiscNumber]);
    record.TotalDiscs = optionalNumber(properties_[kTotalDiscs]);
    record.TitleReplayGain = titleReplayGain;
    record.TitlePeakLevel = titlePeakLevel;
    record.AlbumReplayGain = albumReplayGain;
    record.AlbumPeakLevel = albumPeakLevel;
}

void TrackInfo::loadFromRecord(const LumivexPlaylistRecord& record, bool openSources) {
    // Rebuilds the song from the row. Whether its files can be found is taken from the stored
    // LinkError until the sources are opened.
    loadFileInfoXml(song, record.FilePaths);
    sourcesFound = !record.LinkError;
    markerSamples = parseMarkerList(record.Markers);
    format = record.FileFormat;
    sampleRate = record.SampleRate;
    bitsPerSample = record.BitsPerSample.value_or(0);
    compressed = !record.BitsPerSample.has_value();
    numChannels = record.NumChannels;
    bitRate = record.BitRate;
    // addMarker merges into what is there, so without this an object used again would keep the
    // markers of its previous song.
    markers_.clear();
    for (int64_t position : markerSamples)
        if (sampleRate > 0) addMarker(static_cast<double>(position) / sampleRate);
    // "hh:mm:ss" with hours of any width.
    int h = 0, m = 0, s = 0;
    // Parts that cannot be read keep their zero, so an empty or damaged text gives a shorter
    // length and not a random one.
    std::sscanf(record.TotalTime.c_str(), "%d:%d:%d", &h, &m, &s);
    // "01:02:03" makes 3 + (2 + 60) * 60 = 3723 seconds. The row holds whole seconds, so this
    // length is approximate until the sources are opened.
    lengthSamples = secondsToSamples(static_cast<uint32_t>(sampleRate), s + (m + h * 60.0) * 60.0);
    gain = record.Gain;
    balance = record.Balance;
    fadeInType = record.FadeInType;
    fadeInTime = record.FadeInTime;
    fadeOutType = record.FadeOutType;
    fadeOutTime = record.FadeOutTime;
    dcCut = record.DCCut;
    phonoEqType = record.PhonoEQType;
    invertPhase = record.InvertPhase;
    // Emptied first, so that properties this method does not fill, such as the song name, do not
    // survive from an earlier row. The texts that follow are assigned as stored, with no folding
    // and no notice to listeners.
    properties_ = {};
    properties_[kTitle] = record.Title;
    properties_[kSortTitle] = record.SortTitle;
    properties_[kArtist] = record.Artist;
    properties_[kSortArtist] = record.SortArtist;
    properties_[kAlbum] = record.Album;
    properties_[kSortAlbum] = record.SortAlbum;
    properties_[kAlbumArtist] = record.AlbumArtist;
    properties_[kSortAlbumArtist] = record.SortAlbumArtist;
    properties_[kGenre] = record.Genre;
    properties_[kLocation] = record.Location;
    const std::string date = record.RecDate + std::string(10, ' ');
    // These parts do pass through setPropertyValue, which turns a part without digits back into
    // blanks of the right width.
    setPropertyValue(kYear, date.substr(0, 4));
    setPropertyValue(kMonth, date.substr(5, 2));
    setPropertyValue(kDay, date.substr(8, 2));
    const std::string time = record.RecTime + std::string(8, ' ');
    setPropertyValue(kHour, time.substr(0, 2));
    setPropertyValue(kMinute, time.substr(3, 2));
    setPropertyValue(kSecond, time.substr(6, 2));
    auto number = [](const std::optional<uint16_t>& n) { return n ? std::to_string(*n) : std::string(); };
    properties_[kTrackNumber] = number(record.TrackNumber);
    properties_[kTotalTracks] = number(record.TotalTracks);
    properties_[kDiscNumber] = number(record.DiscNumber);
    properties_[kTotalDiscs] = number(record.TotalDiscs);
    properties_[kIsrc] = record.ISRC;
    properties_[kPublisher] = record.Publisher;
    properties_[kPublisherWebsite] = record.PublisherWebsite;
    attachedPicturePath = record.AttachedPicturePath;
    titleReplayGain = record.TitleReplayGain;
    titlePeakLevel = record.TitlePeakLevel;
    albumReplayGain = record.AlbumReplayGain;
    albumPeakLevel = record.AlbumPeakLevel;
    float rest = 0;
    // A negative length would become a huge unsigned number in the cast, so it counts as zero.
    samplesToHourMinuteSecond(static_cast<uint64_t>(std::max<int64_t>(lengthSamples, 0)),
                              static_cast<uint32_t>(std::round(sampleRate)), hours, minutes, rest);
    seconds = rest;
    // Must come before loadFromSong, which clears the flag again once it has tried the files.
    needsFileInfo = true;
    if (openSources) loadFromSong();
}

int64_t attachedPictureSize(const std::string& picturePath) {
    if (picturePath.empty()) return 0;
    std::error_code ec;
    // The path may name an image or an audio file with a picture inside. For an image the size on
    // disk is the answer; otherwise the file's reader is asked for the size of its embedded
    // picture.
    if (ImportRestriction::hasExtension(picturePath, ImportRestriction::getInstance().imageExtensions())) {
        const auto bytes = std::filesystem::file_size(picturePath, ec);
        // file_size reports trouble through ec instead of throwing, and a missing or unreadable
        // image counts as size 0.
        return ec ? 0 : static_cast<int64_t>(bytes);
    }
    std::unique_ptr<CAudioFileReadBase> reader(CreateExtendedTaggedAudioFileReadObject(picturePath.c_str()));
    return reader ? static_cast<int64_t>(reader->GetAttachedPictureSize()) : 0;
}

// ---- the song on its way out ----

float TrackInfo::getEffectiveGain() const {
    // The song's own gain applies unchanged while replay gain is off; otherwise it is combined
    // with the stored offset.
    if (!replayGainEnabled) return gain;
    return static_cast<float>(ReplayGainLevel::GainWithOffsetDb(gain, replayGainOffset));
}

void TrackInfo::applySoundSettings(CDynamicControlParams& chain, bool useReplayGain) const {
    // Replay gain takes effect only when both the caller and the song ask for it.
    chain.SetGainDb(useReplayGain && replayGainEnabled ? getEffectiveGain() : gain);
    chain.SetFade(fadeInType, fadeInTime, fadeOutType, fadeOutTime);
    chain.SetDcCut(dcCut != 0);
    chain.SetPan(balance);
    chain.SetPhonoEqType(phonoEqType);
    chain.SetInvert(invertPhase != 0);
}

void TrackInfo::storeToMetadataTag(CAudioRecorderOutput& writer, ::MetadataTag& tag,
                                   const std::string& softwareId) const {
    // Starting from an empty tag matters because set skips empty texts: a field without a value
    // ends up absent instead of keeping an old one.
    tag.Clear();
    const auto set = [&tag](int field, const std::string& text) {
        if (!text.empty()) tag.SetFieldMultiByte(field, text, true);
    };
    // Despite its name this checks only that a text is not empty and holds no blank, blanks being
    // the padding of unknown date and time parts.
    const auto digits = [](const std::string& text) { return !text.empty() && text.find(' ') == std::string::npos; };
    // "n/m", just "n" without a total, nothing without a number.
    const auto count = [&](int number, int total) {
        const std::string& n = properties_[static_cast<size_t>(number)];
        const std::string& m = properties_[static_cast<size_t>(total)];
        if (!digits(n) || std::atoi(n.c_str()) == 0) return std::string();
        // A total of zero counts as none: 3 with 12 gives "3/12", 3 with 0 gives "3".
        return digits(m) && std::atoi(m.c_str()) != 0 ? n + "/" + m : n;
    };
    const auto decimal = [](const std::optional<float>& v, const char* form) {
        char text[32] = "";
        // An unset value leaves the text empty, which set then skips; -6.5 comes out as "-6.50
        // dB", a form numberAtStart can read back.
        if (v) std::snprintf(text, sizeof text, form, *v);
        return std::string(text);
    };
    // The song name has no entry here and so is not written to the tag.
    const std::pair<int, int> texts[] = {
        {kTitle, ::MetadataTag::kTitle},           {kArtist, ::MetadataTag::kArtist},
        {kAlbum, ::MetadataTag::kAlbum},           {kGenre, ::MetadataTag::kGenre},
        {kLocation, ::MetadataTag::kArchivalLocation}, {kAlbumArtist, ::MetadataTag::kAlbumArtist},
        {kSortAlbum, ::MetadataTag::kAlbumSort},   {kSortTitle, ::MetadataTag::kTitleSort},
        {kSortAlbumArtist, ::MetadataTag::kAlbumArtistSort}, {kSortArtist, ::MetadataTag::kArtistSort},
        {kIsrc, ::MetadataTag::kIsrc},             {kPublisher, ::MetadataTag::kPublisher},
        {kPublisherWebsite, ::MetadataTag::kPublisherUrl},
    };
    for (const auto& [property, field] : texts) set(field, properties_[static_cast<size_t>(property)]);
    // A blank-padded date ("2019-  -  ") is no date to any reader: only the
    // part known from the front is written.
    std::string date;
    if (digits(properties_[kYear])) {
        date = properties_[kYear];
        // The nesting drops whatever follows the first gap: with a known year and day but a blank
        // month, only the year is written.
        if (digits(properties_[kMonth])) {
            date += "-" + properties_[kMonth];
            if (digits(properties_[kDay])) date += "-" + properties_[kDay];
        }
    }
    set(::MetadataTag::kDate, date);
    // The time is written whole or not at all; one blank part leaves the field out.
    if (digits(properties_[kHour]) && digits(properties_[kMinute]) && digits(properties_[kSecond]))
        set(::MetadataTag::kTime, properties_[kHour] + ":" + properties_[kMinute] + ":" + properties_[kSecond]);
    set(::MetadataTag::kTrackNumber, count(kTrackNumber, kTotalTracks));
    set(::MetadataTag::kDiscNumber, count(kDiscNumber, kTotalDiscs));
    set(::MetadataTag::kSoftware, softwareId);
    set(::MetadataTag::kPictureSource, attachedPicturePath);
    set(::MetadataTag::kTrackGain, decimal(titleReplayGain, "%4.2f dB"));
    set(::MetadataTag::kTrackPeak, decimal(titlePeakLevel, "%8.6f"));
    set(::MetadataTag::kAlbumGain, decimal(albumReplayGain, "%4.2f dB"));
    set(::MetadataTag::kAlbumPeak, decimal(albumPeakLevel, "%8.6f"));
    // Markers at the writer's rate, truncated; from the stored sample
    // positions when there are some (exact), else from the times.
    std::vector<int64_t> positions;
    const long double outRate = writer.GetSampleRate();
    // Position 1001 at 44100 Hz becomes 1089 at 48000 Hz, cut from 1089.52. Multiplying before
    // dividing in long double keeps rounding errors small, and a missing source rate sends the
    // work to the times instead.
    if (!markerSamples.empty() && sampleRate > 0) {
        for (int64_t m : markerSamples)
            positions.push_back(static_cast<int64_t>(static_cast<long double>(m) * outRate / static_cast<long double>(sampleRate)));
    } else {
        // The loop variable hides the member of the same name; here it is a marker's time, not the
        // seconds part of the song's length.
        for (double seconds : markers_) positions.push_back(static_cast<int64_t>(seconds * outRate));
    }
    writer.SetMarkers(positions);
}

}  // namespace Lumivex
