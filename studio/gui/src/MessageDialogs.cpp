/*
 * Builds the contents of the message, confirmation and progress dialogs. The components run no
 * loop of their own: showModalDialog hosts one, a button of an asking box stores its answer in
 * result and hides the hosting window, which ends the loop, and the caller then reads result. The
 * OK and Yes/No boxes set their texts first, then the button widths, then the heights, since each
 * step measures what the one before it left. In the progress dialog a job's reports pass through
 * atomics and a lock, and an async update turns them into label and window changes on the message
 * thread.
 */
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/Strings.h>

#include <cmath>

namespace Nerix {

namespace {

void setUpMessageLabel(juce::Component& parent, juce::Label& label, const juce::String& text, float height,
                juce::Rectangle<int> bounds) {
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(height));
    label.setEditable(false, false, false);
    label.setJustificationType(juce::Justification::centredLeft);
    // Never squeezed: a sentence a little too long for one line would be
    // drawn narrowed on it; it wraps instead, and the box grows with it.
    label.setMinimumHorizontalScale(1.0f);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setBounds(bounds);
    parent.addAndMakeVisible(label);
}

void setUpMessageButton(juce::Component& parent, juce::TextButton& button, const juce::String& text,
                 juce::Rectangle<int> bounds, juce::Button::Listener* listener) {
    button.setButtonText(text);
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    button.setBounds(bounds);
    button.addListener(listener);
    parent.addAndMakeVisible(button);
}

// Width: the text's width in the look's button font for the button's
// height, plus 30; the height stays.
void fitButtonToText(juce::TextButton& button) {
    // The font comes from the look in force, so the button must already sit in a component that
    // carries the dialog's look. A text 41.2 pixels wide gives 42 + 30 = 72.
    const juce::Font font = button.getLookAndFeel().getTextButtonFont(button, button.getHeight());
    button.setSize(static_cast<int>(std::ceil(font.getStringWidthFloat(button.getButtonText()))) + 30,
                   button.getHeight());
}

// The height a label needs to show all of its text at its width: its lines
// as the label wraps them, and its border. Never below the given height.
int heightForText(const juce::Label& label, int atLeast) {
    const juce::Font font = label.getFont();
    const auto border = label.getBorderSize();
    juce::GlyphArrangement glyphs;
    // The text is laid out at the label's inner width, so the label needs its final width before
    // this is called.
    glyphs.addJustifiedText(font, label.getText(), 0.0f, 0.0f,
                            float(label.getWidth() - border.getLeftAndRight()), juce::Justification::left);
    const float lineHeight = font.getHeight();
    // The 0.01 absorbs float rounding: a box of 2.001 line heights counts as 2 lines, not 3. An
    // empty text still counts as one line.
    const int lines = std::max(1, int(std::ceil(glyphs.getBoundingBox(0, -1, true).getHeight() / lineHeight - 0.01f)));
    // Three lines of 15 pixels with a border of 1 above and below give 45 + 2 + 2 = 49.
    return std::max(atLeast, int(std::ceil(float(lines) * lineHeight)) + border.getTopAndBottom() + 2);
}

// Title, message and the row of buttons grow downwards with their texts, so
// that a third line (a path under two lines of text) is never cut off; with
// short texts the dialog keeps its 140-pixel height.
void fitToTexts(juce::Component& dialog, juce::Label& title, juce::Label& message,
                std::initializer_list<juce::Button*> buttons) {
    // Works from top to bottom, as each place depends on the height above it. With both texts at
    // their least height the title ends at 16 + 24 = 40, the message runs from 48 to 88, the
    // buttons stand at 99 and the dialog ends at 99 + 24 + 17 = 140.
    title.setSize(title.getWidth(), heightForText(title, 24));
    message.setBounds(message.getX(), title.getBottom() + 8, message.getWidth(), heightForText(message, 40));
    const int buttonY = message.getBottom() + 11;
    for (auto* b : buttons) b->setTopLeftPosition(b->getX(), buttonY);
    dialog.setSize(dialog.getWidth(), buttonY + 24 + 17);
}

// Works only while the component is the direct child of a DocumentWindow; with another parent, or
// none, nothing happens. The window is hidden and not deleted, as it belongs to the code that
// opened it.
void hideHostingWindow(juce::Component& c) {
    if (auto* window = dynamic_cast<juce::DocumentWindow*>(c.getParentComponent()))
        window->setVisible(false);
}

juce::String localisedOr(const juce::String& key, const juce::String& fallback) {
    const juce::String text = getString(key);
    // An empty lookup result must not leave a button blank.
    return text.isNotEmpty() ? text : fallback;
}

}  // namespace

