// The command manager's undo history and the undoable library edits, on a
// small library in a temporary folder: perform, undo and redo of each action,
// failures that leave neither a change nor an undo step, disc edits outside the
// history, and posted edits whose result reaches the caller.

#include "../../../library/tests/LibraryTestSupport.h"
#include "../../tests/GuiEnvironment.h"
#include "../../tests/SongEditFixture.h"

#include <player/parameters/actions/CommandManager.h>
#include <player/parameters/actions/UndoableActions.h>

#include <player/library/jobs/Waveform.h>
#include <shared/audiofile/CWavFile.h>

#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <suite_wait_juce.h>

using namespace librarytest;
using namespace Lumivex;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {


// Runs the tests against the process-wide playlist manager, which is deleted and reopened around
// each test; otherwise playlists from one test would still exist in the next and change names,
// counts and the current playlist there.
class ActionsTest : public LibraryTest {
protected:
    // The order counts: the base fixture prepares folder_, the environment variable then points to
    // it, and only after that is the old singleton dropped and its databases opened again, so that
    // they open inside the test's folder.
    void SetUp() override {
        LibraryTest::SetUp();
        ::setenv("LUMIVEX_CONFIG_DIR", folder_.c_str(), 1);
        PlaylistManager::deleteInstance();
        ASSERT_TRUE(manager().openDatabases());
        manager().setHost(&host_);
        // A small string table for the menu texts. A key it does not know gives an empty string,
        // and the menu test relies on that when it names a step "my_mix".
        commands_ = std::make_unique<CommandManager>([](const juce::String& key) {
            if (key == "Menu_Item_Undo") return juce::String("Undo");
            if (key == "Menu_Item_Redo") return juce::String("Redo");
            if (key == "Action_CreatePlaylist") return juce::String("New Playlist");
            return juce::String();
        });
    }
    // The command manager goes first, since its recorded actions work on playlists of the manager
    // deleted next. The databases are closed before the folder's variable is unset and the base
    // fixture cleans up.
    void TearDown() override {
        commands_.reset();
        PlaylistManager::deleteInstance();
        ::unsetenv("LUMIVEX_CONFIG_DIR");
        LibraryTest::TearDown();
    }
    static PlaylistManager& manager() { return PlaylistManager::getInstance(); }

    // A user playlist holding songs "S1" .. "Sn" in that order (also in the library).
    LumivexPlaylist* playlistWith(const std::string& name, int count) {
        auto* playlist = manager().getLibraryGroup()->createPlaylist(name);
        std::vector<LumivexPlaylistRecord> songs;
        for (int i = 1; i <= count; ++i) songs.push_back(song("S" + std::to_string(i)));
        // An ASSERT macro returns without a value, so helpers with a result can only use EXPECT;
        // after a failure here the test carries on with whatever the playlist holds.
        EXPECT_TRUE(manager().addSongs(playlist, songs));
        return playlist;
    }
    static std::vector<std::string> titlesInPlayOrder(LumivexPlaylist* playlist) {
        std::vector<LumivexPlaylistRecord> rows;
        playlist->selectFromPlayOrder(rows, 0);
        std::vector<std::string> titles;
        for (const auto& row : rows) titles.push_back(row.Title);
        return titles;
    }
    // Actions take row ids, while the tests think in places. PlayOrder counts from 1, and a row
    // keeps its id when a move changes its PlayOrder, so ids have to be fetched before the edit
    // that shifts the places.
    static uint64_t rowIdOf(LumivexPlaylist* playlist, uint64_t playOrder) {
        LumivexPlaylistRecord row;
        EXPECT_TRUE(playlist->selectByPlayOrder(row, playOrder));
        return row.Id;
    }
    // Looks the row up by SongID, which is shared by the library and the playlists holding the
    // song, so one id can be checked in several tables. A row id would only fit the playlist it
    // came from.
    static float gainOf(LumivexPlaylist* playlist, uint64_t songId) {
        LumivexPlaylistRecord row;
        EXPECT_TRUE(playlist->selectFirst(row, songId));
        return row.Gain;
    }
    // Hands the new action over to the command manager; the tests do not delete it, and read it
    // afterwards only once it has been performed. The final false makes the edit run within the
    // call, so its result can be checked on the next line; the test of posted edits passes true
    // there.
    bool perform(juce::UndoableAction* action, const char* name = "Edit") {
        return commands_->performAction(action, true, name, false);
    }

    librarytest::IdleHost host_;
    std::unique_ptr<CommandManager> commands_;
};

// ---- reordering ----

TEST_F(ActionsTest, MovingSongsFiveAndSixBeforeTwoAndBack) {
    auto* playlist = playlistWith("P", 10);
    const auto before = titlesInPlayOrder(playlist);
    auto* move = new PermutateAction(playlist, {rowIdOf(playlist, 5), rowIdOf(playlist, 6)}, 2);
    // Only PlayOrders 2 to 6 are touched: S5 and S6 take 2 and 3, S2 to S4 shift by two to 4 to 6,
    // and rows 1 and 7 to 10 keep their places.
    EXPECT_EQ(move->getFirstPlayOrder(), 2);
    EXPECT_EQ(move->getLastPlayOrder(), 6);
    ASSERT_TRUE(perform(move, "Rearrange"));
    EXPECT_THAT(titlesInPlayOrder(playlist),
                ElementsAre("S1", "S5", "S6", "S2", "S3", "S4", "S7", "S8", "S9", "S10"));
    ASSERT_TRUE(commands_->undo());
    EXPECT_EQ(titlesInPlayOrder(playlist), before);
    ASSERT_TRUE(commands_->redo());
    EXPECT_THAT(titlesInPlayOrder(playlist),
                ElementsAre("S1", "S5", "S6", "S2", "S3", "S4", "S7", "S8", "S9", "S10"));
}

TEST_F(ActionsTest, MoveTargetsAreClampedToTheList) {
    auto* playlist = playlistWith("P", 10);
    // The target is the place to insert before, so ten rows allow 1 to 11, where 11 means after
    // the last. Both 11 and 25 therefore put S3 at the end, and 0 becomes 1 and puts it at the
    // front.
    const struct {
        int64_t target, clamped;
        std::vector<std::string> order;
    } cases[] = {
        {11, 11, {"S1", "S2", "S4", "S5", "S6", "S7", "S8", "S9", "S10", "S3"}},
        {25, 11, {"S1", "S2", "S4", "S5", "S6", "S7", "S8", "S9", "S10", "S3"}},
        {0, 1, {"S3", "S1", "S2", "S4", "S5", "S6", "S7", "S8", "S9", "S10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto* move = new PermutateAction(playlist, {rowIdOf(playlist, 3)}, c.target);
        // Read before the action is performed: the clamping already happens when the action is
        // built.
        EXPECT_EQ(move->getTargetPlayOrder(), c.clamped);
        ASSERT_TRUE(perform(move));
        EXPECT_EQ(titlesInPlayOrder(playlist), c.order);
        // Puts S3 back at PlayOrder 3, where the next case looks up the row it moves.
        ASSERT_TRUE(commands_->undo());
    }
}

TEST_F(ActionsTest, MovesInTheLibraryOrInAListSortedByTitleAreRefusedWithoutAnUndoStep) {
    auto* playlist = playlistWith("P", 4);
    auto* library = manager().getLibraryPlaylist();
    // The library refuses a reordering of its own rows even for a valid row id and a target within
    // range.
    EXPECT_FALSE(perform(new PermutateAction(library, {library->selectAllRowIds().back()}, 1)));
    playlist->sortByTitle(0);
    // Moving S4 to the front would be a real change, so the refusal comes from the sort by title
    // and not from a move without effect.
    EXPECT_FALSE(perform(new PermutateAction(playlist, {rowIdOf(playlist, 4)}, 1)));
    EXPECT_FALSE(commands_->canUndo());
    EXPECT_THAT(titlesInPlayOrder(playlist), ElementsAre("S1", "S2", "S3", "S4"));
}

// ---- song fields ----

TEST_F(ActionsTest, AFieldEditOfThreeSongsReachesEveryPlaylistAndUndoRestoresEachOldValue) {
    auto* first = playlistWith("P", 3);
    auto* second = manager().getLibraryGroup()->createPlaylist("Q");
    // These are fresh records with the titles already in P. The rows they give Q must carry the
    // same SongIDs as those in P, because the gains are later looked up in both playlists with the
    // ids taken from P.
    std::vector<LumivexPlaylistRecord> same{song("S1"), song("S2"), song("S3")};
    ASSERT_TRUE(manager().addSongs(second, same));
    std::vector<uint64_t> rowIds, songIds;
    // Gives the songs the gains 1, 2 and 3. With equal old values, an undo that wrote one common
    // value back to all songs would pass unnoticed.
    for (uint64_t order = 1; order <= 3; ++order) {
        rowIds.push_back(rowIdOf(first, order));
        songIds.push_back(first->getSongIdById(rowIds.back()));
        ASSERT_TRUE(perform(new SongFieldSetAction<float>(first, rowIds.back(), fieldSetter(&LumivexPlaylistRecord::Gain),
                                                          fieldGetter(&LumivexPlaylistRecord::Gain),
                                                          static_cast<float>(order))));
    }
    // Drops the three preparing steps, so that the edit of all three songs is the only step left
    // to undo.
    commands_->clearUndoHistory();

    // One action covers three rows and is one step. It is given rows of P only, yet the new gain
    // has to arrive in the library row and in Q as well, since a gain belongs to the song and not
    // to its place in a playlist.
    ASSERT_TRUE(perform(new SongFieldSetAction<float>(first, rowIds, fieldSetter(&LumivexPlaylistRecord::Gain),
                                                      fieldGetter(&LumivexPlaylistRecord::Gain), 5.0f)));
    for (auto* table : {manager().getLibraryPlaylist(), first, second})
        for (auto id : songIds) EXPECT_EQ(gainOf(table, id), 5.0f);

    ASSERT_TRUE(commands_->undo());
    for (auto* table : {manager().getLibraryPlaylist(), first, second})
        for (size_t i = 0; i < songIds.size(); ++i) EXPECT_EQ(gainOf(table, songIds[i]), static_cast<float>(i + 1));

    ASSERT_TRUE(commands_->redo());
    ASSERT_TRUE(commands_->undo());  // the redo did not take 5 as the old value
    EXPECT_EQ(gainOf(manager().getLibraryPlaylist(), songIds[2]), 3.0f);
}

TEST_F(ActionsTest, AFieldEditWithAVanishedSongChangesNoSongAndLeavesNoUndoStep) {
    auto* playlist = playlistWith("P", 2);
    const std::vector<uint64_t> rowIds{rowIdOf(playlist, 1), rowIdOf(playlist, 2)};
    const auto firstSong = playlist->getSongIdById(rowIds[0]);
    auto* action = new SongFieldSetAction<std::string>(playlist, rowIds, fieldSetter(&LumivexPlaylistRecord::Genre),
                                                       fieldGetter(&LumivexPlaylistRecord::Genre), "Jazz");
    // The action already holds both row ids when the second song goes. The first could still be
    // edited by itself, so its empty Genre afterwards shows that the edit applies to all its songs
    // or to none.
    ASSERT_TRUE(manager().removeSongsFromLibrary({playlist->getSongIdById(rowIds[1])}));
    EXPECT_FALSE(perform(action));
    LumivexPlaylistRecord row;
    ASSERT_TRUE(manager().getLibraryPlaylist()->selectFirst(row, firstSong));
    EXPECT_EQ(row.Genre, "");
    EXPECT_FALSE(commands_->canUndo());
}

TEST_F(ActionsTest, ARecordingDateWithOnlyTheYearIsTheTextTheRecordComposes) {
    auto* playlist = playlistWith("P", 1);
    auto* action = new RecDateTimeSetAction(playlist, rowIdOf(playlist, 1), false);
    action->setRecDateTimePart(2021, 0);
    action->setRecDateTimePart(7, 3);  // no fourth part
    // The expected text is taken from the record's own setRecDate, with month and day left out, so
    // the test does not fix the date format itself. Part 0 is the year, and the call with index 3
    // must leave no trace in the text.
    LumivexPlaylistRecord expected;
    expected.setRecDate(2021, std::nullopt, std::nullopt);
    EXPECT_EQ(action->getNewValue(), expected.RecDate);
    ASSERT_TRUE(perform(action));
    LumivexPlaylistRecord row;
    ASSERT_TRUE(playlist->selectByPlayOrder(row, 1));
    EXPECT_EQ(row.RecDate, expected.RecDate);
}

// ---- disc playlists ----

TEST_F(ActionsTest, DiscEditsStayOutOfTheHistoryAndOnlyTheLatestIsKept) {
    auto* disc = manager().getDiscGroup()->createPlaylist("Disc");
    std::vector<LumivexPlaylistRecord> tracks{song("T1"), song("T2")};
    ASSERT_TRUE(manager().addSongs(disc, tracks));
    for (uint64_t order : {1u, 2u}) {
        auto* action = new SongFieldSetAction<std::string>(disc, rowIdOf(disc, order),
                                                           fieldSetter(&LumivexPlaylistRecord::Title),
                                                           fieldGetter(&LumivexPlaylistRecord::Title), "Renamed");
        EXPECT_TRUE(action->isDiscPlaylistAction());
        ASSERT_TRUE(perform(action));
        // The count stays at 1 after the second edit as well: a new disc action takes the place of
        // the one kept before it, so the list does not grow with the number of edits.
        EXPECT_EQ(commands_->getNumNonUndoableActions(), 1);
    }
    EXPECT_FALSE(commands_->canUndo());
    EXPECT_THAT(titlesInPlayOrder(disc), ElementsAre("Renamed", "Renamed"));
}

// ---- playlists ----

TEST_F(ActionsTest, CreatingAPlaylistUnderATakenNameAndUndoingIt) {
    playlistWith("Mix", 0);
    // The name is taken, so the new playlist is numbered and becomes "Mix 1". Undo and redo have
    // to act on that name and not on the one asked for, or the undo would delete the older "Mix".
    auto* create = new CreatePlaylistAction("Mix");
    ASSERT_TRUE(perform(create, "Create"));
    EXPECT_EQ(create->getName(), "Mix 1");
    // Creating a playlist also makes it the current one.
    EXPECT_EQ(manager().getCurrentPlaylist()->getTableName(), "Mix 1");
    ASSERT_TRUE(commands_->undo());
    EXPECT_EQ(manager().findPlaylist("Mix 1"), nullptr);
    EXPECT_NE(manager().findPlaylist("Mix"), nullptr);
    ASSERT_TRUE(commands_->redo());
    EXPECT_NE(manager().findPlaylist("Mix 1"), nullptr);
}

TEST_F(ActionsTest, RenamingAPlaylistAndBackAndRenamingToItsOwnName) {
    auto* playlist = playlistWith("Old", 1);
    auto* rename = new RenamePlaylistAction(playlist, "New");
    ASSERT_TRUE(perform(rename));
    EXPECT_NE(manager().findPlaylist("New"), nullptr);
    ASSERT_TRUE(commands_->undo());
    EXPECT_NE(manager().findPlaylist("Old"), nullptr);
    EXPECT_EQ(manager().findPlaylist("New"), nullptr);

    // The playlist is looked up again instead of using the pointer from before the rename. Its own
    // name does not count as taken here: the rename succeeds, is recorded, and its undo leaves the
    // playlist in place.
    ASSERT_TRUE(perform(new RenamePlaylistAction(manager().findPlaylist("Old"), "Old")));
    ASSERT_TRUE(commands_->undo());
    EXPECT_NE(manager().findPlaylist("Old"), nullptr);
}

TEST_F(ActionsTest, RemovingAPlaylistAndUndoingBringsBackItsRowsAndIds) {
    auto* playlist = playlistWith("P", 3);
    std::vector<LumivexPlaylistRecord> before;
    playlist->selectAllRecords(before);
    ASSERT_TRUE(perform(new RemovePlaylistAction("P")));
    EXPECT_EQ(manager().findPlaylist("P"), nullptr);
    ASSERT_TRUE(commands_->undo());
    // The pointer from before the removal is not used any more; the restored playlist has to be
    // fetched by its name.
    auto* back = manager().findPlaylist("P");
    ASSERT_NE(back, nullptr);
    std::vector<LumivexPlaylistRecord> after;
    back->selectAllRecords(after);
    ASSERT_EQ(after.size(), before.size());
    // The row ids matter as much as the titles. Other steps in the history name their rows by id,
    // so a playlist restored with new ids would leave those steps without their rows.
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].Id, before[i].Id);
        EXPECT_EQ(after[i].PlayOrder, before[i].PlayOrder);
        EXPECT_EQ(after[i].Title, before[i].Title);
    }
}

