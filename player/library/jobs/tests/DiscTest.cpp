// Discs in virtual drives: a folder holding "DSD_DISC", a CUE/BIN audio CD
// image; inserted they become disc playlists, taken out they are gone.
#include <player/library/jobs/Disc.h>

#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/songedit/CSongRead.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>
#include <player/library/PlaylistManager.h>
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/MetadataTag.h>

#include "../../tests/LibraryTestSupport.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <suite_wait_juce.h>

namespace {

using namespace librarytest;

bool makeDsf(const std::string& path, const std::string& title) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::unique_ptr<CAudioFileWriteBase> writer(
        Lumivex::CreateExtendedAudioFileWriteObject(path.c_str(), "DSF", 2822400, 1, 2, 0));
    if (!writer) return false;
    if (!title.empty()) writer->GetMetadata()->SetFieldMultiByte(::MetadataTag::kTitle, title, false);
    std::vector<uint8_t> left(4096, 0x69), right(4096, 0x96);
    uint8_t* channels[2] = {left.data(), right.data()};
    if (writer->WriteDsd(channels, 4096 * 8) == 0) return false;
    return writer->Close() == 0;
}

// Two audio tracks of 75 sectors (one second each) with CD-Text.
std::string makeCdImage(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::vector<uint8_t> bin(150 * 2352, 0);
    for (size_t i = 0; i < bin.size(); i += 2) bin[i] = static_cast<uint8_t>(i / 7);
    audiotest::WriteBytes((folder / "disc.bin").string(), bin);
    std::ofstream((folder / "disc.cue").string())
        << "PERFORMER \"Band\"\nTITLE \"Live Disc\"\nFILE \"disc.bin\" BINARY\n"
           "  TRACK 01 AUDIO\n    TITLE \"\"\n    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n    TITLE \"Second\"\n    INDEX 01 00:01:00\n";
    return (folder / "disc.cue").string();
}

class DiscTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        library_ = std::make_unique<Lumivex::PlaylistManager>((folder_ / "data").string());
        ASSERT_TRUE(library_->openDatabases());
    }
    std::vector<std::string> drives_;
    std::unique_ptr<Lumivex::PlaylistManager> library_;
};

TEST_F(DiscTest, DsdDiscReaderFindsNestedFilesInOrderWithLegalNames) {
    ASSERT_TRUE(makeDsf(file("drive/DSD_DISC/b/2.dsf").string(), "Two: a/b"));
    ASSERT_TRUE(makeDsf(file("drive/DSD_DISC/A/1.dsf").string(), ""));
    ASSERT_TRUE(makeDsf(file("drive/DSD_DISC/c.dsf").string(), "Three"));
    ASSERT_TRUE(makeDsf(file("other/dsd_disc/x.dsf").string(), "X"));
    Lumivex::DSDDiscReader reader(file("drive").string());
    ASSERT_EQ(reader.getTrackCount(), 3);
    std::vector<std::string> names;
    while (auto info = reader.next()) names.push_back(info->getPropertyValue(Lumivex::TrackInfo::kSongName));
    EXPECT_EQ(names, (std::vector<std::string>{"1", "Two ab", "Three"}));
    // The folder itself is read directly; another letter case is not the disc folder.
    EXPECT_EQ(Lumivex::DSDDiscReader(file("drive/DSD_DISC").string()).getTrackCount(), 3);
    EXPECT_EQ(Lumivex::DSDDiscReader(file("other").string()).getTrackCount(), 0);
}

