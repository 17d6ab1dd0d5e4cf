/*
 * Stands in for an audio device with fixed answers: the rate, block size and channel counts given
 * at construction are reported unchanged, whatever is opened, started, stopped or closed.
 */
#pragma once
// Needs JUCE (juce::static_modules) in the including target.
#include <juce_audio_devices/juce_audio_devices.h>

namespace enginetest {

// A DSD device that is always open and playing and never calls back: the
// caller drives the callback itself.
class FakeJuceDevice : public juce::AudioIODevice {
public:
    FakeJuceDevice(double rate, int outputs, int inputs, int block = 4096)
        : juce::AudioIODevice("Fake", "ASIO"), rate_(rate), outputs_(outputs), inputs_(inputs), block_(block) {}
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {rate_}; }
    juce::Array<int> getAvailableBufferSizes() override { return {block_}; }
    int getDefaultBufferSize() override { return block_; }
    // JUCE takes an empty string as success, so opening succeeds whatever channels, rate or block
    // size are asked for, and the constructor's values stay in force.
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block_; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return 1; }
    juce::BigInteger getActiveOutputChannels() const override { return bits(outputs_); }
    juce::BigInteger getActiveInputChannels() const override { return bits(inputs_); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    // Sets the n lowest bits, one per active channel, as JUCE's channel masks expect: n = 2 gives
    // binary 11. Zero or a negative count leaves the mask empty.
    static juce::BigInteger bits(int n) {
        juce::BigInteger b;
        if (n > 0) b.setRange(0, n, true);
        return b;
    }
    double rate_;
    int outputs_, inputs_, block_;
};

}  // namespace enginetest
