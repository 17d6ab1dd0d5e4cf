/*
 * Checks the WSD format, writer and reader, and the behaviour that the WSD, DSDIFF and DSF classes
 * share through their common base classes. Most tests send reproducible random bytes through a
 * writer into a temporary file, then inspect the raw bytes or read them back through the matching
 * reader and compare. A writer has to be created before it takes settings or sound, and closed
 * before its file counts as finished. The recovery and full-disk tests break that path on purpose,
 * by killing the writing process or by limiting the file size in a forked child.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWsdFile.h>
#include <shared/audiofile/DsdFileBuild.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dsd_test_util.h"

using namespace testfiles;
using namespace dsdtest;

namespace {
// Writes a complete file and returns its path. The hook runs after Create and before the first
// sound data, which is where tests set metadata or channel assignments. Failures are recorded
// without stopping, so the path comes back even when a step failed.
std::string WriteWsd(const std::string& name, Channels& data, uint32_t rate = 2822400,
                     const std::function<void(CWsdFileWrite&)>& before = {}) {
    const std::string path = TempPath(name);
    CWsdFileWrite w;
    EXPECT_EQ(w.Create(path.c_str(), rate, 1, static_cast<uint32_t>(data.size()), 0), 0);
    if (before) before(w);
    WriteInPieces(w, data, 5000);
    EXPECT_EQ(w.Close(), 0);
    return path;
}
std::string Field(const Bytes& f, size_t at, size_t n) { return std::string(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + n)); }
}  // namespace

TEST(WsdFormat, VersionRulePlayTimeAndAssignments) {
    // Version 16 is expected for just two layouts, 2822400 Hz stereo and 1411200 Hz with four
    // channels, and only while the high half of the file size is 0. Mono at 2822400 Hz already
    // needs 17, so a low data rate alone does not earn 16.
    struct Case { uint32_t rate; uint8_t channels; uint32_t high; uint8_t version; };
    for (const Case& c : {Case{2822400, 2, 0, 16}, Case{1411200, 4, 0, 16}, Case{5644800, 2, 0, 17},
                          Case{2822400, 1, 0, 17}, Case{2822400, 3, 0, 17}, Case{2822400, 5, 0, 17},
                          Case{2822400, 6, 0, 17}, Case{2822400, 2, 1, 17}}) {
        CWsdFormat f;
        f.SetChannels(c.channels);
        f.SetSampleRate(c.rate);
        // The size is passed as low and high 32-bit halves, so a high half of 1 stands for 4 GiB +
        // 4096 bytes.
        f.SetFileSize(4096, c.high);
        EXPECT_EQ(f.version, c.version) << c.rate << " " << int(c.channels) << " " << c.high;
    }
    CWsdFormat f;
    // The play time keeps decimal digits in hex nibbles, seconds before minutes before hours:
    // 3:25:07 becomes 07 25 03. The 100 extra samples are less than a second and leave the first
    // byte 0.
    f.SetPlayTime(int64_t{2822400} * (3 * 3600 + 25 * 60 + 7) + 100);
    EXPECT_EQ((Bytes(f.playTime, f.playTime + 4)), (Bytes{0x00, 0x07, 0x25, 0x03}));
}

TEST(WsdWrite, HeaderLayoutTextsAndPad) {
    // Three bytes a channel make 6 bytes of sound. The writer fills up to an even number of
    // frames, so two idle bytes follow and the file has 2048 + 8 bytes.
    Channels stereo = RandomChannels(2, 3, 21);
    const std::string path = WriteWsd("stereo.wsd", stereo, 2822400, [](CWsdFileWrite& w) {
        MetadataTag* t = w.GetMetadata();
        t->SetField(MetadataTag::kTitle, u"Hello", false);
        // The text is longer than its 128-byte field, and the album field follows directly at 640,
        // so an uncut copy would show up there.
        t->SetField(MetadataTag::kArtist, std::u16string(200, u'a'), false);
        // One character outside ASCII blanks the whole field instead of leaving "Caf" behind; the
        // reader then returns an empty album.
        t->SetField(MetadataTag::kAlbum, u"Caf\u00e9", false);
        t->SetField(MetadataTag::kDate, u"2019-05-07", false);
        t->SetField(MetadataTag::kTime, u"13:45:09", false);
    });
    const Bytes f = ReadFile(path);
    ASSERT_EQ(f.size(), 2048u + 8) << "3 frames padded to 4";
    EXPECT_EQ(Field(f, 0, 4), "1bit");
    EXPECT_EQ(f[8], 16);
    EXPECT_EQ(f[9], 0) << "the recording mark is cleared at close";
    EXPECT_EQ(audiofile::BytesToUIntBE(f.data() + 12, 4), f.size());
    EXPECT_EQ(audiofile::BytesToUIntBE(f.data() + 16, 4), 0u);
    EXPECT_EQ(audiofile::BytesToUIntBE(f.data() + 20, 4), 128u);
    EXPECT_EQ(audiofile::BytesToUIntBE(f.data() + 24, 4), 2048u);
    EXPECT_EQ(audiofile::BytesToUIntBE(f.data() + 36, 4), 2822400u);
    EXPECT_EQ(f[44], 2);
    // The explicit length of 4 is needed because the literal contains zero bytes, where a plain
    // conversion to std::string would stop.
    EXPECT_EQ(Field(f, 48, 4), std::string("\x44\0\0\0", 4));
    EXPECT_EQ(Field(f, 128, 128), "Hello" + std::string(123, ' '));
    EXPECT_EQ(Field(f, 512, 128), std::string(128, 'a')) << "cut to the field";
    EXPECT_EQ(Field(f, 640, 128), std::string(128, ' ')) << "not printable ASCII: left out";
    // Date and time share one run of 14 digits without separators; the reader splits it into the
    // two fields again.
    EXPECT_EQ(Field(f, 800, 14), "20190507134509");
    EXPECT_EQ(f[2048 + 6], 0x96);
    EXPECT_EQ(f[2048 + 7], 0x96);

    CWsdFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTitle), u"Hello");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kAlbum), u"");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kDate), u"2019-05-07");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTime), u"13:45:09");
    // The reader counts the filler frame as sound: 4 bytes a channel are 32 samples, although 24
    // were written.
    EXPECT_EQ(r.GetLength(), 32);

    Channels six = RandomChannels(6, 2, 22);
    EXPECT_EQ(Field(ReadFile(WriteWsd("six.wsd", six)), 48, 4), std::string("\x55\0\0\x44", 4));
    Channels mono = RandomChannels(1, 5, 23);
    // The assignment is changed in the hook, before any sound is written, and has to appear in the
    // finished header. Five mono bytes also show that the padding rule counts frames: one idle
    // byte makes 6, not 8.
    const Bytes m = ReadFile(WriteWsd("mono.wsd", mono, 2822400, [](CWsdFileWrite& w) { EXPECT_EQ(w.SetChannelId(1, 2), 1); }));
    EXPECT_EQ(Field(m, 48, 4), std::string("\x04\0\0\0", 4));
    EXPECT_EQ(m.size(), 2048u + 6);
    EXPECT_EQ(m.back(), 0x96);
    EXPECT_EQ(m[8], 17);
}

TEST(WsdRead, HeaderSizesAndRefusals) {
    // The undamaged file holds 2048 + 20000 bytes. Each case overwrites a few header bytes and
    // states the expected Open result and length.
    Channels data = RandomChannels(2, 10000, 24);
    const Bytes base = ReadFile(WriteWsd("base.wsd", data));
    struct Case { const char* name; size_t at; Bytes bytes; int result; int64_t length; };
    // Sizes in the header are limits, not promises. A named size of 10000 leaves 7952 bytes of
    // sound, 3976 a channel or 31808 samples; a size below 2048 opens as an empty song; a size
    // past the real end falls back to what the file holds. A wrong magic or a channel count of 0
    // is refused, and the length then stays 0.
    const std::vector<Case> cases = {
        {"header names 10000 bytes", 12, {0, 0, 0x27, 0x10}, 0, 7952 * 8 / 2},
        {"old magic", 0, {'1', 'z', 'a', 'r'}, 0, 10000 * 8},
        {"other magic", 0, {'W', 'S', 'D', ' '}, 4, 0},
        {"no channels", 44, {0}, 3, 0},
        {"size before the data", 12, {0, 0, 0, 100}, 0, 0},
        {"size beyond the file", 16, {0xFF, 0xFF, 0xFF, 0xFF}, 0, 10000 * 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so damage from one case does not carry into the
        // next.
        Bytes f = base;
        std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + static_cast<long>(c.at));
        const std::string path = TempPath("damaged.wsd");
        testfiles::WriteFile(path, f);
        CWsdFileRead r;
        EXPECT_EQ(r.Open(path.c_str()), c.result);
        EXPECT_EQ(r.GetLength(), c.length);
    }
    // The Lumivex build refuses six channels with the same result, 3, as a header without
    // channels, while the default build reads such files in the round-trip test below.
    CWsdFileRead lx(DsdFileBuild::Lumivex);
    Channels six = RandomChannels(6, 10, 25);
    EXPECT_EQ(lx.Open(WriteWsd("six.wsd", six).c_str()), 3);
}

TEST(WsdRoundTrip, BitExactAcrossRatesAndChannelCounts) {
    for (uint32_t rate : {2822400u, 5644800u, 11289600u}) {
        for (uint16_t channels : {uint16_t{1}, uint16_t{2}, uint16_t{6}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " ch");
            // A twentieth of a second plus two bytes a channel, 17642 at 2822400 Hz. The count has
            // to stay even: with an odd one the writer would add an idle frame and the exact
            // comparison below would fail.
            Channels d = RandomChannels(channels, rate / 8 / 20 + 2, rate + channels);  // even frames
            const std::string p = WriteWsd("rt.wsd", d, rate);
            CWsdFileRead r;
            ASSERT_EQ(r.Open(p.c_str()), 0);
            EXPECT_EQ(ReadAll(r), d);
            // Positions count samples, so 800 is byte 100 of each channel. Only the first channel
            // gets a buffer; the reader has to accept null for the others and still step over
            // their interleaved bytes.
            r.SetRange(800, 1600);
            EXPECT_EQ(r.GetRangeStart(), 800);
            uint8_t b[1];
            std::vector<uint8_t*> ptrs(channels, nullptr);
            ptrs[0] = b;
            EXPECT_EQ(r.ReadDsd(ptrs.data(), 8, 0), 8u);
            EXPECT_EQ(b[0], d[0][100]);
        }
    }
}

TEST(WsdRecovery, KilledWriterLeavesAReadableFile) {
    const std::string path = TempPath("killed.wsd");
    const uint32_t rate = 2822400;
    // Five seconds of sound, 1764000 bytes a channel, long enough for the header sizes to be
    // refreshed while writing.
    const size_t perChannel = rate / 8 * 5;
    CWsdFileWrite w;
    ASSERT_TRUE(KilledWhileWriting(w, path, rate, RandomChannels(2, perChannel, 26), 10000));
    const Bytes f = ReadFile(path);
    EXPECT_EQ(f[9], CWsdFormat::kRecordingMark);
    // At least four of the five seconds must already be counted in the header, 2048 + 2822400
    // bytes, although Close never ran.
    EXPECT_GE(audiofile::BytesToUIntBE(f.data() + 12, 4), 2048u + rate / 8 * 2 * 4) << "sizes kept current";
    CWsdFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_TRUE(r.WasRecovered());
    // The recovered length follows the real file size, not the header. Dividing by 2 before
    // multiplying by 8 drops half a stereo frame at the end.
    EXPECT_EQ(r.GetLength(), static_cast<int64_t>((f.size() - 2048) / 2 * 8));
    Channels expect = RandomChannels(2, perChannel, 26);
    Channels back = ReadAll(r);
    // Only the recovered part is compared, since the last data before the kill may be lost.
    // Generating with the same arguments gives the same bytes again.
    for (int c = 0; c < 2; ++c) EXPECT_TRUE(std::equal(back[c].begin(), back[c].end(), expect[c].begin()));
}

TEST(DsdLumivexBuild, FixedBufferRoundTripsInEveryFormat) {
    // The main application's build moves data through one 6144-byte buffer.
    Channels data = RandomChannels(2, 20001, 41);
    // A failed ASSERT leaves only this lambda, so the remaining formats are still checked.
    auto check = [&](CDsdFileWriteBase& w, CDsdFileReadBase& r, const char* name) {
        SCOPED_TRACE(name);
        const std::string path = TempPath(name);
        ASSERT_EQ(w.Create(path.c_str(), 5644800, 1, 2, 0), 0);
        WriteInPieces(w, data, 7000);
        ASSERT_EQ(w.Close(), 0);
        ASSERT_EQ(r.Open(path.c_str()), 0);
        Channels back(2, std::vector<uint8_t>(data[0].size()));
        auto p = Pointers(back);
        // One call asks for 160008 samples, 40002 bytes over both channels, so the reader has to
        // refill its buffer several times and end on a partial one. Asking for the exact count
        // also keeps the idle frame that WSD adds to an odd length out of the comparison.
        EXPECT_EQ(r.ReadDsd(p.data(), static_cast<uint32_t>(data[0].size() * 8), 0), data[0].size() * 8);
        EXPECT_EQ(back, data);
    };
    CWsdFileWrite ww(DsdFileBuild::Lumivex);
    CWsdFileRead wr(DsdFileBuild::Lumivex);
    check(ww, wr, "lx.wsd");
    CDsdiffFileWrite dw(4096, DsdFileBuild::Lumivex);
    CDsdiffFileRead dr(4096, DsdFileBuild::Lumivex);
    check(dw, dr, "lx.dff");
    CDsfFileWrite fw(DsdFileBuild::Lumivex);
    CDsfFileRead fr(DsdFileBuild::Lumivex);
    check(fw, fr, "lx.dsf");
}

TEST(DsdRecovery, KilledBeforeTheFirstHeaderRefresh) {
    // Just 12288 bytes a channel, about 35 ms of sound, so the reader can't rely on sizes
    // refreshed during writing and has to take the length from the file itself.
    auto killedWhileWriting = [](CDsdFileWriteBase& w, const std::string& path) {
        return KilledWhileWriting(w, path, 2822400, RandomChannels(2, 3 * 4096, 42), 3 * 4096);
    };
    CDsdiffFileWrite dw;
    ASSERT_TRUE(killedWhileWriting(dw, TempPath("early.dff")));
    CDsdiffFileRead dr;
    ASSERT_EQ(dr.Open(TempPath("early.dff").c_str()), 0);
    EXPECT_TRUE(dr.WasRecovered());
    EXPECT_EQ(dr.GetLength(), 3 * 4096 * 8);
    CWsdFileWrite ww;
    ASSERT_TRUE(killedWhileWriting(ww, TempPath("early.wsd")));
    CWsdFileRead wr;
    ASSERT_EQ(wr.Open(TempPath("early.wsd").c_str()), 0);
    EXPECT_TRUE(wr.WasRecovered());
    EXPECT_EQ(wr.GetLength(), 3 * 4096 * 8);
    EXPECT_EQ(ReadAll(wr), RandomChannels(2, 3 * 4096, 42));
}

TEST(WsdWrite, FullDiskIsReportedAndOnlyWholeFramesCount) {
    const std::string path = TempPath("limited.wsd");
    const Channels data = RandomChannels(2, 8192, 27);
    // The size limit can't be raised again once the hard limit is lowered, so it is set in a
    // child. The path is made before the fork so that both processes use the same file.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without this the signal would end the child at the limit; ignored, it lets the write
        // fail with an error that the writer can report.
        signal(SIGXFSZ, SIG_IGN);
        // Each call adds 16384 bytes to the 2048-byte header: three calls reach 51200, and the
        // fourth would need 67584. The sound has room for 57953 bytes, an odd number, which splits
        // a stereo frame.
        const rlimit limit{60001, 60001};  // odd: the last write ends inside a frame
        setrlimit(RLIMIT_FSIZE, &limit);
        CWsdFileWrite w;
        if (w.Create(path.c_str(), 2822400, 1, 2, 0) != 0) _exit(2);
        w.SetWriteThrough(true);  // a recording that fills the disk
        Channels copy = data;
        auto p = Pointers(copy);
        bool refused = false;
        for (int i = 0; i < 10 && !refused; ++i) refused = w.WriteDsd(p.data(), 8192 * 8) == 0;
        const bool stillRefused = refused && w.WriteDsd(p.data(), 8) == 0;
        // The exit code carries the result: 0 when the refusals and the failing Close came as
        // expected, 1 when not, 2 when Create failed. _exit skips the static destructors, which
        // would delete the temporary folder the parent still reads.
        _exit(refused && stillRefused && w.Close() != 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported, and later writes refused";
    const Bytes f = ReadFile(path);
    ASSERT_GT(f.size(), 2048u);
    EXPECT_EQ((f.size() - 2048) % 2, 0u) << "a partial frame is cut off";
    EXPECT_EQ(f[9], 0) << "the header was finished";
    EXPECT_EQ(audiofile::BytesToUIntBE(f.data() + 12, 4), f.size()) << "the header counts only what is on disk";
    CWsdFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_FALSE(r.WasRecovered());
    EXPECT_EQ(r.GetLength(), static_cast<int64_t>((f.size() - 2048) / 2 * 8));
    Channels back = ReadAll(r);
    for (int c = 0; c < 2; ++c) {
        // The child wrote the same 8192 bytes a channel repeatedly, so only the first round can be
        // compared with the source.
        const size_t whole = std::min(back[c].size(), data[c].size());
        EXPECT_TRUE(std::equal(back[c].begin(), back[c].begin() + static_cast<long>(whole), data[c].begin()));
    }
}

TEST(DsdReaders, ClosedReadersDeliverOnlyIdlePattern) {
    Channels data = RandomChannels(2, 5000, 43);
    auto check = [&](CDsdFileWriteBase& w, CDsdFileReadBase& r, const char* name) {
        SCOPED_TRACE(name);
        const std::string path = TempPath(name);
        ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 2, 0), 0);
        WriteInPieces(w, data, 5000);
        ASSERT_EQ(w.Close(), 0);
        ASSERT_EQ(r.Open(path.c_str()), 0);
        r.Close();
        Channels out(2, std::vector<uint8_t>(16, 0));
        auto p = Pointers(out);
        // The last argument is an offset in samples into the buffers: 64 leaves the first 8 bytes
        // alone and puts the idle pattern 0x96 in the next 8. The result is 0 because none of that
        // is sound from the file.
        EXPECT_EQ(r.ReadDsd(p.data(), 64, 64), 0u);
        EXPECT_EQ(out[0], (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x96, 0x96, 0x96, 0x96, 0x96, 0x96, 0x96, 0x96}));
        EXPECT_EQ(out[1], out[0]);
        EXPECT_EQ(r.GetLength(), 0);
        EXPECT_EQ(r.GetPosition(), 0);
        EXPECT_EQ(r.SetPosition(800), 0);
    };
    CDsdiffFileWrite dw;
    CDsdiffFileRead dr;
    check(dw, dr, "closed.dff");
    CDsfFileWrite fw;
    CDsfFileRead fr;
    check(fw, fr, "closed.dsf");
    CWsdFileWrite ww;
    CWsdFileRead wr;
    check(ww, wr, "closed.wsd");
}

// Small WriteDsd calls (4 KiB a channel, a recorder's block) reach the file
// in writes of about 1 MiB; with write-through, as a recording sets it, each
// call is in the file when it returns. A copy from file to file after small
// calls writes what they left first. Both ways make the same file.
TEST(DsdWriters, SmallCallsGoOutInMebibyteWritesUnlessWrittenThrough) {
    // 300 calls give 1228800 bytes a channel, 2457600 in all: two large writes and a rest that
    // stays buffered until the copy. The piece is a whole DSF block, so the copied blocks can
    // follow without a gap.
    constexpr uint32_t kPiece = 4096, kCalls = 300;
    Channels head = RandomChannels(2, size_t{kPiece} * kCalls, 51);
    Channels tail = RandomChannels(2, 200000, 52);
    struct Format {
        const char* ext;
        // Factories, because each pass needs new objects; the caller owns the result and puts it
        // in a unique_ptr.
        std::function<CDsdFileWriteBase*()> writer;
        std::function<CDsdFileReadBase*()> reader;
    };
    const Format formats[] = {
        {"dsf", [] { return new CDsfFileWrite; }, [] { return new CDsfFileRead; }},
        {"dff", [] { return new CDsdiffFileWrite; }, [] { return new CDsdiffFileRead; }},
        {"wsd", [] { return new CWsdFileWrite; }, [] { return new CWsdFileRead; }},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.ext);
        const std::string source = TempPath(std::string("tail.") + f.ext);
        {
            std::unique_ptr<CDsdFileWriteBase> w(f.writer());
            ASSERT_EQ(w->Create(source.c_str(), 2822400, 1, 2, 0), 0);
            WriteInPieces(*w, tail, 65536);
            ASSERT_EQ(w->Close(), 0);
        }
        Bytes made[2];
        for (const bool through : {false, true}) {
            const std::string path = TempPath(std::string(through ? "through." : "buffered.") + f.ext);
            std::unique_ptr<CDsdFileWriteBase> w(f.writer());
            ASSERT_EQ(w->Create(path.c_str(), 2822400, 1, 2, 0), 0);
            w->SetWriteThrough(through);
            // Measured after Create, so that the header is not counted as a write of sound.
            uint64_t size = std::filesystem::file_size(path), writes = 0;
            for (uint32_t i = 0; i < kCalls; ++i) {
                auto p = Pointers(head, size_t{i} * kPiece);
                ASSERT_EQ(w->WriteDsd(p.data(), kPiece * 8), kPiece * 8);
                const uint64_t now = std::filesystem::file_size(path);
                if (through) {
                    ASSERT_GE(now, size + 2 * kPiece) << "call " << i << " is in the file";
                } else if (now != size) {
                    ++writes;
                    ASSERT_GE(now - size, audiofile::kDsdIoBytes) << "call " << i;
                }
                size = now;
            }
            if (!through) {
                EXPECT_EQ(writes, 2u);  // 2.3 MiB of calls
            }
            std::unique_ptr<CDsdFileReadBase> r(f.reader());
            ASSERT_EQ(r->Open(source.c_str()), 0);
            uint32_t copied = 0;
            for (uint32_t n; (n = w->CopyDsdFrom(*r, 65536)) != 0;) copied += n;
            // 200000 bytes hold 48 whole blocks of 4096, so DSF may stop after 196608 bytes a
            // channel and leave the last 3392.
            EXPECT_GE(copied, 200000u / 4096 * 4096 * 8);  // DSF: whole block groups
            ASSERT_EQ(w->Close(), 0);
            made[through] = ReadFile(path);
            std::unique_ptr<CDsdFileReadBase> back(f.reader());
            ASSERT_EQ(back->Open(path.c_str()), 0);
            Channels all = ReadAll(*back);
            for (int c = 0; c < 2; ++c) {
                ASSERT_GE(all[c].size(), head[c].size() + copied / 8);
                EXPECT_TRUE(std::equal(head[c].begin(), head[c].end(), all[c].begin()));
                EXPECT_TRUE(std::equal(tail[c].begin(), tail[c].begin() + copied / 8, all[c].begin() + static_cast<long>(head[c].size())));
            }
        }
        EXPECT_EQ(made[0], made[1]);
    }
}

// A count that ends inside a byte ends the sound in every DSD writer. DSDIFF
// and WSD hold whole bytes: they keep that byte as given (the song converter
// completes it with the idle pattern). DSF counts the samples (its own test).
// Nothing follows, written or copied from file to file.
TEST(DsdWriters, ACountEndingInsideAByteEndsTheSound) {
    struct Format {
        const char* ext;
        std::function<CDsdFileWriteBase*()> writer;
        std::function<CDsdFileReadBase*()> reader;
        bool wholeBytes;
    };
    const Format formats[] = {
        {"dsf", [] { return new CDsfFileWrite; }, [] { return new CDsfFileRead; }, false},
        {"dff", [] { return new CDsdiffFileWrite; }, [] { return new CDsdiffFileRead; }, true},
        {"wsd", [] { return new CWsdFileWrite; }, [] { return new CWsdFileRead; }, true},
    };
    Channels data = RandomChannels(2, 5000, 55);
    // 39997 samples: 4999 full bytes and 5 bits of the last one.
    constexpr uint32_t kBits = 5000 * 8 - 3;
    for (const Format& f : formats) {
        SCOPED_TRACE(f.ext);
        // The source is a complete file with sound left to give, so a copy that returns 0 can only
        // mean that the writer has ended its sound.
        const std::string source = TempPath(std::string("more.") + f.ext);
        {
            std::unique_ptr<CDsdFileWriteBase> w(f.writer());
            ASSERT_EQ(w->Create(source.c_str(), 2822400, 1, 2, 0), 0);
            WriteInPieces(*w, data, 5000);
            ASSERT_EQ(w->Close(), 0);
        }
        const std::string path = TempPath(std::string("ends.") + f.ext);
        std::unique_ptr<CDsdFileWriteBase> w(f.writer());
        ASSERT_EQ(w->Create(path.c_str(), 2822400, 1, 2, 0), 0);
        auto p = Pointers(data);
        ASSERT_EQ(w->WriteDsd(p.data(), kBits), kBits);
        EXPECT_EQ(w->WriteDsd(p.data(), 8), 0u);
        std::unique_ptr<CDsdFileReadBase> more(f.reader());
        ASSERT_EQ(more->Open(source.c_str()), 0);
        EXPECT_EQ(w->CopyDsdFrom(*more, 65536), 0u);
        // A result of 0 from an ended writer is not a failure: no error is recorded and Close
        // still succeeds.
        EXPECT_FALSE(w->HasWriteError());
        ASSERT_EQ(w->Close(), 0);
        std::unique_ptr<CDsdFileReadBase> r(f.reader());
        ASSERT_EQ(r->Open(path.c_str()), 0);
        const Channels back = ReadAll(*r);
        if (f.wholeBytes) {
            EXPECT_EQ(back, data);
        } else {
            // The DSF reader reports whole bytes, 39992 of the 39997 samples.
            EXPECT_EQ(r->GetLength(), 4999 * 8);
        }
    }
}

// A disk that fills while sound data waits in the buffer: the failure comes
// at a later call or at Close, never as a finished file.
TEST(DsdWriters, AFullDiskBehindTheBufferIsReported) {
    const std::function<CDsdFileWriteBase*()> writers[] = {
        [] { return new CDsfFileWrite; }, [] { return new CDsdiffFileWrite; }, [] { return new CWsdFileWrite; }};
    for (size_t i = 0; i < std::size(writers); ++i) {
        SCOPED_TRACE(i);
        const std::string path = TempPath("full." + std::to_string(i));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            // The limit lies between the first and second large write: about 1 MiB fits, about 2
            // MiB does not. The 300 calls offer 2457600 bytes, so the refusal has to come inside
            // the loop, long after the first calls were accepted into the buffer.
            const rlimit limit{1500000, 1500000};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::unique_ptr<CDsdFileWriteBase> w(writers[i]());
            if (w->Create(path.c_str(), 2822400, 1, 2, 0) != 0) _exit(2);
            Channels data = RandomChannels(2, 4096, 53);
            auto p = Pointers(data);
            bool refused = false;
            for (int k = 0; k < 300 && !refused; ++k) refused = w->WriteDsd(p.data(), 4096 * 8) == 0;
            _exit(refused && w->Close() != 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported, and Close failed";
    }
}
