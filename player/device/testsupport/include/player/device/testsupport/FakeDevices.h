/*
 * Stands in for audio hardware in tests by combining a device list, FakeType, with the FakeDevice
 * objects it makes. FakeType copies its public spec_ into a new device, so a test edits spec_,
 * refuse and failing before createDevice runs; later edits do not reach devices already made. Both
 * classes hold a reference to one vector of OpenCall that the test supplies, which must outlive
 * them. The order on a device is open, start, tick, stop, and tick needs the callback that start
 * stored.
 */
#pragma once
// Audio devices the device manager's users test against: a device type that
// lists the names it is given and makes devices that open at once (or fail
// as told), start and stop calling back at once, and run one audio callback
// per tick(). Every open is logged.

#include <juce_audio_devices/juce_audio_devices.h>

#include <iterator>
#include <utility>
#include <vector>

namespace devicetest {

struct OpenCall {
    double rate;
    int bufferSize;
    int inputPair, outputPair;
};

// A device the test clocks by hand: start() and stop() call back at once,
// tick() runs one audio callback.
class FakeDevice final : public juce::AudioIODevice {
public:
    static constexpr double kRates[] = {44100, 48000, 88200, 96000, 192000, 2822400, 5644800};
    static constexpr int kSizes[] = {256, 512, 1000, 1024, 2048, 4096, 8192, 32768};
    struct Spec {
        juce::Array<double> rates{kRates, int(std::size(kRates))};
        juce::Array<int> sizes{kSizes, int(std::size(kSizes))};
        int channels = 4;
        int inputChannels = -1;  // -1: as many as outputs
        juce::String openError;
        bool controlPanel = false;  // the device has a panel of its own
    };

    FakeDevice(const juce::String& name, Spec spec, std::vector<OpenCall>& log)
        : juce::AudioIODevice(name, "ASIO"), spec_(std::move(spec)), log_(log) {}
    // Tells a callback that is still attached that the device has stopped; after an earlier stop()
    // this does nothing.
    ~FakeDevice() override { stop(); }

    juce::StringArray getOutputChannelNames() override { return names("Out", spec_.channels); }
    juce::StringArray getInputChannelNames() override {
        return names("In", spec_.inputChannels >= 0 ? spec_.inputChannels : spec_.channels);
    }
    juce::Array<double> getAvailableSampleRates() override { return spec_.rates; }
    juce::Array<int> getAvailableBufferSizes() override { return spec_.sizes; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open(const juce::BigInteger& in, const juce::BigInteger& out, double rate, int size) override {
        // Logged before the error check, so failed opens count too. A mask with bits 2 and 3 set
        // logs pair 1; an empty mask gives -1, and -1 / 2 truncates to 0.
        log_.push_back({rate, size, in.findNextSetBit(0) / 2, out.findNextSetBit(0) / 2});
        // A failing open returns before rate, size and the open flag change.
        if (spec_.openError.isNotEmpty()) return spec_.openError;
        rate_ = rate > 0 ? rate : 44100;
        // With no size asked for, a rate of 2822400 gets 32768 samples and 48000 gets 512.
        size_ = size > 0 ? size : (rate >= 2822400 ? 32768 : 512);
        open_ = true;
        return {};
    }
    void close() override { open_ = false; }
    bool isOpen() override { return open_; }
    void start(juce::AudioIODeviceCallback* cb) override {
        // Stored before the call below, so isPlaying() is already true inside
        // audioDeviceAboutToStart.
        callback_ = cb;
        cb->audioDeviceAboutToStart(this);
    }
    void stop() override {
        // The pointer is cleared before the callback hears of it, so a second stop(), or one made
        // from inside audioDeviceStopped, finds null and does nothing.
        if (auto* cb = std::exchange(callback_, nullptr)) cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback_ != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size_; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return rate_ >= 2822400 ? 1 : 24; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
    bool hasControlPanel() const override { return spec_.controlPanel; }
    bool showControlPanel() override {
        ++panelsShown;
        // To JUCE, true would mean that the device has to be reopened.
        return false;
    }
    int panelsShown = 0;

    // Call between start() and stop(): the stored callback is used without a null check. No inputs
    // are passed.
    void tick(float* const* outs, int numOutputs, int frames) {
        callback_->audioDeviceIOCallbackWithContext(nullptr, 0, outs, numOutputs, frames, {});
    }

private:
    static juce::StringArray names(const char* prefix, int count) {
        juce::StringArray n;
        for (int i = 0; i < count; ++i) n.add(juce::String(prefix) + " " + juce::String(i + 1));
        return n;
    }
    Spec spec_;
    std::vector<OpenCall>& log_;
    double rate_ = 44100;
    int size_ = 512;
    bool open_ = false;
    juce::AudioIODeviceCallback* callback_ = nullptr;
};

class FakeType final : public juce::AudioIODeviceType {
public:
    FakeType(const juce::String& name, juce::StringArray devices, std::vector<OpenCall>& log)
        : juce::AudioIODeviceType(name), devices_(std::move(devices)), log_(log) {}
    void scanForDevices() override { ++scans; }
    juce::StringArray getDeviceNames(bool) const override { return devices_; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice*, bool) const override { return 0; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    // Chooses by the output name; the input name is ignored. As JUCE expects, the caller owns the
    // returned device.
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String&) override {
        // A refused name leaves last pointing at the device made before.
        if (refuse.contains(output)) return nullptr;
        auto spec = spec_;
        if (failing.contains(output)) spec.openError = "Can't set sample rate: 44100";
        auto* d = new FakeDevice(output, spec, log_);
        last = d;
        return d;
    }
    juce::StringArray refuse, failing;
    FakeDevice::Spec spec_;
    // Not owned: valid until the caller deletes that device.
    FakeDevice* last = nullptr;
    int scans = 0;

private:
    juce::StringArray devices_;
    std::vector<OpenCall>& log_;
};

}  // namespace devicetest
