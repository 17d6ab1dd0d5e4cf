/*
 * Runs playback, recording and input monitoring over one current transport, picked from a PCM and
 * a DSD set by the open device's mode. A chosen song goes from its catalogue record to an open
 * reader and on to the player; the status setters then move the transport and write the parameters
 * the page shows. The audio callback hands its blocks to the current transport, or writes silence
 * while audioReady_ is false. A timer drives meters, time display, winding, the step to the next
 * song and the delayed rate switch. transportLock_ guards replacing and commanding the transport.
 */
#include <player/app/host/CLXHost.h>

#include <player/app/params/ParameterBase.h>
#include <player/app/support/WideText.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ValueTexts.h>
#include <player/library/PlaylistManager.h>

#include <player/audiofile/songedit/CMarker.h>
#include <player/engine/recorders/Recorders.h>
#include <player/export/ExportManager.h>
#include <player/library/PlayerWait.h>
#include <player/library/jobs/TrackInfo.h>
#include <player/library/FileInfoXml.h>
#include <player/ui/DialogManager.h>
#include <player/ui/TextHelpers.h>

#include <shared/audiofile/AudioFileBase.h>
#include <shared/dsp/control/CDynamicControl.h>
#include <shared/dsp/control/ReplayGainLevel.h>
#include <shared/support/CLXPreferences.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

