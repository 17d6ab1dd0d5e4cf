/*
 * Runs the DSD output converter from input to output and checks the bits, lengths, progress and
 * timing that come out. Inputs are seeded noise or a sine in memory, or DSD files written to a
 * temporary folder; outputs are collected in memory or read back from disk. A test opens the
 * converter on an input and an output, sets gain, fades or DC cut through GetControl after Open,
 * and then calls Run. IsPlainCopy tells whether the bits were passed through or converted. Inputs
 * and outputs are owned by the test, so they have to outlive the converter's use of them.
 */
#include <gtest/gtest.h>

#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWsdFile.h>
#include <shared/dsp/dsdfile/CAudioFileConverterDsdOutput.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

// DSD bytes in memory, read as bytes or as one float of +1/-1 per bit.
class MemoryDsdInput : public CAudioPlayerInput {
public:
    // At least one channel is needed, because the length is taken from channel 0, and the other
    // channels must hold as many bytes, because reads are bounded by that length alone.
    MemoryDsdInput(std::vector<std::vector<uint8_t>> data, uint32_t rate) : data_(std::move(data)), rate_(rate) {}
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetBitsPerSample() override { return 1; }
    uint16_t GetChannels() override { return static_cast<uint16_t>(data_.size()); }
    int64_t GetLength() override { return static_cast<int64_t>(data_[0].size() * 8); }
    int64_t GetPosition() override { return pos_; }
    // Positions are bits, clamped to the song and rounded down to a byte: 13 becomes 8. ReadDsd
    // depends on this, as it finds its first byte with pos_ / 8.
    int64_t SetPosition(int64_t p) override { return pos_ = std::clamp<int64_t>(p, 0, GetLength()) & ~int64_t{7}; }
    uint32_t ReadDsd(uint8_t** out, uint32_t bits, uint32_t) override {
        // A request is rounded down to whole bytes, so 20 bits give 16. Length and position are
        // both multiples of 8, so the remainder at the end is whole bytes too, and a read at the
        // end returns 0.
        const auto n = static_cast<uint32_t>(std::min<int64_t>(bits & ~7u, GetLength() - pos_));
        for (size_t ch = 0; ch < data_.size(); ++ch)
            std::copy_n(data_[ch].begin() + pos_ / 8, n / 8, out[ch]);
        pos_ += n;
        return n;
    }
    uint32_t ReadFloat(float** out, uint32_t samples, uint32_t) override {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(samples & ~7u, GetLength() - pos_));
        for (size_t ch = 0; ch < data_.size(); ++ch)
            for (uint32_t i = 0; i < n; ++i) {
                // The first bit in time is the top bit of a byte: bit 10 lies in byte 1 and is
                // reached with a shift of 5.
                const int64_t bit = pos_ + i;
                out[ch][i] = (data_[ch][size_t(bit / 8)] >> (7 - bit % 8)) & 1 ? 1.0f : -1.0f;
            }
        pos_ += n;
        return n;
    }

private:
    std::vector<std::vector<uint8_t>> data_;
    uint32_t rate_;
    int64_t pos_ = 0;
};

// Collects the written DSD per channel for comparison. With a capacity it accepts bits up to that
// count and then returns short counts, which is how a full output is imitated.
class MemoryDsdOutput : public CAudioRecorderOutput {
public:
    MemoryDsdOutput(uint16_t channels, uint32_t rate, uint32_t capacityBits = UINT32_MAX)
        : data(channels), rate_(rate), capacity_(capacityBits) {}
    void Discard() override {}
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetChannels() override { return static_cast<uint16_t>(data.size()); }
    uint16_t GetBitsPerSample() override { return 1; }
    uint32_t WriteDsd(uint8_t** in, uint32_t bits) override {
        // written_ cannot pass capacity_, so the subtraction does not wrap; once they are equal,
        // each further write returns 0.
        const uint32_t n = std::min(bits, capacity_ - written_);
        for (size_t ch = 0; ch < data.size(); ++ch) data[ch].insert(data[ch].end(), in[ch], in[ch] + n / 8);
        written_ += n;
        return n;
    }
    std::vector<std::vector<uint8_t>> data;

private:
    uint32_t rate_, capacity_, written_ = 0;
};

