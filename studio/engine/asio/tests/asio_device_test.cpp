#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <vector>

#include <studio/engine/asio/ASIOAudioIODevice.h>
#include <studio/engine/testsupport/JuceShutdown.h>
#include <studio/engine/testsupport/LoopbackDevice.h>
#include <platform/registry/Registry.h>
#include <platform/asio/AsioDsd.h>
#include <platform/asio_sim/SimAsioControl.h>
#include <suite_test_paths.h>
#include <suite_wait_juce.h>

using namespace platform;
using namespace platform::asio;
using namespace platform::asio_sim;

namespace {

// JUCE's singletons go before the process ends, so its leak detector stays quiet.
using enginetest::JuceShutdown;
const auto* const g_juceShutdown = ::testing::AddGlobalTestEnvironment(new JuceShutdown);

class AsioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(com::InprocModule::load(SIM_DRIVER_PATH, module_), com::S_OK);
        control_ = reinterpret_cast<SimAsioGetControlFn>(module_->symbol(kSimAsioGetControl))();
        ASSERT_NE(control_, nullptr);
        juce::MessageManager::getInstance();
    }
    void TearDown() override {
        if (module_) module_->unregisterServer();
    }

    // Registers the loopback driver under this name and makes a device for it.
    std::unique_ptr<Nerix::ASIOAudioIODevice> makeDevice(const char* name, SimAsioConfig cfg = {}) {
        if (module_) module_->unregisterServer();
        std::snprintf(cfg.driverName, sizeof cfg.driverName, "%s", name);
        control_->configure(cfg);
        EXPECT_EQ(module_->registerServer(), com::S_OK);
        control_->resetStats();
        type_.scanForDevices();
        return std::unique_ptr<Nerix::ASIOAudioIODevice>(
            dynamic_cast<Nerix::ASIOAudioIODevice*>(type_.createDevice(name, name)));
    }

    static juce::BigInteger channels(int n) {
        juce::BigInteger b;
        b.setRange(0, n, true);
        return b;
    }

    std::shared_ptr<com::InprocModule> module_;
    SimAsioControl* control_ = nullptr;
    Nerix::ASIOAudioIODeviceType type_;
};

}  // namespace

TEST_F(AsioDeviceTest, UnknownOrUnloadableDriversGiveJuceErrors) {
    type_.scanForDevices();
    EXPECT_EQ(type_.createDevice("Nobody", "Nobody"), nullptr);

    // Registered, but its server file is gone: not offered at all.
    auto registerServer = [](const char* name, const com::CLSID& clsid, const std::string& path) {
        RegKey k;
        ASSERT_EQ(reg::createKey(RegKey::localMachine(), std::string("SOFTWARE\\ASIO\\") + name, k), ERROR_SUCCESS);
        reg::setStringUtf8(k, "CLSID", com::guidToString(clsid));
        ASSERT_EQ(reg::createKey(RegKey::classesRoot(), "CLSID\\" + com::guidToString(clsid) + "\\InprocServer32", k),
                  ERROR_SUCCESS);
        reg::setStringUtf8(k, "", path);
    };
    registerServer("Gone", com::makeGuid(0x12345678, 0x1, 0x2, 0x3, 0x4), "/nonexistent/gone.so");
    // Its file exists but is no shared object: listed, and cannot be loaded.
    const auto junk = juce::File::createTempFile(".so");
    ASSERT_TRUE(junk.replaceWithText("not a driver"));
    registerServer("Junk", com::makeGuid(0x12345678, 0x1, 0x2, 0x3, 0x5), junk.getFullPathName().toStdString());
    type_.scanForDevices();
    EXPECT_FALSE(type_.getDeviceNames().contains("Gone"));
    ASSERT_TRUE(type_.getDeviceNames().contains("Junk"));
    std::unique_ptr<juce::AudioIODevice> gone(type_.createDevice("Junk", ""));
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->open(channels(0), channels(2), 44100, 512), "No such device");
    gone.reset();
    junk.deleteFile();

    // A driver whose init fails and says nothing.
    SimAsioConfig broken;
    broken.inputs = -1;
    auto dev = makeDevice("Broken", broken);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->open(channels(0), channels(2), 44100, 512), "No channel\n");
}

