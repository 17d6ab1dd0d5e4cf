// The service relaying a host's PCM through the remastering library on the
// simulated machine: the monitor opens the device's adapters, the host
// switches processing on and streams a 1 kHz sine over "\asio", and what the
// device plays is DSD that FFmpeg decodes back to the tone. First in one
// process on a stepped clock, then on the main road: the host, the service
// and the device's daemon each in a process of its own, in real time, with
// the recording processor returning the sine to the host's inputs.
#include <service/DeviceMonitor.h>

#include "ChildProcess.h"

#include <asio/ex/ExAsioDriver.h>
#include <platform/asio/Asio.h>
#include <platform/com/InprocServer.h>
#include <platform/devsim/Daemon.h>
#include <platform/devsim/Machine.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <shared/audiofile/CDsfFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <suite_test_paths.h>
#include <suite_wait.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::win32;
using namespace platform::devsim;
using namespace varn_service;

namespace {

// How long a wait for an event that is expected to come may take.
using suite_test::kEventBoundMs;

const std::u16string kDevice = u"USB\\VID_0E1B&PID_0400\\RELAY";

// The machine behind a window that counts the writes on "\oaproc": the
// service's DSD buffers, one per processed block.
struct CountingNamespace final : DeviceNamespace {
    std::shared_ptr<Machine> machine;
    std::mutex mutex;
    std::condition_variable changed;
    size_t serviceWrites = 0;

    struct File final : DeviceFile {
        std::shared_ptr<DeviceFile> inner;
        CountingNamespace* owner;
        bool processor;
        DWORD control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD& returned) override {
            const DWORD error = inner->control(code, in, out, returned);
            if (processor && error == ERROR_SUCCESS &&
                (code == IOCTL_PROC_COMMAND_DONE || code == IOCTL_PROC_COMMAND_FAILED)) {
                std::lock_guard lock(owner->mutex);  // wakes a wait for the device's log
                owner->changed.notify_all();
            }
            return error;
        }
        DWORD submit(std::shared_ptr<IoRequest> request) override {
            const bool write = processor && !request->isRead();
            const DWORD error = inner->submit(std::move(request));
            if (write && error == ERROR_SUCCESS) {
                std::lock_guard lock(owner->mutex);
                ++owner->serviceWrites;
                owner->changed.notify_all();
            }
            return error;
        }
        DWORD powerState(bool& on) override { return inner->powerState(on); }
        void closed() override { inner->closed(); }
    };

    DWORD open(const std::u16string& path, DWORD access, std::shared_ptr<DeviceFile>& file) override {
        std::shared_ptr<DeviceFile> inner;
        const DWORD error = machine->open(path, access, inner);
        if (error != ERROR_SUCCESS) return error;
        auto f = std::make_shared<File>();
        f->inner = std::move(inner);
        f->owner = this;
        f->processor = path.ends_with(u"\\oaproc");
        file = std::move(f);
        return ERROR_SUCCESS;
    }
    std::vector<DeviceInterfaceInfo> interfaces(const std::u16string& c) override { return machine->interfaces(c); }

    // The playback adapter's reports as the device logged them: a report
    // the device has taken is in its log before the adapter's call returns
    // (and this window counts it), so the log never lags what a host has
    // seen answered.
    size_t reported() { return machine->commandLog(kDevice, false).size(); }
    bool waitForReports(size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, suite_test::kEventBound, [&] { return reported() >= n; });
    }
    bool waitForWrites(size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, suite_test::kEventBound, [&] { return serviceWrites >= n; });
    }
};

struct Host {
    HANDLE h = INVALID_HANDLE_VALUE;
    CountingNamespace* ns = nullptr;
    Host(const std::u16string& path, CountingNamespace* counting) : ns(counting) {
        h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
    }
    ~Host() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool control(DWORD code, const void* in = nullptr, DWORD inSize = 0, void* out = nullptr, DWORD outSize = 0) {
        DWORD got = 0;
        return DeviceIoControl(h, code, in, inSize, out, outSize, &got, nullptr) != FALSE;
    }
    // Each set is waited for, so the reports come in the order of the sets.
    bool setParameter(uint32_t id, int32_t value) {
        MASTRIX_PARAMETER p{id, {}};
        std::memcpy(p.value, &value, 4);
        const size_t before = ns->reported();
        return control(IOCTL_ASIO_SET_OUTPUT_PARAMETER, &p, sizeof p) && ns->waitForReports(before + 1);
    }
    // Selects an answer and reads it: the service answers on its command thread.
    bool getParameter(uint32_t selector, int32_t& value) {
        MASTRIX_PARAMETER p{};
        if (!setParameter(selector, 0) || !control(IOCTL_ASIO_GET_OUTPUT_PARAMETER, nullptr, 0, &p, sizeof p))
            return false;
        std::memcpy(&value, p.value, 4);
        return true;
    }
};

// Amplitude of the 1 kHz component over whole periods of x at rate.
double toneAmplitude(const std::vector<float>& x, size_t skip, double rate) {
    double s = 0, c = 0;
    const size_t period = static_cast<size_t>(rate / 100);  // ten periods
    const size_t n = (x.size() - skip) / period * period;
    for (size_t j = 0; j < n; ++j) {
        const double ph = 2.0 * M_PI * 1000.0 * static_cast<double>(j) / rate;
        s += x[skip + j] * std::sin(ph);
        c += x[skip + j] * std::cos(ph);
    }
    return 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(n);
}

