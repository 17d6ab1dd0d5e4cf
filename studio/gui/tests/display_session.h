// Opening JUCE's GUI for a suite of window tests on a display (Xvfb in the test run).
#pragma once

#include <studio/gui/NerixWindow.h>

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

}  // namespace studio_gui_test
