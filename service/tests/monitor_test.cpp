// The device monitor on the simulated machine, and the daemon program in a
// process of its own beside the machine's daemon.
#include <service/DeviceMonitor.h>
#include <service/ServiceModule.h>

#include "ChildProcess.h"

#include <platform/devsim/Machine.h>
#include <platform/registry/Registry.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/Windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <suite_test_paths.h>
#include <suite_held_start.h>
#include <suite_wait.h>

using namespace platform::win32;
using namespace platform::devsim;
using namespace varn_service;

namespace {

using suite_test::kEventBoundMs;

// A library stand-in that costs nothing: the monitor's tests are about
// which adapters are open, not about what they compute.
std::atomic<int> gContexts{0};
uint32_t cheapInit(MASTRIX_HANDLE* h, uint32_t) {
    *h = reinterpret_cast<MASTRIX_HANDLE>(new int(0));
    ++gContexts;
    return 0;
}
void cheapExit(MASTRIX_HANDLE h) {
    delete reinterpret_cast<int*>(h);
    --gContexts;
}
uint32_t ok0(MASTRIX_HANDLE) { return 0; }
MastrixApi cheapLibrary() {
    MastrixApi api = mastrixLibrary();
    api.init = cheapInit;
    api.exit = cheapExit;
    api.setup = api.reset = api.cleanup = ok0;
    api.setPreferences = [](MASTRIX_HANDLE, const MASTRIX_PREFERENCES*, uint32_t) -> uint32_t { return 0; };
    api.getPreferencesSize = [](MASTRIX_HANDLE, uint32_t* n) -> uint32_t { *n = 36; return 0; };
    api.getPreferences = [](MASTRIX_HANDLE, MASTRIX_PREFERENCES* p, uint32_t) -> uint32_t { *p = {}; return 0; };
    return api;
}

const std::u16string kA = u"USB\\VID_0E1B&PID_0400\\A";
const std::u16string kB = u"USB\\VID_0E1B&PID_0400\\B";

class MonitorTest : public ::testing::Test {
protected:
    std::shared_ptr<Machine> machine = std::make_shared<Machine>();
    MastrixApi api = cheapLibrary();

