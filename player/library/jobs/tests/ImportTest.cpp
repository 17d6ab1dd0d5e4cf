// A folder of real files imported through the manager: accepted formats,
// refused ones counted, companions skipped, song lists read, and the
// ReplayGain queued by the import measured and stored.
#include <player/library/jobs/ImportJob.h>
#include <player/library/jobs/ItunesImport.h>
#include <player/library/jobs/ReplayGainJob.h>
#include <player/library/jobs/TrackInfo.h>
#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/Waveform.h>

#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/songedit/CQRProject.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>
#include <player/library/PlayerWait.h>
#include <player/library/PlaylistManager.h>

#include "../../tests/LibraryTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <suite_wait.h>

namespace {

using namespace librarytest;

std::vector<int16_t> tone(uint32_t frames, uint16_t channels, double amplitude, uint32_t rate) {
    std::vector<int16_t> samples(size_t{frames} * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c)
            samples[size_t{i} * channels + c] =
                static_cast<int16_t>(amplitude * 32767 * std::sin(2 * M_PI * 1000.0 * i / rate));
    return samples;
}

bool makeImportDsf(const std::string& path) {
    std::unique_ptr<CAudioFileWriteBase> writer(
        Lumivex::CreateExtendedAudioFileWriteObject(path.c_str(), "DSF", 2822400, 1, 2, 0));
    if (!writer) return false;
    std::vector<uint8_t> left(4096, 0x69), right(4096, 0x96);
    uint8_t* channels[2] = {left.data(), right.data()};
    for (int i = 0; i < 8; ++i)
        if (writer->WriteDsd(channels, 4096 * 8) == 0) return false;
    return writer->Close() == 0;
}

class ImportTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (!audiotest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
        library_ = std::make_unique<Lumivex::PlaylistManager>((folder_ / "data").string());
        ASSERT_TRUE(library_->openDatabases());
        library_->setHost(&host_);
        waveforms_ = std::make_unique<Lumivex::WaveformRepository>((folder_ / "data").string());
        manager_ = std::make_unique<Lumivex::ImportManager>(*library_, *waveforms_);
    }
    void TearDown() override {
        manager_.reset();
        library_.reset();
        LibraryTest::TearDown();
    }
    bool make(const std::string& name, uint32_t rate, uint16_t channels, const std::string& args, double level = 0.5) {
        std::filesystem::create_directories(file("in"));
        return audiotest::MakeWithFfmpeg(file("in/" + name).string(), tone(rate / 10, channels, level, rate), rate,
                                         channels, args);
    }
    // The analysis queued by an import ends within the bound.
    bool analysisDone() {
        suite_test::waitUntil([&] { return !manager_->isBusy(); }, suite_test::kEventBound, std::chrono::milliseconds(10));
        return !manager_->isBusy();
    }
    std::vector<LumivexPlaylistRecord> songs() {
        std::vector<LumivexPlaylistRecord> rows;
        library_->getLibraryGroupPlaylist(0)->selectPage(rows, 1000, 0);
        return rows;
    }

    librarytest::IdleHost host_;
    std::unique_ptr<Lumivex::PlaylistManager> library_;
    std::unique_ptr<Lumivex::WaveformRepository> waveforms_;
    std::unique_ptr<Lumivex::ImportManager> manager_;
};

TEST_F(ImportTest, TheReportListenerHearsWhatEachImportLeftOut) {
    ASSERT_TRUE(make("a.wav", 44100, 2, "-c:a pcm_s16le"));
    std::ofstream(file("in/empty.wav")).flush();
    std::mutex lock;
    std::vector<Lumivex::ImportReport> heard;
    manager_->setReportListener([&](const Lumivex::ImportReport& report) {
        std::lock_guard hold(lock);
        heard.push_back(report);
    });
    const auto ticket = manager_->importFiles({file("in/a.wav").string(), file("in/empty.wav").string()});
    ASSERT_NE(ticket, 0u);
    ASSERT_TRUE(manager_->waitForImport(ticket, 60000));
    manager_->setReportListener({});
    std::lock_guard hold(lock);
    ASSERT_EQ(heard.size(), 1u) << "told once, before the import counts as finished";
    EXPECT_EQ(heard[0].refusedFiles, std::vector<std::string>{file("in/empty.wav").string()});
    EXPECT_EQ(heard[0].songsWritten, 1);
    EXPECT_FALSE(heard[0].libraryWriteFailed);
}

// A folder or disc that gives no song is named with the reason: an empty
// folder, one of files no reader takes, a DSD disc whose files are damaged.
TEST_F(ImportTest, FoldersAndDiscsThatGiveNoSongSayWhy) {
    std::filesystem::create_directories(file("empty"));
    std::filesystem::create_directories(file("notes"));
    std::ofstream(file("notes/readme.txt")) << "no music";
    std::filesystem::create_directories(file("disc/DSD_DISC"));
    std::ofstream(file("disc/DSD_DISC/01 Broken.dsf")) << "DSD not really";
    ASSERT_TRUE(make("a.wav", 44100, 2, "-c:a pcm_s16le"));
    using Reasons = std::vector<std::pair<std::string, std::string>>;
    const struct {
        std::vector<std::string> paths;
        Reasons reasons;
    } cases[] = {
        {{file("empty").string(), file("notes").string(), file("disc").string()},
         {{"Import_DiscUnreadable", file("disc").string()},  // folders in name order
          {"Import_FolderEmpty", file("empty").string()},
          {"Import_FolderEmpty", file("notes").string()}}},
        {{file("in").string()}, {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(manager_->waitForImport(manager_->importFiles(c.paths), 60000));
        const auto report = manager_->getLastImportReport();
        EXPECT_EQ(report.emptySources, c.reasons) << c.paths.front();
        EXPECT_FALSE(report.stopped);
    }
}

// A disc image's sheet imported by itself gives the disc's tracks, as its
// folder does (not one song of the whole disc); each track's source names
// the sheet, its range on the disc and the disc's identity.
TEST_F(ImportTest, ASheetImportedItselfGivesItsTracksAsItsFolderDoes) {
    ASSERT_TRUE(make("disc.wav", 44100, 2, "-c:a pcm_s16le"));  // 0.1 s: 4410 frames
    std::ofstream(file("in/disc.cue")) << "TITLE \"Sheet Album\"\nFILE \"disc.wav\" WAVE\n"
                                          "  TRACK 01 AUDIO\n    TITLE \"Morning\"\n    INDEX 01 00:00:00\n"
                                          "  TRACK 02 AUDIO\n    TITLE \"Evening\"\n    INDEX 01 00:00:04\n";
    ASSERT_TRUE(manager_->waitForImport(manager_->importFiles({file("in/disc.cue").string()}), 60000));
    EXPECT_TRUE(manager_->getLastImportReport().refusedFiles.empty());
    auto rows = songs();
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.Title > b.Title; });
    ASSERT_EQ(rows.size(), 2u);
    const int64_t starts[] = {0, 4 * 588};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i].Title, i == 0 ? "Morning" : "Evening");
        EXPECT_EQ(rows[i].FileFormat, "CD");
        EXPECT_EQ(rows[i].Album, "Sheet Album");
        EXPECT_EQ(rows[i].Markers, "");
        Lumivex::CPlaylistSong song;
        ASSERT_TRUE(Lumivex::loadFileInfoXml(song, rows[i].FilePaths));
        const auto* source = song.GetSection(0)->GetTrack(0)->GetFile(0);
        EXPECT_EQ(source->GetPath(), file("in/disc.cue").string());
        EXPECT_EQ(source->GetStartSample(), starts[i]);
        EXPECT_GT(source->GetStopSample(), source->GetStartSample() + 1000);
        EXPECT_NE(source->GetMediaUniqueId(), 0);
    }
}

