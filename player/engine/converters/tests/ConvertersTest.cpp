#include <gtest/gtest.h>

#include <player/engine/converters/FileConverters.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>
#include <shared/dsp/testsupport/OutsideTools.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>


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

bool Bit(const std::vector<uint8_t>& bytes, size_t j) { return (bytes[j / 8] >> (7 - j % 8)) & 1; }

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
    if (out >= 2822400) {
        // A song converted to DSD is its source's length to the byte, nothing after it.
        EXPECT_EQ(writer.Frames(), (std::llround(expected) + 4) / 8 * 8) << in << " -> " << out;
    } else {
        EXPECT_GE(got, expected * 0.995 - 64) << in << " -> " << out;
        EXPECT_LE(got, expected * 1.005 + 64) << in << " -> " << out;
    }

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

namespace {

std::vector<std::vector<uint8_t>> StereoDsd(double seconds, double amplitude = 0.25) {
    const auto& bits = DsdTone(2822400, seconds, amplitude);
    return {bits, bits};
}

TEST(DsdOutput, AnEqualRateSongWithoutFadesKeepsItsBitsAndInvertsToTheComplement) {
    for (bool invert : {false, true}) {
        SongReader song(2822400, StereoDsd(0.2));
        SongWriter writer(2822400, 2);
        DsdOutput converter;
        converter.GetDynamicControl().SetInvert(invert);
        ASSERT_TRUE(converter.Open(&song, &writer, false));
        EXPECT_TRUE(converter.IsCopyThrough());
        converter.Run();
        auto expected = StereoDsd(0.2);
        if (invert)
            for (auto& ch : expected)
                for (auto& b : ch) b = uint8_t(~b);
        EXPECT_EQ(writer.dsd, expected) << "invert " << invert;
    }
}

// The copied bits run unchanged up to the fade-out's hand-over; from there the
// song is re-modulated and faded, and it ends where the source does.
TEST(DsdOutput, AFadeOutIsRemodulatedAfterTheUnchangedBits) {
    constexpr double kSeconds = 0.5, kFade = 0.1;
    SongReader song(2822400, StereoDsd(kSeconds));
    SongWriter writer(2822400, 2);
    DsdOutput converter;
    converter.GetDynamicControl().SetFade(0, 0.0f, 1, float(kFade));
    ASSERT_TRUE(converter.Open(&song, &writer, false));
    EXPECT_TRUE(converter.IsCopyThrough());
    converter.Run();

    const auto input = StereoDsd(kSeconds);
    const size_t length = input[0].size() * 8;
    const size_t handOver = length - size_t(kFade * 2822400) - 2 * DsdOutput::kBlockBits;
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(std::equal(input[c].begin(), input[c].begin() + handOver / 8 - 1024, writer.dsd[c].begin()));
    EXPECT_EQ(writer.Frames(), length);
    // Full level before the fade, nothing at its end.
    EXPECT_NEAR(Db(DsdLevel(writer.dsd[0], handOver - 200000, handOver, 2822400), 0.25), 0.0, 0.2);
    EXPECT_LT(DsdLevel(writer.dsd[0], length - 20000, length, 2822400), 0.25 * 0.1);
}

// After a re-modulated fade-in the file's bits return, 16 samples later, at
// the splice; the join neither drops nor repeats a bit.
TEST(DsdOutput, AFadeInIsSplicedBackOntoTheFilesBits) {
    constexpr double kSeconds = 0.5, kFade = 0.05;
    SongReader song(2822400, StereoDsd(kSeconds));
    SongWriter writer(2822400, 2);
    DsdOutput converter;
    converter.GetDynamicControl().SetFade(1, float(kFade), 0, 0.0f);
    ASSERT_TRUE(converter.Open(&song, &writer, false));
    converter.Run();

    const auto input = StereoDsd(kSeconds);
    const size_t length = input[0].size() * 8;
    // The re-modulated start loses the modulator's delay: the song keeps its
    // length, and past the hand-over (fade, settling ramp, splice block)
    // output bit k is input bit k.
    EXPECT_EQ(writer.Frames(), length);
    const size_t from = size_t(kFade * 2822400) + DsdOutput::kSettleSamples + 3 * DsdOutput::kBlockBits;
    for (int c = 0; c < 2; ++c)
        for (size_t k = from; k < length; k += 997)
            ASSERT_EQ(Bit(writer.dsd[c], k), Bit(input[c], k)) << "bit " << k;
    EXPECT_LT(DsdLevel(writer.dsd[0], 0, 20000, 2822400), 0.25 * 0.3);
    EXPECT_NEAR(Db(DsdLevel(writer.dsd[0], from, length, 2822400), 0.25), 0.0, 0.2);
}

TEST(DsdOutput, SpliceSwitchesAtTheLongestAgreement) {
    struct Case {
        std::vector<uint8_t> s, t;
        uint32_t start;
        std::vector<uint8_t> out;
    } cases[] = {
        // Agreement over bits 8..12 beats 0..1 and 14; T from bit 8 on.
        {{0xF0, 0x0F, 0x00}, {0xCF, 0x0A, 0xFF}, 8, {0xF0, 0x0A, 0xFF}},
        // No agreement that closes before the end: S throughout.
        {{0x00, 0x00}, {0xFF, 0xFF}, 16, {0x00, 0x00}},
        // A run still open at the end does not count: the one at 0 wins, T throughout.
        {{0x0F, 0x00}, {0x3F, 0x00}, 0, {0x3F, 0x00}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(c.s.size());
        EXPECT_EQ(Lumivex::SpliceDsd(c.s.data(), c.t.data(), uint32_t(c.s.size()), out.data()), c.start);
        EXPECT_EQ(out, c.out);
    }
}

// ffmpeg's own DSD decoder is the referee for the three DSD-to-176.4 kHz filters.
TEST(PcmOutput, EveryDsdFilterTypeAgreesWithFfmpegOnTheLevel) {
    if (!dsptest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    dsptest::TempDir dir;
    const auto& bits = DsdTone(2822400, 1.0, 0.25);
    const std::string dsf = dir.path + "/tone.dsf", raw = dir.path + "/tone.f32";
    dsptest::writeDsf(dsf, bits, bits.size() * 8, 2822400);
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + dsf + " -f f32le -acodec pcm_f32le " + raw).c_str()), 0);
    const auto theirs = dsptest::readRawFloat(raw);
    ASSERT_GT(theirs.size(), 300000u);
    const double ffRate = 352800.0;
    const double reference =
        dsptest::toneAmplitude(theirs.data() + theirs.size() / 4, theirs.size() / 2, ffRate, kTone);

