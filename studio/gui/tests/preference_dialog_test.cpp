// The Preferences dialog on a display: defaults, the hold-time map, the
// restart message, OK writing at once, Cancel dropping the edits.
#include "display_session.h"

#include <gtest/gtest.h>
#include <studio/app/core/Preference.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixWindow.h>
#include <studio/gui/PreferenceComponent.h>
#include <studio/gui/Strings.h>

#include <functional>
#include <suite_test_paths.h>

using namespace Nerix;

namespace {

// One display session shared by the whole suite. It stays null when no display could be opened,
// and SetUp then skips each test.
std::unique_ptr<studio_gui_test::GuiSession> preferenceGui;

class PreferenceDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        preferenceGui = studio_gui_test::openDisplay();
    }
    static void TearDownTestSuite() {
        // The script is cleared first, so no callback is left installed once the session is gone.
        setModalDialogScript(nullptr);
        preferenceGui.reset();
    }
    void SetUp() override {
        if (preferenceGui == nullptr) GTEST_SKIP() << "no display";
        auto& p = Preference::getInstance();
        // Preference is a singleton that outlives a test, so values stored by one test would reach
        // the next. Deleting the keys here, before a test builds its dialog, makes the dialog
        // start from the defaults.
        for (const char* name : {Preference::kPeakIndicatorDispType, Preference::kMeterHoldDurationMS,
                                 Preference::kLevelMeterDispType, Preference::kShowPopupHelp, Preference::kKeyboardType})
            p.deleteKey(name);
    }
    // Shows the dialog; `inside` acts in it, then the messages it raises are closed.
    void show(PreferenceComponent& dialog, std::function<void()> inside) {
        // Counts afresh on each call, so a test reads the messages of its latest show() and not a
        // running total.
        messages = 0;
        // The script holds references to this fixture and to the dialog, so it is removed again as
        // soon as the modal call returns.
        setModalDialogScript([&, inside](juce::DocumentWindow& window, juce::Component& content) {
            // The dialog is recognised by address. Other content counts as a message and is
            // closed, as otherwise the modal call would wait for a user.
            if (&content == &dialog) {
                inside();
            } else {
                ++messages;
                window.closeButtonPressed();
            }
        });
        // Reloads the controls from the committed values, so edits dropped by an earlier Cancel do
        // not show up again.
        dialog.prepareToShow();
        showModalDialog("Preferences", &dialog, &dialog, juce::Colour(0xffeeeeee), false);
        setModalDialogScript(nullptr);
    }
    int messages = 0;
};

TEST_F(PreferenceDialogTest, DefaultsAndHoldTimeMap) {
    PreferenceComponent dialog(&Preference::getInstance());
    EXPECT_EQ(dialog.peakIndicatorBox.getSelectedId(), 1);
    EXPECT_EQ(dialog.peakHoldBox.getText(), "2.0");
    EXPECT_EQ(dialog.levelMeterBox.getSelectedId(), 1) << "DC offset hidden";
    EXPECT_EQ(dialog.popupHelpBox.getSelectedId(), 2) << "pop-up help shown";
    EXPECT_EQ(dialog.keyboardBox.getSelectedId(), 1) << "US layout with an English table";
    EXPECT_FALSE(dialog.playbackDescription2.isVisible());

    // Times round down to the nearest item: 2500 gives id 3, the "2.0" item. Negative times share
    // id 7, and from 10000 up the last timed item, id 6, is used.
    const std::pair<int, int> map[] = {{-5, 7}, {-1, 7}, {0, 1}, {999, 1}, {1000, 2}, {2500, 3},
                                       {3999, 4}, {4000, 5}, {9999, 5}, {10000, 6}, {60000, 6}};
    for (auto [ms, id] : map) EXPECT_EQ(PreferenceComponent::holdDurationChoiceId(ms), id) << ms;
    EXPECT_EQ(PreferenceComponent::holdDurationOfChoice(7), -1);
    // Id 0 is what a combo box reports with nothing selected; it falls back to the default of 2000
    // ms.
    EXPECT_EQ(PreferenceComponent::holdDurationOfChoice(0), 2000);
}

