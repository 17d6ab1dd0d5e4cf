/*
 * Runs the recording settings window against fakes and checks what its parameters show and store.
 * A fixture builds a registry, fake export sets, a fake volume and a settings key, then creates
 * the window over them with make(). Tests write parameters through the registry, as a page would,
 * and read back the parameters, the fakes and the window's own getters. The fake exports call back
 * into the window on a change, so the tests also cover that echo. Hook lambdas read fixture
 * members when called, so a test can change the device rate without rebuilding the window.
 */
#include <player/parameters/recsettings/RecSettingParameters.h>

#include <player/parameters/names/ParameterNames.h>

#include <shared/support/COgpPreferences.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace Lumivex;
namespace R = ParameterName::RecSetting;

namespace {

// The export sets as the recording window sees them; like the real holder,
// a folder item stores only an existing folder and every change is echoed.
struct FakeExports final : ExportSettings {
    // The selected index, last in each row, decides many expectations below: format 0 is "WAV",
    // the DSD format 1 is "DSDIFF", and bit depth choice 1 is "24 bit", whose value list gives 24.
    FakeExports() {
        items[{ExportSet::Recording, 0}] = {false, "", {"WAV", "AIFF", "FLAC"}, {true, true, false}, {}, 0};
        items[{ExportSet::Recording, 1}] = {false, "", {"DSF", "DSDIFF"}, {true, true}, {}, 1};
        items[{ExportSet::Recording, 2}] = {true, "Stereo", {}, {}, {}, 0};
        items[{ExportSet::Recording, 3}] = {false, "", {"44.1 kHz", "96.0 kHz"}, {true, true}, {44100, 96000}, 0};
        items[{ExportSet::Recording, 4}] = {false, "", {"16 bit", "24 bit"}, {true, true}, {16, 24}, 1};
        items[{ExportSet::Common, 5}] = {false, "", {"Off", "RIAA"}, {true, true}, {}, 1};
        items[{ExportSet::FileExport, 0}] = {true, "", {}, {}, {}, 0};
    }
    // Gives a copy of the item, or nothing for an index without one, so changing the result does
    // not change the fake.
    std::optional<ExportItem> item(ExportSet set, int index) const override {
        auto it = items.find({set, index});
        return it == items.end() ? std::nullopt : std::optional<ExportItem>(it->second);
    }
    // The order of the checks matters: an unusable folder is refused before anything is stored,
    // and an unchanged text returns before the echo, so writing the same value again does not call
    // back into the window.
    void setItemText(ExportSet set, int index, const std::string& text) override {
        auto& item = items[{set, index}];
        if (set == ExportSet::FileExport && !isWritableFolder(text)) return;
        if (item.text == text) return;
        item.text = text;
        if (owner) owner->refreshChoiceList(R::SelectedOutputFolder);
    }
    // The echo goes by index alone: 0 refreshes the file format list, any other index the sample
    // rate list. Tests that write items[...].selected directly get no echo.
    void selectChoice(ExportSet set, int index, int choice) override {
        items[{set, index}].selected = choice;
        if (owner) owner->refreshChoiceList(index == 0 ? R::FileFormat : R::SampleRate);
    }
    std::vector<std::string> temporaryFolders() const override { return {}; }
    void setTemporaryFolders(std::vector<std::string>) override {}
    std::vector<std::string> outputFolders() const override { return folders; }
    void setOutputFolders(std::vector<std::string> f) override { folders = std::move(f); }
    void loadFromRegistry(ExportSet) override {}
    void saveToRegistry(ExportSet) override { ++saved; }

