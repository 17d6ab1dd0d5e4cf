/*
 * Plays the ASIO host for the driver's tests and runs the test binary again as a second process.
 * The callbacks store what the driver does in one shared HostRecord, under its mutex, and wake
 * whoever waits on it. runHelper starts /proc/self/exe with a command in EX_HELPER; in that child
 * the initializer of gHelper carries the command out and exits before main. The parent gets the
 * printed text through a pipe and the result as the exit code.
 */
#include "ExTestSupport.h"

#include <asio/ex/ExAsioDriver.h>
#include <asio/ex/Settings.h>

#include <platform/com/InprocServer.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <suite_test_paths.h>

extern char** environ;

namespace extest {

using namespace platform::asio;

HostRecord& host() {
    static HostRecord record;
    return record;
}

namespace {

void bufferSwitch(int32_t index, ASIOBool) {
    HostRecord& h = host();
    std::function<void(int32_t)> job;
    {
        std::lock_guard lock(h.mutex);
        // Copied under the lock but run outside it: the mutex is not recursive, so a job that asks
        // the record for a count would otherwise lock itself out, and a job that blocks would hold
        // up the test thread too.
        job = h.onSwitch;
    }
    if (job) job(index);
    {
        std::lock_guard lock(h.mutex);
        // Counted once the job has returned, so whoever sees the new count can rely on that job's
        // work being done. A job that blocks keeps its switch uncounted.
        ++h.switches;
    }
    h.changed.notify_all();
}

ASIOTime* bufferSwitchTimeInfo(ASIOTime* time, int32_t index, ASIOBool direct) {
    bufferSwitch(index, direct);
    return time;
}

void sampleRateDidChange(ASIOSampleRate) {}

int32_t asioMessage(int32_t selector, int32_t value, void*, double*) {
    HostRecord& h = host();
    switch (selector) {
    case kAsioSelectorSupported:
        return value == kAsioResetRequest || value == kAsioEngineVersion || value == kAsioSupportsTimeInfo;
    case kAsioEngineVersion:
        return 2;
    // The request is only recorded; the answer 1 accepts it, and the test decides when to dispose
    // of buffers or start again.
    case kAsioResetRequest: {
        {
            std::lock_guard lock(h.mutex);
            ++h.resets;
        }
        h.changed.notify_all();
        return 1;
    }
    case kAsioSupportsTimeInfo: {
        std::lock_guard lock(h.mutex);
        return h.timeInfo ? 1 : 0;
    }
    default:
        return 0;
    }
}

// The helper's commands, run before the test main when EX_HELPER is set:
//   "host": load the driver's shared object, create and init it; prints the
//           error text; exit 0 when init failed, 1 when it succeeded.
//   "settings NAME VALUE [NAME VALUE...] notify": writes the driver settings
//           as the control panel does (a number, or text for "selected") and
//           signals a running driver; exit 0.
int helperMain(const std::string& command) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    if (verb == "host") {
        platform::com::ComObject<IASIO> driver;
        const auto hr = platform::com::createInstanceFromServer(EX_DRIVER_PATH, varn_asio::ex::CLSID_ExAsioDriver,
                                                                varn_asio::ex::CLSID_ExAsioDriver, driver);
        // A separate code, so that a driver that could not be created is not taken for one whose
        // init failed (0) or succeeded (1).
        if (hr != platform::com::S_OK) return 3;
        const bool ok = driver->init(nullptr) != ASIOFalse;
        char text[124] = {};
        driver->getErrorMessage(text);
        std::fputs(text, stdout);
        // The process leaves through _Exit, which does not flush stdio, so without this the text
        // could be lost.
        std::fflush(stdout);
        return ok ? 1 : 0;
    }
    if (verb == "settings") {
        varn_asio::ex::CRegUtil2 store;
        std::string name, value;
        while (in >> name) {
            if (name == "notify") {
                varn_asio::ex::notifySettingsChanged();
                break;
            }
            in >> value;
            if (name == "buffer_size_index") store.setBufferSizeIndex(static_cast<uint32_t>(std::stoul(value)));
            if (name == "sampling_rate") store.setSamplingRate(static_cast<uint32_t>(std::stoul(value)));
            // Widened char by char after a read that stops at white space, so the id must be ASCII
            // without spaces.
            if (name == "selected") store.setSelected(std::u16string(value.begin(), value.end()));
        }
        return 0;
    }
    return 2;
}

const int gHelper = [] {
    if (const char* command = std::getenv("EX_HELPER")) std::_Exit(helperMain(command));
    return 0;
}();

}  // namespace

ASIOCallbacks* hostCallbacks() {
    static ASIOCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage, bufferSwitchTimeInfo};
    return &callbacks;
}

int runHelper(const std::string& command, std::string& output) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    // An inherited EX_HELPER is dropped so the child finds exactly one, the command given here.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("EX_HELPER=", 0) != 0) env.emplace_back(*e);
    env.push_back("EX_HELPER=" + command);
    std::vector<char*> envp;
    // envp points into the strings of env, so env must not change from here until the spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return -1;
    }
    output.clear();
    char buffer[256];
    // Ends when the child's side of the pipe is closed; the parent has already closed its own
    // write end, without which read would never report the end.
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // The 20 seconds bound each wait for output, not the whole run. A child killed here did
        // not exit normally and gives -1 below.
        if (::poll(&p, 1, 20000) != 1) {
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace extest
