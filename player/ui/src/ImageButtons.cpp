/*
 * Draws buttons from picture strips and grids, an export button with a timed glow, and a component
 * that shows a picture file. The buttons keep their state and choose the source rectangle or
 * opacity when painted. In the picture component a new path waits on a short timer, is loaded on a
 * background thread and comes back through an async update that sets up the child components. The
 * path and the loaded picture pass between the threads under lock_.
 */
#include <player/ui/ImageButtons.h>

#include <player/ui/TextHelpers.h>

#include <player/library/jobs/ImportRestriction.h>

#include <shared/audiofile/CImageFileRead.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <memory>

namespace Lumivex {

// ---- SimpleImageButton ----

SimpleImageButton::SimpleImageButton(const juce::String& name, const juce::Image& strip, int frameCount, int overFrame,
                                     int disabledFrame, int onFrame, float opacity)
    : juce::Button(name), picture(strip), disabledOpacity(opacity) {
    // Frames are stacked vertically. A strip 20 wide and 60 high with 3 frames gives 20x20 frames,
    // with overY 20 for frame 1 and downY 40. The pressed frame is always the third; a frame count
    // of zero gives height 0 instead of a division by zero.
    frameHeight = frameCount > 0 ? picture.getHeight() / frameCount : 0;
    overY = overFrame * frameHeight;
    disabledY = disabledFrame * frameHeight;
    onY = onFrame * frameHeight;
    downY = 2 * frameHeight;
    setSize(picture.getWidth(), frameHeight);
    setWantsKeyboardFocus(false);
}

// The order of the tests is the priority: disabled beats pressed, pressed beats toggled on, and
// toggled on beats hover. A disabled button that is on still shows its on frame.
int SimpleImageButton::sourceY(bool isMouseOver, bool isButtonDown) const noexcept {
    if (!isEnabled()) return getToggleState() ? onY : disabledY;
    if (isButtonDown) return downY;
    if (getToggleState()) return onY;
    return isMouseOver ? overY : 0;
}

void SimpleImageButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown) {
    if (picture.isNull()) return;
    g.setOpacity(isEnabled() ? 1.0f : disabledOpacity);
    // The source rectangle takes the component's own size, which the constructor set to one frame,
    // so the frame is drawn unscaled.
    g.drawImage(picture, 0, 0, getWidth(), getHeight(), 0, sourceY(isMouseOver, isButtonDown), getWidth(), getHeight());
}

// ---- MatrixImageButton ----

MatrixImageButton::MatrixImageButton(const juce::String& name, const juce::Image& grid, int columns)
    : juce::Button(name), picture(grid), columnCount(std::max(columns, 1)) {
    // The grid has three rows: normal, pressed, disabled. With 4 columns, a 120x90 grid gives
    // 30x30 frames, downY 30 and disabledY 60. The column count is at least 1, so the division is
    // valid.
    frameWidth = picture.getWidth() / columnCount;
    frameHeight = picture.getHeight() / 3;
    downY = frameHeight;
    disabledY = 2 * frameHeight;
    setSize(frameWidth, frameHeight);
    setWantsKeyboardFocus(false);
}

// Out-of-range columns are clamped: with 4 columns, -1 selects 0 and 9 selects 3.
void MatrixImageButton::setColumn(int c) {
    column = c < 0 ? 0 : std::min(c, columnCount - 1);
    repaint();
}

void MatrixImageButton::paintButton(juce::Graphics& g, bool, bool isButtonDown) {
    if (picture.isNull()) return;
    const int y = isButtonDown ? downY : (isEnabled() ? 0 : disabledY);
    // Unlike the strip button, the source is one frame whatever the component's size, so a resized
    // button scales its picture.
    g.drawImage(picture, 0, 0, getWidth(), getHeight(), frameWidth * column, y, frameWidth, frameHeight);
}

// ---- ExportButton ----

ExportButton::ExportButton(const juce::Image& face) : juce::Button("ExportButton"), facePicture(face) {
    setSize(face.getWidth(), face.getHeight());
    setWantsKeyboardFocus(false);
}

// The glow is not reset, so a fade-in that interrupts a fade-out goes on from the present
// brightness. A running timer is left alone to keep its pace.
void ExportButton::beginFadeIn() {
    animation = fadeIn;
    if (!isTimerRunning()) startTimer(kTickMs);
}

// One animation step. The timer is stopped first and started again at the end, except when a
// fade-out has finished. After a fade-in reaches full glow the ticks go on, because the stripes
// keep moving.
void ExportButton::tick() {
    stopTimer();
    if (animation == fadeIn) {
        glow = std::min(glow + 0.1f, 1.0f);
        stripeOffset -= 1;
        // The offset runs downwards and wraps over two background heights. With a height of 30 it
        // goes from 0 to 59, where painting reads stripe rows 61 to 86.
        if (stripeOffset < 0) stripeOffset = 2 * backgroundPicture.getHeight() - 1;
    } else if (animation == fadeOut) {
        glow = std::max(glow - 0.1f, 0.0f);
    }
    repaint();
    // The repaint requested above is carried out later, so it already draws the idle state set
    // here.
    if (animation == fadeOut && glow <= 0.0f) {
        animation = idle;
        stripeOffset = 0;
        glow = 0.0f;
        return;
    }
    startTimer(kTickMs);
}

