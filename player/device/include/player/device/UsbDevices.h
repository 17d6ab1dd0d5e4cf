#pragma once
// The maker's USB devices recognised by vendor and product id, and the
// connection detector that, after a failed reopen, waits for the watched
// device to be present for 2 s before telling its listeners.
#include <cstdint>
#include <string>
#include <vector>

namespace Lumivex {

struct UsbDeviceId {
    uint16_t vendor = 0;
    uint16_t product = 0;
};

class IUsbDeviceTree {
public:
    virtual ~IUsbDeviceTree() = default;
    // Every connected device, hubs and devices behind hubs included.
    virtual std::vector<UsbDeviceId> connectedDevices() const = 0;
};

// The kernel's view: one folder per device under /sys/bus/usb/devices with
// idVendor and idProduct files (interfaces have none and are skipped).
class SysfsUsbDeviceTree final : public IUsbDeviceTree {
public:
    explicit SysfsUsbDeviceTree(std::string root = "/sys/bus/usb/devices") : root_(std::move(root)) {}
    std::vector<UsbDeviceId> connectedDevices() const override;

private:
    std::string root_;
};

inline constexpr UsbDeviceId kQoIDevice{0x0E1B, 0x0318};
inline constexpr UsbDeviceId kTDDAC3RDevice{0x0E1B, 0x0312};
inline constexpr UsbDeviceId kWatchedDevice{0x0E1B, 0x0311};

int countAttachedUsbDevices(const IUsbDeviceTree& tree, uint16_t vendor, uint16_t product);
bool isQoIAttached(const IUsbDeviceTree& tree);
bool isTDDAC3RAttached(const IUsbDeviceTree& tree);
bool isWatchedDeviceAttached(const IUsbDeviceTree& tree);

class CLXAudioDeviceConnectionDetectorListener {
public:
    virtual ~CLXAudioDeviceConnectionDetectorListener() = default;
    virtual void deviceConnected() = 0;
};

// The detector's timers: production uses message-thread timers, tests a
// clock they advance by hand. Expiry calls CLXAudioDeviceConnectionDetector::timerCallback.
class DetectorTimers {
public:
    virtual ~DetectorTimers() = default;
    virtual void startTimer(int id, int intervalMs) = 0;
    virtual void stopTimer(int id) = 0;
};

class CLXAudioDeviceConnectionDetector {
public:
    static constexpr int kPollTimer = 0, kSettleTimer = 1, kSpareTimer = 2;
    static constexpr int kPollMs = 500, kSettleMs = 2000;

    CLXAudioDeviceConnectionDetector(const IUsbDeviceTree& tree, DetectorTimers& timers)
        : tree_(tree), timers_(timers) {}

    void restartPolling();
    void stopPolling();
    void timerCallback(int id);

    // No duplicates.
    void addListener(CLXAudioDeviceConnectionDetectorListener* listener);
    void removeListener(CLXAudioDeviceConnectionDetectorListener* listener);

private:
    const IUsbDeviceTree& tree_;
    DetectorTimers& timers_;
    std::vector<CLXAudioDeviceConnectionDetectorListener*> listeners_;
};

}  // namespace Lumivex
