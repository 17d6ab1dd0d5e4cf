/*
 * Plays the audio tracks of a CD as one run of stereo frames, taken from an optical drive or from
 * a CUE or TOC disc image. Open turns the path into a Disc with its track table, then narrows that
 * table to the span from the first to the last audio track. Three scales are in use: sectors in
 * the Disc's table, frames from the disc's start for the audio and range bounds, and frames from
 * the range's start for positions and markers. ReadInt refills a one-sector buffer that
 * SetPosition empties, and ReadFloat builds on ReadInt. Titles come from CD-Text packs, the sheet
 * or libcdio, in that order.
 */
#include <player/audiofile/formats/CAudioCDRead.h>
#include <player/audiofile/formats/CdioLog.h>

#include "CueSheet.h"

#include <shared/audiofile/AudioHelpers.h>

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>
#include <sys/stat.h>

namespace Lumivex {
namespace {
constexpr int64_t kSessionGapFrames = 6703200;  // 152 s: lead-out and lead-in between the sessions
// 588 frames of two 16-bit channels: 588 * 4 = 2352.
constexpr uint32_t kSectorBytes = 2352;

// Lower-cases the end of `s` but not `tail`, so `tail` must be given in lower case: "DISC.CUE"
// matches ".cue".
bool EndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    if (s.size() < t.size()) return false;
    std::string end = s.substr(s.size() - t.size());
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return end == t;
}

}  // namespace

// Looks up each FILE and CDTEXTFILE name from the sheet's own folder and refuses the sheet when
// one exists but is a folder, pipe or device. A name that does not exist passes here; opening the
// image is left to report it. `packsName` receives the last CDTEXTFILE name and stays untouched
// when there is none.
bool CueSheetNamesOnlyPlainFiles(const std::string& cue, std::string* packsName) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(cue, ec)) return false;
    std::ifstream sheet(cue, std::ios::binary);
    std::string line;
    while (std::getline(sheet, line)) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword != "FILE" && keyword != "CDTEXTFILE") continue;
        const std::string name = CueSheetWord(words);
        // A keyword without a name would resolve to the folder itself and refuse the whole sheet.
        if (name.empty()) continue;
        const std::filesystem::path named = std::filesystem::path(cue).parent_path() / name;
        if (std::filesystem::exists(named, ec) && !std::filesystem::is_regular_file(named, ec)) return false;
        if (keyword == "CDTEXTFILE" && packsName != nullptr) *packsName = name;
    }
    return true;
}

std::string CdImageInFolder(const std::string& folder) {
    std::vector<std::string> images;
    std::error_code error;
    // A folder that cannot be opened gives an empty iteration, so the result is an empty string.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error)) continue;
        const std::string name = entry.path().filename().string();
        if (EndsWith(name, ".cue") || EndsWith(name, ".toc")) images.push_back(entry.path().string());
    }
    // The first by name, letter case aside.
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    std::sort(images.begin(), images.end(), [&](const std::string& a, const std::string& b) {
        const std::string la = lower(a), lb = lower(b);
        // Names that differ in letter case alone fall back to byte order, so the choice does not
        // depend on the order in which the folder lists them.
        return la != lb ? la < lb : a < b;
    });
    return images.empty() ? std::string() : images.front();
}