    void SetUp() override {
        ASSERT_TRUE(machine->addDevice(multiChannelDevice(kB, u"Device B", 2)));
        ASSERT_TRUE(machine->addDevice(multiChannelDevice(kA, u"Device A", 2)));
    }
    void TearDown() override {
        install(nullptr);
        setDeviceNamespace(nullptr);
        EXPECT_EQ(gContexts.load(), 0) << "every library context was released";
    }
    static std::vector<std::u16string> keys(const CDeviceMonitor& m) {
        std::vector<std::u16string> out;
        for (const auto& [key, serial] : m.pairs()) out.push_back(key);
        return out;
    }
    // Posts a device change and waits for the rescan it causes.
    static void change(CDeviceMonitor& m) {
        const uint64_t before = m.rescans();
        ASSERT_TRUE(PostMessageW(m.window(), WM_DEVICECHANGE, 0, 0));
        ASSERT_TRUE(m.waitForRescans(before + 1, kEventBoundMs));
    }
};

TEST_F(MonitorTest, HotPlugOpensAndClosesOnlyTheDevicesPair) {
    ASSERT_TRUE(machine->unplug(kA));
    ASSERT_TRUE(machine->unplug(kB));
    install(machine);  // arrivals and removals reach the monitor's window
    CDeviceMonitor monitor(api);
    ASSERT_TRUE(monitor.Start());
    EXPECT_TRUE(monitor.pairs().empty()) << "no device at start";

    uint64_t seen = monitor.rescans();
    ASSERT_TRUE(machine->replug(kB));
    ASSERT_TRUE(monitor.waitForRescans(++seen, kEventBoundMs));
    EXPECT_EQ(keys(monitor), std::vector<std::u16string>{kB});
    EXPECT_TRUE(machine->commandLog(kB, false).empty());
    ASSERT_TRUE(machine->replug(kA));
    ASSERT_TRUE(monitor.waitForRescans(++seen, kEventBoundMs));
    EXPECT_EQ(keys(monitor), (std::vector<std::u16string>{kA, kB})) << "in device-name order";
    const auto before = monitor.pairs();

    // Processing can be switched on only while a service serves the device.
    HANDLE asio = CreateFileW(machine->interfacePath(kB, u"\\asio").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(asio, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    EXPECT_TRUE(DeviceIoControl(asio, IOCTL_ASIO_PROCESSING_ON, nullptr, 0, nullptr, 0, &got, nullptr));

    ASSERT_TRUE(machine->unplug(kA));
    ASSERT_TRUE(monitor.waitForRescans(++seen, kEventBoundMs));
    ASSERT_EQ(monitor.pairs().size(), 1u);
    EXPECT_EQ(monitor.pairs()[0], before[1]) << "B's pair is untouched";
    EXPECT_TRUE(DeviceIoControl(asio, IOCTL_ASIO_PROCESSING_OFF, nullptr, 0, nullptr, 0, &got, nullptr));
    EXPECT_TRUE(DeviceIoControl(asio, IOCTL_ASIO_PROCESSING_ON, nullptr, 0, nullptr, 0, &got, nullptr))
        << "B is still served";
    CloseHandle(asio);

    monitor.Stop();
    EXPECT_TRUE(monitor.pairs().empty());
    EXPECT_EQ(gContexts.load(), 0);
}

TEST_F(MonitorTest, AChangeThatChangesNothingKeepsPairsAndADeadAdapterIsReopened) {
    setDeviceNamespace(machine);  // no notifications: the test posts them
    CDeviceMonitor monitor(api);
    ASSERT_TRUE(monitor.Start());
    const auto first = monitor.pairs();
    ASSERT_EQ(first.size(), 2u);
    change(monitor);
    EXPECT_EQ(monitor.pairs(), first);

    // A's handles die under the pair (the device went and came back between
    // two scans): its ALIVE fails and the pair is opened again.
    ASSERT_TRUE(machine->unplug(kA));
    ASSERT_TRUE(machine->replug(kA));
    change(monitor);
    const auto second = monitor.pairs();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].first, kA);
    EXPECT_NE(second[0].second, first[0].second) << "reopened";
    EXPECT_EQ(second[1], first[1]);
    EXPECT_EQ(gContexts.load(), 4);
}

TEST_F(MonitorTest, AFailedStartUndoesWhatItOpened) {
    setDeviceNamespace(machine);
    CDeviceMonitor monitor(api);
    ASSERT_TRUE(monitor.Start());
    ASSERT_EQ(monitor.pairs().size(), 2u);
    // A second start finds its window made: it fails and closes everything.
    EXPECT_FALSE(monitor.Start());
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_OUT_OF_SEQUENCE);
    EXPECT_TRUE(monitor.pairs().empty());
    EXPECT_EQ(monitor.window(), nullptr);
    EXPECT_EQ(gContexts.load(), 0);
    EXPECT_TRUE(monitor.Start()) << "and it can start again";
}

TEST(ServiceSwitches, TheFirstSwitchCountsWithoutRegardToCase) {
    EXPECT_EQ(registrationSwitch({"-RegServer"}), "regserver");
    EXPECT_EQ(registrationSwitch({"/UNREGSERVERPERUSER"}), "unregserverperuser");
    EXPECT_EQ(registrationSwitch({"-Embedding", "-RegServer"}), "");
    EXPECT_EQ(registrationSwitch({"RegServer"}), "");
    EXPECT_EQ(registrationSwitch({}), "");
}

// ---- the program ----

using servicetest::Child;

class ServiceProgram : public ::testing::Test {
protected:
    std::string runtime;
    Child machineDaemon;

