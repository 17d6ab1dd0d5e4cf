/*
 * Runs song exports and gain normalisation end to end on real files made with ffmpeg and sox, and
 * reads the results back with outside tools. The fixture makes a temporary folder, opens a library
 * table in it and collects the added songs' row ids in a list source. A test builds options, then
 * either sends a session through the manager while it pumps the message loop, or calls runChecks
 * and start itself. Recorder listeners gather what a session reports under a mutex, so tests wait
 * for the finished flag before they read the rest. Loops that reuse the output folder empty it
 * between rounds, because a leftover would push the next file to a numbered name.
 */
#include <player/export/ExportManager.h>
#include <player/export/ExportSessionDialogs.h>
#include <player/export/FileExportSession.h>
#include <player/export/NormalizeGainDetectThread.h>
#include <player/export/NormalizeSession.h>
#include <player/export/OutputNames.h>

#include <player/audiofile/songedit/CSongWrite.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>
#include <player/audiofile/testsupport/FileSizeLimit.h>
#include <player/library/LibraryTables.h>
#include <player/library/jobs/TrackInfo.h>
#include <player/library/jobs/TrackReaders.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <suite_wait_juce.h>
#include <suite_wait.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Lumivex;

namespace {

// Deletes the JUCE message manager once, after the last test. The fixtures create it on demand and
// share it, so a fixture's own TearDown must not delete it.
struct MessageManagerCleanup : ::testing::Environment {
    void TearDown() override { juce::MessageManager::deleteInstance(); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here may delete it; the pointer exists only to give the registration a
// place to happen.
[[maybe_unused]] auto* const cleanup = ::testing::AddGlobalTestEnvironment(new MessageManagerCleanup);

// Plays the part of the program's song list. The order of the ids is the order of the songs, which
// shows up in lines such as "Second (2 / 3)" and in the fallback title "Track 4".
struct ListSource : ExportSongSource {
    LumivexPlaylist* table = nullptr;
    // addSong appends here. Clearing the vector empties the export list but leaves the rows in the
    // table, which is how one test runs several unrelated exports on one library.
    std::vector<uint64_t> ids;
    // The gains the user kept, as the program would make them the songs' gains.
    std::vector<std::pair<std::vector<uint64_t>, std::vector<float>>> kept;
    // The source number is ignored: whatever is asked for, the caller gets a copy of the ids and a
    // pointer to the table, which stays owned by the fixture.
    LumivexPlaylist* collect(int, std::vector<uint64_t>& rowIds) override {
        rowIds = ids;
        return table;
    }
    // Only notes what it was given and leaves the library rows alone, so a test can tell the offer
    // being accepted from the gains being written.
    bool applyNormalizedGains(LumivexPlaylist*, const std::vector<uint64_t>& rowIds,
                              const std::vector<float>& gains) override {
        kept.emplace_back(rowIds, gains);
        return true;
    }
};

// What a session tells its listeners, in order; answers questions with `answer`.
struct Recorder : ExportSessionListener {
    // Errors and questions share this list in the order they arrive; progress lines do not enter
    // it. An empty list therefore means that the export had nothing to tell or ask.
    std::vector<std::string> keys;
    // Holds the songs of the last report for a key. Reading a key that was not reported with
    // operator[] gives an empty list, so a comparison with a real id still fails as it should.
    std::map<std::string, ExportSongIds> songs;
    // Filled by errors only; a question's arguments are not kept.
    std::map<std::string, ExportArguments> arguments;
    std::vector<std::string> lines;  // the song lines of "Export_ConvertSong"
    bool answer = true;
    bool finished = false, aborted = false;
    // Keeps -1 when the end was not reported or no manager was set, which no test accepts as a
    // session kind.
    int kindWhenFinished = -1;
    ExportManager* manager = nullptr;
    // Guards the fields above. Callbacks can come on a session's own thread or a worker while the
    // test thread polls for the end.
    std::mutex lock;

    void errorReported(ExportSession&, const char* key, const ExportSongIds& s, const ExportArguments& a) override {
        std::lock_guard g(lock);
        keys.push_back(key);
        songs[key] = s;
        arguments[key] = a;
    }
    // The answer is read under the same mutex and returned at once, so a check that asks goes
    // straight on with it.
    bool confirmationRequested(ExportSession&, const char* key, const ExportSongIds& s,
                               const ExportArguments&) override {
        std::lock_guard g(lock);
        keys.push_back(key);
        songs[key] = s;
        return answer;
    }
    void progressReported(ExportSession&, double, const char* key, const ExportArguments& a) override {
        std::lock_guard g(lock);
        // Progress may come without a key, so the pointer is tested before it becomes a string.
        // Lines are collected for the song key alone; at(0) throws if such a report ever comes
        // without its text.
        if (key != nullptr && std::string(key) == "Export_ConvertSong") lines.push_back(a.at(0));
    }
    // Asks the manager for the running kind from inside the callback, because the tests want to
    // see that the session still counts as running at this moment. The flags are set under one
    // lock, so whoever sees finished also sees aborted and the kind.
    void sessionFinished(ExportSession&, bool wasAborted) override {
        std::lock_guard g(lock);
        if (manager != nullptr) kindWhenFinished = manager->getRunningSessionKind();
        finished = true;
        aborted = wasAborted;
    }
};

// sox writes its statistics to the error stream, hence the redirection. The label is 9 characters
// long and the first number after it is the overall figure. Without the label the result is 999,
// which fails the closeness checks and the "below 0 dB" checks alike.
double peakDb(const std::string& path) {
    const std::string out = audiotest::RunCapture("sox '" + path + "' -n stats 2>&1");
    const auto at = out.find("Pk lev dB");
    return at == std::string::npos ? 999.0 : std::stod(out.substr(at + 9));
}

// Lower case; DSD rates as ffprobe gives them (bytes per second and channel).
std::string probe(const std::string& path) {
    // Titles are asked for both as container tags and as stream tags, since formats differ in
    // where they keep them. The error stream is joined in so that a failed check prints ffprobe's
    // own words.
    std::string out = audiotest::RunCapture("ffprobe -v error -show_entries stream=sample_rate,channels:format=duration:"
                                 "format_tags=title:stream_tags=title -of default=nw=1 '" +
                                 path + "' 2>&1");
    // The cast to unsigned char matters: tolower is undefined for negative values, and the bytes
    // of a UTF-8 title are negative where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads the number behind "duration=", which is 9 characters long. The -1 for an absent duration
// lies outside every tolerance used here, so an unreadable file fails the comparison.
double probedDuration(const std::string& info) {
    const auto at = info.find("duration=");
    return at == std::string::npos ? -1.0 : std::stod(info.substr(at + 9));
}

// Gives each test its own folder with in and out, a library database, a list source and a manager.
// Tests put sources into in and look at out for the results.
class ExportTest : public ::testing::Test {
public:
    // A skip leaves SetUp at once, and GoogleTest then omits the test body but still calls
    // TearDown. That is why TearDown has to cope with an empty folder_ and with pointers that were
    // not set.
    void SetUp() override {
        if (!audiotest::HaveTool("ffmpeg") || !audiotest::HaveTool("ffprobe") || !audiotest::HaveTool("sox"))
            GTEST_SKIP() << "ffmpeg, ffprobe or sox missing";
        std::string templ = (std::filesystem::temp_directory_path() / "player_export_test_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the template must be a writable string,
        // and afterwards it holds the name of the folder that was made.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        folder_ = templ;
        fs::create_directories(folder_ / "in");
        fs::create_directories(folder_ / "out");
        // Creating the message manager here makes the test's thread the message thread. Pumping in
        // the tests depends on that, and so does the check that a gain is applied on the message
        // thread.
        juce::MessageManager::getInstance();
        table_ = std::make_unique<LumivexPlaylist>("Library");
        table_->open((folder_ / "library.db").string());
        source_.table = table_.get();
        manager_ = std::make_unique<ExportManager>();
    }
    // The manager goes first because a finished session stays current in it and was built on the
    // table and the source. The database is closed next, and the folder that contains it goes
    // last. Errors in the removal are ignored so that they cannot throw out of the teardown.
    void TearDown() override {
        manager_.reset();
        table_.reset();
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }

    // A stereo tone file: left at `level`, right at half of it.
    std::string makeTone(const std::string& name, double seconds, double level, int rate = 44100,
                         const std::string& args = "-c:a pcm_s16le") {
        const std::string path = (folder_ / "in" / name).string();
        // The two expressions separated by "|" are the channels. A level of 0.5 gives a left peak
        // of 0.5, or -6.02 dBFS, and a right peak of 0.25, or -12.04 dBFS. The half level on the
        // right lets a test tell the channels apart, and the left one decides the file's peak.
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + std::to_string(level) +
                                "*sin(2*PI*997*t)|" + std::to_string(level / 2) +
                                "*sin(2*PI*997*t):s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
                                "' " + args + " '" + path + "'";
        // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns a path.
        EXPECT_TRUE(audiotest::RunQuietly(cmd)) << cmd;
        return path;
    }

    // Adds a file to the library by reading it as a real track, so length, rate, channels and tags
    // come from the file itself. The file has to exist now; tests of vanished songs delete it
    // afterwards. Returns the new row id, or 0 after a failed expectation when nothing could be
    // read.
    uint64_t addSong(const std::string& path, const std::string& title,
                     const std::function<void(LumivexPlaylistRecord&)>& edit = {}) {
        AudioFileReader reader(path);
        auto info = reader.next();
        EXPECT_TRUE(info) << path;
        if (!info) return 0;
        info->setPropertyValue(TrackInfo::kTitle, title);
        LumivexPlaylistRecord record;
        info->storeToRecord(record);
        record.Artist = "The Band";
        // Runs last before the insert, so it can override whatever the file gave, including the
        // title and artist set above. Tests use it to claim hours of playing time or to set gains.
        if (edit) edit(record);
        std::vector<LumivexPlaylistRecord> rows{record};
        // The vector is handed over as a modifiable list and the id is read back from it, so the
        // insert has to fill in Id before the next line.
        table_->insertRecords(rows);
        source_.ids.push_back(rows[0].Id);
        return rows[0].Id;
    }

    // A plain WAV export into the out folder. Fields not set here keep the defaults of
    // FileExportOptions; tests change what they are about.
    FileExportOptions options(const std::string& format = "WAV") {
        FileExportOptions o;
        // The list source ignores this number and hands out its own ids.
        o.source = 1;
        o.outputPath = (folder_ / "out").string();
        o.formatName = format;
        return o;
    }

    // Prepares and starts through the manager, then serves the message loop
    // until the session has finished. False when the checks refused it.
    bool exportWith(std::unique_ptr<FileExportSession> session, Recorder& recorder) {
        // The recorder is added before the checks run, so it also receives the errors and
        // questions that make the checks refuse the export.
        recorder.manager = &manager();
        manager().addListener(&recorder);
        bool started = false;
        if (manager().prepareSession(*session)) {
            // prepareSession only borrows the session. Ownership is moved into a base class
            // pointer once the checks have passed, because startSession takes a reference to such
            // a pointer and leaves it with the caller when it refuses.
            std::unique_ptr<ExportSession> owned(std::move(session));
            started = manager().startSession(owned);
        }
        // The session stops running once every listener has been told.
        suite_test::pumpUntil([&] { return !started || (finished(recorder) && !manager().isSessionRunning()); });
        // The recorder usually lives on the test's stack, so it has to leave the manager before
        // this returns. By then the session has stopped running, or never started, so no callback
        // is under way.
        manager().removeListener(&recorder);
        return started;
    }
    // Takes the recorder's mutex, since the flag is set on another thread. Seeing true here also
    // means that the fields written before it are visible.
    static bool finished(Recorder& r) {
        std::lock_guard g(r.lock);
        return r.finished;
    }
    // Lists the top level of out, hidden names included. A leftover partial file would show up as
    // an extra entry, so comparing the whole set also proves the clean-up. A project folder counts
    // as one name.
    std::set<std::string> outputs() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) names.insert(entry.path().filename());
        return names;
    }

    // Stays empty until SetUp has made the folder; TearDown uses that to know whether there is
    // anything to delete.
    fs::path folder_;
    std::unique_ptr<LumivexPlaylist> table_;
    // Sessions are built on a reference to this, so it must outlive them. Members are destroyed in
    // reverse order, and manager_, which holds the sessions, is declared below.
    ListSource source_;
    ExportManager& manager() { return *manager_; }
    std::unique_ptr<ExportManager> manager_;  // made once the message manager exists
};

// ---------------------------------------------------------------- names

TEST(OutputNames, TitlesBecomeOneSafeComponent) {
    // In "../../etc/passwd" the three slashes are dropped, which leaves "....etcpasswd", a single
    // harmless-looking component that is neither "." nor "..". Two spaces are trimmed to nothing
    // and give the fallback. The bytes C3 A9 are above 0x7F, so the control character test lets
    // them through.
    const std::pair<const char*, const char*> cases[] = {
        {"Live", "Live"},         {"a/b\\c", "abc"},       {"..", "Track 7"}, {".", "Track 7"},
        {"", "Track 7"},          {"  ", "Track 7"},       {"x\ty\x7f", "xy"}, {"../../etc/passwd", "....etcpasswd"},
        {"Caf\xc3\xa9", "Caf\xc3\xa9"}, {" Side A ", "Side A"},
    };
    for (const auto& [title, expected] : cases)
        EXPECT_EQ(makeSafeFileComponent(title, "Track 7"), expected) << title;
}

// The paths need not exist, since the part that is absent is resolved by its text.
// "/tmp/out/../a.wav" becomes "../a.wav" relative to the folder and is refused for its leading
// "..". "/tmp/outside/a.wav" would pass a comparison of string prefixes, but its relative path is
// "../outside/a.wav". The folder itself gives "." and does not count as inside.
TEST(OutputNames, ThePathMustStayInsideTheFolder) {
    EXPECT_TRUE(liesInsideFolder("/tmp/out", "/tmp/out/a.wav"));
    EXPECT_FALSE(liesInsideFolder("/tmp/out", "/tmp/out/../a.wav"));
    EXPECT_FALSE(liesInsideFolder("/tmp/out", "/tmp/out"));
    EXPECT_FALSE(liesInsideFolder("/tmp/out", "/tmp/outside/a.wav"));
}

// Sets up one clash of each kind: a whole file, one channel file of a pair, and a folder. The
// planner looks both at the disk and at the names it has given out before.
TEST(OutputNames, NamesSkipExistingFilesAndEarlierSongs) {
    std::string templ = (std::filesystem::temp_directory_path() / "player_export_names_XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path folder = templ;
    std::ofstream(folder / "Live.wav") << "x";
    std::ofstream(folder / "Solo.trk2.flac") << "x";
    fs::create_directory(folder / "Project");
    OutputNamePlanner planner(folder);
    // "Live.wav" exists on disk, so the first number is added. The number goes before the
    // extension, which is not part of the returned name.
    EXPECT_EQ(planner.reserve("Live", ".wav", 1, false), "Live.1");
    // "Live.1.wav" was not created, yet the name is gone: the planner remembers what it handed
    // out. Without that, two songs of one export with equal titles would get the same file.
    EXPECT_EQ(planner.reserve("Live", ".wav", 1, false), "Live.2");
    EXPECT_EQ(planner.reserve("Solo", ".flac", 2, false), "Solo.1");  // Solo.trk2.flac is taken
    EXPECT_EQ(planner.reserve("Quad", ".wav", 4, false), "Quad");
    // For a project the bare name is looked up, without an extension, and the folder "Project"
    // already has it.
    EXPECT_EQ(planner.reserve("Project", ".dsf", 1, true), "Project.1");
    EXPECT_EQ(planner.reserve("Project", ".dsf", 1, false), "Project");  // files do not clash with the folder
    fs::remove_all(folder);
}

// A title too long for one file name is cut at a character boundary so that
// every name made from it fits, the hidden partial one included; a folder
// that cannot be searched, or every number taken, ends the search at once.
TEST(OutputNames, LongTitlesAreCutToFitAndEveryNameSearchEnds) {
    std::string templ = (std::filesystem::temp_directory_path() / "player_export_long_XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path folder = templ;
    // Three characters of 3 bytes each: every title starts differently.
    const std::string sun = "\xE6\x97\xA5", moon = "\xE6\x9C\x88", fire = "\xE7\x81\xAB";
    // Repeats whole characters, so the byte length of a title is the count times the bytes per
    // character.
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    OutputNamePlanner planner(folder);
    // With names of 255 bytes and four-digit numbers, ".flac" and one file leave 255 - 30 = 225
    // bytes, which is 75 characters of 3 bytes. Four ".wav" files leave 221 bytes. That falls
    // inside a character, so the cut goes back to 219, or 73 characters. The last title mixes
    // characters of 3, 2 and 1 bytes.
    struct Case {
        std::string title, extension;
        int files;
    } cases[] = {
        {repeat(sun, 80), ".flac", 1}, {repeat(moon, 90), ".flac", 1}, {repeat(fire, 300), ".wav", 4},
        {repeat("a", 300), ".dsf", 1}, {"Mix " + repeat(sun + "\xC3\xA9z", 100), ".m4a", 2},
    };
    for (const auto& c : cases) {
        const std::string name = planner.reserve(c.title, c.extension, c.files, false);
        ASSERT_FALSE(name.empty()) << c.title;
        EXPECT_EQ(c.title.compare(0, name.size(), name), 0) << name;  // the title's first characters
        // Every title is longer than the name made from it, so this index is the first byte that
        // was cut off. Were it a continuation byte, the cut would have split a character.
        EXPECT_NE(static_cast<unsigned char>(c.title[name.size()]) & 0xC0, 0x80) << name;  // a whole character
        // The longest name written for it: hidden, numbered, a channel file.
        const std::string longest = partialOutputName(name + ".9999") + ".trk" + std::to_string(c.files) + c.extension;
        // The hidden form includes this process's id, which may have fewer than the 10 digits the
        // planner allows for, so the result can be shorter than 255 bytes.
        EXPECT_LE(longest.size(), 255u) << longest;
        // Creating the file lets the file system itself confirm that the name is accepted, beyond
        // the count of bytes.
        std::ofstream(folder / longest) << "x";
        EXPECT_TRUE(fs::exists(folder / longest)) << longest;
    }
    // The same title again gets a number within the limit.
    const std::string again = planner.reserve(repeat(moon, 90), ".flac", 1, false);
    // The planner cuts the title first and appends the number afterwards, so the ".1" survives and
    // both names share the same beginning.
    EXPECT_EQ(again.substr(again.size() - 2), ".1");
    EXPECT_EQ(again.substr(0, 3), moon);

    // A folder that is a file: an error other than "does not exist".
    std::ofstream(folder / "plain") << "x";
    // Looking up "plain/Live.wav" below a regular file fails with ENOTDIR. Since that answer would
    // repeat for each number, the search gives up at the first candidate and passes the errno on.
    OutputNamePlanner notAFolder(folder / "plain");
    EXPECT_EQ(notAFolder.reserve("Live", ".wav", 1, false), "");
    EXPECT_EQ(notAFolder.error(), ENOTDIR);
    // Every number taken: the search stops after the last one.
    const fs::path full = folder / "full";
    fs::create_directory(full);
    std::ofstream(full / "Take.wav") << "x";
    // Together with "Take.wav" this occupies the plain name and the numbers 1 to kMostNumbers,
    // which are exactly the candidates reserve tries: its loop runs kMostNumbers + 1 times, the
    // first time with the plain name.
    for (int n = 1; n <= OutputNamePlanner::kMostNumbers; ++n) std::ofstream(full / ("Take." + std::to_string(n) + ".wav"));
    OutputNamePlanner crowded(full);
    EXPECT_EQ(crowded.reserve("Take", ".wav", 1, false), "");
    EXPECT_EQ(crowded.error(), EEXIST);
    fs::remove_all(folder);
}

// Partial outputs of exports that were killed go at the next export; those
// of running processes (this one, pid 1) and other names stay.
TEST(OutputNames, StalePartialOutputsOfEndedProcessesAreRemoved) {
    std::string templ = (std::filesystem::temp_directory_path() / "player_export_partials_XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path folder = templ;
    // A child that exits at once supplies the id of a process that has ended. It has to leave by
    // _exit, since a normal exit would run the test program's own exit handlers and flush its
    // buffers a second time.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    // Without this wait the ended child would remain as a zombie that still holds its id.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended), mine = std::to_string(::getpid());
    // The second name has "_2.wav" directly after the id. Reading the digits stops at the
    // underscore, so the owner is still found.
    const std::vector<std::string> gone = {"." + std::string("Song.partial-") + dead + ".dsf",
                                           ".Other.trk1.partial-" + dead + "_2.wav"};
    // Each name is kept for another reason: the id is our own, process 1 is running, the leading
    // dot is absent, no digits follow the mark, or there is no mark at all.
    const std::vector<std::string> kept = {".Song.partial-" + mine + ".dsf", ".Song.partial-1.wav",
                                           "Song.partial-" + dead + ".dsf", ".Song.partial-.dsf", ".Song.dsf"};
    for (const auto& name : gone) std::ofstream(folder / name) << "x";
    for (const auto& name : kept) std::ofstream(folder / name) << "x";
    // A hidden folder with the same mark stands for a project that was cut short. It holds a file
    // of its own and an inner folder with two more, so the removal has to go one level down before
    // either folder is empty enough to delete.
    const fs::path project = folder / (".Take.partial-" + dead);
    fs::create_directory(project);
    std::ofstream(project / "Take.dff") << "x";
    // As an export lays it out: the project's folder inside the hidden one.
    fs::create_directory(project / "Take");
    std::ofstream(project / "Take" / "Take.prj") << "x";
    std::ofstream(project / "Take" / "Take_0001.dff") << "x";
    // Two files and one project folder. The folder counts once, whatever it contains.
    EXPECT_EQ(removeStalePartialOutputs(folder), 3);
    for (const auto& name : gone) EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_FALSE(fs::exists(project));
    fs::remove_all(folder);
}

// ---------------------------------------------------------------- checks

TEST_F(ExportTest, ChecksRunInOrderAndStopAtTheFirstFailure) {
    // One short tone serves as the file behind most of the rows below; the checks take the playing
    // time from the row.
    const std::string tone = makeTone("tone.wav", 0.2, 0.5);
    // Makes an edit that overwrites the row's playing time and channel count. A 0.2 s file can so
    // claim to last for hours, and the size checks can be tried without large files.
    const auto length = [](const char* time, uint16_t channels = 2) {
        return [=](LumivexPlaylistRecord& r) {
            r.TotalTime = time;
            r.NumChannels = channels;
        };
    };
    // arrange fills the library and changes the options, freeBytes is what the disk is said to
    // have free, and answer is the reply to a question. The list of keys is compared whole, so a
    // check that ran on after the first failure would show up as an extra key.
    struct Case {
        const char* name;
        std::function<void(ExportTest&, FileExportOptions&)> arrange;
        int64_t freeBytes;
        bool answer;
        bool passes;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"no destination", [](ExportTest&, FileExportOptions& o) { o.outputPath += "/missing"; }, 1LL << 50, true,
         false, {"Export_DestinationNotFound"}},
        {"an empty playlist", [](ExportTest&, FileExportOptions&) {}, 1LL << 50, true, false, {"Export_PlaylistEmpty"}},
        {"every song missing",
         [](ExportTest& t, FileExportOptions&) {
             // The file has to be there while addSong reads it and is deleted right after, which
             // leaves a row that points nowhere.
             t.addSong(t.makeTone("gone.wav", 0.2, 0.5), "Gone");
             fs::remove(t.folder_ / "in" / "gone.wav");
         },
         1LL << 50, true, false, {"Export_NoSongToExport"}},
        {"one song missing, answered no",
         [&](ExportTest& t, FileExportOptions&) {
             t.addSong(tone, "Here");
             t.addSong(t.makeTone("gone.wav", 0.2, 0.5), "Gone");
             fs::remove(t.folder_ / "in" / "gone.wav");
         },
         1LL << 50, false, false, {"Export_FileNotFound"}},
        {"one song missing, answered yes",
         [&](ExportTest& t, FileExportOptions&) {
             t.addSong(tone, "Here");
             t.addSong(t.makeTone("gone.wav", 0.2, 0.5), "Gone");
             fs::remove(t.folder_ / "in" / "gone.wav");
         },
         1LL << 50, true, true, {"Export_FileNotFound"}},
        {"project name with a multibyte character",
         [&](ExportTest& t, FileExportOptions& o) {
             // File type 2 makes a recorder project, whose name comes from the title. The two-byte
             // character is enough to refuse it, while the same title is accepted as an ordinary
             // file name.
             o.fileType = 2;
             t.addSong(tone, "Caf\xc3\xa9");
         },
         1LL << 50, true, false, {"Export_MultiByteQRProjectName"}},
        {"65 minutes of 24-bit 192 kHz WAV",
         [&](ExportTest& t, FileExportOptions& o) {
             // 192000 x 2 channels x 3 bytes is 1,152,000 bytes a second. Over 3900 s that makes
             // 4,492,800,000 bytes, above the 4,294,967,296 that a 32-bit size can count to.
             o.sampleRate = 192000;
             o.bitDepth = 24;
             t.addSong(tone, "Long", length("01:05:00"));
         },
         1LL << 50, true, false, {"Export_PCMOver4GB"}},
        {"60 minutes of 24-bit 192 kHz WAV",
         [&](ExportTest& t, FileExportOptions& o) {
             // The other side of the limit: 3600 s at the same rate make 4,147,200,000 bytes,
             // which still fits, so nothing is reported.
             o.sampleRate = 192000;
             o.bitDepth = 24;
             t.addSong(tone, "Hour", length("01:00:00"));
         },
         1LL << 50, true, true, {}},
        {"two hours of DSF asks",
         [&](ExportTest& t, FileExportOptions& o) {
             // One bit per sample at 2822400 Hz in two channels is 705,600 bytes a second, or
             // 5,080,320,000 bytes in two hours. Unlike WAV this is put as a question, and the
             // case fails only because the answer is no.
             o.formatName = "DSF";
             o.sampleRate = 2822400;
             o.bitDepth = 1;
             t.addSong(tone, "Two hours", length("02:00:00"));
         },
         1LL << 50, false, false, {"Export_Over4GB"}},
        {"a project of six hours",
         [&](ExportTest& t, FileExportOptions& o) {
             // Exactly six hours is already too long for a project.
             o.fileType = 2;
             t.addSong(tone, "Six", length("06:00:00"));
         },
         1LL << 50, true, false, {"Export_QRProjectOver6Hours"}},
        // 1 minute of 16-bit stereo 44.1 kHz: 61 x 176400 + 2048 + 10^7 bytes.
        {"free space exactly enough",
         [&](ExportTest& t, FileExportOptions&) { t.addSong(tone, "Minute", length("00:01:00")); },
         61LL * 176400 + 2048 + 10000000, true, true, {}},
        {"free space one byte short",
         [&](ExportTest& t, FileExportOptions&) { t.addSong(tone, "Minute", length("00:01:00")); },
         61LL * 176400 + 2048 + 10000000 - 1, true, false, {"Export_DiskFull"}},
    };
    for (const auto& c : cases) {
        // Drops the songs of the case before. Their rows stay in the table, but the session sees
        // only what the list source hands out.
        source_.ids.clear();
        FileExportOptions o = options();
        c.arrange(*this, o);
        FileExportSession session(source_, o);
        // Replaces the question to the file system, so the result does not depend on the machine's
        // disk. For the one minute song 20,762,448 bytes are just enough and 20,762,447 are not.
        session.setFreeSpaceQuery([&](const std::string&) { return c.freeBytes; });
        Recorder recorder;
        recorder.answer = c.answer;
        // The listener sits on the session itself because no manager takes part here. runChecks
        // calls it before returning, so the recorder can be read right away.
        session.addListener(&recorder);
        EXPECT_EQ(session.runChecks(), c.passes) << c.name;
        EXPECT_EQ(recorder.keys, c.keys) << c.name;
        // The checks must leave the folder untouched, and that includes the cases they let
        // through.
        EXPECT_TRUE(outputs().empty()) << c.name;
    }
}

// The recorder answers yes by default, so the checks go on without the vanished song. The question
// names that song's id, and afterwards the session's own list no longer contains it.
TEST_F(ExportTest, MissingSongsAreNamedAndLeftOut) {
    const uint64_t here = addSong(makeTone("here.wav", 0.2, 0.5), "Here");
    const uint64_t gone = addSong(makeTone("gone.wav", 0.2, 0.5), "Gone");
    fs::remove(folder_ / "in" / "gone.wav");
    FileExportSession session(source_, options());
    Recorder recorder;
    session.addListener(&recorder);
    ASSERT_TRUE(session.runChecks());
    EXPECT_EQ(recorder.songs["Export_FileNotFound"], ExportSongIds{gone});
    EXPECT_EQ(session.getSongIds(), ExportSongIds{here});
}

// ---------------------------------------------------------------- exports

TEST_F(ExportTest, SongsBecomeFilesThatOutsideToolsRead) {
    // Occupies the plain name before the export. The two songs called "Live" must become Live.1
    // and Live.2, and this file must keep its content.
    std::ofstream(folder_ / "out" / "Live.wav") << "not ours";
    addSong(makeTone("a.wav", 0.5, 0.5), "Live");
    addSong(makeTone("b.flac", 0.5, 0.5, 44100, ""), "Live");
    addSong(makeTone("c.wav", 0.5, 0.5), "../../escape");
    // The edit clears the title after the row has been filled, so the export has to fall back to
    // "Track" and the song's place in the list, here 4.
    addSong(makeTone("d.wav", 0.5, 0.5), "", [](auto& r) { r.Title.clear(); });
    auto o = options();
    // Differs from the sources' 44100 Hz and 16 bits, so finding 48000 in the result proves that
    // the options were applied and the data converted.
    o.sampleRate = 48000;
    o.bitDepth = 24;
    Recorder recorder;
    ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder));
    ASSERT_TRUE(finished(recorder));
    EXPECT_FALSE(recorder.aborted);
    EXPECT_EQ(recorder.kindWhenFinished, 1);  // still running inside the listeners
    EXPECT_EQ(manager().getRunningSessionKind(), 0);
    EXPECT_EQ(outputs(), (std::set<std::string>{"Live.wav", "Live.1.wav", "Live.2.wav", "....escape.wav",
                                                "Track 4.wav"}));
    EXPECT_EQ(std::ifstream(folder_ / "out" / "Live.wav").rdbuf()->in_avail() > 0, true);
    for (const char* name : {"Live.1.wav", "Live.2.wav", "....escape.wav", "Track 4.wav"}) {
        const std::string info = probe((folder_ / "out" / name).string());
        EXPECT_NE(info.find("sample_rate=48000"), std::string::npos) << name << info;
        EXPECT_NE(info.find("channels=2"), std::string::npos) << name << info;
        EXPECT_NEAR(probedDuration(info), 0.5, 0.01) << name << info;
    }
    // The order of the song lines is not fixed when several songs are converted at once, so they
    // are sorted first. A line shows the title as the library has it, not the file name:
    // "../../escape" appears unchanged and the song without a title leaves an empty place.
    std::sort(recorder.lines.begin(), recorder.lines.end());
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"\n (4 / 4)", "\n../../escape (3 / 4)", "\nLive (1 / 4)",
                                                        "\nLive (2 / 4)"}));
}

