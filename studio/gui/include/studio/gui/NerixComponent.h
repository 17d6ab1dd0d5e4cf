#pragma once
// The main component: holds the open project, its transport engine, the tool
// buttons, time displays and views of the main window, and runs every command
// of the program's command table.
#include <studio/gui/AboutBoxComponent.h>
#include <studio/gui/AudioSetting.h>
#include <studio/gui/ExportComponent.h>
#include <studio/gui/GuiDocumentPrompts.h>
#include <studio/gui/MenuButton.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/LevelMeterPanel.h>
#include <studio/gui/PreferenceComponent.h>
#include <studio/gui/TrackViewPanel.h>
#include <studio/gui/TransportDisplay.h>
#include <studio/app/document/NerixDocument.h>
#include <studio/app/core/RecentFiles.h>
#include <studio/engine/manager/TransportRequests.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Nerix {

class ProjectSettingComponent;
class SaveAsComponent;
class TransportManager;

class NerixComponent : public juce::Component,
                       public juce::ApplicationCommandTarget,
                       private juce::Timer,
                       public juce::KeyListener,
                       private juce::AsyncUpdater,
                       private juce::ChangeListener,
                       public MenuButton::Model,
                       public TrackViewPanel::Listener,
                       public SongListBar::Listener,
                       private juce::Button::Listener,
                       private juce::Label::Listener,
                       private DialogKeyCatcher {
public:
    using FFRewProcessor = ::Nerix::FFRewProcessor;
    using LocationLabel = ::Nerix::LocationLabel;
    using RecDropPositionList = ::Nerix::RecDropPositionList;

    // The component's own bits of its asynchronous flag set; the engine's
    // share the set (ComponentRequest).
    enum AsyncFlag {
        kOpenLauncher = 0x1,
        kDeviceChanged = 0x2,
        kFFRewFinished = 0x4,
        kDeviceUnavailable = 0x40,
        kRecordingEnded = 0x800,
    };

    // The fourteen tool buttons, in their order from left to right.
    enum ToolButton {
        wholeWaveButton, zoomInButton, zoomOutButton, expandTrackButton, contractTrackButton, splitButton,
        joinButton, undoButton, redoButton, toStartButton, rewindButton, transportButton, fastForwardButton,
        toEndButton, toolButtonCount
    };
    // Where each tool button sits: x from the horizontal centre, its picture,
    // its tooltip key (none for the transport row) and the command it runs
    // (0: its action is the transport's own).
    struct ToolButtonRow {
        int xFromCentre;
        int picture;
        const char* tooltipKey;
        int commandId;
    };
    static const std::array<ToolButtonRow, toolButtonCount> kToolButtons;

    // Only the rows of the command table the tests and menus read.
    struct CommandRow {
        int id;
        const char* shortName;  // a string-table key, or the name itself when literal
        bool literal;
        const char* description;
        const char* category;
    };
    static const std::array<CommandRow, 38> kCommands;
    // Below this peak (-30 dB) a take is too quiet to normalize.
    static constexpr float kNormalizeFloor = 0.031622778f;
    // The default keys of a command for a keyboard layout (1: JIS, else US).
    static juce::Array<juce::KeyPress> defaultKeysFor(int commandId, int keyboardType);

    // The application fills the title-bar menu.
    class MenuFiller {
    public:
        virtual ~MenuFiller() = default;
        virtual void fillApplicationMenu(juce::PopupMenu& menu) = 0;
    };

    NerixComponent(juce::ApplicationCommandManager* commands, MenuFiller* menuFiller, RecentFiles* recentFiles);
    ~NerixComponent() override;

    // ---- opening and closing projects ----
    // Opens the project file at path; a failure is told to the user, naming
    // the file and the reason.
    bool openProject(const juce::String& path);
    // A project handed over from outside (a second start, the file manager):
    // opened now, or, while a dialog is open, as soon as every dialog has
    // closed (a later hand-over replaces one still waiting).
    void openProjectWhenFree(const juce::String& path);
    const juce::String& getProjectWaitingToOpen() const { return waitingProject_; }
    bool openProjectWithChooser();
    // createdByThisProgram: the project was made by this run of the program,
    // so closing it before it is recorded may remove its files. A project
    // opened from disk is never removed.
    void setDocument(std::unique_ptr<NerixDocument> document, bool createdByThisProgram);
    bool confirmCloseDocument(bool close);
    void closeDocument();
    bool stopAndCloseDocument();
    // After opening, a finished take, undo, redo and export: the song list
    // (one song over the whole take when the project has none), the length
    // shown, and the play and fade ranges and gain of the player.
    void refreshFromDocument();
    NerixDocument* getDocument() const { return document_.get(); }

    // ---- transport ----
    // The engine of the open project; the application attaches it to the
    // audio device as its callback.
    TransportManager& getTransportManager() const { return *transport_; }
    // The device the transport runs on: opened with the project's device,
    // rate and buffer size when a project opens, closed when it closes.
    // The device settings (the allowed drivers and rates, the stored
    // choice) are made over the device manager here.
    void setAudioDeviceManager(juce::AudioDeviceManager* devices);
    AudioSetting* getAudioSetting() const { return audioSetting_.get(); }
    RecentFiles* getRecentFiles() const { return recentFiles_; }
    // Kept awake while the transport records or plays (none: nothing is kept).
    // True while a stop moves the end of a take to the disk.
    bool isFinishingRecording() const { return finishingShown_; }
    // The engine's way in (any thread): sets request bits acted on by the
    // message thread.
    void postTransportRequest(int bits);
    // Acts on the transport's requests now rather than on the next message
    // loop turn.
    void handlePendingRequests() { handleUpdateNowIfNeeded(); }
    // What the engine reports (any thread): each sets its flag bit.
    void reportInsufficientDiskSpace() { postTransportRequest(ComponentRequest::kInsufficientDiskSpace); }
    void reportFileSizeLimit() { postTransportRequest(ComponentRequest::kFileSizeExceeded); }
    void reportWriteTooSlow() { postTransportRequest(ComponentRequest::kDataDrops); }
    void reportDeviceNotDsd() { postTransportRequest(ComponentRequest::kDeviceNotDsd); }
    void reportTransportStopped() { postTransportRequest(ComponentRequest::kTransportStopped); }
    void reportTransportFinished() { postTransportRequest(ComponentRequest::kTransportFinished); }
    // A fast forward or rewind by keys or buttons ended: the transport
    // locates to where it got.
    void postFfRewFinished() { postTransportRequest(kFFRewFinished); }
    // A recording lost data here (the device's thread: never blocks for long).
    void addRecDropPosition(int64_t position);
    // A take carried on after the device was gone that long (any thread),
    // and what a finished take lacks beyond its marks (message thread).
    void addRecDeviceGap(int64_t position, double seconds);
    void recordingShortfall(double seconds);
    // The device's active outputs reach the track view.
    void audioDeviceStarted(juce::AudioIODevice* device);
    void clearChannelCounts();
    // A recording became a playback project of this length.
    void recordingFinished(int64_t length);
    void locate(int64_t position);
    void locateIfNotNegative(int64_t position);
    int64_t getOffsetPosition(double seconds) const;
    // Waveforms of the open project's tracks into the track view, and their DC offsets.
    void loadWaveforms();
    void updateDcOffsets();

    // ---- layout and displays ----
    // The number of tracks the level meter panel and the track view show.
    void setTrackCount(int tracks);
    void setMeterChannelsFromDocument();
    // While the engine meters the device inputs (the quick launcher is
    // open): the meter panel shows that many strips.
    void setInputMeterChannelCount(int channels);
    int getMeterTrackCount() const { return meterTracks_; }
    LevelMeterPanel& getLevelMeterPanel() const { return *meterPanel_; }
    // One meter tick: the transport's peaks into the panel, then every shown value falls.
    void updateLevelMeters();
    // Hold times and the peak indicator display from the committed preferences.
    void applyMeterPreferences();
    // "2.8MHz", "5.6MHz", "11.2MHz", else "----".
    static juce::String getRateText(int sampleRate);
    void updateFormatLabel();
    // The total-time display: the remaining recording time while recording,
    // else the position in samples at the project's rate.
    void showLength(bool recording, int64_t position, bool notify = false, bool follow = false);
    void updateButtons();
    // A device that stopped without being closed (the driver asked for a
    // reset and could not open again: its hardware or daemon went away) is
    // opened afresh about once a second until it runs again; meanwhile the
    // format display and the transport keys say that it is lost.
    void watchDevice();
    bool isDeviceLost() const { return lostDevice_.has_value(); }
    void tellDeviceLost();
    bool hasTooltipWindow() const { return tooltipWindow_ != nullptr; }
    // The end of the start-up phase; launcher: the quick launcher was to follow.
    void startupTimerFired(bool launcher);
    bool isStartingUp() const { return startupTimer_ != nullptr; }
    void resized() override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override { modifiers_ = modifiers; }

    // ---- keys ----
    // Keys typed while a project opens are held and handled, in order, once
    // it is open and nothing else holds the studio (within a display tick):
    // from OK in the launcher until it has closed, and through the start-up
    // phase (a project given on the command line opens in it). Holding ends
    // without a project: the keys are dropped then.
    void startHoldingKeys();
    void stopHoldingKeys(bool opened);
    bool isHoldingKeys() const { return holdingKeys_ > 0 || startupTimer_ != nullptr || !heldKeys_.empty(); }
    // The main window's keys: held while isHoldingKeys, else left to the
    // command manager's key mappings.
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override;
    // Tab held jumps to the next song start (with Ctrl the previous one).
    bool keyStateChanged(bool isKeyDown, juce::Component* originator) override;

    // ---- dialogs the commands open ----
    PreferenceComponent& getPreferenceComponent() { return *preferences_; }
    ExportComponent& getExportComponent() { return *exportDialog_; }
    void showPreferences();
    // The quick launcher on tab 0 (new), 1 (audio file) or 2 (recent);
    // answers whether no project was chosen.
    bool showQuickLauncher(int tab, bool noProjectChosen);
    void showProjectSettings();
    void saveProjectAs();
    void applyPopupHelpPreference();
    void exportSongs();
    // Makes a project from an audio file (a DSD file) chosen by the user.
    void importAudioFile();
    bool importAudioFile(const juce::String& sourcePath);
    // Where the program asks for a file to open (title, pattern); tests put
    // an answer here. An empty result is a cancel.
    using FileChooserSeam = std::function<juce::String(const juce::String& title, const juce::String& pattern)>;
    static void setFileChooser(FileChooserSeam chooser);
    static juce::String chooseFileToOpen(const juce::String& title, const juce::String& pattern);

    // ---- commands ----
    // A modal dialog is open, or the start-up phase has not ended.
    bool isBusy() const;
    bool performCommand(int commandId);
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override { return performCommand(info.commandID); }

    void fillMenu(juce::PopupMenu& menu) override;

    // ---- the track view and its listeners ----
    TrackViewPanel& getTrackView() const { return *trackView_; }
    LocationLabel& getLocationLabel() { return locationLabel_; }
    FFRewProcessor& getFFRewProcessor() const { return *ffRew_; }
    void fadePositionsChanged(int64_t fadeInPosition, int64_t fadeOutPosition) override;
    void positionClicked(int64_t position) override;
    void editFinished() override;
    void songListChanged(const SongListBar::SongList& songs) override;
    void playRangeChanged(int64_t start, int64_t end) override;

    void paint(juce::Graphics& g) override;

private:
    class TransportDocument;
    class TransportOwner;
    class StartupProcessTimer;

    void timerCallback() override;
    void buttonClicked(juce::Button* button) override;
    bool isRecording() const;
    bool canNormalize(int64_t& start, int64_t& end) const;
    void normalizeWaveform();
    // The highest positive level of the tracks' waveforms between two song
    // positions, in full scale.
    float measureSongPeak(int64_t start, int64_t end) const;
    int64_t getStartOfFirstSong() const;
    int64_t getEndOfLastSong() const;
    void buildChildren();

    // DialogKeyCatcher: the keys of the opening's dialogs.
    bool isCatchingKeys() const override { return holdingKeys_ > 0; }
    bool catchKey(const juce::KeyPress& key) override;
    void holdKey(const juce::KeyPress& key);
    // The held keys through the key mappings, once the studio is free.
    void handleHeldKeys();

    void handleAsyncUpdate() override;
    // The device manager changed: its device lists are rebuilt later, on
    // the message thread's next turn.
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    // Flag 0x40: the project's device is closed and the user is asked
    // whether to change the project's settings.
    void askToChangeProjectSettings();
    // The engine becomes the device manager's callback (once).
    void attachTransport();
    void transportStateChanged();
    // The transport commands and the transport button: the engine's action
    // on the open project, refused while the device is lost; one that may
    // end a recording ends it in the background.
    void runTransport(bool (TransportManager::*action)(), bool endsRecording);
    void refreshTrackViewModes();
    void splitAtPendingDrops();
    void showDropDataList(const std::vector<RecDropPositionList::Mark>& marks, double shortfall);
    // Says on the standard error stream how the take that ended last ended,
    // after showing its data losses when `showLosses` is set; nothing when it
    // was said already.
    void sayTakeEnd(bool showLosses);
    // Keeps what the take that just ended lost, for sayTakeEnd.
    void noteTakeEnd();
    void fastWindButton(bool forward, bool held);
    int64_t getSplitPosition() const;
    void labelTextChanged(juce::Label* label) override;
    void editorShown(juce::Label* label, juce::TextEditor& editor) override;
    void showOpenFailure(const juce::String& path, const juce::String& reason);
    bool openAudioDevice();
    void closeAudioDevice();
    juce::String describeLoadError(NerixDocument::LoadError error) const;

    juce::ApplicationCommandManager* commands_;
    MenuFiller* menuFiller_;
    RecentFiles* recentFiles_;
    GuiDocumentPrompts prompts_;
    std::unique_ptr<NerixDocument> document_;
    bool ownsProjectFiles_ = false;
    juce::AudioDeviceManager* devices_ = nullptr;
    bool deviceAttached_ = false;
    // The lost device as it ran (name, buffer size, rate), while it is lost.
    struct LostDevice {
        juce::String name;
        int bufferSize = 0;
        double rate = 0;
    };
    std::optional<LostDevice> lostDevice_;
    int deviceRetryMs_ = 0;
    // The device settings' count of the user's own choices, as last seen.
    int userChoicesSeen_ = 0;
    int refusedRetryMs_ = 0;
    void retryRefusedDevice(bool choosing);
    // Notes a device that stopped by itself as lost (true while one is).
    bool noteDeviceLoss();
    void forgetLostDevice();
    // The dialogs open that choose the device themselves (the launcher,
    // project settings): the lost-device watch gives them back the device
    // they had open, unless the user chose another meanwhile.
    int deviceChoosersOpen_ = 0;
    struct DeviceChooserScope {
        explicit DeviceChooserScope(int& count) : count_(count) { ++count_; }
        ~DeviceChooserScope() { --count_; }
        DeviceChooserScope(const DeviceChooserScope&) = delete;
        DeviceChooserScope& operator=(const DeviceChooserScope&) = delete;
        int& count_;
    };
    // The box telling that the device was lost, while it is open.
    juce::Component::SafePointer<juce::Component> lostBox_;
    // The driver's reason why the project's device did not open, for the question that follows.
    juce::String deviceProblem_;
    std::atomic<int> requests_{0};
    // Requests held back while a dialog is open (message thread only).
    int deferredRequests_ = 0;
    juce::String waitingProject_;
    bool finishingShown_ = false;
    std::unique_ptr<TransportOwner> transportOwner_;
    std::unique_ptr<TransportDocument> transportDocument_;
    std::unique_ptr<TransportManager> transport_;

    std::unique_ptr<PreferenceComponent> preferences_;
    std::unique_ptr<AudioSetting> audioSetting_;
    std::unique_ptr<SaveAsComponent> saveAs_;
    std::unique_ptr<AboutBoxComponent> aboutBox_;
    std::unique_ptr<ExportComponent> exportDialog_;
    // The running export job, created and deleted under its lock.
    std::mutex exportLock_;
    std::unique_ptr<ExportManager> exportJob_;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow_;
    std::unique_ptr<StartupProcessTimer> startupTimer_;
    int holdingKeys_ = 0;
    std::vector<juce::KeyPress> heldKeys_;
    // The key layout in effect since construction: changes need a restart.
    int keyboardType_ = 0;
    juce::ModifierKeys modifiers_;
    int meterTracks_ = 2;
    int tickMs_ = 0;
    std::array<juce::ImageButton, toolButtonCount> buttons_;
    juce::Label formatLabel_, timeCaption_, timeValue_, bufferLabel_, callbackLabel_;
    LocationLabel locationLabel_;
    std::unique_ptr<TrackViewPanel> trackView_;
    std::unique_ptr<LevelMeterPanel> meterPanel_;
    // The meter values shown (each falls a little every tick), and the
    // active channel count the engine reported from its thread (-1: none new).
    std::array<float, LevelMeterPanel::kStrips> shownLevels_{};
    std::atomic<int> pendingMeterChannels_{-1};
    std::unique_ptr<FFRewProcessor> ffRew_;
    // One list per open project; the engine adds to it from its threads.
    juce::SpinLock dropListLock_;
    std::unique_ptr<RecDropPositionList> dropList_;
    std::unique_ptr<DropDataListComponent> dropDataList_;
    // What the take that just ended lost, kept from its end until it is said
    // (a program ended at once, by a signal, says it as it closes).
    struct TakeEnd {
        std::vector<RecDropPositionList::Mark> marks;
        double shortfall = 0.0;
    };
    std::optional<TakeEnd> takeEnd_;
};

}  // namespace Nerix
