// The dialogs before recording, on the simulated driver: project settings
// (the project's rate is fixed), Save As, the recent-project table and the
// quick launcher's flows. Each dialog's picture is saved in the build folder
// as dialog-<name>.png.
#include "audio_setting_fixture.h"

#include <studio/gui/CommandIds.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixComponent.h>
#include <studio/gui/ProjectDialogs.h>
#include <studio/gui/QuickLauncher.h>
#include <studio/gui/RecentProjectTable.h>
#include <studio/engine/manager/TransportManager.h>
#include <studio/app/core/RecentFiles.h>
#include <studio/app/document/NerixDocument.h>
#include <studio/app/testsupport/recorded_project.h>
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <map>
#include <suite_test_paths.h>
#include <suite_wait_juce.h>

using namespace audio_setting_test;

namespace {

void saveProjectDialogShot(juce::Component& c, const juce::String& name) {
    const juce::File file = juce::File(SCREENSHOT_DIR).getChildFile("dialog-" + name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    juce::PNGImageFormat().writeImageToStream(c.createComponentSnapshot(c.getLocalBounds()), out);
}

// The program's English texts.
void useEnglishTable() {
    static std::map<juce::String, juce::String> table = [] {
        std::map<juce::String, juce::String> t;
        if (auto xml = juce::XmlDocument::parse(juce::File(STRINGS_XML)))
            for (auto* e : xml->getChildIterator()) t[e->getTagName()] = e->getStringAttribute("Text");
        return t;
    }();
    setStringSource([](const juce::String& key) {
        const auto it = table.find(key);
        return it != table.end() ? it->second : juce::String();
    });
}

using studio_test::TempFolder;

// A saved project in folder/name/name.lxprj.
juce::String makeDialogProject(const juce::File& folder, const juce::String& name, int rate, int tracks = 2,
                         int bufferSize = 0, bool recorded = false) {
    NerixDocument doc;
    EXPECT_TRUE(doc.create(folder.getFullPathName(), name, "DSD", tracks, k2ch, bufferSize, rate));
    if (recorded) {
        doc.setRecorded();
        for (int i = 0; i < tracks; ++i) {
            studio_test::writeSilentTrack(doc.getTrackAudioFilePath(i));
            juce::File(doc.getTrackWaveformFilePath(i)).create();
        }
    }
    EXPECT_TRUE(doc.save());
    return doc.getFilePath();
}

class ProjectDialogsTest : public AudioSettingTest {
protected:
    void SetUp() override {
        AudioSettingTest::SetUp();
        if (IsSkipped()) return;
        useEnglishTable();
        messages.clear();
    }
    void TearDown() override {
        setModalDialogScript(nullptr);
        NerixComponent::setFileChooser(nullptr);
        setStringSource([](const juce::String& key) -> juce::String {
            return key == "samples" || key == "tracks" ? key : juce::String();
        });
        AudioSettingTest::TearDown();
    }
    // Closes message and question dialogs, noting their texts; `inside`
    // acts in the dialog of type T.
    template <typename T>
    void script(std::function<void(T&, juce::DocumentWindow&)> inside, bool questionAnswer = false) {
        setModalDialogScript([this, inside, questionAnswer](juce::DocumentWindow& window, juce::Component& content) {
            if (auto* dialog = dynamic_cast<T*>(&content)) {
                inside(*dialog, window);
            } else if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) {
                messages.add(box->titleLabel.getText() + "|" + box->messageLabel.getText());
                box->buttonClicked(questionAnswer || !box->cancelButton.isVisible() ? &box->okButton
                                                                                    : &box->cancelButton);
            }
        });
    }
    juce::StringArray messages;
};

}  // namespace

TEST_F(ProjectDialogsTest, ProjectSettingsKeepTheProjectRate) {
    TempFolder tmp;
    auto& s = start();
    ASSERT_TRUE(s.openDeviceWithRate(k2ch, 0, 2822400));
    NerixDocument doc(makeDialogProject(tmp.dir, "Fixed", 5644800, 4, 4096));
    ASSERT_NE(doc.getRoot(), nullptr);

    ProjectSettingComponent dialog;
    ASSERT_TRUE(dialog.setDocument(&s, &doc));
    EXPECT_EQ(s.getCurrentDevice()->getCurrentSampleRate(), 5644800.0) << "reopened at the project's rate";
    EXPECT_TRUE(dialog.okButton.isEnabled());
    EXPECT_EQ(dialog.rateValue.getText(), "5,644,800 Hz");
    EXPECT_EQ(dialog.tracksValue.getText(), "4");
    EXPECT_EQ(dialog.nameValue.getText(), "Fixed");
    EXPECT_FALSE(dialog.panel.getSampleRateBox().isVisible());
    EXPECT_FALSE(dialog.panel.getTrackCountBox().isEnabled());
    // Another rate through the panel: the fixed rate wins.
    ASSERT_TRUE(dialog.panel.setSampleRate(2822400));
    EXPECT_EQ(s.getCurrentDevice()->getCurrentSampleRate(), 5644800.0);

    // Cancel after a buffer change reopens the project's stored size.
    dialog.panel.getBufferSizeBox().setText("8,192 samples", juce::sendNotificationSync);
    ASSERT_EQ(s.getCurrentDevice()->getCurrentBufferSizeSamples(), 8192);
    dialog.buttonClicked(&dialog.cancelButton);
    EXPECT_EQ(s.getCurrentDevice()->getCurrentBufferSizeSamples(), 4096);
    EXPECT_EQ(s.fixedSampleRate, 0);
    EXPECT_EQ(doc.getAudioDeviceBufferSize(), 4096);

    // OK writes the device and its size into the project and stores the choice.
    ASSERT_TRUE(dialog.setDocument(&s, &doc));
    dialog.panel.getBufferSizeBox().setText("16,384 samples", juce::sendNotificationSync);
    dialog.buttonClicked(&dialog.okButton);
    EXPECT_EQ(doc.getAudioDeviceBufferSize(), 16384);
    EXPECT_EQ(doc.getAudioDeviceName(), k2ch);
    EXPECT_EQ(doc.getAudioDeviceType(), "ASIO");
    EXPECT_EQ(doc.getAudioDeviceFS(), 5644800) << "the rate is not the dialog's to change";
    EXPECT_EQ(Preference::getInstance().getInt(Preference::kAudioBufferSize, 0), 16384);

    // Shown modally for its picture; the close button changes nothing.
    ASSERT_TRUE(dialog.setDocument(&s, &doc));
    script<ProjectSettingComponent>([](ProjectSettingComponent& d, juce::DocumentWindow& w) {
        saveProjectDialogShot(w, "project-settings");
        juce::ignoreUnused(d);
        w.closeButtonPressed();
    });
    showModalDialog("Project Settings", &dialog, &dialog, juce::Colour(kDialogBackground), false);
    EXPECT_EQ(doc.getAudioDeviceBufferSize(), 16384);
}