bool ffmpegPresent() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// The device's stereo words at 352800 words per second, channel by channel,
// into a DSF file of ours, read back by FFmpeg as 44.1 kHz PCM of the left
// channel. False (the test skipped or failed) when that cannot be done.
bool decodeDeviceDsd(const std::vector<std::byte>& dsd, const std::string& name, std::vector<float>& decoded) {
    std::vector<uint8_t> left, right;
    for (size_t i = 0; i + 8 <= dsd.size(); i += 8) {
        for (int k = 0; k < 4; ++k) left.push_back(static_cast<uint8_t>(dsd[i + k]));
        for (int k = 0; k < 4; ++k) right.push_back(static_cast<uint8_t>(dsd[i + 4 + k]));
    }
    const std::string folder = ::testing::TempDir() + "service-" + name;
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name + ".dsf";
    {
        CDsfFileWrite writer;
        EXPECT_EQ(writer.Create(path.c_str(), 352800 * 32, 1, 2, 0), 0);
        uint8_t* channels[2] = {left.data(), right.data()};
        EXPECT_EQ(writer.WriteDsd(channels, static_cast<uint32_t>(left.size() * 8)), left.size() * 8);
        EXPECT_EQ(writer.Close(), 0);
    }
    const std::string raw = folder + "/" + name + ".f32";
    const std::string command =
        "ffmpeg -v error -y -i '" + path + "' -af 'pan=mono|c0=c0' -ar 44100 -f f32le '" + raw + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "FFmpeg does not read our DSF file " << path;
        return false;
    }
    decoded.assign(std::filesystem::file_size(raw) / 4, 0.0f);
    FILE* f = std::fopen(raw.c_str(), "rb");
    if (f == nullptr) return false;
    const size_t got = std::fread(decoded.data(), 4, decoded.size(), f);
    std::fclose(f);
    return got == decoded.size();
}

TEST(ServiceRelay, HostSineBecomesDeviceDsdAtTheExpectedLevelAndParametersAnswerWhileStreaming) {
    auto machine = std::make_shared<Machine>();
    ASSERT_TRUE(machine->addDevice(multiChannelDevice(kDevice, u"Relay", 2)));
    auto ns = std::make_shared<CountingNamespace>();
    ns->machine = machine;
    setDeviceNamespace(ns);

    CDeviceMonitor monitor;
    ASSERT_TRUE(monitor.Start());
    ASSERT_EQ(monitor.pairs().size(), 1u);

    Host host(machine->interfacePath(kDevice, u"\\asio"), ns.get());
    ASSERT_NE(host.h, INVALID_HANDLE_VALUE);
    // Bypass keeps the level exact (halved before the modulator); a rate
    // shift of 2 gives 352800 words per second.
    int32_t bypass = -1;
    ASSERT_TRUE(host.setParameter(MASTRIX_PARAM_BYPASS, 1));
    ASSERT_TRUE(host.getParameter(MASTRIX_PARAM_GET_BYPASS, bypass));
    EXPECT_EQ(bypass, 1);
    ASSERT_TRUE(host.setParameter(MASTRIX_PARAM_DSD_RATE_SHIFT, 2));
    int32_t shift = -1;
    ASSERT_TRUE(host.getParameter(MASTRIX_PARAM_GET_DSD_RATE_SHIFT, shift));
    EXPECT_EQ(shift, 2);

    constexpr uint32_t kFrames = 4096;
    ASSERT_TRUE(host.control(IOCTL_ASIO_PROCESSING_ON));
    ASSERT_TRUE(host.control(IOCTL_ASIO_ACQUIRE));
    const StreamOpenRecord open{kFrames, 0, 1, 0, kSampleFormatPcm};
    ASSERT_TRUE(host.control(IOCTL_ASIO_OPEN_STREAM, &open, sizeof open));
    ASSERT_TRUE(host.getParameter(MASTRIX_PARAM_GET_BYPASS, bypass));  // answered after 0, 1 and 2
    auto log = machine->commandLog(kDevice, false);
    ASSERT_GE(log.size(), 5u);
    log.erase(log.begin(), log.end() - 5);
    const std::vector<std::pair<uint32_t, bool>> expected = {
        {kNegotiateFormat, true}, {kConfigure, true}, {kStart, true}, {kSetParameter, true}, {kGetParameter, true}};
    ASSERT_EQ(log, expected);

    ASSERT_TRUE(host.control(IOCTL_ASIO_START_STREAM));
    // The device starts playing once it holds two of the service's blocks.
    constexpr int kBlocks = 10, kStartBlocks = 2;
    constexpr uint32_t kWords = kFrames * 8;  // 352800 / 44100 words per frame
    const size_t played = size_t{kWords} * 2 * 4;
    const double amplitude = 0.5;
    std::vector<int32_t> pcm(size_t{kFrames} * 2);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int b = 0; b < kBlocks; ++b) {
        for (uint32_t j = 0; j < kFrames; ++j) {
            const double v = amplitude * std::sin(2.0 * M_PI * 1000.0 * (b * kFrames + j) / 44100.0);
            pcm[2 * j] = pcm[2 * j + 1] = static_cast<int32_t>(std::lrint(v * 2147483647.0));
        }
        ResetEvent(ov.hEvent);
        const BOOL ok = WriteFile(host.h, pcm.data(), static_cast<DWORD>(pcm.size() * 4), nullptr, &ov);
        ASSERT_TRUE(ok || GetLastError() == ERROR_IO_PENDING);
        if (b == kStartBlocks) {
            ASSERT_TRUE(machine->captureOutput(kDevice, played * (kBlocks - kStartBlocks)));
        }
        // The device's period takes the host's buffer; the service then has
        // a whole block and answers with its DSD before the next period.
        ASSERT_EQ(machine->step(), 1u);
        DWORD got = 0;
        ASSERT_EQ(WaitForSingleObject(ov.hEvent, kEventBoundMs), WAIT_OBJECT_0) << "the device took block " << b;
        ASSERT_TRUE(GetOverlappedResult(host.h, &ov, &got, TRUE));
        ASSERT_TRUE(ns->waitForWrites(static_cast<size_t>(b) + 1)) << "block " << b << " processed";
        if (b == kBlocks / 2) {
            // A preset and its answer while streaming.
            ASSERT_TRUE(host.setParameter(MASTRIX_PARAM_PRESET, 47));
            int32_t preset = -1;
            ASSERT_TRUE(host.getParameter(MASTRIX_PARAM_GET_PRESET, preset));
            EXPECT_EQ(preset, 47);
        }
    }
    CloseHandle(ov.hEvent);
    const std::vector<std::byte> dsd = machine->capturedOutput(kDevice);
    ASSERT_EQ(dsd.size(), played * (kBlocks - kStartBlocks));
    for (size_t i = 0; i + 8 <= dsd.size(); i += played)
        EXPECT_NE(std::count(dsd.begin() + i, dsd.begin() + i + played, std::byte{0x96}), static_cast<long>(played))
            << "from its start on, every period played a processed block, none the idle fill";
    ASSERT_TRUE(host.control(IOCTL_ASIO_CLOSE_STREAM));
    monitor.Stop();
    setDeviceNamespace(nullptr);

    if (!ffmpegPresent()) GTEST_SKIP() << "no ffmpeg";
    std::vector<float> decoded;
    ASSERT_TRUE(decodeDeviceDsd(dsd, "relay", decoded));
    ASSERT_GT(decoded.size(), size_t{kFrames} * 6);
    // Past the filters' start-up; the modulator gets half the host's level.
    const double level = toneAmplitude(decoded, kFrames * 2, 44100.0);
    const double db = 20.0 * std::log10(level / (amplitude / 2));
    std::printf("1 kHz in the device's DSD: %.4f (%.2f dB against half the host level)\n", level, db);
    EXPECT_NEAR(db, 0.0, 0.5);
}

