#include <studio/engine/waveform/WaveformOverview.h>
#include <studio/engine/waveform/WaveformFormat.h>

#include <algorithm>
#include <cstring>

namespace Nerix {

namespace {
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
            if (file.Seek(offset, 0) != offset) return 0;
            return file.Read(destination, bytes);
        },
        file.GetSize());
}

bool WaveformOverview::load(const ReadAt& readAt, int64_t size) {
    uint8_t h[waveform::kHeaderBytes];
    if (readAt(0, h, sizeof h) != sizeof h || std::memcmp(h, waveform::kMagic, 4) != 0) return false;
    const auto fileChannels = static_cast<uint32_t>(GetLE(h + 28, 4));
    const auto fileRate = static_cast<uint32_t>(GetLE(h + 32, 4));
    const auto filePoints = static_cast<uint32_t>(GetLE(h + 24, 4));
    if (fileChannels == 0 || fileChannels > 64 || fileRate == 0) return false;
    if (fileChannels != channels || fileRate != sampleRate) {
        clear();
        channels = fileChannels;
        sampleRate = fileRate;
    }
    samplesPerPoint = static_cast<uint32_t>(GetLE(h + 4, 4));
    totalSamples = static_cast<int64_t>(GetLE(h + 8, 8));
    finishedSamples = static_cast<int64_t>(GetLE(h + 16, 8));

    // The header may count points that are not on disk yet (or never will
    // be): take only whole records that are really there.
    const int64_t recordBytes = int64_t{4} * channels;
    const int64_t present = (size - waveform::kHeaderBytes) / recordBytes;
    const uint64_t have = pointCount();
    const uint64_t want = std::min<uint64_t>(filePoints, present > 0 ? uint64_t(present) : 0);
    if (want <= have) return want == filePoints || have >= filePoints;
    std::vector<uint8_t> raw((want - have) * recordBytes);
    const uint32_t got = readAt(waveform::kHeaderBytes + int64_t(have) * recordBytes, raw.data(),
                                static_cast<uint32_t>(raw.size()));
    const size_t records = got / 4;
    points.reserve(points.size() + records);
    for (size_t i = 0; i + (records % channels) < records; ++i)
        points.push_back({static_cast<int16_t>(GetLE(&raw[i * 4], 2)), static_cast<int16_t>(GetLE(&raw[i * 4 + 2], 2))});
    return want == filePoints;
}

}  // namespace Nerix
