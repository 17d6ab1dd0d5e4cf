#include <player/export/disc/AudioDiscBurn.h>
#include <player/export/disc/CdTextInfoRead.h>

#include <platform/discburn/CdTextPacks.h>
#include <platform/discburn/VirtualDiscDrive.h>
#include <player/audiofile/formats/CAudioCDRead.h>
#include <player/library/jobs/Disc.h>
#include <shared/audiofile/CDsfFile.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <suite_wait.h>

namespace fs = std::filesystem;
using namespace Lumivex;

namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

struct BurnFixture : ::testing::Test {
    void SetUp() override {
        root = fs::temp_directory_path() / ("discburn_export_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        drive = root / "drive";
        work = root / "work";
        fs::create_directories(work);
        drives = makeDiscDriveKitFactory({drive.string()}, false);
    }
    void TearDown() override {
        if (!std::getenv("DISCBURN_KEEP")) fs::remove_all(root);
    }
    static bool waitIdle(CDiscBurnImp& imp) {
        const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
        while (imp.IsBusy() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !imp.IsBusy();
    }
    fs::path root, drive, work;
    std::shared_ptr<DiscDriveKitFactory> drives;
};

// Frames of 16-bit stereo noise, in the upper half of each int32.
std::array<std::vector<int32_t>, 2> noise(uint32_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::array<std::vector<int32_t>, 2> out;
    for (auto& c : out) {
        c.resize(frames);
        for (auto& s : c) s = static_cast<int32_t>(static_cast<int16_t>(rng() & 0xFFFF)) * 65536;
    }
    return out;
}

}  // namespace

TEST_F(BurnFixture, AudioCdTracksAreSectorAlignedGaplessAndReadBackBitForBit) {
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false));
    CAudioCDBurn burner(drives);
    ASSERT_EQ(0, burner.SelectDrive(0));
    ASSERT_TRUE(burner.GetImp().CanWriteDiscAtOnceRaw());
    ASSERT_EQ(0, burner.SetWorkFolder(work.string()));
    ASSERT_EQ(0, burner.BeginDisc(u"Caf\u00E9 \u00A9 Album", u"The Artist", 44100, 16, 2));

    struct Song { uint32_t frames; bool continuous; float gap; std::u16string title; };
    // The second song (3 s) is continued gaplessly into by the third.
    const Song songs[] = {{220000, false, 0.0f, u"First"},
                          {132300, false, 2.0f, u"Second \u3042"},
                          {200000, true, 0.0f, u"Third"}};
    std::vector<std::array<std::vector<int32_t>, 2>> pcm;
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(0, burner.BeginTrack(songs[i].title, songs[i].continuous, false, songs[i].gap, 0.0f));
        burner.GetMetadata()->SetField(MetadataTag::kTitle, songs[i].title, false);
        burner.GetMetadata()->SetField(MetadataTag::kArtist, u"Performer", false);
        pcm.push_back(noise(songs[i].frames, static_cast<unsigned>(i + 1)));
        int32_t* ch[2] = {pcm.back()[0].data(), pcm.back()[1].data()};
        // In uneven pieces, as a converter delivers them.
        for (uint32_t done = 0; done < songs[i].frames;) {
            const uint32_t n = std::min<uint32_t>(1000 + done % 777, songs[i].frames - done);
            int32_t* piece[2] = {ch[0] + done, ch[1] + done};
            ASSERT_EQ(n, burner.WriteInt(piece, n));
            done += n;
        }
    }
    ASSERT_EQ(0, burner.Burn());
    ASSERT_TRUE(waitIdle(burner.GetImp()));
    ASSERT_EQ(0, burner.GetImp().GetLastResult()) << burner.GetImp().GetErrorText();

    const auto& tracks = burner.GetCreator().GetDisc().tracks;
    ASSERT_EQ(3u, tracks.size());
    EXPECT_EQ(150, tracks[0].pregapSectors);
    // The gap asked with song 2 became silence at its end (a raw P-W drive):
    // 3 s of music padded to the sector, one sector, 150 sectors, then at least 4 s.
    EXPECT_EQ(0, tracks[1].pregapSectors);
    EXPECT_EQ(132300 + 588 + 150 * 588, tracks[1].frames);
    for (const auto& t : tracks) EXPECT_EQ(0, t.frames % 588);
    // Track 1 was padded (not continuous); nothing was added between 2 and 3... except track 2's own padding.
    EXPECT_EQ((220000 / 588 + 1) * 588 + 588, tracks[0].frames);

    // The expected disc audio: each song with its padding, the third's
    // leading part taken by nothing (track 2 was padded, so 3 starts clean).
    CAudioCDRead reader;
    ASSERT_EQ(0, reader.Open((drive / "disc.cue").c_str(), true));
    ASSERT_EQ(3, reader.GetAudioTrackCount());
    for (int t = 0; t < 3; ++t) {
        ASSERT_TRUE(reader.SelectTrack(t));
        const int64_t length = reader.GetLength();
        ASSERT_EQ(tracks[static_cast<size_t>(t)].frames, length) << t;
        std::vector<int32_t> l(static_cast<size_t>(length)), r(static_cast<size_t>(length));
        int32_t* ch[2] = {l.data(), r.data()};
        ASSERT_EQ(static_cast<uint32_t>(length), reader.ReadInt(ch, static_cast<uint32_t>(length), 0));
        const auto& song = pcm[static_cast<size_t>(t)];
        for (size_t i = 0; i < l.size(); ++i) {
            const int32_t wantL = i < song[0].size() ? song[0][i] : 0, wantR = i < song[1].size() ? song[1][i] : 0;
            if (l[i] != wantL || r[i] != wantR) {
                ADD_FAILURE() << "track " << t << " frame " << i;
                break;
            }
        }
    }
    // CD-Text: ISO 8859-1 titles kept, a title that single bytes cannot hold left empty.
    CCdTextInfoRead cdText;
    ASSERT_EQ(0, cdText.open(drive.string()));
    EXPECT_EQ(u"Caf\u00E9 \u00A9 Album", cdText.getTitle(0));
    EXPECT_EQ(u"The Artist", cdText.getPerformer(0));
    EXPECT_EQ(u"First", cdText.getTitle(1));
    EXPECT_EQ(u"", cdText.getTitle(2));
    EXPECT_EQ(u"Third", cdText.getTitle(3));
    EXPECT_EQ(u"Performer", cdText.getPerformer(3));

    // The CD reader with this CD-Text reader installed: the empty second
    // title keeps the third in its place, the album comes from the disc entry.
    CAudioCDRead::SetCdTextSourceFactory(makeCdTextInfoSource);
    {
        CAudioCDRead withTexts;
        ASSERT_EQ(0, withTexts.Open((drive / "disc.cue").c_str(), true));
        const std::u16string titles[] = {u"First", u"", u"Third"};
        for (int t = 0; t < 3; ++t) {
            ASSERT_TRUE(withTexts.SelectTrack(t));
            EXPECT_EQ(titles[t], withTexts.GetMetadata()->GetField(MetadataTag::kTitle)) << t;
            EXPECT_EQ(u"Performer", withTexts.GetMetadata()->GetField(MetadataTag::kArtist)) << t;
            EXPECT_EQ(u"Caf\u00E9 \u00A9 Album", withTexts.GetMetadata()->GetField(MetadataTag::kAlbum)) << t;
        }
    }
    CAudioCDRead::SetCdTextSourceFactory({});

    // libcdio's own tool reads the image and its CD-Text.
    const std::string info = run("cd-info --no-header --no-device-info --cue-file '" + (drive / "disc.cue").string() + "' 2>&1");
    EXPECT_NE(std::string::npos, info.find("TITLE: First")) << info;
    EXPECT_NE(std::string::npos, info.find("\xC2\xA9")) << info;  // the copyright sign, as UTF-8
}

