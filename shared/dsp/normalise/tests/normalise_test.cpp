// Normalise detectors: the gain that brings a song's highest exported sample
// to -0.25 dBFS, whichever detector measures it.
#include <shared/dsp/normalise/CNormalizeGainDetect.h>
#include <shared/dsp/converters/PcmOutputConverters.h>

#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWavFile.h>
#include <shared/audiofile/CimaroFileUtil.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <shared/dsp/testsupport/MemoryReader.h>
#include <suite_wait.h>

namespace {

using Channels = std::vector<std::vector<float>>;

// A PCM song: a quiet tone on both channels, one louder burst on the second.
Channels ToneWithBurst(uint32_t rate, double seconds, double burstAt, float quiet = 0.2f, float loud = 0.6f) {
    const size_t n = static_cast<size_t>(rate * seconds);
    Channels ch(2, std::vector<float>(n));
    const size_t b0 = static_cast<size_t>(rate * burstAt), b1 = b0 + rate / 200;
    for (size_t i = 0; i < n; ++i) {
        const float s = static_cast<float>(std::sin(2.0 * std::numbers::pi * 997.0 * i / rate));
        ch[0][i] = quiet * s;
        ch[1][i] = (i >= b0 && i < b1 ? loud : quiet) * s;
    }
    return ch;
}

// Reader whose hook runs after every read (to cancel mid-song), and which
// can claim to be a lossy or constant-bit-rate stream.
class HookReader : public MemoryReader {
public:
    using MemoryReader::MemoryReader;
    std::function<void()> afterRead;
    bool variableBitRate = false, lossless = true, backgroundDecoding = false, cancelBackgroundDecodingCalled = false;
    bool IsVariableBitRate() override { return variableBitRate; }
    bool IsLossless() override { return lossless; }
    bool IsBackgroundDecoding() override { return backgroundDecoding; }
    void CancelBackgroundDecoding() override {
        cancelBackgroundDecodingCalled = true;
        backgroundDecoding = false;
    }
    uint32_t ReadFloat(float** c, uint32_t frames, uint32_t offset) override {
        const uint32_t n = MemoryReader::ReadFloat(c, frames, offset);
        if (afterRead) afterRead();
        return n;
    }
};

// The exact reference: the whole song through the standard converter.
float FullPass(CAudioPlayerInput& reader, uint32_t target, const std::function<void(Lumivex::CDynamicControl&)>& setup = {}) {
    CNormalizeGainDetectPcm full;
    EXPECT_TRUE(full.Init(&reader, target));
    if (setup) setup(full.GetConverter()->GetControl());
    return full.Detect();
}

// The reference without the file converter: the whole song through the
// pair's standard converter from silence, flushed with silence.
float DirectGain(const Channels& song, uint32_t from, uint32_t to) {
    auto conv = CreatePcmOutputConverter(from, to, 2, 0);
    EXPECT_NE(conv, nullptr);
    Channels in = song;
    for (auto& c : in) c.resize(c.size() + conv->GetLatency() + 64, 0.0f);
    const size_t n = in[0].size();
    Channels out(2, std::vector<float>(n * conv->GetInterpolationFactor() / conv->GetDecimationFactor() + 4096));
    const float* ip[2] = {in[0].data(), in[1].data()};
    float* op[2] = {out[0].data(), out[1].data()};
    const uint32_t m = conv->Process(ip, op, static_cast<uint32_t>(n));
    float peak = 0.0f;
    for (auto& c : out)
        for (uint32_t i = 0; i < m; ++i) peak = std::max(peak, std::fabs(c[i]));
    return 20.0f * std::log10(1.0f / peak) - 0.25f;
}

std::string TempPath(const char* name) { return testing::TempDir() + "/normalise_" + name; }

}  // namespace