TEST_F(ExportTest, EveryWritableFormatIsReadBackAtItsRateAndLength) {
    // One bit stands for DSD. File type 1 gives one stereo file and 0 one file per channel, so the
    // last case looks at "Song.trk2.wav" with a single channel. tagged says whether the title is
    // expected back from ffprobe.
    struct Case {
        const char* format;
        int rate, bits, bitRate, fileType;
        const char* file;
        int channels;
        bool tagged;
    };
    const Case cases[] = {
        {"FLAC", 44100, 16, 0, 1, "Song.flac", 2, true},
        {"AIFF", 96000, 24, 0, 1, "Song.aif", 2, true},
        {"MP3", 44100, 16, 128000, 1, "Song.mp3", 2, true},
        {"DSF", 2822400, 1, 0, 1, "Song.dsf", 2, true},
        {"DSDIFF", 5644800, 1, 0, 1, "Song.dff", 2, false},
        {"WAV", 44100, 16, 0, 0, "Song.trk2.wav", 1, false},
    };
    addSong(makeTone("song.wav", 0.5, 0.5), "Song");
    for (const auto& c : cases) {
        auto o = options(c.format);
        o.sampleRate = c.rate;
        o.bitDepth = c.bits;
        o.bitRate = c.bitRate;
        o.fileType = c.fileType;
        Recorder recorder;
        ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder)) << c.format;
        EXPECT_FALSE(recorder.aborted) << c.format;
        const std::string path = (folder_ / "out" / c.file).string();
        ASSERT_TRUE(fs::exists(path)) << c.format;
        const std::string info = probe(path);
        // ffprobe counts DSD in bytes per channel and second, so 2822400 is reported as 352800.
        const int probed = c.bits == 1 ? c.rate / 8 : c.rate;
        EXPECT_NE(info.find("sample_rate=" + std::to_string(probed)), std::string::npos) << c.format << info;
        EXPECT_NE(info.find("channels=" + std::to_string(c.channels)), std::string::npos) << c.format << info;
        // The tolerance leaves room for formats that end on a whole unit: an MP3 frame of 1152
        // samples lasts 26 ms at 44.1 kHz, and a DSF block of 4096 bytes 11.6 ms at 2822400 Hz.
        EXPECT_NEAR(probedDuration(info), 0.5, 0.06) << c.format << info;
        if (c.tagged) {
            EXPECT_NE(info.find("title=song"), std::string::npos) << c.format << info;
        }
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
    // Recorder projects: a folder per song with its settings file and its take.
    for (const auto& [format, rate, bits, take] :
         {std::tuple{"WAV", 96000, 24, "Song.wav"}, std::tuple{"DSF", 2822400, 1, "Song.dsf"}}) {
        auto o = options(format);
        o.sampleRate = rate;
        o.bitDepth = bits;
        // File type 2: the song becomes a folder named after it, with the settings file and the
        // recording inside.
        o.fileType = 2;
        Recorder recorder;
        ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder)) << format;
        EXPECT_FALSE(recorder.aborted) << format;
        EXPECT_TRUE(fs::exists(folder_ / "out" / "Song" / "Song.prj")) << format;
        EXPECT_EQ(outputs(), std::set<std::string>{"Song"}) << format;  // made in a hidden folder, moved out whole
        const std::string info = probe((folder_ / "out" / "Song" / take).string());
        EXPECT_NE(info.find("sample_rate=" + std::to_string(bits == 1 ? rate / 8 : rate)), std::string::npos)
            << format << info;
        EXPECT_NEAR(probedDuration(info), 0.5, 0.06) << format << info;
        // Both rounds make a folder called "Song". If the first stayed, the second would be named
        // "Song.1" and the lookups would find the old one.
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
}

