/*
 * Drives the 2-channel ASIO driver the way a host does, against a simulated DAC whose clock the
 * test steps by hand. Host records what the driver's callbacks deliver and fills the outputs with
 * numbered words, so that looped-back audio can be compared bit for bit. The DriverTest fixture
 * installs the simulated machine, endpoints and trace sink, and deletes the settings afterwards,
 * so each of its tests starts without a settings key. A typical test goes through create, init,
 * createBuffers, start, period, stop and disposeBuffers in that order. Two further cases run
 * outside the fixture: a child process used to test the one-instance rule, and a stream through
 * the daemon process.
 */
#include "daemon_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <asio/2ch/Driver.h>
#include <asio/2ch/Settings.h>
#include <platform/coreaudio/CoreAudio.h>
#include <platform/devsim/Daemon.h>
#include <platform/devsim/Machine.h>
#include <platform/registry/Registry.h>
#include <platform/win32/Avrt.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/Trace.h>
#include <suite_com_outer.h>
#include <suite_wait.h>

using namespace varn::twoch;
using namespace platform::asio;
namespace com = platform::com;
namespace devsim = platform::devsim;
namespace w32 = platform::win32;
namespace ca = platform::coreaudio;

extern char** environ;

namespace {

// The two ids differ in their last digit alone, so a selection has to compare the whole id to tell
// the DACs apart.
const std::u16string kDac = u"USB\\VID_0E1B&PID_0312&MI_00\\7&1A2B3C&0&0000";
const std::u16string kDac2 = u"USB\\VID_0E1B&PID_0312&MI_00\\7&1A2B3C&0&0001";

// The host: the driver's callbacks carry no context, so one host at a time.
struct Host {
    // Held by onSwitch and by the reset branch of asioMessage while they change the record, and by
    // waitFor while it evaluates its predicate.
    std::mutex m;
    std::condition_variable cv;
    int switches = 0, resets = 0;
    bool timeInfo = true;
    std::vector<int32_t> halves;
    // One entry for each callback, in step with halves. A plain bufferSwitch carries no position
    // and is recorded as -1, which tells the two callback kinds apart.
    std::vector<double> positions;
    ASIOBufferInfo* infos = nullptr;
    int channels = 0;
    // While this is 0, onSwitch neither records input nor writes output, although it still counts
    // the switch. A test that compares audio sets it before the first period.
    uint32_t bytesPerChannel = 0;  // of one half
    // Runs on over both output channels and all periods, so no two words sent in a test are alike
    // and a swapped, repeated or lost buffer shows up in the comparison.
    uint32_t counter = 0;
    std::vector<std::byte> sent[2], received[2];
    // Called with m held and before switches is raised: it sees the number of callbacks finished
    // earlier, and it must not call waitFor or lock m again, which would deadlock.
    std::function<void(int32_t half)> during;  // runs inside the callback

    void onSwitch(int32_t half, double position) {
        {
            std::lock_guard lock(m);
            halves.push_back(half);
            positions.push_back(position);
            // Without infos the loop does nothing, so a callback that comes before the test has
            // published its buffers is counted but touches no memory.
            for (int i = 0; i < channels && infos != nullptr; ++i) {
                auto* b = static_cast<std::byte*>(infos[i].buffers[half]);
                if (infos[i].isInput) {
                    received[infos[i].channelNum].insert(received[infos[i].channelNum].end(), b, b + bytesPerChannel);
                } else {
                    for (uint32_t k = 0; k < bytesPerChannel; k += 4) {
                        // The top four bits hold the channel plus one, the rest the running
                        // number. With 512 samples, channel 0 starts at 0x10000001 and channel 1
                        // at 0x20000201. The first byte in memory is 0x01 in both cases, so it
                        // can't be mistaken for the silence that the comparisons skip.
                        const uint32_t word = (++counter) | (uint32_t(infos[i].channelNum + 1) << 28);
                        std::memcpy(b + k, &word, 4);
                    }
                    sent[infos[i].channelNum].insert(sent[infos[i].channelNum].end(), b, b + bytesPerChannel);
                }
            }
            if (during) during(half);
            ++switches;
        }
        // Notified after the lock is dropped, so the waiting test thread can take m at once.
        cv.notify_all();
    }
    template <class Pred>
    bool waitFor(Pred pred) {
        // The predicate runs with m held and may read Host's fields directly. The wait is bounded,
        // so a missing callback makes this return false and does not hang the test.
        std::unique_lock lock(m);
        return cv.wait_for(lock, suite_test::kEventBound, pred);
    }
};
Host* gHost = nullptr;

void bufferSwitch(int32_t half, ASIOBool) { gHost->onSwitch(half, -1); }
ASIOTime* bufferSwitchTimeInfo(ASIOTime* t, int32_t half, ASIOBool) {
    // The sample position comes as two 32-bit halves. The conversion to double is exact for the
    // small positions used here, so the tests can compare with ==.
    gHost->onSwitch(half, double(asioToUint64(t->timeInfo.samplePosition.hi, t->timeInfo.samplePosition.lo)));
    return t;
}
int32_t asioMessage(int32_t selector, int32_t, void*, double*) {
    // The answer decides which callback the driver uses: 1 leads to bufferSwitchTimeInfo, 0 to the
    // plain bufferSwitch. It is read from the current host, so a test sets timeInfo before it
    // creates buffers.
    if (selector == kAsioSupportsTimeInfo) return gHost->timeInfo ? 1 : 0;
    // The request is counted and accepted with 1, but nothing is reset here. The test decides when
    // to dispose of the buffers, which lets it look at the driver's state in between.
    if (selector == kAsioResetRequest) {
        {
            std::lock_guard lock(gHost->m);
            ++gHost->resets;
        }
        gHost->cv.notify_all();
        return 1;
    }
    return 0;
}
// The second slot, the rate-change callback, is null: a driver that called it without a check
// would crash the test.
ASIOCallbacks gCallbacks{bufferSwitch, nullptr, asioMessage, bufferSwitchTimeInfo};

class DriverTest : public ::testing::Test {
protected:
    // gHost is set first because the driver's callbacks reach the host through it. The machine and
    // the endpoints must be in place before a test calls init, which looks for the DAC. The
    // endpoint names contain the device's name.
    void SetUp() override {
        gHost = &host;
        machine = std::make_shared<devsim::Machine>();
        ASSERT_TRUE(machine->addDevice(devsim::twoChannelDac(kDac, u"VARN 2ch DAC")));
        devsim::install(machine);
        ca::setEndpoints({{u"Speakers (VARN 2ch DAC)", ca::eRender}, {u"Line (VARN 2ch DAC)", ca::eCapture}});
        w32::setTraceSink([this](const std::string& line) {
            std::lock_guard lock(traceLock);
            traces.push_back(line);
        });
        trace().setLevel(5);
    }
    // The driver goes first, while the machine, the trace sink and gHost it may still use exist.
    // The sink is removed before the members it captures are destroyed. Deleting the settings tree
    // keeps one test's rate, lock or selection from leaking into the next.
    void TearDown() override {
        release();
        w32::setTraceSink(nullptr);
        devsim::install(nullptr);
        machine.reset();
        ca::setEndpoints({});
        platform::reg::deleteTree(platform::RegKey::currentUser(), "SOFTWARE\\VARN");
        gHost = nullptr;
    }

