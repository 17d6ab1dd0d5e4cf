/*
 * Holds the parts around the transport: fast forward and rewind runs, the time label, and the list
 * of data drops with its dialog. A run is started by a call or by a held key, moves its position
 * one step at a time, and ends with finish(), which returns where it got to. The drop list keeps a
 * full record and a pending queue under one lock, and the dialog turns marks into lines of text.
 * Both the run and the drop list guard their state with a lock of their own.
 */
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/Strings.h>
#include <studio/gui/TextFormat.h>
#include <studio/gui/TransportDisplay.h>
#include <studio/engine/manager/TransportManager.h>

#include <cmath>

namespace Nerix {

// ---------------------------------------------------------------- fast forward

FFRewProcessor::FFRewProcessor(StartSource source, KeyIsDown keyIsDown)
    : source_(std::move(source)), keyIsDown_(std::move(keyIsDown)) {}

// The callback, if given, replaces the real keyboard state.
bool FFRewProcessor::down(int keyCode) const {
    return keyIsDown_ ? keyIsDown_(keyCode) : juce::KeyPress::isKeyCurrentlyDown(keyCode);
}

// Direction 1 is forward and 2 is rewind; 0 means idle. The step is at least 1, so that a short
// visible span cannot leave the run standing still. The lock may be taken again by the same
// thread, which keyRun depends on when it calls this.
void FFRewProcessor::start(int direction, int64_t end, int64_t position, int64_t step) {
    const juce::ScopedLock l(lock_);
    state_ = direction;
    end_ = end;
    position_ = position;
    step_ = std::max<int64_t>(1, step);
}

void FFRewProcessor::startFastForward(int64_t end, int64_t position, int64_t step) { start(1, end, position, step); }

// The end does not limit stepBackward, which stops at 0; it still bounds the first jump in keyRun.
void FFRewProcessor::startRewind(int64_t end, int64_t position, int64_t step) { start(2, end, position, step); }

// Stops at the end: position 990 with step 30 and end 1000 gives 1000.
int64_t FFRewProcessor::stepForward() {
    const juce::ScopedLock l(lock_);
    position_ = std::min(position_ + step_, end_);
    return position_;
}

int64_t FFRewProcessor::stepBackward() {
    const juce::ScopedLock l(lock_);
    position_ = std::max<int64_t>(position_ - step_, 0);
    return position_;
}

bool FFRewProcessor::isActive() const {
    const juce::ScopedLock l(lock_);
    return state_ != 0;
}

int64_t FFRewProcessor::getPosition() const {
    const juce::ScopedLock l(lock_);
    return position_;
}

int FFRewProcessor::getKey() const {
    const juce::ScopedLock l(lock_);
    return key_;
}

int FFRewProcessor::getState() const {
    const juce::ScopedLock l(lock_);
    return state_;
}

int64_t FFRewProcessor::getStep() const {
    const juce::ScopedLock l(lock_);
    return step_;
}

// Clears the state and the key but keeps the position, so getPosition still gives the final place
// afterwards.
int64_t FFRewProcessor::finish() {
    const juce::ScopedLock l(lock_);
    state_ = 0;
    key_ = 0;
    return position_;
}

// The first call for a key starts the run with a jump; later calls with the same key move one step
// each. Returns true if the run should end, but leaves it active, so the caller has to call
// finish().
bool FFRewProcessor::keyRun(int direction, double jumpSeconds, int divisor, int key) {
    const juce::ScopedLock l(lock_);
    if (state_ != 0) {
        if (key != key_) return true;  // another key ends the run
        if (direction == 1) stepForward();
        else stepBackward();
        return false;
    }
    if (!source_) return false;
    const RunStart from = source_();
    key_ = key;
    // The step follows the zoom: a visible span of 100000 samples with divisor 100 moves 1000 per
    // call.
    start(direction, from.end, from.position, from.visibleSpan / divisor);
    const int64_t jump = from.toSamples ? from.toSamples(jumpSeconds) : 0;
    // Keeps the first jump inside the material. A rewind from 10000 by 48000 samples would give
    // -38000 and lands on 0. The inner max keeps the range valid if the end is negative.
    position_ = juce::jlimit<int64_t>(0, std::max<int64_t>(0, end_), direction == 1 ? position_ + jump
                                                                                     : position_ - jump);
    return false;
}

bool FFRewProcessor::keyForward(double jumpSeconds, int divisor, int key) {
    return keyRun(1, jumpSeconds, divisor, key);
}

bool FFRewProcessor::keyBackward(double jumpSeconds, int divisor, int key) {
    return keyRun(2, jumpSeconds, divisor, key);
}

// Meant to be called repeatedly while keys are held; each call moves the run on. Returns true if
// the run should end.
bool FFRewProcessor::processKeys() {
    using K = juce::KeyPress;
    const juce::ScopedLock l(lock_);
    struct Group {
        int a, b;  // b: a second key of the group, 0 for none
        bool (FFRewProcessor::*run)(double jumpSeconds, int divisor, int key);
        double jump;
        int divisor;
        int key;
    };
    // Keys of one pair share the last value, so changing from one to the other carries on the same
    // run. Holding number pad 1 and 2 together starts a rewind with the first and returns true at
    // the second, whose key differs.
    static const Group kGroups[] = {
        {K::numberPad1, 0, &FFRewProcessor::keyBackward, 1.0, 100, K::numberPad1},
        {K::numberPad2, 0, &FFRewProcessor::keyForward, 1.0, 100, K::numberPad2},
        {kCommaKey, 0, &FFRewProcessor::keyBackward, 0.01, 10000, kCommaKey},
        {kPeriodKey, 0, &FFRewProcessor::keyForward, 0.01, 10000, kPeriodKey},
        {kMKey, K::numberPadSubtract, &FFRewProcessor::keyBackward, 0.1, 1000, kMKey},
        {kSlashKey, K::numberPadAdd, &FFRewProcessor::keyForward, 0.1, 1000, kSlashKey},
    };
    for (const Group& g : kGroups) {
        if (!down(g.a) && !(g.b != 0 && down(g.b))) continue;
        if ((this->*g.run)(g.jump, g.divisor, g.key)) return true;
    }
    return false;
}

bool FFRewProcessor::keysReleased() {
    using K = juce::KeyPress;
    const juce::ScopedLock l(lock_);
    // An idle processor has nothing to release. A run whose key is not one of those below also
    // gives false, so it must be ended by other means.
    if (state_ == 0) return false;
    if (key_ == K::numberPad1 || key_ == K::numberPad2 || key_ == kCommaKey || key_ == kPeriodKey) return !down(key_);
    // Either key of the pair keeps the run going, so both have to be up.
    if (key_ == kSlashKey) return !down(kSlashKey) && !down(K::numberPadAdd);
    if (key_ == kMKey) return !down(kMKey) && !down(K::numberPadSubtract);
    return false;
}

// ---------------------------------------------------------------- location

juce::String LocationLabel::format(int64_t position, int rate) {
    // Without a rate there is no time to show but the start.
    const int64_t ms = rate > 0 ? int64_t(double(position) * 1000.0 / double(rate)) : 0;
    // At 48000 Hz, position 176424000 is 3675500 ms: one hour, then 75 seconds, shown as
    // 01:01:15.500. Hours are taken out first, so the minutes stay below 60.
    const int64_t h = ms / 3600000;
    const int64_t s = ms / 1000 - h * 3600;
    return juce::String::formatted("%02d:%02d:%02d.%03d", int(h), int(s / 60), int(s % 60), int(ms % 1000));
}

void LocationLabel::refresh(bool force) {
    if (transport == nullptr) return;
    const int64_t position = transport->isStoppedAtStart() ? 0 : transport->getPosition().samples();
    // The time cannot be edited during a recording.
    if (transport->isRecording()) setEditable(false, false);
    else setEditable(true, true, false);
    // Must follow setEditable, which turns keyboard focus back on for an editable label.
    setWantsKeyboardFocus(false);
    showPosition(position, force);
}

// Skips the text update if the position is unchanged. Use force after a new sample rate, when the
// same position reads as another time. The text is set without notification, so listeners do not
// take it for an entry by the user.
bool LocationLabel::showPosition(int64_t position, bool force) {
    if (position == lastShown_ && !force) return false;
    lastShown_ = position;
    setText(format(position, sampleRate), juce::dontSendNotification);
    return true;
}

// ---------------------------------------------------------------- drops

void RecDropPositionList::add(int64_t position) {
    const juce::ScopedLock l(lock_);
    if (!complete_.empty() && complete_.back().position == position) return;
    complete_.push_back({position});
    pending_.push_back(position);
}

void RecDropPositionList::addGap(int64_t position, double seconds) {
    const juce::ScopedLock l(lock_);
    if (!complete_.empty() && complete_.back().position == position) {
        // A second gap at the same position is added to the first: 0.5 s and 0.25 s make 0.75 s.
        // No new pending entry is needed for a position already recorded.
        complete_.back().deviceGoneSeconds += seconds;
        return;
    }
    complete_.push_back({position, seconds});
    pending_.push_back(position);
}

// Appends to the caller's list and empties the queue under one lock, so each pending position is
// handed out once. The complete record is unaffected.
void RecDropPositionList::takePending(std::vector<int64_t>& into) {
    const juce::ScopedLock l(lock_);
    into.insert(into.end(), pending_.begin(), pending_.end());
    pending_.clear();
}

std::vector<int64_t> RecDropPositionList::getComplete() const {
    const juce::ScopedLock l(lock_);
    std::vector<int64_t> positions;
    for (const auto& m : complete_) positions.push_back(m.position);
    return positions;
}

// Returns a copy, so the caller can read it without holding the lock.
std::vector<RecDropPositionList::Mark> RecDropPositionList::getCompleteMarks() const {
    const juce::ScopedLock l(lock_);
    return complete_;
}

void RecDropPositionList::setShortfall(double seconds) {
    const juce::ScopedLock l(lock_);
    shortfall_ = seconds;
}

double RecDropPositionList::getShortfall() const {
    const juce::ScopedLock l(lock_);
    return shortfall_;
}

DropDataListComponent::DropDataListComponent() {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    okButton.addListener(this);
    okButton.setLookAndFeel(&look);
    addAndMakeVisible(okButton);
    messageLabel.setText("----", juce::dontSendNotification);
    messageLabel.setFont(juce::Font(17.4f));
    messageLabel.setJustificationType(juce::Justification::centredLeft);
    messageLabel.setEditable(false, false, false);
    messageLabel.setColour(juce::Label::textColourId, juce::Colour(0xffffffff));
    messageLabel.setColour(juce::TextEditor::textColourId, juce::Colour(0xff000000));
    messageLabel.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    const juce::String text = getString("Message_DropData");
    // Falls back to the English text if the string table has no entry.
    messageLabel.setText(text.isNotEmpty() ? text : "Data loss occurred at the following times.",
                         juce::dontSendNotification);
    addAndMakeVisible(messageLabel);
    positionsEditor.setMultiLine(true, true);
    positionsEditor.setReturnKeyStartsNewLine(false);
    positionsEditor.setReadOnly(true);
    positionsEditor.setScrollbarsShown(true);
    positionsEditor.setCaretVisible(false);
    positionsEditor.setPopupMenuEnabled(false);
    positionsEditor.setLookAndFeel(&look);
    addAndMakeVisible(positionsEditor);
    setSize(600, 400);
}

// The button and the editor must let go of the shared look before they are destroyed.
DropDataListComponent::~DropDataListComponent() {
    okButton.setLookAndFeel(nullptr);
    positionsEditor.setLookAndFeel(nullptr);
}

// For plain positions: the marks carry no gap of their own, and a shortfall of 0 adds no closing
// line.
void DropDataListComponent::setDropPositions(NerixDocument* document, const std::vector<int64_t>& positions) {
    std::vector<RecDropPositionList::Mark> marks;
    for (int64_t p : positions) marks.push_back({p});
    setDropMarks(document, marks, 0.0);
}

void DropDataListComponent::setDropMarks(NerixDocument* document, const std::vector<RecDropPositionList::Mark>& marks,
                                         double shortfallSeconds) {
    juce::String text;
    const int rate = document != nullptr ? document->getAudioDeviceFS() : 0;
    const bool files = document != nullptr && document->trackFilesExist();
    // Puts the seconds in place of %1 with three decimals, so 0.5 reads 0.500.
    const auto fill = [](const char* key, const char* english, double seconds) {
        const juce::String own = getString(key);
        return (own.isNotEmpty() ? own : juce::String(english)).replace("%1", juce::String(seconds, 3));
    };
    for (const auto& m : marks) {
        // Without track files or a sample rate the time is shown as zero, which also avoids
        // dividing by zero.
        const double seconds = files && rate > 0 ? double(m.position) / double(rate) : 0.0;
        const double whole = std::floor(seconds);
        // Milliseconds are cut off, not rounded. Position 3612000 at 48000 Hz is 75.25 s: 75 goes
        // to formatHms and .250 follows.
        text << formatHms(whole) << "." << juce::String::formatted("%03d", int((seconds - whole) * 1000.0));
        // Where the take went on after the device was gone: a song starts there.
        if (m.deviceGoneSeconds > 0.0)
            text << "  " << fill("Message_DropDeviceGone", "device gone for %1 s; a new song starts here", m.deviceGoneSeconds);
        text << "\n";
        positionsEditor.setText(text, false);
    }
    if (shortfallSeconds > 0.0) {
        text << fill("Message_DropShortfall", "The take is %1 s shorter than the time it was recording.", shortfallSeconds)
             << "\n";
        positionsEditor.setText(text, false);
    }
}

void DropDataListComponent::resized() {
    // Fixed places that match the 600 by 400 size set in the constructor.
    okButton.setBounds(178, 360, 256, 24);
    messageLabel.setBounds(32, 24, 536, 24);
    positionsEditor.setBounds(32, 72, 536, 272);
}

void DropDataListComponent::buttonClicked(juce::Button*) {
    // The window is hidden, not deleted, so it can be shown again; outside a DocumentWindow the
    // click does nothing.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>()) window->setVisible(false);
}

}  // namespace Nerix
