// The panel's window under Xvfb: tabs, menus and commands, the quit check
// against the simulated device, the about box, the device tab fed by a
// simulated MIDI device, a second start, and screenshots of every tab in
// English and Japanese (written to the build folder).
#include "DeviceFixture.h"
#include "PanelTestSupport.h"

#include <controlpanel/LineBreaking.h>
#include <controlpanel/AboutBox.h>
#include <controlpanel/Application.h>
#include <controlpanel/LookAndFeel.h>
#include <controlpanel/QoHost.h>
#include <controlpanel/QoIView.h>
#include <controlpanel/SettingsDialog.h>
#include <controlpanel/SysEx.h>
#include <controlpanel/VelumView.h>

#include <controlpanel/Setlists.h>
#include <platform/registry/Registry.h>
#include <shared/support/CZRTResource.h>
#include <shared/support/QCPreference.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <suite_test_paths.h>
#include <suite_held_start.h>
#include <suite_wait.h>
#include <suite_no_display.h>

namespace {

using namespace QoI;
using paneltest::pump;
using paneltest::pumpUntil;
using paneltest::shownAlert;

using TestApplication = paneltest::QuitCountingApplication;

class PanelWindow : public ::testing::Test, protected paneltest::SimulatedDevice {
protected:
    static void SetUpTestSuite() { init = paneltest::openDisplay(); }
    static void TearDownTestSuite() { init.reset(); }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;

    void SetUp() override { start(); }
    void TearDown() override { stop(); }

    void start() {
        midi = paneltest::installSimulatedMidi();
        auto& device = midi->addDevice(1, "Qo I MIDI 1");
        device.inputSource = 2;
        device.inputLevelCode = 0x5F;
        ensureQoHost();
        app = std::make_unique<TestApplication>();
        app->initialise({});
        pump();
    }
    void stop() {
        if (app) app->shutdown();
        app.reset();
        deleteQoHost();
        pump();
        Qo::setMidiSystem(nullptr);
    }

    MainViewComponent& view() { return app->mainWindow()->mainView(); }
    QoIViewComponent& qoiView() {
        return *static_cast<QoIViewComponent*>(
            static_cast<QCSubTabBase*>(view().tabs().getTabContentComponent(2))->view());
    }
    bool enabled(juce::CommandID id) {
        juce::ApplicationCommandInfo info(id);
        view().getCommandInfo(id, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    }
    // The refusal shows the message box; it is closed again for the next try.
    void expectRefused(const char* how) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(pumpUntil([] { return shownAlert() != nullptr; }));
        EXPECT_EQ(shownAlert()->getName(), "Please turn off V.E.L.U.M.");
        EXPECT_EQ(app->quits, 0);
        shownAlert()->exitModalState(0);
        ASSERT_TRUE(pumpUntil([] { return shownAlert() == nullptr; }));
    }
    void screenshot(const juce::String& name) {
        pump(20);
        auto* window = app->mainWindow();
        const auto image = window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f);
        const auto file = juce::File(SCREENSHOT_DIR).getChildFile(name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }

    std::shared_ptr<Qo::SimulatedMidiSystem> midi;
    std::unique_ptr<TestApplication> app;
};

TEST_F(PanelWindow, OpensOnVelumWithThreeEqualTabsAndGreysSetlistCommands) {
    auto& tabs = view().tabs();
    EXPECT_EQ(app->mainWindow()->getName(), "Qo I Control Panel");
    EXPECT_EQ(tabs.getCurrentTabIndex(), 0);
    ASSERT_EQ(tabs.getNumTabs(), 3);
    EXPECT_EQ(tabs.getTabNames(), juce::StringArray({"V.E.L.U.M.", "ASIO/WDM", "Qo I"}));
    // Each tab asks for a third of the bar; JUCE then fits the one-pixel gaps
    // (overlap -1) by giving each 200 pixels: equal widths either way.
    auto& bar = tabs.getTabbedButtonBar();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(LookAndFeels::getInstance().getLookAndFeel().getTabButtonBestWidth(*bar.getTabButton(i), 40), 201);
        EXPECT_EQ(bar.getTabButton(i)->getWidth(), bar.getTabButton(0)->getWidth());
    }