    // Makes the object through the class factory, as a COM host would, with the class id doubling
    // as the interface id. The fixture owns the reference until release(). init is left to the
    // test, since several tests change the machine or the settings before it.
    IASIO* create() {
        void* factory = nullptr;
        EXPECT_EQ(driverFactory().getClassObject(CLSID_TwoChannelAsioDriver, com::IID_IClassFactory, &factory),
                  com::S_OK);
        void* object = nullptr;
        EXPECT_EQ(static_cast<com::IClassFactory*>(factory)->CreateInstance(nullptr, CLSID_TwoChannelAsioDriver,
                                                                           &object),
                  com::S_OK);
        driver = static_cast<IASIO*>(object);
        return driver;
    }
    // The downcast holds because the factory's class is CItfAsioDriver. It gives the tests state
    // that the ASIO interface does not expose, and needs a driver made by create().
    CItfAsioDriver& impl() { return *static_cast<CItfAsioDriver*>(driver); }
    // Clearing the pointer makes a second call harmless: some tests release early to check what
    // the driver leaves behind, and TearDown calls this again.
    void release() {
        if (driver != nullptr) driver->Release();
        driver = nullptr;
    }
    std::string errorText() {
        char text[128] = {};
        driver->getErrorMessage(text);
        return text;
    }
    // Searches all lines since SetUp for a substring. The lock is needed because a line can be
    // added by another thread while the search runs.
    bool traced(const std::string& part) {
        std::lock_guard lock(traceLock);
        for (const auto& t : traces)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    // Both channels each way.
    ASIOError createBuffers(int32_t size, int channels = 4) {
        // Entries 0 and 1 are inputs, 2 and 3 outputs, each pair with channels 0 and 1. The array
        // is rewritten before the driver is asked, so even a refused call wipes the buffer
        // pointers of an earlier success; don't call this while a stream runs.
        for (int i = 0; i < 4; ++i) infos[i] = ASIOBufferInfo{i < 2 ? ASIOTrue : ASIOFalse, i % 2, {}};
        const ASIOError e = driver->createBuffers(infos, channels, size, &gCallbacks);
        if (e == ASE_OK) {
            host.infos = infos;
            host.channels = channels;
        }
        return e;
    }
    // One device period and the host's answer to it.
    ::testing::AssertionResult period() {
        // The count is taken before the step; taken after it, a quick callback could already be
        // included and the wait would run into its time limit. Waiting here for each callback also
        // keeps the device from getting ahead of the host, so no period is missed by accident.
        const int before = host.switches;
        if (machine->step() != 1) return ::testing::AssertionFailure() << "the device did not tick";
        if (!host.waitFor([&] { return host.switches > before; }))
            return ::testing::AssertionFailure() << "no buffer switch";
        return ::testing::AssertionSuccess();
    }
    // Asks the simulated device itself, through its wave interface, and not the driver. The start
    // value 7 is neither 0 (PCM) nor 1 (DSD), so a query that fails can't pass for a real mode.
    uint16_t deviceDsdMode() {
        w32::HANDLE filter = w32::CreateFileW(machine->interfacePath(kDac, u"\\wave").c_str(), 0, 0, nullptr,
                                         w32::OPEN_EXISTING, 0, nullptr);
        const w32::KSPROPERTY p{devsim::KSPROPSETID_TwoChannelPrivate, devsim::KSPROPERTY_TWOCH_DSD_MODE,
                                w32::KSPROPERTY_TYPE_GET};
        uint16_t mode = 7;
        w32::DWORD got = 0;
        w32::DeviceIoControl(filter, w32::IOCTL_KS_PROPERTY, &p, sizeof p, &mode, 2, &got, nullptr);
        w32::CloseHandle(filter);
        return mode;
    }

    // Lives as long as the test object, so gHost stays valid until TearDown has released the
    // driver.
    Host host;
    std::shared_ptr<devsim::Machine> machine;
    IASIO* driver = nullptr;
    ASIOBufferInfo infos[4]{};
    // Guards traces, which the sink fills from whichever thread emits a line.
    std::mutex traceLock;
    std::vector<std::string> traces;
};

}  // namespace

TEST_F(DriverTest, InitFindsTheDacAndDescribesIt) {
    create();
    // Null pointers are passed on purpose: the missing init has to be noticed before the arguments
    // are used.
    EXPECT_EQ(driver->getChannels(nullptr, nullptr), ASE_NotPresent) << "before init";
    ASSERT_EQ(driver->init(nullptr), ASIOTrue) << errorText();
    char name[32] = {};
    driver->getDriverName(name);
    EXPECT_STREQ(name, "VARN 2ch 1zar Audio Device");
    EXPECT_EQ(driver->getDriverVersion(), 1);
    int32_t in = 0, out = 0;
    ASSERT_EQ(driver->getChannels(&in, &out), ASE_OK);
    EXPECT_EQ(in, 2);
    EXPECT_EQ(out, 2);
    EXPECT_TRUE(impl().dsdSwitchSupported());

    // The settings key was created with its defaults; the guard holds "active".
    EXPECT_EQ(readDword(kSettingBufferSizeIndex, 0), 14u);
    EXPECT_EQ(readDword(kSettingSamplingRate, 0), 44100u);
    EXPECT_EQ(readDword(kSettingBitDepth, 0), 16u);
    EXPECT_EQ(readDword(kSettingActive, 7), 1u);
    char16_t selected[64] = {};
    ASSERT_EQ(ReadSetting(kSettingSelected, selected, sizeof selected), 0);
    EXPECT_EQ(std::u16string(selected), kDac) << "the only DAC becomes the selected one";

    ASIOChannelInfo info;
    info.channel = 0;
    info.isInput = ASIOFalse;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    // The device's name, the direction and the channel counted from one: channel 0 reads as "01".
    EXPECT_STREQ(info.name, "VARN 2ch DAC Out 01");
    EXPECT_EQ(info.isActive, ASIOFalse);
    // The host gets 32-bit samples although the stored bit depth is 16.
    EXPECT_EQ(info.type, ASIOSTInt32LSB);
    info.channel = 2;
    EXPECT_EQ(driver->getChannelInfo(&info), ASE_InvalidParameter);

    ASIOClockSource clocks[2];
    int32_t count = 0;
    ASSERT_EQ(driver->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(clocks[0].name, "Internal");
    EXPECT_EQ(driver->setClockSource(1), ASE_NotPresent);
    EXPECT_EQ(driver->setClockSource(0), ASE_OK);

    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = -1;
    ASSERT_EQ(driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    // The stored index 14 gives (14 + 2) * 32 = 512 at 44100. The minimum equals the preferred
    // size and the granularity is 0, so the host is offered no range to choose from.
    EXPECT_EQ(preferred, 512);
    EXPECT_EQ(minSize, 512);
    EXPECT_EQ(granularity, 0);
    EXPECT_EQ(driver->canSampleRate(32000), ASE_NoClock) << "listed, but below the device's range";
    EXPECT_EQ(driver->canSampleRate(352800), ASE_NoClock);
    EXPECT_EQ(driver->canSampleRate(192000), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(2822400), ASE_NoClock) << "DSD rates only in the DSD format";
    EXPECT_EQ(driver->future(kAsioCanTimeInfo, nullptr), ASE_SUCCESS);
    EXPECT_EQ(driver->future(kAsioCanInputMonitor, nullptr), ASE_NotPresent);
    EXPECT_EQ(driver->future(12345, nullptr), ASE_InvalidParameter);

    // A second init fails and reports why, but must not tear down what the first one set up; the
    // getChannels call below checks that.
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);
    EXPECT_EQ(errorText(), "ASIO driver was initialized before this time.\n");
    EXPECT_EQ(driver->getChannels(&in, &out), ASE_OK) << "the first initialisation stays";

    // One object per process.
    void* factory = nullptr;
    driverFactory().getClassObject(CLSID_TwoChannelAsioDriver, com::IID_IClassFactory, &factory);
    void* second = nullptr;
    // The refusal lasts as long as the first object lives, which is why this comes before
    // release().
    EXPECT_EQ(static_cast<com::IClassFactory*>(factory)->CreateInstance(nullptr, CLSID_TwoChannelAsioDriver, &second),
              com::E_OUTOFMEMORY);
    release();
    EXPECT_EQ(readDword(kSettingActive, 7), 0u) << "the guard gave the device up";
}

TEST_F(DriverTest, AggregatedTheDriverAnswersThroughTheOuterObject) {
    // create() is not used here, so the fixture's driver stays null and TearDown has nothing to
    // release. The test gives up the inner object itself.
    void* factory = nullptr;
    ASSERT_EQ(driverFactory().getClassObject(CLSID_TwoChannelAsioDriver, com::IID_IClassFactory, &factory), com::S_OK);
    suite_test::ComOuter outer;
    ASSERT_TRUE(suite_test::aggregate(static_cast<com::IClassFactory*>(factory), CLSID_TwoChannelAsioDriver, outer));

    void* face = nullptr;
    ASSERT_EQ(outer.QueryInterface(CLSID_TwoChannelAsioDriver, &face), com::S_OK);
    auto* asio = static_cast<IASIO*>(face);
    ASSERT_EQ(asio->init(nullptr), ASIOTrue);
    EXPECT_EQ(readDword(kSettingActive, 7), 1u);
    EXPECT_TRUE(suite_test::answersAsOuter(outer, asio));
    // The factory's own view of the one-object rule: it holds an object until the inner reference
    // is dropped below, and that release must also clear "active".
    EXPECT_TRUE(driverFactory().hasObject());

    outer.inner->Release();
    EXPECT_FALSE(driverFactory().hasObject());
    EXPECT_EQ(readDword(kSettingActive, 7), 0u) << "the guard gave the device up";
}

TEST_F(DriverTest, PcmLoopbackComesBackBitExactInTheDevicesOwnBuffers) {
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    int32_t latencyIn = 0, latencyOut = 0;
    ASSERT_EQ(createBuffers(512), ASE_OK);
    EXPECT_EQ(impl().deviceBufferSize(), 512u);
    // 512 samples of 4 bytes. It has to match the buffer size, or onSwitch would read and write
    // past the half or leave part of it out.
    host.bytesPerChannel = 512 * 4;
    ASSERT_EQ(driver->getLatencies(&latencyIn, &latencyOut), ASE_OK);
    // 44.1 + 512 + 512 = 1068.1 samples, cut to 1068. The output is the interpolated round trip of
    // about 3448 samples less that value, which leaves 2380.
    EXPECT_EQ(latencyIn, 1068);
    EXPECT_EQ(latencyOut, 2380);
    EXPECT_EQ(driver->outputReady(), ASE_OK) << "before start: nothing sent";

    // The host's buffers are the device's: the status record sits before
    // the first channel's half 0 (the input side's is the one the driver reads).
    auto* status = reinterpret_cast<devsim::SharedBufferStatus*>(static_cast<std::byte*>(infos[0].buffers[0]) - 16);
    bool cleared = true;
    int switchNumber = 0;
    // The third callback fakes a backlog of periods in the shared record. The fourth looks whether
    // the driver has reset it to 0 in the meantime. Both run on the driver's thread inside the
    // callback, where the record can be changed between two periods.
    host.during = [&](int32_t) {
        ++switchNumber;
        if (switchNumber == 3) status->periods = 2;        // as if the host had missed one
        if (switchNumber == 4) cleared = status->periods == 0;  // the driver served it
    };
    // The settings program sees the stream run through the named running event.
    const w32::HANDLE running = w32::OpenEventW(w32::SYNCHRONIZE, w32::FALSE, kRunningEventName);
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(w32::WaitForSingleObject(running, 0), w32::WAIT_TIMEOUT);
    ASSERT_EQ(driver->start(), ASE_OK);
    EXPECT_EQ(w32::WaitForSingleObject(running, 0), w32::WAIT_OBJECT_0);
    // 512 / 1 = 512 has a log2 of 9, and 9 - 6 = 3.
    EXPECT_EQ(impl().bufferSizeCode(), 3u);
    ASIOChannelInfo info;
    info.channel = 1;
    info.isInput = ASIOTrue;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOTrue);

    const int periods = 10;
    for (int i = 0; i < periods; ++i) ASSERT_TRUE(period()) << i;
    EXPECT_EQ(driver->outputReady(), ASE_OK);
    ASSERT_EQ(driver->stop(), ASE_OK);
    // stop falls back to Prepared and keeps the buffers; disposeBuffers at the end of the test
    // returns to Initialized.
    EXPECT_EQ(impl().state(), CItfAsioDriver::Prepared);
    EXPECT_EQ(w32::WaitForSingleObject(running, 0), w32::WAIT_TIMEOUT);
    w32::CloseHandle(running);

    ASSERT_EQ(host.positions.size(), size_t(periods));
    EXPECT_EQ(host.positions[0], 0) << "the first period leaves the position at 0";
    EXPECT_EQ(host.positions[1], 512) << "the second adds one buffer";
    // Ten periods end at 9 * 512 because the first one counts from 0. The backlog faked in the
    // third callback does not move the position.
    EXPECT_EQ(host.positions[9], 9 * 512);
    EXPECT_TRUE(traced("missed"));
    EXPECT_TRUE(cleared);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const auto& got = host.received[c];
        // The loopback returns silence until the first written buffer comes round. That delay must
        // be a whole number of buffers; a remainder would mean that the audio was shifted inside a
        // buffer.
        size_t lead = 0;
        while (lead < got.size() && got[lead] == std::byte{0}) ++lead;
        ASSERT_EQ(lead % host.bytesPerChannel, 0u);
        ASSERT_GT(got.size(), lead);
        const size_t n = got.size() - lead;
        // The received tail is compared with the start of what was sent. Both vectors grow by the
        // same amount in each callback, so the tail never runs past the end of sent.
        EXPECT_TRUE(std::equal(got.begin() + std::ptrdiff_t(lead), got.end(), host.sent[c].begin()))
            << "what was written into the device comes back, bit for bit, " << n << " bytes";
    }
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(impl().state(), CItfAsioDriver::Initialized);
}

