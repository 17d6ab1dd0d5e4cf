// The main component's command table: ids, names, default keys, the rules
// that disable them and what each one does.
#include <studio/gui/CommandIds.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixComponent.h>
#include <studio/gui/ProjectDialogs.h>
#include <studio/gui/QuickLauncher.h>
#include <studio/app/core/Preference.h>
#include <studio/gui/Strings.h>
#include <studio/engine/manager/TransportManager.h>

#include <algorithm>

namespace Nerix {

namespace C = CommandIds;

// The row order is the order in which getAllCommands hands out the ids. The flag after the name
// tells getCommandInfo to show the name as it stands instead of looking it up as a string key. A
// new command needs a row here and a case in performCommand; cases in defaultKeysFor and
// getCommandInfo are needed only for default keys or a rule of its own. The array size has to be
// changed along with the rows, since too few rows still compile and leave empty ones at the end.
const std::array<NerixComponent::CommandRow, 38> NerixComponent::kCommands = {{
    {C::about, "Menu_About", false, "About Nerix", "Help"},
    {C::newProject, "Menu_NewProject", false, "Creates a new project", "File"},
    {C::createProjectFromFile, "Menu_CreateProjectFromFile", false, "Create a project from audio file", "File"},
    {C::openProject, "Menu_OpenProject", false, "Open a project", "File"},
    {C::projectSettings, "Menu_ProjectSettings", false, "Project settings", "Edit"},
    {C::saveProject, "Menu_SaveProject", false, "Save a project", "File"},
    {C::saveProjectAs, "Menu_SaveProjectAs", false, "Save a project as", "File"},
    {C::normalizeWaveform, "Menu_NormalizeWaveform", false, "Normalize waveform", "Edit"},
    {C::exportSongs, "Menu_Export", false, "Export file", "Edit"},
    {C::preferences, "Menu_Preferences", false, "Preference", "Edit"},
    {C::undo, "Menu_Undo", false, "Undo last edit", "Edit"},
    {C::redo, "Menu_Redo", false, "Redo last edit", "Edit"},
    {C::splitSong, "Menu_SplitSong", false, "split song", "Edit"},
    {C::joinSongs, "Menu_JoinSong", false, "join song", "Edit"},
    {C::setStartOfFirstSong, "setStartOfFirstSong", true, "setStartOfFirstSong", "Edit"},
    {C::setEndOfLastSong, "setEndOfLastSong", true, "setEndOfLastSong", "Edit"},
    {C::setEndOfFadeIn, "setEndOfFadeIn", true, "setEndOfFadeIn", "Edit"},
    {C::setStartOfFadeOut, "setStartOfFadeOut", true, "setStartOfFadeOut", "Edit"},
    {C::displayWholeWave, "Menu_DisplayWholeWave", false, "displayWholeWave", "Edit"},
    {C::expandWaveScale, "Menu_ExpandWave", false, "expandWaveScale", "Edit"},
    {C::shrinkWaveScale, "Menu_ShrinkWave", false, "shrinkWaveScale", "Edit"},
    {C::expandTrackHeight, "Menu_ExpandTrackHeight", false, "expandTrackHeight", "Edit"},
    {C::shrinkTrackHeight, "Menu_ShrinkTrackHeight", false, "shrinkTrackHeight", "Edit"},
    {C::startStop, "startstop", true, "startstop", "Edit"},
    {C::stop, "stop", true, "stop", "Edit"},
    {C::recordStart, "recstart", true, "recstart", "Edit"},
    {C::playTo, "playTo", true, "playTo", "Edit"},
    {C::playFrom, "playFrom", true, "playFrom", "Edit"},
    {C::jumpToTop, "jumpToTop", true, "jumpToTop", "Edit"},
    {C::jumpToEnd, "jumpToEnd", true, "jumpToEnd", "Edit"},
    {C::jumpToPrev, "jumpToPrev", true, "jumpToPrev", "Edit"},
    {C::jumpToNext, "jumpToNext", true, "jumpToNext", "Edit"},
    {C::jumpPrev10ms, "jumpPrev10ms", true, "jumpPrev10ms", "Edit"},
    {C::jumpNext10ms, "jumpNext10ms", true, "jumpNext10ms", "Edit"},
    {C::jumpPrev100ms, "jumpPrev100ms", true, "jumpPrev100ms", "Edit"},
    {C::jumpNext100ms, "jumpNext100ms", true, "jumpNext100ms", "Edit"},
    {C::vertScrollUp, "vertScrollUp", true, "vertScrollUp", "Edit"},
    {C::vertScrollDown, "vertScrollDown", true, "vertScrollDown", "Edit"},
}};

juce::Array<juce::KeyPress> NerixComponent::defaultKeysFor(int id, int keyboardType) {
    // Type 1 selects the JIS characters; every other value gets the second choice of each pair.
    const bool jis = keyboardType == 1;
    // commandModifier is the Command key on macOS and Ctrl elsewhere.
    const int ctrl = juce::ModifierKeys::commandModifier;
    const int alt = juce::ModifierKeys::altModifier;
    const int shift = juce::ModifierKeys::shiftModifier;
    // The two keys right of P, and the second key right of L, by layout.
    const int rightOfP1 = jis ? '@' : '[';
    // '[' occurs in both layouts at different places: with JIS it is the second key right of P,
    // otherwise the first. Ctrl+[ therefore shrinks the wave scale on a JIS keyboard and expands
    // it on the other, while the physical keys keep their meaning.
    const int rightOfP2 = jis ? '[' : ']';
    const int rightOfL2 = jis ? ':' : '\'';
    using K = juce::KeyPress;
    switch (id) {
        case C::newProject: return {K('n', ctrl, 0)};
        case C::openProject: return {K('o', ctrl, 0)};
        case C::saveProject: return {K('s', ctrl, 0)};
        case C::undo: return {K('z', ctrl, 0)};
        case C::redo: return {K('z', ctrl | shift, 0)};
        // Where a list holds two keypresses, either one alone triggers the command.
        case C::splitSong: return {K('b', 0, 0), K(KeyCodes::numberPadEnter, 0, 0)};
        case C::setStartOfFirstSong: return {K('a', 0, 0)};
        case C::setEndOfLastSong: return {K('s', 0, 0)};
        case C::setEndOfFadeIn: return {K('d', 0, 0)};
        case C::setStartOfFadeOut: return {K('g', 0, 0)};
        case C::expandWaveScale: return {K('t', 0, 0), K(rightOfP1, ctrl, 0)};
        case C::shrinkWaveScale: return {K('r', 0, 0), K(rightOfP2, ctrl, 0)};
        case C::expandTrackHeight: return {K(rightOfP1, ctrl | alt, 0)};
        case C::shrinkTrackHeight: return {K(rightOfP2, ctrl | alt, 0)};
        case C::startStop: return {K(K::spaceKey, 0, 0), K(K::numberPad0, 0, 0)};
        // The same key as startStop, told apart by the modifier alone.
        case C::recordStart: return {K(K::spaceKey, ctrl, 0), K(K::numberPad3, 0, 0)};
        case C::playTo: return {K('6', 0, 0)};
        case C::playFrom: return {K('7', 0, 0)};
        case C::jumpToTop: return {K(K::returnKey, 0, 0)};
        case C::jumpToEnd: return {K(K::returnKey, alt, 0)};
        case C::jumpToPrev: return {K('l', 0, 0)};
        case C::jumpToNext: return {K(rightOfL2, 0, 0)};
        case C::vertScrollUp: return {K(K::pageUpKey, 0, 0)};
        case C::vertScrollDown: return {K(K::pageDownKey, 0, 0)};
        // Commands without a default key, such as about or exportSongs, get an empty list. Tab is
        // not in this table either; keyStateChanged turns it into song jumps.
        default: return {};
    }
}

// Busy means that a modal dialog is open or that the startup timer still exists. Commands test it
// so that they do not start a dialog on top of another one.
bool NerixComponent::isBusy() const { return getModalDialogCount() > 0 || startupTimer_ != nullptr; }

// Without a transport manager the answer is false, so callers need no null check of their own.
bool NerixComponent::isRecording() const { return transport_ != nullptr && transport_->isRecording(); }

void NerixComponent::getAllCommands(juce::Array<juce::CommandID>& commands) {
    for (const auto& row : kCommands) commands.add(row.id);
}

void NerixComponent::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) {
    const CommandRow* row = nullptr;
    for (const auto& r : kCommands)
        if (r.id == id) row = &r;
    // An id that is not in the table leaves info as the caller passed it.
    if (row == nullptr) return;

    const bool busy = isBusy();
    const bool project = document_ != nullptr;
    const bool recording = isRecording();
    // The default rule: a command without a case below is disabled only while busy. A case
    // replaces this value completely, so it has to name busy itself where that should still count.
    bool disabled = busy;
    switch (id) {
        case C::projectSettings: disabled = busy || !project || recording || audioSetting_ == nullptr; break;
        case C::newProject: disabled = busy || audioSetting_ == nullptr; break;
        case C::saveProjectAs: disabled = busy || !project || recording; break;
        // The order of the tests matters: document_ is dereferenced only after !project has ruled
        // out a null pointer. The undo and redo rules rely on the same order.
        case C::saveProject: disabled = busy || !project || !document_->hasChanged(); break;
        case C::normalizeWaveform: {
            // canNormalize needs somewhere to write the range; only its answer is used here.
            int64_t start = 0, end = 0;
            disabled = !project || recording || !canNormalize(start, end);
            break;
        }
        case C::exportSongs: disabled = busy || !project; break;
        case C::undo: disabled = busy || !project || !document_->canUndo(); break;
        case C::redo: disabled = busy || !project || !document_->canRedo(); break;
        // Splitting stays possible during a recording, where getSplitPosition gives the end of the
        // take; joining does not.
        case C::splitSong: disabled = busy || !project; break;
        case C::joinSongs: disabled = busy || !project || recording; break;
        default: break;
    }
    const juce::String name = row->literal ? juce::String(row->shortName) : getString(row->shortName);
    info.setInfo(name, row->description, row->category, disabled ? juce::ApplicationCommandInfo::isDisabled : 0);
    for (const auto& key : defaultKeysFor(id, keyboardType_)) info.addDefaultKeypress(key.getKeyCode(), key.getModifiers());
}