TEST_F(ProjectDialogsTest, ProjectSettingsRefuseADeviceWithoutTheRate) {
    SimAsioConfig noDsd256;
    noDsd256.dsdRates[4] = 0;  // 2822400, 3072000, 5644800, 6144000 only
    registerDrivers(noDsd256, {"VARN Ex ASIO Driver 7"});
    TempFolder tmp;
    auto& s = start();
    ASSERT_TRUE(s.openDeviceWithRate("VARN Ex ASIO Driver 7", 0, 2822400));
    NerixDocument doc(makeDialogProject(tmp.dir, "High", 11289600));
    ProjectSettingComponent dialog;
    int stops = 0;
    dialog.onDeviceClosed = [&] { ++stops; };
    dialog.setDocument(&s, &doc);
    // The chooser falls back to "---", which closes the device; OK stays off.
    ASSERT_TRUE(pumpUntil([&] { return s.getCurrentDevice() == nullptr; }));
    EXPECT_FALSE(dialog.okButton.isEnabled());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(dialog.panel.getDeviceBox().getText(), "---");
}

TEST_F(ProjectDialogsTest, SaveAsChecksTheTargetAndKeepsTheOldProject) {
    TempFolder tmp;
    const juce::String path = makeDialogProject(tmp.dir, "Proj", 2822400);
    NerixDocument doc(path);
    SaveAsComponent dialog;
    ASSERT_TRUE(dialog.setDocument(&doc));
    EXPECT_EQ(dialog.nameField.getText(), "Proj");
    EXPECT_TRUE(dialog.okButton.isEnabled());
    dialog.nameField.setText({}, false);
    dialog.textEditorTextChanged(dialog.nameField);
    EXPECT_FALSE(dialog.okButton.isEnabled());
    dialog.nameField.insertTextAtCaret("Re\\na*med/");
    EXPECT_EQ(dialog.nameField.getText(), "Renamed");

    const juce::File folder = juce::File(path).getParentDirectory();
    // A folder of that name: refused with a message.
    ASSERT_TRUE(folder.getChildFile("Clash.lxprj").createDirectory());
    dialog.nameField.setText("Clash", false);
    script<SaveAsComponent>([](SaveAsComponent&, juce::DocumentWindow&) {});
    EXPECT_FALSE(dialog.confirmTarget());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Cannot create an output file.")) << messages[0];

    // The project's own name: the file exists, so the question comes.
    dialog.nameField.setText("Proj", false);
    EXPECT_FALSE(dialog.confirmTarget());
    script<SaveAsComponent>([](SaveAsComponent&, juce::DocumentWindow&) {}, true);
    EXPECT_TRUE(dialog.confirmTarget());
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[2], "A files with the same name already exists.|Would you like to overwrite it?");

    // A new name: the file takes it in the same folder; the old one stays.
    dialog.nameField.setText("Renamed", false);
    script<SaveAsComponent>([](SaveAsComponent& d, juce::DocumentWindow& w) {
        saveProjectDialogShot(w, "save-as");
        d.buttonClicked(&d.okButton);
    });
    showModalDialog("Save Project As", &dialog, &dialog, juce::Colour(kDialogBackground), false);
    EXPECT_EQ(doc.getFilePath(), folder.getChildFile("Renamed.lxprj").getFullPathName());
    EXPECT_TRUE(juce::File(doc.getFilePath()).existsAsFile());
    EXPECT_TRUE(juce::File(path).existsAsFile());
}