TEST_F(DriverTest, APlainHostGetsBufferSwitchAndAMissingSchedulerTaskIsNoFailure) {
    host.timeInfo = false;
    // A process-wide switch that TearDown does not restore, so the test turns it off again after
    // stop. It is set before start because the stream thread is what tries to join the scheduler
    // task.
    w32::setSchedulerJoinsFail(true);
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(createBuffers(512), ASE_OK);
    host.bytesPerChannel = 2048;
    ASSERT_EQ(driver->start(), ASE_OK);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(period());
    ASSERT_EQ(driver->stop(), ASE_OK);
    w32::setSchedulerJoinsFail(false);
    // Four callbacks, all recorded with the -1 that stands for a call without time info. The two
    // checks below show that the halves alternate.
    EXPECT_EQ(host.positions, std::vector<double>(4, -1)) << "bufferSwitch, never the time-info call";
    EXPECT_NE(host.halves[0], host.halves[1]);
    EXPECT_NE(host.halves[1], host.halves[2]);
    EXPECT_TRUE(traced("did not join"));
    ASIOSamples position;
    ASIOTimeStamp stamp;
    ASSERT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
    // Four periods leave the position at 3 * 512 = 1536, the same count as with time info.
    EXPECT_EQ(position.lo, 3u * 512);

    // A format change while buffers exist needs new buffers.
    ASIOIoFormat dsd;
    dsd.FormatType = kASIODSDFormat;
    // The format is taken over even though buffers exist, but they no longer fit it. The driver
    // marks itself as needing a reset and refuses to start until disposeBuffers clears the mark.
    ASSERT_EQ(driver->future(kAsioSetIoFormat, &dsd), ASE_SUCCESS);
    EXPECT_TRUE(impl().needsReset());
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_FALSE(impl().needsReset());
}

