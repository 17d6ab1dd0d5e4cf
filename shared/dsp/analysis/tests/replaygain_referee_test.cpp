// ReplayGain against Debian's vorbisgain, an independent ReplayGain 1.0
// implementation. Each generated signal is encoded with oggenc; vorbisgain
// measures the Ogg file and oggdec decodes the same file, which we measure,
// so both analyses see identical samples.
#include <shared/dsp/analysis/ReplayGain.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Stereo = std::vector<std::vector<float>>;

// The shell's exit status is 0 when all three lookups succeed, since && stops at the first tool
// that is missing.
bool haveTools() {
    return std::system("command -v oggenc >/dev/null && command -v oggdec >/dev/null && "
                       "command -v vorbisgain >/dev/null") == 0;
}

// Collects what the command prints on standard output, in pieces of up to 511 characters. If the
// pipe can't be opened the result is empty, which the test later sees as a report without the file
// name.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// WAV fields are little-endian, so the low byte goes first whatever the host's byte order.
void put16(std::ofstream& f, uint16_t v) { f.put(char(v & 0xFF)).put(char(v >> 8)); }
void put32(std::ofstream& f, uint32_t v) { put16(f, uint16_t(v & 0xFFFF)), put16(f, uint16_t(v >> 16)); }

// Writes a canonical 44-byte header followed by interleaved 16-bit samples. All channels must be
// as long as ch[0], which sets the frame count.
void writeWav16(const fs::path& path, uint32_t rate, const Stereo& ch) {
    const uint32_t frames = static_cast<uint32_t>(ch[0].size());
    const uint32_t dataBytes = frames * 2 * static_cast<uint32_t>(ch.size());
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 44 - 8 = 36 bytes of remaining header plus
    // the data.
    put32(f, 36 + dataBytes);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);
    put16(f, static_cast<uint16_t>(ch.size()));
    put32(f, rate);
    put32(f, rate * 2 * static_cast<uint32_t>(ch.size()));
    put16(f, static_cast<uint16_t>(2 * ch.size()));
    put16(f, 16);
    f.write("data", 4);
    put32(f, dataBytes);
    // Frames are the outer loop so that channels interleave. The upper clamp keeps rounding inside
    // int16_t: 0.99997 x 32768 rounds to 32767, while 1.0 would give 32768 and wrap to the
    // negative end. The lower end, -1.0, fits exactly as -32768.
    for (uint32_t i = 0; i < frames; ++i)
        for (const auto& c : ch) put16(f, static_cast<uint16_t>(int16_t(std::lround(std::clamp(c[i], -1.0f, 0.99997f) * 32768.0f))));
}

// Reads the 16-bit PCM data chunk that oggdec writes.
Stereo readWav16(const fs::path& path, uint32_t& rate) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    uint16_t channels = 0;
    // The chunks begin after the 12 bytes of "RIFF", size and "WAVE".
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.data() + at, 4);
        const uint32_t size = u32(at + 4);
        if (id == "fmt ") {
            // Relative to the chunk start there are 8 bytes of chunk header and a 2-byte format
            // tag, so the channel count sits at 10 and the rate at 12.
            channels = u16(at + 10);
            rate = u32(at + 12);
        } else if (id == "data" && channels > 0) {
            // The declared size is limited to the bytes really present, so a header that claims
            // more than the file holds can't lead the loop past the end. A frame takes 2 bytes per
            // channel.
            const size_t frames = std::min<size_t>(size, bytes.size() - at - 8) / (2u * channels);
            Stereo out(channels, std::vector<float>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (uint16_t c = 0; c < channels; ++c)
                    out[c][i] = int16_t(u16(at + 8 + (i * channels + c) * 2)) / 32768.0f;
            return out;
        }
        // RIFF pads chunks of odd length to an even offset; a 5-byte chunk is followed by one pad
        // byte.
        at += 8 + size + (size & 1);
    }
    // Without a data chunk after a usable fmt chunk the result is empty, which the test asserts
    // against.
    return {};
}

