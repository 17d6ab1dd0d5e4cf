#pragma once
// A track's waveform: 16-bit min/max points, one per samplesPerPoint source
// samples, filled from the track's overview file (again and again while a
// recording makes it grow, reading only the new points) or computed in the
// background from the track's DSDIFF file. Draws through a per-pixel cache
// that a growing file refills only from the column where its data ended.
//
// Locks: the thumbnail lock guards points, counts and the window; a level
// source's reader lock guards its reader. The order is always thumbnail lock,
// then reader lock; the background reader never holds its reader lock while
// it hands points to the thumbnail.
#include <shared/signal/lock/CCriticalSection.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Nerix {

class DsdWaveformManager;

class NerixThumbnail : public juce::AudioThumbnailBase {
public:
    // Milliseconds of a monotonic counter; the background reader's idle time runs on it.
    using Clock = std::function<juce::uint32()>;
    static constexpr int kDefaultSamplesPerPoint = 14112;
    static constexpr juce::uint32 kReaderIdleMs = 3000;
    static constexpr int kPointsPerBlock = 256;

    struct MinMaxPoint {
        int16_t min = 0, max = 0;
        bool isNonEmpty() const { return max > min; }
        // Levels on the +-1.0 scale; equal values still give a one-step point.
        void setFloat(float low, float high);
    };

    class ChannelData {
    public:
        std::vector<MinMaxPoint> points;
        // Smallest min and largest max of points [start, end) (cut to the
        // data); the empty marker (1, 0) for a negative start or empty range.
        MinMaxPoint getMinMax(int64_t start, int64_t end) const;
        int getPeak() const;
        void write(const MinMaxPoint* values, int64_t first, int count);
        void resize(int64_t count);

    private:
        friend class NerixThumbnail;
        mutable int peak_ = -1;
    };

    class LevelDataSource;
    class CachedWindow;

    NerixThumbnail(juce::AudioFormatManager& formats, juce::AudioThumbnailCache& cache, Clock clock = {});
    // On the shared manager's formats, cache and clock.
    explicit NerixThumbnail(DsdWaveformManager& manager);
    ~NerixThumbnail() override;

    void clear() override;
    bool setSource(juce::InputSource* newSource) override;
    void setReader(juce::AudioFormatReader* newReader, juce::int64 hashCode) override;
    // Reads an overview file. In incremental mode a file of the same channel
    // count and rate only appends (or drops) the points beyond those held.
    // Counts are bounded by the bytes the stream really holds.
    bool loadFrom(juce::InputStream& input) override;
    void saveTo(juce::OutputStream& output) const override;
    int getNumChannels() const noexcept override;
    double getTotalLength() const noexcept override;
    void drawChannel(juce::Graphics& g, const juce::Rectangle<int>& area, double startTimeSeconds,
                     double endTimeSeconds, int channelNum, float verticalZoomFactor) override;
    void drawChannels(juce::Graphics& g, const juce::Rectangle<int>& area, double startTimeSeconds,
                      double endTimeSeconds, float verticalZoomFactor) override;
    bool isFullyLoaded() const noexcept override;
    juce::int64 getNumSamplesFinished() const noexcept override;
    float getApproximatePeak() const override;
    void getApproximateMinMax(double startTime, double endTime, int channelIndex, float& minValue,
                              float& maxValue) const noexcept override;
    juce::int64 getHashCode() const override;

    void reset(int numChannels, double sampleRate, juce::int64 totalSamplesInSource) override;
    void addBlock(juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData, int startOffsetInBuffer,
                  int numSamples) override;

    void setIncrementalMode(bool on);
    void restartDrawingFrom(double seconds);
    // The track's DC offset as a fraction of full scale; positive moves the waveform down.
    void setVerticalOffset(double offset);
    double getVerticalOffset() const;
    // In incremental mode, the x up to which the last drawing found data
    // (the pane repaints only from there while a recording grows); else 0.
    int getDrawnWidth() const;
    void setReadingSuspended(bool suspended);

