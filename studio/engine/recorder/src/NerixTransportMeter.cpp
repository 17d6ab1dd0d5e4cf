#include <studio/engine/recorder/NerixRecorder.h>

#include <cstring>

namespace Nerix {

NerixTransportMeter::NerixTransportMeter(uint16_t channels)
    : channels_(channels), meter_(std::make_unique<DsdPeakMeter>(channels)) {}

NerixTransportMeter::~NerixTransportMeter() = default;

int NerixTransportMeter::process(const uint8_t* const* inputs, uint8_t* const* outputs, int sampleCount) {
    if (sampleCount <= 0) return 0;
    const uint32_t bytes = uint32_t(sampleCount) / 8;
    for (uint16_t c = 0; c < channels_; ++c)
        if (outputs[c] && inputs[c] && outputs[c] != inputs[c]) std::memcpy(outputs[c], inputs[c], bytes);
    // The meter reads what was passed through, so every output must exist.
    bool allOutputs = true;
    for (uint16_t c = 0; c < channels_; ++c) allOutputs = allOutputs && outputs[c] != nullptr;
    meter_->process(1.0f, allOutputs ? outputs : const_cast<uint8_t* const*>(inputs), bytes * 8);
    return sampleCount;
}

void NerixTransportMeter::applyDcOffsets() {
    for (uint16_t c = 0; c < channels_; ++c) meter_->setDcOffset(c, getDcOffsetCorrection() ? deviceDcOffset_ : 0.0f);
}

void NerixTransportMeter::setDcOffsetCorrection(bool on) {
    if (on == getDcOffsetCorrection()) return;
    AudioTransport::setDcOffsetCorrection(on);
    applyDcOffsets();
}

void NerixTransportMeter::getPeakLevels(float* levels) {
    for (uint16_t c = 0; c < channels_; ++c) levels[c] = meter_->getPeakDb(c);
}

void NerixTransportMeter::setSampleRate(int32_t rateHz) {
    if (rateHz <= 0 || uint32_t(rateHz) == rate_) return;
    rate_ = uint32_t(rateHz);
    meter_->setSampleRate(rate_);
}

void NerixTransportMeter::setDeviceDcOffset(float offset) {
    deviceDcOffset_ = offset;
    if (getDcOffsetCorrection()) applyDcOffsets();
}

}  // namespace Nerix