// The open disc and its track table: a drive or TOC image through libcdio, or
// a CUE sheet's image read in place (libcdio reads one raw file only, named
// as the sheet; the sheet's text is ours to read either way).
class CAudioCDRead::Disc {
public:
    // Takes ownership of `cd`. When libcdio gives no track table, `starts` stays empty, which Open
    // reports as a disc without audio.
    Disc(CdIo_t* cd, std::optional<CueSheet> sheet) : cd(cd), sheet(std::move(sheet)) {
        first = cdio_get_first_track_num(cd);
        const track_t count = cdio_get_num_tracks(cd);
        if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK) return;
        for (track_t t = first; t < first + count; ++t) {
            starts.push_back(cdio_get_track_lsn(cd, t));
            audio.push_back(cdio_get_track_format(cd, t) == TRACK_FORMAT_AUDIO);
        }
        leadOut = cdio_get_track_lsn(cd, CDIO_CDROM_LEADOUT_TRACK);
    }
    // The sheet must hold at least one track, since its first one gives `first`.
    Disc(std::unique_ptr<CueImage> image, CueSheet cue) : image(std::move(image)), sheet(std::move(cue)) {
        first = static_cast<int>(sheet->tracks.front().number);
        // `this->` is needed: the parameter of the same name was moved from and is null by now.
        starts = this->image->TrackStarts();
        for (const auto& track : sheet->tracks) audio.push_back(track.audio);
        leadOut = this->image->LeadOut();
    }
    ~Disc() {
        if (cd) cdio_destroy(cd);
    }

    // freedb's disc identifier: digit sums of the track starts in seconds,
    // the playing time and the number of tracks.
    int32_t Identity() const {
        // Each byte group has its part: digit sum modulo 255, then seconds, then track count. One
        // track from sector 0 with the lead-out at 13500 starts at 150 / 75 = 2 s and ends at
        // 13650 / 75 = 182 s, giving 2, 180 and 1, or 0x0200B401. Data tracks count too. A disc
        // without tracks gives 0.
        auto digits = [](uint32_t n) {
            uint32_t sum = 0;
            for (; n > 0; n /= 10) sum += n % 10;
            return sum;
        };
        uint32_t n = 0;
        for (int64_t s : starts) n += digits(static_cast<uint32_t>(s + 150) / 75);
        if (starts.empty()) return 0;
        // Both times are cut to whole seconds before the subtraction; subtracting first could
        // differ by one second and give another identifier.
        const uint32_t seconds = static_cast<uint32_t>(leadOut + 150) / 75 - static_cast<uint32_t>(starts[0] + 150) / 75;
        return static_cast<int32_t>((n % 0xFF) << 24 | seconds << 8 | static_cast<uint32_t>(starts.size()));
    }

    // `frames` (at most one sector's worth) from disc frame `at` into the two
    // channels; false when the sectors cannot be read.
    bool Read(int64_t at, uint32_t frames, int32_t* left, int32_t* right) {
        if (image) return image->Read(at, frames, left, right);
        // A read may start inside a sector, so the sectors it touches are counted from the
        // sector's start. 588 frames from frame 1000 begin at sector 1 with 412 to skip, and (412
        // + 588 + 587) / 588 = 2 sectors are read.
        const lsn_t lsn = static_cast<lsn_t>(at / 588);
        const auto skip = static_cast<uint32_t>(at % 588);
        const uint32_t sectors = (skip + frames + 587) / 588;
        raw.resize(size_t{sectors} * kSectorBytes);
        if (cdio_read_audio_sectors(cd, raw.data(), lsn, sectors) != DRIVER_OP_SUCCESS) return false;
        for (uint32_t i = 0; i < frames; ++i) {
            const uint8_t* p = raw.data() + size_t{skip + i} * 4;
            // Little-endian 16-bit samples go to the top half of the int32. The shift is done
            // unsigned so that negative samples do not overflow: bytes 00 80 become 0x80000000,
            // the lowest value.
            left[i] = static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8) << 16);
            right[i] = static_cast<int32_t>(static_cast<uint32_t>(p[2] | p[3] << 8) << 16);
        }
        return true;
    }

    // The sheet's own TITLE or PERFORMER of a track by its number (0 the disc).
    std::u16string SheetText(bool title, int number) const {
        if (!sheet) return {};
        if (number == 0) return title ? sheet->title : sheet->performer;
        for (const auto& track : sheet->tracks)
            if (track.number == number) return title ? track.title : track.performer;
        return {};
    }
    bool SheetHasText() const {
        if (!sheet) return false;
        if (!sheet->title.empty() || !sheet->performer.empty()) return true;
        return std::any_of(sheet->tracks.begin(), sheet->tracks.end(),
                           [](const auto& t) { return !t.title.empty() || !t.performer.empty(); });
    }

    // Owned, and null when `image` supplies the samples instead; Read and the destructor tell the
    // two kinds of disc apart by this pair.
    CdIo_t* cd = nullptr;
    std::unique_ptr<CueImage> image;
    std::optional<CueSheet> sheet;
    // The disc's own number for the track at index 0 of `starts`, added to an index when text is
    // looked up by track number.
    int first = 0;
    // In sectors, and parallel to `audio`: the same index means the same track in both.
    std::vector<int64_t> starts;
    std::vector<bool> audio;
    // In sectors; stands in as the start of the track after the last one.
    int64_t leadOut = 0;
    // Sector bytes of the latest libcdio read, kept between calls so the memory is reused.
    std::vector<uint8_t> raw;
};

