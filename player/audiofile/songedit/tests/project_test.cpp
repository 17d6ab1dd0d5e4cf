// Recorder projects: the 22698-byte settings file byte by byte, takes written
// and read back as a song, the reader's checks.
#include <player/audiofile/songedit/CQRProject.h>
#include <player/audiofile/songedit/CSongRead.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace audiotest;
using namespace Lumivex;

namespace {

// Little-endian. Each byte is widened before the shift, as a high byte shifted by 24 would
// overflow an int. There is no range check, so tests assert the block size first.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
// The take table starts at byte 20 with 28 bytes per entry: 20 for the name, then the file size at
// +20 and the length at +24. A name may fill all 20 bytes without a terminator, hence strnlen.
std::string Name(const std::vector<uint8_t>& b, int entry) {
    const char* p = reinterpret_cast<const char*>(b.data() + 20 + 28 * entry);
    return std::string(p, strnlen(p, 20));
}

// A new empty folder for one run of a test: a repeated run must not find the
// takes an earlier one left, which would number its own after them.
std::string FreshFolder() {
    // mkdtemp writes the final name into the string itself. An empty result means failure, which
    // the caller must check.
    std::string templ = TempPath("run_XXXXXX");
    return mkdtemp(templ.data()) != nullptr ? templ + "/" : std::string();
}

// Stereo 16-bit frames counting up; returns the next value.
int32_t WritePcm(CSongWrite& w, uint32_t frames, int32_t first = 0) {
    std::vector<int32_t> l(frames), r(frames);
    for (uint32_t i = 0; i < frames; ++i, ++first) {
        // The sample sits in the upper 16 bits. The mask keeps it from 0 to 32767, so it and its
        // negative both fit; the count starts again at 0 after 32768 frames.
        l[i] = (first & 0x7FFF) << 16;
        r[i] = -l[i];
    }
    int32_t* p[] = {l.data(), r.data()};
    EXPECT_EQ(w.WriteInt(p, frames), frames);
    return first;
}

TEST(RecorderProject, AWavExportWritesTheSettingsFileByteByByte) {
    const std::string parent = TempPath("");
    {
        CQRProjectWrite w("wav", 44100, 16, 0);
        ASSERT_TRUE(MakeQRProjectPaths(parent, "Concert Recording 2", w));
        WritePcm(w, 44100);
        // Deliberately out of order: the file must hold them ascending, as 0, 100, 22050.
        w.SetMarkers({0, 22050, 100});
        // The settings file is read only after this Reset, which ends the take.
        w.Reset();
    }
    const std::string folder = parent + "/Concert Recording 2";
    // The folder keeps the full name, but the take's is cut to 12 characters. With ".001" and
    // ".wav" added, such a name would come to exactly the 20 bytes of the field.
    const std::string take = folder + "/Concert Reco.wav";
    ASSERT_TRUE(std::filesystem::exists(take));
    const auto b = ReadBytes(folder + "/Concert Recording 2.prj");
    // The parts add up: 20 header bytes, 792 entries of 28 (to 22196), 4 for the last take index,
    // 76 for the channels (to 22276), 100 markers of 4 (to 22676), 1 for their count and 21 zeros.
    ASSERT_EQ(b.size(), 22698u);
    EXPECT_EQ(U32(b, 0), 0u);      // WAV
    EXPECT_EQ(U32(b, 4), 44100u);  // rate
    EXPECT_EQ(U16(b, 8), 16u);     // bits
    EXPECT_EQ(U16(b, 10), 0u);     // MP3 bit rate
    EXPECT_EQ(U32(b, 12), 1u);     // DSD index default
    EXPECT_EQ(U32(b, 16), 0u);     // flags and reserved
    EXPECT_EQ(Name(b, 0), "Concert Reco.wav");
    EXPECT_EQ(U32(b, 20 + 20), std::filesystem::file_size(take));
    EXPECT_EQ(U32(b, 20 + 24), 44100u);
    // Unused entries carry a default name with zero size and length. 791 is the last in the table.
    for (int e : {1, 2, 791}) {
        EXPECT_EQ(Name(b, e), "WAV_0001");
        EXPECT_EQ(U32(b, 20 + 28 * e + 20), 0u);
        EXPECT_EQ(U32(b, 20 + 28 * e + 24), 0u);
    }
    EXPECT_EQ(U32(b, 22196), 0u);  // last take index
    const std::vector<uint8_t> channels(b.begin() + 22200, b.begin() + 22276);
    // 4 ones and 8 rows of 8 bytes make 68; the resize adds 8 zeros to reach 76.
    std::vector<uint8_t> expected{1, 1, 1, 1};
    for (int r = 0; r < 8; ++r) expected.insert(expected.end(), {64, 64, 64, 0, 64, 101, 0, 0});
    expected.resize(76, 0);
    EXPECT_EQ(channels, expected);
    EXPECT_EQ(U32(b, 22276), 0u);
    EXPECT_EQ(U32(b, 22280), 100u);
    EXPECT_EQ(U32(b, 22284), 22050u);
    EXPECT_EQ(b[22676], 3u);
    for (size_t i = 22677; i < 22698; ++i) EXPECT_EQ(b[i], 0u) << i;

    // Read back as a song.
    CQRProjectFileRead r;
    ASSERT_EQ(r.Open(folder + "/Concert Recording 2.prj"), 0);
    CPlaylistSong* song = r.GetPlaylist().GetSong(0);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->GetName(), u"Concert Recording 2");
    EXPECT_EQ(song->markers, (std::vector<int64_t>{0, 100, 22050}));
    CSongRead reader;
    ASSERT_TRUE(reader.OpenSong(*song));
    EXPECT_EQ(reader.GetLength(), 44100);
    std::vector<int32_t> l(44100), rr(44100);
    int32_t* p[] = {l.data(), rr.data()};
    ASSERT_EQ(reader.ReadInt(p, 44100, 0), 44100u);
    // Frame 12345 lies before the counter wraps, so its value equals its position.
    EXPECT_EQ(l[12345], 12345 << 16);
    EXPECT_EQ(rr[12345], -(12345 << 16));
}

