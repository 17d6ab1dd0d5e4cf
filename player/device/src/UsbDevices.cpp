/*
 * Finds USB devices by reading vendor and product ids from a sysfs-style tree, and tells listeners
 * when the watched device is there. The detector is driven by timers: it polls until the device
 * shows up, waits a settle period, then notifies once. After that no timer runs until
 * restartPolling() is called again.
 */
#include <player/device/UsbDevices.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace Lumivex {

namespace {
// Accepts one to four hex digits, so the result fits 16 bits: "1d6b" gives 0x1D6B. The used count
// rejects trailing junk such as "12g4", which stoul would read as 0x12. On failure value is left
// as it was.
bool readHex(const std::filesystem::path& file, uint16_t& value) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text.empty() || text.size() > 4) return false;
    try {
        size_t used = 0;
        const unsigned long v = std::stoul(text, &used, 16);
        if (used != text.size()) return false;
        value = uint16_t(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
}  // namespace

std::vector<UsbDeviceId> SysfsUsbDeviceTree::connectedDevices() const {
    std::vector<UsbDeviceId> devices;
    std::error_code ec;
    // With the error code, a root that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
        UsbDeviceId id;
        // A device that cannot be read is skipped: the count only gets smaller.
        if (readHex(entry.path() / "idVendor", id.vendor) && readHex(entry.path() / "idProduct", id.product))
            devices.push_back(id);
    }
    return devices;
}

int countAttachedUsbDevices(const IUsbDeviceTree& tree, uint16_t vendor, uint16_t product) {
    const auto devices = tree.connectedDevices();
    return int(std::count_if(devices.begin(), devices.end(),
                             [&](const UsbDeviceId& d) { return d.vendor == vendor && d.product == product; }));
}

bool isQoIAttached(const IUsbDeviceTree& tree) {
    return countAttachedUsbDevices(tree, kQoIDevice.vendor, kQoIDevice.product) > 0;
}
bool isTDDAC3RAttached(const IUsbDeviceTree& tree) {
    return countAttachedUsbDevices(tree, kTDDAC3RDevice.vendor, kTDDAC3RDevice.product) > 0;
}
bool isWatchedDeviceAttached(const IUsbDeviceTree& tree) {
    return countAttachedUsbDevices(tree, kWatchedDevice.vendor, kWatchedDevice.product) > 0;
}

void CLXAudioDeviceConnectionDetector::restartPolling() {
    // An attached device goes straight to the settle timer, so it is reported after kSettleMs even
    // if it was there from the start.
    if (isWatchedDeviceAttached(tree_)) timers_.startTimer(kSettleTimer, kSettleMs);
    else timers_.startTimer(kPollTimer, kPollMs);
}

void CLXAudioDeviceConnectionDetector::stopPolling() {
    timers_.stopTimer(kPollTimer);
    timers_.stopTimer(kSettleTimer);
    timers_.stopTimer(kSpareTimer);
}

void CLXAudioDeviceConnectionDetector::timerCallback(int id) {
    // Stopping the timers first makes each tick a one-shot. Only the poll branch arms one again.
    stopPolling();
    if (id == kPollTimer) {
        restartPolling();
    } else if (id == kSettleTimer) {
        const auto listeners = listeners_;  // a listener may leave while told
        for (auto* l : listeners) l->deviceConnected();
    }
}

void CLXAudioDeviceConnectionDetector::addListener(CLXAudioDeviceConnectionDetectorListener* listener) {
    // Adding a listener twice keeps one entry, so it is told once and one removal is enough.
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void CLXAudioDeviceConnectionDetector::removeListener(CLXAudioDeviceConnectionDetectorListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

}  // namespace Lumivex
