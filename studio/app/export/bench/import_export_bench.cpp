// Import and export of a stereo DSD64 song on page cache, reported as song
// seconds handled per second (the counter "x_realtime"): the import copy
// should reach 200x and an export without conversion 100x.
#include <benchmark/benchmark.h>

#include <studio/app/export/ExportManager.h>
#include <studio/app/export/NerixEncoder.h>

#include <shared/audiofile/CimaroFileUtil.h>

#include <memory>
#include <random>

namespace {

constexpr uint32_t kRate = 2822400;
constexpr double kSeconds = 10.0;

// Keeps the benchmark's files in a temporary folder with an unused name and removes it, contents
// included, when the benchmark function returns, also on the early return after a failed import.
struct Folder {
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getNonexistentChildFile("studioio-bench", "", false);
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }
};

juce::String writeSource(const juce::File& dir) {
    // One bit per sample: 2822400 * 10 / 8 = 3528000 bytes for each channel. WriteDsd() below is
    // given the length in samples, so the bytes are multiplied by 8 again.
    const size_t bytes = static_cast<size_t>(kRate * kSeconds / 8);
    // The fixed seed makes the source the same on every run, so timings can be compared.
    std::mt19937 gen(1);
    std::vector<std::vector<uint8_t>> data(2, std::vector<uint8_t>(bytes));
    for (auto& ch : data)
        for (auto& b : ch) b = static_cast<uint8_t>(gen());
    const juce::String path = dir.getChildFile("source.dsf").getFullPathName();
    std::unique_ptr<CAudioFileWriteBase> w(
        CimaroFileUtil::CreateAudioFileWriteObject(path.toRawUTF8(), "dsf", kRate, 1, 2, 0));
    uint8_t* p[2] = {data[0].data(), data[1].data()};
    (void)w->WriteDsd(p, static_cast<uint32_t>(bytes * 8));
    (void)w->Close();
    return path;
}

// Reports 2^40 free bytes and no FAT volume, so the result does not depend on the space or file
// system of the machine. File sizes are the real ones.
Nerix::VolumeProbe roomy() {
    Nerix::VolumeProbe v;
    v.isFat = [](const juce::String&) { return false; };
    v.bytesFree = [](const juce::String&) { return int64_t{1} << 40; };
    v.fileSize = [](const juce::String& f) { return juce::File(f).getSize(); };
    return v;
}

Nerix::ProgressRunner waiting() {
    return [](Nerix::ProgressModule::Owner& job, const std::function<void()>& start, const juce::String&,
              const juce::String&) { Nerix::waitForJob(job, start, -1); };
}

void BM_ImportStereoDsd64(benchmark::State& state) {
    Folder folder;
    const juce::String source = writeSource(folder.dir);
    int run = 0;
    for (auto _ : state) {
        // A new name per pass gives every import its own project. Removing it is kept out of the
        // timing.
        const juce::String name = "Take" + juce::String(run++);
        Nerix::NerixEncoder enc(source, folder.dir.getFullPathName(), name, "bench", 512, nullptr, roomy());
        auto doc = enc.encode(waiting());
        state.PauseTiming();
        if (doc) doc->deleteCreatedFiles();
        state.ResumeTiming();
    }
    // The counter is scaled by the number of passes and divided by the elapsed time: 10 s of song
    // in 50 ms per pass gives 200.
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImportStereoDsd64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportStereoDsd64WithoutConversion(benchmark::State& state) {
    Folder folder;
    const juce::String source = writeSource(folder.dir);
    Nerix::NerixEncoder enc(source, folder.dir.getFullPathName(), "Project", "bench", 512, nullptr, roomy());
    auto doc = enc.encode(waiting());
    if (!doc) {
        state.SkipWithError("import failed");
        return;
    }
    const juce::File out = folder.dir.getChildFile("out");
    // The export thread is started directly, without makeOutputDirectory(), so the folder has to
    // be made here.
    out.createDirectory();
    const int64_t length = static_cast<int64_t>(kRate * kSeconds);
    for (auto _ : state) {
        Nerix::ExportManager m;
        auto* songs = Nerix::ExportManager::InputSong::create();
        songs->addTrack(0, doc->getTrackAudioFilePath(0));
        songs->addTrack(1, doc->getTrackAudioFilePath(1));
        songs->addSong(1, "Song", "", "", "", "", "", 0, length, 0);
        // Input and output rates are equal, the gain is 1.0 and the song is added without fades,
        // so nothing calls for a conversion.
        m.setParameters(songs, static_cast<int>(kRate), out.getFullPathName(), 1, 1, static_cast<int>(kRate), 1, 1.0);
        Nerix::waitForJob(m, [&] { m.startThread(); }, -1);
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
// The export works on its own thread, so wall time is measured; the CPU time of the waiting thread
// would miss the work.
BENCHMARK(BM_ExportStereoDsd64WithoutConversion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
