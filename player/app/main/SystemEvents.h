#pragma once
// The system's events for the host: media arriving in or leaving a drive,
// read once a second, reach it as the system's device-change messages through
// the device-change broadcaster; system suspend and resume, and audio devices that arrive or
// go, come from the device machine (its daemon, when one runs) to a message
// window on a thread of its own, and from there to the power-state
// broadcaster and the device manager on the message thread.

#include <player/app/host/CLXHost.h>
#include <player/device/DeviceBroadcasters.h>
#include <player/device/UsbDevices.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Lumivex {

// Connects the program to the device machine's daemon when one runs and the
// process has no connection yet (a driver of its devices may have made one).
void connectToDeviceMachine();

// The USB devices the system knows, and those of the device machine's
// audio interfaces (their instance ids carry the vendor and product ids).
class SystemUsbDeviceTree final : public IUsbDeviceTree {
public:
    std::vector<UsbDeviceId> connectedDevices() const override;
    // The vendor and product of an instance id such as "USB\VID_0E1B&PID_0312&MI_00\...".
    static std::optional<UsbDeviceId> idOfInstance(const std::u16string& instanceId);
};

class SystemEvents final : private juce::Timer {
public:
    static constexpr int kDrivePollMs = 1000;

    // audioDeviceChanged: an audio device arrived (true) or went away.
    SystemEvents(CLXHost& host, std::function<void(bool arrived)> audioDeviceChanged);
    ~SystemEvents() override;
    SystemEvents(const SystemEvents&) = delete;
    SystemEvents& operator=(const SystemEvents&) = delete;

private:
    class EventWindow;
    void timerCallback() override { media_.poll(); }

    CLXHost& host_;
    std::function<void(bool)> audioDeviceChanged_;
    std::unique_ptr<EventWindow> window_;
    DeviceChangeBroadcaster drives_;
    PowerStateBroadcaster power_;
    DriveMediaWatcher media_;
};

}  // namespace Lumivex
