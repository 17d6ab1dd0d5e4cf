// The driver as a host meets it: the shared object registered like any ASIO
// driver, found and opened by the studio's device type through JUCE's device
// manager, over two looped-back devices of the machine daemon.
#include "ExTestSupport.h"

#include <asio/ex/ExAsioDriver.h>
#include <asio/ex/Rates.h>
#include <asio/ex/Settings.h>

#include <platform/com/InprocServer.h>
#include <platform/win32/Kernel.h>
#include <studio/engine/asio/ASIOAudioIODevice.h>
#include <studio/engine/testsupport/JuceShutdown.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <suite_test_paths.h>
#include <suite_thread_exit.h>
#include <suite_wait_juce.h>

extern char** environ;

using namespace platform;
namespace ex = varn_asio::ex;

namespace {

// Registered first, so that it is torn down last, after JUCE's threads.
const auto* const g_threadsEnd = ::testing::AddGlobalTestEnvironment(new suite_test::ThreadsEndBeforeExit);
const auto* const g_juceShutdown = ::testing::AddGlobalTestEnvironment(new enginetest::JuceShutdown);

// The machine daemon (real-time clock) with a device of word 1 and two of word 3.
struct Daemon {
    pid_t pid = -1;
    Daemon() {
        const std::string devices = std::string(std::getenv("LUMIVEX_RUNTIME_DIR")) + "/ex_devices.txt";
        std::ofstream(devices) << "USB\\VID_0E1B&PID_0400\\A0|A alone|2|1\n"
                               << "USB\\VID_0E1B&PID_0400\\B1|B first|4|3\n"
                               << "USB\\VID_0E1B&PID_0400\\C2|C second|4|3\n";
        int ready[2];
        if (::pipe(ready) != 0) return;
        std::string fd = std::to_string(ready[1]);
        std::vector<std::string> args{DEVSIM_DAEMON, "--exit-with-parent", "--devices", devices, "--ready-fd", fd};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char line[8]{};
        if (pid < 0 || ::poll(&p, 1, 10000) != 1 || ::read(ready[0], line, 6) != 6) {
            if (pid > 0) stop();
            pid = -1;
        }
        ::close(ready[0]);
    }
    void stop() {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ~Daemon() {
        if (pid > 0) stop();
    }
};

// Plays a numbered pattern on every output and keeps every input, per channel.
class Recorder : public juce::AudioIODeviceCallback {
public:
    explicit Recorder(bool dsd) : dsd_(dsd) {}
    static constexpr int kBlocks = 32;

    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numIn, float* const* outputs, int numOut,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override {
        const int block = blocks.load();
        if (block >= kBlocks) return silence(outputs, numOut, numSamples);
        const size_t bytes = dsd_ ? size_t(numSamples) / 8 : size_t(numSamples) * 4;
        blockBytes = bytes;
        for (int c = 0; c < numIn && c < 8; ++c) {
            const auto* b = reinterpret_cast<const uint8_t*>(inputs[c]);
            in[c].insert(in[c].end(), b, b + bytes);
        }
        for (int c = 0; c < numOut && c < 8; ++c) {
            auto* b = reinterpret_cast<uint8_t*>(outputs[c]);
            for (size_t k = 0; k < bytes / 4; ++k) {
                const uint32_t n = uint32_t(block) << 20 | uint32_t(c) << 16 | uint32_t(k);
                if (dsd_) {
                    std::memcpy(b + 4 * k, &n, 4);
                } else {
                    // In [0.25, 0.5) with 22 fractional bits: exact through the 32-bit conversion.
                    reinterpret_cast<float*>(b)[k] = 0.25f + float(n & 0x3FFFFF) / float(1 << 24);
                }
            }
            out[c].insert(out[c].end(), b, b + bytes);
        }
        ++blocks;
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    void silence(float* const* outputs, int numOut, int numSamples) {
        for (int c = 0; c < numOut; ++c)
            std::memset(outputs[c], dsd_ ? 0x96 : 0, dsd_ ? size_t(numSamples) / 8 : size_t(numSamples) * 4);
    }

    const bool dsd_;
    std::vector<uint8_t> in[8], out[8];
    size_t blockBytes = 0;
    std::atomic<int> blocks{0};
};

class ExHost : public ::testing::Test {
protected:
    // One daemon for the suite: the driver stays connected to it once loaded.
    static void SetUpTestSuite() { daemon_ = new Daemon; }
    static void TearDownTestSuite() {
        delete daemon_;
        daemon_ = nullptr;
    }
    void SetUp() override {
        ASSERT_GT(daemon_->pid, 0) << "the machine daemon did not start";
        ASSERT_EQ(com::InprocModule::load(EX_DRIVER_PATH, module_), com::S_OK);
        ASSERT_EQ(module_->registerServer(), com::S_OK);
        juce::MessageManager::getInstance();
    }