namespace {

// A CUE or TOC disc image (known by its extension); nothing, with `error` for
// the user when it can be said, when it cannot be read.
std::unique_ptr<CAudioCDRead::Disc> OpenImage(const std::string& path, std::string& error) {
    // Null with an empty `error` means the path is no image, and Open may go on to look for a
    // drive; null with a text ends the attempt.
    if (!EndsWith(path, ".cue") && !EndsWith(path, ".toc")) return nullptr;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const std::string name = std::filesystem::path(path).filename().string();
    if (EndsWith(path, ".toc")) {
        if (CdIo_t* cd = cdio_open_cdrdao(path.c_str())) return std::make_unique<CAudioCDRead::Disc>(cd, std::nullopt);
        error = "the disc image \"" + name + "\" is no TOC file that can be read";
        return nullptr;
    }
    // Runs before the sheet is parsed or its images are opened, because opening a pipe, for
    // instance, could block.
    if (!CueSheetNamesOnlyPlainFiles(path)) {
        error = "the disc image \"" + name + "\" names a file that is no regular file";
        return nullptr;
    }
    std::optional<CueSheet> sheet = ReadCueSheet(path);
    if (!sheet) {
        error = "the disc image \"" + name + "\" is no CUE sheet that can be read";
        return nullptr;
    }
    if (!sheet->unplayable.empty()) {
        error = sheet->unplayable;
        return nullptr;
    }
    // One raw image named as the sheet, as the burner writes it: libcdio reads it.
    const std::filesystem::path base = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // Compares the files themselves, not their names, so a link to the .bin also counts. If either
    // is missing the call yields false through `ec`, and the sheet goes to CueImage below.
    if (sheet->files.size() == 1 && sheet->files[0].type == "BINARY" &&
        std::filesystem::equivalent(base / sheet->files[0].name, std::filesystem::path(path).replace_extension(".bin"),
                                    ec)) {
        // The image readers remark on every short pregap; real errors still
        // show, and a malformed sheet is an open error rather than the end.
        keepCdioFromEndingTheProcess();
        // The sheet is moved only once libcdio has opened the image; it goes along for its TITLE
        // and PERFORMER texts.
        if (CdIo_t* cd = cdio_open_cue(path.c_str())) return std::make_unique<CAudioCDRead::Disc>(cd, std::move(sheet));
        error = "the disc image \"" + name + "\" cannot be read";
        return nullptr;
    }
    auto image = CueImage::Open(path, *sheet, error);
    if (!image) return nullptr;
    return std::make_unique<CAudioCDRead::Disc>(std::move(image), std::move(*sheet));
}

}  // namespace

CAudioCDRead::CAudioCDRead(bool readCdText) : readCdText_(readCdText) {}
CAudioCDRead::~CAudioCDRead() { CAudioCDRead::Close(); }

namespace {
// Guards the factory below, which does not lock by itself: every caller must hold this first.
std::mutex cdTextFactoryLock;
CAudioCDRead::CdTextSourceFactory& cdTextFactory() {
    static CAudioCDRead::CdTextSourceFactory factory;
    return factory;
}
}  // namespace

void CAudioCDRead::SetCdTextSourceFactory(CdTextSourceFactory factory) {
    std::lock_guard lock(cdTextFactoryLock);
    cdTextFactory() = std::move(factory);
}

// Puts every field back to its unopened state, with lastAudio_ below firstAudio_ so that loops
// over the audio tracks run zero times. openError_ is left alone on purpose: Open calls this after
// a failure and the message must survive it.
void CAudioCDRead::Close() {
    cdTextSource_.reset();
    disc_.reset();
    isOpen_ = cdTextAvailable_ = false;
    firstAudio_ = 0;
    lastAudio_ = -1;
    audioStart_ = audioEnd_ = rangeStart_ = rangeEnd_ = 0;
    discId_ = 0;
    markers_.clear();
    tags.Clear();
    for (auto& channel : buffer_) channel.fill(0);
    bufferFrames_ = bufferIndex_ = 0;
    bufferBase_ = 0;
    path_.clear();
}

// Converts the table's sectors to frames from the disc's start. An index past the last track gives
// the lead-out, so the end of track i is TrackStart(i + 1) even for the last one. Needs a disc in
// disc_.
int64_t CAudioCDRead::TrackStart(int index) const {
    const auto i = static_cast<size_t>(index);
    return int64_t{i < disc_->starts.size() ? disc_->starts[i] : disc_->leadOut} * kSectorFrames;
}