    for (int type : {0, 1, 2}) {
        SongReader song(2822400, std::vector<std::vector<uint8_t>>{bits});
        SongWriter writer(176400, 1);
        PcmOutput converter(2);
        converter.SetFilterType(type);
        ASSERT_TRUE(converter.Open(&song, &writer, false));
        EXPECT_EQ(converter.GetConversionCase(), 68);
        converter.Run();
        const size_t n = writer.Frames();
        // Our DSD chains put a stream of 50 % modulation at full scale: +6.0206 dB over ffmpeg's.
        EXPECT_NEAR(Db(PcmLevel(writer.pcm[0], n / 4, 3 * n / 4, 176400), reference), 6.0206, 0.01) << "type " << type;
    }
}

TEST(PcmOutput, IntegerSongsAtTheirOwnRateAreCopiedBitForBit) {
    const auto tone = PcmTone(44100, 0.5, 0.7, 16);
    for (bool invert : {false, true}) {
        SongReader song(44100, 16, {tone, tone});
        SongWriter writer(44100, 2, 16, false);
        PcmOutput converter(2);
        converter.GetDynamicControl().SetInvert(invert);
        ASSERT_TRUE(converter.Open(&song, &writer, false));
        EXPECT_TRUE(converter.IsCopyThrough());
        converter.Run();
        ASSERT_EQ(writer.ints[0].size(), tone.size());
        // Every block before the last is moved as integers (complemented when inverted).
        const size_t copied = tone.size() / 8192 * 8192 - 8192;
        for (size_t i = 0; i < copied; ++i) ASSERT_EQ(writer.ints[1][i], invert ? ~tone[i] : tone[i]) << i;
    }
}

