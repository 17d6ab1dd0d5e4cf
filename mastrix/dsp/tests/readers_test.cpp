// The WAVE reader over memory blocks, on files sox makes: samples compared
// with sox's own conversion, the header errors with their texts, and a short
// fuzz of mutated files; the plain binary file reader.
#include <mastrix/dsp/FileReaders.h>

#include <shared/dsp/testsupport/OutsideTools.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <iterator>
#include <random>
#include <vector>

using namespace mastrix;

namespace {

using Bytes = std::vector<uint8_t>;

// A path that can't be opened gives an empty vector rather than an error, so the callers notice it
// through their own size checks or a failing Open.
Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The stream is flushed and closed when the function returns, so sox or a reader can open the path
// straight afterwards.
void writeFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// ASSERT_EQ needs a void function and returns only from this helper: after a failing sox command
// the calling test is marked failed but runs on. The arguments go through the shell as one string.
void sox(const std::string& args) { ASSERT_EQ(std::system(("sox " + args).c_str()), 0) << args; }

// Overwrites four bytes in place, lowest byte first whatever the host's byte order: 0xFFFFFFF0 is
// stored as F0 FF FF FF. The caller must make sure that at + 4 does not pass the end.
void putU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t getU32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
// Starts at 12, behind "RIFF", the size and "WAVE". This is a plain byte scan, not a walk over
// chunks, so it also matches an id inside a chunk's body. Without a match it returns b.size(),
// which is not a valid index to write to.
size_t findId(const Bytes& b, const char* id) {
    for (size_t i = 12; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], id, 4) == 0) return i;
    return b.size();
}
// Inserts a chunk just before the chunk `before`.
Bytes withChunk(Bytes b, const char* before, const char* id, const Bytes& body, uint32_t declared) {
    Bytes chunk(id, id + 4);
    chunk.resize(8);
    // The declared size is passed separately from the body, so a test can make the two disagree,
    // as the padded "junk" chunk does with 4 bytes stored and 3 declared.
    putU32(chunk, 4, declared);
    chunk.insert(chunk.end(), body.begin(), body.end());
    b.insert(b.begin() + std::ptrdiff_t(findId(b, before)), chunk.begin(), chunk.end());
    // The RIFF size counts what follows its own 8-byte header, so it has to be renewed after the
    // insertion.
    putU32(b, 4, static_cast<uint32_t>(b.size() - 8));
    return b;
}

// Fixture for the tests that need sox. GTEST_SKIP in SetUp keeps the test body from running, and
// since gtest builds a new fixture object for each test, each has its own directory and file names
// can't collide.
class WavReader : public testing::Test {
protected:
    void SetUp() override {
        if (!dsptest::haveTool("sox")) GTEST_SKIP() << "sox not installed";
    }
    std::string path(const std::string& name) { return dir / name; }
    dsptest::TempDir dir;
};

}  // namespace

// A stereo 24-bit file of 1000 frames read with count 1024: 1000 frames, the
// rest zero, each sample sox's own value as a left-justified 32-bit integer.
TEST_F(WavReader, Stereo24BitSamplesEqualSoxsConversion) {
    // The two sines differ per channel, so swapped or duplicated channels would fail the
    // comparison. The wavpcm type makes sox write format tag 1 for 24 bits too, where plain wav
    // gives the extensible header that the error test uses.
    sox("-r 96000 -c 2 -n -t wavpcm -b 24 " + path("s24.wav") + " synth 1000s sine 1000 sine 300 vol 0.45");
    sox(path("s24.wav") + " -t s32 " + path("s24.raw"));
    const Bytes file = readFile(path("s24.wav")), raw = readFile(path("s24.raw"));
    ASSERT_EQ(raw.size(), 1000u * 2 * 4);
    MemoryBlockWavFileRead r;
    ASSERT_TRUE(r.Open(file.data(), uint32_t(file.size()))) << r.LastError();
    EXPECT_EQ(r.GetFormatTag(), 1);
    EXPECT_EQ(r.GetChannels(), 2);
    EXPECT_EQ(r.GetSampleRate(), 96000u);
    EXPECT_EQ(r.GetBitsPerSample(), 24);
    EXPECT_EQ(r.GetFrameCount(), 1000u);
    // Filled with 7 so that the zeros expected behind frame 1000 can only come from the reader.
    std::vector<int32_t> l(1024, 7), rr(1024, 7);
    int32_t* ch[2] = {l.data(), rr.data()};
    EXPECT_EQ(r.ReadInt(ch, 1024), 1000u);
    for (size_t i = 0; i < 1000; ++i) {
        int32_t want[2];
        // A raw frame is 8 bytes, left sample then right; memcpy reads them without an alignment
        // demand on the byte buffer.
        std::memcpy(want, &raw[i * 8], 8);
        ASSERT_EQ(l[i], want[0]) << i;
        ASSERT_EQ(rr[i], want[1]) << i;
    }
    for (size_t i = 1000; i < 1024; ++i) ASSERT_EQ(l[i] | rr[i], 0) << i;
    EXPECT_EQ(r.ReadInt(ch, 10), 0u);
}

