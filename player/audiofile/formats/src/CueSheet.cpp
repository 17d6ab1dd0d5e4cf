/*
 * Parses a CUE sheet into tracks and files, then presents the named files as one continuous disc
 * of sectors. ReadCueSheet checks the text and yields a CueSheet; CueImage::Open opens each file,
 * finds its sample bytes and lays the tracks out as spans in rising disc order. Read looks up the
 * span for each position and fetches samples from the file behind it, or leaves zeros. The
 * descriptors opened by Open stay with the image until its destructor.
 */
#include "CueSheet.h"

#include <shared/audiofile/AudioHelpers.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumivex {
namespace {

constexpr uint64_t kMostSheetBytes = 1 << 20;
constexpr uint32_t kAudioSectorBytes = 2352;

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Sheets come in UTF-8 or, from older rippers, in Latin-1.
std::u16string SheetText(const std::string& bytes) {
    if (bytes.empty()) return {};
    std::u16string text = audiofile::ToWideString(bytes);
    // An empty result for non-empty bytes is taken as not UTF-8. A Latin-1 byte equals its code
    // point, so widening each byte is the whole conversion.
    if (!text.empty()) return text;
    for (unsigned char c : bytes) text.push_back(static_cast<char16_t>(c));
    return text;
}

// mm:ss:ff in sectors; -1 when malformed.
int64_t Msf(const std::string& text) {
    unsigned m = 0, s = 0, f = 0;
    char tail = 0;
    // The trailing %c catches leftovers: "02:30:15x" converts four items and is rejected.
    // "02:30:15" gives (2 * 60 + 30) * 75 + 15 = 11265 sectors.
    if (std::sscanf(text.c_str(), "%u:%u:%u%c", &m, &s, &f, &tail) != 3 || s >= 60 || f >= 75 || m > 99) return -1;
    return (int64_t{m} * 60 + s) * 75 + f;
}

// Zero stands for an unknown mode, which makes ReadCueSheet refuse the sheet.
uint32_t SectorBytesOf(const std::string& mode) {
    if (mode == "AUDIO" || mode == "MODE1/2352" || mode == "MODE2/2352") return 2352;
    if (mode == "MODE1/2048" || mode == "MODE2/2048") return 2048;
    if (mode == "MODE2/2336") return 2336;
    if (mode == "MODE2/2324") return 2324;
    if (mode == "CDG") return 2448;
    return 0;
}

uint32_t Little32(const uint8_t* b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }
uint16_t Little16(const uint8_t* b) { return uint16_t(b[0] | b[1] << 8); }
uint32_t Big32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]); }
uint16_t Big16(const uint8_t* b) { return uint16_t(b[0] << 8 | b[1]); }

// Reads exactly `bytes` or fails: pread may deliver less than asked, so the loop goes on from
// there, and reaching the end of the file early counts as failure. The descriptor's own position
// is neither used nor moved.
bool ReadAt(int fd, void* into, size_t bytes, uint64_t at) {
    auto* p = static_cast<uint8_t*>(into);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return true;
}

