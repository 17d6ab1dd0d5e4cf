#include "document_fixture.h"

using namespace Nerix;
using namespace doctest_util;

namespace {

struct LoadedProject {
    TempFolder tmp;
    juce::File file;
    std::unique_ptr<NerixDocument> doc;
    ScriptedPrompts prompts;
    LoadedProject() {
        NerixDocument made;
        made.create(tmp.dir.getFullPathName(), "proj", "DSD", 2, "Dev", 512, 2822400);
        made.save();
        file = juce::File(made.getDocumentFilePath());
        doc = std::make_unique<NerixDocument>(file.getFullPathName());
        doc->setPrompts(&prompts);
    }
};

}  // namespace

TEST(NerixDocumentHistory, UndoReturnsToTheLoadedStateAndRedoComesBack) {
    LoadedProject p;
    auto& doc = *p.doc;
    ASSERT_FALSE(doc.hasChanged());
    EXPECT_FALSE(doc.canUndo());
    EXPECT_FALSE(doc.canRedo());
    const juce::String loaded = doc.createDocumentText();

    doc.setGainValue(0.5);
    doc.pushSnapshot();
    EXPECT_TRUE(doc.hasChanged());
    doc.pushSnapshot();  // no change since the last snapshot: no new entry
    doc.undo();
    EXPECT_EQ(doc.createDocumentText(), loaded);
    EXPECT_FALSE(doc.hasChanged());
    EXPECT_FALSE(doc.canUndo());
    EXPECT_TRUE(doc.canRedo());
    doc.redo();
    EXPECT_EQ(doc.getGainValue(), 0.5);
    EXPECT_FALSE(doc.canRedo());
}

TEST(NerixDocumentHistory, ANewEditAfterUndoDropsTheUndoneStates) {
    LoadedProject p;
    auto& doc = *p.doc;
    doc.setGainValue(0.5);
    doc.pushSnapshot();
    doc.setGainValue(0.25);
    doc.pushSnapshot();
    doc.undo();
    EXPECT_TRUE(doc.canRedo());
    doc.setExportAlbum("Album");
    doc.pushSnapshot();
    EXPECT_FALSE(doc.canRedo());
    doc.undo();
    EXPECT_EQ(doc.getGainValue(), 0.5);
    doc.undo();
    EXPECT_EQ(doc.getGainValue(), 1.0);
    EXPECT_FALSE(doc.canUndo());
}

TEST(NerixDocumentHistory, SavingClearsUndoAndMarksSaved) {
    LoadedProject p;
    auto& doc = *p.doc;
    doc.setGainValue(0.5);
    doc.pushSnapshot();
    ASSERT_TRUE(doc.save());
    EXPECT_FALSE(doc.canUndo());
    EXPECT_FALSE(doc.canRedo());
    EXPECT_FALSE(doc.hasChanged());
    EXPECT_TRUE(p.prompts.calls.empty());
    EXPECT_TRUE(p.file.loadFileAsString().contains("GainValue=\"0.5\""));
}

TEST(NerixDocumentHistory, AFailedSaveStaysUnsavedAndTellsTheUser) {
    LoadedProject p;
    auto& doc = *p.doc;
    doc.setGainValue(0.5);
    doc.pushSnapshot();
    const juce::String unreachable = p.tmp.dir.getChildFile("gone/deeper/proj.lxprj").getFullPathName();
    doc.setDocumentFilePath(unreachable);
    EXPECT_FALSE(doc.save());
    EXPECT_TRUE(doc.hasChanged());
    EXPECT_TRUE(doc.canUndo());
    ASSERT_EQ(p.prompts.calls.size(), 1u);
    EXPECT_EQ(p.prompts.calls[0], "saveFailed:" + unreachable.toStdString());
    EXPECT_FALSE(juce::File(unreachable).exists());
}

TEST(NerixDocumentHistory, SaveAsKeepsOrAddsTheExtensionExactly) {
    LoadedProject p;
    auto& doc = *p.doc;
    doc.setDocumentFilePath({});
    // Cancelled: nothing changes.
    EXPECT_FALSE(doc.save());
    EXPECT_TRUE(doc.getDocumentFilePath().isEmpty());

    struct Case { const char* typed; const char* written; } cases[] = {
        {"project.LXPRJ", "project.LXPRJ.lxprj"}, {"other", "other.lxprj"}, {"third.lxprj", "third.lxprj"}};
    for (auto c : cases) {
        SCOPED_TRACE(c.typed);
        p.prompts.saveAsChoice = p.tmp.dir.getChildFile(c.typed);
        ASSERT_TRUE(doc.saveAs());
        EXPECT_EQ(doc.getDocumentFilePath(), p.tmp.dir.getChildFile(c.written).getFullPathName());
        EXPECT_TRUE(p.tmp.dir.getChildFile(c.written).existsAsFile());
    }
}

TEST(NerixDocumentHistory, RenameWritesANewFileBesideTheOldOne) {
    LoadedProject p;
    auto& doc = *p.doc;
    const juce::String oldPath = doc.getDocumentFilePath();
    ASSERT_TRUE(doc.rename("new\"na/me?"));
    EXPECT_EQ(doc.getDocumentFilePath(), p.file.getParentDirectory().getChildFile("newname_.lxprj").getFullPathName());
    EXPECT_TRUE(juce::File(doc.getDocumentFilePath()).existsAsFile());
    EXPECT_TRUE(juce::File(oldPath).existsAsFile());
    EXPECT_EQ(doc.getBaseFilename(), "proj");
    EXPECT_EQ(doc.getTrackAudioFileName(0), "proj_0.dff");
}

TEST(NerixDocumentHistory, ConfirmCreateFilesChecksTheTarget) {
    TempFolder tmp;
    ScriptedPrompts prompts;
    auto check = [&](const juce::String& folder, const juce::String& name) {
        NerixDocument doc;
        doc.setPrompts(&prompts);
        doc.setFile(folder, name, true);
        prompts.calls.clear();
        return doc.confirmCreateFiles();
    };
    // Nothing there yet.
    EXPECT_TRUE(check(tmp.dir.getFullPathName(), "fresh"));
    EXPECT_TRUE(prompts.calls.empty());

    // A folder already has the project file's name.
    tmp.dir.getChildFile("clash/clash.lxprj").createDirectory();
    EXPECT_FALSE(check(tmp.dir.getFullPathName(), "clash"));
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0], "cannotCreateFile:" + tmp.dir.getChildFile("clash/clash.lxprj").getFullPathName().toStdString());

    // A file already has the project folder's name.
    tmp.dir.getChildFile("plain").create();
    EXPECT_FALSE(check(tmp.dir.getFullPathName(), "plain"));
    EXPECT_EQ(prompts.calls.at(0), "cannotCreateFolder:" + tmp.dir.getChildFile("plain").getFullPathName().toStdString());

    // An existing project file: the overwrite question decides.
    tmp.dir.getChildFile("exists/exists.lxprj").create();
    for (bool answer : {true, false}) {
        prompts.overwriteAnswer = answer;
        EXPECT_EQ(check(tmp.dir.getFullPathName(), "exists"), answer);
        EXPECT_EQ(prompts.calls.at(0).rfind("overwrite:", 0), 0u);
    }
}
