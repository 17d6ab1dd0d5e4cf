#pragma once
// Measures every track of a recording or import in 5 ms windows, appends the
// window's extremes to each track's overview file, keeps the per-track peak
// values for the meters and accumulates the DC offsets.
#include <studio/engine/waveform/AudioThumbnailFileWrite.h>
#include <studio/engine/dsdmeter/DsdMeters.h>
#include <shared/signal/lock/CCriticalSection.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Nerix {

class DsdWaveformWriter {
public:
    static constexpr uint32_t kSettleLimit = 50;
    static constexpr uint32_t kLevelHistoryBytes = 8192;

    // flushIntervalMs: 0 for recordings (flush on every call), 250 for imports.
    DsdWaveformWriter(uint16_t channels, uint32_t flushIntervalMs);
    virtual ~DsdWaveformWriter();
    DsdWaveformWriter(const DsdWaveformWriter&) = delete;
    DsdWaveformWriter& operator=(const DsdWaveformWriter&) = delete;

    void reset();
    void setSampleRate(uint32_t rateHz);
    void setDcOffset(float offset);
    bool openFiles(const std::vector<std::string>& paths);
    bool attachFiles(const std::vector<CAbstractFile*>& files);
    bool start();
    // These three are false when a point or header write of any file failed.
    [[nodiscard]] bool stop();
    [[nodiscard]] bool closeFiles();
    [[nodiscard]] bool flushIfDue();
    void process(const uint8_t* const* channels, uint32_t samples);
    void getDcOffsets(float* out) const;

    bool isRunning() const { return running_; }
    uint16_t getNumChannels() const { return uint16_t(writers_.size()); }
    const PeakValues& getPeakValues(uint16_t channel) const { return *peaks_[channel]; }
    float getMeterLevel(uint16_t channel) const { return meterLevels_[channel]; }
    void setMeterLevel(uint16_t channel, float db) { meterLevels_[channel] = db; }
    uint32_t getSettleCount() const { return settleCount_; }
    uint32_t getSamplesPerPoint() const { return samplesPerPoint_; }
    const AudioThumbnailFileWrite& getFileWriter(uint16_t channel) const { return *writers_[channel]; }

private:
    std::unique_ptr<DsdDcOffsetDetector> dc_;
    std::unique_ptr<DsdPeakLevelDetector> level_;
    std::vector<std::unique_ptr<AudioThumbnailFileWrite>> writers_;
    std::vector<std::unique_ptr<PeakValues>> peaks_;
    std::vector<float> meterLevels_;
    std::unique_ptr<CCriticalSection> lock_;
    uint32_t sampleRate_ = 2822400;
    uint32_t windowFill_ = 0;
    uint32_t samplesPerPoint_ = 14112;
    uint32_t flushIntervalMs_;
    std::atomic<bool> running_{false};
    uint32_t settleCount_ = 0;
    uint32_t settleLimit_ = kSettleLimit;
};

}  // namespace Nerix
