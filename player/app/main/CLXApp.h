#pragma once
// The application object of Lumivex: one instance per user, a start in two
// phases (initialise, then the deferred phase on the message thread), the
// browser shell with its per-start token, the clean-up after an abnormal end,
// the ways to quit and the order of shutdown.

#include "EditWiring.h"

#include <player/app/host/CLXHost.h>
#include <player/app/host/HostParameters.h>
#include <player/app/host/JuceHostDevice.h>
#include <player/app/host/HostCommands.h>
#include <player/app/host/HostLayers.h>
#include <player/app/host/LibraryCatalogue.h>
#include <player/app/server/WebEditServer.h>
#include <player/app/settings/SettingsWindows.h>
#include <player/export/ExportManager.h>
#include <player/export/FileExportSession.h>
#include <player/export/NormalizeSession.h>
#include <player/export/ExportSessionDialogs.h>
#include <player/export/disc/DiscBurnWindowBackend.h>
#include <player/parameters/exportholder/ExportWindow.h>
#include <player/parameters/actions/ActionManager.h>
#include <player/parameters/actions/CommandManager.h>
#include <player/parameters/menus/MenuParameters.h>
#include <player/parameters/songinfo/SongInformationParameters.h>
#include <player/parameters/songlist/SongListParameters.h>
#include <player/ui/CLXMainWindow.h>
#include <player/ui/CLXResourceManager.h>
#include <player/ui/DialogManager.h>
#include <player/ui/ProgressDialogs.h>

#include <shared/support/InstanceChannel.h>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

namespace Lumivex {

// Posts the work to the message thread as the client write running now (if
// any): whatever it throws is logged and answered to that client there.
void postToMessageThread(std::function<void()> job);
// The same, in place of the job of this key that still waits (the same
// client's request made again before it ran).
void postToMessageThreadMerged(const void* key, std::function<void()> job);

class RecordingControl;
class SystemEvents;
struct PageAnswer;

class CLXApp final : public juce::JUCEApplication, private juce::AsyncUpdater, private juce::MultiTimer {
public:
    // The settings value naming the browser shell program (REG_SZ); the
    // desktop's browser (xdg-open) when it is empty or names no program.
    static constexpr const char* kBrowserShellSetting = "BrowserShellProgram";
    static constexpr int kQuitSafelyCommand = 8;
    static constexpr int kQuitCommand = 0x1001;

    CLXApp();
    ~CLXApp() override;

    const juce::String getApplicationName() override { return "Lumivex"; }
    const juce::String getApplicationVersion() override { return "4.5.2"; }
    bool moreThanOneInstanceAllowed() override { return true; }  // the instance channel keeps one
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    // A stop signal, from the thread that takes them: SIGTERM (terminate)
    // quits now, Ctrl-C as the page's quit does. One that comes before the
    // program runs its message loop ends the start as soon as it begins.
    static void stopRequested(bool terminate);
    // Whether the start (initialise) has begun.
    static bool hasStarted();

    // Posts a command to the message thread, like the command manager's invokeAsync.
    void postCommand(int commandId);
    // Files dropped on the page; ignored while a recorder is armed or records, or the input is monitored.
    void importDroppedFiles(const std::vector<std::string>& paths);

private:
    void handleAsyncUpdate() override;  // the deferred phase
    void timerCallback(int timerId) override;
    void processCommandLine(const std::string& commandLine);
    void importPendingFiles();
    void importFiles(const std::vector<std::string>& paths);
    bool launchCompanionBrowser();
    // Prints the redirect page's file:// address and an address with a
    // one-time code of its own, then starts the browser shell on the page
    // (unless the shell started this program).
    void openPage();
    void printPageAddress();
    // The last page stayed closed past its grace time.
    void lastPageClosed();
    // A later start's command line: its files are imported; a start without
    // any asks for the page, and gets a fresh address with its redirect page.
    std::string answerAnotherStart(const std::string& commandLine);
    // In a later start: shows the running instance's page through the
    // browser shell, or prints its address when none shows it.
    void showPageOfRunningInstance(const PageAnswer& answer);
    void fail(const std::string& message);
    // The song library and the undo history of its edits.
    void openSongLibrary();
    void closeSongLibrary();
    // At start: the hidden partial files that exports killed on their way
    // left in the folders the settings name for exports.
    void removeStaleExportPartials();
    // At start: takes that a crash cut off are repaired, become songs and are announced.
    void recoverUnfinishedTakes();
    // Imports that the last run's quit or crash cut off go on, and the page
    // is told which.
    void resumeUnfinishedImports();
    // The command table over the host and the library (once the host exists).
    void attachCommands();
    void detachCommands();
    // The settings and status windows (once the commands and the song list exist).
    void attachSettingsWindows();
    // Recording and input monitoring from the page (once the settings windows
    // exist), and the system's drive and power events for the host.
    void attachRecording();
    // Every group's first values, once the host, the main window and the
    // groups exist (the level meter, the preferences' temporary folders, the
    // view menu, the song information, the player's repeat and shuffle, the
    // device's rates, the mark list, the export qualities, the disc-burn
    // window, the shortcut keys, the recording settings), then every menu.
    void initialiseAllParameterValues();
    // At start-up: the maker's multi-channel device, else its 2-channel DAC,
    // when one is attached, with the rate and buffer size kept for it.
    void selectMakerDeviceIfConnected();
    // The recorders and input monitors of the host.
    static void addInputTransports(CLXHost::Transports& transports);
    void detachRecording();
    // What the take being prepared or recorded will be, for the song panel.
    SongInformationParameters::Hooks::Recording recordingInformation();
    std::unique_ptr<RecordingControl> recording_;
    // Drives and power events for the host.
    std::unique_ptr<SystemEvents> systemEvents_;