TEST_F(ProjectDialogsTest, RecentTableSortsNaturallyAndKeepsItsOrder) {
    TempFolder tmp;
    const juce::StringArray recent{makeDialogProject(tmp.dir, "Take 10", 11289600, 8),
                                   makeDialogProject(tmp.dir, "Take 2", 2822400, 2),
                                   makeDialogProject(tmp.dir, "take 1", 5644800, 4),
                                   makeDialogProject(tmp.dir, "Open", 2822400),
                                   tmp.dir.getChildFile("gone.lxprj").getFullPathName(),
                                   tmp.dir.getFullPathName()};
    auto& p = Preference::getInstance();
    p.deleteKey(Preference::kRecentTableSortColumn);
    p.deleteKey(Preference::kRecentTableSortForward);
    auto column = [](RecentProjectTable& t, int id) {
        juce::StringArray out;
        for (int r = 0; r < t.getNumRows(); ++r) out.add(t.getCellText(r, id));
        return out;
    };
    {
        RecentProjectTable table(nullptr, &p);
        table.setSize(700, 216);
        table.loadRecentProjects(recent, recent[3]);
        EXPECT_EQ(column(table, RecentProjectTable::nameColumn), juce::StringArray("take 1", "Take 2", "Take 10"));
        table.sortOrderChanged(RecentProjectTable::rateColumn, true);
        EXPECT_EQ(column(table, RecentProjectTable::rateColumn),
                  juce::StringArray("2,822,400", "5,644,800", "11,289,600"));
        EXPECT_EQ(table.getSelectedRow(), -1);
        // The user clicks the header: descending by rate.
        table.getListBox().getHeader().setSortColumnId(RecentProjectTable::rateColumn, false);
    }
    EXPECT_EQ(p.getInt(Preference::kRecentTableSortColumn, 0), 2);
    EXPECT_EQ(p.getInt(Preference::kRecentTableSortForward, 1), 0);
    RecentProjectTable again(nullptr, &p);
    again.loadRecentProjects(recent, {});
    EXPECT_EQ(column(again, RecentProjectTable::rateColumn),
              juce::StringArray("11,289,600", "5,644,800", "2,822,400", "2,822,400"));
    again.getListBox().selectRow(1);
    EXPECT_EQ(again.getSelectedProjectPath(), recent[2]);
}

// Every header text fits its column in the launcher's 700-pixel table ("Number
// of Tracks" was cut to "Number o...").
TEST_F(ProjectDialogsTest, RecentTableHeaderTextsFitTheirColumns) {
    RecentProjectTable table(nullptr, nullptr);
    table.setSize(700, 216);
    auto& header = table.getListBox().getHeader();
    for (int id : {RecentProjectTable::nameColumn, RecentProjectTable::rateColumn, RecentProjectTable::tracksColumn,
                   RecentProjectTable::dateColumn}) {
        SCOPED_TRACE(header.getColumnName(id));
        // The header draws in a bold font of half its height, 4 pixels in
        // from each side and the sort mark's 14 pixels.
        const int needed = juce::Font(14.0f, juce::Font::bold).getStringWidth(header.getColumnName(id)) + 8;
        EXPECT_GE(header.getColumnWidth(id), needed);
    }
    EXPECT_LE(header.getTotalWidth(), 700);
}

// The launcher inside the main component, as the commands open it.
class QuickLauncherTest : public ProjectDialogsTest {
protected:
    void SetUp() override {
        ProjectDialogsTest::SetUp();
        if (IsSkipped()) return;
        auto& p = Preference::getInstance();
        p.setString(Preference::kAudioDevice, k2ch);
        p.setString(Preference::kAudioSampleRate, "2822400");
        p.setString(Preference::kWorkingDirectory, tmp.dir.getFullPathName());
        devices_ = std::make_unique<juce::AudioDeviceManager>();
        auto asio = std::make_unique<ASIOAudioIODeviceType>();
        asio->scanForDevices();
        devices_->addAudioDeviceType(std::move(asio));
        recent = std::make_unique<RecentFiles>("history", tmp.dir);
        main = std::make_unique<NerixComponent>(nullptr, nullptr, recent.get());
        suite_test::pumpUntil([&] { return !main->isStartingUp(); });
        main->handlePendingRequests();  // the start-up's launcher request, met before there are device settings
        main->setAudioDeviceManager(devices_.get());
    }
    void TearDown() override {
        main.reset();
        recent.reset();
        ProjectDialogsTest::TearDown();
    }
    TempFolder tmp;
    std::unique_ptr<RecentFiles> recent;
    std::unique_ptr<NerixComponent> main;
};

TEST_F(QuickLauncherTest, NewProjectOpensInRecordModeAndCancelRestoresTheDevice) {
    auto* s = main->getAudioSetting();
    ASSERT_NE(s->getCurrentDevice(), nullptr) << "the stored device opened at start";

    // Cancel after changing the rate puts the device back.
    script<QuickLauncherComponent>([](QuickLauncherComponent& l, juce::DocumentWindow& w) {
        EXPECT_EQ(l.getCurrentTabIndex(), 0);
        l.newTab->panel.getSampleRateBox().setText("5,644,800 Hz", juce::sendNotificationSync);
        EXPECT_EQ(l.getAudioSetting()->getCurrentDevice()->getCurrentSampleRate(), 5644800.0);
        // Escape and the close button leave it open.
        w.closeButtonPressed();
        EXPECT_TRUE(w.isVisible());
        l.buttonClicked(&l.cancelButton);
    });
    EXPECT_TRUE(main->showQuickLauncher(0, true)) << "Cancel: still no project";
    EXPECT_EQ(s->getCurrentDevice()->getCurrentSampleRate(), 2822400.0);
    EXPECT_EQ(main->getDocument(), nullptr);

    // New project: pictures of every tab, then OK on the first.
    int loadings = 0;
    setModalDialogScript([&](juce::DocumentWindow& w, juce::Component& content) {
        if (auto* l = dynamic_cast<QuickLauncherComponent*>(&content)) {
            EXPECT_TRUE(l->okButton.isEnabled());
            saveProjectDialogShot(w, "quick-launcher-new");
            saveProjectDialogShot(l->newTab->panel, "audio-setting-panel");
            l->tabs.setCurrentTabIndex(1);
            EXPECT_FALSE(l->okButton.isEnabled()) << "no audio file yet";
            l->tabs.setCurrentTabIndex(0);
            l->newTab->panel.getProjectNameEditor().setText("Session A", false);
            l->newTab->updateOkButton();
            l->performOk();
        } else if (dynamic_cast<SetDocumentComponent*>(&content) != nullptr) {
            ++loadings;
            saveProjectDialogShot(w, "loading");
        } else if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) {
            messages.add(box->titleLabel.getText());
            box->buttonClicked(&box->okButton);
        }
    });
    EXPECT_FALSE(main->showQuickLauncher(0, true));
    EXPECT_EQ(loadings, 1);
    EXPECT_TRUE(messages.isEmpty()) << messages.joinIntoString("\n");
    ASSERT_NE(main->getDocument(), nullptr);
    EXPECT_TRUE(tmp.dir.getChildFile("Session A").isDirectory());
    EXPECT_FALSE(main->getDocument()->isRecorded()) << "ready to record";
    EXPECT_EQ(main->getDocument()->getAudioDeviceName(), k2ch);
    EXPECT_EQ(main->getDocument()->getAudioDeviceFS(), 2822400);
    EXPECT_EQ(Preference::getInstance().getString(Preference::kAudioDevice, {}), k2ch);
}