// Returns 0 when open, 1 when nothing usable was found at the path (or the image was refused with
// a text in openError_), and 2 when a drive or image was found but cannot be opened or has no
// playable audio. Without `loadDetails` the markers, tags and disc identifier stay empty.
int CAudioCDRead::Open(const char* path, bool loadDetails) {
    Close();
    openError_.clear();
    if (path == nullptr || *path == '\0') return 1;
    keepCdioFromEndingTheProcess();
    const std::string wanted(path);
    // A folder stands for a drive: the disc in it is its image, if any.
    std::string image = wanted;
    std::error_code ec;
    if (std::filesystem::is_directory(wanted, ec)) {
        image = CdImageInFolder(wanted);
        if (image.empty()) return 1;
    }
    std::unique_ptr<Disc> disc = OpenImage(image, openError_);
    const bool fromImage = disc != nullptr;
    if (!disc) {
        if (!openError_.empty()) return 1;
        // The image came from the folder search, so its name must not be tried as a drive.
        if (image != wanted) return 2;
        std::string drive;
        // The path need only be the beginning of a device name; the first device in the list that
        // matches is taken.
        for (const std::string& device : cdioDriveDevices())
            if (drive.empty() && std::string_view(device).substr(0, wanted.size()) == wanted) drive = device;
        if (drive.empty()) return 1;
        CdIo_t* cd = cdio_open(drive.c_str(), DRIVER_DEVICE);
        if (cd == nullptr) return 2;
        disc = std::make_unique<Disc>(cd, std::nullopt);
        // From here `image` names the device itself, which the CD-Text source opens, while path_
        // keeps the path the caller gave.
        image = drive;
    }
    disc_ = std::move(disc);
    const Disc& d = *disc_;
    const int tracks = static_cast<int>(d.starts.size());
    // -1 marks that no audio track has been found yet.
    firstAudio_ = -1;
    lastAudio_ = -1;
    for (int i = 0; i < tracks; ++i)
        if (d.audio[static_cast<size_t>(i)]) {
            if (firstAudio_ < 0) firstAudio_ = i;
            lastAudio_ = i;
        }
    if (firstAudio_ >= 0) {
        audioStart_ = TrackStart(firstAudio_);
        audioEnd_ = TrackStart(lastAudio_ + 1);
        // A data track after the last audio track lies in a session of its own, and the gap before
        // it holds no audio. With data from sector 200000, or frame 117600000, the audio ends at
        // 117600000 - 6703200 = 110896800.
        if (lastAudio_ != tracks - 1) audioEnd_ -= kSessionGapFrames;
    }
    if (firstAudio_ < 0 || audioStart_ >= audioEnd_) {
        // A drive without a disc reads the same as one without audio; an
        // image is there, so the user can be told what it lacks.
        if (fromImage)
            openError_ = "the disc image \"" + std::filesystem::path(image).filename().string() + "\" " +
                         (tracks == 0          ? "holds no tracks"
                          : firstAudio_ < 0    ? "holds only data tracks, no audio track"
                                               : "holds no audio track that can be played");
        // Comes after the message is built, as it resets firstAudio_ and frees the disc that `d`
        // refers to.
        Close();
        return 2;
    }
    // Must be set, along with the range, before BuildTrackMarkers, which does nothing on a closed
    // disc.
    isOpen_ = true;
    rangeStart_ = audioStart_;
    rangeEnd_ = audioEnd_;
    path_ = wanted;
    if (loadDetails) {
        if (readCdText_) {
            std::unique_ptr<CdTextSource> source;
            {
                // Held while the factory runs, so a factory must not call SetCdTextSourceFactory.
                // Opening the source happens after the lock is released and does not hold up other
                // readers.
                std::lock_guard lock(cdTextFactoryLock);
                if (cdTextFactory()) source = cdTextFactory()();
            }
            if (source && source->open(image)) cdTextSource_ = std::move(source);
            // Without CD-Text packs, a sheet's own TITLE and PERFORMER lines
            // stand in; a drive's CD-Text is libcdio's to read then.
            cdTextAvailable_ = cdTextSource_ != nullptr || d.SheetHasText() ||
                               (!d.sheet && d.cd != nullptr && cdio_get_cdtext(d.cd) != nullptr);
        }
        BuildTrackMarkers();
        LoadDiscTags();
        discId_ = d.Identity();
    }
    return 0;
}