// Songs converted from PCM to DSD are as long as their sources to the byte,
// in every DSD format, so that the songs of an album
// exported together join without a gap: ffmpeg decodes exactly the source's
// length (a 0.5 s song at 44.1 kHz and a 0.25 s one at 48 kHz).
TEST_F(ExportTest, SongsConvertedToDsdKeepTheirSourcesLengthInEveryFormat) {
    // Puts both songs on one album, the situation in which a gap between them would be heard.
    const auto album = [](LumivexPlaylistRecord& r) { r.Album = "One Album"; };
    addSong(makeTone("first.wav", 0.5, 0.5), "First", album);
    addSong(makeTone("second.wav", 0.25, 0.5, 48000), "Second", album);
    // Decoded frames (ffmpeg's DSD rate is the bit rate / 8) of a stereo file.
    const auto decodedFrames = [](const std::string& path) {
        // The decoder writes 4-byte floats for two channels, 8 bytes a frame, and wc counts the
        // bytes. Dividing gives the exact number of frames, which the rounded duration of ffprobe
        // could not.
        const std::string out =
            audiotest::RunCapture("ffmpeg -v error -i '" + path + "' -f f32le -acodec pcm_f32le - | wc -c");
        return std::stoll(out) / 8;
    };
    for (const auto& [format, rate, extension] :
         {std::tuple{"DSF", 2822400, ".dsf"}, std::tuple{"DSDIFF", 5644800, ".dff"}, std::tuple{"WSD", 2822400, ".wsd"}}) {
        SCOPED_TRACE(std::string(format) + " at " + std::to_string(rate));
        auto o = options(format);
        o.sampleRate = rate;
        o.bitDepth = 1;
        Recorder recorder;
        ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder));
        EXPECT_FALSE(recorder.aborted);
        // Half a second is rate / 2 bits per channel and an eighth of that in bytes: 176400 at
        // 2822400 Hz and 352800 at 5644800 Hz. The quarter second song must give half as many.
        // Equality is asked for, so a single byte of padding fails.
        EXPECT_EQ(decodedFrames((folder_ / "out" / (std::string("First") + extension)).string()), rate / 2 / 8);
        EXPECT_EQ(decodedFrames((folder_ / "out" / (std::string("Second") + extension)).string()), rate / 4 / 8);
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
}

// The channel count ffprobe reads and each channel's peak (dB) as ffmpeg
// decodes the file at 44.1 kHz (DSD through its low-pass), past the first
// and before the last 0.1 s, where converters fade in and out.
std::vector<double> channelPeaksDb(const std::string& path) {
    const std::string probed =
        audiotest::RunCapture("ffprobe -v error -show_entries stream=channels -of default=nw=1:nk=1 '" + path + "'");
    // Failed output turns into 0 here and then into an empty list. The caller compares the list's
    // size before it uses an element, so an unreadable file is reported rather than read past.
    const int channels = std::atoi(probed.c_str());
    if (channels <= 0) return {};
    const std::string raw =
        audiotest::RunCapture("ffmpeg -v error -i '" + path + "' -ar 44100 -f f32le -c:a pcm_f32le - 2>/dev/null");
    const size_t frames = raw.size() / 4 / static_cast<size_t>(channels);
    std::vector<double> peaks(static_cast<size_t>(channels), 0.0);
    // 4410 frames are 0.1 s at 44.1 kHz. The end is tested as a sum because frames is unsigned:
    // for a file shorter than that, frames - 4410 would wrap around to a huge number.
    for (size_t i = 4410; i + 4410 < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            float v = 0.0f;
            // The samples lie in a char buffer without a guaranteed alignment for floats, so the
            // four bytes are copied out instead of being read through a float pointer.
            std::memcpy(&v, raw.data() + (i * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 4, 4);
            peaks[static_cast<size_t>(c)] = std::max(peaks[static_cast<size_t>(c)], std::fabs(double{v}));
        }
    // A silent channel gets -200 dB in place of the minus infinity a logarithm of 0 would give,
    // which would spoil the differences taken later.
    for (double& p : peaks) p = p > 0.0 ? 20.0 * std::log10(p) : -200.0;
    return peaks;
}

// Songs of one, two and four channels (a mono file, a mono FLAC file, a
// stereo file, two stereo files side by side) exported to every kind of
// format as one file per channel and as stereo files: each file holds the
// song's channels in order, a mono song fills both channels of a stereo
// file, and the files of a four-channel song hold its pairs.
TEST_F(ExportTest, SongsOfEveryChannelCountExportWithTheirChannels) {
    // Channel k at -6 dB less than channel k - 1, from -6 dBFS.
    const auto tone = [this](const std::string& name, int channels, int first, const std::string& args) {
        // The level halves from one channel to the next: 0.5, 0.25, 0.125 and 0.0625. With first
        // set to 2 the rear file starts at 0.125, so the front and rear pairs together carry four
        // different levels that identify the channels.
        std::string expression;
        for (int c = 0; c < channels; ++c)
            expression += (c > 0 ? "|" : "") + std::to_string(0.5 / (1 << (first + c))) + "*sin(2*PI*997*t)";
        const std::string path = (folder_ / "in" / name).string();
        EXPECT_TRUE(audiotest::RunQuietly("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + expression +
                                          ":s=44100:d=0.3' " + args + " '" + path + "'"));
        return path;
    };
    addSong(tone("mono.wav", 1, 0, "-c:a pcm_s16le"), "Mono");
    addSong(tone("mono.flac", 1, 0, ""), "MonoFlac");
    addSong(tone("stereo.wav", 2, 0, "-c:a pcm_s16le"), "Stereo");
    // Four channels: two stereo files played side by side.
    const std::string front = tone("front.wav", 2, 0, "-c:a pcm_s16le"), rear = tone("rear.wav", 2, 2, "-c:a pcm_s16le");
    // The row was filled from the front file alone. The edit replaces its file list with one
    // section holding two tracks, a file on each, and sets the channel count to match what they
    // give together.
    addSong(front, "Four", [&](LumivexPlaylistRecord& r) {
        CPlaylistSong song;
        CPlaylistSection* section = song.AddSection();
        section->AddTrack()->AddFile()->Set(front, 0, -1, 0);
        section->AddTrack()->AddFile()->Set(rear, 0, -1, 0);
        r.FilePaths = songListToXmlText(song);
        r.NumChannels = 4;
    });
    // The expected peak of each file's channels: the song's channel number.
    const std::vector<std::pair<std::string, std::vector<int>>> stereoFiles{
        {"Mono", {0, 0}}, {"MonoFlac", {0, 0}}, {"Stereo", {0, 1}}, {"Four.trk1", {0, 1}}, {"Four.trk2", {2, 3}}};
    // A song that yields a single file keeps its plain name; ".trkN" appears once there are
    // several. So "Stereo" is one file in the list above and two here. The numbers are the song's
    // channels, counted from 0.
    const std::vector<std::pair<std::string, std::vector<int>>> monoFiles{
        {"Mono", {0}},        {"MonoFlac", {0}},    {"Stereo.trk1", {0}}, {"Stereo.trk2", {1}},
        {"Four.trk1", {0}},   {"Four.trk2", {1}},   {"Four.trk3", {2}},   {"Four.trk4", {3}}};
    struct Case {
        const char* format;
        int rate, bits;
        const char* extension;
    };
    for (const Case& c : {Case{"WAV", 44100, 16, ".wav"}, Case{"AIFF", 48000, 24, ".aif"},
                          Case{"FLAC", 44100, 16, ".flac"}, Case{"DSF", 2822400, 1, ".dsf"}})
        for (const int fileType : {0, 1}) {
            SCOPED_TRACE(std::string(c.format) + " file type " + std::to_string(fileType));
            auto o = options(c.format);
            o.sampleRate = c.rate;
            o.bitDepth = c.bits;
            o.fileType = fileType;
            Recorder recorder;
            ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder));
            EXPECT_FALSE(recorder.aborted);
            // GoogleTest evaluates the streamed text only when the expectation fails, so front()
            // is not called on an empty list.
            EXPECT_TRUE(recorder.keys.empty()) << recorder.keys.front();
            const auto& files = fileType == 1 ? stereoFiles : monoFiles;
            std::set<std::string> expected;
            for (const auto& [name, levels] : files) {
                expected.insert(name + c.extension);
                const std::vector<double> peaks = channelPeaksDb((folder_ / "out" / (name + c.extension)).string());
                // Must stop the test on a mismatch, since the loop below indexes both lists with
                // the same counter.
                ASSERT_EQ(peaks.size(), levels.size()) << name;
                // Compares each channel with the first one of the same file, so a level change
                // common to the file drops out. For "Four.trk2" the channels are 2 and 3, and the
                // second has to lie 6.02 dB below the first.
                for (size_t k = 0; k < levels.size(); ++k)
                    EXPECT_NEAR(peaks[k] - peaks[0], -6.02 * (levels[k] - levels[0]), 0.5) << name << " channel " << k;
            }
            EXPECT_EQ(outputs(), expected);
            for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
        }
}

