#pragma once
// Recorder projects: the folder of take files and the fixed 22698-byte
// settings file ("QR_PROJ") of the maker's stand-alone recorders. The main
// application exports a song as a project (CQRProjectWrite, one take per
// split part) and reads a project back as a song (CQRProjectFileRead).
//
// Settings file: little-endian, no magic. Take names are plain file names in
// the project folder; a name with a separator, "..", or a control character
// is refused.
#include <player/audiofile/songedit/CPlaylist.h>
#include <player/audiofile/songedit/CPlaylistFileBase.h>
#include <player/audiofile/songedit/CSongWrite.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Lumivex {

struct QRProjectSettings {
    static constexpr size_t kFileSize = 22698;
    static constexpr int kFolders = 8;
    static constexpr int kTakesPerFolder = 99;
    static constexpr int kTableEntries = 792;
    static constexpr int kMaxMarks = 100;
    static constexpr size_t kNameBytes = 20;

    struct Take {
        std::string name;  // at most 20 bytes
        uint32_t size = 0;
        uint32_t length = 0;
    };

    QRProjectSettings() { Reset(); }
    void Reset();
    // False when the block is invalid (empty first name, unknown format, a
    // rate or bit rate the format does not allow, a short block).
    bool FromFileBlock(const std::vector<uint8_t>& block);
    std::vector<uint8_t> ToFileBlock() const;
    void SetSampleRate(int32_t rate);
    int32_t GetSampleRate() const;
    int16_t GetBitsPerSample() const;
    // Keeps the list ascending (after equal marks); false when 100 are held.
    bool AddMark(uint32_t position);
    // A take's length in samples; divided by 64 for a project at a DSD rate.
    void SetTakeLength(int index, int64_t samples);
    bool IsDsd() const { return format >= 2 && format <= 4; }

    int32_t format = -1;
    int32_t pcmRate = 44100;
    int16_t bits = 16;
    uint16_t mp3BitRate = 0;
    int32_t dsdRateIndex = 1;
    uint8_t reservedFlag = 0;
    uint8_t folderCountMinusOne = 0;
    uint8_t reserved = 0;
    std::array<Take, kTableEntries> takes;
    int32_t lastTakeIndex = 0;
    std::array<uint8_t, 76> channelSettings{};
    std::vector<uint32_t> marks;
    std::array<int32_t, 4> reservedValues{};
};

bool IsValidQRPcmRate(int32_t rate);
// "WAV" and "BWF" 0, "MP3" 1, "DSDIFF" 2, "WSD" 3, "DSF" 4; else -1.
int32_t GetQRFormatCode(const std::string& formatName);

class CQRProjectFileWrite : public CPlaylistFileWriteBase {
public:
    ~CQRProjectFileWrite() override;
    // Writes the settings of the playlist's first song and closes; a song
    // that cannot be opened leaves the file empty.
    void Close() override;
    // The bit rate an MP3 project records, in kbit/s.
    void SetMp3BitRate(uint16_t kbps) { mp3BitRate_ = kbps; }
    const char* GetFormatName() override { return "QR_PROJ"; }

private:
    uint16_t mp3BitRate_ = 0;
};

class CQRProjectFileRead : public CPlaylistFileReadBase {
public:
    ~CQRProjectFileRead() override { CQRProjectFileRead::Close(); }
    // 0, 2 (cannot open) or 4 (short or invalid).
    int Open(const std::string& path) override;
    const QRProjectSettings& GetSettings() const { return settings_; }
    const char* GetFormatName() override { return "QR_PROJ"; }

private:
    QRProjectSettings settings_;
};

class CQRProjectWrite : public CSongWrite {
public:
    // A stereo song writer of one stereo file per take. `quality` is the
    // bit rate of lossy formats in bit/s.
    CQRProjectWrite(std::string formatName, uint32_t sampleRate, uint16_t bitsPerSample, int32_t quality);
    ~CQRProjectWrite() override;

    void Discard() override;
    void Reset() override;
    bool CreateGroupWriter() override;
    bool Close(bool numbered) override;

    const std::string& GetFolder() const { return folder_; }
    const std::string& GetSettingsPath() const { return settingsPath_; }
    // The size of a take: the split size of the song writer (bytes - 1 MiB,
    // at least 1 MiB). Both project kinds take it.
    void SetDataOffset(int64_t bytes) { SetSplitSize(bytes); }

private:
    friend bool MakeQRProjectPaths(const std::string&, const std::string&, CQRProjectWrite&);
    CQRProjectFileWrite settings_;
    std::string prefix_, folder_, settingsPath_;
    bool createdFolder_ = false;
};

// Every take gets whole 4096-byte blocks per channel; splits fall on block edges.
class CQRProjectWriteDsd4096Align : public CQRProjectWrite {
public:
    static constexpr uint32_t kBlockBytes = 4096;
    using CQRProjectWrite::CQRProjectWrite;
    ~CQRProjectWriteDsd4096Align() override;
    [[nodiscard]] uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override;
    // Its blocks gather in its own buffer first: nothing goes from file to file.
    [[nodiscard]] uint32_t CopyDsdFrom(CAudioPlayerInput&, uint32_t) override { return 0; }
    void Reset() override;

private:
    void HandOver(uint32_t bytes);
    std::array<std::array<uint8_t, kBlockBytes>, 2> block_{};
    uint32_t filled_ = 0;
};

// Creates parent/name (an existing folder is accepted), opens the first take
// parent/name/<first 12 characters of name><extension> and creates the
// settings file parent/name/name.prj. False (writer reset) on any failure or
// for a name that is not one plain path component.
bool MakeQRProjectPaths(const std::string& parent, const std::string& name, CQRProjectWrite& writer);

}  // namespace Lumivex
