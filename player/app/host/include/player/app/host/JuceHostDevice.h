#pragma once
// The host's device through the application's audio device manager: the ASIO
// drivers (PCM and DSD, with the maker's device controls), ALSA for real cards
// and a simulated output ("Simulated", clocked in real time) for machines and
// tests without one. The manager keeps its choice in the settings key.

#include <player/app/host/HostDevice.h>

#include <functional>
#include <memory>
#include <string>

class CLXPreferences;

namespace Lumivex {
class CLXAudioDeviceManager;
}

namespace Lumivex {

class JuceHostDevice final : public HostDevice {
public:
    static constexpr const char* kSimulatedTypeName = "Simulated";

    JuceHostDevice();
    ~JuceHostDevice() override;

    // Sets up the device types and opens the stored device, else the first
    // one that opens (a real card before the simulated output).
    void initialise(CLXPreferences& preferences);
    void saveSettings(CLXPreferences& preferences);
    // Closes the device; from here on the processor is never called.
    void shutdown();
    bool isShutDown() const;

    bool isRunning() const override;
    double getCurrentSampleRate() const override;
    int getCurrentBitDepth() const override;
    std::vector<double> getSampleRates() const override;
    std::string getOutputDeviceName() const override;
    bool canKeepSampleRate(double rate) const override;
    std::string setSampleRate(double rate) override;
    void setProcessor(Processor* processor) override;
    void addListener(Listener* listener) override;
    void removeListener(Listener* listener) override;

    std::string getDeviceTypeName() const;
    // The manager behind this device, for the preferences window and the rate display.
    CLXAudioDeviceManager& getDeviceManager();
    // The 2-channel DAC's recording indicator (0 off, 1 standby, 2 recording),
    // when that DAC is the output device.
    void sendRecordStatus(int status);
    // Its volume step (71 to 254) and recording input type (0 line, 1 phono).
    void sendVolume(int step);
    void sendInputType(int type);
    bool isTwoChannelDacOutput() const;
    // Where the DAC's reports go (its timer, message thread): a volume step
    // that changed, and the input type it reported.
    void setDacReports(std::function<void(int step)> volume, std::function<void(int type)> inputType);
    // Told (message thread) after setSampleRate changed the device's rate.
    void setRateChangedListener(std::function<void()> listener);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Lumivex