// The rows' own gains must neither influence the normalised result nor be changed by it; the loud
// song starts at -3 dB to make either visible.
TEST_F(ExportTest, NormalisedExportsPeakAtTheStatedLevelAndTheLibraryKeepsItsGains) {
    const uint64_t loud = addSong(makeTone("loud.wav", 0.5, 0.5), "Loud", [](auto& r) { r.Gain = -3.0f; });
    const uint64_t quiet = addSong(makeTone("quiet.wav", 0.5, 0.125), "Quiet");
    EXPECT_FALSE(FileExportSession(source_, options()).hasNormalizeMode());
    // Mode 1 gives each song its own gain and mode 2 one gain to all. The loud song needs 5.77 dB
    // and the quiet one 17.81 dB, so the common gain is 5.77. It takes the quiet song from -18.06
    // to about -12.3 dBFS.
    for (int mode : {1, 2}) {
        auto o = options();
        o.normalizeMode = mode;
        o.bitDepth = 24;
        Recorder recorder;
        auto session = std::make_unique<FileExportSession>(source_, o);
        EXPECT_TRUE(session->hasNormalizeMode()) << mode;
        ASSERT_TRUE(exportWith(std::move(session), recorder));
        EXPECT_FALSE(recorder.aborted);
        // 0.5 is -6.0 dBFS and 0.125 is -18.1 dBFS; the target is -0.25 dBFS.
        EXPECT_NEAR(peakDb((folder_ / "out" / "Loud.wav").string()), -0.25, 0.1) << mode;
        EXPECT_NEAR(peakDb((folder_ / "out" / "Quiet.wav").string()), mode == 1 ? -0.25 : -12.3, 0.15) << mode;
        // Normalising inside an export is a property of the files written. The rows are read back
        // from the database to show that the stored gains stayed at -3 and 0.
        for (const auto& [id, gain] : {std::pair{loud, -3.0f}, std::pair{quiet, 0.0f}}) {
            LumivexPlaylistRecord row;
            ASSERT_TRUE(table_->selectById(row, id));
            EXPECT_EQ(row.Gain, gain);
        }
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
}

TEST_F(ExportTest, TheCommonGainIsTheSmallestOfTheMeasuredSongs) {
    // Both songs need more gain than 0 dB; a song that cannot be measured must not pull the common gain to 0.
    const uint64_t a = addSong(makeTone("a.wav", 0.3, 0.25), "A");
    const uint64_t b = addSong(makeTone("b.wav", 0.3, 0.125), "B");
    const uint64_t gone = addSong(makeTone("gone.wav", 0.3, 0.5), "Gone");
    fs::remove(folder_ / "in" / "gone.wav");
    // Results stand at the same places as the ids given here. The second song's file is gone and
    // 9999 is no row, so both ways of being unmeasurable are covered.
    NormalizeGainDetectThread thread({a, gone, b, 9999}, table_.get(), 44100, 0, true);
    // Calls run directly, so the measuring happens on the test's own thread and is over when the
    // call returns.
    thread.run();
    ASSERT_TRUE(thread.isFinished());
    const auto& gains = thread.getGains();
    EXPECT_NEAR(gains[0], 11.79, 0.1);  // -0.25 dBFS from -12.04 dBFS
    // The second tone peaks at -18.06 dBFS and alone would get 17.81 dB. It receives the first
    // song's 11.79 instead, since the smaller gain keeps both below the target.
    EXPECT_EQ(gains[0], gains[2]);
    EXPECT_EQ(gains[1], 0.0f);
    EXPECT_EQ(gains[3], 0.0f);
    // The flags tell a gain of 0 that was measured from a 0 that only fills the place of a song
    // that could not be read.
    EXPECT_EQ(thread.getMeasured(), (std::vector<bool>{true, false, true, false}));
}

// Cancels as soon as the given song starts.
struct CancelAt : Recorder {
    ExportSession* session = nullptr;
    // The full song line to wait for, compared exactly, with its leading line break and its "(n /
    // total)".
    std::string line;
    void progressReported(ExportSession& s, double p, const char* key, const ExportArguments& a) override {
        // The base call locks the mutex and has released it on return. cancel therefore runs
        // without it, and a report that follows from the cancel can take the lock.
        Recorder::progressReported(s, p, key, a);
        if (key != nullptr && std::string(key) == "Export_ConvertSong" && a.at(0) == line) session->cancel();
    }
};

TEST_F(ExportTest, CancelDeletesThePartialFileAndStartsNoFurtherSong) {
    addSong(makeTone("a.wav", 0.3, 0.5), "First");
    addSong(makeTone("b.wav", 0.3, 0.5), "Second");
    addSong(makeTone("c.wav", 0.3, 0.5), "Third");
    // Stereo files, and recorder projects (a folder per song).
    for (const auto& [fileType, first] : {std::pair{1, "First.wav"}, std::pair{2, "First"}}) {
        auto o = options();
        // With a single worker the songs are converted one after the other. When the second one
        // starts, the first is complete and the third untouched, which makes the expected output
        // exact.
        o.workers = 1;
        o.fileType = fileType;
        FileExportSession session(source_, o);
        CancelAt recorder;
        recorder.session = &session;
        recorder.line = "\nSecond (2 / 3)";
        session.addListener(&recorder);  // directly: told on the worker before the song opens
        ASSERT_TRUE(session.runChecks());
        ASSERT_TRUE(session.start());
        // Waits by sleeping in short steps instead of pumping messages, as the listener is called
        // directly from the session's threads.
        suite_test::waitUntil([&] { return finished(recorder); }, suite_test::kEventBound, std::chrono::milliseconds(10));
        ASSERT_TRUE(finished(recorder));
        EXPECT_TRUE(recorder.aborted);
        EXPECT_EQ(outputs(), std::set<std::string>{first}) << fileType;
        // One line for the first song and one for the cancelled second. A third line would mean
        // that another song was begun after the cancel.
        EXPECT_EQ(recorder.lines.size(), 2u);
        // The recorder is declared after the session and so is destroyed before it; it has to be
        // taken off the session's list while both exist.
        session.removeListener(&recorder);
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
}

TEST_F(ExportTest, AnOutputThatCannotBeCreatedIsReported) {
    const uint64_t id = addSong(makeTone("a.wav", 0.3, 0.5), "Song");
    auto o = options("NoSuchFormat");
    Recorder recorder;
    // The unknown format gets past the checks, so the export does start and the failure comes from
    // the song itself. That is why the result is an aborted session with the song's id, not a
    // refusal.
    ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder));
    EXPECT_TRUE(recorder.aborted);
    EXPECT_EQ(recorder.songs["Export_CannotOpenOutputFile"], ExportSongIds{id});
    EXPECT_TRUE(outputs().empty());
}

// An export into a folder no file can be made in (a read-only mount, an
// immutable folder) names the folder and the system's reason.
TEST_F(ExportTest, AnExportIntoAFolderNoFileCanBeMadeInNamesItAndWhy) {
    const uint64_t id = addSong(makeTone("a.wav", 0.3, 0.5), "Song");
    const std::string out = (folder_ / "out").string();
    struct Case {
        const char* what;
        std::string make, undo, reason;
    };
    // The first case mounts the folder over itself and then makes that mount read-only, so just
    // this one folder refuses writes. Both cases need the rights to mount and to change file
    // attributes. The expected reason is the system's own text for the error number.
    const Case cases[] = {
        {"read-only mount", "mount --bind '" + out + "' '" + out + "' && mount -o remount,bind,ro '" + out + "' '" + out + "'",
         "umount -l '" + out + "'", std::strerror(EROFS)},
        {"immutable folder", "chattr +i '" + out + "'", "chattr -i '" + out + "'", std::strerror(EPERM)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(audiotest::RunQuietly(c.make));
        Recorder recorder;
        const bool ran = exportWith(std::make_unique<FileExportSession>(source_, options()), recorder);
        // Undone before the first assertion that could leave the test, because a folder that is
        // still locked could not be removed in TearDown.
        audiotest::RunQuietly(c.undo);
        ASSERT_TRUE(ran);
        EXPECT_TRUE(recorder.aborted);
        EXPECT_EQ(recorder.songs[FileExportSession::kFolderRefusedKey], ExportSongIds{id});
        // The first argument is the folder and the second the reason, the order in which the
        // message text refers to them as %1 and %2.
        EXPECT_EQ(recorder.arguments[FileExportSession::kFolderRefusedKey], (ExportArguments{out, c.reason}));
        EXPECT_TRUE(outputs().empty());
    }
    // Both reach the words the user reads, once each (a folder's own "%2" stays).
    std::string said;
    ExportSessionDialogs::Hooks hooks;
    // A text with both placeholders replaces the translations, so the sentence built from it can
    // be compared word for word.
    hooks.text = [](const std::string& key) { return key + " in %1: %2."; };
    hooks.alert = [&said](int, const std::string&, const std::string& message, const std::string&) { said = message; };
    ExportSessionDialogs dialogs(manager(), hooks);
    FileExportSession session(source_, options());
    // The folder's name contains "%2" itself. If %1 were filled in first and the result searched
    // again for %2, the reason would land inside the folder's name; the expected text shows it
    // unchanged.
    dialogs.errorReported(session, FileExportSession::kFolderRefusedKey, {id}, {"/a %2 folder", "Read-only file system"});
    EXPECT_EQ(said, std::string(FileExportSession::kFolderRefusedKey) + " in /a %2 folder: Read-only file system.");
}

TEST_F(ExportTest, ASecondSessionIsRefusedWhileOneRunsAndTheRunningOneIsKept) {
    addSong(makeTone("a.wav", 0.3, 0.5), "Song");
    auto o = options();
    o.normalizeMode = 1;
    auto first = std::make_unique<FileExportSession>(source_, o);
    // Keeps the address after ownership has moved to the manager, to compare it with the session
    // the manager calls current.
    auto* running = first.get();
    // Tries to start another export from within the notice that the first one has started, when
    // the first is certainly running. The results are stored and examined by the test afterwards.
    struct Holder : ExportSessionListener {
        ExportManager* manager;
        ExportSession* running;
        ExportSongSource* source;
        FileExportOptions options;
        bool refused = false, kept = false, done = false;
        void sessionStarted(ExportSession&) override {
            std::unique_ptr<ExportSession> second = std::make_unique<FileExportSession>(*source, options);
            // Both doors have to be closed: the checks must refuse and so must the start. The
            // pointer is passed by reference and must still hold the second session, so the caller
            // of a refused start keeps what it owned.
            refused = !manager->prepareSession(*second) && !manager->startSession(second) && second != nullptr;
            kept = manager->getCurrentSession() == running && manager->getRunningSessionKind() == 1;
        }
        void sessionFinished(ExportSession&, bool) override { done = true; }
    } holder;
    holder.manager = &manager();
    holder.running = running;
    holder.source = &source_;
    holder.options = o;
    manager().addListener(&holder);
    std::unique_ptr<ExportSession> owned(std::move(first));
    ASSERT_TRUE(manager().startSession(owned));
    // The session's thread reports the end to its listeners before it
    // stops counting as running.
    suite_test::pumpUntil([&] { return holder.done && !manager().isSessionRunning(); });
    manager().removeListener(&holder);
    EXPECT_TRUE(holder.done);
    EXPECT_TRUE(holder.refused);
    EXPECT_TRUE(holder.kept);
    EXPECT_FALSE(manager().isSessionRunning());
    EXPECT_EQ(manager().getCurrentSession(), running);  // a finished session stays current
}


// The program's "Export completed." comes while the session's own thread has
// yet to return (here held back by a slow listener of the session): an
// export asked for from the message thread right after that message runs.
TEST_F(ExportTest, AnExportAskedForRightAfterTheEndIsToldRuns) {
    addSong(makeTone("a.wav", 0.3, 0.5), "Song");
    const auto o = options();
    // Holds the first session's thread for half a second in its final callback. During that time
    // the end has been announced but the thread has not returned.
    struct SlowToReturn : ExportSessionListener {
        void sessionFinished(ExportSession&, bool) override { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }
    } slow;
    struct Program : ExportSessionListener {
        ExportManager* manager;
        ExportSongSource* source;
        FileExportOptions options;
        // Counted on the sessions' threads and read by the waiting test, hence atomic. The two
        // plain flags below are written by a message callback and read between messages, both on
        // the message thread.
        std::atomic<int> ended{0};
        bool secondStarted = false, asked = false;
        void sessionFinished(ExportSession&, bool) override {
            // Only the first end asks for another export; otherwise the second would start a
            // third, and so on.
            if (++ended > 1) return;
            // What the page's Ok does once it has seen the end.
            juce::MessageManager::callAsync([this] {
                std::unique_ptr<ExportSession> second = std::make_unique<FileExportSession>(*source, options);
                secondStarted = manager->prepareSession(*second) && manager->startSession(second);
                asked = true;
            });
        }
    } program;
    program.manager = &manager();
    program.source = &source_;
    program.options = o;
    program.options.outputPath = (folder_ / "out").string();
    manager().addListener(&program);
    std::unique_ptr<ExportSession> first = std::make_unique<FileExportSession>(source_, o);
    ASSERT_TRUE(manager().prepareSession(*first));
    first->addListener(&manager());  // where the start puts it, before the slow one
    first->addListener(&slow);
    ASSERT_TRUE(manager().startSession(first));
    // Also stops waiting when the second start was refused, so that the expectation below reports
    // it rather than a time limit.
    suite_test::pumpUntil([&] { return program.asked && (!program.secondStarted || program.ended.load() == 2); });
    suite_test::pumpUntil([&] { return !manager().isSessionRunning(); });
    manager().removeListener(&program);
    EXPECT_TRUE(program.secondStarted);
    EXPECT_EQ(program.ended.load(), 2);
    // The second export has the same song and folder. It finds the first one's finished file and
    // takes the next number.
    EXPECT_EQ(outputs(), (std::set<std::string>{"Song.wav", "Song.1.wav"}));
}


// ---------------------------------------------------------------- writes that fail at the end

// A song writer on a disk that fills up just before the file is closed: the
// bytes still buffered and the final header cannot reach it.
struct DiskFullAtClose : CSongWrite {
    using CSongWrite::CSongWrite;
    // Measures the file under the name it was opened with and forbids it to grow past that size.
    // The limit object lives until the real Close has returned, so whatever Close still wants to
    // append is refused. If the size cannot be read, the limit is 0.
    bool Close(bool numbered) override {
        std::error_code error;
        const auto size = fs::file_size(GetBasePath() + GetExtension(), error);
        audiotest::FileSizeLimit full(error ? 0 : size);
        return CSongWrite::Close(numbered);
    }
};

TEST_F(ExportTest, ASongWhoseFileCannotBeCompletedCountsAsFailed) {
    const uint64_t id = addSong(makeTone("a.wav", 0.3, 0.5), "Song");
    auto o = options();
    o.workers = 1;
    // The session calls this to get a song's writer, which lets a test put its own class into the
    // otherwise ordinary export. The arguments are passed on unchanged.
    o.makeWriter = [](const std::string& format, uint32_t rate, uint16_t bits, uint16_t channels, uint16_t perFile,
                      int32_t quality) {
        return std::make_unique<DiskFullAtClose>(format, rate, bits, channels, perFile, quality);
    };
    Recorder recorder;
    ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder));
    EXPECT_TRUE(recorder.aborted);
    EXPECT_EQ(recorder.songs["Export_CannotOpenOutputFile"], ExportSongIds{id});
    EXPECT_TRUE(outputs().empty());  // the truncated file is not left behind
}

// The output folder's disk fills up while the song is written (a small
// tmpfs whose free space the check was told is plenty, as when another
// program fills the disk meanwhile): the full disk is said with the song,
// as the check says it, and the partial file goes, which frees the room again.
TEST_F(ExportTest, ADiskThatFillsDuringTheExportIsSaidToBeFull) {
    // Three seconds of 16-bit stereo at 44.1 kHz are about 529,200 bytes, twice what the 256 KiB
    // file system below can take, so the disk runs full in the middle of the song.
    const uint64_t id = addSong(makeTone("a.wav", 3.0, 0.5), "Song");
    const fs::path out = folder_ / "out";
    if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    // Unmounts on any way out of the test, including a failed ASSERT, and before TearDown removes
    // the folder. The lazy form detaches the mount even if something in it is still open.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{out};
    auto o = options();
    o.workers = 1;
    auto session = std::make_unique<FileExportSession>(source_, o);
    // Claims one TiB of free space so that the check passes and the shortage appears during the
    // writing.
    session->setFreeSpaceQuery([](const std::string&) { return int64_t{1} << 40; });
    Recorder recorder;
    ASSERT_TRUE(exportWith(std::move(session), recorder));
    EXPECT_TRUE(recorder.aborted);
    EXPECT_EQ(recorder.songs["Export_DiskFull"], ExportSongIds{id});
    EXPECT_EQ(recorder.arguments["Export_DiskFull"].size(), 1u) << "the free space the export asks for";
    // Asks with count because operator[] would insert the key it looks for. The full disk must be
    // reported under its own key alone.
    EXPECT_EQ(recorder.songs.count("Export_CannotOpenOutputFile"), 0u);
    EXPECT_TRUE(outputs().empty());
    struct statvfs room {};
    ASSERT_EQ(::statvfs(out.c_str(), &room), 0);
    // Equal counts mean that no block is in use any more. A file that was deleted but still held
    // open would keep its blocks and show up here.
    EXPECT_EQ(room.f_bfree, room.f_blocks);
}

// ---------------------------------------------------------------- level

// sox's overall figure of a stats line ("RMS lev dB", "Pk lev dB").
double soxStat(const std::string& path, const std::string& name) {
    const std::string out = audiotest::RunCapture("sox '" + path + "' -n stats 2>&1");
    const auto at = out.find(name);
    return at == std::string::npos ? 999.0 : std::stod(out.substr(at + name.size()));
}

