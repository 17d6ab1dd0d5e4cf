#include <player/parameters/discburn/DiscBurnWindowParameters.h>

#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>

#include <gtest/gtest.h>

#include <map>

using namespace Lumivex;
namespace D = ParameterName::DiscBurn;

namespace {

// Holds the items in a map keyed by set and item number, and stores choices without checking range
// or enabled flags.
struct FakeExports final : ExportSettings {
    FakeExports() {
        // The braces give the text flag, text, choices, enabled flags, choice values and selected
        // position. Only the source has values, because the window asks for its selected value.
        items[{ExportSet::Common, 0}] = {false, "", {"Selection", "Playlist"}, {true, true}, {0, 1}, 0};
        items[{ExportSet::Common, 2}] = {false, "", {"Off", "On"}, {true, true}, {}, 0};
        // The disabled second choice lets a test see the enabled flag in the published list.
        items[{ExportSet::Common, 3}] = {false, "", {"Off", "TPDF"}, {true, false}, {}, 0};
        // Starting on the DSD disc means the first showing gives no gap warning.
        items[{ExportSet::DiscBurn, 0}] = {false, "", {"Audio CD", "DSD Disc"}, {true, true}, {}, 1};
        items[{ExportSet::DiscBurn, 1}] = {false, "", {"Drive A", "Drive B"}, {true, true}, {}, 0};
        // Starts at position 2 so that the reset to 0 after a change of disc type is visible.
        items[{ExportSet::DiscBurn, 2}] = {false, "", {"Max", "8x", "4x"}, {true, true, true}, {}, 2};
        items[{ExportSet::DiscBurn, 3}] = {true, "Album", {}, {}, {}, 0};
        items[{ExportSet::DiscBurn, 4}] = {true, "Artist", {}, {}, {}, 0};
        items[{ExportSet::DiscBurn, 5}] = {false, "", {"0 s", "2 s"}, {true, true}, {}, 1};
    }
    std::optional<ExportItem> item(ExportSet set, int index) const override {
        auto it = items.find({set, index});
        return it == items.end() ? std::nullopt : std::optional<ExportItem>(it->second);
    }
    void setItemText(ExportSet set, int index, const std::string& text) override { items[{set, index}].text = text; }
    // Like the holder: the change is echoed to the window at once.
    void selectChoice(ExportSet set, int index, int choice) override {
        items[{set, index}].selected = choice;
        // The window pointer is null until SetUp has built the window. Only the disc type and the
        // write speed are echoed; other choices change the map alone.
        if (window && set == ExportSet::DiscBurn && index == 0) window->refreshOptions(D::DiscType);
        if (window && set == ExportSet::DiscBurn && index == 2) window->refreshOptions(D::WriteSpeed);
    }
    std::vector<std::string> temporaryFolders() const override { return {}; }
    void setTemporaryFolders(std::vector<std::string>) override {}
    std::vector<std::string> outputFolders() const override { return {}; }
    void setOutputFolders(std::vector<std::string>) override {}
    // Only counts the calls, so the items set up above survive a showing.
    void loadFromRegistry(ExportSet) override { ++loads; }
    void saveToRegistry(ExportSet) override {}
    std::map<std::pair<ExportSet, int>, ExportItem> items;
    DiscBurnWindowParameters* window = nullptr;
    int loads = 0;
};

// Logs the drive calls in order, each followed by a space, and counts warnings, burns and erases.
struct FakeBackend final : DiscBurnBackend {
    void stopDrivePolling() override { log += "stop "; }
    void startDrivePolling() override { log += "start "; }
    void refreshSourceChoices() override {}
    void refreshDrives() override { log += "drives "; }
    void selectDrive(int choice) override { log += "select" + std::to_string(choice) + " "; }
    void closeDrive() override { log += "close "; }
    void ejectDrive() override { log += "eject "; }
    bool driveWritesCdText() const override { return cdText; }
    // Ready means that the audio CD is selected, so the exports pointer must be set before the
    // window is first shown.
    bool isDiscReadyForBurn() const override { return exports->items.at({ExportSet::DiscBurn, 0}).selected == 0; }
    void setAlbumInfoFromSongs(bool) override {}
    void scheduleGapWarning() override { ++gapWarnings; }
    void scheduleBurn() override { ++burns; }
    void scheduleErase() override { ++erases; }
    FakeExports* exports = nullptr;
    std::string log;
    bool cdText = false;
    int gapWarnings = 0, burns = 0, erases = 0;
};

class DiscBurn : public ::testing::Test {
protected:
    void SetUp() override {
        registerFixedParameters(registry);
        backend.exports = &exports;
        window = std::make_unique<DiscBurnWindowParameters>(registry, exports, backend);
        exports.window = window.get();
    }
    LXParameter& get(std::string_view name) { return *registry.getParameter(name); }
    int value(std::string_view name) { return get(name).getValue().asInt(); }
    void set(std::string_view name, int v) { get(name).setValue(ParameterValue::fromInt(v)); }
    std::vector<std::string> items(std::string_view name) {
        std::vector<std::string> out;
        get(name).getListItems(out);
        return out;
    }

