// The song write stream: file names of channel groups, split parts and their
// numbering, markers per part, tags, discard; ffprobe and our readers judge
// the files.
#include <player/audiofile/songedit/CSongWrite.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>

#include <shared/audiofile/CWavFile.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace audiotest;
using namespace Lumivex;

namespace {

bool Exists(const std::string& p) { return std::filesystem::exists(p); }

// Writes `blocks` blocks of 4096 stereo frames counting up from `first`; returns the next value.
int32_t WriteBlocks(CSongWrite& w, int blocks, int32_t first = 0) {
    std::vector<int32_t> l(4096), r(4096);
    int32_t* p[] = {l.data(), r.data()};
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 4096; ++i, ++first) {
            // Keeping 15 bits makes the value positive and an exact 16-bit sample; it starts over
            // every 32768 frames. The largest is 0x7FFF0000, so the negated right channel cannot
            // overflow.
            l[i] = (first & 0x7FFF) << 16;
            r[i] = -l[i];
        }
        EXPECT_EQ(w.WriteInt(p, 4096), 4096u);
    }
    return first;
}

std::string Probe(const std::string& path, const char* entry) {
    // These options print the bare value and a newline, hence the \n in the comparisons.
    return RunCapture("ffprobe -v error -show_entries " + std::string(entry) +
                      " -of default=noprint_wrappers=1:nokey=1 '" + path + "'");
}

TEST(SongWrite, ChannelGroupsNameTheirFiles) {
    // Each file takes perFile channels, so 4 channels by 2 make two files. The .trk number appears
    // when there is more than one file, counted from 1.
    struct Case {
        uint16_t channels, perFile;
        std::vector<std::string> names;
    } cases[] = {
        {2, 2, {"g2.dff"}},
        {4, 1, {"g4.trk1.dff", "g4.trk2.dff", "g4.trk3.dff", "g4.trk4.dff"}},
        {4, 2, {"g42.trk1.dff", "g42.trk2.dff"}},
    };
    for (const auto& c : cases) {
        // The expected name up to its first dot is the base: g4.trk1.dff gives g4.
        const std::string base = TempPath(c.names[0].substr(0, c.names[0].find('.')));
        CSongWrite w("dff", 2822400, 1, c.channels, c.perFile, 0);
        ASSERT_TRUE(w.Open(base, ".dff"));
        std::vector<std::vector<uint8_t>> data(c.channels, std::vector<uint8_t>(4096));
        std::vector<uint8_t*> p;
        for (uint16_t ch = 0; ch < c.channels; ++ch) {
            std::fill(data[ch].begin(), data[ch].end(), uint8_t(0x10 * ch + 0x69));
            p.push_back(data[ch].data());
        }
        EXPECT_EQ(w.GetChannels(), c.channels);
        // The count is in one-bit samples per channel, so 4096 bytes are 32768 of them.
        EXPECT_EQ(w.WriteDsd(p.data(), 4096 * 8), 4096u * 8);
        ASSERT_TRUE(w.Close(false));
        for (const auto& n : c.names) {
            const std::string path = TempPath(n);
            ASSERT_TRUE(Exists(path)) << n;
            if (HaveTool("ffprobe")) {
                EXPECT_EQ(Probe(path, "stream=channels"), std::to_string(c.perFile) + "\n") << n;
            }
        }
        if (c.names.size() > 1) {
            EXPECT_FALSE(Exists(base + ".dff"));
        }
    }
}

TEST(SongWrite, SplitSizeKeepsAMebibyteAtLeast) {
    CSongWrite w("wav", 44100, 16, 2, 2, 0);
    EXPECT_EQ(w.GetSplitSize(), CSongWrite::kNoSplit);
    // The setter takes 1 MiB off the size asked for and keeps at least 1 MiB: 2097153 - 1048576 =
    // 1048577, while 1048576 and -5 would end at 0 or below and are raised to 1048576.
    for (auto [in, out] : {std::pair<int64_t, int64_t>{1073741824, 1072693248}, {1048576, 1048576},
                           {2097152, 1048576}, {2097153, 1048577}, {-5, 1048576}}) {
        w.SetSplitSize(in);
        EXPECT_EQ(w.GetSplitSize(), out) << in;
    }
}

// 1 MiB parts of a 16-bit stereo WAV: the file passes 1 MiB on the disk
// with its 65th block of 4096 frames (the writer holds one block back).
class SplitParts : public ::testing::Test {
protected:
    // A block is 4096 frames * 2 channels * 2 bytes = 16384 bytes, so 64 blocks are exactly 1 MiB
    // of samples. A full part is 266240 frames.
    static constexpr int64_t kPartFrames = 65 * 4096;
    std::string base = TempPath("split");
    // The tests share one base name, and a numbered file left behind would count as taken and
    // shift the numbers of the next test. Removing a name that does not exist just fails, and the
    // result is ignored.
    void TearDown() override {
        for (const char* n : {".wav", ".001.wav", ".002.wav", ".003.wav", ".004.wav"}) std::remove((base + n).c_str());
    }
    // The files are stereo, so the read needs a second buffer although the left channel alone is
    // returned.
    std::vector<int32_t> ReadLeft(const std::string& path, std::vector<int64_t>* markers = nullptr) {
        CWavFileRead r;
        EXPECT_EQ(r.Open(path.c_str()), audiofile::kFileOk) << path;
        std::vector<int32_t> l(size_t(r.GetLength())), rr(l.size());
        int32_t* p[] = {l.data(), rr.data()};
        EXPECT_EQ(r.ReadInt(p, uint32_t(l.size()), 0), l.size());
        if (markers) *markers = r.GetMarkers();
        return l;
    }
};