// Returns false only for an id without a case; a known command that is refused still returns true.
// The conditions are tested again here, although getCommandInfo greys commands out, because
// keyStateChanged can call this method directly without asking for the command's state.
bool NerixComponent::performCommand(int id) {
    const bool project = document_ != nullptr;
    const bool recording = isRecording();
    auto refreshModes = [this] { transportStateChanged(); };
    switch (id) {
        case C::about:
            // showModalDialog does not take the box over, so aboutBox_ can be shown again the next
            // time.
            showModalDialog({}, aboutBox_.get(), nullptr, juce::Colour(kDialogBackground), true);
            break;
        case C::newProject:
            if (!isBusy()) showQuickLauncher(0, false);
            break;
        // Without device settings (no device manager) there is no launcher:
        // the file is asked for directly.
        case C::createProjectFromFile:
            // The cast to void gives both arms of the conditional the same type, whatever the
            // launcher call returns.
            if (!isBusy()) audioSetting_ != nullptr ? void(showQuickLauncher(1, false)) : importAudioFile();
            break;
        case C::openProject:
            if (!isBusy()) audioSetting_ != nullptr ? void(showQuickLauncher(2, false)) : void(openProjectWithChooser());
            break;
        case C::projectSettings:
            if (project && !recording && !isBusy()) showProjectSettings();
            break;
        case C::saveProject:
            if (project) document_->save();
            break;
        case C::saveProjectAs:
            if (project && !recording) saveProjectAs();
            break;
        case C::normalizeWaveform: normalizeWaveform(); break;
        case C::exportSongs: exportSongs(); break;
        case C::preferences: showPreferences(); break;
        case C::undo:
            if (project) {
                document_->undo();
                // Undo changes only the document, so the view has to be brought back in step
                // afterwards.
                refreshFromDocument();
            }
            break;
        case C::redo:
            if (project) {
                document_->redo();
                refreshFromDocument();
            }
            break;
        case C::splitSong:
            // While recording the split falls at the end of what is recorded
            // so far, and the take is not an undo step yet.
            if (project && transport_->getTransport() != nullptr) {
                // The position is read once, so that the check and the split use the same sample
                // even while the transport moves on.
                const int64_t at = getSplitPosition();
                if (trackView_->canSplitSongAt(at, recording)) {
                    trackView_->splitSongAt(at);
                    if (!recording) document_->pushSnapshot();
                }
            }
            break;
        case C::joinSongs:
            if (project && transport_->getTransport() != nullptr && !recording) {
                trackView_->joinSelectedSongs();
                // The snapshot follows the change, so that it records the joined state.
                document_->pushSnapshot();
            }
            break;
        case C::setStartOfFirstSong:
        case C::setEndOfLastSong:
        case C::setEndOfFadeIn:
        case C::setStartOfFadeOut: {
            // The four markers share one position and differ in where it must lie: the song start
            // and the fade-in end inside the first song, the song end and the fade-out start
            // inside the last. The two song edges also need canSplitAt to agree, the fades do not.
            // A position that does not fit changes nothing.
            if (!project || transport_->getTransport() == nullptr) break;
            SongListBar& bar = trackView_->getSongListBar();
            const int64_t at = transport_->getPosition().samples();
            if (id == C::setStartOfFirstSong && bar.isInsideFirstSong(at) && bar.canSplitAt(at, false))
                bar.setStartOfFirstSong(at);
            if (id == C::setEndOfLastSong && bar.isInsideLastSong(at) && bar.canSplitAt(at, false))
                bar.setEndOfLastSong(at);
            if (id == C::setEndOfFadeIn && bar.isInsideFirstSong(at)) trackView_->setEndOfFadeIn(at);
            if (id == C::setStartOfFadeOut && bar.isInsideLastSong(at)) trackView_->setStartOfFadeOut(at);
            break;
        }
        case C::displayWholeWave: trackView_->displayWholeWave(recording); break;
        case C::expandWaveScale: trackView_->expandWaveScale(recording); break;
        case C::shrinkWaveScale: trackView_->shrinkWaveScale(recording); break;
        case C::expandTrackHeight: trackView_->expandTrackHeight(); break;
        case C::shrinkTrackHeight: trackView_->shrinkTrackHeight(); break;
        case C::vertScrollUp: trackView_->scrollUpOneTrack(); break;
        case C::vertScrollDown: trackView_->scrollDownOneTrack(); break;
        case C::startStop: runTransport(&TransportManager::startStop, true); break;
        case C::recordStart: runTransport(&TransportManager::record, false); break;
        case C::stop:
            if (project) {
                // During a recording the background stop is tried first. The plain stop runs when
                // that returns false, or when nothing is being recorded.
                if (!(recording && transport_->stopRecordingInBackground())) transport_->stop(false);
                refreshModes();
            }
            break;
        case C::playTo:
            if (project) transport_->startRewind();
            break;
        case C::playFrom:
            if (project) transport_->startFastForward();
            break;
        case C::jumpToTop:
            if (project && !recording) locateIfNotNegative(getStartOfFirstSong());
            break;
        case C::jumpToEnd:
            if (project && !recording) {
                // Stopped before the jump, because locate shows the new position in the view only
                // when nothing is playing.
                if (transport_->isPlaying()) transport_->stop(false);
                locateIfNotNegative(getEndOfLastSong());
            }
            break;
        case C::jumpToPrev:
            if (project && !recording)
                locateIfNotNegative(trackView_->getPreviousSongStart(transport_->getPosition().samples(),
                                                                     transport_->isPlaying()));
            break;
        case C::jumpToNext:
            if (project && !recording)
                locateIfNotNegative(trackView_->getNextSongStart(transport_->getPosition().samples()));
            break;
        // These four need no checks of their own: without a project getOffsetPosition gives 0, and
        // locate then refuses, as it does during a recording.
        case C::jumpPrev10ms: locate(getOffsetPosition(-0.01)); break;
        case C::jumpNext10ms: locate(getOffsetPosition(0.01)); break;
        case C::jumpPrev100ms: locate(getOffsetPosition(-0.1)); break;
        case C::jumpNext100ms: locate(getOffsetPosition(0.1)); break;
        default: return false;
    }
    // A command can change what getCommandInfo would answer, for instance whether undo is
    // possible, so the manager is told to ask again. This happens after refused commands too.
    if (commands_ != nullptr) commands_->commandStatusChanged();
    return true;
}

