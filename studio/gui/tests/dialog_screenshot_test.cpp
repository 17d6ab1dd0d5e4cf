// Each dialog runs modally in a real window on the display (Xvfb in the test
// run); its picture is saved in the build folder as dialog-<name>.png so a
// person can look at it.
#include "display_session.h"

#include <gtest/gtest.h>
#include <studio/gui/AboutBoxComponent.h>
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MenuButton.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixWindow.h>
#include <studio/gui/Strings.h>
#include <studio/gui/controls/ArtworkComponent.h>
#include <studio/gui/controls/ClipIndicator.h>
#include <studio/gui/controls/ColourCheckBox.h>
#include <studio/gui/controls/FileSelectorText.h>
#include <studio/gui/controls/PeakMeterBar.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <suite_test_paths.h>
#include <suite_wait_juce.h>

using namespace Nerix;

namespace {

void saveDialogShot(const juce::Image& image, const juce::String& name) {
    const juce::File file = juce::File(SCREENSHOT_DIR).getChildFile("dialog-" + name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    juce::PNGImageFormat().writeImageToStream(image, out);
    out.flush();
}

class DialogShots : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gui = studio_gui_test::openDisplay();
    }
    static void TearDownTestSuite() {
        setModalDialogScript(nullptr);
        setStringSource(nullptr);
        gui.reset();
    }
    void SetUp() override {
        if (gui == nullptr) GTEST_SKIP() << "no display";
        setStringSource([](const juce::String& key) -> juce::String {
            static const std::map<juce::String, juce::String> english = {
                {"Cancel", "Cancel"}, {"Yes", "Yes"}, {"No", "No"}, {"CancelOverwrite", "Cancel"},
                {"Overwrite", "Overwrite"}, {"Warning_ExportOverwrite", "The following files already exist in "},
                {"Warning_ExportOverwrite2", ". Do you want to overwrite them?"}};
            const auto it = english.find(key);
            return it != english.end() ? it->second : juce::String();
        });
    }
    void TearDown() override { setModalDialogScript(nullptr); }

    // Runs the dialog modally; once it shows, saves the window's picture and
    // then lets `answer` close it the way a user would.
    static void runAndShoot(juce::Component& content, const juce::String& name,
                            std::function<void(juce::DocumentWindow&)> answer) {
        setModalDialogScript([name, answer](juce::DocumentWindow& window, juce::Component& c) {
            EXPECT_EQ(window.getContentComponent(), &c);
            EXPECT_EQ(window.getTitleBarHeight(), 0);  // no title: no title bar
            EXPECT_EQ(window.getContentComponent()->getBounds().getWidth(), c.getWidth());
            saveDialogShot(window.createComponentSnapshot(window.getLocalBounds()), name);
            answer(window);
        });
        showModalDialog({}, &content, nullptr, juce::Colour(kDialogBackground), true);
        setModalDialogScript(nullptr);
    }

    static inline std::unique_ptr<studio_gui_test::GuiSession> gui;
};

}  // namespace

TEST_F(DialogShots, MessageAndQuestionDialogs) {
    OKCancelComponent ok;
    ok.setOkMessage("Unable to open the project", "The project file is damaged.\nChoose another project.");
    runAndShoot(ok, "ok-message", [&](juce::DocumentWindow&) { ok.okButton.triggerClick(); });
    EXPECT_EQ(ok.getWidth(), 500);
    EXPECT_EQ(ok.getHeight(), 140);
    EXPECT_EQ(ok.result, 1);

    OKCancelComponent question;
    question.setOkCancelMessage("Delete the song?", "The song \"Take 3\" and its fades will be removed.");
    runAndShoot(question, "ok-cancel", [&](juce::DocumentWindow&) { question.cancelButton.triggerClick(); });
    EXPECT_EQ(question.result, 0);

    YesNoCancelComponent save;
    save.setMessage("Closing the project", "Do you want to save the changes?");
    runAndShoot(save, "yes-no-cancel", [&](juce::DocumentWindow&) { save.noButton.triggerClick(); });
    EXPECT_EQ(save.getWidth(), 420);
    EXPECT_EQ(save.result, 0);
    // The three buttons sit side by side without overlapping.
    EXPECT_LT(save.yesButton.getRight(), save.noButton.getX());
    EXPECT_LT(save.noButton.getRight(), save.cancelButton.getX());
    EXPECT_LE(save.cancelButton.getRight(), 420);
}