// ---- The main road: host, service and device in three processes ----

// The maker's model: the driver knows its latencies, and adds the
// processing delay to them while processing is on.
const std::string kRoadDevice = "USB\\VID_0E1B&PID_0318&MI_00\\ROAD";
constexpr double kHostRate = 44100.0;
constexpr double kHostLevel = 0.5;
constexpr int kClockPercent = 25;

// The host process: the multi-channel driver's shared object loaded as any
// ASIO host loads it, playing silence and then a 1 kHz sine on both outputs
// and keeping what its first input hears.
struct RoadHost {
    platform::asio::ASIOBufferInfo infos[4] = {{platform::asio::ASIOTrue, 0, {}},
                                               {platform::asio::ASIOTrue, 1, {}},
                                               {platform::asio::ASIOFalse, 0, {}},
                                               {platform::asio::ASIOFalse, 1, {}}};
    int32_t frames = 0;
    int64_t position = 0;  // frames played so far
    int64_t sineStart = 0;
    int64_t total = 0;
    std::vector<int32_t> heard;
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
};
RoadHost* gRoadHost = nullptr;

void roadBufferSwitch(int32_t index, platform::asio::ASIOBool) {
    RoadHost& h = *gRoadHost;
    if (h.position >= h.total) return;
    const auto* in = static_cast<const int32_t*>(h.infos[0].buffers[index]);
    h.heard.insert(h.heard.end(), in, in + h.frames);  // reserved before the start
    for (int c = 2; c < 4; ++c) {
        auto* out = static_cast<int32_t*>(h.infos[c].buffers[index]);
        for (int32_t j = 0; j < h.frames; ++j) {
            const int64_t k = h.position + j - h.sineStart;
            out[j] = k < 0 ? 0
                           : static_cast<int32_t>(std::lrint(kHostLevel * 2147483647.0 *
                                                             std::sin(2.0 * M_PI * 1000.0 * double(k) / kHostRate)));
        }
    }
    h.position += h.frames;
    if (h.position >= h.total) {
        std::lock_guard lock(h.mutex);
        h.finished = true;
        h.changed.notify_all();
    }
}
platform::asio::ASIOTime* roadTimeInfo(platform::asio::ASIOTime* t, int32_t index, platform::asio::ASIOBool direct) {
    roadBufferSwitch(index, direct);
    return t;
}
void roadRateChanged(platform::asio::ASIOSampleRate) {}
int32_t roadMessage(int32_t, int32_t, void*, double*) { return 0; }

// "seconds sineStartFrame file": plays for that long, then writes what input
// 1 heard (32-bit samples) to the file. Prints "started ...", "latency IN
// OUT" and "finished" on standard error.
int roadHostMain(const std::string& command) {
    using namespace platform::asio;
    std::istringstream args(command);
    double seconds = 0;
    RoadHost h;
    std::string file;
    args >> seconds >> h.sineStart >> file;
    gRoadHost = &h;
    platform::com::ComObject<IASIO> driver;
    if (platform::com::createInstanceFromServer(EX_DRIVER_PATH, varn_asio::ex::CLSID_ExAsioDriver,
                                                varn_asio::ex::CLSID_ExAsioDriver, driver) != platform::com::S_OK)
        return 3;
    if (driver->init(nullptr) == ASIOFalse) {
        char text[124] = {};
        driver->getErrorMessage(text);
        std::fprintf(stderr, "init failed: %s\n", text);
        return 4;
    }
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    if (driver->setSampleRate(kHostRate) != ASE_OK ||
        driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity) != ASE_OK)
        return 5;
    h.frames = maxSize;  // the longest period rides out a busy machine best
    h.total = static_cast<int64_t>(seconds * kHostRate);
    h.heard.reserve(static_cast<size_t>(h.total + maxSize));
    ASIOCallbacks callbacks{roadBufferSwitch, roadRateChanged, roadMessage, roadTimeInfo};
    if (driver->createBuffers(h.infos, 4, h.frames, &callbacks) != ASE_OK) return 6;
    ASIOChannelInfo info;
    info.isInput = ASIOTrue;
    int32_t inLatency = 0, outLatency = 0;
    if (driver->getChannelInfo(&info) != ASE_OK || info.type != ASIOSTInt32LSB ||
        driver->getLatencies(&inLatency, &outLatency) != ASE_OK || driver->start() != ASE_OK)
        return 7;
    std::fprintf(stderr, "started with %d frames\nlatency %d %d\n", h.frames, inLatency, outLatency);
    {
        std::unique_lock lock(h.mutex);
        h.changed.wait_for(lock, std::chrono::duration<double>(seconds + 60), [&] { return h.finished; });
    }
    driver->stop();
    driver->disposeBuffers();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(h.heard.data()), static_cast<std::streamsize>(h.heard.size() * 4));
    std::fprintf(stderr, h.finished ? "finished\n" : "no buffer switches\n");
    return h.finished ? 0 : 8;
}

