// The product chooser in-process, and the program itself on the display
// (Xvfb in the test run) with a screenshot in each language.
#include <gtest/gtest.h>

#include <setup/app/MainWindow.h>
#include <setup/ui/Sablemere.h>

#include "setup_fixture.h"
#include "suite_private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <vector>
#include <suite_test_paths.h>
#include <suite_held_start.h>
#include <suite_run_tool.h>
#include <suite_wait_juce.h>
#include <suite_no_display.h>

extern char** environ;

using namespace VarnSetup;
using setup_test::PackageFolder;
using setup_test::ran;
using setup_test::StringTable;

namespace {

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;

class ChooserWindow : public ::testing::Test {
protected:
    // One initialisation for the whole suite, as in the program: the X
    // libraries JUCE loads keep allocations that unloading them would leak.
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr) return;
        keepXLibrariesLoaded();
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        juce::LookAndFeel::setDefaultLookAndFeel(&Sablemere::LookAndFeels::get().defaultLookAndFeel());
    }
    static void TearDownTestSuite() { gui.reset(); }  // deletes the look and feels too
    void SetUp() override {
        if (gui == nullptr) GTEST_SKIP() << "no display";
    }
    void TearDown() override { window.reset(); }
    void open(const PackageFolder& package, bool japanese) {
        WindowServices services;
        services.environment.baseFolder = package.dir;
        services.environment.japaneseUi = japanese;
        services.alert = [this](const juce::String& key) { alerts.push_back(key); };
        services.quit = [this] { ++quits; };
        window = std::make_unique<MainWindow>(std::move(services));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    MainLayerComponent& layer() { return window->mainComponent()->layer; }
    std::vector<juce::TextButton*> buttons() {
        auto& l = layer();
        return {&l.lumivexButton, &l.studioButton, &l.usbDacDriverButton, &l.twoChannelDriverButton,
                &l.settingToolButton, &l.multiChannelDriverButton, &l.exitButton};
    }
    std::vector<bool> visibility() {
        std::vector<bool> v;
        for (auto* b : buttons()) v.push_back(b->isVisible());
        return v;
    }

    std::unique_ptr<MainWindow> window;
    std::vector<juce::String> alerts;
    int quits = 0;
};

TEST_F(ChooserWindow, LaysOutSevenButtonsThePictureAndTheSelectorInEnglish) {
    StringTable strings("en_US.UTF-8");
    PackageFolder package;
    open(package, false);
    EXPECT_EQ(window->getTitleBarHeight(), 18);
    EXPECT_FALSE(window->isResizable());
    EXPECT_EQ(window->getName(), "VARN Lumivex and USB Audio Device Setup");
    EXPECT_EQ(window->getComponentID(), "MainWindow");
    ASSERT_NE(window->mainComponent(), nullptr);
    EXPECT_EQ(window->mainComponent()->getLocalBounds(), juce::Rectangle<int>(0, 0, 506, 340));
    EXPECT_EQ(layer().getBounds(), juce::Rectangle<int>(5, 1, 496, 336));

    const char* names[] = {"Lumivex Install", "Install Nerix", "install tddac driver", "Install TDDAC3R driver",
                           "Install TDDAC3R setting tool", "Install Qo I driver", "quit"};
    const char* texts[] = {"Install Lumivex", "Install Lumivex Studio", "Install TD-DAC Driver",
                           "Install TD-DAC-3R Driver\xE3\x80\x80\xE3\x80\x80", "Install TD-DAC-3R Setting Tool",
                           "Install Qo I Driver", "Exit"};
    int i = 0;
    for (auto* b : buttons()) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(b->getName(), names[i]);
        EXPECT_EQ(b->getButtonText(), juce::String::fromUTF8(texts[i]));
        EXPECT_EQ(b->getBounds(), juce::Rectangle<int>(180, 33 + 40 * i, 300, 32));
        EXPECT_FLOAT_EQ(dynamic_cast<Sablemere::FontSettable*>(b)->getButtonFont().getHeight(), 17.6f);
        EXPECT_EQ(b->findColour(juce::TextButton::buttonColourId).getARGB(), 0xFF1A1A1Au);
        EXPECT_TRUE(b->isVisible());
        ++i;
    }
    auto& box = layer().productBox;
    EXPECT_EQ(box.getName(), "device combo box");
    EXPECT_EQ(box.getBounds(), juce::Rectangle<int>(20, 240, 132, 24));
    EXPECT_EQ(box.getNumItems(), 6);
    EXPECT_EQ(box.getItemText(2), "TD-DAC-7");
    EXPECT_EQ(box.getItemId(5), 6);
    EXPECT_EQ(box.getSelectedItemIndex(), -1);
    EXPECT_EQ(box.getTextWhenNothingSelected(), "Select a product");
    EXPECT_EQ(box.getTextWhenNoChoicesAvailable(), "(no choices)");
    EXPECT_FALSE(box.isTextEditable());
    auto& label = layer().productLabel;
    EXPECT_EQ(label.getName(), "combo box label");
    EXPECT_EQ(label.getText(), "Your Product:");
    EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(20, 216, 140, 16));
    EXPECT_EQ(label.getFont().getHeight(), 13.0f);

    // The layer's fill and the picture inside its square.
    juce::Image shot = layer().createComponentSnapshot(layer().getLocalBounds());
    EXPECT_EQ(shot.getPixelAt(2, 2).getARGB(), 0xFF333333u);
    EXPECT_EQ(shot.getPixelAt(170, 10).getARGB(), 0xFF333333u);
    EXPECT_NE(shot.getPixelAt(90, 91).getARGB(), 0xFF333333u);
    EXPECT_NE(shot.getPixelAt(22, 23).getARGB(), 0xFF333333u);
}