// A location no file can be made in (here one even the administrator
// cannot write): OK stays off, the launcher says why under the location, and
// a project made anyway is refused with a message instead of being opened
// unsaved and armed to record.
TEST_F(QuickLauncherTest, ANewProjectInAFolderThatCannotBeWrittenIsNotOpened) {
    const juce::File unwritable("/proc/1");
    ASSERT_TRUE(unwritable.isDirectory());
    Preference::getInstance().setString(Preference::kWorkingDirectory, unwritable.getFullPathName());
    bool checked = false;
    setModalDialogScript([&](juce::DocumentWindow& w, juce::Component& content) {
        if (auto* l = dynamic_cast<QuickLauncherComponent*>(&content)) {
            l->newTab->activate();  // reads the location from the preference
            EXPECT_EQ(l->newTab->panel.getWorkingDirectory(), unwritable.getFullPathName());
            EXPECT_FALSE(l->okButton.isEnabled());
            auto& said = l->newTab->panel.getLocationProblemLabel();
            EXPECT_TRUE(said.isVisible());
            EXPECT_EQ(said.getText(), "This directory is write protected.");
            saveProjectDialogShot(w, "quick-launcher-unwritable");
            EXPECT_EQ(l->newTab->createDocument(), nullptr);
            checked = true;
            l->buttonClicked(&l->cancelButton);
        } else if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) {
            messages.add(box->titleLabel.getText() + "|" + box->messageLabel.getText());
            box->buttonClicked(&box->okButton);
        }
    });
    EXPECT_TRUE(main->showQuickLauncher(0, true));
    EXPECT_TRUE(checked);
    EXPECT_TRUE(messages.contains("Unable to create a project|This directory is write protected."))
        << messages.joinIntoString("\n");
    EXPECT_EQ(main->getDocument(), nullptr);
}

TEST_F(QuickLauncherTest, OkThatMakesNoProjectKeepsTheOpenOne) {
    const juce::String open = makeDialogProject(tmp.dir, "Keep", 2822400, 2, 0, true);
    script<QuickLauncherComponent>([](QuickLauncherComponent&, juce::DocumentWindow&) {});
    ASSERT_TRUE(main->openProject(open));
    ASSERT_TRUE(messages.isEmpty()) << messages.joinIntoString("\n");
    int launcherRuns = 0;
    script<QuickLauncherComponent>([&](QuickLauncherComponent& l, juce::DocumentWindow&) {
        ++launcherRuns;
        for (const char* name : {".", "..", "a/b", "..\\up"}) {
            l.newTab->panel.getProjectNameEditor().setText(name, false);
            l.performOk();  // refused: the launcher stays
        }
        l.buttonClicked(&l.cancelButton);
    });
    EXPECT_FALSE(main->showQuickLauncher(0, false));
    EXPECT_EQ(launcherRuns, 1);
    EXPECT_EQ(messages.size(), 4);
    EXPECT_FALSE(tmp.dir.getChildFile("ab").exists());
    EXPECT_FALSE(tmp.dir.getChildFile("..up").exists());
    ASSERT_NE(main->getDocument(), nullptr);
    EXPECT_EQ(main->getDocument()->getFilePath(), open);
}

// A project's device goes through the device settings: a driver outside
// the allowed list is never opened for it. Closing a project keeps the
// device, and a project naming no complete setup runs on the device open.
TEST_F(QuickLauncherTest, AProjectsDeviceOpensOnlyThroughTheDeviceSettings) {
    auto* setting = main->getAudioSetting();
    ASSERT_NE(setting->getCurrentDevice(), nullptr);
    juce::StringArray shown;
    setModalDialogScript([&](juce::DocumentWindow&, juce::Component& content) {
        if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) {
            shown.add(box->titleLabel.getText());
            box->buttonClicked(&box->cancelButton);
        }
    });
    ASSERT_TRUE(setting->openDeviceWithRate(k2ch, 32768, 5644800));
    const juce::String first = makeDialogProject(tmp.dir, "First", 2822400, 2, 0, true);
    ASSERT_TRUE(main->openProject(first));
    main->handlePendingRequests();
    ASSERT_NE(setting->getCurrentDevice(), nullptr);
    EXPECT_EQ(setting->getCurrentDevice()->getCurrentSampleRate(), 5644800.0) << "no setup of its own: the open device";
    main->closeDocument();
    ASSERT_NE(setting->getCurrentDevice(), nullptr) << "closing a project keeps the device";
    EXPECT_EQ(setting->getCurrentDeviceName(), k2ch);
    const juce::String second = makeDialogProject(tmp.dir, "Second", 2822400, 2, 0, true);
    ASSERT_TRUE(main->openProject(second));
    main->handlePendingRequests();
    EXPECT_EQ(setting->getCurrentDeviceName(), k2ch) << "the device open now, not none";
    EXPECT_TRUE(shown.isEmpty()) << shown.joinIntoString("\n");

    // "Lumivex Loopback" exists but is not an allowed driver.
    NerixDocument foreign;
    ASSERT_TRUE(foreign.create(tmp.dir.getFullPathName(), "Foreign", "DSD", 2, "Lumivex Loopback", 32768, 2822400));
    ASSERT_TRUE(foreign.save());
    ASSERT_TRUE(main->openProject(foreign.getFilePath()));
    EXPECT_EQ(setting->getCurrentDeviceName(), k2ch) << "refused: nothing changed";
    main->handlePendingRequests();
    EXPECT_EQ(shown, juce::StringArray("Unable to open the audio device."));
    EXPECT_EQ(setting->getCurrentDevice(), nullptr) << "the question closed the device through the settings";
}