// File names are stored as the file system names them: bytes that are not
// UTF-8, a line break and a division slash come back byte for byte when the
// song's file is looked up, and the file is found there. A name without
// them is stored as before.
TEST_F(ImportTest, NamesThatAreNotPlainUtf8AreStoredAsTheFileSystemNamesThem) {
    ASSERT_TRUE(make("plain 100%.wav", 44100, 2, "-c:a pcm_s16le"));
    const std::vector<std::string> names{"bad\xff\xfe" "name.wav", "line\nbreak.wav", "a\xe2\x88\x95" "b.wav"};
    for (const auto& name : names) std::filesystem::copy_file(file("in/plain 100%.wav"), file("in/" + name));
    const auto ticket = manager_->importFiles({file("in").string()});
    ASSERT_NE(ticket, 0u);
    ASSERT_TRUE(manager_->waitForImport(ticket, 60000));
    std::set<std::string> stored;
    for (const auto& row : songs()) {
        Lumivex::CPlaylistSong song;
        EXPECT_TRUE(Lumivex::loadFileInfoXml(song, row.FilePaths)) << row.FilePaths;  // the file is found
        ASSERT_GT(song.GetSectionCount(), 0);
        stored.insert(song.GetSection(0)->GetTrack(0)->GetFile(0)->FilePath);
        // Only names that XML text cannot carry as they are are escaped.
        const bool escaped = row.FilePaths.find("name.wav") != std::string::npos ||
                             row.FilePaths.find("break.wav") != std::string::npos;
        EXPECT_EQ(row.FilePaths.find("encoding=\"escaped\"") != std::string::npos, escaped) << row.FilePaths;
    }
    std::set<std::string> expected{file("in/plain 100%.wav").string()};
    for (const auto& name : names) expected.insert(file("in/" + name).string());
    EXPECT_EQ(stored, expected);
}

TEST_F(ImportTest, FolderOfMixedFilesImportsWhatIsAcceptedOnce) {
    std::filesystem::create_directories(file("in/DSD_DISC"));
    ASSERT_TRUE(make("a.wav", 44100, 2, "-c:a pcm_s16le"));
    ASSERT_TRUE(make("._a.wav", 44100, 2, "-c:a pcm_s16le"));  // a companion beside a.wav
    ASSERT_TRUE(make("b.flac", 48000, 2, "-metadata album=Night -metadata title=B"));
    ASSERT_TRUE(make("b2.flac", 48000, 2, "-metadata album=Night -metadata title=B2", 0.1));
    // Another format: another album for ReplayGain, though the album text is the same.
    ASSERT_TRUE(make("c.mp3", 44100, 2, "-c:a libmp3lame -metadata album=Night -metadata title=C"));
    ASSERT_TRUE(make("listed.wav", 44100, 1, "-c:a pcm_s16le", 0.25));
    ASSERT_TRUE(make("low.wav", 22050, 2, "-c:a pcm_s16le"));
    ASSERT_TRUE(make("eight.wav", 44100, 8, "-c:a pcm_s16le"));
    ASSERT_TRUE(make("x.mp2", 44100, 2, "-c:a mp2"));
    ASSERT_TRUE(makeImportDsf(file("in/DSD_DISC/d.dsf").string()));
    std::ofstream(file("in/list.lxsl")) << "<LumivexProject version=\"1.0\"><Track><Name>L</Name><TextData>"
                                           "<Title>Listed</Title></TextData><DataSpec><Bit>16</Bit><SampleRate>44100"
                                           "</SampleRate><Format>WAV</Format><Channels>1</Channels></DataSpec>"
                                           "<Control/><FileInfo><File><FilePath option=\"relative\">listed.wav"
                                           "</FilePath><StopSample>-1</StopSample></File></FileInfo></Track>"
                                           "</LumivexProject>";

    const auto ticket = manager_->importFiles({file("in").string()});
    ASSERT_NE(ticket, 0u);
    ASSERT_TRUE(manager_->waitForImport(ticket, 60000));
    const auto report = manager_->getLastImportReport();
    auto refused = report.refusedFiles;
    for (auto& path : refused) path = std::filesystem::path(path).filename().string();
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, (std::vector<std::string>{"eight.wav", "low.wav", "x.mp2"}));
    // a, b, b2, c, d, listed.wav on its own and listed.wav through the song list.
    EXPECT_EQ(report.songsWritten, 7);
    ASSERT_TRUE(analysisDone());

    auto rows = songs();
    ASSERT_EQ(rows.size(), 7u);
    int dsf = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Title);
        dsf += row.FileFormat == "DSF";
        EXPECT_EQ(row.FilePaths.find("._a.wav"), std::string::npos);
        // Every song was measured; the album's two share their album values.
        ASSERT_TRUE(row.TitleReplayGain && row.AlbumReplayGain && row.TitlePeakLevel && row.AlbumPeakLevel);
        if (row.FileFormat != "FLAC") {
            EXPECT_EQ(*row.AlbumReplayGain, *row.TitleReplayGain);
            EXPECT_EQ(*row.AlbumPeakLevel, *row.TitlePeakLevel);
        }
    }
    EXPECT_EQ(dsf, 1);
    std::vector<float> albumGains;
    for (const auto& row : rows)
        if (row.FileFormat == "FLAC") {
            albumGains.push_back(*row.AlbumReplayGain);
            // The quiet one takes the album's (the loud one's) level.
            if (row.Title == "B2") {
                EXPECT_GT(*row.TitleReplayGain - *row.AlbumReplayGain, 10.0f);
            }
        }
    ASSERT_EQ(albumGains.size(), 2u);
    EXPECT_EQ(albumGains[0], albumGains[1]);

    // The same folder again adds nothing.
    const auto again = manager_->importFiles({file("in").string()});
    ASSERT_TRUE(manager_->waitForImport(again, 60000));
    ASSERT_TRUE(analysisDone());
    EXPECT_EQ(songs().size(), 7u);
}

