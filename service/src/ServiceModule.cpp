#include <service/ServiceModule.h>

#include <service/DeviceMonitor.h>

#include <mastrix/chain/PresetFile.h>

#include <platform/devsim/AsioCodes.h>
#include <platform/devsim/Daemon.h>
#include <platform/files/SafeFiles.h>
#include <platform/registry/Registry.h>
#include <platform/threads/StopSignals.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/UserNamespace.h>
#include <platform/win32/Windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace varn_service {

using namespace platform::win32;
namespace reg = platform::reg;
using platform::RegKey;

namespace {

constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr char16_t kInstanceMutex[] = u"Local\\VarnExAudioDeviceAsio_Service";
constexpr DWORD kStopWaitMs = 15000;
// Blocks larger than this are mapped from the system on their own.
constexpr int kLargestHeapBlock = 128 * 1024;

bool syslogPresent() {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string pidFilePath() {
    const std::string folder = userNamespaceFolder();
    return folder.empty() ? std::string() : folder + "/" + kServiceName + ".pid";
}

// The per-user instance mutex: owned by the running daemon's main thread.
HANDLE openInstanceMutex() { return CreateMutexW(nullptr, FALSE, kInstanceMutex); }

// Stops a daemon of this user that is running: SIGTERM to the process that
// holds the instance mutex, then a wait for it to let go.
bool stopRunningDaemon() {
    HANDLE m = openInstanceMutex();
    if (m == nullptr) {
        reportEvent("Could not open Service Manager");
        return false;
    }
    DWORD w = WaitForSingleObject(m, 0);
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED_0) {  // none runs
        ReleaseMutex(m);
        CloseHandle(m);
        return true;
    }
    long pid = 0;
    std::ifstream file(pidFilePath());
    if (!(file >> pid) || pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
        reportEvent("Could not open service");
        CloseHandle(m);
        SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
        return false;
    }
    w = WaitForSingleObject(m, kStopWaitMs);
    const bool stopped = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED_0;
    if (stopped)
        ReleaseMutex(m);
    else
        reportEvent("Could not stop service");
    CloseHandle(m);
    if (!stopped) SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return stopped;
}

// The remastering library reads its preset data file from the working
// folder. A service started elsewhere (by hand, or by a unit without its
// working folder) looks beside its program and works from there; without
// the file, the presets that use it play without their reverb.
constexpr char kPresetFile[] = "mastrixG.bin";

// How long a stop may take before the process is ended regardless.
constexpr std::chrono::milliseconds kStopGrace{4000};
// How long a stop that comes during the start-up waits for the start-up to
// reach its next step. Devices and the remastering library (reading its
// preset data file for every chain of every device) cannot be interrupted;
// until the start-up ends nothing plays through the service, so nothing is
// lost when the process ends without waiting for them.
constexpr std::chrono::milliseconds kStartStopGrace{1500};

// Whether a regular file under the library's limit sits at the path (a
// folder, a pipe or a device there is not taken for the data file, and the
// check never blocks on a pipe); why not in *why, empty when nothing is there.
bool isPresetFile(const std::string& path, std::string* why) {
    platform::files::FileRefusal refusal{};
    const int fd = platform::files::openRegularFile(path, mastrix::kMostPresetFileBytes, &refusal);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (refusal != platform::files::FileRefusal::notFound) *why = platform::files::describe(refusal);
    return false;
}

// Finds the data file and says once what it found: nothing when it is in the
// working folder; one line when it is taken from beside the program, or
// when none is read, with what stood where.
void findPresetFile() {
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    std::string whyHere;
    if (isPresetFile(kPresetFile, &whyHere)) return;
    const std::string inHere = (here / kPresetFile).string();
    const std::string hereText = whyHere.empty() ? "none in the working folder (" + here.string() + ")"
                                                 : inHere + " " + whyHere + " and is not read";
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    std::string besideText = "none beside the program";
    if (!error) {
        const auto folder = program.parent_path();
        const std::string beside = (folder / kPresetFile).string();
        std::string whyBeside;
        if (isPresetFile(beside, &whyBeside)) {
            if (::chdir(folder.c_str()) == 0) {
                reportEvent("Preset data file " + beside + " found beside the program" +
                            (whyHere.empty() ? std::string() : " (" + hereText + ")"));
                return;
            }
            whyBeside = std::string("is beside the program, whose folder cannot be entered (") + std::strerror(errno) + ")";
        }
        if (!whyBeside.empty()) besideText = beside + " " + whyBeside;
    }
    reportEvent(std::string("Warning: no preset data file ") + kPresetFile + " is read (" + hereText + "; " + besideText +
                "); presets with reverb play without it");
}

// The device daemon may restart under a running service: its devices go
// with it, and come back when this process has connected again. The device
// monitor hears both as device changes and rescans.
class MachineWatch {
public:
    explicit MachineWatch(bool connected) : watching_(connected) {}
    void check() {
        if (!watching_) return;
        if (!lost_ && platform::devsim::daemonConnectionLost()) {
            lost_ = true;
            reportEvent("The device machine went away; waiting for it to come back");
            broadcastDeviceInterfaceChange(DBT_DEVICEREMOVECOMPLETE, platform::devsim::kAudioInterfaceClass);
        }
        if (!lost_) return;
        std::string message;
        if (!platform::devsim::ensureDaemonConnection(message)) return;
        lost_ = false;
        reportEvent("The device machine is back");
        broadcastDeviceInterfaceChange(DBT_DEVICEARRIVAL, platform::devsim::kAudioInterfaceClass);
    }

private:
    bool watching_;
    bool lost_ = false;
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

void reportEvent(const std::string& text) {
    static const bool toSyslog = syslogPresent();
    // Under the service manager's journal standard error is the journal
    // itself: one copy is enough there.
    static const bool toStderr = !toSyslog || std::getenv("JOURNAL_STREAM") == nullptr;
    if (toSyslog) {
        static const bool opened = (::openlog(kServiceName, LOG_PID, LOG_DAEMON), true);
        (void)opened;
        ::syslog(LOG_INFO, "%s", text.c_str());
    }
    if (toStderr) {
        std::fprintf(stderr, "%s: %s\n", kServiceName, text.c_str());
        std::fflush(stderr);
    }
}

std::string registrationSwitch(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a.empty() || (a[0] != '-' && a[0] != '/')) continue;
        const std::string token = lower(a.substr(1));
        for (const char* s : {"regserver", "regserverperuser", "unregserver", "unregserverperuser"})
            if (token == s) return token;
        return {};  // only the first switch counts
    }
    return {};
}

