#pragma once
// The player for a device that runs at a DSD rate. DSD sources stay DSD and
// reach the device bit for bit while nothing alters them; PCM sources, and
// DSD sources whose gain, fades or rate change, are modulated. Every stop,
// seek and start goes through the command ring so the output ramps to
// silence before it jumps. The device's output buffers carry DSD bytes (one
// byte per 8 frames) behind the float pointers of Process.
#include <player/engine/players/CAudioFilePlayerBase.h>
#include <player/engine/players/CPlayerStatusPool.h>
#include <player/engine/players/DsdOutputBuffering.h>

#include <shared/dsp/output/CDsdOutputControl.h>

namespace Lumivex {

class CAudioFilePlayerDsdOutputX final : public CAudioFilePlayerBase {
public:
    static constexpr uint32_t kPreBufferBytes = 0x100000;
    static constexpr uint32_t kPreBufferBytesCdRom = 0x300000;
    static constexpr uint32_t kChunk = 4096;

    explicit CAudioFilePlayerDsdOutputX(uint16_t channels = 2);
    ~CAudioFilePlayerDsdOutputX() override;

    uint32_t Process(const float* const* inputs, float* const* outputs, uint32_t frames) override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void FastForward() override;
    void Rewind() override;
    void PlayFrom() override;
    void PlayTo() override;
    double Locate(double seconds) override;
    bool IsRunning() const override;
    bool IsStoppedAtStart() const override;
    bool IsPlayingFrom() const override;
    bool CheckChannelOverload(int channel) override;
    double GetPosition() const override;
    double GetBufferFill() const override { return ring_.GetFillPercent(); }
    bool IsRepeatAtEnd() const override;
    bool WaitForOutputIdle() override;
    void Close() override;
    double SetOutputSampleRate(double rate) override;

    CDsdPlayerDynamicControl& GetDsdControl() { return *dsdControl_; }
    const CAudioFilePlayerDsdOutputBufferingBase* GetStrategy() const { return strategy_.get(); }
    const CPlayerStatusPoolLX& GetCommandRing() const { return commands_; }
    // Every channel's output showed the idle pattern after the last callback.
    bool IsOutputIdle() const { return outputIdle_.load(); }
    uint32_t GetDelayLimit() const { return delayLimit_.load(); }
    // The channel mode chosen for the last chunk (0 idle, 1 direct, 2 modulated).
    int GetLastChannelMode() const { return lastMode_.load(); }

protected:
    void Run() override;
    void Start() override;
    uint32_t Render(float* const* outputs, uint32_t frames) override;
    uint32_t PlaySpanFrom(float* const* outputs, uint32_t frames) override;
    uint32_t PlaySpanTo(float* const* outputs, uint32_t frames) override;
    void SetupConversion(bool quality) override;
    uint32_t FillSilence(float* const* outputs, uint32_t frames, uint32_t offset) override;
    bool IsAtEnd() const override;

private:
    // One fill of the ring; waits (from wake count `seen` on) when the source gives nothing.
    void FillStep(uint32_t seen);
    void Reposition(double seconds);
    void EndOfSource();
    // Executes queued commands; true when the callback is to stay silent.
    bool PrepareCallback(uint32_t frames);
    void ProcessCommands(uint32_t frames);
    bool ChannelsIdle();
    void ResetOutputStage();

    CDsdPlayerDynamicControl* dsdControl_;
    CRingBufferUnit ring_;
    CSwitchedDsdOutputMultiCh output_;
    CSimpleBufferPcm renderBuffer_;
    CPlayerStatusPoolLX commands_;
    std::unique_ptr<CAudioFilePlayerDsdOutputBufferingBase> strategy_;
    std::atomic<uint32_t> preBufferThreshold_{kPreBufferBytes};
    std::atomic<bool> sourceHasMore_{false};
    bool seekPending_ = false;  // audio callback only
    uint32_t delayCount_ = 0;   // audio callback only
    std::atomic<uint32_t> delayLimit_{197568};
    std::atomic<bool> outputIdle_{true};
    std::atomic<int> lastMode_{0};
};

}  // namespace Lumivex