// Importing a folder again skips files that are unchanged since they were
// imported; a rewritten file, and one whose song left the library, are read
// again and come in as before.
// A folder's files come in by name ignoring case as JUCE compares them
// (upper-case letters, so "_" after the letters), non-ASCII names included.
TEST_F(ImportTest, AFoldersFilesComeInByNameIgnoringCase) {
    for (const char* name : {"b.wav", "_c.wav", "\xC3\xA9.wav", "A.wav"})
        ASSERT_TRUE(make(name, 44100, 1, "-c:a pcm_s16le"));
    const auto ticket = manager_->importFiles({file("in").string()});
    ASSERT_TRUE(manager_->waitForImport(ticket, 60000));
    auto rows = songs();
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.Id < y.Id; });
    std::vector<std::string> titles;
    for (const auto& row : rows) titles.push_back(row.Title);
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "b", "_c", "\xC3\xA9"}));
}

TEST_F(ImportTest, AFolderImportedAgainReadsOnlyFilesThatChangedOrLeftTheLibrary) {
    ASSERT_TRUE(make("a.wav", 44100, 2, "-c:a pcm_s16le -metadata album=Day"));
    ASSERT_TRUE(make("b.wav", 44100, 2, "-c:a pcm_s16le"));
    auto importFolder = [&] {
        const auto ticket = manager_->importFiles({file("in").string()});
        EXPECT_TRUE(manager_->waitForImport(ticket, 60000));
        EXPECT_TRUE(analysisDone());
        return manager_->getLastImportReport();
    };
    auto byTitle = [&](const std::string& title) {
        std::vector<LumivexPlaylistRecord> found;
        for (const auto& row : songs())
            if (row.Title == title) found.push_back(row);
        return found;
    };
    ASSERT_EQ(importFolder().songsWritten, 2);
    const auto first = songs();
    ASSERT_EQ(first.size(), 2u);

    // Unchanged: the same rows, counted as written as before.
    const auto again = importFolder();
    EXPECT_EQ(again.songsWritten, 2);
    EXPECT_TRUE(again.refusedFiles.empty());
    const auto second = songs();
    ASSERT_EQ(second.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(second[i].FilePaths, first[i].FilePaths);

    // b rewritten twice as long: its new content is a new song, as on a first import.
    ASSERT_TRUE(audiotest::MakeWithFfmpeg(file("in/b.wav").string(), tone(44100 / 5, 2, 0.5, 44100), 44100, 2,
                                          "-c:a pcm_s16le"));
    EXPECT_EQ(importFolder().songsWritten, 2);
    const auto bs = byTitle("b");
    ASSERT_EQ(bs.size(), 2u);
    EXPECT_NE(bs[0].FilePaths, bs[1].FilePaths);

    // a removed from the library: read again, it comes back.
    ASSERT_TRUE(library_->removeSongsFromLibrary({byTitle("a").at(0).SongID}));
    ASSERT_TRUE(byTitle("a").empty());
    EXPECT_EQ(importFolder().songsWritten, 2);
    const auto as = byTitle("a");
    ASSERT_EQ(as.size(), 1u);
    EXPECT_EQ(as[0].Album, "Day");
    EXPECT_EQ(songs().size(), 3u);
}

// The files under a folder with their sizes and modification times; not the
// databases' shared-memory index files, which readers change too.
std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> fileStates(
    const std::filesystem::path& folder) {
    std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> states;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() != ".db-shm")
            states[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
    return states;
}

// A folder imported again, after one change at a time: an unchanged file
// whose song and analysis are stored costs nothing (no file under the
// library's folder changes); a touched file is read again; a song whose
// ReplayGain or overview went missing gets it again, and a song of an album
// is measured with the whole album.
TEST_F(ImportTest, AFolderImportedAgainWorksOnlyForFilesThatChangedOrLackTheirAnalysis) {
    ASSERT_TRUE(make("same.wav", 44100, 2, "-c:a pcm_s16le"));
    ASSERT_TRUE(make("touched.wav", 44100, 2, "-c:a pcm_s16le", 0.3));
    ASSERT_TRUE(make("nogain.wav", 44100, 2, "-c:a pcm_s16le", 0.2));
    ASSERT_TRUE(make("nooverview.wav", 44100, 1, "-c:a pcm_s16le"));
    ASSERT_TRUE(make("loud.flac", 48000, 2, "-metadata album=Night"));
    ASSERT_TRUE(make("quiet.flac", 48000, 2, "-metadata album=Night", 0.1));
    constexpr int kSongs = 6;
    auto importFolder = [&] {
        const auto ticket = manager_->importFiles({file("in").string()});
        EXPECT_TRUE(manager_->waitForImport(ticket, 60000));
        EXPECT_TRUE(analysisDone());
        return manager_->getLastImportReport();
    };
    auto row = [&](const std::string& title) {
        for (const auto& song : songs())
            if (song.Title == title) return song;
        ADD_FAILURE() << "no song " << title;
        return LumivexPlaylistRecord{};
    };
    const auto libraryFile = folder_ / "data" / "Lumivex.db";
    const auto overviewList = folder_ / "data" / "waveform" / "LumivexWaveform.db";
    auto overviewOf = [&](const std::string& name) {
        LumivexWaveformListRecord overview;
        EXPECT_TRUE(waveforms_->getRecordById(waveforms_->getWaveformId(file("in/" + name).string()), overview));
        return overview;
    };
    ASSERT_EQ(importFolder().songsWritten, kSongs);
    const auto first = songs();
    ASSERT_EQ(first.size(), size_t{kSongs});
    for (const auto& song : first) ASSERT_TRUE(song.TitleReplayGain && song.AlbumReplayGain) << song.Title;
    const float albumGain = *row("loud").AlbumReplayGain;
    ASSERT_GT(*row("quiet").TitleReplayGain - albumGain, 10.0f);

    struct Case {
        const char* what;
        std::function<void()> change;
        int unchanged;
        std::function<void()> check;
    };
    const std::string touched = file("in/touched.wav").string();
    const std::vector<Case> cases = {
        {"unchanged", [] {}, kSongs, [] {}},
        {"touched",
         [&] {
             std::filesystem::last_write_time(touched,
                                              std::filesystem::last_write_time(touched) + std::chrono::seconds(5));
             ASSERT_FALSE(manager_->findImportedFile(touched, *Lumivex::ImportManager::stampOf(touched)));
         },
         kSongs - 1,
         [&] {
             // Read again: remembered with its new stamp (still the same song, below).
             EXPECT_TRUE(manager_->findImportedFile(touched, *Lumivex::ImportManager::stampOf(touched)));
         }},
        {"ReplayGain missing",
         [&] { sqliteShell(libraryFile, "UPDATE Library SET TitleReplayGain = '' WHERE Title = 'nogain';"); },
         kSongs - 1,
         [&] {
             const auto song = row("nogain");
             ASSERT_TRUE(song.TitleReplayGain);
             for (const auto& before : first) {
                 if (before.Title == "nogain") {
                     EXPECT_EQ(*song.TitleReplayGain, *before.TitleReplayGain);
                 }
             }
         }},
        {"an album song's ReplayGain missing",
         [&] {
             sqliteShell(libraryFile, "UPDATE Library SET TitleReplayGain = '', TitlePeakLevel = '', AlbumReplayGain = "
                                      "'', AlbumPeakLevel = '' WHERE Title = 'quiet';");
         },
         kSongs - 1,  // loud is unchanged but measured with its album
         [&] {
             // Measured with the loud song, the quiet one takes the album's level again.
             ASSERT_TRUE(row("quiet").AlbumReplayGain);
             EXPECT_EQ(*row("quiet").AlbumReplayGain, albumGain);
             EXPECT_EQ(*row("loud").AlbumReplayGain, albumGain);
         }},
        {"overview not made",
         [&] {
             const auto overview = overviewOf("nooverview.wav");
             sqliteShell(overviewList, "UPDATE AllWaveforms SET WaveformFileStatus = 0 WHERE Id = " +
                                           std::to_string(overview.Id) + ";");
             std::filesystem::remove(waveforms_->getBaseName(overview.Id) + ".ch1.waveform");
         },
         kSongs - 1,
         [&] {
             const auto overview = overviewOf("nooverview.wav");
             EXPECT_EQ(overview.WaveformFileStatus, Lumivex::WaveformRepository::kReady);
             EXPECT_TRUE(std::filesystem::is_regular_file(waveforms_->getBaseName(overview.Id) + ".ch1.waveform"));
         }},
        {"overview row gone",
         [&] {
             sqliteShell(overviewList, "DELETE FROM AllWaveforms WHERE Id = " +
                                           std::to_string(overviewOf("same.wav").Id) + ";");
         },
         kSongs - 1,
         [&] { EXPECT_EQ(overviewOf("same.wav").WaveformFileStatus, Lumivex::WaveformRepository::kReady); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const auto before = fileStates(folder_ / "data");
        const auto report = importFolder();
        EXPECT_EQ(report.songsWritten, kSongs);
        EXPECT_EQ(report.songsUnchanged, c.unchanged);
        EXPECT_TRUE(report.refusedFiles.empty());
        if (c.unchanged == kSongs) {
            EXPECT_EQ(fileStates(folder_ / "data"), before);
        }
        c.check();
        const auto now = songs();
        ASSERT_EQ(now.size(), size_t{kSongs});
        for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i].Id, first[i].Id);
    }
    // Everything settled again: a last import does nothing.
    EXPECT_EQ(importFolder().songsUnchanged, kSongs);
}

// The stamps that let unchanged files be skipped outlive a restart, in a
// file of their own: the library's tables stay as they are. Whatever changed
// while the program was stopped is read again: a file's size, its time, a
// file replaced by another, a song row that another program removed, and a
// song whose SongID another program gave to another row. Removing songs
// removes their stamps.
TEST_F(ImportTest, AfterARestartAFolderImportedAgainReadsOnlyWhatChangedMeanwhile) {
    const std::vector<std::string> names{"same.wav", "grown.wav", "touched.wav", "replaced.wav", "rowgone.wav",
                                         "renumbered.wav"};
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(make(names[i], 44100, 2, "-c:a pcm_s16le", 0.1 + 0.1 * static_cast<double>(i)));
    const auto data = folder_ / "data";
    const auto libraryFile = data / "Lumivex.db";
    const auto stampFile = data / Lumivex::ImportStampStore::kFileName;
    auto importFolder = [&] {
        const auto ticket = manager_->importFiles({file("in").string()});
        EXPECT_TRUE(manager_->waitForImport(ticket, 60000));
        EXPECT_TRUE(analysisDone());
        return manager_->getLastImportReport();
    };
    auto restart = [&] {
        manager_.reset();
        waveforms_.reset();
        library_.reset();
        library_ = std::make_unique<Lumivex::PlaylistManager>(data.string());
        ASSERT_TRUE(library_->openDatabases());
        library_->setHost(&host_);
        waveforms_ = std::make_unique<Lumivex::WaveformRepository>(data.string());
        manager_ = std::make_unique<Lumivex::ImportManager>(*library_, *waveforms_);
    };
    auto known = [&](const std::string& name) {
        const std::string path = file("in/" + name).string();
        return manager_->findImportedFile(path, *Lumivex::ImportManager::stampOf(path)).has_value();
    };
    // (Triggers set aside and back during a write come back in another place of the list.)
    const std::string schema = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name;";
    const auto schemaBefore = sqliteShell(libraryFile, schema);
    ASSERT_EQ(importFolder().songsWritten, static_cast<int>(names.size()));
    const auto first = songs();

    // Nothing changed: nothing is read or written.
    restart();
    auto before = fileStates(data);
    auto report = importFolder();
    EXPECT_EQ(report.songsUnchanged, static_cast<int>(names.size()));
    EXPECT_EQ(fileStates(data), before);

    // Changes while the program is stopped.
    manager_.reset();
    waveforms_.reset();
    library_.reset();
    {
        std::ofstream(file("in/grown.wav"), std::ios::binary | std::ios::app) << std::string(64, '\0');
        const auto touched = file("in/touched.wav");
        std::filesystem::last_write_time(touched, std::filesystem::last_write_time(touched) + std::chrono::seconds(5));
        std::filesystem::copy_file(file("in/replaced.wav"), file("in/replaced.tmp"));
        std::filesystem::rename(file("in/replaced.tmp"), file("in/replaced.wav"));
        // Another program removes a song and gives its SongID to another.
        sqliteShell(libraryFile, "UPDATE Library SET SongID = (SELECT SongID FROM Library WHERE Title = 'rowgone') "
                                 "WHERE Title = 'renumbered'; DELETE FROM Library WHERE Title = 'rowgone';");
    }
    restart();
    for (const char* changed : {"grown.wav", "touched.wav", "replaced.wav"}) EXPECT_FALSE(known(changed)) << changed;
    // Their stamps still match: only their rows say that they must be read.
    for (const char* stale : {"same.wav", "rowgone.wav", "renumbered.wav"}) EXPECT_TRUE(known(stale)) << stale;
    report = importFolder();
    EXPECT_EQ(report.songsWritten, static_cast<int>(names.size()));
    EXPECT_EQ(report.songsUnchanged, 1);
    EXPECT_TRUE(report.refusedFiles.empty());
    const auto now = songs();
    ASSERT_EQ(now.size(), names.size());
    for (const auto& song : now) EXPECT_TRUE(song.TitleReplayGain) << song.Title;
    for (const auto& name : names) EXPECT_TRUE(known(name)) << name;

    // Settled: after another restart all are skipped again.
    restart();
    EXPECT_EQ(importFolder().songsUnchanged, static_cast<int>(names.size()));

    // Removing a song removes its stamp; imported again, it is read.
    const auto same = std::find_if(now.begin(), now.end(), [](const auto& song) { return song.Title == "same"; });
    ASSERT_NE(same, now.end());
    const std::string countSame =
        "SELECT COUNT(*) FROM ImportStamps WHERE Path = '" + file("in/same.wav").string() + "';";
    EXPECT_EQ(sqliteShell(stampFile, countSame), "1\n");
    ASSERT_TRUE(library_->removeSongsFromLibrary({same->SongID}));
    EXPECT_EQ(sqliteShell(stampFile, countSame), "0\n");
    restart();
    EXPECT_FALSE(known("same.wav"));
    EXPECT_EQ(importFolder().songsUnchanged, static_cast<int>(names.size()) - 1);

    // The library's own file keeps exactly the tables and columns it had;
    // the stamps are only in their own private file.
    EXPECT_EQ(sqliteShell(libraryFile, schema), schemaBefore);
    EXPECT_EQ(sqliteShell(libraryFile, "SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%Stamp%';"), "0\n");
    EXPECT_EQ(sqliteShell(stampFile, "SELECT COUNT(*) FROM ImportStamps;"), std::to_string(names.size()) + "\n");
    EXPECT_EQ(std::filesystem::status(stampFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A recorder project of three takes beside another file: the project is one
// song named by the project, with its markers; its takes are not imported
// again on their own.
TEST_F(ImportTest, ARecorderProjectInAFolderIsOneSongAndItsTakesComeInOnlyThroughIt) {
    ASSERT_TRUE(make("other.wav", 44100, 2, "-c:a pcm_s16le"));
    {
        Lumivex::CQRProjectWrite writer("wav", 44100, 16, 0);
        ASSERT_TRUE(Lumivex::MakeQRProjectPaths(file("in").string(), "Live Take", writer));
        writer.SetSplitSize(2 * 1048576);
        std::vector<int32_t> left(4096), right(4096);
        for (uint32_t i = 0; i < 4096; ++i) left[i] = right[i] = static_cast<int32_t>((i * 37) & 0x3FFF) << 16;
        int32_t* channels[] = {left.data(), right.data()};
        for (int block = 0; block < 140; ++block) ASSERT_EQ(writer.WriteInt(channels, 4096), 4096u);
        writer.SetMarkers({44100});
        ASSERT_EQ(writer.GetPartCount(), 3);
        writer.Reset();
    }
    const auto ticket = manager_->importFiles({file("in").string()});
    ASSERT_TRUE(manager_->waitForImport(ticket, 60000));
    EXPECT_EQ(manager_->getLastImportReport().songsWritten, 2);
    EXPECT_TRUE(manager_->getLastImportReport().refusedFiles.empty());
    ASSERT_TRUE(analysisDone());

    auto rows = songs();
    ASSERT_EQ(rows.size(), 2u);
    const auto& project = rows[0].Title == "Live Take" ? rows[0] : rows[1];
    ASSERT_EQ(project.Title, "Live Take");
    EXPECT_EQ(project.FileFormat, "WAV");
    EXPECT_EQ(project.Markers, "44100;");
    size_t files = 0;
    for (auto at = project.FilePaths.find("<File>"); at != std::string::npos; at = project.FilePaths.find("<File>", at + 1))
        ++files;
    EXPECT_EQ(files, 3u);
    EXPECT_EQ(project.TotalTime, "00:00:13");
}

TEST_F(ImportTest, LouderSongGetsLowerGainAndDroppedDiscPlaylistGoesToTheLibrary) {
    ASSERT_TRUE(make("quiet.wav", 44100, 2, "-c:a pcm_s16le", 0.1));
    ASSERT_TRUE(make("loud.wav", 44100, 2, "-c:a pcm_s16le", 0.8));
    // A disc playlist is current: the files go to the library.
    auto* disc = library_->getDiscGroup()->createPlaylist("disc");
    ASSERT_TRUE(disc);
    setParameter("SongListControl/IsDiskPlayList", 1);
    library_->selectPlaylist(disc);
    const auto ticket = manager_->importFiles({file("in/quiet.wav").string(), file("in/loud.wav").string()});
    ASSERT_TRUE(manager_->waitForImport(ticket, 60000));
    ASSERT_TRUE(analysisDone());
    EXPECT_EQ(disc->countRows(), 0u);
    auto rows = songs();
    ASSERT_EQ(rows.size(), 2u);
    const auto& quiet = rows[0].Title == "quiet" ? rows[0] : rows[1];
    const auto& loud = rows[0].Title == "quiet" ? rows[1] : rows[0];
    // 8x the amplitude is 18.06 dB louder.
    EXPECT_NEAR(*quiet.TitleReplayGain - *loud.TitleReplayGain, 20 * std::log10(8.0), 0.05);
    EXPECT_NEAR(*loud.TitlePeakLevel, 0.8, 0.01);
}

}  // namespace

namespace {

// vorbisgain's title (or, with -a, album) gain of an Ogg Vorbis file, from its report.
std::optional<float> vorbisgainOf(const std::string& report, const std::string& path) {
    const auto line = report.find(path);
    if (line == std::string::npos) return std::nullopt;
    float gain = 0;
    if (std::sscanf(report.c_str() + report.rfind('\n', line) + 1, " %f dB", &gain) != 1) return std::nullopt;
    return gain;
}

TEST_F(ImportTest, StoredReplayGainAgreesWithVorbisgain) {
    if (!audiotest::HaveTool("oggenc") || !audiotest::HaveTool("oggdec") || !audiotest::HaveTool("vorbisgain"))
        GTEST_SKIP() << "oggenc, oggdec or vorbisgain missing";
    // Whole multiples of 20 blocks of 50 ms, a loud and a quiet song of one album.
    std::vector<std::string> oggs;
    for (auto [name, level] : {std::pair{"loud", 0.5}, std::pair{"soft", 0.05}}) {
        const std::string wav = file(std::string("src/") + name + ".wav").string();
        const std::string ogg = file(std::string("src/") + name + ".ogg").string();
        std::filesystem::create_directories(file("src"));
        std::filesystem::create_directories(file("album"));
        ASSERT_TRUE(audiotest::MakeWithFfmpeg(wav, tone(44100 * 2, 2, level, 44100), 44100, 2, "-c:a pcm_s16le"));
        ASSERT_TRUE(audiotest::RunQuietly("oggenc -Q -q 6 -o '" + ogg + "' '" + wav + "'"));
        // The album text makes the two one album for the import.
        ASSERT_TRUE(audiotest::RunQuietly("oggdec -Q -o '" + file(std::string("src/") + name + "-dec.wav").string() +
                                          "' '" + ogg + "'"));
        ASSERT_TRUE(audiotest::RunQuietly("ffmpeg -v error -y -i '" + file(std::string("src/") + name + "-dec.wav").string() +
                                          "' -c:a flac -metadata album=Referee '" +
                                          file(std::string("album/") + name + ".flac").string() + "'"));
        oggs.push_back(ogg);
    }
    const std::string titles = audiotest::RunCapture("vorbisgain -d -n '" + oggs[0] + "' '" + oggs[1] + "' 2>&1");
    const std::string album = audiotest::RunCapture("vorbisgain -a -d -n '" + oggs[0] + "' '" + oggs[1] + "' 2>&1");
    float theirAlbum = 0;
    const auto albumLine = album.find("Recommended Album Gain:");
    ASSERT_NE(albumLine, std::string::npos) << album;
    ASSERT_EQ(std::sscanf(album.c_str() + albumLine, "Recommended Album Gain: %f dB", &theirAlbum), 1) << album;

    const auto ticket = manager_->importFiles({file("album").string()});
    ASSERT_TRUE(manager_->waitForImport(ticket, 60000));
    ASSERT_TRUE(analysisDone());
    const auto rows = songs();
    ASSERT_EQ(rows.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "loud" : "soft";
        const auto& row = rows[0].FilePaths.find(name + ".flac") != std::string::npos ? rows[0] : rows[1];
        SCOPED_TRACE(name);
        const auto theirs = vorbisgainOf(titles, oggs[i]);
        ASSERT_TRUE(theirs && row.TitleReplayGain && row.AlbumReplayGain) << titles;
        EXPECT_NEAR(*row.TitleReplayGain, *theirs, 0.01);
        EXPECT_NEAR(*row.AlbumReplayGain, theirAlbum, 0.01);
        std::printf("[ referee  ] %s: title %+6.2f dB, album %+6.2f dB; vorbisgain %+6.2f dB, %+6.2f dB\n",
                    name.c_str(), *row.TitleReplayGain, *row.AlbumReplayGain, *theirs, theirAlbum);
    }
}

}  // namespace

namespace {

std::string itunesTrack(int id, const std::string& name, const std::string& location, const std::string& persistentId) {
    std::string dict = "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
                       "</integer><key>Name</key><string>" + name +
                       "</string><key>Artist</key><string>Band</string><key>Track Number</key><integer>3</integer>"
                       "<key>Location</key><string>" + location + "</string>";
    if (!persistentId.empty()) dict += "<key>Persistent ID</key><string>" + persistentId + "</string>";
    return dict + "</dict>";
}

// A run that ends while a file is analysed (the decoder crashed on it) leaves
// the file listed: the next run never analyses it again, neither its
// overview nor its ReplayGain, while other files go on as before.
TEST_F(ImportTest, AFileWhoseAnalysisEndedTheLastRunIsNotAnalysedAgain) {
    ASSERT_TRUE(make("crash.wav", 44100, 2, "-c:a pcm_s16le"));
    ASSERT_TRUE(make("fine.wav", 44100, 2, "-c:a pcm_s16le"));
    const std::string crashing = file("in/crash.wav").string(), fine = file("in/fine.wav").string();
    manager_.reset();
    waveforms_.reset();
    {
        Lumivex::WaveformRepository lastRun((folder_ / "data").string());
        lastRun.beginAnalysis({crashing, fine});
        lastRun.endAnalysis({fine});
        // ... and the process ends here.
    }
    for (int run = 0; run < 2; ++run) {  // still refused a run later, when nothing was left under analysis
        waveforms_ = std::make_unique<Lumivex::WaveformRepository>((folder_ / "data").string());
        EXPECT_TRUE(waveforms_->isAnalysisRefused(crashing));
        EXPECT_FALSE(waveforms_->isAnalysisRefused(fine));
    }
    manager_ = std::make_unique<Lumivex::ImportManager>(*library_, *waveforms_);
    ASSERT_TRUE(manager_->waitForImport(manager_->importFiles({file("in").string()}), 60000));
    ASSERT_TRUE(analysisDone());
    LumivexWaveformListRecord row;
    ASSERT_TRUE(waveforms_->getRecordById(waveforms_->getWaveformId(fine), row));
    EXPECT_EQ(row.WaveformFileStatus, Lumivex::WaveformRepository::kReady);
    ASSERT_TRUE(waveforms_->getRecordById(waveforms_->getWaveformId(crashing), row));
    EXPECT_EQ(row.WaveformFileStatus, Lumivex::WaveformRepository::kRegistered);
    const auto rows = songs();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& song : rows) EXPECT_EQ(song.TitleReplayGain.has_value(), song.Title == "fine") << song.Title;
    // Nothing is left listed as under analysis, and a clean end leaves no list.
    const auto list = folder_ / "data" / "waveform" / "analysing.txt";
    EXPECT_TRUE(!std::filesystem::exists(list) || std::filesystem::file_size(list) == 0);
    manager_.reset();
    waveforms_.reset();
    EXPECT_FALSE(std::filesystem::exists(list));
}

TEST_F(ImportTest, ItunesLibraryImportedTwiceAddsNothingTheSecondTime) {
    ASSERT_TRUE(make("one two.wav", 44100, 2, "-c:a pcm_s16le"));
    ASSERT_TRUE(make("nameless.wav", 44100, 2, "-c:a pcm_s16le"));
    ASSERT_TRUE(make("low.wav", 22050, 2, "-c:a pcm_s16le"));
    const std::string in = "file://localhost" + file("in").string();
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict><key>Major Version</key>"
        "<integer>1</integer><key>Tracks</key><dict>" +
        itunesTrack(1, "First", in + "/one%20two.wav", "AAAA0001") + itunesTrack(2, "Low", in + "/low.wav", "AAAA0002") +
        itunesTrack(3, "Gone", in + "/gone.wav", "AAAA0003") +
        itunesTrack(4, "No id", in + "/nameless.wav", "") + "</dict></dict></plist>";
    std::ofstream(file("iTunes Library.xml")) << xml;
    // A song of the library that never came from iTunes.
    std::vector<LumivexPlaylistRecord> own{song("own")};
    ASSERT_TRUE(library_->addSongs(nullptr, own));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto ticket = manager_->importItunesLibrary(file("iTunes Library.xml").string());
        ASSERT_NE(ticket, 0u);
        ASSERT_TRUE(manager_->waitForImport(ticket, 60000));
        auto rows = songs();
        ASSERT_EQ(rows.size(), 3u);
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const auto& r) { return r.Title == "own"; }),
                   rows.end());
        ASSERT_EQ(rows.size(), 2u);
        const auto& first = rows[0].Title == "First" ? rows[0] : rows[1];
        const auto& second = rows[0].Title == "First" ? rows[1] : rows[0];
        EXPECT_EQ(first.Title, "First");
        EXPECT_EQ(first.Artist, "Band");
        EXPECT_EQ(first.TrackNumber, std::optional<uint16_t>(3));
        EXPECT_EQ(first.iTunesPersistentID, "AAAA0001");
        EXPECT_EQ(first.FileFormat, "WAV");
        EXPECT_NE(first.FilePaths.find(file("in/one two.wav").string()), std::string::npos);
        // A track without a Persistent ID is imported too.
        EXPECT_EQ(second.Title, "No id");
        // The tracks whose files cannot be read are named, the first time.
        if (round == 0) {
            EXPECT_EQ(manager_->getLastImportReport().refusedFiles,
                      (std::vector<std::string>{file("in/low.wav").string(), file("in/gone.wav").string()}));
        }
    }
    // A library whose every track is already there says so.
    const std::string known = "<plist><dict><key>Tracks</key><dict>" +
                              itunesTrack(1, "First", in + "/one%20two.wav", "AAAA0001") + "</dict></dict></plist>";
    std::ofstream(file("known.xml")) << known;
    ASSERT_TRUE(manager_->waitForImport(manager_->importItunesLibrary(file("known.xml").string()), 60000));
    EXPECT_EQ(manager_->getLastImportReport().emptySources,
              (std::vector<std::pair<std::string, std::string>>{{"Import_ItunesSongsKnown", file("known.xml").string()}}));
    const auto damaged = [&](const std::string& path) {
        const auto report = manager_->getLastImportReport();
        return report.songsWritten == 0 && report.emptySources.size() == 1 &&
               report.emptySources[0] == std::pair<std::string, std::string>{"Import_ItunesLibraryDamaged", path};
    };
    // A library whose document declares its own entities is not read at all.
    std::ofstream(file("bomb.xml")) << "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaa\">]><plist>"
                                       "<dict><key>Tracks</key><dict>" +
                                           itunesTrack(9, "&a;", in + "/one%20two.wav", "B") +
                                           "</dict></dict></plist>";
    ASSERT_TRUE(manager_->waitForImport(manager_->importItunesLibrary(file("bomb.xml").string()), 60000));
    EXPECT_EQ(songs().size(), 3u);
    EXPECT_TRUE(damaged(file("bomb.xml").string()));
    // Neither a library that would spin the parser nor one with a broken
    // UTF-8 sequence (it would be read past its end) is read.
    const std::string tracks = "<plist><dict><key>Tracks</key><dict>" + itunesTrack(8, "Hang", in + "/one%20two.wav", "C");
    for (const std::string& bad : {tracks + "</dict></dict><?x?>b</plist>", tracks + "</dict></dict><<!DOCTYPE x>?x?>b</plist>",
                                   tracks + "</dict><key>\xE3\x81</key></dict></plist>", std::string("<A><<!DOCTYPE x>?x?>b"),
                                   std::string("<dict><key>Tracks</key><dict></dict></dict>")}) {
        std::ofstream(file("bad.xml"), std::ios::trunc) << bad;
        ASSERT_TRUE(manager_->waitForImport(manager_->importItunesLibrary(file("bad.xml").string()), 60000));
        EXPECT_EQ(songs().size(), 3u);
        EXPECT_TRUE(damaged(file("bad.xml").string())) << bad;
    }
}

}  // namespace

