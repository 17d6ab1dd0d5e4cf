// The batch tag editor over a small library: mixed values, pending edits
// performed by OK as one undo step gated by the check boxes, Cancel, the
// one-song edits of a closed window, and number fields that refuse text.

#include "../../../library/tests/LibraryTestSupport.h"
#include "../../tests/GuiEnvironment.h"
#include "../../tests/SongEditFixture.h"

#include <player/app/testsupport/ServerTestSupport.h>
#include <player/parameters/infoeditor/InfoEditorParameters.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace Lumivex;
namespace N = ParameterName::InfoEditor;

namespace {

// Three stored songs, an editor joined to them by hooks, and the parameter registry as the way in:
// a test writes parameters as the page would, then reads the songs back. Songs 0 and 1 agree in
// title, track number, balance, gain and date but not in artist, while song 2 has another title,
// balance, gain and day, so each selection gives a known mix of shared and mixed fields.
class InfoEditor : public ::testing::Test, protected parametertest::SongEditLibrary {
protected:
    void SetUp() override {
        registerFixedParameters(registry());
        std::vector<LumivexPlaylistRecord> songs{librarytest::song("Same", "X"), librarytest::song("Same", "Y"),
                                                 librarytest::song("Other", "Z", "B", "/music/z.flac")};
        songs[0].TrackNumber = 3;
        songs[1].TrackNumber = 3;
        songs[0].Balance = songs[1].Balance = 0.25f;
        songs[2].Balance = -0.1f;
        songs[0].Gain = songs[1].Gain = 1.5f;
        songs[2].Gain = 2.0f;
        songs[0].setRecDate(2012, 5, 7);
        songs[1].setRecDate(2012, 5, 7);
        songs[2].setRecDate(2012, 5, 8);
        songs[2].FilePhonoEQType = 1;
        SongEditLibrary::open(folder.path(), songs);
        // A failed ASSERT inside open leaves only open itself, so SetUp has to look for it before
        // building an editor on a library that did not open.
        if (HasFatalFailure()) return;
        for (const auto& s : songs) ids.push_back(s.Id);
        InfoEditorParameters::Hooks hooks;
        // Without queuePosts a job runs inside the call, before the lock is taken, so a job that
        // posts again cannot block on postedLock. The lock itself is there because one test writes
        // a parameter from a second thread.
        hooks.post = [this](std::function<void()> job) {
            if (!queuePosts) return job();
            std::lock_guard hold(postedLock);
            posted.push_back(std::move(job));
        };
        hooks.selectedRowIds = [this] { return selected; };
        hooks.currentPlaylist = [this] {
            // The exchange empties duringFilling before the step runs, so a step that leads back
            // into this hook does not start itself again.
            if (auto step = std::exchange(duringFilling, {})) step();
            return playlist;
        };
        hooks.currentSongFilePhonoEq = [] { return uint8_t{0}; };
        editor = std::make_unique<InfoEditorParameters>(registry(), *commands, parametertest::englishStepName, hooks);
    }
    void TearDown() override {
        // The editor goes first: it was built on *commands and its hooks read playlist, and the
        // library behind both is closed next.
        editor.reset();
        SongEditLibrary::close();
    }
    static LXParameterManager& registry() { return LXParameterManager::getInstance(); }
    // Reads the record from the playlist and not from the vector SetUp built, so the expectations
    // see what the commands stored.
    LumivexPlaylistRecord song(size_t i) {
        LumivexPlaylistRecord record;
        EXPECT_TRUE(playlist->selectById(record, ids[i]));
        return record;
    }
    // Dereferences without a check: the name must be one that SetUp has registered.
    LXParameter& get(std::string_view name) { return *registry().getParameter(name); }
    std::string text(std::string_view name) { return get(name).getValue().asString(); }
    void setText(std::string_view name, const std::string& v) { get(name).setValue(ParameterValue::fromString(v)); }
    void set(std::string_view name, int v) { get(name).setValue(ParameterValue::fromInt(v)); }
    // Writing 1 while the window already shows fills it again, so a test may call this twice
    // without closing in between.
    void open(std::vector<size_t> which) {
        selected.clear();
        for (auto i : which) selected.push_back(ids[i]);
        set(N::ShowInfoEditorWindow, 1);
    }

