#include <engine/DsdiffFormatWaveform.h>

#include <engine/DsdTables.h>

#include <algorithm>
#include <cstring>
#include <platform/DsdIdle.h>

namespace Nerix {

namespace {
constexpr int kMeasureBytes = 48;  // 384 samples: the measuring filter's span
constexpr juce::int64 kCentre = 192;

bool ReadId(juce::InputStream& in, char id[4]) { return in.read(id, 4) == 4; }
}  // namespace

juce_DsdiffAudioFormatReader::juce_DsdiffAudioFormatReader(juce::InputStream* stream)
    : juce::AudioFormatReader(stream, "DSDIFF file") {
    sampleRate = 0;
    bitsPerSample = 0;
    lengthInSamples = 0;
    numChannels = 0;
    usesFloatingPointData = false;
    if (input == nullptr || !parseHeader()) {
        sampleRate = 0;
        dataStart = dataEnd = 0;
        return;
    }
    detector_ = std::make_unique<DsdPeakLevelDetector>(1, 65536);
    buffer_.resize(kBlockBytes);
}

juce_DsdiffAudioFormatReader::~juce_DsdiffAudioFormatReader() = default;

juce::int64 juce_DsdiffAudioFormatReader::findChunk(const char id[4], juce::int64 limit) {
    const juce::int64 begin = input->getPosition();
    const juce::int64 total = input->getTotalLength();
    juce::int64 end = total >= 0 ? total : std::numeric_limits<juce::int64>::max();
    if (limit > 0 && limit < end - begin) end = begin + limit;
    while (input->getPosition() + 12 <= end) {
        char chunk[4];
        if (!ReadId(*input, chunk)) break;
        const juce::int64 size = input->readInt64BigEndian();
        if (size <= 0) break;
        if (std::memcmp(chunk, id, 4) == 0) return size;
        const juce::int64 next = input->getPosition() + size + (size & 1);
        if (next > end || next < input->getPosition()) break;
        input->setPosition(next);
    }
    input->setPosition(begin);
    return 0;
}

bool juce_DsdiffAudioFormatReader::parseHeader() {
    char id[4];
    if (!ReadId(*input, id) || std::memcmp(id, "FRM8", 4) != 0) return false;
    input->readInt64BigEndian();
    if (!ReadId(*input, id) || std::memcmp(id, "DSD ", 4) != 0) return false;
    const juce::int64 formStart = input->getPosition();

    if (findChunk("FVER", -1) < 4) return false;
    input->readIntBigEndian();
    input->setPosition(formStart);

    juce::int64 propLength = 0;
    for (;;) {
        const juce::int64 size = findChunk("PROP", -1);
        if (size < 4) break;
        const juce::int64 contentEnd = input->getPosition() + size + (size & 1);
        if (ReadId(*input, id) && std::memcmp(id, "SND ", 4) == 0) {
            propLength = size - 4;
            break;
        }
        input->setPosition(contentEnd);
    }
    if (propLength <= 0) return false;
    const juce::int64 sndStart = input->getPosition();

    if (findChunk("FS  ", propLength) < 4) return false;
    const auto rate = static_cast<uint32_t>(input->readIntBigEndian());
    input->setPosition(sndStart);
    if (findChunk("CHNL", propLength) < 2) return false;
    const auto channels = static_cast<uint16_t>(input->readShortBigEndian());
    input->setPosition(sndStart);
    if (findChunk("CMPR", propLength) < 4 || !ReadId(*input, id) || std::memcmp(id, "DSD ", 4) != 0) return false;

    input->setPosition(formStart);
    juce::int64 size = findChunk("DSD ", -1);
    if (size <= 0) return false;
    dataStart = input->getPosition();
    // An unfinished recording may claim more sound data than the file holds.
    const juce::int64 total = input->getTotalLength();
    if (total >= 0) size = std::min(size, total - dataStart);
    if (size <= 0 || rate == 0 || channels == 0) return false;
    dataEnd = dataStart + size;
    sampleRate = rate;
    bitsPerSample = 1;
    usesFloatingPointData = false;
    numChannels = channels;
    lengthInSamples = size * 8;
    return true;
}

bool juce_DsdiffAudioFormatReader::readSamples(int* const*, int, int, juce::int64, int) { return true; }

float juce_DsdiffAudioFormatReader::levelAt(juce::int64 position) {
    uint8_t block[kMeasureBytes];
    std::memset(block, platform::kDsdIdleByte, sizeof block);
    continuable_ = false;
    const juce::int64 dataBytes = dataEnd - dataStart;
    if (position < 0) {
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
    if (hi < lo) lo = hi = 0.0f;  // nothing left to measure
    float outMin = lo, outMax = hi;
    // Adjacent columns join up, so a steady signal draws without gaps.
    if (continuing) {
        if (lo > lastMax_)
            outMin = lastMax_;
        else if (lastMin_ > hi)
            outMax = lastMin_;
    }
    juce::Range<float> r;
    r.setStart(0.5f * outMin);
    r.setEnd(0.5f * outMax);
    results[0] = r;
    lastMin_ = lo;
    lastMax_ = hi;
    continuable_ = true;
}

juce::AudioFormatReader* DsdiffFormatWaveform::createReaderFor(juce::InputStream* stream,
                                                               bool deleteStreamIfOpeningFails) {
    auto reader = std::make_unique<juce_DsdiffAudioFormatReader>(stream);
    if (reader->sampleRate != 0) return reader.release();
    if (!deleteStreamIfOpeningFails) reader->input = nullptr;
    return nullptr;
}

}  // namespace Nerix
