// The driver object over an in-process simulated machine, stepped by the
// tests: states and errors, rates and formats, group forming, streaming,
// faults, unplugging, power, settings changes from another process.
#include "ExTestSupport.h"

#include <asio/ex/ExAsioDriver.h>

#include <platform/devsim/Machine.h>
#include <platform/registry/Registry.h>
#include <platform/win32/Clock.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>

#include <gtest/gtest.h>
#include <suite_com_outer.h>

#include <cstring>
#include <future>
#include <vector>

using namespace platform;
using namespace platform::asio;
namespace devsim = platform::devsim;
namespace ex = varn_asio::ex;
using extest::host;

namespace {

// The two ids differ only in their last part (7&A against 7&B), so they are two units of one
// model. Channels of these get the model's name in the cases below, while kPlain gets the driver's
// general one.
const std::u16string kMirel1 = u"USB\\VID_0E2D&PID_804E&MI_00\\7&A&0&0000";
const std::u16string kMirel2 = u"USB\\VID_0E2D&PID_804E&MI_00\\7&B&0&0000";
const std::u16string kPlain = u"USB\\VID_0E1B&PID_0400\\P1";

// The information word steers the grouping: in the cases below two devices of word 3 are joined
// into one set of channels while a device of word 1 beside them is left out.
devsim::DeviceSpec device(const std::u16string& id, const std::u16string& name, uint32_t channels, uint32_t infoWord) {
    auto spec = devsim::multiChannelDevice(id, name, channels);
    spec.infoWord = infoWord;
    return spec;
}

// A missing key or value reads as 0, so a test should compare with a value other than 0 to learn
// that something was stored.
uint32_t storedDword(const char* name) {
    RegKey key;
    uint32_t v = 0;
    if (reg::openKey(RegKey::currentUser(), ex::kDriverSettingsKey, key) == ERROR_SUCCESS) reg::getDword(key, name, v);
    return v;
}

// Changes one setting; the key is made with its defaults first, as the driver would.
void storeDword(const char* name, uint32_t value) {
    ex::CRegUtil2().getBufferSizeIndex();
    RegKey key;
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), ex::kDriverSettingsKey, key), ERROR_SUCCESS);
    ASSERT_EQ(reg::setDword(key, name, value), ERROR_SUCCESS);
}

class ExDriver : public ::testing::Test {
protected:
    void SetUp() override {
        host().reset();
        reg::deleteTree(RegKey::currentUser(), ex::kDriverSettingsKey);  // each case starts without settings
        devsim::install(machine);
    }
    void TearDown() override {
        // The driver goes first, while the machine and the clock it works with are still in place.
        // A case that releases the driver itself must set the pointer to null, or it would be
        // released twice here.
        if (driver != nullptr) driver->Release();
        driver = nullptr;
        devsim::install(nullptr);
        if (stepped) win32::setTimeSource(nullptr);
    }

    // Two looped-back devices of one group (words 3, 3) behind one of word 1.
    void addTwoGroupDevices(uint32_t channels = 4) {
        // Its name puts this device first in the list, so the group has to be found by the
        // information word and not by position. Its two channels must not show up in the group's
        // count.
        machine->addDevice(device(u"USB\\VID_0E1B&PID_0400\\A0", u"A alone", 2, 1));
        machine->addDevice(device(u"USB\\VID_0E1B&PID_0400\\B1", u"B first", channels, 3));
        machine->addDevice(device(u"USB\\VID_0E1B&PID_0400\\C2", u"C second", channels, 3));
    }

    // The old object must be released before another call: create answers null while one is alive,
    // and that null would overwrite the pointer TearDown needs.
    ex::CItfAsioDriver* makeDriver() {
        driver = ex::CItfAsioDriver::create();
        return driver;
    }

    // After a failed init the object stays in driver, which lets the failing assertion print
    // errorText().
    bool initDriver() { return makeDriver() != nullptr && driver->init(nullptr) != ASIOFalse; }

    std::string errorText() {
        char text[124] = {};
        driver->getErrorMessage(text);
        return text;
    }

    // Steps the machine period by period until the host has seen n more
    // buffer switches; each step waits until the stream has queued both reads
    // of every streaming device and, when the timing of the data matters,
    // once the host was called, its write.
    bool stepSwitches(int n, bool exact = false) {
        // Exact pacing watches these two ids, so it works only with the devices of
        // addTwoGroupDevices, both of them streaming.
        const std::u16string ids[] = {u"USB\\VID_0E1B&PID_0400\\B1", u"USB\\VID_0E1B&PID_0400\\C2"};
        // Counted from the switches seen so far, so successive calls add up within a case.
        const int target = host().switchCount() + n;
        for (int steps = 0; host().switchCount() < target; ++steps) {
            // Keeps a dead stream from hanging the test: without exact pacing each step waits at
            // most 5 ms, so 5000 steps give up after about 25 seconds.
            if (steps > 5000) return false;
            const int seen = host().switchCount();
            if (exact && !extest::eventually([&] {
                    for (const auto& id : ids) {
                        const auto [reads, writes] = machine->pendingTransfers(id);
                        if (reads < 2 || (seen > 0 && writes < 1)) return false;
                    }
                    return true;
                }))
                return false;
            machine->step();
            // Without the exact pacing a period may pass unheard (a restart
            // still under way): step again after a moment.
            host().waitFor([&](extest::HostRecord& h) { return h.switches > seen; },
                           exact ? suite_test::kEventBound : std::chrono::milliseconds(5));
        }
        return true;
    }

