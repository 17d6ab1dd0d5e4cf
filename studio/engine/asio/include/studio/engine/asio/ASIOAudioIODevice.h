#pragma once
// The studio's ASIO device type: the suite's ASIO device core with the
// studio's DSD rules. At a DSD rate (2822400 Hz and up) the driver is created
// afresh and switched to its DSD format, and the audio callback receives, per
// channel, n/8 raw DSD bytes (first sample in the most significant bit) at
// the start of each float buffer, and fills its outputs the same way.
#include <shared/asiodevice/AsioDeviceCore.h>

namespace Nerix {

class ASIOAudioIODeviceType;

class ASIOAudioIODevice final : public asiodevice::AsioDeviceCore {
public:
    ASIOAudioIODevice(ASIOAudioIODeviceType* owner, const juce::String& name,
                      const platform::asio::AsioDriverEntry& driver, int slot);
    // Closes first: the driver's thread may be inside a buffer switch on this
    // object, which must stay whole until that thread has ended.
    ~ASIOAudioIODevice() override { close(); }

    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                      double sampleRate, int bufferSizeSamples) override;

    // The rates offered whatever the driver reports (chosen by driver name, or
    // what a DSD probe of another maker's driver found).
    const juce::Array<double>& getPresetRates() const { return presetRates; }
    // Whether the loaded driver object was asked for its DSD format. It stays
    // in DSD until it is released: drivers leave DSD by being created afresh.
    bool isInDsdMode() const { return driverInDsd; }

private:
    void updateSampleRates() override;
    juce::String prepareDriverFormat(bool dsd) override;
    void chooseOpeningRate(double rate, bool dsd) override;
    void beforeResetReopen() override;
    // Why the driver refused a format or rate: its own text, else a plain one.
    juce::String refusal(double rate) const;

    juce::Array<double> presetRates;
};

class ASIOAudioIODeviceType final : public asiodevice::AsioDeviceTypeCore {
public:
    // Up to AsioDeviceCore::kMaxDevices devices at a time.
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;
};

}  // namespace Nerix