// A message of three lines (two of text and a path) is shown whole: the
// dialog grows, its buttons move below the text, and the last line is not
// cut at its descenders.
TEST_F(DialogShots, MessagesSizeToTheirText) {
    OKCancelComponent box;
    const juce::String path = "/home/user/Documents/New Project/New Project_1.dff";
    box.setOkMessage("Unable to open the project",
                     "A track file of the project is damaged or incomplete:\nThe take may have been cut short.\n" + path);
    const juce::Font font = box.messageLabel.getFont();
    EXPECT_GE(box.messageLabel.getHeight() - box.messageLabel.getBorderSize().getTopAndBottom(),
              int(std::ceil(3 * font.getHeight())));
    EXPECT_GT(box.okButton.getY(), box.messageLabel.getBottom());
    EXPECT_EQ(box.getHeight(), box.okButton.getBottom() + 17);
    // One long line of a driver's reason wraps within the width.
    YesNoCancelComponent question;
    question.setMessage("Unable to open the audio device.",
                        "DSD is not available while V.E.L.U.M. processing is on; switch it off in the Qo I Control "
                        "Panel.\nDo you want to change the project setting?");
    EXPECT_GT(question.getHeight(), 140);
    EXPECT_GT(question.yesButton.getY(), question.messageLabel.getBottom());
    runAndShoot(box, "ok-message-three-lines", [&](juce::DocumentWindow&) { box.okButton.triggerClick(); });
    runAndShoot(question, "yes-no-cancel-long", [&](juce::DocumentWindow&) { question.cancelButton.triggerClick(); });
    // The last line's pixels reach the label's lower part, below which only
    // the background remains down to the buttons.
    const juce::Image shot = box.createComponentSnapshot(box.getLocalBounds());
    const auto inkIn = [&](int top, int bottom) {
        int ink = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = box.messageLabel.getX(); x < box.messageLabel.getRight(); ++x)
                if (shot.getPixelAt(x, y).getBrightness() > 0.5f) ++ink;
        return ink;
    };
    const int third = box.messageLabel.getY() + box.messageLabel.getBorderSize().getTop() + int(2 * font.getHeight());
    EXPECT_GT(inkIn(third, third + int(font.getHeight())), 50) << "the third line is missing";
    EXPECT_EQ(inkIn(box.messageLabel.getBottom(), box.okButton.getY()), 0);
}

TEST_F(DialogShots, JapaneseTextUsesTheJapaneseFont) {
    const juce::String face = LookAndFeels::userInterfaceFontFor("ja-JP");
    ASSERT_TRUE(face.isNotEmpty());
    auto& defaultLook = juce::LookAndFeel::getDefaultLookAndFeel();
    defaultLook.setDefaultSansSerifTypefaceName(face);
    // "Closing the project" / "Do you want to save the changes?" / Yes, No, Cancel.
    setStringSource([](const juce::String& key) -> juce::String {
        if (key == "Yes") return juce::String::fromUTF8("\xe3\x81\xaf\xe3\x81\x84");
        if (key == "No") return juce::String::fromUTF8("\xe3\x81\x84\xe3\x81\x84\xe3\x81\x88");
        if (key == "Cancel") return juce::String::fromUTF8("\xe3\x82\xad\xe3\x83\xa3\xe3\x83\xb3\xe3\x82\xbb\xe3\x83\xab");
        return {};
    });
    YesNoCancelComponent japanese;
    japanese.setMessage(juce::String::fromUTF8("\xe3\x83\x97\xe3\x83\xad\xe3\x82\xb8\xe3\x82\xa7\xe3\x82\xaf\xe3\x83\x88\xe3\x82\x92\xe9\x96\x89\xe3\x81\x98\xe3\x81\xbe\xe3\x81\x99"),
                        juce::String::fromUTF8("\xe5\xa4\x89\xe6\x9b\xb4\xe3\x82\x92\xe4\xbf\x9d\xe5\xad\x98\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x99\xe3\x81\x8b\xef\xbc\x9f"));
    EXPECT_EQ(japanese.titleLabel.getFont().getTypefacePtr()->getName(), face);
    runAndShoot(japanese, "yes-no-cancel-ja", [&](juce::DocumentWindow&) { japanese.cancelButton.triggerClick(); });
    EXPECT_EQ(japanese.result, -1);
    defaultLook.setDefaultSansSerifTypefaceName({});
}