TEST_F(AsioDeviceTest, ExDriverOpensAtHighestDsdRateWithLargeBuffer) {
    auto dev = makeDevice("VARN Ex ASIO Driver");
    ASSERT_NE(dev, nullptr);
    // The constructor opened the driver in DSD.
    EXPECT_EQ(control_->stats().dsdFormatRequests, 1);

    ASSERT_EQ(dev->open(channels(2), channels(2), 12288000, 65536), "");
    EXPECT_EQ(control_->deviceFormat(), kASIODSDFormat);
    EXPECT_EQ(control_->deviceRate(), 12288000.0);
    EXPECT_EQ(dev->getCurrentSampleRate(), 12288000.0);
    EXPECT_EQ(dev->getCurrentBufferSizeSamples(), 65536);
    EXPECT_EQ(dev->getCurrentBitDepth(), 1);
    const auto rates = dev->getAvailableSampleRates();
    for (double r : {2822400.0, 3072000.0, 5644800.0, 6144000.0, 11289600.0, 12288000.0})
        EXPECT_TRUE(rates.contains(r)) << r;
    EXPECT_TRUE(std::is_sorted(rates.begin(), rates.end()));

    // Back to PCM: the driver object is created again, without a DSD request.
    const auto before = control_->stats();
    ASSERT_EQ(dev->open(channels(2), channels(2), 44100, 512), "");
    const auto after = control_->stats();
    EXPECT_EQ(after.objectsCreated, before.objectsCreated + 1);
    EXPECT_EQ(after.dsdFormatRequests, before.dsdFormatRequests);
    EXPECT_EQ(control_->deviceFormat(), kASIOPCMFormat);
    EXPECT_EQ(control_->deviceRate(), 44100.0);
    EXPECT_EQ(dev->getCurrentBitDepth(), 32);
    // The preset DSD rates stay offered in PCM.
    EXPECT_TRUE(dev->getAvailableSampleRates().contains(12288000.0));
    dev->close();
}

TEST_F(AsioDeviceTest, BufferSizeOutsideModeBoundsFallsBackToPreferred) {
    SimAsioConfig cfg;
    cfg.dsdMinSize = 128;  // the driver would take 256; the host's DSD bounds refuse it
    auto dev = makeDevice("VARN 2ch 1zar Audio Device", cfg);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->open(channels(0), channels(2), 2822400, 256), "");
    EXPECT_EQ(dev->getCurrentBufferSizeSamples(), cfg.dsdPreferredSize);
    ASSERT_EQ(dev->open(channels(0), channels(2), 2822400, 1024), "");
    EXPECT_EQ(dev->getCurrentBufferSizeSamples(), 1024);
    // 65536 would be a sound DSD size, but not a PCM one.
    ASSERT_EQ(dev->open(channels(0), channels(2), 48000, 65536), "");
    EXPECT_EQ(dev->getCurrentBufferSizeSamples(), cfg.pcmPreferredSize);
    dev->close();
}