    LXParameterManager registry;
    FakeExports exports;
    FakeBackend backend;
    // Declared last so that it is destroyed first, while the registry, exports and backend it
    // refers to still exist.
    std::unique_ptr<DiscBurnWindowParameters> window;
};

}  // namespace

TEST_F(DiscBurn, NothingChangesBeforeTheWindowIsShown) {
    window->refreshWindow();
    EXPECT_FALSE(window->refreshOptions(D::DiscType));
    // An unpublished list holds one empty entry, which shows that the refresh above did nothing.
    EXPECT_EQ(items(D::DiscType), std::vector<std::string>{""});

    set(D::ShowDiscBurnWindow, 1);
    // The 0 after select is the position of Drive A in the drive item.
    EXPECT_EQ(backend.log, "stop drives select0 start ");
    // One load for the common set and one for the disc burn set.
    EXPECT_EQ(exports.loads, 2);
    // Each entry is the enabled flag, a separator character and the text, so the disabled TPDF
    // begins with 0.
    EXPECT_EQ(items(D::Dither), (std::vector<std::string>{"1\x1EOff", "0\x1ETPDF"}));
    EXPECT_EQ(value(D::WriteSpeed), 2);
    EXPECT_EQ(get(D::AlbumTitle).getValue().asString(), "Album");
    // A button is not in the table of mirrored items, so there is nothing to refresh.
    EXPECT_FALSE(window->refreshOptions("DiscBurn/Burn"));

    set(D::ShowDiscBurnWindow, 0);
    EXPECT_EQ(backend.log, "stop drives select0 start ") << "only Cancel stops the polling";
    get(D::IsBlancDisc).setValue(ParameterValue::fromString("No disc"));
    get(D::Cancel).trigger();
    EXPECT_EQ(backend.log, "stop drives select0 start stop close ");
    // The closed drive is watched no more: no disc state stands for it.
    EXPECT_EQ(get(D::IsBlancDisc).getValue().asString(), "");
}

TEST_F(DiscBurn, TheAudioCdShowsGapAndDitherAndWarnsAboutGaps) {
    set(D::ShowDiscBurnWindow, 1);
    EXPECT_EQ(value(D::AlbumTitle_Visible), 1);
    // The fixture starts on the DSD disc, which has album texts but no gap setting.
    EXPECT_EQ(value(D::GapBetweenSongs_Visible), 0);

    set(D::DiscType, 0);  // audio CD on a drive without CD text
    EXPECT_EQ(exports.items.at({ExportSet::DiscBurn, 0}).selected, 0);
    EXPECT_EQ(value(D::AlbumTitle_Visible), 0);
    EXPECT_EQ(value(D::AlbumArtist_Visible), 0);
    EXPECT_EQ(value(D::GapBetweenSongs_Visible), 1);
    EXPECT_EQ(value(D::Dither_Visible), 1);
    EXPECT_TRUE(window->isGapWarningPending());
    // The echo of the new type sets the pending flag before choose tests it, and the refresh that
    // follows does not warn again.
    EXPECT_EQ(backend.gapWarnings, 1);
    EXPECT_EQ(exports.items.at({ExportSet::DiscBurn, 2}).selected, 0) << "the write speed goes back to its first";
    // The page follows the reset through the echo of the write speed.
    EXPECT_EQ(value(D::WriteSpeed), 0);
    set(D::DiscDrive, 1);
    // The disc type is still audio CD, so the flag stays set and the change of drive warns again.
    EXPECT_EQ(backend.gapWarnings, 2);
    // Opened again (the burn-disc commands) on the audio CD, the window warns at once.
    set(D::ShowDiscBurnWindow, 0);
    set(D::ShowDiscBurnWindow, 1);
    EXPECT_EQ(backend.gapWarnings, 3);

    set(D::DiscType, 1);
    EXPECT_EQ(value(D::AlbumTitle_Visible), 1);
    EXPECT_EQ(value(D::Dither_Visible), 0);
    // Back on the DSD disc the fake reports not ready, which clears the flag.
    EXPECT_FALSE(window->isGapWarningPending());
}

TEST_F(DiscBurn, ButtonsAndTexts) {
    set(D::ShowDiscBurnWindow, 1);
    get(D::AlbumTitle).setValue(ParameterValue::fromString("Live"));
    EXPECT_EQ(exports.items.at({ExportSet::DiscBurn, 3}).text, "Live");
    get(D::Burn).trigger();
    EXPECT_EQ(backend.burns, 1);
    get(D::Erase).trigger();
    EXPECT_EQ(backend.erases, 1);
    get(D::Eject).trigger();
    EXPECT_NE(backend.log.find("eject"), std::string::npos);

    // Turns the gap from a choice item into a text item, which has no position to select.
    exports.items[{ExportSet::DiscBurn, 5}] = {true, "2", {}, {}, {}, 0};
    window->refreshWindow();
    EXPECT_EQ(value(D::GapBetweenSongs), -1) << "a text item";
    set(D::GapBetweenSongs, 0);
    // choose returns on a text item before it reaches the set.
    EXPECT_TRUE(exports.items.at({ExportSet::DiscBurn, 5}).isText) << "left alone";
}