TEST_F(DialogShots, OverwriteWarning) {
    WarningOverwriteComponent warning("/home/user/Music/Export",
                                      {"01 Opening.dff", "02 Ballad.dff", "03 Finale (live).dff"});
    EXPECT_EQ(warning.getWidth(), 600);
    EXPECT_EQ(warning.getHeight(), 380);
    runAndShoot(warning, "overwrite", [&](juce::DocumentWindow&) { warning.overwriteButton.triggerClick(); });
    EXPECT_TRUE(warning.result);
}

TEST_F(DialogShots, ProgressClosesWhenTheJobFinishesNotOnCancel) {
    struct Job : ProgressModule::Owner {
        ProgressModule::Listener* listener = nullptr;
        std::atomic<bool> cancelled{false};
        std::thread thread;
        void addProgressListener(ProgressModule::Listener* l) override { listener = l; }
        void cancel() override { cancelled = true; }
        void start() {
            thread = std::thread([this] {
                for (int i = 0; i <= 40 && !cancelled; ++i) {
                    listener->progressChanged(i);
                    listener->messageChanged("03 Finale (live).dff");
                }
                while (!cancelled) std::this_thread::yield();  // a job runs until told to stop
                listener->finished();
            });
        }
    } job;
    ProgressComponent dialog(&job);
    dialog.setTexts("Export", "Converting");
    job.start();  // after the dialog is built, before it runs
    setModalDialogScript([&](juce::DocumentWindow& window, juce::Component&) {
        // Show what the job has reported so far, then press Cancel.
        suite_test::pumpUntil([&] { return dialog.bar.getValue() >= 40.0; });
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        saveDialogShot(window.createComponentSnapshot(window.getLocalBounds()), "progress");
        EXPECT_TRUE(window.isVisible());
        dialog.cancelButton.triggerClick();
    });
    showModalDialog({}, &dialog, nullptr, juce::Colour(kDialogBackground), true);
    setModalDialogScript(nullptr);
    job.thread.join();
    EXPECT_TRUE(job.cancelled);
    EXPECT_EQ(dialog.detailLabel.getText(), "03 Finale (live).dff");
}

TEST_F(DialogShots, AboutBoxClosesAndStays) {
    AboutBoxComponent about;
    EXPECT_EQ(about.getWidth(), 330);
    EXPECT_EQ(about.getHeight(), 128);
    EXPECT_EQ(about.versionLabel.getText(), "Version 1.0.1 (build 12531)");
    EXPECT_EQ(about.okButton.getName(), "bOk");
    for (int i = 0; i < 2; ++i)  // kept for the next showing
        runAndShoot(about, "about", [&](juce::DocumentWindow&) { about.okButton.triggerClick(); });
    EXPECT_EQ(about.getParentComponent(), nullptr);
}

// Return closes the About box and answers OK in a message or a question, as
// a click on OK does, also once the window system's focus has come to the
// dialog's window after it was shown (the window then takes the focus
// itself); a box that Return left open is closed by the test.
TEST_F(DialogShots, ReturnClosesTheAboutBoxAndAnswersOk) {
    AboutBoxComponent about;
    OKCancelComponent message, question;
    message.setOkMessage("Normalize", "The level is already at its peak.");
    question.setOkCancelMessage("Delete the song?", "The song \"Take 3\" and its fades will be removed.");
    for (juce::Component* box : {static_cast<juce::Component*>(&about), static_cast<juce::Component*>(&message),
                                 static_cast<juce::Component*>(&question)}) {
        bool leftOpen = false, checked = false;
        setModalDialogScript([&](juce::DocumentWindow& window, juce::Component&) {
            ASSERT_NE(window.getPeer(), nullptr);
            // A window manager maps the dialog and gives it the focus a
            // moment after it shows; a key pressed before then goes to no
            // window of the dialog's, as it would for a user.
            EXPECT_TRUE(suite_test::pumpUntil([&] { return window.getPeer()->isFocused(); }))
                << "the window system never gave the dialog's window the focus";
            window.grabKeyboardFocus();  // as the window's peer does when the focus arrives
            window.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
            juce::Component::SafePointer<juce::DocumentWindow> open(&window);
            juce::MessageManager::callAsync([open, &leftOpen, &checked] {
                checked = true;
                if (open == nullptr || !open->isVisible()) return;
                leftOpen = true;
                open->closeButtonPressed();
            });
        });
        showModalDialog({}, box, nullptr, juce::Colour(kDialogBackground), true);
        setModalDialogScript(nullptr);
        ASSERT_TRUE(suite_test::pumpUntil([&] { return checked; }));
        EXPECT_FALSE(leftOpen) << box->getName();
    }
    EXPECT_EQ(message.result, 1);
    EXPECT_EQ(question.result, 1);
}