    std::map<std::pair<ExportSet, int>, ExportItem> items;
    std::vector<std::string> folders;
    RecSettingParameters* owner = nullptr;
    int saved = 0;
};

// Answers the same for every folder name. The default is 1 TiB free on a volume without the FAT
// limit, so free space does not limit a recording until a test lowers it.
struct FakeVolume final : RecordingVolume {
    std::optional<uint64_t> freeBytes(const std::string&) const override { return free; }
    bool isFatFamily(const std::string&) const override { return fat; }
    std::optional<uint64_t> free = uint64_t{1} << 40;
    bool fat = false;
};

// Emptied when the test ends: no test reads the values another one stored.
class TestSettings final : public COgpPreferences {
public:
    TestSettings() { open("LumivexRecSettingTest"); }
    ~TestSettings() override { deleteTree(getKey()); }
};

// Returns the raw list entries, which carry an enabled flag and a separator before the shown text.
std::vector<std::string> items(const ParameterBase& p) {
    std::vector<std::string> out;
    p.getListItems(out);
    return out;
}

// The members' order counts: the window is declared after the registry, exports, settings, volume
// and lookup it is built from, so it is also destroyed before them.
class RecSettings : public ::testing::Test {
protected:
    void SetUp() override {
        registerFixedParameters(registry);
        // The process id keeps test processes that run side by side out of each other's folders.
        base = std::filesystem::temp_directory_path() / ("lxrec" + std::to_string(::getpid()));
        for (auto sub : {"a", "b", "c"}) std::filesystem::create_directories(base / sub);
        make();
    }
    void TearDown() override {
        window.reset();
        std::filesystem::remove_all(base);
    }
    void make() {
        // The fake must forget the old window before that window is destroyed; otherwise an echo
        // could reach a dead object.
        exports.owner = nullptr;
        // Destroyed before the new one is made. The assignment below would build the new window
        // first, and two windows would then share the registry for a moment.
        window.reset();
        RecSettingParameters::Hooks hooks;
        hooks.deviceSampleRate = [this] { return deviceRate; };
        hooks.refreshSongInformation = [this] { ++songInfoRefreshes; };
        hooks.setPhonoEqType = [this](int v) { phonoEq = v; };
        hooks.inputDeviceName = [] { return std::string("VARN 2ch 1zar Audio Device"); };
        window = std::make_unique<RecSettingParameters>(registry, exports, settings, volume, lookup, hooks);
        exports.owner = window.get();
    }
    std::string folder(const char* sub) { return (base / sub).string(); }
    // Dereferences the lookup unchecked, so a test may name only parameters that
    // registerFixedParameters has registered.
    LXParameter& get(std::string_view name) { return *registry.getParameter(name); }
    std::string text(std::string_view name) { return get(name).getValue().asString(); }
    int value(std::string_view name) { return get(name).getValue().asInt(); }
    void setText(std::string_view name, const std::string& v) { get(name).setValue(ParameterValue::fromString(v)); }
    void set(std::string_view name, int v) { get(name).setValue(ParameterValue::fromInt(v)); }

    TextLookup lookup;
    LXParameterManager registry;
    TestSettings settings;
    FakeExports exports;
    FakeVolume volume;
    std::filesystem::path base;
    std::unique_ptr<RecSettingParameters> window;
    double deviceRate = 44100;
    int songInfoRefreshes = 0, phonoEq = -1;
};

}  // namespace