// Titles and performers of 300 bytes: every field is cut to the 160 bytes
// CD-Text keeps, so cd-info reads the whole CD-Text (it refuses all of it
// when one field passes its buffer), and so does the program's own reader.
TEST_F(BurnFixture, LongCdTextFieldsAreCutSoOtherReadersReadThemWhole) {
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false));
    CAudioCDBurn burner(drives);
    ASSERT_EQ(0, burner.SelectDrive(0));
    ASSERT_EQ(0, burner.SetWorkFolder(work.string()));
    // 300 UTF-16 units, Latin-1 letters at the cut.
    std::u16string album(158, u'A');
    album += u"\u00E9\u00E8\u00EA";
    album.resize(300, u'a');
    const std::u16string title(300, u'T'), performer(300, u'P');
    ASSERT_EQ(0, burner.BeginDisc(album, performer, 44100, 16, 2));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, burner.BeginTrack(title, false, false, 0.0f, 0.0f));
        burner.GetMetadata()->SetField(MetadataTag::kTitle, i == 0 ? title : u"Short", false);
        burner.GetMetadata()->SetField(MetadataTag::kArtist, performer, false);
        auto pcm = noise(176400, 3);
        int32_t* ch[2] = {pcm[0].data(), pcm[1].data()};
        ASSERT_EQ(176400u, burner.WriteInt(ch, 176400));
    }
    ASSERT_EQ(0, burner.Burn());
    ASSERT_TRUE(waitIdle(burner.GetImp()));
    ASSERT_EQ(0, burner.GetImp().GetLastResult()) << burner.GetImp().GetErrorText();

    const std::u16string cutAlbum = album.substr(0, kCdTextFieldBytes);
    const std::u16string cutTitle = title.substr(0, kCdTextFieldBytes), cutPerformer = performer.substr(0, kCdTextFieldBytes);
    CCdTextInfoRead cdText;
    ASSERT_EQ(0, cdText.open(drive.string()));
    EXPECT_EQ(cutAlbum, cdText.getTitle(0));
    EXPECT_EQ(cutPerformer, cdText.getPerformer(0));
    EXPECT_EQ(cutTitle, cdText.getTitle(1));
    EXPECT_EQ(u"Short", cdText.getTitle(2));
    EXPECT_EQ(cutPerformer, cdText.getPerformer(2));

    const std::string info = run("cd-info --no-header --no-device-info --cue-file '" + (drive / "disc.cue").string() + "' 2>&1");
    EXPECT_EQ(std::string::npos, info.find("too long")) << info;
    // cd-info writes UTF-8: the album keeps its e-acute and e-grave, the cut falls before the e-circumflex.
    const std::string albumUtf8 = std::string(158, 'A') + "\xC3\xA9\xC3\xA8";
    EXPECT_NE(std::string::npos, info.find("CD-TEXT for Disc:\n\tTITLE: " + albumUtf8 + "\n")) << info;
    EXPECT_NE(std::string::npos, info.find("\tPERFORMER: " + std::string(160, 'P') + "\n")) << info;
    EXPECT_NE(std::string::npos, info.find("CD-TEXT for Track  1:\n\tTITLE: " + std::string(160, 'T') + "\n")) << info;
    EXPECT_NE(std::string::npos, info.find("CD-TEXT for Track  2:\n\tTITLE: Short\n")) << info;
}

