// A click that the chooser's window layer read into Xlib's queue while it
// waited for the server (a window property, the pointer) is handled by
// itself, not together with the next input: the window hands such input over
// on its own.
#include <gtest/gtest.h>

#include <setup/app/MainWindow.h>
#include <setup/ui/Sablemere.h>
#include <platform/xsession/WindowManagerAtoms.h>

#include "setup_fixture.h"

#include <memory>
#include <vector>
#include <suite_wait_juce.h>

// Xlib comes after every JUCE name this file uses.
#include <suite_stranded_input.h>

namespace {

TEST(ChooserQueuedInput, AClickLeftInXlibsQueueReachesItsButtonWithoutMoreInput) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    VarnSetup::keepXLibrariesLoaded();
    const juce::ScopedJuceInitialiser_GUI gui;
    setup_test::StringTable strings("en_US.UTF-8");
    setup_test::PackageFolder package;  // holds no installer: the button alerts
    std::vector<juce::String> alerts;
    {
        VarnSetup::WindowServices services;
        services.environment.baseFolder = package.dir;
        services.alert = [&](const juce::String& key) { alerts.push_back(key); };
        services.quit = [] {};
        VarnSetup::MainWindow window(std::move(services));
        ASSERT_NE(window.getPeer(), nullptr);
        const auto handle =
            static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(window.getPeer()->getNativeHandle()));
        ASSERT_TRUE(suite_test::pumpUntil([&] { return platform::xsession::isWindowMapped(handle); }));
        suite_test::pumpFor(std::chrono::milliseconds(300));

        auto& button = window.mainComponent()->layer.lumivexButton;
        const auto centre = window.getLocalPoint(&button, button.getLocalBounds().getCentre());
        suite_test::StrandedInput input(handle);
        ASSERT_TRUE(input.ready());
        ASSERT_TRUE(input.click(centre.x, centre.y));
        EXPECT_TRUE(suite_test::pumpUntil([&] { return !alerts.empty(); }));
        EXPECT_EQ(alerts, std::vector<juce::String>{"Setup_LumivexInstallerNotFound"});
    }
}

}  // namespace
