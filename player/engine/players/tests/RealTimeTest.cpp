// The players in the simulated ASIO driver's own real-time thread: the
// driver's loopback inputs return what the player wrote.
#include <player/device/ASIOXAudioIODevice.h>
#include <player/engine/players/CAudioFilePlayerDsdOutputX.h>
#include <player/engine/players/CAudioFilePlayerPcmOutputX.h>

#include <shared/dsp/testsupport/MemoryReader.h>

#include <platform/asio/AsioDriverList.h>
#include <platform/asio/AsioDsd.h>
#include <platform/asio_sim/SimAsioControl.h>

#include <player/audiofile/testsupport/JuceShutdown.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <vector>
#include <suite_test_paths.h>
#include <suite_wait.h>

using namespace platform;
using namespace platform::asio;
using namespace platform::asio_sim;
using namespace Lumivex;

namespace {

// At 2822400 Hz a half of 32768 frames lasts about 11.6 ms. A DSD frame is one bit per channel, so
// each half holds 4096 bytes per channel.
constexpr int kPeriod = 32768;  // DSD frames per buffer half
constexpr int kBytes = kPeriod / 8;

// The driver's callbacks are plain functions: the device state is global.
struct Device {
    // Dereferenced by onSwitch without a check, so it must be set before the driver starts and may
    // be cleared only after the buffers are disposed of.
    CAudioFilePlayerDsdOutputX* player = nullptr;
    // The order matters: onSwitch takes entries 0 and 1 as the inputs it captures and entries 2
    // and 3 as the outputs it renders into.
    ASIOBufferInfo infos[4] = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
    // Guards captured and directPeriods while the driver runs. The test reads captured without it,
    // so those reads belong after stop.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> captured[2];
    int directPeriods = 0;  // periods rendered in direct mode so far
} g_device;

// Process takes float pointers, but in DSD mode packed bits lie behind them; the frame count
// passed is therefore in bits, not floats or bytes.
void onSwitch(int32_t index, ASIOBool) {
    float* outs[2] = {static_cast<float*>(g_device.infos[2].buffers[index]),
                      static_cast<float*>(g_device.infos[3].buffers[index])};
    g_device.player->Process(nullptr, outs, kPeriod);
    // Taken only after rendering, so the lock covers just the copying and counting.
    std::lock_guard lock(g_device.mutex);
    for (int c = 0; c < 2; ++c) {
        const auto* in = static_cast<const uint8_t*>(g_device.infos[c].buffers[index]);
        g_device.captured[c].insert(g_device.captured[c].end(), in, in + kBytes);
    }
    if (g_device.player->GetLastChannelMode() == kDsdModeDirect) ++g_device.directPeriods;
    g_device.changed.notify_all();
}
ASIOTime* onSwitchTimeInfo(ASIOTime*, int32_t index, ASIOBool direct) {
    onSwitch(index, direct);
    return nullptr;
}
// In ASIO a 0 answer declines the request, so a driver asking whether the host takes time info is
// told no and uses the plain switch callback.
int32_t onMessage(int32_t, int32_t, void*, double*) { return 0; }
void onRate(ASIOSampleRate) {}
ASIOCallbacks g_callbacks{&onSwitch, &onRate, &onMessage, &onSwitchTimeInfo};

class DsdSource final : public CAudioPlayerInput {
public:
    explicit DsdSource(std::vector<std::vector<uint8_t>> bytes) : data_(std::move(bytes)) {}
    uint32_t GetSampleRate() override { return 2822400; }
    uint16_t GetBitsPerSample() override { return 1; }
    uint16_t GetChannels() override { return 2; }
    int64_t GetLength() override { return static_cast<int64_t>(data_[0].size()) * 8; }
    int64_t GetPosition() override { return position_; }
    // Rounds down to a whole byte, e.g. 1003 becomes 1000, because ReadDsd finds its bytes at
    // position_ / 8.
    int64_t SetPosition(int64_t p) override { return position_ = std::clamp<int64_t>(p, 0, GetLength()) & ~7; }
    // Counts and offsets are in bits and are expected to be multiples of 8. Near the end the
    // request is still filled completely, but only song bits are counted: with 16 bits left and 64
    // wanted, 2 bytes are copied, 6 are set to 0x96, and 16 is returned.
    uint32_t ReadDsd(uint8_t** channels, uint32_t bits, uint32_t offset) override {
        const auto bytes = static_cast<uint32_t>(std::min<int64_t>(bits / 8, (GetLength() - position_) / 8));
        for (int c = 0; c < 2; ++c) {
            std::copy_n(data_[c].begin() + position_ / 8, bytes, channels[c] + offset / 8);
            std::fill(channels[c] + offset / 8 + bytes, channels[c] + (offset + bits) / 8, 0x96);
        }
        position_ += int64_t{bytes} * 8;
        return bytes * 8;
    }
    const std::vector<uint8_t>& Channel(int c) const { return data_[c]; }

private:
    std::vector<std::vector<uint8_t>> data_;
    int64_t position_ = 0;
};

}  // namespace

