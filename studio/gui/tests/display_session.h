// Opening JUCE's GUI for a suite of window tests on a display (Xvfb in the test run).
#pragma once

#include <studio/gui/NerixWindow.h>
#include <studio/gui/Strings.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <memory>

namespace studio_gui_test {

// Returns the initialised GUI, or null when there is no display (the suite
// then skips). A main window is shown first, as in the program: when the
// process's first window is a modal dialog, it meets an X server no window
// manager has prepared, and the X libraries JUCE loads keep input-method
// allocations the leak checker reports after JUCE unloads them.
inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> openDisplay() {
    if (std::getenv("DISPLAY") == nullptr) return nullptr;
    auto gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    Nerix::NerixWindow warmUp("warm-up", nullptr, nullptr, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    return gui;
}

// A suite of window tests: JUCE's GUI open for the whole suite and every
// string shown as its key in brackets; without a display the cases skip.
class DisplaySuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gui() = openDisplay();
        Nerix::setStringSource([](const juce::String& key) { return "[" + key + "]"; });
    }
    static void TearDownTestSuite() {
        Nerix::setStringSource(nullptr);
        gui().reset();
    }
    void SetUp() override {
        if (gui() == nullptr) GTEST_SKIP() << "no display";
    }
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI>& gui() {
        static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> session;
        return session;
    }
};

// Writes a screenshot into the folder the test target names.
inline void saveShot(const juce::Image& image, const juce::String& name, const juce::File& folder) {
    const juce::File file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk()) juce::PNGImageFormat().writeImageToStream(image, out);
}

}  // namespace studio_gui_test
