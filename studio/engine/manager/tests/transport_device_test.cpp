// The transport manager on the simulated ASIO loopback device, through JUCE's
// device manager, in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CimaroFileUtil.h>
#include <platform/registry/Registry.h>
#include <platform/asio_sim/SimAsioControl.h>

#include "ManagerTestSupport.h"
#include <studio/engine/testsupport/LoopbackDevice.h>
#include <studio/engine/testsupport/PlayerTestSupport.h>
#include <suite_test_paths.h>
#include <suite_wait_juce.h>

extern char** environ;

using namespace Nerix;
using namespace test_support;
using namespace platform;
using namespace platform::asio_sim;

namespace {

const auto* const g_juceShutdown = ::testing::AddGlobalTestEnvironment(new JuceShutdown);

// Stands between the device and the manager and replaces the device's
// inputs (the loopback would only echo the monitored idle pattern) by a
// known stream.
class PatternFeeder : public juce::AudioIODeviceCallback {
public:
    PatternFeeder(TransportManager& manager, int channels)
        : heard(size_t(channels)), manager_(manager), buffers_(size_t(channels)) {
        for (auto& b : buffers_) b.assign(1 << 16, 0);
        for (auto& b : buffers_) pointers_.push_back(reinterpret_cast<const float*>(b.data()));
    }
    // Keeps up to `bytes` per channel of what the device's inputs (the
    // loopback of what was played) deliver from now on.
    void captureInputs(size_t bytes) {
        for (auto& h : heard) h.reserve(bytes);
        capturing.store(true);
    }
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& ctx) override {
        const size_t bytes = size_t(numSamples) / 8;
        if (capturing.load())
            for (size_t c = 0; c < heard.size() && int(c) < numInputs; ++c) {
                auto* in = reinterpret_cast<const uint8_t*>(inputs[c]);
                if (heard[c].size() + bytes <= heard[c].capacity()) heard[c].insert(heard[c].end(), in, in + bytes);
            }
        const uint64_t start = fed.load();
        for (size_t c = 0; c < buffers_.size(); ++c)
            for (size_t k = 0; k < bytes; ++k) buffers_[c][k] = patternByte(int(c), start + k);
        manager_.audioDeviceIOCallbackWithContext(pointers_.data(), int(pointers_.size()), outputs, numOutputs,
                                                  numSamples, ctx);
        fed.store(start + bytes);
        blocks.fetch_add(1);
    }
    void audioDeviceAboutToStart(juce::AudioIODevice* d) override { manager_.audioDeviceAboutToStart(d); }
    void audioDeviceStopped() override { manager_.audioDeviceStopped(); }

    std::atomic<uint64_t> fed{0};
    std::atomic<int> blocks{0};
    std::atomic<bool> capturing{false};
    std::vector<std::vector<uint8_t>> heard;

private:
    TransportManager& manager_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<const float*> pointers_;
};

