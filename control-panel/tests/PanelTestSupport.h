#pragma once
// Shared by the panel's tests: JUCE's GUI set up once per suite, message-loop
// pumping with a bounded wait, and the simulated MIDI devices installed as
// the panel's MIDI system, and the panel's application counting its quits.
#include <controlpanel/Application.h>
#include <controlpanel/MidiPorts.h>

#include <shared/support/CZRTResource.h>

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <suite_wait_juce.h>

#include <chrono>
#include <dlfcn.h>
#include <functional>
#include <memory>

namespace paneltest {

// JUCE's GUI for a whole suite. The X libraries JUCE loads stay loaded: they
// keep allocations (input methods, atoms) that would be reported as leaked
// once JUCE unloads them at the end of the process.
inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> openDisplay() {
    for (const char* library : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                                "libXrandr.so.2", "libXrender.so.1"})
        ::dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    return std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

// A suite with JUCE's GUI and the panel's string table, through which its
// texts and pictures come.
class PanelSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        init = openDisplay();
        CZRTSingleton<CZRTResource>::getInstance();
    }
    static void TearDownTestSuite() {
        CZRTSingleton<CZRTResource>::release();
        init.reset();
    }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};

// The application, with the end of its message loop counted instead.
class QuitCountingApplication : public QoI::QoIControlPanelApplication {
public:
    int quits = 0;

protected:
    void quitAllowed() override { ++quits; }
};

// The message box on screen, if any.
inline juce::AlertWindow* shownAlert() {
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)))
            if (alert->isVisible()) return alert;
    return nullptr;
}

inline void pump(int ms = 5) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// Runs the message loop until the condition holds.
using suite_test::pumpUntil;

inline std::shared_ptr<Qo::SimulatedMidiSystem> installSimulatedMidi() {
    auto system = std::make_shared<Qo::SimulatedMidiSystem>();
    Qo::setMidiSystem(system);
    return system;
}

inline std::vector<uint8_t> bytesOf(const juce::MidiMessage& m) {
    return {m.getRawData(), m.getRawData() + m.getRawDataSize()};
}

}  // namespace paneltest