TEST_F(ChooserWindow, JapaneseTextsAndTheirSmallerFont) {
    StringTable strings("ja_JP.UTF-8");
    PackageFolder package;
    open(package, true);
    EXPECT_EQ(layer().lumivexButton.getButtonText(), juce::String::fromUTF8("Lumivex をインストール"));
    EXPECT_EQ(layer().exitButton.getButtonText(), juce::String::fromUTF8("終了"));
    for (auto* b : buttons())
        EXPECT_FLOAT_EQ(dynamic_cast<Sablemere::FontSettable*>(b)->getButtonFont().getHeight(), 16.0f);
}

TEST_F(ChooserWindow, TheChosenProductDecidesWhichButtonsShow) {
    StringTable strings("en_US.UTF-8");
    PackageFolder package;
    open(package, false);
    using V = std::vector<bool>;
    //                      main   studio usbDac 2chDrv tool   qoI    exit
    const V all{true, true, true, true, true, true, true};
    struct Case {
        int index;
        V visible;
    };
    const Case cases[] = {
        {2, {true, false, true, false, false, false, true}},  // TD-DAC-7
        {5, all},                                             // All
        {0, {true, true, false, false, false, true, true}},   // Qo I
        {1, {true, true, false, true, true, false, true}},    // TD-DAC-3R
        {3, {true, false, true, false, false, false, true}},  // TD-DAC-7m
        {4, {true, false, true, false, false, false, true}},  // TD-DAC-3
        {-1, all},                                            // none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        if (c.index >= 0)
            layer().productBox.setSelectedItemIndex(c.index, juce::sendNotificationSync);
        else
            layer().productBox.setSelectedId(0, juce::sendNotificationSync);
        EXPECT_EQ(visibility(), c.visible);
    }
}

TEST_F(ChooserWindow, ButtonsStartInstallersOrAlertAndOnlyExitQuits) {
    StringTable strings("en_US.UTF-8");
    PackageFolder package;
    const juce::File lumivex = package.installer("VARN_Lumivex_2_1_0/Lumivex_2_1_0.exe");
    package.folder("VARN_TDDAC_DRIVER_1_0_0");
    open(package, false);

    layer().lumivexButton.triggerClick();
    layer().usbDacDriverButton.triggerClick();
    // Clicks are delivered asynchronously.
    EXPECT_TRUE(suite_test::pumpUntil([&] { return !alerts.empty(); }));
    EXPECT_TRUE(ran(lumivex));
    EXPECT_EQ(alerts, std::vector<juce::String>{"Setup_TDDACInstallerNotFound"});
    EXPECT_EQ(quits, 0);  // Setup stays open after a start
    EXPECT_TRUE(window->isVisible());

    window->closeButtonPressed();
    EXPECT_EQ(quits, 1);
    layer().exitButton.triggerClick();
    EXPECT_TRUE(suite_test::pumpUntil([&] { return quits >= 2; }));
    EXPECT_EQ(quits, 2);
}

