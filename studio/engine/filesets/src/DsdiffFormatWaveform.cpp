/*
 * Opens a DSDIFF stream as a JUCE reader and turns stretches of it into a lowest and a highest
 * level. The constructor parses the header; a sample rate of 0 marks a reader that failed, which
 * createReaderFor turns into null. A short range is measured at its two ends only, a longer one
 * runs through the detector block by block. Long ranges share the stream position, the detector's
 * state and the last levels, so calls in ascending order carry on from each other, while a short
 * measurement breaks that chain.
 */
#include <studio/engine/filesets/DsdiffFormatWaveform.h>

#include <studio/engine/dsdmeter/DsdTables.h>
#include <studio/engine/filesets/DsdiffThumbLayout.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <platform/dsd/DsdIdle.h>

namespace Nerix {

namespace {
constexpr int kMeasureBytes = 48;  // 384 samples: the measuring filter's span
// Half of the 384-sample span: levelAt(x - kCentre) measures a window centred on x.
constexpr juce::int64 kCentre = 192;

}  // namespace

juce_DsdiffAudioFormatReader::juce_DsdiffAudioFormatReader(juce::InputStream* stream)
    : juce::AudioFormatReader(stream, "DSDIFF file") {
    sampleRate = 0;
    bitsPerSample = 0;
    lengthInSamples = 0;
    numChannels = 0;
    usesFloatingPointData = false;
    if (input == nullptr || !parseHeader()) {
        // parseHeader can still fail at its last seek, after the rate was stored, so the failure
        // mark is set again here.
        sampleRate = 0;
        dataStart = dataEnd = 0;
        return;
    }
    detector_ = std::make_unique<DsdPeakLevelDetector>(1, 65536);
    buffer_.resize(kBlockBytes);
}

juce_DsdiffAudioFormatReader::~juce_DsdiffAudioFormatReader() = default;

bool juce_DsdiffAudioFormatReader::parseHeader() {
    juce::InputStream& in = *input;
    const auto layout = parseDsdiffThumbLayout(
        [&in](int64_t offset, void* destination, int64_t bytes) -> int64_t {
            // JUCE reads take an int count; a larger request or a failed seek counts as nothing
            // copied, which the parser treats as a failed read.
            if (bytes < 0 || bytes > std::numeric_limits<int>::max() || !in.setPosition(offset)) return 0;
            return in.read(destination, int(bytes));
        },
        in.getTotalLength());
    if (!layout) return false;
    dataStart = layout->dataStart;
    dataEnd = layout->dataEnd;
    sampleRate = layout->sampleRate;
    bitsPerSample = 1;
    usesFloatingPointData = false;
    numChannels = layout->channels;
    // Cannot overflow: the parser refuses sound data of more than INT64_MAX / 8 bytes.
    lengthInSamples = (dataEnd - dataStart) * 8;
    return in.setPosition(dataStart);
}

bool juce_DsdiffAudioFormatReader::readSamples(int* const*, int, int, juce::int64, int) { return true; }

float juce_DsdiffAudioFormatReader::levelAt(juce::int64 position) {
    uint8_t block[kMeasureBytes];
    std::memset(block, platform::kDsdIdleByte, sizeof block);
    // The read below moves the stream, so the next long range has to prime the detector again.
    continuable_ = false;
    const juce::int64 dataBytes = dataEnd - dataStart;
    if (position < 0) {
        // A window that begins before the data keeps idle bytes in front: position -192 gives skip
        // 24, and the first 24 data bytes fill the second half.
        const juce::int64 skip = std::min<juce::int64>(-position / 8, kMeasureBytes);
        const int want = static_cast<int>(std::min<juce::int64>(kMeasureBytes - skip, dataBytes));
        if (want > 0 && input->setPosition(dataStart)) input->read(block + skip, want);
    } else {
        const juce::int64 at = dataStart + position / 8;
        const int want = static_cast<int>(std::clamp<juce::int64>(dataEnd - at, 0, kMeasureBytes));
        if (want > 0 && input->setPosition(at)) input->read(block, want);
    }
    return blockLevel(block);
}

void juce_DsdiffAudioFormatReader::readMaxLevels(juce::int64 startSample, juce::int64 numSamples,
                                                 juce::Range<float>* results, int) {
    if (results == nullptr) return;
    if (sampleRate == 0 || !detector_) {
        results[0] = {};
        return;
    }
    // Both ends round down to whole bytes, so adjacent requests still meet: 1003 + 1000 samples
    // become 1000..2000, and the next request, from 2003, starts at 2000.
    const juce::int64 start = startSample & ~juce::int64{7};
    const juce::int64 end = (startSample + numSamples) & ~juce::int64{7};
    juce::int64 n = end - start;

    if (n <= kShortRangeSamples) {
        const float a = 0.5f * levelAt(start - kCentre);
        const float b = n < 8 ? a : 0.5f * levelAt(start + n - kCentre);
        results[0] = juce::Range<float>(std::min(a, b), std::max(a, b));
        return;
    }

    const bool continuing = continuable_ && start == (input->getPosition() - dataStart) * 8;
    // After a jump the filter is loaded with the first 48 bytes of the range. The bytes really
    // read count as done, up to 384 samples of a range longer than 768; those not read stay idle.
    if (!continuing) {
        uint8_t prime[kMeasureBytes];
        std::memset(prime, platform::kDsdIdleByte, sizeof prime);
        int got = 0;
        if (input->setPosition(dataStart + start / 8))
            got = input->read(prime, static_cast<int>(std::clamp<juce::int64>(dataEnd - input->getPosition(), 0,
                                                                             kMeasureBytes)));
        const uint8_t* ch[1] = {prime};
        detector_->prime(ch);
        n -= juce::int64{std::max(got, 0)} * 8;
    }
    float lo = 1.0f, hi = -1.0f;
    while (n > 0) {
        const juce::int64 room = dataEnd - input->getPosition();
        const int want = static_cast<int>(std::min<juce::int64>({kBlockBytes, n / 8, std::max<juce::int64>(room, 0)}));
        const int got = want > 0 ? input->read(buffer_.data(), want) : 0;
        if (got <= 0) break;
        const uint8_t* ch[1] = {buffer_.data()};
        detector_->feed(ch, static_cast<uint32_t>(got) * 8, 0);
        n -= juce::int64{got} * 8;
        hi = std::max(hi, detector_->getMaxLevel(0));
        lo = std::min(lo, detector_->getMinLevel(0));
    }
    // The start values are inverted, so a range without a single block read ends up here and gives
    // 0..0.
    if (hi < lo) lo = hi = 0.0f;  // nothing left to measure
    float outMin = lo, outMax = hi;
    // Adjacent columns join up, so a steady signal draws without gaps.
    if (continuing) {
        // With a last column of -0.2..0.1 and levels of 0.3..0.5 now, the minimum is pulled down
        // to 0.1 and the result is 0.05..0.25 after halving.
        if (lo > lastMax_)
            outMin = lastMax_;
        else if (lastMin_ > hi)
            outMax = lastMin_;
    }
    juce::Range<float> r;
    r.setStart(0.5f * outMin);
    r.setEnd(0.5f * outMax);
    results[0] = r;
    // The measured levels are kept, not the joined ones, so one column's extension does not spread
    // to the next.
    lastMin_ = lo;
    lastMax_ = hi;
    continuable_ = true;
}

juce::AudioFormatReader* DsdiffFormatWaveform::createReaderFor(juce::InputStream* stream,
                                                               bool deleteStreamIfOpeningFails) {
    auto reader = std::make_unique<juce_DsdiffAudioFormatReader>(stream);
    if (reader->sampleRate != 0) return reader.release();
    // A JUCE reader deletes its input when destroyed; clearing the pointer leaves the stream with
    // the caller.
    if (!deleteStreamIfOpeningFails) reader->input = nullptr;
    return nullptr;
}

}  // namespace Nerix
