#pragma once
// The studio's audio engine front: the device callback of the application's
// device manager, owner of the open project's transport (a recorder while the
// project is not recorded, a player afterwards), the input level meter, the
// storage watchdog and the data-drop counter. Everything but the callback runs
// on the message thread; conditions found on other threads come back as
// request bits handled in handleAsyncUpdate.
//
// Locks: the transport lock serialises changes of transport, meter and files
// against the message thread's queries. The device callback takes no lock: it
// reads what it runs (transport, meter, idle input) from a published view.
// A change publishes a new view and then waits until every callback that may
// still use the old one has returned (at most one block's processing) before
// it frees anything, so the device never waits for the message thread.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <shared/audiofile/AudioFileBase.h>
#include <studio/engine/transport/AudioTransport.h>
#include <studio/engine/filesets/MultipleMonoDsdiffFileRead.h>
#include <studio/engine/player/NerixPlayer.h>
#include <studio/engine/recorder/NerixRecorder.h>
#include <studio/engine/manager/TransportRequests.h>
#include <studio/engine/waveform/WaveformFile.h>
#include <shared/signal/lock/CCriticalSection.h>

namespace Nerix {

// The main component as the engine sees it.
class ITransportOwner {
public:
    virtual ~ITransportOwner() = default;
    // Sets bits of its own request set (ComponentRequest) and triggers its
    // asynchronous update; called from any thread.
    virtual void postRequest(int componentBits) = 0;
    // What stopped or refused the transport (any thread). Each sets its own
    // request bit unless the owner has an operation of its own for it.
    virtual void reportInsufficientDiskSpace() { postRequest(ComponentRequest::kInsufficientDiskSpace); }
    virtual void reportFileSizeLimit() { postRequest(ComponentRequest::kFileSizeExceeded); }
    virtual void reportWriteTooSlow() { postRequest(ComponentRequest::kDataDrops); }
    virtual void reportDeviceNotDsd() { postRequest(ComponentRequest::kDeviceNotDsd); }
    virtual void reportTransportStopped() { postRequest(ComponentRequest::kTransportStopped); }
    virtual void reportTransportFinished() { postRequest(ComponentRequest::kTransportFinished); }
    // Appends a data-drop mark and sets ComponentRequest::kDataDropMark.
    // Called from the device thread: must not block.
    virtual void addRecDropPosition(int64_t samplePosition) = 0;
    // A take carried on across a time the device was gone (it stopped and
    // was opened again): what was recorded before the position came before
    // the gap, what follows after it; seconds is how long it was gone. Called
    // from the device thread: must not block. By default a data-drop mark.
    virtual void addRecDeviceGap(int64_t samplePosition, double seconds) {
        (void)seconds;
        addRecDropPosition(samplePosition);
    }
    // The take that just ended lacks this much of the time it ran beyond
    // its marked gaps (the device stalled, or fell behind and skipped).
    // Message thread, before recordingFinished.
    virtual void recordingShortfall(double seconds) { (void)seconds; }
    // The level-meter panel and track view learn the device's active outputs.
    virtual void audioDeviceStarted(juce::AudioIODevice* device) { (void)device; }
    // Both get 0 channels when the device stops.
    virtual void setActiveChannels(int channels) { (void)channels; }
    // A recording has become a playback project of this length.
    virtual void recordingFinished(int64_t lengthSamples) { (void)lengthSamples; }
    // Menus and buttons refresh after every successful command.
    virtual void commandStatusChanged() {}
    // The DC offset the device itself adds to its input, on the meter scale.
    virtual float getDeviceDcOffset(juce::AudioIODevice* device) {
        (void)device;
        return 0.0f;
    }
};

// What the engine needs of the open project.
class ITransportDocument {
public:
    virtual ~ITransportDocument() = default;
    virtual bool isRecorded() const = 0;
    virtual int getNumberOfTracks() const = 0;
    virtual std::string getDocumentDirectory() const = 0;
    virtual std::string getTrackAudioFilePath(int track) const = 0;
    virtual std::string getTrackWaveformFilePath(int track) const = 0;
    virtual double getActualDcOffset(int track) const = 0;
    virtual void setActualDcOffsets(const std::vector<float>& offsets) = 0;
    virtual void setRecorded() = 0;
    virtual float getGainValue() const = 0;
};

// The volume that holds the project: its free space.
class IStorageProbe {
public:
    virtual ~IStorageProbe() = default;
    // Bytes available to this user on the folder's volume; 0 when unknown.
    virtual int64_t getFreeBytes(const std::string& folder) = 0;
};

class SystemStorageProbe : public IStorageProbe {
public:
    int64_t getFreeBytes(const std::string& folder) override;
};

// Creates the per-track writer set of a recording: one mono DSDIFF file per
// path, channel i into path i. Null when the files cannot be made. Deleting
// the result finishes and closes every file. Without a factory of its own the
// manager makes a MultipleMonoDsdiffFileWrite; tests put a stand-in here.
using RecordOutputFactory =
    std::function<std::unique_ptr<CAudioRecorderOutput>(uint32_t rateHz, const std::vector<std::string>& trackPaths)>;

class TransportManager : public juce::AudioIODeviceCallback,
                         public juce::AsyncUpdater,
                         public AudioTransportListener {
public:
    // A clock in 100 ns units (monotonic).
    using Clock = std::function<int64_t()>;
    static constexpr int kMaxDeviceChannels = 256;

    class IDSDTransport {
    public:
        virtual ~IDSDTransport() = default;
        virtual uint16_t getNumChannels() const = 0;
    };

    class DSDRecorder : public NerixRecorder, public IDSDTransport {
    public:
        explicit DSDRecorder(uint16_t channels) : NerixRecorder(channels) {}
        uint16_t getNumChannels() const override { return NerixRecorder::getNumChannels(); }
    };

    class DSDPlayer : public NerixPlayer, public IDSDTransport {
    public:
        DSDPlayer(uint16_t channels, const NerixPlayerOutputStageFactory& stage) : NerixPlayer(channels, stage) {}
        uint16_t getNumChannels() const override { return NerixPlayer::getNumChannels(); }
    };

    class DSDLevelMeter : public NerixTransportMeter, public IDSDTransport {
    public:
        explicit DSDLevelMeter(uint16_t channels) : NerixTransportMeter(channels) {}
        uint16_t getNumChannels() const override { return NerixTransportMeter::getNumChannels(); }
    };

    // The engine side of a project's files.
    class TransportFileBase {
    public:
        virtual ~TransportFileBase() = default;
        // Opens a waveform file of the set's mode at the path and adds it,
        // even when it could not be opened (the track keeps its place).
        virtual bool addWaveformFileAt(const std::string& path) = 0;
        // Finishes the audio files, then writes/closes the waveform files;
        // false when any of them could not be written completely.
        virtual bool closeFiles() = 0;
        std::vector<CAbstractFile*> waveformFilePointers() const;
        std::vector<const CMemoryFile*> waveformMemoryCopies() const;

        std::vector<std::unique_ptr<WaveformFile>> waveformFiles;
        std::vector<float> dcOffsets;
    };

    class TransportOutputFile : public TransportFileBase {
    public:
        TransportOutputFile() = default;
        ~TransportOutputFile() override { (void)closeFiles(); }
        bool addWaveformFileAt(const std::string& path) override;
        bool closeFiles() override;
        // Finishes the track files alone (what their buffers hold, then
        // their headers); closeFiles then writes the overviews.
        bool closeAudioFiles();
        std::unique_ptr<CAudioRecorderOutput> audio;
    };

    class TransportInputFile : public TransportFileBase {
    public:
        TransportInputFile() : audio(std::make_unique<MultipleMonoDsdiffFileRead>()) {}
        ~TransportInputFile() override { (void)closeFiles(); }
        bool addWaveformFileAt(const std::string& path) override;
        bool closeFiles() override;
        // Takes the files a finished recording wrote (their memory copies
        // are current), so the views need not read them again.
        void takeWaveformFiles(TransportFileBase& from);
        void loadWaveformFiles();
        std::unique_ptr<MultipleMonoDsdiffFileRead> audio;
    };

    // Counts the recorder's ring overflows: more than 10 within 1000 ms end
    // the recording. Called from the device thread: a fixed array, no
    // allocation, no lock.
    class RecDataDropChecker {
    public:
        static constexpr int kMaxDrops = 10;
        static constexpr int64_t kWindowMs = 1000;
        RecDataDropChecker(TransportManager* owner, Clock clock);
        // False once tripped (and from then on until reset).
        bool addDrop();
        void reset();
        bool isTripped() const { return tripped_.load(); }

    private:
        TransportManager* owner_;
        Clock clock_;
        std::atomic<bool> tripped_{false};
        std::array<int64_t, kMaxDrops + 1> times_{};
        int first_ = 0;
        int count_ = 0;
    };

    // Holds a take against the clock: what the take lacks of the time it
    // has run is its deficit. Blocks that come late and then in a burst (a
    // busy machine) raise it only for a moment, so its least value over the
    // last second is what was really lost. The first block after the device
    // was opened again follows a gap: the deficit it adds is marked there.
    // The device thread hands it each block the recorder takes: no
    // allocation, no lock. Times in 100 ns.
    class RecGapWatch {
    public:
        static constexpr int64_t kWindow = 10'000'000;  // 1 s
        // Before a take starts (the device thread records nothing then).
        void reset();
        // The device was opened (again).
        void deviceStarted() { restarted_.store(true); }
        // The clock at the block's arrival and its length. What the device
        // delivered counts, also what did not fit the recorder's queue: a
        // drop is marked on its own. A gap to mark before the block, else 0.
        int64_t block(int64_t now, int samples, double rate);
        // Once the take has ended: what it lacks beyond its marked gaps, and
        // how long it ran.
        int64_t unmarkedDeficit() const;
        int64_t elapsed() const;
        // From the last block to `now`: what a take lost once its device went.
        int64_t sinceLastBlock(int64_t now) const;

    private:
        std::atomic<int64_t> first_{-1};
        std::atomic<int64_t> last_{-1};
        std::atomic<int64_t> delivered_{0};  // samples
        std::atomic<int64_t> marked_{0};
        std::atomic<int64_t> windowStart_{0};
        std::atomic<int64_t> leastNow_{0};
        std::atomic<int64_t> leastBefore_{0};
        std::atomic<bool> restarted_{false};
    };
    // A take shorter than its time by less than this (or than a thousandth of
    // that time, the drift of two clocks) is not reported.
    static constexpr int64_t kReportedShortfall = 1'000'000;  // 100 ms

    // Watches a recording every 500 ms: free space above the 1 GiB reserve,
    // the 10-hour limit and the per-track file-size limit.
    // Room for what the end of a take writes (the overview files, kept in
    // memory until then, and the project file), held in a hidden file of the
    // project folder from the take's start and given back just before the end
    // writes them: a volume that something else fills meanwhile still takes
    // the take's end. Any thread; its calls are serialised.
    class TakeReserve {
    public:
        static constexpr const char* kFileName = ".take-reserve";
        // What the end of a take of so many tracks and seconds writes, with a
        // margin of two minutes of overview and 4 MiB for the project file.
        static int64_t bytesFor(int tracks, double seconds);
        ~TakeReserve() { release(); }
        // Creates the file in the folder and holds the bytes; false when the
        // volume has no room for them.
        bool claim(const std::string& folder, int64_t bytes);
        // Holds at least the bytes; false when the volume has no room. A
        // volume that cannot hold space ahead (no such call) is not refused.
        bool grow(int64_t bytes);
        void release();
        int64_t heldBytes() const;
        std::string path() const;

    private:
        mutable std::mutex mutex_;
        int fd_ = -1;
        std::string path_;
        int64_t bytes_ = 0;
    };

    class CheckStorageThread : public juce::Thread {
    public:
        CheckStorageThread(TransportManager* owner, std::shared_ptr<IStorageProbe> probe, int intervalMs);
        ~CheckStorageThread() override;
        void startChecking(const std::string& folder, int64_t recordLengthLimit);
        void requestStop();
        // One check; returns the request it posted (0 for none; then the
        // recording may go on).
        int checkOnce();
        double getRemainingRecordTime() const;
        int64_t getFreeSpaceAboveReserve() const { return freeAboveReserve_.load(); }
        int64_t getRecordLengthLimit() const { return limit_.load(); }
        TakeReserve& getTakeReserve() { return reserve_; }
        // How long a recording's position may stand still before the device
        // counts as lost (it stopped delivering buffers).
        static constexpr int kDeviceStallMs = 3000;
        void setDeviceStallLimitMs(int ms) { stallLimitMs_.store(ms); }
        void run() override;

    private:
        friend class TransportManager;
        int64_t measure();
        bool deviceStalled();

        TransportManager* owner_;
        std::shared_ptr<IStorageProbe> probe_;
        const int intervalMs_;
        std::atomic<bool> stop_{false};
        std::mutex folderMutex_;
        std::string folder_;
        std::atomic<int64_t> freeAboveReserve_{0};
        std::atomic<int64_t> limit_{-1};
        std::atomic<int> stallLimitMs_{kDeviceStallMs};
        std::atomic<int64_t> lastPosition_{-1};
        std::atomic<int64_t> lastMoveMs_{0};
        TakeReserve reserve_;
    };

    explicit TransportManager(ITransportOwner* owner, std::shared_ptr<IStorageProbe> probe = nullptr,
                              Clock clock = {}, int storageIntervalMs = 500);
    ~TransportManager() override;

    void setDocument(ITransportDocument* document) { document_ = document; }
    void setRecordOutputFactory(RecordOutputFactory factory) { recordOutputFactory_ = std::move(factory); }
    // The player's last stage before the device (VirtualTchip unless set).
    void setPlayerOutputStageFactory(NerixPlayerOutputStageFactory factory) { stageFactory_ = std::move(factory); }

    // juce::AudioIODeviceCallback. The device delivers raw DSD bytes in the
    // channel pointers: numSamples/8 bytes per channel.
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void handleAsyncUpdate() override;

    // AudioTransportListener.
    void transportLocated(AudioTransport*) override {}
    void transportBufferReady(AudioTransport*) override {}
    void transportStopped(AudioTransport*) override;
    void transportFinished(AudioTransport*) override;
    void transportDataDropped(AudioTransport* transport) override;
    void transportWriteFailed(AudioTransport* transport) override;

    // Commands (message thread).
    bool startPlayback();
    bool stop(bool releaseInput);
    bool startRecording();
    bool record();
    bool startStop();
    bool togglePlayRecord();
    // The player's two-second previews, then back where they began: rewind
    // plays the two seconds up to the position (never before the play
    // range), fast forward the two seconds after it. False without a player
    // or when it did not start.
    bool startRewind();
    bool startFastForward();
    bool playTo() { return startRewind(); }
    bool playFrom() { return startFastForward(); }
    void releaseRecorder();
    // Ends a recording without making the caller wait for the disk: the end
    // of the take still queued goes to the files on a thread of its own,
    // while isFinishingRecording() holds; the rest of the stop (as stop()
    // does it: files closed, project marked recorded, playback prepared)
    // follows on the message thread. False when nothing is recording.
    bool stopRecordingInBackground();
    // Completes a stop begun in the background now, waiting for its thread.
    // Every command that changes the transport does this first.
    void finishBackgroundStop();

    // Queries.
    bool isPlaying() const;
    bool isRecording() const;
    // A preview runs (the player moves by itself until it returns).
    bool isFastForwarding() const { return player_ && player_->isPlayingFrom(); }
    bool isRewinding() const { return player_ && player_->isPlayingTo(); }
    bool isPlayingFrom() const { return isFastForwarding(); }
    bool isPlayingTo() const { return isRewinding(); }
    bool isStoppedAtStart() const;
    AudioTime getLength() const;
    AudioTime getPosition() const;
    double getBufferFill() const;
    // The input meter's levels while it exists, else the transport's.
    void getPeakLevels(float* levels, int channels) const;
    // How the player's output stage renders the track: 0 idle, 1 bit-exact
    // DSD, 2 re-modulated from the wide signal; 0 when the current transport
    // is not the player (the input meter, the recorder or none).
    int getOutputMode(int track) const;
    // The player's output stage clipped on the track since the last call
    // (false when the current transport is not the player).
    bool checkChannelOverload(int track) const;
    double getRemainingRecordTime() const;
    // The in-memory waveform copies the track views read; empty when no files are open.
    std::vector<const CMemoryFile*> getWaveformFiles() const;
    int getNumberOfTracks() const;
    bool isProjectRecorded() const;
    // True while a stop waits for the end of the take to reach the disk.
    bool isFinishingRecording() const { return finishing_.load(); }
    // Highest share of the block period spent in the callback since the last
    // call, in percent; resets it.
    double takePeakCallbackLoad() { return peakLoad_.exchange(0.0); }

    // Settings.
    void setPlayRange(const AudioTime& start, const AudioTime& end);
    void setFadeRange(const AudioTime& fadeInLength, const AudioTime& fadeOutLength);
    void setDcOffsetCorrection(bool on);
    void setInputMetering(bool on);
    // Input metering is asked for and the meter exists (a device is open).
    bool isMeteringInputs() const { return inputMetering_ && levelMeter_ != nullptr; }
    // While off the device hears only the DSD idle pattern: the quick
    // launcher turns it off while it replaces the open project.
    void setProcessingEnabled(bool on) { processingEnabled_.store(on, std::memory_order_release); }
    // Samples per track file a take may reach (kFatRecordLengthLimit on a FAT
    // volume), -1 for no limit.
    void setRecordLengthLimit(int64_t samples) { recordLengthLimit_ = samples; }
    int64_t getRecordLengthLimit() const { return recordLengthLimit_; }

    void prepareTransport(TransportFileBase* previous, bool force);
    void postRequest(int bits);
    int getPendingRequests() const { return requests_.load(); }
    bool isProcessingEnabled() const { return processingEnabled_.load(); }
    AudioTransport* getTransport() const { return transport_.get(); }
    DSDRecorder* getRecorder() const { return recorder_; }
    DSDPlayer* getPlayer() const { return player_; }
    DSDLevelMeter* getLevelMeter() const { return levelMeter_.get(); }
    CheckStorageThread* getStorageThread() const { return storageThread_.get(); }
    RecDataDropChecker* getDropChecker() const { return dropChecker_.get(); }

    // Position-field text: "h:mm:ss.f" with colons, or digits "hhmmss.f";
    // seconds and minutes below 60. False (and 0) for anything else.
    static bool parseTimeText(const std::string& text, double& seconds);
    static bool splitTimeText(const std::string& text, int& hours, int& minutes, float& seconds);

private:
    void createRecorder(uint16_t channels);
    void createPlayer(uint16_t channels);
    void replaceTransport(std::unique_ptr<AudioTransport> transport, DSDRecorder* recorder, DSDPlayer* player,
                          uint16_t channels);
    void openRecordFiles();
    void openPlaybackFiles(TransportFileBase* previous);
    void updatePlayerOutputs(juce::AudioIODevice* device);
    static void configurePlayerForDevice(DSDPlayer& player, juce::AudioIODevice* device);
    void closeInputFiles();
    void updateLevelMeter(juce::AudioIODevice* device);
    void deleteLevelMeter();
    void applyDeviceToMeter(INerixLevelMeterTransport* meter, juce::AudioIODevice* device);
    void closeOutputFiles();
    // The three steps of a recording's stop: refuse new data, write what is
    // queued (the part that waits for the disk), then close and switch over.
    void beginRecordingStop();
    void drainRecording();
    bool completeRecordingStop();
    int64_t now100ns() const { return clock_(); }
    double deviceRate() const { return deviceRate_.load(); }

    ITransportOwner* owner_;
    ITransportDocument* document_ = nullptr;
    RecordOutputFactory recordOutputFactory_;
    NerixPlayerOutputStageFactory stageFactory_ = &makeVirtualTchipStage;
    Clock clock_;

    std::atomic<juce::AudioIODevice*> device_{nullptr};
    std::atomic<double> deviceRate_{0.0};
    std::unique_ptr<AudioTransport> transport_;
    DSDRecorder* recorder_ = nullptr;  // transport_ when it is a recorder
    DSDPlayer* player_ = nullptr;      // transport_ when it is a player
    uint16_t transportChannels_ = 0;
    std::unique_ptr<DSDLevelMeter> levelMeter_;
    std::unique_ptr<TransportOutputFile> outputFiles_;
    std::unique_ptr<TransportInputFile> inputFiles_;
    mutable CCriticalSection transportLock_;

    // What the device callback runs, published as one pointer. Two slots: the
    // one not published is rewritten by the next change.
    struct CallbackView {
        AudioTransport* transport = nullptr;
        uint16_t transportChannels = 0;
        DSDLevelMeter* meter = nullptr;
        const uint8_t* idle = nullptr;
        size_t idleBytes = 0;
    };
    // Publishes the members above as the callback's view and returns once no
    // callback uses the previous one. Message thread (or teardown).
    void publishCallbackView();
    std::array<CallbackView, 2> views_{};
    size_t nextView_ = 0;
    std::mutex publishMutex_;
    std::atomic<const CallbackView*> view_{nullptr};
    // Callbacks begun and ended (the device calls from one thread at a time):
    // a change waits until every callback begun before it published has ended.
    std::atomic<uint64_t> callbacksBegun_{0};
    std::atomic<uint64_t> callbacksEnded_{0};
    bool inputMetering_ = false;
    bool dcOffsetCorrection_ = true;
    std::atomic<bool> processingEnabled_{true};
    std::atomic<bool> finishing_{false};
    std::thread stopThread_;
    std::atomic<bool> stopDrained_{false};
    int64_t recordLengthLimit_ = -1;
    std::atomic<double> peakLoad_{0.0};
    std::unique_ptr<CheckStorageThread> storageThread_;
    std::unique_ptr<RecDataDropChecker> dropChecker_;
    RecGapWatch gapWatch_;
    // The take is being ended because its device went: the time since its
    // last block is lost input.
    bool stoppingForLostDevice_ = false;
    // The take's stop has said the volume was full (once per take).
    bool diskFullSaid_ = false;
    std::atomic<int> requests_{0};

    // The callback's padded channel lists: device channels beyond those the
    // device has read the idle pattern and write nowhere.
    std::array<const uint8_t*, kMaxDeviceChannels> inputPointers_{};
    std::array<uint8_t*, kMaxDeviceChannels> outputPointers_{};
    std::vector<uint8_t> idleInput_;
};

}  // namespace Nerix