TEST_F(DriverTest, DsdCountsSamplesForTheHostAndBytesForTheDevice) {
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_EQ(deviceDsdMode(), 0) << "init sends PCM";
    ASIOIoFormat dsd;
    dsd.FormatType = kASIODSDFormat;
    EXPECT_EQ(driver->future(kAsioCanDoIoFormat, &dsd), ASE_SUCCESS);
    ASSERT_EQ(driver->future(kAsioSetIoFormat, &dsd), ASE_SUCCESS);
    // The set of accepted rates follows the format: 44100 was valid in PCM and is refused once DSD
    // is set, so the host has to choose a DSD rate next.
    EXPECT_EQ(driver->canSampleRate(44100), ASE_NoClock);
    ASSERT_EQ(driver->setSampleRate(2822400), ASE_OK);
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    // 2822400 / 32 = 88200 has the multiple 2, so index 14 gives 16 * 32 * 2 = 1024 words, which
    // are 32768 one-bit samples.
    EXPECT_EQ(preferred, 32768);
    EXPECT_EQ(createBuffers(32770), ASE_InvalidParameter) << "not a whole number of 32-sample words";
    ASSERT_EQ(createBuffers(32768), ASE_OK);
    // 32768 one-bit samples are 4096 bytes. The host counts samples, the device counts bytes, and
    // bytesPerChannel below follows the device.
    EXPECT_EQ(impl().deviceBufferSize(), 4096u) << "bytes per channel";
    ASIOChannelInfo info;
    info.channel = 0;
    info.isInput = ASIOFalse;
    driver->getChannelInfo(&info);
    EXPECT_EQ(info.type, ASIOSTDSDInt8MSB1);
    int32_t latencyIn = 0, latencyOut = 0;
    ASSERT_EQ(driver->getLatencies(&latencyIn, &latencyOut), ASE_OK);
    EXPECT_EQ(latencyIn, int32_t(2822.4 + 32768 + 512)) << "in DSD samples";
    EXPECT_GT(latencyOut, 0);

    host.bytesPerChannel = 4096;
    ASSERT_EQ(driver->start(), ASE_OK);
    EXPECT_EQ(deviceDsdMode(), 1) << "start sends DSD";
    // 4096 bytes divided by the multiple 2 and by 4 bytes a word is 512 again, so DSD gets the
    // same code as 512 samples in PCM.
    EXPECT_EQ(impl().bufferSizeCode(), 3u);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(period()) << i;
    ASSERT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(host.positions[1], 32768) << "the position counts DSD samples";
    EXPECT_EQ(host.positions[5], 5 * 32768);
    for (int c = 0; c < 2; ++c) {
        const auto& got = host.received[c];
        // Silence is a pattern here and not zero, so the skip looks for that byte. The first word
        // sent to a channel begins with 0x01 and ends it.
        size_t lead = 0;
        while (lead < got.size() && got[lead] == std::byte{0x96}) ++lead;  // DSD silence
        ASSERT_LT(lead, got.size());
        EXPECT_TRUE(std::equal(got.begin() + std::ptrdiff_t(lead), got.end(), host.sent[c].begin())) << c;
    }
    release();  // while Prepared: disposes, then leaves DSD
    EXPECT_EQ(deviceDsdMode(), 0) << "destruction sends PCM";
    // 2822400 / 32 = 88200: what is stored is the word rate at which the device runs, not the DSD
    // rate the host asked for.
    EXPECT_EQ(readDword(kSettingSamplingRate, 0), 88200u) << "the device's own rate is kept";
}

