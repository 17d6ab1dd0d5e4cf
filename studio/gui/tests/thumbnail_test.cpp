#include <studio/gui/DsdWaveformManager.h>
#include <studio/gui/MemoryFileInputStream.h>
#include <studio/gui/NerixThumbnail.h>

#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CMemoryFile.h>
#include <studio/engine/filesets/DsdiffFormatWaveform.h>
#include <studio/engine/testsupport/DsdSignals.h>
#include <studio/engine/waveform/AudioThumbnailFileWrite.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Nerix;
using Point = NerixThumbnail::MinMaxPoint;

constexpr int kRate = 2822400;
constexpr int kSpp = 14112;

class Thumbnail : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        formats.registerFormat(new DsdiffFormatWaveform(), false);
    }
    static void TearDownTestSuite() {
        formats.clearFormats();
        init.reset();
    }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
    static inline juce::AudioFormatManager formats;

    juce::AudioThumbnailCache cache{4};
    NerixThumbnail thumb{formats, cache};
};

// An overview in memory as the recorder writes it: one channel.
struct Overview {
    CMemoryFile file{1 << 16};
    AudioThumbnailFileWrite writer{8};
    explicit Overview(uint32_t rate = kRate) {
        file.Open(-1);
        EXPECT_EQ(writer.attach(&file, rate), 0);
    }
    void add(int n, float high, float low) {
        for (int i = 0; i < n; ++i) writer.addPoint(high, low);
        EXPECT_TRUE(writer.flush());
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> v(size_t(file.ContentSize()));
        file.ReadAt(0, v.data(), uint32_t(v.size()));
        return v;
    }
};

bool Load(NerixThumbnail& t, const std::vector<uint8_t>& bytes) {
    juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
    return t.loadFrom(in);
}

bool Load(NerixThumbnail& t, const CMemoryFile& file) {
    MemoryFileInputStream in(file);
    return t.loadFrom(in);
}

juce::Image Draw(NerixThumbnail& t, int width, int height, double seconds, double start = 0.0) {
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    g.setColour(juce::Colours::white);
    t.drawChannels(g, {0, 0, width, height}, start, start + seconds, 1.0f);
    return image;
}

bool Lit(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y).getAlpha() > 0; }

void PutLE(std::vector<uint8_t>& v, size_t at, uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

TEST(ThumbnailPoint, FloatRangeToPointTable) {
    struct Case {
        float low, high;
        int16_t min, max;
    } cases[] = {
        {-0.5f, 0.5f, -16384, 16384},      // 16383.5 rounds half to even
        {0.0f, 0.0f, -1, 0},               // flat: min one step lower
        {0.25f, 0.25f, 8191, 8192},        // 8191.75 -> 8192, flat again
        {-1.0f, -1.0f, -32768, -32767},    // flat at -32767: lowered to -32768
        {-2.0f, -2.0f, -32768, -32767},    // clamped to -32768: max raised instead
        {-3.0f, 3.0f, -32768, 32767},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << " " << c.high);
        Point p;
        p.setFloat(c.low, c.high);
        EXPECT_EQ(p.min, c.min);
        EXPECT_EQ(p.max, c.max);
        EXPECT_TRUE(p.isNonEmpty());
    }
    static_assert(sizeof(Point) == 4, "4 bytes a point a channel");
}

TEST_F(Thumbnail, DrawsAnOverviewFileIntoAnImage) {
    Overview o;
    o.add(50, 0.5f, -0.5f);
    o.add(50, 0.0f, 0.0f);  // silence: a thin line
    ASSERT_TRUE(Load(thumb, o.file));
    EXPECT_EQ(thumb.getNumChannels(), 1);
    EXPECT_EQ(thumb.getPointCount(), 100);
    EXPECT_DOUBLE_EQ(thumb.getTotalLength(), 100.0 * kSpp / kRate);

    // Twice the file's length over 200 pixels: one point per column.
    const auto image = Draw(thumb, 200, 64, 200.0 * kSpp / kRate);
    for (int x : {0, 25, 49}) {
        EXPECT_TRUE(Lit(image, x, 18)) << x;   // +0.5 reaches 32 - 16
        EXPECT_TRUE(Lit(image, x, 46)) << x;   // -0.5 reaches 32 + 16
        EXPECT_FALSE(Lit(image, x, 10)) << x;
        EXPECT_FALSE(Lit(image, x, 54)) << x;
    }
    for (int x : {50, 99}) {
        EXPECT_TRUE(Lit(image, x, 32) || Lit(image, x, 31)) << x;
        EXPECT_FALSE(Lit(image, x, 20)) << x;
    }
    for (int x : {100, 150, 199})
        for (int y = 0; y < 64; ++y) ASSERT_FALSE(Lit(image, x, y)) << x << "," << y;

    // Saved and read back, the same points come out.
    juce::MemoryOutputStream out;
    thumb.saveTo(out);
    NerixThumbnail copy(formats, cache);
    juce::MemoryInputStream in(out.getData(), out.getDataSize(), false);
    ASSERT_TRUE(copy.loadFrom(in));
    ASSERT_EQ(copy.getNumPoints(0), 100);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(out.getData()),
                                   static_cast<const uint8_t*>(out.getData()) + out.getDataSize()),
              o.bytes());
}