void runMessagesFor(int ms) {
    const auto until = juce::Time::getMillisecondCounter() + uint32_t(ms);
    while (juce::Time::getMillisecondCounter() < until) juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

std::vector<uint8_t> readTrack(const std::string& path, int64_t& samples) {
    CDsdiffFileRead reader;
    samples = -1;
    if (reader.Open(path.c_str()) != 0) return {};
    samples = reader.GetLength();
    std::vector<uint8_t> data(size_t(samples / 8));
    uint8_t* p[1] = {data.data()};
    size_t done = 0;
    while (done < data.size()) {
        const uint32_t n = uint32_t(std::min<size_t>(data.size() - done, 1 << 16));
        p[0] = data.data() + done;
        const uint32_t got = reader.ReadDsd(p, n * 8, 0);
        if (got == 0) break;
        done += got / 8;
    }
    reader.Close();
    data.resize(done);
    return data;
}

// Checks a track holds one contiguous stretch of the pattern; returns the
// stream index of its last byte (or -1).
int64_t checkContiguous(const std::vector<uint8_t>& data, int channel) {
    if (data.size() < 8) return -1;
    const uint32_t group = ((uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3]) ^
                           (uint32_t(channel) * 0x01010101u);
    const uint64_t first = uint64_t(group) * 4;
    size_t mismatches = 0;
    for (size_t k = 0; k < data.size(); ++k) mismatches += data[k] != patternByte(channel, first + k);
    EXPECT_EQ(mismatches, 0u) << "channel " << channel;
    return int64_t(first + data.size() - 1);
}

// The clock of a stepped device, run by the test: a device period every
// `pause`, each once the program has done what the period needs of it
// (`waitBeforeEachPeriodFor`). A busy machine then slows the device down
// instead of making the program late for it.
class SteppedClock {
public:
    SteppedClock(SimAsioControl& control, std::chrono::milliseconds pause)
        : thread_([this, &control, pause] { run(control, pause); }) {}
    ~SteppedClock() {
        runs_ = false;
        thread_.join();
    }
    SteppedClock(const SteppedClock&) = delete;
    SteppedClock& operator=(const SteppedClock&) = delete;

    // Each period comes once ready() holds (asked on the clock's thread);
    // none: at once. Once this returns, the clock no longer asks the one
    // before.
    void waitBeforeEachPeriodFor(std::function<bool()> ready) {
        std::lock_guard lock(readyLock_);
        ready_ = std::move(ready);
    }
    // Playback: each period wakes the player's render thread for the block
    // the device takes at the next one; that period comes once the block is
    // rendered. What reaches the device is then every block the program
    // rendered, never the idle a late block plays instead.
    void waitForTheBlocksOf(TransportManager::DSDPlayer* player) {
        // The device's own test: a count of renders would drift from it once
        // the render thread runs twice for one period (a late period before
        // this clock was installed wakes it a second time).
        waitBeforeEachPeriodFor([player] { return player->hasNextBlock(); });
    }
    // Recording: a period comes while the recorder's ring has room for it,
    // so no block is dropped because its writer is slow.
    void waitForRoomIn(const TransportManager::DSDRecorder* recorder) {
        waitBeforeEachPeriodFor([recorder] { return recorder->getBufferFill() < 0.5; });
    }

private:
    void run(SimAsioControl& control, std::chrono::milliseconds pause) {
        while (runs_.load()) {
            suite_test::waitUntil([&] {
                std::lock_guard lock(readyLock_);
                return !runs_.load() || !ready_ || ready_();
            });
            control.step(1);
            std::this_thread::sleep_for(pause);
        }
    }

    std::atomic<bool> runs_{true};
    std::mutex readyLock_;
    std::function<bool()> ready_;
    std::thread thread_;  // last: it starts once the rest is made
};

class TransportDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(com::InprocModule::load(SIM_DRIVER_PATH, module_), com::S_OK);
        control_ = reinterpret_cast<SimAsioGetControlFn>(module_->symbol(kSimAsioGetControl))();
        ASSERT_NE(control_, nullptr);
        juce::MessageManager::getInstance();
        folder_ = std::filesystem::temp_directory_path() /
                  ("lane_i_dev_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        if (module_) module_->unregisterServer();
        std::filesystem::remove_all(folder_);
    }

    void registerDriver(int channels, bool stepped = false) {
        SimAsioConfig cfg;
        cfg.inputs = cfg.outputs = channels;
        cfg.stepped = stepped;
        control_->configure(cfg);
        ASSERT_EQ(module_->registerServer(), com::S_OK);
    }

    // Opens the loopback device at a DSD rate with the feeder as the callback.
    juce::AudioIODevice* open(juce::AudioDeviceManager& dm, PatternFeeder& feeder, int channels, double rate,
                              int bufferSize) {
        EXPECT_EQ(enginetest::openLoopbackDevice(dm, feeder, channels, rate, bufferSize), "");
        return dm.getCurrentAudioDevice();
    }

    std::shared_ptr<com::InprocModule> module_;
    SimAsioControl* control_ = nullptr;
    std::filesystem::path folder_;
};

}  // namespace

