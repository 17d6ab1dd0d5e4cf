/*
 * Checks the fixed parameter table, the registry filled from it and the helpers that turn times
 * into text and back. The ParameterTableData tests read the rows straight from
 * fixedParameterTable(), while the Table fixture registers them first and looks at what clients
 * then get from the registry. Expected groups, bounds and texts are written out by hand, so a
 * changed row fails here until both sides agree. The ValueTexts tests need no registry and run on
 * plain values.
 */
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>
#include <player/parameters/names/ValueTexts.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace Lumivex;

namespace {

// Puts a bar after each item, not between items, so that a list with one empty item gives "|" and
// a list without items gives "". The expectations for MarkList and ShortcutKeys rely on that
// difference.
std::string itemsOf(const ParameterBase& p) {
    std::vector<std::string> items;
    p.getListItems(items);
    std::string joined;
    for (const auto& i : items) joined += i + "|";
    return joined;
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with a freshly registered
// table and values written in one test do not reach the next.
class Table : public ::testing::Test {
protected:
    void SetUp() override {
        registerFixedParameters(registry, [](std::string_view key) { return "text of " + std::string(key); });
    }
    // A missing name throws and so fails the test with that name in the message, instead of
    // crashing on a null pointer.
    LXParameter& get(std::string_view name) {
        LXParameter* p = registry.getParameter(name);
        if (!p) throw std::runtime_error("missing " + std::string(name));
        return *p;
    }
    LXParameterManager registry;
};

}  // namespace

// Groups and the kind letters of their names in order, written down apart from the table.
TEST(ParameterTableData, GroupsAndKindLetters) {
    // One letter per row, in table order within the group: "ossllisoo" stands for the nine rows of
    // Alert. Adding, removing or changing the kind of a row means editing its string here and the
    // total of 351 below.
    const std::map<std::string, std::string> expected{
        {"AboutWindow", "ossss"},
        {"Alert", "ossllisoo"},
        {"BackgroundImage", "l"},
        {"ControlMenu", "eeeeeeeeeele"},
        {"DeviceSampleRateMenu", "s"},
        {"DiscBurn", "ollllssosololloeeee"},
        {"EditMenu", "eeeeeeeeeeeeele"},
        {"Export", "eeoleslllllllloloo"},
        {"FileMenu", "eeeeeeele"},
        {"HelpMenu", "eeeeeele"},
        {"Import", "osfetss"},
        {"InfoEditor", "eeesosssssssssssssssssllffoofosooolooosso"},
        {"InformationMenu", "e"},
        {"LevelMeter", "olliiliiele"},
        {"Mark", "ieitieeeeesl"},
        {"MasterVolume", "fso"},
        {"PlayerInformation", "lllllssffoo"},
        {"PlaylistContextMenu", "eeeele"},
        {"Preferences", "oeeeolllllllseoeslooelll"},
        {"ProcessControl", "iei"},
        {"ProgressWindow", "ossfli"},
        {"RecoderInformation", "l"},
        {"RecSetting", "eeoeslsllllllsslolss"},
        {"ShortcutKey", "ols"},
        {"SideBar", "oeis"},
        {"SongContextMenu", "eeeeeeleeeele"},
        {"SongInformation", "eeossssssssssssssssllfofofosoolo"},
        {"SongListControl", "oiiiiiiiiiitiiiiiiiiisli"},
        {"SystemInformation", "ss"},
        {"TextField", "o"},
        {"Transport", "eooeooeoeoeoeoeoeoeo"},
        {"ViewMenu", "llleleo"},
        {"WaveForm", "le"},
    };
    std::map<std::string, std::string> actual;
    std::set<std::string_view> names;
    for (const ParameterRow& row : fixedParameterTable()) {
        const auto slash = row.name.find('/');
        ASSERT_NE(slash, std::string_view::npos) << row.name;
        // At least one character has to follow the slash: for "A/" the slash is at 1 and the size
        // is 2, so 2 < 2 fails.
        ASSERT_LT(slash + 1, row.name.size()) << row.name;
        // Letters are appended as the rows come, so swapping two rows of different kinds within a
        // group shows up. Swapping two of the same kind does not.
        actual[std::string(row.name.substr(0, slash))] += getTypeLetter(row.kind);
        EXPECT_TRUE(names.insert(row.name).second) << "listed twice: " << row.name;
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(names.size(), 351u);
}

TEST_F(Table, EveryRowIsRegisteredAsListed) {
    // The same count as in the table shows that registering neither drops a row nor adds a
    // parameter of its own.
    EXPECT_EQ(registry.size(), 351u);
    for (const ParameterRow& row : fixedParameterTable()) {
        SCOPED_TRACE(row.name);
        LXParameter& p = get(row.name);
        EXPECT_EQ(p.getName(), row.name);
        EXPECT_EQ(p.getKind(), row.kind);
        EXPECT_EQ(p.getMinimum(), row.minimum.toValue());
        EXPECT_EQ(p.getMaximum(), row.maximum.toValue());
        EXPECT_EQ(p.getValue(), row.value.toValue());
        std::vector<std::string> items;
        p.getListItems(items);
        // Only the number of items is compared, because localised rows hold keys while the
        // parameter holds the texts looked up for them.
        EXPECT_EQ(items.size(), row.items.size());
    }
    // A group name alone is not a parameter, and neither is the empty name. Both lookups give null
    // instead of a near match.
    EXPECT_EQ(registry.getParameter("SongListControl"), nullptr);
    EXPECT_EQ(registry.getParameter(""), nullptr);
}

TEST_F(Table, RowsWithOwnBoundsValuesAndItems) {
    struct Case { std::string_view name; std::string min, max, value, items; };
    namespace N = ParameterName;
    // Values are compared as text, so floats carry six decimals. A start value may lie outside its
    // own bounds, as with NumOfSongList, which starts at 0 with a minimum of 1: registering does
    // not clamp it. FileFormat shows a list that has no items yet, with a maximum of -1.
    const Case cases[] = {
        {N::SongListControl::NumOfSongList, "1", "2147483647", "0", ""},
        {N::SongListControl::WindowSize, "0", "1000", "0", ""},
        {N::SongListControl::CurrentSong, "-1", "2147483647", "-1", ""},
        {N::SongListControl::SortByGenre, "0", "1", "0", ""},
        {N::Mark::Deselect, "-1", "2147483647", "-1", ""},
        {N::LevelMeter::PeakHoldIndexRch, "0", "21", "21", ""},
        {N::ProgressWindow::ButtonClick, "0", "2", "0", ""},
        {N::ProcessControl::QuitReply, "0", "1", "0", ""},
        {N::InfoEditor::GaindB, "-60.000000", "60.000000", "0.000000", ""},
        {N::SongInformation::FadeOutTimeSec, "0.000000", "20.000000", "0.000000", ""},
        {N::Import::Progress, "0.000000", "1.000000", "0.000000", ""},
        {N::MasterVolume::Volume, "0.000000", "1.000000", "1.000000", ""},
        {N::ViewMenu::EditFunction_Enable, "1", "1", "1", ""},
        {N::Transport::InputMonitor_Enable, "0", "1", "1", ""},
        {N::Transport::Fwd_Enable, "0", "1", "0", ""},
        {N::Mark::ChangeCurrentMarkTime, "--:--:--.---", "99:59:59.999", "--:--:--.---", ""},
        {N::Preferences::Latency, "--", "--", "--", ""},
        {N::AboutWindow::Copyright, "", "", "", ""},
        {N::PlayerInformation::PlayerStatus, "0", "2", "2", "Playing|Pause|Stop|"},
        {N::PlayerInformation::PlayerSpeedStatus, "0", "3", "0", "Normal|FastForwarding|Rewinding|"},
        {N::PlayerInformation::FromToPlayStatus, "0", "3", "0", "None|FromPlay|ToPlay|"},
        {N::RecoderInformation::RecorderStatus, "0", "3", "0", "Stop|Standby|Recording|Input Monitor|"},
        {N::SongListControl::SearchType, "0", "3", "0", "text of Search_All|text of Search_Title|text of Search_Artist|text of Search_Album|"},
        {N::ViewMenu::SwitchView, "0", "1", "1", "text of Menu_Item_ShowPlayer|text of Menu_Item_ShowEdit|"},
        {N::ShortcutKey::ShortcutKeys, "0", "0", "0", ""},
        {N::Mark::MarkList, "0", "0", "0", "|"},
        {N::Export::FileFormat, "0", "-1", "0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LXParameter& p = get(c.name);
        EXPECT_EQ(p.getMinimum().toString(), c.min);
        EXPECT_EQ(p.getMaximum().toString(), c.max);
        EXPECT_EQ(p.getValue().toString(), c.value);
        EXPECT_EQ(itemsOf(p), c.items);
    }
}

// A list never accepts an index past its last item, but for the speed and
// from/to statuses, whose clients know a maximum of 3.
TEST(ParameterTableData, ListMaximumIsTheLastItem) {
    for (const ParameterRow& row : fixedParameterTable()) {
        // Rows without items are left out because their maximum follows no single rule: it is 0
        // for ShortcutKeys and -1 for FileFormat.
        if (row.kind != ParameterKind::List || row.items.empty()) continue;
        SCOPED_TRACE(row.name);
        const bool three = row.name == ParameterName::PlayerInformation::PlayerSpeedStatus ||
                           row.name == ParameterName::PlayerInformation::FromToPlayStatus;
        // Four items give a maximum of 3. The two exceptions have three items, so their last index
        // is 2, but they still publish 3.
        EXPECT_EQ(row.maximum.i, three ? 3 : static_cast<int32_t>(row.items.size()) - 1);
    }
}

TEST_F(Table, ClampsOfPublishedRows) {
    namespace N = ParameterName;
    struct Case { std::string_view name; int32_t written, stored; };
    // Each write beyond a bound is stored as that bound, for instance 25 as 21.
    // EditFunction_Enable has 1 as both minimum and maximum, so writing 0 leaves it at 1.
    const Case cases[] = {
        {N::PlayerInformation::FromToPlayStatus, 3, 3},
        {N::PlayerInformation::FromToPlayStatus, 4, 3},
        {N::SongListControl::SearchType, 4, 3},  // 3 is the album search
        {N::ViewMenu::EditFunction_Enable, 0, 1},
        {N::LevelMeter::LevelMeterValueLch, 25, 21},
        {N::SongListControl::CurrentSong, -2, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        get(c.name).setValue(ParameterValue::fromInt(c.written));
        EXPECT_EQ(get(c.name).getValue().asInt(), c.stored);
    }
}

TEST_F(Table, FlagsAttachNfcAndNotifyAlways) {
    namespace N = ParameterName;
    get(N::InfoEditor::Artwork).setValue(ParameterValue::fromString("/m/e\xcc\x81.jpg"));
    // The path was written as "e" followed by the combining acute accent U+0301 and comes back as
    // the single character U+00E9, the composed NFC form.
    EXPECT_EQ(get(N::InfoEditor::Artwork).getValue().asString(), "/m/\xc3\xa9.jpg");
    get(N::InfoEditor::Title).setValue(ParameterValue::fromString("e\xcc\x81"));
    EXPECT_EQ(get(N::InfoEditor::Title).getValue().asString(), "e\xcc\x81") << "titles keep what was typed";

    struct Count : ParameterBase::Listener {
        int n = 0;
        void valueChanged(ParameterBase&) override { ++n; }
    } count;
    get(N::MasterVolume::Volume).addListener(&count);
    get(N::MasterVolume::Volume).setValue(ParameterValue::fromFloat(1.0f));
    get(N::MasterVolume::Volume).setValue(ParameterValue::fromFloat(1.0f));
    // Volume starts at 1.0, so neither write changes the stored value, yet both reach the
    // listener.
    EXPECT_EQ(count.n, 2);
}

TEST_F(Table, RowParametersAndLocalisedTexts) {
    auto* a = ensureSongListRowParameter(registry, SongListRows::SongLine, 785);
    auto* b = ensureSongListRowParameter(registry, SongListRows::SongLine, 948);
    // The indexes 785 and 948 are chosen because their names share one id. The two calls must
    // still give separate parameters, so rows have to be told apart by their full name and not by
    // the id.
    ASSERT_EQ(parameterIdOf(a->getName()), parameterIdOf(b->getName()));
    EXPECT_NE(a, b);
    // Asking again for an existing row returns the same parameter, so callers may ask as often as
    // they like.
    EXPECT_EQ(ensureSongListRowParameter(registry, SongListRows::SongLine, 785), a);
    EXPECT_EQ(songListRowName(SongListRows::DiskPlayListLine, 0), "SongListControl/DiskPlayListLine0");
    EXPECT_EQ(songListRowName(SongListRows::SongListLine, 12), "SongListControl/SongListLine12");
    EXPECT_EQ(a->getKind(), ParameterKind::String);

    // Keys and texts are paired by position. The empty key registers nothing, "Transport/Stop"
    // keeps the event it already has, and the repeated key ends with its later text.
    registerLocalisedTextParameters(registry, {"Menu_Item_Undo", "", "Transport/Stop", "Menu_Item_Undo"},
                                    {"Undo", "empty key", "not a control", "Undo again"});
    EXPECT_EQ(get("Menu_Item_Undo").getValue().asString(), "Undo again");
    EXPECT_EQ(get("Transport/Stop").getKind(), ParameterKind::Event);
    EXPECT_EQ(registry.getParameter(""), nullptr);
}

TEST(ValueTexts, Times) {
    EXPECT_EQ(formatTimeFromSeconds(3723.4567, 0), "01:02:03.457");
    // Rounding to milliseconds turns 59.9996 into 60.000, which has to carry into the minutes
    // instead of appearing as 60 seconds.
    EXPECT_EQ(formatTimeFromSeconds(59.9996, 0), "00:01:00.000");
    EXPECT_EQ(formatTimeShort(7200), "2:00:00");

    struct Case {
        const char* text;
        bool valid;
        double seconds;
    };
    // Two fields are minutes and seconds, so "12:34" is 12 * 60 + 34 = 754. Six digits without
    // colons are read in pairs: "123456" is 12:34:56, or 45296 seconds. Minutes and seconds must
    // stay below 60, and only the last field may have a fraction.
    const Case cases[] = {
        {"1:02:03.5", true, 3723.5}, {"2:0:0", true, 7200},       {"01:02:03.457", true, 3723.457},
        {"12:34", true, 754},        {"123456", true, 45296},     {"1:2:3:4", false, 0},
        {"1:60:00", false, 0},       {"00:00:60", false, 0},      {"1.5:00", false, 0},
        {"--:--:--.---", false, 0},  {"-1:00:00", false, 0},      {"1:00:0x", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from -1 proves that a refused text sets the result to 0 and does not merely
        // leave it untouched.
        double seconds = -1;
        EXPECT_EQ(parseTimeString(c.text, seconds), c.valid);
        EXPECT_NEAR(seconds, c.seconds, 1e-9);
    }
}

TEST(ValueTexts, TimesSplitAndFormatted) {
    struct Case {
        const char* text;
        bool ok;
        int h, m;
        float s;
    };
    const Case cases[] = {{"1:02:03.5", true, 1, 2, 3.5f}, {"123456", true, 12, 34, 56.0f},
                          {"12:34", true, 0, 12, 34.0f},   {"1:2:3:4", false, 0, 0, 0},
                          {"1:60:00", false, 0, 0, 0},     {"00:00:60", false, 0, 0, 0},
                          {"1.5:00", false, 0, 0, 0},      {"1a", false, 0, 0, 0}};
    for (const auto& c : cases) {
        int h = -1, m = -1;
        float s = -1;
        EXPECT_EQ(splitTimeText(c.text, h, m, s), c.ok) << c.text;
        // The fields are compared only on success, so this test promises nothing about what a
        // refused text leaves in them.
        if (c.ok) {
            EXPECT_EQ(h, c.h) << c.text;
            EXPECT_EQ(m, c.m) << c.text;
            EXPECT_FLOAT_EQ(s, c.s) << c.text;
        }
    }
    // Seconds are rounded to whole milliseconds before the fields are taken.
    EXPECT_EQ(formatTimeText(0, 3, 7.9996f, 1), "3:08");
    EXPECT_EQ(formatTimeText(1, 2, 3.25f, 0), "01:02:03.250");
    EXPECT_EQ(formatTimeText(0, 0, 59.9996f, 0), "00:01:00.000") << "rounded to the millisecond first";
    // The second argument picks the form: 1 gives the short one without milliseconds or a leading
    // zero in the hours, 0 the full one.
    EXPECT_EQ(formatTimeFromSeconds(3725.0, 1), "1:02:05");
    double seconds = 0;
    EXPECT_TRUE(parseTimeString("1:00:01", seconds));
    EXPECT_DOUBLE_EQ(seconds, 3601.0);
}