// Works out the combined gain without exporting anything, from a row with a gain of its own and
// ReplayGain values for the song and the album.
TEST(ExportGain, ReplayGainCountsOnlyWhenOnAndStaysUnderThePeak) {
    LumivexPlaylistRecord r;
    r.Gain = -3.0f;
    r.TitleReplayGain = 6.26f;
    r.TitlePeakLevel = 0.9f;  // room for +0.92 dB
    r.AlbumReplayGain = -1.5f;
    // Loads a new TrackInfo on every call and captures the row by reference, so the changes made
    // to the row between the calls below take effect.
    const auto gain = [&r](int mode) {
        TrackInfo info;
        loadTrackInfoForConversion(info, r, mode);
        return info.getEffectiveGain();
    };
    // Mode 0 leaves the row's own gain alone; 1 adds the song's ReplayGain and 2 the album's. The
    // album's -1.5 dB lowers the level, so -3 and -1.5 simply add up to -4.5.
    EXPECT_EQ(gain(0), -3.0f);
    EXPECT_NEAR(gain(1), -2.1f, 1e-5);  // -2.085 rounded down
    EXPECT_NEAR(gain(2), -4.5f, 1e-5);
    // Without a known peak nothing limits the offset: -3 + 6.26 is 3.26.
    r.TitlePeakLevel.reset();
    EXPECT_NEAR(gain(1), 3.2f, 1e-5);  // 3.26 rounded down
    // With no ReplayGain value for the song, mode 1 gives the same as mode 0.
    r.TitleReplayGain.reset();
    EXPECT_EQ(gain(1), -3.0f);
    // The song's own gain has spent part of the headroom (6.02 dB at 0.5).
    r.TitleReplayGain = 6.26f;
    r.TitlePeakLevel = 0.5f;
    // A peak of 0.5 leaves 6.02 dB. At 5.7 there are 0.32 dB left, and the sum 6.02 rounds down to
    // 6.0. At 12 the room is used up, so nothing is added, but the user's gain is not lowered
    // either. At -6 the offset is still held to 6.02, which gives 0.02 and so 0.0: a negative gain
    // does not widen the room.
    for (const auto& [own, expected] : {std::pair{5.7f, 6.0f}, std::pair{0.0f, 6.0f}, std::pair{12.0f, 12.0f},
                                        std::pair{-6.0f, 0.0f}})
    {
        r.Gain = own;
        EXPECT_NEAR(gain(1), expected, 1e-5) << own;
    }
}

// The exported level against the source's, measured by sox: the library's
// gain with ReplayGain off, and the peak-limited offset added with it on.
TEST_F(ExportTest, ExportsKeepTheLibraryLevelInEveryFormat) {
    struct Case {
        const char* format;
        int rate, bits;
        const char* file;
    };
    const Case cases[] = {
        {"WAV", 44100, 16, "Song.wav"},  {"WAV", 96000, 24, "Song.wav"}, {"FLAC", 48000, 24, "Song.flac"},
        {"AIFF", 44100, 24, "Song.aif"}, {"BWF", 88200, 24, "Song.wav"},
    };
    const std::string source = makeTone("song.wav", 1.0, 0.5, 44100, "-c:a pcm_s24le");
    addSong(source, "Song", [](auto& r) {
        r.Gain = -3.0f;
        r.TitleReplayGain = 6.26f;
        r.TitlePeakLevel = 0.9f;
    });
    // Measured once on the source. RMS is used as the level because a change of rate or bit depth
    // hardly moves it, so the difference to each output is the gain that was applied.
    const double sourceRms = soxStat(source, "RMS lev dB");
    for (const auto& c : cases)
        for (const auto& [mode, gain] : {std::pair{0, -3.0}, std::pair{1, -2.1}}) {
            auto o = options(c.format);
            o.sampleRate = c.rate;
            o.bitDepth = c.bits;
            o.replayGainMode = mode;
            Recorder recorder;
            ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder)) << c.format;
            EXPECT_FALSE(recorder.aborted) << c.format;
            const std::string path = (folder_ / "out" / c.file).string();
            EXPECT_NEAR(soxStat(path, "RMS lev dB") - sourceRms, gain, 0.01) << c.format << " " << c.rate << " " << mode;
            // Several cases write "Song.wav", and each case runs twice. A file left behind would
            // be measured again in place of the new one.
            for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
        }
}

// A song tagged as normalised (peak -0.54 dBFS, +6.26 dB ReplayGain) keeps its
// level with ReplayGain off and reaches at most full scale with it on.
TEST_F(ExportTest, ANormalisedSongNeverClips) {
    // A level of 0.94 is -0.54 dBFS. Adding the full 6.26 dB would overshoot by 5.7 dB, so mode 1
    // passes only if the offset is held to the 0.54 dB that are free.
    addSong(makeTone("loud.flac", 0.5, 0.94, 44100, "-sample_fmt s32"), "Loud", [](auto& r) {
        r.TitleReplayGain = 6.26f;
        r.TitlePeakLevel = 0.94f;
    });
    for (int mode : {0, 1}) {
        auto o = options("FLAC");
        o.bitDepth = 24;
        o.replayGainMode = mode;
        auto session = std::make_unique<FileExportSession>(source_, o);
        // The raw pointer remains usable after the session has been moved away, because the
        // manager keeps a finished session as its current one until another takes its place.
        FileExportSession* running = session.get();
        Recorder recorder;
        ASSERT_TRUE(exportWith(std::move(session), recorder));
        // Nothing may be reported: a single clipped sample would appear here as a key.
        EXPECT_EQ(recorder.keys, std::vector<std::string>{}) << mode;
        EXPECT_EQ(running->getClippedSamples(), 0u) << mode;
        const double peak = peakDb((folder_ / "out" / "Loud.flac").string());
        if (mode == 0) {
            EXPECT_NEAR(peak, -0.54, 0.02);
        } else {
            EXPECT_LT(peak, 0.0);
        }
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
}

// Louder than full scale into integer files: held at full scale (a wrapped
// sample would turn a positive peak negative and pull the level far down),
// counted, and told to the user.
// A FLAC source whose stream header claims 2^36 - 1 frames and one with a
// damaged frame: each is exported as long as the audio it holds (ffprobe),
// and the export names the damaged one only: the lying header lost nothing,
// and a whole file is not named.
TEST_F(ExportTest, DamagedSourcesExportWhatTheyHoldAndOnlyTheDamagedAreSaidToBe) {
    // Damages the file before it is added, so the library reads the damaged version as well, just
    // as it would on a user's disk.
    const auto damaged = [this](const std::string& name, const std::function<void(std::vector<uint8_t>&)>& damage) {
        const std::string path = makeTone(name, 2.0, 0.5, 44100, "-c:a flac");
        std::vector<uint8_t> bytes = audiotest::ReadBytes(path);
        damage(bytes);
        audiotest::WriteBytes(path, bytes);
        return path;
    };
    const uint64_t lying = addSong(damaged("lying.flac", [](std::vector<uint8_t>& b) {
                                       // The STREAMINFO block starts at byte 8, after the marker
                                       // and the block header. Its 36-bit frame count occupies the
                                       // low four bits of byte 21 and the bytes 22 to 25, so the
                                       // high bits of byte 21, which belong to another field, are
                                       // left as they are.
                                       b[21] |= 0x0F;  // the frame count's top bits: 2^36 - 1 frames
                                       std::fill(b.begin() + 22, b.begin() + 26, 0xFF);
                                   }),
                                   "Lying");
    // Changes one byte in the middle of the file, among the audio frames, so that the frame it
    // belongs to no longer matches its checksum.
    const uint64_t broken = addSong(damaged("broken.flac", [](std::vector<uint8_t>& b) { b[b.size() / 2] ^= 0x55; }),
                                    "Broken");
    addSong(makeTone("whole.flac", 2.0, 0.5, 44100, "-c:a flac"), "Whole");
    LumivexPlaylistRecord row;
    ASSERT_TRUE(table_->selectById(row, lying));
    // Believing the header would give about 1.56 million seconds at 44.1 kHz.
    EXPECT_EQ(row.getTotalTimeSeconds(), 2) << "the library has the song's own length";
    Recorder recorder;
    ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, options()), recorder));
    EXPECT_FALSE(recorder.aborted);
    EXPECT_EQ(recorder.keys, std::vector<std::string>{FileExportSession::kDamagedKey});
    EXPECT_EQ(recorder.songs[FileExportSession::kDamagedKey], (ExportSongIds{broken}));
    // The damaged song is held to the same length as the others. A frame cut out without a
    // replacement would shorten it by far more than the 1 ms allowed.
    for (const char* name : {"Lying.wav", "Broken.wav", "Whole.wav"})
        EXPECT_NEAR(probedDuration(probe((folder_ / "out" / name).string())), 2.0, 0.001) << name;
}

TEST_F(ExportTest, SamplesAboveFullScaleSaturateAndAreCounted) {
    // A song mastered to full scale and copied through unchanged clips nothing.
    {
        const std::string square = (folder_ / "in" / "square.wav").string();
        // A square wave normalised to 0 dBFS has nearly all its samples at the extreme values.
        // They are reached but not exceeded, so the counter must stay at 0.
        ASSERT_TRUE(audiotest::RunQuietly("sox -n -r 44100 -c 2 -b 16 '" + square + "' synth 0.3 square 100 gain -n"));
        addSong(square, "Square");
        auto o = options();
        auto session = std::make_unique<FileExportSession>(source_, o);
        FileExportSession* running = session.get();
        Recorder recorder;
        ASSERT_TRUE(exportWith(std::move(session), recorder));
        EXPECT_NEAR(peakDb((folder_ / "out" / "Square.wav").string()), 0.0, 0.01);
        EXPECT_EQ(running->getClippedSamples(), 0u);
        EXPECT_EQ(recorder.keys, std::vector<std::string>{});
        // Takes the square wave off the export list; the next exports are about the louder tone
        // alone.
        source_.ids.clear();
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
    const std::string tone = makeTone("tone.wav", 0.5, 0.9, 44100, "-c:a pcm_s24le");
    // A gain of 6 dB doubles the samples: the left channel peaks at about 1.8 and is cut, the
    // right one at 0.9 and stays whole.
    addSong(tone, "Hot", [](auto& r) { r.Gain = 6.0f; });
    for (int bits : {16, 24}) {
        auto o = options();
        o.bitDepth = bits;
        auto session = std::make_unique<FileExportSession>(source_, o);
        FileExportSession* running = session.get();
        Recorder recorder;
        ASSERT_TRUE(exportWith(std::move(session), recorder));
        // Half a second has 22050 samples a channel. The left one exceeds 1.0 wherever the sine is
        // above 0.556, about five eighths of the time, which makes roughly 13,800 samples.
        const uint64_t clipped = running->getClippedSamples();
        EXPECT_GT(clipped, 10000u) << bits;  // 0.9 x 2 passes 1.0 over a third of every cycle
        // The user is told the same number that the session returns, as text.
        EXPECT_EQ(recorder.arguments[FileExportSession::kClippedKey], ExportArguments{std::to_string(clipped)});
        const std::string path = (folder_ / "out" / "Hot.wav").string();
        EXPECT_NEAR(peakDb(path), 0.0, 0.01) << bits;
        // Both channels: left 1.8 clipped to 1.0, right 0.9 (-0.92 dBFS): no sample wrapped.
        EXPECT_GT(soxStat(path, "RMS lev dB"), -3.0) << bits;
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
}

// A float file kept in memory: the loudest sample it was given.
struct LoudestFloatWriter : CSongWrite {
    using CSongWrite::CSongWrite;
    // Shared by all instances, since the session creates the writer itself and the test has no
    // pointer to it. A test has to set it back to 0 before an export.
    static inline std::atomic<float> loudest{0.0f};
    // Reports success without making a file, so this export leaves nothing in the output folder
    // and only the samples are looked at.
    bool Open(const std::string&, const std::string&) override { return true; }
    bool Close(bool) override { return true; }
    void Discard() override {}
    // Saying yes here brings the samples as floats, where values above 1.0 still exist. As
    // integers they would already be held at full scale.
    bool IsFloat() override { return true; }
    uint16_t GetChannels() override { return 2; }
    uint32_t WriteFloat(float** channels, uint32_t frames) override {
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i) loudest = std::max(loudest.load(), std::fabs(channels[c][i]));
        return frames;
    }
    uint32_t WriteInt(int32_t**, uint32_t frames) override { return frames; }
};

// DSD above the SA-CD reference level comes out above full scale: integer
// files hold it at full scale and count it; a float output keeps the peak,
// as FFmpeg's own decoder of the same file does.
TEST_F(ExportTest, LoudDsdSaturatesInIntegerPcmAndKeepsItsPeakInFloat) {
    // 0.9 raised by 3 dB is about 1.27, or +2.1 dBFS. The export to DSD keeps that level, and the
    // resulting file becomes the source of the two exports that follow.
    addSong(makeTone("tone.wav", 0.5, 0.9, 44100, "-c:a pcm_s24le"), "Hot", [](auto& r) { r.Gain = 3.0f; });
    auto o = options("DSF");
    o.sampleRate = 2822400;
    o.bitDepth = 1;
    Recorder first;
    ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), first));
    const fs::path dsf = folder_ / "in" / "hot.dsf";
    // Moved out of the output folder because it now serves as an input, and so that a later
    // listing of the outputs does not contain it.
    fs::rename(folder_ / "out" / "Hot.dsf", dsf);
    source_.ids.clear();
    addSong(dsf.string(), "Hot DSD");

    auto pcm = options();
    pcm.sampleRate = 88200;
    pcm.bitDepth = 24;
    auto session = std::make_unique<FileExportSession>(source_, pcm);
    FileExportSession* running = session.get();
    Recorder recorder;
    ASSERT_TRUE(exportWith(std::move(session), recorder));
    EXPECT_GT(running->getClippedSamples(), 1000u);
    EXPECT_EQ(recorder.arguments[FileExportSession::kClippedKey],
              ExportArguments{std::to_string(running->getClippedSamples())});
    EXPECT_NEAR(peakDb((folder_ / "out" / "Hot DSD.wav").string()), 0.0, 0.01);

    auto floats = options();
    floats.sampleRate = 88200;
    floats.bitDepth = 32;
    floats.makeWriter = [](const std::string& format, uint32_t rate, uint16_t bits, uint16_t channels,
                           uint16_t perFile, int32_t quality) {
        return std::make_unique<LoudestFloatWriter>(format, rate, bits, channels, perFile, quality);
    };
    // Starts from 0, as the value is static and would otherwise carry over from an earlier use.
    LoudestFloatWriter::loudest = 0.0f;
    auto floatSession = std::make_unique<FileExportSession>(source_, floats);
    FileExportSession* floatRunning = floatSession.get();
    Recorder floatRecorder;
    ASSERT_TRUE(exportWith(std::move(floatSession), floatRecorder));
    // The float output has no full scale to be held at, so nothing counts as clipped although the
    // peak is above 1.0.
    EXPECT_EQ(floatRunning->getClippedSamples(), 0u);
    const double ours = 20.0 * std::log10(LoudestFloatWriter::loudest.load());
    EXPECT_GT(ours, 1.0);  // 0.9 at +3 dB is +2.1 dBFS
    // FFmpeg's decoder puts the SA-CD reference 6 dB lower and does not clip either.
    const fs::path decoded = folder_ / "ffmpeg.wav";
    // Decoded to 32-bit float, since an integer file would cut off the very peak that is compared
    // next.
    ASSERT_TRUE(audiotest::RunQuietly("ffmpeg -v error -y -i '" + dsf.string() + "' -ar 88200 -c:a pcm_f32le '" +
                                      decoded.string() + "'"));
    // The 6.02 dB make up for the different reference level. The wide tolerance allows for the two
    // programs' different low-pass filters.
    EXPECT_NEAR(peakDb(decoded.string()) + 6.02, ours, 0.5) << "ours " << ours;
}

// ---------------------------------------------------------------- temporary names

// Notes, at every write, whether the song's own name already exists.
struct NameWatcher : CSongWrite {
    using CSongWrite::CSongWrite;
    // Static for the same reason as in the other test writers: the session makes the instance.
    // finalPath has to be set before the export starts.
    static inline std::string finalPath;
    static inline std::atomic<bool> finalSeenDuringWrite{false};
    static inline std::string openedAs;
    bool Open(const std::string& basePath, const std::string& extension) override {
        // Notes the full name the session really opens, to compare it with the song's final name
        // afterwards.
        openedAs = basePath + extension;
        return CSongWrite::Open(basePath, extension);
    }
    uint32_t WriteInt(int32_t** channels, uint32_t frames) override { return look(CSongWrite::WriteInt(channels, frames)); }
    uint32_t WriteFloat(float** channels, uint32_t frames) override { return look(CSongWrite::WriteFloat(channels, frames)); }
    // Called with the result of the real write and returns it unchanged, so the check fits into
    // the return statement and the session notices nothing.
    uint32_t look(uint32_t n) {
        if (fs::exists(finalPath)) finalSeenDuringWrite = true;
        return n;
    }
};