TEST_F(TransportDeviceTest, RecordsFourTracksAtDsd64AndPlaysThemBackBitExact) {
    registerDriver(4, true);
    FakeOwner owner;
    FakeDocument doc(folder_, 4);
    TransportManager manager(&owner, std::make_shared<FakeProbe>());
    manager.setDocument(&doc);
    // A plain last stage (bit-exact, idle or sign) keeps this test about the
    // transport's own path; the playback stage has tests of its own.
    manager.setPlayerOutputStageFactory(&player_test::makePlainStage);
    PatternFeeder feeder(manager, 4);
    // About the device's own pace (a period is 11.6 ms), while the
    // recorder's ring has room.
    SteppedClock clock(*control_, std::chrono::milliseconds(11));
    juce::AudioDeviceManager dm;
    auto* dev = open(dm, feeder, 4, 2822400, 32768);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->getCurrentSampleRate(), 2822400.0);
    ASSERT_NE(manager.getRecorder(), nullptr);
    clock.waitForRoomIn(manager.getRecorder());
    EXPECT_EQ(owner.activeChannels, 4);

    runMessagesFor(200);
    // A take is made of whole device blocks: the first is the first block the
    // device hands over once recording is on. The block in flight when it is
    // asked for may already be past the recorder, so the take starts up to one
    // device block (at the open buffer size) after the bytes handed over when
    // the request returns, and never before those handed over when it is made.
    const int64_t blockBytes = dev->getCurrentBufferSizeSamples() / 8;
    ASSERT_GT(blockBytes, 0);
    const uint64_t fedBeforeStart = feeder.fed.load();
    ASSERT_TRUE(manager.startRecording());
    const uint64_t fedAtStart = feeder.fed.load();
    EXPECT_TRUE(suite_test::pumpUntil([&] { return manager.getPosition().samples() > int64_t(2822400) * 2; }));
    EXPECT_EQ(manager.getWaveformFiles().size(), 4u);
    const uint64_t fedBeforeStop = feeder.fed.load();
    clock.waitBeforeEachPeriodFor(nullptr);  // the recorder goes with the stop
    manager.stop(true);
    EXPECT_FALSE(manager.isRecording());
    EXPECT_TRUE(doc.recorded);
    ASSERT_EQ(doc.offsets.size(), 4u);
    EXPECT_EQ(owner.dropMarks.load(), 0);

    // The project is now played: its length is the take, and the waveform
    // views keep the copies the recording made.
    ASSERT_NE(manager.getPlayer(), nullptr);
    const int64_t length = manager.getLength().samples();
    EXPECT_EQ(owner.finishedLength, length);
    const auto views = manager.getWaveformFiles();
    ASSERT_EQ(views.size(), 4u);
    EXPECT_GE(const_cast<CMemoryFile*>(views[0])->GetSize(), length / 14112 * 4);

    std::vector<std::vector<uint8_t>> tracks(4);
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        int64_t samples = 0;
        tracks[size_t(c)] = readTrack(doc.getTrackAudioFilePath(c), samples);
        const auto& data = tracks[size_t(c)];
        ASSERT_EQ(samples, length);
        ASSERT_EQ(data.size(), size_t(samples / 8));
        const int64_t last = checkContiguous(data, c);
        // Starts with the first block after the request (see above) and ends
        // no earlier than the last block handed over before the stop.
        const int64_t first = last - int64_t(data.size()) + 1;
        EXPECT_LE(int64_t(fedBeforeStart), first);
        EXPECT_GE(int64_t(fedAtStart) + blockBytes, first);
        EXPECT_GE(last, int64_t(fedBeforeStop) - 1);
        EXPECT_GE(std::filesystem::file_size(doc.getTrackWaveformFilePath(c)), uint64_t(samples / 14112) * 4);
    }

    // Play it back; the loopback brings what the device played to its inputs.
    // The clock waits for each block the player renders (SteppedClock).
    clock.waitForTheBlocksOf(manager.getPlayer());
    suite_test::pumpUntil([&] { return !manager.getPlayer()->isPriming(); });
    // Periods before the clock waited for the player may have found no block.
    const uint64_t lateBefore = manager.getPlayer()->getLateBlocks();
    feeder.captureInputs(size_t(length / 8) + 2822400 / 8);
    ASSERT_TRUE(manager.startPlayback());
    EXPECT_TRUE(suite_test::pumpUntil([&] { return (owner.requests.load() & ComponentRequest::kTransportFinished) != 0; }));
    runMessagesFor(100);
    dm.removeAudioCallback(&feeder);
    dm.closeAudioDevice();
    EXPECT_TRUE(manager.isStoppedAtStart());
    EXPECT_EQ(manager.getPlayer()->getLateBlocks() - lateBefore, 0u)
        << "the device took a block the player had not rendered";
    EXPECT_EQ(manager.getPlayer()->getUnderruns(), 0u) << "the primed take ran out of the ring";

    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const auto& data = tracks[size_t(c)];
        const auto& h = feeder.heard[size_t(c)];
        // Past the 13 ms fade-in and the output stage's switch back to the
        // file's own bits: find where the file's byte 40000 was heard and
        // compare from there to shortly before the 13 ms fade-out.
        const size_t from = 40000, to = data.size() - 36691 / 8 - 4096;
        size_t at = SIZE_MAX;
        for (size_t k = 0; k + 16 < h.size(); ++k)
            if (std::memcmp(&h[k], &data[from], 16) == 0) {
                at = k;
                break;
            }
        ASSERT_NE(at, SIZE_MAX) << "heard " << h.size() << " bytes";
        ASSERT_GE(h.size(), at + (to - from));
        size_t mismatches = 0, firstBad = SIZE_MAX;
        for (size_t k = 0; k < to - from; ++k)
            if (h[at + k] != data[from + k]) {
                ++mismatches;
                if (firstBad == SIZE_MAX) firstBad = k;
            }
        EXPECT_EQ(mismatches, 0u) << "differences, the first at " << firstBad << " of " << (to - from) << " heard "
                                  << int(h[at + firstBad]) << " file " << int(data[from + firstBad]);
        // A stopped player is idle.
        EXPECT_EQ(h.back(), 0x96);
    }
}

