// The export window driven over the real WebSocket by the Python client: the
// choices cascade as the writers allow, OK exports the song through the
// export manager, and the choices are stored for the next start.
#include <player/parameters/exportholder/ExportWindow.h>

#include <player/app/testsupport/MessageThreadServerFixture.h>
#include <player/audiofile/testsupport/AudioTestFiles.h>
#include <player/audiofile/testsupport/JuceShutdown.h>
#include <player/app/params/ParameterJobManager.h>
#include <player/export/ExportManager.h>
#include <player/export/FileExportSession.h>
#include <player/library/LibraryTables.h>
#include <player/library/jobs/TrackReaders.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <suite_wait_juce.h>

using namespace Lumivex;

namespace {

struct OneSong : ExportSongSource {
    LumivexPlaylist* table = nullptr;
    uint64_t id = 0;
    LumivexPlaylist* collect(int, std::vector<uint64_t>& rowIds) override {
        rowIds = {id};
        return table;
    }
};

class ExportWindowTest : public servertest::MessageThreadServerFixture {
protected:
    void SetUp() override {
        MessageThreadServerFixture::SetUp();
        if (!audiotest::HaveTool("ffmpeg") || !audiotest::HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
        ::setenv("LUMIVEX_CONFIG_DIR", folder.path().c_str(), 1);
        std::filesystem::create_directories(out());
        const std::string song = folder.path() + "/song.wav";
        ASSERT_TRUE(audiotest::RunQuietly("ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=0.4:r=44100' -ac 2 '" +
                                          song + "'"));
        table = std::make_unique<LumivexPlaylist>("Library");
        table->open(folder.path() + "/library.db");
        AudioFileReader reader(song);
        auto info = reader.next();
        ASSERT_TRUE(info);
        info->setPropertyValue(TrackInfo::kTitle, "Tune");
        std::vector<LumivexPlaylistRecord> rows(1);
        info->storeToRecord(rows[0]);
        table->insertRecords(rows);
        source.table = table.get();
        source.id = rows[0].Id;
        manager = std::make_unique<ExportManager>();
        holder = std::make_unique<ExportParameterHolder>(*manager, source);
        window = std::make_unique<ExportWindowParameter>(*registry, *holder);
        window->registerParameters();
    }
    void TearDown() override {
        window.reset();
        holder.reset();
        manager.reset();
        table.reset();
        ::unsetenv("LUMIVEX_CONFIG_DIR");
        MessageThreadServerFixture::TearDown();
    }
    std::string out() const { return folder.path() + "/out"; }
    std::vector<std::string> items(const char* name) {
        std::vector<std::string> list;
        registry->getParameter(name)->getListItems(list);
        return list;
    }
    int value(const char* name) { return registry->getParameter(name)->getValue().asInt(); }
    std::vector<std::string> enabled(const char* name) {
        std::vector<std::string> texts;
        for (const auto& item : items(name))
            if (item.rfind("1\x1E", 0) == 0) texts.push_back(item.substr(2));
        return texts;
    }

    servertest::TempDir folder;
    std::unique_ptr<LumivexPlaylist> table;
    OneSong source;
    std::unique_ptr<ExportManager> manager;
    std::unique_ptr<ExportParameterHolder> holder;
    std::unique_ptr<ExportWindowParameter> window;
};

// Format positions as the window lists them.
constexpr const char* kWav = "0";
constexpr const char* kDsdiff = "3";
constexpr const char* kMp3 = "6";
constexpr const char* kFlac = "8";

TEST_F(ExportWindowTest, ChoicesCascadeAndOkExportsTheSongWithTheStoredChoices) {
    EXPECT_EQ(drive({set("Export/ShowExportWindow", "i", "1"), set("Export/FileFormat", "i", kDsdiff)}), "");
    EXPECT_EQ(items("Export/FileFormat").size(), 9u);  // no WMA Lossless, no WMA Professional
    EXPECT_EQ(items("Export/SampleRate").at(static_cast<size_t>(value("Export/SampleRate"))), "1\x1E" "2.8 MHz");
    EXPECT_EQ(enabled("Export/BitDepth"), std::vector<std::string>{"1 bit"});

    EXPECT_EQ(drive({set("Export/FileFormat", "i", kMp3)}), "");
    EXPECT_EQ(items("Export/BitDepth").at(static_cast<size_t>(value("Export/BitDepth"))), "1\x1E" "128 kbps");

    EXPECT_EQ(drive({set("Export/FileFormat", "i", kWav), set("Export/FileType", "i", "2"),
                     set("Export/SampleRate", "i", "3")}),
              "");
    EXPECT_EQ(enabled("Export/BitDepth"), std::vector<std::string>{"24 bit"});
    EXPECT_EQ(value("Export/Dither/Visible"), 1);

    EXPECT_EQ(drive({set("Export/FileFormat", "i", kFlac), set("Export/SampleRate", "i", "1"),
                     set("Export/SelectedOutputFolder", "s", out()), set("Export/Ok", "e", "")}),
              "");
    suite_test::pumpUntil([&] { return !(manager->getCurrentSession() == nullptr || manager->isSessionRunning()); });
    ASSERT_NE(manager->getCurrentSession(), nullptr);
    ASSERT_FALSE(manager->isSessionRunning());
    // The window closed when the export started.
    EXPECT_EQ(value("Export/ShowExportWindow"), 0);
    const std::string file = out() + "/Tune.flac";
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string info = audiotest::RunCapture(
        "ffprobe -v error -show_entries stream=sample_rate,channels -of default=nw=1 '" + file + "'");
    EXPECT_EQ(info, "sample_rate=48000\nchannels=2\n");

    // The next start finds the choices of the export.
    FileExportParameter restored;
    restored.loadFromRegistry();
    EXPECT_EQ(restored.getFileFormatName(), "FLAC");
    EXPECT_EQ(restored.getSampleRate(), 48000);
    EXPECT_EQ(restored.getSelectedText(FileExportParameter::kOutputPath), out());
    EXPECT_EQ(restored.copyList().front(), out());
}

// The page's choice holds when the song source changes while it is applied:
// the window's refresh publishes the set's earlier choice over the value the
// page wrote before that write's listener has run (an export of the playlist
// once wrote only the current song).
TEST_F(ExportWindowTest, APageChoiceHoldsWhenTheSourceListIsPublishedWhileItIsApplied) {
    EXPECT_EQ(drive({set("Export/ShowExportWindow", "i", "1")}), "");
    ASSERT_EQ(holder->common().getSelectedValue(CommonExportParameter::kSource), 0);
    ParameterBase* source = registry->getParameter("Export/Source");
    std::thread page;
    {
        std::lock_guard lock(holder->lock());
        page = std::thread([&] { source->setValue(ParameterValue::fromInt(1)); });
        // Stored before its listeners are told; they wait for the lock held here.
        while (source->getValue().asInt() != 1) std::this_thread::yield();
        window->refreshItem("Export/Source");
    }
    page.join();
    EXPECT_EQ(holder->common().getSelectedValue(CommonExportParameter::kSource), 1);
    EXPECT_EQ(value("Export/Source"), 1);
}

// The page sends its Ok as soon as it shows "Export completed.", which the
// program says while it is still telling its listeners that the last export
// ended: that Ok starts the next export, it is not refused as "running".
TEST_F(ExportWindowTest, AnOkThatComesWhileTheLastExportIsToldItsEndStartsTheNext) {
    std::vector<std::string> refusals;
    holder->refused = [&](const char*, const std::string& key) { refusals.push_back(key); };
    struct OkAtTheEnd : ExportSessionListener {
        ParameterBase* ok = nullptr;
        std::atomic<int> finished{0};
        void sessionFinished(ExportSession&, bool) override {
            if (++finished != 1) return;
            // Applied on the parameter thread while this listener still runs.
            ParameterJobManager::getInstance().enqueue(ok, "Export/Ok", "");
            ParameterJobManager::getInstance().waitUntilIdle();
        }
    } listener;
    listener.ok = registry->getParameter("Export/Ok");
    manager->addListener(&listener);
    EXPECT_EQ(drive({set("Export/ShowExportWindow", "i", "1"), set("Export/FileFormat", "i", kFlac),
                     set("Export/SelectedOutputFolder", "s", out()), set("Export/Ok", "e", "")}),
              "");
    EXPECT_TRUE(suite_test::pumpUntil([&] { return listener.finished == 2; })) << listener.finished;
    manager->removeListener(&listener);
    EXPECT_EQ(refusals, std::vector<std::string>{});
    // Both ran: the second beside the first, under a name of its own.
    std::set<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(out())) made.insert(entry.path().filename().string());
    EXPECT_EQ(made, (std::set<std::string>{"Tune.flac", "Tune.1.flac"}));
}

// Folder questions overlap when a folder is typed while the last answer is
// still being handled: each answer decides only the Oks given for its own
// folder. "No" to the first drops the first Ok; "Yes" to the second exports
// once into the new folder, and nothing is refused as running.
TEST_F(ExportWindowTest, EachFolderAnswerDecidesOnlyTheOkGivenForItsFolder) {
    std::vector<std::string> refusals;
    holder->refused = [&](const char*, const std::string& key) { refusals.push_back(key); };
    std::vector<std::pair<std::string, std::function<void(bool)>>> asked;
    holder->missingFolder = [&](const std::string& folder, std::function<void(bool)> answered) {
        asked.emplace_back(folder, std::move(answered));
    };
    const std::string kept = out() + "/kept out", made = out() + "/made now";
    // Two page turns: writes to one parameter that wait together are one write.
    EXPECT_EQ(drive({set("Export/ShowExportWindow", "i", "1"), set("Export/FileFormat", "i", kFlac),
                     set("Export/SelectedOutputFolder", "s", kept), set("Export/Ok", "e", "")}),
              "");
    EXPECT_EQ(drive({set("Export/SelectedOutputFolder", "s", made), set("Export/Ok", "e", "")}), "");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].first, made);
    // Nothing starts while the questions wait (the Oks' timer has come round).
    suite_test::pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(manager->getCurrentSession(), nullptr);
    asked[0].second(false);
    std::filesystem::create_directories(made);
    asked[1].second(true);
    EXPECT_TRUE(suite_test::pumpUntil([&] { return manager->getCurrentSession() && !manager->isSessionRunning(); }));
    settle();
    EXPECT_EQ(refusals, std::vector<std::string>{});
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out()))
        files.insert(std::filesystem::relative(entry.path(), out()).string());
    EXPECT_EQ(files, (std::set<std::string>{"made now", "made now/Tune.flac"}));
}

