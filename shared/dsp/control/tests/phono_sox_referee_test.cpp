// The chain's RIAA playback equaliser measured by sox: tones run through the
// chain are written as float WAV files and sox's "stats" reports their RMS
// level, which must follow the published RIAA curve.
#include <shared/dsp/control/CDynamicControl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void writeFloatWav(const fs::path& path, uint32_t rate, const std::vector<float>& x) {
    std::ofstream f(path, std::ios::binary);
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    const auto bytes = static_cast<uint32_t>(x.size() * 4);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(1);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(32);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(x.data()), bytes);
}

double soxRmsDb(const fs::path& wav, double skipSeconds) {
    const std::string cmd = "sox " + wav.string() + " -n trim " + std::to_string(skipSeconds) + " stats 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    const auto at = out.find("RMS lev dB");
    if (at == std::string::npos) return NAN;
    return std::atof(out.c_str() + at + 10);
}

TEST(PhonoEqSoxReferee, RiaaCurveMeasuredBySox) {
    if (std::system("command -v sox >/dev/null") != 0) GTEST_SKIP() << "sox missing";
    constexpr uint32_t kRate = 2822400;  // where the first-order sections follow the analogue curve
    std::string pattern = (std::filesystem::temp_directory_path() / "phono_referee_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // Published RIAA playback curve relative to 1 kHz.
    struct Point { double hz, db; };
    const Point curve[] = {{20, 19.274}, {100, 13.088}, {1000, 0.0}, {10000, -13.734}, {20000, -19.620}};
    std::vector<double> measured;
    for (const auto& p : curve) {
        Lumivex::CDynamicControl chain(1);
        chain.SetSampleRate(kRate);
        chain.SetPhonoEqType(CPhonoEQControl::kRiaa);
        std::vector<float> x(kRate * 6 / 10);
        for (size_t i = 0; i < x.size(); ++i) x[i] = float(0.01 * std::sin(2 * std::numbers::pi * p.hz * i / kRate));
        for (size_t at = 0; at < x.size(); at += 4096) {
            float* ch[] = {x.data() + at};
            chain.Process(ch, static_cast<int32_t>(std::min<size_t>(4096, x.size() - at)));
        }
        const fs::path wav = dir / ("riaa_" + std::to_string(int(p.hz)) + ".wav");
        writeFloatWav(wav, kRate, x);
        measured.push_back(soxRmsDb(wav, 0.3));
    }
    const double ref = measured[2];
    for (size_t i = 0; i < measured.size(); ++i) {
        std::printf("[ referee  ] RIAA %6.0f Hz: sox measures %+7.3f dB, published %+7.3f dB\n", curve[i].hz,
                    measured[i] - ref, curve[i].db);
        EXPECT_NEAR(measured[i] - ref, curve[i].db, 0.1) << curve[i].hz << " Hz";
    }
    // The main application's curve carries +25 dB at DC: a 0.01 tone at 1 kHz
    // (-43.0 dB RMS) comes out 25 - 19.91 dB louder (1 kHz lies 19.91 dB below DC).
    EXPECT_NEAR(ref - (20 * std::log10(0.01 / std::sqrt(2.0))), 25.0 - 19.91, 0.05);
    fs::remove_all(dir);
}

}  // namespace