TEST_F(Thumbnail, CraftedOrTruncatedOverviewsDrawWhatTheyHold) {
    Overview o;
    o.add(3, 0.5f, -0.5f);
    const auto good = o.bytes();
    struct Case {
        const char* what;
        size_t at;  // field offset, or SIZE_MAX for none
        uint64_t value;
        int bytes;
        size_t keep;  // bytes of the file kept
        bool loads;
        int points;
    } cases[] = {
        {"as written", SIZE_MAX, 0, 0, good.size(), true, 3},
        {"claims a billion points", 24, 1000000000, 4, good.size(), true, 3},
        {"cut in the third point", SIZE_MAX, 0, 0, good.size() - 2, true, 2},
        {"cut in the header", SIZE_MAX, 0, 0, 40, false, 0},
        {"no channels", 28, 0, 4, good.size(), false, 0},
        {"too many channels", 28, 100000, 4, good.size(), false, 0},
        {"rate 0", 32, 0, 4, good.size(), false, 0},
        {"no samples per point", 4, 0, 4, good.size(), false, 0},
        {"not an overview", 0, 0x46464952, 4, good.size(), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        if (c.at != SIZE_MAX) PutLE(bytes, c.at, c.value, c.bytes);
        bytes.resize(c.keep);
        NerixThumbnail t(formats, cache);
        ASSERT_TRUE(Load(t, std::vector<uint8_t>(good.begin(), good.begin() + 52 + 4)));  // one point held
        EXPECT_EQ(Load(t, bytes), c.loads);
        EXPECT_EQ(t.getNumPoints(0), c.loads ? c.points : 1);  // a refused file changes nothing
        Draw(t, 50, 20, 1.0);
    }
}

// A brief fuzz of the loader: random bytes over a valid file, loaded into a
// fresh and into an incremental thumbnail and drawn; nothing may crash or
// allocate beyond what the bytes hold (the sanitizers watch).
TEST_F(Thumbnail, MangledOverviewsNeverCrash) {
    Overview o;
    o.add(40, 0.5f, -0.5f);
    const auto good = o.bytes();
    juce::Random random(27);
    NerixThumbnail incremental(formats, cache);
    incremental.setIncrementalMode(true);
    for (int round = 0; round < 500; ++round) {
        auto bytes = good;
        const int flips = 1 + random.nextInt(6);
        for (int i = 0; i < flips; ++i)
            bytes[size_t(random.nextInt(int(bytes.size())))] = uint8_t(random.nextInt(256));
        if (random.nextBool()) bytes.resize(size_t(random.nextInt(int(bytes.size()) + 1)));
        NerixThumbnail fresh(formats, cache);
        for (auto* t : {&fresh, &incremental}) {
            if (Load(*t, bytes)) {
                ASSERT_LE(t->getNumPoints(0) * 4 * t->getNumChannels(), int64_t(bytes.size()));
                Draw(*t, 64, 16, 0.001 + random.nextDouble());
            }
        }
    }
}

TEST_F(Thumbnail, IncrementalLoadsReadOnlyNewPointsAndFollowTheFormat) {
    Overview o;
    o.add(100, 0.5f, -0.5f);
    thumb.setIncrementalMode(true);
    ASSERT_TRUE(Load(thumb, o.file));
    o.add(20, 0.25f, -0.25f);
    // Change the old points in the bytes: an incremental load must not read them again.
    auto grown = o.bytes();
    PutLE(grown, 52, 0x7fff8000u, 4);
    ASSERT_TRUE(Load(thumb, grown));
    ASSERT_EQ(thumb.getNumPoints(0), 120);
    EXPECT_EQ(thumb.getPoint(0, 0).max, 16384);
    EXPECT_EQ(thumb.getPoint(0, 119).max, 8192);

    // A file that shrank drops the points at its end.
    grown.resize(52 + 4 * 60);
    PutLE(grown, 24, 60, 4);
    ASSERT_TRUE(Load(thumb, grown));
    EXPECT_EQ(thumb.getNumPoints(0), 60);
    EXPECT_EQ(thumb.getPoint(0, 0).max, 16384);

    // Another rate reloads from scratch, even in incremental mode.
    Overview other(5644800);
    other.add(10, 0.75f, -0.75f);
    auto bytes = other.bytes();
    ASSERT_TRUE(Load(thumb, bytes));
    EXPECT_EQ(thumb.getNumPoints(0), 10);
    EXPECT_EQ(thumb.getSamplesPerPoint(), 28224);
    EXPECT_EQ(thumb.getPoint(0, 0).max, 24575);
}

TEST_F(Thumbnail, QueriesAtAndBeyondTheData) {
    float lo = -5, hi = -5;
    thumb.getApproximateMinMax(0, 1, 0, lo, hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    Overview o;
    o.add(10, 0.5f, -0.25f);
    ASSERT_TRUE(Load(thumb, o.file));
    thumb.getApproximateMinMax(0, 10.0 * kSpp / kRate, 0, lo, hi);
    EXPECT_NEAR(lo, -0.25f, 1e-3);
    EXPECT_NEAR(hi, 0.5f, 1e-3);
    thumb.getApproximateMinMax(0, 1, 3, lo, hi);  // no such channel
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    thumb.getApproximateMinMax(5, 6, 0, lo, hi);  // beyond the data: the empty marker
    EXPECT_EQ(lo, 1.0f / 32768);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_NEAR(thumb.getApproximatePeak(), 0.5f, 1e-3);

    // Drawn width: 0 outside incremental mode and before anything is drawn.
    Draw(thumb, 100, 20, 100.0 * kSpp / kRate);
    EXPECT_EQ(thumb.getDrawnWidth(), 0);
    thumb.setIncrementalMode(true);
    EXPECT_EQ(thumb.getDrawnWidth(), 0);
    Draw(thumb, 100, 20, 100.0 * kSpp / kRate);
    EXPECT_EQ(thumb.getDrawnWidth(), 9);
    // Nothing to draw over a zero-width area or an empty span.
    Draw(thumb, 100, 20, 0.0);
    EXPECT_EQ(thumb.getWindow().refillState, NerixThumbnail::CachedWindow::refillAll);
}

// A recording's writer appends to the overview on its own thread while the
// view loads and draws it again and again; every redraw after the first
// recomputes only from the column where the data ended.
TEST_F(Thumbnail, WriterThreadAppendsWhileShownAndOnlyNewColumnsAreRedrawn) {
    constexpr int kBatches = 40, kBatch = 25, kTotal = kBatches * kBatch;
    Overview o;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int b = 0; b < kBatches; ++b) o.add(kBatch, 0.1f + 0.02f * float(b % 20), -0.5f);
        done = true;
    });
    thumb.setIncrementalMode(true);
    const double view = double(kTotal) * kSpp / kRate;  // one point per column
    int previousDrawn = 0;
    auto step = [&] {
        ASSERT_TRUE(Load(thumb, o.file));
        Draw(thumb, kTotal, 40, view);
        const int first = thumb.getWindow().lastRefillFirstColumn;
        if (previousDrawn > 0) {  // from the first column without data, or the last with some
            EXPECT_GE(first, previousDrawn);
            EXPECT_LE(first, previousDrawn + 1);
        }
        EXPECT_GE(thumb.getDrawnWidth(), previousDrawn);
        previousDrawn = thumb.getDrawnWidth();
    };
    int loads = 0;
    while (!done) {
        step();
        ++loads;
    }
    writer.join();
    step();
    ASSERT_EQ(thumb.getNumPoints(0), kTotal);
    for (int i = 0; i < kTotal; ++i) {
        int16_t max16, min16;
        AudioThumbnailFileWrite::Quantise(0.1f + 0.02f * float((i / kBatch) % 20), -0.5f, max16, min16);
        ASSERT_EQ(thumb.getPoint(0, i).max, max16) << i;
    }
    EXPECT_EQ(thumb.getDrawnWidth(), kTotal - 1);

    // Deterministically: 10 more points (past the view's end) refill only
    // from the last column; an unchanged view is not refilled at all.
    o.add(10, 0.9f, -0.9f);
    ASSERT_TRUE(Load(thumb, o.file));
    EXPECT_EQ(thumb.getWindow().refillState, NerixThumbnail::CachedWindow::refillFromResume);
    Draw(thumb, kTotal, 40, view);
    EXPECT_EQ(thumb.getWindow().lastRefillFirstColumn, kTotal - 1);
    EXPECT_EQ(thumb.getWindow().refillState, NerixThumbnail::CachedWindow::valid);
}

