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

LookAndFeels::LookAndFeels() {
    auto& base = juce::LookAndFeel::getDefaultLookAndFeel();
    // "MS UI Gothic" does not exist here: the Japanese face fontconfig offers for it stands in.
    face_ = Nerix::LookAndFeels::userInterfaceFontFor(Nerix::LookAndFeels::displayLanguage());
    base.setDefaultSansSerifTypefaceName(face_);  // empty: JUCE's own default
    base.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xFFFFFFFF));
    lookAndFeel_ = std::make_unique<DefaultLookAndFeel>();
}

LookAndFeels::~LookAndFeels() {
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    lookAndFeel_.reset();
    instance_ = nullptr;
}

juce::String localised(const juce::String& key) {
    const CZRTResource* table = CZRTSingleton<CZRTResource>::peekInstance();
    return table != nullptr ? table->getString(key) : juce::String();
}

}  // namespace QoI
