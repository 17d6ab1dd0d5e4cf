// Audio CDs as CUE/BIN images made here from generated PCM; cd-info judges
// the track table.
#include <player/audiofile/formats/CAudioCDRead.h>
#include <player/audiofile/formats/CdioLog.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

using namespace audiotest;
using Lumivex::CAudioCDRead;

namespace {
constexpr int64_t kSector = 588;

// The sample of each channel at a disc frame (counted from the first track).
int32_t Left(int64_t f) { return int32_t{static_cast<int16_t>(f * 7)} * 65536; }
int32_t Right(int64_t f) { return int32_t{static_cast<int16_t>(f * 13 + 1)} * 65536; }

std::string Msf(int64_t sectors) {
    char s[16];
    std::snprintf(s, sizeof s, "%02d:%02d:%02d", static_cast<int>(sectors / 75 / 60), static_cast<int>(sectors / 75 % 60),
                  static_cast<int>(sectors % 75));
    return s;
}

// Audio tracks of the given lengths in sectors with CD-Text, then, when
// dataAt > 0, a data track starting at that sector (the gap before it is a
// hole in the file, so the image stays small on disk). Returns the cue path.
std::string MakeImage(const std::string& name, const std::vector<int64_t>& tracks, int64_t dataAt) {
    const std::string bin = TempPath(name + ".bin"), cue = TempPath(name + ".cue");
    std::ostringstream sheet;
    sheet << "PERFORMER \"Disc Artist   \"\nTITLE \"Disc Title\"\nFILE \"" << name << ".bin\" BINARY\n";
    std::vector<uint8_t> bytes;
    int64_t at = 0;
    for (size_t t = 0; t < tracks.size(); ++t) {
        sheet << "  TRACK " << (t < 9 ? "0" : "") << t + 1 << " AUDIO\n    TITLE \"Track " << t + 1
              << "\"\n    PERFORMER \"Artist " << t + 1 << "\"\n    INDEX 01 " << Msf(at) << "\n";
        for (int64_t f = at * kSector; f < (at + tracks[t]) * kSector; ++f) {
            const int32_t l = Left(f) >> 16, r = Right(f) >> 16;
            for (int32_t v : {l, r}) {
                bytes.push_back(static_cast<uint8_t>(v));
                bytes.push_back(static_cast<uint8_t>(v >> 8));
            }
        }
        at += tracks[t];
    }
    WriteBytes(bin, bytes);
    if (dataAt > 0) {
        sheet << "  TRACK " << tracks.size() + 1 << " MODE1/2352\n    INDEX 01 " << Msf(dataAt) << "\n";
        std::filesystem::resize_file(bin, static_cast<uintmax_t>((dataAt + 20) * 2352));
    }
    std::ofstream(cue) << sheet.str();
    return cue;
}

// cd-info's track table: LSN and "audio" or "data" per track.
std::vector<std::pair<int64_t, std::string>> CdInfoTracks(const std::string& cue) {
    const std::string out = RunCapture("cd-info --no-header --no-device-info --no-cddb --no-analyze --cue-file '" +
                                       cue + "' 2>/dev/null");
    std::vector<std::pair<int64_t, std::string>> tracks;
    const std::regex row(R"(^\s*(\d+):\s+\d\d:\d\d:\d\d\s+(\d+)\s+(\w+))");
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row) && std::stoi(m[1]) < 100)
            tracks.emplace_back(std::stoll(m[2]), m[3].str() == "audio" ? "audio" : "data");
    }
    return tracks;
}

std::string Text(CAudioCDRead& r, int field) { return r.GetMetadata()->GetFieldMultiByte(field); }
}  // namespace

