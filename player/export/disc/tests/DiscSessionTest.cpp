/*
 * Runs burn and erase sessions against a virtual drive kept in a folder, with a fake song list and
 * a fake converter that writes constant samples. A burn goes through runChecks(), then start();
 * from there the converter's thread fills the proxy's burner while the session reports to the
 * recorder on a thread other than the test's. The test thread waits for the recorder's finished
 * flag and then looks at the drive and temporary folders. Options are set before the session is
 * made, while discs are mostly swapped and runs cancelled from the recorder's callbacks, in the
 * middle of a run.
 */
#include <player/export/disc/DiscBurnSession.h>

#include <player/app/support/DiskHelpers.h>
#include <platform/discburn/VirtualDiscDrive.h>

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <sys/mount.h>
#include <suite_wait.h>

namespace fs = std::filesystem;
using namespace Lumivex;

namespace {

// Ids are the position plus one, and FakeMaker finds a song again as songs[id - 1], so entries
// must not be reordered or removed once ids have been handed out.
struct Songs final : DiscSongSource {
    std::vector<DiscSong> songs;
    std::vector<DiscSong> collect() override { return songs; }
    void add(int seconds, bool exists = true) {
        DiscSong s;
        s.id = songs.size() + 1;
        s.totalSeconds = seconds;
        s.sourceExists = exists;
        s.sourcePaths = {"/music/song" + std::to_string(s.id) + ".wav"};
        songs.push_back(s);
    }
};

// Writes each song's frames (or DSD bytes) into the burner on a thread.
struct FakeMaker final : DiscTempFileMaker {
    explicit FakeMaker(const Songs& songs) : songs_(songs) {}
    // Destroying a joinable std::thread ends the process, so the maker waits here for its writer.
    ~FakeMaker() override {
        if (thread_.joinable()) thread_.join();
    }
    bool start(const std::vector<uint64_t>& ids, CAudioDiscBurnBase& burner, int rate, float gap, bool pregap) override {
        // Assigning to a thread that is still joinable would terminate the process too, so an
        // earlier run is joined before the next begins.
        if (thread_.joinable()) thread_.join();
        finished_ = false;
        // The ids are copied because the caller's vector may be gone before the thread ends; the
        // burner is held by reference and must outlive the writing.
        thread_ = std::thread([this, ids, &burner, rate, gap, pregap] {
            for (uint64_t id : ids) {
                if (cancelled_) break;
                const int seconds = songs_.songs[id - 1].totalSeconds;
                // A non-zero result means the track could not be begun: the song is noted as
                // failed and the rest are not tried. Results of the sample writes below are
                // dropped, so a write that fails never shows up in failed_.
                if (burner.BeginTrack(u"Song", false, pregap, gap, 0.0f) != 0) {
                    failed_.push_back(id);
                    break;
                }
                // Builds a single digit from the id, which holds for ids 1 to 9; the tests that
                // reach this thread burn at most three songs.
                burner.GetMetadata()->SetField(MetadataTag::kTitle, u"Song " + std::u16string(1, char16_t(u'0' + id)), false);
                if (rate == 44100) {
                    // One second of frames, written once for each second of the song. The channels
                    // get opposite constant values, so neither is silent.
                    std::vector<int32_t> l(44100, 1 << 20), r(44100, -(1 << 20));
                    int32_t* ch[2] = {l.data(), r.data()};
                    for (int s = 0; s < seconds; ++s) (void)burner.WriteInt(ch, 44100);
                } else {
                    // DSD has one bit per sample, so a second takes rate / 8 bytes a channel,
                    // while WriteDsd is given the count in samples. At 2822400 Hz that is 352800
                    // bytes.
                    std::vector<uint8_t> l(rate / 8, 0x69), r(rate / 8, 0x96);
                    uint8_t* ch[2] = {l.data(), r.data()};
                    for (int s = 0; s < seconds; ++s) (void)burner.WriteDsd(ch, static_cast<uint32_t>(rate));
                }
            }
            // Set last, and also after a failure or a cancel. Whoever reads true from this atomic
            // also sees the finished contents of failed_, which has no lock of its own.
            finished_ = true;
        });
        return true;
    }
    bool isFinished() const override { return finished_; }
    uint64_t getClippedSamples() const override { return clipped; }
    std::vector<uint64_t> getDamagedSongs() const override { return damaged; }
    double getOverallProgress() const override { return finished_ ? 100.0 : 50.0; }
    std::vector<uint64_t> getFailedSongs() const override { return failed_; }
    // The writer looks at this flag between songs, so a song already begun is written to its end.
    // start() does not clear it: a cancelled maker stays cancelled.
    void cancel() override { cancelled_ = true; }

