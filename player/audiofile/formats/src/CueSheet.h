#pragma once
// CUE sheets as rippers and our own burner write them, and a disc image read
// in place over the files a sheet names: BINARY (little-endian raw CD audio),
// MOTOROLA (big-endian raw), or the sample data of WAVE and AIFF files of CD
// audio (44.1 kHz, 16-bit, stereo). The files follow one another on the disc,
// each from a sector boundary; PREGAP and POSTGAP are silence between them.
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Lumivex {

struct CueSheetTrack {
    int number = 0;
    bool audio = true;
    uint32_t sectorBytes = 2352;  // bytes of one sector in its file
    size_t file = 0;              // index into CueSheet::files
    int64_t index0 = -1, index1 = -1;  // sectors from the start of the file
    int64_t pregap = 0, postgap = 0;   // sectors of silence before and after
    std::u16string title, performer;
};

struct CueSheetFile {
    std::string name, type;  // type upper-cased
};

struct CueSheet {
    std::u16string title, performer;  // the disc's
    std::vector<CueSheetFile> files;
    std::vector<CueSheetTrack> tracks;
    // Not empty: the sheet names a file of a type that cannot be played, said for the user.
    std::string unplayable;
};

// A sheet line's next word: quoted (spaces allowed) or bare.
std::string CueSheetWord(std::istringstream& words);

// The sheet at `path` (a regular file of at most 1 MiB); nothing when it
// cannot be read or is malformed (no track, a track without INDEX 01, times
// out of range or going back).
std::optional<CueSheet> ReadCueSheet(const std::string& path);

// A sheet's disc read from the files it names, nothing copied. Tracks and
// positions count in sectors of 588 frames from the start of the first file.
class CueImage {
public:
    ~CueImage();
    // Nothing, with `error` for the user when it can be said, when a named
    // file is not there, no regular file, or no file of CD audio.
    static std::unique_ptr<CueImage> Open(const std::string& sheetPath, const CueSheet& sheet, std::string& error);

    const std::vector<int64_t>& TrackStarts() const { return starts_; }
    int64_t LeadOut() const { return leadOut_; }
    // `frames` from disc frame `at` into the two channels as the upper half
    // of int32; silence and the padding after a file's end read as zeros.
    // False when a file cannot be read.
    bool Read(int64_t at, uint32_t frames, int32_t* left, int32_t* right);

private:
    CueImage() = default;
    struct Source {
        int fd = -1;
        uint64_t offset = 0, length = 0;  // the CD audio's bytes in the file
        bool bigEndian = false;
    };
    struct Span {
        int64_t firstSector = 0, sectors = 0;
        int source = -1;  // -1: silence
        uint64_t byte = 0;  // of the first sector, from the source's offset
        uint32_t sectorBytes = 2352;
    };
    std::vector<Source> sources_;
    std::vector<Span> spans_;
    std::vector<int64_t> starts_;
    int64_t leadOut_ = 0;
    std::vector<uint8_t> raw_;
};

}  // namespace Lumivex
