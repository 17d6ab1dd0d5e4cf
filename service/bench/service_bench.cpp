// What the service adds to the remastering library, and how many devices it
// carries in real time. Build in Release and run on purpose:
//   build/release/service/service_bench
// - BM_ProcessAlone: MASTRIX_Process on one 4096-frame block, 44.1 kHz
//   stereo to DSD64 (and 16-bit host PCM widened by hand beforehand).
// - BM_ThroughAdapter: the same blocks through a whole adapter (both request
//   processors, the processing thread, 16-bit widening) over a driver that
//   completes every transfer at once; its time per block over
//   BM_ProcessAlone's is what hand-over and widening add (target < 5 %).
// - BM_NarrowToSixteenBits: narrowing one recording block of PCM.
// - BM_EightChannelsDsd128Reverb: one 8-channel device at DSD128 with preset
//   0 (reverb from "mastrixG.bin"); "devices_realtime" says how many such
//   devices one core keeps up with.
#include <service/ProcessorAdapter.h>

#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <unistd.h>
#include <suite_test_paths.h>

using namespace platform::win32;
using namespace platform::devsim;
using namespace varn_service;

namespace {

constexpr uint32_t kFrames = 4096;

struct Context {
    MASTRIX_HANDLE h = nullptr;
    uint32_t outFrames = 0;
    Context(uint32_t channels, uint32_t hostRate, uint32_t shift, bool bypass) {
        if (chdir(PRESET_FOLDER) != 0) return;  // the preset file is read from the current folder
        MASTRIX_Init(&h, MASTRIX_MODE_REMASTER);
        MASTRIX_PARAMETER p{MASTRIX_PARAM_DSD_RATE_SHIFT, {}};
        std::memcpy(p.value, &shift, 4);
        MASTRIX_SetParameter(h, &p, 12);
        const uint32_t by = bypass ? 1 : 0;
        p = MASTRIX_PARAMETER{MASTRIX_PARAM_BYPASS, {}};
        std::memcpy(p.value, &by, 4);
        MASTRIX_SetParameter(h, &p, 12);
        const MASTRIX_FORMAT host{32, channels, hostRate, MASTRIX_SAMPLE_INT32};
        MASTRIX_FORMAT device{};
        MASTRIX_GetCommonDeviceFormat(h, &device, &host);
        device.bitsPerSample = 32;
        device.channels = channels;
        MASTRIX_SetHostFormat(h, &host);
        MASTRIX_SetDeviceFormat(h, &device);
        outFrames = outputFrameCount(kFrames, hostRate, device.sampleRate);
        MASTRIX_SetOutputBufferFrameCount(h, outFrames);
        MASTRIX_Setup(h);
    }
    ~Context() { MASTRIX_Exit(h); }
};

std::vector<int16_t> sine16(uint32_t channels) {
    std::vector<int16_t> pcm(size_t{kFrames} * channels);
    for (uint32_t j = 0; j < kFrames; ++j)
        for (uint32_t c = 0; c < channels; ++c)
            pcm[size_t{j} * channels + c] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * j / 44100.0));
    return pcm;
}

