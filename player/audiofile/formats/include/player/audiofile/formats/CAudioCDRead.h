#pragma once
// An audio CD as one song: 44100 Hz, 16-bit stereo, delivered as int32 with
// the sample in the upper half. The path names a drive by the start of its
// device path (/dev/sr0), a CUE or TOC disc image, or a folder standing for
// a drive whose disc is the first such image in it (the virtual drive).
// Positions count frames from the start of the first audio track; on an
// enhanced CD the audio ends 152 seconds before the data track (the second
// session's gap). Titles and performers come from CD-Text, from the disc's
// first language block and, where that lacks an item, from its English
// block; where a disc image has no CD-Text for an item, from its sheet's
// TITLE and PERFORMER lines.
#include <shared/audiofile/AudioFileBase.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

// A disc's CD-Text as a reader of its own finds it: the title and performer
// of a track by its number on the disc (0 the disc itself).
class CdTextSource {
public:
    virtual ~CdTextSource() = default;
    // False when the disc at that path (drive, CUE sheet) has no CD-Text.
    virtual bool open(const std::string& path) = 0;
    virtual std::u16string title(int track) = 0;
    virtual std::u16string performer(int track) = 0;
};

class CAudioCDRead : public CPcmFileReadBase {
public:
    // Makes the CD-Text reader every CD reader uses from then on (set once
    // at start-up); without one, libcdio's own CD-Text parser is used.
    using CdTextSourceFactory = std::function<std::unique_ptr<CdTextSource>()>;
    static void SetCdTextSourceFactory(CdTextSourceFactory factory);

    explicit CAudioCDRead(bool readCdText = true);
    ~CAudioCDRead() override;

    // 0 opened; 1 no drive or image matches the path; 2 the disc cannot be
    // read or has no audio. With loadDetails: markers, disc tags, identity.
    // A CUE sheet may name its files as BINARY, WAVE or AIFF (CD audio:
    // 44.1 kHz 16-bit stereo); another file type leaves the image unopened
    // and GetOpenError names it.
    int Open(const char* path, bool loadDetails);
    // Why the last Open of an image failed, when it can say; else empty.
    const std::string& GetOpenError() const { return openError_; }
    audiofile::FileResult Open(const char* path) override {
        return static_cast<audiofile::FileResult>(Open(path, true));
    }
    void Close() override;
    const char* GetFormatName() override { return "CD"; }
    // The path the reader was opened with: a CD track's source is named by it.
    const std::string& GetPath() const override { return path_; }
    int32_t GetMediaUniqueId() override { return discId_; }

    uint64_t ReadUInt(int) override { return 0; }
    uint32_t GetSampleRate() override { return 44100; }
    uint16_t GetBitsPerSample() override { return 16; }
    uint16_t GetChannels() override { return 2; }
    bool IsOnCdRom() override { return true; }
    int64_t GetLength() override { return rangeEnd_ - rangeStart_; }
    int64_t GetPosition() override { return bufferBase_ + bufferIndex_; }
    int64_t SetPosition(int64_t position) override;
    // Past the end of the range: a short count and zeros.
    uint32_t ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) override;
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t offset) override;
    const std::vector<int64_t>& GetMarkers() override { return markers_; }

    // Relative to the start of the audio; a stop not after the start (-1)
    // reads to the end.
    void SetRange(int64_t start, int64_t stop) override;
    int64_t GetRangeStart() override { return rangeStart_ - audioStart_; }

    // Audio track i (from 0) becomes the range, with its tags and the track
    // number "i+1/count"; false for a track that does not exist.
    bool SelectTrack(int track);
    int GetAudioTrackCount() const { return isOpen_ ? lastAudio_ - firstAudio_ + 1 : 0; }
    virtual void LoadDiscTags();
    virtual void LoadTrackTags(int track);
    virtual void BuildTrackMarkers();

    class Disc;

protected:
    audiofile::FileResult ParseHeader() override { return audiofile::kFileCannotOpen; }

private:
    // Start of the disc's track index (from 0) in frames; the track after the
    // last is the lead-out.
    int64_t TrackStart(int index) const;
    std::u16string CdText(int field, int track) const;
    std::u16string CdioText(int field, int track) const;

    const bool readCdText_;
    std::string openError_;
    std::unique_ptr<Disc> disc_;
    std::unique_ptr<CdTextSource> cdTextSource_;
    bool isOpen_ = false;
    bool cdTextAvailable_ = false;
    int firstAudio_ = 0, lastAudio_ = -1;
    int64_t audioStart_ = 0, audioEnd_ = 0;
    int64_t rangeStart_ = 0, rangeEnd_ = 0;
    static constexpr uint32_t kSectorFrames = 588;
    std::array<std::array<int32_t, kSectorFrames>, 2> buffer_{};
    uint32_t bufferFrames_ = 0, bufferIndex_ = 0;
    int64_t bufferBase_ = 0;
    int32_t discId_ = 0;
    std::vector<int64_t> markers_;
    std::string path_;
};

// Why a CD track whose source is `path` (its drive) and whose disc has the
// identity `mediaId` (0: any) cannot be read, in words for the user; "" when
// the drive holds that disc and it opens.
std::string WhyCdTrackCannotBeRead(const std::string& path, int32_t mediaId);

// The disc image a folder standing for a drive holds: its first CUE or TOC
// file by name (letter case aside), or "" when it holds none.
std::string CdImageInFolder(const std::string& folder);

// libcdio opens a disc image's sheet and every file it names by itself; one that
// is not a plain file (a FIFO, a device node) would block it. True when the sheet
// and what it names are plain files (names that do not exist are left to libcdio);
// `packsName` receives the CD-Text packs file the sheet names (CDTEXTFILE), if any.
bool CueSheetNamesOnlyPlainFiles(const std::string& sheet, std::string* packsName = nullptr);

}  // namespace Lumivex
