#pragma once
// The one object through which the application plays, pauses, seeks and
// follows the device: it owns the transports, keeps exactly one of them
// current and hands it the device's callbacks, keeps the player statuses in
// named parameters, and runs a 50 ms timer for the time display, the level
// meters, the ends of songs and the one-second switch of the device's rate.
//
// Everything but processAudio and the transport events runs on the message
// thread. The transport lock guards the current transport and every call on it.

#include <player/app/host/HostDevice.h>
#include <player/app/host/SongCatalogue.h>

#include <player/app/params/LXParameterManager.h>
#include <player/device/DeviceBroadcasters.h>
#include <player/engine/transport/CAudioFileTransport.h>
#include <player/library/jobs/Waveform.h>
#include <player/ui/CLXHostListener.h>

#include <shared/audiofile/AudioFileBase.h>

#include <shared/support/CZRTListenerOwner.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CLXPreferences;

namespace Lumivex {

class ExportManager;
class ExportSession;

class CLXHost : public HostDevice::Listener,
                public HostDevice::Processor,
                public CAudioFileTransportListener,
                public DeviceChangeListener,
                public PowerStateListener,
                public WaveformRepository::Listener {
public:
    // The transports the host owns; the recorders and input monitors may be
    // absent (then recording and monitoring do nothing).
    struct Transports {
        std::unique_ptr<CAudioFilePlayer> pcmPlayer, dsdPlayer;
        std::unique_ptr<CAudioFileTransport> pcmRecorder, dsdRecorder, pcmMonitor, dsdMonitor;
    };
    // Runs a job on the message thread (posted, never inline from another thread).
    using Post = std::function<void(std::function<void()>)>;

    static constexpr int kTimerIntervalMs = 50;
    static constexpr int kRateChangeTicks = 20;  // one second of timer ticks
    static constexpr double kLevelFloorDb = -200.0;

    CLXHost(HostDevice& device, SongCatalogue& catalogue, LXParameterManager& registry, Transports transports,
            Post post);
    ~CLXHost() override;
    CLXHost(const CLXHost&) = delete;
    CLXHost& operator=(const CLXHost&) = delete;

    // ---- the host's own listeners (message thread) ----
    void addListener(CLXHostListener* listener) { listeners_.addListener(listener); }
    void removeListener(CLXHostListener* listener) { listeners_.removeListener(listener); }
    // Relays an event to every listener's hostEvent, on the message thread
    // (from any thread).
    void postHostEvent(int value);

    // ---- statuses and the current song ----
    int getPlayerStatus() const;
    int getPlayerSpeedStatus() const;
    int getFromToPlayStatus() const;
    int getRecorderStatus() const;
    void setPlayerStatus(int status);
    void setPlayerSpeedStatus(int speed);
    void setFromToPlayStatus(int mode);
    void setRecorderStatus(int status);
    void stop();
    // A modal window opened or closed: the transport's Enable flags follow
    // (what a modal window refuses reads 0 while it shows).
    void modalWindowsChanged() { updateEnableStates(); }
    // While an export, normalise or burn session runs (mode 1) the player is
    // stopped, its song closed and play and pause are refused; leaving it
    // (mode 0) opens the song again and pauses there.
    void setExportMode(int mode);
    int getExportMode() const { return exportMode_.load(); }
    // The export manager's session start and end: export mode 1 and 0, except
    // for a disc erase, which leaves playback alone. (Quitting after a session
    // that a quit request cancelled is the session dialogs' part.)
    void exportSessionStarted(bool discErase) {
        if (!discErase) setExportMode(1);
    }
    void exportSessionEnded(bool discErase) {
        if (!discErase) setExportMode(0);
    }
    // Where the running session is found: in export mode the meters, the
    // time display and the time bar show that session's levels, time and
    // progress instead of the (closed) player's. None: nothing to show.
    void setExportManager(const ExportManager* manager) { exportManager_ = manager; }
    bool setCurrentSong(int playlist, int64_t key, bool reshuffle);
    bool changeSong(bool forward, bool skip, int steps);
    bool nextSong(bool skip) { return changeSong(true, skip, 0); }
    bool previousSong(bool skip) { return changeSong(false, skip, 0); }
    bool openCurrentSong();
    // The current song was edited: its sound settings, marks and ReplayGain
    // go to the current player at once, and the host keeps the new record.
    // A record of another song changes nothing.
    void refreshCurrentSong(const SongRecord& record);
    void applySongSoundSettings(const SongRecord& record);
    void applySongMarkers(const SongRecord& record);
    bool needsSampleRateChange();
    double chooseDeviceSampleRate(double rate) const;
    void setSynchronizeSampleRate(bool on);
    void setIdealAudioDeviceSampleRate(double rate);
    int64_t getCurrentSongKey() const { return currentSongKey_; }
    bool isCurrentRow(int64_t rowId) const { return rowId == currentSongKey_; }
    // The song the player moves to when the rows removed go from its
    // playlist: findSurvivingRowId over the play order.
    int64_t findSurvivingSongId(const std::vector<int64_t>& removed) const;
    int getCurrentPlaylist() const { return currentPlaylist_; }

    // ---- play order, seeking, displays ----
    void seekRelative(bool clampOnly, double steps);
    void seekToFraction(double fraction);
    // The current transport to seconds into the song.
    void locate(double seconds);
    void setTimeBarValue(int kind, double value);
    void setSeekHeld(bool held);
    double getPendingSeek() const { return pendingSeek_; }
    bool goToNextMark();
    bool goToPreviousMark();
    void rewindClick();
    void forwardClick();
    void goToSongStart();
    void setPlayerMode(int mode);
    int getPlayerMode() const { return playerMode_; }
    void setRepeat(bool on);
    bool getRepeat() const { return repeat_; }
    void applyRepeatModeToPlayers();
    void rebuildPlayOrder();
    // The song list's order of a playlist changed; only the current
    // playlist's order matters. reshuffle: its songs changed (not a sort or a move).
    void shownOrderChanged(int playlist, bool reshuffle);
    void shufflePlayOrder();
    // The song list's line offset moves so that the current song is among
    // the shown rows (when the shown playlist is the host's).
    void scrollSongListToCurrentSong();
    // The line offset that shows index k of n songs in a window of w rows
    // from offset o; nothing when no move is needed.
    static std::optional<int64_t> lineOffsetShowing(int64_t w, int64_t o, int64_t n, int64_t k);
    // The host's number of the playlist the song list shows (for the scroll above).
    void setShownPlaylist(std::function<int()> shownPlaylist) { shownPlaylist_ = std::move(shownPlaylist); }
    const std::vector<int64_t>& getPlayOrder() const { return playOrder_; }
    const std::vector<int64_t>& getShuffleOrder() const { return shuffleOrder_; }
    // In export mode the running session's time in its song and its
    // percentage of it; otherwise the player's, by the time-bar mode.
    void getTimeDisplay(int& hours, int& minutes, double& seconds);
    double getProgress();

    // ---- transports and the device ----
    CAudioFileTransport* getCurrentTransport() const;
    CAudioFilePlayer* getCurrentPlayer() const;
    double getCurrentPosition() const;
    // Not exporting, no from/to play, and `seconds` lies strictly inside the current song.
    bool isInsideSong(double seconds) const;
    // isInsideSong at the position.
    bool canDivideAtCurrentPosition() const;
    // A mark of the current song for which isInsideSong holds.
    bool hasInnerMarks() const;
    // What the command menus read of the transport, in one call.
    struct TransportCommandStates {
        bool playOrderEmpty = true;
        bool songsSelected = false;  // songs of the song list are selected
        bool notExporting = true;
        bool paused = false;         // player status 1
        bool playingSong = false;    // player status 0 with a current song
        bool stoppable = false;      // a song to stop, or a recorder that is not idle
        bool atLastSong = true;      // the current song is the order's last, or not in it
        bool atFirstSong = false;    // the order's first, at its start
    };
    // The last two are false while the order wraps round (repeat in a play
    // mode other than 0).
    TransportCommandStates getTransportCommandStates() const;
    // Whether songs of the song list are selected (none without).
    void setSongSelectionQuery(std::function<bool()> anySelected) { anySongSelected_ = std::move(anySelected); }
    // A recorder is armed or recording.
    bool isTransportBusy() const;
    bool isInputMonitoring() const;
    bool waitForTransportReady();
    void closeCurrentSong(bool wait);
    // The current transport's volume: a player's own, else that of the
    // transport's control chain. setVolume takes the transport lock;
    // setVolumeUnlocked is for a caller that holds it.
    void setVolume(double db);
    void setVolumeUnlocked(double db);
    double getVolume() const;
    // false while the master volume is the 2-channel DAC's own: the slider
    // then leaves the transport's gain alone.
    void setSoftwareVolumeMode(bool software) { softwareVolume_ = software; }
    bool isSoftwareVolumeMode() const { return softwareVolume_; }
    bool isAudioReady() const noexcept { return audioReady_; }

    // ---- recording ----
    // Why a take ended without being asked to (or 0 while none did).
    enum TakeFault : int { kNoFault = 0, kWriteFailed = 1, kDeviceLost = 2 };
    // A new take at `path`, armed (record-pause) on the recorder for the
    // device's mode. The file is created afresh: an existing file is never
    // replaced, so a path that exists gives false. bitsPerSample is 1 at DSD rates.
    bool startRecording(const std::string& path, const std::string& formatText, double sampleRate,
                        int bitsPerSample, double limitSeconds);
    // Finishes the take's file; a take that holds nothing leaves no file.
    void closeRecordingFile();
    bool hasRecordingFile() const { return recordWriter_ != nullptr; }
    // The take's file so far in bytes; 0 without a take.
    int64_t getRecordingFileSize() const;
    // The first fault of the take since it started (write error, lost device).
    TakeFault getTakeFault() const { return takeFault_.load(); }
    void clearTakeFault() { takeFault_ = kNoFault; }
    // The phono EQ type for both recorders and both input monitors.
    void setPhonoEqType(int type);

    // ---- system events ----
    // The registered value of the host with the device-change broadcaster.
    static constexpr int kDriveChangeValue = 1;
    // A drive (a mount point) went away: the current song stops and closes
    // when one of its files lies on it.
    void closeSongOnRemovedDrive(const std::string& drive);
    // DeviceChangeListener (the thread of the broadcast; the work is posted)
    void handleMessage(const DeviceChangeMessage& message) override;
    // PowerStateListener (message thread): playback pauses; a take ends.
    void systemSuspending(PowerStateBroadcaster&) override;
    void systemResumed(PowerStateBroadcaster&) override {}
    bool isRateChangePending() const noexcept { return rateChangePending_; }

    // ---- settings ----
    void restoreSettings(CLXPreferences& preferences);
    void saveSettings(CLXPreferences& preferences);
    // Only "ReplayGain" (0 when missing) into "Preferences/ReplayGain".
    void restoreReplayGainSetting(CLXPreferences& preferences);
    void saveRecentPlaylistKey(CLXPreferences& preferences);
    int getPeakHoldMs() const { return peakHoldMs_; }
    int getClipHoldMs() const { return clipHoldMs_; }
    void setPeakHoldMs(int milliseconds) { peakHoldMs_ = milliseconds; }
    void setClipHoldMs(int milliseconds) { clipHoldMs_ = milliseconds; }
    bool getSynchronizeSampleRate() const { return synchronizeSampleRate_; }
    bool getAutoUpdate() const { return autoUpdate_; }
    void setAutoUpdate(bool on) { autoUpdate_ = on; }
    double getIdealAudioDeviceSampleRate() const { return idealSampleRate_; }
    double getWantedSampleRate() const { return wantedSampleRate_; }
    // The open song's rate; 0 without one.
    double getCurrentSongSampleRate() const;
    // The open song's length; 0 without one.
    double getSongLengthSeconds() const { return songLength(); }
    // The time bar: 0 follows the player, 2 shows the drag while the mouse is down.
    void setTimeBarMode(int mode) { timeBarMode_ = mode; }
    // The current song's record as the host last read it.
    const std::optional<SongRecord>& getCurrentSongRecord() const { return trackInfo_; }
    // Both players convert with their high-quality filters from now on.
    void setHighQuality(bool on);
    bool getHighQuality() const { return highQuality_; }
    // The rate and buffer size kept for the 2-channel DAC (true) or the multichannel device.
    void rememberDriverSettings(bool twoChannelDac, int rateHz, int bufferSize);
    // Those values and the connected flags by their settings names
    // ("QoISampleRate", "QoIBufferSize", "ConnectedQoI" and the "TDDAC3R"
    // ones), for the start-up choice of the maker's devices; 0 for another name.
    double getDeviceSelectionValue(const std::string& name) const;
    void setDeviceSelectionValue(const std::string& name, double value);
    // Where the 50 ms timer hands the meter levels (dB) and the clip state
    // (0 none, 1 over 0 dB, 2 overload), and what clears the meters at once,
    // held peaks and clip included, while the device's rate is switched;
    // without a sink the host publishes the clip state itself.
    using LevelSink = std::function<void(double left, double right, int clip)>;
    void setLevelSink(LevelSink sink, std::function<void()> reset = {}) {
        levelSink_ = std::move(sink);
        levelReset_ = std::move(reset);
    }

    // The peak level held for the meters: up at once, down by 3 dB (1.5 dB
    // from -6 dB up) per tick, to the floor below -50 dB.
    static void decayPeakLevel(double& held, double level);
    // The 50 ms tick (the application's timer calls it; tests call it directly).
    void timerCallback();

    // ---- the current song's waveform overviews ----
    // Where the overviews of the song's files are made; none: the host does
    // not follow them.
    void setWaveformRepository(WaveformRepository* repository);
    // Told (message thread) once every overview of the current song that was
    // not ready when the song was chosen has become ready.
    void setWaveformsReadyListener(std::function<void()> listener) { waveformsReady_ = std::move(listener); }
    // WaveformRepository::Listener (any thread; the work is posted).
    void waveformReady(uint64_t id) override;
    // Notes the current song's overviews that are not ready yet, and listens
    // to the repository while there are any.
    void watchCurrentSongWaveforms();
    const std::set<uint64_t>& getPendingWaveforms() const { return pendingWaveforms_; }

    // HostDevice::Listener
    void audioDeviceChanged() override;
    void audioDeviceStopped() override {}
    void audioDeviceFailed() override;
    // HostDevice::Processor
    void processAudio(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                      int frames) override;
    // CAudioFileTransportListener (transport threads or the audio callback)
    void transportFinished(CAudioFileTransport&) override;
    void transportFailed(CAudioFileTransport&) override;

    // Told, on the thread that chose the song, when a song chosen as the
    // current one could not be opened (its file gone or unreadable).
    void setSongOpenFailedListener(std::function<void(const SongRecord&)> listener) {
        songOpenFailed_ = std::move(listener);
    }

private:
    std::function<void(const SongRecord&)> songOpenFailed_;
    void notifyPlayerStatus(int status);
    void onWaveformReady(uint64_t id);
    void stopWatchingWaveforms();
    bool listenersAllowAdvance();
    CAudioFilePlayer* playerForDeviceMode() const;
    CAudioFileTransport* recorderForDeviceMode() const;
    CAudioFileTransport* monitorForDeviceMode() const;
    bool isPlayer(const CAudioFileTransport* t) const;
    bool isDsdMode() const;
    const std::vector<int64_t>& orderInUse() const { return playerMode_ == 2 ? shuffleOrder_ : playOrder_; }
    void applyTransportMotion();
    // A song that starts again while an import waits for this player's
    // read-ahead: the player stops until the import has gone on (steps of
    // the import's own wait, at most kPlayerWaitSteps of them).
    void waitOutPlayerWait(CAudioFilePlayer& player);
    static constexpr int kPlayerWaitSteps = 50;
    void applyReplayGain();
    void updateLevelMeters();
    void resetLevelMeters();
    // "PlayerInformation/CurrentTime" and the time bar from the time display.
    void updateCurrentTime();
    // In export mode: the session whose work the displays show (null without one).
    ExportSession* exportSession() const;
    // Tells the user, once, when the song open for playing turns out damaged
    // (it plays on: what cannot be read is silence).
    void tellDamagedSong();
    double songLength() const;
    void updateEnableStates();
    void setInt(LXParameter* p, int value);
    int getInt(const LXParameter* p) const;
    LXParameter* find(std::string_view name) const;

    bool isRecorder(const CAudioFileTransport* t) const;
    bool isMonitor(const CAudioFileTransport* t) const;

    HostDevice& device_;
    SongCatalogue& catalogue_;
    LXParameterManager& registry_;
    Transports transports_;
    Post post_;

    LXParameter* playerStatus_;
    LXParameter* recorderStatus_;
    LXParameter* speedStatus_;
    LXParameter* fromToStatus_;

    mutable std::recursive_mutex transportLock_;
    std::atomic<CAudioFileTransport*> currentTransport_{nullptr};
    std::atomic<bool> audioReady_{true};

    std::vector<int64_t> playOrder_, shuffleOrder_;
    std::unique_ptr<CAudioPlayerInput> songReader_;
    std::optional<SongRecord> trackInfo_;
    // The song whose damaged file the user was told of (playlist, row): told
    // once, when playing finds it, until another song is opened.
    std::optional<std::pair<int, int64_t>> damageToldFor_;
    int currentPlaylist_ = -1;
    int64_t currentSongKey_ = 0;
    int64_t currentSongLocator_ = 0;
    double peakLevels_[2] = {kLevelFloorDb, kLevelFloorDb};

    int playerMode_ = 1;
    bool repeat_ = false;
    bool synchronizeSampleRate_ = false;
    int peakHoldMs_ = 0, clipHoldMs_ = 0;
    bool rateChangePending_ = false;
    std::atomic<int> exportMode_{0};
    int rateChangeCountdown_ = 0;
    double idealSampleRate_ = 0.0;
    double wantedSampleRate_ = 44100.0;
    int timeBarMode_ = 0;
    double pendingSeek_ = 0.0;
    double dragFraction_ = 0.0;
    double lastProgress_ = 0.0;
    bool seekHeld_ = false;
    bool autoUpdate_ = true;
    bool connectedTDDAC3R_ = false, connectedQoI_ = false;
    int tddac3rSampleRate_ = 5644800, tddac3rBufferSize_ = 65536;
    int qoiSampleRate_ = 11289600, qoiBufferSize_ = 65536;
    double inputLevel_ = 0.35;
    bool highQuality_ = false;
    LevelSink levelSink_;
    std::function<void()> levelReset_;
    const ExportManager* exportManager_ = nullptr;
    // The take being recorded: the file's writer and the watch over its writes.
    class WatchedRecordingOutput;
    std::shared_ptr<WatchedRecordingOutput> recordOutput_;
    std::unique_ptr<CAudioFileWriteBase> recordWriter_;
    std::atomic<TakeFault> takeFault_{kNoFault};
    std::atomic<bool> softwareVolume_{true};
    std::function<int()> shownPlaylist_;
    std::function<bool()> anySongSelected_;

    CZRTListenerOwner<CLXHostListener> listeners_;
    WaveformRepository* waveforms_ = nullptr;
    bool listeningToWaveforms_ = false;
    std::set<uint64_t> pendingWaveforms_;
    std::function<void()> waveformsReady_;
    // Posted work checks that the host still exists.
    std::shared_ptr<CLXHost*> self_ = std::make_shared<CLXHost*>(this);
};

}  // namespace Lumivex
