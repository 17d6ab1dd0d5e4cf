// The multi-channel driver's stream over the in-process machine.
//   BM_DsdPeriod: one period of two 8-channel devices at DSD 11.2896 MHz
//     (4096 device frames per period), from the machine's tick to the end of
//     the driver's buffer switch: what the stream thread costs per period.
//   BM_SmallBuffersRealTime: 64-frame buffers at 44.1 kHz in real time for
//     EX_BENCH_SECONDS (default 600) seconds; reports the reset requests
//     (expected 0) and the buffer switches against the periods that passed.
#include <asio/ex/ExAsioDriver.h>

#include <platform/devsim/Machine.h>
#include <platform/registry/Registry.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::asio;
namespace devsim = platform::devsim;
namespace ex = varn_asio::ex;

namespace {

std::atomic<int64_t> gSwitches{0};
std::atomic<int64_t> gResets{0};

void bufferSwitch(int32_t, ASIOBool) { gSwitches.fetch_add(1, std::memory_order_release); }
ASIOTime* bufferSwitchTimeInfo(ASIOTime* t, int32_t i, ASIOBool d) {
    bufferSwitch(i, d);
    return t;
}
void rateChanged(ASIOSampleRate) {}
int32_t message(int32_t selector, int32_t, void*, double*) {
    if (selector == kAsioEngineVersion) return 2;
    if (selector == kAsioResetRequest) ++gResets;
    return 0;
}
ASIOCallbacks gCallbacks{bufferSwitch, rateChanged, message, bufferSwitchTimeInfo};

// A private settings folder, the machine with two 8-channel devices of one
// group, and the settings the driver starts from.
struct Setup {
    std::shared_ptr<devsim::Machine> machine;
    ex::CItfAsioDriver* driver = nullptr;
    std::vector<ASIOBufferInfo> infos;

    Setup(devsim::Clocking clocking, uint32_t rate, uint32_t index) {
        const auto folder = std::filesystem::temp_directory_path() / ("ex_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);  // named objects need a private folder
        ::setenv("LUMIVEX_CONFIG_DIR", folder.c_str(), 1);
        ::setenv("LUMIVEX_RUNTIME_DIR", folder.c_str(), 1);
        machine = std::make_shared<devsim::Machine>(clocking);
        for (auto id : {u"USB\\VID_0E1B&PID_0400\\B1", u"USB\\VID_0E1B&PID_0400\\C2"}) {
            auto spec = devsim::multiChannelDevice(id, id, 8);
            spec.infoWord = 3;
            machine->addDevice(spec);
        }
        devsim::install(machine);
        ex::CRegUtil2 settings;
        settings.getBufferSizeIndex();  // the key with its defaults
        settings.setBufferSizeIndex(index);
        settings.setSamplingRate(rate);
        driver = ex::CItfAsioDriver::create();
    }
    ~Setup() {
        if (driver != nullptr) {
            driver->stop();
            driver->disposeBuffers();
            driver->Release();
        }
        devsim::install(nullptr);
    }
    bool open(bool dsd, int32_t size) {
        if (driver == nullptr || !driver->init(nullptr)) return false;
        if (dsd) {
            ASIOIoFormat format;
            format.FormatType = kASIODSDFormat;
            if (driver->future(kAsioSetIoFormat, &format) != ASE_SUCCESS) return false;
            if (driver->setSampleRate(11289600) != ASE_OK) return false;
        }
        for (int32_t c = 0; c < 16; ++c) infos.push_back({ASIOTrue, c, {}});
        for (int32_t c = 0; c < 16; ++c) infos.push_back({ASIOFalse, c, {}});
        return driver->createBuffers(infos.data(), 32, size, &gCallbacks) == ASE_OK && driver->start() == ASE_OK;
    }
};

void BM_DsdPeriod(benchmark::State& state) {
    Setup s(devsim::Clocking::Stepped, 11289600, 7);
    if (!s.open(true, 4096 * 32)) {
        state.SkipWithError("the driver did not start");
        return;
    }
    // Let the stream queue its first reads.
    for (int i = 0; i < 4; ++i) {
        const int64_t seen = gSwitches.load();
        while (gSwitches.load() == seen) s.machine->step();
    }
    for (auto _ : state) {
        const int64_t seen = gSwitches.load(std::memory_order_acquire);
        s.machine->step();
        while (gSwitches.load(std::memory_order_acquire) == seen) {
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["DSD bytes per period"] = 2.0 * 8 * 4096 * 4 * 2;  // in and out, both devices
    state.counters["resets"] = double(gResets.load());
}
BENCHMARK(BM_DsdPeriod)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SmallBuffersRealTime(benchmark::State& state) {
    const char* seconds = std::getenv("EX_BENCH_SECONDS");
    const int duration = seconds != nullptr ? std::atoi(seconds) : 600;
    Setup s(devsim::Clocking::RealTime, 44100, 0);
    gResets = 0;
    gSwitches = 0;
    for (auto _ : state) {
        if (!s.open(false, 64)) {
            state.SkipWithError("the driver did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(duration));
    }
    state.counters["seconds"] = duration;
    state.counters["switches"] = double(gSwitches.load());
    state.counters["periods"] = duration * 44100.0 / 64;
    state.counters["resets"] = double(gResets.load());
}
BENCHMARK(BM_SmallBuffersRealTime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
