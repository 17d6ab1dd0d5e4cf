// The DSD-output player in the simulated ASIO driver's own real-time thread:
// the driver's loopback inputs return what the player wrote.
#include <player/engine/players/CAudioFilePlayerDsdOutputX.h>

#include <platform/asio/AsioDriverList.h>
#include <platform/asio/AsioDsd.h>
#include <platform/asio_sim/SimAsioControl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <vector>

using namespace platform;
using namespace platform::asio;
using namespace platform::asio_sim;
using namespace Lumivex;

namespace {

constexpr int kPeriod = 32768;  // DSD frames per buffer half
constexpr int kBytes = kPeriod / 8;

// The driver's callbacks are plain functions: the device state is global.
struct Device {
    CAudioFilePlayerDsdOutputX* player = nullptr;
    ASIOBufferInfo infos[4] = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> captured[2];
    int directPeriods = 0;  // periods rendered in direct mode so far
} g_device;

void onSwitch(int32_t index, ASIOBool) {
    float* outs[2] = {static_cast<float*>(g_device.infos[2].buffers[index]),
                      static_cast<float*>(g_device.infos[3].buffers[index])};
    g_device.player->Process(nullptr, outs, kPeriod);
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
    int64_t SetPosition(int64_t p) override { return position_ = std::clamp<int64_t>(p, 0, GetLength()) & ~7; }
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
    std::shared_ptr<com::InprocModule> module;
    ASSERT_EQ(com::InprocModule::load(SIM_DRIVER_PATH, module), com::S_OK);
    auto* control = reinterpret_cast<SimAsioGetControlFn>(module->symbol(kSimAsioGetControl))();
    ASSERT_NE(control, nullptr);
    control->configure(SimAsioConfig{});  // real-time clock, DSD bytes first bit in the MSB
    com::ComObject<IASIO> driver;
    ASSERT_EQ(createAsioDriver({"Lumivex Loopback", CLSID_SimAsioDriver, SIM_DRIVER_PATH}, driver), com::S_OK);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(requestIoFormat(*driver, kASIODSDFormat), ASE_SUCCESS);
    ASSERT_EQ(driver->setSampleRate(2822400), ASE_OK);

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
        EXPECT_TRUE(g_device.changed.wait_for(lock, std::chrono::seconds(60), [] { return g_device.directPeriods > 20; }));
    }
    ASSERT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    player.Close();
    g_device.player = nullptr;

    // The loopback's last 8 periods are the song's own bits, in order.
    for (int c = 0; c < 2; ++c) {
        const auto& in = g_device.captured[c];
        ASSERT_GE(in.size(), size_t{8} * kBytes);
        const std::vector<uint8_t> tail(in.end() - 8 * kBytes, in.end());
        const auto at = std::search(source.Channel(c).begin(), source.Channel(c).end(), tail.begin(), tail.end());
        EXPECT_NE(at, source.Channel(c).end()) << "channel " << c;
    }
}