TEST(NormaliseDetect, ChoosesDetectorByRates) {
    struct Case {
        uint32_t fileRate, target;
        bool variableBitRate;
        const char* kind;
        uint32_t usedTarget;
    };
    const Case cases[] = {
        {44100, 44100, false, "pcm", 44100},        {44100, 48000, false, "fs", 48000},
        {44100, 48000, true, "pcm", 48000},         {44100, 2822400, false, "pcm", 44100},
        {2822400, 2822400, false, "dsd", 88200},    {2822400, 5644800, false, "dsd", 176400},
        {2822400, 44100, false, "dsd", 44100},      {5644800, 5644800, false, "dsd", 176400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileRate) + " -> " + std::to_string(c.target));
        HookReader reader(c.fileRate, Channels(2, std::vector<float>(64)), c.fileRate >= 2822400 ? 1 : 24);
        reader.variableBitRate = c.variableBitRate;
        CNormalizeGainDetect detect;
        ASSERT_TRUE(detect.SetSource(&reader, c.target));
        auto* d = detect.GetDetector();
        const std::string kind = dynamic_cast<CNormalizeGainDetectDsdToPcm*>(d)          ? "dsd"
                                 : dynamic_cast<CNormalizeGainDetectPcmFsConversion*>(d) ? "fs"
                                                                                          : "pcm";
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(d->GetTargetRate(), c.usedTarget);
        EXPECT_NE(detect.GetConverter(), nullptr);
    }
    // A reader answering under the library's name of that query, not the
    // player's, is measured in one pass too.
    struct LibraryNamedReader : HookReader {
        using HookReader::HookReader;
        bool IsConstantBitRate() override { return true; }
    } libraryNamed(44100, Channels(2, std::vector<float>(64)));
    CNormalizeGainDetect onePass;
    ASSERT_TRUE(onePass.SetSource(&libraryNamed, 48000));
    EXPECT_EQ(dynamic_cast<CNormalizeGainDetectPcmFsConversion*>(onePass.GetDetector()), nullptr);
    CNormalizeGainDetect none;
    EXPECT_FALSE(none.SetSource(nullptr, 44100));
    EXPECT_EQ(none.Detect(), 0.0f);
    EXPECT_EQ(none.GetProgress(), 0.0f);
    EXPECT_EQ(none.GetConverter(), nullptr);
    // A rate no converter serves is refused rather than measured as silence.
    HookReader odd(32000, Channels(2, std::vector<float>(64)));
    EXPECT_FALSE(none.SetSource(&odd, 44100));
    EXPECT_EQ(none.Detect(), 0.0f);
}

TEST(NormaliseDetect, OnePassAtTheSongsRate) {
    struct Case {
        float peak;
        bool dcCut;
        float expected;
    };
    const Case cases[] = {
        {0.5f, false, 5.7706f},   // the plain rule
        {0.98855f, false, 0.0f},  // -0.1 dBFS is already within 0.25 dB of full scale: left alone
        {0.98855f, true, -0.15f}, // ...but not when the DC cut reshapes what is exported
        {1.0f, false, -0.25f},    // exactly at full scale is not "within"
        {1.25f, false, -2.1882f}, // overs are pulled down
        {0.0f, false, 0.0f},      // silence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        Channels ch(2, std::vector<float>(20000, 0.0f));
        if (c.peak > 0.0f)
            for (size_t i = 0; i < ch[0].size(); ++i) ch[0][i] = 0.1f * std::sin(i * 0.05f);
        ch[1].back() = -c.peak;  // the last sample, negative: neither may be missed
        HookReader reader(44100, ch);
        CNormalizeGainDetect detect;
        ASSERT_TRUE(detect.SetSource(&reader, 44100));
        detect.GetConverter()->GetControl().SetGainDb(4.0f);  // the song's own gain does not count
        detect.GetConverter()->GetControl().SetDcCut(c.dcCut);
        EXPECT_NEAR(detect.Detect(), c.expected, c.dcCut ? 0.01f : 2e-4f);
        EXPECT_EQ(detect.GetProgress(), 100.0f);
        EXPECT_EQ(reader.GetPosition(), 0);  // rewound for the export
        EXPECT_EQ(detect.GetConverter()->GetControl().GetGainDb(), 4.0f);
        EXPECT_TRUE(reader.cancelBackgroundDecodingCalled);
    }
}

