#pragma once
// A path field with a "..." button that opens the system's file or folder
// chooser. A chosen path must exist; a field may also take a typed path
// (setTypingAllowed), which its owner checks as it checks any other.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Nerix {

class FileSelectorText : public juce::Component {
public:
    class LaunchButton : public juce::Component {
    public:
        explicit LaunchButton(FileSelectorText& owner) : owner_(owner) {}
        void paint(juce::Graphics& g) override;
        void mouseDown(const juce::MouseEvent&) override;

    private:
        FileSelectorText& owner_;
    };

    explicit FileSelectorText(bool directoryMode);
    ~FileSelectorText() override;

    // Shows an existing path and returns true; otherwise tells the user and
    // returns false, leaving the field as it was.
    bool setPath(const juce::String& path);
    juce::String getPath() const { return editor_.getText(); }
    void browse();
    // Read-only by default; a field that allows typing shows a caret.
    void setTypingAllowed(bool allowed);
    // Where the chooser opens for the path in the field: the path itself when
    // it is a file, else its nearest existing folder; the home folder for an
    // empty or relative path or one with no existing folder above it.
    static juce::File chooserStart(const juce::String& path);

    // "Unable to open the directory." / "... file." and the path in quotes on a second line.
    static juce::String errorText(bool directoryMode, const juce::String& path);
    // Where the error goes; an asynchronous message box unless a test says otherwise.
    using ErrorReporter = std::function<void(const juce::String& title, const juce::String& text)>;
    static void setErrorReporter(ErrorReporter reporter);

    juce::TextEditor& getEditor() { return editor_; }
    LaunchButton& getLaunchButton() { return button_; }
    void resized() override;

private:
    bool directoryMode_;
    juce::TextEditor editor_;
    LaunchButton button_;
    std::unique_ptr<juce::FileChooser> chooser_;
};

}  // namespace Nerix