    const Songs& songs_;
    std::thread thread_;
    std::atomic<bool> finished_{false}, cancelled_{false};
    std::vector<uint64_t> failed_;
    uint64_t clipped = 0;
    std::vector<uint64_t> damaged;
};

// Callbacks arrive while the test thread waits or reads, so the lists are changed under the lock
// and the two end flags are atomic.
struct Recorder final : ExportSessionListener {
    std::mutex lock;
    std::vector<std::string> errors, questions, progress;
    std::function<void(const std::string&)> onProgress;
    // Without a callback of its own a test burns a single disc.
    std::function<bool()> onAnotherDisc = [] { return false; };
    bool answer = true;
    std::atomic<bool> finished{false}, aborted{false};
    void errorReported(ExportSession&, const char* key, const ExportSongIds&, const ExportArguments&) override {
        std::lock_guard l(lock);
        errors.push_back(key);
    }
    bool confirmationRequested(ExportSession&, const char* key, const ExportSongIds&, const ExportArguments&) override {
        std::lock_guard l(lock);
        questions.push_back(key);
        return answer;
    }
    void progressReported(ExportSession&, double, const char* key, const ExportArguments&) override {
        // A report may carry progress without a message; it is not recorded.
        if (!key) return;
        {
            std::lock_guard l(lock);
            // Repeats in a row are kept once: A, A, B, A becomes A, B, A.
            if (progress.empty() || progress.back() != key) progress.push_back(key);
        }
        // Called after the lock is released, because callbacks use saw(), which takes the same
        // non-recursive mutex. Repeated messages come through here as well, so a callback must
        // stand being called again with the same key.
        if (onProgress) onProgress(key);
    }
    bool anotherDiscRequested(ExportSession&) override { return onAnotherDisc(); }
    void sessionFinished(ExportSession&, bool wasAborted) override {
        // Stored before finished, so a waiter that sees finished reads the right outcome.
        aborted = wasAborted;
        finished = true;
    }
    bool saw(const std::string& key) {
        std::lock_guard l(lock);
        return std::find(progress.begin(), progress.end(), key) != progress.end();
    }
};

struct SessionFixture : ::testing::Test {
    void SetUp() override {
        // The process id and test name keep tests that run at the same time in separate folders.
        root = fs::temp_directory_path() / ("discsession_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        drive = root / "drive";
        temp = root / "temp";
        fs::create_directories(temp);
        fs::create_directories(drive);
        proxy = std::make_unique<CAudioDiscBurnProxy>(u"Lumivex", makeDiscDriveKitFactory({drive.string()}, false));
        options.temporaryFolder = temp.string();
        options.albumTitle = u"Album";
    }
    void TearDown() override {
        // The proxy works on the drive's folder, so it goes before the folder is deleted.
        proxy.reset();
        fs::remove_all(root);
    }
    // Set the options before calling this, as they are handed over here. The free space comes from
    // freeBytes, read at the time of the query, so the check does not depend on the machine's real
    // disk.
    std::unique_ptr<DiscBurnSession> session() {
        auto s = std::make_unique<DiscBurnSession>(*proxy, songs, maker, options);
        s->setPollInterval(5);
        s->setFreeSpaceQuery([this](const std::string&) { return freeBytes; });
        s->addListener(&recorder);
        return s;
    }
    // Gives up after the suite's time limit and then returns false. The finished flag is not reset
    // here, so a second run with the same recorder has to clear it first.
    bool waitFinished() {
        const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
        while (!recorder.finished && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return recorder.finished;
    }
    // Checks, start, and the wait for the end of the run.
    void runToEnd(DiscBurnSession& s) {
        // A failed ASSERT leaves only this helper, not the test that called it; callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE to stop there as well.
        ASSERT_TRUE(s.runChecks());
        ASSERT_TRUE(s.start());
        ASSERT_TRUE(waitFinished());
    }
    size_t imageFolders() const {
        size_t n = 0;
        // rfind with position 0 matches only at the start of the name, and each match adds one.
        for (const auto& e : fs::directory_iterator(temp)) n += e.path().filename().string().rfind("LumivexDiscImage_", 0) == 0;
        return n;
    }
    fs::path root, drive, temp;
    std::unique_ptr<CAudioDiscBurnProxy> proxy;
    // Must stay declared before maker, which keeps a reference to it; in reverse order of
    // destruction the maker's thread is then joined before the songs go.
    Songs songs;
    FakeMaker maker{songs};
    Recorder recorder;
    DiscBurnOptions options;
    // 1 TiB, ample room unless a test lowers it.
    int64_t freeBytes = int64_t{1} << 40;
};

}  // namespace

TEST_F(SessionFixture, ChecksReportEachProblem) {
    struct Case {
        const char* expected;
        bool question;
        std::function<void(SessionFixture&)> setUp;
    };
    // Rows marked as a question are refused by the answer false; the others stop the checks by
    // themselves. Near neighbours get different keys: an empty list, a list whose one file is
    // missing, and a list where one of two files is missing, which is asked about instead of
    // refused. 100 songs is one more than a CD's 99 tracks.
    const Case cases[] = {
        {"DiscBurn_CannotOpenDrive", false, [](SessionFixture& f) { f.options.drive = -1; f.songs.add(5); }},
        {"DiscBurn_CannotOpenDrive", false, [](SessionFixture& f) { f.options.drive = 3; f.songs.add(5); }},
        {"DiscBurn_DriveCannotBurnDSDDisc", false, [](SessionFixture& f) {
             // Format 1 is the DSD disc, which this drive setting makes impossible to burn.
             VirtualDiscDrive::configure(f.drive, "dvd 0\n");
             f.options.format = 1;
             f.songs.add(5);
         }},
        {"DiscBurn_NoSongToExport", false, [](SessionFixture& f) { f.songs.add(5, false); }},
        {"DiscBurn_PlaylistEmpty", false, [](SessionFixture&) {}},
        {"DiscBurn_FileNotFound", true, [](SessionFixture& f) { f.songs.add(5, false); f.songs.add(5); f.recorder.answer = false; }},
        {"DiscBurn_TooManyTracks", false, [](SessionFixture& f) { for (int i = 0; i < 100; ++i) f.songs.add(5); }},
        {"DiscBurn_CannotCreateTempDir", false, [](SessionFixture& f) { f.songs.add(5); f.options.temporaryFolder = (f.root / "none").string(); }},
        {"DiscBurn_DiskFull", false, [](SessionFixture& f) { f.songs.add(5); f.freeBytes = 1000; }},
        {"DiscBurn_Over4GB", false, [](SessionFixture& f) { f.options.format = 1; f.songs.add(14000); }},
        {"DiscBurn_SilenceAppended", true, [](SessionFixture& f) { f.songs.add(3); f.recorder.answer = false; }},
    };
    for (const auto& c : cases) {
        // Whatever a row may have changed is put back first, so rows do not depend on their order.
        // The options are replaced whole, which is why the temporary folder is set again.
        songs.songs.clear();
        recorder.errors.clear();
        recorder.questions.clear();
        recorder.answer = true;
        options = DiscBurnOptions();
        options.temporaryFolder = temp.string();
        freeBytes = int64_t{1} << 40;
        VirtualDiscDrive::configure(drive, "");
        c.setUp(*this);
        // Made after setUp, since the row may have changed the options the session is given.
        auto s = session();
        EXPECT_FALSE(s->runChecks()) << c.expected;
        // Only the last entry is compared, so an earlier report in the same checks does not
        // matter.
        const auto& got = c.question ? recorder.questions : recorder.errors;
        ASSERT_FALSE(got.empty()) << c.expected;
        EXPECT_EQ(c.expected, got.back());
    }
    // 99 songs pass; a 3-second song counts 4 seconds plus the gap.
    songs.songs.clear();
    for (int i = 0; i < 98; ++i) songs.add(10);
    songs.add(3);
    options = DiscBurnOptions();
    options.temporaryFolder = temp.string();
    options.gapSeconds = 2.0f;
    // The last row left this at false, and the 3-second song raises the question about appended
    // silence, which would fail the checks.
    recorder.answer = true;
    auto s = session();
    EXPECT_TRUE(s->runChecks());
    // CD audio takes 44100 * 2 * 2 = 176400 bytes a second. A 10-second song counts as 11 seconds
    // plus 2048 bytes plus the 2-second gap, 2295248 bytes; the short one counts as 4 + 2 seconds,
    // 1058400 bytes. Together that makes 225992704.
    EXPECT_EQ(98 * (11 * 176400 + 2048 + 2 * 176400) + 4 * 176400 + 2 * 176400, s->getRequiredDiscSpace());
    // The checks themselves create the image folder, and the session's destructor removes it if no
    // burn took place.
    EXPECT_EQ(1u, imageFolders());
    s.reset();
    EXPECT_EQ(0u, imageFolders());  // checks passed, never started: nothing stays
}

TEST_F(SessionFixture, BurnWaitsForASuitableDiscThenWritesCopies) {
    // The wait for the eject happens on this thread, so that the progress callback can return and
    // the session can go on to eject the disc.
    std::thread helper;
    songs.add(5);
    songs.add(3);
    songs.add(6);
    recorder.onProgress = [this, &helper](const std::string& key) {
        // Offer the wrong discs first: a used rewritable (kept in the
        // drive), then a DVD (ejected), then a blank CD-R.
        if (key == "DiscBurn_WaitForBlankDisc" && !VirtualDiscDrive::hasDisc(drive)) {
            // On the second copy this message has been seen already, so the empty tray gets a
            // blank CD-R at once and the round of wrong discs is not repeated.
            if (!recorder.saw("DiscBurn_UsedErasableDisc")) {
                VirtualDiscDrive::insertDisc(drive, DiscType::kCdRw, true);
                std::ofstream(drive / "disc.iso") << "used";
            } else {
                VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false);
            }
        } else if (key == "DiscBurn_UsedErasableDisc") {
            VirtualDiscDrive::insertDisc(drive, DiscType::kDvdR, false);
        } else if (key == "DiscBurn_UnsuitableForAudioCD") {
            // The message stays while the tray is empty: a user puts the
            // right disc in once the wrong one came out.
            helper = std::thread([this] {
                while (VirtualDiscDrive::hasDisc(drive)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false);
            });
        }
    };
    // Joins the helper even when an ASSERT leaves the test early. It is declared before the
    // session, so the session is destroyed first.
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join{helper};
    int copies = 0;
    // Asked after each disc: the first call gives 1 < 2 and asks for another copy, the second
    // gives 2 < 2 and ends the run. So copies also counts the discs burnt.
    recorder.onAnotherDisc = [&] { return ++copies < 2; };
    auto s = session();
    ASSERT_TRUE(s->runChecks());
    // Taken before the start, because the folder should be gone by the time the run is over.
    const std::string image = s->getImageFolder();
    ASSERT_TRUE(s->start());
    ASSERT_TRUE(waitFinished());
    EXPECT_FALSE(recorder.aborted);
    EXPECT_TRUE(s->succeeded());
    EXPECT_EQ(2, copies);
    for (const char* key : {"DiscBurn_WaitForBlankDisc", "DiscBurn_UsedErasableDisc", "DiscBurn_UnsuitableForAudioCD",
                            "DiscBurn_CreateTemp"})
        EXPECT_TRUE(recorder.saw(key)) << key;
    // Two written discs were ejected; the wrong discs lie beside them.
    int written = 0;
    // The ejected discs include the wrong ones; just those with a cue sheet were written as audio
    // CDs.
    for (const auto& disc : VirtualDiscDrive::ejectedDiscs(drive)) written += fs::exists(disc / "disc.cue");
    EXPECT_EQ(2, written);
    EXPECT_FALSE(fs::exists(image));
    EXPECT_EQ(0u, imageFolders());
}

TEST_F(SessionFixture, FailedWriteIsReportedAndRetried) {
    songs.add(5);
    ASSERT_TRUE(VirtualDiscDrive::configure(drive, "fail write\n"));
    // Refills the tray after a disc was ejected; the hasDisc test keeps a repeated message from
    // replacing a disc that is already in.
    recorder.onProgress = [this](const std::string& key) {
        if (key == "DiscBurn_WaitForBlankDisc" && !VirtualDiscDrive::hasDisc(drive))
            VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false);
    };
    std::vector<bool> results;
    // The callbacks are set up before the session exists, so they reach it through this pointer,
    // which must be filled before the run starts.
    DiscBurnSession* current = nullptr;
    recorder.onAnotherDisc = [&] {
        results.push_back(current->succeeded());
        if (!current->succeeded()) {
            EXPECT_FALSE(current->getFailureText().empty());
        }
        return !current->succeeded();  // retry only after a failure
    };
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false));
    auto s = session();
    current = s.get();
    ASSERT_NO_FATAL_FAILURE(runToEnd(*s));
    // The drive was told to fail just once, and the retry on a new disc succeeds. A failed write
    // followed by a good one does not count as an aborted run. The extra parentheses keep the
    // macro from splitting at the comma inside the braces.
    EXPECT_EQ((std::vector<bool>{false, true}), results);
    EXPECT_FALSE(recorder.aborted);
}

