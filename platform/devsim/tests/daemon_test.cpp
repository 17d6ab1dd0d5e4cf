// The machine shared through its daemon: the daemon and the tool are the
// binaries this build made; other processes are forked stand-ins.
#include <platform/devsim/Daemon.h>
#include <platform/devsim/TwoChannelCodes.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/Ks.h>
#include <platform/win32/Windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <suite_test_paths.h>
#include <suite_held_start.h>
#include <suite_wait.h>

// Passed to posix_spawn, so the daemon and the tool inherit this process's runtime folder and find
// the same socket.
extern char** environ;

using namespace platform::devsim;
using namespace platform::win32;

namespace {

// How long a wait for an event that is expected to come may take.
using suite_test::kEventBoundMs;

const char16_t kId[] = u"USB\\VID_0E1B&PID_0400\\D1";

// Reaps a process within 10 s, killing it after that; its exit status or -1.
int reap(pid_t pid) {
    // A pidfd becomes readable when its process ends, which gives the wait a time limit that
    // waitpid lacks.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{fd, POLLIN, 0};
    // Also kills when no pidfd could be had, so the waitpid below can't block on a process that
    // goes on running.
    if (fd < 0 || ::poll(&p, 1, 10000) != 1) ::kill(pid, SIGKILL);
    if (fd >= 0) ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An end by signal gives -1, so a killed process isn't mistaken for one that exited with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The arguments are taken by value because argv points into their writable storage. The program
// needs its path, since posix_spawn doesn't search PATH.
pid_t spawn(std::vector<std::string> args, int keepFd = -1) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    pid_t pid = -1;
    // posix_spawn returns its error instead of setting errno, and pid can't be relied on after a
    // failure, hence the reset to -1.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    (void)keepFd;
    return pid;
}

// Returns the tool's exit status, or -1 if it couldn't run or was killed. The command is cut at
// each space without quoting, so "power X off" gives three arguments.
int runTool(const std::string& command) {
    std::vector<std::string> args{DEVSIM_TOOL};
    for (size_t start = 0, end; start < command.size(); start = end + 1) {
        end = command.find(' ', start);
        if (end == std::string::npos) end = command.size();
        args.push_back(command.substr(start, end - start));
    }
    const pid_t pid = spawn(args);
    return pid < 0 ? -1 : reap(pid);
}

// Starts the daemon binary (stepped) and waits, at most 10 s, for its "ready".
struct DaemonProcess {
    // Stays -1 when the daemon didn't start, which the tests check first; the destructor then has
    // nothing to end.
    pid_t pid = -1;
    // builtIn: no device file, the daemon's own device.
    explicit DaemonProcess(const std::string& moreDevices = "", bool builtIn = false) {
        // The process's own folder: tests running side by side never share the file.
        const std::string devices = std::string(std::getenv("LUMIVEX_RUNTIME_DIR")) + "/daemon_devices.txt";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the daemon is started. Extra devices follow as further lines.
        std::ofstream(devices) << "USB\\VID_0E1B&PID_0400\\D1|Shared 8|8|1\n" << moreDevices;
        // Made without close-on-exec, so the write end survives into the daemon under the number
        // given with --ready-fd.
        int ready[2];
        if (::pipe(ready) != 0) return;
        std::vector<std::string> args{DEVSIM_DAEMON, "--stepped", "--exit-with-parent", "--ready-fd",
                                      std::to_string(ready[1])};
        if (!builtIn) args.insert(args.end(), {"--devices", devices});
        pid = spawn(args);
        ::close(ready[1]);
        // The parent's copy of the write end is already closed, so a daemon that dies early ends
        // the poll through end of file instead of using up the 10 s.
        pollfd p{ready[0], POLLIN, 0};
        char line[8]{};
        // An end of file also makes poll return 1; the check for six bytes tells it from a real
        // ready line.
        if (pid < 0 || ::poll(&p, 1, 10000) != 1 || ::read(ready[0], line, 6) != 6) {
            if (pid > 0) reap(pid);
            pid = -1;
        }
        ::close(ready[0]);
    }
    // Runs after a failed ASSERT too, as that merely returns from the test. The daemon is asked to
    // quit through the tool, and reap kills it if it doesn't.
    ~DaemonProcess() {
        if (pid > 0) {
            runTool("quit");
            reap(pid);
        }
    }
};

// The child leaves by _exit, so it doesn't run the parent's exit handlers or flush its copied
// output buffers. What body returns is the status that reap reports.
pid_t forkChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

// Connects to the daemon; the ASIO path of its one device, empty (with a
// failure) when it serves none or more.
std::u16string connectToItsOneDevice() {
    // ADD_FAILURE is used because gtest's ASSERT macros need a function returning void; callers
    // check for an empty path.
    std::string message;
    if (!connectToDaemon(message)) {
        ADD_FAILURE() << message;
        return {};
    }
    const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
    if (list.size() != 1u) {
        ADD_FAILURE() << list.size() << " devices";
        return {};
    }
    // The last five characters are replaced by the five of "\asio", which turns the listed
    // interface's path into that of the same device's control interface.
    return list[0].path.substr(0, list[0].path.size() - 5) + u"\\asio";
}

// Opened for overlapped use, so WriteFile and ReadFile can return with the transfer pending.
HANDLE openDevice(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// Started with no device file, the daemon's own device must be one the
// multi-channel driver groups: it takes only information words of 2 and up.
// It is the USB product of the device file's multi-channel device, by which
// Lumivex chooses its device at start-up.
TEST(Daemon, TheBuiltInDeviceIsOneTheMultiChannelDriverTakes) {
    std::string product;  // "USB\VID_...&PID_...&MI_..", the id without its serial
    {
        std::ifstream file(STUDIO_DEVICES);
        for (std::string line; std::getline(file, line) && product.empty();) {
            // Takes the first device line that is neither blank, a comment nor a DAC.
            if (line.empty() || line[0] == '#' || line.ends_with("|dac")) continue;
            // From "USB\A&B\S1|Name|8" the first field is "USB\A&B\S1", and cutting at its last
            // backslash leaves "USB\A&B".
            product = line.substr(0, line.find('|'));
            if (const auto serial = product.rfind('\\'); serial != std::string::npos) product.erase(serial);
        }
    }
    ASSERT_NE(product.find("PID_"), std::string::npos) << "no multi-channel device in " << STUDIO_DEVICES;
    DaemonProcess daemon("", true);
    ASSERT_GT(daemon.pid, 0);
    const std::u16string asio = connectToItsOneDevice();
    ASSERT_FALSE(asio.empty());
    {
        const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
        ASSERT_EQ(list.size(), 1u);
        // Widened character by character, which is right for an ASCII id.
        const std::u16string wide(product.begin(), product.end());
        // The backslash makes the product match as a whole, so a longer id that just begins the
        // same way fails.
        EXPECT_TRUE(list[0].instanceId.starts_with(wide + u"\\"));
        EXPECT_EQ(list[0].hardwareId, wide);
    }
    HANDLE h = openDevice(asio);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint32_t word = 0;
    DWORD got = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_ASIO_GET_INFO_WORD, nullptr, 0, &word, sizeof word, &got, nullptr));
    EXPECT_EQ(got, 4u);
    EXPECT_GE(word, 2u);
    CloseHandle(h);
    disconnectFromDaemon();
}