    // Buffers for every channel, inputs first.
    std::vector<ASIOBufferInfo> allBuffers(int32_t inputs, int32_t outputs) {
        // With the inputs first, output c stands at index inputs + c, which the streaming test
        // relies on to find its buffers. The buffer pointers start empty and are filled in by
        // createBuffers.
        std::vector<ASIOBufferInfo> infos;
        for (int32_t c = 0; c < inputs; ++c) infos.push_back({ASIOTrue, c, {}});
        for (int32_t c = 0; c < outputs; ++c) infos.push_back({ASIOFalse, c, {}});
        return infos;
    }

    // Call it before the driver is made, so that the driver's timed waits start on this clock and
    // the test decides when they run out. TearDown puts the real clock back.
    void useSteppedClock() {
        stepped = std::make_shared<win32::SteppedTimeSource>();
        win32::setTimeSource(stepped);
    }

    std::shared_ptr<devsim::Machine> machine = std::make_shared<devsim::Machine>(devsim::Clocking::Stepped);
    ex::CItfAsioDriver* driver = nullptr;
    std::shared_ptr<win32::SteppedTimeSource> stepped;
};

TEST_F(ExDriver, InitSaysWhyItFailsAndRefusesCallsUntilItWorks) {
    ASSERT_NE(makeDriver(), nullptr);
    EXPECT_EQ(ex::CItfAsioDriver::create(), nullptr) << "one object per process";
    int32_t in = 0, out = 0;
    EXPECT_EQ(driver->getChannels(nullptr, nullptr), ASE_NotPresent) << "the state is checked before the pointers";
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    EXPECT_FALSE(driver->init(nullptr));
    EXPECT_EQ(errorText(), "No device\n");

    // A failed init does not spoil the object: once a device is there, the same object
    // initialises. The further init is refused with its own text, yet leaves the working state
    // alone, as the getChannels calls after it show.
    machine->addDevice(device(u"USB\\VID_0E1B&PID_0400\\X", u"Tiny", 2, 2));
    ASSERT_TRUE(driver->init(nullptr)) << errorText();
    EXPECT_FALSE(driver->init(nullptr));
    EXPECT_EQ(errorText(), "ASIO driver was initialized before this time.\n");
    // One null pointer of the two is enough for a refusal.
    EXPECT_EQ(driver->getChannels(nullptr, &out), ASE_InvalidParameter);
    EXPECT_EQ(driver->getChannels(&in, &out), ASE_OK);
    EXPECT_EQ(in, 2);
    EXPECT_EQ(driver->setClockSource(1), ASE_NotPresent);
    EXPECT_EQ(driver->setClockSource(0), ASE_OK);
    ASIOClockSource clock;
    int32_t clocks = 5;
    EXPECT_EQ(driver->getClockSources(&clock, &clocks), ASE_OK);
    EXPECT_EQ(clocks, 1);
    EXPECT_STREQ(clock.name, "Internal");
    EXPECT_EQ(clock.associatedChannel, -1);
    EXPECT_EQ(driver->stop(), ASE_OK) << "stop in INITIALIZED";
    EXPECT_EQ(driver->disposeBuffers(), ASE_NotPresent);

    ASIOIoFormat dsd;
    dsd.FormatType = kASIODSDFormat;
    struct Case {
        int32_t selector;
        void* parameter;
        ASIOError answer;
    };
    // Selectors that are accepted answer ASE_SUCCESS, a value of its own in ASIO and not the
    // ASE_OK of the other calls. The format selectors are refused without a parameter, while the
    // time code and time info ones need none.
    for (const Case& c : {Case{kAsioEnableTimeCodeRead, nullptr, ASE_SUCCESS}, Case{kAsioDisableTimeCodeRead, nullptr, ASE_SUCCESS},
                          Case{kAsioSetInputMonitor, nullptr, ASE_NotPresent}, Case{kAsioCanInputMonitor, nullptr, ASE_NotPresent},
                          Case{kAsioCanTimeInfo, nullptr, ASE_SUCCESS}, Case{kAsioCanTimeCode, nullptr, ASE_SUCCESS},
                          Case{kAsioCanDoIoFormat, &dsd, ASE_SUCCESS}, Case{kAsioCanDoIoFormat, nullptr, ASE_InvalidParameter},
                          Case{kAsioGetIoFormat, nullptr, ASE_InvalidParameter}, Case{kAsioCanTransport, nullptr, ASE_InvalidParameter}})
        EXPECT_EQ(driver->future(c.selector, c.parameter), c.answer) << c.selector;
}

TEST_F(ExDriver, AggregatedTheDriverAnswersThroughTheOuterObject) {
    machine->addDevice(device(u"USB\\VID_0E1B&PID_0400\\X", u"Tiny", 2, 2));
    void* factory = nullptr;
    // The test goes through the class factory because create() takes no outer object.
    ASSERT_EQ(ex::driverFactory().getClassObject(ex::CLSID_ExAsioDriver, com::IID_IClassFactory, &factory), com::S_OK);
    suite_test::ComOuter outer;
    ASSERT_TRUE(suite_test::aggregate(static_cast<com::IClassFactory*>(factory), ex::CLSID_ExAsioDriver, outer));
    EXPECT_EQ(ex::CItfAsioDriver::create(), nullptr) << "still one object per process";

    void* face = nullptr;
    ASSERT_EQ(outer.QueryInterface(ex::CLSID_ExAsioDriver, &face), com::S_OK);
    auto* asio = static_cast<IASIO*>(face);
    ASSERT_TRUE(asio->init(nullptr));
    int32_t in = 0, out = 0;
    EXPECT_EQ(asio->getChannels(&in, &out), ASE_OK);
    EXPECT_EQ(in, 2);
    EXPECT_TRUE(suite_test::answersAsOuter(outer, asio));
    EXPECT_TRUE(ex::driverFactory().hasObject());

    // By the COM rules of aggregation, interfaces fetched through the outer object count on the
    // outer one, so this single release of the inner object's own reference ends the driver. The
    // asio pointer must not be used after it.
    outer.inner->Release();
    EXPECT_FALSE(ex::driverFactory().hasObject());
    ASSERT_NE(makeDriver(), nullptr) << "a new object once the aggregate is gone";
}

