// Two 8-channel devices at device rate 1536000 streaming in real time
// through the machine daemon, and the round trip of one control request.
// Run from a Release build: build/release/platform/devsim/devsim_daemon_bench
#include <platform/devsim/Daemon.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <suite_test_paths.h>

extern char** environ;

using namespace platform::devsim;
using namespace platform::win32;

namespace {

constexpr uint32_t kRate = 1536000;
constexpr uint32_t kChannels = 8;
constexpr uint32_t kFrames = 4096;  // 2.7 ms per period

// Reads user and system time, fields 14 and 15 of the process's stat line, and turns clock ticks
// into seconds.
double cpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name in parentheses may itself hold spaces or a parenthesis, so counting starts
    // after the last one. Skipping ") " lands on field 3, where the loop begins.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The daemon of the benchmark: real-time clocking, two devices in one group.
struct DaemonProcess {
    // Stays or becomes -1 when the daemon could not be started or did not report ready; both
    // benchmarks test it before connecting.
    pid_t pid = -1;
    std::string folder;
    DaemonProcess() {
        // A writable array, because mkdtemp puts the generated name into it.
        char pattern[] = "/tmp/lumivex-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        ::setenv("LUMIVEX_RUNTIME_DIR", folder.c_str(), 1);
        const std::string devices = folder + "/devices.txt";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the daemon is started.
        std::ofstream(devices) << "USB\\VID_0E1B&PID_0400\\B1|Bench A|8|1\nUSB\\VID_0E1B&PID_0400\\B2|Bench B|8|1\n";
        int ready[2];
        if (::pipe(ready) != 0) return;
        std::string exe = std::string(DEVSIM_DAEMON);
        std::vector<std::string> args{exe, "--exit-with-parent", "--devices", devices, "--ready-fd", std::to_string(ready[1])};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must not change until the spawn is
        // done.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
        ::close(ready[1]);
        // The parent's copy of the write end is closed by now. If the daemon dies early the pipe
        // hangs up, and poll returns at once instead of waiting the full 10 s.
        pollfd p{ready[0], POLLIN, 0};
        char line[8];
        if (pid < 0 || ::poll(&p, 1, 10000) != 1 || ::read(ready[0], line, 6) != 6) pid = -1;
        ::close(ready[0]);
    }
    // Asks for an orderly stop and then waits, so the process is reaped before the next benchmark
    // starts its own.
    ~DaemonProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// One device's handle with two slots of transfers. The OVERLAPPED records and buffers are in use
// while a transfer is pending, so a stream must stay where it is until then.
struct Stream {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::array<OVERLAPPED, 2> reads{}, writes{};
    std::array<std::vector<std::byte>, 2> in, out;
};

bool openStream(Stream& s, const std::u16string& asio) {
    s.h = CreateFileW(asio.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    DWORD got = 0;
    const StreamOpenRecord record{kFrames, 1, 1, 0, kSampleFormatPcm};
    // The order matters, and the chain stops at the first refusal: acquire the device, set its
    // rate, then open the stream.
    return s.h != INVALID_HANDLE_VALUE && DeviceIoControl(s.h, IOCTL_ASIO_ACQUIRE, nullptr, 0, nullptr, 0, &got, nullptr) &&
           DeviceIoControl(s.h, IOCTL_ASIO_SET_SAMPLE_RATE, &kRate, 4, nullptr, 0, &got, nullptr) &&
           DeviceIoControl(s.h, IOCTL_ASIO_OPEN_STREAM, &record, sizeof record, nullptr, 0, &got, nullptr);
}

// Return values are not looked at, because an overlapped call that is merely pending also returns
// false. The outcome is collected by GetOverlappedResult.
void queue(Stream& s, int slot) {
    ReadFile(s.h, s.in[slot].data(), static_cast<DWORD>(s.in[slot].size()), nullptr, &s.reads[slot]);
    WriteFile(s.h, s.out[slot].data(), static_cast<DWORD>(s.out[slot].size()), nullptr, &s.writes[slot]);
}

void BM_TwoDevicesRealTime(benchmark::State& state) {
    DaemonProcess daemon;
    std::string message;
    if (daemon.pid < 0 || !connectToDaemon(message)) {
        state.SkipWithError("no daemon");
        return;
    }
    const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
    std::array<Stream, 2> streams;
    for (size_t d = 0; d < streams.size(); ++d) {
        auto& s = streams[d];
        // The last five characters of the interface path give way to "\asio". The size test comes
        // first, so a missing device ends the run without reading past the list.
        if (d >= list.size() || !openStream(s, list[d].path.substr(0, list[d].path.size() - 5) + u"\\asio")) {
            state.SkipWithError("open failed");
            return;
        }
        for (int slot = 0; slot < 2; ++slot) {
            // 4096 frames * 8 channels * 4 bytes = 131072 bytes for each buffer.
            s.in[slot].assign(size_t{kFrames} * kChannels * 4, std::byte{0});
            s.out[slot].assign(size_t{kFrames} * kChannels * 4, std::byte{1});
            // Each transfer has its own manual-reset event, since several are pending on one
            // handle and the handle could not tell them apart.
            s.reads[slot].hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            s.writes[slot].hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
    }
    // Both slots are queued before either stream starts, so the devices find buffers waiting from
    // the first period.
    for (auto& s : streams) {
        queue(s, 0);
        queue(s, 1);
    }
    DWORD got = 0;
    for (auto& s : streams) DeviceIoControl(s.h, IOCTL_ASIO_START_STREAM, nullptr, 0, nullptr, 0, &got, nullptr);
    // Taken after the set-up, so that starting the daemon and opening the streams do not count.
    const double daemonStart = cpuSecondsOf(daemon.pid), ownStart = ownCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    uint64_t periods = 0, failed = 0;
    int slot = 0;
    // Where a period goes: waiting for the device, and handing it the next buffers.
    double queueSeconds = 0, waitSeconds = 0;
    for (auto _ : state) {
        // One period of both devices: wait for the oldest pair, then queue it again.
        for (auto& s : streams) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!GetOverlappedResult(s.h, &s.reads[slot], &got, TRUE)) ++failed;
            if (!GetOverlappedResult(s.h, &s.writes[slot], &got, TRUE)) ++failed;
            const auto t1 = std::chrono::steady_clock::now();
            // Goes back in the queue at once; the other slot is still pending and covers the time
            // in between.
            queue(s, slot);
            const auto t2 = std::chrono::steady_clock::now();
            waitSeconds += std::chrono::duration<double>(t1 - t0).count();
            queueSeconds += std::chrono::duration<double>(t2 - t1).count();
        }
        // Alternates 0, 1, 0, so the slot waited for is the one queued longest ago.
        slot ^= 1;
        ++periods;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["daemon_cpu_%"] = 100.0 * (cpuSecondsOf(daemon.pid) - daemonStart) / wall;
    state.counters["client_cpu_%"] = 100.0 * (ownCpuSeconds() - ownStart) / wall;
    // Audio time over wall time: 3000 periods are 3000 * 4096 / 1536000 = 8 s of audio, so a value
    // near 1 means the devices kept to real time.
    state.counters["audio_s_per_s"] = periods * double{kFrames} / kRate / wall;
    state.counters["failed_transfers"] = static_cast<double>(failed);
    // Per period, with both devices added together.
    state.counters["queue_ms"] = 1000 * queueSeconds / periods;
    state.counters["wait_ms"] = 1000 * waitSeconds / periods;
    for (auto& s : streams) {
        // Two slots are still queued when the loop ends, so they are cancelled before their events
        // and the handle are closed.
        CancelIo(s.h);
        for (int i = 0; i < 2; ++i) {
            CloseHandle(s.reads[i].hEvent);
            CloseHandle(s.writes[i].hEvent);
        }
        CloseHandle(s.h);
    }
    // Comes before the daemon's destructor, which ends the process at the other side of the
    // connection.
    disconnectFromDaemon();
}
// Measured by wall time because the thread mostly sleeps in waits, which CPU time would not show.
BENCHMARK(BM_TwoDevicesRealTime)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ControlRoundTrip(benchmark::State& state) {
    DaemonProcess daemon;
    std::string message;
    if (daemon.pid < 0 || !connectToDaemon(message)) {
        state.SkipWithError("no daemon");
        return;
    }
    const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
    const std::u16string asio = list.at(0).path.substr(0, list[0].path.size() - 5) + u"\\asio";
    // Opened without the overlapped flag, so each request returns only when it has been answered.
    HANDLE h = CreateFileW(asio.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    uint32_t rate = 0;
    DWORD got = 0;
    for (auto _ : state) benchmark::DoNotOptimize(DeviceIoControl(h, IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &rate, 4, &got, nullptr));
    CloseHandle(h);
    disconnectFromDaemon();
}
// No iteration count is set, so the library picks one to suit the length of a request.
BENCHMARK(BM_ControlRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
