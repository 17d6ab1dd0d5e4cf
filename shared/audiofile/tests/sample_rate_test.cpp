// Every reader refuses a header whose sample rate no writer of ours writes,
// and every writer refuses to write one.
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CAiffFile.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWavFile.h>
#include <shared/audiofile/CWsdFile.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "dsd_test_util.h"

using namespace testfiles;

namespace {
// What the one test loop needs to know of a format. `write` and `read` return new objects that the
// caller owns and puts into a unique_ptr. `patch` works on the bytes of a finished file, because
// the writers refuse to produce the bad rates.
struct Format {
    const char* ext;
    std::function<CAudioFileWriteBase*()> write;
    std::function<CAudioFileReadBase*()> read;
    uint32_t validRate, bits;
    // Puts `rate` into the header (and whatever must agree with it).
    std::function<void(Bytes&, uint32_t)> patch;
};

// Overwrites `n` bytes in place without growing the buffer, so `at + n` must lie within the file.
void PutLE(Bytes& b, size_t at, uint64_t v, int n) { audiofile::UIntToBytesLE(v, b.data() + at, n); }
void PutBE(Bytes& b, size_t at, uint64_t v, int n) { audiofile::UIntToBytesBE(v, b.data() + at, n); }

// Makes a valid stereo file to patch. Being void, it may use ASSERT, which on failure leaves only
// this helper and not the test that called it.
void WriteShortFile(CAudioFileWriteBase& w, const std::string& path, uint32_t rate, uint32_t bits) {
    ASSERT_EQ(w.Create(path.c_str(), rate, bits, 2, 0), 0);
    if (bits == 1) {
        dsdtest::Channels d = dsdtest::RandomChannels(2, 5000, 3);
        auto p = dsdtest::Pointers(d);
        // WriteDsd counts samples per channel, eight to a byte: 5000 bytes are 40000 samples.
        ASSERT_EQ(w.WriteDsd(p.data(), 5000 * 8), 5000u * 8);
    } else {
        std::vector<int32_t> a(500, 1 << 20), b(500, -(1 << 20));
        int32_t* p[2] = {a.data(), b.data()};
        ASSERT_EQ(w.WriteInt(p, 500), 500u);
    }
    ASSERT_EQ(w.Close(), 0);
}
}  // namespace

TEST(SampleRates, ReadersAndWritersRefuseRatesOutsideTheSupportedRange) {
    const std::vector<Format> formats = {
        {"dff", [] { return new CDsdiffFileWrite(); }, [] { return new CDsdiffFileRead(); }, 2822400, 1,
         [](Bytes& f, uint32_t r) { PutBE(f, 60, r, 4); }},
        {"dsf", [] { return new CDsfFileWrite(); }, [] { return new CDsfFileRead(); }, 2822400, 1,
         [](Bytes& f, uint32_t r) { PutLE(f, 56, r, 4); }},
        {"wsd", [] { return new CWsdFileWrite(); }, [] { return new CWsdFileRead(); }, 2822400, 1,
         [](Bytes& f, uint32_t r) { PutBE(f, 36, r, 4); }},
        {"wav", [] { return new CWavFileWrite(); }, [] { return new CWavFileRead(); }, 44100, 16,
         [](Bytes& f, uint32_t r) {
             PutLE(f, 24, r, 4);
             // Four bytes per stereo 16-bit frame: 44100 gives 176400. The product is widened
             // first, as four times the largest rates exceeds 32 bits.
             PutLE(f, 28, uint64_t{r} * 4, 4);  // the byte rate agrees where it can
         }},
        {"aif", [] { return new CAiffFileWrite(); }, [] { return new CAiffFileRead(); }, 44100, 16,
         [](Bytes& f, uint32_t r) {
             const std::string text(f.begin(), f.end());
             // Within COMM the rate follows 8 bytes of chunk header, 2 of channels, 4 of frame
             // count and 2 of sample size, together 16.
             audiofile::RateToExtended(r, f.data() + text.find("COMM") + 16);
         }},
    };
    for (const Format& fm : formats) {
        const std::string path = TempPath(std::string("rate.") + fm.ext);
        std::unique_ptr<CAudioFileWriteBase> w(fm.write());
        WriteShortFile(*w, path, fm.validRate, fm.bits);
        const Bytes good = ReadFile(path);
        // Zero, one, the nearest value outside each limit and the largest a 32-bit field can hold.
        for (uint32_t rate : {0u, 1u, audiofile::kMinSampleRate - 1, audiofile::kMaxSampleRate + 1, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << fm.ext << " at " << rate << " Hz");
            // Each rate starts from a fresh copy of the good file, so the patched rate fields are
            // all that can cause the refusal.
            Bytes bad = good;
            fm.patch(bad, rate);
            const std::string badPath = TempPath(std::string("bad-rate.") + fm.ext);
            WriteFile(badPath, bad);
            std::unique_ptr<CAudioFileReadBase> r(fm.read());
            EXPECT_EQ(r->Open(badPath.c_str()), 3) << "an unusable format record";
            std::unique_ptr<CAudioFileWriteBase> refused(fm.write());
            // Bits and channels are those that worked for the valid rate, which leaves the rate as
            // the reason.
            EXPECT_EQ(refused->Create(TempPath(std::string("refused.") + fm.ext).c_str(), rate, fm.bits, 2, 0), 2);
        }
        // Both limits are themselves allowed, and the same pair applies to the DSD and the PCM
        // formats.
        for (uint32_t rate : {audiofile::kMinSampleRate, audiofile::kMaxSampleRate}) {
            SCOPED_TRACE(testing::Message() << fm.ext << " at " << rate << " Hz");
            Bytes edge = good;
            fm.patch(edge, rate);
            WriteFile(path, edge);
            std::unique_ptr<CAudioFileReadBase> r(fm.read());
            ASSERT_EQ(r->Open(path.c_str()), 0);
            EXPECT_EQ(r->GetSampleRate(), rate);
        }
    }
}