// The open project, never recorded, goes first: the new one of the same
// name and place keeps its folder and file.
TEST_F(QuickLauncherTest, ANewProjectMayTakeTheNameOfTheUnrecordedOneOpen) {
    auto makeNamed = [&] {
        setModalDialogScript([&](juce::DocumentWindow&, juce::Component& content) {
            if (auto* l = dynamic_cast<QuickLauncherComponent*>(&content)) {
                l->newTab->panel.getProjectNameEditor().setText("Same", false);
                l->newTab->updateOkButton();
                l->performOk();
                if (l->isShowing()) l->buttonClicked(&l->cancelButton);
            } else if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) {
                box->buttonClicked(&box->okButton);
            }
        });
        main->showQuickLauncher(0, false);
    };
    makeNamed();
    ASSERT_NE(main->getDocument(), nullptr);
    makeNamed();
    ASSERT_NE(main->getDocument(), nullptr);
    EXPECT_TRUE(tmp.dir.getChildFile("Same").isDirectory());
    EXPECT_TRUE(juce::File(main->getDocument()->getFilePath()).existsAsFile());
}

TEST_F(QuickLauncherTest, RecentTabAndOtherProjectsOpenProjects) {
    const juce::String first = makeDialogProject(tmp.dir, "First", 2822400, 2, 0, true);
    const juce::String second = makeDialogProject(tmp.dir, "Second", 5644800, 2, 0, true);
    recent->add(first);
    recent->add(second);
    script<QuickLauncherComponent>([](QuickLauncherComponent& l, juce::DocumentWindow& w) {
        EXPECT_EQ(l.getCurrentTabIndex(), 2);
        EXPECT_FALSE(l.okButton.isEnabled()) << "nothing selected";
        ASSERT_EQ(l.recentTab->table.getNumRows(), 2);
        l.recentTab->table.getListBox().selectRow(1);
        EXPECT_TRUE(l.okButton.isEnabled());
        saveProjectDialogShot(w, "quick-launcher-recent");
        l.performOk();
    });
    main->performCommand(CommandIds::openProject);
    ASSERT_NE(main->getDocument(), nullptr);
    EXPECT_EQ(main->getDocument()->getFilePath(), second);

    // "Other Projects" asks for a file once; the open project is not listed.
    int asked = 0;
    NerixComponent::setFileChooser([&](const juce::String&, const juce::String& pattern) {
        ++asked;
        EXPECT_EQ(pattern, "*.lxprj");
        return first;
    });
    script<QuickLauncherComponent>([](QuickLauncherComponent& l, juce::DocumentWindow&) {
        EXPECT_EQ(l.recentTab->table.getNumRows(), 1);
        l.recentTab->otherButton.triggerClick();
    });
    EXPECT_FALSE(main->showQuickLauncher(2, true));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(main->getDocument()->getFilePath(), first);
}

TEST_F(QuickLauncherTest, AudioFileTabTakesRateAndNameFromTheFile) {
    // A short two-channel DSD file at 5644800 Hz, named with two dots.
    const juce::File source = tmp.dir.getChildFile("Take 1.2.dsf");
    {
        std::vector<uint8_t> data(5644800 / 8 / 20, 0x69);
        std::unique_ptr<CAudioFileWriteBase> w(
            CimaroFileUtil::CreateAudioFileWriteObject(source.getFullPathName().toRawUTF8(), "dsf", 5644800, 1, 2, 0));
        ASSERT_NE(w, nullptr);
        uint8_t* p[2] = {data.data(), data.data()};
        ASSERT_EQ(w->WriteDsd(p, uint32_t(data.size() * 8)), data.size() * 8);
        ASSERT_EQ(w->Close(), 0);
    }
    setModalDialogScript([&](juce::DocumentWindow& w, juce::Component& content) {
        auto* l = dynamic_cast<QuickLauncherComponent*>(&content);
        if (l == nullptr) return;  // the progress and "Loading" dialogs close themselves
        auto& tab = *l->audioFileTab;
        EXPECT_FALSE(l->okButton.isEnabled());
        ASSERT_TRUE(tab.fileField.setPath(source.getFullPathName()));
        ASSERT_TRUE(pumpUntil([&] { return tab.hasSource(); }));
        EXPECT_EQ(tab.panel.getProjectNameEditor().getText(), "Take 1.2");
        EXPECT_EQ(l->getAudioSetting()->getCurrentDevice()->getCurrentSampleRate(), 5644800.0);
        EXPECT_EQ(tab.rateValue.getText(), "5,644,800 Hz");
        EXPECT_EQ(tab.tracksValue.getText(), "2 tracks");
        EXPECT_TRUE(l->okButton.isEnabled());
        saveProjectDialogShot(w, "quick-launcher-audio-file");
        l->performOk();
    });
    EXPECT_FALSE(main->showQuickLauncher(1, true));
    ASSERT_NE(main->getDocument(), nullptr);
    EXPECT_TRUE(main->getDocument()->isRecorded());
    EXPECT_EQ(main->getDocument()->getProjectName(), "Take 1.2");
    EXPECT_EQ(main->getDocument()->getAudioDeviceFS(), 5644800);
    EXPECT_TRUE(main->getDocument()->trackFilesExist());
}

