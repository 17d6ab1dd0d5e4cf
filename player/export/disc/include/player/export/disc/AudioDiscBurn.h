#pragma once
// The burners: writers that the export's converter pushes songs into, which
// build the disc's temporary files in a work folder and then write them to
// the disc through the burner implementation.
//   CAudioCDBurn  - each song a 44100 Hz 16-bit stereo WAV track, sector
//                   aligned, at least 4 seconds, gaps as pre-gap or silence;
//                   burnt as an audio CD with CD-Text.
//   CDsdDiscBurn  - the songs as DSF files in "DSD_DISC" with an album ".ddp"
//                   playlist; burnt as a data DVD.
// CAudioDiscBurnProxy holds the one current burner and replaces it when the
// disc type changes.
#include <platform/discburn/CDiscBurnImp.h>
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/MetadataTag.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CWavFileWrite;
class CDsfFileWrite;

namespace Lumivex {

class CDsdDiscPlaylistWrite;

class CAudioDiscBurnBase : public CAudioRecorderOutput {
public:
    explicit CAudioDiscBurnBase(std::unique_ptr<CDiscBurnImp> imp);
    ~CAudioDiscBurnBase() override;

    CDiscBurnImp& GetImp() { return *imp_; }
    // Callers take it around drive selection and disc-state reads.
    std::recursive_mutex& GetLock() { return lock_; }

    // Under the lock.
    int SelectDrive(int index);
    void CloseDrive();
    int RefreshDiscInfo();
    int GetDiscType();
    bool IsDiscBlank();

    int SetRequestedWriteSpeed(uint32_t kbps);
    uint32_t GetRequestedWriteSpeed() const { return requestedWriteSpeed_; }
    // The requested speed kept inside the disc's speed list (0: the maximum).
    int ApplyWriteSpeed();
    int EraseDisc(bool quick);

    // The record whose title (field 0) and artist (field 1) the session sets
    // for the track being written.
    virtual MetadataTag* GetMetadata() { return &tags_; }
    virtual bool CanJoinTracks() { return false; }
    virtual std::vector<int> GetAcceptedDiscTypes() const = 0;
    virtual int64_t GetDiscFreeSpace() = 0;
    virtual int64_t GetDiscUsedSpace() = 0;
    // 0, or 1 for an empty path.
    virtual int SetWorkFolder(const std::string& folder) = 0;
    // Deletes every temporary file made so far.
    virtual void Clear() = 0;
    virtual int BeginDisc(const std::u16string& title, const std::u16string& artist, uint32_t sampleRate,
                          int unused, int channels) = 0;
    virtual int BeginTrack(const std::u16string& title, bool continuous, bool usePregap, float gapSeconds,
                           float silenceSeconds) = 0;
    // Ends the last track's file: 0 when every track file reached the disk,
    // 1 when one could not be written whole (a full temporary folder).
    virtual int FinishTracks() = 0;
    // 0 started, 1 refused.
    virtual int Burn() = 0;

protected:
    std::unique_ptr<CDiscBurnImp> imp_;
    uint32_t requestedWriteSpeed_ = 0;
    std::recursive_mutex lock_;
    MetadataTag tags_;
};

class CAudioCDTempFileCreator {
public:
    static constexpr uint32_t kMinimumTrackFrames = 176400;  // 4 seconds
    static constexpr int16_t kFirstPregapSectors = 150;      // 2 seconds

    CAudioCDTempFileCreator();
    ~CAudioCDTempFileCreator();

    bool SetFolder(const std::string& path);
    const std::string& GetFolder() const { return folder_; }
    bool BeginDisc(const std::u16string& title, const std::u16string& performer);
    bool BeginTrack(int16_t pregapSectors, uint32_t afterSectors);
    // Samples in the upper 16 bits of each int32; the count taken.
    uint32_t WriteInt(int32_t* const* channels, uint32_t frames);
    void FinishTrack(bool continuous);
    void Clear();
    // The open track's metadata, else null.
    MetadataTag* GetTrackMetadata();
    const AudioCdDiscInfo& GetDisc() const { return disc_; }
    // The track files could all be written.
    bool Failed() const { return failed_; }

private:
    bool writeSector(const int32_t* left, const int32_t* right, uint32_t frames);
    bool writeSilence(uint32_t frames);

    std::array<std::array<int32_t, kCdSectorFrames>, 2> sectors_{};
    uint32_t bufferedFrames_ = 0;
    std::unique_ptr<CWavFileWrite> writer_;
    int64_t trackFrames_ = 0;
    std::string folder_;
    AudioCdDiscInfo disc_;
    bool ready_ = false;
    bool failed_ = false;
    uint32_t trailingSilenceSectors_ = 0;
};

class CAudioCDBurn final : public CAudioDiscBurnBase {
public:
    explicit CAudioCDBurn(std::shared_ptr<DiscDriveKitFactory> drives);
    ~CAudioCDBurn() override;

    void Discard() override { Clear(); }
    uint32_t GetSampleRate() override { return 44100; }
    uint16_t GetChannels() override { return 2; }
    uint16_t GetBitsPerSample() override { return 16; }
    bool IsFloat() override { return false; }
    bool CanJoinTracks() override { return imp_->CanWriteDiscAtOnceRaw(); }
    uint32_t WriteDsd(uint8_t**, uint32_t) override { return 0; }
    uint32_t WriteInt(int32_t** channels, uint32_t frames) override;
    // Converted into a buffer of the burner's own: the caller's stay untouched.
    uint32_t WriteFloat(float** channels, uint32_t frames) override;
    MetadataTag* GetMetadata() override;

