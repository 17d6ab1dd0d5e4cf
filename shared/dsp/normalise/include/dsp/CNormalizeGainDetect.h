#pragma once
// Normalise analysis: finds the gain that brings a song's highest sample,
// after its own control chain and the rate conversion an export applies, to
// -0.25 dBFS. Three detectors: one full conversion; a fast locate pass
// followed by an exact pass around the peak; and for DSD songs exact ends
// with a cheap DSD level scan that picks the stretches to convert exactly.
#include <audiofile/AudioFileBase.h>
#include <dsp/CAudioFileConverter.h>
#include <dsp/CPeakValueDetectVirtualFile.h>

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

    // May be called from any thread.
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
    // Clears progress and cancel, resets the sink, rewinds, and sets the
    // chain's gain to 0 dB; returns the gain it had.
    float StartMeasuring();
    // Progress 100 unless cancelled, rewinds, and puts the chain's gain back.
    void StopMeasuring(float rememberedGain);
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
    // Stops the reader's background preparation and waits (polling every
    // 500 ms) until it has stopped or `cancel` is set.
    static void WaitForReader(CAudioPlayerInput* reader, const std::atomic<int32_t>& cancel);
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