TEST_F(DriverTest, WithoutTheDsdSwitchThereIsNoDsd) {
    // The fixture's machine is replaced before create(), since the driver learns the device's
    // abilities in init. Other tests below swap the machine in the same way.
    devsim::install(nullptr);
    machine = std::make_shared<devsim::Machine>();
    auto spec = devsim::twoChannelDac(kDac, u"VARN 2ch DAC");
    spec.dsdSupport = 0;
    ASSERT_TRUE(machine->addDevice(spec));
    devsim::install(machine);
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_FALSE(impl().dsdSwitchSupported());
    ASIOIoFormat format;
    format.FormatType = kASIODSDFormat;
    EXPECT_EQ(driver->future(kAsioCanDoIoFormat, &format), ASE_InvalidParameter);
    EXPECT_EQ(driver->future(kAsioSetIoFormat, &format), ASE_InvalidParameter);
    // format still holds the DSD value from the refused calls, so reading PCM back proves that the
    // driver wrote the field.
    ASSERT_EQ(driver->future(kAsioGetIoFormat, &format), ASE_SUCCESS);
    EXPECT_EQ(format.FormatType, kASIOPCMFormat);
}

TEST_F(DriverTest, TheHostIsAskedToResetOnAnOutputFaultAndAfterASecondWithoutPeriods) {
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(createBuffers(512), ASE_OK);
    host.bytesPerChannel = 2048;
    auto* outStatus =
        reinterpret_cast<devsim::SharedBufferStatus*>(static_cast<std::byte*>(infos[2].buffers[0]) - 16);
    host.during = [&](int32_t) {
        // switches is raised after during returns, so the value 1 means the second callback. The
        // first period passes without a fault.
        if (host.switches == 1) outStatus->outputFault = 1;
    };
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(period());
    ASSERT_TRUE(period());
    // Exactly one request is expected for the fault. The second wait below steps no clock, so it
    // is the driver's own time limit that has to fire, and the bound in waitFor must be longer
    // than that second.
    ASSERT_TRUE(host.waitFor([&] { return host.resets == 1; })) << "the output fault";
    // No period at all now: after 1000 ms the driver asks again, and keeps running.
    ASSERT_TRUE(host.waitFor([&] { return host.resets >= 2; })) << "the silent device";
    EXPECT_EQ(impl().state(), CItfAsioDriver::Running);
    EXPECT_TRUE(traced("no period for 1000 ms"));
    ASSERT_EQ(driver->stop(), ASE_OK);
}

TEST_F(DriverTest, RateChangesLockAndTheResetTheyNeed) {
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    // Rate 0 gets its own error, distinct from the ASE_NoClock for a rate that is valid but not
    // offered.
    ASSERT_EQ(driver->setSampleRate(0), ASE_InvalidMode);
    ASSERT_EQ(driver->setSampleRate(96000), ASE_OK);
    EXPECT_EQ(readDword(kSettingSamplingRate, 0), 96000u);
    ASIOSampleRate rate = 0;
    driver->getSampleRate(&rate);
    EXPECT_EQ(rate, 96000);
    int32_t a = 0, b = 0, preferred = 0, c = 0;
    driver->getBufferSize(&a, &b, &preferred, &c);
    // 96000 has the multiple 2, so index 14 now gives 16 * 32 * 2 = 1024.
    EXPECT_EQ(preferred, 1024);

    // In Prepared: the change is made, and the host must build its buffers again.
    ASSERT_EQ(createBuffers(1024), ASE_OK);
    ASSERT_EQ(driver->setSampleRate(48000), ASE_OK);
    EXPECT_TRUE(impl().needsReset());
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    // Refused because buffers still exist. The helper has already cleared infos at this point,
    // which does no harm since no stream is running.
    EXPECT_EQ(createBuffers(512), ASE_InvalidParameter) << "not before the buffers are disposed";
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
    ASSERT_EQ(createBuffers(512), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);

    // While running: stop, change, start again.
    host.bytesPerChannel = 512 * 4;
    ASSERT_TRUE(period());
    // 48000 and 44100 share the multiple 1, so 512 samples remain a valid size for the new rate.
    // The driver restarts by itself and the host sees it still Running.
    ASSERT_EQ(driver->setSampleRate(44100), ASE_OK);
    EXPECT_EQ(impl().state(), CItfAsioDriver::Running);
    EXPECT_EQ(impl().currentRate(), 44100);
    ASSERT_EQ(driver->stop(), ASE_OK);
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);

    // Locked: only the current rate.
    const uint8_t one = 1;
    // Written straight into the registry, without a notification, so the driver does not know of
    // the lock until createBuffers reads the settings again.
    ASSERT_EQ(WriteSetting(kSettingLock, &one, 1), 0);
    ASSERT_EQ(createBuffers(512), ASE_OK);  // reloads the settings
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(48000), ASE_NoClock);
    EXPECT_EQ(driver->setSampleRate(48000), ASE_NoClock);
    EXPECT_EQ(driver->setSampleRate(44100), ASE_OK);
}

