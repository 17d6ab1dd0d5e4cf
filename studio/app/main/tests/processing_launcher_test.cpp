// A user whose multi-channel device has V.E.L.U.M. processing on starts the
// studio (tools/studio.sh, openbox, the device daemon and the device
// service): the launcher names the driver's reason, its Control Panel
// button opens the control panel, and once processing is switched off
// there the launcher opens the device by itself, so OK makes the project
// without the device being picked again. The panel's log lines stay out
// of the studio's output. Screenshots stay in the build folder.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>
#include <platform/registry/Registry.h>

#include <signal.h>

#include <cstdlib>
#include <string>
#include <suite_test_paths.h>

#include "studio_program_support.h"

namespace {

using studio_test::findVisibleWindow;
using studio_test::geometry;
using studio_test::pollUntil;
using studio_test::Program;
using studio_test::run;

// The settings of a user whose last project ran on the multi-channel driver
// at DSD64, with projects in the folder given.
testing::AssertionResult chooseTheMultiChannelDriver(const juce::File& folder) {
    using namespace platform;
    RegKey prefs;
    if (reg::createKey(RegKey::currentUser(), "Software\\VARN\\LumivexStudio", prefs) != ERROR_SUCCESS ||
        reg::setStringUtf8(prefs, "AudioDevice", "VARN Ex ASIO Driver") != ERROR_SUCCESS ||
        reg::setStringUtf8(prefs, "AudioSampleRate", "2822400") != ERROR_SUCCESS ||
        reg::setStringUtf8(prefs, "WorkingDirectory", folder.getFullPathName().toStdString()) != ERROR_SUCCESS)
        return testing::AssertionFailure() << "the settings could not be stored";
    return testing::AssertionSuccess();
}

// The panel's V.E.L.U.M. switch: its window holds the menu bar (24 high),
// then the tab bar (40 high) over the tab, whose view stands 15 in; the
// switch is at 60,44 in the view, 67 x 26.
void clickProcessingSwitch(const juce::String& panel) {
    run({"xdotool", "windowactivate", "--sync", panel});
    run({"xdotool", "mousemove", "--window", panel, juce::String(15 + 60 + 33), juce::String(24 + 40 + 15 + 44 + 13),
         "click", "1"});
}

}  // namespace

