#include <player/audiofile/formats/CAudioCDRead.h>
#include <player/audiofile/formats/CdioLog.h>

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
constexpr uint32_t kSectorBytes = 2352;

bool EndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    if (s.size() < t.size()) return false;
    std::string end = s.substr(s.size() - t.size());
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return end == t;
}

uint32_t Little32(const char* b) {
    return uint32_t(uint8_t(b[0])) | uint32_t(uint8_t(b[1])) << 8 | uint32_t(uint8_t(b[2])) << 16 |
           uint32_t(uint8_t(b[3])) << 24;
}
uint16_t Little16(const char* b) { return uint16_t(uint8_t(b[0]) | uint8_t(b[1]) << 8); }
uint32_t Big32(const char* b) {
    return uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 | uint32_t(uint8_t(b[2])) << 8 |
           uint32_t(uint8_t(b[3]));
}
uint16_t Big16(const char* b) { return uint16_t(uint8_t(b[0]) << 8 | uint8_t(b[1])); }

// Appends `length` bytes from `in` to `out`, swapping the bytes of each
// sample for big-endian data; false on a short read.
bool AppendSamples(std::ifstream& in, uint64_t length, bool bigEndian, std::ofstream& out) {
    std::vector<char> block(1 << 20);
    for (uint64_t left = length; left > 0;) {
        const auto n = static_cast<std::streamsize>(std::min<uint64_t>(left, block.size()));
        if (!in.read(block.data(), n)) return false;
        if (bigEndian)
            for (std::streamsize i = 0; i + 1 < n; i += 2) std::swap(block[size_t(i)], block[size_t(i) + 1]);
        out.write(block.data(), n);
        left -= static_cast<uint64_t>(n);
    }
    return static_cast<bool>(out);
}

