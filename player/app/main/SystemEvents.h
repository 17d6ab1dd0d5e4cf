#pragma once
// The system's events for the host: drives (mount points) that appear or go
// away, watched once a second, reach it through the device-change
// broadcaster; system suspend and resume through the power-state broadcaster.
// Message thread.

#include <player/app/host/CLXHost.h>
#include <player/device/DeviceBroadcasters.h>

#include <juce_events/juce_events.h>

#include <set>
#include <string>

namespace Lumivex {

class SystemEvents final : private juce::Timer {
public:
    static constexpr int kDrivePollMs = 1000;

    // mountsFile: the mount table to watch (the process's own by default).
    explicit SystemEvents(CLXHost& host, std::string mountsFile = "/proc/self/mounts");
    ~SystemEvents() override;
    SystemEvents(const SystemEvents&) = delete;
    SystemEvents& operator=(const SystemEvents&) = delete;

    // The mount points of a mount table's text (octal escapes decoded).
    static std::set<std::string> mountPointsOf(const std::string& table);
    // Compares the mount table with the last one and broadcasts the changes.
    void pollDrives();

private:
    void timerCallback() override { pollDrives(); }

    CLXHost& host_;
    std::string mountsFile_;
    DeviceChangeBroadcaster drives_;
    PowerStateBroadcaster power_;
    std::set<std::string> mounts_;
};

}  // namespace Lumivex