TEST(PlayerOnSimulatedAsio, Dsd64PlaysBitExactInRealTime) {
    // Declared before the driver so that it is released after it, locals being destroyed in
    // reverse order.
    std::shared_ptr<com::InprocModule> module;
    ASSERT_EQ(com::InprocModule::load(SIM_DRIVER_PATH, module), com::S_OK);
    auto* control = reinterpret_cast<SimAsioGetControlFn>(module->symbol(kSimAsioGetControl))();
    ASSERT_NE(control, nullptr);
    control->configure(SimAsioConfig{});  // real-time clock, DSD bytes first bit in the MSB
    com::ComObject<IASIO> driver;
    ASSERT_EQ(createAsioDriver({"Lumivex Loopback", CLSID_SimAsioDriver, SIM_DRIVER_PATH}, driver), com::S_OK);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    // ASIO's future calls report success as ASE_SUCCESS, a different value from ASE_OK, so the two
    // checks are not interchangeable.
    ASSERT_EQ(requestIoFormat(*driver, kASIODSDFormat), ASE_SUCCESS);
    ASSERT_EQ(driver->setSampleRate(2822400), ASE_OK);

    // The fixed seed makes runs repeatable. Random bytes also make the final search strict: a
    // periodic signal could still match with a stretch lost or repeated.
    std::mt19937 rng(21);
    std::vector<std::vector<uint8_t>> bytes(2, std::vector<uint8_t>(2822400 / 8 * 2));
    for (auto& ch : bytes)
        for (auto& b : ch) b = static_cast<uint8_t>(rng());
    DsdSource source(bytes);
    CAudioFilePlayerDsdOutputX player;
    ASSERT_TRUE(player.Open(&source));
    g_device.player = &player;
    ASSERT_EQ(driver->createBuffers(g_device.infos, 4, kPeriod, &g_callbacks), ASE_OK);
    player.Play();
    ASSERT_EQ(driver->start(), ASE_OK);
    {
        // The handover to the direct path, then 12 periods more (about 140 ms).
        std::unique_lock lock(g_device.mutex);
        // More than 20 allows 8 periods (262144 frames, about 93 ms) for the handover, then 12
        // that cover the 8 compared below plus the loopback's delay. EXPECT rather than ASSERT
        // lets a timeout still reach the teardown.
        EXPECT_TRUE(g_device.changed.wait_for(lock, suite_test::kEventBound, [] { return g_device.directPeriods > 20; }));
    }
    // Callbacks must end before the player closes and the global pointer is cleared, since
    // onSwitch uses both.
    ASSERT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    player.Close();
    g_device.player = nullptr;

    // The loopback's last 8 periods are the song's own bits, in order.
    for (int c = 0; c < 2; ++c) {
        const auto& in = g_device.captured[c];
        ASSERT_GE(in.size(), size_t{8} * kBytes);
        const std::vector<uint8_t> tail(in.end() - 8 * kBytes, in.end());
        // The match may start anywhere, so pre-buffering and loopback delay don't matter, but it
        // must be contiguous and in the same channel: a lost, repeated or swapped period fails.
        const auto at = std::search(source.Channel(c).begin(), source.Channel(c).end(), tail.begin(), tail.end());
        EXPECT_NE(at, source.Channel(c).end()) << "channel " << c;
    }
}

namespace {

// The device's callback: the player renders the outputs; what the outputs
// and the looped-back inputs carried is kept, callback by callback.
class PcmPlayerCallback final : public juce::AudioIODeviceCallback {
public:
    explicit PcmPlayerCallback(CAudioFileTransport& player) : player_(player) {}
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numIn, float* const* outputs, int numOut,
                                          int frames, const juce::AudioIODeviceCallbackContext&) override {
        const uint32_t rendered = player_.Process(inputs, outputs, static_cast<uint32_t>(frames));
        std::lock_guard lock(mutex_);
        // Past the capacity nothing is counted or notified either, so WaitRendered must be
        // satisfied within the first 192000 frames, 375 callbacks of 512.
        if (played[0].size() >= kCapacity || numIn < 2 || numOut < 2) return;
        for (int c = 0; c < 2; ++c) {
            // Both sides grow together, even in callbacks where nothing was rendered, so equal
            // indexes mean the same callback and the loopback delay stays a fixed offset.
            heard[c].insert(heard[c].end(), inputs[c], inputs[c] + frames);
            played[c].insert(played[c].end(), outputs[c], outputs[c] + frames);
        }
        if (rendered > 0) ++renderedCallbacks;
        blockFrames = static_cast<size_t>(frames);
        changed_.notify_all();
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    bool WaitRendered(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, suite_test::kEventBound, [&] { return renderedCallbacks >= n; });
    }

