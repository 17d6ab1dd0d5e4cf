#pragma once
// The master volume in its two modes: a software gain on the current
// transport, or, while the 2-channel DAC records or monitors, the DAC's own
// volume (steps 71 to 254 sent over its MIDI control). The slider keeps one
// position per mode; a volume the DAC reports moves the slider without
// being sent back.
//
// The slider's listener runs on the thread that set it; the rest on the
// message thread.

#include <player/app/host/CLXHost.h>

#include <functional>
#include <memory>
#include <string>

namespace Lumivex {

class DeviceVolume {
public:
    struct Hooks {
        // The open output device is the 2-channel DAC.
        std::function<bool()> outputIsTwoChannelDac;
        // Sends a volume step to the DAC.
        std::function<void(int step)> sendVolume;
    };
    static constexpr int kLowestStep = 71, kHighestStep = 254;

    DeviceVolume(LXParameterManager& registry, CLXHost& host, Hooks hooks);
    ~DeviceVolume();
    DeviceVolume(const DeviceVolume&) = delete;
    DeviceVolume& operator=(const DeviceVolume&) = delete;

    // true: software volume; false: the DAC's own, when the DAC is the output.
    void setVolumeMode(bool software);
    bool isSoftwareMode() const { return software_; }
    // The DAC reported a volume step: the slider follows while a take records
    // (the first report after the start is ignored).
    void applyDeviceVolume(int step);

    // The step of a slider position in device mode, and its text.
    static int stepOf(double position);
    static std::string deviceText(double position);
    // The slider position of a reported step.
    static double positionOf(int step);

private:
    class Listener;
    void onVolume(double position);
    LXParameter* find(std::string_view name) const { return registry_.getParameter(name); }

    LXParameterManager& registry_;
    CLXHost& host_;
    Hooks hooks_;
    std::unique_ptr<Listener> listener_;
    bool software_ = true;
    double softwareVolume_ = 1.0, deviceVolume_ = 1.0;
    bool sendToDevice_ = true;
    bool firstReportSeen_ = false;
};

}  // namespace Lumivex