// A temporary folder that fills while the tracks are written (the check
// before saw room): the burn names the full disk, with the song it could not
// write, as the check does, asks nothing, leaves the blank disc in its drive,
// and nothing of the image stays. Three songs, the folder full at the second;
// one song alone, longer than the folder holds.
class FillingTemporaryFolder : public SessionFixture, public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(FillingTemporaryFolder, IsNamedAsFullAndTheBlankDiscStays) {
    // Mounting needs privileges, hence the skip. At 176400 bytes a second 1 MiB holds just under 6
    // seconds: one 5-second song (882000 bytes) fits and a second does not, nor does a single one
    // of 10 seconds. The checks still pass because they are told freeBytes, not the room in this
    // mount.
    if (::mount("tmpfs", temp.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    // Declared before the session, so the mount outlasts it, yet is gone before TearDown deletes
    // the folders. MNT_DETACH unmounts even while something in it is still in use.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{temp};
    for (int seconds : GetParam()) songs.add(seconds);
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false));
    auto s = session();
    ASSERT_NO_FATAL_FAILURE(runToEnd(*s));
    EXPECT_TRUE(recorder.aborted);
    EXPECT_EQ(recorder.errors, std::vector<std::string>{"DiscBurn_DiskFull"});
    EXPECT_EQ(recorder.questions, std::vector<std::string>{});
    EXPECT_EQ(0u, imageFolders());
    EXPECT_FALSE(fs::exists(drive / "disc.cue"));
    // The medium is still in the drive and, with no cue sheet beside it, was not written.
    EXPECT_TRUE(fs::exists(drive / "medium"));
}