TEST_F(DiscTest, InsertedDiscsBecomePlaylistsAndGoWhenTakenOut) {
    ASSERT_TRUE(makeDsf(file("dsd/DSD_DISC/one.dsf").string(), "One"));
    ASSERT_TRUE(makeDsf(file("dsd/DSD_DISC/two.dsf").string(), "Two"));
    makeCdImage(file("cd"));
    std::filesystem::create_directories(file("empty/DSD_DISC"));
    Lumivex::DiscLoader loader(*library_, Lumivex::DiscOpenManager([this] { return drives_; }));
    auto* group = library_->getDiscGroup();

    drives_ = {file("dsd").string(), file("cd").string(), file("empty").string()};
    loader.rescanNow();
    ASSERT_EQ(group->getNumPlaylists(), 2);
    EXPECT_EQ(getParameter("SongListControl/NumOfDiskPlayList"), 2);
    auto* dsd = group->getPlaylist(group->findPlaylistIndex("dsd"));
    auto* cd = group->getPlaylist(group->findPlaylistIndex("Live Disc"));
    ASSERT_TRUE(dsd && cd);
    EXPECT_EQ(dsd->countRows(), 2u);
    std::vector<LumivexPlaylistRecord> tracks;
    cd->selectPage(tracks, 10, 0);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].FileFormat, "CD");
    // A track without a title is named by its number.
    EXPECT_EQ(tracks[0].Title, "DiscOpen_SongNamePrefix 01");
    EXPECT_EQ(tracks[1].Title, "Second");
    // Each track's source names the drive, its range and its disc: the song
    // opens as the player opens it and reads the second track's samples.
    {
        Lumivex::CPlaylistSong song;
        ASSERT_TRUE(Lumivex::loadFileInfoXml(song, tracks[1].FilePaths));
        const auto* source = song.GetSection(0)->GetTrack(0)->GetFile(0);
        EXPECT_EQ(source->GetPath(), file("cd").string());
        EXPECT_EQ(source->GetStartSample(), 75 * 588);
        EXPECT_EQ(source->GetStopSample(), 150 * 588);
        EXPECT_NE(source->GetMediaUniqueId(), 0);
        Lumivex::CSongRead reader;
        ASSERT_TRUE(reader.OpenSong(song));
        EXPECT_EQ(reader.GetLength(), 75 * 588);
        std::vector<int32_t> left(4), right(4);
        int32_t* channels[2] = {left.data(), right.data()};
        ASSERT_EQ(reader.ReadInt(channels, 4, 0), 4u);
        // The image's bytes at the track's start: the low byte is i / 7, the high one 0.
        const size_t at = 75 * 2352;
        EXPECT_EQ(left[1], static_cast<int32_t>(static_cast<uint8_t>((at + 4) / 7)) << 16);
        EXPECT_EQ(right[1], static_cast<int32_t>(static_cast<uint8_t>((at + 6) / 7)) << 16);
    }
    // The library itself is not touched.
    EXPECT_EQ(library_->getLibraryGroupPlaylist(0)->countRows(), 0u);

    // A second scan with the same discs changes nothing; the CD taken out goes.
    loader.rescanNow();
    EXPECT_EQ(group->getNumPlaylists(), 2);
    setParameter("SongListControl/IsDiskPlayList", 1);
    setParameter("SongListControl/SelectedSongList", 3);
    drives_ = {file("dsd").string()};
    loader.rescanNow();
    EXPECT_EQ(group->getNumPlaylists(), 1);
    EXPECT_EQ(group->findPlaylistIndex("Live Disc"), -1);
    EXPECT_EQ(getParameter("SongListControl/NumOfDiskPlayList"), 1);
    drives_.clear();
    loader.rescanNow();
    EXPECT_EQ(group->getNumPlaylists(), 0);
    EXPECT_EQ(getParameter("SongListControl/SelectedSongList"), 0);
}

// Ejecting a virtual drive's disc removes its playlist; the disc, still in
// the folder, is not loaded again until it has been taken out and put back.
TEST_F(DiscTest, EjectRemovesTheDiscPlaylistUntilTheDiscComesBack) {
    ASSERT_TRUE(makeDsf(file("dsd/DSD_DISC/one.dsf").string(), "One"));
    Lumivex::DiscLoader loader(*library_, Lumivex::DiscOpenManager([this] { return drives_; }));
    auto* group = library_->getDiscGroup();
    const std::string drive = file("dsd").string();
    drives_ = {drive};
    loader.rescanNow();
    ASSERT_EQ(group->getNumPlaylists(), 1);

    EXPECT_FALSE(loader.eject(file("elsewhere").string()));
    ASSERT_TRUE(loader.eject(drive));
    EXPECT_EQ(group->getNumPlaylists(), 0);
    EXPECT_EQ(getParameter("SongListControl/NumOfDiskPlayList"), 0);
    EXPECT_FALSE(loader.eject(drive));
    loader.rescanNow();
    EXPECT_EQ(group->getNumPlaylists(), 0);

    drives_.clear();
    loader.rescanNow();
    drives_ = {drive};
    loader.rescanNow();
    EXPECT_EQ(group->getNumPlaylists(), 1);

    // By its playlist: a tray that stays shut keeps the disc and its playlist.
    std::vector<std::string> trays;
    bool opens = false;
    loader.setTrayOpener([&](const std::string& tray) {
        trays.push_back(tray);
        return opens;
    });
    EXPECT_FALSE(loader.ejectDiscOfPlaylist(nullptr));
    EXPECT_FALSE(loader.ejectDiscOfPlaylist(library_->getLibraryPlaylist()));
    EXPECT_FALSE(loader.ejectDiscOfPlaylist(group->getPlaylist(0)));
    EXPECT_EQ(group->getNumPlaylists(), 1);
    opens = true;
    EXPECT_TRUE(loader.ejectDiscOfPlaylist(group->getPlaylist(0)));
    EXPECT_EQ(group->getNumPlaylists(), 0);
    EXPECT_EQ(trays, (std::vector<std::string>{drive, drive}));
}

