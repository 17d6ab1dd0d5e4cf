#pragma once
// Plays a recorded multitrack project to the device as raw DSD bytes.
//
// Three threads: the reader (priority 3) keeps an 8 MiB ring per channel
// filled from the track files; the render thread (priority 10) turns ring data
// into the next device block (gain, transport and range fades, output stage,
// meters); the device thread copies the block prepared during the previous
// callback and wakes the render thread, so it never waits for the disk and
// the output is one device block late.
//
// State, fade level and direction, seek target, previews and positions are
// atomics: the message thread changes states (start, stop, locate, previews),
// the render thread advances fades and states 2 to 4, the reader completes
// seeks and finishes. Contested transitions are compare-and-swap, so a start
// that meets the end of a fade-out is never lost.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <studio/engine/transport/AudioTransport.h>
#include <shared/support/CThread.h>
#include <studio/engine/dsdmeter/DsdBuffer.h>
#include <studio/engine/dsdmeter/DsdMeters.h>
#include <studio/engine/filesets/NerixPlayerInput.h>
#include <shared/signal/lock/CCriticalSection.h>

namespace Nerix {

class CRingBufferDsd;

// The last step before the device: turns the wide signal back into DSD
// bytes, per channel bit-exact (wide state 1), idle (state 0) or re-modulated
// (state 2), switching without clicks.
class NerixPlayerOutputStage {
public:
    virtual ~NerixPlayerOutputStage() = default;
    // Renders `samples` of every channel of `wide` into outputs[channel].
    virtual uint32_t process(DsdWideBuffer& wide, uint8_t* const* outputs, uint32_t samples) = 0;
    // Every channel adjuster back to its start state.
    virtual void resetAdjusters() = 0;
    // 0 while the channel passes the idle output, 1 bit-exact, 2 re-modulated.
    virtual int getChannelMode(uint16_t channel) = 0;
    // Whether the channel's modulator reached its limits since the last call.
    virtual bool checkOverload(uint16_t channel) = 0;
};

using NerixPlayerOutputStageFactory = std::function<std::unique_ptr<NerixPlayerOutputStage>(uint16_t channels)>;

// The studio's playback stage (VirtualTchip over the multichannel output
// engine): what the programs play through.
std::unique_ptr<NerixPlayerOutputStage> makeVirtualTchipStage(uint16_t channels);

class NerixPlayer : public AudioTransport, public CThread {
public:
    enum State : int32_t {
        kStopped = 0,
        kPlaying = 1,
        kPlayFrom = 2,
        kPlayTo = 3,
        kFadeToStop = 4,
        kFadeSeekStop = 5,
        kFadeSeekPlay = 6,
        // Stopped, while the stopped or finished event goes out: kStopped is
        // published only after it, so whoever sees kStopped has had the event.
        kStopping = 7,
    };
    static constexpr uint32_t kReadBlockSamples = 32768;   // 4096 bytes per channel
    static constexpr uint32_t kRenderStepSamples = 4096;   // 512 bytes per channel
    static constexpr uint32_t kInitialDeviceBlock = 65536;
    // A full ring: no room for another 4096-byte read.
    static constexpr uint32_t kPrimedBytes = 8u * 1024 * 1024 - 4096;
    static constexpr int32_t kReaderPriority = 3;
    static constexpr int32_t kRenderPriority = 10;

    // The render thread: prepares the next device block while the device
    // plays the current one.
    class AsyncProcessor : public CThread {
    public:
        AsyncProcessor(NerixPlayer& player, uint16_t channels);
        ~AsyncProcessor() override;
        // Device thread: copies the prepared block and wakes the render thread.
        void deviceSide(uint8_t* const* outputs, int sampleCount);
        void Run() override;
        // Message thread: makes room for device blocks of this size, so the
        // device thread never allocates.
        void reserve(uint32_t samples);
        // False when the thread had to be abandoned.
        bool stopThread();
        void setStopTimeout(uint32_t milliseconds) { SetStopTimeout(milliseconds); }
        // Blocks rendered so far (the device side can wait for the next one).
        uint64_t renderedBlocks() const { return rendered_.load(); }
        // True when a device callback now would take a block rendered since
        // the last one it took (otherwise it waits for the render thread).
        bool hasNextBlock() const {
            const uint64_t copied = copied_.load();
            return copied == 0 || rendered_.load() != copied;
        }
        // Callbacks that found no new block in time and played idle instead.
        uint64_t lateBlocks() const { return late_.load(); }

    private:
        friend class NerixPlayer;
        CCriticalSection blockLock_;
        std::unique_ptr<DsdBuffer> block_;
        uint32_t blockSamples_ = kInitialDeviceBlock;
        NerixPlayer& player_;
        const uint16_t channels_;
        std::atomic<uint64_t> rendered_{0};
        std::atomic<uint64_t> copied_{0};  // written by the device thread: the render count last played
        std::atomic<uint64_t> late_{0};
    };

    NerixPlayer(uint16_t channels, const NerixPlayerOutputStageFactory& outputStage);
    ~NerixPlayer() override;

    // Not owned. False (and no input) without an input or when its channel
    // count differs; outputChannels 0 means all channels.
    bool setInput(NerixPlayerInput* input, uint16_t outputChannels);
    void reset();
    // Ends both threads. False when one ignored its stop and was abandoned:
    // it still runs on this object and the input, so the owner must then
    // leave both alive.
    bool shutdown();
    bool hasAbandonedThread() const { return abandoned_.load(); }
    // Tests shorten the wait for the reader and render threads.
    void setThreadStopTimeout(uint32_t milliseconds);