TEST(PcmOutput, AMonoSongFillsBothOutputs) {
    const auto tone = PcmTone(48000, 0.2, 0.5);
    SongReader song(48000, 24, {tone});
    SongWriter writer(96000, 2);
    PcmOutput converter(2);
    ASSERT_TRUE(converter.Open(&song, &writer, false));
    converter.Run();
    EXPECT_EQ(writer.pcm[0], writer.pcm[1]);
    EXPECT_NEAR(Db(PcmLevel(writer.pcm[1], 4800, 14400, 96000), 0.5), 0.0, 0.1);
}

// Two halves of one song joined without a gap give what the whole song gives.
TEST(Converters, AGaplessPairMatchesTheWholeSong) {
    struct Case {
        uint32_t in, out;
    } cases[] = {{44100, 96000}, {2822400, 88200}, {44100, 2822400}};
    for (const auto& c : cases) {
        auto whole = MakeSong(c.in, 0.4);
        SongWriter once(c.out, 2), joined(c.out, 2);
        auto a = MakeConverter(c.out);
        ASSERT_TRUE(a->Open(whole.get(), &once, false));
        a->Run();

        // The same samples cut in two.
        std::unique_ptr<SongReader> first, second;
        if (c.in >= 2822400) {
            auto bits = StereoDsd(0.4);
            const size_t half = bits[0].size() / 2;
            std::vector<std::vector<uint8_t>> x{{bits[0].begin(), bits[0].begin() + half}, {bits[1].begin(), bits[1].begin() + half}};
            std::vector<std::vector<uint8_t>> y{{bits[0].begin() + half, bits[0].end()}, {bits[1].begin() + half, bits[1].end()}};
            first = std::make_unique<SongReader>(c.in, x);
            second = std::make_unique<SongReader>(c.in, y);
        } else {
            const auto tone = PcmTone(c.in, 0.4, 0.5);
            const size_t half = tone.size() / 2;
            std::vector<int32_t> x(tone.begin(), tone.begin() + half), y(tone.begin() + half, tone.end());
            first = std::make_unique<SongReader>(c.in, 24, std::vector<std::vector<int32_t>>{x, x});
            second = std::make_unique<SongReader>(c.in, 24, std::vector<std::vector<int32_t>>{y, y});
        }
        auto b = MakeConverter(c.out);
        ASSERT_TRUE(b->Open(first.get(), &joined, true));
        b->Run();
        const size_t atJoin = joined.Frames();
        ASSERT_TRUE(b->Open(second.get(), &joined, false));
        b->Run();

        ASSERT_EQ(joined.Frames(), once.Frames()) << c.in << " -> " << c.out;
        if (c.out >= 2822400) {
            // The DSD join: the same bits around the join as in one pass.
            EXPECT_TRUE(std::equal(once.dsd[0].begin(), once.dsd[0].end(), joined.dsd[0].begin()));
        } else {
            double worst = 0.0;
            for (size_t i = atJoin - 2000; i < atJoin + 2000; ++i)
                worst = std::max(worst, double(std::fabs(once.pcm[0][i] - joined.pcm[0][i])));
            EXPECT_LT(worst, 1e-6) << c.in << " -> " << c.out;
        }
    }
}

TEST(Converters, UnsupportedRatesOpenNothingAndRunIsANoOp) {
    auto tone = PcmTone(22050, 0.1, 0.5);
    SongReader song(22050, 16, {tone, tone});
    SongWriter pcm(44100, 2), dsd(2822400, 2);
    PcmOutput p(2);
    DsdOutput d;
    EXPECT_FALSE(p.Open(&song, &pcm, true));
    EXPECT_FALSE(d.Open(&song, &dsd, true));
    EXPECT_FALSE(p.Open(nullptr, &pcm, false));
    p.Run();
    d.Run();
    EXPECT_EQ(pcm.Frames(), 0u);
    EXPECT_EQ(dsd.Frames(), 0u);
    float levels[2];
    int overload = -1;
    d.GetLevels(levels, &overload);
    EXPECT_EQ(levels[1], -200.0f);
    EXPECT_EQ(overload, 0);
}

