/*
 * Writes audio files with each PCM writer and some DSD writers, then checks them byte by byte at
 * fixed offsets, through the matching readers, or both. Samples are 32-bit integers, one array per
 * channel, aligned to the top bits whatever the file's depth. Most tests follow one path: random
 * samples go to a writer in blocks, the writer is closed, and only then is the file opened,
 * because sizes in the headers are checked as they stand after Close. Tags and markers are set
 * between Create and Close. Other tests cover damaged headers, size limits, a full disk, the
 * factories and embedded pictures.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CAiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWavFile.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <cstring>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_files.h"

using namespace testfiles;

namespace {
using Pcm = std::vector<std::vector<int32_t>>;

// Neither number helper knows the length of the array, so a caller must be sure that at + n lies
// inside it; several tests assert the file size first.
uint64_t PcmLE(const Bytes& b, size_t at, int n) { return audiofile::BytesToUIntLE(b.data() + at, n); }
uint64_t PcmBE(const Bytes& b, size_t at, int n) { return audiofile::BytesToUIntBE(b.data() + at, n); }
std::string PcmStr(const Bytes& b, size_t at, size_t n) { return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n)); }

// Samples already on the grid of `bits`, so a round trip is exact.
Pcm RandomPcm(uint16_t channels, size_t frames, int bits, uint32_t seed) {
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same samples on
    // each run and a failure can be repeated.
    std::mt19937 rng(seed);
    Pcm p(channels, std::vector<int32_t>(frames));
    // Clears the bits below the file's depth: 16 bits give the mask 0xFFFF0000 and 24 bits give
    // 0xFFFFFF00. The depth must be at least 1, as a shift by 32 is undefined.
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1);
    for (auto& ch : p)
        for (auto& s : ch) s = static_cast<int32_t>(rng() & mask);
    return p;
}

// The pointers lead into the caller's own arrays and hold only while those are neither resized nor
// destroyed. Tests for unchanged buffers rely on there being no copy here.
std::vector<int32_t*> Ptr(Pcm& p) {
    std::vector<int32_t*> v;
    for (auto& c : p) v.push_back(c.data());
    return v;
}

// Reads the whole current length in one call. A short read is recorded with EXPECT because ASSERT
// returns without a value and cannot be used in a function that returns one.
Pcm ReadAllInt(CAudioFileReadBase& r) {
    Pcm out(r.GetChannels(), std::vector<int32_t>(static_cast<size_t>(r.GetLength())));
    auto p = Ptr(out);
    EXPECT_EQ(r.ReadInt(p.data(), static_cast<uint32_t>(r.GetLength()), 0), r.GetLength());
    return out;
}

// Creates the file, runs the optional callback, writes all samples and closes, so the returned
// path names a finished file. The data needs at least one channel, since the frame count comes
// from the first.
template <typename Writer>
std::string WritePcm(const std::string& name, Pcm& data, uint32_t rate, int bits, uint32_t option = 0,
                     const std::function<void(Writer&)>& before = {}) {
    const std::string path = TempPath(name);
    Writer w;
    EXPECT_EQ(w.Create(path.c_str(), rate, static_cast<uint32_t>(bits), static_cast<uint32_t>(data.size()), option), 0);
    // The callback runs once the file is open but before the first sample, which is where tests
    // set tags and markers.
    if (before) before(w);
    auto p = Ptr(data);
    const auto frames = static_cast<uint32_t>(data[0].size());
    // Blocks of 1000 frames make longer data span several writes: 3001 frames go out as 1000,
    // 1000, 1000 and 1.
    for (uint32_t at = 0; at < frames; at += 1000) {
        std::vector<int32_t*> q;
        for (auto* c : p) q.push_back(c + at);
        EXPECT_EQ(w.WriteInt(q.data(), std::min(1000u, frames - at)), std::min(1000u, frames - at));
    }
    EXPECT_EQ(w.Close(), 0);
    return path;
}
}  // namespace

TEST(WavWrite, LayoutAndIntegerThirtyTwoBits) {
    Pcm data = RandomPcm(2, 10, 16, 1);
    const Bytes f = ReadFile(WritePcm<CWavFileWrite>("s16.wav", data, 44100, 16));
    // Ten stereo frames of 2 bytes per sample are 40 bytes behind a 44-byte header. The assertion
    // also keeps the offsets below inside the array.
    ASSERT_EQ(f.size(), 44u + 40);
    EXPECT_EQ(PcmStr(f, 0, 4), "RIFF");
    EXPECT_EQ(PcmLE(f, 4, 4), f.size() - 8);
    EXPECT_EQ(PcmStr(f, 8, 8), "WAVEfmt ");
    EXPECT_EQ(PcmLE(f, 16, 4), 16u);
    EXPECT_EQ(PcmLE(f, 20, 2), 1u);
    EXPECT_EQ(PcmLE(f, 22, 2), 2u);
    EXPECT_EQ(PcmLE(f, 24, 4), 44100u);
    // Bytes per second: 44100 frames of 4 bytes each.
    EXPECT_EQ(PcmLE(f, 28, 4), 176400u);
    EXPECT_EQ(PcmLE(f, 32, 2), 4u);
    EXPECT_EQ(PcmLE(f, 34, 2), 16u);
    EXPECT_EQ(PcmStr(f, 36, 4), "data");
    EXPECT_EQ(PcmLE(f, 40, 4), 40u);
    // The file holds the upper 16 bits of the 32-bit sample; the lower ones are zero by the choice
    // of data.
    EXPECT_EQ(PcmLE(f, 44, 2), static_cast<uint32_t>(data[0][0]) >> 16);

    Pcm words = RandomPcm(1, 4, 32, 2);
    const Bytes i32 = ReadFile(WritePcm<CWavFileWrite>("s32.wav", words, 48000, 32));
    EXPECT_EQ(PcmLE(i32, 20, 2), 1u) << "32-bit integers are integer PCM";
    EXPECT_EQ(PcmLE(i32, 44, 4), static_cast<uint32_t>(words[0][0]));
    Pcm ints = {{INT32_MIN, 0, 0x40000000, INT32_MAX}};
    const Bytes f32 = ReadFile(WritePcm<CWavFileWrite>("f32.wav", ints, 48000, 32, CWavFileWrite::kFloatOption));
    EXPECT_EQ(PcmLE(f32, 20, 2), 3u);
    // With an 18-byte format chunk, "fact" starts at 12 + 8 + 18 = 38 and is 12 bytes long, so
    // "data" comes at 50 and the first sample at 58.
    EXPECT_EQ(PcmLE(f32, 16, 4), 18u) << "non-PCM formats carry the extension size";
    EXPECT_EQ(PcmStr(f32, 38, 4), "fact");
    EXPECT_EQ(PcmLE(f32, 46, 4), 4u) << "sample frames";
    EXPECT_EQ(PcmStr(f32, 50, 4), "data");
    float first;
    std::memcpy(&first, f32.data() + 58, 4);
    // Full scale is 2^31, so INT32_MIN becomes exactly -1.0 and can be compared without a
    // tolerance.
    EXPECT_EQ(first, -1.0f) << "integers written to a float file are converted, not stored as raw words";
}

TEST(WavWrite, CallerBuffersStayUnchanged) {
    const std::string path = TempPath("float_in.wav");
    CWavFileWrite w;
    ASSERT_EQ(w.Create(path.c_str(), 44100, 16, 1, 0), 0);
    std::vector<float> samples = {0.5f, -0.25f, 1.5f};
    const std::vector<float> copy = samples;
    float* ch[1] = {samples.data()};
    EXPECT_EQ(w.WriteFloat(ch, 3), 3u);
    EXPECT_EQ(samples, copy);
    EXPECT_EQ(w.Close(), 0);
    const Bytes f = ReadFile(path);
    // 0.5 times 32768 is 0x4000. The third mono sample lies 4 bytes further on, at 48; its 1.5 is
    // beyond full scale and ends at the largest 16-bit value.
    EXPECT_EQ(PcmLE(f, 44, 2), 0x4000u);
    EXPECT_EQ(PcmLE(f, 48, 2), 0x7FFFu) << "saturated";
}

// Writers read the caller's samples and never convert them in place.
TEST(AllWriters, CallerBuffersStayUnchanged) {
    struct Case { const char* format; uint32_t rate, bits, option; };
    for (const Case& c : {Case{"wav", 44100, 16, 0}, Case{"wav", 48000, 32, CWavFileWrite::kFloatOption},
                          Case{"bwf", 48000, 24, 0}, Case{"aiff", 44100, 24, 0}, Case{"dsdiff", 2822400, 1, 0},
                          Case{"dsf", 2822400, 1, 0}, Case{"wsd", 2822400, 1, 0}}) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.bits));
        const std::string path = TempPath(std::string("buffers.") + c.format);
        std::unique_ptr<CAudioFileWriteBase> w(
            CimaroFileUtil::CreateAudioFileWriteObject(path.c_str(), c.format, c.rate, c.bits, 2, c.option));
        ASSERT_NE(w, nullptr);
        // One bit per sample marks the DSD formats, which take packed bytes through WriteDsd
        // instead of PCM samples.
        if (c.bits == 1) {
            std::vector<std::vector<uint8_t>> bytes(2, std::vector<uint8_t>(5000));
            for (size_t i = 0; i < 5000; ++i) bytes[0][i] = static_cast<uint8_t>(i * 7), bytes[1][i] = static_cast<uint8_t>(i * 13);
            const auto copy = bytes;
            uint8_t* ch[2] = {bytes[0].data(), bytes[1].data()};
            // The length is counted in samples per channel, eight to a byte: 5000 bytes are 40000
            // samples.
            EXPECT_EQ(w->WriteDsd(ch, 5000 * 8), 5000u * 8);
            EXPECT_EQ(w->Close(), 0);
            EXPECT_EQ(bytes, copy);
            continue;
        }
        std::vector<std::vector<float>> floats(2, std::vector<float>(3000));
        // The sine peaks at 1.5, beyond full scale, so a writer that clipped in the caller's
        // buffer would be caught by the comparison below.
        for (size_t i = 0; i < 3000; ++i) floats[0][i] = 1.5f * std::sin(0.01f * i), floats[1][i] = -0.3f;
        // Full 32-bit values force the 16-bit and 24-bit writers to reduce them, which must not
        // happen in place.
        Pcm ints = RandomPcm(2, 3000, 32, 14);
        const auto floatCopy = floats;
        const Pcm intCopy = ints;
        float* fp[2] = {floats[0].data(), floats[1].data()};
        auto ip = Ptr(ints);
        // Float and integer blocks go into the same file, so each writer has to convert whichever
        // kind its format does not store.
        EXPECT_EQ(w->WriteFloat(fp, 3000), 3000u);
        EXPECT_EQ(w->WriteInt(ip.data(), 3000), 3000u);
        EXPECT_EQ(w->Close(), 0);
        EXPECT_EQ(floats, floatCopy);
        EXPECT_EQ(ints, intCopy);
    }
}

TEST(WavRoundTrip, EncodingsRangesAndMarkers) {
    for (auto [bits, option] : {std::pair{16, 0u}, {24, 0u}, {32, 0u}}) {
        SCOPED_TRACE(bits);
        // The samples are cut to the file's own depth, which is why the reader must return them
        // bit for bit.
        Pcm data = RandomPcm(2, 3001, bits, static_cast<uint32_t>(bits));
        CWavFileRead r;
        ASSERT_EQ(r.Open(WritePcm<CWavFileWrite>("rt.wav", data, 96000, bits, option).c_str()), 0);
        EXPECT_EQ(r.GetBitsPerSample(), bits);
        EXPECT_FALSE(r.IsFloat());
        EXPECT_EQ(ReadAllInt(r), data);
    }
    // Float files deliver their samples unchanged through ReadFloat.
    const std::string path = TempPath("floats.wav");
    {
        CWavFileWrite w;
        ASSERT_EQ(w.Create(path.c_str(), 48000, 32, 1, CWavFileWrite::kFloatOption), 0);
        // A value too small for 16 or 24 bits and one above full scale: both survive only if no
        // integer step lies between writing and reading.
        std::vector<float> s = {1e-7f, -0.3f, 1.5f};
        float* ch[1] = {s.data()};
        EXPECT_EQ(w.WriteFloat(ch, 3), 3u);
        EXPECT_EQ(w.Close(), 0);
    }
    CWavFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_TRUE(r.IsFloat());
    std::vector<float> back(3);
    float* bp[1] = {back.data()};
    EXPECT_EQ(r.ReadFloat(bp, 3, 0), 3u);
    EXPECT_EQ(back, (std::vector<float>{1e-7f, -0.3f, 1.5f}));

    // Markers: 24-bit mono with an odd frame count pads its data before "cue ".
    Pcm mono = RandomPcm(1, 301, 24, 3);
    // More markers than the file keeps, at frames 0 to 300 over and over; the file ends up with
    // 1024 of the 2000.
    std::vector<int64_t> many(2000);
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int64_t>(i % 301);
    const std::string mpath = WritePcm<CWavFileWrite>("cue.wav", mono, 44100, 24, 0, [&](CWavFileWrite& w) {
        w.SetMarkers(many);
        w.GetMetadata()->SetField(MetadataTag::kTitle, u"Caf\u00e9", false);
        w.GetMetadata()->SetField(MetadataTag::kAlbum, u"abc", false);
        w.GetMetadata()->SetField(MetadataTag::kGenre, u"abcd", false);
    });
    const Bytes f = ReadFile(mpath);
    // 301 mono frames of 3 bytes are 903 bytes. RIFF chunks start at even offsets, so one pad byte
    // follows and "cue " begins at 948.
    const size_t cue = 44 + 903 + 1;
    EXPECT_EQ(f[44 + 903], 0) << "pad byte";
    EXPECT_EQ(PcmStr(f, cue, 4), "cue ");
    EXPECT_EQ(PcmLE(f, cue + 8, 4), 1024u);
    // The cue chunk is an 8-byte header, a 4-byte count and 24 bytes for each marker.
    const size_t list = cue + 8 + 4 + 1024 * 24;
    EXPECT_EQ(PcmStr(f, list, 4), "LIST");
    EXPECT_EQ(PcmStr(f, list + 8, 8), "INFOIPRD") << "no INAM for a non-ASCII title";
    // "abc" with its terminating zero fills 4 bytes. "abcd" needs 5 and is stored with a size of
    // 6, so the padding is counted in the size.
    EXPECT_EQ(PcmLE(f, list + 16, 4), 4u);
    EXPECT_EQ(PcmStr(f, list + 24, 4), "IGNR");
    EXPECT_EQ(PcmLE(f, list + 28, 4), 6u);

    CWavFileRead m;
    ASSERT_EQ(m.Open(mpath.c_str()), 0);
    EXPECT_EQ(m.GetMetadata()->GetField(MetadataTag::kAlbum), u"abc");
    EXPECT_EQ(m.GetMarkers().size(), 1024u);
    // Markers are now given relative to the range start, and the range is half-open: the cue at
    // frame 100 becomes 0, the one at 199 becomes 99, and the one at 200 drops out.
    m.SetRange(100, 200);
    EXPECT_EQ(m.GetMarkers().front(), 0) << "a cue at the range start is marker 0";
    EXPECT_EQ(*std::max_element(m.GetMarkers().begin(), m.GetMarkers().end()), 99)
        << "a cue at the range end is not a marker";
    // 301 frames less the start at 100 leave 201. The position is also relative to the start and
    // is held to that length.
    m.SetRange(100, 50);
    EXPECT_EQ(m.GetLength(), 201) << "an end before the start plays to the end";
    EXPECT_EQ(m.SetPosition(1000), 201);
}

TEST(WavRead, RefusalsTruncationAndExtensible) {
    Pcm data = RandomPcm(2, 100, 16, 4);
    const Bytes base = ReadFile(WritePcm<CWavFileWrite>("base.wav", data, 44100, 16));
    struct Case { const char* name; size_t at; Bytes bytes; int result; };
    // Each case overwrites a few bytes of a valid file. Result 4 stands for a missing RIFF or data
    // identifier, 3 for a format chunk that is absent or describes something the reader does not
    // take.
    const std::vector<Case> cases = {
        {"not RIFF", 0, {'R', 'I', 'F', 'X'}, 4},
        {"no data", 36, {'d', 'a', 't', 'x'}, 4},
        {"block align", 32, {3, 0}, 3},
        {"8 bits", 34, {8, 0}, 3},
        {"float 16 bits", 20, {3, 0}, 3},
        {"no fmt", 12, {'f', 'm', 'x', ' '}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = base;
        std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + static_cast<long>(c.at));
        // With two channels of one byte the block align must be 2 and the byte rate 88200. Without
        // this the file would also contradict itself, and the refusal would not show that the
        // depth is the reason.
        if (std::string(c.name) == "8 bits") {
            f[32] = 2;  // consistent block align and byte rate for 8 bits
            audiofile::UIntToBytesLE(88200, f.data() + 28, 4);
        }
        WriteFile(TempPath("bad.wav"), f);
        CWavFileRead r;
        EXPECT_EQ(r.Open(TempPath("bad.wav").c_str()), c.result);
        EXPECT_FALSE(r.IsOpen());
    }
    // Keeps 200 of the 400 data bytes, 50 frames of 4 bytes, while the header still claims 100
    // frames.
    Bytes cut(base.begin(), base.begin() + 44 + 200);
    WriteFile(TempPath("cut.wav"), cut);
    CWavFileRead r;
    ASSERT_EQ(r.Open(TempPath("cut.wav").c_str()), 0);
    EXPECT_EQ(r.GetLength(), 50) << "the frames in the file, not those its header claims";
    // The arrays start out as 7, so a 0 found after the read proves that the reader cleared the
    // part it could not fill.
    Pcm out(2, std::vector<int32_t>(100, 7));
    auto p = Ptr(out);
    EXPECT_EQ(r.ReadInt(p.data(), 100, 0), 50u);
    EXPECT_TRUE(r.IsEndOfData());
    EXPECT_EQ(out[0][49], data[0][49]);
    EXPECT_EQ(out[1][50], 0);

    // WAVE_FORMAT_EXTENSIBLE with the float sub-format.
    Bytes ext;
    Append(ext, "RIFF");
    // The RIFF size counts "WAVE" (4), the format chunk with its header (48), the data header (8)
    // and two floats (8).
    AppendLE(ext, 4 + 48 + 8 + 8, 4);
    Append(ext, "WAVEfmt ");
    AppendLE(ext, 40, 4);
    // Value and width of each field of the 40-byte format chunk. The last three, with the eight
    // bytes appended after them, form the 16-byte sub-format, whose leading 3 selects float; the
    // 0xFFFE in front only says to look there.
    for (auto [v, n] : {std::pair{0xFFFEu, 2}, {1u, 2}, {48000u, 4}, {192000u, 4}, {4u, 2}, {32u, 2}, {22u, 2},
                        {32u, 2}, {4u, 4}, {3u, 4}, {0u, 2}, {0x10u, 2}})
        AppendLE(ext, v, n);
    Append(ext, Bytes{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    Append(ext, "data");
    AppendLE(ext, 8, 4);
    const float samples[2] = {0.25f, -0.5f};
    Append(ext, Bytes(reinterpret_cast<const uint8_t*>(samples), reinterpret_cast<const uint8_t*>(samples) + 8));
    WriteFile(TempPath("ext.wav"), ext);
    CWavFileRead e;
    ASSERT_EQ(e.Open(TempPath("ext.wav").c_str()), 0);
    EXPECT_TRUE(e.IsFloat());
    int32_t v[2];
    int32_t* vp[1] = {v};
    e.ReadInt(vp, 2, 0);
    // 0.25 of full scale, 2^31, is 0x20000000; -0.5 gives -0x40000000.
    EXPECT_EQ(v[0], 0x20000000);
    EXPECT_EQ(v[1], -0x40000000);
}

TEST(WavWrite, SizeLimitAndWriteErrorsAreReported) {
    const std::string path = TempPath("limit.wav");
    CWavFileWrite w;
    // The limit is set before Create. The writer holds back 65536 bytes, so after the 44-byte
    // header 4000 bytes are left for samples, which is 1000 frames of 4 bytes.
    w.SetMaxFileBytes(65536 + 44 + 4000);
    ASSERT_EQ(w.Create(path.c_str(), 44100, 16, 2, 0), 0);
    Pcm data = RandomPcm(2, 4000, 16, 5);
    auto p = Ptr(data);
    EXPECT_EQ(w.WriteInt(p.data(), 4000), 1000u) << "stops at the limit";
    EXPECT_TRUE(w.AtSizeLimit());
    EXPECT_EQ(w.WriteInt(p.data(), 10), 0u);
    // Reaching the limit is no error for Close: the file is complete, only shorter.
    EXPECT_EQ(w.Close(), 0);
    const Bytes f = ReadFile(path);
    EXPECT_EQ(PcmLE(f, 40, 4), 4000u);
    EXPECT_EQ(PcmLE(f, 4, 4), f.size() - 8);

    const std::string full = TempPath("full.wav");
    // The file-size limit applies to a whole process, so it is set in a child and leaves the other
    // tests alone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process when the limit is passed. When it is ignored,
        // the write call fails instead, which is the error the writer must pass on.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limit);
        CWavFileWrite x;
        // _exit leaves the child at once, without running the exit handlers and buffers it
        // inherited from the test program.
        if (x.Create(full.c_str(), 44100, 16, 2, 0) != 0) _exit(2);
        Pcm d = RandomPcm(2, 3072, 16, 6);
        auto q = Ptr(d);
        bool refused = false;
        // One block is 12288 bytes, so ten blocks pass the 20000-byte limit many times over, even
        // if the writer holds some bytes back at first.
        for (int i = 0; i < 10 && !refused; ++i) refused = x.WriteInt(q.data(), 3072) < 3072;
        // Success needs both signs: a short write and a Close that fails. The parent sees only
        // this exit code.
        _exit(refused && x.Close() != 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // False if a signal ended the child, in which case there is no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Bytes g = ReadFile(full);
    EXPECT_EQ(PcmLE(g, 40, 4) + 44, g.size()) << "the data size counts only bytes on disk";
}

// Both 4 GiB formats stop cleanly at their size limit (lowered here; the
// writers keep room below it for their trailing chunks).
TEST(PcmWriters, StopAtTheSizeLimit) {
    // The callback takes the bytes wanted for samples and adds what its format needs on top:
    // header plus reserve, which is 44 + 65536 for WAV and 54 + 1 MiB for AIFF.
    struct Case { const char* name; std::function<std::unique_ptr<CPcmFileWriteBase>(uint64_t)> make; };
    const Case cases[] = {
        {"limit.wav", [](uint64_t room) { auto w = std::make_unique<CWavFileWrite>(); w->SetMaxFileBytes(65536 + 44 + room); return std::unique_ptr<CPcmFileWriteBase>(std::move(w)); }},
        {"limit.aiff", [](uint64_t room) { auto w = std::make_unique<CAiffFileWrite>(); w->SetMaxFileBytes((1u << 20) + 54 + room); return std::unique_ptr<CPcmFileWriteBase>(std::move(w)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.name);
        // 6000 bytes hold 1000 stereo frames of 24 bits, 6 bytes each.
        auto w = c.make(6000);
        ASSERT_EQ(w->Create(path.c_str(), 44100, 24, 2, 0), audiofile::kFileOk);
        Pcm data = RandomPcm(2, 4000, 24, 12);
        auto p = Ptr(data);
        EXPECT_EQ(w->WriteInt(p.data(), 4000), 1000u) << "stops at the limit";
        EXPECT_EQ(w->WriteInt(p.data(), 10), 0u);
        EXPECT_EQ(w->Close(), 0);
        // Reading the file back shows that the header agrees with the samples accepted, not with
        // the 4000 offered.
        std::unique_ptr<CAudioFileReadBase> r(CimaroFileUtil::CreateAudioFileReadObject(path.c_str()));
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->GetLength(), 1000);
        Pcm expect(2);
        for (int ch = 0; ch < 2; ++ch) expect[ch].assign(data[ch].begin(), data[ch].begin() + 1000);
        EXPECT_EQ(ReadAllInt(*r), expect);
    }
}

// A disk that fills (a file-size limit in a child process): every writer
// reports it, and the file keeps whole frames only, with headers that say so.
TEST(PcmWriters, AFullDiskIsReportedAndKeepsWholeFrames) {
    struct Case { const char* name; const char* format; };
    for (const Case& c : {Case{"full.wav", "wav"}, Case{"fullbwf.wav", "bwf"}, Case{"full.aiff", "aiff"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.name);
        // Filled before the fork, so the child writes and the parent later compares the same
        // samples.
        Pcm block = RandomPcm(2, 3072, 24, 13);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            // One block is 18432 bytes, so the limit falls inside the second, at a point that need
            // not be a frame boundary.
            const rlimit limit{20000, 20000};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::unique_ptr<CAudioFileWriteBase> w(CimaroFileUtil::CreateAudioFileWriteObject(path.c_str(), c.format, 48000, 24, 2, 0));
            if (!w) _exit(2);
            auto q = Ptr(block);
            bool refused = false;
            for (int i = 0; i < 10 && !refused; ++i) refused = w->WriteInt(q.data(), 3072) < 3072;
            _exit(refused && w->Close() != 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the write and the close report the full disk";
        const Bytes f = ReadFile(path);
        const bool aiff = std::string(c.format) == "aiff";
        // Finds the size field of the sample chunk. BWF has it at 906, behind the larger "bext"
        // chunk, and is told from plain WAV by the "data" at 902; the length check comes first so
        // that a short file is not read past its end.
        const size_t sizeAt = aiff ? 42 : f.size() >= 906 && PcmStr(f, 902, 4) == "data" ? 906 : 40;
        // The AIFF sound chunk counts 8 bytes of its own fields ahead of the samples, which are
        // taken off here.
        const uint64_t dataBytes = aiff ? PcmBE(f, sizeAt, 4) - 8 : PcmLE(f, sizeAt, 4);
        EXPECT_EQ(dataBytes % 6, 0u) << "whole frames only";
        EXPECT_EQ(sizeAt + 4 + (aiff ? 8 : 0) + dataBytes + dataBytes % 2, f.size()) << "the size counts the bytes on disk";
        EXPECT_EQ(aiff ? PcmBE(f, 4, 4) : PcmLE(f, 4, 4), f.size() - 8);
        std::unique_ptr<CAudioFileReadBase> r(CimaroFileUtil::CreateAudioFileReadObject(path.c_str()));
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->GetLength(), static_cast<int64_t>(dataBytes / 6));
        const Pcm got = ReadAllInt(*r);
        // Counting gives one failure with a total rather than a message for each wrong sample.
        size_t mismatches = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < got[ch].size(); ++i) mismatches += got[ch][i] != block[ch][i % 3072];
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST(BwfFiles, BextChunkAndCodingHistory) {
    Pcm data = RandomPcm(2, 100, 24, 7);
    // The "bext" chunk stands ahead of the samples but carries values set after Create, so the
    // header cannot be final when Create returns.
    const std::string path = WritePcm<CBwfFileWrite>("b.wav", data, 48000, 24, 0, [](CBwfFileWrite& w) {
        w.GetMetadata()->SetField(MetadataTag::kTitle, u"Session", false);
        w.GetMetadata()->SetField(MetadataTag::kDate, u"2021-03-04", false);
        w.GetMetadata()->SetField(MetadataTag::kTime, u"10:11:12", false);
        w.GetMetadata()->SetField(MetadataTag::kSoftware, u"X", false);
        w.SetMarkers({10});
    });
    const Bytes f = ReadFile(path);
    EXPECT_EQ(PcmStr(f, 12, 4), "bext");
    // The chunk is 602 bytes of fixed fields and 256 for the coding history, which therefore
    // starts at 20 + 602. The software name ends up in its last part, after "T=".
    EXPECT_EQ(PcmLE(f, 16, 4), 858u);
    EXPECT_EQ(PcmStr(f, 20, 7), "Session");
    EXPECT_EQ(PcmStr(f, 20 + 602, 30), "A=PCM,F=48000,W=24,M=stereo,T=");
    EXPECT_EQ(PcmStr(f, 20 + 602 + 30, 4), "X,\r\n");
    EXPECT_EQ(PcmStr(f, 902, 4), "data");
    // The samples start at 910 and take 600 bytes. The cue chunk adds 12 bytes for header and
    // count and 24 for the one marker.
    EXPECT_EQ(f.size(), 910u + 600 + 12 + 24) << "data, then cue, no LIST";
    CBwfFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTitle), u"Session");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kDate), u"2021-03-04");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTime), u"10:11:12");
    EXPECT_EQ(r.GetMarkers(), (std::vector<int64_t>{10}));
    EXPECT_EQ(ReadAllInt(r), data);
    Pcm plain = RandomPcm(1, 10, 16, 8);
    CBwfFileRead refuse;
    // A plain WAV has no "bext" chunk, and this reader does not accept it as a lesser BWF.
    EXPECT_EQ(refuse.Open(WritePcm<CWavFileWrite>("plain.wav", plain, 44100, 16).c_str()), 4);
    EXPECT_FALSE(refuse.IsOpen());
}

TEST(AiffFiles, LayoutRatesAndRefusals) {
    Pcm data = RandomPcm(2, 10, 16, 9);
    const Bytes f = ReadFile(WritePcm<CAiffFileWrite>("s.aiff", data, 44100, 16));
    EXPECT_EQ(PcmStr(f, 0, 4), "FORM");
    EXPECT_EQ(PcmBE(f, 4, 4), f.size() - 8);
    EXPECT_EQ(PcmStr(f, 8, 8), "AIFFCOMM");
    EXPECT_EQ(PcmBE(f, 16, 4), 18u);
    EXPECT_EQ(PcmBE(f, 20, 2), 2u);
    EXPECT_EQ(PcmBE(f, 22, 4), 10u);
    EXPECT_EQ(PcmBE(f, 26, 2), 16u);
    // The rate is an 80-bit extended float: exponent 0x400E less the bias 16383 is 15, and the
    // mantissa starts with 0xAC44, which is 44100.
    EXPECT_EQ((Bytes(f.begin() + 28, f.begin() + 38)), (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(PcmStr(f, 38, 4), "SSND");
    // 40 bytes of samples and the chunk's own 8 bytes of offset and block size, which puts the
    // first sample at 54.
    EXPECT_EQ(PcmBE(f, 42, 4), 48u);
    EXPECT_EQ(f.size(), 54u + 40) << "no ID3 chunk without tags";
    EXPECT_EQ(PcmBE(f, 54, 2), static_cast<uint32_t>(data[0][0]) >> 16);

    for (uint32_t rate : {8000u, 32000u, 44100u, 88200u, 176400u, 352800u, 384000u, 705600u, 11025u}) {
        Pcm one = RandomPcm(1, 2, 16, rate);
        CAiffFileRead r;
        ASSERT_EQ(r.Open(WritePcm<CAiffFileWrite>("rate.aiff", one, rate, 16).c_str()), 0);
        EXPECT_EQ(r.GetSampleRate(), rate);
    }
    uint8_t ext[10];
    audiofile::RateToExtended(352800, ext);
    // 352800 is 44100 times 8, so the mantissa stays the same and the exponent rises by 3, to
    // 0x4011.
    EXPECT_EQ((Bytes(ext, ext + 4)), (Bytes{0x40, 0x11, 0xAC, 0x44}));

    const Bytes base = ReadFile(WritePcm<CAiffFileWrite>("base.aiff", data, 44100, 16));
    struct Case { const char* name; size_t at; Bytes bytes; int result; };
    // The offsets are those of the layout above: form type at 8, channel count at 20, depth at 26
    // and sound chunk at 38.
    for (const Case& c : {Case{"AIFC", 8, {'A', 'I', 'F', 'C'}, 4}, Case{"8 bits", 26, {0, 8}, 3},
                          Case{"6 channels", 20, {0, 6}, 3}, Case{"no SSND", 38, {'S', 'S', 'N', 'X'}, 4}}) {
        SCOPED_TRACE(c.name);
        Bytes b = base;
        std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<long>(c.at));
        WriteFile(TempPath("bad.aiff"), b);
        CAiffFileRead r;
        EXPECT_EQ(r.Open(TempPath("bad.aiff").c_str()), c.result);
    }
    Bytes longer = base;
    audiofile::UIntToBytesBE(1000, longer.data() + 22, 4);
    WriteFile(TempPath("long.aiff"), longer);
    CAiffFileRead r;
    ASSERT_EQ(r.Open(TempPath("long.aiff").c_str()), 0);
    EXPECT_EQ(r.GetLength(), 10) << "the frames in the file, not those its header claims";
    Pcm out(2, std::vector<int32_t>(1000));
    auto p = Ptr(out);
    EXPECT_EQ(r.ReadInt(p.data(), 1000, 0), 10u);
    EXPECT_TRUE(r.IsEndOfData());
    // Frames 2, 3 and 4 are in the range. Setting it also takes back the end-of-data state reached
    // by the read before.
    r.SetRange(2, 5);
    EXPECT_EQ(r.ReadInt(p.data(), 1000, 0), 3u);
    EXPECT_FALSE(r.IsEndOfData()) << "the end of a play range is no early end of the data";
}

TEST(AiffFiles, TagsPictureAndOddMonoData) {
    const std::string cover = TempPath("cover.JPG");
    WriteFile(cover, FakeJpeg(256));
    Pcm data = RandomPcm(1, 301, 24, 10);
    std::string path;
    {
        CAiffFileWrite w;
        path = TempPath("tagged.aiff");
        ASSERT_EQ(w.Create(path.c_str(), 48000, 24, 1, 0), 0);
        auto p = Ptr(data);
        EXPECT_EQ(w.WriteInt(p.data(), 301), 301u);
        // Tags set after the last sample still reach the file, because the ID3 chunk is written
        // behind the sound data.
        w.GetMetadata()->SetField(MetadataTag::kTitle, u"T\u00eftle", false);
        w.GetMetadata()->SetFieldMultiByte(MetadataTag::kPictureSource, cover, false);
        ASSERT_EQ(w.Close(), 0);
        EXPECT_EQ(w.GetPictureResult(), CAudioFileWriteBase::PictureResult::Embedded);
    }
    const Bytes f = ReadFile(path);
    // 903 bytes of samples start at 54, and the pad byte moves the ID3 chunk to the even offset
    // 958.
    EXPECT_EQ(f[54 + 903], 0) << "pad byte";
    EXPECT_EQ(PcmStr(f, 54 + 904, 4), "ID3 ");
    CAiffFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTitle), u"T\u00eftle");
    EXPECT_EQ(r.GetAttachedPictureSize(), 256u);
    Bytes pic(256);
    EXPECT_EQ(r.ReadAttachedPicture(pic.data(), 256), 256u);
    EXPECT_EQ(pic, FakeJpeg(256));
    EXPECT_EQ(ReadAllInt(r), data);

    // A picture path that names nothing usable embeds nothing and says so.
    for (const std::string& bad : {TempPath("missing.jpg"), path + ".txt"}) {
        // The first path stays without a file, while the second gets one whose content is no
        // picture.
        if (bad.ends_with(".txt")) WriteFile(bad, Bytes(100, 'x'));
        CAiffFileWrite w;
        ASSERT_EQ(w.Create(TempPath("nopic.aiff").c_str(), 44100, 16, 2, 0), 0);
        w.GetMetadata()->SetFieldMultiByte(MetadataTag::kPictureSource, bad, false);
        // A refused picture does not fail the file; a caller learns of it only through
        // GetPictureResult.
        EXPECT_EQ(w.Close(), 0);
        EXPECT_EQ(w.GetPictureResult(), CAudioFileWriteBase::PictureResult::Refused);
    }
}

TEST(Factories, ReadersByExtensionAndWritersByName) {
    Pcm data = RandomPcm(2, 10, 16, 11);
    WritePcm<CWavFileWrite>("plain.WAV", data, 44100, 16);
    WritePcm<CBwfFileWrite>("broadcast.WAV", data, 44100, 16);
    WritePcm<CWavFileWrite>("plain.bwf", data, 44100, 16);
    WritePcm<CAiffFileWrite>("noext", data, 44100, 16);
    {
        CDsfFileWrite w;
        ASSERT_EQ(w.Create(TempPath("dsfnoext").c_str(), 2822400, 1, 2, 0), 0);
        EXPECT_EQ(w.Close(), 0);
    }
    // WAV content under a foreign extension: the factory turns it down, although it finds the
    // format of files without an extension from their content.
    WriteFile(TempPath("song.mp3"), ReadFile(TempPath("plain.WAV")));
    struct Case { const char* name; const char* format; };
    // Under .WAV the content decides between WAV and BWF, while .bwf insists on BWF content.
    for (const Case& c : {Case{"plain.WAV", "WAV"}, Case{"broadcast.WAV", "BWF"}, Case{"plain.bwf", nullptr},
                          Case{"noext", "AIFF"}, Case{"dsfnoext", "DSF"}, Case{"song.mp3", nullptr},
                          Case{"absent.wav", nullptr}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CAudioFileReadBase> r(CimaroFileUtil::CreateAudioFileReadObject(TempPath(c.name).c_str()));
        if (c.format == nullptr) {
            EXPECT_EQ(r, nullptr);
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_STREQ(r->GetFormatName(), c.format);
            EXPECT_TRUE(r->GetSkipTags());
        }
    }
    EXPECT_EQ(CimaroFileUtil::CreateAudioFileReadObject(""), nullptr);
    struct W { const char* name; const char* format; };
    // Format names are matched without regard to case, and some formats have more than one name.
    // The DSD names receive the same 44100 and 16 and still yield a writer.
    for (const W& w : {W{"WAVE", "WAV"}, W{"bwf", "BWF"}, W{"Aif", "AIFF"}, W{"DFF", "DSDIFF"}, W{"dsf", "DSF"},
                       W{"wsd", "WSD"}, W{"flac", nullptr}}) {
        SCOPED_TRACE(w.name);
        std::unique_ptr<CAudioFileWriteBase> writer(
            CimaroFileUtil::CreateAudioFileWriteObject(TempPath("made").c_str(), w.name, 44100, 16, 2, 0));
        if (w.format == nullptr) {
            EXPECT_EQ(writer, nullptr);
        } else {
            ASSERT_NE(writer, nullptr);
            EXPECT_STREQ(writer->GetFormatName(), w.format);
        }
    }
    // A file that cannot be created gives no object at all, so callers need only check for null.
    EXPECT_EQ(CimaroFileUtil::CreateAudioFileWriteObject("/nonexistent/dir/x.dff", "dsdiff", 2822400, 1, 2, 0), nullptr);

    // Discard finishes the file and removes it from the disk.
    const std::string discarded = TempPath("discarded.dsf");
    std::unique_ptr<CAudioFileWriteBase> d(CimaroFileUtil::CreateAudioFileWriteObject(discarded.c_str(), "dsf", 2822400, 1, 2, 0));
    ASSERT_NE(d, nullptr);
    d->Discard();
    EXPECT_FALSE(d->IsOpen());
    EXPECT_NE(access(discarded.c_str(), F_OK), 0);
}

TEST(PictureLookup, FilesTagsAndRefusals) {
    WriteFile(TempPath("art.JPG"), FakeJpeg(80));
    std::unique_ptr<CImageFileReadBase> jpeg(CimaroFileUtil::CreateImageFileReadObject(TempPath("art.JPG").c_str()));
    ASSERT_NE(jpeg, nullptr);
    EXPECT_NE(dynamic_cast<CJpegFileRead*>(jpeg.get()), nullptr);
    EXPECT_EQ(jpeg->Load(), 80u);
    {
        CDsfFileWrite w;
        ASSERT_EQ(w.Create(TempPath("bare.dsf").c_str(), 2822400, 1, 2, 0), 0);
        EXPECT_EQ(w.Close(), 0);
    }
    std::unique_ptr<CImageFileReadBase> none(CimaroFileUtil::CreateImageFileReadObject(TempPath("bare.dsf").c_str()));
    // A tagged format without a picture still gives a reader, of size 0. Null is kept for files
    // that cannot be read, so callers have to check the size too.
    ASSERT_NE(none, nullptr);
    EXPECT_NE(dynamic_cast<CAudioFileAttachedPictureRead*>(none.get()), nullptr);
    EXPECT_EQ(none->GetSize(), 0u);
    EXPECT_EQ(none->Load(), 0u);
    Pcm data = RandomPcm(2, 10, 16, 12);
    EXPECT_EQ(CimaroFileUtil::CreateTaggedAudioFileReadObject(WritePcm<CWavFileWrite>("t.wav", data, 44100, 16).c_str()), nullptr);
    EXPECT_EQ(CimaroFileUtil::CreateImageFileReadObject(TempPath("absent.png").c_str()), nullptr);
    // A DSF whose tag names the AIFF of another test as its picture source takes that file's picture.
    WriteFile(TempPath("cover2.png"), [] { Bytes b = {0x89, 'P', 'N', 'G'}; b.resize(50, 1); return b; }());
    {
        CDsfFileWrite w;
        ASSERT_EQ(w.Create(TempPath("withpic.dsf").c_str(), 2822400, 1, 1, 0), 0);
        w.GetMetadata()->SetFieldMultiByte(MetadataTag::kPictureSource, TempPath("cover2.png"), false);
        EXPECT_EQ(w.Close(), 0);
    }
    {
        CDsfFileWrite w;
        // The picture passes through two files: the PNG is embedded in withpic.dsf, and that file
        // then serves as the picture source here.
        ASSERT_EQ(w.Create(TempPath("copied.dsf").c_str(), 2822400, 1, 1, 0), 0);
        w.GetMetadata()->SetFieldMultiByte(MetadataTag::kPictureSource, TempPath("withpic.dsf"), false);
        EXPECT_EQ(w.Close(), 0);
        EXPECT_EQ(w.GetPictureResult(), CAudioFileWriteBase::PictureResult::Embedded);
    }
    CDsfFileRead r;
    ASSERT_EQ(r.Open(TempPath("copied.dsf").c_str()), 0);
    // 50 bytes is the size of the PNG itself, so only the picture was taken over and not the DSF
    // file around it.
    EXPECT_EQ(r.GetAttachedPictureSize(), 50u);
}
