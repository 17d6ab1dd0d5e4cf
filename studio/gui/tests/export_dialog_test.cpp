// The export dialog and its song table on a display: table editing and
// navigation, the three checks of Execute in their order, what goes into
// the export job and back into the project, and the whole export run from
// the main component.
#include "display_session.h"
#include "dsd_source.h"

#include <gtest/gtest.h>
#include <studio/gui/CommandIds.h>
#include <studio/gui/ExportComponent.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixWindow.h>
#include <studio/gui/Strings.h>
#include <studio/app/core/VLogger.h>

#include <studio/app/export/ExportManager.h>
#include <studio/app/testsupport/recorded_project.h>

#include <shared/audiofile/CimaroFileUtil.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>
#include <suite_test_paths.h>
#include <suite_wait_juce.h>

using namespace Nerix;
using studio_gui_test::shell;
using studio_test::TempFolder;

namespace {

std::unique_ptr<studio_gui_test::GuiSession> exportGui;

class ExportDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        exportGui = studio_gui_test::openDisplay();
    }
    static void TearDownTestSuite() { exportGui.reset(); }
    void SetUp() override {
        if (exportGui == nullptr) GTEST_SKIP() << "no display";
        setStringSource([](const juce::String& key) { return "[" + key + "]"; });
    }
    void TearDown() override {
        setStringSource(nullptr);
        setModalDialogScript(nullptr);
    }
};

void pump(int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// A recorded project of `tracks` tracks with three songs of one second each
// and silent track files as long.
std::unique_ptr<NerixDocument> makeExportProject(const juce::File& parent, int tracks) {
    auto doc = std::make_unique<NerixDocument>();
    doc->create(parent.getFullPathName(), "Songs", "DSD", tracks, "", 0, 2822400);
    doc->setRecorded();
    const int64_t s = 2822400;
    doc->setSongs({NerixDocumentData::Song("One", "A", 0), NerixDocumentData::Song("Two", "B", s),
                   NerixDocumentData::Song("Three", "C", 2 * s), NerixDocumentData::Song("", "", 3 * s)});
    doc->save();
    for (int i = 0; i < tracks; ++i) {
        studio_test::writeSilentTrack(doc->getTrackAudioFilePath(i), 3 * s);
        juce::File(doc->getTrackWaveformFilePath(i)).create();
    }
    return doc;
}

}  // namespace