// Falls back for each item separately: the pack source, then the sheet, then libcdio when there is
// no sheet. A title missing from the packs can thus still come from the sheet. Any field but the
// title is read as the performer; `track` 0 is the disc.
std::u16string CAudioCDRead::CdText(int field, int track) const {
    if (!cdTextAvailable_) return {};
    const bool title = field == CDTEXT_FIELD_TITLE;
    std::u16string out;
    if (cdTextSource_) out = title ? cdTextSource_->title(track) : cdTextSource_->performer(track);
    if (out.empty() && disc_->sheet) out = disc_->SheetText(title, track);
    if (out.empty() && !disc_->sheet && disc_->cd != nullptr) out = CdioText(field, track);
    const size_t last = out.find_last_not_of(u' ');
    // Cuts trailing spaces; a text of nothing but spaces has no last character and becomes empty.
    out.resize(last == std::u16string::npos ? 0 : last + 1);
    return out;
}

std::u16string CAudioCDRead::CdioText(int field, int track) const {
    cdtext_t* text = cdio_get_cdtext(disc_->cd);
    if (text == nullptr) return {};
    const auto f = static_cast<cdtext_field_t>(field);
    const auto t = static_cast<track_t>(track);
    // The disc's first language block is the preferred one; an item missing
    // there is looked up in the English block.
    cdtext_set_language_index(text, 0);
    const char* value = cdtext_get_const(text, f, t);
    const cdtext_lang_t* languages = cdtext_list_languages_v2(text);
    for (int i = 1; languages != nullptr && i < 8 && (value == nullptr || *value == '\0'); ++i) {
        if (languages[i] != CDTEXT_LANGUAGE_ENGLISH || !cdtext_set_language_index(text, i)) continue;
        value = cdtext_get_const(text, f, t);
        // The language choice stays in the disc's CD-Text object, so it is put back to the first
        // block after each lookup.
        cdtext_set_language_index(text, 0);
    }
    return value ? audiofile::ToWideString(value) : std::u16string();
}

void CAudioCDRead::LoadDiscTags() {
    if (!cdTextAvailable_) return;
    const std::u16string title = CdText(CDTEXT_FIELD_TITLE, 0), performer = CdText(CDTEXT_FIELD_PERFORMER, 0);
    tags.SetField(::MetadataTag::kTitle, title, false);
    tags.SetField(::MetadataTag::kArtist, performer, false);
    tags.SetField(::MetadataTag::kAlbum, title, false);
    tags.SetField(::MetadataTag::kAlbumArtist, performer, false);
}

// `track` counts audio tracks from 0. On a disc numbered from 1 whose first track is data,
// firstAudio_ is 1 and audio track 0 looks up number 1 + 1 + 0 = 2. Album fields take the disc's
// own texts.
void CAudioCDRead::LoadTrackTags(int track) {
    if (!cdTextAvailable_) return;
    // CD-Text counts tracks by their number on the disc.
    const int number = disc_->first + firstAudio_ + track;
    tags.SetField(::MetadataTag::kTitle, CdText(CDTEXT_FIELD_TITLE, number), false);
    tags.SetField(::MetadataTag::kArtist, CdText(CDTEXT_FIELD_PERFORMER, number), false);
    tags.SetField(::MetadataTag::kAlbum, CdText(CDTEXT_FIELD_TITLE, 0), false);
    tags.SetField(::MetadataTag::kAlbumArtist, CdText(CDTEXT_FIELD_PERFORMER, 0), false);
}

// Markers are relative to the range, so they must be rebuilt whenever it changes. Tracks starting
// outside the range get none; its end is exclusive.
void CAudioCDRead::BuildTrackMarkers() {
    markers_.clear();
    if (!isOpen_) return;
    for (int i = firstAudio_; i <= lastAudio_; ++i) {
        const int64_t start = TrackStart(i);
        if (start >= rangeStart_ && start < rangeEnd_) markers_.push_back(start - rangeStart_);
    }
}

bool CAudioCDRead::SelectTrack(int track) {
    const int count = GetAudioTrackCount();
    if (track < 0 || track >= count) return false;
    // For the last audio track before a data track, the next start lies beyond the playable audio;
    // SetRange cuts it to the total, which keeps the session gap out.
    SetRange(TrackStart(firstAudio_ + track) - audioStart_, TrackStart(firstAudio_ + track + 1) - audioStart_);
    // SetRange has just marked the track's own start, which is of no use when a single track is
    // played.
    markers_.clear();
    LoadTrackTags(track);
    char number[32];
    // Counts audio tracks only, so it can differ from the number used for the CD-Text lookup.
    std::snprintf(number, sizeof number, "%d/%d", track + 1, count);
    tags.SetFieldMultiByte(::MetadataTag::kTrackNumber, number, false);
    return true;
}