// A disc caught half gone (the sheet read as its files are moved out, as a
// burn's eject does) is not called unplayable; a damaged sheet that stays is,
// once.
TEST_F(DiscTest, OnlyARefusalThatHoldsAMomentLaterIsSaid) {
    Lumivex::DiscLoader loader(*library_, Lumivex::DiscOpenManager([this] { return drives_; }));
    std::vector<std::string> heard;
    loader.setRefusalListener([&](const auto& disc) { heard.push_back(disc.refusal); });
    const std::filesystem::path drive = file("drive");
    std::filesystem::create_directories(drive);
    std::ofstream((drive / "disc.cue").string()) << "not a sheet\n";

    int scans = 0;
    Lumivex::DiscLoader leaving(*library_, Lumivex::DiscOpenManager([&] {
        if (++scans == 2) std::filesystem::remove(drive / "disc.cue");
        return std::vector<std::string>{drive.string()};
    }));
    leaving.setRefusalListener([&](const auto& disc) { heard.push_back(disc.refusal); });
    leaving.rescanNow();
    EXPECT_EQ(scans, 2);
    EXPECT_TRUE(heard.empty()) << heard.front();

    std::ofstream((drive / "disc.cue").string()) << "not a sheet\n";
    drives_ = {drive.string()};
    loader.rescanNow();
    loader.rescanNow();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].find("\"disc.cue\" is no CUE sheet"), std::string::npos) << heard[0];
    EXPECT_EQ(library_->getDiscGroup()->getNumPlaylists(), 0);
}

