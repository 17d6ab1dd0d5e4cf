/*
 * Sets the dark colours of the shared look and creates its single holder on first use.
 */
#include <gui/LookAndFeels.h>

namespace Nerix {

DefaultLookAndFeel_V2::DefaultLookAndFeel_V2() {
    const juce::Colour dark(0xff232323);
    setColour(juce::TextButton::buttonColourId, dark);
    setColour(juce::TextButton::buttonOnColourId, dark);
    setColour(juce::ComboBox::backgroundColourId, dark);
    setColour(juce::TextEditor::backgroundColourId, dark);
    setColour(juce::CaretComponent::caretColourId, juce::Colour(0xff909090));
}

LookAndFeels* LookAndFeels::instance_ = nullptr;

LookAndFeels& LookAndFeels::getInstance() {
    if (instance_ == nullptr) instance_ = new LookAndFeels();
    return *instance_;
}

// JUCE deletes the holder at shutdown. Clearing the pointer keeps getInstance from returning the
// deleted object; a later call would create a new one.
LookAndFeels::~LookAndFeels() { instance_ = nullptr; }

}  // namespace Nerix