    int process(const uint8_t* const* inputs, uint8_t* const* outputs, int sampleCount) override;
    void start() override;
    void stop() override;
    void stopAndRewind() override;
    bool isPlaying() const override { return state_.load() != kStopped; }
    bool isAtStart() const override;
    void locate(const AudioTime& target) override;
    AudioTime getPosition() const override { return playPosition(); }
    AudioTime getLength() const override { return length_.load(); }
    void setDcOffsetCorrection(bool on) override;
    void getPeakLevels(float* levels) override;
    double getBufferFill() const override;

    virtual bool isPlayingFrom() const { return state_.load() == kPlayFrom; }
    virtual bool isPlayingTo() const { return state_.load() == kPlayTo; }
    virtual void locateNow(int64_t target);

    void setPlayRange(const AudioTime& start, const AudioTime& end);
    void setFadeRange(const AudioTime& fadeInLength, const AudioTime& fadeOutLength);
    void setGain(float gain);
    void setOutputChannelCount(uint16_t channels);
    void setMeterLatency(uint32_t samples);
    void startPlayFrom();
    void startPlayTo();
    bool isOutputStageSettled();
    int getChannelOutputMode(uint16_t channel);
    bool checkChannelOverload(uint16_t channel);
    void reserveDeviceBlock(uint32_t samples) { renderer_->reserve(samples); }
    uint64_t getRenderedBlocks() const { return renderer_->renderedBlocks(); }
    bool hasNextBlock() const { return renderer_->hasNextBlock(); }
    uint64_t getLateBlocks() const { return renderer_->lateBlocks(); }
    // Times the ring ran dry before the files did (each re-primes the player).
    uint64_t getUnderruns() const { return underruns_.load(); }

    void Run() override { readerRun(); }

    uint16_t getNumChannels() const { return channels_; }
    int32_t getState() const { return state_.load(); }
    float getFadeLevel() const { return fadeLevel_.load(); }
    bool isPriming() const { return priming_.load(); }
    int64_t getRangeStart() const { return rangeStart_.load(); }
    int64_t getReadEnd() const { return readEnd_.load(); }

private:
    int64_t playPosition() const;
    uint32_t renderBlock(uint8_t* const* channels, uint32_t count);
    uint32_t renderFromRing(uint8_t* const* channels, uint32_t count, uint32_t offset);
    void renderIdle(uint8_t* const* channels, uint32_t count, uint32_t offset);
    void destinations(uint8_t* const* channels, uint32_t offsetSamples);
    void feedMeter(float scale, const uint8_t* const* channels, uint32_t samples);
    void readerRun();
    uint32_t fillRing();
    bool transition(int32_t from, int32_t to) { return state_.compare_exchange_strong(from, to); }
    // Ends a run that is in state from: kStopping, then beforeEvent, the
    // event, and kStopped last. False (nothing done) when the state was not from.
    template <class BeforeEvent>
    bool stopWithEvent(int32_t from, void (AudioTransport::*event)(), BeforeEvent beforeEvent) {
        if (!transition(from, kStopping)) return false;
        beforeEvent();
        (this->*event)();
        state_.store(kStopped);
        return true;
    }

    const uint16_t channels_;
    std::unique_ptr<AsyncProcessor> renderer_;
    NerixPlayerInput* input_ = nullptr;
    std::unique_ptr<CRingBufferDsd> ring_;
    // Orders ring reads (render) against ring writes and locates (reader,
    // message thread).
    std::unique_ptr<CCriticalSection> ringLock_;
    // Orders every use of the input: the reader's reads and a locate's seek.
    std::unique_ptr<CCriticalSection> inputLock_;
    // Orders the render thread's metering against configuration and queries.
    std::unique_ptr<CCriticalSection> meterLock_;
    // Orders the range fades' configuration against the render thread.
    std::unique_ptr<CCriticalSection> fadeLock_;
    std::unique_ptr<DsdPeakMeter> meter_;
    std::unique_ptr<DsdBuffer> readBlock_;
    std::unique_ptr<DsdBuffer> renderBlock_;
    std::unique_ptr<DsdWideBuffer> wide_;
    std::unique_ptr<DsdFilter> filter_;
    std::unique_ptr<NerixPlayerOutputStage> stage_;
    FadeCoeffCalculate rangeFades_;
    std::vector<uint8_t> spare_;
    std::vector<uint8_t*> destinations_;
    std::vector<const uint8_t*> meterIdle_;

    std::atomic<uint16_t> outputChannels_;
    std::atomic<int64_t> length_{0};
    std::atomic<uint32_t> rate_{2822400};
    std::atomic<int64_t> samplesLeft_{0};
    std::atomic<int64_t> basePosition_{0};
    std::atomic<int64_t> playedSinceLocate_{0};
    std::atomic<int64_t> rangeStart_{0};
    std::atomic<int64_t> readEnd_{0};
    std::atomic<bool> priming_{false};
    std::atomic<int32_t> state_{kStopped};
    std::atomic<float> gain_{1.0f};
    std::atomic<bool> filterResetPending_{false};
    std::atomic<float> fadeStep_{0.0f};
    std::atomic<float> fadeLevel_{0.0f};
    std::atomic<float> fadeDirection_{0.0f};
    std::atomic<int64_t> seekTarget_{0};
    std::atomic<uint32_t> settledCount_{0};
    std::atomic<int64_t> previewStart_{0};
    std::atomic<int64_t> previewEnd_{0};
    uint32_t meterRate_ = 2822400;
    std::atomic<uint64_t> underruns_{0};
    std::atomic<bool> abandoned_{false};
};

}  // namespace Nerix