TEST(RecorderProject, SplitTakesFillTheTableInOrder) {
    const std::string parent = FreshFolder();
    ASSERT_FALSE(parent.empty());
    {
        CQRProjectWrite w("wav", 44100, 16, 0);
        ASSERT_TRUE(MakeQRProjectPaths(parent, "Takes", w));
        w.SetSplitSize(2 * 1048576);  // 1 MiB takes
        // A block is 4096 frames of 4 bytes, 16384 bytes, so 64 blocks fill 1 MiB. 140 blocks come
        // to about 2.2 MiB and need three takes.
        for (int32_t block = 0, next = 0; block < 140; ++block) next = WritePcm(w, 4096, next);
        EXPECT_EQ(w.GetPartCount(), 3);
        w.Reset();
    }
    const auto b = ReadBytes(parent + "/Takes/Takes.prj");
    ASSERT_EQ(b.size(), 22698u);
    // The index counts from 0, so three takes give 2.
    EXPECT_EQ(U32(b, 22196), 2u);
    EXPECT_EQ(Name(b, 0), "Takes.001.wav");
    EXPECT_EQ(Name(b, 1), "Takes.002.wav");
    EXPECT_EQ(Name(b, 2), "Takes.003.wav");
    EXPECT_EQ(Name(b, 3), "WAV_0001");
    // The lengths of entries 0 to 2, which start at bytes 20, 48 and 76. Their sum shows that no
    // frame was lost or doubled at a split.
    EXPECT_EQ(U32(b, 20 + 24) + U32(b, 48 + 24) + U32(b, 76 + 24), 140u * 4096);
    CQRProjectFileRead r;
    ASSERT_EQ(r.Open(parent + "/Takes/Takes.prj"), 0);
    CSongRead reader;
    ASSERT_TRUE(reader.OpenSong(*r.GetPlaylist().GetSong(0)));
    EXPECT_EQ(reader.GetLength(), 140 * 4096);
}