TEST(Converters, EstimateOutputBytes) {
    EXPECT_EQ(ConverterBase::EstimateOutputBytes(44100, 0, 441000, 44100, 2, 16), 1766048);
    EXPECT_EQ(ConverterBase::EstimateOutputBytes(44100, 320000, 441000, 44100, 2, 16), 55125 * 320000LL / 44100 + 2048);
    // Hours of DSD512 do not overflow.
    EXPECT_GT(ConverterBase::EstimateOutputBytes(22579200, 0, 22579200LL * 36000, 22579200, 2, 1), int64_t{1} << 33);
}

}  // namespace

#include <shared/dsp/analysis/CPeakValueDetectVirtualFile.h>

namespace {

// The normalise analysis measures a song through the converter: an integer
// song copied unchanged reaches the peak detector whole.
TEST(PcmOutput, ThePeakDetectorSeesACopiedIntegerSong) {
    auto tone = PcmTone(44100, 0.5, 0.25, 16);
    tone[15000] = 0x60000000;  // 0.75 in the middle of the song
    SongReader song(44100, 16, {tone, tone});
    CPeakValueDetectVirtualFile detector(2, 44100, 32);
    PcmOutput converter(2);
    ASSERT_TRUE(converter.Open(&song, &detector, false));
    ASSERT_TRUE(converter.IsCopyThrough());
    converter.Run();
    EXPECT_EQ(detector.GetPeakValue(), 0.75f);
    EXPECT_EQ(detector.GetPeakPosition(), 15000);
}

}  // namespace

namespace {

// A writer that aborts its converter at the first block it is given.
class AbortingWriter : public SongWriter {
public:
    using SongWriter::SongWriter;
    ConverterBase* converter = nullptr;
    uint32_t WriteDsd(uint8_t** in, uint32_t bits) override {
        converter->Abort();
        return SongWriter::WriteDsd(in, bits);
    }
    uint32_t WriteFloat(float** in, uint32_t n) override {
        converter->Abort();
        return SongWriter::WriteFloat(in, n);
    }
};

TEST(Converters, AbortEndsTheSongWithinABlockAndTheJoin) {
    for (uint32_t out : {96000u, 2822400u}) {
        // Six seconds: the DSD converter's input block is about 1.5 s, and the
        // block read when the abort comes is still converted.
        auto song = MakeSong(44100, 6.0);
        AbortingWriter writer(out, 2);
        auto converter = MakeConverter(out);
        writer.converter = converter.get();
        ASSERT_TRUE(converter->Open(song.get(), &writer, true));
        converter->Run();
        EXPECT_LT(writer.Frames(), out * 2) << out;
        EXPECT_LE(song->GetPosition(), 2 * 65536 + 1024) << out << ": two blocks after the pre-roll";
        // The next song does not continue the aborted one: it is primed and flushed afresh.
        auto next = MakeSong(44100, 0.2);
        SongWriter fresh(out, 2), reference(out, 2);
        ASSERT_TRUE(converter->Open(next.get(), &fresh, false));
        converter->Run();
        auto again = MakeSong(44100, 0.2);
        auto clean = MakeConverter(out);
        ASSERT_TRUE(clean->Open(again.get(), &reference, false));
        clean->Run();
        EXPECT_EQ(fresh.Frames(), reference.Frames()) << out;
    }
}

TEST(PcmOutput, LevelsFollowTheChainAndReportOverloadForIntegerWriters) {
    auto song = MakeSong(44100, 0.2);
    SongWriter writer(48000, 2, 24, false);
    PcmOutput converter(2);
    float levels[2];
    int overload = -1;
    converter.GetLevels(levels, &overload);
    EXPECT_EQ(levels[0], -200.0f);
    converter.GetDynamicControl().SetGainDb(12.0f);
    ASSERT_TRUE(converter.Open(song.get(), &writer, false));
    converter.Run();
    converter.GetLevels(levels, &overload);
    EXPECT_GT(levels[0], 0.0f);
    EXPECT_EQ(overload, 2);
}

}  // namespace

