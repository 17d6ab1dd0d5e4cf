// Reading and writing a stereo DSD64 file of three minutes; the counters give
// the speed as a multiple of real time (the target is at least 200x for
// writing, 1000x for reading from the page cache). Opening a DSDIFF file of
// many comments must take time linear in their number.
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWsdFile.h>

#include <benchmark/benchmark.h>

#include <shared/audiofile/AudioHelpers.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// One-bit samples per second in each channel: 64 x 44100. Eight samples fill a byte, so a channel
// takes 352800 bytes a second.
constexpr uint32_t kRate = 2822400;
constexpr double kSeconds = 180.0;
// Bytes per channel in one call. WriteDsd and ReadDsd count in samples, hence the `* 8` at the
// calls: 4096 bytes are 32768 samples.
constexpr uint32_t kBlockBytes = 4096;

// The process id keeps concurrent runs apart, but benchmarks with the same extension share one
// path within a run. Each therefore has to finish with its file and remove it before the next
// starts.
std::string BenchPath(const char* ext) { return "/tmp/audiofile_bench_" + std::to_string(getpid()) + ext; }

// False when anything did not reach the disk.
template <typename Writer>
bool WriteFile(const std::string& path) {
    Writer w;
    if (w.Create(path.c_str(), kRate, 1, 2, 0) != audiofile::kFileOk) return false;
    // The two patterns are bit complements with four ones in eight bits, so both channels carry
    // the DSD form of silence while their bytes still differ.
    std::vector<uint8_t> a(kBlockBytes, 0x69), b(kBlockBytes, 0x96);
    uint8_t* ch[2] = {a.data(), b.data()};
    // The cast drops the last partial block: 63504000 bytes per channel / 4096 = 15503.9, so 15503
    // blocks are written. The speed counters still use the full 180 seconds, an error below 0.01
    // percent.
    const auto blocks = static_cast<uint64_t>(kSeconds * kRate / 8 / kBlockBytes);
    bool ok = true;
    for (uint64_t i = 0; i < blocks && ok; ++i) ok = w.WriteDsd(ch, kBlockBytes * 8) == kBlockBytes * 8;
    // Close stands first so that it runs even after a short write; with `ok` in front, && would
    // skip it. Its result counts because a failure may show only when the file is finished.
    return w.Close() == 0 && ok;
}

template <typename Writer>
void BM_Write(benchmark::State& state, const char* ext) {
    const std::string path = BenchPath(ext);
    for (auto _ : state)
        if (!WriteFile<Writer>(path)) state.SkipWithError("write failed");
    // kIsRate divides the value by the measured time: 10 iterations of 180 seconds done in 4.5
    // seconds give 400.
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    std::remove(path.c_str());
}

template <typename Writer, typename Reader>
void BM_Read(benchmark::State& state, const char* ext) {
    const std::string path = BenchPath(ext);
    // Written before the timed loop, so only reading is measured. After an error here the loop
    // runs no iterations and control goes straight on to the clean-up.
    if (!WriteFile<Writer>(path)) state.SkipWithError("write failed");
    std::vector<uint8_t> a(kBlockBytes), b(kBlockBytes);
    uint8_t* ch[2] = {a.data(), b.data()};
    // A new reader in each iteration starts again at the beginning of the file, so the time
    // includes opening and header parsing. The buffers are made outside the loop and reused.
    for (auto _ : state) {
        Reader r;
        if (r.Open(path.c_str()) != audiofile::kFileOk) state.SkipWithError("open failed");
        while (r.ReadDsd(ch, kBlockBytes * 8, 0) != 0) benchmark::DoNotOptimize(a.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    std::remove(path.c_str());
}
}  // namespace

// A short DSDIFF file followed by a "COMT" chunk of `count` comments.
// False when the short file did not reach the disk.
bool WriteCommentedDsdiff(const std::string& path, int count) {
    {
        CDsdiffFileWrite w;
        if (w.Create(path.c_str(), kRate, 1, 2, 0) != audiofile::kFileOk) return false;
        std::vector<uint8_t> a(kBlockBytes, 0x69), b(kBlockBytes, 0x96);
        uint8_t* ch[2] = {a.data(), b.data()};
        // The result is kept instead of returning at once, so that Close runs in either case.
        const bool written = w.WriteDsd(ch, kBlockBytes * 8) == kBlockBytes * 8;
        if (w.Close() != 0 || !written) return false;
    }
    CDsdiffFileWrite::CCommentsChunkCreate comt;
    comt.Begin();
    for (int i = 0; i < count; ++i) comt.AddComment("Comment number " + std::to_string(i), 2020, 1, 2, 3, 4);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    bytes.insert(bytes.end(), comt.GetBytes().begin(), comt.GetBytes().end());
    // The outer chunk's size is a big-endian 64-bit number after the four-byte ID and leaves out
    // these 12 header bytes: a file of 1000 bytes stores 988. Without the update the appended
    // comments would lie outside the outer chunk.
    audiofile::UIntToBytesBE(bytes.size() - 12, bytes.data() + 4, 8);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return true;
}

void BM_OpenDsdiffWithComments(benchmark::State& state) {
    const std::string path = BenchPath(".dff");
    if (!WriteCommentedDsdiff(path, static_cast<int>(state.range(0)))) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        CDsdiffFileRead r;
        benchmark::DoNotOptimize(r.Open(path.c_str()));
    }
    // Hands the number of comments to Complexity() as N; the fit of time against N rests on it.
    state.SetComplexityN(state.range(0));
    std::remove(path.c_str());
}
// Range takes both ends and the powers of 4 between them, so the counts are 1000, 1024, 4096 and
// 16000. Complexity() without an argument picks the curve that fits best.
BENCHMARK(BM_OpenDsdiffWithComments)->RangeMultiplier(4)->Range(1000, 16000)->Unit(benchmark::kMillisecond)->Complexity();

// BENCHMARK registers a function that takes only the state, so these wrappers fix the template
// types and the extension. A read benchmark needs the writer and reader of the same format.
void BM_WriteDsdiff(benchmark::State& s) { BM_Write<CDsdiffFileWrite>(s, ".dff"); }
void BM_ReadDsdiff(benchmark::State& s) { BM_Read<CDsdiffFileWrite, CDsdiffFileRead>(s, ".dff"); }
void BM_WriteDsf(benchmark::State& s) { BM_Write<CDsfFileWrite>(s, ".dsf"); }
void BM_ReadDsf(benchmark::State& s) { BM_Read<CDsfFileWrite, CDsfFileRead>(s, ".dsf"); }
void BM_WriteWsd(benchmark::State& s) { BM_Write<CWsdFileWrite>(s, ".wsd"); }
void BM_ReadWsd(benchmark::State& s) { BM_Read<CWsdFileWrite, CWsdFileRead>(s, ".wsd"); }
BENCHMARK(BM_WriteDsdiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDsdiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDsf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDsf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWsd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWsd)->Unit(benchmark::kMillisecond);