    std::string runtimeFolder_;
    std::unique_ptr<support::InstanceChannel> instanceChannel_;
    std::unique_ptr<class RedirectPages> redirectPages_;
    std::unique_ptr<class CappedLog> cappedLog_;
    std::unique_ptr<class LastCloseGrace> lastCloseGrace_;
    std::unique_ptr<class RecentPlaylistRestore> recentPlaylist_;
    // The question whether to cancel a running session and quit waits for
    // the page's answer; a Ctrl-C meanwhile quits.
    bool quitQuestionOpen_ = false;
    bool libraryOpen_ = false;
    // The localised strings, held from the start to the end of shutdown.
    std::unique_ptr<CLXResourceManager> strings_;
    bool holdsPreferences_ = false;
    std::vector<std::string> pendingFiles_;
    bool startupDone_ = false;
    bool startedByBrowserShell_ = false;
    bool deferredPhaseRan_ = false;
    std::unique_ptr<JuceHostDevice> device_;
    std::unique_ptr<LibraryCatalogue> library_;
    // The library's import manager runs: the library was opened and its
    // changes can be stored (else it is shown but nothing is imported).
    bool importsOpen_ = false;
    std::unique_ptr<CLXHost> host_;
    std::unique_ptr<HostParameters> hostParameters_;
    std::unique_ptr<WebEditServer> webEditServer_;
    std::unique_ptr<CommandManager> commandManager_;
    std::unique_ptr<LibraryHostBridge> libraryBridge_;
    std::unique_ptr<HostCommands> hostCommands_;
    std::unique_ptr<ActionManager> actionManager_;
    // Marks, divide, rename, song removal, discs and the iTunes import.
    std::unique_ptr<EditWiring> editWiring_;
    // The never-shown main window: first command target, key mappings, menus.
    std::unique_ptr<CLXMainWindow> mainWindow_;
    // The main window's layers (transport, song information, meters, song list), never shown.
    std::unique_ptr<CLXHostLayerAdapter> layerAdapter_;
    std::unique_ptr<HostLayers> layers_;
    // Alerts and file-chooser start folders for the browser.
    std::unique_ptr<DialogManager> dialogManager_;
    // The paths the user named for imports (their refused files are always reported).
    bool holdsLookAndFeel_ = false;
    std::vector<std::string> namedImportPaths_;
    std::unique_ptr<MenuParameters> menus_;
    std::unique_ptr<SongListParameters> songList_;
    std::unique_ptr<SongInformationParameters> songInfo_;
    // The export window's option sets as the settings windows see them.
    // Preferences, device rate, recording settings, info editor, level meter, disc burn.
    std::unique_ptr<SettingsWindows> settingsWindows_;
    // The song the information panel shows (the timer refreshes it on a change).
    std::pair<int, int64_t> shownSong_{-2, -1};
    // What the export and burn windows' song sources were last given: the
    // current song, the shown playlist, whether it is a disc, its song count.
    std::tuple<int64_t, const void*, bool, int32_t> shownSource_{-1, nullptr, false, -1};
    // Exports and normalising: the manager of the sessions, the export
    // window's option sets and its named parameters.
    void attachExports();
    void detachExports();
    bool normalizeSong(LumivexPlaylist* playlist, uint64_t rowId);
    struct NormalizeHost;
    struct ExportProgress;
    std::unique_ptr<ExportManager> exportManager_;
    std::unique_ptr<ExportProgress> exportProgress_;
    std::unique_ptr<ExportSessionDialogs> exportDialogs_;
    std::unique_ptr<PlaylistManagerSongSource> exportSongs_;
    std::unique_ptr<ExportParameterHolder> exportHolder_;
    std::unique_ptr<ExportWindowParameter> exportWindow_;
    std::unique_ptr<NormalizeHost> normalizeHost_;
    // The disc-burn window's backend over the export manager's burner owner
    // (the virtual drive of the preference "VirtualDiscDrive" first).
    std::unique_ptr<DiscBurnWindowBackend> discBurnBackend_;
};

}  // namespace Lumivex