TEST_F(AsioDeviceTest, OtherMakersDriverRates) {
    {
        // Accepts DSD rates once in DSD: the probe keeps them offered in PCM too.
        auto dev = makeDevice("Other Maker ASIO");
        ASSERT_NE(dev, nullptr);
        ASSERT_EQ(dev->open(channels(0), channels(2), 0, 512), "");
        EXPECT_EQ(control_->deviceRate(), 44100.0);  // rate 0 in PCM: the lowest offered
        const auto rates = dev->getAvailableSampleRates();
        EXPECT_TRUE(rates.contains(48000.0));
        EXPECT_TRUE(rates.contains(2822400.0));
        EXPECT_EQ(dev->getPresetRates().size(), 6);
    }
    {
        // Rejects every candidate: the list holds its current rate only.
        SimAsioConfig cfg;
        std::memset(cfg.pcmRates, 0, sizeof cfg.pcmRates);
        std::memset(cfg.dsdRates, 0, sizeof cfg.dsdRates);
        cfg.pcmRates[0] = 32000;
        cfg.initialRate = 32000;
        auto dev = makeDevice("Other Maker ASIO", cfg);
        ASSERT_NE(dev, nullptr);
        ASSERT_EQ(dev->open(channels(0), channels(2), 0, 512), "");
        EXPECT_EQ(dev->getAvailableSampleRates(), juce::Array<double>({32000.0}));
        EXPECT_EQ(dev->getCurrentSampleRate(), 32000.0);
    }
    {
        // "ASIO Chord" drivers are not probed at construction.
        auto dev = makeDevice("My ASIO Chord Box");
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(control_->stats().objectsCreated, 0);
        EXPECT_TRUE(dev->getPresetRates().isEmpty());
    }
}

namespace {

// Plays a running byte pattern on every output and records every input, as a
// DSD callback sees them: n/8 bytes per channel at the start of each buffer.
class DsdRecorder : public juce::AudioIODeviceCallback {
public:
    static constexpr size_t kCapacity = 1 << 20;
    DsdRecorder() {
        for (auto& v : in) v.reserve(kCapacity);
    }
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numIn, float* const* outputs, int numOut,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override {
        const size_t bytes = size_t(numSamples) / 8;
        blockBytes = bytes;
        for (int c = 0; c < std::min(numIn, 2); ++c) {
            const auto* b = reinterpret_cast<const uint8_t*>(inputs[c]);
            if (in[size_t(c)].size() + bytes <= kCapacity) in[size_t(c)].insert(in[size_t(c)].end(), b, b + bytes);
        }
        for (int c = 0; c < numOut; ++c) {
            auto* b = reinterpret_cast<uint8_t*>(outputs[c]);
            for (size_t k = 0; k < bytes; ++k) b[k] = patternByte(c, written + k);
        }
        written += bytes;
        ++blocks;
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    static uint8_t patternByte(int channel, size_t k) { return uint8_t(k * 7 + size_t(channel) * 13 + (k >> 8) + 1); }

    std::vector<uint8_t> in[2];
    size_t written = 0;
    size_t blockBytes = 0;
    std::atomic<int> blocks{0};
};

bool waitForBlocks(const DsdRecorder& r, int n) {
    return suite_test::pumpUntil([&] { return r.blocks.load() >= n; });
}

}  // namespace

class AsioDeviceLoopback : public AsioDeviceTest, public ::testing::WithParamInterface<ASIOSampleType> {};

TEST_P(AsioDeviceLoopback, DeviceManagerPlaysDsdAndReadsItBackUnchanged) {
    SimAsioConfig cfg;
    cfg.dsdSampleType = GetParam();
    makeDevice(enginetest::kLoopbackDeviceName, cfg);  // registers the driver under this name

    juce::AudioDeviceManager dm;
    DsdRecorder recorder;
    ASSERT_EQ(enginetest::openLoopbackDevice(dm, recorder, 2, 2822400, 4096), "");
    auto* dev = dm.getCurrentAudioDevice();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->getCurrentSampleRate(), 2822400.0);
    EXPECT_EQ(dev->getCurrentBitDepth(), 1);
    EXPECT_EQ(dev->getCurrentBufferSizeSamples(), 4096);

    ASSERT_TRUE(waitForBlocks(recorder, 64));
    dm.removeAudioCallback(&recorder);
    dm.closeAudioDevice();

