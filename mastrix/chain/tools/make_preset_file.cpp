// Writes the presets' enciphered impulse-response file: a synthetic stereo
// room (decorrelated noise under an exponential decay, 96 kHz, 2.5 s) as a
// 16-bit WAVE, enciphered for its file name with the default pass phrase.
// Usage: mastrix_make_preset_file OUTPUT_DIRECTORY
#include <mastrix/chain/PresetFile.h>
#include <mastrix/chain/PresetRows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    constexpr uint32_t kRate = 96000, kFrames = kRate * 5 / 2;
    std::vector<uint8_t> w;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        w.push_back(uint8_t(v));
        w.push_back(uint8_t(v >> 8));
    };
    const uint32_t data = kFrames * 4;
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    u32(data);
    std::mt19937 rng(20261213);
    std::normal_distribution<double> noise(0.0, 0.25);
    const double decay = std::log(1000.0) / (1.8 * kRate);  // -60 dB after 1.8 s
    for (uint32_t j = 0; j < kFrames; ++j) {
        const double env = std::exp(-decay * j) * std::min(1.0, j / 96.0);  // 1 ms onset
        for (int c = 0; c < 2; ++c) {
            const double v = std::clamp(noise(rng) * env, -1.0, 1.0);
            u16(uint16_t(int16_t(std::lround(v * 32767.0))));
        }
    }
    const auto cipher = mastrix::EncipherPresetFile(w, mastrix::kPresetReverbFile, mastrix::DefaultPresetPassPhrase());
    const std::string path = std::string(argv[1]) + "/" + mastrix::kPresetReverbFile;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(cipher.data(), 1, cipher.size(), f) != cipher.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        if (f) std::fclose(f);
        return 1;
    }
    std::fclose(f);
    return 0;
}