void WrappingLabel::paint(juce::Graphics& g) {
    g.fillAll(findColour(backgroundColourId));
    // During an edit the label's own editor shows the text, and drawing it here as well would
    // double it.
    if (isBeingEdited()) return;
    const juce::Font font = getFont();
    const auto area = getBorderSize().subtractedFrom(getLocalBounds()).toFloat();
    const auto justification = getJustificationType();
    juce::GlyphArrangement glyphs;
    // The y passed in is the baseline of the first line, hence the added ascent. Only the
    // horizontal flags go in, because the vertical place can be set only once the wrapped height
    // is known.
    glyphs.addJustifiedText(font, getText(), area.getX(), area.getY() + font.getAscent(), area.getWidth(),
                            juce::Justification(justification.getOnlyHorizontalFlags()));
    // The lines are centred as one block: a box centred at 12 in an area centred at 20 moves down
    // by 8. Without the vertical flag the text stays at the top.
    const auto box = glyphs.getBoundingBox(0, -1, true);
    if (justification.testFlags(juce::Justification::verticallyCentred))
        glyphs.moveRangeOfGlyphs(0, -1, 0.0f, area.getCentreY() - box.getCentreY());
    g.setColour(findColour(textColourId).withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    glyphs.draw(g);
}

OKCancelComponent::OKCancelComponent() {
    setLookAndFeel(&LookAndFeels::getInstance().getDefaultLookAndFeelV2());
    setUpMessageButton(*this, okButton, "OK", {159, 99, 80, 24}, this);
    setUpMessageLabel(*this, titleLabel, "----", 17.4f, {30, 16, 440, 24});
    // The dashes are placeholders; one of the two message methods has to run before the box is
    // shown, and it also redoes the layout.
    setUpMessageLabel(*this, messageLabel, "----\n----", 15.0f, {30, 48, 440, 40});
    setUpMessageButton(*this, cancelButton, "Cancel", {279, 99, 80, 24}, this);
    setSize(500, 140);
}

// The look is shared and not owned, so the component only lets go of it.
OKCancelComponent::~OKCancelComponent() { setLookAndFeel(nullptr); }

void OKCancelComponent::setOkCancelMessage(const juce::String& title, const juce::String& message) {
    titleLabel.setText(title, juce::dontSendNotification);
    messageLabel.setText(message, juce::dontSendNotification);
    // An earlier setOkMessage may have hidden Cancel on the same box.
    okButton.setVisible(true);
    cancelButton.setVisible(true);
    cancelButton.setButtonText(localisedOr("Cancel", "Cancel"));
    fitButtonToText(okButton);
    fitButtonToText(cancelButton);
    // The free width becomes three gaps. With buttons 60 and 90 wide, gap is 350 / 3 = 116, so OK
    // stands at 116 and Cancel at 60 + 232 = 292.
    const int gap = (500 - okButton.getWidth() - cancelButton.getWidth()) / 3;
    okButton.setTopLeftPosition(gap, okButton.getY());
    cancelButton.setTopLeftPosition(okButton.getWidth() + 2 * gap, cancelButton.getY());
    fitToTexts(*this, titleLabel, messageLabel, {&okButton, &cancelButton});
}

void OKCancelComponent::setOkMessage(const juce::String& title, const juce::String& message) {
    titleLabel.setText(title, juce::dontSendNotification);
    messageLabel.setText(message, juce::dontSendNotification);
    okButton.setButtonText("OK");  // the literal in every language
    cancelButton.setButtonText(localisedOr("Cancel", "Cancel"));
    cancelButton.setVisible(false);
    okButton.setVisible(true);
    fitButtonToText(okButton);
    okButton.setTopLeftPosition((500 - okButton.getWidth()) / 2, okButton.getY());
    fitToTexts(*this, titleLabel, messageLabel, {&okButton, &cancelButton});
}

void OKCancelComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff303030)); }

void OKCancelComponent::buttonClicked(juce::Button* button) {
    // The answer is stored before the window is hidden, because hiding ends the loop after which
    // the caller reads it.
    result = button == &okButton ? 1 : 0;
    hideHostingWindow(*this);
}

YesNoCancelComponent::YesNoCancelComponent() {
    setLookAndFeel(&LookAndFeels::getInstance().getDefaultLookAndFeelV2());
    setUpMessageButton(*this, yesButton, localisedOr("Yes", "Yes"), {44, 99, 80, 24}, this);
    setUpMessageLabel(*this, titleLabel, "----", 17.4f, {40, 16, 336, 24});
    setUpMessageLabel(*this, messageLabel, "----\n----", 15.0f, {40, 48, 336, 40});
    setUpMessageButton(*this, noButton, localisedOr("No", "No"), {168, 99, 80, 24}, this);
    setUpMessageButton(*this, cancelButton, localisedOr("Cancel", "Cancel"), {297, 99, 80, 24}, this);
    setSize(420, 140);
}