INSTANTIATE_TEST_SUITE_P(Songs, FillingTemporaryFolder,
                         ::testing::Values(std::vector<int>{5, 5, 5}, std::vector<int>{10}));

TEST_F(SessionFixture, CancelWhileWaitingEndsTheRunAndCleansUp) {
    songs.add(5);
    options.format = 1;
    DiscBurnSession* current = nullptr;
    recorder.onProgress = [&](const std::string& key) {
        // No disc is ever inserted in this test, so the cancel is what ends the waiting.
        if (key == "DiscBurn_WaitForBlankDisc") current->cancel();
    };
    auto s = session();
    current = s.get();
    ASSERT_NO_FATAL_FAILURE(runToEnd(*s));
    EXPECT_TRUE(recorder.aborted);
    EXPECT_EQ(0u, imageFolders());
    EXPECT_FALSE(proxy->getDiscBurn()->GetImp().IsBusy());
}

TEST_F(SessionFixture, DsdDiscIsBurntAsDataDisc) {
    songs.add(2);
    songs.add(1);
    options.format = 1;
    options.albumTitle = u"Kind of Blue";
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kDvdPlusR, false));
    auto s = session();
    ASSERT_NO_FATAL_FAILURE(runToEnd(*s));
    EXPECT_FALSE(recorder.aborted);
    EXPECT_TRUE(s->succeeded());
    const auto discs = VirtualDiscDrive::ejectedDiscs(drive);
    ASSERT_EQ(1u, discs.size());
    // A DSD disc is written as one ISO image, where an audio CD leaves a cue sheet.
    EXPECT_TRUE(fs::exists(discs[0] / "disc.iso"));
}

