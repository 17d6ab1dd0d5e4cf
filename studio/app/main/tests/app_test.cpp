// The real program on the display (Xvfb in the test run).
#include <gtest/gtest.h>
#include <platform/Registry.h>
#include <studio/NerixDocument.h>

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

juce::String run(const juce::StringArray& args, int* exitCode = nullptr) {
    juce::ChildProcess p;
    if (!p.start(args)) return {};
    const juce::String out = p.readAllProcessOutput();
    p.waitForProcessToFinish(20000);
    if (exitCode) *exitCode = static_cast<int>(p.getExitCode());
    return out;
}

bool waitForExit(juce::ChildProcess& p, int ms) { return p.waitForProcessToFinish(ms); }

// The program's window once it is mapped and stays the same for a moment.
juce::String findWindow(const juce::String& title) {
    juce::String last;
    for (int i = 0; i < 150; ++i) {  // the sanitized program takes a while to start
        const juce::String id = run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})
                                    .trim()
                                    .upToFirstOccurrenceOf("\n", false, false);
        if (id.isNotEmpty() && id == last) return id;
        last = id;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
}

int geometry(const juce::String& info, const char* field) {
    return info.fromFirstOccurrenceOf(field, false, false).trim().getIntValue();
}

juce::String recordedProject(const juce::File& parent, const juce::String& name = "My Take") {
    NerixDocument doc;
    doc.create(parent.getFullPathName(), name, "DSD", 2, "", 0, 2822400);
    doc.setRecorded();
    doc.save();
    for (int i = 0; i < 2; ++i) {
        juce::File(doc.getTrackAudioFilePath(i)).create();
        juce::File(doc.getTrackWaveformFilePath(i)).create();
    }
    return doc.getFilePath();
}

}  // namespace

TEST(StudioProgram, StartsHandsOverASecondStartAndQuits) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    if (!juce::File("/usr/bin/xdotool").existsAsFile()) GTEST_SKIP() << "no xdotool";

    juce::TemporaryFile holder;
    const juce::File tmp = holder.getFile();
    tmp.createDirectory();
    const juce::File runtime = tmp.getChildFile("run");
    runtime.createDirectory();
    ::chmod(runtime.getFullPathName().toRawUTF8(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
    const juce::String project = recordedProject(tmp.getChildFile("projects with blanks"));
    const juce::String opening = recordedProject(tmp.getChildFile("opening"), "Opening");

    // The first start opens the project on its own command line.
    juce::ChildProcess first;
    ASSERT_TRUE(first.start(juce::StringArray{STUDIO_PROGRAM, opening}, 0));
    const juce::String window = findWindow("Lumivex Studio");
    ASSERT_TRUE(window.isNotEmpty()) << "no window titled Lumivex Studio";

    const juce::String info = run({"xwininfo", "-id", window});
    EXPECT_GE(geometry(info, "Width:"), 1200) << info;
    EXPECT_GE(geometry(info, "Height:"), 640) << info;

    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it paint
    int status = -1;
    run({"import", "-window", window, STUDIO_SCREENSHOT}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_GT(juce::File(STUDIO_SCREENSHOT).getSize(), 1000);

    // A later start hands its command line over and ends at once.
    auto startAgain = [](const juce::String& argument) {
        juce::ChildProcess again;
        ASSERT_TRUE(again.start(juce::StringArray{STUDIO_PROGRAM, argument}, 0));
        ASSERT_TRUE(waitForExit(again, 30000));
        EXPECT_EQ(again.getExitCode(), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    };

    // A broken project is refused with a message; while that message is
    // open, a further start is ignored entirely.
    const juce::File broken = tmp.getChildFile("broken.lxprj");
    broken.replaceWithText("<NERIX_DOCUMENT><AUDIOSETTINGS AudioDeviceFS=\"0\"/></NERIX_DOCUMENT>");
    startAgain(broken.getFullPathName());
    const juce::String ignored = recordedProject(tmp.getChildFile("ignored"), "Ignored");
    startAgain(ignored);
    // Escape closes the message (the focused window).
    run({"xdotool", "key", "Escape"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    startAgain(project);
    EXPECT_EQ(run({"xdotool", "search", "--onlyvisible", "--name", "^Lumivex Studio$"}).trim(), window);  // still one window

    // The quit command (Ctrl+Q) ends the program. Without a window manager
    // the focus may still be settling, so the key is sent again if needed.
    bool ended = false;
    for (int attempt = 0; attempt < 4 && !ended; ++attempt) {
        run({"xdotool", "windowfocus", window});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run({"xdotool", "key", "--clearmodifiers", "ctrl+q"});
        ended = waitForExit(first, 8000);
    }
    ASSERT_TRUE(ended) << "still running after Ctrl+Q";
    EXPECT_EQ(first.getExitCode(), 0u);

    // The project it opened is in the history written at exit.
    const juce::File history =
        juce::File(juce::String::fromUTF8(std::getenv("LUMIVEX_CONFIG_DIR"))).getChildFile("LumivexStudio/.DocHistory");
    // Both projects it opened are there, in path order; the ignored one is not.
    EXPECT_EQ(history.loadFileAsString(), opening + "\r\n" + project + "\r\n");

    // The project file type is registered for the user.
    platform::RegKey key;
    std::string value;
    ASSERT_EQ(platform::reg::openKey(platform::RegKey::currentUser(), "Software\\Classes\\.lxprj", key),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::getStringUtf8(key, "", value), platform::ERROR_SUCCESS);
    EXPECT_EQ(value, "LumivexStudio.Document");
    tmp.deleteRecursively();
}
