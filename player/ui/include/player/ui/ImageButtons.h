#pragma once
// Button-like components of the native window layers: buttons drawn from a
// picture strip or grid, the animated export button and the artwork view.

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>

namespace Lumivex {

// A button from a strip of frames stacked vertically: normal, over, down,
// disabled and on frames chosen by frame number.
class SimpleImageButton : public juce::Button {
public:
    SimpleImageButton(const juce::String& name, const juce::Image& picture, int frameCount, int overFrame,
                      int disabledFrame, int onFrame, float disabledOpacity);
    juce::Image picture;
    int32_t frameHeight = 0, overY = 0, downY = 0, disabledY = 0, onY = 0;
    float disabledOpacity = 1.0f;

    // The source y painting would use.
    int sourceY(bool isMouseOver, bool isButtonDown) const noexcept;
    void paintButton(juce::Graphics&, bool isMouseOver, bool isButtonDown) override;
};

// A button from a grid: one column per choice, rows normal, down and disabled.
class MatrixImageButton : public juce::Button {
public:
    MatrixImageButton(const juce::String& name, const juce::Image& picture, int columnCount);
    juce::Image picture;
    int32_t frameWidth = 0, frameHeight = 0, downY = 0, disabledY = 0, columnCount = 1, column = 0;

    void setColumn(int c);
    void nextColumn() { setColumn((column + 1) % std::max(columnCount, 1)); }
    void paintButton(juce::Graphics&, bool isMouseOver, bool isButtonDown) override;
};

// The export (and disc burn) button: it glows and scrolls a stripe while a
// session runs, and fades back to idle when the session finishes.
class ExportButton : public juce::Button, private juce::Timer {
public:
    enum Animation { fadeIn = 0, fadeOut = 2, idle = 3 };
    static constexpr int kTickMs = 100;

    explicit ExportButton(const juce::Image& face);
    int32_t animation = idle;
    juce::Image facePicture, backgroundPicture, stripePicture;
    int32_t stripeOffset = 0;
    float glow = 0.0f;

    void beginFadeIn();
    void beginFadeOut() { animation = fadeOut; }
    bool isAnimating() const { return isTimerRunning(); }
    // One animation step (the timer runs it every 100 ms).
    void tick();

    void paintButton(juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

private:
    void timerCallback() override { tick(); }
};

class FileImageComponent;

class FileImageComponentListener {
public:
    virtual ~FileImageComponentListener() = default;
    virtual void pictureChanged(FileImageComponent*) = 0;
};

// The artwork view: shows a picture file, loaded on its own thread, or a
// message instead (no picture, loading, invalid picture); takes one dropped
// picture file; tells its listeners of every change.
class FileImageComponent : public juce::Component,
                           public juce::FileDragAndDropTarget,
                           public juce::Button::Listener,
                           private juce::Timer,
                           private juce::Thread,
                           private juce::AsyncUpdater {
public:
    FileImageComponent();
    ~FileImageComponent() override;

    void setPicturePath(const juce::String& path, bool notify);
    const juce::String& getPicturePath() const noexcept { return picturePath; }
    juce::String getMessageText() const { return messageLabel.getText(); }
    bool isPictureShown() const { return pictureButton.isVisible(); }
    bool isRemoveButtonShown() const { return removeButton.isVisible(); }
    juce::Rectangle<int> getRemoveButtonBounds() const { return removeButton.getBounds(); }
    // The picture's extensions a drop accepts (lower case, no dot).
    static bool isPictureExtension(const juce::String& extension);

    juce::ListenerList<FileImageComponentListener> listeners;
    int32_t changeCount = 0;
    bool dragOver = false;

    void resized() override;
    void paintOverChildren(juce::Graphics&) override;
    void colourChanged() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray&, int, int) override;
    void fileDragExit(const juce::StringArray&) override;
    void filesDropped(const juce::StringArray& files, int, int) override;
    void buttonClicked(juce::Button*) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;

private:
    void timerCallback() override;
    void run() override;
    void handleAsyncUpdate() override;

    juce::String picturePath;
    juce::Label messageLabel;
    juce::ImageButton pictureButton, emptyButton;
    SimpleImageButton removeButton;
    juce::Image loadedPicture, emptyPicture;
    std::mutex lock_;
};

}  // namespace Lumivex