// ---- level source over a DSDIFF file ---------------------------------------------------

class SignallingCache : public juce::AudioThumbnailCache {
public:
    SignallingCache() : juce::AudioThumbnailCache(4) {}
    void saveNewlyFinishedThumbnail(const juce::AudioThumbnailBase&, juce::int64) override { stored.signal(); }
    juce::WaitableEvent stored{true};
};

struct DffFile {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("nerix_thumb_" + std::to_string(::getpid()) + ".dff");
    int64_t samples = 0;
    explicit DffFile(size_t bytes) {
        auto sound = enginetest::Modulate(bytes, [](size_t) { return -0.25; });
        CDsdiffFileWrite w(0);
        EXPECT_EQ(w.Create(path.c_str(), kRate, 1, 1, 0), 0);
        uint8_t* ch[1] = {sound.data()};
        EXPECT_EQ(w.WriteDsd(ch, uint32_t(sound.size() * 8)), sound.size() * 8);
        EXPECT_EQ(w.Close(), 0);
        samples = int64_t(bytes) * 8;
    }
    ~DffFile() { std::filesystem::remove(path); }
};

// The background reader fills the points while the view draws zoomed in
// (levels straight from the file): the view takes the thumbnail lock, then
// the reader lock; the reader never takes the thumbnail lock while holding
// its own (ThreadSanitizer watches the order). A complete source drops its
// reader 3 s after its last use.
TEST_F(Thumbnail, BackgroundLevelsLockOrderAndIdleReaderRelease) {
    std::atomic<juce::uint32> now{1000};
    SignallingCache signalling;
    NerixThumbnail t(formats, signalling, [&now] { return now.load(); });
    const DffFile dff(size_t(kSpp / 8) * 300);  // 300 points: two blocks
    ASSERT_TRUE(t.setSource(new juce::FileInputSource(juce::File(dff.path.string()))));
    EXPECT_EQ(t.getNumChannels(), 1);

    const double pixel = 100.0 / kRate;  // 100 samples a pixel: zoomed in
    int draws = 0;
    while (!signalling.stored.wait(0)) {
        const auto image = Draw(t, 50, 30, 50 * pixel, 0.1 + 0.001 * (draws % 1000));
        bool lit = false;  // -0.25 lies a quarter of the half-height below the middle
        for (int y = 17; y <= 20; ++y) lit = lit || Lit(image, 10, y);
        ASSERT_TRUE(lit) << draws;
        if (++draws > 20000) FAIL() << "the background reader never finished";
    }
    EXPECT_TRUE(t.isFullyLoaded());
    ASSERT_EQ(t.getNumPoints(0), 1 + dff.samples / kSpp);
    for (int i : {0, 150, 299}) {
        EXPECT_NEAR(t.getPoint(0, i).min, -0.25 * 32767, 1000) << i;
        EXPECT_NEAR(t.getPoint(0, i).max, -0.25 * 32767, 1000) << i;
    }

    auto* source = t.getLevelSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->hashCode, juce::FileInputSource(juce::File(dff.path.string())).hashCode());
    Draw(t, 50, 30, 50 * pixel);  // a use of the reader at the current time
    now += NerixThumbnail::kReaderIdleMs;
    EXPECT_EQ(source->useTimeSlice(), 200);
    EXPECT_TRUE(source->hasReader());
    now += 1;
    EXPECT_EQ(source->useTimeSlice(), -1);
    EXPECT_FALSE(source->hasReader());
    // Drawing zoomed in again opens the file again.
    Draw(t, 50, 30, 50 * pixel, 0.5);
    EXPECT_TRUE(source->hasReader());
}

TEST_F(Thumbnail, SharedManagerCacheKeeps64Thumbnails) {
    auto& manager = DsdWaveformManager::getInstance();
    EXPECT_EQ(&manager, DsdWaveformManager::getInstanceWithoutCreating());
    EXPECT_EQ(manager.getFormatManager().getNumKnownFormats(), 1);
    NerixThumbnail t(manager);
    t.reset(1, kRate, kSpp * 4);
    for (int h = 1; h <= 65; ++h) manager.getCache().storeThumb(t, h);
    int held = 0;
    for (int h = 1; h <= 65; ++h) held += manager.getCache().loadThumb(t, h) ? 1 : 0;
    EXPECT_EQ(held, DsdWaveformManager::kCacheEntries);
    manager.getCache().clear();
}

}  // namespace