// The controls side by side in one picture, and the title bar's buttons.
TEST_F(DialogShots, ControlsSheetAndTitleBar) {
    juce::Component sheet;
    sheet.setSize(560, 300);
    struct Backdrop : juce::Component {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff303030)); }
    } backdrop;
    backdrop.setBounds(sheet.getLocalBounds());
    sheet.addAndMakeVisible(backdrop);

    juce::Label readOut[2];
    PeakMeterBar meters[2] = {PeakMeterBar(&readOut[0]), PeakMeterBar(&readOut[1])};
    meters[1].setTopAtZero(true);
    meters[1].setPeakHoldTime(-1);
    for (int i = 0; i < 2; ++i) {
        meters[i].setBounds(20 + 30 * i, 40, 12, 236);
        backdrop.addAndMakeVisible(meters[i]);
        readOut[i].setBounds(10 + 30 * i, 10, 40, 20);
        readOut[i].setColour(juce::Label::textColourId, juce::Colours::white);
        readOut[i].setFont(juce::Font(11.0f));
        backdrop.addAndMakeVisible(readOut[i]);
    }
    meters[0].setLevel(1.0);
    meters[1].setLevel(-6.0);
    meters[1].setLevel(-20.0);

    ClipIndicator lamps[4];
    const int states[] = {ClipIndicator::off, ClipIndicator::blue, ClipIndicator::yellow, ClipIndicator::clip};
    for (int i = 0; i < 4; ++i) {
        lamps[i].setBounds(90, 40 + 20 * i, 24, 12);
        lamps[i].setState(states[i]);
        backdrop.addAndMakeVisible(lamps[i]);
    }

    ArtworkComponent noArtwork(14.0f);
    noArtwork.setBounds(140, 40, 120, 120);
    backdrop.addAndMakeVisible(noArtwork);

    FileSelectorText path(true);
    path.setBounds(280, 40, 260, 24);
    backdrop.addAndMakeVisible(path);
    path.setPath(juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName());

    ColourCheckBox on("Ch 1"), off("Ch 2");
    on.setToggleState(true, juce::dontSendNotification);
    on.setBounds(280, 80, 60, 22);
    off.setBounds(350, 80, 60, 22);
    backdrop.addAndMakeVisible(on);
    backdrop.addAndMakeVisible(off);

    juce::TextButton button("Export"), disabled("Disabled");
    juce::ComboBox combo;
    combo.addItem("5.6448 MHz", 1);
    combo.setSelectedId(1);
    disabled.setEnabled(false);
    button.setBounds(280, 120, 100, 24);
    disabled.setBounds(390, 120, 100, 24);
    combo.setBounds(280, 160, 150, 24);
    for (juce::Component* c : {static_cast<juce::Component*>(&button), static_cast<juce::Component*>(&disabled),
                               static_cast<juce::Component*>(&combo)}) {
        c->setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
        backdrop.addAndMakeVisible(c);
    }

    juce::ImageComponent pictures[20];
    for (int id = 0; id < 20; ++id) {
        pictures[id].setImage(Images::getImage(id));
        pictures[id].setBounds(140 + 30 * (id % 13), 200 + 34 * (id / 13), 28, 28);
        backdrop.addAndMakeVisible(pictures[id]);
    }
    saveDialogShot(sheet.createComponentSnapshot(sheet.getLocalBounds()), "controls");
    for (juce::Component* c : {static_cast<juce::Component*>(&button), static_cast<juce::Component*>(&disabled),
                               static_cast<juce::Component*>(&combo)})
        c->setLookAndFeel(nullptr);
    EXPECT_EQ(path.getPath(), juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName());

    // The main window's title bar: buttons from the right, 46 wide; the
    // maximise button shows one square, or two when maximised.
    NerixWindow window("Lumivex Studio shot", nullptr, nullptr, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    auto* close = window.getCloseButton();
    auto* maximise = window.getMaximiseButton();
    ASSERT_NE(close, nullptr);
    ASSERT_NE(maximise, nullptr);
    EXPECT_EQ(close->getWidth(), 46);
    EXPECT_EQ(close->getRight(), window.getWidth() - window.getBorderThickness().getRight());
    EXPECT_EQ(maximise->getRight(), close->getX());
    const auto bar = window.getTitleBarArea();
    saveDialogShot(window.createComponentSnapshot(bar), "titlebar");
    const auto restored = maximise->createComponentSnapshot(maximise->getLocalBounds());
    maximise->setToggleState(true, juce::dontSendNotification);
    const auto maximised = maximise->createComponentSnapshot(maximise->getLocalBounds());
    const int x0 = (maximise->getWidth() - 10) / 2, y0 = (maximise->getHeight() - 10) / 2;
    // Restored: the square's top-left corner is drawn; maximised: the back square starts 2 pixels in.
    EXPECT_GT(restored.getPixelAt(x0, y0).getBrightness(), 0.5f);
    EXPECT_LT(maximised.getPixelAt(x0, y0).getBrightness(), 0.5f);
    EXPECT_GT(maximised.getPixelAt(x0 + 2, y0).getBrightness(), 0.5f);
}