// The component's own request flags, each from where it is set: the end of
// the start-up phase opens the launcher on its first tab, a change of the
// device manager (the driver's reset request) rebuilds the device lists, and
// a project whose device cannot be opened closes the device and asks whether
// to change the project's settings, which OK opens.
TEST_F(QuickLauncherTest, RequestFlagsOpenTheLauncherRebuildTheListsAndAskAboutTheDevice) {
    auto* setting = main->getAudioSetting();
    ASSERT_NE(setting->getCurrentDevice(), nullptr);
    Counter lists;
    setting->addListener(&lists);
    juce::StringArray shown;
    setModalDialogScript([&](juce::DocumentWindow& w, juce::Component& content) {
        if (auto* l = dynamic_cast<QuickLauncherComponent*>(&content)) {
            shown.add("launcher on tab " + juce::String(l->getCurrentTabIndex()));
            l->buttonClicked(&l->cancelButton);
        } else if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) {
            shown.add(box->titleLabel.getText() + "|" + box->messageLabel.getText());
            box->buttonClicked(&box->okButton);
        } else if (dynamic_cast<ProjectSettingComponent*>(&content) != nullptr) {
            shown.add("project settings");
            w.closeButtonPressed();
        }
    });
    NerixDocument gone;
    ASSERT_TRUE(gone.create(tmp.dir.getFullPathName(), "Gone", "DSD", 2, "VARN Ex ASIO Driver Missing", 32768, 2822400));
    ASSERT_TRUE(gone.save());

    struct Row {
        const char* name;
        std::function<void()> set;
        std::function<bool()> done;
        juce::StringArray shown;
    };
    const Row rows[] = {
        {"1: start-up with the launcher asked for", [&] { main->startupTimerFired(true); },
         [&] { return shown.size() > 0; }, {"launcher on tab 0"}},
        {"no flag: start-up after a project came", [&] { main->startupTimerFired(false); }, [] { return true; }, {}},
        {"2: the driver asks for a reset", [&] { ASSERT_TRUE(control_->requestReset()); },
         [&] { return lists.lists > 0; }, {}},
        {"0x40: the project's device does not open", [&] { ASSERT_TRUE(main->openProject(gone.getFilePath())); },
         [&] { return shown.size() >= 2; },
         // The driver's reason comes before the question.
         {"Unable to open the audio device.|VARN Ex ASIO Driver Missing cannot be opened: No such device: VARN Ex ASIO "
          "Driver Missing\nDo you want to change the project setting?",
          "project settings"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        shown.clear();
        lists.lists = 0;
        row.set();
        EXPECT_TRUE(pumpUntil(row.done));
        main->handlePendingRequests();
        EXPECT_EQ(shown, row.shown) << shown.joinIntoString("\n");
    }
    // The question closed the device it could not use.
    EXPECT_EQ(setting->getCurrentDevice(), nullptr);
    ASSERT_NE(main->getDocument(), nullptr);
    EXPECT_EQ(main->getDocument()->getFilePath(), gone.getFilePath());
    setting->removeListener(&lists);
}

// While the launcher is open the engine meters the device's inputs and the
// meters follow the new project's track count; OK replaces the project with
// the engine's processing off, and the new project's tracks take the DC
// offset its driver family records with.
TEST_F(QuickLauncherTest, LauncherMetersTheInputsAndOkRunsWithProcessingOff) {
    auto& transport = main->getTransportManager();
    main->getPreferenceComponent().committed.hideDcOffset = true;
    Preference::getInstance().setString(Preference::kAudioDevice, "VARN Ex ASIO Driver 7");
    main->setAudioDeviceManager(devices_.get());  // the stored Ex driver opens
    ASSERT_EQ(main->getAudioSetting()->getCurrentDeviceName(), "VARN Ex ASIO Driver 7");
    bool processingWhileLoading = true;
    int metersBefore = -1, metersAfter = -1;
    setModalDialogScript([&](juce::DocumentWindow&, juce::Component& content) {
        if (auto* l = dynamic_cast<QuickLauncherComponent*>(&content)) {
            EXPECT_TRUE(transport.isMeteringInputs());
            metersBefore = main->getMeterTrackCount();
            // Six tracks chosen in the panel (the loopback offers two inputs only).
            auto& box = l->newTab->panel.getTrackCountBox();
            box.addItem("6 TRACKS", 3);
            box.setSelectedId(3, juce::sendNotificationSync);
            metersAfter = main->getMeterTrackCount();
            box.setSelectedId(1, juce::sendNotificationSync);
            l->performOk();
        } else if (dynamic_cast<SetDocumentComponent*>(&content) != nullptr) {
            processingWhileLoading = transport.isProcessingEnabled();
        } else if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) {
            messages.add(box->titleLabel.getText());
            box->buttonClicked(&box->okButton);
        }
    });
    EXPECT_FALSE(main->showQuickLauncher(0, true));
    EXPECT_EQ(metersBefore, 2) << "one meter per active input";
    EXPECT_EQ(metersAfter, 6);
    EXPECT_FALSE(processingWhileLoading);
    EXPECT_TRUE(transport.isProcessingEnabled());
    EXPECT_FALSE(transport.isMeteringInputs());
    ASSERT_NE(main->getDocument(), nullptr);
    EXPECT_FALSE(main->getDocument()->isRecorded());
    EXPECT_EQ(main->getMeterTrackCount(), 2) << "the project's tracks again";
    EXPECT_TRUE(messages.isEmpty()) << messages.joinIntoString("\n");
    for (int track = 0; track < 2; ++track) {
        auto* pane = main->getTrackView().getPane(track);
        ASSERT_TRUE(pane != nullptr && pane->thumbnail != nullptr);
        EXPECT_NEAR(pane->thumbnail->getVerticalOffset(), 0.02121, 1e-6) << track;
    }
    main->closeDocument();
}