// Appends the CD audio (16-bit stereo PCM at 44.1 kHz) of a sheet's file to
// a raw image as little-endian samples, a block at a time: a BINARY or
// MOTOROLA file whole, a WAVE or AIFF file's sample data. The bytes
// appended, or nothing for a file that holds anything else (or is no
// regular file: a pipe named by the sheet must not block the open).
std::optional<uint64_t> AppendCdAudio(const std::filesystem::path& from, const std::string& type, std::ofstream& out) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(from, error)) return std::nullopt;
    const uint64_t fileBytes = std::filesystem::file_size(from, error);
    if (error) return std::nullopt;
    std::ifstream in(from, std::ios::binary);
    if (!in) return std::nullopt;
    if (type == "BINARY" || type == "MOTOROLA") {
        if (!AppendSamples(in, fileBytes, type == "MOTOROLA", out)) return std::nullopt;
        return fileBytes;
    }
    const bool aiff = type == "AIFF";
    char head[12];
    if (!in.read(head, 12)) return std::nullopt;
    if (aiff ? (std::memcmp(head, "FORM", 4) != 0 || std::memcmp(head + 8, "AIFF", 4) != 0)
             : (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0))
        return std::nullopt;
    // 44100 as the 80-bit extended rate of an AIFF COMM chunk.
    static const unsigned char kRate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    bool format = false;
    for (uint64_t at = 12; at + 8 <= fileBytes;) {
        char chunk[8];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(chunk, 8)) return std::nullopt;
        const uint64_t size = aiff ? Big32(chunk + 4) : Little32(chunk + 4);
        const uint64_t body = at + 8;
        const std::string_view id(chunk, 4);
        char fields[18] = {};
        const auto readFields = [&](size_t n) {
            return size >= n && static_cast<bool>(in.read(fields, static_cast<std::streamsize>(n)));
        };
        if (!aiff && id == "fmt " && readFields(16)) {
            const uint16_t tag = Little16(fields);
            format = (tag == 1 || tag == 0xFFFE) && Little16(fields + 2) == 2 && Little32(fields + 4) == 44100 &&
                     Little16(fields + 14) == 16;
        } else if (aiff && id == "COMM" && readFields(18)) {
            format = Big16(fields) == 2 && Big16(fields + 6) == 16 && std::memcmp(fields + 8, kRate44100, 10) == 0;
        } else if ((!aiff && id == "data") || (aiff && id == "SSND")) {
            if (!format) return std::nullopt;
            uint64_t start = body, length = size;
            if (aiff) {
                if (!readFields(8)) return std::nullopt;
                start = body + 8 + Big32(fields);
                length = size - 8 - std::min<uint64_t>(size - 8, Big32(fields));
            }
            // A chunk whose size runs past the file (a take cut short) ends with the file.
            if (start > fileBytes) return std::nullopt;
            length = std::min(length, fileBytes - start) & ~uint64_t{3};
            in.seekg(static_cast<std::streamoff>(start));
            if (!AppendSamples(in, length, aiff, out)) return std::nullopt;
            return length;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Rippers write CUE sheets over WAVE (or AIFF) files, often one per track;
// libcdio reads one raw image file only, named as the sheet. Such a sheet is
// read through a copy in a private temporary folder: every file's CD audio
// in one raw image, each file starting on a sector, under a sheet that names
// that image once and moves each INDEX by the sectors before its file. The
// folder goes with the disc.
struct ConvertedSheet {
    std::string folder, cue, error;
};

std::optional<std::string> ShiftedIndex(const std::string& line, uint64_t sectors) {
    std::istringstream words(line);
    std::string keyword, number, time;
    words >> keyword >> number >> time;
    int m = 0, s = 0, f = 0;
    if (Upper(keyword) != "INDEX" || std::sscanf(time.c_str(), "%d:%d:%d", &m, &s, &f) != 3) return std::nullopt;
    const uint64_t at = (uint64_t(m) * 60 + uint64_t(s)) * 75 + uint64_t(f) + sectors;
    char shifted[32];
    std::snprintf(shifted, sizeof shifted, "%02u:%02u:%02u", unsigned(at / 75 / 60), unsigned(at / 75 % 60),
                  unsigned(at % 75));
    return line.substr(0, line.find(keyword)) + "INDEX " + number + " " + shifted;
}

// A FILE line's name: quoted (spaces allowed) or one bare word.
std::string CueFileName(std::istringstream& words) {
    std::string name;
    words >> std::ws;
    if (words.peek() == '"') {
        words.get();
        std::getline(words, name, '"');
    } else {
        words >> name;
    }
    return name;
}

// Writes the sheet's lines (the empty ones left out); false when the file
// could not be written whole.
bool WriteSheet(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream written(path, std::ios::binary);
    for (const auto& line : lines)
        if (!line.empty()) written << line << "\n";
    written.close();
    return !written.fail();
}

ConvertedSheet ConvertSheet(const std::string& cue) {
    ConvertedSheet out;
    std::ifstream sheet(cue, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(sheet, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    struct Entry {
        size_t line;
        std::string name, type;
    };
    std::vector<Entry> files;
    bool needed = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string keyword;
        words >> keyword;
        if (Upper(keyword) != "FILE") continue;
        const std::string name = CueFileName(words);
        std::string type;
        words >> type;
        type = Upper(type);
        if (type != "BINARY" && type != "MOTOROLA" && type != "WAVE" && type != "AIFF") {
            out.error = "the disc image names \"" + name + "\" as a file of type " + (type.empty() ? "(none)" : type) +
                        ", which the disc loader cannot play (it plays BINARY, WAVE and AIFF files of CD audio)";
            return out;
        }
        needed = needed || type == "WAVE" || type == "AIFF" || !files.empty();
        files.push_back({i, name, type});
    }
    const std::filesystem::path base = std::filesystem::path(cue).parent_path();
    // libcdio takes the image file named as the sheet.
    const std::filesystem::path sameName = std::filesystem::path(cue).replace_extension(".bin");
    std::error_code error;
    const bool oneImage = !needed && files.size() == 1 && files[0].type == "BINARY";
    if (!needed && (!oneImage || std::filesystem::equivalent(base / files[0].name, sameName, error))) return out;
    std::string pattern = (std::filesystem::temp_directory_path() / "lumivex-disc-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        out.error = "no temporary folder for the disc image's audio";
        return out;
    }
    out.folder = pattern;
    out.cue = out.folder + "/disc.cue";
    if (oneImage) {
        // One raw image of another name: read where it is, through a link.
        const auto target = std::filesystem::absolute(base / files[0].name);
        std::filesystem::create_symlink(target, out.folder + "/disc.bin", error);
        lines[files[0].line] = "FILE \"disc.bin\" BINARY";
        if (error || !WriteSheet(out.cue, lines)) out.error = "the disc image could not be linked in a temporary folder";
        return out;
    }
    std::ofstream image(out.folder + "/disc.bin", std::ios::binary);
    uint64_t sectors = 0;
    for (size_t n = 0; n < files.size(); ++n) {
        const Entry& entry = files[n];
        const auto bytes = AppendCdAudio(base / entry.name, entry.type, image);
        if (!bytes) {
            out.error = !image ? "the disc image's audio could not be copied to a temporary folder"
                               : "the disc image's file \"" + entry.name + "\" is no " + entry.type +
                                     " file of CD audio (44.1 kHz, 16-bit, stereo)";
            return out;
        }
        const size_t end = n + 1 < files.size() ? files[n + 1].line : lines.size();
        for (size_t i = entry.line + 1; i < end; ++i)
            if (auto shifted = ShiftedIndex(lines[i], sectors)) lines[i] = *shifted;
        lines[entry.line] = n == 0 ? "FILE \"disc.bin\" BINARY" : std::string();
        const uint64_t padding = (kSectorBytes - *bytes % kSectorBytes) % kSectorBytes;
        image.write(std::string(padding, '\0').data(), static_cast<std::streamsize>(padding));
        sectors += (*bytes + padding) / kSectorBytes;
    }
    image.close();
    if (image.fail() || !WriteSheet(out.cue, lines))
        out.error = "the disc image's audio could not be copied to a temporary folder";
    return out;
}

// A CUE or TOC disc image (the image readers know them by extension).
CdIo_t* OpenImage(const std::string& path, std::string& convertedFolder, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (EndsWith(path, ".cue") && !CueSheetNamesOnlyPlainFiles(path)) return nullptr;
    // The image readers remark on every short pregap; real errors still
    // show, and a malformed sheet is an open error rather than the end.
    keepCdioFromEndingTheProcess();
    if (EndsWith(path, ".cue")) {
        ConvertedSheet converted = ConvertSheet(path);
        convertedFolder = converted.folder;
        error = converted.error;
        if (!error.empty()) return nullptr;
        return cdio_open_cue(converted.cue.empty() ? path.c_str() : converted.cue.c_str());
    }
    if (EndsWith(path, ".toc")) return cdio_open_cdrdao(path.c_str());
    return nullptr;
}

void RemoveFolder(const std::string& folder) {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}
}  // namespace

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
        const std::string name = CueFileName(words);
        if (name.empty()) continue;
        const std::filesystem::path named = std::filesystem::path(cue).parent_path() / name;
        if (std::filesystem::exists(named, ec) && !std::filesystem::is_regular_file(named, ec)) return false;
        if (keyword == "CDTEXTFILE" && packsName != nullptr) *packsName = name;
    }
    return true;
}

