/*
 * Remembers, for each channel, the stretches of a scan where the highest and the lowest level were
 * reached. Update feeds it one stretch at a time: a new extreme discards the old list, an equal
 * one adds to it. Flush hands out the stretches of all channels as one sorted list without
 * overlaps.
 */
#include <shared/dsp/analysis/DsdScanRanges.h>

#include <algorithm>

DsdScanRanges::DsdScanRanges(uint16_t channels, int64_t startPosition) : channels_(channels) {
    for (auto& c : channels_) {
        c.highest.ranges = {{startPosition, startPosition}};
        c.lowest.ranges = {{startPosition, startPosition}};
        rangeCount_ += 2;
    }
}

void DsdScanRanges::Apply(Extreme& x, float level, bool isNew, int64_t s, int64_t e, int64_t margin) {
    if (isNew) {
        rangeCount_ -= static_cast<int32_t>(x.ranges.size());
        x.level = level;
        x.ranges = {{s, e}};
        ++rangeCount_;
    } else if (level == x.level) {
        // With a last end of 200, a start of 250 and a margin of 100, 200 < 150 is false and the
        // range is extended; with margin 0 a second range is added.
        if (x.ranges.empty() || x.ranges.back().end < s - margin) {
            x.ranges.push_back({s, e});
            ++rangeCount_;
        } else {
            x.ranges.back().end = std::max(x.ranges.back().end, e);
        }
    }
}

void DsdScanRanges::Update(uint16_t channel, float highest, float lowest, int64_t s, int64_t e, int64_t margin) {
    if (channel >= channels_.size()) return;
    Channel& c = channels_[channel];
    Apply(c.highest, highest, highest > c.highest.level, s, e, margin);
    Apply(c.lowest, lowest, lowest < c.lowest.level, s, e, margin);
}

std::vector<SampleRange> DsdScanRanges::Flush() {
    std::vector<SampleRange> all;
    for (auto& c : channels_) {
        for (Extreme* x : {&c.highest, &c.lowest}) {
            all.insert(all.end(), x->ranges.begin(), x->ranges.end());
            // The last range stays so that a later equal level can still extend it.
            if (x->ranges.size() > 1) x->ranges.erase(x->ranges.begin(), x->ranges.end() - 1);
        }
    }
    rangeCount_ = 0;
    std::sort(all.begin(), all.end(), [](const SampleRange& a, const SampleRange& b) { return a.start < b.start; });
    std::vector<SampleRange> merged;
    for (const auto& r : all) {
        if (!merged.empty() && r.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}