TEST_F(ExportDialogTest, SongTableEditsAndMovesBetweenCells) {
    TempFolder tmp;
    auto doc = makeExportProject(tmp.dir, 2);
    ExportSongTable table;
    juce::DocumentWindow window("table", juce::Colours::black, 0);
    window.setContentNonOwned(&table, false);
    table.setSize(870, 244);
    window.setVisible(true);
    table.loadSongs(doc.get());
    pump();

    ASSERT_EQ(table.songs.size(), 3u);
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(table.getList().isRowSelected(row));
        EXPECT_TRUE(table.songs[size_t(row)]->isIncluded());
        EXPECT_EQ(table.getCellText(ExportSongTable::trackNumberColumn, row), juce::String(row + 1));
        EXPECT_EQ(table.getCellText(ExportSongTable::trackTotalColumn, row), "3");
        EXPECT_EQ(table.getCellText(ExportSongTable::durationColumn, row), "00:00:01");
    }
    EXPECT_EQ(table.songs[1]->getStartPosition(), 2822400);
    EXPECT_EQ(table.songs[1]->getEndPosition(), 2 * 2822400);

    table.setCellText(ExportSongTable::trackNumberColumn, 0, "00");
    EXPECT_EQ(table.songs[0]->getTrackNumber(), -1);
    EXPECT_EQ(table.getCellText(ExportSongTable::trackNumberColumn, 0), "");
    table.setCellText(ExportSongTable::trackNumberColumn, 0, "0");
    EXPECT_EQ(table.songs[0]->getTrackNumber(), 0);
    table.setCellText(ExportSongTable::trackTotalColumn, 0, "");
    EXPECT_EQ(table.songs[0]->getTrackTotal(), -1);

    // Keys inside a cell editor: each commits the cell and opens the next.
    // An editor closes when another window takes the focus (other tests
    // share the display), so a move is tried again when its editor vanished.
    auto editorOf = [&] { return table.getCurrentEditor(); };
    auto waitFor = [&](std::pair<int, int> cell) {
        return suite_test::pumpUntil([&] { return table.getEditingCell() == cell; });
    };
    struct Move {
        int row, column;
        juce::KeyPress key;
        int toRow, toColumn;
    };
    using K = juce::KeyPress;
    const Move moves[] = {
        {1, ExportSongTable::artistColumn, K(K::tabKey), 1, ExportSongTable::trackNumberColumn},
        {2, ExportSongTable::trackTotalColumn, K(K::tabKey), 0, ExportSongTable::titleColumn},
        {0, ExportSongTable::titleColumn, K(K::tabKey, juce::ModifierKeys::shiftModifier, 0), 2,
         ExportSongTable::trackTotalColumn},
        {1, ExportSongTable::trackNumberColumn, K(K::tabKey, juce::ModifierKeys::shiftModifier, 0), 1,
         ExportSongTable::artistColumn},
        {0, ExportSongTable::artistColumn, K(K::upKey), 2, ExportSongTable::artistColumn},
        {2, ExportSongTable::titleColumn, K(K::downKey), 0, ExportSongTable::titleColumn},
        {2, ExportSongTable::artistColumn, K(K::F2Key), 0, ExportSongTable::titleColumn},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(juce::String(m.row) + "," + juce::String(m.column) + " " + m.key.getTextDescription());
        bool moved = false;
        for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
            table.editCell(m.row, m.column);
            if (!waitFor({m.row, m.column})) continue;
            editorOf()->keyPressed(m.key);
            moved = waitFor({m.toRow, m.toColumn});
            if (auto* open = editorOf()) open->keyPressed(K(K::escapeKey));
            waitFor({-1, -1});
        }
        EXPECT_TRUE(moved);
    }

    // A title typed and left with Tab is kept; Escape drops an edit.
    table.editCell(1, ExportSongTable::titleColumn);
    ASSERT_TRUE(waitFor({1, ExportSongTable::titleColumn}));
    editorOf()->setText("Second Song");
    editorOf()->keyPressed(K(K::tabKey));
    waitFor({1, ExportSongTable::artistColumn});
    EXPECT_EQ(table.songs[1]->getTitle(), "Second Song");
    table.editCell(1, ExportSongTable::artistColumn);
    ASSERT_TRUE(waitFor({1, ExportSongTable::artistColumn}));
    editorOf()->setText("Dropped");
    editorOf()->keyPressed(K(K::escapeKey));
    waitFor({-1, -1});
    EXPECT_EQ(table.songs[1]->getArtist(), "B");

    // Track numbers take digits only.
    table.editCell(0, ExportSongTable::trackNumberColumn);
    ASSERT_TRUE(waitFor({0, ExportSongTable::trackNumberColumn}));
    editorOf()->setText({});
    editorOf()->insertTextAtCaret("1x2");
    EXPECT_EQ(editorOf()->getText(), "12");
    editorOf()->keyPressed(K(K::escapeKey));
    waitFor({-1, -1});

    // A click under the rows leaves every song out.
    table.backgroundClicked(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f,
                                             0.0f, 0.0f, &table, &table, juce::Time(), {}, juce::Time(), 1, false));
    for (const auto& s : table.songs) EXPECT_FALSE(s->isIncluded());
    window.clearContentComponent();
}

// Painting the table marks each cell kind's paint and the row inclusion
// queries in the trace, start and end, once the trace is on.
TEST_F(ExportDialogTest, SongTablePaintsLeaveTraceLines) {
    struct Lines : VLogger::IF::Listener {
        juce::StringArray seen;
        void traceLine(int, const juce::String& line) override { seen.add(line); }
    } lines;
    TempFolder tmp;
    auto doc = makeExportProject(tmp.dir, 1);
    ExportSongTable table;
    table.setSize(870, 244);
    table.loadSongs(doc.get());
    auto* sink = VLogger::getInstance();
    sink->addListener(&lines);
    sink->setEnabled(true);
    table.createComponentSnapshot(table.getLocalBounds());
    sink->setEnabled(false);
    sink->removeListener(&lines);
    for (const char* name : {"CellLabel::paint", "SongNumCellLabel::paint", "PaddingCellLabel::paint",
                             "ICell::includedSelectedRow", "ExportSongTable::includedSelectedRow",
                             "ExportSongTable::paintRowBackground"})
        for (const char* end : {" bgn, ExportSongTable.cpp Line ", " end, ExportSongTable.cpp Line "}) {
            const juce::String wanted = juce::String(name) + end;
            EXPECT_TRUE(std::any_of(lines.seen.begin(), lines.seen.end(),
                                    [&](const juce::String& l) { return l.contains(wanted); }))
                << wanted;
        }
}