int runRegistration(const std::string& which) {
    const bool perUser = which.ends_with("peruser");
    const bool unregister = which.starts_with("unreg");
    if (!stopRunningDaemon()) return kExitCannotStopRunning;
    const auto failed = [](platform::LSTATUS status) {
        reportEvent("Could not write the service's registration (" + std::to_string(status) + ")");
        return kExitRegistrationFailed;
    };
    RegKey classes = RegKey::classesRoot();
    if (perUser) {
        const platform::LSTATUS status = reg::createKey(RegKey::currentUser(), "Software\\Classes", classes);
        if (status != platform::ERROR_SUCCESS) return failed(status);
    }
    const std::string appIdKey = std::string("AppID\\") + kAppId;
    RegKey key;
    if (unregister) {
        if (reg::openKey(classes, appIdKey, key) == platform::ERROR_SUCCESS) reg::deleteValue(key, "LocalService");
        reg::deleteTree(classes, appIdKey);
        reg::deleteTree(classes, "AppID\\service.EXE");
        return kExitOk;
    }
    platform::LSTATUS status = reg::createKey(classes, appIdKey, key);
    if (status == platform::ERROR_SUCCESS) status = reg::setStringUtf8(key, "", "service");
    if (status == platform::ERROR_SUCCESS) reg::deleteValue(key, "LocalService");
    RegKey exe;
    if (status == platform::ERROR_SUCCESS) status = reg::createKey(classes, "AppID\\service.EXE", exe);
    if (status == platform::ERROR_SUCCESS) status = reg::setStringUtf8(exe, "AppID", kAppId);
    return status == platform::ERROR_SUCCESS ? kExitOk : failed(status);
}

namespace {

// What the stop control and the daemon share. The stop control is made
// first thing, so that the stop signals (held since the program's first
// instruction) are taken in every state.
struct DaemonState {
    // Registering: a stop waits for the switch to finish (its own grace
    // ends it otherwise). Starting until "Service started": a stop abandons
    // the start-up.
    enum Phase : int { registering, starting, running, abandoned };
    std::string pidFile;
    // Set once this process owns the instance and has written the pid file:
    // a second start stuck before that leaves the running daemon's file be.
    std::atomic<bool> pidFileWritten{false};
    std::atomic<int> phase{starting};

