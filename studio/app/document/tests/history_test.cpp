/*
 * Exercises the snapshot history of NerixDocument and the operations that write or move its
 * project file. An edit changes the tree at once, but becomes an undo step only when
 * pushSnapshot() is called. Undo and redo move through these states, and a successful save makes
 * the current one the new starting point. Dialogs are replaced by ScriptedUi, which supplies the
 * answers and records the messages, so the tests can check both the outcome and what the user was
 * told.
 */
#include "document_fixture.h"

namespace {

using History = DocumentTest;

// Leaves the document just saved, so its history is empty and it counts as unchanged. The save is
// checked with EXPECT_TRUE because GoogleTest's ASSERT macros cannot be used in a function that
// returns a value.
juce::String savedProject(History& t, NerixDocument& doc) {
    doc.create(t.path(""), "proj", "DSD", 1, "", 0, 2822400);
    EXPECT_TRUE(doc.save());
    return doc.getFilePath();
}

TEST_F(History, UndoReturnsToTheLoadedTreeAndRedoComesBack) {
    NerixDocument created;
    // The first document only produces the file; the second loads it, so undo is tested against a
    // tree read from disk.
    NerixDocument doc(savedProject(*this, created));
    EXPECT_FALSE(doc.canUndo());
    doc.setGainValue(0.5);
    doc.pushSnapshot();
    EXPECT_TRUE(doc.hasChanged());
    doc.undo();
    // Going back to the loaded state also clears the changed flag, so the flag follows the current
    // state and not the fact that edits took place.
    EXPECT_FALSE(doc.hasChanged());
    EXPECT_FALSE(doc.canUndo());
    EXPECT_TRUE(doc.canRedo());
    EXPECT_EQ(doc.getGainValue(), 1.0);
    doc.redo();
    EXPECT_EQ(doc.getGainValue(), 0.5);
    EXPECT_FALSE(doc.canRedo());
}

TEST_F(History, ANewEditAfterUndoDropsTheRedoStatesAndRepeatsAreNotRecorded) {
    NerixDocument doc;
    savedProject(*this, doc);
    doc.setExportAlbum("one");
    doc.pushSnapshot();
    doc.pushSnapshot();  // nothing changed: no new entry
    doc.setExportAlbum("two");
    doc.pushSnapshot();
    doc.undo();
    EXPECT_EQ(doc.getExportAlbum(), "one");
    doc.setExportAlbum("three");
    // The states are now "", "one" and "three": recording after an undo replaces "two", which can
    // no longer be reached. Two undo steps therefore lead back to the empty album.
    doc.pushSnapshot();
    EXPECT_FALSE(doc.canRedo());
    doc.undo();
    EXPECT_EQ(doc.getExportAlbum(), "one");
    doc.undo();
    EXPECT_EQ(doc.getExportAlbum(), "");
    EXPECT_FALSE(doc.canUndo()) << "one entry per distinct state";
}

TEST_F(History, SavingClearsUndoAndRedo) {
    NerixDocument doc;
    savedProject(*this, doc);
    doc.setExportAlbum("a");
    doc.pushSnapshot();
    doc.setExportAlbum("b");
    doc.pushSnapshot();
    // One step back from "b" leaves something on both sides, so the save has both an undo and a
    // redo state to clear.
    doc.undo();
    ASSERT_TRUE(doc.save());
    EXPECT_FALSE(doc.canUndo());
    EXPECT_FALSE(doc.canRedo());
    EXPECT_FALSE(doc.hasChanged());
}

TEST_F(History, SaveAsAppendsTheExtensionUnlessItIsThereExactly) {
    // The document is given a pointer to ui, which is declared first so that it is destroyed last.
    ScriptedUi ui;
    NerixDocument doc;
    doc.setUserInterface(&ui);
    doc.create(path(""), "p", "DSD", 1, "", 0, 2822400);
    const juce::String before = doc.getFilePath();
    ui.chosen = "";
    EXPECT_FALSE(doc.saveAs());
    EXPECT_EQ(doc.getFilePath(), before) << "cancel changes nothing";
    EXPECT_TRUE(doc.hasChanged());

    // The extension is compared with case: "project.LXPRJ" does not count as having it and gets
    // ".lxprj" appended, while "done.lxprj" is left alone.
    const struct { const char* typed; const char* written; } rows[] = {
        {"project.LXPRJ", "project.LXPRJ.lxprj"}, {"plain", "plain.lxprj"}, {"done.lxprj", "done.lxprj"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        ui.chosen = path(row.typed);
        EXPECT_TRUE(doc.saveAs());
        EXPECT_EQ(doc.getFilePath(), path(row.written));
        EXPECT_TRUE(juce::File(path(row.written)).existsAsFile());
    }
    EXPECT_EQ(ui.messages.front(), "choose Save As *.lxprj");
}

TEST_F(History, RenameWritesANewFileBesideTheOldOneAndKeepsTheTrackNames) {
    NerixDocument doc;
    const juce::String old = savedProject(*this, doc);
    // Quotes are dropped and '?' becomes an underscore. Only the project file gets the new name;
    // the base filename stays "proj", because the audio files on disk still carry it.
    ASSERT_TRUE(doc.rename("new \"name\"?"));
    EXPECT_EQ(doc.getFilePath(), path("proj/new name_.lxprj"));
    EXPECT_TRUE(juce::File(old).existsAsFile());
    EXPECT_TRUE(juce::File(doc.getFilePath()).existsAsFile());
    EXPECT_EQ(doc.getBaseFilename(), "proj");
    EXPECT_EQ(doc.getTrackAudioFilePath(0), path("proj/proj_0.dff"));
    ASSERT_TRUE(doc.rename("../../outside"));
    EXPECT_EQ(doc.getFilePath(), path("proj/....outside.lxprj")) << "a name cannot leave the folder";
}

TEST_F(History, AFailedSaveLeavesTheProjectUnsavedAndSaysSo) {
    ScriptedUi ui;
    NerixDocument doc;
    doc.setUserInterface(&ui);
    doc.create(path(""), "p", "DSD", 1, "", 0, 2822400);
    doc.setExportAlbum("x");
    doc.pushSnapshot();
    // The project folder is replaced by a file: nothing can be written there.
    folder_.getChildFile("p").deleteRecursively();
    // A file now holds the folder's name, so the folder cannot be made again and the write must
    // fail. A failed save may not clear the changed flag or the history, or the edits would seem
    // to be stored.
    folder_.getChildFile("p").replaceWithText("in the way");
    EXPECT_FALSE(doc.save());
    EXPECT_TRUE(doc.hasChanged());
    EXPECT_TRUE(doc.canUndo()) << "the history is kept";
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], ("Cannot save the project file. | " + doc.getFilePath()).toStdString());
}