TEST_F(SessionFixture, ImageFoldersLeftBehindAreRemovedByName) {
    // The prefix followed by exactly 14 digits is removed, contents included. A suffix after the
    // digits, or 13 digits instead of 14, leaves the folder alone, so similar names of other
    // origin survive.
    fs::create_directories(temp / "LumivexDiscImage_20240101120000" / "x");
    fs::create_directories(temp / "LumivexDiscImage_20240101120000_0");
    fs::create_directories(temp / "LumivexDiscImage_2024010112000");
    removeDiscImageFolders(temp.string());
    EXPECT_FALSE(fs::exists(temp / "LumivexDiscImage_20240101120000"));
    EXPECT_TRUE(fs::exists(temp / "LumivexDiscImage_20240101120000_0"));
    EXPECT_TRUE(fs::exists(temp / "LumivexDiscImage_2024010112000"));
}

TEST_F(SessionFixture, EraseQuickAndFullWithProgress) {
    // The waits below run the message loop instead of sleeping, so that messages posted to this
    // thread are delivered while the erase is under way.
    juce::ScopedJuceInitialiser_GUI juce;
    auto* burner = proxy->getDiscBurn();
    ASSERT_EQ(0, burner->SelectDrive(0));
    // checkDisc gives the key of the problem: first for an empty tray, then for a disc that cannot
    // be erased.
    EXPECT_STREQ("DiscBurn_DiscNotFound", DiscEraseSession::checkDisc(*burner));
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false));
    EXPECT_STREQ("DiscErase_NotErasableDisc", DiscEraseSession::checkDisc(*burner));
    for (int mode : {0, 1}) {
        ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdRw, true));
        std::ofstream(drive / "disc.iso") << "used";
        options.eraseMode = mode;
        // The recorder is shared by the three erases; a flag left over from the one before would
        // end the wait at once.
        recorder.finished = false;
        DiscEraseSession erase(*burner, options);
        erase.addListener(&recorder);
        ASSERT_TRUE(erase.runChecks());
        ASSERT_TRUE(erase.start());
        const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
        while (!recorder.finished && std::chrono::steady_clock::now() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        ASSERT_TRUE(recorder.finished);
        EXPECT_TRUE(erase.succeeded()) << mode;
        EXPECT_FALSE(fs::exists(drive / "disc.iso"));
    }
    // An erase that the drive fails is not reported as done.
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdRw, true));
    std::ofstream(drive / "disc.iso") << "used";
    ASSERT_TRUE(VirtualDiscDrive::configure(drive, "fail blank\n"));
    recorder.finished = false;
    DiscEraseSession erase(*burner, options);
    erase.addListener(&recorder);
    ASSERT_TRUE(erase.start());
    const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
    while (!recorder.finished && std::chrono::steady_clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(erase.succeeded());
}