    // Runs the posted work as the message thread does, in order, also what it posts in turn.
    void runPosted() {
        // The index is compared with the current size on each turn, so jobs added by a running job
        // are reached as well.
        for (size_t i = 0;; ++i) {
            std::function<void()> job;
            {
                std::lock_guard hold(postedLock);
                if (i == posted.size()) break;
                // The job is copied out and run with the lock released: if it posts, the hook
                // locks the same mutex and may move the vector's elements.
                job = posted[i];
            }
            job();
        }
        std::lock_guard hold(postedLock);
        posted.clear();
    }

    servertest::TempDir folder;
    std::vector<uint64_t> ids, selected;
    std::unique_ptr<InfoEditorParameters> editor;
    // Posted work waits for runPosted (else it runs at once).
    bool queuePosts = false;
    std::mutex postedLock;
    std::vector<std::function<void()>> posted;
    // Runs once while the window is being filled.
    std::function<void()> duringFilling;
};

}  // namespace

TEST_F(InfoEditor, OpeningShowsSharedValuesAndNeutralMixedOnes) {
    open({1, 0});
    // Selected as 1, 0 but reported as 0, 1: the targets do not follow the order of the selection.
    EXPECT_EQ(editor->targetRowIds(), (std::vector<uint64_t>{ids[0], ids[1]}));
    EXPECT_EQ(text(N::Title), "Same");
    EXPECT_EQ(text(N::Artist), "");
    EXPECT_EQ(text(N::TrackNumber), "3");
    EXPECT_EQ(text(N::Balance), "R25");
    EXPECT_FLOAT_EQ(get(N::GaindB).getValue().asFloat(), 1.5f);
    EXPECT_EQ(text(N::RecDateYear), "2012");
    EXPECT_EQ(text(N::RecDateMonth), "5");
    EXPECT_EQ(text(N::RecDateDay), "7");
    EXPECT_EQ(text(N::File_FilePath), "");
    EXPECT_EQ(get(N::InvertPhase_CheckBoxState).getValue().asInt(), 1) << "the filling writes InvertPhase";
    EXPECT_FALSE(commands->canUndo()) << "filling the window edits nothing";

    open({0, 2});
    EXPECT_EQ(text(N::Title), "");
    // Balances 0.25 and -0.1 are mixed and show the centre; gains 1.5 and 2.0 show 0 dB, not one
    // song's value or an average.
    EXPECT_EQ(text(N::Balance), "C");
    EXPECT_FLOAT_EQ(get(N::GaindB).getValue().asFloat(), 0.0f);
    // The dates differ in the day alone (7 and 8), yet year and month are blank too: the date is
    // compared as a whole.
    for (auto part : {N::RecDateYear, N::RecDateMonth, N::RecDateDay}) EXPECT_EQ(text(part), "");

    open({2});
    EXPECT_EQ(text(N::File_FilePath), "/music/z.flac");
    EXPECT_EQ(text(N::File_PhonoEQType), "Export_PhonoEQType_RIAA");
    EXPECT_EQ(get(N::File_PhonoEQType_Visible).getValue().asInt(), 1);

    selected.clear();
    set(N::ShowInfoEditorWindow, 1);
    EXPECT_EQ(get(N::ShowInfoEditorWindow).getValue().asInt(), 0) << "nothing selected: stays closed";
}

