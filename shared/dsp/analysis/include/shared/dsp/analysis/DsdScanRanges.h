#pragma once
// Bookkeeping of the normalise analysis's DSD scan: per channel, the stretches
// of the song where the highest and the lowest smoothed DSD level seen so far
// occur. Only those stretches are later converted exactly; the lists are
// flushed (merged into one ordered list of disjoint ranges) whenever they grow
// beyond a bound, so they stay short on long songs.
#include <cstdint>
#include <vector>

struct SampleRange {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const SampleRange&) const = default;
};

class DsdScanRanges {
public:
    static constexpr int32_t kFlushAbove = 512;

    // Every list starts with the one-point range at startPosition.
    DsdScanRanges(uint16_t channels, int64_t startPosition);

    // Takes a block's highest and lowest level of a channel: a new extreme
    // replaces that list by [s, e]; an equal one adds [s, e], or extends the
    // last range when it ends no earlier than s - margin.
    void Update(uint16_t channel, float highest, float lowest, int64_t s, int64_t e, int64_t margin);
    bool NeedsFlush() const { return rangeCount_ > kFlushAbove; }
    // All lists merged, ordered by start, overlapping neighbours joined; each
    // list keeps only its last range.
    std::vector<SampleRange> Flush();
    int32_t GetRangeCount() const { return rangeCount_; }

private:
    struct Extreme {
        float level = 0.0f;
        std::vector<SampleRange> ranges;
    };
    struct Channel {
        Extreme highest, lowest;
    };
    void Apply(Extreme& x, float level, bool isNew, int64_t s, int64_t e, int64_t margin);

    std::vector<Channel> channels_;
    int32_t rangeCount_ = 0;
};