TEST_F(ExDriver, GroupFormsFromTheLargestInformationWordAndMapsChannelsEndToEnd) {
    machine->addDevice(device(u"USB\\VID_0E1B&PID_0400\\A0", u"A alone", 2, 1));
    auto first = device(kMirel2, u"Mirel second", 4, 3);
    // The device whose name sorts later is added to the machine first, so the channel order
    // checked below cannot come from the order of adding.
    auto second = device(kMirel1, u"Mirel first", 4, 3);
    for (auto* spec : {&first, &second}) spec->rateRange = {44100, 96000};
    machine->addDevice(first);
    machine->addDevice(second);
    ASSERT_TRUE(initDriver()) << errorText();
    int32_t in = 0, out = 0;
    ASSERT_EQ(driver->getChannels(&in, &out), ASE_OK);
    // Four channels from each device of word 3; the two of "A alone" are not counted.
    EXPECT_EQ(in, 8);
    EXPECT_EQ(out, 8);
    // Listed by name: "Mirel first" (kMirel1) is device 0 of the group.
    std::u16string selected;
    // Selection and grouping are separate: the stored id is that of the first device by name,
    // although this device is not part of the group being used.
    ex::CRegUtil2().getSelected(selected);
    EXPECT_EQ(selected, u"USB\\VID_0E1B&PID_0400\\A0") << "the first listed device becomes the selected one";

    struct Case {
        bool input;
        int32_t channel;
        const char* name;
    };
    // Channel numbers run on through the group, but names count from 1 within each device. Input 5
    // is channel 5 - 4 = 1 of the second device, hence "Input 2"; output 7 is its channel 3, hence
    // "Output 4".
    for (const Case& c : {Case{true, 0, "Mirel Q-44 Input 1"}, Case{true, 5, "Mirel Q-44 Input 2"},
                          Case{false, 7, "Mirel Q-44 Output 4"}}) {
        ASIOChannelInfo info;
        info.channel = c.channel;
        info.isInput = c.input;
        ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.type, ASIOSTInt32LSB);
        EXPECT_EQ(info.isActive, ASIOFalse);
    }
    ASIOChannelInfo beyond;
    // The eight inputs are numbered 0 to 7, so 8 is the first one past the end.
    beyond.channel = 8;
    beyond.isInput = ASIOTrue;
    EXPECT_EQ(driver->getChannelInfo(&beyond), ASE_InvalidParameter);
    // The model has latency rows up to 96000: nothing above is offered.
    EXPECT_EQ(driver->canSampleRate(96000), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(176400), ASE_NoClock);
}

TEST_F(ExDriver, RatesFormatsAndBufferSizes) {
    machine->addDevice(device(kPlain, u"Plain", 12, 2));
    storeDword("sampling_rate", 48000);
    ASSERT_TRUE(initDriver()) << errorText();
    // The granularity starts at -1 so that the 0 expected below proves it was written. Equal
    // minimum, maximum and preferred sizes mean that the host is offered a single size.
    int32_t mn = 0, mx = 0, pref = 0, gran = -1;
    ASSERT_EQ(driver->getBufferSize(&mn, &mx, &pref, &gran), ASE_OK);
    EXPECT_EQ(mn, 512);
    EXPECT_EQ(mx, 512);
    EXPECT_EQ(pref, 512);
    EXPECT_EQ(gran, 0);
    ASIOChannelInfo info;
    info.channel = 11;
    info.isInput = ASIOTrue;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_STREQ(info.name, "VARN Ex ASIO Driver In 12");

    EXPECT_EQ(driver->canSampleRate(2822400), ASE_NoClock) << "a DSD rate in PCM format";
    EXPECT_EQ(driver->canSampleRate(44100.5), ASE_NoClock);
    // In ASIO a rate of 0 asks for external sync, and this driver has just its internal clock.
    EXPECT_EQ(driver->setSampleRate(0), ASE_InvalidMode);
    ASIOIoFormat format;
    format.FormatType = kASIODSDFormat;
    // The format decides which rates are accepted: after this call 2822400 passes and 44100 fails,
    // the reverse of PCM. The rate itself has to be set separately.
    ASSERT_EQ(driver->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
    EXPECT_EQ(driver->canSampleRate(2822400), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(44100), ASE_NoClock);
    ASSERT_EQ(driver->setSampleRate(2822400), ASE_OK);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 2822400);
    EXPECT_EQ(storedDword("sampling_rate"), 2822400u);
    ASSERT_EQ(driver->getBufferSize(&mn, &mx, &pref, &gran), ASE_OK);
    // A DSD sample is one bit and 2822400 is 64 times 44100, so the same stretch of time as 512
    // PCM frames takes 512 * 64 = 32768 samples.
    EXPECT_EQ(pref, 32768);
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.type, ASIOSTDSDInt8MSB1);
    ASIOIoFormat back;
    ASSERT_EQ(driver->future(kAsioGetIoFormat, &back), ASE_SUCCESS);
    EXPECT_EQ(back.FormatType, kASIODSDFormat);

    auto infos = allBuffers(1, 1);
    EXPECT_EQ(driver->createBuffers(infos.data(), 2, 2050, extest::hostCallbacks()), ASE_InvalidParameter);
    EXPECT_EQ(driver->createBuffers(infos.data(), 0, 32768, extest::hostCallbacks()), ASE_InvalidParameter);
    infos[1] = {ASIOTrue, 0, {}};
    EXPECT_EQ(driver->createBuffers(infos.data(), 2, 32768, extest::hostCallbacks()), ASE_InvalidParameter)
        << "the same input twice";
    infos = allBuffers(1, 1);
    ASSERT_EQ(driver->createBuffers(infos.data(), 2, 32768, extest::hostCallbacks()), ASE_OK);
    for (const auto& i : infos)
        for (void* half : i.buffers) {
            // The whole half is covered: 32768 one-bit samples, eight to a byte, are 4096 bytes.
            const auto* b = static_cast<const uint8_t*>(half);
            EXPECT_EQ(std::count(b, b + 4096, 0x96), 4096) << "new DSD buffers hold the idle pattern";
        }
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    format.FormatType = kASIOPCMFormat;
    ASSERT_EQ(driver->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
    ASSERT_EQ(driver->setSampleRate(48000), ASE_OK);
    ASSERT_EQ(driver->createBuffers(infos.data(), 2, 512, extest::hostCallbacks()), ASE_OK);
    // The second half of the output buffer, 512 frames of four bytes, makes 2048 bytes.
    // createBuffers has put new pointers into infos, so those from the DSD round are no longer
    // looked at.
    const auto* pcm = static_cast<const uint8_t*>(infos[1].buffers[1]);
    EXPECT_EQ(std::count(pcm, pcm + 2048, 0), 2048) << "new PCM buffers are silent";
}