TEST(NormaliseDetect, OnePassMeasuresAfterTheChain) {
    // Phase and balance stay in force while measuring; only the gain is set aside.
    Channels ch(2, std::vector<float>(8000, 0.0f));
    ch[0][4000] = 0.5f;
    ch[1][2000] = 0.25f;
    HookReader reader(48000, ch);
    CNormalizeGainDetect detect;
    ASSERT_TRUE(detect.SetSource(&reader, 48000));
    const float plain = detect.Detect();
    detect.GetConverter()->GetControl().SetPan(1.0f);  // towards the second, quieter channel
    const float panned = detect.Detect();
    EXPECT_NEAR(plain, 5.7706f, 2e-4f);
    EXPECT_GT(panned, plain + 1.0f);
}

TEST(NormaliseDetect, TwoPassMatchesAFullConversion) {
    struct Case {
        uint32_t from, to;
        double burstAt;  // seconds; 0.995 puts the burst at the song's very end
    };
    const Case cases[] = {
        {44100, 48000, 0.6}, {48000, 44100, 0.3}, {96000, 44100, 0.995}, {44100, 176400, 0.5},
        {192000, 48000, 0.0},  // the burst opens the song
        {88200, 352800, 0.4},  // no fast converter for this pair: measured with the standard one, not "0 dB"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        const Channels song = ToneWithBurst(c.from, 1.0, c.burstAt);
        HookReader reader(c.from, song);
        const float expected = DirectGain(song, c.from, c.to);
        EXPECT_GT(expected, 3.0f);
        // The full conversion fades the song's last few milliseconds out of
        // the converter's delay: a burst there reads a little lower.
        const float full = FullPass(reader, c.to);
        EXPECT_NEAR(full, expected, c.burstAt > 0.99 ? 5e-3f : 1e-3f);
        CNormalizeGainDetect detect;
        ASSERT_TRUE(detect.SetSource(&reader, c.to));
        ASSERT_NE(dynamic_cast<CNormalizeGainDetectPcmFsConversion*>(detect.GetDetector()), nullptr);
        EXPECT_NEAR(detect.Detect(), full, 1e-3f);
        EXPECT_EQ(detect.GetProgress(), 100.0f);
        EXPECT_EQ(reader.GetPosition(), 0);
    }
}

TEST(NormaliseDetect, TwoPassLossyAndDcCutWidenTheWindow) {
    HookReader reader(44100, ToneWithBurst(44100, 2.5, 1.7));
    reader.lossless = false;
    const auto dc = [](Lumivex::CDynamicControl& chain) { chain.SetDcCut(true); };
    const float expected = FullPass(reader, 48000, dc);
    CNormalizeGainDetect detect;
    ASSERT_TRUE(detect.SetSource(&reader, 48000));
    dc(detect.GetConverter()->GetControl());
    EXPECT_NEAR(detect.Detect(), expected, 2e-3f);
}

TEST(NormaliseDetect, CancelReturnsTheSongsGain) {
    for (uint32_t target : {44100u, 48000u}) {
        SCOPED_TRACE(target);
        HookReader reader(44100, ToneWithBurst(44100, 1.0, 0.5));
        CNormalizeGainDetect detect;
        ASSERT_TRUE(detect.SetSource(&reader, target));
        detect.GetConverter()->GetControl().SetGainDb(-3.0f);
        int reads = 0;
        reader.afterRead = [&] {
            if (++reads == 2) detect.Cancel();
        };
        EXPECT_EQ(detect.Detect(), -3.0f);
        EXPECT_LT(detect.GetProgress(), 100.0f);
        EXPECT_LE(reads, 3);  // stops promptly
    }
}