const int gRoadHostHelper = [] {
    if (const char* command = std::getenv("SERVICE_ROAD_HOST")) std::_Exit(roadHostMain(command));
    return 0;
}();

// The control panel's side of "\asio": a set is followed by a get, which
// returns once the service has run both.
struct Panel {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Panel(const std::u16string& path) {
        h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    }
    ~Panel() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool command(DWORD code) {
        DWORD got = 0;
        return DeviceIoControl(h, code, nullptr, 0, nullptr, 0, &got, nullptr) != FALSE;
    }
    bool exchange(bool input, uint32_t id, int32_t value, int32_t* answer) {
        MASTRIX_PARAMETER p{id, {}};
        std::memcpy(p.value, &value, 4);
        DWORD got = 0;
        if (!DeviceIoControl(h, input ? IOCTL_ASIO_SET_INPUT_PARAMETER : IOCTL_ASIO_SET_OUTPUT_PARAMETER, &p,
                             sizeof p, nullptr, 0, &got, nullptr))
            return false;
        const bool read = DeviceIoControl(h, input ? IOCTL_ASIO_GET_INPUT_PARAMETER : IOCTL_ASIO_GET_OUTPUT_PARAMETER,
                                          nullptr, 0, &p, sizeof p, &got, nullptr) != FALSE;
        if (answer == nullptr) return true;  // a plain set: the get only waited for it
        std::memcpy(answer, p.value, 4);
        return read;
    }
    bool set(bool input, uint32_t id, int32_t value) { return exchange(input, id, value, nullptr); }
    int32_t get(bool input, uint32_t selector) {
        int32_t value = -1;
        return exchange(input, selector, 0, &value) ? value : -1;
    }
};

// The longest stretch of stereo frames without 64 idle frames in a row:
// its first frame and its length.
std::pair<size_t, size_t> longestPlayedRun(const std::vector<std::byte>& dsd) {
    const size_t frames = dsd.size() / 8;
    size_t bestStart = 0, bestLength = 0, runStart = 0, idle = 0;
    auto close = [&](size_t end) {
        if (end > runStart && end - runStart > bestLength) {
            bestStart = runStart;
            bestLength = end - runStart;
        }
    };
    for (size_t f = 0; f < frames; ++f) {
        const bool isIdle = std::all_of(dsd.begin() + static_cast<std::ptrdiff_t>(f * 8),
                                        dsd.begin() + static_cast<std::ptrdiff_t>(f * 8 + 8),
                                        [](std::byte b) { return b == std::byte{0x96}; });
        if (isIdle) {
            if (++idle == 64) close(f - 63);
        } else {
            if (idle >= 64) runStart = f;
            idle = 0;
        }
    }
    if (idle < 64) close(frames);
    return {bestStart, bestLength};
}

// The 1 kHz level of a signal in 100 ms windows from where the sine begins
// (the first sample above 0.05) on: the middle value, and how many windows
// are off it by more than 0.5 dB. A machine too busy to keep real time now
// and then drops a period on the way; such a window says nothing of the
// level, so the middle one is the measure.
struct ToneWindows {
    size_t onset = 0;
    size_t count = 0;
    double median = 0;
    size_t off = 0;
    std::vector<double> levels;
    // Windows within 0.5 dB of a level, and windows above it by more.
    size_t at(double level) const {
        return size_t(std::count_if(levels.begin(), levels.end(),
                                    [level](double l) { return std::fabs(20.0 * std::log10(l / level)) <= 0.5; }));
    }
    size_t above(double level) const {
        return size_t(std::count_if(levels.begin(), levels.end(),
                                    [level](double l) { return 20.0 * std::log10(l / level) > 0.5; }));
    }
};
ToneWindows toneWindows(const std::vector<float>& x) {
    ToneWindows t;
    while (t.onset < x.size() && std::fabs(x[t.onset]) <= 0.05f) ++t.onset;
    std::vector<double> levels;
    constexpr size_t kWindow = 4410;
    for (size_t w = t.onset + kWindow; w + kWindow <= x.size(); w += kWindow)  // past the filters' start
        levels.push_back(toneAmplitude(std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(w),
                                                          x.begin() + static_cast<std::ptrdiff_t>(w + kWindow)),
                                       0, kHostRate));
    t.count = levels.size();
    t.levels = levels;
    if (levels.empty()) return t;
    std::vector<double> sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    t.median = sorted[sorted.size() / 2];
    for (double l : levels)
        if (std::fabs(20.0 * std::log10(l / t.median)) > 0.5) ++t.off;
    return t;
}

// A private runtime folder of one road test, holding the device daemon's
// list of one device (the text after the device's id on its line).
std::string makeRoadRuntime(const std::string& name, const std::string& device) {
    const std::string runtime = ::testing::TempDir() + name + "-" + std::to_string(::getpid());
    std::filesystem::remove_all(runtime);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::ofstream(runtime + "/devices.txt") << kRoadDevice << "|" << device << "\n";
    return runtime;
}

// The system's stop: SIGTERM, and the service ends in order.
void stopService(servicetest::Child& service) {
    ::kill(service.pid, SIGTERM);
    EXPECT_TRUE(service.readUntil("Service stopped")) << service.text;
    EXPECT_EQ(service.wait(), 0);
}