// ---- the program ----

juce::String run(const juce::StringArray& args, int* exitCode = nullptr) {
    return suite_test::runTool(args, exitCode, int(suite_test::kEventBound.count() / 1000));
}

struct Program {
    pid_t pid = -1;
    int exitStatus = -1;

    bool start(const char* locale, const std::string& log) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.emplace_back(*e);
        env.push_back(std::string("LC_ALL=") + locale);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(SETUP_PROGRAM), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const bool ok = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        return ok;
    }
    bool waitForExit(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~Program() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The program's window once mapped, with the same id twice in a row.
juce::String findWindow(pid_t pid) {
    juce::String last;
    for (const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
         std::chrono::steady_clock::now() < end;) {
        const juce::String id = run({"xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String(pid), "--name",
                                     juce::String("^") + kApplicationName + "$"})
                                    .trim()
                                    .upToFirstOccurrenceOf("\n", false, false);
        if (id.isNotEmpty() && id.containsOnly("0123456789") && id == last) return id;
        last = id;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
}

int geometry(const juce::String& info, const char* field) {
    return info.fromFirstOccurrenceOf(field, false, false).trim().getIntValue();
}

// Where no window can be had (no DISPLAY, or one without a server) the
// program says it needs a display and ends with exit code 2, not a crash.
TEST(SetupProgram, WithoutAUsableDisplayItSaysSoAndEndsWithTwo) {
    for (const auto& run : suite_test::runWithoutDisplay(std::string(SETUP_PROGRAM))) {
        SCOPED_TRACE(run.how);
        ASSERT_TRUE(run.ended) << run.output;
        EXPECT_EQ(run.signal, 0) << "ended by a signal: " << run.output;
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find("Setup needs a graphical display"), std::string::npos) << run.output;
    }
}

// The program on a display of the test's own, so that other windows neither
// cover it nor take its clicks, with its output in a log.
class SetupOnItsDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!juce::File("/usr/bin/xdotool").existsAsFile() || !juce::File("/usr/bin/Xvfb").existsAsFile())
            GTEST_SKIP() << "no xdotool or Xvfb";
        display = std::make_unique<suite_test::PrivateDisplay>();
        ASSERT_TRUE(display->ready()) << display->reason();
    }
    std::unique_ptr<suite_test::PrivateDisplay> display;
    PackageFolder scratch;
    const std::string log = scratch.dir.getChildFile("setup.log").getFullPathName().toStdString();
};

TEST_F(SetupOnItsDisplay, OpensItsWindowInBothLanguagesAndEndsByTheExitButton) {
    for (const char* language : {"en", "ja"}) {
        SCOPED_TRACE(language);
        Program program;
        ASSERT_TRUE(program.start(std::string(language) == "en" ? "en_US.UTF-8" : "ja_JP.UTF-8", log));
        // The window is looked up again before each step: the framework may
        // replace the native window it first mapped.
        ASSERT_TRUE(findWindow(program.pid).isNotEmpty()) << juce::File(log).loadFileAsString();
        // The 506 x 340 content below the 18-pixel title bar, in a frame of
        // one pixel (the window is not resizable).
        juce::String info;
        for (int attempt = 0; attempt < 5 && geometry(info, "Width:") == 0; ++attempt)
            info = run({"xwininfo", "-id", findWindow(program.pid)});
        EXPECT_EQ(geometry(info, "Width:"), 506 + 2)
            << info << run({"xdotool", "search", "--pid", juce::String(program.pid)});
        EXPECT_EQ(geometry(info, "Height:"), 340 + 18 + 2) << info;

        // The screenshot stays in the build folder; raised first, since
        // other tests' windows may cover it on the shared display, and taken
        // again until the sanitized program has painted.
        const juce::File shot = juce::File(SETUP_SCREENSHOT_DIR).getChildFile(juce::String("setup-") + language + ".png");
        shot.deleteFile();
        const auto painted = [&] {
            const juce::String window = findWindow(program.pid);
            run({"xdotool", "windowraise", window});
            int status = -1;
            run({"import", "-window", window, shot.getFullPathName()}, &status);
            return status == 0 && shot.getSize() > 5000;
        };
        bool taken = false;
        for (const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
             !taken && std::chrono::steady_clock::now() < end;)
            taken = painted();
        EXPECT_TRUE(taken) << shot.getSize();

        // The exit button (the layer at 5, 1 in the content, below the
        // title bar and inside the frame) ends the program without a question.
        bool ended = false;
        for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
            const juce::String window = findWindow(program.pid);
            run({"xdotool", "windowraise", window});
            run({"xdotool", "mousemove", "--window", window, "336", "309", "click", "1"});
            ended = program.waitForExit(60000);
        }
        ASSERT_TRUE(ended) << "still running after the exit button";
        EXPECT_EQ(program.exitStatus, 0) << juce::File(log).loadFileAsString();
    }
}