TEST_F(DriverTest, EndpointsAreReopenedAfterARateChangeOrTheOldRateStays) {
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    // Two refusals, then the endpoint opens: the new rate holds.
    ca::setEndpoints({{u"Line (VARN 2ch DAC)", ca::eCapture},
                      {u"Speakers (VARN 2ch DAC)", ca::eRender, ca::DEVICE_STATE_ACTIVE, 2, 88200, 32, 2}});
    ASSERT_EQ(driver->setSampleRate(88200), ASE_OK);
    const auto formats = ca::initialisedFormats(u"Speakers (VARN 2ch DAC)");
    // The refused attempts leave no entry: a single format is recorded, the one the endpoint
    // finally took at the new rate.
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].nSamplesPerSec, 88200u);
    // An endpoint that never comes back: the device keeps the old rate.
    ca::setEndpoints({{u"Line (VARN 2ch DAC)", ca::eCapture},
                      {u"Speakers (VARN 2ch DAC)", ca::eRender, ca::DEVICE_STATE_ACTIVE, 2, 48000, 32, 1000}});
    // When the endpoint stays closed the change is undone as a whole: the call fails, and both the
    // current rate and the stored one are back at 88200.
    EXPECT_EQ(driver->setSampleRate(176400), ASE_NotPresent);
    EXPECT_EQ(impl().currentRate(), 88200);
    EXPECT_EQ(readDword(kSettingSamplingRate, 0), 88200u);
}

TEST_F(DriverTest, DiscoverySelectsTheNamedDacAndClampsItsRanges) {
    devsim::install(nullptr);
    machine = std::make_shared<devsim::Machine>();
    auto first = devsim::twoChannelDac(kDac, u"First DAC");
    first.rateRange = {32000, 384000};  // offered as 44100..192000
    ASSERT_TRUE(machine->addDevice(first));
    ASSERT_TRUE(machine->addDevice(devsim::twoChannelDac(kDac2, u"12-34 Second DAC")));
    auto hidden = devsim::twoChannelDac(u"USB\\VID_0E1B&PID_0312&MI_00\\7&1A2B3C&0&0002", u"Hidden DAC");
    hidden.publishWave = false;  // another interface of a DAC: not listed
    ASSERT_TRUE(machine->addDevice(hidden));
    devsim::install(machine);
    // The key must exist before the selection is written, because WriteSetting does not create it.
    // True also shows that no key was left over from an earlier test.
    ASSERT_TRUE(CreateSettingsWithDefaults());
    // Writes the full 128 bytes, as the table asks, with zeros behind the id. An ASSERT in a
    // lambda leaves the lambda and not the test, which then fails on its later checks.
    auto select = [](const std::u16string& id) {
        char16_t text[64] = {};
        std::copy(id.begin(), id.end(), text);
        ASSERT_EQ(WriteSetting(kSettingSelected, text, sizeof text), 0);
    };
    auto outName = [&] {
        ASIOChannelInfo info;
        info.channel = 0;
        info.isInput = ASIOFalse;
        EXPECT_EQ(driver->getChannelInfo(&info), ASE_OK);
        return std::string(info.name);
    };

    // The second DAC is chosen so that picking the first one found would fail the test.
    select(kDac2);
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_EQ(outName(), "Second DAC Out 01") << "the digits, dash and space in front are dropped";
    release();

    select(u"USB\\VID_0E1B&PID_0312&MI_00\\9&GONE");
    // The first DAC itself goes down to 32000, but the driver offers rates from 44100. The stored
    // value is therefore raised to 44100 and not accepted as it stands.
    ASSERT_TRUE(writeDword(kSettingSamplingRate, 32000));
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_EQ(outName(), "First DAC Out 01");
    char16_t selected[64] = {};
    ASSERT_EQ(ReadSetting(kSettingSelected, selected, sizeof selected), 0);
    EXPECT_EQ(std::u16string(selected), kDac) << "an absent DAC gives way to the first";
    ASIOSampleRate rate = 0;
    driver->getSampleRate(&rate);
    EXPECT_EQ(rate, 44100) << "the stored rate is raised into the range";
    EXPECT_EQ(driver->canSampleRate(192000), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(32000), ASE_NoClock);
}

TEST_F(DriverTest, ACaptureSideThatStopsAt96kHzLimitsTheOffer) {
    devsim::install(nullptr);
    machine = std::make_shared<devsim::Machine>();
    auto spec = devsim::twoChannelDac(kDac, u"VARN 2ch DAC");
    // The playback side keeps its full range. Since 176400 and 192000 are refused all the same, a
    // rate has to suit both directions to be offered.
    spec.captureRange = {44100, 96000};
    ASSERT_TRUE(machine->addDevice(spec));
    devsim::install(machine);
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_EQ(driver->canSampleRate(96000), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(176400), ASE_NoClock);
    EXPECT_EQ(driver->setSampleRate(192000), ASE_NoClock);
}

TEST_F(DriverTest, APinRefusing32BitContainersOpensWith24) {
    devsim::install(nullptr);
    machine = std::make_shared<devsim::Machine>();
    auto spec = devsim::twoChannelDac(kDac, u"VARN 2ch DAC");
    // The device now takes samples in 24-bit containers alone. The test asks that start finds a
    // format the pin accepts and that a period runs; it does not compare the audio.
    spec.dacContainerBits = 24;
    ASSERT_TRUE(machine->addDevice(spec));
    devsim::install(machine);
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(createBuffers(512), ASE_OK);
    host.bytesPerChannel = 2048;
    ASSERT_EQ(driver->start(), ASE_OK) << "32-bit containers refused, 24-bit ones taken";
    ASSERT_TRUE(period());
    ASSERT_EQ(driver->stop(), ASE_OK);
}