    std::vector<int> GetAcceptedDiscTypes() const override { return {DiscType::kCdR, DiscType::kCdRw}; }
    int64_t GetDiscFreeSpace() override { return imp_->GetDiscFreeSpace(1); }
    int64_t GetDiscUsedSpace() override { return imp_->GetDiscUsedSpace(1); }
    int SetWorkFolder(const std::string& folder) override;
    void Clear() override;
    int BeginDisc(const std::u16string& title, const std::u16string& artist, uint32_t, int, int) override;
    int BeginTrack(const std::u16string& title, bool continuous, bool usePregap, float gapSeconds,
                   float silenceSeconds) override;
    int FinishTracks() override;
    int Burn() override;

    const CAudioCDTempFileCreator& GetCreator() const { return creator_; }

private:
    CAudioCDTempFileCreator creator_;
    std::vector<int32_t> converted_[2];
};

struct DsdDiscAlbum {
    std::u16string title, artist;
    std::string folderName, folderPath, playlistPath;
    std::vector<std::string> trackPaths;
};

class CDsdDiscImageCreator {
public:
    CDsdDiscImageCreator();
    ~CDsdDiscImageCreator();

    bool SetImageFolder(const std::string& path);
    bool BeginAlbum(const std::u16string& title, const std::u16string& artist, uint32_t sampleRate, int channels);
    bool BeginTrack(const std::u16string& title);
    uint32_t WriteDsd(uint8_t* const* channels, uint32_t bits);
    void FinishTrack(bool continuous);
    void ClosePlaylist();
    void DeleteImage();

    CDsfFileWrite* GetWriter() { return writer_.get(); }
    const std::string& GetRootFolder() const { return rootFolder_; }
    const std::vector<DsdDiscAlbum>& GetAlbums() const { return albums_; }
    uint32_t GetSampleRate() const { return sampleRate_; }
    int GetChannels() const { return channels_; }
    bool Failed() const { return failed_; }

private:
    bool flush(uint32_t bytesPerChannel);

    uint32_t sampleRate_ = 2822400;
    int channels_ = 2;
    std::array<std::array<uint8_t, 4096>, 2> dsdBuffer_{};
    uint32_t buffered_ = 0;
    std::unique_ptr<CDsfFileWrite> writer_;
    std::unique_ptr<CDsdDiscPlaylistWrite> playlist_;
    std::string imageFolder_, rootFolder_;
    std::vector<DsdDiscAlbum> albums_;
    bool failed_ = false;
};

class CDsdDiscBurn final : public CAudioDiscBurnBase {
public:
    CDsdDiscBurn(std::shared_ptr<DiscDriveKitFactory> drives, std::u16string text);
    ~CDsdDiscBurn() override;

    void Discard() override { Clear(); }
    uint32_t GetSampleRate() override;
    uint16_t GetChannels() override;
    uint16_t GetBitsPerSample() override { return 1; }
    bool IsFloat() override { return false; }
    uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override { return creator_.WriteDsd(channels, bits); }
    uint32_t WriteInt(int32_t**, uint32_t) override { return 0; }
    uint32_t WriteFloat(float**, uint32_t) override { return 0; }
    MetadataTag* GetMetadata() override;

    std::vector<int> GetAcceptedDiscTypes() const override {
        return {DiscType::kDvdR, DiscType::kDvdRw, DiscType::kDvdPlusR, DiscType::kDvdPlusRw};
    }
    int64_t GetDiscFreeSpace() override { return imp_->GetDiscFreeSpace(0); }
    int64_t GetDiscUsedSpace() override { return imp_->GetDiscUsedSpace(0); }
    int SetWorkFolder(const std::string& folder) override;
    void Clear() override;
    int BeginDisc(const std::u16string& title, const std::u16string& artist, uint32_t sampleRate, int,
                  int channels) override;
    int BeginTrack(const std::u16string& title, bool continuous, bool, float, float) override;
    int FinishTracks() override;
    int Burn() override;

    const CDsdDiscImageCreator& GetCreator() const { return creator_; }
    // The disc's volume label for the current image.
    std::u16string GetVolumeLabel() const;

private:
    std::u16string text_;
    CDsdDiscImageCreator creator_;
};

// The drives of the program: the virtual drive folder named by the
// preference "VirtualDiscDrive" (when set), then the real drives.
std::shared_ptr<DiscDriveKitFactory> makeDiscDrivesFromPreferences();

class CAudioDiscBurnProxy {
public:
    static constexpr int kAudioCd = 0, kDsdDisc = 1;

    CAudioDiscBurnProxy(std::u16string text, std::shared_ptr<DiscDriveKitFactory> drives);
    ~CAudioDiscBurnProxy();

    // False for an unknown type or the type already requested.
    bool setDiscType(int type);
    int getRequestedType() const;
    // The burner of the requested type (made anew after a change of type).
    CAudioDiscBurnBase* getDiscBurn();

private:
    std::shared_ptr<DiscDriveKitFactory> drives_;
    std::u16string text_;
    int requestedType_ = kAudioCd;
    int currentType_ = kAudioCd;
    std::unique_ptr<CAudioDiscBurnBase> burner_;
    mutable std::mutex lock_;
    bool dirty_ = true;
};

}  // namespace Lumivex