// Files opened and closed on one thread while another replaces the
// connection (as the service does when the daemon comes back): the old
// connection ends without a frame of its late files reaching a descriptor
// the process has reused, and the new one serves.
TEST(Daemon, FilesClosedWhileTheConnectionIsReplacedGoNowhereElse) {
    DaemonProcess daemon;
    ASSERT_GT(daemon.pid, 0);
    const std::u16string asio = connectToItsOneDevice();
    ASSERT_FALSE(asio.empty());
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::thread user([&] {
        while (!done.load()) {
            HANDLE h = openDevice(asio);
            // An open may fail while the connection is being swapped, so a failure here is not an
            // error; the count shows that some got through.
            if (h != INVALID_HANDLE_VALUE) {
                ++opened;
                CloseHandle(h);
            }
        }
    });
    // Twenty replacements, and more until the other thread has opened a
    // file in between (a busy machine may not run it for a while).
    const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
    // With a file opened by round 5 it still runs all 20; with none by then it goes on until one
    // is opened or the time is up.
    for (int n = 0; n < 20 || (opened.load() == 0 && std::chrono::steady_clock::now() < end); ++n) {
        std::string message;
        // EXPECT, not ASSERT: returning from here would destroy a thread that is still joinable,
        // which ends the process.
        EXPECT_TRUE(connectToDaemon(message)) << message;
    }
    done = true;
    // Joined before the counters and path it uses by reference go out of scope.
    user.join();
    EXPECT_GT(opened.load(), 0);
    EXPECT_EQ(deviceNamespace()->interfaces(kAudioInterfaceClass).size(), 1u);
    disconnectFromDaemon();
}