// A reader that keeps decoding in the background, and says when it is first
// asked whether it is still decoding.
struct StubbornReader : HookReader {
    using HookReader::HookReader;
    void CancelBackgroundDecoding() override { cancelBackgroundDecodingCalled = true; }
    bool IsBackgroundDecoding() override {
        std::call_once(askedOnce, [this] { asked.set_value(); });
        return backgroundDecoding;
    }
    std::once_flag askedOnce;
    std::promise<void> asked;
};

TEST(NormaliseDetect, CancelWhileTheReaderDecodesInTheBackground) {
    // A cancel during the wait must end the run instead of being forgotten
    // when measuring starts.
    StubbornReader reader(44100, ToneWithBurst(44100, 0.5, 0.2));
    reader.backgroundDecoding = true;
    CNormalizeGainDetect detect;
    ASSERT_TRUE(detect.SetSource(&reader, 44100));
    detect.GetConverter()->GetControl().SetGainDb(2.0f);
    int reads = 0;
    reader.afterRead = [&] { ++reads; };
    std::thread canceller([&] {
        const bool waiting = reader.asked.get_future().wait_for(suite_test::kEventBound) == std::future_status::ready;
        EXPECT_TRUE(waiting) << "the detector never waited for the reader";
        detect.Cancel();
    });
    EXPECT_EQ(detect.Detect(), 2.0f);
    canceller.join();
    EXPECT_TRUE(reader.cancelBackgroundDecodingCalled);
    EXPECT_EQ(reads, 0);
    // The next run starts afresh once the reader is ready.
    reader.backgroundDecoding = false;
    EXPECT_NEAR(detect.Detect(), 20 * std::log10(1 / 0.6f) - 0.25f, 0.01f);
}

TEST(NormaliseDetect, CancelBeforeTheRunStartsIsHonoured) {
    for (uint32_t target : {44100u, 48000u}) {   // one pass and two passes
        SCOPED_TRACE(target);
        HookReader reader(44100, ToneWithBurst(44100, 0.5, 0.2));
        CNormalizeGainDetect detect;
        ASSERT_TRUE(detect.SetSource(&reader, target));
        detect.GetConverter()->GetControl().SetGainDb(2.0f);
        int reads = 0;
        reader.afterRead = [&] { ++reads; };
        detect.Cancel();
        EXPECT_EQ(detect.Detect(), 2.0f);
        EXPECT_EQ(reads, 0);
        // The cancel ended with its run: the next one measures.
        EXPECT_NEAR(detect.Detect(), 20 * std::log10(1 / 0.6f) - 0.25f, 0.1f);
        EXPECT_EQ(detect.GetProgress(), 100.0f);
    }
}

TEST(NormaliseDetect, WaitingForTheReaderEnds) {
    StubbornReader reader(44100, ToneWithBurst(44100, 0.1, 0.05));
    std::atomic<int32_t> cancel{0};
    reader.backgroundDecoding = true;
    EXPECT_FALSE(CNormalizeGainDetectPcmFsConversion::WaitForReader(&reader, cancel, 0)) << "still decoding at the limit";
    EXPECT_FALSE(CNormalizeGainDetectPcmFsConversion::WaitForReader(&reader, cancel, 20));
    EXPECT_TRUE(reader.cancelBackgroundDecodingCalled);
    cancel.store(1);
    EXPECT_FALSE(CNormalizeGainDetectPcmFsConversion::WaitForReader(&reader, cancel)) << "cancelled";
    cancel.store(0);
    reader.backgroundDecoding = false;
    EXPECT_TRUE(CNormalizeGainDetectPcmFsConversion::WaitForReader(&reader, cancel));
    EXPECT_TRUE(CNormalizeGainDetectPcmFsConversion::WaitForReader(nullptr, cancel));
}

