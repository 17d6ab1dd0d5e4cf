#include <shared/dsp/analysis/DsdScanRanges.h>

#include <gtest/gtest.h>

namespace {

using R = std::vector<SampleRange>;

TEST(DsdScanRanges, NewExtremesReplaceEqualOnesAddOrExtend) {
    DsdScanRanges scan(2, -24);
    EXPECT_EQ(scan.GetRangeCount(), 4);
    scan.Update(0, 0.5f, -0.2f, 1000, 2000, 0);   // both new on channel 0
    scan.Update(0, 0.5f, -0.1f, 2000, 3000, 0);   // equal high touching: extended
    scan.Update(0, 0.5f, -0.2f, 9000, 10000, 0);  // equal high and low far away: added
    scan.Update(1, 0.9f, 0.0f, 5000, 6000, 0);    // channel 1: new high only
    EXPECT_EQ(scan.GetRangeCount(), 2 + 2 + 1 + 1 + 1 - 1 + 1);
    const R merged = scan.Flush();
    // Ch0 high [1000,3000] [9000,10000]; ch0 low [1000,2000] [9000,10000];
    // ch1 high [5000,6000]; ch1 low: the start point plus [5000,6000] (0.0
    // equals its starting level).
    EXPECT_EQ(merged, (R{{-24, -24}, {1000, 3000}, {5000, 6000}, {9000, 10000}}));
    EXPECT_EQ(scan.GetRangeCount(), 0);
    // Each list keeps its last range: flushing again gives only those.
    EXPECT_EQ(scan.Flush(), (R{{5000, 6000}, {9000, 10000}}));
}

TEST(DsdScanRanges, MarginJoinsNearbyStretchesAndFlushIsNeededPastTheBound) {
    DsdScanRanges scan(1, 0);
    scan.Update(0, 0.7f, 0.0f, 100, 200, 0);
    scan.Update(0, 0.7f, 0.0f, 250, 300, 100);  // within the DC-cut margin: one range
    EXPECT_EQ(scan.Flush(), (R{{0, 0}, {100, 300}}));
    DsdScanRanges many(1, 0);
    int updates = 0;
    for (; updates < 1000 && !many.NeedsFlush(); ++updates)
        many.Update(0, 0.3f, -0.001f * float(updates + 1), updates * 1000, updates * 1000 + 10, 0);
    EXPECT_TRUE(many.NeedsFlush());
    EXPECT_EQ(updates, 512) << "one list grows by one range per block";
    EXPECT_EQ(many.Flush().size(), 512u);
    EXPECT_FALSE(many.NeedsFlush());
}

}  // namespace
