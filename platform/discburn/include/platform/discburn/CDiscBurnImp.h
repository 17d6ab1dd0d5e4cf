#pragma once
// The burner as the rest of the application sees it: the list of burner
// drives, the drive in use, the inserted disc, write speeds, erasing,
// ejecting, cancelling and the progress of a running write. Long jobs (erase,
// write) run on the burner's own thread; callers poll IsBusy, the phase and
// the progress, then GetLastResult.
//
// CDiscBurnImpKit implements it over the disc-recording layer
// (DiscDriveKit); its two writers add the audio CD and the data disc write.
#include <platform/discburn/DiscBurnTypes.h>
#include <platform/discburn/DiscDriveKit.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Lumivex {

class CDiscBurnImp {
public:
    virtual ~CDiscBurnImp() = default;
    virtual std::vector<DiscDriveRecord> GetDrives() const = 0;
    virtual void RescanDrives() = 0;
    // 0 success, 1 failure.
    virtual int SelectDrive(int index) = 0;
    virtual void CloseDrive() = 0;
    // The open drive's path, else empty.
    virtual std::string GetDrivePath() const = 0;
    virtual bool CanWriteDiscAtOnceRaw() = 0;
    virtual bool CanWriteCdText() = 0;
    virtual bool IsTrackAtOnceOnly() = 0;
    virtual bool GapSettingsMayFail() = 0;
    virtual int RefreshDiscInfo() = 0;
    virtual int GetDiscType() const = 0;
    virtual bool IsDiscErasable() const = 0;
    virtual bool IsDiscBlank() const = 0;
    virtual int64_t GetDiscFreeSpace(int audio) = 0;
    virtual int64_t GetDiscUsedSpace(int audio) = 0;
    virtual std::vector<uint32_t> GetWriteSpeeds() const = 0;
    virtual int SetWriteSpeed(uint32_t kbps) = 0;
    // 0 started, 1 refused (nothing runs then, and GetErrorText says why).
    virtual int WriteDataDisc(const CUdfFileList& files) = 0;
    virtual int WriteAudioCd(const AudioCdDiscInfo& disc) = 0;
    virtual int GetWritePhase() const = 0;
    virtual int EraseDisc(bool quick) = 0;
    virtual bool IsBusy() const = 0;
    virtual void Cancel() = 0;
    virtual void EjectDisc() = 0;
    virtual float GetWriteProgress() const = 0;
    virtual float GetEraseProgress() const = 0;
    // 0 when the last job succeeded; a refused or cancelled job is a failure.
    virtual int GetLastResult() const = 0;
    // Why the last job failed or was refused; empty when there is nothing to say.
    virtual std::string GetErrorText() const = 0;
    virtual void ReleaseWriteResources() = 0;
};

// The speed tables (KB/s) tried against a drive.
extern const std::vector<uint32_t> kCdWriteSpeeds;
extern const std::vector<uint32_t> kDvdWriteSpeeds;

class CDiscBurnImpKit : public CDiscBurnImp {
public:
    // Probes the drives of the factory.
    explicit CDiscBurnImpKit(std::shared_ptr<DiscDriveKitFactory> factory);
    // Cancels and waits for a running job, then closes the drive.
    ~CDiscBurnImpKit() override;

    std::vector<DiscDriveRecord> GetDrives() const override;
    void RescanDrives() override;
    int SelectDrive(int index) override;
    void CloseDrive() override;
    std::string GetDrivePath() const override;
    bool CanWriteDiscAtOnceRaw() override { return probeWriteModes().discAtOnceRaw; }
    bool CanWriteCdText() override { return probeWriteModes().discAtOnceRaw; }
    bool IsTrackAtOnceOnly() override;
    bool GapSettingsMayFail() override { return drive_ && !probeWriteModes().discAtOnceRaw; }
    int RefreshDiscInfo() override;
    int GetDiscType() const override { return discType_; }
    bool IsDiscErasable() const override { return discErasable_; }
    bool IsDiscBlank() const override { return discBlank_; }
    int64_t GetDiscFreeSpace(int audio) override;
    int64_t GetDiscUsedSpace(int audio) override;
    std::vector<uint32_t> GetWriteSpeeds() const override { return writeSpeeds_; }
    int SetWriteSpeed(uint32_t kbps) override;
    int WriteDataDisc(const CUdfFileList&) override { return refuse("This burner does not write data discs."); }
    int WriteAudioCd(const AudioCdDiscInfo&) override { return refuse("This burner does not write audio CDs."); }
    int GetWritePhase() const override { return writePhase_.load(); }
    int EraseDisc(bool quick) override;
    bool IsBusy() const override { return job_.load() != kJobNone || writeMode_.load() != 0; }
    void Cancel() override;
    void EjectDisc() override;
    float GetWriteProgress() const override { return writeProgress_.load(); }
    float GetEraseProgress() const override;
    int GetLastResult() const override { return lastResult_.load(); }
    std::string GetErrorText() const override;
    void ReleaseWriteResources() override {}