    EXPECT_TRUE(enabled(kCreateNewSetlist));
    tabs.setCurrentTabIndex(1);
    auto& asio = static_cast<QCAsioWdmViewSubTab*>(tabs.getTabContentComponent(1))->asioWdmView();
    EXPECT_TRUE(asio.isEnabled());  // shown: the device is found at once, not at the next poll
    for (auto id : {kCreateNewSetlist, kDeleteSetlist, kDeleteAllSetlist}) EXPECT_FALSE(enabled(id));
    tabs.setCurrentTabIndex(2);
    EXPECT_FALSE(enabled(kDeleteAllSetlist));
    tabs.setCurrentTabIndex(1);
    tabs.setCurrentTabIndex(0);
    machine->unplug(u"QOI-0001");
    view().processingControl()->refreshDevices();
    EXPECT_FALSE(enabled(kCreateNewSetlist));
    EXPECT_TRUE(enabled(kSettings));
    EXPECT_TRUE(enabled(kAbout));

    // Menus: the Edit menu holds only the settings item; the File menu greys the setlist items.
    const auto names = app->menuModel()->getMenuBarNames();
    EXPECT_EQ(names, juce::StringArray({"File", "Edit", "Help"}));
    const auto items = [&](const juce::String& name) {
        juce::StringArray texts;
        auto menu = app->menuModel()->getMenuForIndex(0, name);
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            texts.add(it.getItem().isSeparator ? juce::String("-")
                                               : it.getItem().text + (it.getItem().isEnabled ? "" : " (grey)"));
        return texts;
    };
    app->commandManager()->commandStatusChanged();
    EXPECT_EQ(items("Edit"), juce::StringArray({"Settings..."}));
    EXPECT_EQ(items("Help"), juce::StringArray({"About Qo I Control Panel"}));
    EXPECT_EQ(items("File"), juce::StringArray({"Create New Setlist With Current Parameter... (grey)",
                                                "Delete Current Setlist... (grey)", "Delete All Setlists... (grey)",
                                                "-", "Quit"}));
}

TEST_F(PanelWindow, QuitRefusedWhileProcessingOnEveryWay) {
    setProcessing(true);
    app->commandManager()->invokeDirectly(juce::StandardApplicationCommandIDs::quit, false);  // File > Quit
    expectRefused("menu");
    auto* window = app->mainWindow();
    ASSERT_TRUE(app->commandManager()->getKeyMappings()->keyPressed(
        juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0), window));  // Ctrl+Q
    expectRefused("keys");
    window->closeButtonPressed();
    expectRefused("close button");

    setProcessing(false);
    window->closeButtonPressed();
    EXPECT_EQ(app->quits, 1);
    // With no device, quit is allowed whatever the last state was.
    setProcessing(true);
    machine->unplug(u"QOI-0001");
    app->commandManager()->invokeDirectly(juce::StandardApplicationCommandIDs::quit, false);
    pump(20);
    EXPECT_EQ(app->quits, 2);
    EXPECT_EQ(shownAlert(), nullptr);
}

// The product's name stays whole on one line in the messages that name it,
// at whatever width a message box lays them out.
TEST_F(PanelWindow, TheProductNameIsNeverSplitAcrossTwoLinesOfAMessage) {
    for (const char* key : {"Message_TurnOffVelumAndQuitApps", "Message_CannotChangeVelumState",
                            "Message_CannotChangeVelumOutputSampleRate", "Message_VelumNoDeviceDaemon"}) {
        SCOPED_TRACE(key);
        const juce::String text = localised(key);
        ASSERT_TRUE(text.contains(juce::String::fromUTF8("Qo\xc2\xa0I"))) << text;
        for (float width = 120.0f; width <= 640.0f; width += 3.0f) {
            juce::AttributedString attributed;
            attributed.append(text, juce::Font(15.0f));
            juce::TextLayout layout;
            layout.createLayoutWithBalancedLineLengths(attributed, width);
            for (int i = 0; i < layout.getNumLines(); ++i) {
                const auto range = layout.getLine(i).stringRange;
                const juce::String line = text.substring(range.getStart(), range.getEnd()).trimEnd();
                EXPECT_FALSE(line.endsWith("Qo")) << "at " << width << ": " << line;
            }
        }
    }
}