    ASSERT_EQ(recorder.blockBytes, 512u);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const auto& in = recorder.in[size_t(c)];
        ASSERT_GE(in.size(), 40u * 512);
        // The first block heard the idle output of the period before the
        // callback started, whatever the driver's bit order.
        EXPECT_EQ(in[0], platform::kDsdIdleByte);
        EXPECT_EQ(in[511], platform::kDsdIdleByte);
        // Then exactly what was played, one block later, byte for byte.
        size_t mismatches = 0;
        for (size_t k = 512; k < in.size(); ++k)
            if (in[k] != DsdRecorder::patternByte(c, k - 512)) ++mismatches;
        EXPECT_EQ(mismatches, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(BothBitOrders, AsioDeviceLoopback,
                         ::testing::Values(ASIOSTDSDInt8MSB1, ASIOSTDSDInt8LSB1));

TEST_F(AsioDeviceTest, ResetRequestReopensDriverInDsdAfterTimer) {
    auto dev = makeDevice("VARN Ex ASIO Driver");
    ASSERT_NE(dev, nullptr);
    DsdRecorder recorder;
    ASSERT_EQ(dev->open(channels(2), channels(2), 5644800, 8192), "");
    dev->start(&recorder);
    ASSERT_TRUE(waitForBlocks(recorder, 4));

    const auto before = control_->stats();
    ASSERT_TRUE(control_->requestReset());
    // Nothing happens before the timer fires.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    EXPECT_EQ(control_->stats().objectsCreated, before.objectsCreated);
    suite_test::pumpUntil([&] { return control_->stats().objectsCreated != before.objectsCreated; });
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    const auto after = control_->stats();
    // The DSD driver was released and created again, asking for DSD anew.
    EXPECT_EQ(after.objectsCreated, before.objectsCreated + 1);
    EXPECT_EQ(after.dsdFormatRequests, before.dsdFormatRequests + 1);
    EXPECT_EQ(control_->deviceFormat(), kASIODSDFormat);
    EXPECT_EQ(control_->deviceRate(), 5644800.0);
    EXPECT_TRUE(dev->isOpen());
    EXPECT_TRUE(dev->isPlaying());
    const int blocks = recorder.blocks.load();
    ASSERT_TRUE(waitForBlocks(recorder, blocks + 4));
    dev->stop();
    dev->close();
}

TEST_F(AsioDeviceTest, NoFirstCallbackMeansDidNotStartAndNothingKeepsRunning) {
    SimAsioConfig cfg;
    cfg.stepped = true;  // the clock moves only when the test steps it
    auto dev = makeDevice("VARN 2ch 1zar Audio Device", cfg);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->open(channels(2), channels(2), 2822400, 4096), "Device didn't start correctly");
    EXPECT_FALSE(dev->isOpen());
    EXPECT_EQ(control_->stats().running, 0);

    // Stepped from another thread while open waits for the first period.
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done) {
            control_->step(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_EQ(dev->open(channels(2), channels(2), 2822400, 4096), "");
    EXPECT_TRUE(dev->isOpen());
    done = true;
    clock.join();
    dev->close();
    EXPECT_EQ(control_->stats().running, 0);
}

// A refused switch to DSD ends the opening with the driver's reason: buffers
// at the PCM rate it kept would stream PCM where the caller asked for DSD.
TEST_F(AsioDeviceTest, ARefusedDsdSwitchEndsTheOpeningWithTheDriversReason) {
    struct Case {
        const char* what;
        bool supportsDsd;
        const char* refusal;
        const char* said;
    };
    const Case cases[] = {
        // It does not know DSD: its rate switch fails with ASE_NoClock.
        {"no DSD", false, "", "The driver refused the rate 2822400 Hz."},
        // It refuses DSD for now and says why.
        {"DSD refused", true, "DSD is not available while processing is on.",
         "DSD is not available while processing is on."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimAsioConfig cfg;
        cfg.supportsDsd = c.supportsDsd;
        std::snprintf(cfg.dsdRefusal, sizeof cfg.dsdRefusal, "%s", c.refusal);
        auto dev = makeDevice("VARN Ex ASIO Driver", cfg);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->open(channels(2), channels(2), 2822400, 4096), c.said);
        EXPECT_FALSE(dev->isOpen());
        EXPECT_EQ(control_->stats().running, 0);
        // PCM still opens on the same device.
        EXPECT_EQ(dev->open(channels(2), channels(2), 44100, 512), "");
        EXPECT_TRUE(dev->isOpen());
        dev->close();
    }
}
