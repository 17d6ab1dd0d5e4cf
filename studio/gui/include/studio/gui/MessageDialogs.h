#pragma once
// The small question and message dialogs every part of the program uses.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Nerix {

// A message with OK, or a question with OK and Cancel. result: 1 for OK,
// 0 otherwise.
class OKCancelComponent : public juce::Component, public juce::Button::Listener {
public:
    OKCancelComponent();
    ~OKCancelComponent() override;
    void setOkCancelMessage(const juce::String& title, const juce::String& message);
    void setOkMessage(const juce::String& title, const juce::String& message);
    // The font of the message line, so callers can shorten a path to fit.
    juce::Font getTextFont() const { return messageLabel.getFont(); }
    int getMessageWidth() const { return messageLabel.getWidth() - messageLabel.getBorderSize().getLeftAndRight(); }

    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;

    int result = 0;
    juce::TextButton okButton, cancelButton;
    juce::Label titleLabel, messageLabel;
};

// A Yes/No/Cancel question. result: 1 Yes, 0 No, -1 Cancel. Closing the
// dialog without a button (close button or Escape) answers Cancel: a user who
// backs out of the question must not lose changes to "No".
class YesNoCancelComponent : public juce::Component, public juce::Button::Listener {
public:
    YesNoCancelComponent();
    ~YesNoCancelComponent() override;
    void setMessage(const juce::String& title, const juce::String& message);

    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;

    int result = -1;
    juce::TextButton yesButton, noButton, cancelButton;
    juce::Label titleLabel, messageLabel;
};

// OK message through showModalDialog.
void showMessageBox(const juce::String& title, const juce::String& message);
// 1 Yes, 0 No, -1 Cancel.
int askYesNoCancel(const juce::String& title, const juce::String& message);

inline constexpr juce::uint32 kDialogBackground = 0xffeeeeee;

}  // namespace Nerix