TEST_F(ExDriver, LatenciesCountTheModelRowAndTheProcessingDelay) {
    auto maker = device(u"USB\\VID_0E1B&PID_0318&MI_00\\9&1", u"Maker", 2, 2);
    machine->addDevice(maker);
    storeDword("sampling_rate", 44100);
    // A service on the playback processor lets the processing be switched on.
    const std::u16string base = machine->interfacePath(maker.instanceId, u"");
    win32::HANDLE proc = win32::CreateFileW((base + u"\\oaproc").c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE, 0,
                                            nullptr, win32::OPEN_EXISTING, 0, nullptr);
    win32::HANDLE event = win32::CreateEventW(nullptr, win32::FALSE, win32::FALSE, nullptr);
    // The request carries the handle's own value, widened to eight bytes.
    const uint64_t value = reinterpret_cast<uintptr_t>(event);
    win32::DWORD got = 0;
    ASSERT_TRUE(win32::DeviceIoControl(proc, devsim::IOCTL_PROC_REGISTER_EVENT, &value, 8, nullptr, 0, &got, nullptr));
    // A handle of the test's own, used to switch the processing on directly at the device. The
    // driver has to notice it when asked for its latencies.
    win32::HANDLE asio = win32::CreateFileW((base + u"\\asio").c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE, 0,
                                            nullptr, win32::OPEN_EXISTING, 0, nullptr);

    ASSERT_TRUE(initDriver()) << errorText();
    int32_t in = 0, out = 0;
    ASSERT_EQ(driver->getLatencies(&in, &out), ASE_OK);
    EXPECT_EQ(in, 512 + 1095);
    // The total is interpolated between 2404 at 64 frames and 7031 at 2048. For 512 frames that
    // adds 4627 * 448 / 1984 = 1044, cut to a whole number, giving 3448. Taking off the input's
    // 512 + 1095 = 1607 leaves 1841 for the output.
    EXPECT_EQ(out, 2404 + (7031 - 2404) * (512 - 64) / (2048 - 64) - (512 + 1095));
    ASSERT_TRUE(win32::DeviceIoControl(asio, devsim::IOCTL_ASIO_PROCESSING_ON, nullptr, 0, nullptr, 0, &got, nullptr));
    ASSERT_EQ(driver->getLatencies(&in, &out), ASE_OK);
    // Switching the processing on raises the input latency from 1607 to 7473 frames without a new
    // init, so a host must ask again after such a change.
    EXPECT_EQ(in, 7473);
    win32::CloseHandle(asio);
    win32::CloseHandle(proc);
    win32::CloseHandle(event);
}

TEST_F(ExDriver, ReleasePutsAStoredDsdRateBackToPcm) {
    machine->addDevice(device(kPlain, u"Plain", 2, 2));
    // No single divisor fits the pairs: 2822400 / 32 is 88200, while 45158400 / 1024 is 44100. The
    // PCM rate 96000 must come back untouched.
    for (auto [stored, back] : {std::pair{2822400u, 88200u}, {45158400u, 44100u}, {96000u, 96000u}}) {
        storeDword("sampling_rate", stored);
        // Each round needs a driver of its own, because the rate is put back on release and only
        // one object may exist at a time.
        ASSERT_TRUE(initDriver()) << errorText();
        driver->Release();
        driver = nullptr;
        EXPECT_EQ(storedDword("sampling_rate"), back) << stored;
    }
}

// Streams two looped-back devices at 48000 Hz with every channel; the host
// writes a word naming the callback, channel and frame.
class ExStreaming : public ExDriver, public ::testing::WithParamInterface<bool> {};

