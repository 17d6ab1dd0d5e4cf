// The main application's ASIO device type on the simulated loopback driver:
// which drivers get DSD, the rates each offers, PCM and DSD on one driver
// object, and DSD bytes carried bit-exact through the device and the manager.
#include <player/device/ASIOXAudioIODevice.h>
#include <player/device/CLXAudioDeviceManager.h>

#include <platform/asio/AsioDsd.h>
#include <platform/asio_sim/SimAsioControl.h>
#include <platform/com/InprocServer.h>

#include <player/audiofile/testsupport/JuceShutdown.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <suite_test_paths.h>
#include <suite_wait.h>
#include <suite_wait_juce.h>

using namespace Lumivex;
using namespace platform;
using namespace platform::asio;
using namespace platform::asio_sim;

namespace {

// Sets bits 0 to n - 1, so channels(2) is the mask 0b11 for the first two channels.
juce::BigInteger channels(int n) {
    juce::BigInteger b;
    b.setRange(0, n, true);
    return b;
}

// Every row points at the simulated driver's class id, so the name alone decides whether a
// registered driver matches the table.
AsioDsdDriverEntry simRow(const char* name, bool acceptEveryRate = false) {
    return {CLSID_SimAsioDriver, name, acceptEveryRate};
}

// Loads the simulated driver as an in-process COM module and reaches its control block through an
// exported symbol. Tests set the DSD table first, then call makeDevice(), then compare what the
// device reports with what control_ saw on the driver's side.
class AsioXTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(com::InprocModule::load(SIM_DRIVER_PATH, module_), com::S_OK);
        control_ = reinterpret_cast<SimAsioGetControlFn>(module_->symbol(kSimAsioGetControl))();
        ASSERT_NE(control_, nullptr);
    }
    void TearDown() override {
        // The table outlives a single test, so it is emptied here to keep one test's rows out of
        // the next.
        setAsioDsdDriverTable({});
        if (module_) module_->unregisterServer();
    }

    // Registers the loopback driver under this name and scans for it.
    void registerDriver(const char* name, SimAsioConfig cfg = {}) {
        // The old registration goes first, so a test can register a second name without leaving
        // the first one behind.
        if (module_) module_->unregisterServer();
        std::snprintf(cfg.driverName, sizeof cfg.driverName, "%s", name);
        control_->configure(cfg);
        ASSERT_EQ(module_->registerServer(), com::S_OK);
        // Counters are cleared before the scan, so stats() covers everything the device type does
        // with the driver from here on.
        control_->resetStats();
        type_.scanForDevices();
    }
    std::unique_ptr<ASIOXAudioIODevice> makeDevice(const char* name, SimAsioConfig cfg = {}) {
        registerDriver(name, cfg);
        // The cast yields null if the type returned no device or one of another class, so callers
        // check for null before use.
        return std::unique_ptr<ASIOXAudioIODevice>(dynamic_cast<ASIOXAudioIODevice*>(type_.createDevice(name, name)));
    }

    std::shared_ptr<com::InprocModule> module_;
    SimAsioControl* control_ = nullptr;
    ASIOXAudioIODeviceType type_;
};

// Plays a running byte pattern on every output and keeps what comes back on
// the inputs, as a DSD callback sees them: n/8 bytes per channel.
class DsdLoop {
public:
    // Computed modulo 256: channel 1, byte 2 gives 14 + 13 + 0 + 1 = 28. The k * 7 part repeats
    // every 256 bytes, so k >> 8 is added to tell those runs apart: byte 0 of channel 0 is 1, byte
    // 512 is 3. A block that is lost or repeated therefore shows up as a mismatch.
    static uint8_t patternByte(int channel, size_t k) { return uint8_t(k * 7 + size_t(channel) * 13 + (k >> 8) + 1); }