TEST_F(BurnFixture, ThreeSecondSongBecomesFourSecondsAndTaoDrivesKeepThePregap) {
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdRw, true));
    ASSERT_TRUE(VirtualDiscDrive::configure(drive, "modes T---\n"));
    CAudioCDBurn burner(drives);
    ASSERT_EQ(0, burner.SelectDrive(0));
    ASSERT_EQ(0, burner.SetWorkFolder(work.string()));
    ASSERT_EQ(0, burner.BeginDisc(u"", u"", 44100, 16, 2));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, burner.BeginTrack(u"", false, false, 2.0f, 0.0f));
        auto pcm = noise(132300, 7);
        int32_t* ch[2] = {pcm[0].data(), pcm[1].data()};
        ASSERT_EQ(132300u, burner.WriteInt(ch, 132300));
    }
    ASSERT_EQ(0, burner.Burn());
    ASSERT_TRUE(waitIdle(burner.GetImp()));
    EXPECT_EQ(0, burner.GetImp().GetLastResult());
    const auto& tracks = burner.GetCreator().GetDisc().tracks;
    EXPECT_EQ(176400, tracks[0].frames);
    EXPECT_EQ(150, tracks[1].pregapSectors);  // a track-at-once drive keeps the gap as pre-gap
    EXPECT_EQ(176400, tracks[1].frames);
    EXPECT_TRUE(fs::exists(drive / "disc.cue"));
    EXPECT_FALSE(fs::exists(drive / "disc.cdt"));  // no CD-Text track by track
    CAudioCDRead reader;
    ASSERT_EQ(0, reader.Open((drive / "disc.cue").c_str(), true));
    EXPECT_EQ(2, reader.GetAudioTrackCount());

    // The disc is used now: a second burn is refused; Clear deletes the tracks.
    EXPECT_EQ(1, burner.Burn());
    const std::string first = tracks[0].path;
    EXPECT_TRUE(fs::exists(first));
    burner.Clear();
    EXPECT_FALSE(fs::exists(first));
}

