#pragma once
// What the host needs of the audio device manager: the open device's rate,
// mode and rate list, the rate switch, and the callback and change events.
// JuceHostDevice serves it over the application's audio device manager.

#include <string>
#include <vector>

namespace Lumivex {

class HostDevice {
public:
    class Processor {
    public:
        virtual ~Processor() = default;
        // The device's audio callback (its own thread).
        virtual void processAudio(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                  int frames) = 0;
    };
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void audioDeviceChanged() {}
        virtual void audioDeviceStopped() {}
        virtual void audioDeviceFailed() {}
    };

    virtual ~HostDevice() = default;
    // A device is open and its callbacks run.
    virtual bool isRunning() const = 0;
    // 0 without a device.
    virtual double getCurrentSampleRate() const = 0;
    // 1 when the device carries DSD; 16 without a device.
    virtual int getCurrentBitDepth() const = 0;
    virtual std::vector<double> getSampleRates() const = 0;
    virtual std::string getOutputDeviceName() const = 0;
    // The device can stay at its rate for a song that wants this one.
    virtual bool canKeepSampleRate(double rate) const = 0;
    // Switches the device to the listed rate nearest this one; an error text, empty on success.
    virtual std::string setSampleRate(double rate) = 0;
    // The processor is swapped under the callback lock: once this returns, the old one is never called again.
    virtual void setProcessor(Processor* processor) = 0;
    virtual void addListener(Listener* listener) = 0;
    virtual void removeListener(Listener* listener) = 0;
};

}  // namespace Lumivex