TEST(Daemon, AClientQueriesAndStreamsThroughTheDaemon) {
    DaemonProcess daemon;
    ASSERT_GT(daemon.pid, 0);
    const std::u16string asio = connectToItsOneDevice();
    ASSERT_FALSE(asio.empty());
    HANDLE h = openDevice(asio);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    RateRange range{};
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_ASIO_GET_RATE_RANGE, nullptr, 0, &range, sizeof range, &got, nullptr));
    // Two 32-bit rates make the 8 bytes.
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(range.highest, 1536000u);
    std::byte probe[6];
    // Six bytes are too few for the device's name, so this checks that an error of the daemon's
    // device arrives as the last error here.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_ASIO_GET_DEVICE_NAME, nullptr, 0, probe, 6, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);

    {
        // Transfers are handed over without waiting: one the device refuses
        // (no stream yet) fails through its completion.
        uint32_t early[4] = {};
        OVERLAPPED o{};
        o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Pending, although the device will refuse it: submit() doesn't wait for an answer. The
        // refusal shows up in GetOverlappedResult below, which waits for the completion.
        EXPECT_FALSE(WriteFile(h, early, sizeof early, nullptr, &o));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
        EXPECT_FALSE(GetOverlappedResult(h, &o, &got, TRUE));
        EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
        CloseHandle(o.hEvent);
    }
    // From here the stream is set up step by step: acquire, rate, open, start. The write above was
    // refused for want of it.
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_ASIO_ACQUIRE, nullptr, 0, nullptr, 0, &got, nullptr));
    const uint32_t rate = 48000;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_ASIO_SET_SAMPLE_RATE, &rate, 4, nullptr, 0, &got, nullptr));
    const StreamOpenRecord open{16, 1, 1, 0, kSampleFormatPcm};
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_ASIO_OPEN_STREAM, &open, sizeof open, nullptr, 0, &got, nullptr));
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_ASIO_START_STREAM, nullptr, 0, nullptr, 0, &got, nullptr));
    // Sixteen times eight 32-bit words, 512 bytes in each direction.
    std::vector<uint32_t> ramp(16 * 8), back(16 * 8);
    // The multiplier is odd, so all 128 words differ and a shifted or swapped sample would show in
    // the comparison.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint32_t>(i * 0x01000193u);
    OVERLAPPED w{}, r{};
    w.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    r.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Both transfers are queued before the daemon, started with --stepped, is told to step. The
    // command follows them on the same connection, so the daemon has them when it runs.
    EXPECT_FALSE(WriteFile(h, ramp.data(), static_cast<DWORD>(ramp.size() * 4), nullptr, &w));
    EXPECT_FALSE(ReadFile(h, back.data(), static_cast<DWORD>(back.size() * 4), nullptr, &r));
    std::string answer;
    ASSERT_TRUE(sendDaemonCommand("step", answer)) << answer;
    EXPECT_EQ(answer, "1\n");
    EXPECT_TRUE(GetOverlappedResult(h, &w, &got, TRUE));
    EXPECT_TRUE(GetOverlappedResult(h, &r, &got, TRUE));
    EXPECT_EQ(got, ramp.size() * 4);
    // The device hands back in the same step what was written to it.
    EXPECT_EQ(back, ramp);
    CloseHandle(w.hEvent);
    CloseHandle(r.hEvent);
    CloseHandle(h);
    disconnectFromDaemon();
    // Run after this client has disconnected: the refused commands exit with 1, and the list that
    // follows shows that the daemon still serves.
    EXPECT_EQ(runTool("power " + std::string("USB\\VID_0E1B&PID_0400\\D1") + " sideways"), 1) << "a bad command fails";
    EXPECT_EQ(runTool("step many"), 1) << "and leaves the daemon serving";
    EXPECT_EQ(runTool("list"), 0);
}