TEST_F(ActionsTest, TheLibraryItselfIsNeverRemoved) {
    // The library's real table name is used, so the action does find a playlist under it; the
    // refusal is about the library and not about an unknown name.
    const auto libraryName = manager().getLibraryPlaylist()->getTableName();
    EXPECT_FALSE(perform(new RemovePlaylistAction(libraryName)));
    EXPECT_NE(manager().getLibraryPlaylist(), nullptr);
    EXPECT_EQ(manager().findPlaylist(libraryName), manager().getLibraryPlaylist());
    EXPECT_FALSE(commands_->canUndo());
}

TEST_F(ActionsTest, AnActionWhosePlaylistWasRemovedFailsOnUndoAndTheHistoryIsDropped) {
    auto* playlist = playlistWith("P", 3);
    ASSERT_TRUE(perform(new PermutateAction(playlist, {rowIdOf(playlist, 3)}, 1)));
    // This removal bypasses the history, so the recorded move still names "P". Looking that name
    // up now gives a null playlist, and the step has nothing to work on.
    ASSERT_TRUE(manager().getLibraryGroup()->removePlaylist("P"));
    // The undo history cannot go on past a step that failed.
    commands_->undo();
    // The result of undo is left unread; what counts is that both directions are empty. The failed
    // step must not become a redo step either, as it could not be run again.
    EXPECT_FALSE(commands_->canUndo());
    EXPECT_FALSE(commands_->canRedo());
}