TEST_F(DriverTest, StartFailuresStopAgainAndReportThemselves) {
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(createBuffers(512), ASE_OK);
    // A refused direction is a failure, never a success with a dead stream.
    ASSERT_TRUE(machine->failDacRequests(kDac, devsim::Machine::DacRequest::SetDirection, 1));
    EXPECT_EQ(driver->start(), ASE_NoMemory);
    EXPECT_EQ(impl().state(), CItfAsioDriver::Prepared);
    ASSERT_EQ(driver->start(), ASE_OK) << "the pins of the failed start were closed";
    ASSERT_EQ(driver->stop(), ASE_OK);
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);

    // A failed switch to DSD closes the pins too.
    ASIOIoFormat dsd;
    dsd.FormatType = kASIODSDFormat;
    ASSERT_EQ(driver->future(kAsioSetIoFormat, &dsd), ASE_SUCCESS);
    ASSERT_EQ(driver->setSampleRate(2822400), ASE_OK);
    ASSERT_EQ(createBuffers(32768), ASE_OK);
    ASSERT_TRUE(machine->failDacRequests(kDac, devsim::Machine::DacRequest::DsdMode, 1));
    // The error differs from the refused direction above, but the state falls back to Prepared in
    // the same way, and the second start succeeds with the same buffers.
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    EXPECT_EQ(impl().state(), CItfAsioDriver::Prepared);
    EXPECT_EQ(driver->start(), ASE_OK);
    ASSERT_EQ(driver->stop(), ASE_OK);

    // Without the pin entry point no pin opens: 0x80070002, and start fails.
    w32::setKsCreatePinMissing(true);
    EXPECT_EQ(driver->start(), ASE_NoMemory);
    w32::setKsCreatePinMissing(false);
    EXPECT_TRUE(traced("KsCreatePin failed"));

    // Buffers outside index 0..62 and a channel twice.
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
    // At this rate index 0 is 2 * 32 * 2 words, or 4096 samples. 2048 is a whole number of
    // 32-sample words, so it passes that check and fails on the index, with ASE_InvalidMode and
    // not ASE_InvalidParameter.
    EXPECT_EQ(createBuffers(2048), ASE_InvalidMode) << "below index 0 (4096 samples at 2.8224 MHz)";
    // A fresh ASIOIoFormat takes the driver back to PCM, where the 44100 set next is valid again.
    ASSERT_EQ(driver->future(kAsioSetIoFormat, &(dsd = ASIOIoFormat{})), ASE_SUCCESS);
    ASSERT_EQ(driver->setSampleRate(44100), ASE_OK);
    // Output channel 0 appears twice. The driver is called directly, because the createBuffers
    // helper would overwrite these entries with its own layout.
    infos[0] = {ASIOFalse, 0, {}};
    infos[1] = {ASIOFalse, 0, {}};
    EXPECT_EQ(driver->createBuffers(infos, 2, 512, &gCallbacks), ASE_InvalidMode);
    EXPECT_EQ(impl().state(), CItfAsioDriver::Initialized);
}

namespace {

// Another process of this user: this test program again, running only the
// child case below in the parent's settings and named-object folder. A fork
// would copy the parent's waiting threads' state, which no child can use.
int runChild(const char* mode) {
    // The link is resolved to a real path, so the child runs this same binary whatever the working
    // directory is.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ChildProcess.DoesWhatItsParentAsks";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    // The two new variables come before the copied environment. The parent's config folder is
    // passed under its own name, so the child can apply it after its start-up.
    std::vector<std::string> env = {std::string("DAC2CH_CHILD=") + mode,
                                    std::string("DAC2CH_PARENT_DIR=") + std::getenv("LUMIVEX_CONFIG_DIR")};
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    // The pointers are collected after env is complete. Taken earlier, they could dangle, since a
    // growing vector moves its strings.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    // A pidfd becomes readable when the process ends, which allows a wait with a time limit where
    // waitpid has none. After 30 seconds, or without a pidfd, the child is killed, so the waitpid
    // below can't block for long and the child is reaped.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || ::poll(&p, 1, 30000) != 1) ::kill(pid, SIGKILL);
    if (fd >= 0) ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit code is passed through, and death by a signal becomes 100 plus its number: SIGKILL
    // gives 109. A failed spawn has already returned -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 100 + WTERMSIG(status) : 99;
}

}  // namespace

// Only as the child of the test below (skipped when run on its own).
TEST(ChildProcess, DoesWhatItsParentAsks) {
    const char* mode = std::getenv("DAC2CH_CHILD");
    if (mode == nullptr) GTEST_SKIP() << "runs only as another test's child";
    // The folders are redirected before the machine and the driver are used, so the child shares
    // the parent's settings and named objects. Without that the two processes would not see each
    // other.
    const char* dir = std::getenv("DAC2CH_PARENT_DIR");
    ::setenv("LUMIVEX_CONFIG_DIR", dir, 1);
    ::setenv("XDG_CONFIG_HOME", dir, 1);
    ::setenv("LUMIVEX_RUNTIME_DIR", dir, 1);
    auto machine = std::make_shared<devsim::Machine>();
    machine->addDevice(devsim::twoChannelDac(kDac, u"VARN 2ch DAC"));
    devsim::install(machine);
    auto* d = new CItfAsioDriver;
    const ASIOBool ok = d->init(nullptr);
    char text[128] = {};
    d->getErrorMessage(text);
    if (std::string(mode) == "crash" && ok) {
        // Stores a DSD rate and then dies by a signal no destructor can answer. "active" stays at
        // 1 and the rate stays as written, which is the state the parent recovers from.
        writeDword(kSettingSamplingRate, 5644800);
        raise(SIGKILL);  // ends holding the device
    }
    // The device is given up before the process ends. _exit then skips the test framework's own
    // end, so the parent gets one of the codes: 10 for success, 11 for another instance, 12 for a
    // different failure.
    d->Release();
    ::_exit(ok ? 10 : std::string(text) == "Another instance already exists." ? 11 : 12);
}

TEST_F(DriverTest, OneInstanceAcrossProcessesAndTheStoredRateAfterACrash) {
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    // The parent holds the device at this moment, so the child's init has to fail with the
    // "another instance" text.
    EXPECT_EQ(runChild("init"), 11);
    release();
    EXPECT_EQ(runChild("init"), 10) << "free once the first holder ended";

    // A holder that dies leaves "active" at 1; a DSD rate it stored becomes
    // its thirty-second part before the settings are read.
    EXPECT_EQ(runChild("crash"), 100 + SIGKILL);
    // Checks the crashed child's traces before create() cleans them up. The fallback 0 differs
    // from both expected values, so a missing key can't pass.
    EXPECT_EQ(readDword(kSettingActive, 0), 1u);
    EXPECT_EQ(readDword(kSettingSamplingRate, 0), 5644800u);
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue) << errorText();
    // 5644800 / 32 = 176400. The 1 left in "active" does not lock the parent out; init succeeds
    // and repairs the rate.
    EXPECT_EQ(readDword(kSettingSamplingRate, 0), 176400u);
    ASIOSampleRate rate = 0;
    driver->getSampleRate(&rate);
    EXPECT_EQ(rate, 176400);
}