// The service's stand-in: answers commands 4 and 5 until told to quit.
int serviceProcess(const std::u16string& oaproc) {
    // The exit code names the step that failed: 10 connecting, 11 opening or registering, 12 the
    // wait. The parent sees it through reap.
    std::string message;
    if (!connectToDaemon(message)) return 10;
    HANDLE proc = openDevice(oaproc);
    // Auto-reset, so each signal releases one wait. The two named events are manual-reset and stay
    // set, so a process that comes to wait later still gets through.
    HANDLE command = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, u"DaemonTestQuit");
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"DaemonTestServiceReady");
    // The handle is passed as an 8-byte value, the size at which RemoteFile::control recognises it
    // and puts a token in its place.
    const uint64_t value = reinterpret_cast<uintptr_t>(command);
    DWORD got = 0;
    if (proc == INVALID_HANDLE_VALUE || !DeviceIoControl(proc, IOCTL_PROC_REGISTER_EVENT, &value, 8, nullptr, 0, &got, nullptr))
        return 11;
    // Signalled after the registration, so the panel's first command can't come before the service
    // is listening.
    SetEvent(ready);
    // Holds the record of the last SET, and a GET is answered with it; that is how the panel gets
    // back what it sent.
    std::vector<std::byte> selected(16);
    // Quit comes first because the wait reports the lowest signalled index, so it wins over a
    // waiting command.
    HANDLE both[] = {quit, command};
    for (;;) {
        const DWORD w = WaitForMultipleObjects(2, both, FALSE, kEventBoundMs);
        if (w == WAIT_OBJECT_0) return 0;
        if (w != WAIT_OBJECT_0 + 1) return 12;
        uint32_t c = 0;
        // A wake-up without a command to fetch is no failure; the loop waits again.
        if (!DeviceIoControl(proc, IOCTL_PROC_GET_COMMAND, nullptr, 0, &c, 4, &got, nullptr) || got != 4) continue;
        bool ok = false;
        if (c == kSetParameter)
            ok = DeviceIoControl(proc, IOCTL_PROC_GET_PARAMETER_TO_SET, nullptr, 0, selected.data(), 16, &got, nullptr) && got == 16;
        else if (c == kGetParameter)
            ok = DeviceIoControl(proc, IOCTL_PROC_PUT_PARAMETER_ANSWER, selected.data(), 16, nullptr, 0, &got, nullptr);
        // Every fetched command is closed as done or failed; one that is neither SET nor GET
        // leaves ok false and is reported as failed.
        DeviceIoControl(proc, ok ? IOCTL_PROC_COMMAND_DONE : IOCTL_PROC_COMMAND_FAILED, &c, 4, nullptr, 0, &got, nullptr);
    }
}

