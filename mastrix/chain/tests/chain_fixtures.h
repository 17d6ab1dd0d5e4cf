#pragma once
// Helpers shared by the chain's tests: a WAVE made in memory, a private
// working directory for the preset data file, and a crude DSD decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <mastrix/chain/PresetFile.h>
#include <mastrix/chain/PresetRows.h>

namespace mastrix::testing_support {

// A 16-bit PCM WAVE with `frames` frames, channel c sample j = value(c, j).
template <typename F>
std::vector<uint8_t> MakeWave(uint16_t channels, uint32_t rate, uint32_t frames, F value) {
    std::vector<uint8_t> w;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { w.push_back(uint8_t(v)); w.push_back(uint8_t(v >> 8)); };
    const uint32_t data = frames * channels * 2;
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(uint16_t(channels * 2));
    u16(16);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    u32(data);
    for (uint32_t j = 0; j < frames; ++j)
        for (uint16_t c = 0; c < channels; ++c) u16(uint16_t(int16_t(value(c, j))));
    return w;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

// Runs each test in its own empty current directory (the data file is looked
// up there), and goes back afterwards.
class InScratchDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "mastrix_chain_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    // A 2-channel 96 kHz response: a unit impulse at frame 0 in both channels.
    static void WriteImpulseDataFile() {
        const auto plain = MakeWave(2, 96000, 4800, [](int, uint32_t j) { return j == 0 ? 32767 : 0; });
        WriteFile(kPresetReverbFile, EncipherPresetFile(plain, kPresetReverbFile, DefaultPresetPassPhrase()));
    }
    std::filesystem::path previous_, dir_;
};

// Averages the DSD bits (as +1/-1) of each group of `bitsPerSample` bits.
inline std::vector<double> DecodeDsd(const std::vector<uint8_t>& bytes, uint32_t bitsPerSample) {
    std::vector<double> pcm;
    const uint32_t bytesPer = bitsPerSample / 8;
    for (size_t i = 0; i + bytesPer <= bytes.size(); i += bytesPer) {
        int ones = 0;
        for (uint32_t b = 0; b < bytesPer; ++b) ones += __builtin_popcount(bytes[i + b]);
        pcm.push_back((2.0 * ones - double(bitsPerSample)) / double(bitsPerSample));
    }
    return pcm;
}

// Amplitude of the `hz` component of x (rate `rate`), over whole periods from `from`.
inline double Amplitude(const std::vector<double>& x, double hz, double rate, size_t from) {
    double s = 0, c = 0;
    const size_t period = size_t(std::lround(rate / hz));
    const size_t n = (x.size() - from) / period * period;
    for (size_t j = 0; j < n; ++j) {
        const double ph = 2.0 * M_PI * hz * double(from + j) / rate;
        s += x[from + j] * std::sin(ph);
        c += x[from + j] * std::cos(ph);
    }
    return 2.0 * std::hypot(s, c) / double(n);
}

}  // namespace mastrix::testing_support