    juce::String open(juce::AudioDeviceManager& dm, Recorder& recorder, double rate, int bufferSize) {
        auto type = std::make_unique<Nerix::ASIOAudioIODeviceType>();
        type->scanForDevices();
        dm.addAudioDeviceType(std::move(type));
        dm.setCurrentAudioDeviceType("ASIO", false);
        dm.addAudioCallback(&recorder);
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = setup.inputDeviceName = "VARN Ex ASIO Driver";
        setup.sampleRate = rate;
        setup.bufferSize = bufferSize;
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.inputChannels.setRange(0, 8, true);
        setup.outputChannels.setRange(0, 8, true);
        return dm.setAudioDeviceSetup(setup, false);
    }

    static bool waitForBlocks(const Recorder& r, int n) {
        return suite_test::pumpUntil([&] { return r.blocks.load() >= n; });
    }

    // Every input plays back its own output: the blocks that come back are
    // the output blocks in order, byte for byte. On a busy machine a host
    // block may miss its period (the idle fill plays instead) or the input of
    // a period may find no read waiting (that block is not heard); such slips are
    // tolerated, never a changed byte.
    static void expectLoopedBack(const Recorder& r, uint8_t idle) {
        const size_t b = r.blockBytes;
        ASSERT_GT(b, 0u);
        for (int c = 0; c < 8; ++c) {
            SCOPED_TRACE(testing::Message() << "channel " << c);
            const auto& in = r.in[c];
            const auto& out = r.out[c];
            size_t next = 0, idleBlocks = 0, skipped = 0, heard = 0;
            for (size_t k = 0; k + b <= in.size(); k += b) {
                const uint8_t* block = in.data() + k;
                if (std::all_of(block, block + b, [&](uint8_t v) { return v == idle; })) {
                    ++idleBlocks;
                    continue;
                }
                size_t m = next;
                while (m < next + 8 && (m + 1) * b <= out.size() && std::memcmp(block, out.data() + m * b, b) != 0) ++m;
                ASSERT_TRUE(m < next + 8 && (m + 1) * b <= out.size())
                    << "input block " << k / b << " is none of output blocks " << next << " to " << next + 7;
                skipped += m - next;
                heard += 1;
                next = m + 1;
            }
            EXPECT_GE(heard, size_t(Recorder::kBlocks / 4)) << "blocks that came back, with "
                                                              << idleBlocks << " idle and " << skipped << " unheard";
        }
    }