// The panel's stand-in: a SET then a GET on the control interface.
int panelProcess(const std::u16string& asio) {
    // Exit codes 20 to 24 tell the steps apart: waiting for the service, connecting, the SET, the
    // GET and the comparison.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"DaemonTestServiceReady");
    if (WaitForSingleObject(ready, kEventBoundMs) != WAIT_OBJECT_0) return 20;
    std::string message;
    if (!connectToDaemon(message)) return 21;
    HANDLE h = CreateFileW(asio.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // The float's bytes are little-endian: 00 00 20 C1 is 0xC1200000, that is -1.25 times 8.
    const uint8_t record[12] = {4, 0, 0, 0, 0, 0, 0x20, 0xC1, 0, 0, 0, 0};  // id 4, -10.0f
    uint8_t answer[12]{};
    DWORD got = 0;
    if (!DeviceIoControl(h, IOCTL_ASIO_SET_OUTPUT_PARAMETER, record, 12, nullptr, 0, &got, nullptr)) return 22;
    if (!DeviceIoControl(h, IOCTL_ASIO_GET_OUTPUT_PARAMETER, nullptr, 0, answer, 12, &got, nullptr) || got != 12) return 23;
    CloseHandle(h);
    return std::memcmp(answer, record, 12) == 0 ? 0 : 24;
}

// The value given to PostQuitMessage ends up as the process's exit code: 0 for the arrival, 30 for
// the timer.
LRESULT hostProc(HWND, UINT message, WPARAM w, LPARAM) {
    if (message == WM_DEVICECHANGE && w == DBT_DEVICEARRIVAL) PostQuitMessage(0);
    if (message == WM_TIMER) PostQuitMessage(30);  // no replug arrived within the limit
    return 0;
}

// The host's stand-in: a hidden window that waits for a device arrival.
int hostProcess() {
    std::string message;
    if (!connectToDaemon(message)) return 31;
    WNDCLASSEXW wc;
    wc.lpfnWndProc = hostProc;
    wc.lpszClassName = u"VARN_EX_AUDIO_DEVICE";
    RegisterClassExW(&wc);
    HWND window = CreateWindowExW(0, u"VARN_EX_AUDIO_DEVICE", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The size is three 4-byte fields, a 16-byte GUID and one UTF-16 unit, 30 bytes rounded up to
    // 32 for alignment.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{32, DBT_DEVTYP_DEVICEINTERFACE, 0, {0x04, 0xAD, 0x94, 0x69, 0xEF, 0x93, 0xD0, 0x11,
                                                                             0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}, {0}};
    if (RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) == nullptr) return 32;
    // Ends the message loop after 10 s, so a replug that doesn't arrive gives a status and not a
    // hang.
    SetTimer(window, 1, 10000, nullptr);
    // Set once the window is registered, so the parent's unplug and plug come when notifications
    // can already reach it.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"DaemonTestHostReady");
    SetEvent(ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    // GetMessageW returned 0 for WM_QUIT, whose wParam is the value given to PostQuitMessage.
    return static_cast<int>(msg.wParam);
}

TEST(Daemon, HostServiceAndPanelInThreeProcessesShareTheMachine) {
    DaemonProcess daemon;
    ASSERT_GT(daemon.pid, 0);
    std::u16string base;
    {
        std::string message;
        ASSERT_TRUE(connectToDaemon(message)) << message;
        const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
        // Disconnected before the forks below: fork copies just the calling thread, so a child
        // would inherit a connection without its reader. Each child makes its own.
        disconnectFromDaemon();
        ASSERT_EQ(list.size(), 1u);
        base = list[0].path.substr(0, list[0].path.size() - 5);
    }
    // Created before the children start and held to the end, so the names refer to the same events
    // whichever process gets there first.
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, u"DaemonTestQuit");
    HANDLE hostReady = CreateEventW(nullptr, TRUE, FALSE, u"DaemonTestHostReady");
    const pid_t service = forkChild([&] { return serviceProcess(base + u"\\oaproc"); });
    const pid_t panel = forkChild([&] { return panelProcess(base + u"\\asio"); });
    const pid_t host = forkChild([] { return hostProcess(); });
    // The panel is reaped first; its success shows that the service had registered and answered
    // both commands.
    EXPECT_EQ(reap(panel), 0) << "the panel got back the record it set";
    // The replug must not begin before the host's window is listening.
    ASSERT_EQ(WaitForSingleObject(hostReady, kEventBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(runTool("unplug USB\\VID_0E1B&PID_0400\\D1"), 0);
    EXPECT_EQ(runTool("plug USB\\VID_0E1B&PID_0400\\D1"), 0);
    EXPECT_EQ(reap(host), 0) << "the replug reached the host's window";
    // Sent last, as the service has to outlive the panel; being manual-reset, it stays set until
    // the service looks.
    SetEvent(quit);
    EXPECT_EQ(reap(service), 0);
    CloseHandle(quit);
    CloseHandle(hostReady);
}

}  // namespace

