// Input that the panel's window layer read into Xlib's queue while it waited
// for the server (a window property, the pointer) is handled by itself, on
// every tab, not together with the next input: the application hands such
// input over on its own. Only the V.E.L.U.M. tab repaints its meter all the
// time, and that traffic would bring such input along anyway.
#include "DeviceFixture.h"
#include "PanelTestSupport.h"

#include <controlpanel/LookAndFeel.h>

#include <platform/xsession/WindowManagerAtoms.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <suite_wait_juce.h>

// Xlib comes after every JUCE name this file uses.
#include <suite_stranded_input.h>

namespace {

class PanelQueuedInput : public ::testing::Test, protected paneltest::SimulatedDevice {
protected:
    // An earlier GUI session in the process, which made the panel's look
    // before any window (as a tab alone does), leaves nothing behind that
    // keeps this one from its X events.
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr) return;
        init = paneltest::openDisplay();
        QoI::LookAndFeels::getInstance();
        init.reset();
        init = paneltest::openDisplay();
    }
    static void TearDownTestSuite() { init.reset(); }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;

    void SetUp() override {
        if (init == nullptr) GTEST_SKIP() << "no display";
        midi = paneltest::installSimulatedMidi();
        midi->addDevice(1, "Qo I MIDI 1");
        app = std::make_unique<paneltest::QuitCountingApplication>();
        app->initialise({});
        ASSERT_NE(app->mainWindow()->getPeer(), nullptr);
        handle = static_cast<unsigned long>(
            reinterpret_cast<juce::pointer_sized_uint>(app->mainWindow()->getPeer()->getNativeHandle()));
        ASSERT_TRUE(suite_test::pumpUntil([&] { return platform::xsession::isWindowMapped(handle); }));
        suite_test::pumpFor(std::chrono::milliseconds(300));
    }
    void TearDown() override {
        if (app) app->shutdown();
        app.reset();
        paneltest::pump();
        Qo::setMidiSystem(nullptr);
    }

    juce::TabbedComponent& tabs() { return app->mainWindow()->mainView().tabs(); }
    // Shows a tab and lets its first painting and polls settle.
    void show(int tab) {
        tabs().setCurrentTabIndex(tab);
        suite_test::pumpFor(std::chrono::milliseconds(300));
    }

    std::shared_ptr<Qo::SimulatedMidiSystem> midi;
    std::unique_ptr<paneltest::QuitCountingApplication> app;
    unsigned long handle = 0;
};

TEST_F(PanelQueuedInput, AClickLeftInXlibsQueueSwitchesTheTabFromEveryTab) {
    for (const int from : {1, 2, 0}) {
        const int to = (from + 1) % 3;
        SCOPED_TRACE(testing::Message() << "from tab " << from << " to tab " << to);
        show(from);
        auto* button = tabs().getTabbedButtonBar().getTabButton(to);
        const auto centre = app->mainWindow()->getLocalPoint(button, button->getLocalBounds().getCentre());
        suite_test::StrandedInput input(handle);
        ASSERT_TRUE(input.ready());
        ASSERT_TRUE(input.click(centre.x, centre.y));
        EXPECT_TRUE(suite_test::pumpUntil([&] { return tabs().getCurrentTabIndex() == to; }));
    }
}

TEST_F(PanelQueuedInput, ACtrlQLeftInXlibsQueueQuitsFromEveryTab) {
    for (const int tab : {1, 2, 0}) {
        SCOPED_TRACE(testing::Message() << "tab " << tab);
        show(tab);
        const int before = app->quits;
        suite_test::StrandedInput input(handle);
        ASSERT_TRUE(input.ready());
        ASSERT_TRUE(input.key(XK_q, ControlMask));
        EXPECT_TRUE(suite_test::pumpUntil([&] { return app->quits == before + 1; }));
    }
}

}  // namespace