void BM_ProcessAlone(benchmark::State& state) {
    Context c(2, 44100, 0, false);
    const auto pcm = sine16(2);
    std::vector<uint32_t> in(size_t{kFrames} * 2), out(size_t{c.outFrames} * 2);
    for (auto _ : state) {
        widenSamples(reinterpret_cast<const std::byte*>(pcm.data()), in.size(), 2, in.data());
        benchmark::DoNotOptimize(MASTRIX_Process(c.h, out.data(), c.outFrames, in.data(), kFrames));
    }
    state.counters["us_per_block"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A driver that hands the adapter 16-bit host PCM and takes its DSD at once.
std::mutex gMutex;
std::condition_variable gChanged;
uint64_t gBlocks = 0;
std::chrono::steady_clock::time_point gLast, gPrevious;  // the last two blocks' ends

uint32_t countingProcess(MASTRIX_HANDLE h, uint32_t* out, uint32_t outFrames, const uint32_t* in, uint32_t inFrames) {
    const uint32_t n = MASTRIX_Process(h, out, outFrames, in, inFrames);
    std::lock_guard lock(gMutex);
    gPrevious = gLast;
    gLast = std::chrono::steady_clock::now();
    ++gBlocks;
    gChanged.notify_all();
    return n;
}

void discard(void*, std::span<const std::byte>) {}

struct InstantDriver final : DeviceNamespace {
    std::vector<int16_t> pcm = sine16(2);
    std::shared_ptr<SignalTarget> event;
    std::vector<uint32_t> commands;

    struct File final : DeviceFile {
        InstantDriver* d;
        explicit File(InstantDriver* driver) : d(driver) {}
        template <typename T>
        static DWORD put(std::span<std::byte> out, const T& v, DWORD& returned) {
            std::memcpy(out.data(), &v, sizeof v);
            returned = sizeof v;
            return ERROR_SUCCESS;
        }
        DWORD control(DWORD code, std::span<const std::byte> in, std::span<std::byte> out, DWORD& returned) override {
            std::lock_guard lock(gMutex);
            switch (code) {
            case IOCTL_PROC_REGISTER_EVENT: {
                uint64_t v = 0;
                std::memcpy(&v, in.data(), 8);
                d->event = referenceEventHandle(v);
                return ERROR_SUCCESS;
            }
            case IOCTL_PROC_GET_PREFERENCES: return ERROR_FILE_NOT_FOUND;
            case IOCTL_PROC_GET_COMMAND:
                if (d->commands.empty()) return ERROR_NO_MORE_ITEMS;
                return put(out, d->commands.front(), returned);
            case IOCTL_PROC_COMMAND_DONE:
            case IOCTL_PROC_COMMAND_FAILED:
                d->commands.erase(d->commands.begin());
                if (!d->commands.empty()) d->event->set();
                gChanged.notify_all();
                return ERROR_SUCCESS;
            case IOCTL_PROC_GET_HOST_FORMAT: return put(out, StreamFormat{16, 2, 44100, kSampleFormatPcm}, returned);
            case IOCTL_PROC_GET_DEVICE_FORMAT: return put(out, StreamFormat{32, 2, 88200, kSampleFormatDsd}, returned);
            default: return ERROR_SUCCESS;
            }
        }
        DWORD submit(std::shared_ptr<IoRequest> request) override {
            if (request->isRead())
                request->completeRead(std::span(reinterpret_cast<const std::byte*>(d->pcm.data()), d->pcm.size() * 2));
            else
                request->completeWrite(discard, nullptr);
            return ERROR_SUCCESS;
        }
    };
    DWORD open(const std::u16string&, DWORD, std::shared_ptr<DeviceFile>& file) override {
        file = std::make_shared<File>(this);
        return ERROR_SUCCESS;
    }
    std::vector<DeviceInterfaceInfo> interfaces(const std::u16string&) override { return {}; }
};

void BM_ThroughAdapter(benchmark::State& state) {
    if (chdir(PRESET_FOLDER) != 0) {
        state.SkipWithError("no preset folder");
        return;
    }
    auto driver = std::make_shared<InstantDriver>();
    setDeviceNamespace(driver);
    MastrixApi api = mastrixLibrary();
    api.process = countingProcess;
    {
        CAudioProcessorAdapter adapter(MASTRIX_MODE_REMASTER, api);
        if (!adapter.Open(u"bench")) {
            state.SkipWithError("the adapter did not open");
            return;
        }
        // Bypass off, rate shift 0: DSD64. Configure, then Start.
        {
            std::lock_guard lock(gMutex);
            driver->commands = {kConfigure, kStart};
            gBlocks = 0;
            driver->event->set();
        }
        uint64_t target = 0;
        {
            std::unique_lock lock(gMutex);
            gChanged.wait(lock, [] { return gBlocks > 8; });  // running, past its start
            target = gBlocks;
        }
        // The streaming threads run at the scheduler's critical priority and
        // may keep this thread waiting: the time of an iteration is the time
        // between two blocks' ends as the processing thread saw them.
        for (auto _ : state) {
            std::unique_lock lock(gMutex);
            target = gBlocks + 1;
            gChanged.wait(lock, [&] { return gBlocks >= target; });
            state.SetIterationTime(std::chrono::duration<double>(gLast - gPrevious).count());
        }
        {
            std::lock_guard lock(gMutex);
            driver->commands = {kStop};
            driver->event->set();
        }
        std::unique_lock lock(gMutex);
        gChanged.wait(lock, [&] { return driver->commands.empty(); });
    }
    setDeviceNamespace(nullptr);
}
BENCHMARK(BM_ThroughAdapter)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_NarrowToSixteenBits(benchmark::State& state) {
    std::vector<uint32_t> words(size_t{kFrames} * 2, 0x12345678u);
    std::vector<std::byte> out(words.size() * 2);
    for (auto _ : state) {
        narrowWords(words.data(), words.size(), 2, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_NarrowToSixteenBits)->Unit(benchmark::kMicrosecond);

void BM_EightChannelsDsd128Reverb(benchmark::State& state) {
    Context c(8, 44100, 1, false);  // 176400 words per second: DSD128; preset 0 convolves
    std::vector<uint32_t> in(size_t{kFrames} * 8), out(size_t{c.outFrames} * 8);
    const auto pcm = sine16(8);
    widenSamples(reinterpret_cast<const std::byte*>(pcm.data()), in.size(), 2, in.data());
    for (auto _ : state) benchmark::DoNotOptimize(MASTRIX_Process(c.h, out.data(), c.outFrames, in.data(), kFrames));
    const double blockSeconds = kFrames / 44100.0;
    state.counters["block_ms_budget"] = blockSeconds * 1000.0;
    state.counters["devices_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * blockSeconds,
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EightChannelsDsd128Reverb)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