    // Runs on the audio side while the test thread waits, hence the mutex. DSD packs eight samples
    // to a byte inside the float buffers, so 4096 samples are 512 bytes per channel.
    void process(const float* const* inputs, int numIn, float* const* outputs, int numOut, int numSamples) {
        const size_t bytes = size_t(numSamples) / 8;
        std::lock_guard guard(mutex_);
        for (int c = 0; c < std::min(numIn, 2); ++c) {
            const auto* b = reinterpret_cast<const uint8_t*>(inputs[c]);
            // The size is checked before the insert, so the last block kept may run past
            // kCapacity, but recording then stops. At most two input channels are kept, matching
            // the size of in.
            if (in[size_t(c)].size() < kCapacity) in[size_t(c)].insert(in[size_t(c)].end(), b, b + bytes);
        }
        for (int c = 0; c < numOut; ++c) {
            auto* b = reinterpret_cast<uint8_t*>(outputs[c]);
            for (size_t k = 0; k < bytes; ++k) b[k] = patternByte(c, written + k);
        }
        // Moved on only after every channel is filled, so all channels of a block start at the
        // same pattern position.
        written += bytes;
        blockBytes = bytes;
        ++blocks;
        cv_.notify_all();
    }
    int blockCount() {
        std::lock_guard guard(mutex_);
        return blocks;
    }
    bool waitBlocks(int n) {
        std::unique_lock guard(mutex_);
        // Counts blocks since the loop was made, so it returns at once if n have already passed,
        // and false if the time limit runs out first.
        return cv_.wait_for(guard, suite_test::kEventBound, [&] { return blocks >= n; });
    }
    // Bytes of channel c that differ from what was played one block earlier
    // (after the first block, which heard the idle output).
    size_t mismatches(int c) {
        std::lock_guard guard(mutex_);
        size_t bad = 0;
        // The loopback returns a block one callback later. With 512-byte blocks, received byte 512
        // must equal played byte 0. This relies on the block size staying the same for the whole
        // recording.
        for (size_t k = blockBytes; k < in[size_t(c)].size(); ++k)
            if (in[size_t(c)][k] != patternByte(c, k - blockBytes)) ++bad;
        return bad;
    }

    static constexpr size_t kCapacity = 1 << 18;
    // Public so the tests can read them without the lock, which they do only after playback has
    // been stopped.
    std::vector<uint8_t> in[2];
    size_t written = 0, blockBytes = 0;
    int blocks = 0;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Passes device callbacks on to a DsdLoop it does not own, so the loop has to outlive playback.
class LoopCallback final : public juce::AudioIODeviceCallback {
public:
    explicit LoopCallback(DsdLoop& loop) : loop_(loop) {}
    void audioDeviceIOCallbackWithContext(const float* const* in, int numIn, float* const* out, int numOut, int n,
                                          const juce::AudioIODeviceCallbackContext&) override {
        loop_.process(in, numIn, out, numOut, n);
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

private:
    DsdLoop& loop_;
};

}  // namespace

struct RateCase {
    const char* name;
    bool onTable;          // the table holds a row for the name
    bool acceptEveryRate;
    std::vector<double> rates;  // exactly what the device offers
};

class AsioXRates : public AsioXTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AsioXRates, OfferedRatesFollowTheDriverTable) {
    const auto& c = GetParam();
    // The unlisted case needs a table with some other row in it, because an empty table would
    // count every driver as listed.
    setAsioDsdDriverTable(c.onTable ? std::vector{simRow(c.name, c.acceptEveryRate)}
                                    : std::vector{simRow("Someone Else")});
    auto dev = makeDevice(c.name);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->isOnDsdList(), c.onTable);
    ASSERT_EQ(dev->open(channels(2), channels(2), 44100, 512), "");
    // Compares the whole array, so an extra, missing or reordered rate fails the test as well.
    EXPECT_EQ(dev->getAvailableSampleRates(), juce::Array<double>(c.rates.data(), int(c.rates.size())));
    if (!c.onTable) {
        // A driver off the table is never asked to change its format.
        EXPECT_EQ(control_->stats().dsdFormatRequests, 0);
        EXPECT_EQ(control_->stats().pcmFormatRequests, 0);
    }
    dev->close();
}