TEST_P(ExStreaming, PcmReturnsExactlyOnEveryChannelWithTheHostsLatency) {
    const bool callsOutputReady = GetParam();
    addTwoGroupDevices();
    storeDword("sampling_rate", 48000);
    ASSERT_TRUE(initDriver()) << errorText();
    auto infos = allBuffers(8, 8);
    ASSERT_EQ(driver->createBuffers(infos.data(), 16, 512, extest::hostCallbacks()), ASE_OK);
    ASIOChannelInfo active;
    active.channel = 5;
    active.isInput = ASIOTrue;
    ASSERT_EQ(driver->getChannelInfo(&active), ASE_OK);
    EXPECT_EQ(active.isActive, ASIOTrue);

    constexpr int kCallbacks = 8;
    std::vector<std::vector<uint32_t>> heard(kCallbacks * 8);
    // Atomic because the callback runs on the driver's thread.
    std::atomic<int> call{0};
    // The job holds references to this test's locals, so it is taken out again after stop and
    // before they go out of scope.
    host().onSwitch = [&](int32_t index) {
        const int k = call++;
        // Further switches must neither write past the end of heard nor disturb what was recorded.
        if (k >= kCallbacks) return;
        for (int c = 0; c < 8; ++c) {
            const auto* in = static_cast<const uint32_t*>(infos[size_t(c)].buffers[index]);
            heard[size_t(k * 8 + c)].assign(in, in + 512);
            auto* out = static_cast<uint32_t*>(infos[size_t(8 + c)].buffers[index]);
            // Callback 2, channel 5, frame 3 gives 0x03050003. The callback is counted from 1 so
            // that even channel 0, frame 0 of the first one differs from silence, which is 0.
            for (uint32_t j = 0; j < 512; ++j) out[j] = uint32_t(k + 1) << 24 | uint32_t(c) << 16 | j;
        }
        if (callsOutputReady) driver->outputReady();
    };
    // What the second device plays: its four channels interleaved.
    ASSERT_TRUE(machine->captureOutput(u"USB\\VID_0E1B&PID_0400\\C2", size_t{512} * 16 * kCallbacks));
    ASSERT_EQ(driver->start(), ASE_OK);
    EXPECT_EQ(driver->start(), ASE_NotPresent) << "already running";
    // Exact pacing is needed here: a period that passed unheard would shift the data and break the
    // fixed delay checked below.
    ASSERT_TRUE(stepSwitches(kCallbacks, true));
    ASSERT_EQ(driver->stop(), ASE_OK);
    host().onSwitch = nullptr;

    // outputReady: heard in the next callback; without it one period later.
    const int delay = callsOutputReady ? 1 : 2;
    for (int k = 0; k < kCallbacks; ++k)
        for (int c = 0; c < 8; ++c) {
            SCOPED_TRACE(testing::Message() << "callback " << k << " channel " << c);
            const auto& in = heard[size_t(k * 8 + c)];
            ASSERT_EQ(in.size(), 512u);
            // In callback 3 a delay of 1 expects tag 3, written in callback 2, and a delay of 2
            // expects tag 2, written in callback 1. The first callbacks, as many as the delay,
            // must hear pure silence.
            const uint32_t expectedTag = k >= delay ? uint32_t(k - delay + 1) << 24 | uint32_t(c) << 16 : 0;
            for (uint32_t j = 0; j < 512; ++j)
                ASSERT_EQ(in[j], k >= delay ? expectedTag | j : 0u) << "frame " << j;
        }
    // ASIO output 5 is the second device's channel 1.
    const auto played = machine->capturedOutput(u"USB\\VID_0E1B&PID_0400\\C2");
    const uint32_t* words = reinterpret_cast<const uint32_t*>(played.data());
    // Skips the silent periods before the host's first output. A period is 512 * 4 = 2048 words,
    // and looking at its first word is enough, because a written one carries a tag other than 0
    // there.
    size_t period = 0;
    while ((period + 1) * 512 * 4 <= played.size() / 4 && words[period * 2048] == 0) ++period;
    // The + 1 allows the period to end exactly at the end of the captured bytes.
    ASSERT_LT((period + 1) * 2048 * 4, played.size() + 1) << "the device never played the host's output";
    // The top byte is masked off, as it does not matter which callback's data came first. The rest
    // must show that the device's channel c plays ASIO output 4 + c, frame by frame.
    for (uint32_t j = 0; j < 512; ++j)
        for (uint32_t c = 0; c < 4; ++c)
            ASSERT_EQ(words[period * 2048 + j * 4 + c] & 0xFFFFFF, (4 + c) << 16 | j) << "frame " << j << " channel " << c;
    ASIOSamples position;
    ASIOTimeStamp stamp;
    ASSERT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
    // At least 8 * 512 = 4096 frames have passed; the low word is enough for so small a count.
    EXPECT_GE(position.lo, uint32_t(kCallbacks * 512));
    EXPECT_EQ(host().resetCount(), 0);
}

// Runs the test once without outputReady (a delay of two callbacks) and once with it (one).
INSTANTIATE_TEST_SUITE_P(OutputReady, ExStreaming, ::testing::Bool());