// Every format the window offers, at every word length it offers: the file
// is of the codec and word length the label says (ffprobe), and a float file
// keeps the samples above full scale (sox finds them). The song is played
// 24 dB up, so that its peak is near twice full scale.
TEST_F(ExportWindowTest, EveryFormatAndWordLengthWritesWhatItsLabelSays) {
    if (!audiotest::HaveTool("sox")) GTEST_SKIP() << "sox missing";
    {
        AudioFileReader reader(folder.path() + "/song.wav");
        auto info = reader.next();
        ASSERT_TRUE(info);
        info->setPropertyValue(TrackInfo::kTitle, "Hot");
        std::vector<LumivexPlaylistRecord> rows(1);
        info->storeToRecord(rows[0]);
        rows[0].Gain = 24.0f;
        table->insertRecords(rows);
        source.id = rows[0].Id;
    }
    const std::map<std::string, std::string> extensions = {
        {"WAV", ".wav"}, {"BWF", ".wav"}, {"AIFF", ".aif"}, {"FLAC", ".flac"},
        {"MP3", ".mp3"}, {"DSF", ".dsf"}, {"DSDIFF", ".dff"}, {"WSD", ".wsd"}};
    EXPECT_EQ(drive({set("Export/ShowExportWindow", "i", "1")}), "");
    const std::vector<std::string> formats = items("Export/FileFormat");
    std::set<std::string> tried;
    std::vector<std::string> results;
    ExportSession* last = nullptr;
    for (size_t f = 0; f < formats.size(); ++f) {
        const std::string format = formats[f].substr(formats[f].find('\x1E') + 1);
        if (formats[f].rfind("1\x1E", 0) != 0 || !extensions.count(format)) continue;
        tried.insert(format);
        const bool dsd = format == "DSF" || format == "DSDIFF" || format == "WSD";
        EXPECT_EQ(drive({set("Export/ShowExportWindow", "i", "1"), set("Export/FileFormat", "i", std::to_string(f)),
                         set("Export/FileType", "i", "1"), set("Export/SampleRate", "i", dsd ? "8" : "0")}),
                  "");
        // A lossy format's list holds its bit rates: its word length is no choice.
        std::vector<std::string> depths = format == "MP3" ? std::vector<std::string>{""} : items("Export/BitDepth");
        for (size_t d = 0; d < depths.size(); ++d) {
            if (format != "MP3" && depths[d].rfind("1\x1E", 0) != 0) continue;
            const std::string label = format == "MP3" ? "" : depths[d].substr(2);
            std::vector<std::vector<std::string>> steps = {set("Export/ShowExportWindow", "i", "1"),
                                                           set("Export/FileFormat", "i", std::to_string(f)),
                                                           set("Export/FileType", "i", "1"),
                                                           set("Export/SampleRate", "i", dsd ? "8" : "0")};
            if (format != "MP3") steps.push_back(set("Export/BitDepth", "i", std::to_string(d)));
            steps.push_back(set("Export/SelectedOutputFolder", "s", out()));
            steps.push_back(set("Export/Ok", "e", ""));
            EXPECT_EQ(drive(steps), "") << format << " " << label;
            suite_test::pumpUntil([&] {
                ExportSession* now = manager->getCurrentSession();
                return now != nullptr && now != last && !manager->isSessionRunning();
            });
            last = manager->getCurrentSession();
            const std::string file = out() + "/Hot" + extensions.at(format);
            ASSERT_TRUE(std::filesystem::exists(file)) << format << " " << label;
            const std::string probe = audiotest::RunCapture(
                "ffprobe -v error -show_entries stream=codec_name,bits_per_sample,bits_per_raw_sample -of "
                "default=nw=1 '" + file + "'");
            const auto field = [&probe](const std::string& name) {
                const auto at = probe.find(name + "=");
                return at == std::string::npos ? std::string() : probe.substr(at + name.size() + 1,
                                                                              probe.find('\n', at) - at - name.size() - 1);
            };
            const std::string codec = field("codec_name");
            std::string written;  // what the file holds, in the label's words
            if (codec.rfind("dsd_", 0) == 0) written = "1 bit";
            else if (codec == "mp3") written = "";
            else if (codec.rfind("pcm_f32", 0) == 0) written = "32 bit (float)";
            else if (codec.rfind("pcm_s", 0) == 0) written = field("bits_per_sample") + " bit";
            else if (codec == "flac") written = field("bits_per_raw_sample") + " bit";
            EXPECT_EQ(written, label) << format << ": " << probe;
            if (label == "32 bit (float)") {
                // sox holds what it reads at full scale and says how many
                // samples of the file were beyond it: a float file keeps them.
                const std::string stats = audiotest::RunCapture("sox '" + file + "' -n stats 2>&1");
                EXPECT_NE(stats.find("input clipped"), std::string::npos) << format << ": " << stats;
            }
            results.push_back(format + " " + (label.empty() ? codec : label));
            std::filesystem::remove(file);
        }
    }
    EXPECT_EQ(tried, (std::set<std::string>{"WAV", "BWF", "AIFF", "FLAC", "MP3", "DSF", "DSDIFF", "WSD"}));
    // Each label was tried: the window still offers what the table says.
    for (const char* expected : {"WAV 32 bit (float)", "BWF 32 bit (float)", "AIFF 24 bit", "FLAC 16 bit", "WSD 1 bit"})
        EXPECT_NE(std::find(results.begin(), results.end(), expected), results.end()) << expected;
}

}  // namespace
