#pragma once
// The system's events for the host: drives (mount points) that appear or go
// away, watched once a second, reach it through the device-change
// broadcaster; system suspend and resume, and audio devices that arrive or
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
#include <set>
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

    // mountsFile: the mount table to watch (the process's own by default);
    // audioDeviceChanged: an audio device arrived (true) or went away.
    SystemEvents(CLXHost& host, std::function<void(bool arrived)> audioDeviceChanged,
                 std::string mountsFile = "/proc/self/mounts");
    ~SystemEvents() override;
    SystemEvents(const SystemEvents&) = delete;
    SystemEvents& operator=(const SystemEvents&) = delete;

    // The mount points of a mount table's text (octal escapes decoded).
    static std::set<std::string> mountPointsOf(const std::string& table);
    // Compares the mount table with the last one and broadcasts the changes.
    void pollDrives();

private:
    class EventWindow;
    void timerCallback() override { pollDrives(); }

    CLXHost& host_;
    std::function<void(bool)> audioDeviceChanged_;
    std::unique_ptr<EventWindow> window_;
    std::string mountsFile_;
    DeviceChangeBroadcaster drives_;
    PowerStateBroadcaster power_;
    std::set<std::string> mounts_;
};

}  // namespace Lumivex