TEST_F(DriverTest, ASettingsChangeWhileBuffersExistAsksForOneReset) {
    // Sent before a driver exists: the call must neither fail nor leave the event behind, which
    // the OpenEventW below checks.
    NotifySettingsChanged();
    EXPECT_EQ(w32::OpenEventW(w32::EVENT_ALL_ACCESS, w32::FALSE, kSettingsChangedEventName), nullptr)
        << "no driver listens: nothing is signalled";
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(createBuffers(512), ASE_OK);
    // Writing the value does not tell the driver anything; the notification that follows does.
    ASSERT_TRUE(writeDword(kSettingSamplingRate, 48000));
    NotifySettingsChanged();
    ASSERT_TRUE(host.waitFor([&] { return host.resets >= 1; }));
    EXPECT_EQ(impl().currentRate(), 44100) << "the host resets; the rate waits for it";
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
    // Counted after disposeBuffers, so a further request sent up to that point would show up as
    // well.
    EXPECT_EQ(host.resets, 1);
}

TEST_F(DriverTest, SuspendAndResumeRestartWithoutResettingThePosition) {
    std::condition_variable seen;
    // Replaces the fixture's sink with one that also wakes a waiting test, since power events are
    // handled on another thread and show their progress in the trace.
    w32::setTraceSink([&](const std::string& line) {
        {
            std::lock_guard lock(traceLock);
            traces.push_back(line);
        }
        seen.notify_all();
    });
    // Searches all lines collected so far, so a line logged before the wait began counts too. For
    // the same reason a text that has already appeared can't be used to wait for its next
    // occurrence.
    auto waitTrace = [&](const std::string& part) {
        std::unique_lock lock(traceLock);
        return seen.wait_for(lock, suite_test::kEventBound, [&] {
            for (const auto& t : traces)
                if (t.find(part) != std::string::npos) return true;
            return false;
        });
    };
    create();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(createBuffers(512), ASE_OK);
    host.bytesPerChannel = 2048;
    ASSERT_EQ(driver->start(), ASE_OK);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(period());
    machine->suspendSystem();
    machine->resumeSystem();
    ASSERT_TRUE(waitTrace("power: resumed"));
    EXPECT_EQ(impl().state(), CItfAsioDriver::Running);
    ASSERT_TRUE(period());
    // Three periods ended at 2 * 512, so the fourth is at 3 * 512 = 1536. A restart that reset the
    // position would report 0.
    EXPECT_EQ(host.positions.back(), 3 * 512) << "the position runs on";

    // A device that stays off after the resume: ten retries, then a reset.
    machine->suspendSystem();
    // Switched off between suspend and resume, so that the driver finds the device dead at its
    // first attempt. The waits below have to outlast all of its retries.
    ASSERT_TRUE(machine->setPower(kDac, false));
    machine->resumeSystem();
    ASSERT_TRUE(waitTrace("power: the device stayed off"));
    ASSERT_TRUE(host.waitFor([&] { return host.resets == 1; }));
    // The stream is stopped but the buffers remain, which leaves the host free to answer the reset
    // request by disposing of them.
    EXPECT_EQ(impl().state(), CItfAsioDriver::Prepared);
}

TEST(DaemonDac, AHostStreamsThroughTheDacTheDaemonSimulates) {
    // Declared first and so destroyed last: the daemon outlives the connection and the driver that
    // use it.
    asio2ch_test::DaemonProcess daemon("dac_devices.txt");
    ASSERT_GT(daemon.pid, 0);
    std::string message;
    ASSERT_TRUE(devsim::connectToDaemon(message)) << message;
    ca::setEndpoints({{u"Speakers (VARN 2ch DAC)", ca::eRender}, {u"Line (VARN 2ch DAC)", ca::eCapture}});
    Host host;
    // There is no fixture here, so the test sets up gHost and the endpoints itself and undoes them
    // at its end.
    gHost = &host;
    {
        auto* driver = new CItfAsioDriver;
        ASSERT_EQ(driver->init(nullptr), ASIOTrue);
        int32_t in = 0, out = 0;
        driver->getChannels(&in, &out);
        EXPECT_EQ(in, 2);
        EXPECT_EQ(out, 2);
        ASIOBufferInfo infos[4];
        for (int i = 0; i < 4; ++i) infos[i] = ASIOBufferInfo{i < 2 ? ASIOTrue : ASIOFalse, i % 2, {}};
        ASSERT_EQ(driver->createBuffers(infos, 4, 512, &gCallbacks), ASE_OK);
        {
            // Published under m because the stream thread reads these fields in onSwitch, and
            // before start, so the first callback already records and fills its buffers.
            std::lock_guard lock(host.m);
            host.infos = infos;
            host.channels = 4;
            host.bytesPerChannel = 512 * 4;
        }
        ASSERT_EQ(driver->start(), ASE_OK);
        // The daemon's machine is stepped here (one period per command), so
        // no period is ever missed and the comparison below is exact.
        for (int i = 0; i < 12; ++i) {
            const int before = host.switches;
            std::string answer;
            ASSERT_TRUE(devsim::sendDaemonCommand("step", answer)) << answer;
            // The daemon answers with the number of devices that ticked, here the one DAC.
            ASSERT_EQ(answer, "1\n");
            ASSERT_TRUE(host.waitFor([&] { return host.switches > before; })) << "period " << i;
        }
        ASSERT_EQ(driver->stop(), ASE_OK);
        // Held to the end of the block, across disposeBuffers and Release. That works because stop
        // has ended the callbacks; one that still came would wait for m and could deadlock with
        // them.
        std::lock_guard lock(host.m);
        for (int c = 0; c < 2; ++c) {
            const auto& got = host.received[c];
            size_t lead = 0;
            while (lead < got.size() && got[lead] == std::byte{0}) ++lead;
            ASSERT_LT(lead, got.size()) << c;
            // Unlike std::equal, this gives the place of the first difference, which the failure
            // message reports together with the length of the silence.
            const auto mismatch = std::mismatch(got.begin() + std::ptrdiff_t(lead), got.end(), host.sent[c].begin());
            EXPECT_TRUE(mismatch.first == got.end())
                << "channel " << c << " comes back bit for bit through the other process; lead " << lead
                << ", differs at " << (mismatch.first - got.begin()) << " of " << got.size();
        }
        EXPECT_EQ(host.positions[1], 512);
        // infos is local to this block, so the host's pointer to it is dropped before the array
        // goes away.
        host.infos = nullptr;
        driver->disposeBuffers();
        driver->Release();
    }
    devsim::disconnectFromDaemon();
    ca::setEndpoints({});
    platform::reg::deleteTree(platform::RegKey::currentUser(), "SOFTWARE\\VARN");
    gHost = nullptr;
}
