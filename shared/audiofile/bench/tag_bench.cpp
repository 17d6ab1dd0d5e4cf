// Opening a file whose ID3 tag holds many tiny frames: the tag is read once,
// so the time grows with the tag's size and not with size x lookups.
#include <shared/audiofile/CAiffFile.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

void PutBE(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// An AIFF of ten frames of silence with an "ID3 " chunk of about `tagBytes`
// bytes of tiny ID3v2.3 frames (user texts, the frames a reader scans most).
std::string WriteTaggedAiff(size_t tagBytes) {
    Bytes frames;
    for (size_t i = 0; frames.size() < tagBytes; ++i) {
        Put(frames, "TXXX");
        PutBE(frames, 4, 4);
        PutBE(frames, 0, 2);
        frames.push_back(0);
        frames.push_back(static_cast<uint8_t>('a' + i % 26));
        frames.push_back(0);
        frames.push_back('x');
    }
    Bytes tag;
    Put(tag, "ID3");
    tag.push_back(3);
    tag.push_back(0);
    tag.push_back(0);
    const auto size = static_cast<uint32_t>(frames.size());
    for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
    tag.insert(tag.end(), frames.begin(), frames.end());
    if (tag.size() % 2) tag.push_back(0);

    Bytes f;
    Put(f, "FORM");
    PutBE(f, 4 + 26 + 8 + 8 + 40 + 8 + tag.size(), 4);
    Put(f, "AIFFCOMM");
    PutBE(f, 18, 4);
    PutBE(f, 2, 2);
    PutBE(f, 10, 4);
    PutBE(f, 16, 2);
    for (uint8_t b : {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}) f.push_back(b);
    Put(f, "SSND");
    PutBE(f, 48, 4);
    PutBE(f, 0, 8);
    f.resize(f.size() + 40, 0);
    Put(f, "ID3 ");
    PutBE(f, tag.size(), 4);
    f.insert(f.end(), tag.begin(), tag.end());
    const std::string path = "/tmp/audiofile_tag_bench_" + std::to_string(getpid()) + ".aiff";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    return path;
}

void BM_OpenAiffWithTinyFrameTag(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    const std::string path = WriteTaggedAiff(bytes);
    for (auto _ : state) {
        CAiffFileRead r;
        if (r.Open(path.c_str()) != audiofile::kFileOk) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(r.GetMetadata());
    }
    state.SetComplexityN(static_cast<int64_t>(bytes));
    std::remove(path.c_str());
}
}  // namespace

BENCHMARK(BM_OpenAiffWithTinyFrameTag)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