// The open disc and its track table.
class CAudioCDRead::Disc {
public:
    Disc(CdIo_t* cd, std::string convertedFolder) : cd(cd), convertedFolder(std::move(convertedFolder)) {
        first = cdio_get_first_track_num(cd);
        const track_t count = cdio_get_num_tracks(cd);
        if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK) return;
        for (track_t t = first; t < first + count; ++t) {
            starts.push_back(cdio_get_track_lsn(cd, t));
            audio.push_back(cdio_get_track_format(cd, t) == TRACK_FORMAT_AUDIO);
        }
        leadOut = cdio_get_track_lsn(cd, CDIO_CDROM_LEADOUT_TRACK);
    }
    ~Disc() {
        cdio_destroy(cd);
        RemoveFolder(convertedFolder);
    }

    // freedb's disc identifier: digit sums of the track starts in seconds,
    // the playing time and the number of tracks.
    int32_t Identity() const {
        auto digits = [](uint32_t n) {
            uint32_t sum = 0;
            for (; n > 0; n /= 10) sum += n % 10;
            return sum;
        };
        uint32_t n = 0;
        for (lsn_t s : starts) n += digits(static_cast<uint32_t>(s + 150) / 75);
        if (starts.empty()) return 0;
        const uint32_t seconds = static_cast<uint32_t>(leadOut + 150) / 75 - static_cast<uint32_t>(starts[0] + 150) / 75;
        return static_cast<int32_t>((n % 0xFF) << 24 | seconds << 8 | static_cast<uint32_t>(starts.size()));
    }

    // `frames` (at most one sector's worth) from disc frame `at` into the two
    // channels; false when the sectors cannot be read.
    bool Read(int64_t at, uint32_t frames, int32_t* left, int32_t* right) {
        const lsn_t lsn = static_cast<lsn_t>(at / 588);
        const auto skip = static_cast<uint32_t>(at % 588);
        const uint32_t sectors = (skip + frames + 587) / 588;
        raw.resize(size_t{sectors} * kSectorBytes);
        if (cdio_read_audio_sectors(cd, raw.data(), lsn, sectors) != DRIVER_OP_SUCCESS) return false;
        for (uint32_t i = 0; i < frames; ++i) {
            const uint8_t* p = raw.data() + size_t{skip + i} * 4;
            left[i] = static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8) << 16);
            right[i] = static_cast<int32_t>(static_cast<uint32_t>(p[2] | p[3] << 8) << 16);
        }
        return true;
    }

    CdIo_t* cd;
    std::string convertedFolder;  // the raw copy of a sheet's WAVE or AIFF files
    track_t first = CDIO_INVALID_TRACK;
    std::vector<lsn_t> starts;
    std::vector<bool> audio;
    lsn_t leadOut = 0;
    std::vector<uint8_t> raw;
};