TEST_F(WavReader, SixteenBitAndFloatFilesReadAsFloats) {
    // 16384 -> 0.5, -32768 -> -1.0, in a file sox wrote from raw samples.
    const int16_t samples[] = {16384, -32768, 32767, 0, -1};
    writeFile(path("in.raw"), Bytes(reinterpret_cast<const uint8_t*>(samples), reinterpret_cast<const uint8_t*>(samples) + sizeof samples));
    sox("-t s16 -r 44100 -c 1 " + path("in.raw") + " -t wavpcm " + path("m16.wav"));
    Bytes file = readFile(path("m16.wav"));
    MemoryBlockWavFileRead r;
    ASSERT_TRUE(r.Open(file.data(), uint32_t(file.size()))) << r.LastError();
    std::vector<float> v(5);
    // A mono file needs only the first channel pointer.
    float* ch[2] = {v.data(), nullptr};
    ASSERT_EQ(r.ReadFloat(ch, 5), 5u);
    // Exact comparison works because 16-bit values divided by 32768, a power of two, are exactly
    // representable as floats.
    EXPECT_EQ(v, (std::vector<float>{0.5f, -1.0f, 32767.0f / 32768.0f, 0.0f, -1.0f / 32768.0f}));

    // 32-bit float (a format chunk of 18 bytes and a fact chunk): the samples as they are.
    sox("-r 48000 -c 2 -n -t wavpcm -b 32 -e floating-point " + path("f32.wav") + " synth 3000s sine 440 sine 880 vol 0.7");
    sox(path("f32.wav") + " -t f32 " + path("f32.raw"));
    file = readFile(path("f32.wav"));
    const Bytes raw = readFile(path("f32.raw"));
    // The same reader is opened again without a Close in between, so Open has to replace the mono
    // 16-bit state completely.
    ASSERT_TRUE(r.Open(file.data(), uint32_t(file.size()))) << r.LastError();
    EXPECT_EQ(r.GetFormatTag(), 3);
    std::vector<float> a(3000), b(3000);
    float* ch2[2] = {a.data(), b.data()};
    // Reads of odd sizes cross the staging's refills.
    uint32_t got = 0;
    // With full reads the sizes are 997, 997, 997 and 9. The assertion on n ends the test if a
    // read delivers nothing, where the loop would otherwise spin for ever.
    while (got < 3000) {
        float* part[2] = {a.data() + got, b.data() + got};
        const uint32_t n = r.ReadFloat(part, std::min(997u, 3000 - got));
        ASSERT_GT(n, 0u);
        got += n;
    }
    (void)ch2;
    for (size_t i = 0; i < 3000; ++i) {
        float want[2];
        std::memcpy(want, &raw[i * 8], 8);
        ASSERT_EQ(a[i], want[0]) << i;
        ASSERT_EQ(b[i], want[1]) << i;
    }
}

TEST_F(WavReader, ChunksAreWalkedAtTheirStatedSizes) {
    sox("-r 44100 -c 1 -n -t wavpcm -b 16 " + path("base.wav") + " synth 100s sine 1000");
    const Bytes base = readFile(path("base.wav"));
    MemoryBlockWavFileRead r;
    // A LIST chunk before "fmt ".
    Bytes list = withChunk(base, "fmt ", "LIST", Bytes(10, 'x'), 10);
    EXPECT_TRUE(r.Open(list.data(), uint32_t(list.size()))) << r.LastError();
    EXPECT_EQ(r.GetFrameCount(), 100u);
    // An odd-sized chunk before "data" without a pad byte is found...
    Bytes odd = withChunk(base, "data", "junk", Bytes(3, 'j'), 3);
    EXPECT_TRUE(r.Open(odd.data(), uint32_t(odd.size()))) << r.LastError();
    // ...and one with the pad byte is misread, since sizes are not rounded up.
    Bytes padded = withChunk(base, "data", "junk", Bytes(4, 'j'), 3);
    // After the 3 declared bytes the walk stands on the pad byte and takes "jdat" as the id. The
    // size is then read one byte early: 'a' and the first three bytes of 200 (C8 00 00) give
    // 0xC861, or 51297, far beyond this small file, so no data chunk turns up.
    EXPECT_FALSE(r.Open(padded.data(), uint32_t(padded.size())));
    EXPECT_EQ(r.LastError(), "Can't find data chunk");
}

