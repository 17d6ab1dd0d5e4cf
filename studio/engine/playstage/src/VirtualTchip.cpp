/*
 * Copies each channel's state from the wide buffer into the output engine, then lets the engine
 * produce the block, on the calling thread alone or split with a second one. A split block is a
 * strict handshake: the arguments are stored, the helper is woken, both halves run, and the caller
 * waits before it returns.
 */
#include <studio/engine/playstage/VirtualTchip.h>

#include <algorithm>

namespace Nerix {

VirtualTchip::VirtualTchip(uint16_t channels)
    : channels_(channels), output_(std::make_unique<CSwitchedDsdOutputMultiCh>(channels)) {
    // The helper reaches the engine through this object, so output_ has to exist before it starts.
    if (channels > 4) dual_ = std::make_unique<DualProcessor>(*this);
}

VirtualTchip::~VirtualTchip() {
    // The second thread goes first so that it can never touch a deleted engine.
    dual_.reset();
    output_.reset();
}

int VirtualTchip::Process(DsdWideBuffer& wide, uint8_t* const* outputs, int samples) {
    // The smaller count keeps both sides in range: a 2-channel stage fed 6 channels reads states 0
    // and 1 only.
    const uint16_t channels = std::min(channels_, wide.getNumChannels());
    for (uint16_t c = 0; c < channels; ++c) output_->SetChannelMode(wide.state(c), c);
    if (dual_) return dual_->Run(wide.channelPointers(), outputs, samples);
    return output_->Process(wide.channelPointers(), outputs, samples);
}

void VirtualTchip::Reset() {
    for (int g = 0; g < output_->GroupCount(); ++g) output_->Group(g).ResetAll();
}

int VirtualTchip::GetChannelMode(int channel) {
    if (output_->IsChannelMode0(channel)) return 0;
    if (output_->IsChannelMode1(channel)) return 1;
    return 2;
}

bool VirtualTchip::CheckOverload(int channel) { return output_->CheckChannelOverload(channel); }

VirtualTchip::DualProcessor::DualProcessor(VirtualTchip& owner) : owner_(owner) { Start(kSecondThreadPriority); }

VirtualTchip::DualProcessor::~DualProcessor() {
    try {
        Stop();
    } catch (const CThreadException&) {
        // Abandoned: it only ever waits for its wake event between blocks.
    }
}

int VirtualTchip::DualProcessor::Run(const float* const* inputs, uint8_t* const* outputs, int samples) {
    CSwitchedDsdOutputMultiCh& engine = *owner_.output_;
    if (!IsRunning()) {
        // No second thread to hand over to: do both halves here rather than wait forever.
        const int a = engine.ProcessFrom(inputs, outputs, samples, 0);
        const int b = engine.ProcessFrom(inputs, outputs, samples, 4);
        return std::min(a, b);
    }
    // These plain fields have no lock: they are written before Wake() and stay untouched until
    // done_ is signalled.
    inputs_ = inputs;
    outputs_ = outputs;
    samples_ = samples;
    Wake();
    const int mine = engine.ProcessFrom(inputs, outputs, samples, 0);
    done_.Wait();
    // result_ may be read only after the wait; the smaller count is what both halves have
    // produced.
    return std::min(mine, result_);
}

void VirtualTchip::DualProcessor::Run() {
    for (;;) {
        WaitForWake();
        // Checked before the block fields are used, since a wake during shutdown brings no new
        // block.
        if (IsStopRequested()) return;
        result_ = owner_.output_->ProcessFrom(inputs_, outputs_, samples_, 4);
        done_.Set();
    }
}

}  // namespace Nerix