// The loopback accepts 44.1 to 384 kHz in PCM and 2.8 to 12.3 MHz in DSD.
INSTANTIATE_TEST_SUITE_P(
    Drivers, AsioXRates,
    ::testing::Values(
        // Asked in the format each rate belongs to; 3072000 is no candidate.
        RateCase{"Lumivex Loopback", true, false,
                 {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800, 11289600}},
        RateCase{"VARN 2ch 1zar Audio Device", true, false,
                 {44100, 48000, 88200, 96000, 176400, 192000, 384000, 2822400, 5644800, 11289600}},
        RateCase{"VARN USB Audio Device Driver", true, false,
                 {44100, 48000, 88200, 96000, 176400, 192000, 2822400, 5644800}},
        RateCase{"Lumivex Loopback", false, false, {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000}}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names. The suffix keeps
        // the two "Lumivex Loopback" rows apart: one becomes Lumivex_Loopback_listed, the other
        // Lumivex_Loopback_unlisted.
        std::string n = std::string(info.param.name) + (info.param.onTable ? "_listed" : "_unlisted");
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(AsioXTest, AcceptEveryRateOffersEveryCandidateAndAnEmptyTableListsEveryDriver) {
    SimAsioConfig narrow;
    // The driver now accepts 44100 as its only PCM rate. The device must still offer all 11
    // candidates, as many as the first rate case lists, which shows that acceptEveryRate overrides
    // the driver's own answer.
    std::memset(narrow.pcmRates, 0, sizeof narrow.pcmRates);
    narrow.pcmRates[0] = 44100;
    setAsioDsdDriverTable({simRow("VARN HBDAC-A ASIO Driver", true)});
    auto dev = makeDevice("VARN HBDAC-A ASIO Driver", narrow);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->getAvailableSampleRates().size(), 11);
    // Releases the old device before the next makeDevice() unregisters the driver. Plain
    // assignment would destroy it only after the new one had been built.
    dev.reset();

    setAsioDsdDriverTable({});
    dev = makeDevice("Any Maker ASIO");
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(dev->isOnDsdList());
    EXPECT_TRUE(dev->getAvailableSampleRates().contains(2822400.0));
}

TEST_F(AsioXTest, ListedDriverRefusingDsdFailsToOpenInDsd) {
    SimAsioConfig cfg;
    cfg.supportsDsd = false;
    setAsioDsdDriverTable({simRow("VARN Ex ASIO Driver")});
    auto dev = makeDevice("VARN Ex ASIO Driver", cfg);
    ASSERT_NE(dev, nullptr);
    // Being on the table lets a driver be asked for DSD; the driver can still refuse, and its
    // refusal comes back as the error text. The PCM open below then uses the same device object,
    // so the failure must leave it reusable.
    EXPECT_EQ(dev->open(channels(2), channels(2), 2822400, 0), "DSD not supported");
    EXPECT_FALSE(dev->isOpen());
    // PCM still opens.
    EXPECT_EQ(dev->open(channels(2), channels(2), 48000, 0), "");
    EXPECT_EQ(control_->deviceRate(), 48000.0);
    dev->close();
}

TEST_F(AsioXTest, OneDriverObjectSwitchesBetweenPcmAndDsdOnEachOpen) {
    setAsioDsdDriverTable({simRow("Lumivex Loopback")});
    SimAsioConfig cfg;
    auto dev = makeDevice("Lumivex Loopback", cfg);
    ASSERT_NE(dev, nullptr);
    // Taken once the device exists. The comparison at the end shows that three opens in a row, PCM
    // to DSD and back, created no further driver object.
    const int objects = control_->stats().objectsCreated;

    ASSERT_EQ(dev->open(channels(2), channels(2), 96000, 256), "");
    EXPECT_EQ(control_->deviceFormat(), kASIOPCMFormat);
    EXPECT_EQ(dev->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ(dev->getCurrentBitDepth(), 32);
    // A listed driver runs at its preferred size whatever was asked.
    EXPECT_EQ(dev->getCurrentBufferSizeSamples(), cfg.pcmPreferredSize);

    ASSERT_EQ(dev->open(channels(2), channels(2), 5644800, 0), "");
    EXPECT_EQ(control_->deviceFormat(), kASIODSDFormat);
    EXPECT_EQ(control_->deviceRate(), 5644800.0);
    EXPECT_EQ(dev->getCurrentBitDepth(), 1);
    EXPECT_EQ(dev->getCurrentBufferSizeSamples(), cfg.dsdPreferredSize);
    EXPECT_TRUE(dev->isDsdMode());

    // A rate the list lacks opens at the lowest listed one.
    ASSERT_EQ(dev->open(channels(2), channels(2), 50000, 0), "");
    EXPECT_EQ(control_->deviceFormat(), kASIOPCMFormat);
    EXPECT_EQ(control_->deviceRate(), 44100.0);
    EXPECT_EQ(control_->stats().objectsCreated, objects);
    dev->close();
}

TEST_F(AsioXTest, AtMostThreeDevicesAtATime) {
    registerDriver("Lumivex Loopback");
    std::vector<std::unique_ptr<juce::AudioIODevice>> devices;
    for (int i = 0; i < 3; ++i) {
        devices.emplace_back(type_.createDevice("Lumivex Loopback", ""));
        ASSERT_NE(devices.back(), nullptr);
    }
    EXPECT_EQ(type_.createDevice("Lumivex Loopback", ""), nullptr);
    // Destroying one device frees its slot, and the next create succeeds. The limit is on devices
    // alive at once, not on how many were ever made.
    devices.pop_back();
    devices.emplace_back(type_.createDevice("Lumivex Loopback", ""));
    EXPECT_NE(devices.back(), nullptr);
    EXPECT_EQ(type_.createDevice("Nobody", ""), nullptr);
}

// Runs the loopback once per DSD sample type. The pattern must come back the same either way, so
// any bit reversal on the way out has to be undone on the way in.
class AsioXLoopback : public AsioXTest, public ::testing::WithParamInterface<ASIOSampleType> {};

TEST_P(AsioXLoopback, DsdBytesComeBackUnchangedInEitherBitOrder) {
    SimAsioConfig cfg;
    cfg.dsdSampleType = GetParam();
    cfg.dsdPreferredSize = 4096;
    setAsioDsdDriverTable({simRow("Lumivex Loopback")});
    auto dev = makeDevice("Lumivex Loopback", cfg);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->open(channels(2), channels(2), 2822400, 0), "");
    DsdLoop loop;
    LoopCallback callback(loop);
    dev->start(&callback);
    // 48 blocks of 512 bytes are 24576 bytes per channel; the check below asks for 40 blocks, or
    // 20480, which leaves some slack.
    ASSERT_TRUE(loop.waitBlocks(48));
    dev->stop();
    dev->close();

    ASSERT_EQ(loop.blockBytes, 512u);
    // The first block heard the outputs as they were cleared: 0x96 in the
    // driver's own buffer, which an LSB-first driver's reversal turns round.
    const uint8_t idleHeard = GetParam() == ASIOSTDSDInt8LSB1 ? 0x69 : 0x96;
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        ASSERT_GE(loop.in[c].size(), 40u * 512);
        EXPECT_EQ(loop.in[c][0], idleHeard);
        EXPECT_EQ(loop.mismatches(c), 0u);
    }
}

