#pragma once
// The last step of the studio's DSD player before the device: each block of
// the wide buffer goes back to DSD bytes, per channel bit-exact (as read),
// idle (silent) or re-modulated (scaled, faded or filtered), through the
// click-free multichannel output engine. Above four channels a second thread
// takes the groups of channels 4-7, 12-15, ... while the render thread does
// 0-3, 8-11, ...
#include <shared/dsp/output/CDsdOutputControl.h>
#include <shared/support/CThread.h>
#include <studio/engine/dsdmeter/DsdBuffer.h>
#include <memory>

namespace Nerix {

class VirtualTchip {
public:
    static constexpr int32_t kSecondThreadPriority = 5;

    explicit VirtualTchip(uint16_t channels);
    virtual ~VirtualTchip();
    VirtualTchip(const VirtualTchip&) = delete;
    VirtualTchip& operator=(const VirtualTchip&) = delete;

    // Sets each channel's mode from its wide state, then produces `samples`
    // bits per channel into the outputs; returns the samples produced.
    int Process(DsdWideBuffer& wide, uint8_t* const* outputs, int samples);
    // Every group back to its start state (all channels idle).
    void Reset();
    int GetChannelMode(int channel);
    bool CheckOverload(int channel);

    bool HasSecondThread() const { return dual_ != nullptr; }
    CSwitchedDsdOutputMultiCh& Output() { return *output_; }

    class DualProcessor : public CThread {
    public:
        explicit DualProcessor(VirtualTchip& owner);
        ~DualProcessor() override;
        // Returns when both halves of the block are done.
        int Run(const float* const* inputs, uint8_t* const* outputs, int samples);
        void Run() override;

    private:
        VirtualTchip& owner_;
        CWaitableEvent done_;
        const float* const* inputs_ = nullptr;
        uint8_t* const* outputs_ = nullptr;
        int samples_ = 0;
        int result_ = 0;
    };

private:
    uint16_t channels_;
    std::unique_ptr<CSwitchedDsdOutputMultiCh> output_;
    std::unique_ptr<DualProcessor> dual_;
};

}  // namespace Nerix