// Filters white noise to pink, then scales each channel to the requested RMS level in a second
// pass, as the level is known only after all samples exist. Both channels draw from one generator
// in turn, so they differ from each other, yet a seed repeats the same signal on the same standard
// library.
Stereo pinkNoise(uint32_t rate, double seconds, double rmsDb, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    Stereo out(2, std::vector<float>(static_cast<size_t>(rate * seconds)));
    for (auto& c : out) {
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;  // Kellet's pink filter
        double sumSquares = 0;
        std::vector<double> x(c.size());
        for (size_t i = 0; i < c.size(); ++i) {
            const double w = white(rng);
            b0 = 0.99886 * b0 + w * 0.0555179; b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520; b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522; b5 = -0.7616 * b5 - w * 0.0168980;
            x[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
            // Set after x[i] is formed, so this term enters the sum one sample late.
            b6 = w * 0.115926;
            sumSquares += x[i] * x[i];
        }
        // For -20 dB the target RMS is 10^(-20 / 20) = 0.1, divided by the RMS measured before
        // scaling.
        const double scale = std::pow(10.0, rmsDb / 20.0) / std::sqrt(sumSquares / x.size());
        for (size_t i = 0; i < c.size(); ++i) c[i] = float(x[i] * scale);
    }
    return out;
}

Stereo sine1k(uint32_t rate, double seconds, double peakDb) {
    const double a = std::pow(10.0, peakDb / 20.0);
    Stereo out(2, std::vector<float>(static_cast<size_t>(rate * seconds)));
    for (size_t i = 0; i < out[0].size(); ++i)
        out[0][i] = out[1][i] = float(a * std::sin(2 * std::numbers::pi * 1000.0 * i / rate));
    return out;
}

// Music-like material: pink noise under a slowly swelling envelope, cut into
// phrases by short pauses with soft edges (no block-aligned steps, so the
// loudest 5 % of the blocks form a continuum rather than a few plateaus).
Stereo bursts(uint32_t rate, double seconds, unsigned seed) {
    // Works in two steps: the gate holds a gain per sample that dips in the pauses, then the slow
    // envelope and the gate are multiplied into the noise.
    Stereo out = pinkNoise(rate, seconds, -18.0, seed);
    std::mt19937 rng(seed + 1);
    std::uniform_real_distribution<double> phrase(0.4, 1.2), pause(0.1, 0.3);
    const size_t n = out[0].size();
    std::vector<double> gate(n, 1.0);
    // Each edge lasts 60 ms, which is 2646 samples at 44.1 kHz.
    const double ramp = 0.06 * rate;
    for (double t = phrase(rng); t * rate < n; t += phrase(rng)) {
        const double a = t * rate, b = (t + pause(rng)) * rate;
        // The edges lie outside the pause, from a - ramp to b + ramp, so the range is clipped to
        // the signal at both ends.
        for (size_t i = size_t(std::max(0.0, a - ramp)); i < size_t(std::min<double>(n, b + ramp)); ++i) {
            // d is the distance from the pause in ramps: 0 inside it, 1 at the outer end of an
            // edge.
            const double d = i < a ? (a - i) / ramp : i > b ? (i - b) / ramp : 0.0;
            const double quiet = 0.03;  // about -30 dB in the pauses
            // A raised cosine: d = 0 gives 0, d = 0.5 gives 0.5 and d = 1 gives 1, so the gain has
            // no corner where the edge meets the phrase or the pause.
            const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * std::min(1.0, d));
            // Taking the minimum keeps the deeper dip where the edges of neighbouring pauses
            // overlap.
            gate[i] = std::min(gate[i], quiet + (1.0 - quiet) * w);
        }
        t += pause(rng);
    }
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        // The two slow sines can add up to 10 dB either way. Samples driven past full scale are
        // clamped when the WAV is written, which both analyses then share.
        const double db = -6.0 * std::sin(2 * std::numbers::pi * 0.31 * t) - 4.0 * std::sin(2 * std::numbers::pi * 0.73 * t + 1.0);
        const double g = std::pow(10.0, db / 20.0) * gate[i];
        for (auto& c : out) c[i] = float(c[i] * g);
    }
    return out;
}