namespace {

// The word-length stage sits in front of the writer: TPDF dither changes the
// 16-bit words, not the level.
TEST(PcmOutput, DitherReachesTheWriterAndKeepsTheLevel) {
    std::vector<float> plain, dithered;
    for (int type : {0, 1}) {
        auto song = MakeSong(44100, 0.3);
        SongWriter writer(48000, 2, 16, false);
        PcmOutput converter(2);
        converter.SetDitherType(type);
        ASSERT_TRUE(converter.Open(song.get(), &writer, false));
        converter.Run();
        (type == 0 ? plain : dithered) = writer.pcm[0];
    }
    ASSERT_EQ(plain.size(), dithered.size());
    EXPECT_NE(plain, dithered);
    const size_t n = plain.size();
    EXPECT_NEAR(Db(PcmLevel(dithered, n / 4, 3 * n / 4, 48000), PcmLevel(plain, n / 4, 3 * n / 4, 48000)), 0.0, 0.01);
}

}  // namespace

namespace {

// One value of sox's stats ("Pk lev dB", "RMS lev dB", "Samples read", ...).
double SoxStat(const std::string& stats, const std::string& name) {
    const size_t at = stats.find(name);
    if (at == std::string::npos) return NAN;
    return std::strtod(stats.c_str() + at + name.size(), nullptr);
}

// A song that ends on the crest of its tone: the converter's flushed tail
// fades it out, so the file ends on silence rather than stepping down from
// full level, and it starts from silence too. sox reads the file.
TEST(PcmOutput, TheSongsEndsFadeInAndOutOfTheConvertersDelay) {
    if (!dsptest::haveTool("sox")) GTEST_SKIP() << "sox missing";
    constexpr uint32_t kIn = 44100, kOut = 96000;
    constexpr size_t kSamples = 13230;  // 0.3 s
    std::vector<int32_t> tone(kSamples);
    for (size_t i = 0; i < kSamples; ++i)
        tone[i] = static_cast<int32_t>(std::lround(0.5 * std::cos(2.0 * M_PI * 441.0 * (double(i) - double(kSamples - 1)) / kIn) * 0x1p31));
    SongReader song(kIn, 24, {tone, tone});
    SongWriter writer(kOut, 2);
    PcmOutput converter(2);
    ASSERT_TRUE(converter.Open(&song, &writer, false));
    converter.Run();

    dsptest::TempDir dir;
    const std::string raw = dir / "out.f32";
    dsptest::writeRawFloat(raw, writer.pcm[0]);
    const std::string sox = "sox -t raw -e float -b 32 -c 1 -r 96000 " + raw + " -n ";
    const std::string wav = dir / "out.wav";
    ASSERT_EQ(std::system(("sox -t raw -e float -b 32 -c 1 -r 96000 " + raw + " " + wav).c_str()), 0);
    EXPECT_EQ(std::stod(audiotest::RunCapture("soxi -s " + wav)), std::round(double(kSamples) * kOut / kIn));
    const std::string whole = audiotest::RunCapture(sox + "stats 2>&1");
    EXPECT_NEAR(SoxStat(whole, "RMS lev dB"), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.1) << whole;
    const std::string first = audiotest::RunCapture(sox + "trim 0 2s stats 2>&1");
    const std::string last = audiotest::RunCapture(sox + "trim -2s stats 2>&1");
    EXPECT_LT(SoxStat(first, "Pk lev dB"), -40.0) << first;
    EXPECT_LT(SoxStat(last, "Pk lev dB"), -40.0) << last;
}

// ffmpeg decodes a mono DSD64 stream to 352.8 kHz floats (or, with a rate,
// resamples it to that rate: only what lies below half of it is left).
std::vector<float> DecodeWithFfmpeg(const std::vector<uint8_t>& bytes, size_t bits, int rate = 0) {
    dsptest::TempDir dir;
    const std::string dsf = dir / "song.dsf", raw = dir / "song.f32";
    dsptest::writeDsf(dsf, bytes, bits, 2822400);
    const std::string resample = rate > 0 ? " -ar " + std::to_string(rate) : "";
    if (std::system(("ffmpeg -v error -y -i " + dsf + resample + " -f f32le -acodec pcm_f32le " + raw).c_str()) != 0)
        return {};
    return dsptest::readRawFloat(raw);
}

// The tone's amplitude and its delay (in samples) against a sine of
// `amplitude` starting at sample 0, over [from, from + n).
std::pair<double, double> ToneLevelAndLag(const std::vector<float>& x, size_t from, size_t n, double rate) {
    std::complex<double> got = 0.0, ideal = 0.0;
    for (size_t i = from; i < from + n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i - from) / double(n));
        const auto phasor = std::polar(1.0, -2.0 * M_PI * kTone * double(i) / rate);
        got += double(x[i]) * w * phasor;
        ideal += std::sin(2.0 * M_PI * kTone * double(i) / rate) * w * phasor;
    }
    return {std::abs(got) / std::abs(ideal), std::arg(ideal * std::conj(got)) * rate / (2.0 * M_PI * kTone)};
}