// JUCE's own controls in the studio's look: tabs, table header, toggle,
// progress bar, text editor, scroll bar and group.
TEST_F(DialogShots, JuceControlsInTheStudioLook) {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    juce::Component sheet;
    sheet.setSize(600, 260);
    struct Backdrop : juce::Component {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff303030)); }
    } backdrop;
    backdrop.setBounds(sheet.getLocalBounds());
    backdrop.setLookAndFeel(&look);
    sheet.addAndMakeVisible(backdrop);

    juce::TabbedComponent tabs(juce::TabbedButtonBar::TabsAtTop);
    tabs.setTabBarDepth(28);
    tabs.addTab("Recording", juce::Colour(0xff3c3c3c), new juce::Component(), true);
    tabs.addTab("Playback", juce::Colour(0xff3c3c3c), new juce::Component(), true);
    backdrop.addAndMakeVisible(tabs);  // in the look before the tabs are laid out
    tabs.setBounds(10, 10, 280, 100);

    juce::TableHeaderComponent header;
    header.addColumn("No.", 1, 40);
    header.addColumn("Title", 2, 160);
    header.addColumn("Length", 3, 80);
    header.setSortColumnId(2, true);
    header.setBounds(10, 120, 280, 24);
    backdrop.addAndMakeVisible(header);

    juce::ToggleButton toggle("Developer mode");
    toggle.setToggleState(true, juce::dontSendNotification);
    toggle.setColour(juce::ToggleButton::textColourId, juce::Colours::white);
    toggle.setBounds(10, 154, 200, 24);
    backdrop.addAndMakeVisible(toggle);

    double progress = 0.4;
    juce::ProgressBar bar(progress);
    bar.setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0xff232323));
    bar.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xff487d99));
    bar.setBounds(10, 190, 280, 20);
    backdrop.addAndMakeVisible(bar);

    juce::TextEditor editor;
    editor.setText("Take 1");
    editor.setBounds(310, 10, 200, 24);
    backdrop.addAndMakeVisible(editor);

    juce::ScrollBar scroll(true);
    scroll.setRangeLimits(0, 100);
    scroll.setCurrentRange(20, 30);
    scroll.setBounds(560, 10, 16, 200);
    backdrop.addAndMakeVisible(scroll);

    juce::GroupComponent group("group", "Output");
    group.setBounds(310, 50, 200, 100);
    backdrop.addAndMakeVisible(group);

    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);  // the bar takes its value on its timer
    saveDialogShot(sheet.createComponentSnapshot(sheet.getLocalBounds()), "look");
    backdrop.setLookAndFeel(nullptr);

    // A table-header column narrower than 8 pixels has no room for text.
    juce::Image narrow(juce::Image::ARGB, 6, 24, true);
    {
        juce::Graphics g(narrow);
        look.drawTableHeaderColumn(g, header, "Title", 2, 6, 24, false, false, 0);
    }
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(narrow.getPixelAt(x, y).getAlpha(), 0) << x << "," << y;
}