int64_t NerixComponent::getStartOfFirstSong() const {
    // -1 stands for no song; locateIfNotNegative turns it into no jump at all.
    if (document_ == nullptr || document_->getSongs().empty()) return -1;
    return document_->getSongs().front()->start;
}

// The closing song marker is the end of the last song.
int64_t NerixComponent::getEndOfLastSong() const {
    // The list needs a song and the closing marker, hence at least two entries. Starts of 0 and
    // 441000 describe one song that ends at 441000; a single entry has no end to report.
    if (document_ == nullptr || document_->getSongs().size() < 2) return -1;
    return document_->getSongs().back()->start;
}

// A split falls at the play position, or while recording at the end of the take so far.
int64_t NerixComponent::getSplitPosition() const {
    return isRecording() ? trackView_->getLength() : transport_->getPosition().samples();
}

void NerixComponent::locateIfNotNegative(int64_t position) {
    // 0 is a valid target, the very beginning, so only negative values are dropped.
    if (position >= 0) locate(position);
}

void NerixComponent::locate(int64_t position) {
    if (document_ == nullptr || transport_ == nullptr || isRecording()) return;
    // A preview returns to where it began by itself.
    if (transport_->isFastForwarding() || transport_->isRewinding()) return;
    // The manager can exist without a transport, and then there is nothing to move.
    auto* transport = transport_->getTransport();
    if (transport == nullptr) return;
    transport->locate(AudioTime(position));
    if (!transport_->isPlaying()) trackView_->showPosition(position, 2);
}