TEST_F(AsioXTest, ResetRequestReloadsTheDriverInDsd) {
    setAsioDsdDriverTable({simRow("Lumivex Loopback")});
    SimAsioConfig cfg;
    cfg.dsdPreferredSize = 4096;
    auto dev = makeDevice("Lumivex Loopback", cfg);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->open(channels(2), channels(2), 5644800, 0), "");
    DsdLoop loop;
    LoopCallback callback(loop);
    dev->start(&callback);
    ASSERT_TRUE(loop.waitBlocks(4));

    // The reopen runs on the message thread (this one) once the 500 ms timer
    // fires; the timer needs the message loop to exist before it is started.
    juce::MessageManager::getInstance();
    // The snapshot has to come before the request, or the reload could already be counted in it.
    const auto before = control_->stats();
    ASSERT_TRUE(control_->requestReset());
    // Pumping messages here is what lets the timer fire and the reopen run. A plain blocking wait
    // on this thread would hold both up.
    suite_test::pumpUntil([&] { return control_->stats().objectsCreated != before.objectsCreated; });
    EXPECT_EQ(control_->stats().objectsCreated, before.objectsCreated + 1);
    EXPECT_EQ(control_->deviceFormat(), kASIODSDFormat);
    EXPECT_EQ(control_->deviceRate(), 5644800.0);
    EXPECT_EQ(dev->getCurrentBitDepth(), 1);
    EXPECT_TRUE(dev->isPlaying());
    // Counts from the current block, so only audio after the reload satisfies it. start() is not
    // called again, which shows that the callback was carried over to the new driver object.
    EXPECT_TRUE(loop.waitBlocks(loop.blockCount() + 4));
    dev->stop();
    dev->close();
}