std::vector<std::vector<uint8_t>> noise(size_t channels, size_t bytes) {
    // The fixed seed gives the same bytes on each call, so two runs can be compared. One generator
    // fills the channels in turn, so their contents differ and swapped channels would show up.
    std::mt19937 gen(3);
    std::vector<std::vector<uint8_t>> c(channels, std::vector<uint8_t>(bytes));
    for (auto& ch : c)
        for (auto& b : ch) b = static_cast<uint8_t>(gen());
    return c;
}

TEST(DsdOutputFileConverter, CaseNumbers) {
    // The expected number is -1 where the pair has no converter: an unlisted input rate such as
    // 22050, a PCM rate as output, or zero rates.
    const struct {
        uint32_t in, out;
        int32_t c;
    } cases[] = {{44100, 2822400, 0},    {48000, 5644800, 4},     {384000, 2822400, 21},
                 {2822400, 2822400, 24}, {2822400, 11289600, 26}, {5644800, 2822400, 27},
                 {11289600, 11289600, 32}, {22050, 2822400, -1},  {2822400, 44100, -1}, {0, 0, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(CAudioFileConverterDsdOutput::GetConversionCase(c.in, c.out), c.c) << c.in << " " << c.out;
}

TEST(DsdOutputFileConverter, SameRateWithNeutralChainCopiesBits) {
    const auto data = noise(2, 20000);
    MemoryDsdInput in(data, 2822400);
    MemoryDsdOutput out(2, 2822400);
    CAudioFileConverterDsdOutput conv(2);
    ASSERT_TRUE(conv.Open(&in, &out));
    // Already true before Run, since nothing in the chain has been changed and both rates are
    // 2822400.
    EXPECT_TRUE(conv.IsPlainCopy());
    EXPECT_TRUE(conv.Run());
    EXPECT_EQ(out.data, data);
}

// Hands a file reader's DSD on as a plain input, so that the converter's copy
// cannot take the sound data from the file itself.
namespace {
class ForwardingDsdInput : public CAudioPlayerInput {
public:
    // Keeps a reference only, so the wrapped reader must live longer than this object. ReadFloat
    // is not forwarded, which suffices for a plain copy through ReadDsd.
    explicit ForwardingDsdInput(CAudioPlayerInput& inner) : inner_(inner) {}
    uint32_t GetSampleRate() override { return inner_.GetSampleRate(); }
    uint16_t GetBitsPerSample() override { return inner_.GetBitsPerSample(); }
    uint16_t GetChannels() override { return inner_.GetChannels(); }
    int64_t GetLength() override { return inner_.GetLength(); }
    int64_t GetPosition() override { return inner_.GetPosition(); }
    int64_t SetPosition(int64_t p) override { return inner_.SetPosition(p); }
    uint32_t ReadDsd(uint8_t** out, uint32_t bits, uint32_t offset) override { return inner_.ReadDsd(out, bits, offset); }

private:
    CAudioPlayerInput& inner_;
};
}  // namespace

// Covers all nine pairs of source and target format. Each pair is copied twice, once from the file
// reader itself and once through ForwardingDsdInput, and the two resulting files must match byte
// for byte, headers included.
TEST(DsdOutputFileConverter, FileToFileCopyMakesTheFileABufferedCopyMakes) {
    std::string folder = (std::filesystem::temp_directory_path() / "dsdfile_test_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; afterwards
    // folder holds the name of a new directory of its own.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    struct Format {
        const char* ext;
        std::function<CDsdFileReadBase*()> read;
        std::function<CDsdFileWriteBase*()> write;
    };
    const Format formats[] = {
        {"dsf", [] { return new CDsfFileRead(); }, [] { return new CDsfFileWrite(); }},
        {"dff", [] { return new CDsdiffFileRead(); }, [] { return new CDsdiffFileWrite(); }},
        {"wsd", [] { return new CWsdFileRead(); }, [] { return new CWsdFileWrite(); }},
    };
    auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    // This makes 13065 bytes, or 104520 bits, per channel. The vector is not const because
    // WriteDsd takes pointers to mutable bytes.
    auto data = noise(2, 3 * 4096 + 777);  // DSF's last group is partial
    for (const Format& from : formats) {
        const std::string source = folder + "/source." + from.ext;
        {
            std::unique_ptr<CDsdFileWriteBase> w(from.write());
            ASSERT_EQ(w->Create(source.c_str(), 2822400, 1, 2, 0), 0);
            std::vector<uint8_t*> p{data[0].data(), data[1].data()};
            ASSERT_EQ(w->WriteDsd(p.data(), static_cast<uint32_t>(data[0].size() * 8)), data[0].size() * 8);
            // The source must be closed before the loop below opens it for reading.
            ASSERT_EQ(w->Close(), 0);
        }
        for (const Format& to : formats) {
            SCOPED_TRACE(std::string(from.ext) + " to " + to.ext);
            std::vector<char> made[2];
            // Pass 0 gives the converter the reader, pass 1 the wrapper around it. Reader, writer
            // and converter are made anew, so neither pass inherits a position or state from the
            // other.
            for (int forwarded = 0; forwarded < 2; ++forwarded) {
                std::unique_ptr<CDsdFileReadBase> r(from.read());
                ASSERT_EQ(r->Open(source.c_str()), 0);
                ForwardingDsdInput plain(*r);
                // Both passes write to the same path, so the first result has to be read into
                // made[0] before the second pass replaces the file.
                const std::string path = folder + "/copy." + to.ext;
                std::unique_ptr<CDsdFileWriteBase> w(to.write());
                ASSERT_EQ(w->Create(path.c_str(), 2822400, 1, 2, 0), 0);
                CAudioFileConverterDsdOutput conv(2);
                ASSERT_TRUE(conv.Open(forwarded ? static_cast<CAudioPlayerInput*>(&plain) : r.get(), w.get()));
                EXPECT_TRUE(conv.IsPlainCopy());
                EXPECT_TRUE(conv.Run());
                // Close comes before bytesOf, so that the comparison sees the finished file and
                // not one still being written.
                ASSERT_EQ(w->Close(), 0);
                made[forwarded] = bytesOf(path);
            }
            // bytesOf returns an empty vector for a file it cannot open, and two empty vectors
            // would compare equal; this check rules that out.
            EXPECT_FALSE(made[0].empty());
            EXPECT_EQ(made[0], made[1]);
        }
    }
    // With an error_code, remove_all reports failure through it instead of throwing, so a failed
    // clean-up does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The studio's export window polls the progress from its own thread while
// the export reads the song in 1 MiB blocks: the poll sees a steady rise to
// the end, and never reads the reader's buffer counts as they change
// (ThreadSanitizer checks the latter).
TEST(DsdOutputFileConverter, ProgressIsPolledWhileAFileIsCopiedOrConverted) {
    std::string folder = (std::filesystem::temp_directory_path() / "dsdfile_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string source = folder + "/source.dsf";
    {
        // That is 786432 bytes per channel, 1572864 for both.
        auto data = noise(2, 3 * 1024 * 1024 / 4);  // 1.5 MiB: the reader refills its buffer
        CDsfFileWrite w;
        ASSERT_EQ(w.Create(source.c_str(), 2822400, 1, 2, 0), 0);
        std::vector<uint8_t*> p{data[0].data(), data[1].data()};
        ASSERT_EQ(w.WriteDsd(p.data(), static_cast<uint32_t>(data[0].size() * 8)), data[0].size() * 8);
        ASSERT_EQ(w.Close(), 0);
    }
    for (const bool convert : {false, true}) {
        SCOPED_TRACE(convert ? "converted" : "copied");
        CDsfFileRead r;
        ASSERT_EQ(r.Open(source.c_str()), 0);
        CDsfFileWrite w;
        const std::string path = folder + "/out.dsf";
        ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 2, 0), 0);
        CAudioFileConverterDsdOutput conv(2);
        ASSERT_TRUE(conv.Open(&r, &w));
        // The gain makes the neutral chain a converting one although the rates are equal, so the
        // second round takes the other path through Run.
        if (convert) conv.GetControl().SetGainDb(-6.0f);
        // polling tells the main thread that the poller has read the progress at least once before
        // Run starts; done tells the poller to stop. Without the first, a short Run could finish
        // before the thread gets going.
        std::atomic<bool> polling{false}, done{false};
        double last = 0.0;
        // These flags and last are plain variables: the poller alone touches them while it runs,
        // and the main thread reads the flags after join, which orders the accesses.
        bool rising = true, inRange = true;
        std::thread poll([&] {
            while (!done) {
                const double now = conv.GetProgressPercent();
                rising = rising && now >= last;
                inRange = inRange && now >= 0.0 && now <= 100.0;
                last = now;
                polling = true;
                std::this_thread::yield();
            }
        });
        while (!polling) std::this_thread::yield();
        // A failure here must not leave the function: an ASSERT would return while poll is still
        // joinable, and the destructor of such a std::thread terminates the process.
        EXPECT_TRUE(conv.Run());
        EXPECT_EQ(conv.IsPlainCopy(), !convert);
        done = true;
        poll.join();
        EXPECT_DOUBLE_EQ(conv.GetProgressPercent(), 100.0);
        EXPECT_TRUE(rising);
        EXPECT_TRUE(inRange);
        // Detach drops the finished song, so the progress falls from 100 back to 0; it is called
        // while r and w still exist.
        conv.Detach();
        EXPECT_EQ(conv.GetProgressPercent(), 0.0);
        ASSERT_EQ(w.Close(), 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Noise of 20000 bytes is converted once at its own rate, where the gain alone forces the
// conversion, and once to twice the rate.
TEST(DsdOutputFileConverter, GainOrRateChangeConvertsAndKeepsTheLength) {
    const auto data = noise(1, 20000);
    for (uint32_t outRate : {2822400u, 5644800u}) {
        MemoryDsdInput in(data, 2822400);
        MemoryDsdOutput out(1, outRate);
        CAudioFileConverterDsdOutput conv(1);
        ASSERT_TRUE(conv.Open(&in, &out));
        conv.GetControl().SetGainDb(-6.0f);
        EXPECT_TRUE(conv.Run());
        EXPECT_FALSE(conv.IsPlainCopy());
        // The delay is filled and flushed in whole bytes of input: rounded
        // down before the song and up after it, so nothing of it is lost and
        // a delay that is not a whole byte adds one byte of input's worth.
        const uint32_t latency = conv.GetConverterDsp()->GetLatency();
        // At the same rate the 20000 bytes become 20000 or 20001, and at twice the rate 40000 or
        // 40002, depending on whether the latency is a multiple of 8.
        const size_t extraBytes = latency % 8 == 0 ? 0 : 1;
        EXPECT_EQ(out.data[0].size(), (data[0].size() + extraBytes) * (outRate / 2822400)) << outRate;
        EXPECT_NE(out.data[0], data[0]);
    }
}

// One converter goes through all the steps, so this also shows that a refused Open or a failed Run
// does not stop a later Open from succeeding.
TEST(DsdOutputFileConverter, RefusalsAndAbort) {
    const auto data = noise(2, 4096);
    CAudioFileConverterDsdOutput conv(2);
    MemoryDsdInput odd(data, 2000000);
    MemoryDsdOutput out(2, 2822400);
    EXPECT_FALSE(conv.Open(&odd, &out)) << "no converter for the pair";
    MemoryDsdInput in(data, 2822400);
    MemoryDsdOutput mono(1, 2822400);
    EXPECT_FALSE(conv.Open(&in, &mono)) << "channel counts differ";
    EXPECT_FALSE(conv.Open(nullptr, &out));
    EXPECT_FALSE(conv.Run()) << "nothing open";

    // The limit of 8192 bits is 1024 bytes per channel, a quarter of the 4096 that the input
    // holds, so the output fills up in the middle of the song.
    MemoryDsdOutput full(2, 2822400, 8192);
    ASSERT_TRUE(conv.Open(&in, &full));
    EXPECT_FALSE(conv.Run()) << "an output that refuses samples is a failure";

    // The failed run has already read from this input, so it is rewound to offer the whole song
    // again.
    in.SetPosition(0);
    ASSERT_TRUE(conv.Open(&in, &out));
    // An abort between Open and Run still counts: Run then writes nothing and returns true, as
    // being stopped is not a failure.
    conv.Abort();
    EXPECT_TRUE(conv.Run());
    EXPECT_TRUE(out.data[0].empty());
}

}  // namespace

namespace {

TEST(DsdOutputFileConverter, ASongAfterAFadedOneIsCopiedAgain) {
    // The chain is set after Open: a song without gain or fades that follows
    // a faded song (not running on into it) keeps its bits.
    const auto data = noise(1, 20000);
    CAudioFileConverterDsdOutput conv(1);
    MemoryDsdInput first(data, 2822400), second(data, 2822400);
    MemoryDsdOutput out1(1, 2822400), out2(1, 2822400);
    ASSERT_TRUE(conv.Open(&first, &out1));
    // The fade is set after Open and is enough to make Run convert, even with equal rates and no
    // gain.
    conv.GetControl().SetFade(1, 0.001f, 0, 0.0f);
    ASSERT_TRUE(conv.Run());
    EXPECT_FALSE(conv.IsPlainCopy());
    ASSERT_TRUE(conv.Open(&second, &out2));
    // Clearing the fade after the second Open is early enough, because the finished Run is judged
    // a plain copy.
    conv.GetControl().SetFade(0, 0.0f, 0, 0.0f);
    ASSERT_TRUE(conv.Run());
    EXPECT_TRUE(conv.IsPlainCopy());
    EXPECT_EQ(out2.data, data);
}

// A song that does not run on from the last one starts the chain's DC cut
// afresh: after a song with a large offset it converts as it does alone.
TEST(DsdOutputFileConverter, ASongThatDoesNotRunOnStartsTheDcCutAfresh) {
    // 0xEE has six ones and two zeros, so its mean is (6 - 2) / 8 = +0.5 of full scale, a large
    // constant offset for the DC cut to settle on.
    const std::vector<std::vector<uint8_t>> offset(1, std::vector<uint8_t>(20000, 0xEE));
    const auto data = noise(1, 20000);
    // Converts one song with the DC cut on. The checks are EXPECT because ASSERT needs a function
    // returning void, and Detach comes before the local input and output go out of scope.
    auto convert = [](CAudioFileConverterDsdOutput& conv, const std::vector<std::vector<uint8_t>>& bytes) {
        MemoryDsdInput in(bytes, 2822400);
        MemoryDsdOutput out(1, 2822400);
        EXPECT_TRUE(conv.Open(&in, &out));
        conv.GetControl().SetDcCut(true);
        EXPECT_TRUE(conv.Run());
        conv.Detach();
        return out.data;
    };
    // after has the offset song behind it when it converts the noise, while alone meets the noise
    // as its first song.
    CAudioFileConverterDsdOutput alone(1), after(1);
    (void)convert(after, offset);
    const auto second = convert(after, data);
    // Two failed conversions would give equal, empty results, so the length is checked before the
    // comparison.
    ASSERT_FALSE(second[0].empty());
    EXPECT_EQ(second, convert(alone, data));
}

}  // namespace

namespace {

// One tone per channel at a PCM rate, read as floats.
class MemoryPcmInput : public CAudioPlayerInput {
public:
    // The sine starts at phase zero on sample 0, which lets the timing test compute the same
    // reference without access to tone_.
    MemoryPcmInput(uint32_t rate, size_t samples, double frequency, double amplitude) : rate_(rate) {
        tone_.resize(samples);
        for (size_t i = 0; i < samples; ++i)
            tone_[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / rate));
    }
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetBitsPerSample() override { return 24; }
    uint16_t GetChannels() override { return 1; }
    int64_t GetLength() override { return static_cast<int64_t>(tone_.size()); }
    int64_t GetPosition() override { return pos_; }
    int64_t SetPosition(int64_t p) override { return pos_ = std::clamp<int64_t>(p, 0, GetLength()); }
    uint32_t ReadFloat(float** out, uint32_t samples, uint32_t) override {
        // Unlike the DSD input, this one hands out any number of samples, and the last read is
        // short when the song ends inside a block.
        const auto n = static_cast<uint32_t>(std::min<int64_t>(samples, GetLength() - pos_));
        std::copy_n(tone_.begin() + pos_, n, out[0]);
        pos_ += n;
        return n;
    }

private:
    uint32_t rate_;
    std::vector<float> tone_;
    int64_t pos_ = 0;
};

// A tone's complex amplitude over the whole of x (Hann-windowed lock-in).
std::complex<double> LockIn(const std::vector<double>& x, double rate, double frequency) {
    std::complex<double> acc = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        // The window falls to zero at the ends, so a song that does not hold a whole number of
        // periods disturbs the measured phase little.
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(x.size()));
        // Turning each sample back by the tone's own phase makes the tone add up while other
        // frequencies largely cancel. The sum is not normalised, so it grows with the length of x.
        acc += x[i] * w * std::polar(1.0, -2.0 * M_PI * frequency * double(i) / rate);
    }
    return acc;
}

// A PCM song converted to DSD comes out with exactly its length at the DSD
// rate (the pre-roll hides the converter's delay, the flush brings its last
// samples out) and with its tone where the song has it.
TEST(DsdOutputFileConverter, APcmSongKeepsItsLengthAndTiming) {
    // At 44100 Hz one period is 100 samples, so a phase difference gives the delay without
    // ambiguity up to 50 samples either way; higher input rates leave more room.
    constexpr double kTone = 441.0;
    // Three of the lengths are not multiples of 8, but the ratios are 64, 64, 8 and 64, so each
    // expected output is still a whole number of bytes.
    const struct {
        uint32_t in, out;
        size_t samples;
    } cases[] = {{44100, 2822400, 44100}, {44100, 2822400, 44103}, {352800, 2822400, 35283}, {88200, 5644800, 8821}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << ", " << c.samples << " samples");
        MemoryPcmInput in(c.in, c.samples, kTone, 0.5);
        MemoryDsdOutput out(1, c.out);
        CAudioFileConverterDsdOutput conv(1);
        ASSERT_TRUE(conv.Open(&in, &out));
        ASSERT_TRUE(conv.Run());
        const size_t ratio = c.out / c.in;
        // For example, 44103 samples at ratio 64 must give 2822592 bits, or 352824 bytes. It is an
        // ASSERT because the loop below indexes the output by this length.
        ASSERT_EQ(out.data[0].size() * 8, c.samples * ratio);

        // Each input sample's stretch of bits, averaged, against the input.
        std::vector<double> x(c.samples), y(c.samples);
        for (size_t i = 0; i < c.samples; ++i) {
            // The reference has amplitude 1 and the input 0.5; that does not matter, since only
            // the phase between them is used.
            x[i] = std::sin(2.0 * M_PI * kTone * double(i) / c.in);
            int sum = 0;
            // Bits count as +1 or -1, first bit on top. At ratio 64, sample 1 is the mean of bits
            // 64 to 127, which also averages out much of the high-frequency noise.
            for (size_t j = i * ratio; j < (i + 1) * ratio; ++j) sum += (out.data[0][j / 8] >> (7 - j % 8)) & 1 ? 1 : -1;
            y[i] = double(sum) / double(ratio);
        }
        // The averaging itself centres each stretch half a sample late.
        const double lag =
            std::arg(LockIn(x, c.in, kTone) * std::conj(LockIn(y, c.in, kTone))) * c.in / (2.0 * M_PI * kTone);
        EXPECT_NEAR(lag, 0.5, 0.25) << "samples of delay";
    }
}

}  // namespace