namespace {

TEST(Daemon, TheToolPlugsAndPowersTheDac) {
    const std::string id = "USB\\VID_0E1B&PID_0312&MI_00\\D2";
    // Appended to the 8-channel device's line, so the daemon serves two devices and the DAC is the
    // second in the list.
    DaemonProcess daemon(id + "|Shared DAC|dac\n");
    ASSERT_GT(daemon.pid, 0);
    std::string message;
    ASSERT_TRUE(connectToDaemon(message)) << message;
    auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].hardwareId, kTwoChannelHardwareId);
    // Its filter is published in the render class too, and opens there.
    const auto render = deviceNamespace()->interfaces(KSCATEGORY_RENDER);
    ASSERT_EQ(render.size(), 1u);
    EXPECT_EQ(render[0].state, InterfaceState::active);
    // The same device is listed under both classes, so the instance ids must agree though the
    // interfaces differ.
    EXPECT_EQ(render[0].instanceId, list[1].instanceId);
    HANDLE filter = CreateFileW(render[0].path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(filter, INVALID_HANDLE_VALUE);
    CloseHandle(filter);
    const std::u16string asio = list[1].path.substr(0, list[1].path.size() - 5) + u"\\asio";
    HANDLE h = CreateFileW(asio.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const uint32_t rate = 176400;
    uint32_t changed = 0;
    DWORD got = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_2CH_QUERY, &rate, 4, &changed, 4, &got, nullptr));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(changed, 1u);

    EXPECT_EQ(runTool("power " + id + " off"), 0);
    // Starts as TRUE, so the FALSE expected below proves that the call wrote it.
    BOOL on = TRUE;
    EXPECT_TRUE(GetDevicePowerState(h, &on));
    EXPECT_FALSE(on);
    EXPECT_EQ(runTool("power " + id + " on"), 0);
    EXPECT_EQ(runTool("unplug " + id), 0);
    // runTool returns after the tool has ended, so the change has been carried out when the list
    // is asked for.
    EXPECT_EQ(deviceNamespace()->interfaces(kAudioInterfaceClass).size(), 1u);
    // The handle opened before the unplug is used again on purpose: it must fail, with the
    // daemon's error as the last error.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_2CH_QUERY, &rate, 4, &changed, 4, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(runTool("plug " + id), 0);
    EXPECT_EQ(deviceNamespace()->interfaces(kAudioInterfaceClass).size(), 2u);
    CloseHandle(h);
    disconnectFromDaemon();
}

// A runtime folder the daemon cannot keep private is refused with the folder
// and what is wrong with it, and the daemon ends with status 1.
TEST(Daemon, ARefusedRuntimeFolderIsNamedWithItsFault) {
    // The process id keeps runs side by side from using the same folder.
    const std::string base = ::testing::TempDir() + "devsimd-refused-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    const std::string open = base + "/open", file = base + "/file", link = base + "/link", foreign = base + "/foreign";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // Set with chmod, because the mode given to mkdir is reduced by the umask and the expected
    // message names 0755 exactly.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    std::ofstream(file) << "not a folder\n";
    // The link leads to a folder with a fault of its own, so the expected text shows that the link
    // itself was noticed.
    ASSERT_EQ(::symlink(open.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0) << "the suite runs as root";
    struct Case {
        std::string folder, fault;
    };
    const Case cases[] = {
        {open, "mode 0755 lets group or others in"},
        {file, "not a folder"},
        {link, "a symbolic link"},
        {foreign, "owned by user 65534, not by this user (" + std::to_string(::getuid()) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::vector<std::string> environment;
        // The variable is replaced in a copy of the environment, so this process keeps its own
        // folder. The old entry is left out, as two entries would leave it open which one counts.
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "LUMIVEX_RUNTIME_DIR=", 20) != 0) environment.emplace_back(*e);
        environment.push_back("LUMIVEX_RUNTIME_DIR=" + c.folder);
        std::vector<char*> envp;
        // Pointers are taken once the vector is complete: growing it moves the strings, and short
        // ones keep their characters inside the object.
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = DEVSIM_DAEMON, parentDeath = "--exit-with-parent";
        char* argv[] = {program.data(), parentDeath.data(), nullptr};
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(err[1]);
        std::string text;
        char buffer[512];
        // Reads until end of file, which can come because the parent's write end was closed above.
        // Draining before reap also means a long message can't block the daemon on a full pipe.
        for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        ::close(err[0]);
        EXPECT_EQ(reap(pid), 1);
        EXPECT_NE(text.find("runtime folder is refused"), std::string::npos) << text;
        // The colon ties the message to this folder and not to one whose name just begins the same
        // way.
        EXPECT_NE(text.find(c.folder + ":"), std::string::npos) << text;
        EXPECT_NE(text.find(c.fault), std::string::npos) << text;
    }
    ::unlink(link.c_str());
    ::unlink(file.c_str());
    ::rmdir(open.c_str());
    ::rmdir(foreign.c_str());
    ::rmdir(base.c_str());
}