INSTANTIATE_TEST_SUITE_P(BothBitOrders, AsioXLoopback, ::testing::Values(ASIOSTDSDInt8MSB1, ASIOSTDSDInt8LSB1));

namespace {
// The same loop as LoopCallback, but attached as the manager's processor, so the bytes also pass
// through the manager's own callback.
class LoopProcessor final : public CLXAudioDeviceManagerProcessor {
public:
    explicit LoopProcessor(DsdLoop& loop) : loop_(loop) {}
    void processAudio(const float* const* in, int numIn, float* const* out, int numOut, int n) override {
        loop_.process(in, numIn, out, numOut, n);
    }

private:
    DsdLoop& loop_;
};
}  // namespace

TEST_F(AsioXTest, ManagerSwitchesTheDriverToDsdAndCarriesItsBytesBitExact) {
    registerDriver("Lumivex Loopback");
    CLXAudioDeviceManager::Environment env;
    // The manager is created after the driver is registered, and its own device type does the
    // scanning; the fixture's type_ opens no device in this test.
    CLXAudioDeviceManager manager(env);
    juce::OwnedArray<juce::AudioIODeviceType> types;
    types.add(new ASIOXAudioIODeviceType());
    manager.initialise(std::move(types));
    // The manager installs the maker's table; the loopback joins it here.
    auto table = makerAsioDsdDriverTable();
    EXPECT_EQ(table.size(), 6u);
    // Has to follow initialise(), which would replace a row added earlier. Without the row the
    // loopback would be offered PCM rates only.
    table.push_back(simRow("Lumivex Loopback"));
    setAsioDsdDriverTable(table);

    ASSERT_EQ(manager.getCurrentDeviceTypeName(), "ASIO");
    ASSERT_EQ(manager.setAudioDevice("Lumivex Loopback", "Lumivex Loopback", 0, 0, 0, 44100), "");
    auto* device = manager.getCurrentAudioDevice();
    EXPECT_EQ(control_->deviceFormat(), kASIOPCMFormat);

    ASSERT_EQ(manager.setSampleRate(2822400, false), "");
    EXPECT_EQ(manager.getCurrentAudioDevice(), device);  // the same device, reopened
    EXPECT_TRUE(manager.isDsdMode());
    EXPECT_EQ(control_->deviceFormat(), kASIODSDFormat);
    EXPECT_EQ(manager.getCurrentSampleRate(), 2822400.0);
    DsdLoop loop;
    LoopProcessor processor(loop);
    manager.setProcessor(&processor);
    ASSERT_TRUE(loop.waitBlocks(8));
    // Detached before the device closes, and before processor and loop go out of scope. The
    // recordings are read only after the close, when no callback can still be adding to them.
    manager.setProcessor(nullptr);
    manager.closeAudioDevice(false);
    for (int c = 0; c < 2; ++c) {
        // Four blocks at least, because mismatches() skips the first one and would report zero for
        // an empty recording.
        ASSERT_GE(loop.in[c].size(), 4 * loop.blockBytes);
        EXPECT_EQ(loop.mismatches(c), 0u) << c;
    }
}