TEST(AudioCd, TrackTableMarkersSelectionAndCdText) {
    // Twelve short tracks, the third one longer.
    std::vector<int64_t> lengths(12, 10);
    lengths[2] = 17;
    const std::string cue = MakeImage("disc12", lengths, 0);
    CAudioCDRead r;
    ASSERT_EQ(r.Open(cue.c_str()), audiofile::kFileOk);
    EXPECT_STREQ(r.GetFormatName(), "CD");
    EXPECT_EQ(r.GetAudioTrackCount(), 12);
    EXPECT_EQ(r.GetLength(), (11 * 10 + 17) * kSector);
    EXPECT_NE(r.GetMediaUniqueId(), 0);

    // Markers at every track start, and cd-info sees the same table.
    std::vector<int64_t> starts;
    for (int64_t at = 0, t = 0; t < 12; at += lengths[static_cast<size_t>(t)], ++t) starts.push_back(at * kSector);
    EXPECT_EQ(r.GetMarkers(), starts);
    if (HaveTool("cd-info")) {
        const auto table = CdInfoTracks(cue);
        ASSERT_EQ(table.size(), 12u);
        for (size_t i = 0; i < 12; ++i) {
            EXPECT_EQ(table[i].first * kSector, starts[i]);
            EXPECT_EQ(table[i].second, "audio");
        }
    }
    // The whole disc carries the disc's CD-Text, trailing blanks removed.
    EXPECT_EQ(Text(r, MetadataTag::kTitle), "Disc Title");
    EXPECT_EQ(Text(r, MetadataTag::kAlbum), "Disc Title");
    EXPECT_EQ(Text(r, MetadataTag::kArtist), "Disc Artist");
    EXPECT_EQ(Text(r, MetadataTag::kAlbumArtist), "Disc Artist");

    // Track 3 of 12.
    ASSERT_TRUE(r.SelectTrack(2));
    EXPECT_EQ(r.GetRangeStart(), starts[2]);
    EXPECT_EQ(r.GetLength(), starts[3] - starts[2]);
    EXPECT_TRUE(r.GetMarkers().empty());
    EXPECT_EQ(Text(r, MetadataTag::kTrackNumber), "3/12");
    EXPECT_EQ(Text(r, MetadataTag::kTitle), "Track 3");
    EXPECT_EQ(Text(r, MetadataTag::kArtist), "Artist 3");
    EXPECT_EQ(Text(r, MetadataTag::kAlbum), "Disc Title");
    EXPECT_EQ(Text(r, MetadataTag::kAlbumArtist), "Disc Artist");
    EXPECT_FALSE(r.SelectTrack(12));
    EXPECT_FALSE(r.SelectTrack(-1));

    // Samples across a sector boundary, then a read past the end: 10 frames
    // and zeros after them at the caller's offset.
    std::vector<int32_t> left(1010, 5), right(1010, 5);
    int32_t* ptrs[2] = {left.data(), right.data()};
    EXPECT_EQ(r.SetPosition(580), 580);
    ASSERT_EQ(r.ReadInt(ptrs, 20, 0), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(left[static_cast<size_t>(i)], Left(starts[2] + 580 + i));
        EXPECT_EQ(right[static_cast<size_t>(i)], Right(starts[2] + 580 + i));
    }
    std::fill(left.begin(), left.end(), 5);
    std::fill(right.begin(), right.end(), 5);
    r.SetPosition(r.GetLength() - 10);
    EXPECT_EQ(r.ReadInt(ptrs, 1000, 10), 10u);
    EXPECT_EQ(left[9], 5);
    EXPECT_EQ(left[10], Left(starts[3] - 10));
    EXPECT_EQ(right[19], Right(starts[3] - 1));
    EXPECT_TRUE(std::all_of(left.begin() + 20, left.end(), [](int32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(right.begin() + 20, right.end(), [](int32_t v) { return v == 0; }));
    EXPECT_EQ(r.GetPosition(), r.GetLength());

    // A stop of -1 reads to the end of the audio, with the markers inside.
    r.SetRange(starts[10] + 5, -1);
    EXPECT_EQ(r.GetLength(), starts.back() + 10 * kSector - starts[10] - 5);
    EXPECT_EQ(r.GetMarkers(), std::vector<int64_t>{starts[11] - starts[10] - 5});
}

TEST(AudioCd, EnhancedCdEndsBeforeTheSessionGap) {
    // Three audio tracks; the data track starts 160 s into the disc.
    const int64_t dataAt = 160 * 75;
    const std::string cue = MakeImage("enhanced", {10, 10, 10}, dataAt);
    CAudioCDRead r;
    ASSERT_EQ(r.Open(cue.c_str()), audiofile::kFileOk);
    EXPECT_EQ(r.GetAudioTrackCount(), 3);
    EXPECT_EQ(r.GetLength(), dataAt * kSector - 6703200);
    ASSERT_TRUE(r.SelectTrack(2));
    EXPECT_EQ(r.GetRangeStart(), 20 * kSector);
    EXPECT_EQ(r.GetLength(), dataAt * kSector - 6703200 - 20 * kSector);
    if (HaveTool("cd-info")) {
        const auto table = CdInfoTracks(cue);
        ASSERT_EQ(table.size(), 4u);
        EXPECT_EQ(table[3].first, dataAt);
        EXPECT_EQ(table[3].second, "data");
        EXPECT_EQ(table[2].second, "audio");
    }
}

TEST(AudioCd, FactoryDrivesAndRefusals) {
    const std::string cue = MakeImage("fact", {10, 10, 10}, 0);
    // A sheet, and a folder standing for a drive (whatever its name), open as
    // the CD and keep the path they were opened with: a CD track's source is
    // stored under it. A drive that does not exist is no CD and no file either.
    const std::string drive = TempPath("drive.d");
    std::filesystem::create_directories(drive);
    for (const char* name : {"fact.cue", "fact.bin"})
        std::filesystem::copy_file(TempPath(name), drive + "/" + name, kReplace);
    for (const std::string& path : {cue, drive}) {
        std::unique_ptr<CAudioFileReadBase> disc(Lumivex::CreateExtendedAudioFileReadObject(path.c_str(), 1));
        ASSERT_NE(disc, nullptr) << path;
        EXPECT_STREQ(disc->GetFormatName(), "CD");
        EXPECT_EQ(disc->GetPath(), path);
        EXPECT_EQ(disc->GetLength(), 30 * kSector);
    }
    std::filesystem::create_directories(TempPath("empty drive"));
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileReadObject(TempPath("empty drive").c_str()), nullptr);
    EXPECT_EQ(Lumivex::CreateExtendedAudioFileReadObject("/dev/no-such-drive"), nullptr);
    // The song stream's track reader skips CD-Text.
    CAudioCDRead plain(false);
    ASSERT_EQ(plain.Open(cue.c_str()), audiofile::kFileOk);
    EXPECT_EQ(Text(plain, MetadataTag::kTitle), "");
    ASSERT_TRUE(plain.SelectTrack(0));
    EXPECT_EQ(Text(plain, MetadataTag::kTitle), "");
    EXPECT_EQ(Text(plain, MetadataTag::kTrackNumber), "1/3");
    // No such drive; a disc with only data.
    CAudioCDRead cd;
    EXPECT_EQ(cd.Open("/dev/no-such-drive", true), 1);
    // (the image reader takes the BIN beside the CUE of the same name)
    const std::string data = TempPath("data.cue");
    std::filesystem::copy_file(TempPath("fact.bin"), TempPath("data.bin"), kReplace);
    std::ofstream(data) << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    EXPECT_EQ(cd.Open(data.c_str(), true), 2);
    EXPECT_EQ(cd.GetLength(), 0);
    // A malformed sheet is an open error; libcdio's own handler would end the process.
    const std::string bad = TempPath("bad.cue");
    std::filesystem::copy_file(TempPath("fact.bin"), TempPath("bad.bin"), kReplace);
    std::ofstream(bad) << "FILE \"bad.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 99:99:99\n";
    EXPECT_NE(cd.Open(bad.c_str(), true), 0);
    EXPECT_EQ(cd.GetLength(), 0);
}

// CUE sheets as rippers write them, over WAVE or AIFF files of CD audio
// (sox makes the files from the raw image), one for the disc or one per
// track: the tracks and every sample are those of the raw image. A sheet over a type the loader cannot play says
// which type that is.
TEST(AudioCd, SheetsOverWaveAndAiffFilesReadAsTheRawImage) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const std::vector<int64_t> lengths{10, 17, 6};
    const std::string raw = MakeImage("raw3", lengths, 0);
    const std::string bin = TempPath("raw3.bin");
    for (const char* type : {"WAVE", "AIFF"}) {
        const std::string name = std::string("ripped.") + (std::string(type) == "WAVE" ? "wav" : "aiff");
        RunCapture("sox -t raw -r 44100 -e signed -b 16 -c 2 -L '" + bin + "' '" + TempPath(name) + "' 2>&1");
        std::ifstream in(raw);
        std::string sheet((std::istreambuf_iterator<char>(in)), {});
        sheet.replace(sheet.find("FILE \"raw3.bin\" BINARY"), 22, "FILE \"" + name + "\" " + type);
        const std::string cue = TempPath(std::string("ripped-") + type + ".cue");
        std::ofstream(cue) << sheet;
        CAudioCDRead r;
        ASSERT_EQ(r.Open(cue.c_str()), audiofile::kFileOk) << type << ": " << r.GetOpenError();
        EXPECT_EQ(r.GetAudioTrackCount(), 3) << type;
        EXPECT_EQ(r.GetLength(), 33 * kSector) << type;
        std::vector<int32_t> left(static_cast<size_t>(33 * kSector)), right(left.size());
        int32_t* ptrs[2] = {left.data(), right.data()};
        ASSERT_EQ(r.ReadInt(ptrs, static_cast<uint32_t>(left.size()), 0), left.size()) << type;
        size_t wrong = 0;
        for (size_t f = 0; f < left.size(); ++f)
            wrong += left[f] != Left(static_cast<int64_t>(f)) || right[f] != Right(static_cast<int64_t>(f));
        EXPECT_EQ(wrong, 0u) << type;
    }
    // One WAVE file per track, as most rippers write them: the tracks start
    // where the files do.
    std::ifstream rawIn(bin, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(rawIn)), {});
    std::ostringstream perTrack;
    int64_t at = 0;
    for (size_t t = 0; t < lengths.size(); ++t) {
        const std::string part = TempPath("track" + std::to_string(t) + ".raw");
        const std::string wav = "track" + std::to_string(t) + ".wav";
        std::ofstream(part, std::ios::binary) << all.substr(size_t(at * kSector * 4), size_t(lengths[t] * kSector * 4));
        RunCapture("sox -t raw -r 44100 -e signed -b 16 -c 2 -L '" + part + "' '" + TempPath(wav) + "' 2>&1");
        perTrack << "FILE \"" << wav << "\" WAVE\n  TRACK 0" << t + 1 << " AUDIO\n    INDEX 01 00:00:00\n";
        at += lengths[t];
    }
    const std::string tracks = TempPath("tracks.cue");
    std::ofstream(tracks) << perTrack.str();
    {
        // Read in place, nothing copied: the second track's PREGAP is silence
        // on the disc before it.
        std::string sheet = perTrack.str();
        sheet.insert(sheet.find("TRACK 02 AUDIO\n") + 15, "    PREGAP 00:00:02\n");
        const std::string gapped = TempPath("gapped.cue");
        std::ofstream(gapped) << sheet;
        CAudioCDRead r;
        ASSERT_EQ(r.Open(gapped.c_str()), audiofile::kFileOk) << r.GetOpenError();
        EXPECT_EQ(r.GetMarkers(), (std::vector<int64_t>{0, 12 * kSector, 29 * kSector}));
        std::vector<int32_t> left(static_cast<size_t>(35 * kSector)), right(left.size());
        int32_t* ptrs[2] = {left.data(), right.data()};
        ASSERT_EQ(r.ReadInt(ptrs, static_cast<uint32_t>(left.size()), 0), left.size());
        size_t wrong = 0;
        for (size_t f = 0; f < left.size(); ++f) {
            const auto at = static_cast<int64_t>(f);
            const bool gap = at >= 10 * kSector && at < 12 * kSector;
            const int64_t source = at < 10 * kSector ? at : at - 2 * kSector;
            wrong += gap ? left[f] != 0 || right[f] != 0 : left[f] != Left(source) || right[f] != Right(source);
        }
        EXPECT_EQ(wrong, 0u);
    }
    {
        CAudioCDRead r;
        ASSERT_EQ(r.Open(tracks.c_str()), audiofile::kFileOk) << r.GetOpenError();
        EXPECT_EQ(r.GetMarkers(), (std::vector<int64_t>{0, 10 * kSector, 27 * kSector}));
        std::vector<int32_t> left(static_cast<size_t>(33 * kSector)), right(left.size());
        int32_t* ptrs[2] = {left.data(), right.data()};
        ASSERT_EQ(r.ReadInt(ptrs, static_cast<uint32_t>(left.size()), 0), left.size());
        size_t wrong = 0;
        for (size_t f = 0; f < left.size(); ++f)
            wrong += left[f] != Left(static_cast<int64_t>(f)) || right[f] != Right(static_cast<int64_t>(f));
        EXPECT_EQ(wrong, 0u);
    }
    const std::string mp3 = TempPath("ripped-mp3.cue");
    std::ofstream(mp3) << "FILE \"ripped.mp3\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    CAudioCDRead r;
    EXPECT_NE(r.Open(mp3.c_str()), audiofile::kFileOk);
    EXPECT_NE(r.GetOpenError().find("of type MP3, which the disc loader cannot play"), std::string::npos)
        << r.GetOpenError();
    // A pipe named by the sheet (in any letter case) is refused unread: the open never blocks on it.
    std::filesystem::remove(TempPath("pipe.wav"));  // an earlier run's in this process
    ASSERT_EQ(::mkfifo(TempPath("pipe.wav").c_str(), 0600), 0);
    const std::string pipe = TempPath("pipe.cue");
    std::ofstream(pipe) << "file \"pipe.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    CAudioCDRead piped;
    EXPECT_NE(piped.Open(pipe.c_str()), audiofile::kFileOk);
}

