// Overview files, the waveform list and the job that moves a row from
// registered through being generated to ready.
#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/TrackInfo.h>
#include <player/library/jobs/Waveform.h>

#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>
#include <player/audiofile/testsupport/FileSizeLimit.h>
#include <player/library/PlaylistManager.h>
#include <shared/audiofile/AudioFileBase.h>

#include "../../tests/LibraryTestSupport.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <suite_wait.h>

#include <sys/stat.h>

namespace {

using namespace librarytest;
using Lumivex::WaveformRepository;

// Holds the header values of one overview file and its level bytes. The zero defaults are what a
// rejected file gives, so a test expecting points fails on the comparison.
struct Overview {
    int32_t samplesPerPoint = 0, points = 0, channels = 0;
    int64_t total = 0, finished = 0;
    std::vector<int8_t> levels;
};

// Copies each field from its fixed offset in host byte order. A file that is shorter than the 52
// byte header or lacks the tag gives an empty Overview rather than an error.
Overview readOverview(const std::string& path) {
    const auto bytes = audiotest::ReadBytes(path);
    Overview o;
    // The size is tested first, so neither the tag comparison nor the copies below can read past
    // the end of a short or empty file.
    if (bytes.size() < 52 || std::memcmp(bytes.data(), "jatm", 4) != 0) return o;
    std::memcpy(&o.samplesPerPoint, &bytes[4], 4);
    std::memcpy(&o.total, &bytes[8], 8);
    std::memcpy(&o.finished, &bytes[16], 8);
    std::memcpy(&o.points, &bytes[24], 4);
    std::memcpy(&o.channels, &bytes[28], 4);
    // The levels are whatever follows the header: a file of 56 bytes gives four of them, two for
    // each of two points.
    o.levels.assign(reinterpret_cast<const int8_t*>(bytes.data() + 52),
                    reinterpret_cast<const int8_t*>(bytes.data() + bytes.size()));
    return o;
}

// A 32-bit float WAV: full scale reaches exactly +1 and -1.
void writeFloatWav(const std::string& path, const std::vector<float>& mono) {
    std::vector<uint8_t> b;
    // Appends the low n bytes of v, lowest first, as WAV wants them: put(44100, 4) gives 44 AC 00
    // 00 in hex.
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t data = static_cast<uint32_t>(mono.size() * 4);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 byte header: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data chunk's header make 36. With 441 samples data is 1764 and this field 1800.
    put(36 + data, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The fmt chunk: 16 bytes long, format 3 (IEEE float), one channel, 44100 Hz, 176400 bytes a
    // second, 4 bytes a frame, 32 bits a sample.
    put(16, 4), put(3, 2), put(1, 2), put(44100, 4), put(44100 * 4, 4), put(4, 2), put(32, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put(data, 4);
    const auto* raw = reinterpret_cast<const uint8_t*>(mono.data());
    // The samples go out as they lie in memory, which is WAV's order on a little-endian machine.
    b.insert(b.end(), raw, raw + data);
    audiotest::WriteBytes(path, b);
}

// Gives each test a waveform repository in the test's own folder, and a way to make an overview
// directly, without the repository or the import jobs.
class WaveformTest : public LibraryTest {
protected:
    // The base set-up has to come first, since the repository's path is taken from folder_
    // afterwards.
    void SetUp() override {
        LibraryTest::SetUp();
        repository_ = std::make_unique<WaveformRepository>(folder_.string());
    }
    // The base is a path without its ending: out/1 becomes out/1.ch1.waveform, and a second
    // channel would add out/1.ch2.waveform. False means that no reader could be made or that the
    // generator reported failure.
    bool generate(const std::string& source, const std::string& base) {
        std::unique_ptr<CAudioFileReadBase> reader(Lumivex::CreateExtendedAudioFileReadObject(source.c_str(), 0));
        if (!reader) return false;
        // One bit per sample marks a DSD source, which has a generator of its own; other sources
        // go to the PCM one.
        if (reader->GetBitsPerSample() == 1) return Lumivex::WaveformGeneratorDsd(base, *reader).run();
        return Lumivex::WaveformGeneratorPcm(base, *reader).run();
    }
    // Held by pointer so that a test can end the repository early and look at what its destructor
    // wrote.
    std::unique_ptr<WaveformRepository> repository_;
};

TEST_F(WaveformTest, PcmOverviewLayoutAndFullScaleLevels) {
    // 441 samples: two whole points of 220, one sample left over.
    std::vector<float> mono(441, 0.25f);
    mono[3] = 1.0f;    // +1 stays the largest positive byte instead of wrapping
    // Sample 300 lies in the second point, which covers samples 220 to 439, so the two extremes
    // land in different points.
    mono[300] = -1.0f;
    writeFloatWav(file("mono.wav").string(), mono);
    // The overview and its folder are the user's alone under the usual umask.
    const mode_t umask = ::umask(022);
    // The result is kept and asserted only after the old umask is back; an ASSERT failing here
    // would leave the test with the changed umask still in force.
    const bool generated = generate(file("mono.wav").string(), file("out/1").string());
    ::umask(umask);
    ASSERT_TRUE(generated);
    struct stat st {};
    ASSERT_EQ(::stat(file("out/1.ch1.waveform").c_str(), &st), 0);
    // Umask 022 alone would let group and others read, so 0600 here and 0700 for the folder can
    // only come from modes the generator asks for itself.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto o = readOverview(file("out/1.ch1.waveform").string());
    EXPECT_EQ(o.samplesPerPoint, 220);
    EXPECT_EQ(o.points, 2);
    // Only whole points count: 2 * 220 = 440, without the 441st sample.
    EXPECT_EQ(o.total, 440);
    EXPECT_EQ(o.finished, 440);
    EXPECT_EQ(o.channels, 1);
    // Each point is a pair, lowest then highest. The first point has no sample below 0.25, yet its
    // lowest is 0; its +1 would scale to 128 and is held at 127. In the second, -1 gives -128 and
    // 0.25 * 128 gives 32.
    EXPECT_EQ(o.levels, (std::vector<int8_t>{0, 127, -128, 32}));
    EXPECT_FALSE(std::filesystem::exists(file("out/1.ch2.waveform")));
}

TEST_F(WaveformTest, AnOverviewWhoseLastFlushFailsIsReportedAndRemoved) {
    writeFloatWav(file("mono.wav").string(), std::vector<float>(441, 0.25f));
    {
        // The 56 bytes of the overview wait in the stream's buffer until it
        // closes; then the disk is full after 16 of them.
        audiotest::FileSizeLimit full(16);
        // Without a limit in force the generator would succeed and the next check would blame the
        // wrong thing.
        ASSERT_TRUE(full.active());
        EXPECT_FALSE(generate(file("mono.wav").string(), file("out/1").string()));
    }
    // A cut-off file of 16 bytes must not stay behind where a later reader would take it for an
    // overview.
    EXPECT_FALSE(std::filesystem::exists(file("out/1.ch1.waveform")));
    ASSERT_TRUE(generate(file("mono.wav").string(), file("out/1").string()));  // with room it works
    EXPECT_EQ(readOverview(file("out/1.ch1.waveform").string()).points, 2);
}

TEST_F(WaveformTest, SixChannelsGiveTwoFilesAndDsdUsesItsOwnPoints) {
    // Skipping leaves the whole test, the DSD half included, although that half does not need the
    // tool.
    if (!audiotest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    ASSERT_TRUE(audiotest::MakeWithFfmpeg(file("six.wav").string(), audiotest::TestSignal16(4410, 6, 3), 44100, 6,
                                          "-c:a pcm_s16le"));
    ASSERT_TRUE(generate(file("six.wav").string(), file("out/6").string()));
    // 4410 frames hold 20 whole points of 220, with 10 frames left over.
    EXPECT_EQ(readOverview(file("out/6.ch2.waveform").string()).points, 20);
    EXPECT_FALSE(std::filesystem::exists(file("out/6.ch3.waveform")));

    std::unique_ptr<CAudioFileWriteBase> writer(
        Lumivex::CreateExtendedAudioFileWriteObject(file("d.dsf").string().c_str(), "DSF", 2822400, 1, 2, 0));
    ASSERT_TRUE(writer);
    std::vector<uint8_t> left(4096, 0x69), right(4096, 0x69);
    uint8_t* channels[2] = {left.data(), right.data()};
    // WriteDsd counts one-bit samples per channel, so a block of 4096 bytes is 32768 of them.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(writer->WriteDsd(channels, 4096 * 8), 4096u * 8);
    // The writer is closed before the file is read back, and a failure to finish it shows here
    // rather than as a wrong overview.
    ASSERT_EQ(writer->Close(), 0);
    ASSERT_TRUE(generate(file("d.dsf").string(), file("out/d").string()));
    const auto dsd = readOverview(file("out/d.ch1.waveform").string());
    EXPECT_EQ(dsd.samplesPerPoint, 14112);
    // Four blocks make 131072 samples per channel; divided by 14112 that is 9 whole points, and
    // the total below is 9 * 14112 = 127008.
    EXPECT_EQ(dsd.points, 4 * 4096 * 8 / 14112);
    EXPECT_EQ(dsd.total, int64_t{dsd.points} * 14112);
}

TEST_F(WaveformTest, RegistrationKeepsOneRowPerFileAndBlockedReportsComeInOrder) {
    Lumivex::TrackInfo song;
    // Three file entries name two distinct paths, with a.wav in both sections, so two rows are
    // expected.
    song.song.AddSection()->AddTrack()->AddFile()->Set("/music/a.wav", 0, -1, 0);
    auto* second = song.song.AddSection()->AddTrack();
    second->AddFile()->Set("/music/b.wav", 0, -1, 0);
    second->AddFile()->Set("/music/a.wav", 0, -1, 0);
    const auto ids = repository_->registerSongSources(song);
    EXPECT_EQ(ids.size(), 2u);
    // Only newly made rows are returned; registering the same song again finds both paths known
    // and gives an empty list.
    EXPECT_TRUE(repository_->registerSongSources(song).empty());
    EXPECT_EQ(repository_->getWaveformId("/music/a.wav"), ids[0]);

    struct Recorder : WaveformRepository::Listener {
        std::vector<uint64_t> ready;
        void waveformReady(uint64_t id) override { ready.push_back(id); }
    } recorder;
    repository_->addListener(&recorder);
    {
        WaveformRepository::ScopedNotificationBlocker blocker(*repository_);
        // The rows are updated against the order of their ids, so the last comparison can tell the
        // order of the updates from a sorted one.
        for (uint64_t id : {ids[1], ids[0]}) {
            LumivexWaveformListRecord row;
            ASSERT_TRUE(repository_->getRecordById(id, row));
            row.WaveformFileStatus = WaveformRepository::kReady;
            repository_->updateRecord(row);
        }
        // Nothing may arrive while the blocker lives; the held reports are delivered when its
        // scope ends.
        EXPECT_TRUE(recorder.ready.empty());
    }
    EXPECT_EQ(recorder.ready, (std::vector<uint64_t>{ids[1], ids[0]}));
    // The recorder is a local of this test while the repository belongs to the fixture, so it has
    // to be taken off before it goes out of scope.
    repository_->removeListener(&recorder);
    EXPECT_TRUE(repository_->selectPendingRowIds().empty());
}

TEST_F(WaveformTest, ImportedSongsGetReadyOverviewsAndUnreadableOnesWaitForResume) {
    std::vector<float> mono(2205, 0.5f);
    std::filesystem::create_directories(file("in"));
    writeFloatWav(file("in/a.wav").string(), mono);
    Lumivex::PlaylistManager library((folder_ / "library").string());
    ASSERT_TRUE(library.openDatabases());
    Lumivex::ImportManager manager(library, *repository_);
    const auto ticket = manager.importFiles({file("in").string()});
    ASSERT_TRUE(manager.waitForImport(ticket, 60000));
    // The end of the import is not the end of the analysis: the waveform jobs may still run, so
    // the test also waits until the manager is idle.
    suite_test::waitUntil([&] { return !manager.isBusy(); }, suite_test::kEventBound, std::chrono::milliseconds(10));
    // The wait may also end because its time is up, which this check tells apart from real
    // idleness.
    ASSERT_FALSE(manager.isBusy());

    const uint64_t id = repository_->getWaveformId(file("in/a.wav").string());
    ASSERT_NE(id, 0u);
    LumivexWaveformListRecord row;
    ASSERT_TRUE(repository_->getRecordById(id, row));
    EXPECT_EQ(row.WaveformFileStatus, WaveformRepository::kReady);
    std::vector<std::string> files;
    ASSERT_TRUE(repository_->collectWaveformFiles(file("in/a.wav").string(), files));
    ASSERT_EQ(files.size(), 1u);
    // 2205 samples give 10 whole points of 220, and each has two level bytes.
    EXPECT_EQ(readOverview(files[0]).levels.size(), 20u);

    // A file that went away: its row stays at "being generated" and resume tries again.
    Lumivex::TrackInfo gone;
    gone.song.AddSection()->AddTrack()->AddFile()->Set(file("gone.wav").string(), 0, -1, 0);
    const auto goneIds = repository_->registerSongSources(gone);
    ASSERT_EQ(goneIds.size(), 1u);
    manager.queueWaveformJob(goneIds[0]);
    suite_test::waitUntil([&] { return !manager.isBusy(); }, suite_test::kEventBound, std::chrono::milliseconds(10));
    ASSERT_TRUE(repository_->getRecordById(goneIds[0], row));
    EXPECT_EQ(row.WaveformFileStatus, WaveformRepository::kGenerating);
    // The row of a.wav is ready and no longer listed, so the missing file's row must be the only
    // one pending.
    EXPECT_EQ(repository_->selectPendingRowIds(), goneIds);
    manager.shutdown();
}

}  // namespace

namespace {

// Status changes are held back and written many to a commit: the repository
// reads its own at once, the file (what a crash would leave) keeps the overview
// "to do" until a flush, a full hold, or the repository's end writes them.
TEST_F(WaveformTest, HeldStatusChangesReachTheFileAtAFlushAFullHoldOrTheEnd) {
    const auto db = folder_ / "waveform" / "LumivexWaveform.db";
    std::vector<uint64_t> ids;
    // One row more than a full hold: the first serves the explicit flush, the others fill a hold
    // exactly.
    for (size_t i = 0; i < WaveformRepository::kHeldStatusRows + 1; ++i) {
        Lumivex::TrackInfo song;
        song.song.AddSection()->AddTrack()->AddFile()->Set("/music/" + std::to_string(i) + ".wav", 0, -1, 0);
        ids.push_back(repository_->registerSongSources(song).at(0));
    }
    // Reads the row and writes it back with only the status changed. An ASSERT failing in here
    // leaves the lambda, not the test.
    auto setStatus = [&](uint64_t id, int32_t status) {
        LumivexWaveformListRecord row;
        ASSERT_TRUE(repository_->getRecordById(id, row));
        row.WaveformFileStatus = status;
        repository_->updateRecord(row);
    };
    // Asks through the SQLite shell, outside the repository, so only what has been committed is
    // seen. The shell ends its answer with a line break, hence the "\n" in the comparisons.
    auto statusInFile = [&](uint64_t id) {
        return sqliteShell(db, "SELECT WaveformFileStatus FROM AllWaveforms WHERE Id = " + std::to_string(id) + ";");
    };

    setStatus(ids[0], WaveformRepository::kReady);
    LumivexWaveformListRecord row;
    ASSERT_TRUE(repository_->getRecordById(ids[0], row));
    EXPECT_EQ(row.WaveformFileStatus, WaveformRepository::kReady);
    EXPECT_EQ(statusInFile(ids[0]), "0\n");
    repository_->flushStatusWrites();
    EXPECT_EQ(statusInFile(ids[0]), "2\n");

    // These are kHeldStatusRows different rows; the change to the last one fills the hold, and all
    // of them must be in the file without a flush.
    for (size_t i = 1; i <= WaveformRepository::kHeldStatusRows; ++i) setStatus(ids[i], WaveformRepository::kGenerating);
    EXPECT_EQ(sqliteShell(db, "SELECT count(*) FROM AllWaveforms WHERE WaveformFileStatus = 1;"),
              std::to_string(WaveformRepository::kHeldStatusRows) + "\n");

    // The hold was emptied by the full write, so this single change waits again and the file still
    // shows 1.
    setStatus(ids[1], WaveformRepository::kReady);
    EXPECT_EQ(statusInFile(ids[1]), "1\n");
    // Destroying the repository is the last chance to write, and it must write the held change.
    repository_.reset();
    EXPECT_EQ(statusInFile(ids[1]), "2\n");
}

// 250 files give three writes of 100, 100 and 50 songs, made durable
// together; every song, and every overview state, is in the files when the
// import and its analysis have ended, and the library reads the same reopened.
TEST_F(WaveformTest, ALargeImportWritesBatchesOfAHundredAndAllOfItSurvivesAReopen) {
    std::filesystem::create_directories(file("in"));
    // Three digits with leading zeros make the order of the names the order of the numbers, which
    // the check of the ids at the end depends on.
    auto name = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "%03d.wav", i);
        return std::string(text);
    };
    for (int i = 0; i < 250; ++i) writeFloatWav(file("in/" + name(i)).string(), std::vector<float>(441, 0.25f));
    const auto data = folder_ / "library";
    {
        Lumivex::PlaylistManager library(data.string());
        ASSERT_TRUE(library.openDatabases());
        Lumivex::ImportManager manager(library, *repository_);
        std::vector<size_t> writes;
        Lumivex::ImportHooks hooks;
        // The hook writes into a local by reference, so the waits below must be over before the
        // sizes are read.
        hooks.songsAdded = [&](const std::vector<uint64_t>& songIds) { writes.push_back(songIds.size()); };
        const auto ticket = manager.importFiles({file("in").string()}, hooks);
        ASSERT_TRUE(manager.waitForImport(ticket, 120000));
        suite_test::waitUntil([&] { return !manager.isBusy(); }, suite_test::kEventBound, std::chrono::milliseconds(10));
        ASSERT_FALSE(manager.isBusy());
        EXPECT_EQ(writes, (std::vector<size_t>{100, 100, 50}));
        EXPECT_EQ(manager.getLastImportReport().songsWritten, 250);
        EXPECT_EQ(sqliteShell(folder_ / "waveform" / "LumivexWaveform.db",
                              "SELECT count(*) FROM AllWaveforms WHERE WaveformFileStatus = 2;"),
                  "250\n");
        manager.shutdown();
    }
    // 250 rows, 250 different songs and ids from 1 to 250 show that no batch was lost or written
    // twice.
    EXPECT_EQ(sqliteShell(data / "Lumivex.db",
                          "SELECT count(*), count(DISTINCT SongID), min(Id), max(Id) FROM Library;"),
              "250|250|1|250\n");
    Lumivex::PlaylistManager reopened(data.string());
    ASSERT_TRUE(reopened.openDatabases());
    std::vector<LumivexPlaylistRecord> rows;
    // The page limit lies well above 250, so surplus rows would show in the count instead of being
    // cut off.
    reopened.getLibraryGroupPlaylist(0)->selectPage(rows, 1000, 0);
    ASSERT_EQ(rows.size(), 250u);
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.Id < y.Id; });
    for (int i = 0; i < 250; ++i) {
        // Files are numbered from 0 and ids from 1, so 000.wav must have id 1 and 249.wav id 250.
        EXPECT_EQ(rows[i].Id, static_cast<uint64_t>(i + 1));
        EXPECT_NE(rows[i].FilePaths.find(name(i)), std::string::npos) << rows[i].FilePaths;
    }
}

}  // namespace