namespace {

// While the player reads ahead, an import waits before it opens its file
// and an analysis before it reads its song, each with the player-wait flag
// up and asking again step by step; when the read-ahead has filled they go
// on. A pause does not wait for the player.
TEST_F(ImportTest, ImportsAndAnalysisWaitWhileThePlayerReadsAhead) {
    ASSERT_TRUE(make("a.wav", 44100, 2, "-c:a pcm_s16le"));
    std::atomic<bool> readingAhead{true};
    std::atomic<int> asked{0};
    const int owner = 0;
    Lumivex::PlayerWait::setBusyTest(&owner, [&] {
        ++asked;
        return readingAhead.load();
    });
    struct Cleared {
        const void* owner;
        ~Cleared() { Lumivex::PlayerWait::clearBusyTest(owner); }
    } cleared{&owner};
    // Waits until the job has asked again a few times with the flag up.
    const auto waitsForThePlayer = [&] {
        const int before = asked.load();
        return suite_test::waitUntil([&] { return Lumivex::PlayerWait::isWaiting() && asked.load() >= before + 3; });
    };

    std::atomic<bool> finished{false};
    Lumivex::ImportHooks hooks;
    hooks.finished = [&](bool) { finished.store(true); };
    const auto ticket = manager_->importFiles({file("in/a.wav").string()}, hooks);
    ASSERT_NE(ticket, 0u);
    ASSERT_TRUE(waitsForThePlayer());
    EXPECT_FALSE(finished.load());
    EXPECT_TRUE(songs().empty());
    readingAhead.store(false);
    ASSERT_TRUE(manager_->waitForImport(ticket, 60000));
    EXPECT_TRUE(finished.load());
    ASSERT_TRUE(analysisDone());
    EXPECT_FALSE(Lumivex::PlayerWait::isWaiting());
    auto rows = songs();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].TitleReplayGain);

    // Another song's analysis waits the same way.
    std::filesystem::copy_file(file("in/a.wav"), file("in/b.wav"));
    std::filesystem::copy_file(file("in/a.wav"), file("in/c.wav"));
    std::vector<LumivexPlaylistRecord> records(1);
    records[0] = song("b", "A", "", file("in/b.wav").string());
    records[0].FileFormat = "WAV";
    ASSERT_TRUE(library_->addSongs(nullptr, records));
    readingAhead.store(true);
    ASSERT_TRUE(manager_->queueAnalysisJob(new Lumivex::ReplayGainJob(*library_, {records[0].SongID}, false)));
    ASSERT_TRUE(waitsForThePlayer());
    readingAhead.store(false);
    ASSERT_TRUE(analysisDone());
    rows = songs();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].TitleReplayGain && rows[1].TitleReplayGain);

    // Told to stop, a job stops waiting: a pause returns with the player
    // still reading ahead.
    records[0] = song("c", "A", "", file("in/c.wav").string());
    records[0].FileFormat = "WAV";
    ASSERT_TRUE(library_->addSongs(nullptr, records));
    readingAhead.store(true);
    ASSERT_TRUE(manager_->queueAnalysisJob(new Lumivex::ReplayGainJob(*library_, {records[0].SongID}, false)));
    ASSERT_TRUE(waitsForThePlayer());
    manager_->pause();
    EXPECT_FALSE(manager_->isBusy());
    EXPECT_FALSE(Lumivex::PlayerWait::isWaiting());
}

