/*
 * Checks the DSDIFF writer and reader against raw file bytes and against each other. The writing
 * tests create a file, feed it seeded random channel data, close it and compare ids, sizes and
 * padding at fixed offsets; the reading tests open such files, often after patching or cutting
 * bytes. A stereo header puts the first sound byte at offset 130, and many later offsets are
 * derived from that. Metadata and markers are set before Close, and the bytes are examined after
 * it, save where a child process is killed mid-recording. Tests reuse file names, so each one
 * writes its file before reading it.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CID3v2Read.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dsd_test_util.h"

using namespace testfiles;
using namespace dsdtest;

namespace {
// Reads n bytes at offset `at` as one big-endian number. The range is not checked, so at + n must
// stay within the buffer.
uint64_t BE(const Bytes& b, size_t at, int n) { return audiofile::BytesToUIntBE(b.data() + at, n); }
std::string Str(const Bytes& b, size_t at, size_t n) { return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n)); }

}  // namespace

TEST(DsdiffWrite, LayoutOfAStereoFileWithPad) {
    const std::string path = TempPath("layout.dff");
    CDsdiffFileWrite w;
    ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 2, 0), 0);
    // 1001 bytes per channel go out as pieces of 300, 300, 300 and 101, so the last, shorter piece
    // is covered too. The odd length also shows that padding depends on the total over all
    // channels: 2 x 1001 is even.
    Channels data = RandomChannels(2, 1001, 1);
    WriteInPieces(w, data, 300);
    EXPECT_EQ(w.GetWrittenLength(), 1001 * 8);
    EXPECT_DOUBLE_EQ(w.GetWrittenSeconds(), 1001.0 * 8 / 2822400);
    int hours = -1, minutes = -1;
    float seconds = -1.0f;
    w.GetWrittenHms(&hours, &minutes, &seconds);
    EXPECT_EQ(hours, 0);
    EXPECT_EQ(minutes, 0);
    EXPECT_FLOAT_EQ(seconds, static_cast<float>(1001.0 * 8 / 2822400));
    ASSERT_EQ(w.Close(), 0);
    const Bytes f = ReadFile(path);
    EXPECT_EQ(Str(f, 0, 4), "FRM8");
    // A chunk size leaves out the chunk's own 4-byte id and 8-byte size field, hence the 12.
    EXPECT_EQ(BE(f, 4, 8), f.size() - 12);
    EXPECT_EQ(Str(f, 12, 4), "DSD ");
    EXPECT_EQ(Str(f, 16, 4), "FVER");
    EXPECT_EQ(BE(f, 28, 4), 0x01040000u);
    // The property chunk starts at 32, and its size covers the 4-byte type, 16 bytes for the
    // sample rate chunk, 22 for the channel chunk and 32 for the compression chunk: 4 + 16 + 22 +
    // 32 = 74. The sound chunk therefore begins at 32 + 12 + 74 = 118.
    EXPECT_EQ(BE(f, 36, 8), 74u);
    EXPECT_EQ(BE(f, 60, 4), 2822400u);
    EXPECT_EQ(BE(f, 68, 8), 10u);
    EXPECT_EQ(BE(f, 76, 2), 2u);
    EXPECT_EQ(Str(f, 78, 8), "SLFTSRGT");
    EXPECT_EQ(Str(f, 86, 4), "CMPR");
    EXPECT_EQ(Str(f, 98, 4), "DSD ");
    // The length byte and its 14 characters make 15 bytes, so one pad byte follows at 117. Without
    // it the sound chunk would start at the odd offset 117.
    EXPECT_EQ(f[102], 14);
    EXPECT_EQ(Str(f, 103, 14), "not compressed");
    EXPECT_EQ(Str(f, 118, 4), "DSD ");
    EXPECT_EQ(BE(f, 122, 8), 2002u) << "stereo frames are already even";
    EXPECT_EQ(f.size(), 130u + 2002) << "no COMT, DIIN or ID3 without metadata";
    // Channels are interleaved byte by byte, so a stereo frame is two bytes holding eight samples
    // of each channel.
    EXPECT_EQ(f[130], data[0][0]);
    EXPECT_EQ(f[131], data[1][0]);
}

// One channel id fewer shortens the header by 4 bytes against stereo: the sound size sits at 118
// and the data at 126. The 1001 data bytes are odd, so one idle byte 0x96 follows at 126 + 1001,
// and here the sound size counts it (1002).
TEST(DsdiffWrite, MonoPadAndChannelIds) {
    const std::string path = TempPath("mono.dff");
    CDsdiffFileWrite w(0);  // direct mode
    ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 1, 0), 0);
    EXPECT_EQ(w.SetChannelId(3, 6), 3);
    Channels data = RandomChannels(1, 1001, 2);
    WriteInPieces(w, data, 1001);
    ASSERT_EQ(w.Close(), 0);
    const Bytes f = ReadFile(path);
    EXPECT_EQ(Str(f, 78, 4), "LFE ");
    EXPECT_EQ(BE(f, 118, 8), 1002u);
    EXPECT_EQ(f[126 + 1001], 0x96);
    EXPECT_EQ(BE(f, 4, 8), f.size() - 12);

    // `index` is the channel's place within a layout of `layout` channels, and `result` is the
    // index again or -1 on refusal. Index 3 does not exist in a layout of 3, so the file ends up
    // with the id C000. Index 3 means RS in a layout of 4 but LFE in one of 6, so both numbers
    // matter.
    struct Case { int index, layout, result; const char* id; };
    for (const Case& c : {Case{3, 4, 3, "RS  "}, Case{3, 3, -1, "C000"}, Case{7, 8, 7, "C007"}, Case{0, 2, 0, "SLFT"}}) {
        CDsdiffFileWrite m;
        ASSERT_EQ(m.Create(TempPath("ids.dff").c_str(), 2822400, 1, 1, 0), 0);
        EXPECT_EQ(m.SetChannelId(c.index, c.layout), c.result);
        EXPECT_EQ(m.Close(), 0);
        EXPECT_EQ(Str(ReadFile(TempPath("ids.dff")), 78, 4), c.id);
    }
    CDsdiffFileWrite six;
    ASSERT_EQ(six.Create(TempPath("six.dff").c_str(), 2822400, 1, 6, 0), 0);
    EXPECT_EQ(six.SetChannelId(0, 2), -1) << "only mono writers take an id";
    EXPECT_EQ(six.Close(), 0);
    EXPECT_EQ(Str(ReadFile(TempPath("six.dff")), 78, 24), "MLFTMRGTC   LFE LS  RS  ");
}

TEST(DsdiffWrite, CommentsMasterInfoMarkersAndTag) {
    CDsdiffFileWrite::CEditedMasterInformationChunkCreate diin;
    diin.Begin();
    // The returned 34 is the whole marker chunk: a 12-byte head and 22 bytes of time, offset,
    // type, channel, flags and text length.
    EXPECT_EQ(diin.AddMarker(1, 1, 1, 5), 34u);
    EXPECT_EQ(diin.AddText("caf\xC3\xA9", "DITI"), 0u) << "only printable ASCII";

    const std::string path = TempPath("tagged.dff");
    const std::string picture = TempPath("cover.jpg");
    WriteFile(picture, FakeJpeg(400));
    CDsdiffFileWrite w;
    ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 2, 0), 0);
    Channels data = RandomChannels(2, 2822400 / 8 * 2, 3);  // 2 s
    WriteInPieces(w, data, 65536);
    // The fields are set after the last sound byte and still reach the file, because the chunks
    // made from them follow the sound data. They must be in place before Close.
    MetadataTag* t = w.GetMetadata();
    t->SetField(MetadataTag::kTitle, u"Take Five", false);
    t->SetField(MetadataTag::kArtist, u"Quartet", false);
    t->SetField(MetadataTag::kAlbum, u"Alb\u00fcm", false);
    t->SetField(MetadataTag::kDate, u"2019-05-07", false);
    t->SetField(MetadataTag::kTime, u"13:45:00", false);
    t->SetField(MetadataTag::kSoftware, u"REC", false);
    t->SetFieldMultiByte(MetadataTag::kPictureSource, picture, false);
    // 3661 seconds is 1 h 1 min 1 s, so with the 5 extra samples each part of the marker's time is
    // non-zero.
    const int64_t hourMark = int64_t{2822400} * 3661 + 5;
    w.SetMarkers({2822400 / 2, 2822400, hourMark});
    ASSERT_EQ(w.Close(), 0);

    const Bytes f = ReadFile(path);
    // The sound data takes 2 x 705600 bytes, which puts the comment chunk at 130 + 1411200 =
    // 1411330, an even offset without a pad.
    const size_t comt = 130 + data[0].size() * 2;
    EXPECT_EQ(Str(f, comt, 4), "COMT");
    // The chunk holds a 2-byte comment count, a 14-byte comment head and the text "REC" padded
    // from 3 to 4 bytes. With the 12-byte chunk head that makes 32 bytes, which is where the next
    // chunk is looked for.
    EXPECT_EQ(BE(f, comt + 4, 8), 2u + 14 + 4);
    EXPECT_EQ(BE(f, comt + 12, 2), 1u);
    EXPECT_EQ(BE(f, comt + 14, 2), 2019u);
    // In order: month, day, hour, minute, then two bytes each for the comment type and reference,
    // and four for the text length. The length is 3 and leaves out the pad byte after the text.
    EXPECT_EQ((Bytes(f.begin() + static_cast<long>(comt) + 16, f.begin() + static_cast<long>(comt) + 32)),
              (Bytes{5, 7, 13, 45, 0, 3, 0, 2, 0, 0, 0, 3, 'R', 'E', 'C', 0}));
    const size_t diinAt = comt + 32;
    EXPECT_EQ(Str(f, diinAt, 4), "DIIN");
    EXPECT_EQ(Str(f, diinAt + 12, 4), "DIAR");

    CDsdiffFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    const MetadataTag* m = r.GetMetadata();
    EXPECT_EQ(m->GetField(MetadataTag::kTitle), u"Take Five");
    EXPECT_EQ(m->GetField(MetadataTag::kAlbum), u"Alb\u00fcm") << "from the ID3 chunk";
    EXPECT_EQ(m->GetField(MetadataTag::kDate), u"2019-05-07");
    EXPECT_EQ(m->GetField(MetadataTag::kTime), u"13:45:00");
    EXPECT_EQ(m->GetField(MetadataTag::kSoftware), u"REC");
    // The picture now comes out of the audio file, so its source is that file's path and no longer
    // the JPEG given to the writer.
    EXPECT_EQ(m->GetFieldMultiByte(MetadataTag::kPictureSource), path);
    EXPECT_EQ(r.GetAttachedPictureSize(), 400u);
    Bytes pic(400);
    EXPECT_EQ(r.ReadAttachedPicture(pic.data(), 400), 400u);
    EXPECT_EQ(pic, FakeJpeg(400));
    EXPECT_EQ(r.GetMarkers(), (std::vector<int64_t>{2822400 / 2, 2822400}))
        << "the hour mark lies beyond the 2 s of data";
    CDsdiffFileRead::Comment c;
    ASSERT_TRUE(r.ReadComment(0, c));
    EXPECT_EQ(c.text, "REC");
    EXPECT_EQ(r.ReadEditedMasterText("DIAR"), "Quartet");
    // The range starts at 0.25 s, so the marks at 0.5 s and 1 s come back as 0.25 s and 0.75 s.
    r.SetRange(2822400 / 4, 2822400 * 2);
    EXPECT_EQ(r.GetMarkers(), (std::vector<int64_t>{2822400 / 4, 2822400 * 3 / 4})) << "relative to the range";

    // The main application's build keeps the ID3 chunk out.
    CDsdiffFileWrite lx(4096, DsdFileBuild::Lumivex);
    ASSERT_EQ(lx.Create(TempPath("lx.dff").c_str(), 2822400, 1, 2, 0), 0);
    lx.GetMetadata()->SetField(MetadataTag::kTitle, u"T", false);
    EXPECT_EQ(lx.Close(), 0);
    // After the 130-byte header, with no sound written, come the DIIN head (12), the DITI head
    // (12), the text length (4) and "T" with its pad byte (2).
    EXPECT_EQ(ReadFile(TempPath("lx.dff")).size(), 130u + 12 + 12 + 4 + 2) << "DIIN with DITI only";
    EXPECT_EQ(lx.Create(TempPath("lx3.dff").c_str(), 2822400, 1, 3, 0), 2);
}

TEST(DsdiffRead, RefusalsAndDamagedFiles) {
    // A valid stereo file to damage.
    const std::string good = TempPath("good.dff");
    {
        CDsdiffFileWrite w;
        ASSERT_EQ(w.Create(good.c_str(), 2822400, 1, 2, 0), 0);
        Channels data = RandomChannels(2, 4000, 4);
        WriteInPieces(w, data, 4000);
        EXPECT_EQ(w.Close(), 0);
    }
    const Bytes base = ReadFile(good);
    // `at` is an offset in the stereo layout: 76 is the channel count, 98 the compression type,
    // 122 the sound size. `result` is what Open must return; a wrong form id, a wrong form type
    // and an empty sound chunk give 4, the other refusals 3. The huge size is accepted with 0,
    // because the length is then bounded by the bytes in the file.
    struct Case { const char* name; size_t at; Bytes bytes; int result; };
    const std::vector<Case> cases = {
        {"not FRM8", 0, {'F', 'O', 'R', 'M'}, 4},
        {"form type", 12, {'D', 'S', 'T', ' '}, 4},
        {"DST compression", 98, {'D', 'S', 'T', ' '}, 3},
        {"no channels", 76, {0, 0}, 3},
        {"too many channels", 76, {0xFF, 0xFF}, 3},
        {"no FVER", 16, {'F', 'V', 'E', 'X'}, 3},
        {"no FS", 48, {'F', 'X', ' ', ' '}, 3},
        {"data size 0", 122, {0, 0, 0, 0, 0, 0, 0, 0}, 4},
        {"data size huge", 122, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the intact bytes, so a result comes from one damage alone.
        Bytes f = base;
        std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + static_cast<long>(c.at));
        const std::string path = TempPath("damaged.dff");
        testfiles::WriteFile(path, f);
        CDsdiffFileRead r;
        EXPECT_EQ(r.Open(path.c_str()), c.result);
        if (c.result == 0) {
            EXPECT_EQ(r.GetLength(), 4000 * 8) << "the length never exceeds the file";
        } else {
            EXPECT_FALSE(r.IsOpen());
        }
    }
    CDsdiffFileRead lx(4096, DsdFileBuild::Lumivex);
    CDsdiffFileWrite six;
    ASSERT_EQ(six.Create(TempPath("six.dff").c_str(), 2822400, 1, 6, 0), audiofile::kFileOk);
    Channels d6 = RandomChannels(6, 10, 5);
    WriteInPieces(six, d6, 10);
    EXPECT_EQ(six.Close(), 0);
    EXPECT_EQ(lx.Open(TempPath("six.dff").c_str()), 3);
}

TEST(DsdiffRead, PositionsRangesAndIdleFill) {
    const std::string path = TempPath("pos.dff");
    Channels data = RandomChannels(2, 1000, 6);
    {
        CDsdiffFileWrite w;
        ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 2, 0), 0);
        WriteInPieces(w, data, 1000);
        EXPECT_EQ(w.Close(), 0);
    }
    CDsdiffFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(r.GetLength(), 8000);
    // Positions round down to a whole byte of eight samples: 13 becomes 8. That is one byte per
    // channel, so the file offset is 130 + 2.
    EXPECT_EQ(r.SetPosition(13), 8);
    EXPECT_EQ(r.Tell(), 130 + 2);
    Channels out(2, std::vector<uint8_t>(4, 0));
    auto p = Pointers(out);
    r.SetPosition(8000 - 16);
    // The return value counts only the 16 real samples, while the rest of the requested 32 is
    // filled with the idle byte 0x96. Callers must use the count to tell sound from filling.
    EXPECT_EQ(r.ReadDsd(p.data(), 32, 0), 16u) << "two bytes left in the range";
    EXPECT_EQ(out[0][0], data[0][998]);
    EXPECT_EQ(out[1][1], data[1][999]);
    EXPECT_EQ(out[0][2], 0x96);
    EXPECT_EQ(out[1][3], 0x96);
    EXPECT_FALSE(r.IsEndOfData());

    // From here positions and lengths are relative to the range. Sample 800 is byte 100 of each
    // channel, so the first float must match the top bit of data[0][100], and after 16 samples the
    // position is 16, not 816.
    r.SetRange(800, 1600);
    EXPECT_EQ(r.GetRangeStart(), 800);
    EXPECT_EQ(r.GetLength(), 800);
    std::vector<float> f0(16), f1(16);
    float* fl[2] = {f0.data(), f1.data()};
    EXPECT_EQ(r.ReadFloat(fl, 16, 0), 16u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f0[i], ((data[0][100] >> (7 - i)) & 1) ? 1.0f : -1.0f);
    EXPECT_EQ(r.GetPosition(), 16);
    // Reopening must keep the chosen range and not fall back to the whole file.
    r.Reopen();
    EXPECT_EQ(r.GetRangeStart(), 800);
    EXPECT_EQ(r.GetLength(), 800);
}

TEST(DsdiffRoundTrip, BitExactAcrossRatesAndChannelCounts) {
    for (uint32_t rate : {2822400u, 5644800u, 11289600u}) {
        for (uint16_t channels : {uint16_t{1}, uint16_t{2}, uint16_t{6}}) {
            // Direct mode, a buffer size of 0, is tried for mono only; the other channel counts
            // run once with the 4096 buffer.
            for (int direct = 0; direct < (channels == 1 ? 2 : 1); ++direct) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " ch, direct " << direct);
                const std::string path = TempPath("rt.dff");
                // At the lowest rate this is 17640 + 3 = 17643 bytes per channel, and it is odd at
                // the other two rates as well, so mono always needs its pad byte. Writing in
                // pieces of 5000 and reading in pieces of 3001 keeps the piece boundaries apart.
                Channels data = RandomChannels(channels, rate / 8 / 20 + 3, rate + channels);  // 50 ms, odd
                CDsdiffFileWrite w(direct ? 0 : 4096);
                ASSERT_EQ(w.Create(path.c_str(), rate, 1, channels, 0), 0);
                WriteInPieces(w, data, 5000);
                ASSERT_EQ(w.Close(), 0);
                CDsdiffFileRead r(direct ? 0 : 4096);
                ASSERT_EQ(r.Open(path.c_str()), 0);
                EXPECT_EQ(r.GetSampleRate(), rate);
                // Mono data of odd length carries one pad byte of idle pattern.
                const size_t stored = data[0].size() + (channels % 2 ? 1 : 0);
                ASSERT_EQ(r.GetLength(), static_cast<int64_t>(stored * 8));
                Channels back = ReadAll(r, 3001);
                for (uint16_t c = 0; c < channels; ++c) {
                    EXPECT_TRUE(std::equal(data[c].begin(), data[c].end(), back[c].begin()));
                    if (stored > data[c].size()) {
                        EXPECT_EQ(back[c].back(), 0x96);
                    }
                }
            }
        }
    }
}

TEST(DsdiffRecovery, KilledWriterLeavesAReadableFile) {
    const std::string path = TempPath("killed.dff");
    const uint32_t rate = 2822400;
    const size_t perChannel = rate / 8 * 5;  // 5 s of stereo
    CDsdiffFileWrite w;
    // The child works on its own copy of `w`, so only the file carries its progress back to this
    // process.
    ASSERT_TRUE(KilledWhileWriting(w, path, rate, RandomChannels(2, perChannel, 8), 8192));
    const Bytes f = ReadFile(path);
    EXPECT_EQ(BE(f, 4, 8), CDsdiffFormat::kProvisionalFormSize) << "the header was never finished";
    // The bound is 4 of the 5 recorded seconds, 2822400 bytes, which lets the stored size lag
    // behind the data by up to a second.
    EXPECT_GE(BE(f, 122, 8), 2u * rate / 8 * 4) << "the data size was kept current while recording";

    CDsdiffFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_TRUE(r.WasRecovered());
    const int64_t onDisk = static_cast<int64_t>(f.size()) - 130;
    // The expected length comes from the file's size and not from the stored sound size. Dividing
    // by 2 first drops half a frame: 7 bytes on disk would give 3 frames, or 24 samples.
    EXPECT_EQ(r.GetLength(), onDisk / 2 * 8) << "every whole frame that reached the disk";
    EXPECT_GE(r.GetLength(), static_cast<int64_t>(perChannel - 4096) * 8);
    // The same seed gives the same bytes again, so the child's data needs no passing back. Only
    // the part that was recovered is compared.
    Channels expect = RandomChannels(2, perChannel, 8);
    Channels back = ReadAll(r, 65536);
    for (int c = 0; c < 2; ++c) EXPECT_TRUE(std::equal(back[c].begin(), back[c].end(), expect[c].begin()));
}

TEST(DsdiffWrite, FullDiskIsReportedAndNeverCounted) {
    const std::string path = TempPath("limited.dff");
    // The file size limit holds for a whole process, so it is set in a child to leave the other
    // tests alone. The child reports through its exit code: 0 when a write was refused and Close
    // failed too, 1 when not, 2 when Create failed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the writer can report.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        CDsdiffFileWrite w;
        if (w.Create(path.c_str(), 2822400, 1, 2, 0) != 0) _exit(2);
        w.SetWriteThrough(true);  // a recording that fills the disk
        Channels data = RandomChannels(2, 8192, 9);
        bool refused = false;
        // A piece is 16384 bytes over both channels. Six pieces and the header make 98434 bytes,
        // and a seventh would pass 100000, so 20 rounds are ample to meet the refusal.
        for (int i = 0; i < 20 && !refused; ++i) {
            auto p = Pointers(data);
            refused = w.WriteDsd(p.data(), 8192 * 8) == 0;
        }
        const int closed = w.Close();
        _exit(refused && closed != 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer reported the failed write";
    const Bytes f = ReadFile(path);
    ASSERT_LE(f.size(), 100000u);
    EXPECT_LE(BE(f, 122, 8) + 130, f.size()) << "the data size counts only bytes on disk";
    CDsdiffFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_GT(r.GetLength(), 0);
    // The header lies at the start of the file, well below the limit, so it can still be completed
    // after the sound data has hit it.
    EXPECT_FALSE(r.WasRecovered()) << "the header was finished";
}

TEST(DsdiffRead, UndatedCommentAndMarkTypes) {
    // A comment without a date stores the comment count as its year; such a
    // file's date stays in the unknown form (trimmed by the setter), not the
    // file's time.
    const std::string path = TempPath("undated.dff");
    {
        CDsdiffFileWrite w;
        ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 2, 0), 0);
        Channels data = RandomChannels(2, 2822400 / 8, 31);  // 1 s
        WriteInPieces(w, data, 65536);
        w.GetMetadata()->SetField(MetadataTag::kSoftware, u"REC", false);
        w.GetMetadata()->SetField(MetadataTag::kTitle, u"T", false);
        w.SetMarkers({100, 2822400 / 2});
        ASSERT_EQ(w.Close(), 0);
    }
    Bytes f = ReadFile(path);
    const size_t comt = 130 + 2 * 2822400 / 8;
    ASSERT_EQ(Str(f, comt, 4), "COMT");
    EXPECT_EQ(BE(f, comt + 14, 2), 0u) << "year field holds the comment count";
    // Month, day, hour and minute are one byte each and all zero.
    EXPECT_EQ(BE(f, comt + 16, 4), 0u);
    const size_t diin = comt + 12 + 2 + 14 + 4;
    ASSERT_EQ(Str(f, diin, 4), "DIIN");
    // The title chunk takes 12 bytes of head, 4 of text length and "T" with a pad byte, 18 in all;
    // the marks follow it inside DIIN.
    const size_t firstMark = diin + 12 + (12 + 4 + 2);  // after DITI "T"
    ASSERT_EQ(Str(f, firstMark, 4), "MARK");
    // Past the 12-byte head come hours (2), minutes (1), seconds (1), samples (4) and offset (4);
    // the last 1 steps over the high byte of the two-byte type. The patch keeps the sizes, so the
    // file stays well formed.
    f[firstMark + 12 + 2 + 1 + 1 + 4 + 4 + 1] = 2;  // markType 2: not a track start or index
    testfiles::WriteFile(path, f);

    CDsdiffFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kDate), u"    -  -");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTime), u"  :  :");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kSoftware), u"REC");
    EXPECT_EQ(r.GetMarkers(), (std::vector<int64_t>{2822400 / 2})) << "the type-2 mark is ignored";
}

// Title and artist in a DIIN chunk and nothing else: the file says nothing
// about its date, so the date stays unknown (ffprobe, too, finds no date).
TEST(DsdiffRead, OnlyEditedMasterInfoKeepsTheDateUnknown) {
    const std::string path = TempPath("diin_only.dff");
    Channels data = RandomChannels(2, 2822400 / 8 / 10, 5);
    {
        CDsdiffFileWrite w(4096, DsdFileBuild::Lumivex);
        ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 2, 0), 0);
        WriteInPieces(w, data, 65536);
        w.GetMetadata()->SetField(MetadataTag::kTitle, u"Take", false);
        w.GetMetadata()->SetField(MetadataTag::kArtist, u"Band", false);
        ASSERT_EQ(w.Close(), 0);
    }
    const Bytes f = ReadFile(path);
    const size_t diin = 130 + data[0].size() * 2;
    ASSERT_EQ(Str(f, diin, 4), "DIIN");
    // Both texts have 4 characters and need no pad, so each chunk is 12 + 4 + 4 = 20 bytes inside
    // the 12-byte DIIN head.
    ASSERT_EQ(f.size(), diin + 12 + 2 * (12 + 4 + 4)) << "no COMT, no ID3 chunk";

    CDsdiffFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    const MetadataTag* m = r.GetMetadata();
    EXPECT_EQ(m->GetField(MetadataTag::kTitle), u"Take");
    EXPECT_EQ(m->GetField(MetadataTag::kArtist), u"Band");
    // Nothing in the file sets the date, so the blank form keeps its full width, trailing blanks
    // included.
    EXPECT_EQ(m->GetField(MetadataTag::kDate), u"    -  -  ");
    EXPECT_EQ(m->GetField(MetadataTag::kTime), u"  :  :  ");

    // The skip stands after the reader's own checks, so those run even where ffprobe is missing.
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    const std::string tags = RunCapture("ffprobe -v error -show_entries format_tags -of default=nw=1 '" + path + "'");
    EXPECT_NE(tags.find("TAG:title=Take\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:artist=Band\n"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("date"), std::string::npos) << tags;
}

TEST(DsdiffRead, ManyCommentsInOnePass) {
    const std::string path = TempPath("comments.dff");
    {
        CDsdiffFileWrite w;
        ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, 2, 0), 0);
        Channels data = RandomChannels(2, 1000, 32);
        WriteInPieces(w, data, 1000);
        ASSERT_EQ(w.Close(), 0);
    }
    CDsdiffFileWrite::CCommentsChunkCreate comt;
    comt.Begin();
    // Text length, letter and year all follow from the index, so a comment read from a wrong place
    // shows up. Comment 299 has 1 + 299 % 4 = 4 letters, each 'A' + 299 % 26 = 'N'.
    for (int i = 0; i < 300; ++i) comt.AddComment(std::string(1 + i % 4, char('A' + i % 26)), 2000 + i, 1, 2, 3, 4);
    Bytes f = ReadFile(path);
    Append(f, comt.GetBytes());
    // The form size must grow with the appended chunk. The cuts below leave it and the comment
    // count as they are, so the reader meets a file shorter than it claims.
    audiofile::UIntToBytesBE(f.size() - 12, f.data() + 4, 8);
    struct Case { const char* name; size_t cut; size_t comments; };
    // Each comment holds a 14-byte head and its text padded to 2 or 4 bytes.
    for (const Case& c : {Case{"whole", 0, 300}, Case{"cut in the last text", 1, 300}, Case{"cut in a head", 7, 299}}) {
        SCOPED_TRACE(c.name);
        Bytes g(f.begin(), f.end() - static_cast<long>(c.cut));
        WriteFile(path, g);
        CDsdiffFileRead r;
        ASSERT_EQ(r.Open(path.c_str()), 0);
        CDsdiffFileRead::Comment got;
        for (uint16_t i : {uint16_t{0}, uint16_t{1}, uint16_t{150}, uint16_t{298}}) {
            ASSERT_TRUE(r.ReadComment(i, got)) << i;
            EXPECT_EQ(got.text, std::string(1 + i % 4, char('A' + i % 26)));
            EXPECT_EQ(got.year, 2000 + i);
        }
        // This call also fills `got` for the text check below, so it has to come first.
        EXPECT_EQ(r.ReadComment(299, got), c.comments == 300);
        if (c.comments == 300) {
            EXPECT_EQ(got.text, c.cut ? "NNN" : "NNNN") << "a text cut by the end of the file";
        }
        EXPECT_FALSE(r.ReadComment(300, got));
        // The file's date is taken from comment 0, even when the last one is damaged.
        EXPECT_EQ(r.GetMetadata()->GetFieldMultiByte(MetadataTag::kDate), "2000-01-02");
    }
}
