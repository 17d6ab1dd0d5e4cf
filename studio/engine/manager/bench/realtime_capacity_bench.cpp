// The studio's real-time capacity: a take recorded in real time on the
// simulated ASIO loopback, through JUCE's device manager, into real track
// files, then played back through the studio's playback stage. Reports the
// blocks dropped while recording, and the late blocks and underruns of the
// playback; all three must be 0 on an idle machine. Run from a Release build
// on purpose (the settings folder is a temporary one of its own).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <studio/engine/testsupport/LoopbackDevice.h>
#include <studio/engine/manager/TransportManager.h>
#include <platform/asio_sim/SimAsioControl.h>
#include <platform/com/InprocServer.h>

#include "../../../../tests/suite_test_env.h"
#include <suite_test_paths.h>

using namespace Nerix;
using namespace platform;
using namespace platform::asio_sim;

namespace {

struct Owner : ITransportOwner {
    void postRequest(int bits) override { requests.fetch_or(bits); }
    void addRecDropPosition(int64_t) override {}
    std::atomic<int> requests{0};
};

struct Document : ITransportDocument {
    Document(std::filesystem::path folder, int n) : dir(std::move(folder)), tracks(n) {}
    bool isRecorded() const override { return recorded; }
    int getNumberOfTracks() const override { return tracks; }
    std::string getDocumentDirectory() const override { return dir.string(); }
    std::string getTrackAudioFilePath(int t) const override { return trackPath(t, ".dff"); }
    std::string getTrackWaveformFilePath(int t) const override { return trackPath(t, ".wvform"); }
    // Appended piece by piece: gcc 12's release build flags "t" + to_string()
    // with a false -Wrestrict.
    std::string trackPath(int t, const char* extension) const {
        std::string name(1, 't');
        name += std::to_string(t);
        name += extension;
        return (dir / name).string();
    }
    double getActualDcOffset(int) const override { return 0; }
    void setActualDcOffsets(const std::vector<float>&) override {}
    void setRecorded() override { recorded = true; }
    float getGainValue() const override { return 1.0f; }
    std::filesystem::path dir;
    int tracks;
    bool recorded = false;
};

void runMessagesFor(int ms) {
    const auto until = juce::Time::getMillisecondCounter() + uint32_t(ms);
    while (juce::Time::getMillisecondCounter() < until) juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

// args: tracks, rate, device block in samples, seconds recorded
void RecordAndPlayInRealTime(benchmark::State& state) {
    const int tracks = int(state.range(0));
    const double rate = double(state.range(1));
    const int block = int(state.range(2));
    const int seconds = int(state.range(3));
    suite_test::ScopedSettingsFolder settings;
    juce::ScopedJuceInitialiser_GUI juce;
    std::shared_ptr<com::InprocModule> module;
    if (com::InprocModule::load(SIM_DRIVER_PATH, module) != com::S_OK) {
        state.SkipWithError("the simulated driver does not load");
        return;
    }
    auto* control = reinterpret_cast<SimAsioGetControlFn>(module->symbol(kSimAsioGetControl))();
    SimAsioConfig cfg;
    cfg.inputs = cfg.outputs = tracks;
    control->configure(cfg);
    module->registerServer();

    double dropped = 0, late = 0, underruns = 0;
    for (auto _ : state) {
        const auto folder = std::filesystem::temp_directory_path() / ("lumivex-capacity-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        {
            Owner owner;
            Document doc(folder, tracks);
            TransportManager manager(&owner);
            manager.setDocument(&doc);
            juce::AudioDeviceManager dm;
            if (enginetest::openLoopbackDevice(dm, manager, tracks, rate, block).isNotEmpty() ||
                !manager.startRecording()) {
                state.SkipWithError("the loopback device does not open");
                break;
            }
            runMessagesFor(seconds * 1000);
            dropped += double(manager.getRecorder()->getDroppedBlocks());
            manager.stop(true);
            if (auto* player = manager.getPlayer()) {
                for (int i = 0; i < 3000 && player->isPriming(); ++i) runMessagesFor(10);
                manager.startPlayback();
                for (int i = 0; i < 100 * (seconds + 30) &&
                                !(owner.requests.load() & ComponentRequest::kTransportFinished);
                     ++i)
                    runMessagesFor(10);
                late += double(player->getLateBlocks());
                underruns += double(player->getUnderruns());
            }
            dm.removeAudioCallback(&manager);
            dm.closeAudioDevice();
        }
        std::filesystem::remove_all(folder);
    }
    module->unregisterServer();
    state.counters["dropped_blocks"] = dropped;
    state.counters["late_blocks"] = late;
    state.counters["underruns"] = underruns;
}

}  // namespace

BENCHMARK(RecordAndPlayInRealTime)
    ->Args({4, 2822400, 32768, 3})
    ->Args({16, 11289600, 65536, 3})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