// A long song is analysed while a song plays: when playback runs short of
// read-ahead just as the analysis starts reading, the analysis reads no more
// than the block it has begun and waits for the player; once playback has
// filled up it goes on and gives the same values as an analysis that nobody
// held up.
TEST_F(ImportTest, TheAnalysisOfALongSongGivesWayToThePlayerAfterEveryBlock) {
    std::filesystem::create_directories(file("in"));
    ASSERT_TRUE(audiotest::MakeWithFfmpeg(file("in/long.wav").string(), tone(44100 * 30, 2, 0.5, 44100), 44100, 2,
                                          "-c:a pcm_s16le"));
    std::filesystem::copy_file(file("in/long.wav"), file("in/again.wav"));
    std::vector<LumivexPlaylistRecord> records(2);
    records[0] = song("long", "A", "", file("in/long.wav").string());
    records[1] = song("again", "B", "", file("in/again.wav").string());
    for (auto& r : records) r.FileFormat = "WAV";
    ASSERT_TRUE(library_->addSongs(nullptr, records));
    const auto row = [&](uint64_t songId) {
        LumivexPlaylistRecord r;
        EXPECT_TRUE(library_->getLibraryGroupPlaylist(0)->selectFirst(r, songId));
        return r;
    };

    // Nobody plays: the values to expect.
    ASSERT_TRUE(manager_->queueAnalysisJob(new Lumivex::ReplayGainJob(*library_, {records[0].SongID}, false)));
    ASSERT_TRUE(analysisDone());
    const LumivexPlaylistRecord expected = row(records[0].SongID);
    ASSERT_TRUE(expected.TitleReplayGain && expected.TitlePeakLevel);

    std::atomic<bool> readingAhead{false};
    std::atomic<int> asked{0};
    const int owner = 0;
    Lumivex::PlayerWait::setBusyTest(&owner, [&] {
        ++asked;
        return readingAhead.load();
    });
    struct Cleared {
        const void* owner;
        ~Cleared() { Lumivex::PlayerWait::clearBusyTest(owner); }
    } cleared{&owner};
    // The song is open and the analyser about to read it: playback runs short now.
    struct Analysing : Lumivex::ThreadPoolJobWithProgress::Listener {
        std::atomic<bool>& readingAhead;
        explicit Analysing(std::atomic<bool>& r) : readingAhead(r) {}
        void messageChanged(Lumivex::ThreadPoolJobWithProgress&, const std::string&, const std::string&) override {
            readingAhead.store(true);
        }
    } analysing{readingAhead};
    auto* job = new Lumivex::ReplayGainJob(*library_, {records[1].SongID}, false);
    job->addListener(&analysing);
    ASSERT_TRUE(manager_->queueAnalysisJob(job));
    const int before = asked.load();
    ASSERT_TRUE(suite_test::waitUntil([&] { return Lumivex::PlayerWait::isWaiting() && asked.load() >= before + 3; }));
    // Twenty blocks make the song: one at most was read. (The job lives on
    // while its analyser waits.)
    EXPECT_LT(job->getDone(), 0.1);
    EXPECT_FALSE(row(records[1].SongID).TitleReplayGain);
    readingAhead.store(false);
    ASSERT_TRUE(analysisDone());
    const LumivexPlaylistRecord measured = row(records[1].SongID);
    ASSERT_TRUE(measured.TitleReplayGain && measured.TitlePeakLevel);
    EXPECT_EQ(*measured.TitleReplayGain, *expected.TitleReplayGain);
    EXPECT_EQ(*measured.TitlePeakLevel, *expected.TitlePeakLevel);
    EXPECT_FALSE(Lumivex::PlayerWait::isWaiting());
}

