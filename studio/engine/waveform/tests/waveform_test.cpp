/*
 * Checks the waveform overview files, from the rounding of one point to a recording that is read
 * while it grows. A DSD bit stream is cut into windows of 14112 samples at the lowest rate, and
 * each window ends up as one 4-byte pair of levels behind a 52-byte header. Most tests decode the
 * stored bytes with LE as well as through WaveformOverview, so a layout error shared by writer and
 * reader would still show. DsdWaveformWriter is driven in a fixed order: files, start, then
 * process with flushIfDue after each block, then stop, and closeFiles where it is called.
 */
#include <studio/engine/waveform/AudioThumbnailFileWrite.h>
#include <studio/engine/waveform/DsdWaveformWriter.h>
#include <studio/engine/waveform/WaveformFile.h>
#include <studio/engine/waveform/WaveformOverview.h>

#include <shared/audiofile/CMemoryFile.h>
#include <studio/engine/testsupport/DsdSignals.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace Nerix;
namespace fs = std::filesystem;

// Builds the value from its highest byte down, so bytes 20 37 00 00 (hex) give 0x3720 = 14112.
// Nothing checks the range: callers assert the size first, and n may be at most 8.
uint64_t LE(const std::vector<uint8_t>& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// A file that cannot be opened gives an empty vector, so a missing file shows up as a size
// mismatch in the caller.
std::vector<uint8_t> FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> MemoryBytes(CMemoryFile& f) { return {f.Data(), f.Data() + f.GetSize()}; }

using enginetest::Modulate;

// The process id and test name keep parallel runs apart. Declare it before anything that opens
// files in it: destructors run in reverse, so those files are closed before the folder is removed.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("wvform_" + std::to_string(::getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

TEST(WaveformOverviewFile, FreshFileIsTheHeaderAlone) {
    struct Case { uint32_t rate, samplesPerPoint; };
    // Each rate is paired with a window of the same length in time: 2822400 / 14112 = 200 points a
    // second, and the doubled rates double the samples per point.
    for (Case c : {Case{2822400, 14112}, Case{5644800, 28224}, Case{11289600, 56448}}) {
        CMemoryFile mem(1024);
        mem.Open(-1);
        AudioThumbnailFileWrite w(32);
        ASSERT_EQ(w.attach(&mem, c.rate), 0);
        auto b = MemoryBytes(mem);
        ASSERT_EQ(b.size(), 52u);
        EXPECT_EQ(std::memcmp(b.data(), "vdwf", 4), 0);
        EXPECT_EQ(LE(b, 4, 4), c.samplesPerPoint);
        EXPECT_EQ(LE(b, 8, 8), 0u);
        EXPECT_EQ(LE(b, 16, 8), 0u);
        EXPECT_EQ(LE(b, 24, 4), 0u);
        EXPECT_EQ(LE(b, 28, 4), 1u);
        EXPECT_EQ(LE(b, 32, 4), c.rate);
        EXPECT_TRUE(std::all_of(b.begin() + 36, b.end(), [](uint8_t v) { return v == 0; }));
    }
    AudioThumbnailFileWrite w(4);
    EXPECT_EQ(w.attach(nullptr, 2822400), 2);
    EXPECT_EQ(w.open("/nonexistent-dir/x.wvform", 2822400), 2);
}

TEST(WaveformOverviewFile, LevelsAreRoundedAndNeverEqual) {
    struct Case { float max, min; int16_t max16, min16; };
    // The expected values follow floor(level x 32767 + 0.5): 0.5 gives 16384 and -0.5 gives
    // -16383, so the two are not mirror images. A pair that comes out equal is forced one apart.
    // At the bottom the minimum cannot drop below -32768, so there the maximum moves up instead.
    const Case cases[] = {
        {0.5f, -0.5f, 16384, -16383},      // a measured level of 1.0 after the writer's 0.5
        {0.0f, 0.0f, 0, -1},               // equal: the minimum drops by one
        {-1.5f, -1.5f, -32767, -32768},    // equal at the bottom of the range
        {1.5f, -1.5f, 32767, -32768},      // beyond full scale: clamped
        {0.25f, 0.25f, 8192, 8191},
    };
    for (const Case& c : cases) {
        int16_t max16, min16;
        AudioThumbnailFileWrite::Quantise(c.max, c.min, max16, min16);
        EXPECT_EQ(max16, c.max16) << c.max;
        EXPECT_EQ(min16, c.min16) << c.min;
    }
    // Stored as (minimum, maximum), little-endian.
    CMemoryFile mem(1024);
    mem.Open(-1);
    AudioThumbnailFileWrite w(8);
    w.attach(&mem, 2822400);
    w.addPoint(0.5f, -0.5f);
    EXPECT_TRUE(w.flush());
    auto b = MemoryBytes(mem);
    ASSERT_EQ(b.size(), 56u);
    EXPECT_EQ(int16_t(LE(b, 52, 2)), -16383);
    EXPECT_EQ(int16_t(LE(b, 54, 2)), 16384);
}

TEST(WaveformOverviewFile, HeaderFollowsEveryFlushAndReaderCatchesUp) {
    CMemoryFile mem(1024);
    mem.Open(-1);
    AudioThumbnailFileWrite w(64);  // flushes by itself every 64 points
    w.attach(&mem, 2822400);
    WaveformOverview view;
    for (int i = 0; i < 1000; ++i) {
        w.addPoint(float(i % 100) / 200.0f, -float(i % 100) / 200.0f);
        // At this moment 501 points were added: seven flushes of 64 have stored 448, and the other
        // 53 are still in the writer's buffer.
        if (i == 500) {
            // Mid-recording the file is consistent up to its last flush (448 points).
            EXPECT_TRUE(view.load(mem));
            EXPECT_EQ(view.pointCount(), 448u);
        }
    }
    // Closing has to write the remainder too: 15 full flushes make 960 points, which leaves 40.
    EXPECT_TRUE(w.close());  // not owned: the memory file stays open
    auto b = MemoryBytes(mem);
    ASSERT_EQ(b.size(), 52u + 4000u);
    EXPECT_EQ(LE(b, 8, 8), 1000u * 14112u);
    EXPECT_EQ(LE(b, 16, 8), 1000u * 14112u);
    EXPECT_EQ(LE(b, 24, 4), 1000u);
    // A copy, not a reference, because the next load may replace the vector's contents.
    const auto kept = view.points.front();
    EXPECT_TRUE(view.load(mem));
    ASSERT_EQ(view.pointCount(), 1000u);
    EXPECT_EQ(view.points.front().maximum, kept.maximum);
    EXPECT_EQ(view.points[999].maximum, 16220);  // 99/200 x 32767 + 0.5
    EXPECT_EQ(view.totalSamples, 1000 * 14112);

    // A header that promises more than is there: only whole records are read.
    b[24] = 0xE8, b[25] = 0x07;  // 2024 points claimed
    CMemoryBlockFile block;
    // Dropping two bytes leaves 3998 after the header, which is 999 whole records and half of one.
    // The load reports failure, yet the whole records stay usable.
    block.Open(b.data(), int32_t(b.size() - 2));
    WaveformOverview cut;
    EXPECT_FALSE(cut.load(block));
    EXPECT_EQ(cut.pointCount(), 999u);
    b[0] = 'x';
    block.Open(b.data(), int32_t(b.size()));
    EXPECT_FALSE(WaveformOverview{}.load(block));
}

// A disk that fills: the file takes bytes up to `limit` and then refuses.
TEST(WaveformOverviewFile, AFullDiskIsReportedAndTheHeaderCountsOnlyStoredPoints) {
    // The limit applies to the position in the file, not to the sum of bytes written. The header
    // at the start can therefore still be rewritten once the end is full, which is what lets its
    // count be right after the failure.
    struct FullFile : CMemoryFile {
        int64_t limit;
        explicit FullFile(int64_t bytes) : CMemoryFile(1024), limit(bytes) {}
        uint32_t Write(const void* data, uint32_t bytes) override {
            // Past the limit the difference is negative; without the floor of 0 it would turn into
            // a huge unsigned byte count.
            const int64_t room = std::max<int64_t>(limit - Tell(), 0);
            return CMemoryFile::Write(data, static_cast<uint32_t>(std::min<int64_t>(bytes, room)));
        }
    } mem(52 + 10 * 4 + 2);  // room for ten points and half of another
    mem.Open(-1);
    AudioThumbnailFileWrite w(8);  // flushes by itself every 8 points
    ASSERT_EQ(w.attach(&mem, 2822400), 0);
    // The first flush stores 8 points and ends at byte 84 of 94. The second wants 32 bytes and
    // gets 10: two whole points and two stray bytes, hence the 10 points expected below.
    for (int i = 0; i < 20; ++i) w.addPoint(0.5f, -0.5f);
    EXPECT_TRUE(w.hasWriteError());
    EXPECT_FALSE(w.close());
    const auto b = MemoryBytes(mem);
    EXPECT_EQ(LE(b, 24, 4), 10u) << "points on disk, not points added";
    EXPECT_EQ(LE(b, 8, 8), 10u * 14112u);
    WaveformOverview view;
    view.load(mem);
    EXPECT_EQ(view.pointCount(), 10u);
}

TEST(DsdWaveformWriterTest, WindowsSpanBlocksAndPointsFollowTheSignal) {
    // Two channels: a DC level of +0.5 and a 1 kHz sine of amplitude 0.25.
    const size_t bytes = 14112 / 8 * 6;  // six windows
    auto dc = Modulate(bytes, [](size_t) { return 0.5; });
    auto sine = Modulate(bytes, [](size_t i) { return 0.25 * std::sin(2 * std::numbers::pi * 1000.0 * i / 2822400); });

    // Feeds the same signal in blocks whose sizes repeat in turn and returns both files' bytes.
    // Sizes must be multiples of 8, since the channel pointers advance by whole bytes.
    auto run = [&](const std::vector<uint32_t>& blockBits) {
        CMemoryFile mems[2] = {CMemoryFile(1024), CMemoryFile(1024)};
        for (auto& m : mems) m.Open(-1);
        DsdWaveformWriter writer(2, 0);
        writer.setSampleRate(2822400);
        EXPECT_TRUE(writer.attachFiles({&mems[0], &mems[1]}));
        EXPECT_TRUE(writer.start());
        size_t at = 0;
        for (size_t k = 0; at < bytes * 8; ++k) {
            const uint32_t n = std::min<uint32_t>(blockBits[k % blockBits.size()], uint32_t(bytes * 8 - at));
            const uint8_t* ch[2] = {dc.data() + at / 8, sine.data() + at / 8};
            writer.process(ch, n);
            EXPECT_TRUE(writer.flushIfDue());
            at += n;
        }
        float offsets[2];
        writer.getDcOffsets(offsets);
        EXPECT_NEAR(offsets[0], 1.0, 0.01);  // mean bit value 0.5 on the 2.0 scale
        EXPECT_NEAR(offsets[1], 0.0, 0.01);
        EXPECT_EQ(writer.getSettleCount(), 6u);
        // The sine's 0.25 measures about 0.5 with the gain of 2; the bound leaves room for
        // detector error.
        EXPECT_GT(writer.getPeakValues(1).highest, 0.4f);
        EXPECT_TRUE(writer.stop());
        return std::make_pair(MemoryBytes(mems[0]), MemoryBytes(mems[1]));
    };
    const auto whole = run({uint32_t(bytes * 8)});
    // These blocks do not line up with the windows: 4096 + 8000 + 8 = 12104, so the next block
    // runs to 16200 and crosses the first window's end at 14112. State carried between blocks must
    // make the files identical.
    const auto pieces = run({4096, 8 * 1000, 8});
    EXPECT_EQ(whole, pieces);

    ASSERT_EQ(whole.first.size(), 52u + 6 * 4);
    for (int p = 1; p < 6; ++p) {  // the first window still fills the detector
        const int16_t mn = int16_t(LE(whole.first, 52 + 4 * p, 2)), mx = int16_t(LE(whole.first, 54 + 4 * p, 2));
        // +0.5 DC measures 1.0 (filter gain 2) and is stored as about 16384.
        EXPECT_NEAR(mx, 16384, 600);
        EXPECT_NEAR(mn, 16384, 600);
        // Holds even for a constant level, because equal levels are stored one step apart.
        EXPECT_LT(mn, mx);
        const int16_t smn = int16_t(LE(whole.second, 52 + 4 * p, 2)), smx = int16_t(LE(whole.second, 54 + 4 * p, 2));
        // The detector looks for extremes at candidate positions only; a
        // noisy first-order stream costs it some accuracy.
        EXPECT_NEAR(smx, 8192, 1200);
        EXPECT_NEAR(smn, -8192, 1200);
    }
}

TEST(DsdWaveformWriterTest, NothingIsWrittenUnlessEveryFileIsOpen) {
    TempDir dir;
    DsdWaveformWriter writer(2, 250);
    EXPECT_FALSE(writer.start());
    // Only the second path is bad (its folder does not exist), but the whole call fails and start
    // still refuses.
    EXPECT_FALSE(writer.openFiles({(dir.path / "a.wvform").string(), (dir.path / "no/b.wvform").string()}));
    EXPECT_FALSE(writer.start());
    // 0x96 has four set bits out of eight, so its mean is zero and the offset below can be
    // compared exactly.
    std::vector<uint8_t> idle(14112 / 8, 0x96);
    const uint8_t* ch[2] = {idle.data(), idle.data()};
    writer.process(ch, 14112);
    EXPECT_TRUE(writer.getPeakValues(0).updated);  // meters work without files
    float offsets[2];
    writer.getDcOffsets(offsets);
    EXPECT_EQ(offsets[0], 0.0f);
    EXPECT_FALSE(writer.attachFiles({nullptr, nullptr}));

    // An import: points reach the disk once 250 ms are buffered, then on stop.
    ASSERT_TRUE(writer.openFiles({(dir.path / "a.wvform").string(), (dir.path / "b.wvform").string()}));
    ASSERT_TRUE(writer.start());
    // 49 windows of 5 ms are 245 ms, just short of the limit, so the files still hold only their
    // headers. flushIfDue answers true here as well: it reports the absence of an error, not that
    // something was written. The 50th window makes 250 ms.
    for (int i = 0; i < 49; ++i) {
        writer.process(ch, 14112);
        EXPECT_TRUE(writer.flushIfDue());
    }
    EXPECT_EQ(fs::file_size(dir.path / "a.wvform"), 52u);
    writer.process(ch, 14112);
    EXPECT_TRUE(writer.flushIfDue());
    EXPECT_EQ(fs::file_size(dir.path / "b.wvform"), 52u + 50 * 4);
    writer.process(ch, 14112);
    EXPECT_TRUE(writer.stop());
    writer.process(ch, 14112);  // stopped: no point
    EXPECT_TRUE(writer.closeFiles());
    auto b = FileBytes(dir.path / "b.wvform");
    EXPECT_EQ(b.size(), 52u + 51 * 4);
    EXPECT_EQ(LE(b, 24, 4), 51u);
}

TEST(WaveformFileTest, RecordingLivesInMemoryUntilClosedThenReloads) {
    TempDir dir;
    const auto path = (dir.path / "t_0.wvform").string();
    {
        WaveformFile file(true);
        ASSERT_GE(file.Open(path.c_str()), 0);
        DsdWaveformWriter writer(1, 0);
        ASSERT_TRUE(writer.attachFiles({&file}));
        ASSERT_TRUE(writer.start());
        std::vector<uint8_t> idle(14112 / 8 * 10, 0x96);
        const uint8_t* ch[1] = {idle.data()};

        // A track view reads the growing file from another thread.
        std::atomic<bool> done{false};
        uint64_t lastSeen = 0;
        std::thread view([&] {
            WaveformOverview overview;
            while (!done) {
                // Each read carries its own offset, so the view needs no Seek on the file being
                // recorded. The load's result is ignored; what counts is that the number of points
                // never shrinks.
                overview.load([&](int64_t o, void* d, uint32_t n) { return file.readAt(o, d, n); }, file.contentSize());
                EXPECT_GE(overview.pointCount(), lastSeen);
                lastSeen = overview.pointCount();
            }
        });
        for (int i = 0; i < 20; ++i) {
            writer.process(ch, uint32_t(idle.size() * 8));
            EXPECT_TRUE(writer.flushIfDue());
        }
        done = true;
        // The thread uses locals by reference, so it must end before they go, and lastSeen is its
        // alone until then.
        view.join();
        EXPECT_TRUE(writer.stop());
        EXPECT_TRUE(writer.closeFiles());
        // closeFiles leaves an attached file open; the contents reach the disk with the file's own
        // Close below.
        EXPECT_EQ(fs::file_size(path), 0u);  // nothing on disk yet
        std::vector<uint8_t> memory(file.contentSize());
        file.readAt(0, memory.data(), uint32_t(memory.size()));
        EXPECT_EQ(memory.size(), 52u + 200 * 4);
        EXPECT_EQ(file.Close(), 0);
        EXPECT_EQ(FileBytes(path), memory);
    }
    WaveformFile played(false);
    ASSERT_GE(played.Open(path.c_str()), 0);
    ASSERT_TRUE(played.loadIntoMemory());
    WaveformOverview overview;
    played.Seek(0, 0);
    EXPECT_TRUE(overview.load(played));
    EXPECT_EQ(overview.pointCount(), 200u);
    // An end of -1 and an end beyond the data both give the end of the contents, 852.
    EXPECT_EQ(played.GetRangeEnd(10, -1), 52 + 800);
    EXPECT_EQ(played.GetRangeEnd(10, 100000), 52 + 800);
}

}  // namespace