// A disc that gives no song is said with its type and what it lacks, once,
// and makes no playlist; another such disc in its place is said again; once
// it gives songs (a readable file put in) it loads; a shown disc that stops
// giving songs loses its playlist.
TEST_F(DiscTest, ADiscThatGivesNoSongsIsSaidInsteadOfAnEmptyPlaylist) {
    const auto sheet = [&](const std::string& drive, const std::string& image, const std::string& mode) {
        std::filesystem::create_directories(file(drive));
        audiotest::WriteBytes(file(drive + "/" + image).string(), std::vector<uint8_t>(150 * 2352, 0));
        std::ofstream(file(drive + "/disc.cue").string())
            << "FILE \"" << image << "\" BINARY\n  TRACK 01 " << mode << "\n    INDEX 01 00:00:00\n";
    };
    std::filesystem::create_directories(file("one/DSD_DISC"));
    std::filesystem::create_directories(file("two/DSD_DISC/b"));
    std::ofstream(file("one/DSD_DISC/01 Broken.dsf")) << "DSD and nothing else";
    std::ofstream(file("two/DSD_DISC/a.dsf")) << "DSD";
    std::ofstream(file("two/DSD_DISC/b/c.dsf"));
    sheet("data", "disc.bin", "MODE1/2352");    // read by libcdio
    sheet("data2", "tracks.img", "MODE2/2352");  // read in place
    // One unreadable file among readable ones is passed over.
    ASSERT_TRUE(makeDsf(file("mixed/DSD_DISC/good.dsf").string(), "Good"));
    std::ofstream(file("mixed/DSD_DISC/bad.dsf")) << "DSD";

    Lumivex::DiscLoader loader(*library_, Lumivex::DiscOpenManager([this] { return drives_; }));
    std::map<std::string, std::string> heard;
    loader.setRefusalListener([&](const Lumivex::DiscOpenManager::DiscInfo& disc) {
        EXPECT_TRUE(heard.emplace(std::filesystem::path(disc.drivePath).filename().string(),
                                  disc.discTypeKey + ": " + disc.refusal)
                        .second)
            << "said twice: " << disc.drivePath;
    });
    for (const char* drive : {"one", "two", "data", "data2", "mixed"}) drives_.push_back(file(drive).string());
    loader.rescanNow();
    loader.rescanNow();
    EXPECT_EQ(heard, (std::map<std::string, std::string>{
                         {"one", "DiscOpen_DiscType_DsdDisc: its DSF file \"DSD_DISC/01 Broken.dsf\" cannot be read"},
                         {"two", "DiscOpen_DiscType_DsdDisc: none of the 2 DSF files in its folder \"DSD_DISC\" can be read"},
                         {"data", "DiscOpen_DiscType_AudioCD: the disc image \"disc.cue\" holds only data tracks, no audio track"},
                         {"data2", "DiscOpen_DiscType_AudioCD: the disc image \"disc.cue\" holds only data tracks, no audio track"},
                     }));
    auto* group = library_->getDiscGroup();
    ASSERT_EQ(group->getNumPlaylists(), 1);
    EXPECT_EQ(group->getPlaylist(group->findPlaylistIndex("mixed"))->countRows(), 1u);
    EXPECT_EQ(getParameter("SongListControl/NumOfDiskPlayList"), 1);

    // Another unplayable disc in the same drive is said again.
    heard.clear();
    std::filesystem::create_directories(file("data/DSD_DISC"));
    std::ofstream(file("data/DSD_DISC/x.dsf")) << "DSD";
    ASSERT_TRUE(makeDsf(file("one/DSD_DISC/02 Fine.dsf").string(), "Fine"));
    loader.rescanNow();
    EXPECT_EQ(heard, (std::map<std::string, std::string>{
                         {"data", "DiscOpen_DiscType_DsdDisc: its DSF file \"DSD_DISC/x.dsf\" cannot be read"}}));
    EXPECT_EQ(group->getNumPlaylists(), 2);
    ASSERT_GE(group->findPlaylistIndex("one"), 0);
    EXPECT_EQ(group->getPlaylist(group->findPlaylistIndex("one"))->countRows(), 1u);

    // A shown disc that no longer gives songs loses its playlist and is said.
    heard.clear();
    std::ofstream(file("mixed/DSD_DISC/good.dsf")) << "DSD";
    loader.rescanNow();
    EXPECT_EQ(heard, (std::map<std::string, std::string>{
                         {"mixed", "DiscOpen_DiscType_DsdDisc: none of the 2 DSF files in its folder \"DSD_DISC\" can be read"}}));
    EXPECT_EQ(group->findPlaylistIndex("mixed"), -1);
    EXPECT_EQ(getParameter("SongListControl/NumOfDiskPlayList"), 1);
}

// Discs that give nothing, each said once with its reason: an empty
// "DSD_DISC", one without DSF files, a DSF cut short of any sound (no 0:00
// song); another disc that fails for the same reason, put in under the same
// name before a scan saw the drive empty, is said again.
TEST_F(DiscTest, EveryDiscThatGivesNothingIsSaidAlsoWhenSwappedWithinAScan) {
    std::filesystem::create_directories(file("empty/DSD_DISC"));
    std::filesystem::create_directories(file("nodsf/DSD_DISC"));
    std::ofstream(file("nodsf/DSD_DISC/notes.txt")) << "no sound here";
    ASSERT_TRUE(makeDsf(file("cut/DSD_DISC/01 Cut.dsf").string(), "Cut"));
    std::filesystem::resize_file(file("cut/DSD_DISC/01 Cut.dsf"), 200);
    std::filesystem::create_directories(file("sheet"));
    std::ofstream(file("sheet/disc.cue").string()) << "first garbage\n";
    Lumivex::DiscLoader loader(*library_, Lumivex::DiscOpenManager([this] { return drives_; }));
    std::vector<std::pair<std::string, std::string>> heard;
    loader.setRefusalListener([&](const Lumivex::DiscOpenManager::DiscInfo& disc) {
        heard.emplace_back(std::filesystem::path(disc.drivePath).filename().string(), disc.refusal);
    });
    for (const char* drive : {"empty", "nodsf", "cut", "sheet"}) drives_.push_back(file(drive).string());
    loader.rescanNow();
    loader.rescanNow();
    const std::string garbage = "the disc image \"disc.cue\" is no CUE sheet that can be read";
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{
                         {"empty", "its folder \"DSD_DISC\" is empty"},
                         {"nodsf", "its folder \"DSD_DISC\" holds no DSF file"},
                         {"cut", "its DSF file \"DSD_DISC/01 Cut.dsf\" is too short to hold any sound"},
                         {"sheet", garbage}}));
    EXPECT_EQ(library_->getDiscGroup()->getNumPlaylists(), 0);
    EXPECT_EQ(loader.unplayableDrives().size(), 4u);
    EXPECT_FALSE(Lumivex::DSDDiscReader(file("cut").string()).next());

    // Another garbage sheet in its place, between two scans.
    heard.clear();
    std::filesystem::remove(file("sheet/disc.cue"));
    std::ofstream(file("sheet/disc.cue").string()) << "second garbage\n";
    loader.rescanNow();
    loader.rescanNow();
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{{"sheet", garbage}}));

    // An unplayable disc is ejected like any other; one that stays in is not said again.
    heard.clear();
    EXPECT_TRUE(loader.eject(file("cut").string()));
    loader.rescanNow();
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(loader.unplayableDrives().size(), 3u);
}