int64_t NerixComponent::getOffsetPosition(double seconds) const {
    if (document_ == nullptr || transport_ == nullptr) return 0;
    // Where 0.01 seconds are 441 samples, a step back from sample 10000 gives 9559.
    return transport_->getPosition().samples() + document_->secondsToSamples(seconds);
}

bool NerixComponent::canNormalize(int64_t& start, int64_t& end) const {
    // Every track count and rate: the measure reads each track's waveform,
    // and a take too quiet is told so rather than greyed without a word.
    if (document_ == nullptr) return false;
    // Both values are written as soon as there is a document, even when the answer is false.
    // normalizeWaveform goes on to use them as the range to measure.
    start = getStartOfFirstSong();
    end = getEndOfLastSong();
    if (!document_->isNormalized()) return true;
    // A document already normalized may be normalized again only once its range has changed. With
    // a stored range of 0 to 441000 the same songs give false; moving the end to 400000 gives
    // true.
    return !(static_cast<int64_t>(document_->getGainRangeBegin()) == start &&
             static_cast<int64_t>(document_->getGainRangeEnd()) == end);
}

float NerixComponent::measureSongPeak(int64_t start, int64_t end) const {
    if (document_ == nullptr) return 0.0f;
    const int rate = document_->getAudioDeviceFS();
    // The rate is checked before it is used as a divisor. Without a rate or track files the
    // measured range shrinks to 0 to 0 seconds.
    const bool timed = document_->trackFilesExist() && rate != 0;
    // The thumbnails are asked in seconds: sample 88200 at a rate of 44100 becomes 2.0.
    const double startSeconds = timed ? double(start) / rate : 0.0;
    const double endSeconds = timed ? double(end) / rate : 0.0;
    // Only the highest positive level counts: the result puts it at half scale.
    float peak = 0.0f;
    for (int row = 0; row < document_->getNumberOfTracks(); ++row)
        if (const auto* thumbnail = trackView_->getThumbnail(row)) {
            float low = 0.0f, high = 0.0f;
            thumbnail->getApproximateMinMax(startSeconds, endSeconds, 0, low, high);
            // The loudest track decides, because one gain value is set for the whole document.
            // Peaks of 0.1 and 0.25 give 0.25.
            peak = std::max(peak, high);
        }
    return peak;
}