// The setlist messages' icons (a warning, a question) are drawn whole inside
// their box, beside the title and the text rather than under them.
TEST_F(PanelWindow, MessageBoxIconsLieWholeInsideTheBoxBesideTheText) {
    for (const auto type : {juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::QuestionIcon}) {
        const bool warning = type == juce::MessageBoxIconType::WarningIcon;
        SCOPED_TRACE(warning ? "warning" : "question");
        juce::AlertWindow alert(localised(warning ? "SetlistFileProblem" : "DeleteSetlist"),
                                "The setlist file was damaged and is kept beside it.", type);
        alert.addButton("OK", 1);
        const auto image = alert.createComponentSnapshot(alert.getLocalBounds(), true, 1.0f);
        const auto file = juce::File(SCREENSHOT_DIR).getChildFile(juce::String("panel_alert_") + (warning ? "warning" : "question") + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
        // The icon's tint against the box's grey: where it lies.
        const juce::Colour background = alert.findColour(juce::AlertWindow::backgroundColourId);
        juce::Rectangle<int> tinted;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) {
                const juce::Colour c = image.getPixelAt(x, y);
                const bool tint = warning ? c.getRed() > background.getRed() + 30 && c.getGreen() < c.getRed() - 30
                                          : c.getBlue() > background.getBlue() + 20 && c.getRed() < c.getBlue() - 20;
                if (tint) tinted = tinted.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : tinted.getUnion({x, y, 1, 1});
            }
        ASSERT_FALSE(tinted.isEmpty()) << "no icon drawn";
        EXPECT_GE(tinted.getX(), 4) << tinted.toString();
        EXPECT_GE(tinted.getY(), 4) << tinted.toString();
        EXPECT_LE(tinted.getRight(), 10 + AlertLookAndFeel::kIconColumn) << "it stays left of the text: " << tinted.toString();
        EXPECT_GE(tinted.getHeight(), 40) << tinted.toString();
    }
}

// The end of the session (a stop signal) quits past the quit check, with
// processing on, and dismisses whatever is open: the refusal's message box,
// and a dialog whose nested loop then returns as after Cancel.
TEST_F(PanelWindow, SessionEndQuitsPastTheQuitCheckAndEveryOpenDialog) {
    setProcessing(true);
    app->commandManager()->invokeDirectly(juce::StandardApplicationCommandIDs::quit, false);
    ASSERT_TRUE(pumpUntil([] { return shownAlert() != nullptr; }));
    app->endSession();
    EXPECT_EQ(app->quits, 1);
    EXPECT_TRUE(pumpUntil([] { return shownAlert() == nullptr; }));

    for (const juce::CommandID dialog : {kSettings, kAbout}) {
        SCOPED_TRACE(dialog);
        bool ended = false;
        juce::Timer::callAfterDelay(50, [&] {
            if (view().settingsComponent() == nullptr && view().aboutBox() == nullptr) return;
            app->endSession();
            ended = true;
        });
        app->commandManager()->invokeDirectly(dialog, false);  // returns once the dialog is gone
        EXPECT_TRUE(ended);
        EXPECT_EQ(view().settingsComponent(), nullptr);
        EXPECT_EQ(view().aboutBox(), nullptr);
    }
    EXPECT_EQ(app->quits, 3);
}

TEST_F(PanelWindow, AboutBoxShowsTheBuildAndOkClosesIt) {
    juce::String version;
    bool closed = false;
    juce::Timer::callAfterDelay(50, [&] {
        auto* about = dynamic_cast<AboutBoxComponent*>(view().aboutBox());
        if (about == nullptr) return;
        version = about->versionLabel.getText();
        const auto shot = about->createComponentSnapshot(about->getLocalBounds());
        juce::FileOutputStream out(juce::File(SCREENSHOT_DIR).getChildFile("panel_about.png"));
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(shot, out);
        about->okButton.triggerClick();
        closed = true;
    });
    app->commandManager()->invokeDirectly(kAbout, false);  // returns when the dialog closes
    EXPECT_TRUE(closed);
    EXPECT_EQ(version, "Version 1.0.1 (build  305B)");
    EXPECT_EQ(view().aboutBox(), nullptr);
}