    void removePidFile() const {
        if (!pidFile.empty() && pidFileWritten) ::unlink(pidFile.c_str());
    }
};

int runDaemon(platform::StopSignalWatch& stop, DaemonState& state) {
    const auto stopDuringStart = [&] { return state.phase.load() == DaemonState::abandoned; };
    const std::string& pidFile = state.pidFile;

    HANDLE instance = openInstanceMutex();
    if (instance == nullptr) {
        const DWORD error = GetLastError();
        reportEvent("Service could not start (" + std::to_string(error) + ")");
        return kExitCannotStart;
    }
    const DWORD owned = WaitForSingleObject(instance, 0);
    if (owned != WAIT_OBJECT_0 && owned != WAIT_ABANDONED_0) {
        reportEvent("Service already running (" + std::to_string(ERROR_SERVICE_ALREADY_RUNNING) + ")");
        CloseHandle(instance);
        return kExitAlreadyRunning;
    }
    if (!pidFile.empty()) {
        // Without it a later stop cannot find this daemon: that is said.
        const std::string text = std::to_string(::getpid()) + "\n";
        const int fd = platform::files::openPrivateFile(pidFile, O_TRUNC | O_NOFOLLOW);
        // A file left by an earlier daemon keeps its mode through the open.
        bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 && platform::files::writeAll(fd, text.data(), text.size());
        int error = errno;
        if (fd >= 0 && ::close(fd) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) reportEvent("Service could not write " + pidFile + ": " + std::strerror(error));
        state.pidFileWritten = fd >= 0;
    }
    auto finish = [&](int code) {
        if (!pidFile.empty()) ::unlink(pidFile.c_str());
        ReleaseMutex(instance);
        CloseHandle(instance);
        return code;
    };

    // A stop during the start-up ends it at the next of these steps.
    constexpr const char* kStoppedWhileStarting = "Service stopped while starting";
    findPresetFile();
    if (stopDuringStart()) {
        reportEvent(kStoppedWhileStarting);
        return finish(kExitOk);
    }
    bool connected = false;
    if (!deviceNamespace()) {
        std::string message;
        connected = platform::devsim::connectToDaemon(message);
        if (!connected) {
            reportEvent("No device machine (" + std::to_string(ERROR_DEVICE_NOT_CONNECTED) + "): " + message);
            return finish(kExitNoDeviceMachine);
        }
    }
    auto disconnect = [&] {
        if (connected) platform::devsim::disconnectFromDaemon();
    };
    if (stopDuringStart()) {
        reportEvent(kStoppedWhileStarting);
        disconnect();
        return finish(kExitOk);
    }

    // Every device's adapters are made again each time the device daemon
    // comes back, and their chains allocate blocks of some megabytes. The
    // allocator's own threshold rises to the size of each mapped block that
    // is freed, after which such blocks come from its heaps, which keep them
    // once freed: each daemon restart then left the last adapters' memory
    // resident. A fixed threshold maps every large block and unmaps it when
    // it is freed, so a restart gives back all the old adapters held.
    ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);

    HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr) {
        reportEvent("Service could not start (" + std::to_string(GetLastError()) + ")");
        disconnect();
        return finish(kExitCannotStart);
    }
    int code = kExitOk;
    {
        CDeviceMonitor monitor;
        // Devices open before the daemon reports itself running.
        if (!monitor.Start()) {
            code = kExitCannotStart;
            reportEvent("Service could not start (" + std::to_string(GetLastError()) + ")");
            monitor.Stop();
        } else if (int expected = DaemonState::starting; !state.phase.compare_exchange_strong(expected, DaemonState::running)) {
            reportEvent(kStoppedWhileStarting);
            monitor.Stop();
        } else {
            reportEvent("Service started");
            MachineWatch machine(connected);
            while (!stop.waitFor(std::chrono::seconds(1))) machine.check();
            SetEvent(stopEvent);  // OnStop
            WaitForSingleObject(stopEvent, INFINITE);
            monitor.Stop();
            reportEvent("Service stopped");
        }
    }
    CloseHandle(stopEvent);
    disconnect();
    return finish(code);
}

}  // namespace

int serviceMain(int argc, char** argv) {
    // The stop control: SIGTERM and SIGINT are taken by the watch's thread
    // alone, in every state (also while a device or a file holds up the
    // start); a stop the daemon cannot finish in time ends the process.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string which = registrationSwitch(args);
    const auto state = std::make_shared<DaemonState>();
    state->pidFile = pidFilePath();
    if (!which.empty()) state->phase = DaemonState::registering;
    platform::StopSignalWatch stop(
        kStopGrace, kExitOk,
        [state] {
            reportEvent("Service stopped without finishing its work");
            state->removePidFile();
        },
        [state] {
            int expected = DaemonState::starting;
            if (!state->phase.compare_exchange_strong(expected, DaemonState::abandoned)) return;  // a running service stops as usual
            // The start-up ends at its next step; should it still be inside a
            // device or the library by then, the process ends here.
            std::thread([state] {
                std::this_thread::sleep_for(kStartStopGrace);
                state->removePidFile();
                // Straight to the standard error stream: the system log may be
                // slow to take a message on a loaded machine.
                const std::string text = std::string(kServiceName) + ": Service stopped while starting\n";
                [[maybe_unused]] const ssize_t written = ::write(2, text.data(), text.size());
                ::_exit(kExitOk);
            }).detach();
        });
    return which.empty() ? runDaemon(stop, *state) : runRegistration(which);
}

}  // namespace varn_service