// What holds however busy the machine is: blocks that did not fit are
// counted and marked, and every stretch between two marks is the stream as
// fed, bit for bit, each later than the one before. Whether 16 tracks at
// DSD256 run without any drop is measured by the real-time capacity
// benchmark (bench/realtime_capacity_bench.cpp), not here.
TEST_F(TransportDeviceTest, SixteenTracksAtDsd256KeepEveryBlockNotDroppedExactAndInPlace) {
    registerDriver(16);
    FakeOwner owner;
    FakeDocument doc(folder_, 16);
    TransportManager manager(&owner, std::make_shared<FakeProbe>());
    manager.setDocument(&doc);
    PatternFeeder feeder(manager, 16);
    juce::AudioDeviceManager dm;
    auto* dev = open(dm, feeder, 16, 11289600, 65536);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->getCurrentSampleRate(), 11289600.0);
    runMessagesFor(100);
    ASSERT_TRUE(manager.startRecording());
    runMessagesFor(1500);
    const int64_t dropped = manager.getRecorder()->getDroppedBlocks();
    manager.stop(true);

    // And back through the studio's playback stage to its end (late blocks
    // and underruns are the benchmark's to count).
    auto* player = manager.getPlayer();
    ASSERT_NE(player, nullptr);
    suite_test::pumpUntil([&] { return !player->isPriming(); });
    ASSERT_TRUE(manager.startPlayback());
    EXPECT_TRUE(suite_test::pumpUntil([&] { return (owner.requests.load() & ComponentRequest::kTransportFinished) != 0; }));
    dm.removeAudioCallback(&feeder);
    dm.closeAudioDevice();
    EXPECT_EQ(owner.dropMarks.load(), dropped);
    ASSERT_LE(size_t(dropped), owner.dropPositions.size());
    std::vector<size_t> marks;  // byte offsets in every track
    for (int64_t i = 0; i < dropped; ++i) {
        EXPECT_EQ(owner.dropPositions[size_t(i)] % 8, 0);
        marks.push_back(size_t(owner.dropPositions[size_t(i)] / 8));
    }
    if (dropped > 0) std::printf("(the busy machine dropped %lld blocks)\n", static_cast<long long>(dropped));

    for (int c : {0, 7, 15}) {
        SCOPED_TRACE(c);
        int64_t samples = 0;
        const auto data = readTrack(doc.getTrackAudioFilePath(c), samples);
        ASSERT_GT(samples, 0);
        ASSERT_EQ(data.size(), size_t(samples / 8));
        checkStretches(data, c, marks);
    }
}