TEST(RecorderProject, ADsfExportCountsIn64ths) {
    const std::string parent = TempPath("");
    // 106304 bits per channel: three DSF blocks of 4096 bytes and 1000 bytes of a fourth. It
    // divides by 64 to exactly 1661, the length expected in the table.
    const uint32_t bits = 3 * 32768 + 8000;  // not whole blocks
    // Bytes that differ from their neighbours: one copied to the wrong place shows when read back.
    std::vector<uint8_t> a(bits / 8), c(bits / 8);
    for (size_t i = 0; i < a.size(); ++i) {
        // i * 7 alone repeats every 256 bytes, so data moved by a whole 4096-byte block would look
        // right. The i / 251 term breaks that pattern, and the inverted second channel exposes
        // swapped channels.
        a[i] = static_cast<uint8_t>(i * 7 + i / 251);
        c[i] = static_cast<uint8_t>(~a[i]);
    }
    {
        CQRProjectWriteDsd4096Align w("dsf", 2822400, 1, 0);
        ASSERT_TRUE(MakeQRProjectPaths(parent, "Dsd Take", w));
        uint8_t* p[] = {a.data(), c.data()};
        EXPECT_EQ(w.WriteDsd(p, bits), bits);
        std::vector<int64_t> many;
        for (int i = 149; i >= 0; --i) many.push_back(int64_t{i} * 640);  // 150, descending
        w.SetMarkers(many);
        w.Reset();
    }
    const auto b = ReadBytes(parent + "/Dsd Take/Dsd Take.prj");
    ASSERT_EQ(b.size(), 22698u);
    EXPECT_EQ(U32(b, 0), 4u);   // DSF
    EXPECT_EQ(U16(b, 8), 1u);   // bits
    EXPECT_EQ(U32(b, 12), 0u);  // DSD64
    EXPECT_EQ(Name(b, 0), "Dsd Take.dsf");
    EXPECT_EQ(U32(b, 20 + 24), bits / 64);
    const auto size = std::filesystem::file_size(parent + "/Dsd Take/Dsd Take.dsf");
    EXPECT_EQ(U32(b, 20 + 20), size);
    EXPECT_EQ(b[22676], 100u);  // the first 100 of the list, ascending
    // The list runs from 149 * 640 down to 0, so its first 100 are numbers 149 to 50. Sorted and
    // divided by 64, they start at 50 * 640 / 64 = 500 and rise by 10.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(U32(b, 22276 + 4 * i), uint32_t(50 + i) * 10) << i;
    CQRProjectFileRead r;
    ASSERT_EQ(r.Open(parent + "/Dsd Take/Dsd Take.prj"), 0);
    // Reading multiplies by 64 again, back to position 32000.
    EXPECT_EQ(r.GetPlaylist().GetSong(0)->markers[0], 500 * 64);
    CSongRead reader;
    ASSERT_TRUE(reader.OpenSong(*r.GetPlaylist().GetSong(0)));
    std::vector<uint8_t> readA(a.size()), readC(c.size());
    uint8_t* into[] = {readA.data(), readC.data()};
    ASSERT_EQ(reader.ReadDsd(into, bits, 0), bits);
    EXPECT_EQ(readA, a);
    EXPECT_EQ(readC, c);
}

TEST(RecorderProject, OurMp3ProjectsReadBack) {
    const std::string parent = TempPath("");
    {
        CQRProjectWrite w("mp3", 48000, 16, 192000);
        ASSERT_TRUE(MakeQRProjectPaths(parent, "Mp3", w));
        WritePcm(w, 48000);
        w.Reset();
    }
    const auto b = ReadBytes(parent + "/Mp3/Mp3.prj");
    ASSERT_EQ(b.size(), 22698u);
    EXPECT_EQ(U32(b, 0), 1u);
    // The writer is given 192000 bits per second, and the file holds thousands.
    EXPECT_EQ(U16(b, 10), 192u);
    CQRProjectFileRead r;
    EXPECT_EQ(r.Open(parent + "/Mp3/Mp3.prj"), 0);
}

