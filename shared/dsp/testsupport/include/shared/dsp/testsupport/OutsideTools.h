#pragma once
// Helpers for tests that let outside tools (ffmpeg, sox) check our output: a
// minimal DSF writer, raw float files, a tone lock-in and a temporary folder.
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dsptest {

// A mono DSF file: DSD, fmt and data chunks, LSB-first bytes in 4096-byte
// blocks, the last one padded with zeros.
inline void writeDsf(const std::string& path, const std::vector<uint8_t>& msbFirst, uint64_t bits, uint32_t rate) {
    const uint64_t bytes = bits / 8;
    const uint64_t blocks = (bytes + 4095) / 4096;
    const uint64_t dataSize = 12 + blocks * 4096;
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) f.put(static_cast<char>(v >> (8 * i))); };
    auto u64 = [&](uint64_t v) { for (int i = 0; i < 8; ++i) f.put(static_cast<char>(v >> (8 * i))); };
    f.write("DSD ", 4); u64(28); u64(28 + 52 + dataSize); u64(0);
    f.write("fmt ", 4); u64(52); u32(1); u32(0); u32(1); u32(1); u32(rate); u32(1); u64(bits); u32(4096); u32(0);
    f.write("data", 4); u64(dataSize);
    for (uint64_t i = 0; i < blocks * 4096; ++i) {
        const uint8_t b = i < bytes ? msbFirst[i] : 0;
        uint8_t rev = 0;
        for (int k = 0; k < 8; ++k) rev |= static_cast<uint8_t>(((b >> k) & 1) << (7 - k));
        f.put(static_cast<char>(rev));
    }
}

inline void writeRawFloat(const std::string& path, const std::vector<float>& x) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * sizeof(float)));
}

inline std::vector<float> readRawFloat(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<float> v;
    float x;
    while (f.read(reinterpret_cast<char*>(&x), sizeof x)) v.push_back(x);
    return v;
}

// Amplitude of a tone by a Hann-windowed lock-in.
inline double toneAmplitude(const float* x, size_t n, double fs, double f) {
    std::complex<double> acc = 0.0;
    double wsum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        acc += double(x[i]) * w * std::polar(1.0, -2.0 * M_PI * f * double(i) / fs);
        wsum += w;
    }
    return 2.0 * std::abs(acc) / wsum;
}

inline bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

// A folder under /tmp removed with the object.
struct TempDir {
    std::string path = (std::filesystem::temp_directory_path() / "dsptest_").string() + std::to_string(::getpid()) + "_" + std::to_string(std::rand());
    TempDir() { std::system(("mkdir -p " + path).c_str()); }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

}  // namespace dsptest