    // The erase time (ms) the progress is measured against.
    uint64_t estimateEraseTime(bool quick);
    // Reported by the kit while a write runs (reason 12: total, current).
    int OnKitEvent(int reason, int64_t total, int64_t current);

protected:
    static constexpr int kJobNone = 0, kJobQuickErase = 1, kJobFullErase = 2, kJobWrite = 3;

    KitWriteModes probeWriteModes();
    // Refuses a job: result 1 with the reason kept for GetErrorText.
    int refuse(const std::string& reason);
    // Starts the burner thread for the job set in job_.
    void startJob(int job);
    // The write of the writer; 0 success.
    virtual int RunWrite() { return 1; }
    // True while the write should update its progress from kit events.
    virtual bool isAudioWrite() const { return true; }
    void setErrorText(const std::string& text);

    DiscDriveKit* drive() const { return drive_.get(); }
    void joinThread();

    std::atomic<bool> cancelRequested_{false};
    std::atomic<int> writePhase_{0}, writeMode_{0};
    std::atomic<float> writeProgress_{0.0f};
    int64_t lastPosition_ = 0;
    float progressBase_ = 0.0f, progressScale_ = 1.0f;

private:
    void run();
    void buildWriteSpeedList(const std::vector<uint32_t>& table);
    void resetDiscState();

    std::shared_ptr<DiscDriveKitFactory> factory_;
    std::unique_ptr<DiscDriveKit> drive_;
    int driveIndex_ = -1;
    std::string openPath_;
    std::atomic<int> job_{kJobNone};
    std::chrono::steady_clock::time_point eraseStart_{};
    std::atomic<int64_t> eraseEstimateMs_{0};
    std::atomic<int> lastResult_{0};
    int discType_ = DiscType::kNone;
    bool discErasable_ = false, discBlank_ = false;
    std::vector<uint32_t> writeSpeeds_;
    std::vector<DiscDriveRecord> drives_;
    mutable std::mutex errorLock_;
    std::string errorText_;
    std::thread thread_;
};

// Writes audio CDs from temporary WAV tracks: disc-at-once raw P-W with
// CD-Text when the drive can, else track-at-once, disc-at-once PQ (with
// CD-Text) or session-at-once.
class CDiscBurnImpAudioCD final : public CDiscBurnImpKit {
public:
    using CDiscBurnImpKit::CDiscBurnImpKit;
    ~CDiscBurnImpAudioCD() override { joinThread(); }
    int WriteAudioCd(const AudioCdDiscInfo& disc) override;

    // 1 raw P-W, 2 PQ, 3 session-at-once, 4 track-at-once; 0 none prepared.
    int GetWriteMode() const { return writeMode_.load(); }
    // The CD-Text packs prepared for the write (empty without CD-Text).
    const std::vector<uint8_t>& GetCdTextPacks() const { return cdText_; }

protected:
    int RunWrite() override;

private:
    AudioCdDiscInfo disc_;
    std::vector<uint8_t> cdText_;
};

// Writes a data disc (ISO 9660 with Joliet and Rock Ridge) from files and folders.
class CDiscBurnImpDataDisc final : public CDiscBurnImpKit {
public:
    using CDiscBurnImpKit::CDiscBurnImpKit;
    ~CDiscBurnImpDataDisc() override { joinThread(); }
    int WriteDataDisc(const CUdfFileList& files) override;
    void ReleaseWriteResources() override;

protected:
    int RunWrite() override;
    bool isAudioWrite() const override { return false; }

private:
    CUdfFileList files_;
};

}  // namespace Lumivex