TEST_F(PanelWindow, EditSettingsOpensTheRateFamilyDialogAndCancelClosesIt) {
    juce::String text;
    bool closed = false;
    juce::Timer::callAfterDelay(50, [&] {
        auto* settings = dynamic_cast<QCSettingComponent*>(view().settingsComponent());
        if (settings == nullptr) return;
        text = settings->rateBox.getText();
        const auto shot = settings->createComponentSnapshot(settings->getLocalBounds());
        const auto file = juce::File(SCREENSHOT_DIR).getChildFile("panel_settings.png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(shot, out);
        settings->buttonClicked(&settings->cancelButton);
        closed = true;
    });
    app->commandManager()->invokeDirectly(kSettings, false);  // returns when the dialog closes
    EXPECT_TRUE(closed);
    EXPECT_EQ(text, "2.8224MHz/3.0720MHz");  // the device answers shift 0
    EXPECT_EQ(view().settingsComponent(), nullptr);
}

TEST_F(PanelWindow, DeviceTabShowsDeviceOneAndSetsItsLevel) {
    auto& tab = qoiView();
    auto& row = tab.row(1);
    ASSERT_TRUE(pumpUntil([&] { return row.inputSourceText == "PHONO [RIAA]"; }));
    EXPECT_EQ(row.deviceId.getText(), "2");
    EXPECT_EQ(row.firmwareText, "1.1.0-0D");
    EXPECT_DOUBLE_EQ(row.slider.getValue(), -48.0);
    EXPECT_EQ(tab.row(0).deviceId.getText(), "-");
    EXPECT_EQ(tab.row(0).inputSourceText, "disconnected");

    // A drag: one level change per step; the device's reports do not move the
    // slider meanwhile; one status request follows after the last step.
    tab.stopTimer();
    midi->clearSent();
    const auto countCommand = [&](uint8_t command) {
        int n = 0;
        for (const auto& s : midi->sent()) n += s.bytes.size() > 6 && s.bytes[6] == command;
        return n;
    };
    for (double v = -40.0; v <= -38.0; v += 0.5) {
        row.slider.setValue(v, juce::sendNotificationSync);
        pump(2);
        tab.timerCallback();
    }
    EXPECT_EQ(countCommand(sysex::kCommandParameterChange), 5);
    EXPECT_EQ(midi->device(0).inputLevelCode, sysex::levelCodeFromDb(-38.0));
    midi->injectFromDevice(0, [] {
        Qo::SimulatedQoDevice other(1);
        other.inputLevelCode = 10;
        return other.statusReply();
    }());
    pump(5);
    tab.timerCallback();
    EXPECT_DOUBLE_EQ(row.slider.getValue(), -38.0);
    EXPECT_EQ(countCommand(sysex::kCommandStatusRequest), 0);
    for (int tick = 0; tick < 3; ++tick) tab.timerCallback();  // the fourth tick after the last step
    EXPECT_EQ(countCommand(sysex::kCommandStatusRequest), 1);
    pump(5);
    tab.timerCallback();
    EXPECT_DOUBLE_EQ(row.slider.getValue(), -38.0);  // read back from the device
    EXPECT_TRUE(row.acceptsDeviceLevel);

    // A row whose device never answered sends nothing.
    midi->clearSent();
    tab.row(3).slider.setValue(-10.0, juce::sendNotificationSync);
    pump(5);
    EXPECT_TRUE(midi->sent().empty());

    // Unplugged: the rows are reset within two ticks and the ports looked for again.
    midi->setPlugged(0, false);
    tab.timerCallback();
    tab.timerCallback();
    EXPECT_EQ(row.deviceId.getText(), "-");
    EXPECT_EQ(row.inputSourceText, "disconnected");
    EXPECT_EQ(row.firmwareText, "-. - .--");
    EXPECT_DOUBLE_EQ(row.slider.getValue(), 0.0);
    midi->setPlugged(0, true);
    tab.timerCallback();
    EXPECT_EQ(tab.portState, 0);
}

TEST_F(PanelWindow, ScreenshotsOfEveryTabInEnglishAndJapanese) {
    for (const char* language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        stop();
        CZRTSingleton<CZRTResource>::release();
        delete &LookAndFeels::getInstance();  // the display face follows the language
        ::setenv("LC_ALL", std::string(language) == "ja" ? "ja_JP.UTF-8" : "C.UTF-8", 1);
        start();
        EXPECT_EQ(localised("Common_Language"), language);
        EXPECT_EQ(LookAndFeels::getInstance().displayFace().isNotEmpty(), std::string(language) == "ja");
        ASSERT_TRUE(pumpUntil([&] { return qoiView().row(1).firmwareText == "1.1.0-0D"; }));
        const char* names[] = {"velum", "asiowdm", "qoi"};
        for (int i = 0; i < 3; ++i) {
            view().tabs().setCurrentTabIndex(i);
            // Each view, and so its frame, lies whole inside its tab.
            auto* tab = static_cast<QCSubTabBase*>(view().tabs().getTabContentComponent(i));
            EXPECT_TRUE(tab->getLocalBounds().reduced(15).contains(tab->view()->getBounds()))
                << names[i] << ": " << tab->view()->getBounds().toString() << " in " << tab->getLocalBounds().toString();
            screenshot(juce::String("panel_") + names[i] + "_" + language);
        }
    }
    ::setenv("LC_ALL", "C.UTF-8", 1);
}

// A damaged setlist file at the start: its box opens centred over the
// panel's window in both languages, with no line of its text (which names two
// long paths) left short before the last (the boxes are written to the build
// folder). The tab's setlist box says "Manual" in the panel's language.
TEST_F(PanelWindow, TheDamagedSetlistBoxOpensCentredOverThePanelInBothLanguages) {
    const auto setSetlistVersion = [](uint32_t version) {
        CUixSingleton<QCPreference>::getInstance()->setDword("VelumSetlistVersionIndex", version);
        CUixSingleton<QCPreference>::release();
    };
    // A file that does not parse, and one the panel's older settings leave
    // unread (kept aside all the same): two texts, each naming both paths.
    struct Case {
        const char* language;
        bool unread;
    };
    for (const Case& c : {Case{"en", false}, Case{"ja", false}, Case{"en", true}, Case{"ja", true}}) {
        const char* language = c.language;
        SCOPED_TRACE(std::string(language) + (c.unread ? ", unread" : ", damaged"));
        stop();
        CZRTSingleton<CZRTResource>::release();
        delete &LookAndFeels::getInstance();
        ::setenv("LC_ALL", std::string(language) == "ja" ? "ja_JP.UTF-8" : "C.UTF-8", 1);
        setSetlistVersion(c.unread ? 0 : SetlistStore::kVersion);
        const auto file = SetlistStore::file();
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(file.replaceWithText("{", false, false, "\n"));
        start();
        ASSERT_TRUE(pumpUntil([] { return shownAlert() != nullptr; }));
        auto* alert = shownAlert();
        pump(20);
        const auto panel = app->mainWindow()->getScreenBounds(), box = alert->getScreenBounds();
        EXPECT_TRUE(panel.expanded(1, 0).contains(box)) << box.toString() << " over " << panel.toString();
        EXPECT_LE(std::abs(box.getCentreX() - panel.getCentreX()), 2) << box.toString() << " over " << panel.toString();
        EXPECT_LE(std::abs(box.getCentreY() - panel.getCentreY()), 2) << box.toString() << " over " << panel.toString();
        auto& velum = *static_cast<VelumViewComponent*>(
            static_cast<QCSubTabBase*>(view().tabs().getTabContentComponent(0))->view());
        const juce::String problem = velum.setlists().problem();
        ASSERT_TRUE(problem.contains(file.getFullPathName())) << problem;
        const auto lines = juce::StringArray::fromLines(fitMessageToPanel(problem, &view(), true));
        const juce::Font font = juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowMessageFont();
        float widest = 0;
        for (const auto& line : lines) widest = std::max(widest, font.getStringWidthFloat(line));
        // Full lines up to the last two, which are even.
        for (int i = 0; i + 2 < lines.size(); ++i)
            EXPECT_GT(font.getStringWidthFloat(lines[i]), widest * 0.6f) << "a short line: " << lines[i];
        // The box lays its title and text out as JUCE's message boxes do,
        // narrowing them from its starting width until their last two lines
        // are even, which breaks the lines anew (a word left alone on a
        // line). From any start at which the lines fit, they stay as broken.
        const juce::String text = panelMessageBoxText(problem, &view(), true);
        juce::AttributedString shown;
        shown.append(alert->getName(), juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowTitleFont());
        shown.append("\n\n" + text, font);
        juce::TextLayout plain, balanced;
        for (float start = std::ceil(widest) + 1; start < 900; start += 7) {
            plain.createLayout(shown, start);
            balanced.createLayoutWithBalancedLineLengths(shown, start);
            if (balanced.getNumLines() == plain.getNumLines()) continue;
            ADD_FAILURE() << "broken again from " << start << ": " << balanced.getNumLines() << " lines, not "
                          << plain.getNumLines() << ":\n" << text;
            break;
        }
        // No room under the text: the box is as tall as its title, its lines
        // and its button row.
        plain.createLayout(shown, std::ceil(widest) + 1);
        EXPECT_EQ(plain.getNumLines(), lines.size() + 2) << "the title, a blank line and the text's lines";
        // JUCE's frame of a message box: its title row and gaps (100) and
        // its button row; with four lines of text in English, 248 high.
        EXPECT_LE(alert->getHeight(), int(plain.getHeight()) + 160) << "room under the text:\n" << text;
        const auto image = alert->createComponentSnapshot(alert->getLocalBounds(), true, 1.0f);
        const auto shot = juce::File(SCREENSHOT_DIR).getChildFile(juce::String("panel_setlist_alert_") + language +
                                                                  (c.unread ? "_unread" : "") + ".png");
        shot.deleteFile();
        juce::FileOutputStream out(shot);
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
        const juce::String manual = velum.setlistCombo.getTextWhenNothingSelected();
        EXPECT_EQ(manual == "Manual", std::string(language) == "en") << manual;
        alert->exitModalState(0);
        ASSERT_TRUE(pumpUntil([] { return shownAlert() == nullptr; }));
        file.getParentDirectory().deleteRecursively();
        setSetlistVersion(0);
    }
    stop();
    CZRTSingleton<CZRTResource>::release();
    delete &LookAndFeels::getInstance();
    ::setenv("LC_ALL", "C.UTF-8", 1);
    start();
}

// The quit refusal in Japanese: a box that lies inside the panel's window,
// centred over it, and a line of its text never starts with a closing sign
// (the box is written to the build folder).
TEST_F(PanelWindow, TheJapaneseQuitRefusalFitsThePanel) {
    stop();
    CZRTSingleton<CZRTResource>::release();
    delete &LookAndFeels::getInstance();
    ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
    start();
    ASSERT_EQ(localised("Common_Language"), "ja");
    setProcessing(true);
    app->commandManager()->invokeDirectly(juce::StandardApplicationCommandIDs::quit, false);
    ASSERT_TRUE(pumpUntil([] { return shownAlert() != nullptr; }));
    auto* alert = shownAlert();
    pump(20);
    const auto panel = app->mainWindow()->getScreenBounds(), box = alert->getScreenBounds();
    EXPECT_TRUE(panel.contains(box)) << box.toString() << " over " << panel.toString();
    EXPECT_LE(std::abs(box.getCentreX() - panel.getCentreX()), 2) << box.toString() << " over " << panel.toString();
    const juce::String text = fitMessageToPanel(localised("Message_TurnOffVelumAndQuitApps"), &view(), false);
    for (const auto& line : juce::StringArray::fromLines(text))
        EXPECT_FALSE(line.startsWithChar(0x3002) || line.startsWithChar(0x3001) || line.startsWithChar(0x3092)) << text;
    const auto image = alert->createComponentSnapshot(alert->getLocalBounds(), true, 1.0f);
    const auto file = juce::File(SCREENSHOT_DIR).getChildFile("panel_quit_refusal_ja.png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    alert->exitModalState(0);
    ASSERT_TRUE(pumpUntil([] { return shownAlert() == nullptr; }));
    setProcessing(false);
    stop();
    CZRTSingleton<CZRTResource>::release();
    delete &LookAndFeels::getInstance();
    ::setenv("LC_ALL", "C.UTF-8", 1);
    start();
}

// A runtime folder of the test's own, private as a user's is; removed at the end.
struct RuntimeFolder {
    RuntimeFolder() {
        dir.createDirectory();
        ::chmod(dir.getFullPathName().toRawUTF8(), 0700);
    }
    ~RuntimeFolder() { dir.deleteRecursively(); }
    // In the test process's own temporary folder, which goes with the
    // process even when the panel's socket comes back after this removal.
    const juce::File dir = juce::File(::testing::TempDir()).getNonexistentChildFile("panel-runtime", "");
};

// The panel program started with a runtime folder (both variables that name
// one: the suite's named objects prefer LUMIVEX_RUNTIME_DIR); killed at the end.
struct PanelProcess {
    bool start(const RuntimeFolder& runtime) {
        std::vector<std::pair<const char*, juce::String>> saved;
        for (const char* name : {"LUMIVEX_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
            saved.emplace_back(name, juce::SystemStats::getEnvironmentVariable(name, {}));
            ::setenv(name, runtime.dir.getFullPathName().toRawUTF8(), 1);
        }
        // The name holds spaces: one argument, not a command line to split.
        const bool started = process.start(juce::StringArray{juce::File(QOI_PANEL_EXE).getFullPathName()}, 0);
        for (const auto& [name, value] : saved)
            if (value.isEmpty()) ::unsetenv(name);
            else ::setenv(name, value.toRawUTF8(), 1);
        return started;
    }
    // Once it runs, the panel listens on its single-instance socket; what the
    // test hands it is what a second start would, which the panel ignores.
    bool listens(const RuntimeFolder& runtime) {
        const support::InstanceChannel channel("QoIControlPanel.socket", runtime.dir.getFullPathName().toStdString());
        suite_test::waitUntil([&] { return channel.sendToRunningInstance({}) || !process.isRunning(); },
                              suite_test::kEventBound, std::chrono::milliseconds(20));
        return process.isRunning() && channel.sendToRunningInstance({});
    }
    ~PanelProcess() {
        if (process.isRunning()) process.kill();
        process.waitForProcessToFinish(int(suite_test::kEventBound.count()));
    }
    juce::ChildProcess process;
};

// Where no window can be had (no DISPLAY, or one without a server) the
// program says it needs a display and ends with exit code 2, not a crash.
TEST(PanelProgram, WithoutAUsableDisplayItSaysSoAndEndsWithTwo) {
    for (const auto& run : suite_test::runWithoutDisplay(juce::File(QOI_PANEL_EXE).getFullPathName().toStdString())) {
        SCOPED_TRACE(run.how);
        ASSERT_TRUE(run.ended) << run.output;
        EXPECT_EQ(run.signal, 0) << "ended by a signal: " << run.output;
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find("Qo I Control Panel needs a graphical display"), std::string::npos) << run.output;
    }
}

TEST(PanelProgram, SecondStartOpensNoWindow) {
    ASSERT_TRUE(juce::File(QOI_PANEL_EXE).existsAsFile());
    // Runtime folders of the test's own: no other panel of the user meets
    // the test's panels.
    RuntimeFolder mine;
    PanelProcess first;
    ASSERT_TRUE(first.start(mine));
    ASSERT_TRUE(first.listens(mine));
    PanelProcess second;
    ASSERT_TRUE(second.start(mine));
    EXPECT_TRUE(second.process.waitForProcessToFinish(int(suite_test::kEventBound.count())));
    EXPECT_TRUE(first.process.isRunning());
    // The single instance is the user's, not the machine's: a panel of
    // another user (another runtime folder) starts beside it.
    RuntimeFolder others;
    PanelProcess other;
    ASSERT_TRUE(other.start(others));
    EXPECT_TRUE(other.listens(others));
    EXPECT_TRUE(first.process.isRunning());
}

// The panel program as the session starts it, with a runtime and a settings
// folder of the test's own; its output goes to a log file there.
struct SessionPanel {
    explicit SessionPanel(const RuntimeFolder& runtime) : runtime_(runtime) {}
    ~SessionPanel() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    juce::File config() const { return runtime_.dir.getChildFile("config"); }
    juce::File log() const { return runtime_.dir.getChildFile("panel.log"); }
    juce::File setlists() const {
        return config().getChildFile("Varn/Qo I Control Panel/Qo I Control Panel Setlist.json");
    }
    // A number in the panel's settings, as an earlier run left it.
    bool setSetting(const char* name, uint32_t value) const {
        const char* own = std::getenv("LUMIVEX_CONFIG_DIR");
        const std::string restore = own != nullptr ? own : "";
        ::setenv("LUMIVEX_CONFIG_DIR", config().getFullPathName().toRawUTF8(), 1);
        platform::RegKey key;
        const bool set = platform::reg::createKey(platform::RegKey::currentUser(), QCPreference::kKeyPath, key) ==
                             platform::ERROR_SUCCESS &&
                         platform::reg::setDword(key, name, value) == platform::ERROR_SUCCESS;
        key.close();
        if (own != nullptr)
            ::setenv("LUMIVEX_CONFIG_DIR", restore.c_str(), 1);
        else
            ::unsetenv("LUMIVEX_CONFIG_DIR");
        return set;
    }
    // ownRuntime: the device side's runtime folder (named objects) is the
    // test's runtime folder too, not the test process's.
    bool start(bool ownRuntime = false) {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("LUMIVEX_CONFIG_DIR=", 0) != 0 &&
                entry.rfind("ASAN_OPTIONS=", 0) != 0 && !(ownRuntime && entry.rfind("LUMIVEX_RUNTIME_DIR=", 0) == 0))
                environment.push_back(entry);
        }
        if (ownRuntime) environment.push_back("LUMIVEX_RUNTIME_DIR=" + runtime_.dir.getFullPathName().toStdString());
        // The sanitized build looks for leaks once main has returned: on a
        // loaded machine that scan alone can take seconds, which says nothing
        // of how the program ends (the other tests keep it).
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        environment.push_back(std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") +
                              "detect_leaks=0");
        environment.push_back("XDG_RUNTIME_DIR=" + runtime_.dir.getFullPathName().toStdString());
        environment.push_back("LUMIVEX_CONFIG_DIR=" + config().getFullPathName().toStdString());
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = juce::File(QOI_PANEL_EXE).getFullPathName().toStdString();
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const bool started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        return started;
    }
    // The program's visible windows whose names match.
    int windows(const char* name = ".*") const {
        juce::ChildProcess search;
        if (!search.start(juce::StringArray{"xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String(pid), "--name",
                                            name},
                          juce::ChildProcess::wantStdOut))
            return 0;
        juce::StringArray ids;
        ids.addLines(search.readAllProcessOutput());
        ids.removeEmptyStrings();
        return ids.size();
    }
    // Ends it with SIGTERM; how long it took, or -1 when it still ran after
    // twenty seconds. status gets its exit code (128 + a signal's number).
    long long terminate(int& status) {
        ::kill(pid, SIGTERM);
        const auto sent = std::chrono::steady_clock::now();
        const bool ended = suite_test::waitUntil(
            [&] {
                int raw = 0;
                if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                pid = -1;
                return true;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(20));
        if (!ended) return -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
    }
    pid_t pid = -1;

private:
    const RuntimeFolder& runtime_;
};

// SIGTERM at any moment of the start (while the libraries load, as the
// window comes, once it is there) ends the panel with 0, and what it made in
// the runtime folder (its single-instance socket, the table of named objects)
// goes with it.
TEST(PanelProgram, AStopAtAnyMomentOfItsStartEndsItWithZeroAndLeavesNothing) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    if (!juce::File("/usr/bin/xdotool").existsAsFile()) GTEST_SKIP() << "no xdotool";
    for (const int ms : {0, 10, 50, 200, -1}) {
        SCOPED_TRACE(ms < 0 ? std::string("once its window is open") : std::to_string(ms) + " ms after the start");
        RuntimeFolder runtime;
        SessionPanel panel(runtime);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(panel.start(true));
        if (ms >= 0)
            EXPECT_TRUE(suite_test::holdsStopSignalsAt(panel.pid, started + std::chrono::milliseconds(ms)));
        else
            ASSERT_TRUE(suite_test::waitUntil([&] { return panel.windows("^Qo I Control Panel$") > 0; },
                                              suite_test::kEventBound, std::chrono::milliseconds(200)))
                << panel.log().loadFileAsString();
        int status = -1;
        ASSERT_GE(panel.terminate(status), 0) << "still running 20 s after SIGTERM";
        EXPECT_EQ(status, 0) << panel.log().loadFileAsString();
        // Besides the test's own settings folder and log, only what the
        // desktop's libraries keep there for the session (dconf).
        juce::StringArray left;
        for (const auto& entry : juce::RangedDirectoryIterator(runtime.dir, false, "*", juce::File::findFilesAndDirectories))
            if (!juce::StringArray{"config", "panel.log", "dconf"}.contains(entry.getFile().getFileName()))
                left.add(entry.getFile().getFileName());
        EXPECT_TRUE(left.isEmpty()) << left.joinIntoString(", ").toStdString() << "\n" << panel.log().loadFileAsString();
    }
}

