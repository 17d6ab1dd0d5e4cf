#pragma once
// Lets JUCE's thumbnail machinery draw DSDIFF tracks: the reader delivers only
// minimum and maximum levels, measured with the DSD level detector, not
// samples.
#include <studio/engine/dsdmeter/DsdMeters.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>
#include <vector>

namespace Nerix {

class juce_DsdiffAudioFormatReader : public juce::AudioFormatReader {
public:
    static constexpr int kBlockBytes = 4096;
    static constexpr int kShortRangeSamples = 768;

    explicit juce_DsdiffAudioFormatReader(juce::InputStream* stream);
    ~juce_DsdiffAudioFormatReader() override;

    // Writes nothing: this reader serves levels only.
    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;
    // Fills results[0] with the level range (full scale +-1.0) of the samples.
    void readMaxLevels(juce::int64 startSample, juce::int64 numSamples, juce::Range<float>* results,
                       int numChannelsToRead) override;
    using juce::AudioFormatReader::readMaxLevels;

    juce::int64 dataStart = 0, dataEnd = 0;

private:
    bool parseHeader();
    // The measuring filter over the 384 samples from `position` (0x96 outside the data).
    float levelAt(juce::int64 position);

    std::unique_ptr<DsdPeakLevelDetector> detector_;
    std::vector<uint8_t> buffer_;
    float lastMin_ = 0, lastMax_ = 0;
    bool continuable_ = false;  // the stream stands where the last long measurement ended
};

class DsdiffFormatWaveform : public juce::AudioFormat {
public:
    DsdiffFormatWaveform() : juce::AudioFormat("DSDIFF file", ".dff") {}
    juce::Array<int> getPossibleSampleRates() override { return {2822400, 5644800, 11289600}; }
    juce::Array<int> getPossibleBitDepths() override { return {1}; }
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return true; }
    juce::AudioFormatReader* createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};

}  // namespace Nerix