TEST_F(ImportTest, PausingWhileTheAnalyserRunsStoresNothingAndReturns) {
    std::filesystem::create_directories(file("in"));
    ASSERT_TRUE(audiotest::MakeWithFfmpeg(file("in/long.wav").string(), tone(44100 * 60, 2, 0.5, 44100), 44100, 2,
                                          "-c:a pcm_s16le"));
    std::vector<LumivexPlaylistRecord> records(1);
    records[0] = song("long", "A", "", file("in/long.wav").string());
    records[0].FileFormat = "WAV";
    ASSERT_TRUE(library_->addSongs(nullptr, records));

    struct Started : Lumivex::ThreadPoolJobWithProgress::Listener {
        juce::WaitableEvent analysing{true};
        void messageChanged(Lumivex::ThreadPoolJobWithProgress&, const std::string&, const std::string&) override {
            analysing.signal();
        }
    } started;
    auto* job = new Lumivex::ReplayGainJob(*library_, {records[0].SongID}, false);
    job->addListener(&started);
    ASSERT_TRUE(manager_->queueAnalysisJob(job));
    ASSERT_TRUE(started.analysing.wait(30000));
    manager_->pause();  // cancels the running analysis and waits for its job
    EXPECT_FALSE(manager_->isBusy());
    const auto rows = songs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].TitleReplayGain);
    EXPECT_FALSE(rows[0].AlbumReplayGain);
}

}  // namespace
