#pragma once
// The panel's look: JUCE's V3 look with the studio's seven font choices and
// tab buttons that share the bar equally, held once for the whole run. Its
// holder also picks the display font (a Japanese face for a Japanese display
// language) and the rotary fill colour of JUCE's default look.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace QoI {

class DefaultLookAndFeel : public juce::LookAndFeel_V3 {
public:
    DefaultLookAndFeel();

    juce::Font getLabelFont(juce::Label& label) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    juce::Font getPopupMenuFont() override { return juce::Font(14.0f); }
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    juce::Font getSliderPopupFont(juce::Slider&) override { return juce::Font(15.0f, juce::Font::bold); }
    juce::Font getAlertWindowFont() override { return juce::Font(12.0f); }
    juce::Font getAlertWindowMessageFont() override { return juce::Font(15.0f); }

    int getTabButtonSpaceAroundImage() override { return 0; }
    int getTabButtonOverlap(int) override { return -1; }
    int getTabButtonBestWidth(juce::TabBarButton& button, int tabDepth) override;
};

// The look every other component of the panel keeps: JUCE's V4 look, whose
// message boxes here draw their icon whole inside the box, in the column left
// of the text, rather than cut by the box's corner and under its title.
class AlertLookAndFeel : public juce::LookAndFeel_V4 {
public:
    static constexpr int kIconColumn = 80;  // the text's indent beside an icon
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& textLayout) override;
};

class LookAndFeels : public juce::DeletedAtShutdown {
public:
    static LookAndFeels& getInstance();
    ~LookAndFeels() override;
    DefaultLookAndFeel& getLookAndFeel() { return *lookAndFeel_; }
    // The face default-named fonts are drawn with ("" for JUCE's own default).
    const juce::String& displayFace() const { return face_; }

private:
    LookAndFeels();
    std::unique_ptr<AlertLookAndFeel> base_;
    std::unique_ptr<DefaultLookAndFeel> lookAndFeel_;
    juce::String face_;
    static inline LookAndFeels* instance_ = nullptr;
};

// The localised text of a key of the panel's string table.
juce::String localised(const juce::String& key);

}  // namespace QoI