TEST_F(SplitParts, PartsAreNumberedInOrderAndCarryTheirMarkers) {
    CSongWrite w("wav", 44100, 16, 2, 2, 0);
    // Asks for 2 MiB because the setter takes 1 MiB off, which leaves parts of 1 MiB.
    w.SetSplitSize(2 * 1048576);
    ASSERT_TRUE(w.Open(base, ".wav"));
    // Markers count from the start of the song and are stored relative to their part: kPartFrames
    // + 4000 becomes 4000 in the second.
    w.SetMarkers({0, 100, kPartFrames + 4000});
    w.GetMetadata()->SetField(MetadataTag::kTitle, u"Split song", false);
    WriteBlocks(w, 100);
    EXPECT_EQ(w.GetPartCount(), 2);
    ASSERT_TRUE(w.Close(false));  // several parts: the last is numbered too

    EXPECT_FALSE(Exists(base + ".wav"));
    std::vector<int64_t> m1, m2;
    const auto part1 = ReadLeft(base + ".001.wav", &m1);
    const auto part2 = ReadLeft(base + ".002.wav", &m2);
    ASSERT_EQ(int64_t(part1.size()), kPartFrames);
    ASSERT_EQ(part2.size(), 100u * 4096 - kPartFrames);
    // 266240 & 0x7FFF is 4096; one frame lost at the split would give 4097 here, one repeated
    // 4095.
    EXPECT_EQ(part2.front(), (kPartFrames & 0x7FFF) << 16);  // no sample lost or repeated at the split
    EXPECT_EQ(m1, (std::vector<int64_t>{0, 100}));
    EXPECT_EQ(m2, (std::vector<int64_t>{4000}));
    if (HaveTool("ffprobe")) {
        EXPECT_EQ(Probe(base + ".002.wav", "format_tags=title"), "Split song\n");
        EXPECT_EQ(Probe(base + ".001.wav", "stream=duration_ts"), std::to_string(kPartFrames) + "\n");
    }
}

TEST_F(SplitParts, ATakenNumberIsSkippedAndTheOtherFileLeftAlone) {
    WriteBytes(base + ".001.wav", {'k', 'e', 'e', 'p'});
    CSongWrite w("wav", 44100, 16, 2, 2, 0);
    w.SetSplitSize(2 * 1048576);
    ASSERT_TRUE(w.Open(base, ".wav"));
    // The split after 65 blocks leaves 5 blocks, or 20480 frames, for the second part. With 001
    // taken, the parts become 002 and 003.
    WriteBlocks(w, 70);
    ASSERT_TRUE(w.Close(false));

    EXPECT_EQ(ReadBytes(base + ".001.wav"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(int64_t(ReadLeft(base + ".002.wav").size()), kPartFrames);
    EXPECT_EQ(int64_t(ReadLeft(base + ".003.wav").size()), 70 * 4096 - kPartFrames);
    EXPECT_FALSE(Exists(base + ".wav"));
}

TEST_F(SplitParts, DiscardDeletesOnlyWhatWasWritten) {
    {
        CSongWrite w("wav", 44100, 16, 2, 2, 0);
        ASSERT_TRUE(w.Open(base, ".wav"));
        WriteBlocks(w, 2);
        w.Discard();
        EXPECT_FALSE(Exists(base + ".wav"));
    }
    WriteBytes(base + ".001.wav", {'x'});
    CSongWrite w("wav", 44100, 16, 2, 2, 0);
    w.SetSplitSize(2 * 1048576);
    ASSERT_TRUE(w.Open(base, ".wav"));
    // Splits after blocks 65 and 130 make three parts, the last of 10 blocks.
    WriteBlocks(w, 140);
    EXPECT_EQ(w.GetPartCount(), 3);
    w.Discard();
    for (const char* n : {".wav", ".002.wav", ".003.wav", ".004.wav"}) EXPECT_FALSE(Exists(base + n)) << n;
    EXPECT_TRUE(Exists(base + ".001.wav"));
    // Writes after the discard go nowhere.
    std::vector<int32_t> l(16);
    int32_t* p[] = {l.data(), l.data()};
    EXPECT_EQ(w.WriteInt(p, 16), 0u);
}

TEST(SongWrite, AFileThatCannotBeCreatedLeavesNoPart) {
    CSongWrite w("wav", 44100, 16, 4, 1, 0);
    EXPECT_FALSE(w.Open(TempPath("no/such/folder/x"), ".wav"));
    // Close has to report the failure too, so a caller that checks it alone still learns of it.
    EXPECT_FALSE(w.Close(false));
    CSongWrite unknown("nosuchformat", 44100, 16, 2, 2, 0);
    EXPECT_FALSE(unknown.Open(TempPath("unknown"), ".xyz"));
    EXPECT_FALSE(Exists(TempPath("unknown.xyz")));
}

TEST(SongWrite, FinishBeforeTheFirstWriteTagsEveryPart) {
    if (!HaveTool("ffprobe")) GTEST_SKIP();
    const std::string base = TempPath("tagged");
    CSongWrite w("mp3", 44100, 16, 2, 2, 128000);
    w.SetSplitSize(2 * 1048576);
    ASSERT_TRUE(w.Open(base, ".mp3"));
    w.GetMetadata()->SetField(MetadataTag::kTitle, u"Early tag", false);
    // The title is set before Finish, and blocks written afterwards still go into the file. 8
    // blocks are about 0.74 s, some 12 KB at 128 kbit/s, so there is no split and the file keeps
    // its plain name.
    w.Finish();
    WriteBlocks(w, 8);
    ASSERT_TRUE(w.Close(false));
    EXPECT_EQ(Probe(base + ".mp3", "format_tags=title"), "Early tag\n");
}

}  // namespace