TEST_F(ExportDialogTest, ExecuteChecksInOrderAndFillsTheJob) {
    TempFolder tmp;
    auto doc = makeExportProject(tmp.dir, 3);
    const juce::File out = tmp.dir.getChildFile("out");
    out.createDirectory();
    ExportComponent dialog;
    ExportManager job;
    dialog.setDocument(doc.get(), &job);
    dialog.directorySelector.getEditor().setText(out.getFullPathName(), false);
    dialog.updateExecuteButton();
    EXPECT_TRUE(dialog.executeButton.isEnabled());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(dialog.trackButtons[size_t(i)]->isVisible(), i < 3) << i;
        if (i < 3) {
            EXPECT_TRUE(dialog.trackButtons[size_t(i)]->getToggleState());
        }
    }
    EXPECT_EQ(dialog.sampleRateCombo.getSelectedId(), 2822400);
    EXPECT_EQ(dialog.layoutCombo.getSelectedId(), 2);

    std::vector<juce::String> messages;
    setModalDialogScript([&](juce::DocumentWindow& window, juce::Component& content) {
        if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) messages.push_back(box->messageLabel.getText());
        window.closeButtonPressed();
    });
    auto execute = [&] {
        messages.clear();
        dialog.executeButton.triggerClick();
        pump();
        return messages.empty() ? juce::String() : messages.front();
    };
    // No track and no song: the track message comes first.
    for (auto& b : dialog.trackButtons) b->setToggleState(false, juce::dontSendNotification);
    dialog.songTable.getList().deselectAllRows();
    EXPECT_EQ(execute(), "[ErrMsg_OutputTrackIsNotSelected]");
    dialog.trackButtons[0]->setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(execute(), "[ErrMsg_OutputSongIsNotSelected]");
    dialog.songTable.getList().selectRow(0, true, false);
    dialog.songTable.getList().selectRow(2, true, false);
    EXPECT_EQ(execute(), "[ErrMsg_CantExportStereo]");  // one track in stereo files
    for (int i : {1, 2}) dialog.trackButtons[size_t(i)]->setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(execute(), "[ErrMsg_CantExportStereo]");  // three
    EXPECT_EQ(dialog.result, 0);

    // Monaural files: the checks pass and the job is filled.
    dialog.layoutCombo.setSelectedId(1, juce::dontSendNotification);
    dialog.formatCombo.setSelectedId(2, juce::dontSendNotification);
    dialog.songTable.setCellText(ExportSongTable::titleColumn, 1, "Middle");
    dialog.songTable.setCellText(ExportSongTable::trackNumberColumn, 0, "5");
    dialog.songTable.setCellText(ExportSongTable::trackTotalColumn, 0, "12");
    dialog.songTable.setCellText(ExportSongTable::trackTotalColumn, 2, "");
    dialog.albumEditor.setText("Album X", false);
    EXPECT_EQ(execute(), "");
    EXPECT_EQ(dialog.result, 1);
    EXPECT_EQ(ExportComponent::getExportDirectory(), out.getFullPathName());

    auto* songs = dynamic_cast<ExportManager::InputSongImpl*>(job.inputSong.get());
    ASSERT_NE(songs, nullptr);
    ASSERT_EQ(songs->tracks.size(), 3u);
    ASSERT_EQ(songs->songs.size(), 2u);  // the first and the third
    const auto& first = songs->songs[0];
    const auto& third = songs->songs[1];
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(third.number, 3);
    EXPECT_EQ(first.trackNumber, "5/12");
    EXPECT_EQ(third.trackNumber, "3");
    EXPECT_EQ(first.continuesIntoNext, 0) << "the second is left out";
    EXPECT_DOUBLE_EQ(first.fadeInSeconds, double(int64_t(doc->getFadeInLength())) / 2822400);
    EXPECT_EQ(first.fadeOutSeconds, 0.0);
    EXPECT_DOUBLE_EQ(third.fadeOutSeconds, double(int64_t(doc->getFadeOutLength())) / 2822400);
    EXPECT_EQ(first.album, "Album X");
    EXPECT_EQ(job.formatIndex, 1);
    EXPECT_EQ(job.fileLayout, 0);
    EXPECT_EQ(job.outputSampleRate, 2822400);
    // Every title goes back into the project, included or not, as one undo step.
    EXPECT_EQ(doc->getSongs()[1]->name, "Middle");
    EXPECT_EQ(doc->getExportAlbum(), "Album X");
    EXPECT_TRUE(doc->canUndo());

    // Shown again: the layout and format stay, the rate follows the project.
    dialog.sampleRateCombo.setSelectedId(5644800, juce::dontSendNotification);
    dialog.setDocument(doc.get(), &job);
    EXPECT_EQ(dialog.layoutCombo.getSelectedId(), 1);
    EXPECT_EQ(dialog.formatCombo.getSelectedId(), 2);
    EXPECT_EQ(dialog.sampleRateCombo.getSelectedId(), 2822400);

    // The artwork takes one JPEG or PNG file only.
    const juce::File png = tmp.dir.getChildFile("cover.png"), text = tmp.dir.getChildFile("notes.txt");
    png.replaceWithText("x");
    text.replaceWithText("x");
    EXPECT_TRUE(dialog.artwork.isInterestedInFileDrag({png.getFullPathName()}));
    EXPECT_FALSE(dialog.artwork.isInterestedInFileDrag({png.getFullPathName(), png.getFullPathName()}));
    EXPECT_FALSE(dialog.artwork.isInterestedInFileDrag({text.getFullPathName()}));
    EXPECT_FALSE(dialog.artwork.isInterestedInFileDrag({tmp.dir.getFullPathName()}));

    // "-" shows over a chosen picture; leaving it off the artwork hides it,
    // leaving it back onto the artwork keeps it.
    auto& art = dialog.artwork;
    auto& remove = art.removeButton;
    art.filesDropped({png.getFullPathName()}, 0, 0);
    const auto leave = [&](juce::Point<float> at) {
        remove.setVisible(true);
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &remove, &remove, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 0,
                                 false);
        remove.mouseExit(e);
        return remove.isVisible();
    };
    EXPECT_FALSE(leave({float(remove.getWidth() + 5), -5.0f})) << "left above the artwork";
    EXPECT_TRUE(leave({-5.0f, float(remove.getHeight() + 5)})) << "left onto the artwork";
}

