/*
 * Draws a small dark box with application name, version, notice and an OK button. The constructor
 * sets up the children, attaches the shared look and feel and sizes the box last, which runs
 * resized() on finished children. The destructor detaches the look again, and OK passes the
 * closing to the window around the box.
 */
#include <studio/gui/AboutBoxComponent.h>
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/Strings.h>

namespace Nerix {

namespace {
constexpr const char* kVersion = "1.0.1";
constexpr const char* kBuildNumberHex = " 30F3";
}  // namespace

// Characters that are no hex digit are skipped, so the leading space does no harm: " 30F3" gives
// 3, 48, 783 and then 12531. Text without a hex digit gives 0.
int AboutBoxComponent::parseBuildNumber(const juce::String& hexText) {
    int value = 0;
    for (auto p = hexText.getCharPointer(); !p.isEmpty(); ++p) {
        const int digit = juce::CharacterFunctions::getHexDigitValue(*p);
        if (digit >= 0) value = value * 16 + digit;
    }
    return value;
}

juce::String AboutBoxComponent::versionText() {
    return englishOrJapanese("About_Version", "Version %1 (build %2)")
        .replace("%1", kVersion)
        .replace("%2", juce::String(parseBuildNumber(kBuildNumberHex)));
}

AboutBoxComponent::AboutBoxComponent() {
    okButton.setName("bOk");
    addAndMakeVisible(okButton);
    okButton.setButtonText("OK");
    okButton.addListener(this);

    // Each row refers to the member label itself, so the loop below changes the real children and
    // not copies.
    struct LabelSpec { juce::Label& label; const char* name; const char* text; };
    const LabelSpec labels[] = {
        {appNameLabel, "lAppName", "Lumivex Studio"},
        {versionLabel, "lVersion", "Version"},
        {noticeLabel, "lNotice", "Made by the Lumivex developers."},  // below, in the interface's language
    };
    for (const auto& spec : labels) {
        spec.label.setName(spec.name);
        spec.label.setText(spec.text, juce::dontSendNotification);
        addAndMakeVisible(spec.label);
        spec.label.setFont(juce::Font(15.0f, juce::Font::plain));
        spec.label.setJustificationType(juce::Justification::centredLeft);
        spec.label.setEditable(false, false, false);
        spec.label.setColour(juce::Label::textColourId, juce::Colour(0xffffffff));
        spec.label.setColour(juce::TextEditor::textColourId, juce::Colour(0xff000000));
        spec.label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    }
    // Replaces the plain text set by the table, so it has to come after the loop.
    versionLabel.setText(versionText(), juce::dontSendNotification);
    noticeLabel.setText(englishOrJapanese("About_Notice", noticeLabel.getText()), juce::dontSendNotification);

    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    for (juce::Component* c : {static_cast<juce::Component*>(&okButton), static_cast<juce::Component*>(&appNameLabel),
                               static_cast<juce::Component*>(&versionLabel), static_cast<juce::Component*>(&noticeLabel)})
        c->setLookAndFeel(&look);
    setSize(330, 128);
}

// The children must let go of the shared look before they are destroyed, because the box does not
// own it.
AboutBoxComponent::~AboutBoxComponent() {
    for (juce::Component* c : {static_cast<juce::Component*>(&okButton), static_cast<juce::Component*>(&appNameLabel),
                               static_cast<juce::Component*>(&versionLabel), static_cast<juce::Component*>(&noticeLabel)})
        c->setLookAndFeel(nullptr);
}

void AboutBoxComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff303030)); }

void AboutBoxComponent::resized() {
    okButton.setBounds(128, 96, 80, 24);
    appNameLabel.setBounds(8, 8, 304, 24);
    versionLabel.setBounds(8, 32, 304, 24);
    noticeLabel.setBounds(8, 56, 304, 24);
}

void AboutBoxComponent::buttonClicked(juce::Button* button) {
    if (button != &okButton) return;
    // Without a document window around the box the click does nothing.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>()) window->closeButtonPressed();
}

}  // namespace Nerix