// Uses a fresh calculator per signal, so the result is track 0. FinishTrack must come before the
// gain is read, because a track has no entry until it is closed.
float ourGain(const Stereo& decoded, uint32_t rate) {
    ReplayGainCalculation rg;
    rg.Init(rate, static_cast<uint32_t>(decoded.size()));
    std::vector<const float*> p;
    for (const auto& c : decoded) p.push_back(c.data());
    rg.AnalyzeSamples(p.data(), static_cast<uint32_t>(decoded[0].size()));
    rg.FinishTrack();
    return rg.GetTrackGain(0);
}

TEST(ReplayGainReferee, AgreesWithVorbisgainWithinATenthOfADb) {
    if (!haveTools()) GTEST_SKIP() << "oggenc, oggdec or vorbisgain missing";
    std::string pattern = (std::filesystem::temp_directory_path() / "replaygain_referee_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real directory name
    // only from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    struct Case { const char* name; Stereo signal; uint32_t rate; };
    std::vector<Case> cases;
    // Lengths are not whole multiples of 20 blocks: there the published code's
    // ceil(total x (1 - 0.95)) rounds up one block further than ceil(total x 0.05).
    for (uint32_t rate : {44100u, 48000u}) {
        // 8.5 s makes 170 blocks of 50 ms and 20.5 s makes 410, neither of them divisible by 20.
        cases.push_back({"pink noise -20 dBFS", pinkNoise(rate, 8.5, -20.0, rate), rate});
        cases.push_back({"1 kHz sine -6 dBFS", sine1k(rate, 8.5, -6.0), rate});
        cases.push_back({"music-like bursts", bursts(rate, 20.5, rate + 7), rate});
    }
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << c.rate << " Hz");
        const fs::path wav = dir / ("in" + std::to_string(index) + ".wav");
        const fs::path ogg = dir / ("in" + std::to_string(index) + ".ogg");
        const fs::path dec = dir / ("dec" + std::to_string(index) + ".wav");
        ++index;
        writeWav16(wav, c.rate, c.signal);
        ASSERT_EQ(std::system(("oggenc -Q -q 6 -o " + ogg.string() + " " + wav.string()).c_str()), 0);
        ASSERT_EQ(std::system(("oggdec -Q -o " + dec.string() + " " + ogg.string()).c_str()), 0);
        const std::string report = run("vorbisgain -d -n " + ogg.string() + " 2>&1");
        float theirs = 0;
        const auto line = report.find(ogg.string());
        ASSERT_NE(line, std::string::npos) << report;
        // Steps back to the start of the line that names the file, where the gain stands. On the
        // first line rfind returns npos, and npos + 1 wraps to 0, the start of the report.
        const auto start = report.rfind('\n', line) + 1;
        ASSERT_EQ(std::sscanf(report.c_str() + start, " %f dB", &theirs), 1) << report;
        uint32_t rate = 0;
        const Stereo decoded = readWav16(dec, rate);
        // rate stays 0 if no fmt chunk was read, so this also catches an unreadable file.
        ASSERT_EQ(rate, c.rate);
        ASSERT_FALSE(decoded.empty());
        const float ours = ourGain(decoded, rate);
        std::printf("[ referee  ] %-20s %6u Hz: ours %+6.2f dB, vorbisgain %+6.2f dB\n", c.name, rate, ours, theirs);
        EXPECT_NEAR(ours, theirs, 0.1);
    }
    fs::remove_all(dir);
}

}  // namespace
