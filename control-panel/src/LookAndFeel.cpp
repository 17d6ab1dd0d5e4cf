#include <controlpanel/LookAndFeel.h>

#include <shared/support/CZRTResource.h>
#include <studio/gui/LookAndFeels.h>

namespace QoI {

DefaultLookAndFeel::DefaultLookAndFeel() { setColour(juce::TextEditor::textColourId, juce::Colour(0xFFFFFFFF)); }

juce::Font DefaultLookAndFeel::getLabelFont(juce::Label& label) {
    // Only the height is kept: the label's typeface and style are not.
    return juce::Font(juce::jlimit(0.1f, 10000.0f, label.getFont().getHeight()));
}

juce::Font DefaultLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight) {
    return juce::Font(juce::jmin(15.0f, float(buttonHeight) * 0.6f));
}

juce::Font DefaultLookAndFeel::getComboBoxFont(juce::ComboBox& box) {
    return juce::Font(juce::jmin(15.0f, float(box.getHeight()) * 0.85f));
}

int DefaultLookAndFeel::getTabButtonBestWidth(juce::TabBarButton& button, int) {
    auto& bar = button.getTabbedButtonBar();
    return bar.getNumTabs() > 0 ? bar.getWidth() / bar.getNumTabs() : bar.getWidth();
}

LookAndFeels& LookAndFeels::getInstance() {
    if (instance_ == nullptr) {
        // The desktop first, so that at JUCE's shutdown (which deletes such
        // objects newest first) this goes before it and the reset of the
        // default look finds it. Made later, the desktop would go first and
        // the reset would make a new one, with a display connection tied to
        // a message loop about to end: a GUI started again in the process
        // would then never get an X event.
        juce::Desktop::getInstance();
        instance_ = new LookAndFeels();
    }
    return *instance_;
}

void AlertLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                    juce::TextLayout& textLayout) {
    constexpr float kCornerSize = 4.0f;
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle(alert.getLocalBounds().toFloat(), kCornerSize, 2.0f);
    const auto bounds = alert.getLocalBounds().reduced(1);
    g.reduceClipRegion(bounds);
    g.setColour(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds.toFloat(), kCornerSize);

    int iconSpaceUsed = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon) {
        // Level with the title, inside the column the text leaves free.
        const float size = float(juce::jmin(kIconColumn - 20, juce::jmax(24, textArea.getHeight())));
        const juce::Rectangle<float> iconRect(float(textArea.getX()) + 4.0f, float(textArea.getY()) + 2.0f, size, size);
        juce::Path icon;
        char character = '!';
        juce::Colour colour(0x66ff2a00);
        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon) {
            icon.addTriangle(iconRect.getCentreX(), iconRect.getY(), iconRect.getRight(), iconRect.getBottom(),
                             iconRect.getX(), iconRect.getBottom());
            icon = icon.createPathWithRoundedCorners(5.0f);
        } else {
            colour = juce::Colour(0xff00b0b9).withAlpha(0.4f);
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse(iconRect);
        }
        juce::GlyphArrangement glyph;
        glyph.addFittedText({iconRect.getHeight() * 0.9f, juce::Font::bold}, juce::String::charToString(character),
                            iconRect.getX(), iconRect.getY() + (character == '!' ? iconRect.getHeight() * 0.1f : 0.0f),
                            iconRect.getWidth(), iconRect.getHeight() * (character == '!' ? 0.9f : 1.0f),
                            juce::Justification::centred, false);
        glyph.createPath(icon);
        icon.setUsingNonZeroWinding(false);
        g.setColour(colour);
        g.fillPath(icon);
        iconSpaceUsed = kIconColumn;
    }
    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    textLayout.draw(g, textArea.withTrimmedLeft(iconSpaceUsed).toFloat());
}

LookAndFeels::LookAndFeels() {
    // JUCE's own default look, with the panel's message boxes.
    base_ = std::make_unique<AlertLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(base_.get());
    auto& base = *base_;
    // "MS UI Gothic" does not exist here: the Japanese face fontconfig offers for it stands in.
    face_ = Nerix::LookAndFeels::userInterfaceFontFor(Nerix::LookAndFeels::displayLanguage());
    base.setDefaultSansSerifTypefaceName(face_);  // empty: JUCE's own default
    base.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xFFFFFFFF));
    lookAndFeel_ = std::make_unique<DefaultLookAndFeel>();
}

LookAndFeels::~LookAndFeels() {
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    lookAndFeel_.reset();
    base_.reset();
    instance_ = nullptr;
}

juce::String localised(const juce::String& key) {
    const CZRTResource* table = CZRTSingleton<CZRTResource>::peekInstance();
    return table != nullptr ? table->getString(key) : juce::String();
}

}  // namespace QoI