TEST(ProcessingOn, TheLauncherOpensTheControlPanelAndTheDeviceOnceProcessingIsOff) {
    const std::string missing =
        studio_test::missingDesktop({"/usr/bin/xdotool", "/usr/bin/openbox", "/usr/bin/xprop", "/usr/bin/import"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    studio_test::FreshUser user("processing-on");
    ASSERT_TRUE(user.make());
    const juce::File documents = user.home.getChildFile("Documents");
    ASSERT_TRUE(documents.createDirectory());
    ASSERT_TRUE(chooseTheMultiChannelDriver(documents));
    const std::string& log = user.log;
    const auto studioLog = [&] { return juce::File(log).loadFileAsString().getLastCharacters(6000); };
    const std::string build = BUILD_DIR;
    const juce::String shots(SCREENSHOT_DIR);

    // The desktop, the device daemon and the device service, as the user has them.
    Program windowManager;
    ASSERT_TRUE(windowManager.start({"/usr/bin/openbox"}, log));
    ASSERT_TRUE(pollUntil([] { return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); },
                          120000));
    studio_test::DeviceDaemon daemon(build, STUDIO_SCRIPT, user.tmp.getChildFile("daemon.log").getFullPathName().toStdString());
    ASSERT_TRUE(daemon.start());
    Program service;
    ASSERT_TRUE(service.start({build + "/service/VarnExAudioDeviceAsio_Service"}, log));
    const auto processingOn = [&] { return daemon.list().upToFirstOccurrenceOf("\n", false, false).contains(" processing"); };

    // Processing switched on in the control panel (clicks reach a tab that
    // has found the service), which a SIGTERM then ends with the device
    // keeping its state. A click that met a host's stream brings a message
    // instead: Escape closes it and the switch is clicked again.
    auto switchProcessing = [&](const juce::String& panel, bool on) {
        return pollUntil(
            [&] {
                if (processingOn() == on) return true;
                run({"xdotool", "key", "--window", panel, "Escape"});
                clickProcessingSwitch(panel);
                run({"import", "-window", panel, shots + "/processing-panel.png"});
                return pollUntil([&] { return processingOn() == on; }, 3000);
            },
            120000, 200);
    };
    {
        Program panelProgram;
        // Its own output apart: what the studio's output holds is checked below.
        ASSERT_TRUE(panelProgram.start({build + "/control-panel/Qo I Control Panel"},
                                       user.tmp.getChildFile("panel.log").getFullPathName().toStdString()));
        juce::String panel;
        ASSERT_TRUE(pollUntil([&] { return (panel = findVisibleWindow("Qo I Control Panel")).isNotEmpty(); }, 120000))
            << studioLog();
        ASSERT_TRUE(switchProcessing(panel, true)) << studioLog();
        ::kill(panelProgram.pid, SIGTERM);
        ASSERT_TRUE(panelProgram.waitForExit(60000));
    }
    ASSERT_TRUE(processingOn());

    // The studio: the launcher says why the driver is not open.
    Program studio;
    ASSERT_TRUE(studio.start({STUDIO_SCRIPT, build}, log));
    juce::String launcher;
    ASSERT_TRUE(pollUntil([&] { return (launcher = findVisibleWindow("Quick Launcher")).isNotEmpty(); }, 120000))
        << studioLog();
    const int border = (geometry(run({"xwininfo", "-id", launcher}), "Width:") - 700) / 2;
    const juce::File before = shots + "/processing-on-launcher.png";
    run({"import", "-window", launcher, before.getFullPathName()});

    // Its Control Panel button (the new-project tab's panel at 16,48 under
    // the 24-high tab bar; the button at 432,128, 192 x 24) opens the panel.
    juce::String panel;
    ASSERT_TRUE(pollUntil(
        [&] {
            run({"xdotool", "mousemove", "--window", launcher, juce::String(border + 16 + 432 + 96),
                 juce::String(border + 24 + 48 + 128 + 12), "click", "1"});
            return pollUntil([&] { return (panel = findVisibleWindow("Qo I Control Panel")).isNotEmpty(); }, 10000);
        },
        60000, 200))
        << "the Control Panel button opened nothing\n" << studioLog();

    // Processing off there: the studio opens the device by itself, and its
    // stream runs (the device's periods grow).
    ASSERT_TRUE(switchProcessing(panel, false)) << studioLog();
    ASSERT_TRUE(pollUntil(
        [&] {
            const juce::int64 first = daemon.periods();
            return pollUntil([&] { return daemon.periods() > first && first >= 0; }, 2000);
        },
        60000, 200))
        << "the device was not opened again\n" << studioLog();
    run({"xdotool", "windowactivate", "--sync", launcher});
    run({"xdotool", "windowraise", launcher});
    run({"import", "-window", launcher, shots + "/processing-off-launcher.png"});

    // OK makes the project on the device, which was never picked again (the
    // launcher comes back over the panel first, as a click on it brings it).
    const juce::File project = documents.getChildFile("New Project").getChildFile("New Project.lxprj");
    for (int attempt = 0; attempt < 3 && !project.existsAsFile(); ++attempt) {
        run({"xdotool", "windowactivate", "--sync", launcher});
        run({"xdotool", "windowraise", launcher});
        run({"xdotool", "mousemove", "--window", launcher, juce::String(604 + border), juce::String(402 + border),
             "click", "1"});
        pollUntil([&] { return project.existsAsFile(); }, 30000);
    }
    ASSERT_TRUE(project.existsAsFile()) << studioLog();
    EXPECT_TRUE(project.loadFileAsString().contains("VARN Ex ASIO Driver")) << project.loadFileAsString();

    // What the panel logs about its devices is its own, not the studio's.
    const juce::String output = juce::File(log).loadFileAsString();
    EXPECT_FALSE(output.contains("getSysExMessageCommand OK")) << studioLog();
    EXPECT_FALSE(output.contains("Output Device Name is")) << studioLog();

    ::kill(studio.pid, SIGTERM);
    EXPECT_TRUE(studio.waitForExit(60000));
    // The panel, started by the driver, is nobody's child: it ends as a
    // session's end would end it.
    const juce::String panelPid = run({"xdotool", "getwindowpid", panel}).trim();
    if (panelPid.getIntValue() > 0) ::kill(panelPid.getIntValue(), SIGTERM);
}