TEST_F(ExportTest, AFileAppearsUnderItsNameOnlyWhenComplete) {
    addSong(makeTone("a.wav", 0.5, 0.5), "Song");
    auto o = options();
    o.workers = 1;
    NameWatcher::finalPath = (folder_ / "out" / "Song.wav").string();
    o.makeWriter = [](const std::string& format, uint32_t rate, uint16_t bits, uint16_t channels, uint16_t perFile,
                      int32_t quality) {
        return std::make_unique<NameWatcher>(format, rate, bits, channels, perFile, quality);
    };
    Recorder recorder;
    ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder));
    EXPECT_FALSE(recorder.aborted);
    EXPECT_FALSE(NameWatcher::finalSeenDuringWrite);
    EXPECT_NE(NameWatcher::openedAs, NameWatcher::finalPath);
    // The temporary file must lie in the output folder itself. There the change to the final name
    // can be a rename within one file system, which shows the whole file at once, while a move
    // between file systems would be a copy.
    EXPECT_EQ(fs::path(NameWatcher::openedAs).parent_path(), folder_ / "out");
    EXPECT_EQ(outputs(), std::set<std::string>{"Song.wav"});  // nothing temporary left
    EXPECT_NEAR(probedDuration(probe(NameWatcher::finalPath)), 0.5, 0.01);
}

// ---------------------------------------------------------------- DSD copies

// The song writer with every byte of a DSD copy through the channel buffers,
// as exports were written before the copy from file to file.
struct BufferedOnly : CSongWrite {
    using CSongWrite::CSongWrite;
    // Returning 0 tells the session that nothing was copied directly, and it then writes the song
    // through the channel buffers.
    uint32_t CopyDsdFrom(CAudioPlayerInput&, uint32_t) override { return 0; }
};

// Counts the samples that go from file to file and runs `atFirst` after the first piece.
struct CopyWatcher : CSongWrite {
    using CSongWrite::CSongWrite;
    static inline std::atomic<uint64_t> copied{0};
    // Runs on the thread that writes the song. Being static it outlives a test, so a test that
    // captures its own locals in it has to clear it.
    static inline std::function<void()> atFirst;
    uint32_t CopyDsdFrom(CAudioPlayerInput& reader, uint32_t bytesPerChannel) override {
        const uint32_t n = CSongWrite::CopyDsdFrom(reader, bytesPerChannel);
        // fetch_add returns the value before the addition, so the comparison with 0 is true for
        // the first piece that moved something. Calls that copied nothing do not use up that
        // moment. The piece is already written and counted when the hook runs.
        if (n != 0 && copied.fetch_add(n) == 0 && atFirst) atFirst();
        return n;
    }
};

// Builds the function that FileExportOptions expects for any writer class with the usual
// constructor. Taking the return type from the option itself keeps the two in step.
template <class Writer>
decltype(FileExportOptions::makeWriter) makeSongWriter() {
    return [](const std::string& format, uint32_t rate, uint16_t bits, uint16_t channels, uint16_t perFile,
              int32_t quality) { return std::make_unique<Writer>(format, rate, bits, channels, perFile, quality); };
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Adds DSD sources to the export fixture. The three source files hold the same sound in three
// containers, so a test can pair any of them with any output format.
class DsdCopyTest : public ExportTest {
public:
    static constexpr double kSeconds = 4.0;  // a copy moves about 1.5 s a piece: three pieces
    // DSD64, 64 times 44100 Hz. Sources and outputs use the same rate, as only then can the sound
    // data be copied instead of being converted.
    static constexpr int kRate = 2822400;

    // Exports the library's songs to `format` at DSD64 with `makeWriter`;
    // false when the export did not finish whole.
    bool exportDsd(const std::string& format, decltype(FileExportOptions::makeWriter) makeWriter) {
        auto o = options(format);
        o.sampleRate = kRate;
        o.bitDepth = 1;
        // One worker is enough for the single song, and it keeps the static counters of the test
        // writers free of other songs.
        o.workers = 1;
        o.makeWriter = std::move(makeWriter);
        Recorder recorder;
        return exportWith(std::make_unique<FileExportSession>(source_, o), recorder) && !recorder.aborted;
    }
    // A song of `source` (a DSD file of the input folder) alone in the export list.
    void only(const std::string& source) {
        // The title stays "Song" whatever the source, so the outputs are called "Song" plus the
        // extension and the cases can name them in advance.
        source_.ids.clear();
        addSong((folder_ / "in" / source).string(), "Song");
    }
    // Sources: a tone modulated to DSF, copied to DSDIFF and from there to WSD.
    void makeSources() {
        // Only the first export converts, from PCM to DSF. The other two copy DSD data from one
        // container to the next. Each result is moved to the input folder before it becomes the
        // source of the next step.
        addSong(makeTone("tone.wav", kSeconds, 0.5), "Song");
        ASSERT_TRUE(exportDsd("DSF", {}));
        fs::rename(folder_ / "out" / "Song.dsf", folder_ / "in" / "src.dsf");
        only("src.dsf");
        ASSERT_TRUE(exportDsd("DSDIFF", {}));
        fs::rename(folder_ / "out" / "Song.dff", folder_ / "in" / "src.dff");
        only("src.dff");
        ASSERT_TRUE(exportDsd("WSD", {}));
        fs::rename(folder_ / "out" / "Song.wsd", folder_ / "in" / "src.wsd");
    }
};

// Between files of one layout the sound data goes from file to file; between
// DSF and DSDIFF or WSD whole block groups are read and rearranged at once.
TEST_F(DsdCopyTest, ACopyBetweenDsdFilesSkipsTheChannelBuffersAndMakesTheSameBytes) {
    makeSources();
    struct Case {
        const char* source;
        const char* format;
        const char* file;
    };
    // The first four pairs share a layout: DSF with itself, and DSDIFF and WSD, which both
    // interleave the channels byte by byte. The last two cross over to or from DSF, which stores
    // 4096-byte blocks per channel, so the data must be rearranged on the way.
    const Case cases[] = {
        {"src.dsf", "DSF", "Song.dsf"}, {"src.dff", "DSDIFF", "Song.dff"}, {"src.dff", "WSD", "Song.wsd"},
        {"src.wsd", "DSDIFF", "Song.dff"}, {"src.dsf", "DSDIFF", "Song.dff"}, {"src.wsd", "DSF", "Song.dsf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + c.format);
        only(c.source);
        // Both statics are left from the previous case and have to be reset before the writer is
        // made.
        CopyWatcher::copied = 0;
        CopyWatcher::atFirst = nullptr;
        ASSERT_TRUE(exportDsd(c.format, makeSongWriter<CopyWatcher>()));
        // Proves that the direct way was taken at all. With a count of 0 the comparison below
        // would set the buffered way against itself.
        EXPECT_GT(CopyWatcher::copied, 0u);
        const fs::path copied = folder_ / "copied";
        // Moved out of the folder so that the second export finds the same name free and differs
        // from the first in nothing but the writer.
        fs::rename(folder_ / "out" / c.file, copied);
        ASSERT_TRUE(exportDsd(c.format, makeSongWriter<BufferedOnly>()));
        const fs::path buffered = folder_ / "out" / c.file;
        // Header, tags and sound data: byte for byte what the buffers make.
        EXPECT_EQ(fileBytes(copied), fileBytes(buffered));
        // The renamed file has no extension, and ffprobe recognises it by its content. In the
        // length check that follows, a padded DSF block of 32768 bits lasts 0.0116 s at this rate,
        // just inside the 0.012 s allowed.
        const std::string info = probe(copied.string());
        EXPECT_NE(info.find("channels=2"), std::string::npos) << info;
        EXPECT_NE(info.find("title=song"), std::string::npos) << info;
        // The source's length, give or take DSF's padded last block.
        EXPECT_NEAR(probedDuration(info), probedDuration(probe((folder_ / "in" / c.source).string())), 0.012) << info;
        fs::remove(copied);
        fs::remove(buffered);
    }
}

TEST_F(DsdCopyTest, ACopyFromFileToFilePausesAndCancelsAsAConversionDoes) {
    makeSources();
    only("src.dsf");
    auto o = options("DSF");
    o.sampleRate = kRate;
    o.bitDepth = 1;
    o.workers = 1;
    o.makeWriter = makeSongWriter<CopyWatcher>();
    {
        FileExportSession session(source_, o);
        Recorder recorder;
        session.addListener(&recorder);
        std::atomic<bool> paused{false};
        CopyWatcher::copied = 0;
        // Pauses from inside the copy, on the writing thread, after the first of about three
        // pieces. paused is set after pause has returned, so once the test sees it, the request is
        // in force and the count below can be relied on to stand still.
        CopyWatcher::atFirst = [&] {
            session.pause();
            paused = true;
        };
        ASSERT_TRUE(session.runChecks());
        ASSERT_TRUE(session.start());
        suite_test::waitUntil([&] { return paused.load(); }, suite_test::kEventBound, std::chrono::milliseconds(10));
        ASSERT_TRUE(paused);
        const uint64_t atPause = CopyWatcher::copied;
        // Long enough for further pieces to be copied if the pause had no effect on this path.
        juce::Thread::sleep(300);
        EXPECT_EQ(CopyWatcher::copied, atPause) << "nothing moves while paused";
        EXPECT_FALSE(finished(recorder));
        session.resume();
        suite_test::waitUntil([&] { return finished(recorder); }, suite_test::kEventBound, std::chrono::milliseconds(10));
        ASSERT_TRUE(finished(recorder));
        EXPECT_FALSE(recorder.aborted);
        // The copy must go on after the resume; together with the equal file size below this shows
        // that it continued where it stopped.
        EXPECT_GT(CopyWatcher::copied, atPause);
        session.removeListener(&recorder);
        EXPECT_EQ(outputs(), std::set<std::string>{"Song.dsf"});
        EXPECT_EQ(fileBytes(folder_ / "out" / "Song.dsf").size(), fileBytes(folder_ / "in" / "src.dsf").size());
        fs::remove(folder_ / "out" / "Song.dsf");
    }
    {
        FileExportSession session(source_, o);
        Recorder recorder;
        session.addListener(&recorder);
        CopyWatcher::copied = 0;
        // Two pieces are still to come at this point, so the cancel meets a partial file that has
        // to be removed.
        CopyWatcher::atFirst = [&] { session.cancel(); };
        ASSERT_TRUE(session.runChecks());
        ASSERT_TRUE(session.start());
        suite_test::waitUntil([&] { return finished(recorder); }, suite_test::kEventBound, std::chrono::milliseconds(10));
        ASSERT_TRUE(finished(recorder));
        EXPECT_TRUE(recorder.aborted);
        EXPECT_GT(CopyWatcher::copied, 0u);
        session.removeListener(&recorder);
        EXPECT_TRUE(outputs().empty()) << "the partial file goes";
    }
    // The last hook refers to a session that no longer exists. It would be called by the next test
    // that copies with this writer.
    CopyWatcher::atFirst = nullptr;
}

// ---------------------------------------------------------------- tags

std::string ffprobeTags(const std::string& path) {
    // Returns all tags, from the container and the streams, in lower case, so the expected texts
    // do not depend on how a format spells its tag names.
    std::string out = audiotest::RunCapture("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 '" +
                                            path + "' 2>&1");
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A file writer that keeps the markers it is given.
struct MarkerWriter : CAudioRecorderOutput {
    // Differs from the row's 44100 Hz on purpose of the marker check: positions have to be
    // converted to the rate of the file being written.
    uint32_t rate = 96000;
    std::vector<int64_t> given;
    void Discard() override {}
    uint32_t GetSampleRate() override { return rate; }
    uint16_t GetChannels() override { return 2; }
    uint16_t GetBitsPerSample() override { return 24; }
    std::vector<int64_t>& SetMarkers(const std::vector<int64_t>& list) override {
        given = list;
        return given;
    }
};

// Fills a tag directly from a row, without a file, and then reuses the same tag object. That makes
// it visible whether an old value survives when the row no longer has it.
TEST(ExportTags, TheRowBecomesTheTag) {
    LumivexPlaylistRecord r;
    r.Title = "T";
    r.TrackNumber = 3;
    r.TotalTracks = 12;
    r.DiscNumber = 1;
    r.TitleReplayGain = -6.26f;
    r.TitlePeakLevel = 0.987654f;
    r.AlbumReplayGain = 1.5f;
    r.setRecDate(2019, std::nullopt, std::nullopt);
    r.setRecTime(std::nullopt, std::nullopt, std::nullopt);
    r.SampleRate = 44100;
    // Marker positions are counted in samples at the row's own rate, each followed by a semicolon:
    // 1 s and 1.5 s here.
    r.Markers = "44100;66150;";
    const auto store = [&r](::MetadataTag& tag, MarkerWriter& writer, const std::string& software) {
        TrackInfo info;
        info.loadFromRecord(r);
        info.storeToMetadataTag(writer, tag, software);
    };
    ::MetadataTag tag;
    MarkerWriter writer;
    tag.SetFieldMultiByte(::MetadataTag::kComposer, "left over", false);
    store(tag, writer, "VARN Lumivex");
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kComposer), "");  // cleared first
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kTitle), "T");
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kTrackNumber), "3/12");
    // A disc number without a total gives the bare number, while the track above gets "3/12".
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kDiscNumber), "1");
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kTrackGain), "-6.26 dB");
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kTrackPeak), "0.987654");
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kAlbumGain), "1.50 dB");
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kAlbumPeak), "");
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kSoftware), "VARN Lumivex");
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kDate), "2019");
    // 44100 x 96000 / 44100 is 96000, and 66150 becomes 144000. The times of 1 s and 1.5 s are
    // kept.
    EXPECT_EQ(writer.given, (std::vector<int64_t>{96000, 144000}));
    r.setRecDate(std::nullopt, std::nullopt, std::nullopt);
    // The total of 12 stays in the row. Without a track number the field must still be empty and
    // not hold the total alone.
    r.TrackNumber.reset();
    store(tag, writer, "");
    EXPECT_FALSE(tag.HasKnownDate());
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kTrackNumber), "");
    // A full date and time: single digits are padded to two places.
    r.setRecDate(2019, 5, 3);
    r.setRecTime(7, 8, 9);
    store(tag, writer, "");
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kDate), "2019-05-03");
    EXPECT_EQ(tag.GetFieldMultiByte(::MetadataTag::kTime), "07:08:09");
}

