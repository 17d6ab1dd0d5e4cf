#include <studio/engine/recorder/NerixRecorder.h>

#include <cmath>
#include <cstring>

namespace Nerix {

NerixTransportMeter::NerixTransportMeter(uint16_t channels)
    : channels_(channels), meter_(std::make_unique<DsdPeakMeter>(channels)), measuredDc_(channels) {}

NerixTransportMeter::~NerixTransportMeter() = default;

int NerixTransportMeter::process(const uint8_t* const* inputs, uint8_t* const* outputs, int sampleCount) {
    if (sampleCount <= 0) return 0;
    const uint32_t bytes = uint32_t(sampleCount) / 8;
    for (uint16_t c = 0; c < channels_; ++c)
        if (outputs[c] && inputs[c] && outputs[c] != inputs[c]) std::memcpy(outputs[c], inputs[c], bytes);
    // The meter reads what was passed through, so every output must exist.
    bool allOutputs = true;
    for (uint16_t c = 0; c < channels_; ++c) allOutputs = allOutputs && outputs[c] != nullptr;
    const uint8_t* const* metered = allOutputs ? outputs : const_cast<uint8_t* const*>(inputs);
    if (getDcOffsetCorrection() && deviceDcOffset_ != 0.0f) {
        // The offset the driver family is known to add is taken off an input
        // whose measured DC is about that offset (within half of it); any
        // other input (a silent one, another device under the same driver)
        // is metered as it is.
        measuredDc_.accumulate(metered, bytes * 8);
        for (uint16_t c = 0; c < channels_; ++c) {
            const double measured = measuredDc_.getDcOffset(c);
            const bool carried = std::fabs(measured - deviceDcOffset_) < std::fabs(deviceDcOffset_) / 2;
            meter_->setDcOffset(c, carried ? deviceDcOffset_ : 0.0f);
        }
    }
    meter_->process(1.0f, metered, bytes * 8);
    return sampleCount;
}

// Until the input shows that it carries the device's offset (see process),
// none is taken off.
void NerixTransportMeter::applyDcOffsets() {
    for (uint16_t c = 0; c < channels_; ++c) meter_->setDcOffset(c, 0.0f);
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