// An empty number and a set one differ; two empty ones do not.
TEST(FieldCheckers, NumbersAreMixedUnlessAllAreEmptyOrAllEqual) {
    using Number = std::optional<uint16_t>;
    // The rows with one empty number catch two shortcuts: taking an empty first value for "nothing
    // seen yet" would show 3 for the third row, and skipping empty later values would show 3 for
    // the fourth.
    const struct {
        Number first, second;
        const char* shown;
    } cases[] = {{3, 3, "3"}, {std::nullopt, std::nullopt, ""}, {std::nullopt, 3, ""}, {3, std::nullopt, ""},
                 {3, 4, ""}};
    LXParameter shown(ParameterKind::String, ParameterValue::fromString(""), ParameterValue::fromString(""),
                      ParameterValue::fromString(""), "Test/Number");
    for (const auto& c : cases) {
        LumivexPlaylistRecord a, b;
        a.TrackNumber = c.first;
        b.TrackNumber = c.second;
        // The first record seeds the checker, check compares a further one with it, and publish
        // writes the shared value or, when mixed, the neutral one given here, which an empty text
        // stands for.
        FieldChecker<Number> checker(a, [](const LumivexPlaylistRecord& r) { return r.TrackNumber; }, std::nullopt,
                                     &shown);
        checker.check(b);
        checker.publish();
        EXPECT_EQ(shown.getValue().asString(), std::string(c.shown));
    }
}

TEST_F(InfoEditor, OkPerformsThePendingEditsAsOneStepGatedByTheCheckBoxes) {
    open({0, 1, 2});
    // Two edits of one field before OK: the later one wins, and both together still make a single
    // change.
    setText(N::Title, "X");
    setText(N::Title, "Y");
    set(N::GaindB_CheckBoxState, 0);
    get(N::GaindB).setValue(ParameterValue::fromFloat(-6.0f));
    // The three dates are mixed, so year and day are blank when the month is typed. OK writes the
    // parts as one date, which is why the songs end up with a month and neither year nor day.
    setText(N::RecDateMonth, "5");
    setText(N::Balance, "r40");
    EXPECT_EQ(text(N::Balance), "R40");
    set(N::Balance_CheckBoxState, 1);
    EXPECT_EQ(song(0).Title, "Same") << "nothing changes before OK";

    get(N::Ok).trigger();
    EXPECT_EQ(get(N::ShowInfoEditorWindow).getValue().asInt(), 0);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(song(i).Title, "Y");
        EXPECT_FLOAT_EQ(song(i).Balance, 0.4f);
        EXPECT_FLOAT_EQ(song(i).Gain, i == 2 ? 2.0f : 1.5f) << "gain not ticked";
        const auto date = song(i).getRecDate();
        EXPECT_FALSE(date[0]);
        EXPECT_EQ(date[1], 5);
        EXPECT_FALSE(date[2]);
    }
    EXPECT_EQ(commands->getUndoDescription(), "Batch Edit Metadata");
    // Were each field its own step, this undo would take back just the last one, and the old
    // title, balance and day would not all return.
    ASSERT_TRUE(commands->undo());
    EXPECT_FALSE(commands->canUndo()) << "one step";
    EXPECT_EQ(song(0).Title, "Same");
    EXPECT_EQ(song(2).Title, "Other");
    EXPECT_FLOAT_EQ(song(2).Balance, -0.1f);
    EXPECT_EQ(song(2).getRecDate()[2], 8);

    get(N::Ok).trigger();
    EXPECT_FALSE(commands->canUndo()) << "OK without edits adds nothing";
}

// A page's write that arrives while the window is being filled (on the
// thread that applies the page's writes) is an edit like any other: it runs
// after the filling, and OK keeps it.
TEST_F(InfoEditor, AWriteThatComesWhileTheWindowFillsIsKept) {
    queuePosts = true;
    set(N::GaindB_CheckBoxState, 1);
    duringFilling = [this] {
        // Joining the thread inside the hook makes the write land while the filling is still under
        // way, on every run and without timing luck.
        std::thread([this] { get(N::GaindB).setValue(ParameterValue::fromFloat(6.0f)); }).join();
    };
    open({0});
    // This run settles the opening and the late write; the one after OK carries out what OK has
    // queued.
    runPosted();
    get(N::Ok).trigger();
    runPosted();
    EXPECT_EQ(get(N::ShowInfoEditorWindow).getValue().asInt(), 0);
    EXPECT_FLOAT_EQ(song(0).Gain, 6.0f);
    EXPECT_FLOAT_EQ(song(1).Gain, 1.5f);
}

