// A host that holds the stream thread inside bufferSwitch for longer than a
// stop waits, then stops, disposes of the buffers, releases the driver and
// unloads it. The thread the stop gave up on comes back into a released
// driver: it must touch neither freed memory nor unmapped code (the
// sanitizer build aborts on the first).
#include "daemon_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <suite_wait.h>

#include <platform/asio/Asio.h>
#include <platform/com/InprocServer.h>
#include <platform/devsim/Daemon.h>
#include <suite_test_paths.h>

namespace {

namespace com = platform::com;
using namespace platform::asio;

// The 2-channel driver's class (and interface) id.
constexpr com::CLSID kDriverClass = com::makeGuid(0xA18FFAB3, 0x0AB2, 0x40EF, 0x9686, 0x94271FDA1DB3ull);

std::atomic<int> gSwitches{0};
std::atomic<bool> gHold{false}, gHeld{false}, gRelease{false};
std::atomic<long> gStreamThread{0};

void bufferSwitch(int32_t, ASIOBool) {
    gStreamThread = long(::syscall(SYS_gettid));
    ++gSwitches;
    if (!gHold.load()) return;
    gHeld = true;
    // Held here until the test has released the driver; bounded so a
    // broken test never hangs.
    suite_test::waitUntil([] { return gRelease.load(); });
}
void sampleRateDidChange(ASIOSampleRate) {}
int32_t asioMessage(int32_t, int32_t, void*, double*) { return 0; }  // plain bufferSwitch, no time info
ASIOTime* bufferSwitchTimeInfo(ASIOTime*, int32_t, ASIOBool) { return nullptr; }


bool threadAlive(long tid) {
    struct stat info {};
    return ::stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &info) == 0;
}

}  // namespace

TEST(AbandonedStreamThread, OutlivesTheReleasedAndUnloadedDriverWithoutTouchingIt) {
    // What the host saw in an earlier run in this process (whose abandoned
    // thread has ended) does not count in this one.
    gSwitches = 0;
    gHold = gHeld = gRelease = false;
    gStreamThread = 0;
    asio2ch_test::DaemonProcess daemon("abandon_devices.txt");
    ASSERT_GT(daemon.pid, 0);
    com::ComObject<IASIO> driver;
    ASSERT_EQ(com::createInstanceFromServer(DRIVER_PATH, kDriverClass, kDriverClass, driver), com::S_OK);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    ASSERT_GE(outputs, 2) << inputs << " " << preferred;
    ASIOBufferInfo infos[2] = {{ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
    ASIOCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage, bufferSwitchTimeInfo};
    ASSERT_EQ(driver->createBuffers(infos, 2, preferred, &callbacks), ASE_OK);

    // The device's clock, stepped until the test is over.
    std::atomic<bool> clockOn{true};
    std::thread clock([&] {
        while (clockOn.load()) {
            std::string answer;
            platform::devsim::sendDaemonCommand("step", answer);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(suite_test::waitUntil([] { return gSwitches.load() >= 2; })) << "the stream runs";
    gHold = true;
    ASSERT_TRUE(suite_test::waitUntil([] { return gHeld.load(); })) << "the host holds the stream thread";

    // The stop waits its second, gives the thread up and reports success.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    const int switchesAtStop = gSwitches.load();
    driver.reset();  // releases the object, then the hold on the shared object
    clockOn = false;
    clock.join();

    // The host lets go; the abandoned thread comes back and must end on
    // its own without another call into the host.
    const long tid = gStreamThread.load();
    ASSERT_TRUE(threadAlive(tid));
    gRelease = true;
    EXPECT_TRUE(suite_test::waitUntil([&] { return !threadAlive(tid); })) << "the abandoned thread ended";
    EXPECT_EQ(gSwitches.load(), switchesAtStop) << "no call into the host after the stop";
}