// Both bounds count from the first audio frame, not from the disc's start. A `stop` at or before
// `start` means up to the end, so SetRange(0, 0) selects all the audio. The position returns to
// the start of the new range.
void CAudioCDRead::SetRange(int64_t start, int64_t stop) {
    if (!isOpen_) return;
    const int64_t total = audioEnd_ - audioStart_;
    start = std::clamp<int64_t>(start, 0, total);
    if (stop >= total) stop = total;
    rangeStart_ = audioStart_ + start;
    rangeEnd_ = stop > start ? audioStart_ + stop : audioEnd_;
    BuildTrackMarkers();
    SetPosition(0);
}

// Clamps to the range and drops the buffered sector, so the next read fetches from exactly this
// frame, which need not lie on a sector boundary.
int64_t CAudioCDRead::SetPosition(int64_t position) {
    bufferBase_ = std::clamp<int64_t>(position, 0, GetLength());
    for (auto& channel : buffer_) channel.fill(0);
    bufferFrames_ = bufferIndex_ = 0;
    return GetPosition();
}

// Alternates between copying from the buffer and refilling it. Asking for 1000 frames with 100
// left in the buffer copies 100, then a full sector of 588, then 312 of the next. Returns the
// frames delivered; a closed disc gives 0 and silence.
uint32_t CAudioCDRead::ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) {
    uint32_t got = 0;
    while (isOpen_) {
        const uint32_t n = std::min(bufferFrames_ - bufferIndex_, frames - got);
        // A null channel is skipped, but its frames still count as read.
        for (size_t c = 0; c < 2; ++c)
            if (channels[c]) std::copy_n(buffer_[c].data() + bufferIndex_, n, channels[c] + offset + got);
        bufferIndex_ += n;
        got += n;
        if (got == frames || GetPosition() >= GetLength()) break;
        // Reached only with the buffer used up, so the base moves on by its whole length. This
        // must precede the reset of bufferFrames_.
        bufferBase_ += bufferFrames_;
        bufferFrames_ = bufferIndex_ = 0;
        const auto want = static_cast<uint32_t>(std::min<int64_t>(GetLength() - bufferBase_, kSectorFrames));
        // On failure the buffer is empty and the base already points at the unread frames: the
        // position stays there and the next call tries them again.
        if (!disc_->Read(rangeStart_ + bufferBase_, want, buffer_[0].data(), buffer_[1].data())) break;
        bufferFrames_ = want;
    }
    for (size_t c = 0; c < 2; ++c)
        if (channels[c]) std::fill(channels[c] + offset + got, channels[c] + offset + frames, 0);
    return got;
}

uint32_t CAudioCDRead::ReadFloat(float** channels, uint32_t frames, uint32_t offset) {
    std::array<int32_t*, 2> ints{};
    // Reads the integers straight into the caller's float buffers, as both types take 4 bytes, and
    // converts them in place. Frames beyond `got` need no conversion: integer 0 has the same bits
    // as 0.0f.
    for (size_t c = 0; c < 2; ++c) ints[c] = reinterpret_cast<int32_t*>(channels[c]);
    const uint32_t got = ReadInt(ints.data(), frames, offset);
    audiofile::Int32ToFloat(2, channels, ints.data(), got, offset, offset);
    return got;
}

// Opens the disc afresh and returns the reason for the user, or an empty string when the disc
// opens and matches. A `mediaId` of 0 skips the comparison.
std::string WhyCdTrackCannotBeRead(const std::string& path, int32_t mediaId) {
    if (path.empty())
        return "the track was stored without the place of its disc (by an earlier version of Lumivex); import the "
               "disc or its folder again";
    CAudioCDRead disc(false);
    // Details are needed because the disc identifier is computed only with them; the constructor's
    // false leaves out the CD-Text.
    const int result = disc.Open(path.c_str(), true);
    // An image's own message is more exact than the drive texts below, so it goes first.
    if (result != 0 && !disc.GetOpenError().empty()) return disc.GetOpenError();
    if (result == 1) return "there is no disc in the drive \"" + path + "\"";
    if (result != 0) return "the disc in the drive \"" + path + "\" cannot be read";
    if (mediaId != 0 && disc.GetMediaUniqueId() != mediaId)
        return "the disc in the drive \"" + path + "\" is another one than the track came from";
    return {};
}

}  // namespace Lumivex