#include <player/export/disc/DiscBurnWindowBackend.h>

namespace {
// Answers for a single item, the disc type of the burn window; other items are absent and the
// setters do nothing. discType is read on each call, so a test can switch it while the backend is
// in use.
struct OneSetExports final : ExportSettings {
    int discType = 0;
    std::optional<ExportItem> item(ExportSet set, int index) const override {
        if (set != ExportSet::DiscBurn || index != ExportItemIndex::kDiscType) return std::nullopt;
        ExportItem i;
        i.choices = {"Audio CD", "DSD Disc"};
        i.enabled = {true, true};
        i.selected = discType;
        return i;
    }
    void setItemText(ExportSet, int, const std::string&) override {}
    void selectChoice(ExportSet, int, int) override {}
    std::vector<std::string> temporaryFolders() const override { return {}; }
    void setTemporaryFolders(std::vector<std::string>) override {}
    std::vector<std::string> outputFolders() const override { return {}; }
    void setOutputFolders(std::vector<std::string>) override {}
    void loadFromRegistry(ExportSet) override {}
    void saveToRegistry(ExportSet) override {}
};
}  // namespace

TEST_F(SessionFixture, WindowBackendListsDrivesAndReadsTheDisc) {
    OneSetExports exports;
    std::vector<std::string> names;
    DiscBurnWindowBackend::Hooks hooks;
    // Filled in before the backend is constructed, as the hooks are passed to its constructor.
    hooks.drivesChanged = [&](const std::vector<std::string>& n) { names = n; };
    DiscBurnWindowBackend backend(*proxy, exports, hooks);
    backend.refreshDrives();
    EXPECT_EQ(std::vector<std::string>{"Virtual Disc Drive"}, names);
    backend.selectDrive(0);
    EXPECT_TRUE(backend.driveWritesCdText());
    EXPECT_FALSE(backend.isDiscReadyForBurn());
    int type = 0;
    bool blank = false;
    backend.readDiscState(type, blank);
    // With an empty tray the type is -1.
    EXPECT_EQ(-1, type);
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false));
    backend.readDiscState(type, blank);  // read anew
    EXPECT_EQ(DiscType::kCdR, type);
    // The lookup answers "?" for any other key, so this text shows that the blank state was looked
    // up under its own key and that "CD-R" did not go through the lookup.
    EXPECT_EQ("CD-R Blank", DiscBurnWindowBackend::discStatusText(type, blank, [](const std::string& key) {
                  return key == "DiscBurn_Disc_Blank" ? std::string("Blank") : std::string("?");
              }));
    // A drive whose gaps may fail: the window warns for an audio CD only.
    ASSERT_TRUE(VirtualDiscDrive::configure(drive, "modes T---\n"));
    EXPECT_TRUE(backend.isDiscReadyForBurn());
    // The disc in the tray is the same blank CD-R; it stops being ready once the choice is a DSD
    // disc.
    exports.discType = 1;
    EXPECT_FALSE(backend.isDiscReadyForBurn());
    backend.selectDrive(0);  // the DSD burner opens its drive
    backend.ejectDrive();
    EXPECT_FALSE(VirtualDiscDrive::hasDisc(drive));
}