    // What tests and the pane inspect.
    int getSamplesPerPoint() const;
    int getPointCount() const;
    int64_t getNumPoints(int channel) const;
    MinMaxPoint getPoint(int channel, int64_t index) const;
    LevelDataSource* getLevelSource() const { return source_.get(); }
    const CachedWindow& getWindow() const { return *window_; }

private:
    friend class LevelDataSource;
    void clearChannelData();
    void createChannels(int64_t length);
    bool setDataSource(LevelDataSource* newSource);
    // values: channel after channel, `count` points each.
    void setLevels(const MinMaxPoint* values, int64_t firstPoint, int numChannels, int count);

    juce::AudioFormatManager& formats_;
    juce::AudioThumbnailCache& cache_;
    Clock clock_;
    std::unique_ptr<LevelDataSource> source_;
    std::unique_ptr<CachedWindow> window_;
    std::vector<std::unique_ptr<ChannelData>> channels_;
    int32_t samplesPerPoint_ = kDefaultSamplesPerPoint;
    int64_t totalSamples_ = 0, finishedSamples_ = 0;
    int32_t pointCount_ = 0;
    int32_t channelCount_ = 0;
    double sampleRate_ = 0;
    mutable CCriticalSection lock_;
};

// Reads levels from an audio source on the cache's time-slice thread, 256
// points at a time, and serves zoomed-in drawing straight from the file.
class NerixThumbnail::LevelDataSource : public juce::TimeSliceClient {
public:
    LevelDataSource(NerixThumbnail& owner, juce::AudioFormatReader* newReader, juce::int64 hash);
    LevelDataSource(NerixThumbnail& owner, juce::InputSource* source);
    ~LevelDataSource() override;

    // Creates the reader and takes length, channels and rate from it; drops
    // it again when nothing is left to read, else starts background reading.
    void initialise(juce::int64 samplesFinished);
    int useTimeSlice() override;
    // True once the last block was read.
    bool readNextBlock();
    void getLevels(juce::int64 startSample, int numSamples, juce::Array<juce::Range<float>>& levels);
    bool isFullyLoaded() const { return finished >= length; }
    bool hasReader() const;
    void setSuspended(bool on) { suspended = on; }

    juce::int64 length = 0, finished = 0;
    double sampleRate = 0;
    juce::uint32 channelCount = 0;
    juce::int64 hashCode = 0;

private:
    void createReader();

    NerixThumbnail& owner_;
    std::unique_ptr<juce::InputSource> source_;
    std::unique_ptr<juce::AudioFormatReader> reader_;
    mutable CCriticalSection readerLock_;
    std::atomic<juce::uint32> lastUseTime_{0};
    std::atomic<bool> suspended{false};
};

// The points of the columns last drawn, and where a growing file's data ended.
class NerixThumbnail::CachedWindow {
public:
    class UpdateInfo {
    public:
        virtual ~UpdateInfo() = default;
        float lastDrawnX = -1.0f;
        double resumeTime = 0.0;
        int resumeColumn = 0;
    };
    enum RefillState { valid = 0, refillAll = 1, refillFromResume = 2 };

    bool refillCache(int numPixels, double startTime, double endTime, double rate, int numChannels,
                     int samplesPerPoint, LevelDataSource* source,
                     const std::vector<std::unique_ptr<ChannelData>>& channels);
    const MinMaxPoint* column(int channel, int x) const { return &points[size_t(channel) * size_t(columnsCached) + size_t(x)]; }

    std::vector<MinMaxPoint> points;
    double cachedStart = 0.0, cachedTimePerPixel = 0.0;
    int channelsCached = 0, columnsCached = 0;
    int refillState = refillAll;
    float verticalOffset = 0.0f;
    bool incremental = false;
    UpdateInfo updateInfo;
    // The first column the last refill recomputed (-1 before any refill).
    int lastRefillFirstColumn = -1;
};

}  // namespace Nerix

namespace juce {
using NerixThumbnail = Nerix::NerixThumbnail;
}
