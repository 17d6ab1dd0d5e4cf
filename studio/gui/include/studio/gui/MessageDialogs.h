#pragma once
// The small question and message dialogs every part of the program uses.
#include <studio/app/core/ProgressModule.h>
#include <studio/gui/ModalDialogs.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Nerix {

// A label whose text wraps at its width as a paragraph does (at spaces, and
// between any two characters where a line has none, as Japanese text), the
// way the dialogs measure it to size themselves: a label's own fitting
// would cut a line without spaces into equal parts instead.
class WrappingLabel : public juce::Label {
public:
    void paint(juce::Graphics& g) override;
};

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
    WrappingLabel titleLabel, messageLabel;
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
    WrappingLabel titleLabel, messageLabel;
};

// The export files that already exist, with the choice Overwrite or Cancel.
// result: true for Overwrite.
class WarningOverwriteComponent : public juce::Component, public juce::Button::Listener {
public:
    WarningOverwriteComponent(const juce::String& folder, const juce::StringArray& existingNames);
    ~WarningOverwriteComponent() override;
    void setFiles(const juce::String& folder, const juce::StringArray& existingNames);

    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;

    bool result = false;
    juce::Label headingLabel;
    juce::TextEditor fileList;
    juce::TextButton cancelButton, overwriteButton;
};

// The progress dialog of a long job. The job's thread reports through the
// ProgressModule::Listener calls; the dialog shows them, and closes, on the
// message thread. Cancel asks the job to stop; the dialog stays until the
// job reports finished.
class ProgressComponent : public juce::Component,
                          public juce::Button::Listener,
                          private juce::AsyncUpdater,
                          public ProgressModule::Listener,
                          public CCloseConfirmer {
public:
    class ProgressBar : public juce::Component, private juce::AsyncUpdater {
    public:
        // Any thread: stores the percent and repaints on the message thread.
        void setValue(double percent);
        double getValue() const { return value_.load(); }
        // The width of the filled part for a value, inside a bar of this width.
        static int filledWidth(int innerWidth, double percent);
        void paint(juce::Graphics& g) override;

    private:
        void handleAsyncUpdate() override { repaint(); }
        std::atomic<double> value_{0.0};
    };

    explicit ProgressComponent(ProgressModule::Owner* job);
    ~ProgressComponent() override;
    void setTexts(const juce::String& title, const juce::String& message);

    // From the job's thread.
    void progressChanged(double percent) override;
    void messageChanged(const juce::String& text) override;
    void finished() override;

    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;
    // Escape (or the window's close button) cancels the job as Cancel does;
    // the dialog stays until the job has finished, as it still reports here.
    bool canClose() override;
    // A job that finished before the dialog reached its window closes it once there.
    void parentHierarchyChanged() override;

    ProgressModule::Owner* job;
    juce::Label titleLabel, messageLabel, detailLabel;
    ProgressBar bar;
    juce::TextButton cancelButton;

private:
    void handleAsyncUpdate() override;

    juce::CriticalSection detailLock_;
    juce::String pendingDetail_;  // guarded by detailLock_
    std::atomic<bool> detailChanged_{false};
    std::atomic<bool> finished_{false};
};

// OK message through showModalDialog.
void showMessageBox(const juce::String& title, const juce::String& message);
// 1 Yes, 0 No, -1 Cancel.
int askYesNoCancel(const juce::String& title, const juce::String& message);

inline constexpr juce::uint32 kDialogBackground = 0xffeeeeee;

}  // namespace Nerix