TEST_F(RecSettings, MirroredListsFollowTheExportChoices) {
    window->initialiseValues();
    // Each entry is the enabled flag, the byte 0x1E and the text. The literal is split before
    // "AIFF" and "FLAC" because A and F are hex digits and would be read as part of the escape.
    EXPECT_EQ(items(get(R::FileFormat)), (std::vector<std::string>{"1\x1EWAV", "1\x1E" "AIFF", "0\x1E" "FLAC"}));
    EXPECT_EQ(value(R::FileFormat), 0);
    EXPECT_EQ(value(R::FileFormatDsd), 1);
    EXPECT_TRUE(items(get(R::FileType)).empty());
    EXPECT_EQ(value(R::FileType), -1) << "a text item";
    EXPECT_EQ(value(R::PhonoEQType), 1);
    EXPECT_EQ(phonoEq, 1);

    set(R::FileFormat, 1);
    EXPECT_EQ(exports.items.at({ExportSet::Recording, 0}).selected, 1);
    // Exactly one refresh is expected: neither the first filling nor the fake's echo of the new
    // choice may add another.
    EXPECT_EQ(songInfoRefreshes, 1);
    set(R::PhonoEQType, 0);
    EXPECT_EQ(phonoEq, 0);
    EXPECT_EQ(exports.items.at({ExportSet::Common, 5}).selected, 1) << "the export item keeps its choice";

    EXPECT_EQ(window->getRecordingFormatText(), "AIFF");
    EXPECT_EQ(window->getRecordingBitDepth(), 24);
    EXPECT_EQ(window->getPhonoEqTypeText(), "Off") << "the list's choice, not the export item's";
    setText(R::SelectedOutputFolder, folder("a"));
    setText(R::RecordingFileName, "Take 1");
    EXPECT_EQ(window->getRecordingFilePath(), (base / "a" / "Take 1.aif").string());
    // 2822400 Hz is a DSD rate, so the same getters must now answer from the DSD format item
    // (choice 1, "DSDIFF") with 1 bit, without any refresh in between.
    deviceRate = 2822400;
    EXPECT_EQ(window->getRecordingFormatText(), "DSDIFF");
    EXPECT_EQ(window->getRecordingBitDepth(), 1);
    EXPECT_EQ(window->getRecordingFilePath(), (base / "a" / "Take 1.dff").string());
}

TEST_F(RecSettings, MaximumTimeHonoursFileLimitsAndTheReserve) {
    struct Case {
        const char* what;
        double rate;
        int bitChoice;
        bool fat;
        std::optional<uint64_t> free;
        int64_t seconds;
    };
    // Seconds are bytes divided by bytes per second. 24 bit stereo at 44.1 kHz is 44100 * 2 * 3 =
    // 264600, and stereo DSD is rate * 2 / 8, so 2822400 gives 705600. 4293918720 is 4 GiB less 1
    // MiB: at 264600 it lasts 16227 s, but at 176400 (16 bit) 24341 s, which the six hours (21600
    // s) cut short.
    const Case cases[] = {
        {"PCM 24 bit: the 4 GiB file", 44100, 1, false, uint64_t{1} << 40, 4293918720 / 264600},
        {"PCM 16 bit: six hours", 44100, 0, false, uint64_t{1} << 40, 21600},
        {"DSD on a large volume: six hours", 2822400, 1, false, uint64_t{1} << 40, 21600},
        {"DSD on FAT: the 4 GiB file", 2822400, 1, true, uint64_t{1} << 40, 4293918720 / 705600},
        {"free space less the 9 MiB reserve", 5644800, 1, false, uint64_t{1} << 30,
         ((int64_t{1} << 30) - 9437184) / 1411200},
        {"less than the reserve", 44100, 1, false, uint64_t{1000}, (1000 - 9437184) / 264600},
        {"volume not readable", 44100, 1, false, std::nullopt, -9437184 / 264600},
    };
    window->initialiseValues();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        deviceRate = c.rate;
        // Written straight into the item: the maximum must be worked out from the present choice,
        // without an echo.
        exports.items[{ExportSet::Recording, 4}].selected = c.bitChoice;
        volume.fat = c.fat;
        volume.free = c.free;
        // The last two cases expect a negative result, -35 s in both, since the reserve is
        // subtracted even when little or no space is known. Division truncates toward zero.
        EXPECT_EQ(window->getMaxRecTimeSeconds(), c.seconds);
    }
    // The limit is 10 MiB (10485760 bytes) and must be exceeded, so one byte more passes and the
    // exact amount fails. An unreadable volume counts as not enough.
    volume.free = 10485761;
    EXPECT_TRUE(window->hasEnoughDiskSpace());
    volume.free = 10485760;
    EXPECT_FALSE(window->hasEnoughDiskSpace());
    volume.free.reset();
    EXPECT_FALSE(window->hasEnoughDiskSpace());
}

