#include <gtest/gtest.h>

#include <player/engine/converters/FileConverters.h>
#include <shared/dsp/testsupport/OutsideTools.h>

#include <algorithm>
#include <cmath>
#include <map>


namespace {

using DsdOutput = Lumivex::CAudioFileConverterDsdOutput;
using PcmOutput = Lumivex::CAudioFileConverterPcmOutput;
using ConverterBase = Lumivex::CAudioFileConverterBase;

constexpr double kTone = 1000.0;

// A song in memory: PCM as 32-bit integers, or DSD bytes.
class SongReader : public CAudioPlayerInput {
public:
    SongReader(uint32_t rate, uint16_t bits, std::vector<std::vector<int32_t>> pcm)
        : rate_(rate), bits_(bits), pcm_(std::move(pcm)) {}
    SongReader(uint32_t rate, std::vector<std::vector<uint8_t>> dsd) : rate_(rate), bits_(1), dsd_(std::move(dsd)) {}
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetBitsPerSample() override { return bits_; }
    uint16_t GetChannels() override { return static_cast<uint16_t>(bits_ == 1 ? dsd_.size() : pcm_.size()); }
    int64_t GetLength() override {
        return bits_ == 1 ? int64_t(dsd_[0].size()) * 8 : int64_t(pcm_[0].size());
    }
    int64_t GetPosition() override { return pos_; }
    int64_t SetPosition(int64_t p) override {
        pos_ = std::clamp<int64_t>(p, 0, GetLength());
        if (bits_ == 1) pos_ &= ~int64_t{7};
        return pos_;
    }
    uint32_t ReadInt(int32_t** out, uint32_t frames, uint32_t) override {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(frames, GetLength() - pos_));
        for (size_t c = 0; c < pcm_.size(); ++c) std::copy_n(pcm_[c].begin() + pos_, n, out[c]);
        pos_ += n;
        return n;
    }
    uint32_t ReadDsd(uint8_t** out, uint32_t bits, uint32_t) override {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(bits & ~7u, GetLength() - pos_));
        for (size_t c = 0; c < dsd_.size(); ++c) std::copy_n(dsd_[c].begin() + pos_ / 8, n / 8, out[c]);
        pos_ += n;
        return n;
    }
    uint32_t ReadFloat(float** out, uint32_t frames, uint32_t) override {
        if (bits_ != 1) {
            const auto n = static_cast<uint32_t>(std::min<int64_t>(frames, GetLength() - pos_));
            for (size_t c = 0; c < pcm_.size(); ++c)
                for (uint32_t i = 0; i < n; ++i) out[c][i] = float(pcm_[c][pos_ + i]) * 0x1p-31f;
            pos_ += n;
            return n;
        }
        const auto n = static_cast<uint32_t>(std::min<int64_t>(frames & ~7u, GetLength() - pos_));
        for (size_t c = 0; c < dsd_.size(); ++c)
            for (uint32_t i = 0; i < n; ++i) {
                const int64_t b = pos_ + i;
                out[c][i] = (dsd_[c][size_t(b / 8)] >> (7 - b % 8)) & 1 ? 1.0f : -1.0f;
            }
        pos_ += n;
        return n;
    }

private:
    uint32_t rate_;
    uint16_t bits_;
    std::vector<std::vector<int32_t>> pcm_;
    std::vector<std::vector<uint8_t>> dsd_;
    int64_t pos_ = 0;
};

// Keeps what it is given: floats, integers or DSD bytes.
class SongWriter : public CAudioRecorderOutput {
public:
    SongWriter(uint32_t rate, uint16_t channels, uint16_t bits = 32, bool isFloat = true)
        : rate_(rate), bits_(rate >= 2822400 ? 1 : bits), float_(isFloat), pcm(channels), ints(channels), dsd(channels) {}
    void Discard() override {}
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetChannels() override { return static_cast<uint16_t>(pcm.size()); }
    uint16_t GetBitsPerSample() override { return bits_; }
    bool IsFloat() override { return float_; }
    // Both kinds of write land in both views, floats and integers.
    uint32_t WriteFloat(float** in, uint32_t n) override {
        for (size_t c = 0; c < pcm.size(); ++c)
            for (uint32_t i = 0; i < n; ++i) {
                pcm[c].push_back(in[c][i]);
                ints[c].push_back(static_cast<int32_t>(std::clamp(double(in[c][i]) * 0x1p31, -0x1p31, 0x1p31 - 1)));
            }
        return n;
    }
    uint32_t WriteInt(int32_t** in, uint32_t n) override {
        for (size_t c = 0; c < ints.size(); ++c)
            for (uint32_t i = 0; i < n; ++i) {
                ints[c].push_back(in[c][i]);
                pcm[c].push_back(float(in[c][i]) * 0x1p-31f);
            }
        return n;
    }
    uint32_t WriteDsd(uint8_t** in, uint32_t bits) override {
        for (size_t c = 0; c < dsd.size(); ++c) dsd[c].insert(dsd[c].end(), in[c], in[c] + bits / 8);
        return bits;
    }
    size_t Frames() const { return bits_ == 1 ? dsd[0].size() * 8 : pcm[0].size(); }

private:
    uint32_t rate_;
    uint16_t bits_;
    bool float_;

public:
    std::vector<std::vector<float>> pcm;
    std::vector<std::vector<int32_t>> ints;
    std::vector<std::vector<uint8_t>> dsd;
};