void ExportButton::paintButton(juce::Graphics& g, bool, bool isButtonDown) {
    // At rest the background appears only while the button is pressed, and the face alone shows
    // the disabled state by its opacity.
    if (animation == idle) {
        if (isButtonDown && backgroundPicture.isValid()) g.drawImageAt(backgroundPicture, 0, 0);
        if (facePicture.isValid()) {
            g.setOpacity(isEnabled() ? 1.0f : 0.75f);
            g.drawImageAt(facePicture, 0, 0);
        }
        return;
    }
    const int w = backgroundPicture.getWidth(), h = backgroundPicture.getHeight();
    if (backgroundPicture.isValid()) {
        // The background fades away with the glow, but during a fade-in it stays at a fixed
        // opacity while the stripes brighten.
        g.setOpacity(animation == fadeOut ? glow : 0.75f);
        g.drawImageAt(backgroundPicture, 0, 0);
    }
    if (stripePicture.isValid()) {
        g.setOpacity(glow);
        // The inset of 2 pixels leaves the background's edge visible; moving the source row makes
        // the stripes scroll.
        g.drawImage(stripePicture, 2, 2, w - 4, h - 4, 2, stripeOffset + 2, w - 4, h - 4);
    }
    if (facePicture.isValid()) {
        g.setOpacity(1.0f);
        g.drawImageAt(facePicture, 0, 0);
    }
}

// ---- FileImageComponent ----

FileImageComponent::FileImageComponent()
    : juce::Thread("image loading thread"), removeButton({}, {}, 3, 1, 0, 0, 1.0f) {
    pictureButton.addListener(this);
    pictureButton.setWantsKeyboardFocus(false);
    // Listening to both buttons lets mouseEnter and mouseExit tell by eventComponent which one the
    // pointer entered or left.
    pictureButton.addMouseListener(this, false);
    addChildComponent(pictureButton);
    emptyButton.setImages(false, true, true, emptyPicture, 1.0f, {}, emptyPicture, 1.0f,
                          juce::Colours::white.withAlpha(0.15f), emptyPicture, 1.0f,
                          juce::Colours::black.withAlpha(0.15f));
    addAndMakeVisible(emptyButton);
    removeButton.addListener(this);
    removeButton.addMouseListener(this, false);
    addChildComponent(removeButton);
    messageLabel.setText(uiText("Other_NoPicture"), juce::dontSendNotification);
    messageLabel.setJustificationType(juce::Justification::centred);
    messageLabel.setEnabled(false);
    // The label lies over emptyButton, so it must let clicks through.
    messageLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(messageLabel);
    // Colour id 0 is the frame that paintOverChildren draws during a drag.
    setColour(0, juce::Colours::black.withAlpha(0.5f));
}

// The order matters: the timer can start the thread, and the thread posts an async update as its
// last step, so the update is cancelled last.
FileImageComponent::~FileImageComponent() {
    stopTimer();
    stopThread(10000);
    cancelPendingUpdate();
}

bool FileImageComponent::isPictureExtension(const juce::String& extension) {
    // The check is given a file name, so the extension is put on a made-up one: "png" becomes
    // "x.png".
    return ImportRestriction::hasExtension(("x." + extension).toStdString(),
                                           ImportRestriction::getInstance().pictureExtensions());
}

void FileImageComponent::resized() {
    pictureButton.setBounds(getLocalBounds());
    emptyButton.setBounds(getLocalBounds());
    messageLabel.setBounds(0, (getHeight() - 20) / 2, getWidth(), 20);
}

void FileImageComponent::setPicturePath(const juce::String& path, bool notify) {
    // Setting the same path again does nothing, but an empty path always goes through and resets
    // the display.
    if (picturePath.isNotEmpty() && picturePath == path) return;
    {
        std::lock_guard hold(lock_);
        picturePath = path;
    }
    pictureButton.setVisible(false);
    emptyButton.setVisible(true);
    if (path.isNotEmpty()) {
        messageLabel.setText(uiText("Other_LoadingPicture"), juce::dontSendNotification);
        // Each new path restarts the countdown, so several paths set within 100 ms lead to one
        // load, of the last.
        startTimer(100);
    } else {
        messageLabel.setText(uiText("Other_NoPicture"), juce::dontSendNotification);
    }
    messageLabel.setVisible(true);
    if (notify) {
        ++changeCount;
        listeners.call([this](FileImageComponentListener& l) { l.pictureChanged(this); });
    }
}