// ---- the history and its menu texts ----

TEST_F(ActionsTest, UndoAndRedoMenuTextsNameTheStep) {
    EXPECT_EQ(commands_->getUndoMenuItemText(), "Undo");
    EXPECT_EQ(commands_->getRedoMenuItemText(), "Redo");
    // The text is the table's word, then " : " and the step's name. Undoing the only step moves
    // the name over to the redo text and leaves the plain "Undo".
    ASSERT_TRUE(perform(new CreatePlaylistAction("Mix"), "Combine"));
    EXPECT_EQ(commands_->getUndoMenuItemText(), "Undo : Combine");
    ASSERT_TRUE(commands_->undo());
    EXPECT_EQ(commands_->getUndoMenuItemText(), "Undo");
    EXPECT_EQ(commands_->getRedoMenuItemText(), "Redo : Combine");
    // A step named by its string-table key is recorded under the key's text;
    // a name with an underscore that is no key stays as it is.
    ASSERT_TRUE(perform(new CreatePlaylistAction("Mix"), "Action_CreatePlaylist"));
    EXPECT_EQ(commands_->getUndoMenuItemText(), "Undo : New Playlist");
    // "Mix" exists by now, so this action succeeds under a numbered name. The menu still shows the
    // name passed for the step and not that of the playlist.
    ASSERT_TRUE(perform(new CreatePlaylistAction("Mix"), "my_mix"));
    EXPECT_EQ(commands_->getUndoMenuItemText(), "Undo : my_mix");
}

TEST_F(ActionsTest, APostedEditRunsOnTheMessageThreadAndItsRealResultReachesTheCaller) {
    playlistWith("P", 1);
    // Carries the callback's findings back to the test. result starts as true, so in the failing
    // case only the callback can turn it to false, and calls shows whether the callback ran at
    // all.
    struct Outcome {
        std::atomic<int> calls{0};
        std::atomic<bool> result{true};
        std::atomic<bool> onMessageThread{false};
    };
    // The first case can be done and the second cannot, because the library is not removable. Both
    // are accepted for posting, so only the value given to the callback tells them apart.
    const struct {
        std::string name;
        bool expected;
    } cases[] = {{"Extra", true}, {manager().getLibraryPlaylist()->getTableName(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        bool returned = false;
        // performAction is called off the message thread here. Its own return value only says that
        // the edit was posted: it is true for the refused removal too.
        std::thread caller([&] {
            // The cast gives both branches of the conditional one common pointer type; two
            // unrelated action classes would not compile here.
            returned = commands_->performAction(
                c.name == "Extra" ? static_cast<juce::UndoableAction*>(new CreatePlaylistAction(c.name))
                                  : new RemovePlaylistAction(c.name),
                true, "Posted", true, [&](bool performed) {
                    outcome.onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                    outcome.result = performed;
                    // Counted last, because the test waits for this counter and reads the other
                    // two values as soon as it changes.
                    ++outcome.calls;
                });
        });
        // The test itself runs on the message thread. It can join before pumping messages only
        // because the posting call does not wait for the edit; a call that waited would block both
        // threads for good.
        caller.join();
        EXPECT_TRUE(returned);
        suite_test::pumpUntil([&] { return outcome.calls != 0; });
        // The callback has to come exactly once, not merely at some time.
        ASSERT_EQ(outcome.calls, 1);
        EXPECT_TRUE(outcome.onMessageThread);
        EXPECT_EQ(outcome.result, c.expected);
    }
    EXPECT_NE(manager().findPlaylist("Extra"), nullptr);
}

}  // namespace

namespace {

// ---- marks ----

class MarkActionsTest : public ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        playlist_ = playlistWith("P", 2);
        rowId_ = rowIdOf(playlist_, 1);
        // The five marks that the mark tests start from. Mark indices count from 0, so they run
        // from 0 to 4.
        setMarks("100;200;300;400;500;");
    }
    // Writes the marks through the manager and not as an action, then empties the history. After
    // it, canUndo tells about the edit under test alone.
    void setMarks(const std::string& text) {
        LumivexPlaylistRecord row;
        ASSERT_TRUE(playlist_->selectById(row, rowId_));
        row.Markers = text;
        ASSERT_TRUE(manager().updateSong(playlist_, row, false));
        commands_->clearUndoHistory();
    }
    std::string marks() const {
        // The library row holds the song's fields; the playlist row a copy.
        LumivexPlaylistRecord row, copy;
        EXPECT_TRUE(playlist_->selectById(row, rowId_));
        EXPECT_TRUE(manager().getLibraryPlaylist()->selectFirst(copy, row.SongID));
        EXPECT_EQ(row.Markers, copy.Markers);
        return row.Markers;
    }
    LumivexPlaylist* playlist_ = nullptr;
    uint64_t rowId_ = 0;
};