TEST_F(ExDriver, AFaultRestartsTheStreamOnceAndAnUnplugAsksForAReset) {
    addTwoGroupDevices(2);
    ASSERT_TRUE(initDriver()) << errorText();
    auto infos = allBuffers(4, 4);
    ASSERT_EQ(driver->createBuffers(infos.data(), 8, 512, extest::hostCallbacks()), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(stepSwitches(3));
    // Only one device of the group faults, yet the stream as a whole must recover by itself.
    // Stepping without exact pacing lets periods pass while the restart is under way.
    ASSERT_TRUE(machine->raiseFault(u"USB\\VID_0E1B&PID_0400\\C2"));
    ASSERT_TRUE(stepSwitches(5)) << "streaming goes on after the restart";
    EXPECT_EQ(host().resetCount(), 0);
    EXPECT_EQ(driver->state(), ex::DriverState::Running);

    ASSERT_TRUE(machine->unplug(u"USB\\VID_0E1B&PID_0400\\B1"));
    // The request arrives from the driver's side in its own time, so the test waits for it instead
    // of reading the count at once.
    EXPECT_TRUE(host().waitFor([](extest::HostRecord& h) { return h.resets >= 1; }));
    EXPECT_EQ(driver->stop(), ASE_NotPresent) << "the group's power cannot be read any more";
    // A demanding reset is outstanding: start is refused until the buffers go.
    EXPECT_EQ(driver->start(), ASE_NotPresent);
}

TEST_F(ExDriver, SuspendKeepsTheHostCalledAndResumeWithinTenChecksKeepsThePosition) {
    useSteppedClock();
    addTwoGroupDevices(2);
    storeDword("sampling_rate", 48000);
    ASSERT_TRUE(initDriver()) << errorText();
    auto infos = allBuffers(4, 4);
    ASSERT_EQ(driver->createBuffers(infos.data(), 8, 512, extest::hostCallbacks()), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(stepSwitches(2));

    machine->suspendSystem();
    ASSERT_TRUE(extest::eventually([&] { return driver->state() == ex::DriverState::Suspended; }));
    // One switch every ceil(512 * 1000 / 48000) = 11 ms of the clock.
    const int before = host().switchCount();
    // The driver must already be waiting on the clock when it is advanced; a wait begun later
    // would count its time from the later moment and the switch would not come when expected.
    ASSERT_TRUE(stepped->awaitTimedWaits(1));
    stepped->advanceMs(10);
    ASSERT_TRUE(stepped->awaitTimedWaits(1));
    // 512 frames at 48000 Hz last 10.67 ms, so after 10 ms there must be no switch yet; the one
    // extra millisecond below brings it.
    EXPECT_EQ(host().switchCount(), before);
    stepped->advanceMs(1);
    ASSERT_TRUE(host().waitFor([&](extest::HostRecord& h) { return h.switches == before + 1; }));
    ASSERT_TRUE(stepped->awaitTimedWaits(1));
    stepped->advanceMs(11);
    ASSERT_TRUE(host().waitFor([&](extest::HostRecord& h) { return h.switches == before + 2; }));
    ASIOSamples suspended;
    ASIOTimeStamp stamp;
    ASSERT_EQ(driver->getSamplePosition(&suspended, &stamp), ASE_OK);

    // Resume while one device is still off: checks every 100 ms.
    ASSERT_TRUE(machine->setPower(u"USB\\VID_0E1B&PID_0400\\C2", false));
    machine->resumeSystem();
    // The first check follows the resume at once, without any advance of the clock.
    ASSERT_TRUE(extest::eventually([&] { return driver->resumeRetries() == 1; }));
    // Checks 2, 3 and 4 fail, each after another 100 ms. The power comes back before the fifth,
    // which therefore succeeds, well inside the limit of ten.
    for (uint32_t check = 2; check < 5; ++check) {
        ASSERT_TRUE(stepped->awaitTimedWaits(1));
        stepped->advanceMs(100);
        ASSERT_TRUE(extest::eventually([&] { return driver->resumeRetries() == check; }));
    }
    ASSERT_TRUE(machine->setPower(u"USB\\VID_0E1B&PID_0400\\C2", true));
    ASSERT_TRUE(stepped->awaitTimedWaits(1));
    stepped->advanceMs(100);
    ASSERT_TRUE(extest::eventually([&] { return driver->state() == ex::DriverState::Running; }));
    ASSERT_TRUE(stepSwitches(2));
    ASIOSamples resumed;
    ASSERT_EQ(driver->getSamplePosition(&resumed, &stamp), ASE_OK);
    EXPECT_GT(resumed.lo, suspended.lo) << "the position carries on";
    EXPECT_EQ(host().resetCount(), 0);

    // The tenth failed check gives up and asks the host to reset.
    machine->suspendSystem();
    ASSERT_TRUE(extest::eventually([&] { return driver->state() == ex::DriverState::Suspended; }));
    ASSERT_TRUE(machine->setPower(u"USB\\VID_0E1B&PID_0400\\C2", false));
    machine->resumeSystem();
    ASSERT_TRUE(extest::eventually([&] { return driver->resumeRetries() == 1; }));
    // With the first check already made, nine advances of 100 ms lead to the tenth. Before each of
    // them no reset may have been asked for; after the last the reset itself is awaited in place
    // of the retry count.
    for (uint32_t check = 2; check <= 10; ++check) {
        ASSERT_TRUE(stepped->awaitTimedWaits(1));
        EXPECT_EQ(host().resetCount(), 0) << "check " << check;
        stepped->advanceMs(100);
        if (check < 10) {
            ASSERT_TRUE(extest::eventually([&] { return driver->resumeRetries() == check; }));
        }
    }
    EXPECT_TRUE(host().waitFor([](extest::HostRecord& h) { return h.resets == 1; }));
    ASSERT_TRUE(machine->setPower(u"USB\\VID_0E1B&PID_0400\\C2", true));
}

TEST_F(ExDriver, AStreamThreadThatIgnoresItsStopIsAbandonedAndTheHostAskedToReset) {
    useSteppedClock();
    addTwoGroupDevices(2);
    ASSERT_TRUE(initDriver()) << errorText();
    auto infos = allBuffers(4, 4);
    ASSERT_EQ(driver->createBuffers(infos.data(), 8, 512, extest::hostCallbacks()), ASE_OK);
    std::promise<void> entered, leave;
    auto mayLeave = leave.get_future().share();
    std::atomic<bool> blockOnce{true};
    host().onSwitch = [&](int32_t) {
        // Only the first switch blocks. That also keeps set_value to a single call, as a second
        // one on the same promise would throw.
        if (blockOnce.exchange(false)) {
            entered.set_value();
            mayLeave.wait();
        }
    };
    ASSERT_EQ(driver->start(), ASE_OK);
    auto inside = entered.get_future();
    // stepSwitches cannot be used here: a switch is counted only after its job returns, and this
    // job is held inside. The promise tells instead that the stream thread is in the callback.
    ASSERT_TRUE(suite_test::waitUntil([&] {
        machine->step();
        return inside.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready;
    }));

    // stop waits on the stepped clock, so it runs on another thread while this one moves the time
    // on.
    auto stopped = std::async(std::launch::async, [&] { return driver->stop(); });
    ASSERT_TRUE(stepped->awaitTimedWaits(1));
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    stepped->advanceMs(ex::kStreamStopWaitMs);
    ASSERT_EQ(stopped.wait_for(suite_test::kEventBound), std::future_status::ready);
    // Giving up on the thread is not an error for the caller: stop succeeds, the state falls back
    // to Prepared, and the host learns of the trouble through the one reset request.
    EXPECT_EQ(stopped.get(), ASE_OK);
    EXPECT_EQ(host().resetCount(), 1);
    EXPECT_EQ(driver->state(), ex::DriverState::Prepared);
    EXPECT_EQ(ex::CItfAsioDriver::liveStreamThreads(), 1) << "still running, never killed";

    EXPECT_EQ(driver->disposeBuffers(), ASE_OK) << "its buffers stay alive for it";
    // The abandoned thread is still inside the job and refers to the promises above, so it is let
    // go and waited for before they are destroyed.
    leave.set_value();
    EXPECT_TRUE(extest::eventually([] { return ex::CItfAsioDriver::liveStreamThreads() == 0; }));
}

TEST_F(ExDriver, SettingsWrittenByAnotherProcessReachTheDriver) {
    addTwoGroupDevices(2);
    storeDword("sampling_rate", 48000);
    ASSERT_TRUE(initDriver()) << errorText();
    auto infos = allBuffers(4, 4);
    ASSERT_EQ(driver->createBuffers(infos.data(), 8, 512, extest::hostCallbacks()), ASE_OK);
    std::string output;

    // A new buffer size while the host holds buffers: one reset request that keeps them.
    ASSERT_EQ(extest::runHelper("settings buffer_size_index 3 notify", output), 0);
    ASSERT_TRUE(host().waitFor([](extest::HostRecord& h) { return h.resets == 1; }));
    int32_t mn, mx, pref, gran;
    ASSERT_EQ(driver->getBufferSize(&mn, &mx, &pref, &gran), ASE_OK);
    // Index 3 stands for 256 frames at this rate, while the host's buffers still have 512. The
    // driver reports the new size before the host has changed anything.
    EXPECT_EQ(pref, 256);
    ASSERT_EQ(driver->start(), ASE_OK) << "the buffers were not taken away";
    ASSERT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(host().resetCount(), 2) << "start found the preferred size changed";

    // A new rate: a reset request that demands new buffers.
    ASSERT_EQ(extest::runHelper("settings sampling_rate 96000 notify", output), 0);
    ASSERT_TRUE(host().waitFor([](extest::HostRecord& h) { return h.resets == 3; }));
    // From here start is refused until the host has disposed of its buffers, unlike after the
    // change of size above.
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);

    // The selected device alone, without buffers: the group is formed again.
    ASSERT_TRUE(machine->unplug(u"USB\\VID_0E1B&PID_0400\\C2"));
    // The id reaches the helper through its environment and not through a shell, so the
    // backslashes and the & need no quoting.
    ASSERT_EQ(extest::runHelper("settings selected USB\\VID_0E1B&PID_0400\\B1 notify", output), 0);
    int32_t in = 0, out = 0;
    // Two inputs instead of four show that only the selected device is left. The change happens
    // some time after the helper has ended, hence the polling; with no buffers held it needs no
    // reset, so the count stays at 3.
    EXPECT_TRUE(extest::eventually([&] { return driver->getChannels(&in, &out) == ASE_OK && in == 2; }));
    EXPECT_EQ(host().resetCount(), 3);
}

TEST_F(ExDriver, ASecondHostIsTurnedAwayAndTheActiveEventGoesWithTheDriver) {
    machine->addDevice(device(kPlain, u"Plain", 2, 2));
    ASSERT_TRUE(initDriver()) << errorText();
    win32::HANDLE active = win32::OpenEventW(win32::SYNCHRONIZE, win32::FALSE, ex::kAsioHostActiveEventName);
    ASSERT_NE(active, nullptr);
    // A wait of 0 ms only asks for the state: the event must already be signalled while the driver
    // is initialised.
    EXPECT_EQ(win32::WaitForSingleObject(active, 0), win32::WAIT_OBJECT_0);
    // Needed for the last check: a named event lives as long as any handle to it, so one left open
    // here would keep it alive after the driver's release.
    win32::CloseHandle(active);
    std::string output;
    // For the "host" command 0 means that init failed, which is what a second process must see.
    EXPECT_EQ(extest::runHelper("host", output), 0);
    EXPECT_EQ(output, "Used by another ASIO host\n");
    driver->Release();
    driver = nullptr;
    EXPECT_EQ(win32::OpenEventW(win32::SYNCHRONIZE, win32::FALSE, ex::kAsioHostActiveEventName), nullptr);
}

}  // namespace

