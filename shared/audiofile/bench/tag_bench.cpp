// Opening a file whose ID3 tag holds many tiny frames: the tag is read once,
// so the time grows with the tag's size and not with size x lookups.
// Opening a small tagged WAV the way the library's import does, many times:
// the cost is the header and chunk reads, which the file layer buffers.
#include <shared/audiofile/CAiffFile.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <memory>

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

void PutLE(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A mono 44.1 kHz 16-bit WAV of 441 frames with an INFO list (title, artist, album).
std::string WriteSmallTaggedWav() {
    Bytes info;
    Put(info, "INFO");
    for (const auto& [id, text] : {std::pair{"INAM", "Song 17"}, std::pair{"IART", "Artist 17"}, std::pair{"IPRD", "Album 1"}}) {
        std::string body = std::string(text) + '\0';
        if (body.size() % 2) body += '\0';
        Put(info, id);
        PutLE(info, body.size(), 4);
        Put(info, body);
    }
    Bytes f;
    Put(f, "RIFF");
    PutLE(f, 4 + 24 + 8 + info.size() + 8 + 882, 4);
    Put(f, "WAVEfmt ");
    PutLE(f, 16, 4);
    PutLE(f, 1, 2);
    PutLE(f, 1, 2);
    PutLE(f, 44100, 4);
    PutLE(f, 88200, 4);
    PutLE(f, 2, 2);
    PutLE(f, 16, 2);
    Put(f, "LIST");
    PutLE(f, info.size(), 4);
    f.insert(f.end(), info.begin(), info.end());
    Put(f, "data");
    PutLE(f, 882, 4);
    for (int i = 0; i < 441; ++i) PutLE(f, static_cast<uint64_t>(i * 37) & 0x3FFF, 2);
    const std::string path = "/tmp/audiofile_wav_open_bench_" + std::to_string(getpid()) + ".wav";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    return path;
}

void BM_OpenSmallTaggedWav(benchmark::State& state) {
    const std::string path = WriteSmallTaggedWav();
    for (auto _ : state) {
        std::unique_ptr<CAudioFileReadBase> r(CimaroFileUtil::CreateAudioFileReadObject(path.c_str()));
        if (!r) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(r->GetMetadata());
    }
    std::remove(path.c_str());
}
}  // namespace

BENCHMARK(BM_OpenSmallTaggedWav)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAiffWithTinyFrameTag)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