// A blank disc of a type the audio CD burner does not take is not written.
TEST_F(BurnFixture, AnAudioCdIsNotBurntOnABlankDvd) {
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kDvdR, false));
    CAudioCDBurn burner(drives);
    ASSERT_EQ(0, burner.SelectDrive(0));
    ASSERT_EQ(0, burner.SetWorkFolder(work.string()));
    ASSERT_EQ(0, burner.BeginDisc(u"", u"", 44100, 16, 2));
    ASSERT_EQ(0, burner.BeginTrack(u"", false, false, 0.0f, 0.0f));
    auto pcm = noise(44100, 3);
    int32_t* ch[2] = {pcm[0].data(), pcm[1].data()};
    ASSERT_EQ(44100u, burner.WriteInt(ch, 44100));
    EXPECT_EQ(1, burner.Burn());
    EXPECT_FALSE(fs::exists(drive / "disc.cue"));
}

TEST_F(BurnFixture, WorkFolderDiscTypesAndTheProxy) {
    CAudioCDBurn burner(drives);
    EXPECT_EQ(1, burner.SetWorkFolder(""));
    EXPECT_EQ(1, burner.BeginDisc(u"A", u"B", 44100, 16, 2));
    EXPECT_EQ(1, burner.BeginTrack(u"", false, false, 0, 0));
    int32_t sample = 0, *ch[2] = {&sample, &sample};
    EXPECT_EQ(0u, burner.WriteInt(ch, 1));  // no open track: dropped

    CAudioDiscBurnProxy proxy(u"Lumivex", drives);
    auto* cd = proxy.getDiscBurn();
    EXPECT_NE(nullptr, dynamic_cast<CAudioCDBurn*>(cd));
    EXPECT_FALSE(proxy.setDiscType(2));
    EXPECT_FALSE(proxy.setDiscType(0));
    EXPECT_EQ(cd, proxy.getDiscBurn());
    EXPECT_TRUE(proxy.setDiscType(1));
    EXPECT_NE(nullptr, dynamic_cast<CDsdDiscBurn*>(proxy.getDiscBurn()));
}

