/*
 * Keeps one volume slider working in two modes: as the host's software gain, or as a step sent to
 * a two-channel DAC. A slider change reaches onVolume through the listener, which either remembers
 * it or turns it into a step for the sendVolume hook. Reports from the device arrive in
 * applyDeviceVolume and can move the slider without being echoed. setVolumeMode swaps the two
 * remembered positions, softwareVolume_ and deviceVolume_.
 */
#include <player/app/host/DeviceVolume.h>

#include <player/parameters/names/ParameterNames.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Lumivex {

namespace N = ParameterName;

// Holds its owner by reference, so it must be taken off the parameter before the owner goes.
class DeviceVolume::Listener final : public ParameterBase::Listener {
public:
    explicit Listener(DeviceVolume& owner) : owner_(owner) {}
    void valueChanged(ParameterBase& p) override { owner_.onVolume(p.getValue().asFloat()); }

private:
    DeviceVolume& owner_;
};

DeviceVolume::DeviceVolume(LXParameterManager& registry, CLXHost& host, Hooks hooks)
    : registry_(registry), host_(host), hooks_(std::move(hooks)), listener_(std::make_unique<Listener>(*this)) {
    if (auto* volume = find(N::MasterVolume::Volume)) {
        softwareVolume_ = volume->getValue().asFloat();
        volume->addListener(listener_.get());
    }
}

DeviceVolume::~DeviceVolume() {
    if (auto* volume = find(N::MasterVolume::Volume)) volume->removeListener(listener_.get());
    host_.setSoftwareVolumeMode(true);
}

int DeviceVolume::stepOf(double v) {
    // Position 0.5 gives 183 * 0.5^0.4, about 138.69, so the step is 138 above kLowestStep. From
    // 1.0 up the curve is left for 254, before the cap at kHighestStep.
    const double level = v >= 1.0 ? 254.0 : v > 0.0 ? 183.0 * std::exp(std::log(v) / 2.5) : 0.0;
    // The slider holds a float: a position made from a step comes back a
    // hair below it, and must still give that step.
    return std::min(static_cast<int>(std::floor(level + 1e-4)) + kLowestStep, kHighestStep);
}

std::string DeviceVolume::deviceText(double v) {
    if (v <= 0.0) return "Mute";
    char text[32];
    // One step is half a decibel: step 191 reads 0.0dB and step 101 reads -45.0dB.
    std::snprintf(text, sizeof text, "%3.1fdB", (stepOf(v) - 1) * 0.5 - 95.0);
    return text;
}

double DeviceVolume::positionOf(int step) {
    // Steps below the curve's lowest are its lowest.
    if (step <= 0) return 0.0;
    const double s = std::clamp(step, kLowestStep, kHighestStep);
    // The inverse of stepOf's curve: 138 above kLowestStep gives (138 / 183)^2.5, about 0.494.
    return std::pow((s - kLowestStep) / 183.0, 2.5);
}

void DeviceVolume::onVolume(double v) {
    if (software_) {
        softwareVolume_ = v;  // the host's own listener applies the gain
        return;
    }
    const int step = stepOf(v);
    if (sendToDevice_) {
        if (hooks_.sendVolume) hooks_.sendVolume(step);
    } else {
        sendToDevice_ = true;  // that change came from the DAC
    }
    if (auto* text = find(N::MasterVolume::VolumeText)) text->setValue(ParameterValue::fromString(deviceText(v)));
}

void DeviceVolume::setVolumeMode(bool software) {
    if (software == software_) return;
    auto* volume = find(N::MasterVolume::Volume);
    auto* visible = find(N::MasterVolume::Input_Visible);
    const double v = volume ? volume->getValue().asFloat() : 1.0;
    const bool dac = hooks_.outputIsTwoChannelDac && hooks_.outputIsTwoChannelDac();
    if (dac) {
        // The mode asked for (each mode keeps its own slider position).
        software_ = software;
        host_.setSoftwareVolumeMode(software);
        if (!software) {
            softwareVolume_ = v;
            if (volume) volume->setValue(ParameterValue::fromFloat(static_cast<float>(deviceVolume_)));
            if (visible) visible->setValue(ParameterValue::fromInt(1));
        } else {
            deviceVolume_ = v;
            if (volume) volume->setValue(ParameterValue::fromFloat(static_cast<float>(softwareVolume_)));
            if (visible) visible->setValue(ParameterValue::fromInt(0));
        }
        return;
    }
    // With no two-channel DAC the volume is software, whichever mode was asked for.
    software_ = true;
    host_.setSoftwareVolumeMode(true);
    if (volume) volume->setValue(ParameterValue::fromFloat(static_cast<float>(softwareVolume_)));
    if (visible) visible->setValue(ParameterValue::fromInt(0));
}

void DeviceVolume::applyDeviceVolume(int step) {
    // The first report is dropped: it changes neither the slider nor deviceVolume_.
    if (!firstReportSeen_) {
        firstReportSeen_ = true;
        return;
    }
    deviceVolume_ = positionOf(step);
    const bool dac = hooks_.outputIsTwoChannelDac && hooks_.outputIsTwoChannelDac();
    if (!dac || !host_.isTransportBusy()) return;
    // Cleared before setValue, so that onVolume does not send the device its own step back.
    sendToDevice_ = false;
    if (auto* volume = find(N::MasterVolume::Volume))
        volume->setValue(ParameterValue::fromFloat(static_cast<float>(deviceVolume_)));
}

}  // namespace Lumivex