// Opening anew refills the fields: the field edits made before stay pending
// for the songs they were made for, the date and time parts start over.
TEST_F(InfoEditor, ReopeningKeepsPendingFieldEditsAndDropsPendingDateParts) {
    open({0, 1});
    setText(N::Title, "Kept");
    setText(N::RecDateDay, "9");
    set(N::ShowInfoEditorWindow, 0);  // closed from elsewhere: nothing performed
    EXPECT_EQ(song(0).Title, "Same");
    open({2});
    EXPECT_EQ(text(N::Title), "Other") << "refilled from the new selection";
    get(N::Ok).trigger();
    // The window shows song 2 by now, but the pending title was recorded for songs 0 and 1 and is
    // written to them.
    EXPECT_EQ(song(0).Title, "Kept");
    EXPECT_EQ(song(1).Title, "Kept");
    EXPECT_EQ(song(2).Title, "Other") << "the edit keeps its own songs";
    EXPECT_EQ(song(0).getRecDate()[2], 7) << "the date part was dropped";
    EXPECT_EQ(commands->getUndoDescription(), "Batch Edit Metadata");
}

TEST_F(InfoEditor, CancelDiscardsAndAClosedWindowEditsTheOneSelectedSong) {
    open({0, 1});
    setText(N::Genre, "Jazz");
    get(N::Cancel).trigger();
    get(N::Ok).trigger();
    // OK after Cancel finds nothing pending, so the genre stays as it was and no undo step
    // appears.
    EXPECT_EQ(song(0).Genre, "");
    EXPECT_FALSE(commands->canUndo());

    selected = {ids[0]};
    // With the window closed there is no OK to wait for: the write changes the selected song at
    // once, as an undo step named after its field.
    setText(N::Title, "Solo");
    EXPECT_EQ(song(0).Title, "Solo");
    EXPECT_EQ(commands->getUndoDescription(), "Change Title");
    setText(N::RecDateDay, "9");
    EXPECT_EQ(song(0).getRecDate()[2], 9);
    // Only the day was written; the year has to survive, unlike in a batch edit whose other parts
    // are blank.
    EXPECT_EQ(song(0).getRecDate()[0], 2012);
    EXPECT_EQ(commands->getUndoDescription(), "Change RecDate");

    selected = {ids[0], ids[1]};
    setText(N::Title, "Both");
    EXPECT_EQ(song(1).Title, "Same") << "two songs and no window: nothing";
}

TEST_F(InfoEditor, NumberFieldsTakeDigitsOnly) {
    const struct {
        const char* text;
        bool taken;
        // Two layers of optional: the outer one is empty when the text is refused, the inner one
        // when an empty text clears the number. Hence "" is taken with no value, and 65535 is the
        // last number that fits 16 bits.
        std::optional<uint16_t> value;
    } cases[] = {{"12", true, 12}, {"", true, std::nullopt}, {"65535", true, 65535}, {"-1", false, {}},
                 {"65536", false, {}}, {"abc", false, {}}, {"1e3", false, {}}, {" 7", false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = InfoEditorParameters::readNumber(c.text);
        ASSERT_EQ(read.has_value(), c.taken);
        if (c.taken) {
            EXPECT_EQ(*read, c.value);
        }
    }

    // One song and a closed window, so an accepted text would change the song immediately; the
    // unchanged values and the missing undo step show the refusal.
    selected = {ids[0]};
    setText(N::TrackNumber, "-1");
    setText(N::RecDateYear, "twenty");
    EXPECT_EQ(song(0).TrackNumber, 3) << "refused";
    EXPECT_EQ(song(0).getRecDate()[0], 2012);
    EXPECT_FALSE(commands->canUndo());
    setText(N::TrackNumber, "");
    EXPECT_FALSE(song(0).TrackNumber) << "an empty text clears the number";
}