TEST(RecorderProject, TheReaderRefusesWhatItCannotUse) {
    QRProjectSettings good;
    good.format = 0;
    good.pcmRate = 44100;
    good.takes[0].name = "t.wav";
    const auto block = good.ToFileBlock();
    // Each call changes a fresh copy of the valid block, so cases do not add up. Whenever Open
    // refuses the file, the playlist must also be left without a song.
    auto with = [&](auto change) {
        auto b = block;
        change(b);
        const std::string path = TempPath("check.prj");
        WriteBytes(path, b);
        CQRProjectFileRead r;
        const int result = r.Open(path);
        if (result != 0) {
            EXPECT_EQ(r.GetPlaylist().GetSongCount(), 0);
        }
        return result;
    };
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    // The unchanged block must open, or the refusals below would prove nothing about the single
    // change each one makes.
    EXPECT_EQ(with([](auto&) {}), 0);
    EXPECT_EQ(with([](auto& b) { b[20] = 0; }), 4);                       // empty first name
    EXPECT_EQ(with([&](auto& b) { put32(b, 0, 5); }), 4);                 // format 5
    EXPECT_EQ(with([](auto& b) { b.pop_back(); }), 4);                    // 22697 bytes
    EXPECT_EQ(with([&](auto& b) { put32(b, 4, 22050); }), 4);             // a WAV rate outside the list
    // The bit rate is split over two bytes, low one first: 64 + 1 * 256 = 320, and 96 + 256 = 352
    // in the next case.
    EXPECT_EQ(with([&](auto& b) { put32(b, 0, 1), put32(b, 4, 48000), b[10] = 64, b[11] = 1; }), 0);  // MP3 320
    EXPECT_EQ(with([&](auto& b) { put32(b, 0, 1), put32(b, 4, 48000), b[10] = 96, b[11] = 1; }), 4);  // MP3 352
    EXPECT_EQ(with([&](auto& b) { put32(b, 0, 2), put32(b, 12, 3); }), 4);  // DSD index 3
    EXPECT_EQ(with([&](auto& b) { put32(b, 22196, 0xFFFFFFFF); }), 4);    // no takes
    // The field is an index into 792 entries, so 791 is the highest that can be valid.
    EXPECT_EQ(with([&](auto& b) { put32(b, 22196, 792); }), 4);           // beyond the table
    EXPECT_EQ(with([](auto& b) { std::memcpy(b.data() + 20, "../x.wav", 8); }), 4);  // not a plain name
    CQRProjectFileRead r;
    // A file that cannot be opened gives 2, one whose content is refused gives 4.
    EXPECT_EQ(r.Open(TempPath("missing.prj")), 2);

    // Two folders of three takes: one section, two tracks of three files.
    auto b = block;
    b[17] = 1;
    put32(b, 22196, 2);
    // With byte 17 set to 1 a second folder is read as well. Its takes start at entry 99, and the
    // last index of 2 applies to both folders, giving entries 0 to 2 and 99 to 101. The 6 copied
    // bytes include the terminator.
    for (int e : {0, 1, 2, 99, 100, 101}) std::memcpy(b.data() + 20 + 28 * e, "f.wav", 6);
    WriteBytes(TempPath("folders.prj"), b);
    ASSERT_EQ(r.Open(TempPath("folders.prj")), 0);
    CPlaylistSong* song = r.GetPlaylist().GetSong(0);
    ASSERT_EQ(song->GetSectionCount(), 1);
    ASSERT_EQ(song->GetSection(0)->GetTrackCount(), 2);
    EXPECT_EQ(song->GetSection(0)->GetTrack(1)->GetFileCount(), 3);
}

TEST(RecorderProject, DiscardRemovesTakesSettingsAndTheFolderItMade) {
    const std::string parent = TempPath("");
    CQRProjectWrite w("wav", 44100, 16, 0);
    ASSERT_TRUE(MakeQRProjectPaths(parent, "Gone", w));
    WritePcm(w, 1000);
    // Called with the take still open and no Reset before it, so Discard must close and remove
    // everything itself.
    w.Discard();
    EXPECT_FALSE(std::filesystem::exists(parent + "/Gone"));
    // A name that leads out of the parent folder is refused, and so is a parent that does not
    // exist.
    EXPECT_FALSE(MakeQRProjectPaths(parent, "../escape", w));
    EXPECT_FALSE(MakeQRProjectPaths(parent + "/no/such", "x", w));
}

}  // namespace