// What outside readers find in the exported files.
TEST_F(ExportTest, ExportedTagsReachOutsideReaders) {
    addSong(makeTone("a.wav", 0.3, 0.5), "Song", [](auto& r) {
        r.TrackNumber = 3;
        r.TotalTracks = 12;
        r.DiscNumber = 1;
        r.TotalDiscs = 2;
        r.TitleReplayGain = -6.26f;
        r.TitlePeakLevel = 0.5f;
        // Only the year is known. The outputs must give it as it is, without an invented month or
        // day.
        r.setRecDate(2019, std::nullopt, std::nullopt);
    });
    struct Case {
        const char* format;
        const char* file;
        std::vector<std::string> expected;
    };
    // The texts are searched for in lower-cased output. The line break after the WAV's "date=2019"
    // makes sure that nothing follows the year.
    const Case cases[] = {
        {"FLAC", "Song.flac",
         {"title=song", "track=3/12", "disc=1/2", "replaygain_track_gain=-6.26 db", "replaygain_track_peak=0.500000",
          "date=2019"}},
        {"MP3", "Song.mp3", {"title=song", "track=3/12", "disc=1/2", "date=2019"}},
        {"WAV", "Song.wav", {"title=song", "date=2019\n", "encoder=varn"}},
    };
    for (const auto& c : cases) {
        auto o = options(c.format);
        // MP3 is the one format here that gets a bit rate.
        if (std::string(c.format) == "MP3") o.bitRate = 128000;
        o.softwareId = "VARN Lumivex ver.4";
        Recorder recorder;
        ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder)) << c.format;
        const std::string tags = ffprobeTags((folder_ / "out" / c.file).string());
        for (const auto& e : c.expected) EXPECT_NE(tags.find(e), std::string::npos) << c.format << " " << e << "\n" << tags;
        EXPECT_EQ(tags.find("2019-"), std::string::npos) << c.format << tags;
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
    // Markers, where the format keeps them (WAV cue points), at the output's rate.
    {
        LumivexPlaylistRecord row;
        ASSERT_TRUE(table_->selectById(row, source_.ids[0]));
        row.Markers = "4410;8820;";  // 0.1 s and 0.2 s
        std::vector<LumivexPlaylistRecord> rows{row};
        // Changes the existing row, which the list source still refers to by its id, so the next
        // export picks up the markers.
        table_->updateSongsBySongId(rows);
        auto o = options("WAV");
        o.sampleRate = 48000;
        Recorder recorder;
        ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder));
        AudioFileReader reader((folder_ / "out" / "Song.wav").string());
        auto info = reader.next();
        ASSERT_TRUE(info);
        // The file is read back with the library's own reader. At 48000 Hz the positions of 0.1 s
        // and 0.2 s are 4800 and 9600.
        EXPECT_EQ(info->markerSamples, (std::vector<int64_t>{4800, 9600}));
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
    // ffprobe shows track and disc under names of its own. metaflac prints the comments as they
    // stand in the file, so this checks the names other players look for.
    if (audiotest::HaveTool("metaflac")) {
        auto o = options("FLAC");
        Recorder recorder;
        ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder));
        const std::string tags =
            audiotest::RunCapture("metaflac --export-tags-to=- '" + (folder_ / "out" / "Song.flac").string() + "'");
        EXPECT_NE(tags.find("TRACKNUMBER=3/12"), std::string::npos) << tags;
        EXPECT_NE(tags.find("REPLAYGAIN_TRACK_GAIN=-6.26 dB"), std::string::npos) << tags;
    }
}

// A FLAC export keeps every tag whatever the length of its title: a long
// title shortens only the file's name (metaflac reads the file back).
TEST_F(ExportTest, FlacExportsKeepEveryTagWithTitlesOfAnyLength) {
    ASSERT_TRUE(audiotest::HaveTool("metaflac")) << "metaflac missing: tools/setup.sh installs it";
    const std::string tone = makeTone("a.wav", 0.2, 0.5);
    // The lengths lie on both sides of the point where file names are cut. With names of 255 bytes
    // and four-digit numbers that is 225 for one FLAC file, so the titles from 230 on shrink to
    // the same 225 letters and are told apart by numbers.
    const std::vector<size_t> lengths = {10, 200, 220, 230, 240, 250, 300, 1000};
    for (size_t n : lengths)
        addSong(tone, std::string(n, 'T'), [](auto& r) {
            r.Artist = "Artist";
            r.TrackNumber = 3;
            r.TitleReplayGain = -6.26f;
            r.TitlePeakLevel = 0.5f;
        });
    auto o = options("FLAC");
    o.softwareId = "VARN Lumivex ver.4";
    Recorder recorder;
    ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder));
    EXPECT_TRUE(recorder.keys.empty());
    // Sorted by the length of the title in the tag, since the shortened file names no longer say
    // which song they belong to.
    std::map<size_t, std::string> tagsByTitle;
    for (const auto& entry : fs::directory_iterator(folder_ / "out")) {
        EXPECT_LE(entry.path().filename().string().size(), 255u);
        const std::string tags = audiotest::RunCapture("metaflac --export-tags-to=- '" + entry.path().string() + "'");
        const auto at = tags.find("TITLE=");
        // "TITLE=" has 6 characters, so the distance to the line break less 6 is the length of the
        // title. A file without a title is entered under 0.
        const size_t length = at == std::string::npos ? 0 : tags.find('\n', at) - at - 6;
        tagsByTitle[length] = tags;
    }
    // One entry per length means that no title was shortened or lost: two equal lengths would fall
    // together in the map.
    ASSERT_EQ(tagsByTitle.size(), lengths.size());
    for (size_t n : lengths) {
        const std::string& tags = tagsByTitle[n];
        for (const char* tag : {"ARTIST=Artist\n", "TRACKNUMBER=3\n", "REPLAYGAIN_TRACK_GAIN=-6.26 dB\n",
                                "REPLAYGAIN_TRACK_PEAK=0.500000\n", "COMMENT=VARN Lumivex ver.4\n"})
            EXPECT_NE(tags.find(tag), std::string::npos) << n << " " << tag << "\n" << tags;
    }
}

// A FLAC song whose totals are comments of their own (as metaflac and most
// taggers write them) keeps them through the library into every tagged export.
TEST_F(ExportTest, FlacTotalsReachTheExports) {
    if (!audiotest::HaveTool("metaflac")) GTEST_SKIP() << "metaflac missing";
    const std::string source = makeTone("totals.flac", 0.3, 0.5, 44100, "-c:a flac");
    // Uses a different spelling for each total, TRACKTOTAL and TOTALDISCS, and both have to be
    // understood.
    ASSERT_TRUE(audiotest::RunQuietly("metaflac --set-tag=TRACKNUMBER=3 --set-tag=TRACKTOTAL=12 --set-tag=DISCNUMBER=1 "
                                      "--set-tag=TOTALDISCS=2 '" + source + "'"));
    // addSong replaces just the title and the artist, so the numbers checked next come from the
    // file's own tags.
    const uint64_t id = addSong(source, "Song");
    LumivexPlaylistRecord row;
    ASSERT_TRUE(table_->selectById(row, id));
    EXPECT_EQ(row.TrackNumber, 3);
    EXPECT_EQ(row.TotalTracks, 12);
    EXPECT_EQ(row.TotalDiscs, 2);
    for (const auto& [format, file] : {std::pair{"FLAC", "Song.flac"}, std::pair{"MP3", "Song.mp3"}}) {
        auto o = options(format);
        if (std::string(format) == "MP3") o.bitRate = 128000;
        Recorder recorder;
        ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder)) << format;
        const std::string tags = ffprobeTags((folder_ / "out" / file).string());
        EXPECT_NE(tags.find("track=3/12"), std::string::npos) << format << "\n" << tags;
        EXPECT_NE(tags.find("disc=1/2"), std::string::npos) << format << "\n" << tags;
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
}

// ---------------------------------------------------------------- what the user is told and asked

// The dialogs as the user would see them; questions answered with `answer`.
struct Screen {
    // An alert has no buttons, so ok and cancel stay empty for it and are filled for a question.
    struct Shown {
        int icon;
        std::string title, message, ok, cancel, detail;
    };
    std::vector<Shown> shown;
    bool answer = true;

    ExportSessionDialogs::Hooks hooks(LumivexPlaylist& table) {
        ExportSessionDialogs::Hooks h;
        // Shows the key in angle brackets in place of a translated text, so a test can see which
        // text was asked for and where. The full disk text also gets a %1 to have an argument
        // filled in.
        h.text = [](const std::string& key) { return "<" + key + (key == "Export_DiskFull" ? " %1>" : ">"); };
        // Looks the title up in the library when it is needed. A row that cannot be found gives an
        // empty title.
        h.songTitle = [&table](uint64_t id) {
            LumivexPlaylistRecord row;
            return table.selectById(row, id) ? row.Title : std::string();
        };
        h.alert = [this](int icon, const std::string& title, const std::string& message, const std::string& detail) {
            shown.push_back({icon, title, message, "", "", detail});
        };
        // Answers at once, so a question blocks the session no longer than the call takes.
        h.confirm = [this](int icon, const std::string& title, const std::string& message, const std::string& ok,
                           const std::string& cancel, const std::string& detail) {
            shown.push_back({icon, title, message, ok, cancel, detail});
            return answer;
        };
        return h;
    }
};

TEST_F(ExportTest, ErrorsAndQuestionsReachTheUserAndTheAnswerCounts) {
    addSong(makeTone("here.wav", 0.3, 0.5), "Here");
    addSong(makeTone("gone.wav", 0.3, 0.5), "Gone");
    fs::remove(folder_ / "in" / "gone.wav");
    Screen screen;
    ExportSessionDialogs dialogs(manager(), screen.hooks(*table_));

    // A missing song: asked, and "Stop" stops the export before anything is written.
    screen.answer = false;
    // This recorder would answer yes. The export is refused all the same, so a no from one
    // listener is enough to stop it.
    Recorder refused;
    EXPECT_FALSE(exportWith(std::make_unique<FileExportSession>(source_, options()), refused));
    ASSERT_EQ(screen.shown.size(), 1u);
    EXPECT_EQ(screen.shown[0].icon, ExportSessionDialogs::kWarningIcon);
    EXPECT_EQ(screen.shown[0].title, "<Common_WarningDialogTitle>");
    EXPECT_EQ(screen.shown[0].message, "<Export_FileNotFound>");
    EXPECT_EQ(screen.shown[0].ok, "<Button_Continue>");
    EXPECT_EQ(screen.shown[0].cancel, "<Button_Stop>");
    // The title was found through the song's id, by way of the songTitle hook.
    EXPECT_EQ(screen.shown[0].detail, "Gone");
    EXPECT_TRUE(outputs().empty());

    // "Continue": the other song is exported and the end is told.
    screen.shown.clear();
    screen.answer = true;
    Recorder done;
    ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, options()), done));
    // First the question about the vanished song, then the notice of the end.
    ASSERT_EQ(screen.shown.size(), 2u);
    EXPECT_EQ(screen.shown[1].message, "<Export_Completed>");
    EXPECT_EQ(screen.shown[1].title, "<Export_Title>");
    EXPECT_EQ(screen.shown[1].icon, ExportSessionDialogs::kNoIcon);
    EXPECT_EQ(outputs(), std::set<std::string>{"Here.wav"});

    // An error names its argument and its songs.
    screen.shown.clear();
    auto full = std::make_unique<FileExportSession>(source_, options());
    // No free space at all, so the check fails after the question about the vanished song has been
    // answered with yes.
    full->setFreeSpaceQuery([](const std::string&) { return int64_t{0}; });
    Recorder diskFull;
    EXPECT_FALSE(exportWith(std::move(full), diskFull));
    ASSERT_EQ(screen.shown.size(), 2u);  // the missing song, then the error
    EXPECT_EQ(screen.shown[1].title, "<Common_ErrorDialogTitle>");
    // rfind with position 0 tests whether the message begins with this text. The closing bracket
    // is left out because the filled-in amount comes before it.
    EXPECT_EQ(screen.shown[1].message.rfind("<Export_DiskFull ", 0), 0u) << screen.shown[1].message;
    EXPECT_EQ(screen.shown[1].message.find("%1"), std::string::npos);
}

TEST_F(ExportTest, AfterANormalisedExportTheGainsAreOfferedAndKeptOnlyWhenWanted) {
    const uint64_t a = addSong(makeTone("a.wav", 0.3, 0.5), "A");
    const uint64_t b = addSong(makeTone("b.wav", 0.3, 0.25), "B");
    Screen screen;
    ExportSessionDialogs dialogs(manager(), screen.hooks(*table_));
    auto o = options();
    o.normalizeMode = 1;
    // Declines in the first round and accepts in the second. The end and the offer are one dialog
    // with two texts, not two dialogs.
    for (bool keep : {false, true}) {
        screen.shown.clear();
        screen.answer = keep;
        Recorder recorder;
        ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, o), recorder));
        ASSERT_EQ(screen.shown.size(), 1u);
        EXPECT_EQ(screen.shown[0].message, "<Export_Completed>\n<Export_ApplyNormalizedGain>");
        EXPECT_EQ(screen.shown[0].ok, "<Button_Apply>");
        EXPECT_EQ(screen.shown[0].cancel, "<Button_DontApply>");
        EXPECT_EQ(screen.shown[0].icon, ExportSessionDialogs::kQuestionIcon);
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
    // One entry after two exports: declining must not reach the source.
    ASSERT_EQ(source_.kept.size(), 1u);
    EXPECT_EQ(source_.kept[0].first, (std::vector<uint64_t>{a, b}));
    ASSERT_EQ(source_.kept[0].second.size(), 2u);
    // The tones peak at -6.02 and -12.04 dBFS and the target is -0.25, so the gains are 5.77 and
    // 11.79. They stand in the order of the ids.
    EXPECT_NEAR(source_.kept[0].second[0], 5.77f, 0.1f);
    EXPECT_NEAR(source_.kept[0].second[1], 11.79f, 0.1f);
}

// Quit Safely asked once the export has begun converting. The export is
// held (paused) from its start, so its first song is still unwritten when the
// question comes, however fast a copy runs; the question's own pause and its
// No let it go on.
struct QuitDuringExport : Recorder {
    ExportSessionDialogs* dialogs = nullptr;
    bool asked = false;
    // Pauses before any song is converted. Nothing in this class resumes the session, so the test
    // ends only if the question, once answered, lets it go on or cancels it.
    void sessionStarted(ExportSession& s) override { s.pause(); }
    void progressReported(ExportSession& s, double p, const char* key, const ExportArguments& a) override {
        Recorder::progressReported(s, p, key, a);
        if (!asked && key != nullptr && std::string(key) == "Export_ConvertSong") {
            // Set before the question is put, so that a report arriving in the meantime does not
            // ask a second time.
            asked = true;
            dialogs->quitSafely();
        }
    }
};

TEST_F(ExportTest, QuitDuringAnExportAsksAndQuitsOnlyAfterTheCancelledExportHasEnded) {
    addSong(makeTone("long.wav", 6.0, 0.5), "Long");
    for (bool yes : {false, true}) {
        Screen screen;
        screen.answer = yes;
        int quits = 0;
        auto hooks = screen.hooks(*table_);
        // Counts the request to quit. The real one would end the test program.
        hooks.quit = [&] { ++quits; };
        ExportSessionDialogs dialogs(manager(), hooks);
        QuitDuringExport recorder;
        recorder.dialogs = &dialogs;
        // True in both rounds, because the result tells whether the export was started and not how
        // it ended.
        ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, options()), recorder));
        ASSERT_TRUE(recorder.asked);
        ASSERT_GE(screen.shown.size(), 1u);
        EXPECT_EQ(screen.shown[0].message, "<Export_CancelAndShutdown>");
        EXPECT_EQ(screen.shown[0].ok, "<Button_Yes>");
        EXPECT_EQ(screen.shown[0].cancel, "<Button_No>");
        EXPECT_EQ(recorder.aborted, yes);
        // Checked after the session has stopped. With yes the program quits once, and the empty
        // folder shows that the partial file was cleared away first.
        EXPECT_EQ(quits, yes ? 1 : 0);
        EXPECT_EQ(outputs(), yes ? std::set<std::string>{} : std::set<std::string>{"Long.wav"});
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
    // Without a session the quit is immediate.
    Screen screen;
    int quits = 0;
    auto hooks = screen.hooks(*table_);
    hooks.quit = [&] { ++quits; };
    ExportSessionDialogs dialogs(manager(), hooks);
    // No export is running now, so the quit hook has to be called before quitSafely returns,
    // without a question.
    dialogs.quitSafely();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(screen.shown.empty());
}

