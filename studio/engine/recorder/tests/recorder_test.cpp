#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <studio/engine/dsdbuffer/CRingBufferDsd.h>
#include <studio/engine/recorder/NerixRecorder.h>
#include <studio/engine/waveform/WaveformFile.h>
#include <studio/engine/testsupport/MemorySink.h>
#include <suite_wait.h>

using namespace Nerix;

namespace {

using enginetest::MemorySink;

struct DropCounter : AudioTransportListener {
    void transportLocated(AudioTransport*) override {}
    void transportBufferReady(AudioTransport*) override {}
    void transportStopped(AudioTransport*) override {}
    void transportFinished(AudioTransport*) override {}
    void transportDataDropped(AudioTransport*) override { ++drops; }
    void transportWriteFailed(AudioTransport*) override { ++writeFailures; }
    std::atomic<int> drops{0};
    std::atomic<int> writeFailures{0};
};

// Polls a condition set by another thread, for at most five seconds.
template <class Condition>
bool WaitFor(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Device-side blocks of a running byte pattern, different per channel.
struct Blocks {
    Blocks(uint16_t channels, size_t bytes) : in(channels, std::vector<uint8_t>(bytes)), out(channels, std::vector<uint8_t>(bytes)) {
        for (uint16_t c = 0; c < channels; ++c) {
            inPtr.push_back(in[c].data());
            outPtr.push_back(out[c].data());
        }
    }
    void fill(uint64_t startByte) {
        for (size_t c = 0; c < in.size(); ++c)
            for (size_t k = 0; k < in[c].size(); ++k) in[c][k] = pattern(c, startByte + k);
    }
    static uint8_t pattern(size_t channel, uint64_t k) { return uint8_t(k * 31 + channel * 7 + (k >> 9)); }
    std::vector<std::vector<uint8_t>> in, out;
    std::vector<const uint8_t*> inPtr;
    std::vector<uint8_t*> outPtr;
};

}  // namespace

TEST(NerixRecorder, IdlePassesInputThroughAndStoresNothing) {
    NerixRecorder rec(2);
    Blocks b(2, 512);
    b.fill(0);
    rec.start();  // no output: stays idle
    EXPECT_FALSE(rec.isRecording());
    EXPECT_EQ(rec.process(b.inPtr.data(), b.outPtr.data(), 4096), 0);
    EXPECT_EQ(b.out, b.in);
    EXPECT_EQ(rec.getPosition().samples(), 0);
    EXPECT_TRUE(rec.isAtStart());
    EXPECT_EQ(rec.getBufferFill(), 0.0);
}

TEST(NerixRecorder, StopWritesEverythingQueuedIncludingTheLastPartialBlock) {
    constexpr uint16_t kChannels = 4;
    MemorySink sink(kChannels);
    NerixRecorder rec(kChannels);
    rec.setOutput(&sink);
    rec.start();
    ASSERT_TRUE(rec.isRecording());

    // 301 blocks of 3000 bytes: the total is no multiple of 4096.
    Blocks b(kChannels, 3000);
    uint64_t sent = 0;
    for (int i = 0; i < 301; ++i) {
        b.fill(sent);
        ASSERT_EQ(rec.process(b.inPtr.data(), b.outPtr.data(), 3000 * 8), 3000 * 8);
        ASSERT_EQ(b.out, b.in);  // monitoring goes on while recording
        sent += 3000;
    }
    EXPECT_EQ(rec.getPosition().samples(), int64_t(sent) * 8);
    rec.stop();
    EXPECT_FALSE(rec.isRecording());
    rec.stopAndRewind();
    EXPECT_EQ(rec.getPosition().samples(), 0);

    ASSERT_NE(sent % 4096, 0u);
    for (uint16_t c = 0; c < kChannels; ++c) {
        SCOPED_TRACE(c);
        ASSERT_EQ(sink.data[c].size(), sent);
        size_t mismatches = 0;
        for (uint64_t k = 0; k < sent; ++k) mismatches += sink.data[c][k] != Blocks::pattern(c, k);
        EXPECT_EQ(mismatches, 0u);
    }
    // A block arriving after the stop is not stored.
    EXPECT_EQ(rec.process(b.inPtr.data(), b.outPtr.data(), 3000 * 8), 0);
}

TEST(NerixRecorder, BlockOfExactlyTheFreeSpaceFitsAndOneByteMoreDrops) {
    for (uint32_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        MemorySink sink(2);
        sink.stall();
        DropCounter drops;
        NerixRecorder rec(2);
        rec.addListener(&drops);
        rec.setOutput(&sink);
        rec.start();

        // 4097 bytes: the writer takes one 4096-byte block and stalls in the
        // disk write, leaving one byte queued.
        Blocks first(2, 4097);
        ASSERT_EQ(rec.process(first.inPtr.data(), first.outPtr.data(), 4097 * 8), 4097 * 8);
        ASSERT_TRUE(sink.waitForWrites(1));
        const uint32_t freeBytes = CRingBufferDsd::kCapacityBytes - 1;

        Blocks big(2, freeBytes + extra);
        EXPECT_EQ(rec.process(big.inPtr.data(), big.outPtr.data(), int(freeBytes + extra) * 8), int(freeBytes) * 8);
        EXPECT_EQ(drops.drops.load(), int(extra));
        EXPECT_EQ(rec.getDroppedBlocks(), int64_t(extra));
        EXPECT_EQ(rec.getBufferFill(), 100.0 * (CRingBufferDsd::kCapacityBytes) / CRingBufferDsd::kBytesPerChannel);
        sink.release();
        rec.stopAndRewind();
        EXPECT_EQ(sink.data[0].size(), size_t(4097 + freeBytes));
    }
}

TEST(NerixRecorder, WriterIgnoringItsStopIsAbandonedAndReported) {
    // The sink outlives the test body: the abandoned writer still holds it.
    // Each run has a sink of its own, so a repeated run starts with none of
    // the writes an earlier one's writer made.
    static std::deque<MemorySink> sinks;
    MemorySink& sink = sinks.emplace_back(2);
    sink.stall();
    auto rec = std::make_unique<NerixRecorder>(2);
    rec->setWriterStopTimeout(100);
    rec->setOutput(&sink);
    rec->start();
    Blocks b(2, 8192);
    rec->process(b.inPtr.data(), b.outPtr.data(), 8192 * 8);
    ASSERT_TRUE(sink.waitForWrites(1));

    const auto t0 = std::chrono::steady_clock::now();
    rec->stopAndRewind();
    // It returns rather than waiting for a write that never ends.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, suite_test::kEventBound);
    EXPECT_TRUE(rec->isWriterAbandoned());
    EXPECT_EQ(rec->getLostSamples(), 8192 * 8);  // nothing reached the output
    rec.reset();  // the recorder goes; the detached writer keeps what it uses

    sink.release();
    // It finishes the queued take on its own.
    suite_test::waitUntil([&] {
        std::lock_guard lock(sink.mutex);
        return sink.data[0].size() == 8192;
    });
    std::lock_guard lock(sink.mutex);
    EXPECT_EQ(sink.data[0].size(), 8192u);
}

TEST(NerixRecorder, AWriteErrorEndsTheTakeAtWhatReachedTheOutput) {
    // A volume with room for 3.5 blocks per track.
    constexpr size_t kRoom = 3 * 4096 + 2048;
    MemorySink sink(2);
    sink.capacityBytes = kRoom;
    DropCounter listener;
    NerixRecorder rec(2);
    rec.addListener(&listener);
    rec.setOutput(&sink);
    rec.start();

    Blocks b(2, 4096);
    uint64_t sent = 0;
    for (int i = 0; i < 8; ++i, sent += 4096) {
        b.fill(sent);
        const int queued = rec.process(b.inPtr.data(), b.outPtr.data(), 4096 * 8);
        // The writer may meet the full volume while blocks are still coming:
        // from then on nothing more is queued.
        if (queued == 0 && rec.hasWriteFailed()) break;
        ASSERT_EQ(queued, 4096 * 8);
    }
    ASSERT_GT(sent, kRoom);
    ASSERT_TRUE(WaitFor([&] { return listener.writeFailures.load() == 1; }));
    EXPECT_TRUE(rec.hasWriteFailed());
    EXPECT_EQ(rec.getWrittenSamples(), int64_t(kRoom) * 8);
    // Nothing more is queued, and that is no drop; monitoring goes on.
    EXPECT_EQ(rec.process(b.inPtr.data(), b.outPtr.data(), 4096 * 8), 0);
    EXPECT_EQ(b.out, b.in);
    EXPECT_EQ(listener.drops.load(), 0);
    EXPECT_TRUE(rec.isRecording());  // its owner ends the take

    rec.stop();
    rec.stopAndRewind();
    EXPECT_EQ(listener.writeFailures.load(), 1);  // the rest of the queue is not offered again
    EXPECT_EQ(rec.getLostSamples(), int64_t(sent - kRoom) * 8);
    for (uint16_t c = 0; c < 2; ++c) {
        ASSERT_EQ(sink.data[c].size(), kRoom);
        size_t mismatches = 0;
        for (uint64_t k = 0; k < kRoom; ++k) mismatches += sink.data[c][k] != Blocks::pattern(c, k);
        EXPECT_EQ(mismatches, 0u) << c;
    }

    // A new output starts clean.
    MemorySink next(2);
    rec.setOutput(&next);
    EXPECT_FALSE(rec.hasWriteFailed());
    EXPECT_EQ(rec.getLostSamples(), 0);
    rec.clearOutput();
}

TEST(NerixRecorder, StopWaitsForASlowDiskAsLongAsItMakesProgress) {
    // Each write takes 20 ms; the queue takes about twice the stop time-out,
    // which only bounds a wait without progress. The time-out is far above
    // one write, so a busy sanitizer machine cannot make a write look stuck.
    MemorySink sink(2);
    sink.writeDelay = std::chrono::milliseconds(20);
    NerixRecorder rec(2);
    std::atomic<bool> sawFinishing{false};
    sink.beforeWrite = [&] {
        if (rec.isFinishing()) sawFinishing = true;
    };
    rec.setWriterStopTimeout(1000);
    rec.setOutput(&sink);
    rec.start();
    // The whole take is queued before the disk takes any of it, so most of
    // it is written while the stop waits.
    sink.stall();
    Blocks b(2, 4096);
    uint64_t sent = 0;
    for (int i = 0; i < 100; ++i, sent += 4096) {
        b.fill(sent);
        ASSERT_EQ(rec.process(b.inPtr.data(), b.outPtr.data(), 4096 * 8), 4096 * 8);
    }
    rec.stop();
    sink.release();
    rec.stopAndRewind();

    EXPECT_FALSE(rec.isWriterAbandoned());
    EXPECT_TRUE(sawFinishing.load());
    EXPECT_FALSE(rec.isFinishing());
    EXPECT_EQ(rec.getLostSamples(), 0);
    ASSERT_EQ(sink.data[0].size(), sent);
    size_t mismatches = 0;
    for (uint64_t k = 0; k < sent; ++k) mismatches += sink.data[1][k] != Blocks::pattern(1, k);
    EXPECT_EQ(mismatches, 0u);
}

TEST(NerixRecorder, MetersSettleFor250msThenShowPeaksAndTheOverviewGrows) {
    const auto dir = std::filesystem::temp_directory_path() / ("lane_i_rec_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        MemorySink sink(2);
        NerixRecorder rec(2);
        rec.setOutput(&sink);
        WaveformFile wave0(true), wave1(true);
        ASSERT_GE(wave0.Open((dir / "a.wvform").string().c_str()), 0);
        ASSERT_GE(wave1.Open((dir / "b.wvform").string().c_str()), 0);
        ASSERT_TRUE(rec.attachWaveformFiles({&wave0, &wave1}));
        rec.start();

        // Channel 0 all ones (full scale), channel 1 the idle pattern.
        Blocks b(2, 1764);  // 14,112 samples: one overview point per block
        std::fill(b.in[0].begin(), b.in[0].end(), 0xFF);
        std::fill(b.in[1].begin(), b.in[1].end(), 0x96);
        float levels[2];
        for (int i = 0; i < 45; ++i) rec.process(b.inPtr.data(), b.outPtr.data(), 14112);
        rec.getPeakLevels(levels);
        EXPECT_EQ(levels[0], -200.0f);  // still settling
        for (int i = 0; i < 10; ++i) rec.process(b.inPtr.data(), b.outPtr.data(), 14112);
        rec.getPeakLevels(levels);
        EXPECT_GT(levels[0], -1.0f);
        EXPECT_LT(levels[1], -40.0f);
        // Nothing new since: the previous reading stays.
        float again[2];
        rec.getPeakLevels(again);
        EXPECT_EQ(again[0], levels[0]);

        rec.stop();
        rec.stopAndRewind();
        float dc[2];
        rec.getDcOffsets(dc);
        EXPECT_GT(dc[0], 1.9f);
        EXPECT_NEAR(dc[1], 0.0f, 0.01f);
        EXPECT_EQ(sink.data[0].size(), 55u * 1764);
        rec.clearOutput();
        EXPECT_EQ(wave0.Close(), 0);
        EXPECT_EQ(wave1.Close(), 0);
    }
    // 55 points of 4 bytes behind the header.
    EXPECT_GE(std::filesystem::file_size(dir / "a.wvform"), 55u * 4);
    std::filesystem::remove_all(dir);
}

TEST(NerixTransportMeter, PassesInputThroughAndMetersIt) {
    NerixTransportMeter meter(2);
    EXPECT_EQ(meter.getPosition().samples(), 0);
    EXPECT_EQ(meter.getLength().samples(), 0);
    EXPECT_TRUE(meter.isAtStart());
    meter.start();
    EXPECT_TRUE(meter.isAtStart());
    EXPECT_EQ(meter.getBufferFill(), 0.0);
    meter.setSampleRate(2822400);

    float levels[2];
    meter.getPeakLevels(levels);
    EXPECT_EQ(levels[0], -200.0f);

    // Channel 0 full-scale positive, channel 1 silence, for 100 ms.
    Blocks b(2, 4096);
    std::fill(b.in[0].begin(), b.in[0].end(), 0xFF);
    std::fill(b.in[1].begin(), b.in[1].end(), 0x96);
    for (int i = 0; i < 9; ++i) ASSERT_EQ(meter.process(b.inPtr.data(), b.outPtr.data(), 32768), 32768);
    EXPECT_EQ(b.out, b.in);
    meter.getPeakLevels(levels);
    EXPECT_GT(levels[0], -1.0f);
    EXPECT_LT(levels[1], -40.0f);
}

// The offset a driver family adds is taken off only an input that carries
// it: silence stays silent under a device offset (it read -6 dB here).
TEST(NerixTransportMeter, TakesTheDeviceOffsetOnlyOffAnInputThatCarriesIt) {
    NerixTransportMeter meter(2);
    meter.setSampleRate(2822400);
    meter.setDeviceDcOffset(0.5f);
    // Channel 0 silence, channel 1 a DC of 0.5 (five ones in every byte).
    Blocks b(2, 4096);
    std::fill(b.in[0].begin(), b.in[0].end(), 0x96);
    std::fill(b.in[1].begin(), b.in[1].end(), 0x97);
    float levels[2];
    // The first windows see the filters settle from silence: read past them.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(meter.process(b.inPtr.data(), b.outPtr.data(), 32768), 32768);
    meter.getPeakLevels(levels);
    for (int i = 0; i < 9; ++i) ASSERT_EQ(meter.process(b.inPtr.data(), b.outPtr.data(), 32768), 32768);
    meter.getPeakLevels(levels);
    EXPECT_LT(levels[0], -40.0f);
    EXPECT_LT(levels[1], -20.0f);  // 0.5 - 0.5; uncorrected it reads -6 dB

    // Correction off: the offset stays on the input.
    meter.setDcOffsetCorrection(false);
    for (int i = 0; i < 9; ++i) ASSERT_EQ(meter.process(b.inPtr.data(), b.outPtr.data(), 32768), 32768);
    meter.getPeakLevels(levels);
    EXPECT_LT(levels[0], -40.0f);
    EXPECT_GT(levels[1], -8.0f);
}

// The recorder's meters, idle or recording, take the device's offset only
// off inputs that carry it: silence under the driver reads silent (it read
// -33.5 dB under the multi-channel driver's 0.02121).
TEST(NerixRecorder, MetersTakeTheDeviceOffsetOnlyOffInputsThatCarryIt) {
    for (const uint8_t byte : {uint8_t(0x96), uint8_t(0x97)}) {
        SCOPED_TRACE(int(byte));
        NerixRecorder rec(2);
        rec.setDeviceDcOffset(0.5f);  // what 0x97 carries: five ones in every byte
        Blocks b(2, 1764);
        for (auto& channel : b.in) std::fill(channel.begin(), channel.end(), byte);
        float levels[2];
        for (int i = 0; i < 55; ++i) rec.process(b.inPtr.data(), b.outPtr.data(), 14112);
        rec.getPeakLevels(levels);  // past the settling and the filters' start from silence
        for (int i = 0; i < 20; ++i) rec.process(b.inPtr.data(), b.outPtr.data(), 14112);
        rec.getPeakLevels(levels);
        EXPECT_LT(levels[0], -20.0f);
        EXPECT_LT(levels[1], -20.0f);
    }
}
