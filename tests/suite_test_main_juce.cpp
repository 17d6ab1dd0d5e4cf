#include <gtest/gtest.h>
#include <clocale>
#include <juce_events/juce_events.h>
#include "suite_private_display.h"
#include "suite_test_env.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    suite_test::ScopedSettingsFolder settings;
    // Static: the server outlives whatever JUCE still tears down after main returns.
    static const auto display = suite_test::PrivateDisplay::startIfAsked(argc, argv);
    // JUCE installs its X error handlers only in a standalone application; without
    // them Xlib exits on the harmless BadAtom errors of an Xvfb without a window
    // manager. Claiming an (absent) application instance installs them.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    ::testing::InitGoogleTest(&argc, argv);
    if (display && !display->ready())
        ::testing::AddGlobalTestEnvironment(
            new suite_test::RunFailsBeforeItsCases("no X display of this test's own: " + display->reason()));
    suite_test::keepShardVariablesFromHelpers();
    return RUN_ALL_TESTS();
}