// The program reads CD-Text through its own pack reader; a disc image without
// packs takes its titles and performers from the sheet's TITLE and PERFORMER
// lines (UTF-8, or Latin-1 as older rippers write them), item by item.
TEST(AudioCd, SheetTextStandsInWhereTheDiscHasNoCdText) {
    struct Packs : Lumivex::CdTextSource {
        bool open(const std::string& path) override { return path.find("packs") != std::string::npos; }
        std::u16string title(int track) override { return track == 1 ? u"From packs" : u""; }
        std::u16string performer(int) override { return u""; }
    };
    Lumivex::CAudioCDRead::SetCdTextSourceFactory([] { return std::make_unique<Packs>(); });
    const std::string cue = MakeImage("packs", {10, 10}, 0);
    {
        std::ifstream in(cue);
        std::string sheet((std::istreambuf_iterator<char>(in)), {});
        sheet.replace(sheet.find("Track 2"), 7, "Caf\xE9");  // Latin-1
        std::ofstream(TempPath("plain.bin"), std::ios::binary) << std::ifstream(TempPath("packs.bin"), std::ios::binary).rdbuf();
        sheet.replace(sheet.find("packs.bin"), 9, "plain.bin");
        std::ofstream(TempPath("plain.cue")) << sheet;
    }
    struct Case {
        std::string sheet;
        std::string title1, title2, artist2;
    };
    for (const Case& c : {Case{cue, "From packs", "Track 2", "Artist 2"},
                          Case{TempPath("plain.cue"), "Track 1", "Caf\xC3\xA9", "Artist 2"}}) {
        CAudioCDRead r;
        ASSERT_EQ(r.Open(c.sheet.c_str()), audiofile::kFileOk) << c.sheet;
        EXPECT_EQ(Text(r, MetadataTag::kAlbum), "Disc Title");
        ASSERT_TRUE(r.SelectTrack(0));
        EXPECT_EQ(Text(r, MetadataTag::kTitle), c.title1);
        ASSERT_TRUE(r.SelectTrack(1));
        EXPECT_EQ(Text(r, MetadataTag::kTitle), c.title2);
        EXPECT_EQ(Text(r, MetadataTag::kArtist), c.artist2);
    }
    Lumivex::CAudioCDRead::SetCdTextSourceFactory({});
}