void FileImageComponent::timerCallback() {
    if (isThreadRunning()) return;  // tries again at the next tick
    stopTimer();
    startThread();
}

// Runs on the loading thread. The path is copied so that the lock is not held while the file is
// read. A missing reader, an empty file or a failed decode leaves the picture null, which
// handleAsyncUpdate reports as invalid.
void FileImageComponent::run() {
    juce::String path;
    {
        std::lock_guard hold(lock_);
        path = picturePath;
    }
    juce::Image picture;
    if (path.isNotEmpty()) {
        std::unique_ptr<CImageFileReadBase> reader(CimaroFileUtil::CreateImageFileReadObject(path.toRawUTF8()));
        const uint32_t size = reader ? reader->Load() : 0;
        if (size > 0) picture = juce::ImageFileFormat::loadFrom(reader->GetData(), size);
    }
    {
        std::lock_guard hold(lock_);
        loadedPicture = picture;
    }
    // Components belong to the message thread, so the result is handed over instead of being shown
    // here.
    triggerAsyncUpdate();
}

void FileImageComponent::handleAsyncUpdate() {
    juce::Image picture;
    {
        std::lock_guard hold(lock_);
        picture = loadedPicture;
    }
    if (picture.isValid()) {
        pictureButton.setImages(false, true, true, picture, 1.0f, {}, picture, 1.0f, juce::Colours::white.withAlpha(0.15f),
                                picture, 1.0f, juce::Colours::black.withAlpha(0.15f));
        // The remove button sits at the top-right corner of the fitted picture.
        const auto fitted = juce::RectanglePlacement(juce::RectanglePlacement::centred)
                                .appliedTo(picture.getBounds().toFloat(), getLocalBounds().toFloat());
        // In a 200x100 component a 100x100 picture fills the height, giving right 149 and top 0. A
        // 400x100 picture is fitted to 200x50, giving right 200 and top 25. The half pixel absorbs
        // rounding in the fit.
        const bool byHeight = fitted.getHeight() >= static_cast<float>(getHeight()) - 0.5f;
        const int right = byHeight ? static_cast<int>(fitted.getRight() - 0.5f) : getWidth();
        const int top = byHeight ? 0 : static_cast<int>(fitted.getY() + 0.5f);
        removeButton.setTopRightPosition(right, top);
    } else {
        messageLabel.setText(uiText(picturePath.isNotEmpty() ? "Other_InvalidPicture" : "Other_NoPicture"),
                             juce::dontSendNotification);
        removeButton.setVisible(false);
    }
    pictureButton.setVisible(picture.isValid());
    emptyButton.setVisible(!picture.isValid());
    messageLabel.setVisible(!picture.isValid());
}

void FileImageComponent::mouseEnter(const juce::MouseEvent& e) {
    if (e.eventComponent == &pictureButton && pictureButton.isVisible()) removeButton.setVisible(true);
}

// Moving between the picture and the remove button counts as leaving one of them. Hiding the
// button then would take it away before it could be clicked.
void FileImageComponent::mouseExit(const juce::MouseEvent& e) {
    const auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    if ((e.eventComponent == &pictureButton && under != &removeButton) ||
        (e.eventComponent == &removeButton && under != &pictureButton))
        removeButton.setVisible(false);
}

void FileImageComponent::buttonClicked(juce::Button* button) {
    // The picture button reports its clicks here too; they are ignored.
    if (button != &removeButton) return;
    removeButton.setVisible(false);
    setPicturePath({}, true);
}

bool FileImageComponent::isInterestedInFileDrag(const juce::StringArray& files) {
    if (files.size() != 1 || !isEnabled()) return false;
    const juce::File file(files[0]);
    // The extension comes with its dot, which isPictureExtension does not expect: ".png" is passed
    // as "png".
    return file.existsAsFile() && isPictureExtension(file.getFileExtension().substring(1));
}

void FileImageComponent::fileDragEnter(const juce::StringArray&, int, int) {
    dragOver = true;
    repaint();
}

void FileImageComponent::fileDragExit(const juce::StringArray&) {
    dragOver = false;
    repaint();
}

void FileImageComponent::filesDropped(const juce::StringArray& files, int, int) {
    // A drop ends the drag without a fileDragExit, so the frame is cleared here as well.
    dragOver = false;
    repaint();
    setPicturePath(files[0], true);
    if (auto* top = getTopLevelComponent(); top && top->isOnDesktop()) top->toFront(true);
}

// Drawn over the children because the buttons cover the whole component and would hide the frame.
void FileImageComponent::paintOverChildren(juce::Graphics& g) {
    if (!dragOver) return;
    g.setColour(findColour(0));
    g.drawRect(getLocalBounds(), 2);
}

void FileImageComponent::colourChanged() {
    // The label does not inherit colours from its parent, so the text colour is passed on by hand.
    messageLabel.setColour(juce::Label::textColourId, findColour(juce::Label::textColourId));
    repaint();
}

}  // namespace Lumivex
