#pragma once
// Helpers for the DSD file tests: deterministic channel data, writing and
// reading whole files in pieces, a writer killed mid-recording, and ffprobe queries.
#include <shared/audiofile/AudioFileBase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_files.h"

namespace dsdtest {

using Channels = std::vector<std::vector<uint8_t>>;

inline Channels RandomChannels(uint16_t channels, size_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    Channels c(channels, std::vector<uint8_t>(bytes));
    for (auto& ch : c)
        for (auto& b : ch) b = static_cast<uint8_t>(rng());
    return c;
}

// A sine of `amplitude` (at most 0.5) at `hz` as a second-order delta-sigma
// stream of `bytes` bytes at `rate`, first sample in the most significant bit.
inline std::vector<uint8_t> Tone(size_t bytes, uint32_t rate, double hz, double amplitude) {
    std::vector<uint8_t> out(bytes);
    double first = 0, second = 0;
    const double step = 2 * 3.14159265358979323846 * hz / rate;
    for (size_t i = 0; i < bytes * 8; ++i) {
        const bool one = second >= 0;
        const double y = one ? 1.0 : -1.0;
        first += amplitude * std::sin(step * static_cast<double>(i)) - y;
        second += first - y;
        if (one) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

inline std::vector<uint8_t*> Pointers(Channels& c, size_t offset = 0) {
    std::vector<uint8_t*> p;
    for (auto& ch : c) p.push_back(ch.data() + offset);
    return p;
}

// Writes `data` in pieces of `piece` bytes per channel, each accepted whole.
inline void WriteInPieces(CDsdFileWriteBase& w, Channels& data, uint32_t piece) {
    const size_t bytes = data.empty() ? 0 : data[0].size();
    for (size_t at = 0; at < bytes; at += piece) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(piece, bytes - at));
        auto p = Pointers(data, at);
        ASSERT_EQ(w.WriteDsd(p.data(), n * 8), n * 8);
    }
}

// Reads the whole sound data in pieces of `piece` bytes per channel (by default in one call).
inline Channels ReadAll(CDsdFileReadBase& r, uint32_t piece = 1u << 28) {
    const auto bytes = static_cast<size_t>(r.GetLength() / 8);
    Channels out(r.GetChannels(), std::vector<uint8_t>(bytes));
    for (size_t at = 0; at < bytes;) {
        const auto want = static_cast<uint32_t>(std::min<size_t>(piece, bytes - at));
        auto p = Pointers(out);
        const uint32_t got = r.ReadDsd(p.data(), want * 8, static_cast<uint32_t>(at * 8));
        EXPECT_EQ(got, want * 8);
        if (got == 0) break;
        at += got / 8;
    }
    return out;
}

// A child process records `data` in pieces of `piece` bytes per channel and is
// killed before Close; true when it died by the signal as planned.
inline bool KilledWhileWriting(CDsdFileWriteBase& w, const std::string& path, uint32_t rate, Channels data,
                               uint32_t piece) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (w.Create(path.c_str(), rate, 1, static_cast<uint32_t>(data.size()), 0) != 0) _exit(2);
        w.SetWriteThrough(true);  // as a recording writes
        const size_t bytes = data[0].size();
        for (size_t at = 0; at < bytes; at += piece) {
            auto p = Pointers(data, at);
            const auto bits = static_cast<uint32_t>(std::min<size_t>(piece, bytes - at) * 8);
            if (w.WriteDsd(p.data(), bits) != bits) _exit(3);
        }
        raise(SIGKILL);  // no Close, no destructors
        _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status);
}

// A child process runs `work`, which calls the function it is given after
// each piece it has written; the parent kills the child with SIGKILL as soon
// as `pieces` were reported, while it goes on writing. True when the child
// died by the signal. (Exit codes of the child: 2 set-up, 3 write, 4 report.)
template <class Work>
inline bool KilledAfterReports(int pieces, Work work) {
    int notes[2];
    if (pipe(notes) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(notes[0]);
        work([&] {
            const char note = 1;
            if (write(notes[1], &note, 1) != 1) _exit(4);
        });
        pause();  // all written: wait for the signal
        _exit(3);
    }
    close(notes[1]);
    char note;
    for (int i = 0; i < pieces && read(notes[0], &note, 1) == 1; ++i) {
    }
    kill(child, SIGKILL);
    close(notes[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A child process records `data` in pieces of `piece` bytes per channel and
// is killed after `pieces` of them (see KilledAfterReports).
inline bool KilledAfterPieces(CDsdFileWriteBase& w, const std::string& path, uint32_t rate, const Channels& data,
                              uint32_t piece, int pieces) {
    return KilledAfterReports(pieces, [&](auto written) {
        if (w.Create(path.c_str(), rate, 1, static_cast<uint32_t>(data.size()), 0) != 0) _exit(2);
        w.SetWriteThrough(true);  // as a recording writes
        Channels copy = data;
        const size_t bytes = copy[0].size();
        for (size_t at = 0; at < bytes; at += piece) {
            auto p = Pointers(copy, at);
            w.WriteDsd(p.data(), static_cast<uint32_t>(std::min<size_t>(piece, bytes - at) * 8));
            written();
        }
    });
}

// The chunks of a DSDIFF file after the form header: each id with its offset
// and size. `wellFormed` tells whether the chunks, each padded to an even
// size, end exactly at the end of the file and the form size says so too.
struct DsdiffChunks {
    struct Chunk { std::string id; uint64_t at, size; };
    std::vector<Chunk> chunks;
    bool wellFormed = false;
};

inline DsdiffChunks WalkDsdiffChunks(const testfiles::Bytes& f) {
    auto be = [&](size_t at) {
        uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i) v = v << 8 | f[at + i];
        return v;
    };
    DsdiffChunks out;
    if (f.size() < 16) return out;
    uint64_t at = 16;
    while (at + 12 <= f.size()) {
        const uint64_t size = be(at + 4);
        out.chunks.push_back({std::string(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at) + 4), at, size});
        if (size > f.size()) return out;
        at += 12 + size + (size & 1);
    }
    out.wellFormed = at == f.size() && be(4) == f.size() - 12;
    return out;
}

struct Probe {
    std::string codec;
    long sampleRate = 0;
    int channels = 0;
    double duration = 0;
};

inline Probe FfProbe(const std::string& path) {
    const std::string out = testfiles::RunCapture(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels:format=duration "
        "-of default=nw=1 '" + path + "' 2>&1");
    Probe p;
    auto field = [&](const std::string& key) -> std::string {
        const size_t at = out.find(key + "=");
        if (at == std::string::npos) return {};
        const size_t end = out.find('\n', at);
        return out.substr(at + key.size() + 1, end - at - key.size() - 1);
    };
    p.codec = field("codec_name");
    p.sampleRate = std::atol(field("sample_rate").c_str());
    p.channels = std::atoi(field("channels").c_str());
    p.duration = std::atof(field("duration").c_str());
    return p;
}

// ffmpeg decodes the whole file to PCM with no error message and exit code 0.
inline bool FfmpegDecodes(const std::string& path) {
    const std::string out = testfiles::RunCapture("ffmpeg -v error -nostdin -i '" + path +
                                                  "' -f s16le -y /dev/null 2>&1; echo \"exit=$?\"");
    return out == "exit=0\n";
}

}  // namespace dsdtest