// SIGTERM (the end of the user's session) ends the daemon at once and in
// order (exit code 0), idle and while a client holds a device open.
TEST(Daemon, SigtermEndsItIdleAndWithAClientsDeviceOpen) {
    for (const bool withClient : {false, true}) {
        SCOPED_TRACE(withClient ? "a client's device open" : "idle");
        DaemonProcess daemon;
        ASSERT_GT(daemon.pid, 0);
        HANDLE h = INVALID_HANDLE_VALUE;
        if (withClient) {
            const std::u16string asio = connectToItsOneDevice();
            ASSERT_FALSE(asio.empty());
            h = openDevice(asio);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
        }
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(daemon.pid, SIGTERM), 0);
        EXPECT_EQ(reap(daemon.pid), 0);  // killed after 10 s: -1
        // Already reaped, so the destructor must not send quit or wait for this pid again.
        daemon.pid = -1;
        // A figure, not a verdict: its own end (status 0 above) is the promise.
        ::testing::Test::RecordProperty(
            withClient ? "ms_to_end_with_client" : "ms_to_end",
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
                               .count()));
        // Closed after the daemon has gone, so this also goes through closing a file whose
        // connection is lost.
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (withClient) disconnectFromDaemon();
    }
}

// A stop at any moment from the first instruction (its launcher's, which
// holds both signals, then the daemon's while its libraries load and before
// it listens) ends the daemon in order: exit 0 and no socket left behind.
TEST(Daemon, AStopAtAnyMomentOfItsStartEndsItInOrder) {
    const std::string socket = daemonSocketPath();
    std::vector<int> moments(std::begin(suite_test::kEarlyStopMs), std::end(suite_test::kEarlyStopMs));
    // Negative stands for no fixed delay: that round waits for the ready line instead.
    moments.push_back(-1);  // once it serves
    for (const int signal : {SIGTERM, SIGINT})
        for (const int ms : moments) {
            SCOPED_TRACE(std::string(signal == SIGTERM ? "SIGTERM" : "SIGINT") + " after " +
                         (ms < 0 ? std::string("ready") : std::to_string(ms) + " ms"));
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            // Taken before the spawn, so the delays count from the launch and include the time
            // spawning takes.
            const auto started = std::chrono::steady_clock::now();
            // Started directly, because DaemonProcess returns only after the ready line, too late
            // for the early moments.
            const pid_t pid = spawn({DEVSIM_DAEMON, "--stepped", "--exit-with-parent", "--ready-fd",
                                     std::to_string(ready[1])});
            ::close(ready[1]);
            ASSERT_GT(pid, 0);
            if (ms >= 0) {
                EXPECT_TRUE(suite_test::holdsStopSignalsAt(pid, started + std::chrono::milliseconds(ms)));
            } else {
                pollfd p{ready[0], POLLIN, 0};
                char line[8]{};
                EXPECT_TRUE(::poll(&p, 1, kEventBoundMs) == 1 && ::read(ready[0], line, 6) == 6);
            }
            ::close(ready[0]);
            ::kill(pid, signal);
            EXPECT_EQ(reap(pid), 0);
            // Checked after reap, when the daemon has ended and had its chance to remove the
            // socket; access failing means the file is gone.
            EXPECT_NE(::access(socket.c_str(), F_OK), 0) << socket << " left behind";
        }
}

}  // namespace