TEST(ServiceMainRoad, AHostsSineBecomesTheDevicesDsdAndComesBackThroughTheRecordingProcessor) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "three processes in real time: too slow under ThreadSanitizer";
#endif
    if (!ffmpegPresent()) GTEST_SKIP() << "no ffmpeg";
    // The driver groups devices of word 2 and above.
    const std::string runtime = makeRoadRuntime("service-road", "Main road|2|2");
    const std::string devices = runtime + "/devices.txt";

    servicetest::Child machineDaemon, service, host;
    // The device's clock runs at a quarter of real time: a sanitizer build
    // of the library remasters to DSD256 at about real time.
    machineDaemon.start({DEVSIM_DAEMON, "--exit-with-parent", "--devices", devices, "--clock-percent",
                         std::to_string(kClockPercent), "--ready-fd", "2"},
                        runtime);
    ASSERT_TRUE(machineDaemon.readUntil("ready")) << machineDaemon.text;
    service.start({SERVICE_PROGRAM}, runtime);
    ASSERT_TRUE(service.readUntil("Service started")) << service.text;

    // This process is the control panel, on the same machine.
    const std::string socket = runtime + "/devsim.sock";
    std::string message;
    ASSERT_TRUE(connectToDaemon(message, socket)) << message;
    struct Disconnect {
        ~Disconnect() { disconnectFromDaemon(); }
    } disconnect;
    const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
    ASSERT_EQ(list.size(), 1u);
    auto panel = std::make_unique<Panel>(list[0].path.substr(0, list[0].path.size() - 5) + u"\\asio");
    ASSERT_NE(panel->h, INVALID_HANDLE_VALUE);
    // Bypass keeps the level exact; a rate shift of 2 gives 352800 words per
    // second, sent to both processors as the panel sends it.
    ASSERT_TRUE(panel->set(false, MASTRIX_PARAM_BYPASS, 1));
    ASSERT_TRUE(panel->set(false, MASTRIX_PARAM_DSD_RATE_SHIFT, 2));
    ASSERT_TRUE(panel->set(true, MASTRIX_PARAM_DSD_RATE_SHIFT, 2));
    EXPECT_EQ(panel->get(false, MASTRIX_PARAM_GET_DSD_RATE_SHIFT), 2);
    EXPECT_EQ(panel->get(true, MASTRIX_PARAM_GET_DSD_RATE_SHIFT), 2);
    EXPECT_EQ(panel->get(false, MASTRIX_PARAM_GET_BYPASS), 1);
    ASSERT_TRUE(panel->command(IOCTL_ASIO_PROCESSING_ON));

    constexpr double kSeconds = 3.0;
    constexpr int64_t kSineStart = 11025;
    const std::string heardFile = runtime + "/heard.raw", dsdFile = runtime + "/played.dsd";
    host.start({"/proc/self/exe"}, runtime,
               {"SERVICE_ROAD_HOST=" + std::to_string(kSeconds) + " " + std::to_string(kSineStart) + " " + heardFile});
    ASSERT_TRUE(host.readUntil("latency")) << host.text;
    std::string answer;
    const size_t captureBytes = 352800 * 8 * 2;  // two seconds of stereo words
    ASSERT_TRUE(sendDaemonCommand("capture " + kRoadDevice + " " + std::to_string(captureBytes), answer, socket))
        << answer;
    // A preset and its answer while the host streams.
    ASSERT_TRUE(panel->set(false, MASTRIX_PARAM_PRESET, 47));
    EXPECT_EQ(panel->get(false, MASTRIX_PARAM_GET_PRESET), 47);

    ASSERT_TRUE(host.readUntil("finished")) << host.text;
    EXPECT_EQ(host.wait(), 0);
    ASSERT_TRUE(sendDaemonCommand("save " + kRoadDevice + " " + dsdFile, answer, socket)) << answer;
    EXPECT_TRUE(panel->command(IOCTL_ASIO_PROCESSING_OFF));
    panel.reset();
    stopService(service);
    EXPECT_TRUE(sendDaemonCommand("quit", answer, socket));
    machineDaemon.readUntil("nothing", std::chrono::seconds(1));  // what is left of its output
    machineDaemon.wait();

    // What the device played: the longest stretch without the idle fill,
    // which holds the sine at half the host's level.
    std::vector<std::byte> dsd(std::filesystem::file_size(dsdFile));
    std::ifstream(dsdFile, std::ios::binary).read(reinterpret_cast<char*>(dsd.data()), std::streamsize(dsd.size()));
    ASSERT_EQ(dsd.size(), captureBytes) << "the device played for as long as it was watched";
    const auto [runStart, runFrames] = longestPlayedRun(dsd);
    std::printf("the device played %zu of %zu frames without a gap\n", runFrames, dsd.size() / 8);
    ASSERT_GE(runFrames, 352800u) << "at least a second without a gap";
    std::vector<float> decoded;
    const auto run = dsd.begin() + static_cast<std::ptrdiff_t>(runStart * 8);
    ASSERT_TRUE(decodeDeviceDsd({run, run + static_cast<std::ptrdiff_t>(runFrames * 8)}, "road", decoded));
    const ToneWindows played = toneWindows(decoded);
    std::printf("1 kHz in the device's DSD: %.4f in the middle of %zu windows, %zu of them off by more than 0.5 dB\n",
                played.median, played.count, played.off);
    ASSERT_GE(played.count, 5u) << "the sine is in the device's DSD";
    // A period the service gets late from the host on a loaded machine
    // reaches the device as a short gap that lowers the windows around it,
    // and on a busy enough machine most of them: as on the way back, the sine
    // must be at half the host's level in a window without a gap and above
    // it in none, which a wrong gain cannot pass.
    EXPECT_GE(played.at(kHostLevel / 2), 1u) << "windows at half the host's level";
    EXPECT_EQ(played.above(kHostLevel / 2), 0u) << "windows above half the host's level";

    // What the host heard through "\\iaproc": the sine back at the host's
    // level, later by the road's delay.
    std::vector<float> heard(std::filesystem::file_size(heardFile) / 4);
    {
        std::vector<int32_t> raw(heard.size());
        std::ifstream(heardFile, std::ios::binary)
            .read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size() * 4));
        for (size_t i = 0; i < raw.size(); ++i) heard[i] = static_cast<float>(raw[i] / 2147483648.0);
    }
    const ToneWindows back = toneWindows(heard);
    int inLatency = 0, outLatency = 0;
    std::sscanf(host.text.c_str() + host.text.find("latency"), "latency %d %d", &inLatency, &outLatency);
    const int64_t delay = static_cast<int64_t>(back.onset) - kSineStart;
    std::printf("1 kHz at the host's input: %.4f in the middle of %zu windows, %zu of them off by more than 0.5 dB, "
                "%zu at the host's level\n"
                "loop-back delay %lld frames (%.1f ms); the driver reports %d in + %d out = %d frames (%.1f ms)\n",
                back.median, back.count, back.off, back.at(kHostLevel), static_cast<long long>(delay),
                1000.0 * double(delay) / kHostRate, inLatency, outLatency, inLatency + outLatency, 1000.0 * (inLatency + outLatency) / kHostRate);
    ASSERT_GE(back.count, 5u) << "the host's input heard the sine";
    // The way back crosses three processes in real time: on a loaded machine
    // some of its periods come late and the host hears a gap, which lowers
    // the windows around it (not the level of the rest). So the sine must
    // come back at the host's level, in a window without a gap, and be above
    // it in none: a wrong gain moves every window off the level.
    EXPECT_GE(back.at(kHostLevel), 1u) << "windows at the host's level";
    EXPECT_EQ(back.above(kHostLevel), 0u) << "windows above the host's level";
    EXPECT_GT(delay, 0);
    EXPECT_LT(delay, static_cast<int64_t>(kHostRate)) << "less than a second";
    std::filesystem::remove_all(runtime);
}