TEST_F(SessionFixture, CancelledWriteIsNeverASuccess) {
    songs.add(5);
    ASSERT_TRUE(VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false));
    // Holds the write up, so that the cancel arrives while it is still going on.
    ASSERT_TRUE(VirtualDiscDrive::configure(drive, "stall write\n"));
    DiscBurnSession* current = nullptr;
    bool askedAgain = false;
    recorder.onProgress = [&](const std::string& key) {
        // Either message can be the first sign that writing has begun; cancelling at both is
        // harmless to what the test expects.
        if (key == "DiscBurn_WriteTracks" || key == "DiscBurn_OpenSession") current->cancel();
    };
    recorder.onAnotherDisc = [&] {
        askedAgain = true;
        return false;
    };
    auto s = session();
    current = s.get();
    ASSERT_NO_FATAL_FAILURE(runToEnd(*s));
    EXPECT_TRUE(recorder.aborted);
    EXPECT_FALSE(askedAgain);
    EXPECT_FALSE(s->succeeded());
    // The burner belongs to the proxy, not to the session, so its last result and error text can
    // be read after the run.
    auto& imp = proxy->getDiscBurn()->GetImp();
    EXPECT_FALSE(imp.IsBusy());
    EXPECT_EQ(1, imp.GetLastResult());
    EXPECT_EQ("The write was cancelled.", imp.GetErrorText());
}

// Samples the conversion held at full scale are told before the disc is written.
TEST_F(SessionFixture, ClippedSamplesOfTheTracksAreTold) {
    songs.add(5);
    // The count reaches the listener through errorReported, yet the run is not aborted: an entry
    // in errors need not mean that the burn failed.
    maker.clipped = 1234;
    VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false);
    auto s = session();
    runToEnd(*s);
    EXPECT_FALSE(recorder.aborted);
    EXPECT_EQ(recorder.errors, std::vector<std::string>{"Export_SamplesClipped"});
}

// Songs whose sources turned out damaged while they were converted are
// named, and the disc is burnt.
TEST_F(SessionFixture, DamagedSongsOfTheTracksAreTold) {
    songs.add(5);
    songs.add(5);
    // An id, not an index: this is the second song.
    maker.damaged = {2};
    VirtualDiscDrive::insertDisc(drive, DiscType::kCdR, false);
    auto s = session();
    runToEnd(*s);
    EXPECT_FALSE(recorder.aborted);
    EXPECT_TRUE(s->succeeded());
    EXPECT_EQ(recorder.errors, std::vector<std::string>{"Export_SongsDamaged"});
}