TEST_F(MarkActionsTest, MarkEditsAndTheirUndo) {
    // Moving mark 0 from 100 to 450 puts it between 400 and 500, so the list stays sorted. Moving
    // 200 onto 400 merges the two and leaves four marks. Removing {1, 5} fails as a whole, because
    // 5 is past the last index 4, and so the mark at index 1 stays too.
    const struct {
        const char* what;
        std::function<juce::UndoableAction*(LumivexPlaylist*, uint64_t)> make;
        // False means that the edit is refused: the marks stay as they were and no undo step
        // appears.
        bool performs;
        const char* after;
    } cases[] = {
        {"add between", [](auto* p, auto r) { return new AddMarkerAction(p, r, 250); }, true,
         "100;200;250;300;400;500;"},
        {"add on an existing mark", [](auto* p, auto r) { return new AddMarkerAction(p, r, 300); }, false,
         "100;200;300;400;500;"},
        {"move", [](auto* p, auto r) { return new ChangeMarkerAction(0, p, r, 450); }, true, "200;300;400;450;500;"},
        {"move onto another mark", [](auto* p, auto r) { return new ChangeMarkerAction(1, p, r, 400); }, true,
         "100;300;400;500;"},
        {"move a mark that is not there", [](auto* p, auto r) { return new ChangeMarkerAction(5, p, r, 50); }, false,
         "100;200;300;400;500;"},
        {"remove 1 and 3", [](auto* p, auto r) { return new RemoveMarkerAction(p, r, {1, 3}); }, true,
         "100;300;500;"},
        {"remove past the last", [](auto* p, auto r) { return new RemoveMarkerAction(p, r, {1, 5}); }, false,
         "100;200;300;400;500;"},
        {"remove all", [](auto* p, auto r) { return new RemoveMarkerAction(p, r); }, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(perform(c.make(playlist_, rowId_)), c.performs);
        EXPECT_EQ(marks(), c.after);
        EXPECT_EQ(commands_->canUndo(), c.performs);
        // A refused edit left neither a change nor a step, so there is nothing to undo or to
        // reset.
        if (!c.performs) continue;
        ASSERT_TRUE(commands_->undo());
        EXPECT_EQ(marks(), "100;200;300;400;500;");
        ASSERT_TRUE(commands_->redo());
        EXPECT_EQ(marks(), c.after);
        // The redo left the edit applied and in the history. Without this reset the next case
        // would start from other marks, and canUndo would still be true after a refused edit.
        setMarks("100;200;300;400;500;");
    }
}

TEST_F(MarkActionsTest, ResultIndicesOfAddedAndMovedMarks) {
    auto* add = new AddMarkerAction(playlist_, rowId_, 250);
    ASSERT_TRUE(perform(add));
    // 250 goes between 200 at index 1 and 300 at index 3, so it lands at index 2.
    EXPECT_EQ(add->getInsertedIndex(), 2);
    auto* move = new ChangeMarkerAction(0, playlist_, rowId_, 1000);
    ASSERT_TRUE(perform(move));
    // There are six marks after the insertion. Taking out the first and placing it at 1000 puts it
    // behind 500, at the last index 5; the index told is the one after the move.
    EXPECT_EQ(move->getResultIndex(), 5);
}

// The player is given the marks of its current song at once by the mark
// edits; other edits and edits of another song leave its marks alone.
TEST_F(MarkActionsTest, MarkEditsOfTheCurrentSongGoToThePlayer) {
    struct MarkedHost : librarytest::IdleHost {
        uint64_t songId = 0;
        std::vector<std::string> given;
        uint64_t getCurrentSongId() override { return songId; }
        void applySongMarkers(const LumivexPlaylistRecord& record) override { given.push_back(record.Markers); }
    } host;
    manager().setHost(&host);
    // The host names its current song by SongID, so the row id has to be turned into one first.
    host.songId = playlist_->getSongIdById(rowId_);
    ASSERT_TRUE(perform(new AddMarkerAction(playlist_, rowId_, 250)));
    ASSERT_TRUE(perform(new RemoveMarkerAction(playlist_, rowId_, {0})));
    ASSERT_TRUE(commands_->undo());
    // One entry for the addition, one for the removal of mark 0, and one for undoing that removal:
    // an undo has to reach the player just as the edit itself does.
    EXPECT_THAT(host.given, ElementsAre("100;200;250;300;400;500;", "200;250;300;400;500;", "100;200;250;300;400;500;"));
    host.given.clear();
    // A gain edit of the current song, then a mark edit of the song in row 2: each meets only one
    // of the two conditions, so the player gets nothing.
    ASSERT_TRUE(perform(new SongFieldSetAction<float>(playlist_, rowId_, fieldSetter(&LumivexPlaylistRecord::Gain),
                                                      fieldGetter(&LumivexPlaylistRecord::Gain), -3.0f)));
    ASSERT_TRUE(perform(new AddMarkerAction(playlist_, rowIdOf(playlist_, 2), 50)));
    EXPECT_TRUE(host.given.empty());
    // The host above lives only as long as this test body, so the manager gets the fixture's host
    // back.
    manager().setHost(&host_);
}

// ---- removing, adding and importing songs ----

TEST_F(ActionsTest, RemovingSongsThreeAndFiveOfSevenAndUndoing) {
    auto* playlist = playlistWith("P", 7);
    const auto ids = playlist->selectAllRowIds();
    ASSERT_TRUE(perform(new RemoveSongAction(playlist, {rowIdOf(playlist, 3), rowIdOf(playlist, 5)})));
    EXPECT_THAT(titlesInPlayOrder(playlist), ElementsAre("S1", "S2", "S4", "S6", "S7"));
    // The places close up after the removal: S4 goes from 4 to 3, S6 from 6 to 4 and S7 from 7 to
    // 5. Undo has to open the gaps again at 3 and 5, and not append the two songs.
    EXPECT_EQ(playlist->getMaxPlayOrder(), 5u);
    ASSERT_TRUE(commands_->undo());
    EXPECT_THAT(titlesInPlayOrder(playlist), ElementsAre("S1", "S2", "S3", "S4", "S5", "S6", "S7"));
    ASSERT_TRUE(commands_->redo());
    EXPECT_THAT(titlesInPlayOrder(playlist), ElementsAre("S1", "S2", "S4", "S6", "S7"));
}

TEST_F(ActionsTest, RemovingASongFromTheLibraryTakesItFromEveryPlaylistAndUndoPutsItBack) {
    auto* first = playlistWith("P", 3);
    auto* second = manager().getLibraryGroup()->createPlaylist("Q");
    // Q holds the songs in reverse order, so S2 has different neighbours in the two playlists, and
    // the undo has to restore each list in its own order.
    std::vector<LumivexPlaylistRecord> reversed{song("S3"), song("S2"), song("S1")};
    ASSERT_TRUE(manager().addSongs(second, reversed));
    auto* library = manager().getLibraryPlaylist();
    LumivexPlaylistRecord s2;
    ASSERT_TRUE(second->selectByPlayOrder(s2, 2));
    LumivexPlaylistRecord libraryRow;
    // The action takes a row id of the library. The row just read belongs to Q, so the library's
    // row is found through the SongID that both share.
    ASSERT_TRUE(library->selectFirst(libraryRow, s2.SongID));

    ASSERT_TRUE(perform(new RemoveSongAction(library, {libraryRow.Id})));
    EXPECT_THAT(titlesInPlayOrder(first), ElementsAre("S1", "S3"));
    EXPECT_THAT(titlesInPlayOrder(second), ElementsAre("S3", "S1"));
    EXPECT_EQ(library->countRows(), 2u);

    ASSERT_TRUE(commands_->undo());
    EXPECT_THAT(titlesInPlayOrder(first), ElementsAre("S1", "S2", "S3"));
    EXPECT_THAT(titlesInPlayOrder(second), ElementsAre("S3", "S2", "S1"));
    EXPECT_EQ(library->countRows(), 3u);
    LumivexPlaylistRecord back;
    EXPECT_TRUE(library->selectFirst(back, s2.SongID));
}

// Remembers which row was last selected, so the test can see where a removal sends the current
// song.
struct CurrentSongHost : librarytest::IdleHost {
    LumivexPlaylist* playlist = nullptr;
    uint64_t rowId = 0;
    LumivexPlaylist* getCurrentPlaylist() override { return playlist; }
    uint64_t getCurrentSongRowId() override { return rowId; }
    void selectSong(LumivexPlaylist* p, uint64_t id) override {
        playlist = p;
        rowId = id;
    }
};

TEST_F(ActionsTest, RemovingThePlayingSongMovesTheCurrentSongToTheNextSurvivor) {
    auto* playlist = playlistWith("P", 5);
    CurrentSongHost host;
    manager().setHost(&host);
    // The next row that stays is chosen, else the last one before the removed rows, else none.
    // With 2 and 3 removed while 2 plays, it is S4; with 4 and 5 removed while 5 plays, S3. If
    // only row 1 goes while 3 plays, the current song stays.
    const struct {
        std::vector<uint64_t> removed;  // PlayOrders
        uint64_t current;               // PlayOrder
        const char* survivor;           // title, empty: none
    } cases[] = {{{2, 3}, 2, "S4"}, {{4, 5}, 5, "S3"}, {{1, 2, 3, 4, 5}, 3, ""}, {{1}, 3, "S3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        host.playlist = playlist;
        host.rowId = rowIdOf(playlist, c.current);
        std::vector<uint64_t> rowIds;
        // The ids are collected before the action runs, since a removal renumbers the places that
        // the cases are written in.
        for (auto order : c.removed) rowIds.push_back(rowIdOf(playlist, order));
        std::string expected = c.survivor;
        // The expected row is also found beforehand and kept as an id, because its place may
        // change. It stays 0 when no song survives, and the host must then report row 0.
        uint64_t expectedRow = 0;
        for (uint64_t order = 1; order <= 5; ++order) {
            LumivexPlaylistRecord row;
            if (playlist->selectByPlayOrder(row, order) && row.Title == expected) expectedRow = row.Id;
        }
        ASSERT_TRUE(perform(new RemoveSongAction(playlist, rowIds)));
        EXPECT_EQ(host.rowId, expectedRow);
        // Brings the removed rows back with their ids and places for the next case.
        ASSERT_TRUE(commands_->undo());
    }
    manager().setHost(&host_);
}

TEST_F(ActionsTest, AddingThreeSongsToTenAppendsThemAndUndoDeletesExactlyThose) {
    auto* target = playlistWith("P", 10);
    auto* library = manager().getLibraryPlaylist();
    std::vector<LumivexPlaylistRecord> extra{song("X1"), song("X2"), song("X3")};
    // These songs go into the library only, so P does not hold them yet. The records carry their
    // SongIDs afterwards, and the loop below uses them to find the library rows.
    ASSERT_TRUE(manager().addSongs(library, extra));
    std::set<uint64_t> sourceIds;
    for (const auto& record : extra) {
        LumivexPlaylistRecord row;
        ASSERT_TRUE(library->selectFirst(row, record.SongID));
        sourceIds.insert(row.Id);
    }
    // The ids are rows of the source list, not SongIDs. The three songs are appended at 11 to 13,
    // and the undo has to delete just those rows and leave the first ten alone.
    ASSERT_TRUE(perform(new AddSongAction(library, target, sourceIds)));
    EXPECT_EQ(titlesInPlayOrder(target).size(), 13u);
    EXPECT_EQ(titlesInPlayOrder(target).back(), "X3");
    LumivexPlaylistRecord row;
    ASSERT_TRUE(target->selectByPlayOrder(row, 11));
    EXPECT_EQ(row.Title, "X1");
    ASSERT_TRUE(commands_->undo());
    EXPECT_THAT(titlesInPlayOrder(target), ElementsAre("S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "S10"));
}

TEST_F(ActionsTest, UndoingAnImportIntoAPlaylistRemovesItsSongsEverywhereAndRedoBringsThemBack) {
    auto* target = playlistWith("P", 2);
    auto* import = new ImportAction(target);
    // The step is recorded while it is still empty. The songs are added afterwards and their ids
    // reported into the action, which the history keeps, so the pointer can still be used below.
    ASSERT_TRUE(perform(import, "Add"));
    std::vector<LumivexPlaylistRecord> files{song("N1"), song("N2")};
    std::vector<uint64_t> newIds;
    ASSERT_TRUE(manager().addSongs(target, files, &newIds));
    import->addImportedSongIds(newIds);
    import->prepareAppendPosition();
    auto* library = manager().getLibraryPlaylist();
    EXPECT_EQ(library->countRows(), 4u);

    // The songs came with the import, so its undo takes them out of the library too, which drops
    // from four rows to two. They are not just taken off the playlist.
    ASSERT_TRUE(commands_->undo());
    EXPECT_THAT(titlesInPlayOrder(target), ElementsAre("S1", "S2"));
    EXPECT_EQ(library->countRows(), 2u);

    ASSERT_TRUE(commands_->redo());
    EXPECT_THAT(titlesInPlayOrder(target), ElementsAre("S1", "S2", "N1", "N2"));
    EXPECT_EQ(library->countRows(), 4u);
}

// The import manager's job reports its songs into the step recorded before it
// ran: one undo takes the whole import back out of the playlist and the library.
TEST_F(ActionsTest, AnImportThroughTheImportManagerIsOneUndoStep) {
    auto* target = playlistWith("P", 2);
    auto* library = manager().getLibraryPlaylist();
    setParameter("SongListControl/IsDiskPlayList", 0);
    // The import call below names no playlist; the files go into the current one, so it has to be
    // chosen first.
    ASSERT_TRUE(manager().selectPlaylist(target));
    std::filesystem::create_directories(file("in"));
    for (const char* name : {"N1", "N2"}) {
        // Real WAV files are needed, as the import job opens them. 4410 frames at 44100 Hz make a
        // tenth of a second each.
        std::vector<int32_t> left(4410, 1 << 20), right(4410, -(1 << 20));
        int32_t* channels[] = {left.data(), right.data()};
        CWavFileWrite writer;
        ASSERT_EQ(writer.Create(file(std::string("in/") + name + ".wav").c_str(), 44100, 16, 2, 0),
                  audiofile::kFileOk);
        ASSERT_EQ(writer.WriteInt(channels, 4410), 4410u);
        ASSERT_EQ(writer.Close(), 0);
    }
    WaveformRepository waveforms(folder_.string());
    {
        // The import manager refers to the playlist manager and the waveform store and is shut
        // down before it goes. The undo and redo below run after that, so the recorded step must
        // hold all it needs by itself.
        ImportManager imports(manager(), waveforms);
        const auto ticket = importFilesWithUndo(*commands_, imports, {file("in").string()});
        ASSERT_NE(ticket, 0u);
        ASSERT_TRUE(imports.waitForImport(ticket, 60000));
        imports.shutdown();
    }
    EXPECT_THAT(titlesInPlayOrder(target), ElementsAre("S1", "S2", "N1", "N2"));
    EXPECT_EQ(library->countRows(), 4u);

    ASSERT_TRUE(commands_->undo());
    // One undo empties the history, although two files were imported: they share a single step.
    EXPECT_FALSE(commands_->canUndo());
    EXPECT_THAT(titlesInPlayOrder(target), ElementsAre("S1", "S2"));
    EXPECT_EQ(library->countRows(), 2u);

    ASSERT_TRUE(commands_->redo());
    EXPECT_THAT(titlesInPlayOrder(target), ElementsAre("S1", "S2", "N1", "N2"));
    EXPECT_EQ(library->countRows(), 4u);
}

}  // namespace

// ---- dividing, combining and linking ----

#include <player/library/FileInfoXml.h>
#include <player/library/jobs/TrackInfo.h>
#include <player/parameters/actions/SongEditActions.h>

#include <player/audiofile/songedit/CSongRead.h>
#include <shared/audiofile/CWavFile.h>

namespace {

// The host's current song and the player's place, both kept by the test.
struct PlayingHost : librarytest::IdleHost, PlayerPlace {
    LumivexPlaylist* playlist = nullptr;
    uint64_t rowId = 0;
    double position = 0.0;
    int status = 2;
    bool restarted = false;
    LumivexPlaylist* getCurrentPlaylist() override { return playlist; }
    uint64_t getCurrentSongRowId() override { return rowId; }
    uint64_t getCurrentSongId() override { return playlist != nullptr ? playlist->getSongIdById(rowId) : 0; }
    // Choosing a song stops the player here but leaves position alone. An edit that replaces the
    // playing row therefore has to set both the place and the status again after selecting the new
    // row; tests that expect status 0 afterwards depend on this.
    void selectSong(LumivexPlaylist* p, uint64_t id) override {
        playlist = p;
        rowId = id;
        status = 2;  // a newly chosen song starts stopped
    }
    double getPosition() override { return position; }
    int getPlayerStatus() override { return status; }
    void setPlayerStatus(int s) override {
        status = s;
        restarted = restarted || s == 0;
    }
    void locate(double seconds) override { position = seconds; }
};

constexpr uint32_t kRate = 1000;  // small files: one second is 1000 frames

// Adds what dividing, combining and linking need: files that can really be opened, and a host that
// also holds the player's position and status, so that the tests can see where playing goes on
// after an edit.
class EditActionsTest : public ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        manager().setHost(&player_);
        setPlayerPlace(&player_);
    }
    void TearDown() override {
        // The place is a pointer to a member of this fixture, so it is cleared before the fixture
        // goes.
        setPlayerPlace(nullptr);
        ActionsTest::TearDown();
    }
    // A WAV file of seconds at kRate and the song record naming it.
    LumivexPlaylistRecord songFile(const std::string& title, double seconds, uint16_t channels = 2,
                                   const std::vector<int64_t>& marks = {}) {
        const auto path = file(title + ".wav").string();
        // One second is 1000 frames at this rate, so a file of 2.0 seconds has 2000 frames in each
        // channel.
        const auto frames = static_cast<uint32_t>(seconds * kRate);
        std::vector<std::vector<int32_t>> data(channels, std::vector<int32_t>(frames, 1 << 20));
        std::vector<int32_t*> pointers;
        for (auto& channel : data) pointers.push_back(channel.data());
        CWavFileWrite writer;
        EXPECT_EQ(writer.Create(path.c_str(), kRate, 16, channels, 0), audiofile::kFileOk);
        EXPECT_EQ(writer.WriteInt(pointers.data(), frames), frames);
        EXPECT_EQ(writer.Close(), 0);
        auto record = song(title, "A", "B", path);
        record.SampleRate = kRate;
        record.NumChannels = channels;
        record.setTotalTime(static_cast<int>(seconds));
        record.Markers = formatMarkerList(marks);
        return record;
    }
    // A user playlist "P": S1, the given song, S3.
    LumivexPlaylist* playlistAround(LumivexPlaylistRecord middle) {
        // The neighbours show whether an edit puts its result in the right place. No files are
        // written for them, so only the middle song can be opened.
        auto* playlist = manager().getLibraryGroup()->createPlaylist("P");
        std::vector<LumivexPlaylistRecord> songs{song("S1"), std::move(middle), song("S3")};
        EXPECT_TRUE(manager().addSongs(playlist, songs));
        return playlist;
    }
    LumivexPlaylistRecord row(LumivexPlaylist* playlist, uint64_t playOrder) {
        LumivexPlaylistRecord record;
        EXPECT_TRUE(playlist->selectByPlayOrder(record, playOrder));
        return record;
    }
    static std::unique_ptr<CPlaylistSong> editListOf(const LumivexPlaylistRecord& record) {
        auto song = std::make_unique<CPlaylistSong>();
        EXPECT_TRUE(loadFileInfoXml(record.FilePaths, *song));
        return song;
    }
    // Opens the song through its edit list and measures it, so a wrong cut shows even when the
    // TotalTime text looks right.
    static double secondsOf(const LumivexPlaylistRecord& record) {
        CSongRead reader;
        EXPECT_TRUE(reader.OpenSong(*editListOf(record)));
        return static_cast<double>(reader.GetLength()) / reader.GetSampleRate();
    }
    std::set<uint64_t> rowIds(LumivexPlaylist* playlist, std::initializer_list<uint64_t> playOrders) {
        std::set<uint64_t> ids;
        for (const auto order : playOrders) ids.insert(row(playlist, order).Id);
        return ids;
    }

    PlayingHost player_;
};

TEST_F(EditActionsTest, TheFileInfoTextKeepsEverySegment) {
    CPlaylistSong song;
    // The path holds an ampersand, which XML has to escape, and the stop sample is -1; both have
    // to come back unchanged. The sections below check that two tracks in one section are not
    // merged or split.
    song.AddSection()->AddTrack()->AddFile()->Set("/a/x & y.wav", 10, -1, 7);
    auto* second = song.AddSection();
    second->AddTrack()->AddFile()->Set("/a/b.wav", 0, 500, 0);
    second->AddTrack()->AddFile()->Set("/a/c.wav", 5, 600, 0);
    CPlaylistSong back;
    ASSERT_TRUE(loadFileInfoXml(songListToXmlText(song), back));
    ASSERT_EQ(back.GetSectionCount(), 2);
    const auto* file = back.GetSection(0)->GetTrack(0)->GetFile(0);
    EXPECT_EQ(file->GetPath(), "/a/x & y.wav");
    EXPECT_EQ(file->GetStartSample(), 10);
    EXPECT_EQ(file->GetStopSample(), -1);
    EXPECT_EQ(file->GetMediaUniqueId(), 7);
    ASSERT_EQ(back.GetSection(1)->GetTrackCount(), 2);
    EXPECT_EQ(back.GetSection(1)->GetTrack(1)->GetFile(0)->GetStopSample(), 600);
    // The library's own texts read the same way.
    ASSERT_TRUE(loadFileInfoXml(fileInfoFor("/m/s.wav"), back));
    EXPECT_EQ(back.GetSection(0)->GetTrack(0)->GetFile(0)->GetPath(), "/m/s.wav");
    // The root's name is not looked at; only a text that does not parse is refused.
    EXPECT_TRUE(loadFileInfoXml("<Other/>", back));
    // The list still held a section from the text read before, so a count of 0 shows that loading
    // replaces the contents and does not add to them.
    EXPECT_EQ(back.GetSectionCount(), 0);
    EXPECT_FALSE(loadFileInfoXml("<FileInfo><Section>", back));
}

TEST_F(EditActionsTest, DividingAtMarksNumbersThePartsAndMovesTheFades) {
    // The marks lie at 1 and 2 seconds of a 3-second file, so the cuts give three parts of one
    // second each.
    auto source = songFile("Song", 3.0, 2, {1000, 2000});
    source.FadeInType = 1;
    source.FadeInTime = 0.5f;
    source.FadeOutType = 2;
    source.FadeOutTime = 1.5f;
    auto* playlist = playlistAround(source);
    auto* library = manager().getLibraryPlaylist();
    const auto sourceRow = row(playlist, 2);

    auto* divide = new DivideAtMarksAction(playlist, sourceRow.Id);
    ASSERT_TRUE(perform(divide, "Divide at marks"));
    EXPECT_THAT(titlesInPlayOrder(playlist), ElementsAre("S1", "Song.1", "Song.2", "Song.3", "S3"));
    EXPECT_EQ(library->countRows(), 6u);  // the divided song stays in the library
    // The fade-in of 0.5 seconds fits into the first part. The fade-out of 1.5 seconds starts at
    // 1.5 of 3 seconds, which is inside the second part, so the second and third parts both carry
    // fade-out type 2 and the first has none.
    const struct {
        uint64_t playOrder;
        int fadeIn, fadeOut;
    } parts[] = {{2, 1, 0}, {3, 0, 2}, {4, 0, 2}};
    for (const auto& p : parts) {
        SCOPED_TRACE(p.playOrder);
        const auto part = row(playlist, p.playOrder);
        EXPECT_EQ(part.FadeInType, p.fadeIn);
        EXPECT_EQ(part.FadeOutType, p.fadeOut);
        EXPECT_NEAR(secondsOf(part), 1.0, 1e-9);
        EXPECT_EQ(part.TotalTime, "00:00:01");
    }
    // Kept to compare after the redo: the undo deletes the parts from the library, and the redo
    // makes new songs with other SongIDs instead of bringing these back.
    const auto firstIds = divide->getPartSongIds();

    ASSERT_TRUE(commands_->undo());
    EXPECT_THAT(titlesInPlayOrder(playlist), ElementsAre("S1", "Song", "S3"));
    EXPECT_EQ(library->countRows(), 3u);
    EXPECT_EQ(row(playlist, 2).SongID, sourceRow.SongID);

    ASSERT_TRUE(commands_->redo());
    EXPECT_THAT(titlesInPlayOrder(playlist), ElementsAre("S1", "Song.1", "Song.2", "Song.3", "S3"));
    for (const auto id : divide->getPartSongIds())  // the parts are new songs again
        EXPECT_EQ(std::count(firstIds.begin(), firstIds.end(), id), 0);
}

TEST_F(EditActionsTest, DividesThatCannotCutChangeNothingAndLeaveNoStep) {
    auto* playlist = playlistAround(songFile("Song", 2.0, 2, {0, 2000}));
    const auto rowId = row(playlist, 2).Id;
    auto* library = manager().getLibraryPlaylist();
    // A cut at the very start would leave a first part of no length, so it is refused.
    EXPECT_FALSE(perform(new DivideSongAction(playlist, rowId, 0.0)));
    EXPECT_FALSE(perform(new DivideAtMarksAction(playlist, rowId)));  // marks at the start and the end only
    // No row has this id, so there is no song to cut.
    EXPECT_FALSE(perform(new DivideSongAction(playlist, 9999, 1.0)));
    // A song whose file is gone cannot be opened, so nothing is added either.
    EXPECT_FALSE(perform(new DivideSongAction(playlist, row(playlist, 1).Id, 1.0)));
    EXPECT_FALSE(commands_->canUndo());
    EXPECT_THAT(titlesInPlayOrder(playlist), ElementsAre("S1", "Song", "S3"));
    EXPECT_EQ(library->countRows(), 3u);
}

TEST_F(EditActionsTest, DividingThePlayingSongKeepsTheAudiblePointThroughUndo) {
    auto* playlist = playlistAround(songFile("Song", 3.0));
    const auto source = row(playlist, 2);
    player_.playlist = playlist;
    player_.rowId = source.Id;
    player_.position = 2.5;
    player_.status = 0;

    // The song plays at 2.5 seconds and is cut at 1.0, so the audible point lies in the second
    // part, 1.5 seconds in. With S1 and the first part before it, that part is at PlayOrder 3.
    // Status 0 shows that it plays on after the new row was selected.
    ASSERT_TRUE(perform(new DivideSongAction(playlist, source.Id, 1.0)));
    EXPECT_EQ(player_.rowId, row(playlist, 3).Id);  // "Song.2"
    EXPECT_NEAR(player_.position, 1.5, 1e-9);
    EXPECT_EQ(player_.status, 0);

    ASSERT_TRUE(commands_->undo());
    // Undo goes the other way: 1.5 seconds into a part that began at 1.0 is 2.5 in the whole song.
    // The row is looked up by its place, and the SongID shows that it is the same song as before.
    EXPECT_EQ(player_.rowId, row(playlist, 2).Id);
    EXPECT_EQ(row(playlist, 2).SongID, source.SongID);
    EXPECT_NEAR(player_.position, 2.5, 1e-9);
    EXPECT_EQ(player_.status, 0);
}

TEST_F(EditActionsTest, DividingInTheLibraryAddsThePartsBesideTheSong) {
    auto source = songFile("Song", 2.0);
    auto* library = manager().getLibraryPlaylist();
    ASSERT_TRUE(manager().addSong(library, source));
    // In a user playlist the parts take the song's place; in the library the song stays and the
    // parts follow it. The undo then has only the parts to remove.
    ASSERT_TRUE(perform(new DivideSongAction(library, source.Id, 0.5)));
    EXPECT_THAT(titlesInPlayOrder(library), ElementsAre("Song", "Song.1", "Song.2"));
    ASSERT_TRUE(commands_->undo());
    EXPECT_THAT(titlesInPlayOrder(library), ElementsAre("Song"));
}

// The marks of B move back by the length of A, 1 second: 200 becomes 1200 and 1500 becomes 2500,
// while the mark of A stays at 500. The fade-out comes from B, the last song, and the total is 1 +
// 2 = 3 seconds.
TEST_F(EditActionsTest, CombiningMonoRunsOnInOneTrackAndStereoAddsSections) {
    for (const uint16_t channels : {1, 2}) {
        SCOPED_TRACE(channels);
        // The channel count goes into the playlist and song names, so the second round does not
        // meet the playlist, titles or files of the first.
        const auto n = std::to_string(channels);
        auto* playlist = manager().getLibraryGroup()->createPlaylist("P" + n);
        auto a = songFile("A" + n, 1.0, channels, {500});
        a.FadeOutType = 1;
        auto b = songFile("B" + n, 2.0, channels, {200, 1500});
        b.FadeOutType = 3;
        b.FadeOutTime = 2.0f;
        std::vector<LumivexPlaylistRecord> songs{song("S1"), a, b, song("S4")};
        ASSERT_TRUE(manager().addSongs(playlist, songs));

        auto* combine = new CombineSongAction(playlist, rowIds(playlist, {2, 3}));
        ASSERT_TRUE(perform(combine, "Combine"));
        EXPECT_THAT(titlesInPlayOrder(playlist), ElementsAre("S1", "A" + n + ".1", "S4"));
        const auto combined = row(playlist, 2);
        const auto list = editListOf(combined);
        // Mono files follow one another as two files in a single track, while stereo songs get a
        // section each. Both have to play for the same 3 seconds.
        if (channels == 1) {
            ASSERT_EQ(list->GetSectionCount(), 1);
            EXPECT_EQ(list->GetSection(0)->GetTrack(0)->GetFileCount(), 2);
        } else {
            EXPECT_EQ(list->GetSectionCount(), 2);
        }
        EXPECT_EQ(combined.Markers, "500;1200;2500;");
        EXPECT_EQ(combined.FadeOutType, 3);
        EXPECT_EQ(combined.TotalTime, "00:00:03");
        EXPECT_NEAR(secondsOf(combined), 3.0, 1e-9);
        const auto songId = combine->getAggregatedSongId();
        EXPECT_EQ(combined.SongID, songId);

        ASSERT_TRUE(commands_->undo());
        EXPECT_THAT(titlesInPlayOrder(playlist), ElementsAre("S1", "A" + n, "B" + n, "S4"));
        LumivexPlaylistRecord gone;
        // The undo deletes the combined song from the library as well. The redo has to bring it
        // back under the old SongID, unlike a redone divide, whose parts get new ones.
        EXPECT_FALSE(manager().getLibraryPlaylist()->selectFirst(gone, songId));
        ASSERT_TRUE(commands_->redo());
        EXPECT_EQ(row(playlist, 2).SongID, songId);  // the same SongID as the first time
        commands_->clearUndoHistory();
    }
}

TEST_F(EditActionsTest, CombiningThePlayingSongKeepsTheAudiblePointThroughUndo) {
    auto* playlist = manager().getLibraryGroup()->createPlaylist("P");
    std::vector<LumivexPlaylistRecord> songs{songFile("A", 1.0), songFile("B", 2.0)};
    ASSERT_TRUE(manager().addSongs(playlist, songs));
    player_.playlist = playlist;
    player_.rowId = row(playlist, 2).Id;
    player_.position = 0.25;
    player_.status = 0;

    // B plays at 0.25 seconds and starts after the 1 second of A, so the same point is at 1.25 in
    // the combined song. On undo, 1.25 lies past the end of A, which leads back to B at 0.25.
    ASSERT_TRUE(perform(new CombineSongAction(playlist, rowIds(playlist, {1, 2}))));
    EXPECT_EQ(player_.rowId, row(playlist, 1).Id);
    EXPECT_NEAR(player_.position, 1.25, 1e-9);
    EXPECT_EQ(player_.status, 0);

    ASSERT_TRUE(commands_->undo());
    EXPECT_EQ(player_.rowId, row(playlist, 2).Id);
    EXPECT_EQ(row(playlist, 2).Title, "B");
    EXPECT_NEAR(player_.position, 0.25, 1e-9);
}

TEST_F(EditActionsTest, CombiningInTheLibraryKeepsTheSourcesAndOneSongIsNotEnough) {
    auto* library = manager().getLibraryPlaylist();
    std::vector<LumivexPlaylistRecord> songs{songFile("A", 1.0), songFile("B", 1.0)};
    ASSERT_TRUE(manager().addSongs(library, songs));
    // The row id is valid, so it is refused only because combining needs at least two songs.
    EXPECT_FALSE(perform(new CombineSongAction(library, {songs[0].Id})));
    EXPECT_FALSE(commands_->canUndo());
    ASSERT_TRUE(perform(new CombineSongAction(library, {songs[0].Id, songs[1].Id})));
    // The result is named after the first song and comes last. The library keeps both sources,
    // while in a user playlist the combined song replaces them.
    EXPECT_THAT(titlesInPlayOrder(library), ElementsAre("A", "B", "A.1"));
    ASSERT_TRUE(commands_->undo());
    EXPECT_THAT(titlesInPlayOrder(library), ElementsAre("A", "B"));
}

TEST_F(EditActionsTest, AnUndoWhoseCombinedSongVanishedKeepsThePlaylistAsItIs) {
    auto* playlist = manager().getLibraryGroup()->createPlaylist("P");
    std::vector<LumivexPlaylistRecord> songs{songFile("A", 1.0), songFile("B", 1.0)};
    ASSERT_TRUE(manager().addSongs(playlist, songs));
    auto* combine = new CombineSongAction(playlist, rowIds(playlist, {1, 2}));
    ASSERT_TRUE(perform(combine));
    // The combined song leaves the library behind the history's back.
    ASSERT_TRUE(manager().removeSongsFromLibrary({combine->getAggregatedSongId()}));
    // The two sources are put back by hand. An undo that restored them without first checking for
    // the combined song would list them twice.
    manager().addSongs(playlist, songs);
    const auto before = titlesInPlayOrder(playlist);
    commands_->undo();  // fails: the history is dropped
    EXPECT_FALSE(commands_->canRedo());
    EXPECT_EQ(titlesInPlayOrder(playlist), before);
}

// The tracks lie side by side in one section, so channels add up, 2 + 1 = 3, and the longer file
// sets the length of 2 seconds. The balance of 0.5 that the stereo song had is not carried over
// but set to 0.
TEST_F(EditActionsTest, LinkingStereoAndMonoGivesACentredThreeChannelSongAsLongAsTheLonger) {
    auto* playlist = manager().getLibraryGroup()->createPlaylist("P");
    auto stereo = songFile("St", 1.0, 2);
    stereo.Balance = 0.5f;
    std::vector<LumivexPlaylistRecord> songs{stereo, songFile("Mo", 2.0, 1)};
    ASSERT_TRUE(manager().addSongs(playlist, songs));
    ASSERT_TRUE(perform(new ChannelLinkAction(playlist, rowIds(playlist, {1, 2}))));
    const auto linked = row(playlist, 1);
    EXPECT_EQ(linked.Title, "St.1");
    EXPECT_EQ(linked.NumChannels, 3);
    EXPECT_EQ(linked.Balance, 0.0f);
    EXPECT_EQ(linked.TotalTime, "00:00:02");
    const auto list = editListOf(linked);
    ASSERT_EQ(list->GetSectionCount(), 1);
    EXPECT_EQ(list->GetSection(0)->GetTrackCount(), 2);
    CSongRead reader;
    // Opening the list shows that the three channels are really there to be read, and not just
    // written into the song's record.
    ASSERT_TRUE(reader.OpenSong(*list));
    EXPECT_EQ(reader.GetChannels(), 3);
    ASSERT_TRUE(commands_->undo());
    EXPECT_THAT(titlesInPlayOrder(playlist), ElementsAre("St", "Mo"));
}

}  // namespace

// Every song row's FileInfo column comes from one writer, in the document form.
TEST(FileInfoText, OneWriterInTheIndentedDocumentForm) {
    CPlaylistSong song;
    song.AddSection()->AddTrack()->AddFile()->Set("/m/a.wav", 0, -1, 7);
    const std::string text = songListToXmlText(song);
    // Writing the same list twice must give the same text, so nothing that changes between calls
    // may go into it.
    EXPECT_EQ(text, songListToXmlText(song));
    // A search that may only match at position 0, so the text has to begin with this line.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << text;
    // The line breaks and the two-space steps are matched literally, from the section down to the
    // start sample, so a change in indentation, attributes or element order fails here.
    EXPECT_NE(text.find("\n  <Section>\n    <Track>\n      <File>\n        <FilePath type=\"string\" option=\"absolute\">"
                        "/m/a.wav</FilePath>\n        <StartSample type=\"integer\">0</StartSample>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<MediaUniqueID type=\"integer\">7</MediaUniqueID>"), std::string::npos) << text;
}
