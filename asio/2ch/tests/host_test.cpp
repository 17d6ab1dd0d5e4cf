// The driver as a host loads it: the shared object registered in the
// registry, found and opened by the studio's ASIO device type, reaching the
// DAC that this user's device daemon simulates.
#include "daemon_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <platform/com/InprocServer.h>
#include <platform/devsim/Daemon.h>
#include <studio/engine/asio/ASIOAudioIODevice.h>
#include <studio/engine/testsupport/JuceShutdown.h>
#include <suite_test_paths.h>
#include <suite_wait_juce.h>

extern char** environ;

namespace {

const auto* const g_juceShutdown = ::testing::AddGlobalTestEnvironment(new enginetest::JuceShutdown);
constexpr const char* kDriverName = "VARN 2ch 1zar Audio Device";

// Plays a running byte pattern and records what comes back, as a DSD
// callback sees them: n/8 bytes per channel at the start of each buffer.
class DsdLoop : public juce::AudioIODeviceCallback {
public:
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numIn, float* const* outputs, int numOut,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override {
        const size_t bytes = size_t(numSamples) / 8;
        blockBytes = bytes;
        for (int c = 0; c < std::min(numIn, 2); ++c) {
            const auto* b = reinterpret_cast<const uint8_t*>(inputs[c]);
            in[size_t(c)].insert(in[size_t(c)].end(), b, b + bytes);
        }
        for (int c = 0; c < std::min(numOut, 2); ++c) {
            auto* b = reinterpret_cast<uint8_t*>(outputs[c]);
            for (size_t k = 0; k < bytes; ++k) b[k] = pattern(c, written + k);
            out[size_t(c)].insert(out[size_t(c)].end(), b, b + bytes);
        }
        written += bytes;
        blocks.fetch_add(1);
        blocks.notify_all();
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    static uint8_t pattern(int channel, size_t k) { return uint8_t(k * 7 + size_t(channel) * 13 + (k >> 8) + 1); }

    std::vector<uint8_t> in[2], out[2];
    size_t written = 0, blockBytes = 0;
    std::atomic<int> blocks{0};
};

// Waits for the callback count to pass n.
bool waitForBlocks(const DsdLoop& loop, int n) {
    return suite_test::pumpUntil([&] { return loop.blocks.load() >= n; });
}

}  // namespace

TEST(DriverInAHost, StudioDeviceTypePlaysDsdThroughTheDaemonsDacBitExact) {
    asio2ch_test::DaemonProcess daemon("host_devices.txt");
    ASSERT_GT(daemon.pid, 0);
    std::shared_ptr<platform::com::InprocModule> module;
    ASSERT_EQ(platform::com::InprocModule::load(DRIVER_PATH, module), platform::com::S_OK);
    ASSERT_EQ(module->registerServer(), platform::com::S_OK);
    juce::MessageManager::getInstance();
    {
        Nerix::ASIOAudioIODeviceType type;
        type.scanForDevices();
        ASSERT_TRUE(type.getDeviceNames().contains(kDriverName)) << type.getDeviceNames().joinIntoString(", ");
        std::unique_ptr<juce::AudioIODevice> device(type.createDevice(kDriverName, kDriverName));
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(device->getAvailableSampleRates().contains(2822400.0));
        juce::BigInteger two;
        two.setRange(0, 2, true);
        // The host waits for a first period before open returns: the
        // device's clock runs meanwhile (one step every few milliseconds).
        std::atomic<bool> opened{false};
        std::thread clock([&] {
            while (!opened.load()) {
                std::string answer;
                platform::devsim::sendDaemonCommand("step", answer);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const juce::String error = device->open(two, two, 2822400, 32768);
        opened = true;
        clock.join();
        ASSERT_EQ(error, "");
        EXPECT_EQ(device->getCurrentBufferSizeSamples(), 32768);
        EXPECT_EQ(device->getCurrentBitDepth(), 1);
        DsdLoop loop;
        device->start(&loop);
        for (int i = 0; i < 8; ++i) {
            const int before = loop.blocks.load();
            std::string answer;
            ASSERT_TRUE(platform::devsim::sendDaemonCommand("step", answer)) << answer;
            ASSERT_TRUE(waitForBlocks(loop, before + 1)) << "period " << i;
        }
        device->stop();
        device->close();
        ASSERT_EQ(loop.blockBytes, 4096u);
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            const auto& got = loop.in[size_t(c)];
            const auto& played = loop.out[size_t(c)];
            // The first block played comes back a period or two later; from
            // there on the recording is what was played, byte for byte.
            size_t lead = 0;
            while (lead < got.size() &&
                   !std::equal(played.begin(), played.begin() + 4096, got.begin() + std::ptrdiff_t(lead)))
                lead += 4096;
            ASSERT_LT(lead, got.size()) << "the played pattern never came back";
            EXPECT_LE(lead, 2u * 4096);
            EXPECT_TRUE(std::equal(got.begin() + std::ptrdiff_t(lead), got.end(), played.begin()));
        }
    }
    EXPECT_EQ(module->unregisterServer(), platform::com::S_OK);
}
