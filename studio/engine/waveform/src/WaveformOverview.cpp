/*
 * Reads the header first, then fetches only the point records beyond those already held. The file
 * version of load() wraps seeking and reading in a callback, so both versions share one path.
 * Repeated loads on the same object are how a growing file is followed; a different channel count
 * or rate is taken as another file and starts afresh.
 */
#include <studio/engine/waveform/WaveformOverview.h>
#include <studio/engine/waveform/WaveformFormat.h>

#include <algorithm>
#include <cstring>

namespace Nerix {

namespace {
// Builds the value from its highest byte down, so the host's byte order does not matter: 20 37
// gives 0x3720 = 14112.
uint64_t GetLE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
}  // namespace

void WaveformOverview::clear() { *this = WaveformOverview{}; }

bool WaveformOverview::load(CAbstractFile& file) {
    return load(
        [&file](int64_t offset, void* destination, uint32_t bytes) -> uint32_t {
            // A failed seek counts as zero bytes read, which the header check rejects.
            if (file.Seek(offset, 0) != offset) return 0;
            return file.Read(destination, bytes);
        },
        file.GetSize());
}

std::optional<WaveformOverview::Header> WaveformOverview::readHeader(const ReadAt& readAt, int64_t size) {
    uint8_t h[waveform::kHeaderBytes];
    if (readAt(0, h, sizeof h) != sizeof h || std::memcmp(h, waveform::kMagic, 4) != 0) return std::nullopt;
    Header header;
    header.channels = static_cast<uint32_t>(GetLE(h + 28, 4));
    header.sampleRate = static_cast<uint32_t>(GetLE(h + 32, 4));
    // Besides rejecting foreign data, this keeps the channel count from being 0 in the division
    // below.
    if (header.channels == 0 || header.channels > kMaxChannels || header.sampleRate == 0) return std::nullopt;
    header.samplesPerPoint = static_cast<uint32_t>(GetLE(h + 4, 4));
    header.totalSamples = static_cast<int64_t>(GetLE(h + 8, 8));
    header.finishedSamples = static_cast<int64_t>(GetLE(h + 16, 8));
    header.claimedPoints = static_cast<uint32_t>(GetLE(h + 24, 4));
    // The header may count points that are not on disk yet (or never will
    // be): take only whole records that are really there.
    const int64_t present = (size - waveform::kHeaderBytes) / (int64_t{4} * header.channels);
    // With one channel, 64 bytes hold (64 - 52) / 4 = 3 points, even if 5 are claimed. The lower
    // bound covers a size smaller than the header.
    header.presentPoints =
        static_cast<uint32_t>(std::clamp<int64_t>(present, 0, static_cast<int64_t>(header.claimedPoints)));
    return header;
}

bool WaveformOverview::load(const ReadAt& readAt, int64_t size) {
    const auto header = readHeader(readAt, size);
    if (!header) return false;
    if (header->channels != channels || header->sampleRate != sampleRate) {
        clear();
        channels = header->channels;
        sampleRate = header->sampleRate;
    }
    samplesPerPoint = header->samplesPerPoint;
    totalSamples = header->totalSamples;
    finishedSamples = header->finishedSamples;

    const uint32_t filePoints = header->claimedPoints;
    const int64_t recordBytes = int64_t{4} * channels;
    const uint64_t have = pointCount();
    const uint64_t want = header->presentPoints;
    // Nothing new to fetch, and held points are never dropped. With 3 held and present but 5
    // claimed, the result is false.
    if (want <= have) return want == filePoints || have >= filePoints;
    std::vector<uint8_t> raw((want - have) * recordBytes);
    // Skips the header and the points already held: 3 points of one channel put the next at 52 +
    // 12 = 64.
    const uint32_t got = readAt(waveform::kHeaderBytes + int64_t(have) * recordBytes, raw.data(),
                                static_cast<uint32_t>(raw.size()));
    const size_t records = got / 4;
    points.reserve(points.size() + records);
    // Leaves out an incomplete last group: 5 records of 2 channels add 4, so the vector stays a
    // multiple of the channel count, as pointCount() and the next load's offset need.
    for (size_t i = 0; i + (records % channels) < records; ++i)
        points.push_back({static_cast<int16_t>(GetLE(&raw[i * 4], 2)), static_cast<int16_t>(GetLE(&raw[i * 4 + 2], 2))});
    return want == filePoints;
}

}  // namespace Nerix
