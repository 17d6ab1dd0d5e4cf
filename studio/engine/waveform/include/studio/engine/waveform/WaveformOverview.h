#pragma once
// Reads a waveform overview file. Loading again a file that has grown keeps
// the points already read and appends only the new ones.
#include <shared/audiofile/CAbstractFile.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Nerix {

class WaveformOverview {
public:
    struct Point {
        int16_t minimum, maximum;
    };
    // False when the file is no overview (magic, zero channels or rate) or
    // shorter than its header says; what was read stays usable.
    bool load(CAbstractFile& file);
    // The same over any byte source: readAt copies up to `bytes` from
    // `offset` and returns how many it copied; size is the bytes available.
    using ReadAt = std::function<uint32_t(int64_t offset, void* destination, uint32_t bytes)>;
    bool load(const ReadAt& readAt, int64_t size);

    static constexpr uint32_t kMaxChannels = 64;
    // A file's header with its counts as claimed, and the whole point records
    // the bytes really hold (never more than claimed).
    struct Header {
        uint32_t channels = 0, sampleRate = 0, samplesPerPoint = 0, claimedPoints = 0;
        int64_t totalSamples = 0, finishedSamples = 0;
        uint32_t presentPoints = 0;
    };
    // Empty when the bytes are no overview (magic, no or more than
    // kMaxChannels channels, rate 0) or shorter than a header.
    static std::optional<Header> readHeader(const ReadAt& readAt, int64_t size);
    void clear();

    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t samplesPerPoint = 0;
    int64_t totalSamples = 0;
    int64_t finishedSamples = 0;
    std::vector<Point> points;  // channel-interleaved
    uint64_t pointCount() const { return channels ? points.size() / channels : 0; }
};

}  // namespace Nerix