TEST_F(PreferenceDialogTest, StoredHoldBetweenItemsStaysUntilChanged) {
    Preference::getInstance().setInt(Preference::kMeterHoldDurationMS, 2500);
    PreferenceComponent dialog(&Preference::getInstance());
    EXPECT_EQ(dialog.peakHoldBox.getText(), "2.0");
    // triggerClick() posts the click, so OK is handled by the modal loop after this lambda has
    // returned. With the box untouched, the stored 2500 must not be rounded to the displayed 2000.
    show(dialog, [&] { dialog.okButton.triggerClick(); });
    EXPECT_EQ(Preference::getInstance().getInt(Preference::kMeterHoldDurationMS, 0), 2500);
    show(dialog, [&] {
        // The synchronous notification runs the box's change handling before the click is posted.
        dialog.peakHoldBox.setSelectedId(7, juce::sendNotificationSync);
        dialog.okButton.triggerClick();
    });
    EXPECT_EQ(dialog.committed.peakHoldDurationMs, -1);
}

TEST_F(PreferenceDialogTest, OkWritesAtOnceAndCancelDrops) {
    PreferenceComponent dialog(&Preference::getInstance());
    show(dialog, [&] {
        dialog.popupHelpBox.setSelectedId(1, juce::sendNotificationSync);
        dialog.peakIndicatorBox.setSelectedId(2, juce::sendNotificationSync);
        EXPECT_TRUE(dialog.playbackDescription2.isVisible()) << "Expert lines show at once";
        dialog.okButton.triggerClick();
    });
    // Written before the component goes away: a crash later keeps them.
    EXPECT_EQ(Preference::getInstance().getInt(Preference::kShowPopupHelp, -1), 0);
    // Item ids are one above the stored value, so id 2 is stored as 1. The fallback of -1 tells a
    // missing key from a written one.
    EXPECT_EQ(Preference::getInstance().getInt(Preference::kPeakIndicatorDispType, -1), 1);
    EXPECT_EQ(messages, 0) << "no restart message without a layout change";

    show(dialog, [&] {
        dialog.peakIndicatorBox.setSelectedId(1, juce::sendNotificationSync);
        dialog.cancelButton.triggerClick();
    });
    // The box was moved to id 1, which stands for type 0; the committed type is still 1 from the
    // earlier OK.
    EXPECT_EQ(dialog.committed.peakIndicatorType, 1);
    dialog.prepareToShow();
    EXPECT_EQ(dialog.peakIndicatorBox.getSelectedId(), 2);
    EXPECT_TRUE(dialog.playbackDescription2.isVisible());
}

TEST_F(PreferenceDialogTest, RestartMessageWhileTheLayoutDiffersFromTheStartOne) {
    PreferenceComponent dialog(&Preference::getInstance());
    show(dialog, [&] {
        dialog.keyboardBox.setSelectedId(2, juce::sendNotificationSync);
        dialog.okButton.triggerClick();
    });
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(Preference::getInstance().getInt(Preference::kKeyboardType, -1), 1);
    show(dialog, [&] { dialog.okButton.triggerClick(); });
    // The counter restarted at 0, so this is a second message: OK without any edit still warns,
    // because the comparison is with the layout in effect and not with the last saved one.
    EXPECT_EQ(messages, 1) << "still not the layout in effect";
    show(dialog, [&] {
        dialog.keyboardBox.setSelectedId(1, juce::sendNotificationSync);
        dialog.okButton.triggerClick();
    });
    EXPECT_EQ(messages, 0) << "back to the layout in effect";
}

TEST_F(PreferenceDialogTest, Screenshot) {
    PreferenceComponent dialog(&Preference::getInstance());
    // Selects the type that makes the Expert lines visible, so the picture includes them.
    dialog.peakIndicatorBox.setSelectedId(2, juce::sendNotificationSync);
    const juce::Image image = dialog.createComponentSnapshot(dialog.getLocalBounds());
    const juce::File file = juce::File(SCREENSHOT_DIR).getChildFile("dialog-preferences.png");
    // FileOutputStream appends to an existing file, so an older picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

}  // namespace