// The launcher offers the number of tracks of the last new project again,
// as it keeps the rate and buffer, where the device has inputs for them.
TEST_F(QuickLauncherTest, TheNewProjectTabOffersTheLastNumberOfTracksAgain) {
    SimAsioConfig eight;
    eight.inputs = eight.outputs = 8;
    registerDrivers(eight, {"VARN Ex ASIO Driver 7", k2ch});
    Preference::getInstance().setString(Preference::kAudioDevice, "VARN Ex ASIO Driver 7");
    main->setAudioDeviceManager(devices_.get());
    ASSERT_EQ(main->getAudioSetting()->getCurrentDeviceName(), "VARN Ex ASIO Driver 7");
    std::vector<int> offered;
    setModalDialogScript([&](juce::DocumentWindow&, juce::Component& content) {
        if (auto* l = dynamic_cast<QuickLauncherComponent*>(&content)) {
            auto& box = l->newTab->panel.getTrackCountBox();
            pumpUntil([&] { return box.getNumItems() > 0; });
            offered.push_back(box.getSelectedId() * 2);
            if (offered.size() == 1) {
                box.setSelectedId(3, juce::sendNotificationSync);
                l->newTab->panel.getProjectNameEditor().setText("Six", false);
                l->newTab->updateOkButton();
                l->performOk();
            } else {
                l->buttonClicked(&l->cancelButton);
            }
        } else if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) {
            messages.add(box->titleLabel.getText());
            box->buttonClicked(&box->okButton);
        }
    });
    EXPECT_FALSE(main->showQuickLauncher(0, true));
    ASSERT_NE(main->getDocument(), nullptr);
    EXPECT_EQ(main->getDocument()->getNumberOfTracks(), 6);
    main->closeDocument();
    main->showQuickLauncher(0, true);
    ASSERT_EQ(offered, std::vector<int>({2, 6}));
    EXPECT_TRUE(messages.isEmpty()) << messages.joinIntoString("\n");
}

// The new-project tab offers a name no folder in the location carries yet,
// follows the location while the name is still the offered one, and keeps
// a name the user typed.
TEST_F(QuickLauncherTest, TheNewProjectTabOffersAFreeName) {
    ASSERT_TRUE(tmp.dir.getChildFile("New Project").createDirectory());
    ASSERT_TRUE(tmp.dir.getChildFile("New Project 2").create());  // a file of that name counts too
    const TempFolder other;
    juce::StringArray offered;
    setModalDialogScript([&](juce::DocumentWindow&, juce::Component& content) {
        if (auto* l = dynamic_cast<QuickLauncherComponent*>(&content)) {
            auto& name = l->newTab->panel.getProjectNameEditor();
            offered.add(name.getText());
            Preference::getInstance().setString(Preference::kWorkingDirectory, other.dir.getFullPathName());
            l->newTab->activate();  // the location reloaded: "New Project" is free there
            offered.add(name.getText());
            name.setText("Mine", true);
            Preference::getInstance().setString(Preference::kWorkingDirectory, tmp.dir.getFullPathName());
            l->newTab->activate();
            offered.add(name.getText());
            l->buttonClicked(&l->cancelButton);
        }
    });
    main->showQuickLauncher(0, true);
    EXPECT_EQ(offered, juce::StringArray({"New Project 3", "New Project", "Mine"}));
    EXPECT_EQ(QLNewComponent::freeProjectName(tmp.dir.getFullPathName()), "New Project 3");
}

TEST(QuickLauncherFormat, TheAudioFormatNameFollowsTheDeviceRate) {
    // No device reads as rate 0.
    const std::pair<int, const char*> cases[] = {{0, "PCM"}, {44100, "PCM"}, {2822399, "PCM"},
                                                 {2822400, "DSD"}, {5644800, "DSD"}, {11289600, "DSD"}};
    for (const auto& [rate, name] : cases) EXPECT_EQ(QLNewComponent::getAudioFormatName(rate), name) << rate;
}

// A project handed over (a second start, the file manager) while the
// launcher is open waits for it and opens once it has closed.
TEST_F(QuickLauncherTest, AProjectHandedOverWhileTheLauncherIsOpenOpensOnceItCloses) {
    const juce::String handed = makeDialogProject(tmp.dir, "Handed", 2822400, 2, 0, true);
    bool waited = false;
    script<QuickLauncherComponent>([&](QuickLauncherComponent& l, juce::DocumentWindow&) {
        main->openProjectWhenFree(handed);
        suite_test::pumpFor(std::chrono::milliseconds(300));  // the display timer runs meanwhile
        waited = main->getDocument() == nullptr && main->getProjectWaitingToOpen() == handed;
        l.buttonClicked(&l.cancelButton);
    });
    main->showQuickLauncher(0, true);
    EXPECT_TRUE(waited) << "opened under the launcher, or dropped";
    ASSERT_TRUE(pumpUntil([&] { return main->getDocument() != nullptr; }));
    EXPECT_EQ(main->getDocument()->getFilePath(), handed);
    EXPECT_TRUE(main->getProjectWaitingToOpen().isEmpty());
    EXPECT_TRUE(messages.isEmpty()) << messages.joinIntoString("\n");
}

