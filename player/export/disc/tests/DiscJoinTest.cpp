// Songs burnt as an audio CD without gaps, through the converter thread into
// the burner and the virtual drive: only a song that continues the one before
// it in the same file runs on into it; every other song ends on a padded
// sector of its own.
#include <player/export/disc/BurnerLinks.h>
#include <player/export/disc/DiscBurnSession.h>

#include <player/audiofile/testsupport/AudioTestFiles.h>
#include <player/library/LibraryTables.h>
#include <player/library/jobs/TrackReaders.h>
#include <platform/discburn/VirtualDiscDrive.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <unistd.h>
#include <suite_wait_juce.h>

namespace fs = std::filesystem;
using namespace Lumivex;

namespace {

constexpr int64_t kSectorFrames = 588;
constexpr int64_t kSplit = 200000;  // 340.1 sectors: the first half ends inside a sector

struct Rows final : ExportSongSource {
    LumivexPlaylist* table = nullptr;
    std::vector<uint64_t> ids;
    LumivexPlaylist* collect(int, std::vector<uint64_t>& rowIds) override {
        rowIds = ids;
        return table;
    }
};

struct Finished final : ExportSessionListener {
    std::atomic<bool> finished{false}, aborted{false};
    void errorReported(ExportSession&, const char* key, const ExportSongIds&, const ExportArguments&) override {
        ADD_FAILURE() << key;
    }
    bool confirmationRequested(ExportSession&, const char*, const ExportSongIds&, const ExportArguments&) override {
        return true;
    }
    void progressReported(ExportSession&, double, const char*, const ExportArguments&) override {}
    bool anotherDiscRequested(ExportSession&) override { return false; }
    void sessionFinished(ExportSession&, bool wasAborted) override {
        aborted = wasAborted;
        finished = true;
    }
};

class DiscJoinTest : public ::testing::Test {
protected:
    void SetUp() override {
        juce::MessageManager::getInstance();  // the library's work runs here, on the test's thread
        root_ = fs::temp_directory_path() / ("discjoin_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (const char* f : {"in", "drive", "temp"}) fs::create_directories(root_ / f);
        table_ = std::make_unique<LumivexPlaylist>("Library");
        table_->open((root_ / "library.db").string());
        rows_.table = table_.get();
        // A 10 s song, and a 4.5 s one in a file of its own.
        whole_ = tone("whole.wav", 441000, 997);
        other_ = tone("other.wav", 198450, 440);
    }
    void TearDown() override {
        table_.reset();
        fs::remove_all(root_);
    }

    std::string tone(const std::string& name, int64_t frames, int hz) {
        const std::string path = (root_ / "in" / name).string();
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*" + std::to_string(hz) +
                                "*t)|0.25*sin(2*PI*" + std::to_string(hz) + "*t):s=44100:d=" + std::to_string(frames / 44100 + 1) + ",atrim=end_sample=" + std::to_string(frames) +
                                "' -c:a pcm_s16le '" + path + "'";
        EXPECT_TRUE(audiotest::RunQuietly(cmd)) << cmd;
        return path;
    }

    // A song of the library: the file from `start` to `stop` (-1: its end).
    void addSong(const std::string& path, int64_t start, int64_t stop,
                 const std::function<void(LumivexPlaylistRecord&)>& edit = {}) {
        AudioFileReader reader(path);
        auto info = reader.next();
        ASSERT_TRUE(info) << path;
        CPlaylistFile* file = info->song.GetSection(0)->GetTrack(0)->GetFile(0);
        file->Set(file->GetPath(), start, stop < 0 ? file->StopSample : stop, 0);
        info->setPropertyValue(TrackInfo::kTitle, "Song " + std::to_string(rows_.ids.size() + 1));
        LumivexPlaylistRecord record;
        info->storeToRecord(record);
        if (edit) edit(record);
        std::vector<LumivexPlaylistRecord> records{record};
        table_->insertRecords(records);
        rows_.ids.push_back(records[0].Id);
    }

    // Burns the songs onto a blank CD-R with no gap between them; the
    // sectors at which tracks 1 and 2 start in the disc image.
    std::pair<int64_t, int64_t> burn() {
        VirtualDiscDrive::insertDisc(root_ / "drive", DiscType::kCdR, false);
        CAudioDiscBurnProxy burners(u"Lumivex", makeDiscDriveKitFactory({(root_ / "drive").string()}, false));
        LibraryDiscSongSource songs(rows_, 1);
        ConverterDiscTempFileMaker maker(rows_, 1);
        DiscBurnOptions options;
        options.temporaryFolder = (root_ / "temp").string();
        options.gapSeconds = 0.0f;
        DiscBurnSession session(burners, songs, maker, options);
        session.setPollInterval(5);
        Finished listener;
        session.addListener(&listener);
        EXPECT_TRUE(session.runChecks());
        EXPECT_TRUE(session.start());
        EXPECT_TRUE(suite_test::pumpUntil([&] { return listener.finished.load(); }));
        EXPECT_FALSE(listener.aborted);
        EXPECT_TRUE(session.succeeded());
        session.removeListener(&listener);
        // The written disc, in the tray or ejected beside it.
        image_.clear();
        for (const auto& e : fs::recursive_directory_iterator(root_ / "drive"))
            if (e.path().filename() == "disc.bin") image_ = e.path();
        std::ifstream in(fs::path(image_).replace_filename("disc.cue"));
        const std::string cue((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int64_t> starts;
        const std::regex index("INDEX 01 (\\d+):(\\d+):(\\d+)");
        for (auto it = std::sregex_iterator(cue.begin(), cue.end(), index); it != std::sregex_iterator(); ++it)
            starts.push_back((std::stoll((*it)[1]) * 60 + std::stoll((*it)[2])) * 75 + std::stoll((*it)[3]));
        EXPECT_EQ(starts.size(), 2u) << cue;
        starts.resize(2, -1);
        return {starts[0], starts[1]};
    }

    std::string image() const { return image_.string(); }

    // ffmpeg's MD5 of 16-bit stereo samples: `frames` frames from `frame`
    // of the disc image, or the whole of a file.
    std::string imageMd5(int64_t frame, int64_t frames) const {
        return audiotest::RunCapture("dd if='" + image() + "' bs=4 skip=" + std::to_string(frame) +
                                     " count=" + std::to_string(frames) +
                                     " status=none | ffmpeg -v error -f s16le -ar 44100 -ac 2 -i - -f md5 -");
    }
    static std::string fileMd5(const std::string& path) {
        return audiotest::RunCapture("ffmpeg -v error -i '" + path + "' -f s16le -f md5 -");
    }
    // True when the image holds only zero bytes from `frame` to `end`.
    bool silentBetween(int64_t frame, int64_t end) const {
        if (end <= frame) return false;
        std::ifstream in(image(), std::ios::binary);
        in.seekg(frame * 4);
        std::vector<char> bytes(static_cast<size_t>((end - frame) * 4));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return in.gcount() == static_cast<std::streamsize>(bytes.size()) &&
               std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
    }

    fs::path root_, image_;
    std::unique_ptr<LumivexPlaylist> table_;
    Rows rows_;
    std::string whole_, other_;
};

// The halves of a divided song become two tracks of one unbroken stream:
// the second starts inside the first's last sector (its index on the sector
// that sector belongs to) and the image holds the source's samples exactly.
TEST_F(DiscJoinTest, ADividedSongRunsOnSampleExactIntoItsSecondHalf) {
    addSong(whole_, 0, kSplit);
    addSong(whole_, kSplit, -1);
    const auto [first, second] = burn();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, kSplit / kSectorFrames);
    const std::string source = fileMd5(whole_);
    ASSERT_NE(source.find("MD5="), std::string::npos) << source;
    EXPECT_EQ(imageMd5(0, 441000), source);
}

// Separate files, and halves that differ in gain, in balance or by a fade
// at the join, each end on a padded sector: the next track starts on a
// sector of its own after silence, and holds its song from its first sample.
TEST_F(DiscJoinTest, SongsThatDoNotContinueEachOtherStayTracksOfTheirOwn) {
    struct Case {
        const char* what;
        bool separateFiles;
        std::function<void(LumivexPlaylistRecord&)> first, second;
    };
    const std::vector<Case> cases = {
        {"separate files", true, {}, {}},
        {"gain of the second half", false, {}, [](auto& r) { r.Gain = -3.0f; }},
        {"balance of the first half", false, [](auto& r) { r.Balance = 0.5f; }, {}},
        {"fade-out of the first half", false, [](auto& r) { r.FadeOutType = 1, r.FadeOutTime = 1.0f; }, {}},
        {"fade-in of the second half", false, {}, [](auto& r) { r.FadeInType = 1, r.FadeInTime = 1.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rows_.ids.clear();
        for (const auto& e : fs::directory_iterator(root_ / "drive")) fs::remove_all(e.path());
        addSong(whole_, 0, kSplit, c.first);
        if (c.separateFiles)
            addSong(other_, 0, -1, c.second);
        else
            addSong(whole_, kSplit, -1, c.second);
        const auto [first, second] = burn();
        EXPECT_EQ(first, 0);
        EXPECT_GT(second * kSectorFrames, kSplit);
        EXPECT_TRUE(silentBetween(kSplit, second * kSectorFrames));
        if (c.separateFiles) {
            EXPECT_EQ(imageMd5(second * kSectorFrames, 198450), fileMd5(other_));
        }
    }
}

}  // namespace