// Where a WAVE or AIFF file keeps its CD audio; false for a file that holds
// anything else. A data chunk that runs past the file (a take cut short)
// ends with the file.
bool LocateCdAudio(int fd, uint64_t fileBytes, bool aiff, uint64_t& offset, uint64_t& length) {
    uint8_t head[12];
    if (!ReadAt(fd, head, 12, 0)) return false;
    if (aiff ? (std::memcmp(head, "FORM", 4) != 0 || std::memcmp(head + 8, "AIFF", 4) != 0)
             : (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0))
        return false;
    // 44100 as the 80-bit extended rate of an AIFF COMM chunk.
    static const uint8_t kRate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    // Set only by a format chunk that describes CD audio; a sample chunk met before one makes the
    // search fail.
    bool format = false;
    for (uint64_t at = 12; at + 8 <= fileBytes;) {
        uint8_t chunk[8];
        if (!ReadAt(fd, chunk, 8, at)) return false;
        const uint64_t size = aiff ? Big32(chunk + 4) : Little32(chunk + 4);
        const uint64_t body = at + 8;
        const std::string_view id(reinterpret_cast<const char*>(chunk), 4);
        uint8_t fields[18] = {};
        // Refuses a chunk smaller than the fields wanted, so bytes of the next chunk are never
        // taken for this one's. No caller may ask for more than the 18 bytes of `fields`.
        const auto readFields = [&](size_t n) { return size >= n && ReadAt(fd, fields, n, body); };
        if (!aiff && id == "fmt " && readFields(16)) {
            const uint16_t tag = Little16(fields);
            format = (tag == 1 || tag == 0xFFFE) && Little16(fields + 2) == 2 && Little32(fields + 4) == 44100 &&
                     Little16(fields + 14) == 16;
        } else if (aiff && id == "COMM" && readFields(18)) {
            format = Big16(fields) == 2 && Big16(fields + 6) == 16 && std::memcmp(fields + 8, kRate44100, 10) == 0;
        } else if ((!aiff && id == "data") || (aiff && id == "SSND")) {
            if (!format) return false;
            uint64_t start = body, bytes = size;
            if (aiff) {
                if (!readFields(8)) return false;
                // An SSND body opens with two 32-bit fields, the first being the distance from
                // their end to the samples. With size 1008 and distance 0, the samples start 8
                // bytes into the body and take 1000 bytes; the min keeps the unsigned subtraction
                // from wrapping when the distance exceeds the chunk.
                start = body + 8 + Big32(fields);
                bytes = size - std::min<uint64_t>(size, 8 + uint64_t{Big32(fields)});
            }
            if (start > fileBytes) return false;
            offset = start;
            // Cut to the file's real end and then down to whole stereo frames of 4 bytes, so 1003
            // bytes become 1000.
            length = std::min(bytes, fileBytes - start) & ~uint64_t{3};
            return true;
        }
        // Chunks are padded to an even length that their size field leaves out: a body at 20 with
        // size 5 puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    return false;
}

}  // namespace

// Quotes have no escape, so a quoted word ends at the next quote, or at the end of the line when
// none follows. At the end of the input the word comes back empty.
std::string CueSheetWord(std::istringstream& words) {
    std::string word;
    words >> std::ws;
    if (words.peek() == '"') {
        words.get();
        std::getline(words, word, '"');
    } else {
        words >> word;
    }
    return word;
}

std::optional<CueSheet> ReadCueSheet(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const auto bytes = std::filesystem::file_size(path, error);
    if (error || bytes > kMostSheetBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // With the UTF-8 byte order mark left in place, the first line's keyword would match nothing
    // and be skipped.
    if (all.compare(0, 3, "\xEF\xBB\xBF") == 0) all.erase(0, 3);
    CueSheet sheet;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        keyword = Upper(keyword);
        // Fetched anew for each line because adding a track may move the vector's storage. It is
        // null before the first TRACK, which is how TITLE and PERFORMER there go to the disc
        // instead of a track.
        CueSheetTrack* track = sheet.tracks.empty() ? nullptr : &sheet.tracks.back();
        if (keyword == "FILE") {
            CueSheetFile file;
            file.name = CueSheetWord(words);
            words >> file.type;
            file.type = Upper(file.type);
            if (file.name.empty()) return std::nullopt;
            // A foreign type does not stop the parsing; the first one found supplies the message
            // and the rest of the sheet is still read.
            if (file.type != "BINARY" && file.type != "MOTOROLA" && file.type != "WAVE" && file.type != "AIFF" &&
                sheet.unplayable.empty())
                sheet.unplayable = "the disc image names \"" + file.name + "\" as a file of type " +
                                   (file.type.empty() ? "(none)" : file.type) +
                                   ", which the disc loader cannot play (it plays BINARY, WAVE and AIFF files of CD audio)";
            sheet.files.push_back(std::move(file));
        } else if (keyword == "TRACK") {
            CueSheetTrack next;
            std::string number, mode;
            words >> number >> mode;
            next.number = std::atoi(number.c_str());
            mode = Upper(mode);
            next.audio = mode == "AUDIO";
            next.sectorBytes = SectorBytesOf(mode);
            // Numbers must rise but may leave gaps: 1, 3, 7 passes, while 1, 1 or 2, 1 refuses the
            // sheet.
            const int previous = sheet.tracks.empty() ? 0 : sheet.tracks.back().number;
            if (sheet.files.empty() || next.sectorBytes == 0 || next.number < 1 || next.number > 99 ||
                next.number <= previous)
                return std::nullopt;
            next.file = sheet.files.size() - 1;
            sheet.tracks.push_back(std::move(next));
        } else if (keyword == "INDEX") {
            std::string number, time;
            words >> number >> time;
            const int64_t at = Msf(time);
            if (track == nullptr || at < 0) return std::nullopt;
            // Index numbers above 1 are dropped, though their time has already been checked.
            const int n = std::atoi(number.c_str());
            if (n == 0) track->index0 = at;
            else if (n == 1) track->index1 = at;
        } else if (keyword == "PREGAP" || keyword == "POSTGAP") {
            std::string time;
            words >> time;
            const int64_t sectors = Msf(time);
            if (track == nullptr || sectors < 0) return std::nullopt;
            (keyword == "PREGAP" ? track->pregap : track->postgap) = sectors;
        } else if (keyword == "TITLE" || keyword == "PERFORMER") {
            std::u16string text = SheetText(CueSheetWord(words));
            std::u16string& into = keyword == "TITLE" ? (track ? track->title : sheet.title)
                                                      : (track ? track->performer : sheet.performer);
            into = std::move(text);
        }
    }
    if (sheet.tracks.empty()) return std::nullopt;
    // These checks wait for the whole sheet, since a track's INDEX lines come after the TRACK line
    // that creates it. INDEX 00 is optional but may not lie after INDEX 01.
    for (size_t i = 0; i < sheet.tracks.size(); ++i) {
        const CueSheetTrack& t = sheet.tracks[i];
        if (t.index1 < 0 || (t.index0 >= 0 && t.index0 > t.index1)) return std::nullopt;
        // Within a file the tracks go forward.
        if (i > 0 && sheet.tracks[i - 1].file == t.file &&
            (t.index0 >= 0 ? t.index0 : t.index1) < sheet.tracks[i - 1].index1)
            return std::nullopt;
    }
    return sheet;
}

