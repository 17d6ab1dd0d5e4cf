// Opening JUCE's GUI for a suite of window tests on a display (Xvfb in the test run).
#pragma once

#include <studio/gui/NerixWindow.h>
#include <studio/gui/Strings.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <suite_wait.h>

namespace studio_gui_test {

// A dialog that nothing closes would hold its case in the modal loop until
// CTest ends the process, saying nothing: one that stays the modal component
// longer than the bound fails the case, naming it, and is closed.
class ModalBound : private juce::Timer {
public:
    ModalBound() { startTimer(250); }
    ~ModalBound() override { stopTimer(); }

private:
    void timerCallback() override {
        auto* modal = juce::Component::getCurrentlyModalComponent();
        const auto now = std::chrono::steady_clock::now();
        if (modal != open_.getComponent()) {
            open_ = modal;
            since_ = now;
            return;
        }
        if (modal == nullptr || now - since_ < suite_test::kEventBound) return;
        juce::String name = modal->getName();
        if (auto* window = dynamic_cast<juce::ResizableWindow*>(modal); name.isEmpty() && window != nullptr)
            if (auto* content = window->getContentComponent()) name = content->getName();
        ADD_FAILURE() << "the dialog \"" << name << "\" was still open after "
                      << std::chrono::duration_cast<std::chrono::seconds>(now - since_).count()
                      << " s: nothing the case did closed it";
        open_ = nullptr;
        modal->exitModalState(0);
    }

    juce::Component::SafePointer<juce::Component> open_;
    std::chrono::steady_clock::time_point since_{};
};

// JUCE's GUI for a suite, with the bound on its dialogs (gone first).
struct GuiSession {
    juce::ScopedJuceInitialiser_GUI gui;
    ModalBound bound;
};

// Returns the initialised GUI, or null when there is no display (the suite
// then skips). A main window is shown first, as in the program: when the
// process's first window is a modal dialog, it meets an X server no window
// manager has prepared, and the X libraries JUCE loads keep input-method
// allocations the leak checker reports after JUCE unloads them.
inline std::unique_ptr<GuiSession> openDisplay() {
    if (std::getenv("DISPLAY") == nullptr) return nullptr;
    auto gui = std::make_unique<GuiSession>();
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
    static std::unique_ptr<GuiSession>& gui() {
        static std::unique_ptr<GuiSession> session;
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