YesNoCancelComponent::~YesNoCancelComponent() { setLookAndFeel(nullptr); }

void YesNoCancelComponent::setMessage(const juce::String& title, const juce::String& message) {
    titleLabel.setText(title, juce::dontSendNotification);
    messageLabel.setText(message, juce::dontSendNotification);
    for (auto* b : {&yesButton, &noButton, &cancelButton}) {
        b->setVisible(true);
        fitButtonToText(*b);
    }
    // Four gaps surround three buttons. Widths of 70, 60 and 90 leave 200 of the 420 pixels, so
    // gap is 50 and the buttons stand at 50, 170 and 280.
    const int gap = (420 - yesButton.getWidth() - noButton.getWidth() - cancelButton.getWidth()) / 4;
    yesButton.setTopLeftPosition(gap, yesButton.getY());
    noButton.setTopLeftPosition(yesButton.getWidth() + 2 * gap, noButton.getY());
    cancelButton.setTopLeftPosition(yesButton.getWidth() + noButton.getWidth() + 3 * gap, cancelButton.getY());
    fitToTexts(*this, titleLabel, messageLabel, {&yesButton, &noButton, &cancelButton});
}

void YesNoCancelComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff303030)); }

void YesNoCancelComponent::buttonClicked(juce::Button* button) {
    // 1 is yes, 0 is no and -1 is cancel; askYesNoCancel hands these on unchanged.
    result = button == &yesButton ? 1 : button == &noButton ? 0 : -1;
    hideHostingWindow(*this);
}

WarningOverwriteComponent::WarningOverwriteComponent(const juce::String& folder, const juce::StringArray& names) {
    setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
    setUpMessageLabel(*this, headingLabel, "----", 15.0f, {40, 24, 520, 55});
    headingLabel.setMinimumHorizontalScale(1.0f);
    // A read-only editor serves as the list, so that many names scroll inside its 200 pixels
    // instead of making the dialog grow.
    fileList.setMultiLine(true);
    fileList.setReadOnly(true);
    fileList.setReturnKeyStartsNewLine(true);
    fileList.setScrollbarsShown(true);
    fileList.setCaretVisible(false);
    fileList.setPopupMenuEnabled(false);
    fileList.setFont(juce::Font(16.0f));
    fileList.setBounds(40, 104, 520, 200);
    addAndMakeVisible(fileList);
    cancelButton.setButtonText("Cancel");
    cancelButton.setButtonText(localisedOr("CancelOverwrite", "Cancel"));
    cancelButton.setBounds(149, 335, 190, 24);
    cancelButton.addListener(this);
    addAndMakeVisible(cancelButton);
    overwriteButton.setButtonText("Overwrite");
    overwriteButton.setButtonText(localisedOr("Overwrite", "Overwrite"));
    overwriteButton.setBounds(373, 335, 190, 24);
    overwriteButton.addListener(this);
    addAndMakeVisible(overwriteButton);
    setSize(600, 380);
    setFiles(folder, names);
}

WarningOverwriteComponent::~WarningOverwriteComponent() { setLookAndFeel(nullptr); }

void WarningOverwriteComponent::setFiles(const juce::String& folder, const juce::StringArray& names) {
    // Japanese puts the folder nowhere: its sentence reads whole without it.
    const juce::String heading = isJapanese() ? getString("Warning_ExportOverwrite")
                                              : getString("Warning_ExportOverwrite") + folder +
                                                    getString("Warning_ExportOverwrite2");
    headingLabel.setText(heading, juce::dontSendNotification);
    fileList.setText(names.joinIntoString("\n"), true);
}

void WarningOverwriteComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff303030)); }

void WarningOverwriteComponent::buttonClicked(juce::Button* button) {
    result = button == &overwriteButton;
    hideHostingWindow(*this);
}

void ProgressComponent::ProgressBar::setValue(double percent) {
    // Stored before the update is triggered, so the update sees this value or a newer one. Reports
    // that come faster than the message loop runs share one update.
    value_.store(percent);
    triggerAsyncUpdate();
}

int ProgressComponent::ProgressBar::filledWidth(int innerWidth, double percent) {
    // Clamped first, so 120 percent fills the bar and no more. At an inner width of 350, 33.3
    // percent gives 116.55, cut to 116.
    return static_cast<int>(innerWidth * juce::jlimit(0.0, 100.0, percent) / 100.0);
}

