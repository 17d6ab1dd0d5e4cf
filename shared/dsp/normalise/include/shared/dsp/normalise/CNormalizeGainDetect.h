#pragma once
// Normalise analysis: finds the gain that brings a song's highest sample,
// after its own control chain and the rate conversion an export applies, to
// -0.25 dBFS. Three detectors: one full conversion; a fast locate pass
// followed by an exact pass around the peak; and for DSD songs exact ends
// with a cheap DSD level scan that picks the stretches to convert exactly.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/dsp/normalise/CAudioFileConverter.h>
#include <shared/dsp/analysis/CPeakValueDetectVirtualFile.h>

#include <atomic>
#include <cstdint>
#include <memory>

class CNormalizeGainDetectProcessBase {
public:
    CNormalizeGainDetectProcessBase() = default;
    virtual ~CNormalizeGainDetectProcessBase() = default;
    CNormalizeGainDetectProcessBase(const CNormalizeGainDetectProcessBase&) = delete;
    CNormalizeGainDetectProcessBase& operator=(const CNormalizeGainDetectProcessBase&) = delete;

    virtual bool Init(CAudioPlayerInput* reader, uint32_t targetRate) = 0;
    // The gain in dB.
    virtual float Detect() = 0;
    virtual CAudioFileConverterBase* GetConverter() = 0;

    // May be called from any thread. A cancel holds until a run ends, so one
    // that arrives before Detect starts ends that run at once.
    void Cancel() { cancel_.store(1); }
    void ClearCancel() { cancel_.store(0); }
    bool IsCancelled() const { return cancel_.load() != 0; }
    float GetProgress() const { return progress_.load(); }
    uint32_t GetTargetRate() const { return targetRate_; }
    const std::atomic<int32_t>& GetCancelFlag() const { return cancel_; }

protected:
    std::atomic<int32_t> cancel_{0};
    std::atomic<float> progress_{0.0f};
    CAudioPlayerInput* reader_ = nullptr;
    uint32_t targetRate_ = 44100;
};

// One pass: the whole song through the file converter into a peak sink.
class CNormalizeGainDetectPcm : public CNormalizeGainDetectProcessBase {
public:
    bool Init(CAudioPlayerInput* reader, uint32_t targetRate) override;
    float Detect() override;
    CAudioFileConverterBase* GetConverter() override { return converter_.get(); }

protected:
    // Clears progress (a pending cancel stays), resets the sink, rewinds, and
    // sets the chain's gain to 0 dB; returns the gain it had.
    float StartMeasuring();
    // Progress 100 unless cancelled, rewinds, and puts the chain's gain back.
    // Takes the cancel, which ends with its run; returns whether it was set.
    bool StopMeasuring(float rememberedGain);
    // Resets the file converter's own rate converter for a range starting at `position`.
    void StartConverter(int64_t position);
    // Converts block by block until `end` (exclusive; negative: the song's
    // end), the data ends or a cancel.
    void ConvertUntil(int64_t end);

    std::unique_ptr<CAudioFileConverterPcmOutput> converter_;
    std::unique_ptr<CPeakValueDetectVirtualFile> sink_;
};

// Locate the peak with a fast converter, then convert again exactly around it.
class CNormalizeGainDetectPcmFsConversion : public CNormalizeGainDetectPcm {
public:
    float Detect() override;
    static constexpr int32_t kReaderWaitLimitMs = 10000;
    // Stops the reader's background preparation and waits (polling every
    // 500 ms) until it has stopped, `cancel` is set or `limitMs` have passed.
    // True when the reader is ready (or there is none).
    static bool WaitForReader(CAudioPlayerInput* reader, const std::atomic<int32_t>& cancel,
                              int32_t limitMs = kReaderWaitLimitMs);
};

// DSD songs: fades measured exactly, the rest scanned for its loudest stretches.
class CNormalizeGainDetectDsdToPcm : public CNormalizeGainDetectPcm {
public:
    float Detect() override;
    // Converts [a, b) exactly (widened for the converter's latency).
    void MeasureRange(int64_t a, int64_t b);
    void Scan(int64_t from, int64_t to);
};

class CNormalizeGainDetect {
public:
    CNormalizeGainDetect() = default;
    virtual ~CNormalizeGainDetect() = default;
    CNormalizeGainDetect(const CNormalizeGainDetect&) = delete;
    CNormalizeGainDetect& operator=(const CNormalizeGainDetect&) = delete;

    // Chooses the detector for the song and the export rate; false without a
    // reader or when the detector cannot be set up.
    // Detect: the song's gain unchanged when cancelled (also by a Cancel made
    // before it started) or when the reader never stops preparing.
    bool SetSource(CAudioPlayerInput* reader, uint32_t targetRate);
    float Detect();
    float GetProgress() const;
    void Cancel();
    CAudioFileConverterBase* GetConverter();
    // Which detector SetSource chose; null without one.
    CNormalizeGainDetectProcessBase* GetDetector() const { return detector_.get(); }

private:
    std::unique_ptr<CNormalizeGainDetectProcessBase> detector_;
    CAudioPlayerInput* reader_ = nullptr;
};