// The Export Directory takes a typed path, and Execute follows what is
// typed (a folder not made yet is made when the export runs; a relative path
// keeps it off).
TEST_F(ExportDialogTest, TheExportDirectoryTakesATypedPath) {
    TempFolder tmp;
    auto doc = makeExportProject(tmp.dir, 2);
    ExportComponent dialog;
    ExportManager job;
    dialog.setDocument(doc.get(), &job);
    auto& editor = dialog.directorySelector.getEditor();
    EXPECT_FALSE(editor.isReadOnly());
    auto type = [&](const juce::String& text) {
        editor.setText({}, false);
        editor.insertTextAtCaret(text);
        pump();
        return dialog.executeButton.isEnabled();
    };
    EXPECT_TRUE(type(tmp.dir.getChildFile("new folder").getFullPathName()));
    EXPECT_EQ(dialog.directorySelector.getPath(), tmp.dir.getChildFile("new folder").getFullPathName());
    EXPECT_FALSE(type("relative/folder"));
    EXPECT_TRUE(type(tmp.dir.getFullPathName()));
}

TEST_F(ExportDialogTest, Screenshot) {
    setStringSource(nullptr);  // the English fallbacks
    TempFolder tmp;
    auto doc = makeExportProject(tmp.dir, 4);
    ExportComponent dialog;
    ExportManager job;
    dialog.setDocument(doc.get(), &job);
    setModalDialogScript([&](juce::DocumentWindow& window, juce::Component&) {
        pump(100);
        const juce::File file = juce::File(SCREENSHOT_DIR).getChildFile("dialog-export.png");
        file.deleteFile();
        juce::FileOutputStream stream(file);
        juce::PNGImageFormat().writeImageToStream(window.createComponentSnapshot(window.getLocalBounds()), stream);
        dialog.cancelButton.triggerClick();
    });
    showModalDialog("EXPORT", &dialog, &dialog, juce::Colour(kDialogBackground), false);
    EXPECT_EQ(dialog.result, 0);
}