// Project Settings leave nothing behind when they close: a device change
// after the project they showed was closed reached a dialog that still
// listened to the device settings and still held that project (a use after
// free the sanitizer reports, and a crash in the program once its memory
// was reused).
TEST_F(QuickLauncherTest, ProjectSettingsLeaveNoListenerHoldingAClosedProject) {
    auto* setting = main->getAudioSetting();
    const int listenersBefore = setting->getNumListeners();
    const juce::String first = makeDialogProject(tmp.dir, "First", 2822400, 2, 0, true);
    const juce::String second = makeDialogProject(tmp.dir, "Second", 2822400, 8, 0, true);
    int runs = 0;
    script<ProjectSettingComponent>([&](ProjectSettingComponent& d, juce::DocumentWindow&) {
        ++runs;
        EXPECT_GT(setting->getNumListeners(), listenersBefore) << "the dialog's panel listens while it is open";
        d.buttonClicked(&d.cancelButton);
    });
    ASSERT_TRUE(main->openProject(first));
    main->performCommand(CommandIds::projectSettings);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(setting->getNumListeners(), listenersBefore);
    ASSERT_TRUE(main->openProject(second));  // the first project's document is gone
    // What a lost device brings: the lists rebuilt and the panels told.
    setting->rebuildDeviceLists();
    setting->setAwaitedDevice(k2ch);
    setting->setAwaitedDevice({});
    main->performCommand(CommandIds::projectSettings);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(setting->getNumListeners(), listenersBefore);
    EXPECT_TRUE(messages.isEmpty()) << messages.joinIntoString("\n");
}

// The device lost while the launcher is open (its driver is gone, as when
// the device daemon ends): the launcher names the device it waits for and
// why, offers nothing to confirm, and when the device is back its lists
// follow it again and OK comes back. With no driver at all it says so.
TEST_F(QuickLauncherTest, TheLauncherFollowsADeviceThatIsLostAndComesBack) {
    auto* setting = main->getAudioSetting();
    ASSERT_TRUE(setting->hasOpenDevice());
    struct Seen {
        bool ok = false;
        juce::String device, problem;
        juce::StringArray tracks;
    };
    std::vector<Seen> seen;
    setModalDialogScript([&](juce::DocumentWindow& w, juce::Component& content) {
        auto* l = dynamic_cast<QuickLauncherComponent*>(&content);
        if (l == nullptr) return;
        auto& panel = l->newTab->panel;
        auto look = [&] {
            seen.push_back({l->okButton.isEnabled(), panel.getDeviceBox().getText(),
                            panel.getDeviceProblemLabel().isVisible() ? panel.getDeviceProblemLabel().getText()
                                                                      : juce::String(),
                            items(panel.getTrackCountBox())});
        };
        look();
        // The driver goes: its class is no longer registered, and the reset
        // it asks for reopens nothing.
        module_->unregisterServer();
        ASSERT_TRUE(control_->requestReset());
        // At once the device reads as stopped; the studio then notes it lost
        // and waits for it.
        EXPECT_TRUE(pumpUntil([&] {
            return !l->okButton.isEnabled() && panel.getDeviceProblemLabel().getText().contains("opens it again");
        }));
        look();
        saveProjectDialogShot(w, "quick-launcher-device-lost");
        ASSERT_EQ(module_->registerServer(), com::S_OK);
        EXPECT_TRUE(pumpUntil([&] { return l->okButton.isEnabled(); }));
        look();
        l->buttonClicked(&l->cancelButton);
    });
    main->showQuickLauncher(0, true);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].ok);
    EXPECT_EQ(seen[0].device, k2ch);
    EXPECT_EQ(seen[0].tracks, juce::StringArray("2 tracks"));
    EXPECT_FALSE(seen[1].ok);
    EXPECT_EQ(seen[1].device, k2ch) << "the device waited for";
    EXPECT_TRUE(seen[1].problem.startsWith(juce::String(k2ch) + " is not available (")) << seen[1].problem;
    EXPECT_TRUE(seen[1].problem.endsWith("The studio opens it again as soon as it is back.")) << seen[1].problem;
    EXPECT_TRUE(seen[2].ok);
    EXPECT_EQ(seen[2].device, k2ch);
    EXPECT_EQ(seen[2].tracks, juce::StringArray("2 tracks")) << "the lists follow the device again";
    EXPECT_TRUE(seen[2].problem.isEmpty()) << seen[2].problem;
    EXPECT_TRUE(setting->hasOpenDevice());

    // No driver the studio may use: "---", and why.
    registerDrivers({}, {"Lumivex Loopback"});
    main->setAudioDeviceManager(nullptr);
    devices_ = std::make_unique<juce::AudioDeviceManager>();
    auto asio = std::make_unique<ASIOAudioIODeviceType>();
    asio->scanForDevices();
    devices_->addAudioDeviceType(std::move(asio));
    main->setAudioDeviceManager(devices_.get());
    seen.clear();
    setModalDialogScript([&](juce::DocumentWindow& w, juce::Component& content) {
        if (auto* l = dynamic_cast<QuickLauncherComponent*>(&content)) {
            auto& panel = l->newTab->panel;
            seen.push_back({l->okButton.isEnabled(), panel.getDeviceBox().getText(),
                            panel.getDeviceProblemLabel().isVisible() ? panel.getDeviceProblemLabel().getText()
                                                                      : juce::String(),
                            {}});
            saveProjectDialogShot(w, "quick-launcher-no-driver");
            l->buttonClicked(&l->cancelButton);
        }
    });
    main->showQuickLauncher(0, true);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].ok);
    EXPECT_EQ(seen[0].device, "---");
    EXPECT_EQ(seen[0].problem, "No audio device: no ASIO driver the studio can use is installed.");
}
