/*
 * Drives the loopback driver as a host would, through its COM interface, and steers it from the
 * other side through the control object. The fixture loads the shared library and resets the
 * device, each test creates its own driver object, and plain callback functions record in g_host
 * what the driver calls. The tests cover registration, the single-object rule, formats and rates,
 * buffer checks, stepped loopback and the real-time clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <suite_wait.h>
#include <vector>

#include <platform/asio/AsioDriverList.h>
#include <platform/asio/AsioDsd.h>
#include <platform/asio_sim/SimAsioControl.h>
#include <suite_test_paths.h>

using namespace platform;
using namespace platform::asio;
using namespace platform::asio_sim;

namespace {

// The host side: plain functions, as the interface has no context pointer.
struct Host {
    // The counters are atomic because the driver's clock thread raises them while the test thread
    // reads them. timeInfo can be a plain integer, as the driver asks for it only inside
    // createBuffers().
    std::atomic<int> switches{0};
    std::atomic<int> resets{0};
    std::atomic<int> lastIndex{-1};
    int32_t timeInfo = 0;
} g_host;

void onSwitch(int32_t index, ASIOBool) {
    g_host.lastIndex = index;
    ++g_host.switches;
}
// Forwards to onSwitch() so that a period is counted the same way on either callback path. The
// driver does not use the returned pointer.
ASIOTime* onSwitchTimeInfo(ASIOTime*, int32_t index, ASIOBool) {
    onSwitch(index, ASIOTrue);
    return nullptr;
}
// The driver first asks whether a selector is known and then sends the selector itself. Time info
// is always known here, but g_host.timeInfo decides the second answer and so which switch callback
// is used.
int32_t onMessage(int32_t selector, int32_t value, void*, double*) {
    if (selector == kAsioSelectorSupported) return value == kAsioResetRequest || value == kAsioSupportsTimeInfo;
    if (selector == kAsioResetRequest) {
        ++g_host.resets;
        return 1;
    }
    if (selector == kAsioSupportsTimeInfo) return g_host.timeInfo;
    return 0;
}
void onRate(ASIOSampleRate) {}

ASIOCallbacks g_callbacks{&onSwitch, &onRate, &onMessage, &onSwitchTimeInfo};

class SimDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(com::InprocModule::load(SIM_DRIVER_PATH, module_), com::S_OK);
        control_ = reinterpret_cast<SimAsioGetControlFn>(module_->symbol(kSimAsioGetControl))();
        ASSERT_NE(control_, nullptr);
        // The device is a static of the library and can carry its state from one test to the next,
        // so the configuration, which also sets the rate, and the statistics are put back here.
        control_->configure(SimAsioConfig{});
        control_->resetStats();
        g_host.switches = 0;
        g_host.resets = 0;
        g_host.timeInfo = 0;
    }
    // Names the library file directly, so tests using this entry do not depend on a registration.
    AsioDriverEntry entry() const { return {"Lumivex Loopback", CLSID_SimAsioDriver, SIM_DRIVER_PATH}; }
    com::ComObject<IASIO> create() {
        com::ComObject<IASIO> d;
        EXPECT_EQ(createAsioDriver(entry(), d), com::S_OK);
        return d;
    }

    std::shared_ptr<com::InprocModule> module_;
    SimAsioControl* control_ = nullptr;
};

}  // namespace

TEST_F(SimDriverTest, RegisteredDriverIsFoundAndLoadedThroughTheRegistry) {
    SimAsioConfig cfg;
    std::strcpy(cfg.driverName, "VARN Ex ASIO Driver");
    // Has to come before registerServer(), which registers under the configured name, and before
    // the driver object is created, which copies it.
    control_->configure(cfg);
    ASSERT_EQ(module_->registerServer(), com::S_OK);

    const auto drivers = scanAsioDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].name, "VARN Ex ASIO Driver");
    EXPECT_EQ(drivers[0].clsid, CLSID_SimAsioDriver);
    EXPECT_TRUE(drivers[0].serverPath.empty());

    com::ComObject<IASIO> driver;
    ASSERT_EQ(createAsioDriver(drivers[0], driver), com::S_OK);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    char name[32] = {};
    driver->getDriverName(name);
    EXPECT_STREQ(name, "VARN Ex ASIO Driver");
    // Drops the driver object before its registration is removed.
    driver.reset();

    ASSERT_EQ(module_->unregisterServer(), com::S_OK);
    EXPECT_TRUE(scanAsioDrivers().empty());
}

TEST_F(SimDriverTest, OneDriverObjectPerProcessAndSecondInitRefused) {
    auto first = create();
    ASSERT_TRUE(first);
    com::ComObject<IASIO> second;
    // The factory refuses while another object is alive, and E_OUTOFMEMORY is the code it uses for
    // that.
    EXPECT_EQ(createAsioDriver(entry(), second), com::E_OUTOFMEMORY);

    EXPECT_EQ(first->getChannels(nullptr, nullptr), ASE_NotPresent);  // not initialised yet
    ASSERT_EQ(first->init(nullptr), ASIOTrue);
    EXPECT_EQ(first->init(nullptr), ASIOFalse);
    char text[124] = {};
    first->getErrorMessage(text);
    EXPECT_STREQ(text, "ASIO driver was initialized before this time.\n");

    // Releasing the last reference runs the destructor, which clears the live pointer, so the same
    // request now succeeds.
    first.reset();
    EXPECT_EQ(createAsioDriver(entry(), second), com::S_OK);
}

TEST_F(SimDriverTest, RatesFollowTheIoFormat) {
    auto d = create();
    ASSERT_EQ(d->init(nullptr), ASIOTrue);
    EXPECT_EQ(d->canSampleRate(44100), ASE_OK);
    EXPECT_EQ(d->canSampleRate(2822400), ASE_NoClock);
    ASSERT_EQ(requestIoFormat(*d, kASIODSDFormat), ASE_SUCCESS);
    EXPECT_EQ(d->canSampleRate(44100), ASE_NoClock);
    EXPECT_EQ(d->canSampleRate(2822400), ASE_OK);
    // Switching the format leaves the rate alone, so the DSD rate is set separately.
    ASSERT_EQ(d->setSampleRate(5644800), ASE_OK);
    int32_t lo, hi, pref, gran;
    ASSERT_EQ(d->getBufferSize(&lo, &hi, &pref, &gran), ASE_OK);
    EXPECT_EQ(pref, 32768);

    ASIOIoFormat bad = makeIoFormat(7);
    EXPECT_EQ(d->future(kAsioSetIoFormat, &bad), ASE_InvalidParameter);
    EXPECT_EQ(d->future(kAsioSetIoFormat, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(d->future(0x1234, nullptr), ASE_InvalidParameter);

    // A released device leaves DSD: the next object starts in PCM at the carrying rate.
    d.reset();
    // 5644800 / 32 = 176400, stored by the destructor.
    EXPECT_EQ(control_->deviceRate(), 5644800.0 / 32);

    SimAsioConfig pcmOnly;
    pcmOnly.supportsDsd = false;
    // Must precede create(), because an object copies the configuration when it is constructed.
    control_->configure(pcmOnly);
    d = create();
    ASSERT_EQ(d->init(nullptr), ASIOTrue);
    EXPECT_EQ(requestIoFormat(*d, kASIODSDFormat), ASE_InvalidParameter);
}

TEST_F(SimDriverTest, CreateBuffersValidatesChannelsAndSizes) {
    auto d = create();
    ASSERT_EQ(d->init(nullptr), ASIOTrue);
    ASSERT_EQ(requestIoFormat(*d, kASIODSDFormat), ASE_SUCCESS);
    // The same output twice: the first entry marks channel 0 active, and the second is then
    // refused.
    ASIOBufferInfo twice[2] = {{ASIOFalse, 0, {}}, {ASIOFalse, 0, {}}};
    EXPECT_EQ(d->createBuffers(twice, 2, 4096, &g_callbacks), ASE_InvalidMode);
    ASIOBufferInfo one[1] = {{ASIOFalse, 0, {}}};
    // 4100 = 128 * 32 + 4. The next size, 512, is a multiple of 32 and so gets as far as the range
    // check, which answers with a different code.
    EXPECT_EQ(d->createBuffers(one, 1, 4100, &g_callbacks), ASE_InvalidParameter);  // not whole words
    EXPECT_EQ(d->createBuffers(one, 1, 512, &g_callbacks), ASE_InvalidMode);        // below the minimum
    EXPECT_EQ(d->createBuffers(one, 0, 4096, &g_callbacks), ASE_InvalidParameter);
    // Succeeds on the same object because none of the refused calls changed its state.
    ASSERT_EQ(d->createBuffers(one, 1, 4096, &g_callbacks), ASE_OK);
    const auto* b = static_cast<const uint8_t*>(one[0].buffers[0]);
    EXPECT_EQ(b[0], 0x96);
    // 4096 one-bit samples are 512 bytes, so index 511 is the last one and the whole half is idle.
    EXPECT_EQ(b[511], 0x96);
}

TEST_F(SimDriverTest, SteppedLoopbackReturnsOutputOnePeriodLater) {
    SimAsioConfig cfg;
    cfg.stepped = true;
    cfg.dsdSampleType = ASIOSTDSDInt8LSB1;
    control_->configure(cfg);
    g_host.timeInfo = 1;
    auto d = create();
    ASSERT_EQ(d->init(nullptr), ASIOTrue);
    ASSERT_EQ(requestIoFormat(*d, kASIODSDFormat), ASE_SUCCESS);
    ASSERT_EQ(d->setSampleRate(2822400), ASE_OK);
    // Input and output are both channel 1, since the loopback joins channels of equal number.
    ASIOBufferInfo infos[2] = {{ASIOTrue, 1, {}}, {ASIOFalse, 1, {}}};
    constexpr int kSize = 2048, kBytes = kSize / 8;
    ASSERT_EQ(d->createBuffers(infos, 2, kSize, &g_callbacks), ASE_OK);
    // An idle output of an LSB-first device holds the reversed idle byte.
    EXPECT_EQ(static_cast<uint8_t*>(infos[1].buffers[0])[0], 0x69);
    ASSERT_EQ(d->start(), ASE_OK);

    for (int period = 0; period < 4; ++period) {
        const int half = period % 2;
        // Written before step(), into the half that this period will announce. In period 1 the
        // host writes 0x11 to half 1, while input half 1 receives the 0x10 that was written to
        // output half 0 in period 0.
        std::memset(infos[1].buffers[half], 0x10 + period, kBytes);  // the host writes this period's output
        ASSERT_TRUE(control_->step(1));
        EXPECT_EQ(g_host.lastIndex.load(), half);
        // The input of this period holds what was played in the previous one.
        if (period > 0) {
            const auto* in = static_cast<const uint8_t*>(infos[0].buffers[half]);
            EXPECT_EQ(in[0], 0x10 + period - 1);
            EXPECT_EQ(in[kBytes - 1], 0x10 + period - 1);
        }
    }
    ASIOSamples pos;
    ASIOTimeStamp ts;
    ASSERT_EQ(d->getSamplePosition(&pos, &ts), ASE_OK);
    // Four periods of 2048 samples make 8192; for DSD the position counts one-bit samples, not
    // bytes.
    EXPECT_EQ(asioToUint64(pos.hi, pos.lo), uint64_t(4 * kSize));
    EXPECT_EQ(g_host.switches.load(), 4);

    EXPECT_TRUE(control_->requestReset());
    EXPECT_EQ(g_host.resets.load(), 1);
    EXPECT_EQ(d->stop(), ASE_OK);
    // After stop() the driver still has its buffers but no longer runs, so stepping is refused.
    // Reset requests fail only after disposeBuffers() has dropped the callbacks.
    EXPECT_FALSE(control_->step(1));
    EXPECT_EQ(d->disposeBuffers(), ASE_OK);
    EXPECT_FALSE(control_->requestReset());
}

TEST_F(SimDriverTest, RealTimeClockSwitchesBuffersUntilStopped) {
    auto d = create();
    ASSERT_EQ(d->init(nullptr), ASIOTrue);
    ASSERT_EQ(d->setSampleRate(48000), ASE_OK);
    ASIOBufferInfo infos[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
    ASSERT_EQ(d->createBuffers(infos, 2, 64, &g_callbacks), ASE_OK);
    ASSERT_EQ(d->start(), ASE_OK);
    // A period of 64 samples at 48000 lasts about 1.33 ms, so 20 switches take roughly 27 ms.
    EXPECT_TRUE(suite_test::waitUntil([] { return g_host.switches.load() >= 20; }));
    ASSERT_EQ(d->stop(), ASE_OK);
    const int after = g_host.switches.load();
    // Long enough for about 15 more periods, so a clock thread that outlived stop() would show in
    // the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_host.switches.load(), after);
}