void ProgressComponent::ProgressBar::paint(juce::Graphics& g) {
    // The white stays visible only as a one-pixel frame, since the inner area is painted over it.
    g.fillAll(juce::Colours::white);
    const auto inner = getLocalBounds().reduced(1);
    g.setColour(juce::Colour(0xff303030));
    g.fillRect(inner);
    g.setColour(juce::Colour(0xff487d99));
    g.fillRect(inner.withWidth(filledWidth(inner.getWidth(), value_.load())));
}

ProgressComponent::ProgressComponent(ProgressModule::Owner* owner) : job(owner) {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    setUpMessageLabel(*this, titleLabel, "Export", 17.4f, {24, 12, 352, 24});
    setUpMessageLabel(*this, messageLabel, "Converting", 15.0f, {24, 43, 352, 24});
    setUpMessageLabel(*this, detailLabel, "---", 15.0f, {24, 83, 352, 24});
    for (auto* l : {&titleLabel, &messageLabel, &detailLabel}) l->setJustificationType(juce::Justification::centred);
    // The look is set on single children here and not on the component, so the destructor has to
    // clear it from the same three.
    titleLabel.setLookAndFeel(&look);
    messageLabel.setLookAndFeel(&look);
    bar.setBounds(24, 123, 352, 16);
    addAndMakeVisible(bar);
    setUpMessageButton(*this, cancelButton, localisedOr("Cancel", "Cancel"), {96, 157, 200, 24}, this);
    cancelButton.setLookAndFeel(&look);
    setSize(400, 200);
    // Registered last, so that a report arriving at once finds the bar and the labels set up.
    if (job != nullptr) job->addProgressListener(this);
}

ProgressComponent::~ProgressComponent() {
    // A pending update would otherwise reach a component that is being torn down.
    cancelPendingUpdate();
    for (juce::Component* c : {static_cast<juce::Component*>(&titleLabel), static_cast<juce::Component*>(&messageLabel),
                               static_cast<juce::Component*>(&cancelButton)})
        c->setLookAndFeel(nullptr);
}

void ProgressComponent::setTexts(const juce::String& title, const juce::String& message) {
    titleLabel.setText(title, juce::dontSendNotification);
    messageLabel.setText(message, juce::dontSendNotification);
}

void ProgressComponent::progressChanged(double percent) { bar.setValue(percent); }

void ProgressComponent::messageChanged(const juce::String& text) {
    {
        const juce::ScopedLock sl(detailLock_);
        pendingDetail_ = text;
    }
    // The flag goes up after the text is in place, so whoever sees it finds this text or a newer
    // one.
    detailChanged_.store(true);
    triggerAsyncUpdate();
}

void ProgressComponent::finished() {
    // Only a flag is set here; the window itself is hidden in handleAsyncUpdate, on the message
    // thread.
    finished_.store(true);
    triggerAsyncUpdate();
}

void ProgressComponent::handleAsyncUpdate() {
    // The flag is cleared before the text is copied. A message that arrives after the copy raises
    // it again and triggers another update, so the latest text is not lost.
    if (detailChanged_.exchange(false)) {
        juce::String text;
        {
            const juce::ScopedLock sl(detailLock_);
            text = pendingDetail_;
        }
        detailLabel.setText(text, juce::dontSendNotification);
    }
    if (finished_.load()) hideHostingWindow(*this);
}

void ProgressComponent::parentHierarchyChanged() {
    // A job can finish before this component has a window, and the hiding then finds no parent.
    // Joining a window asks for it again, asynchronously, because showModalDialog makes the window
    // visible after adding the content and would undo an immediate hiding.
    if (finished_.load()) triggerAsyncUpdate();
}

void ProgressComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff303030)); }

void ProgressComponent::buttonClicked(juce::Button* button) {
    // This only asks the job to stop; the dialog stays up until finished() is reported.
    if (button == &cancelButton && job != nullptr) job->cancel();
}

// Closing the window while the job runs counts as Cancel. The answer false keeps the window open,
// and finished() hides it later.
bool ProgressComponent::canClose() {
    if (finished_.load()) return true;
    if (job != nullptr) job->cancel();
    return false;
}

void showMessageBox(const juce::String& title, const juce::String& message) {
    OKCancelComponent box;
    box.setOkMessage(title, message);
    // The box can live on the stack, as showModalDialog returns only after its loop has ended and
    // the content is released. The empty window title means no title bar; the title is drawn
    // inside the box.
    showModalDialog({}, &box, nullptr, juce::Colour(kDialogBackground), true);
}

int askYesNoCancel(const juce::String& title, const juce::String& message) {
    YesNoCancelComponent box;
    box.setMessage(title, message);
    showModalDialog({}, &box, nullptr, juce::Colour(kDialogBackground), true);
    // A dialog closed without one of its buttons, by Escape for instance, leaves result at its
    // initial value.
    return box.result;
}

}  // namespace Nerix