namespace {

// A DSD song (a second-order modulator over `level`), written as a DSF file.
std::string WriteDsf(const char* name, double seconds, const std::function<float(int ch, double t)>& level) {
    constexpr uint32_t rate = 2822400;
    const std::string path = TempPath(name);
    CDsfFileWrite out;
    EXPECT_EQ(out.Create(path.c_str(), rate, 1, 2, 0), 0);
    const size_t bytes = static_cast<size_t>(rate * seconds / 8);
    std::vector<std::vector<uint8_t>> data(2, std::vector<uint8_t>(bytes));
    for (int c = 0; c < 2; ++c) {
        double v1 = 0, v2 = 0, y = 1;
        for (size_t i = 0; i < bytes * 8; ++i) {
            const double x = level(c, static_cast<double>(i) / rate);
            v1 += x - y;
            v2 += v1 - y;
            y = v2 >= 0 ? 1.0 : -1.0;
            if (y > 0) data[c][i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
    }
    uint8_t* ptrs[2] = {data[0].data(), data[1].data()};
    EXPECT_EQ(out.WriteDsd(ptrs, static_cast<uint32_t>(bytes * 8)), bytes * 8);
    EXPECT_EQ(out.Close(), 0);
    return path;
}

std::unique_ptr<CAudioFileReadBase> Open(const std::string& path) {
    return std::unique_ptr<CAudioFileReadBase>(CimaroFileUtil::CreateAudioFileReadObject(path.c_str()));
}

float Tone(double t, double amplitude) { return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * t)); }

}  // namespace

TEST(NormaliseDetect, DsdScanFindsTheLoudestStretch) {
    // Quiet everywhere, a short loud burst on one channel late in the song.
    const std::string path = WriteDsf("burst.dsf", 0.4, [](int c, double t) {
        const bool burst = c == 1 && t > 0.29 && t < 0.3;
        return Tone(t, burst ? 0.3 : 0.1);
    });
    auto reader = Open(path);
    ASSERT_NE(reader, nullptr);
    const float expected = FullPass(*reader, 88200);
    // A 0.3 modulation is 0.6 of full scale after the converter's +6 dB.
    EXPECT_NEAR(expected, 20 * std::log10(1 / 0.6) - 0.25, 0.4);
    CNormalizeGainDetect detect;
    ASSERT_TRUE(detect.SetSource(reader.get(), 2822400));
    ASSERT_NE(dynamic_cast<CNormalizeGainDetectDsdToPcm*>(detect.GetDetector()), nullptr);
    EXPECT_NEAR(detect.Detect(), expected, 0.05f);
    EXPECT_EQ(detect.GetProgress(), 100.0f);
    EXPECT_EQ(reader->GetPosition(), 0);
}

// Passes reads through to a file reader and runs a hook after each DSD read.
class DsdHookReader : public CAudioPlayerInput {
public:
    explicit DsdHookReader(CAudioPlayerInput& inner) : inner_(inner) {}
    std::function<void()> afterRead;
    uint32_t GetSampleRate() override { return inner_.GetSampleRate(); }
    uint16_t GetBitsPerSample() override { return inner_.GetBitsPerSample(); }
    uint16_t GetChannels() override { return inner_.GetChannels(); }
    int64_t GetLength() override { return inner_.GetLength(); }
    int64_t GetPosition() override { return inner_.GetPosition(); }
    int64_t SetPosition(int64_t p) override { return inner_.SetPosition(p); }
    uint32_t ReadDsd(uint8_t** c, uint32_t bits, uint32_t offset) override {
        const uint32_t n = inner_.ReadDsd(c, bits, offset);
        if (afterRead) afterRead();
        return n;
    }

private:
    CAudioPlayerInput& inner_;
};

TEST(NormaliseDetect, DsdCancelStopsTheScan) {
    const std::string path = WriteDsf("cancel.dsf", 0.3, [](int, double t) { return Tone(t, 0.2); });
    auto file = Open(path);
    ASSERT_NE(file, nullptr);
    DsdHookReader reader(*file);
    CNormalizeGainDetect detect;
    ASSERT_TRUE(detect.SetSource(&reader, 2822400));
    detect.GetConverter()->GetControl().SetGainDb(1.5f);
    int reads = 0;
    reader.afterRead = [&] {
        if (++reads == 20) detect.Cancel();
    };
    EXPECT_EQ(detect.Detect(), 1.5f);
    EXPECT_LT(detect.GetProgress(), 100.0f);
    EXPECT_LE(reads, 21);
    EXPECT_EQ(reader.GetPosition(), 0);
}