// Why a CD track cannot be read, for the alert: no place stored, no disc in
// the drive, another disc there; nothing when its disc is there.
TEST(AudioCd, ACdTrackThatCannotBeReadSaysWhy) {
    const std::string drive = TempPath("why");
    std::filesystem::remove_all(drive);  // an earlier run's disc in this process
    std::filesystem::create_directories(drive);
    const auto why = [&](int32_t id) { return Lumivex::WhyCdTrackCannotBeRead(drive, id); };
    EXPECT_NE(Lumivex::WhyCdTrackCannotBeRead("", 5).find("without the place of its disc"), std::string::npos);
    EXPECT_NE(why(0).find("no disc in the drive"), std::string::npos) << why(0);
    MakeImage("why", {10, 10}, 0);
    for (const char* name : {"why.cue", "why.bin"}) std::filesystem::copy_file(TempPath(name), drive + "/" + name, kReplace);
    CAudioCDRead disc;
    ASSERT_EQ(disc.Open(drive.c_str()), audiofile::kFileOk);
    EXPECT_EQ(why(disc.GetMediaUniqueId()), "");
    EXPECT_EQ(why(0), "");
    EXPECT_NE(why(disc.GetMediaUniqueId() + 1).find("another one"), std::string::npos);
}

// The drive search reads the process-wide mount-table buffer: searches from
// several threads at once (the disc poller beside an import) each see the
// whole list, the same one, and read nothing half-written (ASan watches).
TEST(AudioCd, DriveSearchesFromManyThreadsAtOnceAgree) {
    const std::vector<std::string> alone = Lumivex::cdioDriveDevices();
    std::vector<std::vector<std::string>> seen(4);
    std::vector<std::thread> searchers;
    for (auto& mine : seen)
        searchers.emplace_back([&mine] {
            for (int i = 0; i < 50; ++i) mine = Lumivex::cdioDriveDevices();
        });
    for (auto& t : searchers) t.join();
    for (const auto& mine : seen) EXPECT_EQ(mine, alone);
}