TEST_F(BurnFixture, DsdDiscImageIsReadAgainAndBurntWithUdfAndIso9660) {
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kDvdR, false));
    CDsdDiscBurn burner(drives, u"Lumivex");
    ASSERT_EQ(0, burner.SelectDrive(0));
    ASSERT_EQ(0, burner.SetWorkFolder(work.string()));
    ASSERT_EQ(0, burner.BeginDisc(u"A/B: C?", u"Artist", 2822400, 1, 2));
    // Two songs without a gap: the first file holds whole 4096-byte blocks.
    // Every byte differs from its neighbours, so a byte put in the wrong place shows.
    std::vector<uint8_t> left(10000), right(10000);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<uint8_t>(i * 7 + i / 251);
        right[i] = static_cast<uint8_t>(~left[i]);
    }
    uint8_t* ch[2] = {left.data(), right.data()};
    ASSERT_EQ(0, burner.BeginTrack(u"Blue Train", false, false, 0, 0));
    burner.GetMetadata()->SetField(MetadataTag::kTitle, u"Blue Train", false);
    ASSERT_EQ(10000u * 8, burner.WriteDsd(ch, 10000 * 8));
    ASSERT_EQ(0, burner.BeginTrack(u"\u9752", true, false, 0, 0));
    ASSERT_EQ(10000u * 8, burner.WriteDsd(ch, 10000 * 8));
    int32_t* none[2] = {nullptr, nullptr};
    EXPECT_EQ(0u, burner.WriteInt(none, 10));

    const std::string root = burner.GetCreator().GetRootFolder();
    EXPECT_EQ(u"A/B: C?", burner.GetVolumeLabel());
    ASSERT_EQ(0, burner.Burn());
    EXPECT_EQ(1, burner.BeginDisc(u"A/B: C?", u"Other", 2822400, 1, 2));  // the same album name twice
    ASSERT_TRUE(waitIdle(burner.GetImp()));
    ASSERT_EQ(0, burner.GetImp().GetLastResult()) << burner.GetImp().GetErrorText();

    std::ifstream ddp(root + "AB C.ddp", std::ios::binary);
    std::stringstream lines;
    lines << ddp.rdbuf();
    EXPECT_EQ("./01 Blue Train.dsf\r\n./02 \xE9\x9D\x92.dsf\r\n", lines.str());  // the title in its own script
    CDsfFileRead first;
    ASSERT_EQ(audiofile::kFileOk, first.Open((root + "01 Blue Train.dsf").c_str()));
    EXPECT_EQ(0, first.GetLength() / 8 % 4096);  // bits per channel in whole blocks
    EXPECT_EQ(u"A/B: C?", first.GetMetadata()->GetField(MetadataTag::kAlbum));
    CDsfFileRead second;
    ASSERT_EQ(audiofile::kFileOk, second.Open((root + "02 \xE9\x9D\x92.dsf").c_str()));
    EXPECT_EQ(20000 * 8, first.GetLength() + second.GetLength());
    // The two files hold, in order, the bytes of both writes of each channel.
    std::vector<uint8_t> readLeft(20000), readRight(20000);
    uint8_t* into[2] = {readLeft.data(), readRight.data()};
    const auto firstBits = static_cast<uint32_t>(first.GetLength());
    ASSERT_EQ(firstBits, first.ReadDsd(into, firstBits, 0));
    ASSERT_EQ(20000u * 8 - firstBits, second.ReadDsd(into, 20000 * 8 - firstBits, firstBits));
    for (size_t i = 0; i < readLeft.size(); ++i) {
        ASSERT_EQ(left[i % 10000], readLeft[i]) << i;
        ASSERT_EQ(right[i % 10000], readRight[i]) << i;
    }

    DSDDiscReader reader(work.string());
    EXPECT_EQ(2, reader.getTrackCount());

    // The image on the disc, as another ISO 9660 reader sees it.
    const std::string iso = (drive / "disc.iso").string();
    ASSERT_TRUE(fs::exists(iso));
    const std::string listing = run("xorriso -indev '" + iso + "' -find / 2>&1");
    EXPECT_NE(std::string::npos, listing.find("/DSD_DISC/AB C.ddp")) << listing;
    EXPECT_NE(std::string::npos, listing.find("/DSD_DISC/01 Blue Train.dsf")) << listing;
    const std::string volume = run("xorriso -indev '" + iso + "' -pvd_info 2>&1");
    if (fs::exists("/usr/bin/genisoimage")) {
        // The UDF 1.02 bridge that players of DSD discs look for; its writer
        // puts "_" for the separators and wildcards of the album title.
        const std::string udf = run("udfinfo '" + iso + "' 2>&1");
        EXPECT_NE(std::string::npos, udf.find("udfrev=1.02")) << udf;
        EXPECT_NE(std::string::npos, udf.find("label=A_B_ C_\n")) << udf;
        EXPECT_NE(std::string::npos, volume.find("Volume Id    : A/B: C?")) << volume;
    } else {
        // ISO 9660 alone: libisofs keeps to the d-characters of its volume id.
        EXPECT_NE(std::string::npos, volume.find("A_B__C_")) << volume;
    }
    const std::string joliet = run("xorriso -rockridge off -indev '" + iso + "' -find /DSD_DISC 2>&1");
    EXPECT_NE(std::string::npos, joliet.find("01 Blue Train.dsf")) << joliet;

    // A new work folder deletes the image and its folder.
    ASSERT_EQ(0, burner.SetWorkFolder((this->root / "other").string()));
    EXPECT_FALSE(fs::exists(root));
}