// The device daemon restarts under a running service: the service hears its
// machine go, connects again once it is back and reopens its processors, so
// the panel's parameters and the processing switch work again without a
// restart of the service, and the preset the user chose is still chosen. It also says when the preset data file is missing.
TEST(ServiceMainRoad, AServiceFindsARestartedDeviceDaemonAgain) {
    const std::string runtime = makeRoadRuntime("service-restart", "Restart|2|2");
    const std::string devices = runtime + "/devices.txt";
    const std::string socket = runtime + "/devsim.sock";

    servicetest::Child service;
    std::unique_ptr<servicetest::Child> machineDaemon;
    auto startDaemon = [&] {
        machineDaemon = std::make_unique<servicetest::Child>();
        machineDaemon->start({DEVSIM_DAEMON, "--exit-with-parent", "--devices", devices, "--ready-fd", "2"}, runtime);
        return machineDaemon->readUntil("ready");
    };
    // The panel's side: a preset and its answer, and the processing switch.
    auto serviceAnswers = [&](int32_t preset) {
        std::string message;
        if (!ensureDaemonConnection(message, socket)) return ::testing::AssertionFailure() << message;
        const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
        if (list.size() != 1) return ::testing::AssertionFailure() << list.size() << " devices";
        Panel panel(list[0].path.substr(0, list[0].path.size() - 5) + u"\\asio");
        if (panel.h == INVALID_HANDLE_VALUE) return ::testing::AssertionFailure() << "no \\asio";
        if (!panel.set(false, MASTRIX_PARAM_PRESET, preset)) return ::testing::AssertionFailure() << "preset not set";
        if (const int32_t got = panel.get(false, MASTRIX_PARAM_GET_PRESET); got != preset)
            return ::testing::AssertionFailure() << "preset answered " << got;
        if (!panel.command(IOCTL_ASIO_PROCESSING_ON)) return ::testing::AssertionFailure() << "processing not on";
        if (!panel.command(IOCTL_ASIO_PROCESSING_OFF)) return ::testing::AssertionFailure() << "processing not off";
        return ::testing::AssertionSuccess();
    };

    ASSERT_TRUE(startDaemon()) << machineDaemon->text;
    service.start({SERVICE_PROGRAM}, runtime);
    ASSERT_TRUE(service.readUntil("Service started")) << service.text;
    EXPECT_NE(service.text.find("Warning: no preset data file mastrixG.bin is read"), std::string::npos) << service.text;
    struct Disconnect {
        ~Disconnect() { disconnectFromDaemon(); }
    } disconnect;
    EXPECT_TRUE(serviceAnswers(47));
    // The user chooses a preset with processing on, and the daemon goes
    // before processing is switched off: the device comes back with it.
    const auto presetAnswered = [&] {
        std::string message;
        if (!ensureDaemonConnection(message, socket)) return -1;
        const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
        if (list.size() != 1) return -1;
        Panel panel(list[0].path.substr(0, list[0].path.size() - 5) + u"\\asio");
        return panel.get(false, MASTRIX_PARAM_GET_PRESET);
    };
    {
        const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
        ASSERT_EQ(list.size(), 1u);
        Panel panel(list[0].path.substr(0, list[0].path.size() - 5) + u"\\asio");
        ASSERT_TRUE(panel.command(IOCTL_ASIO_PROCESSING_ON));
        ASSERT_TRUE(panel.set(false, MASTRIX_PARAM_PRESET, 61));
        ASSERT_EQ(panel.get(false, MASTRIX_PARAM_GET_PRESET), 61);
    }

    ::kill(machineDaemon->pid, SIGTERM);
    machineDaemon->wait();
    ASSERT_TRUE(service.readUntil("went away")) << service.text;
    ASSERT_TRUE(startDaemon()) << machineDaemon->text;
    ASSERT_TRUE(service.readUntil("is back")) << service.text;
    EXPECT_TRUE(suite_test::waitUntil([&] { return presetAnswered() == 61; }, suite_test::kEventBound,
                                      std::chrono::milliseconds(100)))
        << "the preset after the restart: " << presetAnswered();
    // The service reopens its processors on the rescan that follows.
    EXPECT_TRUE(suite_test::waitUntil([&] { return serviceAnswers(12); }, suite_test::kEventBound,
                                      std::chrono::milliseconds(100)));

    stopService(service);
    std::string answer;
    sendDaemonCommand("quit", answer, socket);
    machineDaemon->wait();
    std::filesystem::remove_all(runtime);
}