void NerixComponent::normalizeWaveform() {
    int64_t start = 0, end = 0;
    if (isRecording() || !canNormalize(start, end)) return;
    const float peak = measureSongPeak(start, end);
    // The floor is tested before the division below, where a peak close to 0 would give an
    // enormous gain.
    if (peak < kNormalizeFloor) {
        showMessageBox(getString("ErrMsgTitle_UnableExecNormalize"), getString("ErrMsg_UnableExecNormalize"));
        return;
    }
    // A peak of 0.25 gives a gain of 2, which brings it to 0.5.
    document_->setGainValue(0.5 / double(peak));
    // The range is stored with the gain, so that canNormalize can later tell whether the same
    // range has been done already.
    document_->setGainRangeBegin(double(start));
    document_->setGainRangeEnd(double(end));
    // Taken after gain and range are all set, so that one undo step covers the three together.
    document_->pushSnapshot();
    refreshFromDocument();
}

// Returns false on every path, so the key event stays available to other handlers.
bool NerixComponent::keyStateChanged(bool isKeyDown, juce::Component*) {
    if (!isKeyDown) {
        if (ffRew_->keysReleased()) postFfRewFinished();
        return false;
    }
    if (juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::tabKey)) {
        // Either source is enough to count Ctrl as held. Tab alone jumps to the next song, with
        // Ctrl to the previous one.
        const bool ctrl = modifiers_.isCtrlDown() || juce::ModifierKeys::currentModifiers.isCtrlDown();
        const int id = ctrl ? C::jumpToPrev : C::jumpToNext;
        // Through the manager, so its listeners see the jump like any command.
        if (commands_ == nullptr || !commands_->invokeDirectly(id, false)) performCommand(id);
    }
    // Held wind keys: the display follows the run; another key ends it.
    if (document_ != nullptr) {
        // processKeys returning true means the run has to be wrapped up; otherwise the label is
        // updated while a run is active.
        if (ffRew_->processKeys()) postFfRewFinished();
        else if (ffRew_->isActive()) locationLabel_.setPosition(ffRew_->getPosition());
    }
    return false;
}

}  // namespace Nerix