TEST_F(History, ConfirmCreateFilesChecksTheTargetFirst) {
    ScriptedUi ui;
    NerixDocument doc;
    doc.setUserInterface(&ui);
    doc.setFile(path(""), "fresh", true);
    EXPECT_TRUE(doc.confirmCreateFiles()) << "nothing there yet";
    EXPECT_TRUE(ui.messages.empty());

    // The checks go from the outside in: first a file in place of the project folder, then a
    // directory in place of the project file. Neither can be overwritten, so the user gets a
    // message and no question.
    folder_.getChildFile("dirfile").replaceWithText("a file where the project folder goes");
    doc.setFile(path(""), "dirfile", true);
    EXPECT_FALSE(doc.confirmCreateFiles());
    EXPECT_EQ(ui.messages.back(),
              ("Cannot create a project directory. A file with the same name already exists. | " + path("dirfile")).toStdString());

    folder_.getChildFile("taken/taken.lxprj").createDirectory();
    doc.setFile(path(""), "taken", true);
    EXPECT_FALSE(doc.confirmCreateFiles());
    EXPECT_EQ(ui.messages.back(),
              ("Cannot create a project file. A directory with the same name already exists. | " + doc.getFilePath()).toStdString());

    folder_.getChildFile("exists/exists.lxprj").create();
    doc.setFile(path(""), "exists", true);
    // An existing project file is the one case left to the user, and the answer is passed on as
    // the result.
    for (bool answer : {true, false}) {
        ui.answer = answer;
        EXPECT_EQ(doc.confirmCreateFiles(), answer);
        EXPECT_EQ(ui.messages.back(), ("? Overwrite the following files? | " + doc.getFilePath()).toStdString());
    }
}

}  // namespace
