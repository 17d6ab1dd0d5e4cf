#pragma once
// Helpers for the DSD file tests: deterministic channel data and ffprobe queries.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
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

inline std::vector<uint8_t*> Pointers(Channels& c, size_t offset = 0) {
    std::vector<uint8_t*> p;
    for (auto& ch : c) p.push_back(ch.data() + offset);
    return p;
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