TEST_F(RecSettings, TotalTimeIsEnteredInEitherFormatAndFollowsTheMaximum) {
    window->initialiseValues();
    // Every free size in this test gives at most 16000 s, below the 16227 s of the 4 GiB file
    // limit, so the free space alone sets the maximum.
    volume.free = 9437184 + uint64_t{264600} * 10000;  // 10000 s at 44.1 kHz, 24 bit
    window->updateTotalRecTime();
    EXPECT_EQ(text(R::TotalRecTime), "02:46:40.000");
    volume.free = 9437184 + uint64_t{264600} * 12000;
    window->updateTotalRecTime();
    EXPECT_EQ(text(R::TotalRecTime), "03:20:00.000") << "at the maximum, the total follows it";

    setText(R::ChangeTotalRecTime, "2:0:0");
    // An entry is rewritten in the short form H:MM:SS, while updateTotalRecTime writes the long
    // form with milliseconds.
    EXPECT_EQ(text(R::ChangeTotalRecTime), "2:00:00");
    EXPECT_EQ(text(R::TotalRecTime), "2:00:00");
    EXPECT_EQ(window->getTotalRecTimeSeconds(), 7200);
    // The maximum grows to 15000 s, but 7200 s was below the old maximum, so the chosen time
    // stays.
    volume.free = 9437184 + uint64_t{264600} * 15000;
    window->updateTotalRecTime();
    EXPECT_EQ(text(R::TotalRecTime), "02:00:00.000");
    EXPECT_EQ(window->getTotalRecTimeSeconds(), 7200) << "the long form reads back too";

    setText(R::ChangeTotalRecTime, "9:00:00");  // above the maximum
    // 9 hours is cut to the present maximum, 15000 s = 4:10:00. The total then stands at the
    // maximum and follows it again below, to 16000 s = 4:26:40.
    EXPECT_EQ(text(R::TotalRecTime), "4:10:00");
    setText(R::ChangeTotalRecTime, "not a time");
    EXPECT_EQ(text(R::TotalRecTime), "4:10:00") << "invalid means the longest";
    volume.free = 9437184 + uint64_t{264600} * 16000;
    window->updateTotalRecTime();
    EXPECT_EQ(text(R::TotalRecTime), "04:26:40.000");

    volume.free = 1000;  // full volume
    window->updateTotalRecTime();
    // 1000 bytes less the reserve is negative; the shown time stops at zero, and a typed hour is
    // cut to zero as well.
    EXPECT_EQ(text(R::TotalRecTime), "00:00:00.000");
    setText(R::ChangeTotalRecTime, "1:00:00");
    EXPECT_EQ(text(R::TotalRecTime), "0:00:00");
}

// The default prefix is the user's word for a recording (without a text
// table, the English one); a typed name never replaces it.
TEST_F(RecSettings, FileNamePrefixRules) {
    for (const auto& [table, word] : {std::pair<TextLookup, std::string>{TextLookup{}, "Recording"},
                                      {[](std::string_view key) { return key == "Recording_Recording" ? std::string("録音") : std::string(key); },
                                       "録音"}}) {
        SCOPED_TRACE(word);
        // The table has to be set before make(), which hands it to the new window.
        lookup = table;
        make();
        window->initialiseValues();
        EXPECT_EQ(text(R::FileName), word);
        // The second round expects "ALBUM" again although the first typed another prefix: without
        // Ok, a typed prefix does not outlive its window.
        EXPECT_EQ(text(R::FileNameUserPrefix), "ALBUM");
        setText(R::FileName, "Concert");
        EXPECT_EQ(text(R::FileName), word);

        set(R::FileNamePrefixType, 1);
        EXPECT_EQ(text(R::FileName), "ALBUM");
        setText(R::FileName, "Live: take?1");
        // The colon and the question mark are dropped from the typed name, and the cleaned text
        // becomes the user prefix too.
        EXPECT_EQ(text(R::FileName), "Live take1");
        EXPECT_EQ(text(R::FileNameUserPrefix), "Live take1");
        set(R::FileNamePrefixType, 0);
        EXPECT_EQ(text(R::FileName), word);
    }
}