// Also cleans up when Open gives up halfway, as the half-built image then goes out of scope.
CueImage::~CueImage() {
    for (const Source& source : sources_)
        if (source.fd >= 0) ::close(source.fd);
}

// Works in two passes: every file is opened and measured first, then the disc is laid out. The
// sheet needs at least one track, which ReadCueSheet ensures, because the final check looks at the
// last start.
std::unique_ptr<CueImage> CueImage::Open(const std::string& sheetPath, const CueSheet& sheet, std::string& error) {
    std::unique_ptr<CueImage> image(new CueImage());
    const std::filesystem::path base = std::filesystem::path(sheetPath).parent_path();
    for (const CueSheetFile& file : sheet.files) {
        const std::string path = (base / file.name).string();
        // Never blocks on a pipe or device the sheet may name.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            error = fd < 0 ? "the disc image's file \"" + file.name + "\" is not there"
                           : "the disc image's file \"" + file.name + "\" is no regular file";
            return nullptr;
        }
        Source source;
        source.fd = fd;
        source.bigEndian = file.type == "MOTOROLA" || file.type == "AIFF";
        source.length = static_cast<uint64_t>(st.st_size);
        // Stored before the content check, so that a failure there still closes the descriptor
        // through the destructor. BINARY and MOTOROLA files keep offset 0 and their full length.
        image->sources_.push_back(source);
        if ((file.type == "WAVE" || file.type == "AIFF") &&
            !LocateCdAudio(fd, source.length, file.type == "AIFF", image->sources_.back().offset,
                           image->sources_.back().length)) {
            error = "the disc image's file \"" + file.name + "\" is no " + file.type +
                    " file of CD audio (44.1 kHz, 16-bit, stereo)";
            return nullptr;
        }
    }
    // Lay the files out one after another, each track's part of its file in
    // the track's own sector size, gaps as silence.
    int64_t disc = 0;
    // Held back until the next track begins or the disc ends, because a track's last sectors are
    // laid out only then.
    int64_t postgap = 0;
    const auto silence = [&](int64_t sectors) {
        if (sectors <= 0) return;
        image->spans_.push_back({disc, sectors, -1, 0, kAudioSectorBytes});
        disc += sectors;
    };
    for (size_t f = 0; f < sheet.files.size(); ++f) {
        const Source& source = image->sources_[f];
        int64_t sector = 0;  // in the file
        uint64_t byte = 0;
        uint32_t sectorBytes = kAudioSectorBytes;
        bool first = true;
        // Adds the file's sectors up to `until` in the current sector size and moves disc, byte
        // and sector on together. From the start of a file, 300 sectors of 2352 bytes bring `byte`
        // to 705600.
        const auto data = [&](int64_t until) {
            if (until <= sector) return;
            image->spans_.push_back({disc, until - sector, static_cast<int>(f), byte, sectorBytes});
            disc += until - sector;
            byte += static_cast<uint64_t>(until - sector) * sectorBytes;
            sector = until;
        };
        for (const CueSheetTrack& track : sheet.tracks) {
            if (track.file != f) continue;
            const int64_t begins = track.index0 >= 0 ? track.index0 : track.index1;
            // Sectors ahead of the file's first track have no track of their own and take that
            // track's size.
            if (first) sectorBytes = track.sectorBytes;
            first = false;
            // This must come before the gaps and before sectorBytes changes: the sectors up to
            // here belong to the previous track and are counted in its size.
            data(begins);
            silence(postgap);
            silence(track.pregap);
            postgap = track.postgap;
            sectorBytes = track.sectorBytes;
            // A track starts at its INDEX 01. With INDEX 00 at 1000, INDEX 01 at 1150 and `disc`
            // at 1000 after the gaps, the start is 1150; a PREGAP of 150 makes it 1300.
            image->starts_.push_back(disc + (track.index1 - begins));
        }
        // Rounds up, so a last partial sector still takes a whole one on the disc: 5000 bytes at
        // 2352 make 3 sectors. Read fills the missing part with zeros.
        if (byte < source.length) data(sector + static_cast<int64_t>((source.length - byte + sectorBytes - 1) / sectorBytes));
    }
    silence(postgap);
    image->leadOut_ = disc;
    if (image->starts_.size() != sheet.tracks.size() || image->starts_.back() >= disc) {
        error = "the disc image's tracks begin beyond the end of its files";
        return nullptr;
    }
    return image;
}