// ffmpeg decodes the DSD a PCM song becomes: the song keeps its length, its
// level and its timing, and neither end clicks.
TEST(DsdOutput, FfmpegHearsTheSongWholeAndInTimeWithoutClicks) {
    if (!dsptest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    constexpr uint32_t kIn = 44100, kOut = 2822400;
    constexpr double kRate = kOut / 8.0;  // ffmpeg's rate for DSD64
    constexpr size_t kSamples = 22050;    // 0.5 s: whole periods, from and to a zero crossing
    // ffmpeg's own delay, from a stream with none: a first-order modulation of the tone.
    const auto& reference = DsdTone(kOut, 0.5, 0.25);
    const auto referenceDecoded = DecodeWithFfmpeg(reference, reference.size() * 8);
    ASSERT_FALSE(referenceDecoded.empty());
    const double ffmpegLag = ToneLevelAndLag(referenceDecoded, kSamples * 2, kSamples * 4, kRate).second;

    std::vector<int32_t> tone(kSamples);
    for (size_t i = 0; i < kSamples; ++i)
        tone[i] = static_cast<int32_t>(std::lround(0.5 * std::sin(2.0 * M_PI * kTone * double(i) / kIn) * 0x1p31));
    SongReader song(kIn, 24, {tone, tone});
    SongWriter writer(kOut, 2);
    DsdOutput converter;
    ASSERT_TRUE(converter.Open(&song, &writer, false));
    converter.Run();
    const size_t bits = writer.Frames();
    ASSERT_EQ(bits, kSamples * 64);
    const auto decoded = DecodeWithFfmpeg(writer.dsd[0], bits);
    ASSERT_EQ(decoded.size(), bits / 8);
    const size_t songEnd = kSamples * 8;

    // PCM 0.5 is a 25 % modulation, which ffmpeg reads as 0.25.
    const auto [level, lag] = ToneLevelAndLag(decoded, songEnd / 4, songEnd / 2, kRate);
    EXPECT_NEAR(Db(level, 0.25), 0.0, 0.2);
    // The converter's delay is counted in whole input samples: what is left
    // is less than one of them (8 samples here).
    EXPECT_NEAR(lag, ffmpegLag, 8.0) << "ffmpeg's own delay " << ffmpegLag;

    // No click: what ffmpeg hears differs from the tone by no more at the
    // song's start and end than in its middle.
    auto worstDeviation = [&](size_t a, size_t b) {
        double worst = 0.0;
        for (size_t i = a; i < b; ++i) {
            // Averaging 8 samples (22.7 us) keeps the modulator's ultrasonic noise out.
            double sum = 0.0, want = 0.0;
            for (size_t k = i; k < i + 8; ++k) {
                sum += decoded[k];
                const double t = double(k) - lag;
                want += t >= 0.0 && t < double(songEnd) ? 0.25 * std::sin(2.0 * M_PI * kTone * t / kRate) : 0.0;
            }
            worst = std::max(worst, std::fabs(sum - want) / 8.0);
        }
        return worst;
    };
    const double middle = worstDeviation(songEnd / 2, songEnd / 2 + 3528);
    const double start = worstDeviation(0, 3528);
    const double end = worstDeviation(songEnd - 3528, songEnd - 8);
    EXPECT_LT(start, 2.0 * middle + 0.005) << "middle " << middle;
    EXPECT_LT(end, 2.0 * middle + 0.005) << "middle " << middle;
}

}  // namespace