TEST_F(WavReader, HeaderErrorsCarryTheirTexts) {
    sox("-r 44100 -c 2 -n -t wavpcm -b 16 " + path("ok.wav") + " synth 100s sine 1000");
    sox("-r 44100 -c 2 -n -t wav -b 24 " + path("ext.wav") + " synth 100s sine 1000");
    sox("-r 44100 -c 1 -n -t wavpcm -b 8 -e unsigned " + path("u8.wav") + " synth 100s sine 1000");
    sox("-r 44100 -c 3 -n -t wavpcm -b 16 " + path("three.wav") + " synth 100s sine 1000");
    const Bytes ok = readFile(path("ok.wav"));
    // Each copy is damaged in one place only, so the expected text belongs to that one check.
    Bytes notRiff = ok, notWave = ok, noFmt = ok, noData = ok, tooLong = ok, shortFmt = ok;
    std::memcpy(notRiff.data(), "RIFX", 4);
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    std::memcpy(noFmt.data() + findId(ok, "fmt "), "fmx ", 4);
    std::memcpy(noData.data() + findId(ok, "data"), "dat ", 4);
    // The data chunk holds 100 * 2 * 2 = 400 bytes; stating 401 puts its end one byte beyond the
    // block. The truncated case reaches the same error from the other side, with the size kept and
    // the last byte gone.
    putU32(tooLong, findId(ok, "data") + 4, getU32(ok, findId(ok, "data") + 4) + 1);
    // 14 is below the 16 bytes of a PCM format chunk, and the reader reports such a chunk as if it
    // were absent.
    putU32(shortFmt, findId(ok, "fmt ") + 4, 14);
    Bytes emptyData = ok;
    putU32(emptyData, findId(ok, "data") + 4, 0);
    struct Case {
        const char* what;
        Bytes file;
        const char* error;
    } cases[] = {
        {"11 bytes", Bytes(ok.begin(), ok.begin() + 11), "File too small"},
        {"RIFX", notRiff, "Not RIFF file"},
        {"AVI", notWave, "Not WAVE file"},
        {"no fmt chunk", noFmt, "Can't find fmt chunk"},
        {"fmt chunk of 14 bytes", shortFmt, "Can't find fmt chunk"},
        {"extensible", readFile(path("ext.wav")), "Not linear PCM or Float"},
        {"8-bit", readFile(path("u8.wav")), "Unsupported bitsPerSample"},
        {"3 channels", readFile(path("three.wav")), "Unsupported numChannels"},
        {"no data chunk", noData, "Can't find data chunk"},
        {"empty data chunk", emptyData, "Can't find data chunk"},
        {"data beyond the block", tooLong, "Illegal file size"},
        {"truncated", Bytes(ok.begin(), ok.end() - 1), "Illegal file size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBlockWavFileRead r;
        EXPECT_FALSE(r.Open(c.file.data(), uint32_t(c.file.size())));
        EXPECT_EQ(r.LastError(), c.error);
        // Closed: the defaults are back and nothing is delivered.
        EXPECT_EQ(r.GetBitsPerSample(), 16);
        EXPECT_EQ(r.GetSampleRate(), 44100u);
        // The ones show that a read on the closed reader still clears the caller's buffer while it
        // returns 0 frames.
        int32_t v[4] = {1, 1, 1, 1};
        int32_t* ch[2] = {v, v + 2};
        EXPECT_EQ(r.ReadInt(ch, 2), 0u);
        EXPECT_EQ(v[0], 0);
    }
    MemoryBlockWavFileRead r;
    EXPECT_FALSE(r.Open(nullptr, 100));
}

// Mutated sox files: each is refused or read to its end, never a crash or an
// overrun (the sanitizers watch) and never a read that makes no progress.
TEST_F(WavReader, MutatedFilesAreRefusedOrReadSafely) {
    sox("-r 44100 -c 2 -n -t wavpcm -b 24 " + path("a.wav") + " synth 3000s sine 1000");
    sox("-r 48000 -c 1 -n -t wavpcm -b 32 -e floating-point " + path("b.wav") + " synth 2000s sine 1000");
    sox("-r 44100 -c 2 -n -t wavpcm -b 16 " + path("c.wav") + " synth 5000s sine 1000");
    const Bytes seeds[] = {readFile(path("a.wav")), readFile(path("b.wav")), readFile(path("c.wav"))};
    // The fixed seed repeats the same mutations on each run of a build, so a failing iteration can
    // be reproduced.
    std::mt19937 rng(12345);
    std::vector<float> l(4096), rr(4096);
    float* ch[2] = {l.data(), rr.data()};
    int opened = 0;
    for (int iteration = 0; iteration < 2000; ++iteration) {
        Bytes b = seeds[iteration % 3];
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
                case 0: b[rng() % std::min<size_t>(b.size(), 64)] = uint8_t(rng()); break;  // header byte
                case 1: b[rng() % b.size()] = uint8_t(rng()); break;
                case 2: b.resize(rng() % (b.size() + 1)); break;
                default:  // a size field set to something extreme
                    // The offsets run from 4 to 4 + 4 * 10 = 44, so the last write covers bytes 44
                    // to 47; hence the demand for 48 bytes. The value is either close to 2^32,
                    // where 32-bit offset sums would wrap, or below 64.
                    if (b.size() >= 48) putU32(b, 4 + 4 * (rng() % 11), rng() % 2 ? 0xFFFFFFF0u : rng() % 64);
            }
            // The resize above can leave nothing, and a further edit would then take a remainder
            // by zero.
            if (b.empty()) break;
        }
        MemoryBlockWavFileRead r;
        if (!r.Open(b.data(), uint32_t(b.size()))) continue;
        ++opened;
        uint64_t frames = 0;
        // 64 reads of 1000 frames are far more than the 5000 frames of the longest seed, so the
        // bound matters only if a mutated header claims more.
        for (int reads = 0; reads < 64; ++reads) {
            const uint32_t n = r.ReadFloat(ch, 1000);
            frames += n;
            if (n < 1000) break;
        }
        ASSERT_LE(frames, r.GetFrameCount() + 1u);
    }
    // Guards the test itself: if nearly all mutations were refused at Open, the read loop would
    // hardly be exercised.
    EXPECT_GT(opened, 70);
}