CAudioCDRead::CAudioCDRead(bool readCdText) : readCdText_(readCdText) {}
CAudioCDRead::~CAudioCDRead() { CAudioCDRead::Close(); }

namespace {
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

int64_t CAudioCDRead::TrackStart(int index) const {
    const auto i = static_cast<size_t>(index);
    return int64_t{i < disc_->starts.size() ? disc_->starts[i] : disc_->leadOut} * kSectorFrames;
}

int CAudioCDRead::Open(const char* path, bool loadDetails) {
    Close();
    if (path == nullptr || *path == '\0') return 1;
    keepCdioFromEndingTheProcess();
    const std::string wanted(path);
    openError_.clear();
    std::string convertedFolder;
    CdIo_t* cd = OpenImage(wanted, convertedFolder, openError_);
    if (cd == nullptr) {
        RemoveFolder(convertedFolder);
        convertedFolder.clear();
        if (!openError_.empty()) return 1;
        std::string drive;
        if (char** drives = cdio_get_devices(DRIVER_DEVICE)) {
            for (char** d = drives; *d != nullptr && drive.empty(); ++d)
                if (std::string_view(*d).substr(0, wanted.size()) == wanted) drive = *d;
            cdio_free_device_list(drives);
        }
        if (drive.empty()) return 1;
        cd = cdio_open(drive.c_str(), DRIVER_DEVICE);
        if (cd == nullptr) return 2;
    }
    disc_ = std::make_unique<Disc>(cd, std::move(convertedFolder));
    const Disc& d = *disc_;
    const int tracks = static_cast<int>(d.starts.size());
    firstAudio_ = -1;
    lastAudio_ = -1;
    for (int i = 0; i < tracks; ++i)
        if (d.audio[static_cast<size_t>(i)]) {
            if (firstAudio_ < 0) firstAudio_ = i;
            lastAudio_ = i;
        }
    if (firstAudio_ < 0) {
        Close();
        return 2;
    }
    audioStart_ = TrackStart(firstAudio_);
    audioEnd_ = TrackStart(lastAudio_ + 1);
    if (lastAudio_ != tracks - 1) audioEnd_ -= kSessionGapFrames;
    if (audioStart_ >= audioEnd_) {
        Close();
        return 2;
    }
    isOpen_ = true;
    rangeStart_ = audioStart_;
    rangeEnd_ = audioEnd_;
    path_ = wanted;
    if (loadDetails) {
        if (readCdText_) {
            std::unique_ptr<CdTextSource> source;
            {
                std::lock_guard lock(cdTextFactoryLock);
                if (cdTextFactory()) source = cdTextFactory()();
            }
            if (source && source->open(path_)) cdTextSource_ = std::move(source);
            else if (!source) cdTextAvailable_ = cdio_get_cdtext(cd) != nullptr;
            cdTextAvailable_ = cdTextAvailable_ || cdTextSource_ != nullptr;
        }
        BuildTrackMarkers();
        LoadDiscTags();
        discId_ = d.Identity();
    }
    return 0;
}

std::u16string CAudioCDRead::CdText(int field, int track) const {
    if (!cdTextAvailable_) return {};
    if (cdTextSource_) {
        if (field == CDTEXT_FIELD_TITLE) return cdTextSource_->title(track);
        if (field == CDTEXT_FIELD_PERFORMER) return cdTextSource_->performer(track);
        return {};
    }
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
        cdtext_set_language_index(text, 0);
    }
    std::u16string out = value ? audiofile::ToWideString(value) : std::u16string();
    const size_t last = out.find_last_not_of(u' ');
    out.resize(last == std::u16string::npos ? 0 : last + 1);
    return out;
}