TEST(CdTextPackSet, TextsFromFixturePacks) {
    // Hand-made packs of one English block: the disc title "Album\xA9",
    // track 1 a title running over two packs, track 2 holding 0x7F.
    auto packs = buildCdTextPacks({"Album\xA9", "A long title over two packs", std::string("Del\x7F", 4)},
                                  {"", "P1", "P2"});
    std::vector<uint8_t> data(4);
    const size_t length = packs.size() * 18 + 2;
    data[0] = static_cast<uint8_t>(length >> 8);
    data[1] = static_cast<uint8_t>(length);
    for (const auto& p : packs) data.insert(data.end(), p.begin(), p.end());
    CdTextPackSet set(data, 2);
    EXPECT_EQ(u"Album\u00A9", set.text(kCdTextTitle, 0, 0));
    EXPECT_EQ(u"A long title over two packs", set.text(kCdTextTitle, 0, 1));
    EXPECT_EQ(u"Del_", set.text(kCdTextTitle, 0, 2));
    EXPECT_EQ(u"P2", set.text(kCdTextPerformer, 0, 2));
    EXPECT_EQ(u"", set.text(kCdTextTitle, 1, 1));  // no such block
    EXPECT_EQ(9, set.languageCode(0));
    EXPECT_EQ(0, set.languageCode(8));
    // A header claiming more than the data holds reads only what is there.
    data[0] = 0x7F;
    EXPECT_EQ(u"Album\u00A9", CdTextPackSet(data, 2).text(kCdTextTitle, 0, 0));
}

namespace {
// Two blocks: 0 English, 1 Japanese (MS-JIS) where track 2 has no title.
struct TwoBlockImp final : CCdTextInfoReadImp {
    int open(const std::string&) override { return 0; }
    void close() override {}
    std::u16string getTitle(int block, int track) override {
        if (block == 1) return track == 1 ? u"\u9752" : u"";
        return track == 2 ? u"English two" : u"English";
    }
    std::u16string getPerformer(int, int) override { return {}; }
    int getLanguageCode(int block) override { return block == 0 ? 9 : block == 1 ? 105 : 0; }
};
}  // namespace

TEST(CdTextInfoRead, JapaneseBlockPreferredWithEnglishFallback) {
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    if (!std::setlocale(LC_CTYPE, "ja_JP.UTF-8")) GTEST_SKIP() << "no Japanese locale";
    CCdTextInfoRead japanese(std::make_unique<TwoBlockImp>());
    std::setlocale(LC_CTYPE, "C");
    CCdTextInfoRead english(std::make_unique<TwoBlockImp>());
    std::setlocale(LC_CTYPE, saved.c_str());
    ASSERT_EQ(0, japanese.open("x"));
    EXPECT_EQ(1, japanese.getPreferredBlock());
    EXPECT_EQ(0, japanese.getEnglishBlock());
    EXPECT_EQ(u"\u9752", japanese.getTitle(1));
    EXPECT_EQ(u"English two", japanese.getTitle(2));
    ASSERT_EQ(0, english.open("x"));
    EXPECT_EQ(0, english.getPreferredBlock());
    EXPECT_EQ(u"English two", english.getTitle(2));
}

TEST(CdTextInfoRead, SheetOrPacksThatAreNotPlainFilesAreRefusedWithoutBlocking) {
    const fs::path dir = fs::temp_directory_path() / ("cdtext_fifo_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "packs");
    ASSERT_EQ(0, ::mkfifo((dir / "pipe.cue").c_str(), 0600));
    CCdTextInfoReadImpCdio reader;
    EXPECT_EQ(1, reader.open((dir / "pipe.cue").string()));
    // A sheet naming a FIFO as its packs file: no texts, and no hang.
    std::ofstream(dir / "packs" / "disc.cue") << "CDTEXTFILE \"disc.cdt\"\nFILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n"
                                                 "    INDEX 01 00:00:00\n";
    std::ofstream(dir / "packs" / "disc.bin") << std::string(2352 * 4, '\0');
    ASSERT_EQ(0, ::mkfifo((dir / "packs" / "disc.cdt").c_str(), 0600));
    EXPECT_EQ(1, reader.open((dir / "packs").string()));
    // The audio reader opens the same sheet as a disc image: refused, not blocked on.
    CAudioCDRead audio;
    EXPECT_NE(0, audio.Open((dir / "packs" / "disc.cue").c_str(), true));
    fs::remove_all(dir);
}