namespace {

// A first-order modulator's bits for a sine.
std::vector<uint8_t> toneBytes(size_t bytes, uint32_t rate, double hz, double amplitude) {
    std::vector<uint8_t> out(bytes, 0);
    double integ = 0.0, y = 0.0;
    for (size_t i = 0; i < bytes * 8; ++i) {
        integ += amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate) - y;
        const bool bit = integ >= 0.0;
        y = bit ? 1.0 : -1.0;
        if (bit) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    return out;
}

void writeDsdiff(const std::string& path, uint32_t rate, const std::vector<std::vector<uint8_t>>& channels) {
    std::unique_ptr<CAudioFileWriteBase> w(
        CimaroFileUtil::CreateAudioFileWriteObject(path.c_str(), "dff", rate, 1, uint32_t(channels.size()), 0));
    ASSERT_NE(w, nullptr);
    std::vector<uint8_t*> p;
    for (auto& c : channels) p.push_back(const_cast<uint8_t*>(c.data()));
    const auto bits = uint32_t(channels[0].size() * 8);
    ASSERT_EQ(w->WriteDsd(p.data(), bits), bits);
    ASSERT_EQ(w->Close(), 0);
}

// ffmpeg's mean power (dB) of every channel of a DSDIFF file in each window
// (seconds from the file's start), after its resampling to 44.1 kHz, which
// leaves the modulators' noise above the audio band out.
std::vector<std::vector<double>> ffmpegLevels(const std::string& path, size_t channels,
                                              const std::vector<std::pair<double, double>>& windows) {
    std::string raw;
    if (FILE* f = ::popen(("ffmpeg -v error -i '" + path + "' -af aresample=44100 -f f32le -c:a pcm_f32le -").c_str(),
                          "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
        ::pclose(f);
    }
    const size_t frames = raw.size() / 4 / channels;
    std::vector<std::vector<double>> levels(channels);
    for (size_t ch = 0; ch < channels; ++ch)
        for (auto [from, to] : windows) {
            const size_t a = size_t(std::max(0.0, from) * 44100), b = size_t(std::max(0.0, to) * 44100);
            double sum = 0.0;
            for (size_t i = a; i < b && i < frames; ++i) {
                float v;
                std::memcpy(&v, raw.data() + (i * channels + ch) * 4, 4);
                sum += double(v) * v;
            }
            levels[ch].push_back(b <= frames && b > a ? 10.0 * std::log10(sum / double(b - a)) : -999.0);
        }
    return levels;
}

}  // namespace

// Eight tracks of tones, each its own pitch and level, played through the
// playback stage to the loopback device with the project's gain and the
// project's fades: every channel that comes back, decoded by ffmpeg, is its
// track's own level times the gain, and follows the squared ramps of the
// fades (mean power over a window inside a fade of length L: the mean of
// (t / L)^4). The test steps the device's clock, each period only once the
// player has rendered the block the device takes next: a busy machine (or
// ThreadSanitizer) slows playback down, but what reaches the device is every
// block the program rendered, never the idle a late block plays instead.
TEST_F(TransportDeviceTest, EveryTrackPlaysWithTheProjectsGainAndFades) {
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    constexpr int kTracks = 8;
    constexpr uint32_t kRate = 2822400;
    constexpr double kSeconds = 1.6, kFade = 0.4, kGain = 0.1;
    constexpr double kToneHz[kTracks] = {100, 250, 440, 700, 1000, 1500, 2000, 3000};
    registerDriver(kTracks, true);
    FakeOwner owner;
    FakeDocument doc(folder_, kTracks);
    doc.recorded = true;
    doc.gain = float(kGain);
    std::vector<std::vector<uint8_t>> tones;
    for (int t = 0; t < kTracks; ++t) {
        tones.push_back(toneBytes(size_t(kRate * kSeconds) / 8, kRate, kToneHz[t], 0.5 - 0.03 * t));
        writeDsdiff(doc.getTrackAudioFilePath(t), kRate, {tones.back()});
    }
    const std::string sources = (folder_ / "sources.dff").string();
    writeDsdiff(sources, kRate, tones);

    TransportManager manager(&owner, std::make_shared<FakeProbe>());
    manager.setDocument(&doc);
    PatternFeeder feeder(manager, kTracks);
    SteppedClock clock(*control_, std::chrono::milliseconds(10));
    juce::AudioDeviceManager dm;
    ASSERT_NE(open(dm, feeder, kTracks, kRate, 32768), nullptr);
    runMessagesFor(100);
    auto* player = manager.getPlayer();
    ASSERT_NE(player, nullptr);
    clock.waitForTheBlocksOf(player);
    const int64_t fade = int64_t(kFade * kRate);
    manager.setFadeRange(AudioTime(fade), AudioTime(fade));
    suite_test::pumpUntil([&] { return !player->isPriming(); });
    // Periods before the clock waited for the player may have found no block.
    const uint64_t lateBefore = player->getLateBlocks();
    feeder.captureInputs(size_t(kRate * (kSeconds + 2.0)) / 8);
    ASSERT_TRUE(manager.startPlayback());
    EXPECT_TRUE(suite_test::pumpUntil([&] { return (owner.requests.load() & ComponentRequest::kTransportFinished) != 0; }));
    runMessagesFor(100);
    dm.removeAudioCallback(&feeder);
    dm.closeAudioDevice();
    EXPECT_EQ(player->getLateBlocks() - lateBefore, 0u) << "the device took a block the player had not rendered";
    EXPECT_EQ(player->getUnderruns(), 0u) << "the primed song ran out of the ring";

    // Where playback began: the first byte that is not the idle pattern.
    auto& heard = feeder.heard;
    size_t start = SIZE_MAX;
    for (const auto& h : heard)
        for (size_t k = 0; k < h.size(); ++k)
            if (h[k] != 0x96) {
                start = std::min(start, k);
                break;
            }
    ASSERT_NE(start, SIZE_MAX) << "nothing but idle came back";
    for (auto& h : heard) {
        h.erase(h.begin(), h.begin() + std::ptrdiff_t(start));
        h.resize(tones[0].size(), 0x96);
    }
    const std::string played = (folder_ / "played.dff").string();
    writeDsdiff(played, kRate, heard);

    // Windows well inside the fades (where a few milliseconds of alignment
    // matter little) and the unfaded middle.
    auto ramp = [&](double a, double b) {
        return 10.0 * std::log10((std::pow(b, 5) - std::pow(a, 5)) / (5.0 * std::pow(kFade, 4) * (b - a)));
    };
    const std::vector<std::pair<double, double>> windows{{0.2, 0.38}, {0.6, 1.0}, {kSeconds - 0.38, kSeconds - 0.2}};
    const std::vector<double> fadeDb{ramp(0.2, 0.38), 0.0, ramp(0.2, 0.38)};
    const auto source = ffmpegLevels(sources, kTracks, windows);
    const auto measured = ffmpegLevels(played, kTracks, windows);
    for (int t = 0; t < kTracks; ++t)
        for (size_t w = 0; w < windows.size(); ++w)
            EXPECT_NEAR(measured[size_t(t)][w], source[size_t(t)][w] + 20.0 * std::log10(kGain) + fadeDb[w], 0.5)
                << "track " << t + 1 << ", " << windows[w].first << "-" << windows[w].second << " s";
}

// The child side of the crash test: records from a hand-driven callback until
// it is killed.
TEST(TransportCrashChild, RecordUntilKilled) {
    const char* dir = std::getenv("LANE_I_CRASH_DIR");
    if (!dir) GTEST_SKIP() << "only run as the crash test's child";
    juce::MessageManager::getInstance();
    FakeOwner owner;
    FakeDocument doc(dir, 2);
    TransportManager manager(&owner, std::make_shared<FakeProbe>());
    manager.setDocument(&doc);
    FakeDevice device(2822400, 2, 2);
    manager.audioDeviceAboutToStart(&device);
    if (!manager.startRecording()) std::abort();
    DeviceBuffers b(2, 2, 4096);
    const juce::AudioIODeviceCallbackContext ctx{};
    for (uint64_t fed = 0;; fed += 4096) {
        for (int c = 0; c < 2; ++c)
            for (size_t k = 0; k < 4096; ++k) b.inBytes(c)[k] = patternByte(c, fed + k);
        manager.audioDeviceIOCallbackWithContext(b.inPtr.data(), 2, b.outPtr.data(), 2, 4096 * 8, ctx);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

TEST_F(TransportDeviceTest, KilledRecordingLeavesReadableTracks) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string envDir = "LANE_I_CRASH_DIR=" + folder_.string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(envDir);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=TransportCrashChild.RecordUntilKilled";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    const auto track0 = folder_ / "take_0.dff";
    suite_test::waitUntil([&] {
        std::error_code ec;
        return std::filesystem::file_size(track0, ec) > (2u << 20) && !ec;
    }, suite_test::kEventBound, std::chrono::milliseconds(10));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        int64_t samples = 0;
        const auto data = readTrack((folder_ / ("take_" + std::to_string(c) + ".dff")).string(), samples);
        ASSERT_GT(samples, int64_t(2u << 20) * 8 - 1);
        EXPECT_EQ(checkContiguous(data, c), int64_t(data.size()) - 1);  // from the first byte on
    }
}