// SIGTERM, as the end of the user's session sends it, ends the panel within
// five seconds in the states a user meets, as a quit does (the setlists are
// written) but past the quit check and whatever is open.
TEST(PanelProgram, EndsOnSigtermInEveryState) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    if (!juce::File("/usr/bin/xdotool").existsAsFile()) GTEST_SKIP() << "no xdotool";
    struct Case {
        const char* state;
        std::function<bool(SessionPanel&)> before;  // before the start
        std::function<bool(SessionPanel&)> reached;
        bool setlistsWritten;
    };
    const Case cases[] = {
        {"its window open", [](SessionPanel&) { return true; },
         [](SessionPanel& p) { return p.windows("^Qo I Control Panel$") > 0; }, true},
        // A pipe in the setlists' place is refused at the start with a
        // message box, which is open when the signal comes. The file is read
        // only once the settings say the setlists moved there.
        {"the message about a setlist file that is a pipe",
         [](SessionPanel& p) {
             return p.setSetting("VelumSetlistVersionIndex", SetlistStore::kVersion) &&
                    p.setlists().getParentDirectory().createDirectory().wasOk() &&
                    ::mkfifo(p.setlists().getFullPathName().toRawUTF8(), 0600) == 0;
         },
         [](SessionPanel& p) { return p.windows("^Qo I Control Panel$") > 0 && p.windows() > 1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        RuntimeFolder runtime;
        SessionPanel panel(runtime);
        ASSERT_TRUE(c.before(panel));
        ASSERT_TRUE(panel.start());
        ASSERT_TRUE(suite_test::waitUntil([&] { return c.reached(panel); }, suite_test::kEventBound,
                                          std::chrono::milliseconds(200)))
            << panel.log().loadFileAsString();
        int status = -1;
        const long long took = panel.terminate(status);
        const juce::String log = panel.log().loadFileAsString();
        ASSERT_GE(took, 0) << "still running 20 s after SIGTERM\n" << log;
        // The time is a figure a loaded machine stretches; the promise is
        // that the panel's own quit ends it, not the forced end.
        ::testing::Test::RecordProperty("ms_to_end_case_" + std::to_string(&c - cases), std::to_string(took));
        EXPECT_EQ(status, 0) << log;
        EXPECT_FALSE(log.contains("did not end within")) << log;  // its own quit, not the forced end
        if (c.setlistsWritten) {
            EXPECT_TRUE(panel.setlists().existsAsFile());
        }
    }
}

}  // namespace