TEST_F(RecSettings, OutputFoldersMustBeWritableAndMoveToTheFront) {
    exports.folders = {folder("b"), folder("a")};
    exports.items[{ExportSet::FileExport, 0}].text = folder("b");
    window->initialiseValues();
    EXPECT_EQ(text(R::SelectedOutputFolder), folder("b"));
    EXPECT_EQ(value(R::OutputFolderList), 0);

    setText(R::SelectedOutputFolder, folder("a"));
    EXPECT_EQ(exports.items.at({ExportSet::FileExport, 0}).text, folder("a"));
    // Choosing a folder already in the history moves it to the front instead of listing it twice.
    EXPECT_EQ(items(get(R::OutputFolderList)), (std::vector<std::string>{folder("a"), folder("b")}));
    setText(R::SelectedOutputFolder, folder("c"));
    EXPECT_EQ(items(get(R::OutputFolderList)), (std::vector<std::string>{folder("c"), folder("a"), folder("b")}));

    // A folder that does not exist, a path that is a file, and an empty text: each must leave both
    // the field and the history as they were.
    for (const std::string& bad : {folder("missing"), std::string("/proc/self/status"), std::string("")}) {
        SCOPED_TRACE(bad);
        setText(R::SelectedOutputFolder, bad);
        EXPECT_EQ(text(R::SelectedOutputFolder), folder("c")) << "refused, the field goes back";
        EXPECT_EQ(exports.folders.size(), 3u);
    }

    set(R::OutputFolderList, 2);  // choose "b" from the history
    EXPECT_EQ(text(R::SelectedOutputFolder), folder("b"));
    // Index 2 of {c, a, b} is "b". Choosing it moves it to the front, so the list's own choice
    // goes back to 0.
    EXPECT_EQ(items(get(R::OutputFolderList)), (std::vector<std::string>{folder("b"), folder("c"), folder("a")}));
    EXPECT_EQ(value(R::OutputFolderList), 0);
}

TEST_F(RecSettings, CancelRestoresTheSnapshotAndOkIsKeptAcrossARestart) {
    set(R::ShowRecSettingWindow, 1);
    EXPECT_EQ(value(R::InputType_Visible), 1);
    set(R::FileNamePrefixType, 1);
    setText(R::FileName, "Session");
    get(R::Cancel).trigger();
    // Cancel returns to the values from when the window was shown, here prefix type 0 with the
    // default word.
    EXPECT_EQ(value(R::FileNamePrefixType), 0);
    EXPECT_EQ(text(R::FileName), "Recording");
    EXPECT_EQ(value(R::ShowRecSettingWindow), 0);

    set(R::ShowRecSettingWindow, 1);
    set(R::FileNamePrefixType, 1);
    setText(R::FileName, "Session");
    get(R::Ok).trigger();
    // The counter starts with the fixture, so it covers the cancelled session as well as this Ok.
    EXPECT_EQ(exports.saved, 3);

    // The registry outlives the window and still holds the old values. They are overwritten next,
    // so what initialiseValues brings back must come from the stored settings.
    make();
    set(R::FileNamePrefixType, 0);
    setText(R::FileNameUserPrefix, "");
    window->initialiseValues();
    EXPECT_EQ(value(R::FileNamePrefixType), 1);
    EXPECT_EQ(text(R::FileNameUserPrefix), "Session");
    EXPECT_EQ(text(R::FileName), "Session");
}