// An export whose files are written and which only tells its outcome (here
// its clipped samples) is not in progress: a quit asks nothing.
TEST_F(ExportTest, QuitWhileAFinishedExportTellsItsOutcomeAsksNothing) {
    // 12 dB is a factor of about 4. The left peak of 0.5 goes to 1.99, so the export ends with a
    // message about clipped samples.
    addSong(makeTone("loud.wav", 0.5, 0.5), "Loud", [](auto& r) { r.Gain = 12.0f; });
    Screen screen;
    int quits = 0;
    auto hooks = screen.hooks(*table_);
    hooks.quit = [&] { ++quits; };
    // Declared ahead of the hooks that use it. The alert hook needs the dialogs object, whose
    // constructor in turn needs the hooks, so the lambda refers to this pointer, which is filled
    // in below before any alert can come.
    std::unique_ptr<ExportSessionDialogs> dialogs;
    // Keeps the hook that records the dialog, to be called from the one that replaces it.
    const auto shown = hooks.alert;
    hooks.alert = [&](int icon, const std::string& title, const std::string& message, const std::string& detail) {
        shown(icon, title, message, detail);
        if (message == "<Export_SamplesClipped>") dialogs->quitSafely();
    };
    dialogs = std::make_unique<ExportSessionDialogs>(manager(), hooks);
    Recorder recorder;
    ASSERT_TRUE(exportWith(std::make_unique<FileExportSession>(source_, options()), recorder));
    ASSERT_GE(screen.shown.size(), 1u);
    EXPECT_EQ(screen.shown[0].message, "<Export_SamplesClipped>");
    EXPECT_EQ(screen.shown[0].title, "<Common_WarningDialogTitle>");  // told, not failed
    for (const auto& s : screen.shown) EXPECT_NE(s.message, "<Export_CancelAndShutdown>");
    // The quit goes through at once although the session has not yet reported its end.
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(outputs(), std::set<std::string>{"Loud.wav"});
}

// ---------------------------------------------------------------- pause

// Pauses the session at the first song line; counts what comes after.
struct PauseAtFirstSong : Recorder {
    ExportSession* session = nullptr;
    // Counts the reports after the pause. It goes up again once the session is resumed, so it has
    // to be read before that.
    std::atomic<int> afterPause{0};
    std::atomic<bool> pausedNow{false};
    void progressReported(ExportSession& s, double p, const char* key, const ExportArguments& a) override {
        Recorder::progressReported(s, p, key, a);
        // Comes before the pause below, so the report that causes the pause is not counted itself.
        // exchange makes sure that pause is called once, also after the resume.
        if (pausedNow) ++afterPause;
        if (key != nullptr && std::string(key) == "Export_ConvertSong" && !pausedNow.exchange(true)) session->pause();
    }
};

TEST_F(ExportTest, APausedExportReportsNoProgressAndWaitsForResume) {
    addSong(makeTone("a.wav", 2.0, 0.5), "Song");
    auto o = options();
    o.workers = 1;
    FileExportSession session(source_, o);
    PauseAtFirstSong recorder;
    recorder.session = &session;
    session.addListener(&recorder);
    ASSERT_TRUE(session.runChecks());
    ASSERT_TRUE(session.start());
    suite_test::waitUntil([&] { return recorder.pausedNow.load(); }, suite_test::kEventBound, std::chrono::milliseconds(10));
    ASSERT_TRUE(recorder.pausedNow);
    EXPECT_TRUE(session.isPaused());
    // Six polls of the session: nothing reported, nothing finished.
    juce::Thread::sleep(300);
    // Read while the session is still paused; a report in this time would mean that the pause did
    // not hold the polling loop.
    EXPECT_EQ(recorder.afterPause.load(), 0);
    EXPECT_FALSE(finished(recorder));
    session.resume();
    suite_test::waitUntil([&] { return finished(recorder); }, suite_test::kEventBound, std::chrono::milliseconds(10));
    ASSERT_TRUE(finished(recorder));
    EXPECT_FALSE(recorder.aborted);
    EXPECT_NEAR(probedDuration(probe((folder_ / "out" / "Song.wav").string())), 2.0, 0.01);
}

// ---------------------------------------------------------------- normalise session

struct GainStep : NormalizeSession::Host {
    // The table the session is expected to pass back. A call with a different one is refused.
    LumivexPlaylist* table = nullptr;
    std::atomic<int> steps{0};
    std::atomic<bool> onMessageThread{false};
    std::atomic<bool> stopped{false};
    // Zero means that no audio device is open, and the measurement then uses another rate.
    double deviceRate = 0.0;
    void stopPlayback() override { stopped = true; }
    double deviceSampleRate() override { return deviceRate; }
    bool applyNormalizedGain(LumivexPlaylist* t, uint64_t rowId, float gainDb) override {
        // Records which thread the call came on, as the program's library may be changed on the
        // message thread.
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        LumivexPlaylistRecord row;
        if (t != table || !t->selectById(row, rowId)) return false;
        row.Gain = gainDb;
        t->store({row});
        // Counts after the row has been stored, so a count of 1 stands for a gain that really
        // reached the library.
        ++steps;
        return true;
    }
};

TEST(NormalizeSessionRate, DeviceElseSongElse44100) {
    // The device's rate comes first and loses its fraction: 96000.7 gives 96000, although the song
    // has 48000. The song's rate counts when there is no device, and 44100 when neither is known.
    EXPECT_EQ(NormalizeSession::measuringRate(96000.7, 48000), 96000);
    EXPECT_EQ(NormalizeSession::measuringRate(0.0, 48000), 48000);
    EXPECT_EQ(NormalizeSession::measuringRate(0.0, 0), 44100);
}

// Runs normalise sessions on the export fixture, with a host that applies the gain to the same
// table.
class NormalizeTest : public ExportTest {
protected:
    // Starts the session through the manager and serves the message loop until it has finished.
    std::unique_ptr<ExportSession> run(uint64_t rowId, Recorder& recorder,
                                       const std::function<void(NormalizeSession&)>& started = {}) {
        // Set for each run because the table is made in SetUp, after the host.
        host.table = table_.get();
        auto session = std::make_unique<NormalizeSession>(host, table_.get(), rowId);
        NormalizeSession* raw = session.get();
        recorder.manager = &manager();
        manager().addListener(&recorder);
        std::unique_ptr<ExportSession> owned(std::move(session));
        EXPECT_TRUE(manager().startSession(owned));
        // 4 is the kind of a normalise session, where file exports have 1.
        EXPECT_EQ(manager().getRunningSessionKind(), 4);
        // Lets a test act on the running session from the message thread before the waiting below
        // begins.
        if (started) started(*raw);
        // The message loop must run here: the gain is applied on this thread, so a session waiting
        // for it could not finish if the test merely slept.
        suite_test::pumpUntil([&] { return finished(recorder) && !manager().isSessionRunning(); });
        manager().removeListener(&recorder);
        return owned;
    }
    float gainOf(uint64_t id) {
        LumivexPlaylistRecord row;
        EXPECT_TRUE(table_->selectById(row, id));
        return row.Gain;
    }
    GainStep host;
};

TEST_F(NormalizeTest, TheSongGetsItsGainAsOneStepOnTheMessageThread) {
    // The row starts at -3 dB. The expected 5.77 shows that the measured gain replaces the old one
    // and is not added to it.
    const uint64_t id = addSong(makeTone("song.wav", 0.5, 0.5), "Song", [](auto& r) { r.Gain = -3.0f; });
    Recorder recorder;
    run(id, recorder);
    EXPECT_TRUE(manager().getCurrentSession()->succeeded());
    ASSERT_TRUE(finished(recorder));
    EXPECT_FALSE(recorder.aborted);
    EXPECT_EQ(recorder.kindWhenFinished, 4);
    EXPECT_TRUE(host.stopped);
    // A single call to the host, so the change is one step for the user.
    EXPECT_EQ(host.steps.load(), 1);
    EXPECT_TRUE(host.onMessageThread);
    EXPECT_NEAR(gainOf(id), 5.77f, 0.1f);  // 0.5 is -6.02 dBFS; the target is -0.25 dBFS
    EXPECT_EQ(manager().getRunningSessionKind(), 0);
}

// A song normalised by the program, then exported with ReplayGain off, on
// the song's values and on the album's: nothing clips (none counted, none
// told, sox's peak under full scale). A gain of the user's own that passes
// full scale clips as much with ReplayGain as without.
TEST_F(NormalizeTest, ReplayGainAfterNormaliseNeverClips) {
    const uint64_t id = addSong(makeTone("song.wav", 0.5, 0.5, 44100, "-c:a pcm_s24le"), "Song", [](auto& r) {
        r.TitleReplayGain = 6.26f;
        r.TitlePeakLevel = 0.5f;
        r.AlbumReplayGain = 3.1f;
        r.AlbumPeakLevel = 0.5f;
    });
    Recorder normalised;
    run(id, normalised);
    ASSERT_FALSE(normalised.aborted);
    // The rest of the test depends on this gain. It uses 5.77 of the 6.02 dB that the peak of 0.5
    // leaves, so ReplayGain may add at most 0.25 dB.
    ASSERT_NEAR(gainOf(id), 5.77f, 0.1f);
    struct Case {
        const char* format;
        int bits;
        const char* file;
    };
    const Case formats[] = {{"WAV", 16, "Song.wav"}, {"FLAC", 24, "Song.flac"}, {"WAV", 32, "Song.wav"}};
    for (const Case& c : formats) {
        double offPeak = 0.0;
        // Mode 0 has to come first, since it sets offPeak, which the other two are compared with.
        for (int mode : {0, 1, 2}) {
            auto o = options(c.format);
            o.bitDepth = c.bits;
            o.replayGainMode = mode;
            auto session = std::make_unique<FileExportSession>(source_, o);
            FileExportSession* running = session.get();
            Recorder recorder;
            ASSERT_TRUE(exportWith(std::move(session), recorder));
            EXPECT_EQ(running->getClippedSamples(), 0u) << c.format << c.bits << " mode " << mode;
            EXPECT_EQ(recorder.keys, std::vector<std::string>{}) << c.format << c.bits << " mode " << mode;
            // Off: the normalised -0.25 dBFS; on: lifted by what is left of the headroom, never past it.
            const double peak = peakDb((folder_ / "out" / c.file).string());
            EXPECT_LT(peak, 0.0) << c.format << c.bits << " mode " << mode;
            if (mode == 0) {
                offPeak = peak;
                EXPECT_NEAR(peak, -0.25, 0.1) << c.format << c.bits;
            } else {
                EXPECT_GE(peak, offPeak) << c.format << c.bits << " mode " << mode;
            }
            for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
        }
    }
    // The user's own +12 dB: the clipping is the user's, ReplayGain adds none.
    LumivexPlaylistRecord row;
    ASSERT_TRUE(table_->selectById(row, id));
    // Far above the 6.02 dB of room, so there is nothing left that ReplayGain could add in either
    // mode.
    row.Gain = 12.0f;
    table_->store({row});
    std::vector<uint64_t> clipped;
    for (int mode : {0, 1, 2}) {
        auto o = options();
        o.replayGainMode = mode;
        auto session = std::make_unique<FileExportSession>(source_, o);
        FileExportSession* running = session.get();
        Recorder recorder;
        ASSERT_TRUE(exportWith(std::move(session), recorder));
        clipped.push_back(running->getClippedSamples());
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) fs::remove_all(entry.path());
    }
    EXPECT_GT(clipped[0], 1000u);
    // Compares all three counts with the first in one go. Any gain added by ReplayGain would push
    // more samples over full scale.
    EXPECT_EQ(clipped, (std::vector<uint64_t>{clipped[0], clipped[0], clipped[0]}));
}

TEST_F(NormalizeTest, CancelledOrUnmeasurableSongsKeepTheirGainAndGetNoStep) {
    // Twenty seconds of audio leave enough to measure for the cancel to come in time.
    const uint64_t id = addSong(makeTone("long.wav", 20.0, 0.5), "Long", [](auto& r) { r.Gain = -3.0f; });
    {
        struct AtFirst : Recorder {  // cancels at the first progress line
            // Does not call the base class, so no lines are collected. The end is still recorded,
            // because sessionFinished is inherited.
            void progressReported(ExportSession& s, double p, const char* key, const ExportArguments& a) override {
                if (key != nullptr && std::string(key) == "Export_DetectNormalizeGain") s.cancel();
            }
        } atFirst;
        // A session that can fail never reports a cancel as done.
        run(id, atFirst);
        EXPECT_FALSE(manager().getCurrentSession()->succeeded());
        ASSERT_TRUE(finished(atFirst));
        EXPECT_TRUE(atFirst.aborted);
    }
    const uint64_t gone = addSong(makeTone("gone.wav", 0.3, 0.5), "Gone", [](auto& r) { r.Gain = 2.0f; });
    fs::remove(folder_ / "in" / "gone.wav");
    Recorder missing;
    run(gone, missing);
    EXPECT_FALSE(manager().getCurrentSession()->succeeded());
    EXPECT_TRUE(missing.aborted);
    Recorder noRow;
    // An id without a row has to end as an aborted session too, and not as one that waits for a
    // measurement.
    run(9999, noRow);
    EXPECT_TRUE(noRow.aborted);
    // Covers all three runs: cancelled, unreadable and unknown.
    EXPECT_EQ(host.steps.load(), 0);
    EXPECT_EQ(gainOf(id), -3.0f);
    EXPECT_EQ(gainOf(gone), 2.0f);
}

TEST_F(NormalizeTest, APauseHoldsTheSessionEvenAfterTheMeasurementHasEnded) {
    const uint64_t id = addSong(makeTone("song.wav", 5.0, 0.5), "Song");
    // Pauses at the first progress report. The measurement pauses only between
    // songs: a pause that comes before it starts holds it, one that comes while
    // the song is measured lets it end. Either way the paused session must
    // neither report nor finish until it is resumed.
    struct Counting : Recorder {
        std::atomic<int> reports{0};
        std::atomic<bool> paused{false};
        void progressReported(ExportSession& s, double p, const char* key, const ExportArguments& a) override {
            Recorder::progressReported(s, p, key, a);
            ++reports;
            // Pauses at the first report only. Later reports, which come after the resume, must
            // not pause the session again.
            if (!paused.exchange(true)) s.pause();
        }
    } recorder;
    // Both start with values that fail the checks below. An ASSERT that fails inside the callback
    // leaves only the callback, and the test would go on with these.
    int reportsWhilePaused = -1;
    bool finishedWhilePaused = true;
    run(id, recorder, [&](NormalizeSession& session) {
        suite_test::pumpUntil([&] { return recorder.paused.load(); });
        ASSERT_TRUE(recorder.paused);
        // A measurement already under way ends while the session stays paused;
        // one the pause came before never starts, so this wait is short and
        // the checks below hold whichever way it ends.
        suite_test::pumpUntil([&] { return session.isDetectionFinished(); }, std::chrono::seconds(2));
        const int before = recorder.reports;
        // Runs the message loop instead of sleeping. A session that ignored the pause could then
        // deliver its gain, and the test would see it.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(400);  // four polls of the session
        reportsWhilePaused = recorder.reports - before;
        finishedWhilePaused = finished(recorder);
        EXPECT_TRUE(session.isPaused());
        // The measurement may be over by now, but its result must not be applied while the session
        // is paused.
        EXPECT_EQ(host.steps.load(), 0);
        session.resume();
    });
    EXPECT_EQ(reportsWhilePaused, 0);
    EXPECT_FALSE(finishedWhilePaused);
    ASSERT_TRUE(finished(recorder));
    EXPECT_FALSE(recorder.aborted);
    EXPECT_EQ(host.steps.load(), 1);
}

}  // namespace