    static Daemon* daemon_;
    std::shared_ptr<com::InprocModule> module_;
};

Daemon* ExHost::daemon_ = nullptr;

// The studio's device type probes the driver in DSD, where only DSD rates are
// offered, so a device manager would choose among those: PCM is opened on
// the type's device directly.
TEST_F(ExHost, PcmAt48kHzReturnsBitExactOnBothDevices) {
    Nerix::ASIOAudioIODeviceType type;
    type.scanForDevices();
    ASSERT_TRUE(type.getDeviceNames().contains("VARN Ex ASIO Driver"));
    std::unique_ptr<juce::AudioIODevice> device(type.createDevice("VARN Ex ASIO Driver", "VARN Ex ASIO Driver"));
    ASSERT_NE(device, nullptr);
    Recorder recorder(false);
    juce::BigInteger channels;
    channels.setRange(0, 8, true);
    ASSERT_EQ(device->open(channels, channels, 48000, 512), "");
    device->start(&recorder);
    EXPECT_EQ(device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 512);
    EXPECT_EQ(device->getInputChannelNames().size(), 8);
    EXPECT_EQ(device->getInputChannelNames()[5], "VARN Ex ASIO Driver In 06");

    // While this host has the driver, another process is turned away.
    std::string output;
    EXPECT_EQ(extest::runHelper("host", output), 0);
    EXPECT_EQ(output, "Used by another ASIO host\n");

    ASSERT_TRUE(waitForBlocks(recorder, Recorder::kBlocks));
    device->stop();
    device->close();
    device.reset();
    expectLoopedBack(recorder, 0);

    // The host-active event went with the driver.
    EXPECT_EQ(win32::OpenEventW(win32::SYNCHRONIZE, win32::FALSE, ex::kAsioHostActiveEventName), nullptr);
}

TEST_F(ExHost, DsdAt2822400HzReturnsBitExactOnBothDevices) {
    juce::AudioDeviceManager dm;
    Recorder recorder(true);
    ASSERT_EQ(open(dm, recorder, 2822400, 32768), "");
    auto* device = dm.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getCurrentSampleRate(), 2822400.0);
    EXPECT_EQ(device->getCurrentBitDepth(), 1);
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 32768);
    ASSERT_TRUE(waitForBlocks(recorder, Recorder::kBlocks));
    dm.removeAudioCallback(&recorder);
    dm.closeAudioDevice();
    EXPECT_EQ(recorder.blockBytes, 4096u);
    expectLoopedBack(recorder, 0x96);
}

// The studio's launcher changes the rate and is cancelled: the device goes
// back to the state saved before, and plays again (it stayed stopped, its
// start refused for buffers made at the other rate).
TEST_F(ExHost, ARateChangeTakenBackLeavesTheDevicePlaying) {
    juce::AudioDeviceManager dm;
    Recorder recorder(true);
    ASSERT_EQ(open(dm, recorder, 2822400, 32768), "");
    ASSERT_TRUE(waitForBlocks(recorder, 2));
    const auto before = dm.getAudioDeviceSetup();

    for (const double rate : {5644800.0, 11289600.0}) {
        SCOPED_TRACE(rate);
        auto setup = dm.getAudioDeviceSetup();
        setup.sampleRate = rate;
        if (dm.setAudioDeviceSetup(setup, true).isNotEmpty()) dm.setAudioDeviceSetup(setup, true);
        ASSERT_NE(dm.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ(dm.getCurrentAudioDevice()->getCurrentSampleRate(), rate);

        // Cancel: the device is opened as it was, as the studio does it
        // (a refusal while the format switches is tried once more).
        if (dm.setAudioDeviceSetup(before, true).isNotEmpty()) dm.setAudioDeviceSetup(before, true);
        auto* device = dm.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getCurrentSampleRate(), 2822400.0);
        EXPECT_TRUE(device->isPlaying());
        recorder.blocks = 0;
        ASSERT_TRUE(waitForBlocks(recorder, 4)) << "no buffer switches after the rate came back";
    }
    dm.removeAudioCallback(&recorder);
    dm.closeAudioDevice();
}

// The driver's buffer size follows the rate (a set number of device frames
// per rate multiple). Reopened at another rate, the device makes its buffers
// in that rate's size: in the size of the rate before, a start at DSD64 after
// DSD256 was refused once the buffer setting was above the default, and the
// device stayed silent.
TEST_F(ExHost, AReopenAtAnotherRateMakesBuffersOfThatRate) {
    ex::CRegUtil2().createWithDefaults();  // a write never creates the key
    ASSERT_EQ(ex::CRegUtil2().setBufferSizeIndex(9), ex::kSettingsOk);
    struct Restore {
        ~Restore() { ex::CRegUtil2().setBufferSizeIndex(ex::kDefaultBufferSizeIndex); }
    } restore;
    Nerix::ASIOAudioIODeviceType type;
    type.scanForDevices();
    std::unique_ptr<juce::AudioIODevice> device(type.createDevice("VARN Ex ASIO Driver", "VARN Ex ASIO Driver"));
    ASSERT_NE(device, nullptr);
    juce::BigInteger channels;
    channels.setRange(0, 8, true);
    // Ten blocks of 64 frames per rate multiple (2 at DSD64, 8 at DSD256), 32 samples a frame.
    struct Step {
        double rate;
        int size;
    };
    for (const Step step : {Step{11289600, 163840}, Step{2822400, 40960}, Step{11289600, 163840}}) {
        SCOPED_TRACE(step.rate);
        Recorder recorder(true);
        const int asked = device->isOpen() ? device->getCurrentBufferSizeSamples() : 0;
        ASSERT_EQ(device->open(channels, channels, step.rate, asked), "");
        device->start(&recorder);
        EXPECT_EQ(device->getCurrentSampleRate(), step.rate);
        EXPECT_EQ(device->getCurrentBufferSizeSamples(), step.size);
        EXPECT_TRUE(device->isPlaying());
        EXPECT_TRUE(waitForBlocks(recorder, 4)) << "no buffer switches at this rate";
        device->stop();
    }
    device->close();
}

}  // namespace