void CAudioCDRead::LoadDiscTags() {
    if (!cdTextAvailable_) return;
    const std::u16string title = CdText(CDTEXT_FIELD_TITLE, 0), performer = CdText(CDTEXT_FIELD_PERFORMER, 0);
    tags.SetField(::MetadataTag::kTitle, title, false);
    tags.SetField(::MetadataTag::kArtist, performer, false);
    tags.SetField(::MetadataTag::kAlbum, title, false);
    tags.SetField(::MetadataTag::kAlbumArtist, performer, false);
}

void CAudioCDRead::LoadTrackTags(int track) {
    if (!cdTextAvailable_) return;
    // CD-Text counts tracks by their number on the disc.
    const int number = disc_->first + firstAudio_ + track;
    tags.SetField(::MetadataTag::kTitle, CdText(CDTEXT_FIELD_TITLE, number), false);
    tags.SetField(::MetadataTag::kArtist, CdText(CDTEXT_FIELD_PERFORMER, number), false);
    tags.SetField(::MetadataTag::kAlbum, CdText(CDTEXT_FIELD_TITLE, 0), false);
    tags.SetField(::MetadataTag::kAlbumArtist, CdText(CDTEXT_FIELD_PERFORMER, 0), false);
}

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
    SetRange(TrackStart(firstAudio_ + track) - audioStart_, TrackStart(firstAudio_ + track + 1) - audioStart_);
    markers_.clear();
    LoadTrackTags(track);
    char number[32];
    std::snprintf(number, sizeof number, "%d/%d", track + 1, count);
    tags.SetFieldMultiByte(::MetadataTag::kTrackNumber, number, false);
    return true;
}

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

int64_t CAudioCDRead::SetPosition(int64_t position) {
    bufferBase_ = std::clamp<int64_t>(position, 0, GetLength());
    for (auto& channel : buffer_) channel.fill(0);
    bufferFrames_ = bufferIndex_ = 0;
    return GetPosition();
}

uint32_t CAudioCDRead::ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) {
    uint32_t got = 0;
    while (isOpen_) {
        const uint32_t n = std::min(bufferFrames_ - bufferIndex_, frames - got);
        for (size_t c = 0; c < 2; ++c)
            if (channels[c]) std::copy_n(buffer_[c].data() + bufferIndex_, n, channels[c] + offset + got);
        bufferIndex_ += n;
        got += n;
        if (got == frames || GetPosition() >= GetLength()) break;
        bufferBase_ += bufferFrames_;
        bufferFrames_ = bufferIndex_ = 0;
        const auto want = static_cast<uint32_t>(std::min<int64_t>(GetLength() - bufferBase_, kSectorFrames));
        if (!disc_->Read(rangeStart_ + bufferBase_, want, buffer_[0].data(), buffer_[1].data())) break;
        bufferFrames_ = want;
    }
    for (size_t c = 0; c < 2; ++c)
        if (channels[c]) std::fill(channels[c] + offset + got, channels[c] + offset + frames, 0);
    return got;
}

uint32_t CAudioCDRead::ReadFloat(float** channels, uint32_t frames, uint32_t offset) {
    std::array<int32_t*, 2> ints{};
    for (size_t c = 0; c < 2; ++c) ints[c] = reinterpret_cast<int32_t*>(channels[c]);
    const uint32_t got = ReadInt(ints.data(), frames, offset);
    audiofile::Int32ToFloatChannels(2, channels, ints.data(), got, offset, offset);
    return got;
}

}  // namespace Lumivex