namespace {

// A song that ends in silence settles within its own length: its converter's
// ringing dies away, the modulator is led to rest over the silence and hands
// over to the idle pattern, which ends the song. ffmpeg hears no click there,
// nor where a player's idle pattern follows the song, and the song is its
// source's length to the byte.
TEST(DsdOutput, ASongEndingInSilenceSettlesIntoTheIdlePatternWithinItsLength) {
    if (!dsptest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    for (const uint32_t in : {44100u, 48000u}) {
        SCOPED_TRACE(in);
        const size_t length = in / 2, sound = in * 2 / 5;  // 0.4 s of tone, 0.1 s of silence
        std::vector<int32_t> tone(length, 0);
        for (size_t i = 0; i < sound; ++i)
            tone[i] = static_cast<int32_t>(std::lround(0.5 * std::sin(2.0 * M_PI * kTone * double(i) / in) * 0x1p31));
        SongReader song(in, 24, {tone, tone});
        SongWriter writer(2822400, 2);
        DsdOutput converter;
        ASSERT_TRUE(converter.Open(&song, &writer, false));
        converter.Run();
        ASSERT_EQ(writer.Frames(), 1411200u);
        // The last millisecond is the idle pattern.
        for (size_t b = writer.dsd[0].size() - 353; b < writer.dsd[0].size(); ++b) ASSERT_EQ(writer.dsd[0][b], 0x96) << b;

        // Followed by what a player sends after the last song: more idle
        // pattern. ffmpeg decodes it to 44.1 kHz (the audible band alone).
        auto bytes = writer.dsd[0];
        bytes.insert(bytes.end(), 17640, 0x96);  // 50 ms
        const auto heard = DecodeWithFfmpeg(bytes, bytes.size() * 8, 44100);
        ASSERT_NEAR(double(heard.size()), 0.55 * 44100, 2.0);
        const auto peak = [&](size_t from, size_t to) {
            float worst = 0.0f;
            for (size_t i = from; i < to; ++i) worst = std::max(worst, std::fabs(heard[i]));
            return worst;
        };
        // The tone (0.25 to ffmpeg) sounds to its end; from 5 ms after it to
        // 20 ms past the song's end, where the idle pattern has taken over,
        // nothing reaches -60 dB.
        EXPECT_NEAR(Db(peak(17000, 17640), 0.25), 0.0, 0.5);
        EXPECT_LT(peak(17640 + 221, 22050 + 882), 0.001);
    }
}

}  // namespace

namespace {

// A song that may still be decoding in the background; logs the calls about it.
class DecodingSong final : public SongReader {
public:
    using SongReader::SongReader;
    void CancelBackgroundDecoding() override { calls.push_back("cancel"); }
    bool IsBackgroundDecoding() override {
        calls.push_back("decoding?");
        // Whoever waits for the decoding gives up when aborted meanwhile.
        if (abortWhileAsked) abortWhileAsked->Abort();
        return abortWhileAsked != nullptr;
    }
    ConverterBase* abortWhileAsked = nullptr;
    std::vector<std::string> calls;
};

TEST(Converters, ACancelOfTheBackgroundDecodingComesFirstAndAnAbortEndsTheWaitForIt) {
    for (uint32_t out : {96000u, 2822400u}) {
        SCOPED_TRACE(out);
        const auto tone = PcmTone(44100, 0.2, 0.5);
        const std::vector<std::string> askedOnce = {"cancel", "decoding?"};
        {
            DecodingSong song(44100, 24, {tone, tone});
            SongWriter writer(out, 2);
            auto converter = MakeConverter(out);
            ASSERT_TRUE(converter->Open(&song, &writer, false));
            converter->Run();
            EXPECT_EQ(song.calls, askedOnce);
            EXPECT_EQ(song.GetPosition(), song.GetLength()) << "nothing decoding: the song is converted";
        }
        {
            DecodingSong song(44100, 24, {tone, tone});
            SongWriter writer(out, 2);
            auto converter = MakeConverter(out);
            song.abortWhileAsked = converter.get();
            ASSERT_TRUE(converter->Open(&song, &writer, false));
            converter->Run();
            EXPECT_EQ(song.calls, askedOnce);
            EXPECT_EQ(song.GetPosition(), 0);
            EXPECT_EQ(writer.Frames(), 0u);
        }
    }
}

}  // namespace
