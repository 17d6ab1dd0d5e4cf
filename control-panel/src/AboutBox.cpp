/*
 * Fills the about window with three white text lines on grey and an OK button. The constructor
 * builds the children and sizes the component last, which lays them out through resized(). OK is
 * passed on to the enclosing window, so the component never closes or deletes itself.
 */
#include <controlpanel/AboutBox.h>
#include <controlpanel/LookAndFeel.h>

namespace QoI {

namespace {
constexpr char kVersion[] = "1.0.1";
constexpr char kBuild[] = " 305B";
}  // namespace

juce::String AboutBoxComponent::versionText() {
    // Trailing 'M' characters are cut off before display: " 305BM" would show as " 305B", while a
    // build ending in 'B' passes unchanged.
    juce::String build(kBuild);
    while (build.endsWithChar('M')) build = build.dropLastCharacters(1);
    return "Version " + juce::String(kVersion) + " (build " + build + ")";
}

AboutBoxComponent::AboutBoxComponent() {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    okButton.setName("okButton");
    okButton.setButtonText("OK");
    okButton.addListener(this);
    okButton.setLookAndFeel(&look);
    addAndMakeVisible(okButton);
    const std::pair<juce::Label*, const char*> labels[] = {
        {&appNameLabel, "appNameLabel"}, {&versionLabel, "versionLabel"}, {&copyrightLabel, "copyrightLabel"}};
    for (auto [label, name] : labels) {
        label->setName(name);
        label->setFont(juce::Font(15.0f));
        label->setJustificationType(juce::Justification::centredLeft);
        label->setEditable(false, false, false);
        label->setColour(juce::Label::textColourId, juce::Colour(0xFFFFFFFF));
        label->setColour(juce::TextEditor::textColourId, juce::Colour(0xFF000000));
        label->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
        label->setLookAndFeel(&look);
        addAndMakeVisible(*label);
    }
    appNameLabel.setText("Qo I Control Panel", juce::dontSendNotification);
    versionLabel.setText(versionText(), juce::dontSendNotification);
    copyrightLabel.setText(juce::CharPointer_UTF8("Copyright \xc2\xa9 Varn. All rights reserved."),
                           juce::dontSendNotification);
    setSize(330, 128);
}

AboutBoxComponent::~AboutBoxComponent() {
    // The children hold a look they do not own, so each lets go of it before being destroyed.
    okButton.setLookAndFeel(nullptr);
    appNameLabel.setLookAndFeel(nullptr);
    versionLabel.setLookAndFeel(nullptr);
    copyrightLabel.setLookAndFeel(nullptr);
}

void AboutBoxComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xFF8C8C8C)); }

void AboutBoxComponent::resized() {
    // Ends at y = 120, leaving 8 pixels below in the height of 128.
    okButton.setBounds(128, 96, 80, 24);
    appNameLabel.setBounds(8, 8, 150, 24);
    versionLabel.setBounds(8, 32, 304, 24);
    copyrightLabel.setBounds(8, 56, 304, 24);
}

void AboutBoxComponent::buttonClicked(juce::Button* button) {
    if (button != &okButton) return;
    // Works only while the direct parent is a DocumentWindow; with another parent or none, the
    // cast gives null and the click does nothing.
    if (auto* window = dynamic_cast<juce::DocumentWindow*>(getParentComponent())) window->closeButtonPressed();
}

}  // namespace QoI