TEST(NormaliseDetect, DsdFadesAreMeasuredExactly) {
    // The loudest part lies inside the fade-out, where the chain shapes it.
    const std::string path = WriteDsf("fade.dsf", 0.4, [](int, double t) { return Tone(t, t > 0.33 && t < 0.34 ? 0.35 : 0.1); });
    auto reader = Open(path);
    ASSERT_NE(reader, nullptr);
    const auto fades = [](Lumivex::CDynamicControl& chain) { chain.SetFade(1, 0.05f, 1, 0.1f); };
    const float expected = FullPass(*reader, 88200, fades);
    CNormalizeGainDetect detect;
    ASSERT_TRUE(detect.SetSource(reader.get(), 88200));
    fades(detect.GetConverter()->GetControl());
    EXPECT_NEAR(detect.Detect(), expected, 0.05f);
}

TEST(NormaliseDetect, SameRatePeakAgreesWithSox) {
    const std::string path = TempPath("referee.wav");
    {
        auto ch = ToneWithBurst(44100, 0.5, 0.2, 0.3f, 0.71f);
        CWavFileWrite out;
        ASSERT_EQ(out.Create(path.c_str(), 44100, 32, 2, CWavFileWrite::kFloatOption), 0);
        float* ptrs[2] = {ch[0].data(), ch[1].data()};
        ASSERT_EQ(out.WriteFloat(ptrs, static_cast<uint32_t>(ch[0].size())), ch[0].size());
        ASSERT_EQ(out.Close(), 0);
    }
    FILE* p = popen(("sox '" + path + "' -n stats 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char line[256];
    while (fgets(line, sizeof line, p)) text += line;
    pclose(p);
    const auto at = text.find("Pk lev dB");
    ASSERT_NE(at, std::string::npos) << text;
    const float soxPeakDb = std::stof(text.substr(at + 9));
    auto reader = Open(path);
    ASSERT_NE(reader, nullptr);
    CNormalizeGainDetect detect;
    ASSERT_TRUE(detect.SetSource(reader.get(), 44100));
    const float gain = detect.Detect();
    std::printf("sox peak %.2f dBFS, normalise gain %.4f dB\n", soxPeakDb, gain);
    EXPECT_NEAR(gain, -soxPeakDb - 0.25f, 0.01f);
    std::remove(path.c_str());
}

// An output that takes `room` samples in all and then refuses, as a full disk does.
TEST(FileConverter, ABlockCountsOnlyWhatTheOutputTook) {
    struct FullOutput : CAudioRecorderOutput {
        uint32_t room = 100, taken = 0;
        void Discard() override {}
        uint32_t GetSampleRate() override { return 44100; }
        uint16_t GetChannels() override { return 2; }
        uint16_t GetBitsPerSample() override { return 32; }
        bool IsFloat() override { return true; }
        uint32_t WriteFloat(float**, uint32_t frames) override {
            const uint32_t n = std::min(frames, room - taken);
            taken += n;
            return n;
        }
    } out;
    MemoryReader reader(44100, ToneWithBurst(44100, 1.0, 0.5));
    CAudioFileConverterPcmOutput converter(2);
    ASSERT_TRUE(converter.Open(&reader, &out));
    converter.Begin();
    EXPECT_EQ(converter.ConvertBlock(), 100u) << "the block is reported as far as it reached the output";
    EXPECT_TRUE(converter.HasWriteError());
    EXPECT_EQ(converter.ConvertBlock(), 0u) << "nothing more is converted after a refused write";
    converter.End();
    EXPECT_EQ(out.taken, 100u);
}