namespace Lumivex {

namespace N = ParameterName;

namespace {
// Idle byte for DSD outputs. Half the bits of 0x96 are set and half clear, so the one-bit signal
// averages to zero; a run of zero bytes would be full-scale level instead of silence.
constexpr uint8_t kDsdIdle = 0x96;
// Each 0.1 s seek step.
constexpr double kSeekStep = 0.1;

// Stores a fraction from 0 up as ten-thousandths. The added 0.00005 is half a step, so the cast
// rounds to the nearest step instead of cutting: 0.72999 gives 7300.4 and is kept as 7300, which
// restoreSettings divides back to 0.73.
int32_t fractionToDword(double x) { return static_cast<int32_t>((x + 0.00005) * 10000.0); }
}  // namespace

// The order of the body matters. The status parameters are looked up first because
// audioDeviceChanged reads and writes through them, and a transport is chosen before the host
// becomes the device's processor, so the first callback finds that choice made.
CLXHost::CLXHost(HostDevice& device, SongCatalogue& catalogue, LXParameterManager& registry, Transports transports,
                 Post post)
    : device_(device), catalogue_(catalogue), registry_(registry), transports_(std::move(transports)),
      post_(std::move(post)) {
    playerStatus_ = find(N::PlayerInformation::PlayerStatus);
    recorderStatus_ = find(N::RecoderInformation::RecorderStatus);
    speedStatus_ = find(N::PlayerInformation::PlayerSpeedStatus);
    fromToStatus_ = find(N::PlayerInformation::FromToPlayStatus);
    // The two players are cast up so that the list has one element type. The host listens to every
    // transport in the set, whichever is current, and a slot left empty is skipped.
    for (CAudioFileTransport* t :
         {static_cast<CAudioFileTransport*>(transports_.pcmPlayer.get()),
          static_cast<CAudioFileTransport*>(transports_.dsdPlayer.get()), transports_.pcmRecorder.get(),
          transports_.dsdRecorder.get(), transports_.pcmMonitor.get(), transports_.dsdMonitor.get()})
        if (t) t->AddListener(this);
    if (transports_.pcmPlayer) transports_.pcmPlayer->SetHighQuality();
    // The start is the PCM player even on a DSD device: audioDeviceChanged, called below, returns
    // early unless a player is current, and moves to the DSD player itself when the mode asks for
    // it.
    currentTransport_ = transports_.pcmPlayer.get();
    applyRepeatModeToPlayers();
    if (device_.isRunning()) audioDeviceChanged();
    device_.setProcessor(this);
    device_.addListener(this);
    // The rate used for songs while the device does not follow their own rate. Without a device it
    // is 0, which is in no rate list, so chooseDeviceSampleRate then falls back to a listed rate
    // or to 44100.
    idealSampleRate_ = device_.isRunning() ? device_.getCurrentSampleRate() : 0.0;
    // Imports and analysis wait while the current player reads ahead. The
    // test runs on their threads: it only tries the transport lock, and a
    // host busy with its transports lets the job go on.
    PlayerWait::setBusyTest(this, [this] {
        std::unique_lock lock(transportLock_, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        CAudioFileTransport* t = currentTransport_;
        return isPlayer(t) && static_cast<CAudioFilePlayer*>(t)->IsReadingAhead();
    });
}

// Takes the host out of reach before it frees anything. Jobs posted with a copy of self_ look
// through it for the host, so clearing that pointer first makes those still queued do nothing.
CLXHost::~CLXHost() {
    *self_ = nullptr;
    setWaveformRepository(nullptr);
    PlayerWait::clearBusyTest(this);
    device_.removeListener(this);
    device_.setProcessor(nullptr);  // from here no callback reaches the host
    for (CAudioFileTransport* t :
         {static_cast<CAudioFileTransport*>(transports_.pcmPlayer.get()),
          static_cast<CAudioFileTransport*>(transports_.dsdPlayer.get()), transports_.pcmRecorder.get(),
          transports_.dsdRecorder.get(), transports_.pcmMonitor.get(), transports_.dsdMonitor.get()})
        if (t) t->RemoveListener(this);
    // Every worker stops before what it reads goes. Both players let go of
    // the song (the one that is not current may still hold it after a change
    // of the device's mode), the monitors stop, the recorders finish the take.
    {
        std::lock_guard lock(transportLock_);
        for (CAudioFilePlayer* player : {transports_.pcmPlayer.get(), transports_.dsdPlayer.get()})
            if (player) player->Close();
        for (CAudioFileTransport* monitor : {transports_.pcmMonitor.get(), transports_.dsdMonitor.get()})
            if (monitor) monitor->Stop();
    }
    closeRecordingFile();
    // The players were opened on a raw pointer to this reader, so it may go only after both have
    // been closed above.
    songReader_.reset();
    // The transports go while the host's members they were handed still exist.
    transports_ = Transports{};
}

LXParameter* CLXHost::find(std::string_view name) const { return registry_.getParameter(name); }

// A null parameter is ignored here and reads as 0 in getInt, so callers can pass the result of
// find() without a test of their own.
void CLXHost::setInt(LXParameter* p, int value) {
    if (p) p->setValue(ParameterValue::fromInt(value));
}

// The 0 for a missing parameter is also a real status: for the player it means playing, for the
// recorder it means off.
int CLXHost::getInt(const LXParameter* p) const { return p ? p->getValue().asInt() : 0; }

// ---- transports ----

bool CLXHost::isDsdMode() const { return device_.isRunning() && device_.getCurrentBitDepth() == 1; }

// Without a running device isDsdMode is false, so this and the two methods after it then answer
// with the PCM set. The result is null when that slot was never filled, and callers have to test
// it.
CAudioFilePlayer* CLXHost::playerForDeviceMode() const {
    return isDsdMode() ? transports_.dsdPlayer.get() : transports_.pcmPlayer.get();
}
CAudioFileTransport* CLXHost::recorderForDeviceMode() const {
    return isDsdMode() ? transports_.dsdRecorder.get() : transports_.pcmRecorder.get();
}
CAudioFileTransport* CLXHost::monitorForDeviceMode() const {
    return isDsdMode() ? transports_.dsdMonitor.get() : transports_.pcmMonitor.get();
}

// Decides by identity with the two owned players. The static_casts down to CAudioFilePlayer depend
// on this test, since a recorder or monitor can be current too.
bool CLXHost::isPlayer(const CAudioFileTransport* t) const {
    return t && (t == transports_.pcmPlayer.get() || t == transports_.dsdPlayer.get());
}

CAudioFileTransport* CLXHost::getCurrentTransport() const {
    std::lock_guard lock(transportLock_);
    return currentTransport_;
}

// Null while a recorder or monitor is current, which is how playback commands leave those alone.
// It takes transportLock_ itself and is called by methods that already hold it, closeCurrentSong
// among them, so that lock has to be a recursive one.
CAudioFilePlayer* CLXHost::getCurrentPlayer() const {
    std::lock_guard lock(transportLock_);
    CAudioFileTransport* t = currentTransport_;
    return isPlayer(t) ? static_cast<CAudioFilePlayer*>(t) : nullptr;
}

// Both ends are excluded, because dividing there would leave an empty part: in a song of 180 s the
// positions 0 and 180 are refused and 0.5 is accepted. An export, a from-to play or no current
// song refuses every position.
bool CLXHost::isInsideSong(double seconds) const {
    if (exportMode_.load() != 0 || getFromToPlayStatus() != 0 || currentSongKey_ == 0) return false;
    return seconds > 0.0 && seconds < songLength();
}

bool CLXHost::canDivideAtCurrentPosition() const { return isInsideSong(getCurrentPosition()); }

// A mark exactly at the start or end does not count. As isInsideSong also refuses during an export
// or a from-to play, the answer is then false whatever marks the song has.
bool CLXHost::hasInnerMarks() const {
    const CAudioFilePlayer* player = getCurrentPlayer();
    const CMarker* marks = player != nullptr ? player->GetMarkers() : nullptr;
    if (marks == nullptr) return false;
    for (int32_t i = 0; i < marks->GetCount(); ++i)
        if (isInsideSong(marks->GetAt(i))) return true;
    return false;
}

// A snapshot for enabling commands, computed from the statuses and the play order at the moment of
// the call; nothing is cached, so it has to be asked again after a change.
CLXHost::TransportCommandStates CLXHost::getTransportCommandStates() const {
    TransportCommandStates s;
    const int status = getPlayerStatus();
    const int64_t key = currentSongKey_;
    s.playOrderEmpty = playOrder_.empty();
    s.songsSelected = anySongSelected_ && anySongSelected_();
    s.notExporting = exportMode_ == 0;
    s.paused = status == 1;
    s.playingSong = status == 0 && key != 0;
    s.stoppable = (status != 2 && key != 0) || getRecorderStatus() != 0;
    // With repeat on and a mode other than 0 the order goes round, so no song is the first or the
    // last of it.
    const bool wraps = repeat_ && playerMode_ != 0;
    // Judged by the list order, not the shuffled one. For the order 7, 8, 9 without repeat, key 9
    // is last; an empty order and a key that is not in the order count as last too.
    s.atLastSong = !wraps && (playOrder_.empty() || playOrder_.back() == key ||
                              std::find(playOrder_.begin(), playOrder_.end(), key) == playOrder_.end());
    // The first song counts as such only at its very start, because a rewind from further in still
    // has somewhere to go.
    s.atFirstSong = !wraps && !playOrder_.empty() && playOrder_.front() == key && getCurrentPosition() < 0.0001;
    return s;
}

void CLXHost::locate(double seconds) {
    std::lock_guard lock(transportLock_);
    if (CAudioFileTransport* t = currentTransport_) t->Locate(seconds);
}

double CLXHost::getCurrentPosition() const {
    std::lock_guard lock(transportLock_);
    CAudioFileTransport* t = currentTransport_;
    return t ? t->GetPosition() : 0.0;
}

// A recorder that is armed but paused already counts as busy, not just one that is writing.
bool CLXHost::isTransportBusy() const {
    std::lock_guard lock(transportLock_);
    CAudioFileTransport* t = currentTransport_;
    return t && (t->GetState() == kTransportRecordPause || t->GetState() == kTransportRecording);
}

bool CLXHost::isInputMonitoring() const {
    std::lock_guard lock(transportLock_);
    CAudioFileTransport* t = currentTransport_;
    return t && (t == transports_.pcmMonitor.get() || t == transports_.dsdMonitor.get());
}

// Asks up to 20 more times at 50 ms intervals, about one second, and gives up early when the
// device stops running. The calling thread sleeps with transportLock_ held, so other users of the
// lock wait as well; the audio callback takes no host lock and runs on meanwhile.
bool CLXHost::waitForTransportReady() {
    std::lock_guard lock(transportLock_);
    CAudioFileTransport* t = currentTransport_;
    if (!t) return false;
    bool ready = t->WaitForOutputIdle();
    for (int waited = 0; !ready && waited < 1000 && device_.isRunning(); waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready = t->WaitForOutputIdle();
    }
    return ready;
}

// The player closes before the reader it reads from is destroyed. trackInfo_ and the song key
// stay, which lets setExportMode and setPlayerStatus open the same song again later.
void CLXHost::closeCurrentSong(bool wait) {
    if (wait) waitForTransportReady();
    {
        std::lock_guard lock(transportLock_);
        if (auto* player = getCurrentPlayer()) player->Close();
    }
    songReader_.reset();
}

void CLXHost::setVolume(double db) {
    std::lock_guard lock(transportLock_);
    setVolumeUnlocked(db);
}

// A player has a volume of its own; another transport has one when its
// control chain has a volume stage (the recorders' and monitors' have none).
void CLXHost::setVolumeUnlocked(double db) {
    CAudioFileTransport* t = currentTransport_;
    if (isPlayer(t)) static_cast<CAudioFilePlayer*>(t)->SetVolumeDb(db);
    else if (auto* control = dynamic_cast<DynamicControlForPlayer*>(t ? t->GetDynamicControl() : nullptr))
        control->SetVolumeDb(static_cast<float>(db));
}

// A transport without a volume stage reports 0 dB, that is, unchanged level.
double CLXHost::getVolume() const {
    std::lock_guard lock(transportLock_);
    CAudioFileTransport* t = currentTransport_;
    if (isPlayer(t)) return static_cast<CAudioFilePlayer*>(t)->GetVolumeDb();
    if (auto* control = dynamic_cast<DynamicControlForPlayer*>(t ? t->GetDynamicControl() : nullptr))
        return control->GetVolumeDb();
    return 0.0;
}

// Runs on the audio thread and takes no lock. The current transport is read once into a local, so
// a swap made by another thread in mid-block cannot split the block between two transports.
void CLXHost::processAudio(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                           int frames) {
    if (audioReady_) {
        CAudioFileTransport* t = currentTransport_;
        if (!t || numOutputs < 2) return;
        if (!isRecorder(t) && !isMonitor(t)) {
            t->Process(inputs, outputs, static_cast<uint32_t>(frames));
            return;
        }
        // The input transports read two input channels: a one-input device
        // gives its channel to both; a device without inputs gets silence.
        if (numInputs >= 1 && inputs[0] != nullptr) {
            const float* twoInputs[2] = {inputs[0], inputs[numInputs > 1 && inputs[1] ? 1 : 0]};
            t->Process(twoInputs, outputs, static_cast<uint32_t>(frames));
            return;
        }
    }
    // Silence in the device's mode: a rate switch or a song is on its way,
    // or an input transport has no input to pass on.
    const bool dsd = device_.getCurrentBitDepth() == 1;
    for (int c = 0; c < numOutputs; ++c) {
        if (!outputs[c]) continue;
        // DSD packs eight one-bit samples into a byte, so 4096 frames are 512 bytes per channel,
        // while the PCM branch writes one float per frame.
        if (dsd) std::memset(outputs[c], kDsdIdle, static_cast<size_t>(frames) / 8);
        else std::fill(outputs[c], outputs[c] + frames, 0.0f);
    }
}

// Carries playback over a change of device, rate or mode: position and statuses are noted, the
// player for the new mode takes over if it is another one, and what was noted is put back. Nothing
// happens while a recorder or monitor is current, or when the device reports no rate.
void CLXHost::audioDeviceChanged() {
    if (!isPlayer(getCurrentTransport()) || device_.getCurrentSampleRate() <= 0) return;
    // A device with at most one rate cannot follow the songs' rates, so following is switched off.
    if (device_.getSampleRates().size() <= 1) synchronizeSampleRate_ = false;
    const double position = getCurrentPosition();
    // Read before the switch, since reopening the song and setting the statuses below overwrite
    // them.
    const int status = getPlayerStatus(), speed = getPlayerSpeedStatus(), fromTo = getFromToPlayStatus();
    CAudioFilePlayer* player = playerForDeviceMode();
    if (!player) return;
    // Done even when the player stays the same, because the rate alone may have changed.
    player->SetOutputSampleRate(device_.getCurrentSampleRate());
    {
        std::lock_guard lock(transportLock_);
        if (player != currentTransport_.load()) {
            // Each player keeps a volume of its own, so the old one's level is read before the
            // swap and given to the new one.
            const double volume = getVolume();
            waitForTransportReady();
            if (auto* old = getCurrentPlayer()) old->Close();
            songReader_.reset();
            // The swap comes after the old player has let go of the reader and before
            // openCurrentSong, which opens the song in whichever player is current.
            currentTransport_ = player;
            setVolumeUnlocked(volume);
            openCurrentSong();
        }
    }
    // The status goes first: setting pause clears the speed and setting stop clears the from-to
    // mode, so restoring those two earlier would lose them. The position goes last, over any
    // pending seek that play has applied.
    setPlayerStatus(status);
    setPlayerSpeedStatus(speed);
    setFromToPlayStatus(fromTo);
    std::lock_guard lock(transportLock_);
    if (CAudioFileTransport* t = currentTransport_) t->Locate(position);
}

// A finish while the status is pause ends a from-to play: the pause stays and only the from-to
// mode is cleared. In every other case the player status becomes stop.
void CLXHost::transportFinished(CAudioFileTransport&) {
    if (getPlayerStatus() == 1) {
        // Parameters are thread-safe; their listeners run on the message thread.
        post_([this] { setFromToPlayStatus(0); });
        return;
    }
    // Written at once, so whoever reads the status sees stop before the listeners are told.
    setInt(playerStatus_, 2);
    // The host's listeners belong to the message thread.
    post_([self = self_] {
        if (*self) (*self)->notifyPlayerStatus(2);
    });
}

void CLXHost::notifyPlayerStatus(int status) {
    listeners_.callListeners([this, status](CLXHostListener& l) { l.playerStatusChanged(*this, status); });
}

// The job keeps self_ rather than the host's address, so an event still queued when the host is
// destroyed reaches nobody.
void CLXHost::postHostEvent(int value) {
    post_([self = self_, value] {
        if (CLXHost* host = *self) host->listeners_.callListeners([host, value](CLXHostListener& l) { l.hostEvent(*host, value); });
    });
}

// One refusal is enough, but canAdvance stands left of the && so that each listener is still asked
// after another has refused. Without listeners the answer is true.
bool CLXHost::listenersAllowAdvance() {
    bool allowed = true;
    listeners_.callListeners([this, &allowed](CLXHostListener& l) { allowed = l.canAdvance(*this) && allowed; });
    return allowed;
}

void CLXHost::transportFailed(CAudioFileTransport&) {
    post_([this] {
        stop();
        closeCurrentSong(false);
        // The song could not be read on: the transport is at Stop and the user is told.
        const juce::String title = uiText("Common_WarningDialogTitle");
        // When the text lookup gives nothing the English wording stands in, so the window does not
        // come up blank.
        juce::String message = uiText("Player_CannotReadSong");
        if (message.isEmpty()) message = "The song could not be read on: its file may be damaged or gone.";
        DialogManager::showWarning(title.isNotEmpty() ? title : juce::String("Lumivex"), message);
    });
}

// ---- statuses ----

int CLXHost::getPlayerStatus() const { return getInt(playerStatus_); }
// The statuses live in the parameters, not in members, so the page and the host read one value.
// Speed is 0 for normal, 1 for forward and 2 for rewind.
int CLXHost::getPlayerSpeedStatus() const { return getInt(speedStatus_); }
// 0 is none, 1 runs PlayFrom and 2 runs PlayTo on the player.
int CLXHost::getFromToPlayStatus() const { return getInt(fromToStatus_); }
// 0 is off, 1 armed and paused, 2 recording, 3 monitoring the input.
int CLXHost::getRecorderStatus() const { return getInt(recorderStatus_); }

// Mode 1 hands the songs' files to the export; any other value takes them back. The flag rises
// after the song has been stopped and closed, and falls before openCurrentSong, which refuses to
// open anything while it is set. The song returns paused, not playing.
void CLXHost::setExportMode(int mode) {
    if (mode == exportMode_.load()) return;
    if (mode == 1) {
        stop();
        closeCurrentSong(true);
        exportMode_ = 1;
    } else {
        exportMode_ = 0;
        if (openCurrentSong()) setPlayerStatus(1);
    }
    listeners_.callListeners([this, mode](CLXHostListener& l) { l.exportModeChanged(*this, mode); });
}

// 0 plays, 1 pauses and 2 stops. Play and pause are refused during an export. Without a running
// device, or when no song is open and none can be opened, the request turns into a stop, and
// listeners are told that result instead of what was asked.
void CLXHost::setPlayerStatus(int status) {
    if (status != 2 && exportMode_.load() != 0) return;
    if (status != 2) {
        if (!device_.isRunning()) status = 2;
        else if (!songReader_ && !openCurrentSong()) status = 2;
    }
    // Has to be written before the speed is cleared below: setPlayerSpeedStatus looks at this
    // status, and with the former play value still in it would call Play on the player that is
    // about to pause.
    setInt(playerStatus_, status);
    if (status == 1) {
        setPlayerSpeedStatus(0);
        // While a rate switch is pending the statuses change but the transport is not commanded
        // here; applyTransportMotion catches up once the switch is settled.
        if (!rateChangePending_) {
            std::lock_guard lock(transportLock_);
            if (CAudioFileTransport* t = currentTransport_) t->Pause();
        }
        // From a pause on, a jog gathers in pendingSeek_, counted from zero, until play or the end
        // of the hold applies it.
        seekHeld_ = true;
        pendingSeek_ = 0;
    } else if (status == 2) {
        setFromToPlayStatus(0);
        if (!rateChangePending_) {
            std::lock_guard lock(transportLock_);
            if (CAudioFileTransport* t = currentTransport_) t->Stop();
        }
    } else if (status == 0) {
        // The gathered jog is applied before the player starts, so playback begins at the new
        // place: a pending 25 moves it by 2.5 s.
        seekRelative(false, pendingSeek_);
        pendingSeek_ = 0;
        seekHeld_ = false;
        if (!rateChangePending_) {
            // The device is not switched right here. The callback is silenced first and the timer
            // counts kRateChangeTicks down before it changes the rate and starts the player.
            if (needsSampleRateChange()) {
                audioReady_ = false;
                rateChangePending_ = true;
                rateChangeCountdown_ = kRateChangeTicks;
            }
            std::lock_guard lock(transportLock_);
            // While the rate switch is pending the timer starts the player.
            if (CAudioFileTransport* t = currentTransport_; t && !rateChangePending_) t->Play();
        }
    }
    notifyPlayerStatus(status);
}

// Stops whatever is current, also during an export. Ending with setRecorderStatus(0) brings a
// recorder or monitor back to the player and closes a take, which setPlayerStatus(2) does not do.
void CLXHost::stop() {
    setInt(playerStatus_, 2);
    setFromToPlayStatus(0);
    if (!rateChangePending_) {
        std::lock_guard lock(transportLock_);
        if (CAudioFileTransport* t = currentTransport_) t->Stop();
    }
    notifyPlayerStatus(2);
    setRecorderStatus(0);
}

// With a recorder or monitor current nothing changes, the parameter included.
void CLXHost::setPlayerSpeedStatus(int speed) {
    CAudioFilePlayer* player = getCurrentPlayer();
    if (!player) return;
    setInt(speedStatus_, speed);
    switch (getPlayerStatus()) {
        case 0:
            // The speed is stored already; applyTransportMotion reads it when the rate switch is
            // over.
            if (rateChangePending_) break;
            if (speed == 0) player->Play();
            else if (speed == 1) player->FastForward();
            else if (speed == 2) player->Rewind();
            break;
        case 2:
            if (speed != 0) setPlayerStatus(1);
            break;
        default: break;  // paused: the timer winds
    }
}

// Asking for the mode already set is no request, so it does not start a running from-to play
// again. Mode 0 clears the parameter and sends the player no command; stopping or pausing it is up
// to the caller.
void CLXHost::setFromToPlayStatus(int mode) {
    CAudioFilePlayer* player = getCurrentPlayer();
    if (!player || mode == getFromToPlayStatus()) return;
    setInt(fromToStatus_, mode);
    // Comes before PlayFrom and PlayTo because, with the status at play, clearing the speed itself
    // calls Play, which would otherwise override the from-to play just begun.
    if (mode == 1 || mode == 2) setPlayerSpeedStatus(0);
    if (!rateChangePending_) {
        std::lock_guard lock(transportLock_);
        if (mode == 1) player->PlayFrom();
        else if (mode == 2) player->PlayTo();
    }
}

// Only 0 is accepted during an export. Status 1 and 2 act on whichever transport is current, so
// the recorder has to be made current before they are asked for; 0 and 3 change the current
// transport themselves.
void CLXHost::setRecorderStatus(int status) {
    if (status != 0 && exportMode_.load() != 0) return;
    setInt(recorderStatus_, status);
    std::lock_guard lock(transportLock_);
    CAudioFileTransport* t = currentTransport_;
    switch (status) {
        case 0:
            // The input stops first, then the player becomes current, then the file is closed, so
            // callbacks that begin after the swap already go to the player when closeRecordingFile
            // runs.
            if (t) t->Stop();
            if (CAudioFilePlayer* player = playerForDeviceMode()) currentTransport_ = player;
            closeRecordingFile();
            break;
        case 1:
            if (t) t->Pause();
            break;
        case 2:
            if (t) t->Play();
            break;
        case 3: {
            // Going from a recorder to monitoring ends the take: its file is closed before the
            // monitor takes over.
            if (isRecorder(t)) {
                t->Stop();
                closeRecordingFile();
            }
            if (!isMonitor(currentTransport_)) {
                CAudioFileTransport* monitor = monitorForDeviceMode();
                if (!monitor) return;
                currentTransport_ = monitor;
            }
            CAudioFileTransport* monitor = currentTransport_;
            // The monitor is stopped and opened anew even when it was current already, so asking
            // for status 3 again takes up a changed device rate.
            if (const double rate = device_.getCurrentSampleRate(); rate > 0) {
                monitor->Stop();
                if (auto* m = dynamic_cast<CAudioFileInputMonitorBase*>(monitor)) m->Open(static_cast<uint32_t>(rate));
            }
            break;
        }
        default: break;
    }
}

// ---- the current song ----

bool CLXHost::setCurrentSong(int playlist, int64_t key, bool reshuffle) {
    // In DSD mode the callback writes the idle pattern from here on, until the song has been tried
    // and audioReady_ is set again below.
    if (isDsdMode()) audioReady_ = false;
    setPlayerStatus(2);
    setRecorderStatus(0);
    {
        std::lock_guard lock(transportLock_);
        if (!isPlayer(currentTransport_))
            if (CAudioFilePlayer* player = playerForDeviceMode()) currentTransport_ = player;
    }
    std::optional<SongRecord> record;
    // Key 0 or a negative playlist means no song: the record stays empty and openCurrentSong then
    // merely closes the old one.
    if (key != 0 && playlist >= 0) record = catalogue_.song(playlist, key);
    const bool playlistChanged = playlist != currentPlaylist_;
    const bool songChanged = playlistChanged || key != currentSongKey_;
    currentSongLocator_ = record ? record->locator : 0;
    currentPlaylist_ = playlist;
    currentSongKey_ = key;
    // Choosing the song that is already current opens it afresh but keeps trackInfo_ and the watch
    // on its waveforms.
    if (songChanged) {
        trackInfo_ = key != 0 ? record : std::nullopt;
        watchCurrentSongWaveforms();
    }
    const bool opened = openCurrentSong();
    if (record && !opened && songOpenFailed_) songOpenFailed_(*record);
    // Asked after the open because the answer depends on the reader's rate. A needed switch keeps
    // the callback silent, so the song is not heard at the wrong rate.
    const bool change = opened && needsSampleRateChange();
    audioReady_ = !change;
    // Equal values mean the flag is out of date: missing and opened clears it, not missing and not
    // opened sets it. When they differ the catalogue is not written.
    if (record && record->missing == opened) {
        // The flag is set exactly when the song did not open.
        record->missing = !opened;
        catalogue_.updateSong(playlist, *record);
        if (trackInfo_) trackInfo_->missing = record->missing;
    }
    // The former song was waiting for a rate switch with its transport held back. If this one
    // needs none, the motion is made up for now, before the flag is overwritten on the next line.
    if (rateChangePending_ && !change) applyTransportMotion();
    rateChangePending_ = change;
    rateChangeCountdown_ = change ? kRateChangeTicks : 0;
    // The play order is the order the song list shows; songs imported into
    // the playlist since it was read join it now.
    const bool orderChanged = key != 0 && !playlistChanged && catalogue_.playOrder(playlist) != playOrder_;
    // currentSongKey_ is set by now, which shufflePlayOrder needs to put the current song in
    // front. A changed list order reshuffles in every mode; the reshuffle argument counts only in
    // mode 2.
    if (playlistChanged || orderChanged) {
        rebuildPlayOrder();
        shufflePlayOrder();
    } else if (reshuffle && songChanged && playerMode_ == 2) {
        shufflePlayOrder();
    }
    // The row the song list shows the song on (-1 when another playlist is
    // shown): the page chooses songs by it, and the song list's listener
    // selects that row. It reports the choice just made and asks for none.
    int row = -1;
    if (key != 0) {
        const auto& order = playOrder_;
        const auto it = std::find(order.begin(), order.end(), key);
        // Without the hook the playlist is taken to be the one shown.
        const bool shown = !shownPlaylist_ || shownPlaylist_() == playlist;
        if (it != order.end() && shown) row = static_cast<int>(it - order.begin());
    }
    {
        const ParameterBase::ReportScope report;
        setInt(find(N::SongListControl::CurrentSong), row);
    }
    // If the song did not open, this tries once more and ends at stop, since setPlayerStatus turns
    // a pause without a reader into one.
    if (key != 0) setPlayerStatus(1);  // a newly chosen song waits paused at its start
    updateEnableStates();
    // The listeners (the main window's song list and information layers) select its line.
    if (songChanged) postHostEvent(row);
    return opened;
}

void CLXHost::updateEnableStates() {
    // What a modal window refuses is not enabled while it shows.
    const bool modal = DialogManager::isAnyModalWindowShowing();
    // Both are needed: a key whose record the catalogue did not find leaves the locator at 0, and
    // the buttons stay disabled.
    const int loaded = currentSongKey_ != 0 && currentSongLocator_ != 0 ? 1 : 0;
    for (std::string_view name : {N::Transport::Fwd_Enable, N::Transport::Rew_Enable, N::Transport::FromPlay_Enable,
                                  N::Transport::ToPlay_Enable})
        setInt(find(name), modal ? 0 : loaded);
    // Unlike the others, this one is not held down by a modal window.
    setInt(find(N::Transport::Divide_Enable), loaded);
    setInt(find(N::Transport::Stop_Enable), modal ? 0 : 1);
}

// Opens the song of trackInfo_ in the current player and gives it the song's level, sound and
// marks. The former song is closed first in any case outside an export, so a false result leaves
// the player closed and no reader behind.
bool CLXHost::openCurrentSong() {
    if (exportMode_.load() != 0) return false;  // the session has the songs' files until it ends
    waitForTransportReady();
    CAudioFilePlayer* player = getCurrentPlayer();
    if (player) player->Close();
    songReader_.reset();
    if (!trackInfo_ || !player) return false;
    songReader_ = catalogue_.openSong(*trackInfo_);
    if (!songReader_) return false;
    // Another song makes the damage warning possible again; reopening the one already warned about
    // does not repeat it.
    if (damageToldFor_ != std::pair{currentPlaylist_, trackInfo_->key}) damageToldFor_.reset();
    {
        std::lock_guard lock(transportLock_);
        // The player gets a raw pointer and songReader_ keeps the ownership, so the reader has to
        // outlive the player's use of it.
        if (!player->Open(songReader_.get())) {
            songReader_.reset();
            return false;
        }
    }
    applyReplayGain();
    applySongSoundSettings(*trackInfo_);
    applySongMarkers(*trackInfo_);
    return true;
}

// Returns at once when nothing waits. Otherwise the player is stopped and this thread sleeps until
// the wait is over or kPlayerWaitSteps steps are used up, so the delay is bounded. The lock covers
// the stop alone, which leaves the busy test free to take it during the sleep. The caller has to
// set the player going again.
void CLXHost::waitOutPlayerWait(CAudioFilePlayer& player) {
    if (!PlayerWait::isWaiting()) return;
    {
        std::lock_guard lock(transportLock_);
        player.Stop();
    }
    for (int step = 0; step < kPlayerWaitSteps && PlayerWait::isWaiting(); ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(PlayerWait::kStepMs));
}

void CLXHost::applyReplayGain() {
    CAudioFilePlayer* player = getCurrentPlayer();
    if (!player || !trackInfo_) return;
    // ReplayGain within the headroom the song's own gain leaves, as the song
    // is exported: it plays at the level of its export and does not clip.
    std::optional<double> gain, peak;
    // 1 takes the track values and 2 the album values. Any other setting leaves both empty, and
    // the player's stage is still written, so it does not keep the level of an earlier choice.
    switch (getInt(find(N::Preferences::ReplayGain))) {
        case 1: gain = trackInfo_->trackGain, peak = trackInfo_->trackPeak; break;
        case 2: gain = trackInfo_->albumGain, peak = trackInfo_->albumPeak; break;
        default: break;
    }
    player->SetReplayGainDb(ReplayGainLevel::PlayerStageDb(gain, peak, trackInfo_->sound.gainDb));
}

// Held under the lock from finding the player to the last setting, so the control chain cannot be
// swapped away between them.
void CLXHost::applySongSoundSettings(const SongRecord& record) {
    std::lock_guard lock(transportLock_);
    CAudioFilePlayer* player = getCurrentPlayer();
    CDynamicControl* control = player != nullptr ? player->GetDynamicControl() : nullptr;
    if (control == nullptr) return;
    const SongSound& s = record.sound;
    control->SetGainDb(s.gainDb);
    control->SetFade(s.fadeInType, s.fadeInSeconds, s.fadeOutType, s.fadeOutSeconds);
    control->SetDcCut(s.dcCut);
    control->SetPan(s.balance);
    control->SetPhonoEqType(s.phonoEqType);
    control->SetInvert(s.invertPhase);
}

// The marks are replaced, not merged: a record without any leaves the player with none.
void CLXHost::applySongMarkers(const SongRecord& record) {
    std::lock_guard lock(transportLock_);
    CAudioFilePlayer* player = getCurrentPlayer();
    CMarker* marks = player != nullptr ? player->EditMarkers() : nullptr;
    if (marks == nullptr) return;
    marks->Clear();
    for (double seconds : record.markerSeconds) marks->AddMarker(seconds);
}

// Takes an edited record of the current song without interrupting it; a record with another key is
// ignored. The missing flag stays as this host found it when opening the song. The open reader
// stays as well, so a changed path or edit list is heard only after the next open.
void CLXHost::refreshCurrentSong(const SongRecord& record) {
    if (currentSongKey_ == 0 || record.key != currentSongKey_ || !trackInfo_) return;
    const bool missing = trackInfo_->missing;
    trackInfo_ = record;
    trackInfo_->missing = missing;
    if (!songReader_) return;  // nothing open to take the settings
    applyReplayGain();
    applySongSoundSettings(*trackInfo_);
    applySongMarkers(*trackInfo_);
}

// Besides answering, it leaves the rate to switch to in wantedSampleRate_, which the timer passes
// to the device later. Without an open song the present rate is wanted and no switch is needed.
bool CLXHost::needsSampleRateChange() {
    if (!trackInfo_ || !songReader_) {
        wantedSampleRate_ = device_.getCurrentSampleRate();
        return false;
    }
    double rate = idealSampleRate_;
    const double songRate = songReader_->GetSampleRate();
    // The song's own rate is used when following is on, and also without it when song and ideal
    // rate are both DSD, from 2.8224 MHz up. A 96 kHz song with following off and an ideal rate of
    // 192 kHz asks for 192 kHz.
    if (synchronizeSampleRate_ || (songRate >= 2822400 && idealSampleRate_ >= 2822400)) rate = songRate;
    const double r = chooseDeviceSampleRate(rate);
    wantedSampleRate_ = r;
    return !device_.canKeepSampleRate(r);
}

// An exact match wins, whatever the rate. Otherwise it is the highest listed rate above 44100 and
// within the limit: with 44100, 48000, 96000 and 192000 listed, a request for 88200 gives 192000.
// The limit also keeps DSD rates out of this fallback. With no candidate it is 44100.
double CLXHost::chooseDeviceSampleRate(double rate) const {
    const std::vector<double> rates = device_.getSampleRates();
    if (std::find(rates.begin(), rates.end(), rate) != rates.end()) return rate;
    const double limit = device_.getOutputDeviceName() == "VARN 2ch 1zar Audio Device" ? 192000.0 : 384000.0;
    double best = 0.0;
    for (double r : rates)
        if (r > 44100.0 && r <= limit) best = std::max(best, r);
    return best > 0.0 ? best : 44100.0;
}

// Turning it on with a song open switches the device at once. Turning it off leaves the device at
// its present rate.
void CLXHost::setSynchronizeSampleRate(bool on) {
    const bool turnsOn = on && !synchronizeSampleRate_;
    synchronizeSampleRate_ = on;
    if (turnsOn && songReader_) device_.setSampleRate(chooseDeviceSampleRate(songReader_->GetSampleRate()));
}

void CLXHost::setIdealAudioDeviceSampleRate(double rate) { idealSampleRate_ = rate; }

// With steps 0 it goes to the neighbouring song, otherwise that many places round the order. skip
// makes the one-by-one walk pass over songs that do not open. False means there was nothing to
// move to: no player, an empty order, or the last song going forward without repeat.
bool CLXHost::changeSong(bool forward, bool skip, int steps) {
    const std::vector<int64_t> order = orderInUse();
    if (!getCurrentPlayer() || order.empty()) return false;
    const int count = static_cast<int>(order.size());
    const auto found = std::find(order.begin(), order.end(), currentSongKey_);
    const int i = found == order.end() ? -1 : static_cast<int>(found - order.begin());
    if (!repeat_ && forward && i == count - 1) return false;
    // A current song that is not in the order has index -1, so the walk goes forward and begins at
    // the first entry.
    if (i == -1) forward = true;
    // Kept because each setCurrentSong below leaves the new song paused at normal speed.
    const int status = getPlayerStatus(), speed = getPlayerSpeedStatus();
    // The present song is opened again first, so ok has a meaning even when the walk below finds
    // no neighbour.
    bool ok = setCurrentSong(currentPlaylist_, currentSongKey_, false);
    const auto stopHere = [this] {
        setInt(playerStatus_, 2);
        setRecorderStatus(0);
    };
    bool finished = false;
    if (steps != 0) {
        // Whole rounds are dropped and the rest wraps once. With 5 songs at index 3, 7 steps
        // forward give 3 + 2 = 5, so index 0; 7 steps back give index 1.
        const int n = steps % count;
        int j = forward ? i + n : i - n;
        if (j >= count) j -= count;
        if (j < 0) j += count;
        ok = setCurrentSong(currentPlaylist_, order[static_cast<size_t>(j)], false);
        if (skip && !ok) {
            stopHere();
            finished = true;
        }
    } else {
        const int d = forward ? 1 : -1;
        bool walked = false;
        // With four songs at index 1, going forward with skip, a song at index 2 that fails to
        // open is passed and index 3 is tried. Without skip the first try ends the walk, opened or
        // not.
        for (int j = i + d; j > -1 && j < count; j += d) {
            walked = true;
            ok = setCurrentSong(currentPlaylist_, order[static_cast<size_t>(j)], false);
            if (!(skip && !ok)) break;
        }
        // The loop inside ends on a song that opens or on coming back to i, so i has to be a real
        // index. From index 3 of 4 going forward the walk above takes no step, and 0, 1 and 2 are
        // tried here.
        if ((!walked || (skip && !ok)) && repeat_ && playerMode_ != 0 && i >= 0) {
            // Round the end of the order; back at the start point nothing played.
            for (int j = forward ? 0 : count - 1;; j += d) {
                if (j == i) {
                    stopHere();
                    finished = true;
                    break;
                }
                ok = setCurrentSong(currentPlaylist_, order[static_cast<size_t>(j)], false);
                if (!(skip && !ok)) break;
            }
        }
    }
    if (!finished) {
        if (ok) {
            // Status before speed, since going to pause clears the speed.
            setPlayerStatus(status);
            setPlayerSpeedStatus(speed);
        } else {
            setInt(playerStatus_, 2);
            setRecorderStatus(0);
        }
    }
    scrollSongListToCurrentSong();
    std::lock_guard lock(transportLock_);
    if (auto* player = getCurrentPlayer()) player->Locate(0);
    return true;
}

// The first row to show so that row k of n is visible in a window of w rows now starting at o;
// nothing when it is visible already or all rows fit. For w 10, n 100 and o 0: row 5 needs no
// move, row 10 just below scrolls by one to 1, row 50 goes to the top, and row 95 gives 90, so the
// last page stays full.
std::optional<int64_t> CLXHost::lineOffsetShowing(int64_t w, int64_t o, int64_t n, int64_t k) {
    if (w < 1 || n <= w || k < 0 || k >= n) return std::nullopt;
    if (o <= k && k < o + w) return std::nullopt;
    if (n - k < w) return n - w;
    if (k == o + w) return o + 1;
    return k;
}

// Rows are counted in playOrder_, the order the list shows, even while the shuffled order is
// playing.
void CLXHost::scrollSongListToCurrentSong() {
    if (shownPlaylist_ && shownPlaylist_() != currentPlaylist_) return;
    const auto at = std::find(playOrder_.begin(), playOrder_.end(), currentSongKey_);
    if (currentSongKey_ == 0 || at == playOrder_.end()) return;
    LXParameter* offset = find(N::SongListControl::LineOffset);
    const auto next = lineOffsetShowing(getInt(find(N::SongListControl::WindowSize)), getInt(offset),
                                        static_cast<int64_t>(playOrder_.size()), at - playOrder_.begin());
    if (next && offset != nullptr) offset->setValue(ParameterValue::fromInt(static_cast<int32_t>(*next)));
}

// ---- seeking and order ----

double CLXHost::songLength() const { return songReader_ ? songReader_->GetLengthInSeconds() : 0.0; }

// Steps are tenths of a second, negative for backwards. With clampOnly or in mode 0 the target
// stays inside the song; otherwise passing an end goes to the neighbouring song. From 1.0 s, -20
// steps give -1.0 s and so the end of the previous song.
void CLXHost::seekRelative(bool clampOnly, double steps) {
    if (steps == 0) return;
    std::lock_guard lock(transportLock_);
    double length = songLength();
    double t = getCurrentPosition() + steps * kSeekStep;
    if (playerMode_ == 0 || clampOnly) {
        t = std::clamp(t, 0.0, length);
    } else if (t < 0) {
        t = 0;
        // The length is asked again because the reader is the previous song's by now.
        if (previousSong(true)) t = songLength();
    } else if (t > length) {
        // Without a next song the position holds at the end of this one.
        t = nextSong(true) ? 0.0 : length;
    }
    if (auto* player = getCurrentPlayer()) player->Locate(t);
    // A stopped player that was moved off the start goes to pause.
    if (getPlayerStatus() == 2 && t > 0) setPlayerStatus(1);
}

void CLXHost::seekToFraction(double fraction) {
    std::lock_guard lock(transportLock_);
    if (auto* player = getCurrentPlayer()) player->LocatePercent(fraction * 100.0);
}

// Only notes the value: kind 1 is a jog in tenths of a second, kind 2 a place as a fraction of the
// song. The time display shows them, and a jog moves the player when the hold ends or play starts.
void CLXHost::setTimeBarValue(int kind, double value) {
    if (kind == 1) pendingSeek_ = value;
    else if (kind == 2) dragFraction_ = value;
}

// Letting go applies the gathered jog, which may cross into another song; starting a hold discards
// what was left over.
void CLXHost::setSeekHeld(bool held) {
    if (!held) seekRelative(false, pendingSeek_);
    pendingSeek_ = 0;
    seekHeld_ = held;
}

// Marks are stepped through only while SwitchView is 1. False tells forwardClick to go to the next
// song instead.
bool CLXHost::goToNextMark() {
    std::lock_guard lock(transportLock_);
    auto* player = getCurrentPlayer();
    if (!player || getInt(find(N::ViewMenu::SwitchView)) != 1 || !player->LocateNextMarker()) return false;
    if (getPlayerStatus() == 2) setPlayerStatus(1);
    return true;
}

bool CLXHost::goToPreviousMark() {
    std::lock_guard lock(transportLock_);
    auto* player = getCurrentPlayer();
    if (!player || getInt(find(N::ViewMenu::SwitchView)) != 1) return false;
    // Close to the start with no earlier mark to go to, this declines, so that rewindClick moves
    // to the previous song.
    if (player->GetCurrentMarkerIndex() < 1 && player->GetPosition() < 0.8) return false;
    if (!player->LocatePreviousMarker()) return false;
    if (getPlayerStatus() == 2) setPlayerStatus(1);
    return true;
}

void CLXHost::goToSongStart() {
    std::lock_guard lock(transportLock_);
    if (auto* player = getCurrentPlayer()) player->LocatePercent(0);
}

// A previous mark is tried first in both cases. Without one, the first 0.8 s lead to the previous
// song and any later position to the start of this one, so two quick clicks go from mid-song to
// the start and then to the song before.
void CLXHost::rewindClick() {
    if (getCurrentPosition() < 0.8) {
        if (!goToPreviousMark()) previousSong(false);
    } else if (!goToPreviousMark()) {
        goToSongStart();
    }
}

void CLXHost::forwardClick() {
    if (!goToNextMark()) nextSong(false);
}

// Mode 0 stays with one song; entering mode 2 draws a new shuffled order.
void CLXHost::setPlayerMode(int mode) {
    if (mode == playerMode_) return;
    playerMode_ = mode;
    if (mode == 2) shufflePlayOrder();
    applyRepeatModeToPlayers();
}

void CLXHost::setRepeat(bool on) {
    if (on == repeat_) return;
    repeat_ = on;
    applyRepeatModeToPlayers();
}

// On for any mode but 0 even without repeat, since the timer watches for a player at its repeat
// point to know when to go to the next song. Both players are set because a change of device mode
// can make either current.
void CLXHost::applyRepeatModeToPlayers() {
    const bool on = repeat_ || playerMode_ != 0;
    if (transports_.pcmPlayer) transports_.pcmPlayer->SetRepeat(on);
    if (transports_.dsdPlayer) transports_.dsdPlayer->SetRepeat(on);
}

int64_t CLXHost::findSurvivingSongId(const std::vector<int64_t>& removed) const {
    const auto asRows = [](const std::vector<int64_t>& keys) {
        std::vector<uint64_t> rows;
        // Keys of 0 or less are no rows, and a negative one would become a huge number when cast
        // to unsigned.
        for (const auto key : keys)
            if (key > 0) rows.push_back(static_cast<uint64_t>(key));
        return rows;
    };
    const auto current = currentSongKey_ > 0 ? static_cast<uint64_t>(currentSongKey_) : 0;
    return static_cast<int64_t>(findSurvivingRowId(asRows(playOrder_), current, asRows(removed)));
}

void CLXHost::rebuildPlayOrder() {
    playOrder_.clear();
    if (currentPlaylist_ >= 0) playOrder_ = catalogue_.playOrder(currentPlaylist_);
}

// A negative number is refused first, as it could otherwise equal currentPlaylist_ when no
// playlist is current.
void CLXHost::shownOrderChanged(int playlist, bool reshuffle) {
    if (playlist < 0 || playlist != currentPlaylist_) return;
    rebuildPlayOrder();
    if (reshuffle) shufflePlayOrder();
}

void CLXHost::shufflePlayOrder() {
    shuffleOrder_ = playOrder_;
    const size_t count = shuffleOrder_.size();
    if (count < 2) return;
    const auto it = std::find(shuffleOrder_.begin(), shuffleOrder_.end(), currentSongKey_);
    const bool front = currentSongKey_ != 0 && it != shuffleOrder_.end();
    // The song being played becomes the start of the shuffled order, so the others all follow it.
    if (front) std::iter_swap(shuffleOrder_.begin(), it);
    std::minstd_rand random(static_cast<uint32_t>(std::time(nullptr)));
    // From the back: swap with one of the positions before it (never the pinned front).
    size_t back = count - 1;
    // With the current song C of A, B, C, D in front the order is C, B, A, D. Then n is 3 and
    // position 3 swaps with one of 1 to 3, and n is 2 and position 2 swaps with 1 or 2. Without a
    // pinned front n starts at 4 and position 0 takes part.
    for (size_t n = front ? count - 1 : count; n >= 2; --n, --back) {
        const size_t e = random() % n + (front ? 1 : 0);
        std::swap(shuffleOrder_[back], shuffleOrder_[e]);
    }
}

// Null outside an export and also when no manager is set, so callers test the result even in
// export mode.
ExportSession* CLXHost::exportSession() const {
    return exportMode_.load() != 0 && exportManager_ ? exportManager_->getCurrentSession() : nullptr;
}

void CLXHost::getTimeDisplay(int& hours, int& minutes, double& seconds) {
    if (exportMode_.load() != 0) {
        int h = 0, m = 0;
        float s = 0.0f;
        if (ExportSession* session = exportSession()) session->getCurrentTime(h, m, s);
        hours = h;
        minutes = m;
        seconds = s;
        return;
    }
    double t = 0.0;
    const double length = songLength();
    // 1 shows where the jog would lead, 2 where the drag stands, and any other mode the
    // transport's own position. Neither of the first two moves the player.
    switch (timeBarMode_) {
        case 1:
            t = std::clamp(getCurrentPosition() + pendingSeek_ * kSeekStep, 0.0, length);
            lastProgress_ = length > 0 ? std::clamp(t / length, 0.0, 1.0) : 0.0;
            break;
        case 2:
            dragFraction_ = std::clamp(dragFraction_, 0.0, 1.0);
            t = length * dragFraction_;
            break;
        default: t = getCurrentPosition(); break;
    }
    t = std::max(0.0, t);
    const auto whole = static_cast<int64_t>(t);
    hours = static_cast<int>(whole / 3600);
    minutes = static_cast<int>((whole / 60) % 60);
    // Takes the whole minutes off and keeps the fraction. 3725.5 s gives 1 hour, 2 minutes and
    // 3725.5 - 3720 = 5.5 seconds.
    seconds = t - static_cast<double>(whole - whole % 60);
}

double CLXHost::getProgress() {
    if (exportMode_.load() != 0) {
        ExportSession* session = exportSession();
        return session ? session->getProgressPercent() * 0.01 : 0.0;
    }
    switch (timeBarMode_) {
        case 1: {
            // The value is handed out once and cleared. In jog mode getTimeDisplay therefore has
            // to run before each read, as updateCurrentTime does.
            const double p = lastProgress_;
            lastProgress_ = 0;
            return p;
        }
        case 2: return dragFraction_;
        default: {
            std::lock_guard lock(transportLock_);
            CAudioFileTransport* t = currentTransport_;
            return t ? t->GetPositionPercent() * 0.01 : 0.0;
        }
    }
}

// ---- the timer ----

void CLXHost::decayPeakLevel(double& held, double level) {
    if (held == level) return;
    if (level > held) {
        held = level;
        return;
    }
    // A rise is taken at once, a fall goes in steps per call: 1.5 dB down to -6 and 3 dB below
    // that. From 0 with silence the values are -1.5, -3, -4.5, -6, -7.5, -10.5 and so on, and past
    // -50 the meter drops to the floor.
    held -= held < -6.0 ? 3.0 : 1.5;
    if (held < -50.0) held = kLevelFloorDb;
}

void CLXHost::updateLevelMeters() {
    int clip = 0;
    if (exportMode_.load() != 0) {
        // The player is closed: the meters show what the session converts,
        // and fall back while it converts nothing (a measuring pass, a burn).
        float levels[2] = {-200.0f, -200.0f};
        ExportSession* session = exportSession();
        if (session && session->isConverting()) session->getPeakLevels(levels, clip);
        for (int c = 0; c < 2; ++c) decayPeakLevel(peakLevels_[c], levels[c]);
    } else {
        std::lock_guard lock(transportLock_);
        if (CAudioFileTransport* t = currentTransport_) {
            float levels[8] = {-200, -200, -200, -200, -200, -200, -200, -200};
            t->GetPeakLevels(levels);
            bool overload = false;
            double m = kLevelFloorDb;
            for (int c = 0; c < 2; ++c) {
                overload |= t->CheckChannelOverload(c);
                decayPeakLevel(peakLevels_[c], levels[c]);
                m = std::max(m, peakLevels_[c]);
            }
            // 2 is a reported overload or a peak of at least 3 dB, 1 is anything above 0 dB. It
            // uses the held peaks, so it can outlast the block that caused it: a peak of 2 dB
            // followed by silence gives 1, then 1 again at 0.5 dB, then 0.
            clip = overload || m >= 3.0 ? 2 : m > 0.0 ? 1 : 0;
        }
    }
    // The level steps of the meters belong to the level-meter group; the
    // host publishes the clip state when no group takes it.
    if (levelSink_) levelSink_(peakLevels_[0], peakLevels_[1], clip);
    else setInt(find(N::LevelMeter::ClipStatus), clip);
}

void CLXHost::resetLevelMeters() {
    peakLevels_[0] = peakLevels_[1] = kLevelFloorDb;
    // Not through the sink: its holds would keep the peaks and the clip lit.
    if (levelReset_) levelReset_();
    else if (!levelSink_) setInt(find(N::LevelMeter::ClipStatus), 0);
}

double CLXHost::getCurrentSongSampleRate() const {
    std::lock_guard lock(transportLock_);
    return songReader_ ? static_cast<double>(songReader_->GetSampleRate()) : 0.0;
}

void CLXHost::setHighQuality(bool on) {
    if (on == highQuality_) return;
    highQuality_ = on;
    // The players have no way back to their plain filters; the choice holds
    // until the next start, which reads the stored setting.
    if (!on) return;
    std::lock_guard lock(transportLock_);
    if (transports_.pcmPlayer) transports_.pcmPlayer->SetHighQuality();
    if (transports_.dsdPlayer) transports_.dsdPlayer->SetHighQuality();
}

// Keeps the numbers for saveSettings, under the device they belong to; the driver is not touched.
void CLXHost::rememberDriverSettings(bool twoChannelDac, int rateHz, int bufferSize) {
    (twoChannelDac ? tddac3rSampleRate_ : qoiSampleRate_) = rateHz;
    (twoChannelDac ? tddac3rBufferSize_ : qoiBufferSize_) = bufferSize;
}

void CLXHost::updateCurrentTime() {
    int hours = 0, minutes = 0;
    double seconds = 0;
    getTimeDisplay(hours, minutes, seconds);
    if (auto* p = find(N::PlayerInformation::CurrentTime))
        p->setValue(ParameterValue::fromString(formatTimeText(hours, minutes, static_cast<float>(seconds), 0)));
    if (auto* p = find(N::PlayerInformation::CurrentTimeBarPosition))
        p->setValue(ParameterValue::fromFloat(static_cast<float>(getProgress())));
}

// Polled on each tick while a song is open. The song is noted before the window appears, so the
// next tick does not bring up a second one.
void CLXHost::tellDamagedSong() {
    if (!songReader_ || !trackInfo_ || damageToldFor_ || !songReader_->HasDamage()) return;
    damageToldFor_ = std::pair{currentPlaylist_, trackInfo_->key};
    const juce::String title = uiText("Common_WarningDialogTitle");
    juce::String message = uiText("Player_SongDamaged").replace("%1", juce::String::fromUTF8(trackInfo_->title.c_str()));
    if (message.isEmpty()) message = "The file of this song is damaged: what cannot be read plays as silence.";
    DialogManager::showWarning(title.isNotEmpty() ? title : juce::String("Lumivex"), message);
}

// Display first, then winding, then what happens at a song's ends, and last the countdown to a
// rate switch. The later steps may replace the song and the current player.
void CLXHost::timerCallback() {
    // In the last ten ticks before a rate switch the meters rest: they are cleared at 10 and left
    // alone from 9 to 1.
    if (rateChangeCountdown_ == 0 || rateChangeCountdown_ > 10) updateLevelMeters();
    else if (rateChangeCountdown_ == 10) resetLevelMeters();
    // While a session runs the time follows its conversion, and holds where
    // it was while the session does other work.
    if (exportMode_.load() == 0) updateCurrentTime();
    else if (ExportSession* session = exportSession(); session && session->isConverting()) updateCurrentTime();
    tellDamagedSong();
    if (getPlayerStatus() == 1 && timeBarMode_ == 0) {
        // Winding while paused: one second per tick.
        const int speed = getPlayerSpeedStatus();
        if (speed == 1) seekRelative(false, 10);
        else if (speed == 2) seekRelative(false, -10);
    }
    // A refusal only postpones: the player stays at its end and the listeners are asked again on
    // the next tick.
    CAudioFilePlayer* player = listenersAllowAdvance() ? getCurrentPlayer() : nullptr;
    if (player) {
        if (player->IsRepeatAtEnd()) {
            if (playerMode_ == 0) {
                if (repeat_) {
                    player->Locate(0);
                    waitOutPlayerWait(*player);
                    // The wait may have stopped the player, so it is set going again as the
                    // statuses say.
                    applyTransportMotion();
                } else {
                    stop();
                }
            } else if (!nextSong(true) && player->IsRunning()) {
                // No song follows. The order goes back to its first song, which waits paused
                // because setCurrentSong leaves it so.
                const auto& order = orderInUse();
                if (!order.empty()) setCurrentSong(currentPlaylist_, order.front(), false);
            }
        } else if (player->IsRepeatAtStart()) {
            // Rewinding has reached the start: in mode 0 it goes round only with repeat, in the
            // other modes it goes on into the previous song.
            const bool proceed = playerMode_ == 0 ? repeat_ : previousSong(true);
            if (proceed) {
                // Rewinding resumes two seconds before the end. Player and length are read again
                // because previousSong has put another song in place.
                if (auto* now = getCurrentPlayer()) now->Locate(songLength() - 2.0);
                applyTransportMotion();
            }
        }
    }
    if (rateChangeCountdown_ > 0 && --rateChangeCountdown_ == 0) {
        // The status is kept because stop() overwrites it. It returns only if the device took the
        // rate; after an error the player stays stopped. The pending flag is still up here, so the
        // player is started by applyTransportMotion, and the callback is let through last.
        const int status = getPlayerStatus();
        stop();
        if (device_.setSampleRate(wantedSampleRate_).empty()) setPlayerStatus(status);
        if (rateChangePending_) applyTransportMotion();
        audioReady_ = true;
    }
}

// Turns the statuses in the parameters into one player command, after a time in which they could
// change without moving it.
void CLXHost::applyTransportMotion() {
    rateChangePending_ = false;
    std::lock_guard lock(transportLock_);
    CAudioFilePlayer* player = getCurrentPlayer();
    if (!player) return;
    // A from-to play comes first because it can run while the player status says pause.
    switch (getFromToPlayStatus()) {
        case 1: player->PlayFrom(); return;
        case 2: player->PlayTo(); return;
        default: break;
    }
    switch (getPlayerStatus()) {
        case 1: player->Pause(); break;
        case 2: player->Stop(); break;
        case 0: {
            const int speed = getPlayerSpeedStatus();
            if (speed == 1) player->FastForward();
            else if (speed == 2) player->Rewind();
            else player->Play();
            break;
        }
        default: break;
    }
}

// ---- settings ----

void CLXHost::restoreSettings(CLXPreferences& preferences) {
    // Goes through the setters instead of the members, so that mode 2 draws its order and both
    // players learn about the repeat.
    setPlayerMode(preferences.getDword("PlayerMode", 1));
    setRepeat(preferences.getDword("PlayerRepeat", 0) == 1);
    setSynchronizeSampleRate(preferences.getDword("PlayerSynchronizeSampleRate", 0) == 1);
    peakHoldMs_ = preferences.getDword("PlayerPeakHoldPeakLevel", 2000);
    clipHoldMs_ = preferences.getDword("PlayerPeakHoldClipIndicator", 2000);
    autoUpdate_ = preferences.getDword("AutoUpdate", 1) != 0;
    connectedTDDAC3R_ = preferences.getDword("ConnectedTDDAC3R", 0) != 0;
    tddac3rSampleRate_ = preferences.getDword("TDDAC3RSampleRate", 5644800);
    tddac3rBufferSize_ = preferences.getDword("TDDAC3RBufferSize", 65536);
    connectedQoI_ = preferences.getDword("ConnectedQoI", 0) != 0;
    qoiSampleRate_ = preferences.getDword("QoISampleRate", 11289600);
    qoiBufferSize_ = preferences.getDword("QoIBufferSize", 65536);
    // Stored in ten-thousandths; with nothing stored, 10000 gives full volume, 1.0.
    const float volume = static_cast<float>(preferences.getDword("PlaybackVolume", 10000) / 10000.0);
    if (auto* p = find(N::MasterVolume::Volume)) p->setValue(ParameterValue::fromFloat(volume));
    restoreReplayGainSetting(preferences);
    setInt(find(N::SideBar::ShowSideBar), preferences.getDword("ShowSideBar", 0));
    setInt(find(N::ViewMenu::SwitchView), preferences.getDword("SwitchView", 1));
    setInt(find(N::BackgroundImage::Image), preferences.getDword("BackGroundImage", 0));
    const std::u16string total = preferences.getString("TotalRecTime", u"");
    if (auto* p = find(N::RecSetting::TotalRecTime))
        p->setValue(ParameterValue::fromString(wideToUtf8(total)));
    setInt(find(N::RecSetting::InputType), preferences.getDword("TDDAC3RInputType", 1));
    inputLevel_ = preferences.getDword("TDDAC3RInputLevel", 3500) / 10000.0;
}

void CLXHost::restoreReplayGainSetting(CLXPreferences& preferences) {
    setInt(find(N::Preferences::ReplayGain), preferences.getDword("ReplayGain", 0));
}

void CLXHost::saveSettings(CLXPreferences& preferences) {
    preferences.setDword("PlayerMode", playerMode_);
    preferences.setDword("PlayerRepeat", repeat_ ? 1 : 0);
    preferences.setDword("PlayerSynchronizeSampleRate", synchronizeSampleRate_ ? 1 : 0);
    preferences.setDword("PlayerPeakHoldPeakLevel", peakHoldMs_);
    preferences.setDword("PlayerPeakHoldClipIndicator", clipHoldMs_);
    preferences.setDword("AutoUpdate", autoUpdate_ ? 1 : 0);
    preferences.setDword("ConnectedTDDAC3R", connectedTDDAC3R_ ? 1 : 0);
    preferences.setDword("TDDAC3RSampleRate", tddac3rSampleRate_);
    preferences.setDword("TDDAC3RBufferSize", tddac3rBufferSize_);
    preferences.setDword("ConnectedQoI", connectedQoI_ ? 1 : 0);
    preferences.setDword("QoISampleRate", qoiSampleRate_);
    preferences.setDword("QoIBufferSize", qoiBufferSize_);
    const auto* volume = find(N::MasterVolume::Volume);
    // Without a volume parameter full volume is stored, the same as the default on reading.
    preferences.setDword("PlaybackVolume", fractionToDword(volume ? volume->getValue().asFloat() : 1.0));
    preferences.setDword("ReplayGain", getInt(find(N::Preferences::ReplayGain)));
    preferences.setDword("ShowSideBar", getInt(find(N::SideBar::ShowSideBar)));
    preferences.setDword("SwitchView", getInt(find(N::ViewMenu::SwitchView)));
    preferences.setDword("BackGroundImage", getInt(find(N::BackgroundImage::Image)));
    if (const auto* p = find(N::RecSetting::TotalRecTime)) {
        const juce::String text = juce::String::fromUTF8(p->getValue().asString().c_str());
        // The UTF-16 text lies in storage owned by the string, so text has to be a named variable
        // that lives through the call.
        preferences.setString("TotalRecTime", reinterpret_cast<const char16_t*>(text.toUTF16().getAddress()));
    }
    preferences.setDword("TDDAC3RInputType", getInt(find(N::RecSetting::InputType)));
    preferences.setDword("TDDAC3RInputLevel", fractionToDword(inputLevel_));
}

void CLXHost::saveRecentPlaylistKey(CLXPreferences& preferences) {
    preferences.setDword("RecentLXPlayListKey", getInt(find(N::SongListControl::SelectedSongList)));
}

}  // namespace Lumivex

namespace Lumivex {

// ---- the current song's waveform overviews ----

void CLXHost::setWaveformRepository(WaveformRepository* repository) {
    // The host leaves the old repository before the pointer changes, since removeListener has to
    // go to the one it joined. The new one is not watched yet; that starts with the next change of
    // song.
    if (repository == waveforms_) return;
    stopWatchingWaveforms();
    pendingWaveforms_.clear();
    waveforms_ = repository;
}

void CLXHost::stopWatchingWaveforms() {
    if (waveforms_ && listeningToWaveforms_) waveforms_->removeListener(this);
    listeningToWaveforms_ = false;
}

void CLXHost::watchCurrentSongWaveforms() {
    if (!waveforms_) return;
    // Held back: an overview that becomes ready while its state is read
    // here is told once the host listens again.
    const WaveformRepository::ScopedNotificationBlocker held(*waveforms_);
    stopWatchingWaveforms();
    pendingWaveforms_.clear();
    if (!trackInfo_) return;
    TrackInfo song;
    std::vector<std::string> paths;
    // A song cut from files waits for all the files of its edit list; if there is no list or it
    // cannot be read, its own path is used.
    if (!trackInfo_->editList.empty() && loadFileInfoXml(trackInfo_->editList, song.song))
        paths = song.collectFilePaths();
    else if (!trackInfo_->path.empty())
        paths.push_back(trackInfo_->path);
    for (const auto& [path, row] : waveforms_->findRows(paths))
        if (row.WaveformFileStatus != WaveformRepository::kReady) pendingWaveforms_.insert(row.Id);
    // The host listens only while an overview is outstanding. With all of them ready, nothing is
    // reported later.
    if (!pendingWaveforms_.empty()) {
        waveforms_->addListener(this);
        listeningToWaveforms_ = true;
    }
}

// Handed to the message thread, where the set of awaited rows is changed.
void CLXHost::waveformReady(uint64_t id) {
    post_([self = self_, id] {
        if (*self) (*self)->onWaveformReady(id);
    });
}

void CLXHost::onWaveformReady(uint64_t id) {
    // Leaves unless this id was awaited and was the last one. With 4 and 9 pending, 4 is removed
    // and 9 remains, so nothing is told; 9 then empties the set and goes on. An id from a former
    // song is not in the set and is ignored.
    if (pendingWaveforms_.empty() || pendingWaveforms_.erase(id) == 0 || !pendingWaveforms_.empty()) return;
    // Ends the watch before the hook runs, so a hook that chooses another song can start a new
    // watch without this call undoing it.
    stopWatchingWaveforms();
    if (waveformsReady_) waveformsReady_();
}

}  // namespace Lumivex