namespace {

// Rate changes from the host against power suspends and resumes (handled on
// the window thread) and further starts: every call comes back. The host's
// 512 frames are not the preferred size (index 5: 384 at 44100 Hz, 768 at
// 88200 Hz), so every start and resume asks the host to reset while the
// other threads hold their locks.
TEST_F(ExDriver, RateChangesAgainstSuspendResumeAndStartNeverDeadlock) {
    addTwoGroupDevices(2);
    storeDword("buffer_size_index", 5);
    ASSERT_TRUE(initDriver()) << errorText();
    auto infos = allBuffers(4, 4);
    ASSERT_EQ(driver->createBuffers(infos.data(), 8, 512, extest::hostCallbacks()), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    std::atomic<bool> done{false};
    // Keeps the stream supplied with periods while the three other threads make their calls, and
    // runs on until all of them have returned.
    std::thread clock([&] {
        while (!done) {
            machine->step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    constexpr int kRounds = 25;
    auto rates = std::async(std::launch::async, [&] {
        // The results are ignored, as they depend on how the threads interleave. What counts is
        // that each call returns.
        for (int i = 0; i < kRounds; ++i) driver->setSampleRate(i % 2 == 0 ? 88200 : 44100);
    });
    auto power = std::async(std::launch::async, [&] {
        for (int i = 0; i < kRounds; ++i) {
            machine->suspendSystem();
            machine->resumeSystem();
        }
    });
    auto starts = std::async(std::launch::async, [&] {
        for (int i = 0; i < kRounds; ++i) driver->start();
    });
    // The limit holds for each of the three waits in turn, not for all together.
    const auto limit = std::chrono::seconds(120);
    const bool finished = rates.wait_for(limit) == std::future_status::ready &&
                          power.wait_for(limit) == std::future_status::ready &&
                          starts.wait_for(limit) == std::future_status::ready;
    // Returning from the test would not help, since the futures of std::async wait for their tasks
    // when destroyed and would hang as well.
    if (!finished) {
        ADD_FAILURE() << "a call did not come back";
        std::abort();  // the driver's threads are stuck: nothing can be torn down
    }
    done = true;
    clock.join();
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_NE(driver->state(), ex::DriverState::Running);
    EXPECT_GT(host().resetCount(), 0);
}

}  // namespace

namespace {

// Asks the device itself through a separate handle, so the test sees the rate really set there and
// not the one the driver believes in. The result stays 0 when the request fails.
uint32_t deviceRate(devsim::Machine& machine, const std::u16string& id) {
    const std::u16string path = machine.interfacePath(id, u"\\asio");
    win32::HANDLE h = win32::CreateFileW(path.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr,
                                         win32::OPEN_EXISTING, 0, nullptr);
    uint32_t rate = 0;
    win32::DWORD got = 0;
    win32::DeviceIoControl(h, devsim::IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &rate, 4, &got, nullptr);
    win32::CloseHandle(h);
    return rate;
}

TEST_F(ExDriver, ARateSwitchThatFailsPartWayPutsTheSwitchedDevicesBack) {
    const std::u16string first = u"USB\\VID_0E1B&PID_0400\\B1", second = u"USB\\VID_0E1B&PID_0400\\C2";
    machine->addDevice(device(first, u"B first", 2, 3));
    auto lacking = device(second, u"C second", 2, 3);
    // The rate is taken from the list of this device while its range still spans it. canSampleRate
    // looks at the range and agrees, so the failure comes only when the second device is switched,
    // after the first has changed.
    std::erase_if(lacking.rates, [](const devsim::RateInfo& r) { return r.rate == 88200; });
    machine->addDevice(lacking);
    ASSERT_TRUE(initDriver()) << errorText();
    ASSERT_EQ(driver->canSampleRate(88200), ASE_OK) << "within both devices' ranges";
    EXPECT_EQ(driver->setSampleRate(88200), ASE_HWMalfunction);
    EXPECT_EQ(deviceRate(*machine, first), 44100u) << "the first device went back";
    EXPECT_EQ(deviceRate(*machine, second), 44100u);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100);
}

TEST_F(ExDriver, ADeviceWhoseInstanceIdTheSettingsCannotHoldIsNotListed) {
    // The prefix has 22 characters, so 106 digits make an id of 128, one more than the settings
    // can hold. The init then fails as if no device were there.
    machine->addDevice(device(u"USB\\VID_0E1B&PID_0400\\" + std::u16string(128 - 22, u'7'), u"Too long", 2, 2));
    ASSERT_NE(makeDriver(), nullptr);
    EXPECT_FALSE(driver->init(nullptr));
    EXPECT_EQ(errorText(), "No device\n");
    // The object has to go before initDriver makes the next one, as only one may live in the
    // process.
    driver->Release();
    driver = nullptr;
    // With 105 digits the id is 127 long and just fits. The longer device is still on the machine
    // but stays unlisted, so this one is selected, and the size read back shows that its id was
    // stored uncut.
    machine->addDevice(device(u"USB\\VID_0E1B&PID_0400\\" + std::u16string(127 - 22, u'8'), u"Fits", 2, 2));
    ASSERT_TRUE(initDriver()) << errorText();
    std::u16string selected;
    ex::CRegUtil2().getSelected(selected);
    EXPECT_EQ(selected.size(), 127u);
}

}  // namespace