TEST(BinaryFileRead, ReadsLittleEndianAndZerosPastTheEnd) {
    dsptest::TempDir dir;
    // Read in order as 34 12, then 78 56 34 12, then a lone AB. The last 16-bit read has only its
    // low byte left and gets zero for the high one, giving 0x00AB.
    writeFile(dir / "b.bin", Bytes{0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAB});
    BinaryFileRead f;
    EXPECT_FALSE(f.Open((dir / "missing.bin").c_str()));
    ASSERT_TRUE(f.Open((dir / "b.bin").c_str()));
    EXPECT_EQ(f.GetLength(), 7);
    EXPECT_EQ(f.ReadU16(), 0x1234);
    EXPECT_EQ(f.ReadU32(), 0x12345678u);
    EXPECT_EQ(f.ReadU16(), 0x00AB);
    EXPECT_EQ(f.ReadU32(), 0u);
    f.Close();
    EXPECT_EQ(f.GetLength(), 0);
    EXPECT_TRUE(f.GetPath().empty());
}

// What is not a regular file under the caller's limit is refused at once, and
// the refusal says which: a pipe without a writer would hold fopen for ever,
// and a folder would open with a length of 2^63-1.
TEST(BinaryFileRead, RefusesWhatIsNoRegularFileUnderTheLimitWithoutBlocking) {
    dsptest::TempDir dir;
    using platform::files::FileRefusal;
    writeFile(dir / "seven.bin", Bytes(7, 1));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Case {
        std::string path;
        uint64_t limit;
        bool opens;
        FileRefusal why;
    };
    // The two seven.bin rows pin the limit as inclusive: 7 bytes pass a limit of 7 and are too
    // large for 6.
    const Case cases[] = {
        {dir / "seven.bin", 7, true, FileRefusal::none},
        {dir / "seven.bin", 6, false, FileRefusal::tooLarge},
        {dir / "missing.bin", 100, false, FileRefusal::notFound},
        {dir.path, 100, false, FileRefusal::notRegularFile},
        {dir / "pipe", 100, false, FileRefusal::notRegularFile},
        {"/dev/zero", 100, false, FileRefusal::notRegularFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
        BinaryFileRead f;
        EXPECT_EQ(f.Open(c.path.c_str(), c.limit), c.opens);
        EXPECT_EQ(f.GetRefusal(), c.why);
        // Only the seven-byte file opens, so 7 is the one length expected; a refused reader
        // reports 0.
        EXPECT_EQ(f.GetLength(), c.opens ? 7 : 0);
    }
    BinaryFileRead f;
    // Without a limit argument the pipe must be refused too; if the check were skipped here, the
    // test would hang instead of failing.
    EXPECT_FALSE(f.Open((dir / "pipe").c_str())) << "the plain open refuses the same";
}