// The service's resident memory (VmRSS) in bytes, 0 when unknown.
size_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return size_t(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
    return 0;
}

// Each restart of the device daemon closes the service's adapters and opens
// new ones; streams with processing on fill their buffers. What the old
// adapters held goes back, so the service's memory after six restarts, each
// followed by a stream, stays within 10 MB of what it held after the first.
TEST(ServiceMainRoad, TheServiceGivesItsMemoryBackAcrossDaemonRestarts) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer keeps freed memory back on purpose";
#endif
    const std::string runtime = makeRoadRuntime("service-memory", "Memory|2|2");
    const std::string devices = runtime + "/devices.txt";
    const std::string socket = runtime + "/devsim.sock";
    std::unique_ptr<servicetest::Child> machineDaemon;
    auto startDaemon = [&] {
        machineDaemon = std::make_unique<servicetest::Child>();
        machineDaemon->start({DEVSIM_DAEMON, "--exit-with-parent", "--devices", devices, "--clock-percent",
                              std::to_string(kClockPercent), "--ready-fd", "2"},
                             runtime);
        return machineDaemon->readUntil("ready");
    };
    struct Disconnect {
        ~Disconnect() { disconnectFromDaemon(); }
    } disconnect;
    // The panel switches processing on (once the service's new adapters
    // answer), a host plays half a second through it, and processing goes off.
    auto stream = [&]() -> ::testing::AssertionResult {
        std::unique_ptr<Panel> panel;
        const bool on = suite_test::waitUntil(
            [&] {
                std::string message;
                if (!ensureDaemonConnection(message, socket)) return false;
                const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
                if (list.size() != 1) return false;
                panel = std::make_unique<Panel>(list[0].path.substr(0, list[0].path.size() - 5) + u"\\asio");
                return panel->h != INVALID_HANDLE_VALUE && panel->set(false, MASTRIX_PARAM_PRESET, 12) &&
                       panel->command(IOCTL_ASIO_PROCESSING_ON);
            },
            suite_test::kEventBound, std::chrono::milliseconds(100));
        if (!on) return ::testing::AssertionFailure() << "processing not on";
        servicetest::Child host;
        host.start({"/proc/self/exe"}, runtime, {"SERVICE_ROAD_HOST=0.5 0 " + runtime + "/heard.raw"});
        if (!host.readUntil("finished")) return ::testing::AssertionFailure() << host.text;
        if (host.wait() != 0) return ::testing::AssertionFailure() << host.text;
        if (!panel->command(IOCTL_ASIO_PROCESSING_OFF)) return ::testing::AssertionFailure() << "processing not off";
        return ::testing::AssertionSuccess();
    };

    ASSERT_TRUE(startDaemon()) << machineDaemon->text;
    servicetest::Child service;
    service.start({SERVICE_PROGRAM}, runtime, {}, PRESET_FOLDER);  // with the preset file's reverb
    ASSERT_TRUE(service.readUntil("Service started")) << service.text;
    ASSERT_TRUE(stream());
    const size_t first = residentBytes(service.pid);
    ASSERT_GT(first, 0u);
    std::printf("after the first stream: %.1f MB\n", double(first) / 1e6);
    for (int restart = 1; restart <= 6; ++restart) {
        SCOPED_TRACE(restart);
        service.text.clear();
        ::kill(machineDaemon->pid, SIGTERM);
        machineDaemon->wait();
        ASSERT_TRUE(service.readUntil("went away")) << service.text;
        ASSERT_TRUE(startDaemon()) << machineDaemon->text;
        ASSERT_TRUE(service.readUntil("is back")) << service.text;
        ASSERT_TRUE(stream());
        std::printf("after restart %d and a stream: %.1f MB\n", restart, double(residentBytes(service.pid)) / 1e6);
    }
    const size_t last = residentBytes(service.pid);
    EXPECT_LE(last, first + 10'000'000) << "first " << first << ", last " << last;

    stopService(service);
    std::string answer;
    sendDaemonCommand("quit", answer, socket);
    machineDaemon->wait();
    std::filesystem::remove_all(runtime);
}

// A folder or a pipe where the preset data file belongs is refused with a
// message: the service starts without it and stops on SIGTERM as usual
// (it used to block in the open of the pipe, deaf to SIGTERM).
TEST(ServiceMainRoad, APresetNameThatIsNoRegularFileIsRefusedAndTheServiceStillStops) {
    const std::string runtime = makeRoadRuntime("service-preset", "Preset|2|2");
    const std::string devices = runtime + "/devices.txt";
    servicetest::Child machineDaemon;
    machineDaemon.start({DEVSIM_DAEMON, "--exit-with-parent", "--devices", devices, "--ready-fd", "2"}, runtime);
    ASSERT_TRUE(machineDaemon.readUntil("ready")) << machineDaemon.text;
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "folder");
        const std::string work = runtime + (pipe ? "/pipe" : "/folder");
        std::filesystem::create_directories(work);
        const std::string preset = work + "/mastrixG.bin";
        ASSERT_EQ(pipe ? ::mkfifo(preset.c_str(), 0600) : ::mkdir(preset.c_str(), 0700), 0);
        servicetest::Child service;
        service.start({"/bin/sh", "-c", "cd '" + work + "' && exec '" + std::string(SERVICE_PROGRAM) + "'"}, runtime);
        ASSERT_TRUE(service.readUntil("Service started")) << service.text;
        EXPECT_NE(service.text.find("mastrixG.bin is not a regular file"), std::string::npos) << service.text;
        // One warning, which says what stands where.
        const size_t warning = service.text.find("Warning");
        EXPECT_EQ(service.text.find("Warning", warning + 1), std::string::npos) << service.text;
        EXPECT_NE(service.text.find("none beside the program"), std::string::npos) << service.text;
        stopService(service);
    }
    std::string answer;
    sendDaemonCommand("quit", answer, runtime + "/devsim.sock");
    machineDaemon.wait();
    std::filesystem::remove_all(runtime);
}

