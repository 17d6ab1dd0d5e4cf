#include <studio/gui/LookAndFeels.h>

#include <cmath>

namespace Nerix {

DefaultLookAndFeel_V2::DefaultLookAndFeel_V2() {
    const juce::Colour dark(0xff232323);
    setColour(juce::TextButton::buttonColourId, dark);
    setColour(juce::TextButton::buttonOnColourId, dark);
    setColour(juce::ComboBox::backgroundColourId, dark);
    setColour(juce::TextEditor::backgroundColourId, dark);
    setColour(juce::CaretComponent::caretColourId, juce::Colour(0xff909090));
}

void DefaultLookAndFeel_V2::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                       int titleSpaceX, int titleSpaceW, const juce::Image*,
                                                       bool drawTitleTextOnLeft) {
    g.fillAll(juce::Colour(0xff20181f));
    const juce::Font font(13.0f);
    g.setFont(font);
    g.setColour(juce::Colours::white);
    const juce::String title = window.getName();
    const int textW = static_cast<int>(std::ceil(font.getStringWidthFloat(title)));
    int x = drawTitleTextOnLeft ? titleSpaceX + 46 : juce::jmax(titleSpaceX, (w - textW) / 2);
    if (x + textW > titleSpaceX + titleSpaceW) x = titleSpaceX + titleSpaceW - textW;
    g.drawText(title, x, 0, textW, h, juce::Justification::centredLeft, true);
}

LookAndFeels* LookAndFeels::instance_ = nullptr;

LookAndFeels& LookAndFeels::getInstance() {
    if (instance_ == nullptr) instance_ = new LookAndFeels();
    return *instance_;
}

LookAndFeels::~LookAndFeels() { instance_ = nullptr; }

}  // namespace Nerix