std::vector<int32_t> PcmTone(uint32_t rate, double seconds, double amplitude, uint16_t bits = 32) {
    std::vector<int32_t> x(size_t(rate * seconds));
    const int shift = 32 - bits;
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = amplitude * std::sin(2.0 * M_PI * kTone * double(i) / rate) * 0x1p31;
        x[i] = static_cast<int32_t>(std::lround(v) >> shift) << shift;
    }
    return x;
}

// A first-order delta-sigma stream of a tone: its +-1 bits carry the tone at `amplitude`.
const std::vector<uint8_t>& DsdTone(uint32_t rate, double seconds, double amplitude) {
    static std::map<std::tuple<uint32_t, double, double>, std::vector<uint8_t>> cache;
    auto& bytes = cache[{rate, seconds, amplitude}];
    if (!bytes.empty()) return bytes;
    const size_t bits = size_t(rate * seconds) & ~size_t{7};
    bytes.assign(bits / 8, 0);
    // The tone by a rotating phasor (no sine per sample).
    const double w = 2.0 * M_PI * kTone / rate;
    double re = 1.0, im = 0.0, v = 0.0;
    const double cw = std::cos(w), sw = std::sin(w);
    for (size_t i = 0; i < bits; ++i) {
        const double x = amplitude * im;
        const bool one = v + x >= 0.0;
        v += x - (one ? 1.0 : -1.0);
        if (one) bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
        const double r = re * cw - im * sw;
        im = re * sw + im * cw;
        re = r;
        if ((i & 0xFFFF) == 0) {
            const double g = 1.0 / std::hypot(re, im);
            re *= g;
            im *= g;
        }
    }
    return bytes;
}

// Tone amplitude of a PCM channel over [from, to).
double PcmLevel(const std::vector<float>& x, size_t from, size_t to, double rate) {
    return dsptest::toneAmplitude(x.data() + from, to - from, rate, kTone);
}

// Tone amplitude of DSD bits (as +-1) over [fromBit, toBit), measured after
// averaging blocks of `rate / 44100` bits.
double DsdLevel(const std::vector<uint8_t>& bytes, size_t fromBit, size_t toBit, double rate) {
    const size_t k = size_t(rate / 44100.0 + 0.5);
    std::vector<float> y;
    for (size_t b = fromBit / k * k; b + k <= toBit; b += k) {
        int sum = 0;
        for (size_t j = b; j < b + k; ++j) sum += (bytes[j / 8] >> (7 - j % 8)) & 1 ? 1 : -1;
        y.push_back(float(sum) / float(k));
    }
    return dsptest::toneAmplitude(y.data(), y.size(), rate / double(k), kTone);
}

double Db(double a, double b) { return 20.0 * std::log10(a / b); }

constexpr uint32_t kInputRates[] = {44100,  48000,  88200,   96000,   176400,  192000,
                                    352800, 384000, 2822400, 5644800, 11289600};
constexpr uint32_t kOutputRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000,
                                     2822400, 5644800, 11289600};

std::unique_ptr<SongReader> MakeSong(uint32_t rate, double seconds) {
    if (rate >= 2822400) {
        const auto& bits = DsdTone(rate, seconds, 0.25);
        return std::make_unique<SongReader>(rate, std::vector<std::vector<uint8_t>>{bits, bits});
    }
    const auto tone = PcmTone(rate, seconds, 0.5);
    return std::make_unique<SongReader>(rate, 24, std::vector<std::vector<int32_t>>{tone, tone});
}

std::unique_ptr<ConverterBase> MakeConverter(uint32_t outputRate) {
    if (outputRate >= 2822400) return std::make_unique<DsdOutput>();
    return std::make_unique<PcmOutput>(2);
}

// ---- every rate pair ----

class EveryCase : public ::testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(EveryCase, ConvertsASecondAtTheRightLevelAndLength) {
    const auto [in, out] = GetParam();
    constexpr double kSeconds = 1.0;
    auto song = MakeSong(in, kSeconds);
    SongWriter writer(out, 2);
    auto converter = MakeConverter(out);
    ASSERT_TRUE(converter->Open(song.get(), &writer, false));
    converter->Run();

    const double expected = song->GetLength() * double(out) / in;
    const double got = double(writer.Frames());
    // PCM output keeps the song's length; DSD output adds the modulator's drain.
    const double extra = out >= 2822400 && in != out ? DsdOutput::kSettleSamples + 8192.0 : 0.0;
    EXPECT_GE(got, expected * 0.995 - 64) << in << " -> " << out;
    EXPECT_LE(got, expected * 1.005 + extra + 64) << in << " -> " << out;

    const size_t from = size_t(expected * 0.25), to = std::min(size_t(expected * 0.75), size_t(got));
    ASSERT_LT(from, to);
    const double level = out >= 2822400 ? DsdLevel(writer.dsd[1], from, to, out) : PcmLevel(writer.pcm[1], from, to, out);
    // -6 dB of full scale in both domains: 0.5 for PCM, 0.25 of the +-1 bits for DSD.
    const double reference = out >= 2822400 ? 0.25 : 0.5;
    EXPECT_NEAR(Db(level, reference), 0.0, 0.2) << in << " -> " << out;
}

std::vector<std::pair<uint32_t, uint32_t>> AllPairs() {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t in : kInputRates)
        for (uint32_t out : kOutputRates) pairs.emplace_back(in, out);
    return pairs;
}

INSTANTIATE_TEST_SUITE_P(Rates, EveryCase, ::testing::ValuesIn(AllPairs()),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "_to_" + std::to_string(info.param.second);
                         });

}  // namespace