// Host, service and device in three processes, with processing on: the
// service remasters the host's PCM into the device's DSD, so a host's DSD
// has no way to the device. The driver refuses the DSD format (and buffers
// in it) with its own message while processing is on, and takes it again
// once processing is off; PCM plays as before.
//
// The host process (this executable again) also switches processing, as
// the panel does; each check it fails is a line "FAIL ..." on standard
// error, and it ends with "dsd host done".
int dsdHostMain() {
    using namespace platform::asio;
    int failures = 0;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "FAIL %s\n", what.c_str());
            ++failures;
        }
    };
    std::string message;
    if (!connectToDaemon(message)) {
        std::fprintf(stderr, "FAIL no daemon: %s\n", message.c_str());
        return 2;
    }
    const auto list = deviceNamespace()->interfaces(kAudioInterfaceClass);
    if (list.size() != 1) return 2;
    auto panel = std::make_unique<Panel>(list[0].path.substr(0, list[0].path.size() - 5) + u"\\asio");
    check(panel->command(IOCTL_ASIO_PROCESSING_ON), "processing on");
    {
        platform::com::ComObject<IASIO> driver;
        if (platform::com::createInstanceFromServer(EX_DRIVER_PATH, varn_asio::ex::CLSID_ExAsioDriver,
                                                    varn_asio::ex::CLSID_ExAsioDriver, driver) != platform::com::S_OK)
            return 3;
        auto errorText = [&] {
            char text[124] = {};
            driver->getErrorMessage(text);
            return std::string(text);
        };
        if (driver->init(nullptr) == ASIOFalse) {
            std::fprintf(stderr, "FAIL init: %s\n", errorText().c_str());
            return 4;
        }
        ASIOIoFormat dsd;
        dsd.FormatType = kASIODSDFormat;
        check(driver->future(kAsioCanDoIoFormat, &dsd) == ASE_InvalidMode, "can-do DSD refused");
        check(driver->future(kAsioSetIoFormat, &dsd) == ASE_InvalidMode, "set DSD refused");
        check(errorText().find("DSD is not available while V.E.L.U.M. processing is on") != std::string::npos,
              "the driver's message: " + errorText());
        ASIOIoFormat now;
        check(driver->future(kAsioGetIoFormat, &now) == ASE_SUCCESS && now.FormatType == kASIOPCMFormat,
              "the format stays PCM");

        // PCM buffers as before.
        RoadHost idle;  // total 0: the callback touches nothing
        gRoadHost = &idle;
        ASIOBufferInfo infos[2] = {{ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
        ASIOCallbacks callbacks{roadBufferSwitch, roadRateChanged, roadMessage, roadTimeInfo};
        int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        check(driver->setSampleRate(kHostRate) == ASE_OK, "PCM rate");
        check(driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity) == ASE_OK, "buffer sizes");
        const ASIOError pcm = driver->createBuffers(infos, 2, preferred, &callbacks);
        check(pcm == ASE_OK, "PCM buffers: " + std::to_string(pcm) + " " + errorText());
        if (pcm == ASE_OK) driver->disposeBuffers();

        // Processing off: DSD is taken. On again under a host in DSD: its
        // buffers are refused with the same message.
        check(panel->command(IOCTL_ASIO_PROCESSING_OFF), "processing off");
        check(driver->future(kAsioCanDoIoFormat, &dsd) == ASE_SUCCESS, "can-do DSD with processing off");
        check(driver->future(kAsioSetIoFormat, &dsd) == ASE_SUCCESS, "set DSD with processing off");
        check(driver->setSampleRate(2822400) == ASE_OK, "DSD rate");
        check(panel->command(IOCTL_ASIO_PROCESSING_ON), "processing on again");
        const ASIOError buffers = driver->createBuffers(infos, 2, 32768, &callbacks);
        check(buffers == ASE_InvalidMode, "DSD buffers refused: " + std::to_string(buffers));
        if (buffers == ASE_OK) driver->disposeBuffers();
        check(errorText().find("DSD is not available") != std::string::npos, "the message again: " + errorText());
        check(panel->command(IOCTL_ASIO_PROCESSING_OFF), "processing off at the end");
        gRoadHost = nullptr;
    }
    panel.reset();
    disconnectFromDaemon();
    std::fprintf(stderr, "dsd host done\n");
    return failures == 0 ? 0 : 1;
}

const int gDsdHostHelper = [] {
    if (std::getenv("SERVICE_DSD_HOST") != nullptr) std::_Exit(dsdHostMain());
    return 0;
}();

TEST(ServiceMainRoad, WithProcessingOnTheDriverRefusesDsdWithItsOwnMessage) {
    const std::string runtime = makeRoadRuntime("service-dsd", "DSD road|2|2|1");
    const std::string devices = runtime + "/devices.txt";
    servicetest::Child machineDaemon, service, host;
    machineDaemon.start({DEVSIM_DAEMON, "--exit-with-parent", "--devices", devices, "--ready-fd", "2"}, runtime);
    ASSERT_TRUE(machineDaemon.readUntil("ready")) << machineDaemon.text;
    service.start({SERVICE_PROGRAM}, runtime);
    ASSERT_TRUE(service.readUntil("Service started")) << service.text;

    host.start({"/proc/self/exe"}, runtime, {"SERVICE_DSD_HOST=1"});
    EXPECT_TRUE(host.readUntil("dsd host done")) << host.text;
    EXPECT_EQ(host.wait(), 0) << host.text;
    EXPECT_EQ(host.text.find("FAIL"), std::string::npos) << host.text;

    stopService(service);
    std::string answer;
    sendDaemonCommand("quit", answer, runtime + "/devsim.sock");
    machineDaemon.wait();
    std::filesystem::remove_all(runtime);
}

}  // namespace