    static constexpr size_t kCapacity = 48000 * 4;
    // Read by the test without the lock, once the device has stopped.
    std::vector<float> played[2], heard[2];
    int renderedCallbacks = 0;
    size_t blockFrames = 0;

private:
    CAudioFileTransport& player_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace

TEST(PlayerOnSimulatedAsio, CdRateSongPlaysAt48kHzThroughTheAsioDeviceInRealTime) {
    std::shared_ptr<com::InprocModule> module;
    ASSERT_EQ(com::InprocModule::load(SIM_DRIVER_PATH, module), com::S_OK);
    auto* control = reinterpret_cast<SimAsioGetControlFn>(module->symbol(kSimAsioGetControl))();
    ASSERT_NE(control, nullptr);
    control->configure(SimAsioConfig{});  // real-time clock, 32-bit PCM, 512-frame periods
    ASSERT_EQ(module->registerServer(), com::S_OK);
    setAsioDsdDriverTable({{CLSID_SimAsioDriver, "Lumivex Loopback", false}});
    ASIOXAudioIODeviceType type;
    // JUCE requires a scan before a device can be created by name.
    type.scanForDevices();
    std::unique_ptr<juce::AudioIODevice> device(type.createDevice("Lumivex Loopback", ""));
    ASSERT_NE(device, nullptr);
    juce::BigInteger stereo;
    stereo.setRange(0, 2, true);
    // JUCE's open returns an error text; an empty one means success.
    ASSERT_EQ(device->open(stereo, stereo, 48000, 512), "");
    ASSERT_EQ(device->getCurrentSampleRate(), 48000.0);

    // A 1 kHz tone at -6 dBFS on the left, 500 Hz at -12 dBFS on the right.
    constexpr uint32_t kSongRate = 44100;
    std::vector<std::vector<float>> pcm(2, std::vector<float>(kSongRate * 3));
    for (size_t i = 0; i < pcm[0].size(); ++i) {
        const double w = 2.0 * M_PI * static_cast<double>(i) / kSongRate;
        pcm[0][i] = static_cast<float>(0.5 * std::sin(1000.0 * w));
        pcm[1][i] = static_cast<float>(0.25 * std::sin(500.0 * w));
    }
    MemoryReader song(kSongRate, pcm, 24);
    CAudioFilePlayerPcmOutputX player;
    // The player has to resample: every 441 song frames become 480 device frames.
    player.SetOutputSampleRate(device->getCurrentSampleRate());
    ASSERT_TRUE(player.Open(&song));
    PcmPlayerCallback callback(player);
    player.Play();
    device->start(&callback);
    // About a second of real time once the pre-buffer has filled.
    EXPECT_TRUE(callback.WaitRendered(96));
    // The device stops first because its callback holds a reference to the player; the player is
    // closed only when no callback can reach it.
    device->stop();
    device->close();
    player.Stop();
    player.Close();
    module->unregisterServer();
    // The table is global, so it is emptied again for the tests that follow.
    setAsioDsdDriverTable({});

    const size_t block = callback.blockFrames;
    ASSERT_EQ(block, 512u);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const auto& played = callback.played[c];
        const auto& heard = callback.heard[c];
        ASSERT_GE(played.size(), 96 * block);
        // The loopback hears each callback's output one period later, to the
        // precision of the driver's 32-bit samples.
        float worst = 0.0f;
        // Starts one block in, as the first block has no earlier output to compare with:
        // heard[512] is checked against played[0].
        for (size_t k = block; k < heard.size(); ++k) worst = std::max(worst, std::abs(heard[k] - played[k - block]));
        EXPECT_LT(worst, 1e-6f);
        // What was played is the song's tone at the device's rate.
        const double hz = c == 0 ? 1000.0 : 500.0, level = c == 0 ? 0.5 : 0.25;
        // The last 0.2 s, clear of the start-up. It holds exactly 200 cycles of 1 kHz or 100 of
        // 500 Hz, so the sums below have no error from a partial cycle.
        const size_t n = 9600, start = played.size() - n;
        double s = 0.0, co = 0.0, energy = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double w = 2.0 * M_PI * hz * static_cast<double>(i) / 48000.0;
            s += played[start + i] * std::sin(w);
            co += played[start + i] * std::cos(w);
            energy += double(played[start + i]) * played[start + i];
        }
        // Combining the sine and cosine sums makes the result independent of phase. For a level of
        // 0.5 the root is 2400, and 2 * 2400 / 9600 gives 0.5 back.
        const double amplitude = 2.0 * std::sqrt(s * s + co * co) / n;
        EXPECT_NEAR(amplitude, level, 0.01);
        // A tone's mean power is half its squared amplitude, 0.125 for the left; what remains is
        // noise, distortion or the other channel's tone, and may reach only 2.5e-6 there, about 47
        // dB below the tone.
        EXPECT_LT(energy / n - amplitude * amplitude / 2.0, 1e-5 * level * level);
    }
}
