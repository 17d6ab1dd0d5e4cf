#pragma once
// Start-up choice of the maker's devices: when the multi-channel device or
// the 2-channel DAC is attached, the manager switches to ASIO and opens its
// driver with the rate and buffer size stored for that device.
#include <player/device/CLXAudioDeviceManager.h>
#include <player/device/UsbDevices.h>

#include <string>

namespace Lumivex {

// The host's stored values ("QoIBufferSize", "QoISampleRate", "ConnectedQoI",
// and the "TDDAC3R" ones) and its ideal device rate.
class DeviceSelectionHost {
public:
    virtual ~DeviceSelectionHost() = default;
    virtual double getValue(const std::string& name) const = 0;
    virtual void setValue(const std::string& name, double value) = 0;
    virtual void setIdealAudioDeviceSampleRate(double rate) = 0;
};

bool selectQoIDeviceIfConnected(CLXAudioDeviceManager& manager, const IUsbDeviceTree& tree,
                                DeviceSelectionHost& host);
bool selectTDDAC3RDeviceIfConnected(CLXAudioDeviceManager& manager, const IUsbDeviceTree& tree,
                                    DeviceSelectionHost& host);

}  // namespace Lumivex