// SIGTERM at any moment of the start (while the libraries load, as the
// window comes, once it is there) ends the chooser with 0, and its
// single-instance socket goes with it.
TEST_F(SetupOnItsDisplay, AStopAtAnyMomentOfItsStartEndsItWithZeroAndLeavesNothing) {
    const juce::File socket =
        juce::File(juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {})).getChildFile("LumivexSetup.socket");
    for (const int ms : {0, 10, 50, 200, -1}) {
        SCOPED_TRACE(ms < 0 ? std::string("once its window is there") : std::to_string(ms) + " ms after the start");
        Program program;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(program.start("en_US.UTF-8", log));
        if (ms >= 0)
            EXPECT_TRUE(suite_test::holdsStopSignalsAt(program.pid, started + std::chrono::milliseconds(ms)));
        else
            ASSERT_TRUE(findWindow(program.pid).isNotEmpty()) << juce::File(log).loadFileAsString();
        ::kill(program.pid, SIGTERM);
        ASSERT_TRUE(program.waitForExit(60000)) << "still running a minute after SIGTERM";
        EXPECT_EQ(program.exitStatus, 0) << juce::File(log).loadFileAsString();
        EXPECT_FALSE(socket.exists()) << socket.getFullPathName();
    }
}

// Started together with the window manager (just before it, as a session
// does, and just after), the window comes up mapped, at its own size and
// without a second frame of the window manager's: on a display where no
// window manager ran yet, the window manager's atoms did not exist when the
// window layer looked them up, and a window manager starting a moment later
// framed the window or took it over at 128 by 128 in a corner. A fresh
// display each time: atoms outlive the programs that made them.
TEST(SetupProgram, StartedTogetherWithTheWindowManagerItsWindowComesUpWhole) {
    for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xprop"})
        if (!juce::File(tool).existsAsFile()) GTEST_SKIP() << "no " << tool;
    for (const int windowManagerLateMs : {0, 400, 700, 1000}) {
        SCOPED_TRACE(windowManagerLateMs);
        suite_test::PrivateDisplay display;
        ASSERT_TRUE(display.ready()) << display.reason();
        PackageFolder scratch;
        const std::string log = scratch.dir.getChildFile("setup.log").getFullPathName().toStdString();
        Program program;
        ASSERT_TRUE(program.start("en_US.UTF-8", log));
        std::this_thread::sleep_for(std::chrono::milliseconds(windowManagerLateMs));
        juce::ChildProcess windowManager;
        ASSERT_TRUE(windowManager.start("/usr/bin/openbox", 0));
        juce::String window, info, frame;
        const auto whole = [&] {
            window = findWindow(program.pid);
            if (window.isEmpty()) return false;
            info = run({"xwininfo", "-id", window});
            frame = run({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
            return info.contains("IsViewable") && geometry(info, "Width:") == 506 + 2 &&
                   geometry(info, "Height:") == 340 + 18 + 2 && frame.contains("= 0, 0, 0, 0");
        };
        bool ok = false;
        for (const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
             !ok && std::chrono::steady_clock::now() < end;) {
            ok = whole();
            if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(ok) << info << frame << juce::File(log).loadFileAsString();
        windowManager.kill();
    }
}

}  // namespace