// A CD track follows its disc: moved to another drive (or stored without a
// drive at all), its source is pointed at the drive that holds the disc now,
// found by the disc's identity; a disc that is nowhere leaves it as it was.
TEST_F(DiscTest, ACdTrackIsRelinkedToTheDriveThatHoldsItsDiscNow) {
    makeCdImage(file("first"));
    std::filesystem::create_directories(file("second"));
    Lumivex::AudioCDTrackReader disc(file("first").string());
    ASSERT_EQ(disc.getTrackCount(), 2);
    disc.next();
    const auto track = disc.next();
    ASSERT_TRUE(track);
    Lumivex::CPlaylistSong stored;
    stored.CopyFrom(track->song);
    const int32_t identity = stored.GetSection(0)->GetTrack(0)->GetFile(0)->GetMediaUniqueId();
    ASSERT_NE(identity, 0);
    Lumivex::DiscTable::setDriveLister([this] { return drives_; });
    drives_ = {file("first").string(), file("second").string()};

    // Where it was: nothing to relink.
    Lumivex::CPlaylistSong song;
    song.CopyFrom(stored);
    EXPECT_FALSE(Lumivex::DiscTable::relink(song));
    // Moved into the second drive.
    for (const std::string name : {"disc.bin", "disc.cue"})
        std::filesystem::rename(file("first/" + name), file("second/" + name));
    for (const std::string& path : {file("first").string(), std::string()}) {
        song.CopyFrom(stored);
        song.GetSection(0)->GetTrack(0)->GetFile(0)->FilePath = path;
        ASSERT_TRUE(Lumivex::DiscTable::relink(song)) << path;
        const auto* source = song.GetSection(0)->GetTrack(0)->GetFile(0);
        EXPECT_EQ(source->GetPath(), file("second").string());
        EXPECT_EQ(source->GetStartSample(), 75 * 588);
        EXPECT_EQ(source->GetMediaUniqueId(), identity);
        Lumivex::CSongRead reader;
        ASSERT_TRUE(reader.OpenSong(song));
        EXPECT_EQ(reader.GetLength(), 75 * 588);
    }
    // Taken out of every drive: the table is read again, and nothing is found.
    std::filesystem::remove(file("second/disc.cue"));
    song.CopyFrom(stored);
    EXPECT_FALSE(Lumivex::DiscTable::relink(song));
    EXPECT_EQ(song.GetSection(0)->GetTrack(0)->GetFile(0)->GetPath(), file("first").string());
    Lumivex::DiscTable::setDriveLister({});
}

TEST_F(DiscTest, TheLoaderThreadScansWhenMediaChange) {
    ASSERT_TRUE(makeDsf(file("dsd/DSD_DISC/one.dsf").string(), "One"));
    drives_ = {file("dsd").string()};
    Lumivex::DiscLoader loader(*library_, Lumivex::DiscOpenManager([this] { return drives_; }));
    loader.start();
    // The scan's result is applied on the message thread: this test's thread.
    suite_test::pumpUntil([&] { return library_->getDiscGroup()->getNumPlaylists() != 0; });
    EXPECT_EQ(library_->getDiscGroup()->getNumPlaylists(), 1);
}

}  // namespace