// Import of a DSF file and export of its songs from the main component, the
// way its commands run them, checked with ffprobe.
TEST_F(ExportDialogTest, MainComponentImportsAndExports) {
    if (shell("command -v ffprobe").empty()) GTEST_SKIP() << "ffprobe not installed";
    TempFolder tmp;
    const juce::String source = tmp.dir.getChildFile("Take.dsf").getFullPathName();
    const size_t bytes = 2822400 / 8 / 4;  // a quarter second
    ASSERT_TRUE(studio_gui_test::writeNoiseDsf(source.toStdString(), bytes, 7));
    const juce::File out = tmp.dir.getChildFile("export");
    out.createDirectory();

    NerixComponent main(nullptr, nullptr, nullptr);
    for (int i = 0; i < 500 && main.isStartingUp(); ++i) pump(20);  // commands wait for the start-up phase
    int progress = 0;
    setModalDialogScript([&](juce::DocumentWindow& window, juce::Component& content) {
        if (dynamic_cast<ProgressComponent*>(&content) != nullptr) {
            ++progress;  // closes itself when the job ends
        } else if (auto* dialog = dynamic_cast<ExportComponent*>(&content)) {
            dialog->directorySelector.getEditor().setText(out.getFullPathName(), false);
            dialog->updateExecuteButton();
            dialog->formatCombo.setSelectedId(2, juce::dontSendNotification);  // DSF
            dialog->executeButton.triggerClick();
        } else {
            window.closeButtonPressed();
        }
    });
    NerixComponent::setFileChooser([&](const juce::String&, const juce::String& pattern) {
        EXPECT_TRUE(pattern.contains("*.dsf"));
        return source;
    });
    main.performCommand(0x200002);  // Create Project from Audio File
    NerixComponent::setFileChooser(nullptr);
    ASSERT_NE(main.getDocument(), nullptr);
    EXPECT_TRUE(main.getDocument()->isRecorded());
    EXPECT_EQ(main.getDocument()->getNumberOfTracks(), 2);
    EXPECT_EQ(progress, 1);

    main.exportSongs();
    EXPECT_EQ(progress, 2);
    const juce::File song = out.getChildFile("01 " + main.getDocument()->getSongs()[0]->name + ".ch1-2.dsf");
    const juce::Array<juce::File> written = out.findChildFiles(juce::File::findFiles, false);
    ASSERT_EQ(written.size(), 1);
    const std::string probe = shell("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels "
                                    "-of csv=p=0 '" + written[0].getFullPathName().toStdString() + "'");
    EXPECT_NE(probe.find("352800,2"), std::string::npos) << probe;
    (void)song;
}

// The export dialog opens over the main window with every song selected,
// each time: also when the user left none selected the time before, and when
// the window the system last took for active has just gone out of sight.
TEST_F(ExportDialogTest, OpensOverTheMainWindowWithEverySongSelectedEachTime) {
    TempFolder tmp;
    const juce::String path = makeExportProject(tmp.dir, 2)->getFilePath();
    juce::ApplicationCommandManager commands;
    NerixWindow window("Export twice", &commands, nullptr, nullptr);
    window.setBounds(60, 300, 1200, 700);
    auto& main = *window.getMainComponent();
    ASSERT_TRUE(suite_test::pumpUntil([&] { return !main.isStartingUp(); }));
    ASSERT_TRUE(main.openProject(path));

    struct Seen {
        juce::Point<int> centre;
        int selected = -1;
    };
    std::vector<Seen> seen;
    setModalDialogScript([&](juce::DocumentWindow& dialogWindow, juce::Component& content) {
        auto* dialog = dynamic_cast<ExportComponent*>(&content);
        if (dialog == nullptr) return dialogWindow.closeButtonPressed();
        seen.push_back({dialogWindow.getScreenBounds().getCentre(), dialog->songTable.getList().getNumSelectedRows()});
        EXPECT_TRUE(dialog->hasSelectedSongs());
        // The user clicks beside the rows (none selected), then cancels.
        dialog->songTable.getList().deselectAllRows();
        EXPECT_FALSE(dialog->hasSelectedSongs());
        dialog->cancelButton.triggerClick();
    });
    main.performCommand(CommandIds::exportSongs);

    // Another window of the program was active and is hidden the moment
    // before the dialog opens.
    juce::DocumentWindow other("Other", juce::Colours::grey, 0, true);
    other.setBounds(0, 0, 200, 150);
    other.setVisible(true);
    other.toFront(true);
    suite_test::pumpUntil([&] { return other.isActiveWindow(); });
    other.setVisible(false);
    main.performCommand(CommandIds::exportSongs);

    ASSERT_EQ(seen.size(), 2u);
    const juce::Point<int> mainCentre = window.getScreenBounds().getCentre();
    for (const Seen& s : seen) {
        EXPECT_LE(s.centre.getDistanceFrom(mainCentre), 2) << s.centre.toString() << " vs " << mainCentre.toString();
        EXPECT_EQ(s.selected, 3) << "the project's three songs";
    }
}
