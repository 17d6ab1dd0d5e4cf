// JUCE's GUI state for the whole run of a parameter test program: the panels
// and the command manager reach the desktop (keyboard focus, fonts), and that
// state goes with the rest of the GUI when the tests end. Include it from one
// file of the program; the environment registers itself.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace parametertest {

struct GuiEnvironment : ::testing::Environment {
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

[[maybe_unused]] inline auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace parametertest