    void SetUp() override {
        runtime = ::testing::TempDir() + "service-runtime-" + std::to_string(::getpid());
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        machineDaemon.start({DEVSIM_DAEMON, "--exit-with-parent", "--ready-fd", "2"}, runtime);
        ASSERT_TRUE(machineDaemon.readUntil("ready"));
    }
    void TearDown() override {
        if (machineDaemon.pid > 0) {
            ::kill(machineDaemon.pid, SIGTERM);
            machineDaemon.wait();
        }
        std::filesystem::remove_all(runtime);
    }
    std::vector<std::string> leftInRuntime() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(runtime)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ServiceProgram, RunsOnePerUserAndStopsCleanlyOnSigterm) {
    Child service;
    // The pid file is private whatever the umask, also over one an earlier
    // daemon left with another mode.
    const std::string pidFile = runtime + "/" + kServiceName + ".pid";
    {
        std::ofstream left(pidFile);
        left << "1\n";
    }
    ::chmod(pidFile.c_str(), 0644);
    const mode_t umask = ::umask(0);
    service.start({SERVICE_PROGRAM}, runtime);
    ::umask(umask);
    ASSERT_TRUE(service.readUntil("Service started")) << service.text;
    struct stat info {};
    ASSERT_EQ(::stat(pidFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    std::ifstream written(pidFile);
    pid_t named = 0;
    EXPECT_TRUE(written >> named && named == service.pid);

    Child second;
    second.start({SERVICE_PROGRAM}, runtime);
    EXPECT_TRUE(second.readUntil("Service already running"));
    EXPECT_EQ(second.wait(), kExitAlreadyRunning);

    ::kill(service.pid, SIGTERM);
    EXPECT_TRUE(service.readUntil("Service stopped")) << service.text;
    EXPECT_EQ(service.wait(), 0);

    // Once it is gone another one may run, and SIGINT stops it too.
    Child third;
    third.start({SERVICE_PROGRAM}, runtime);
    ASSERT_TRUE(third.readUntil("Service started")) << third.text;
    ::kill(third.pid, SIGINT);
    EXPECT_TRUE(third.readUntil("Service stopped"));
    EXPECT_EQ(third.wait(), 0);
}

// A stop at any moment of the start, as the end of a session or Ctrl-C meets
// it, ends the service with 0; once the service and the device daemon have
// ended, nothing of theirs is left in the runtime folder (the pid file, the
// table of named objects the service shared).
TEST_F(ServiceProgram, AStopAtAnyMomentOfItsStartEndsItWithZeroAndLeavesNothing) {
    std::vector<int> moments(std::begin(suite_test::kEarlyStopMs), std::end(suite_test::kEarlyStopMs));
    moments.push_back(-1);  // once it runs
    for (const int ms : moments) {
        SCOPED_TRACE(ms < 0 ? std::string("SIGTERM once started") : "SIGTERM " + std::to_string(ms) + " ms after the start");
        Child service;
        const auto started = std::chrono::steady_clock::now();
        service.start({SERVICE_PROGRAM}, runtime);
        if (ms >= 0)
            EXPECT_TRUE(suite_test::holdsStopSignalsAt(service.pid, started + std::chrono::milliseconds(ms)));
        else
            ASSERT_TRUE(service.readUntil("Service started")) << service.text;
        ::kill(service.pid, SIGTERM);
        service.readUntil("stopped");
        EXPECT_EQ(service.wait(), kExitOk) << service.text;
        EXPECT_EQ(service.text.find("did not end within"), std::string::npos) << service.text;
        EXPECT_EQ(leftInRuntime(), std::vector<std::string>{"devsim.sock"});
    }
    ::kill(machineDaemon.pid, SIGTERM);
    EXPECT_EQ(machineDaemon.wait(), 0);
    EXPECT_EQ(leftInRuntime(), std::vector<std::string>{});
}

// Without a device daemon the service ends with its own status, which no
// shell takes for a signal's (ERROR_DEVICE_NOT_CONNECTED, 1167, would read
// as 143, the status of a death by SIGTERM).
TEST(ServiceStartUp, WithoutADeviceDaemonItEndsWithAStatusOfItsOwn) {
    const std::string runtime = ::testing::TempDir() + "service-alone-" + std::to_string(::getpid());
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    Child service;
    service.start({SERVICE_PROGRAM}, runtime);
    EXPECT_TRUE(service.readUntil("No device machine (1167)")) << service.text;
    EXPECT_EQ(service.wait(), kExitNoDeviceMachine);
    EXPECT_LT(kExitNoDeviceMachine, 126);
    EXPECT_TRUE(std::filesystem::is_empty(runtime));
    std::filesystem::remove_all(runtime);
}

// A stop while the start-up is held up (here by a device machine that takes
// the connection and never answers, as a device or the library's preset file
// can hold it) ends the daemon anyway, soon and cleanly: no "Service started",
// exit 0, no pid file left, and not through the forced end of a stop that
// overran its time.
TEST(ServiceStartUp, ASigtermWhileTheStartUpIsHeldUpEndsIt) {
    const std::string runtime = ::testing::TempDir() + "service-held-" + std::to_string(::getpid());
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = runtime + "/devsim.sock";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);

    Child service;
    service.start({SERVICE_PROGRAM}, runtime);
    // The daemon has connected and waits for the machine's answer.
    pollfd p{silent, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, int(suite_test::kEventBound.count())), 1);
    const int connection = ::accept4(silent, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    const std::string pidFile = runtime + "/" + kServiceName + ".pid";
    ASSERT_TRUE(suite_test::waitUntil([&] { return std::filesystem::exists(pidFile); }));
    ::kill(service.pid, SIGTERM);
    EXPECT_TRUE(service.readUntil("Service stopped while starting")) << service.text;
    EXPECT_EQ(service.wait(), 0) << service.text;
    EXPECT_EQ(service.text.find("Service started"), std::string::npos) << service.text;
    EXPECT_EQ(service.text.find("did not end within"), std::string::npos) << service.text;
    EXPECT_FALSE(std::filesystem::exists(pidFile));
    ::close(connection);
    ::close(silent);
    std::filesystem::remove_all(runtime);
}

// A pid file the daemon cannot write is said: a later stop could not find it.
TEST_F(ServiceProgram, APidFileThatCannotBeWrittenIsSaid) {
    const std::string pidFile = runtime + "/" + kServiceName + ".pid";
    std::filesystem::create_directory(pidFile);
    Child service;
    service.start({SERVICE_PROGRAM}, runtime);
    ASSERT_TRUE(service.readUntil("Service started")) << service.text;
    EXPECT_NE(service.text.find("Service could not write " + pidFile), std::string::npos) << service.text;
    ::kill(service.pid, SIGTERM);
    EXPECT_TRUE(service.readUntil("Service stopped")) << service.text;
    EXPECT_EQ(service.wait(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(pidFile));
}

TEST_F(ServiceProgram, RegistrationWritesTheAppIdAndStopsARunningDaemon) {
    Child service;
    service.start({SERVICE_PROGRAM}, runtime);
    ASSERT_TRUE(service.readUntil("Service started")) << service.text;

    Child registration;
    registration.start({SERVICE_PROGRAM, "/RegServer"}, runtime);
    EXPECT_EQ(registration.wait(), 0);
    EXPECT_TRUE(service.readUntil("Service stopped")) << "registering stops the running daemon";
    EXPECT_EQ(service.wait(), 0);

    using platform::RegKey;
    namespace reg = platform::reg;
    RegKey key;
    ASSERT_EQ(reg::openKey(RegKey::classesRoot(), std::string("AppID\\") + kAppId, key), platform::ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(reg::getStringUtf8(key, "", text), platform::ERROR_SUCCESS);
    EXPECT_EQ(text, "service");
    RegKey exe;
    ASSERT_EQ(reg::openKey(RegKey::classesRoot(), "AppID\\service.EXE", exe), platform::ERROR_SUCCESS);
    EXPECT_EQ(reg::getStringUtf8(exe, "AppID", text), platform::ERROR_SUCCESS);
    EXPECT_EQ(text, kAppId);

    Child unreg;
    unreg.start({SERVICE_PROGRAM, "-unregserver"}, runtime);
    EXPECT_EQ(unreg.wait(), 0);
    EXPECT_NE(reg::openKey(RegKey::classesRoot(), std::string("AppID\\") + kAppId, key), platform::ERROR_SUCCESS);
}

}  // namespace
