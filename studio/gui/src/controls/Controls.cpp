/*
 * Holds a replaceable clock for meters, the colour choice for controls by state, a toggle button
 * painted in plain colours, and a path field with a browse button. The path field is the largest
 * part: a click on its button opens a chooser asynchronously, and the chosen path goes through the
 * same check as one set by code, with failures sent to a replaceable reporter or a message box.
 */
#include <studio/gui/WindowOwnership.h>
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/controls/ColourCheckBox.h>
#include <studio/gui/controls/ControlColourSet.h>
#include <studio/gui/controls/FileSelectorText.h>
#include <studio/gui/controls/MeterClock.h>

namespace Nerix {

// ---------------------------------------------------------------- meter clock

namespace {
// A static inside a function is built on first use, so it is ready even if called during the
// start-up of other static objects.
std::function<juce::int64()>& clock() {
    static std::function<juce::int64()> c;
    return c;
}
}  // namespace

// The system time is used while no clock is set; setting an empty function brings it back.
juce::int64 meterNow() { return clock() ? clock()() : juce::Time::currentTimeMillis(); }

void setMeterClock(std::function<juce::int64()> c) { clock() = std::move(c); }

// ---------------------------------------------------------------- ControlColourSet

ControlColourSet::ControlColourSet(juce::Colour offNormal, juce::Colour offDown)
    : colours_{offNormal, juce::Colour(0xffffffff), offDown, juce::Colour(0xff5ac4f1), juce::Colour(0xffbce4f9),
               juce::Colour(0xff00a1e9)} {}

// One disabled ancestor is enough to make the control count as disabled.
bool ControlColourSet::isEnabledWithParents(const juce::Component& c) {
    for (const juce::Component* p = &c; p != nullptr; p = p->getParentComponent())
        if (!p->isEnabled()) return false;
    return true;
}

// The order gives priority: disabled counts as normal even under the mouse, and pressed wins over
// hover. Passing true includes the control's children.
int ControlColourSet::mouseState(const juce::Component& c) {
    if (!isEnabledWithParents(c)) return 0;
    if (c.isMouseButtonDown(true)) return 2;
    if (c.isMouseOver(true)) return 1;
    return 0;
}

juce::Colour ControlColourSet::colour(bool on, int mouseState, bool enabled, float alpha) const {
    // The table holds three off colours, then three on colours, each as normal, hover, pressed. On
    // and pressed is 3 + 2 = 5, the last entry; the limit keeps other states inside the table.
    const juce::Colour c = colours_[(on ? 3 : 0) + juce::jlimit(0, 2, mouseState)];
    // Replaces the colour's own alpha. A disabled control asked for at 0.5 is drawn at 0.33.
    return c.withAlpha(alpha * (enabled ? 1.0f : 0.66f));
}

juce::Colour ControlColourSet::colourFor(const juce::Component& c, bool on, float alpha) const {
    return colour(on, mouseState(c), isEnabledWithParents(c), alpha);
}

// ---------------------------------------------------------------- ColourCheckBox

ColourCheckBox::ColourCheckBox(const juce::String& name) : juce::Button(name) { setClickingTogglesState(true); }

// The off background is not among the arguments and stays as it was.
void ColourCheckBox::setColours(juce::Colour onBackground, juce::Colour onText, juce::Colour offText) {
    onBackground_ = onBackground;
    onText_ = onText;
    offText_ = offText;
    repaint();
}

void ColourCheckBox::paint(juce::Graphics& g) {
    g.setFont(14.0f);
    const bool on = getToggleState();
    g.fillAll(on ? onBackground_ : offBackground_);
    g.setColour(on ? onText_ : offText_);
    g.drawText(getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

// ---------------------------------------------------------------- FileSelectorText

namespace {
// Empty until set, in which case setPath() shows a message box instead.
FileSelectorText::ErrorReporter& errorReporter() {
    static FileSelectorText::ErrorReporter r;
    return r;
}
}  // namespace

void FileSelectorText::setErrorReporter(ErrorReporter reporter) { errorReporter() = std::move(reporter); }

juce::String FileSelectorText::errorText(bool directoryMode, const juce::String& path) {
    return juce::String("Unable to open the ") + (directoryMode ? "directory" : "file") + ".\n\"" + path + "\"";
}

FileSelectorText::FileSelectorText(bool directoryMode) : directoryMode_(directoryMode), button_(*this) {
    editor_.setMultiLine(false);
    editor_.setReturnKeyStartsNewLine(false);
    // Read-only until setTypingAllowed(true), which also brings back the caret hidden below.
    editor_.setReadOnly(true);
    editor_.setScrollbarsShown(true);
    editor_.setCaretVisible(false);
    editor_.setPopupMenuEnabled(true);
    editor_.setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
    addAndMakeVisible(editor_);
    addAndMakeVisible(button_);
}

// The look-and-feel is shared and not owned here, so the editor has to let go of it before it is
// destroyed.
FileSelectorText::~FileSelectorText() { editor_.setLookAndFeel(nullptr); }

void FileSelectorText::resized() {
    editor_.setBounds(0, 0, getWidth() - 24, getHeight());
    button_.setBounds(getWidth() - 24, 0, 24, getHeight());
}

// Accepts an absolute path to something that exists and notifies the editor's listeners. On
// failure the old text stays, the error is reported and false is returned; directoryMode_ affects
// only the wording.
bool FileSelectorText::setPath(const juce::String& path) {
    if (path.isNotEmpty() && juce::File::isAbsolutePath(path) && juce::File(path).exists()) {
        editor_.setText(path, true);
        return true;
    }
    const juce::String text = errorText(directoryMode_, path);
    if (errorReporter())
        errorReporter()("Error", text);
    else
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, "Error", text);
    return false;
}

void FileSelectorText::setTypingAllowed(bool allowed) {
    editor_.setReadOnly(!allowed);
    editor_.setCaretVisible(allowed);
}

juce::File FileSelectorText::chooserStart(const juce::String& path) {
    // A chooser starts in the nearest folder that exists: given a missing one
    // (a new user's Documents, a path half typed) it would show its name as a
    // file to pick, with Open disabled. With no usable path it starts in the
    // user's home folder, never in the program's working folder.
    if (!juce::File::isAbsolutePath(path)) return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    juce::File start(path);
    // An existing file is returned as it is. Otherwise the walk goes up the parents, so
    // /music/new/a.dsf gives /music if new is missing, and stops at the root, which is its own
    // parent.
    if (start.existsAsFile()) return start;
    while (!start.isDirectory() && start.getParentDirectory() != start) start = start.getParentDirectory();
    return start.isDirectory() ? start : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

void FileSelectorText::browse() {
    const juce::File start = chooserStart(getPath());
    int flags = juce::FileBrowserComponent::openMode;
    if (directoryMode_) {
        // Kept in a member because launchAsync() returns at once and the chooser must live until
        // the dialog closes.
        chooser_ = std::make_unique<juce::FileChooser>("Select the directory...", start, "*");
        flags |= juce::FileBrowserComponent::canSelectDirectories;
    } else {
        chooser_ = std::make_unique<juce::FileChooser>("Select the file...", start, "*.dff;*.dsf;*.wsd");
        flags |= juce::FileBrowserComponent::canSelectFiles;
    }
    // This component may be deleted while the dialog is open; the pointer then turns null and the
    // result is dropped.
    juce::Component::SafePointer<FileSelectorText> safe(this);
    // Has to come before the launch: it notes the current owner window now and queues a call that
    // looks for the modal dialog once it is up.
    keepNextModalAboveOwner();
    chooser_->launchAsync(flags, [safe](const juce::FileChooser& chooser) {
        if (safe == nullptr) return;
        const juce::File result = chooser.getResult();
        // A cancelled chooser returns an empty File, which is ignored so that no error is shown.
        if (result != juce::File()) safe->setPath(result.getFullPathName());
    });
}

void FileSelectorText::LaunchButton::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff232323));
    g.setColour(juce::Colour(isEnabled() ? 0xffffffff : 0xffd3d3d3));
    g.drawFittedText("...", 2, 2, getWidth() - 4, getHeight() - 4, juce::Justification::centred, 1);
}

void FileSelectorText::LaunchButton::mouseDown(const juce::MouseEvent&) {
    // Opens on the press rather than the release, and only if both the button and its owner are
    // enabled.
    if (isEnabled() && owner_.isEnabled()) owner_.browse();
}

}  // namespace Nerix