// Goes span by span, so one call may cross tracks, gaps and files. It also fails past the
// lead-out, and by then the earlier part of the output may already be written.
bool CueImage::Read(int64_t at, uint32_t frames, int32_t* left, int32_t* right) {
    constexpr int64_t kFrames = 588;
    uint32_t done = 0;
    while (done < frames) {
        const int64_t frame = at + done;
        const int64_t sector = frame / kFrames;
        // Finds the first span that starts after the sector; the one before it holds the position,
        // as the spans are sorted and follow each other without holes.
        auto span = std::upper_bound(spans_.begin(), spans_.end(), sector,
                                     [](int64_t s, const Span& x) { return s < x.firstSector; });
        if (span == spans_.begin()) return false;
        --span;
        const int64_t spanEnd = (span->firstSector + span->sectors) * kFrames;
        if (frame >= spanEnd) return false;
        const auto n = static_cast<uint32_t>(std::min<int64_t>(frames - done, spanEnd - frame));
        std::fill(left + done, left + done + n, 0);
        std::fill(right + done, right + done + n, 0);
        // Silence and tracks with another sector size keep the zeros just written, so data sectors
        // are never turned into sound.
        if (span->source >= 0 && span->sectorBytes == kAudioSectorBytes) {
            const Source& source = sources_[static_cast<size_t>(span->source)];
            const uint64_t from = span->byte + static_cast<uint64_t>(frame - span->firstSector * kFrames) * 4;
            // The padding after the file's last sample reads as silence.
            const uint64_t bytes = from >= source.length ? 0 : std::min<uint64_t>(uint64_t{n} * 4, source.length - from);
            // The buffer is a member reused between calls, so two threads must not call Read on
            // one image at the same time.
            raw_.resize(bytes);
            if (bytes > 0 && !ReadAt(source.fd, raw_.data(), bytes, source.offset + from)) return false;
            for (size_t i = 0; i + 4 <= bytes; i += 4) {
                const uint8_t* p = raw_.data() + i;
                const auto sample = [&](const uint8_t* s) {
                    const uint32_t v = source.bigEndian ? (uint32_t(s[0]) << 8 | s[1]) : (uint32_t(s[1]) << 8 | s[0]);
                    // Moves the 16 bits to the top, sign included: 0x1234 becomes 0x12340000 and
                    // 0x8000 becomes the lowest int32.
                    return static_cast<int32_t>(v << 16);
                };
                left[done + i / 4] = sample(p);
                right[done + i / 4] = sample(p + 2);
            }
        }
        done += n;
    }
    return true;
}

}  // namespace Lumivex
