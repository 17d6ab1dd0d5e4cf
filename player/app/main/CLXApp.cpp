#include "CLXApp.h"
#include <player/app/support/DiskHelpers.h>
#include "ExportDialogHooks.h"
#include "RecordingControl.h"
#include "SystemEvents.h"
#include "UserMessages.h"
#include "ProgramReach.h"

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/MessageThreadQueue.h>
#include <player/app/params/ParameterJobManager.h>
#include <player/app/server/FileRequestHandler.h>
#include <player/app/server/WebSocketRequestHandler.h>
#include <player/app/startup/StartupSteps.h>
#include <player/app/startup/UnfinishedTakes.h>
#include <player/app/support/WideText.h>
#include <player/audiofile/formats/CAudioCDRead.h>
#include <player/export/OutputNames.h>
#include <player/export/disc/CdTextInfoRead.h>
#include <player/engine/players/CAudioFilePlayerDsdOutputX.h>
#include <player/engine/players/CAudioFilePlayerPcmOutputX.h>
#include <player/library/PlaylistManager.h>
#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/ImportRestriction.h>
#include <player/parameters/actions/LinkCommands.h>
#include <player/parameters/actions/UndoableActions.h>
#include <player/parameters/export/ExportParameters.h>
#include <player/parameters/information/InformationParameters.h>
#include <player/parameters/levelmeter/LevelMeterParameters.h>
#include <player/parameters/localised/LocalisedParameters.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>
#include <player/parameters/preferences/PreferencesParameters.h>
#include <player/parameters/processcontrol/ProcessControlParameter.h>
#include <player/parameters/recsettings/RecSettingParameters.h>
#include <player/ui/CLXLookAndFeel.h>
#include <player/ui/TextHelpers.h>
#include <player/ui/WaveformParameters.h>

#include <shared/audiofile/CimaroFileUtil.h>
#include <shared/audiofile/RecordingRepair.h>
#include <shared/support/CLXPreferences.h>
#include <shared/support/CZRTResource.h>

#include <platform/files/SafeFiles.h>
#include <platform/threads/StopSignals.h>

#include <Poco/Exception.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <iostream>
#include <limits>
#include <mutex>
#include <utility>

namespace Lumivex {

namespace {

// The program's text for a key; a text missing from its table shows as the
// key rather than as nothing.
juce::String textOrKey(const juce::String& key) {
    auto* strings = CZRTSingleton<CZRTResource>::peekInstance();
    const juce::String text = strings ? strings->getString(key) : juce::String();
    return text.isNotEmpty() ? text : key;
}

constexpr int kRecentPlaylistTimer = 1;
// Why a command that starts a session was refused.
constexpr int kHostTimer = 2;
// How long a handed-over command line waits for the message thread.
constexpr int kHandOverWaitMs = 3000;
// How long a second start waits to hear whether the browser shell failed.
constexpr int kShellAnswerSeconds = 10;

std::string executableFolder() {
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory().getFullPathName().toStdString();
}

}  // namespace

// Work posted to the message thread runs as the client write that posted it
// (if any): whatever it throws, a database error among it, is logged and
// answered to that client, and never leaves the message thread. It waits in
// that client's lane of the message-thread queue, so a client that floods
// writes queues work only behind its own.
namespace {
std::function<void()> asClientWork(std::function<void()> job) {
    return ParameterWriteSource::carry([job = std::move(job)] {
        try {
            job();
        } catch (const Poco::Exception& e) {
            // Its what() is only the kind of error; the text says which.
            throw std::runtime_error(e.displayText());
        }
    });
}
}  // namespace

void postToMessageThread(std::function<void()> job) { MessageThreadQueue::getInstance().post(asClientWork(std::move(job))); }

void postToMessageThreadMerged(const void* key, std::function<void()> job) {
    MessageThreadQueue::getInstance().postMerged(key, asClientWork(std::move(job)));
}

namespace {

// A stop signal has come: the start, which may not hear its posted quit
// before it serves, ends on it by itself.
std::atomic<bool> g_stopAsked{false};
std::atomic<bool> g_started{false};
// The program has begun to quit: an import that stops now was cut off, not cancelled.
std::atomic<bool> g_quitting{false};

// The signal thread may post to the message loop only while its manager
// lives: from the start's first step until the application object goes, after
// which JUCE deletes the manager. A stop that the start quits on by itself
// ends the loop at any moment, so checking that the manager exists and then
// posting to it could reach one already deleted.
// The same lock orders a stop against the start's serving: the start
// announces its page and opens it only when no stop has come, and a stop
// that comes meanwhile is said after it.
std::mutex g_stopPostingLock;
bool g_stopsPostable = false;  // guarded by g_stopPostingLock

// One line on the terminal, written at once (from any thread).
void sayNow(const std::string& line) {
    const std::string text = "Lumivex: " + line + "\n";
    [[maybe_unused]] const auto written = ::write(1, text.data(), text.size());
}

}  // namespace

void CLXApp::stopRequested(bool terminate) {
    const std::lock_guard lock(g_stopPostingLock);
    g_stopAsked = true;
    sayNow(terminate ? "SIGTERM received" : "Ctrl-C received");
    // Before the start the start itself reads the flag; after the end nothing listens.
    if (!g_stopsPostable) return;
    juce::MessageManager::callAsync([terminate] {
        auto* app = dynamic_cast<CLXApp*>(juce::JUCEApplication::getInstance());
        if (app == nullptr) return;
        // A request to end (Ctrl-C) is the system's close request to the
        // main window, which asks the application unless a modal component
        // holds the window's events.
        if (terminate) app->quit();
        else if (app->mainWindow_) app->mainWindow_->closeButtonPressed();
        else app->systemRequestedQuit();
    });
}

CLXApp::CLXApp() = default;

CLXApp::~CLXApp() {
    const std::lock_guard lock(g_stopPostingLock);
    g_stopsPostable = false;
}

void CLXApp::fail(const std::string& message) {
    std::cerr << "Lumivex: " << message << std::endl;
    setApplicationReturnValue(1);
    quit();
}

bool CLXApp::hasStarted() { return g_started; }

void CLXApp::initialise(const juce::String&) {
    {
        const std::lock_guard lock(g_stopPostingLock);
        g_stopsPostable = true;
    }
    // The message-thread queue hands its work to this loop one piece at a
    // time; a client whose work waits there has its writes held back until
    // the loop has caught up.
    MessageThreadQueue::getInstance().setPoster(
        [](MessageThreadQueue::Work work) { return juce::MessageManager::callAsync(std::move(work)); },
        [] { ParameterJobManager::getInstance().wake(); });
    ParameterJobManager::getInstance().setHeldRule(
        [](uint64_t connection) { return MessageThreadQueue::getInstance().holds(connection); });
    g_started = true;
    // A stop before the start: nothing has begun, so nothing needs asking.
    if (g_stopAsked) {
        quit();
        return;
    }
    std::vector<std::string> arguments;
    for (const auto& a : getCommandLineParameterArray()) arguments.push_back(a.toStdString());
    // Relative paths name files in this process's folder, also for a running instance.
    const std::string commandLine = joinCommandLine(
        withAbsolutePaths(arguments, juce::File::getCurrentWorkingDirectory().getFullPathName().toStdString()));
    cappedLog_ = std::make_unique<CappedLog>();

    // Runtime files (the single-instance socket, the redirect pages) only in
    // a folder that is the user's alone.
    std::vector<std::string> refusals;
    runtimeFolder_ = support::InstanceChannel::privateRuntimeFolder(&refusals);
    for (const std::string& refusal : refusals) std::cerr << "Lumivex: " << refusal << std::endl;
    if (runtimeFolder_.empty()) {
        fail("no private runtime folder (owned by this user, mode 700) for the single-instance socket; ending");
        return;
    }
    // A refused XDG_RUNTIME_DIR is not handed on either: the helpers this
    // process starts (the toolkit's gsettings, the browser shell) would make
    // their files in it. They get the folder chosen instead.
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR");
        xdg != nullptr && *xdg != 0 && xdg != runtimeFolder_ &&
        std::any_of(refusals.begin(), refusals.end(),
                    [&](const std::string& r) { return r.find(std::string(" ") + xdg + " is refused") != std::string::npos; }))
        ::setenv("XDG_RUNTIME_DIR", runtimeFolder_.c_str(), 1);
    // One instance per user: a later start hands its command line over and ends.
    instanceChannel_ = std::make_unique<support::InstanceChannel>("Lumivex.socket", runtimeFolder_);
    if (!instanceChannel_->listenAndReply([](const std::string& line) {
            // The answer (a fresh address for a start that asks for the page)
            // is made on the message thread.
            auto taken = std::make_shared<juce::WaitableEvent>(true);
            auto reply = std::make_shared<std::string>();
            juce::MessageManager::callAsync([line, taken, reply] {
                if (auto* app = dynamic_cast<CLXApp*>(juce::JUCEApplication::getInstance()))
                    *reply = app->answerAnotherStart(line);
                taken->signal();
            });
            return taken->wait(kHandOverWaitMs) ? *reply : std::string();
        })) {
        std::string reply;
        // With nothing to hand over, the running instance is asked for its page.
        if (!instanceChannel_->sendToRunningInstance(commandLine.empty() ? std::string(kOpenPageRequest) : commandLine,
                                                     &reply)) {
            std::cerr << "Lumivex: another instance holds the single-instance socket but does not answer" << std::endl;
            setApplicationReturnValue(1);
        } else if (commandLine.empty()) {
            showPageOfRunningInstance(decodePageAnswer(reply));
        }
        instanceChannel_.reset();
        quit();
        return;
    }
    redirectPages_ = std::make_unique<RedirectPages>(runtimeFolder_);
    keepRuntimeFilesForForcedEnd(instanceChannel_->socketPath(), runtimeFolder_);

    // Audio CDs read their CD-Text through our own pack reader.
    CAudioCDRead::SetCdTextSourceFactory(makeCdTextInfoSource);
    // 1. The user data folder (where the settings put the library, when they do).
    platform::files::makePrivateFolder(getApplicationDataFolder());
    // 3., 4. The string table and the settings key.
    strings_ = std::make_unique<CLXResourceManager>();
    holdsPreferences_ = CLXPreferences::getInstance() != nullptr;
    // 6. Every named parameter.
    auto& registry = LXParameterManager::getInstance();
    if (auto* strings = CZRTSingleton<CZRTResource>::peekInstance()) registerAllParameters(registry, *strings);
    ProcessControlParameter::attachListeners(registry);
    createWaveFormParameters(registry);
    openSongLibrary();
    TextLookup lookup;
    if (auto* strings = CZRTSingleton<CZRTResource>::peekInstance()) lookup = localisedTextLookup(*strings);
    // The progress window offers Cancel, and a hidden one forgets its texts and progress.
    ProgressWindowParameter::attachListeners(registry, lookup);
    attachInformationParameters(
        registry, lookup,
        {openHelpLink, {},
         [](std::vector<std::string> paths) {
             // Dropped files are imported on the message thread, once nothing records or monitors.
             postToMessageThread([paths = std::move(paths)] {
                 auto* app = dynamic_cast<CLXApp*>(juce::JUCEApplication::getInstance());
                 if (app) app->importDroppedFiles(paths);
             });
         },
         [] {
             // "Import/Cancel": the running import (a folder scan too) stops.
             postToMessageThread([] {
                 auto* app = dynamic_cast<CLXApp*>(juce::JUCEApplication::getInstance());
                 if (app && app->importsOpen_) ImportManager::getInstance().cancelAllJobs();
             });
         },
         ImportRestriction::getInstance().audioFilePatterns(), ImportRestriction::getInstance().pictureFilePatterns()});
    // 7. Files named on the command line wait for the end of the start.
    processCommandLine(commandLine);
    // 9. The deferred phase runs once the message loop has started.
    triggerAsyncUpdate();
}

void CLXApp::handleAsyncUpdate() {
    if (deferredPhaseRan_) return;
    deferredPhaseRan_ = true;
    // A stop that came while the start began (its quit is queued behind this
    // phase) ends the start here, before it opens anything.
    if (g_stopAsked) {
        quit();
        return;
    }
    auto* preferences = CLXPreferences::getInstance();
    auto& registry = LXParameterManager::getInstance();
    // 1. The look and feel of every native window; it also translates JUCE's own texts.
    juce::LookAndFeel::setDefaultLookAndFeel(CLXLookAndFeel::getInstance());
    holdsLookAndFeel_ = true;
    // 2. The alerts; a library that could not be opened is said now.
    dialogManager_ = std::make_unique<DialogManager>(registry);
    if (!libraryOpen_) reportLibraryUnavailable(getApplicationDataFolder());
    else if (!importsOpen_) alertLibraryNotWritable(getApplicationDataFolder());
    // 3. The audio device.
    device_ = std::make_unique<JuceHostDevice>();
    device_->initialise(*preferences);
    // 6. The host with its transports.
    CLXHost::Transports transports;
    transports.pcmPlayer = std::make_unique<CAudioFilePlayerPcmOutputX>(2);
    transports.dsdPlayer = std::make_unique<CAudioFilePlayerDsdOutputX>(2);
    addInputTransports(transports);
    host_ = std::make_unique<CLXHost>(*device_, *library_, registry, std::move(transports), postToMessageThread);
    host_->setSongOpenFailedListener([](const SongRecord& song) {
        std::error_code error;
        if (!song.path.empty() && !std::filesystem::exists(song.path, error)) alertSongFileMissing(song.title, song.path);
        else if (song.format == "CD") alertCdTrackCannotBeRead(song.title, WhyCdTrackCannotBeRead(song.path, song.mediaId));
    });
    // 8. The host's settings. The preferences window's ReplayGain modes are
    // listed first, so that the stored mode fits the list.
    if (auto* replayGain = registry.getParameter(ParameterName::Preferences::ReplayGain)) {
        std::vector<std::string> modes;
        for (const char* key : {"Pref_AutoAdjustPlaybackVolumeOff", "Pref_AutoAdjustPlaybackVolumeAll",
                                "Pref_AutoAdjustPlaybackVolumeAlbum"})
            modes.push_back(textOrKey(key).toStdString());
        replayGain->setListItems(modes);
    }
    host_->restoreSettings(*preferences);
    selectMakerDeviceIfConnected();
    CLXPreferences::release();
    const auto shownPlaylist = [this] {
        return library_ ? std::max(library_->numberOf(PlaylistManager::getInstance().getCurrentPlaylist()), 0) : 0;
    };
    hostParameters_ = std::make_unique<HostParameters>(
        *host_, registry, postToMessageThread,
        [this, shownPlaylist](int row) { return library_ ? library_->keyAtRow(shownPlaylist(), row) : 0; },
        shownPlaylist);
    attachCommands();
    attachExports();
    attachSettingsWindows();  // they share the export window's option sets
    attachRecording();
    startTimer(kHostTimer, CLXHost::kTimerIntervalMs);
    // 12. Every group's first values, then the menus.
    initialiseAllParameterValues();
    // The song list's counts are current before any page reads them: a page
    // that shows only a count must not read 0 while the library holds songs.
    // The last playlist is still restored once a page shows its song list.
    if (songList_) {
        songList_->updateNumOfSongList();
        songList_->updateNumOfDiskPlayList();
        songList_->refreshSongCount();
    }
    recentPlaylist_ = std::make_unique<RecentPlaylistRestore>(registry);
    ProcessControlParameter::setHooks({[this](int id) { postCommand(id); },
                                       [this] {
                                           if (device_ && !device_->isShutDown()) {
                                               device_->saveSettings(*CZRTSingleton<CLXPreferences>::peekInstance());
                                               device_->shutdown();
                                           }
                                       },
                                       startedByBrowserShell_});
    // The last page closing quits, after a grace time for a reload (its
    // timer runs on the message thread, and goes at shutdown).
    lastCloseGrace_ = std::make_unique<LastCloseGrace>([this] { lastPageClosed(); });
    WebSocketRequestHandler::setQuitHook([] {
        postToMessageThread([] {
            auto* app = dynamic_cast<CLXApp*>(juce::JUCEApplication::getInstance());
            if (app && app->lastCloseGrace_) app->lastCloseGrace_->lastConnectionClosed();
        });
    });
    // 13., 14. The server, on the first free port, behind a per-start session secret.
    // The scans end at a stop, and all of them within one scan's time.
    PortScanner::stopScansWhen([] { return g_stopAsked.load(); });
    const auto scansEnd = std::chrono::steady_clock::now() + PortScanner::kScanTime;
    webEditServer_ = WebEditServer::createForExecutableFolder(executableFolder());
    uint16_t port = PortScanner::getInstance().getPort();
    auto scanned = PortScanner::getInstance().outcome();
    const std::string token = WebEditServer::makeAccessToken();
    WebEditServer::setAccessToken(token);
    // Another program can take the port between the scan and the listen:
    // then the next free one. With none left from 49152 (another user may
    // hold them all) the system gives one (port 0).
    bool listening = false;
    for (int attempt = 1; scanned != PortScanner::Outcome::stopped; ++attempt) {
        if ((listening = webEditServer_->startOnPort(port)) || port == 0) break;
        if (attempt < 16 && port < 65535) {
            const PortScanner next(static_cast<uint16_t>(port + 1), scansEnd);
            port = next.getPort();
            scanned = next.outcome();
        } else {
            port = 0;
        }
    }
    // A stop during the scan: nothing is served, and the stop's quit follows.
    if (scanned == PortScanner::Outcome::stopped) return;
    if (!listening) {
        fail("the browser server could not listen on 127.0.0.1; ending");
        return;
    }
    {
        // A stop during the steps above: nothing has been served yet, so no
        // address is printed and no browser is opened for a program that ends.
        const std::lock_guard lock(g_stopPostingLock);
        if (g_stopAsked) {
            quit();
            return;
        }
        if (port == 0)
            std::cout << "Lumivex: no free port from " << PortScanner::kFirstPort
                      << (scanned == PortScanner::Outcome::outOfTime
                              ? " found within " + std::to_string(PortScanner::kScanTime.count() / 1000) + " s"
                              : std::string())
                      << "; serving on port " << webEditServer_->getPort() << ", which the system gave" << std::endl;
        if (WebEditServer::hasIpv6Loopback() && !WebEditServer::servesIpv6Loopback())
            std::cout << "Lumivex: serving on 127.0.0.1 alone: another program holds port " << webEditServer_->getPort()
                      << " on [::1], so localhost:" << webEditServer_->getPort()
                      << " may reach that program; open only the 127.0.0.1 addresses below" << std::endl;
        std::cout << "Lumivex: serving on " << webEditServer_->pageUrl() << std::endl;
        // 15. The browser shell, unless it started us; without one the address is printed.
        if (!startedByBrowserShell_) {
            if (auto* pid = registry.getParameter(ParameterName::ProcessControl::LumivexPID))
                pid->setValue(ParameterValue::fromInt(static_cast<int32_t>(::getpid())));
        }
        openPage();
    }
    // 18. The clean-up after a run that did not end normally.
    {
        // The temporary folders as the export settings keep them.
        CommonExportParameter stored;
        stored.loadFromRegistry();
        checkAbnormalEnd(*CZRTSingleton<CLXPreferences>::peekInstance(), stored.copyList());
    }
    removeStaleExportPartials();
    recoverUnfinishedTakes();
    resumeUnfinishedImports();
    // 19. Files of the command line.
    importPendingFiles();
    // 21., 22.
    startTimer(kRecentPlaylistTimer, 500);
    editWiring_->startDiscs();
    startupDone_ = true;
}

bool CLXApp::launchCompanionBrowser() {
    const std::string program = wideToUtf8(CZRTSingleton<CLXPreferences>::peekInstance()->getString(kBrowserShellSetting, u""));
    const std::string page = redirectPages_ ? redirectPages_->write(pageAddressWithCode(*webEditServer_)) : std::string();
    if (page.empty()) return false;
    // The page first, then the address, both before the shell runs: a shell
    // that is slow to fail (a browser that refuses to run) or cannot read the
    // runtime folder (a sandboxed one) keeps nobody waiting.
    std::cout << "Lumivex: " << openInABrowserLine(fileUrlOf(page)) << std::endl;
    printPageAddress();
    // Its failure is one line that names what failed: the program of the
    // setting, or the desktop's browser through xdg-open, which stands in
    // when the setting names no program. What they say goes nowhere.
    const std::string path = browserShellPath(program);
    const std::string what = path.empty()   ? std::string()
                             : path == program ? "the browser shell " + path
                             : program.empty() ? "xdg-open (the desktop's browser; no BrowserShellProgram is set)"
                                               : "xdg-open (the desktop's browser; BrowserShellProgram " + program +
                                                     " is no program)";
    const auto said = [](const std::string& failure) {
        std::cout << "Lumivex: " << failure << "; open one of the addresses above" << std::endl;
    };
    if (!launchBrowserShell(program, fileUrlOf(page), nullptr, [said, what](int status) {
            if (status != 0) said(what + " ended with status " + std::to_string(status));
        }))
        said(path.empty() ? "no browser could be started (no BrowserShellProgram that names a program, and no xdg-open)"
                          : what + " could not be started");
    return true;
}

void CLXApp::printPageAddress() {
    // Each printed address has a code of its own, printed this once.
    std::cout << "Lumivex: " << openInABrowserLine(pageAddressWithCode(*webEditServer_)) << std::endl;
}

void CLXApp::openPage() {
    if (!webEditServer_) return;
    // A program started by its browser shell starts no other; the user opens the printed address.
    if (startedByBrowserShell_ || !launchCompanionBrowser()) printPageAddress();
}

std::string CLXApp::answerAnotherStart(const std::string& commandLine) {
    if (commandLine != kOpenPageRequest) {
        processCommandLine(commandLine);
        return {};
    }
    // A fresh code for the other start, which shows it in its own process.
    PageAnswer answer;
    if (!startupDone_ || !webEditServer_) return {};
    answer.address = pageAddressWithCode(*webEditServer_);
    answer.kind = PageAnswer::Kind::print;
    if (!startedByBrowserShell_ && redirectPages_) {
        answer.page = redirectPages_->write(answer.address);
        if (!answer.page.empty()) {
            answer.kind = PageAnswer::Kind::open;
            answer.program =
                wideToUtf8(CZRTSingleton<CLXPreferences>::peekInstance()->getString(kBrowserShellSetting, u""));
        }
    }
    return encodePageAnswer(answer);
}

void CLXApp::showPageOfRunningInstance(const PageAnswer& answer) {
    if (answer.kind == PageAnswer::Kind::none) {
        // It is still starting or already ending: it has no page to give.
        std::cout << "Lumivex: already running, but it is starting or quitting and gave no address; "
                     "start Lumivex again in a moment"
                  << std::endl;
        return;
    }
    if (answer.kind == PageAnswer::Kind::open) {
        // The shell's end says whether it showed the page; one that keeps
        // running (a browser of its own) is taken to show it.
        auto ended = std::make_shared<std::promise<int>>();
        auto status = ended->get_future();
        if (launchBrowserShell(answer.program, fileUrlOf(answer.page), nullptr,
                               [ended](int exitStatus) { ended->set_value(exitStatus); }) &&
            (status.wait_for(std::chrono::seconds(kShellAnswerSeconds)) == std::future_status::timeout ||
             status.get() == 0)) {
            std::cout << "Lumivex: already running; its page was opened again" << std::endl;
            return;
        }
    }
    std::cout << "Lumivex: already running; " << openInABrowserLine(answer.address) << std::endl;
}

void CLXApp::processCommandLine(const std::string& commandLine) {
    if (commandLine == kOpenPageRequest) return;
    const CommandLine parsed = parseCommandLine(commandLine);
    if (parsed.startedByBrowserShell) {
        startedByBrowserShell_ = true;
        return;
    }
    // The command line is never copied to the clipboard.
    pendingFiles_.insert(pendingFiles_.end(), parsed.files.begin(), parsed.files.end());
    if (startupDone_) importPendingFiles();
}

void CLXApp::importPendingFiles() {
    if (pendingFiles_.empty()) return;
    if (!importsOpen_) {
        if (startupDone_) alertLibraryNotWritable(getApplicationDataFolder());
        pendingFiles_.clear();
        return;
    }
    importFiles(pendingFiles_);
    pendingFiles_.clear();
}

void CLXApp::importFiles(const std::vector<std::string>& paths) {
    // The import thread reads the files and writes the songs in batches; the
    // song list follows through the library's notifiers, and the whole import
    // is one undo step.
    std::vector<std::string> present = paths;
    alertMissingPaths(takeMissingPaths(present));
    if (present.empty()) return;
    namedImportPaths_.insert(namedImportPaths_.end(), present.begin(), present.end());
    // Marked until it has run to its end, or ended for another reason than
    // the program's quit (a cancel): a quit or a crash leaves the marker, and
    // the next start goes on with it.
    auto& playlists = PlaylistManager::getInstance();
    LumivexPlaylist* target = importTarget();
    const std::string marker =
        markImportStarted(importMarkerFolder(getApplicationDataFolder()),
                          target == nullptr || target == playlists.getLibraryPlaylist() ? std::string() : target->getTableName(),
                          present);
    const auto ended = [marker](bool ranToEnd) {
        if (ranToEnd || !g_quitting) removeTakeMarker(marker);
    };
    if (importFilesWithUndo(*commandManager_, ImportManager::getInstance(), present, "Action_AddAudioFiles", ended) == 0) {
        removeTakeMarker(marker);
        alertImportRefused();
    }
}

void CLXApp::resumeUnfinishedImports() {
    if (!importsOpen_) return;
    const std::string folder = importMarkerFolder(getApplicationDataFolder());
    auto& playlists = PlaylistManager::getInstance();
    std::vector<std::string> resumed;
    for (const UnfinishedImport& left : findUnfinishedImports(folder)) {
        std::vector<std::string> present = left.paths;
        takeMissingPaths(present);  // what has gone since cannot be imported; it is not said again
        if (present.empty()) {
            removeTakeMarker(left.marker);
            continue;
        }
        // Into the playlist it was going into (the library when that is gone):
        // the songs it had written are known and taken as they are, so it
        // goes on where it stopped.
        LumivexPlaylist* library = playlists.getLibraryPlaylist();
        const std::string target =
            left.target.empty() || playlists.findPlaylist(left.target) == nullptr
                ? (library != nullptr ? library->getTableName() : std::string())
                : left.target;
        const std::string marker = markImportStarted(folder, left.target, present);
        ImportHooks hooks;
        hooks.finished = [marker](bool ranToEnd) {
            if (ranToEnd || !g_quitting) removeTakeMarker(marker);
        };
        if (ImportManager::getInstance().importFilesInto(target, present, std::move(hooks)) == 0) {
            removeTakeMarker(marker);
            continue;  // the old marker stays for a later start
        }
        removeTakeMarker(left.marker);
        resumed.insert(resumed.end(), present.begin(), present.end());
    }
    alertImportsResumed(resumed);
}

void CLXApp::openSongLibrary() {
    commandManager_ = std::make_unique<CommandManager>();
    auto& playlists = PlaylistManager::getInstance();
    libraryOpen_ = playlists.openDatabases();
    // A library that can only be read, or whose overview store (kept by the
    // import manager) cannot be made, is shown but not saved: the page is
    // told once it can show alerts, and nothing is imported.
    ImportManager* imports =
        libraryOpen_ && !playlists.isReadOnly() ? ImportManager::getInstanceIfAvailable() : nullptr;
    // What an import left out, and a library that refused its songs, reach the page.
    if (imports) imports->setReportListener([](const ImportReport& report) {
        postToMessageThread([report] {
            auto* app = dynamic_cast<CLXApp*>(juce::JUCEApplication::getInstance());
            if (app == nullptr) return;
            const auto refused = refusedFilesToReport(report.refusedFiles, app->namedImportPaths_);
            alertRefusedFiles(refused);
            if (report.libraryWriteFailed) alertLibraryNotWritable(getApplicationDataFolder());
            // An import the user asked for that added nothing says why, even
            // when no file was refused (an empty folder, an unreadable disc
            // or iTunes library, songs already there).
            else if (report.songsWritten == 0 && !report.stopped && refused.empty() &&
                     (!app->namedImportPaths_.empty() || !report.emptySources.empty()))
                alertNothingAdded(report.emptySources);
            // Files the library held already: nothing new, and the page hears so.
            else if (report.songsWritten > 0 && report.songsKnown == report.songsWritten && !report.stopped &&
                     refused.empty() && !app->namedImportPaths_.empty())
                alertRefused("Common_WarningDialogTitle", "Import_SongsKnown");
            app->namedImportPaths_.clear();
        });
    });
    library_ = std::make_unique<LibraryCatalogue>(playlists);
    // Imports and the overview jobs an earlier run left unfinished; without
    // the library there is nothing to import into.
    if (imports) {
        try {
            imports->startResumeJob();
            importsOpen_ = true;
        } catch (const std::exception& e) {
            juce::Logger::writeToLog(juce::String("The library's analysis store could not be opened: ") + e.what());
        }
    }
    // The song list: its work runs on the message thread with the library.
    SongListParameters::Hooks hooks;
    hooks.post = postToMessageThread;
    hooks.currentSong = [this]() -> std::pair<LumivexPlaylist*, uint64_t> {
        if (!host_ || !library_) return {nullptr, 0};
        return {library_->playlistOf(host_->getCurrentPlaylist()),
                static_cast<uint64_t>(std::max<int64_t>(host_->getCurrentSongKey(), 0))};
    };
    // The host plays in the order the song list shows.
    hooks.playOrderChanged = [this](LumivexPlaylist* shown, bool reshuffle) {
        if (host_ && library_) host_->shownOrderChanged(library_->numberOf(shown), reshuffle);
    };
    CommandManager::TextLookup lookup;
    if (auto* strings = CZRTSingleton<CZRTResource>::peekInstance())
        lookup = [strings](const juce::String& key) { return strings->getString(key); };
    songList_ = std::make_unique<SongListParameters>(LXParameterManager::getInstance(), *commandManager_, lookup,
                                                     std::move(hooks));
    playlists.songListNotifier().setFunction([this] {
        if (songList_) songList_->refreshAfterContentChange();
    });
    // An edited song can leave or join the shown search, or move in its
    // sort: the count is checked as well as the rows.
    playlists.songRowsNotifier().setFunction([this] {
        if (songList_) songList_->refreshAfterContentChange();
        if (songInfo_) songInfo_->refresh();
    });
    for (int group = 0; group < 2; ++group) {
        playlists.playlistCountNotifier(group).setFunction([this, group] {
            if (!songList_) return;
            if (group == 0) songList_->updateNumOfSongList();
            else songList_->updateNumOfDiskPlayList();
        });
        playlists.playlistNamesNotifier(group).setFunction([this, group] {
            if (!songList_) return;
            if (group == 0) songList_->refreshPlaylists();
            else songList_->refreshDiskPlaylists();
        });
    }
}

void CLXApp::removeStaleExportPartials() {
    // The folders exports may have written to, as the settings name them.
    FileExportParameter stored;
    stored.loadFromRegistry();
    std::vector<std::string> folders = stored.copyList();
    folders.push_back(stored.getSelectedText(FileExportParameter::kOutputPath));
    folders.push_back(FileExportParameter::musicFolder());
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& folder : folders)
        if (!folder.empty()) removeStalePartialOutputs(folder);
}

namespace {

// The largest header a take starts with (a BWF file's is 0.6 KiB), less
// than the first block of sound any take writes.
constexpr std::uintmax_t kTakeHeaderBytes = 1024;

// A take whose file says it holds no frames, or one no reader opens (a WAV
// file's empty data chunk is refused) that is no larger than its header.
bool takeHoldsNoSound(const std::string& take) {
    std::unique_ptr<CAudioFileReadBase> reader(CimaroFileUtil::CreateAudioFileReadObject(take.c_str()));
    if (reader != nullptr) return reader->GetLength() == 0;
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(take, error);
    return !error && bytes <= kTakeHeaderBytes;
}

}  // namespace

void CLXApp::recoverUnfinishedTakes() {
    // Without a library that keeps its songs the markers wait for a later start.
    if (!importsOpen_) return;
    std::vector<std::string> takes, markers;
    for (const UnfinishedTake& take : findUnfinishedTakes(takeMarkerFolder(getApplicationDataFolder()))) {
        // A take whose file never came to be (or is no file of ours) is nothing to recover.
        struct stat st {};
        if (::lstat(take.take.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
            removeTakeMarker(take.marker);
            continue;
        }
        // Its header still says how much was recorded when the take began (or
        // at the last refresh): it is made to say what reached the disk. A
        // file the repair refuses is imported as it is, and the import says
        // whether it can be read.
        if (audiofile::RepairUnfinishedRecording(take.take.c_str()) == audiofile::RecordingRepair::refused)
            juce::Logger::writeToLog("An interrupted take could not be repaired: " + juce::String::fromUTF8(take.take.c_str()));
        // A take that ended before any sound reached its file (killed within
        // its first block, paused) is a header alone: nothing was recorded,
        // and it goes with its marker rather than become a damaged song.
        if (takeHoldsNoSound(take.take)) {
            (void)deleteFile(take.take);
            removeTakeMarker(take.marker);
            continue;
        }
        takes.push_back(take.take);
        markers.push_back(take.marker);
    }
    if (takes.empty()) return;
    // Each becomes a song of the "Recording" playlist, as a take ended by
    // Rec does, whichever playlist is shown (at this point of the start the
    // library; the page's last playlist is chosen later).
    std::string target;
    auto& playlists = PlaylistManager::getInstance();
    LumivexPlaylist* recording = playlists.findPlaylist(kRecordingPlaylistName);
    if (recording == nullptr)
        if (PlaylistGroup* group = playlists.getLibraryGroup()) recording = group->createPlaylist(kRecordingPlaylistName);
    if (recording != nullptr) target = recording->getTableName();
    // One import a take, so that each marker goes exactly when its take is
    // done (see takeImportHooks). The alert names the takes that became
    // songs, once the last of these imports has ended.
    struct Recovery {
        std::mutex lock;
        size_t importsLeft = 0;
        std::vector<std::string> added;
    };
    auto recovery = std::make_shared<Recovery>();
    recovery->importsLeft = takes.size();
    const auto importEnded = [](Recovery& r, const std::string* added) {
        std::lock_guard guard(r.lock);
        if (added) r.added.push_back(*added);
        if (--r.importsLeft == 0 && !r.added.empty())
            postToMessageThread([takes = r.added] { alertTakesRecovered(takes); });
    };
    for (size_t i = 0; i < takes.size(); ++i) {
        ImportHooks hooks = takeImportHooks(markers[i], [recovery, importEnded, take = takes[i]](
                                                            bool, const std::vector<uint64_t>& ids) {
            importEnded(*recovery, ids.empty() ? nullptr : &take);
        });
        if (ImportManager::getInstance().importFilesInto(target, {takes[i]}, std::move(hooks)) == 0) {
            juce::Logger::writeToLog("An interrupted take could not be added to the library now; the next start tries "
                                     "again: " + juce::String::fromUTF8(takes[i].c_str()));
            importEnded(*recovery, nullptr);
        }
    }
}

void CLXApp::closeSongLibrary() {
    // The undo history holds actions that reach the library: it goes first.
    if (commandManager_) commandManager_->clearUndoHistory();
    // Then the jobs that write to it.
    ImportManager::deleteInstance();
    importsOpen_ = false;
    auto& playlists = PlaylistManager::getInstance();
    playlists.songListNotifier().setFunction({});
    playlists.songRowsNotifier().setFunction({});
    for (int group = 0; group < 2; ++group) {
        playlists.playlistCountNotifier(group).setFunction({});
        playlists.playlistNamesNotifier(group).setFunction({});
    }
    songList_.reset();
    PlaylistManager::deleteInstance();
    library_.reset();
    commandManager_.reset();
}

void CLXApp::attachCommands() {
    auto& registry = LXParameterManager::getInstance();
    libraryBridge_ = std::make_unique<LibraryHostBridge>(
        *host_, *library_,
        [this] {
            if (commandManager_) commandManager_->clearUndoHistory();
        },
        [this] {
            if (songInfo_) songInfo_->refresh();
            if (layers_) layers_->currentSongEdited();
        });
    PlaylistManager::getInstance().setHost(libraryBridge_.get());
    setPlayerPlace(libraryBridge_.get());
    CommandManager::TextLookup lookup;
    if (auto* strings = CZRTSingleton<CZRTResource>::peekInstance())
        lookup = [strings](const juce::String& key) { return strings->getString(key); };
    // No song list selection yet: the commands that need one stay disabled.
    const auto selection = [this] { return songList_ ? songList_->selectedSongIds() : std::set<uint64_t>{}; };
    host_->setSongSelectionQuery([this] { return songList_ && !songList_->selectedSongIds().empty(); });
    hostCommands_ = std::make_unique<HostCommands>(
        *host_, *library_, *commandManager_, registry, lookup,
        HostCommands::SongList{selection, [this] { return songList_ && songList_->canCombine(); },
                               [this] { return songList_ && songList_->canChannelLink(); }});
    hostCommands_->onQuitSafely = [this] {
        if (!exportDialogs_) {
            ProcessControlParameter::replyQuit();
            return;
        }
        // While its question waits, a Ctrl-C is the answer that quits.
        const bool nested = std::exchange(quitQuestionOpen_, true);
        exportDialogs_->quitSafely();
        quitQuestionOpen_ = nested;
    };
    actionManager_ = std::make_unique<ActionManager>(*commandManager_, *hostCommands_, registry, lookup);
    CLXHostLayerAdapter::Hooks layerHooks;
    layerHooks.isExporting = [this] { return exportManager_ && exportManager_->isSessionRunning(); };
    layerHooks.sessionSampleRate = [this]() -> std::optional<double> {
        ExportSession* session = exportManager_ ? exportManager_->getCurrentSession() : nullptr;
        if (session == nullptr || !session->isRunning() || session->getOutputSampleRate() <= 0) return std::nullopt;
        return static_cast<double>(session->getOutputSampleRate());
    };
    layerHooks.invokeCommand = [this](int commandId) {
        if (commandManager_) commandManager_->invokeDirectly(commandId, true);
    };
    layerHooks.combinePossible = [this] { return songList_ && songList_->canCombine(); };
    layerHooks.channelLinkPossible = [this] { return songList_ && songList_->canChannelLink(); };
    layerHooks.currentRow = [this]() -> std::optional<LumivexPlaylistRecord> {
        LumivexPlaylist* playlist = library_ ? library_->playlistOf(host_->getCurrentPlaylist()) : nullptr;
        LumivexPlaylistRecord row;
        const int64_t key = host_->getCurrentSongKey();
        if (playlist == nullptr || key <= 0 || !playlist->selectById(row, static_cast<uint64_t>(key))) return std::nullopt;
        return row;
    };
    layerAdapter_ = std::make_unique<CLXHostLayerAdapter>(*host_, *device_, std::move(layerHooks));
    CLXMainWindow::Hooks windowHooks{[this] { return host_->getPlayerStatus(); }, {}, {}};
    windowHooks.layerHost = layerAdapter_.get();
    windowHooks.releaseFastWind = [this] { hostCommands_->releaseFastWind(); };
    windowHooks.isExporting = [this] { return exportManager_ && exportManager_->isSessionRunning(); };
    mainWindow_ = std::make_unique<CLXMainWindow>(*commandManager_, *actionManager_, std::move(windowHooks));
    host_->addListener(mainWindow_.get());

    editWiring_ = std::make_unique<EditWiring>(EditWiring::Context{
        registry, *host_, *device_, *library_, *commandManager_, *hostCommands_, *songList_, dialogManager_.get(), lookup,
        postToMessageThread, wideToUtf8(CZRTSingleton<CLXPreferences>::peekInstance()->getString("VirtualDiscDrive", u""))});
    hostParameters_->setExportCheck([this] { return exportManager_ && exportManager_->isSessionRunning(); });
    MenuHooks hooks;
    hooks.post = postToMessageThread;
    hooks.postMerged = postToMessageThreadMerged;
    hooks.selection = selection;
    hooks.selectAllSongs = [this] { songList_->selectAll(); };
    hooks.invertSongSelection = [this] { songList_->invertSelection(); };
    hooks.removeSelectedSongs = [this] { songList_->removeSelectedSongs(); };
    hooks.cropSelectedSongs = [this] { songList_->cropSelectedSongs(); };
    hooks.nextMark = [this] { host_->goToNextMark(); };
    hooks.previousMark = [this] { host_->goToPreviousMark(); };
    hooks.hasCurrentSong = [this] { return host_->getCurrentSongKey() != 0; };
    hooks.changeSong = [this](bool forward) { host_->changeSong(forward, false, 0); };
    hooks.transportBusy = [this] { return host_->isTransportBusy(); };
    hooks.checkForUpdates = [] { launchSoftwareUpdater(true); };
    hooks.openLink = openHelpLink;
    // The window never takes keys itself (it is never shown): the page's go
    // through it as a shown window's would.
    hooks.keyPressed = [this](const juce::KeyPress& key) { return mainWindow_ && mainWindow_->handlePageKey(key); };
    hooks.refreshLevelMeterMenu = [this] {
        if (settingsWindows_) settingsWindows_->levelMeter().refreshMenuList();
    };
    editWiring_->fillMenuHooks(hooks);
    menus_ = std::make_unique<MenuParameters>(registry, *commandManager_, lookup, std::move(hooks));

    SongInformationParameters::Hooks info;
    info.post = postToMessageThread;
    info.currentSong = [this]() -> std::pair<LumivexPlaylist*, uint64_t> {
        return {libraryBridge_->getCurrentPlaylist(), libraryBridge_->getCurrentSongRowId()};
    };
    info.editsBlocked = [this] { return host_->isTransportBusy() || host_->isInputMonitoring(); };
    info.recording = [this] { return recordingInformation(); };
    info.showArtwork = [](const std::string& path) {
        loadArtworkImage(std::string(kSongInformationArtworkPath), path);
    };
    // The song's overview is assembled from the overviews the library made of its files.
    info.overviewFiles = [](const std::string& path) {
        std::vector<std::string> files;
        if (auto* imports = ImportManager::peekInstance()) imports->waveforms().collectWaveformFiles(path, files);
        return files;
    };
    info.publishWaveform = [](int channel, const std::vector<char>& bytes) {
        WebExFileProc::getInstance().putDataFile(std::string(kWaveformChannelPaths[channel == 2 ? 1 : 0]), bytes);
    };
    songInfo_ = std::make_unique<SongInformationParameters>(registry, *commandManager_, lookup, std::move(info));
    // A song chosen before the overviews of its files were made shows them once they are.
    if (auto* imports = ImportManager::peekInstance()) host_->setWaveformRepository(&imports->waveforms());
    host_->setWaveformsReadyListener([this] {
        if (songInfo_) songInfo_->refreshWaveform();
    });

    // The main window's layers follow the host, the device and the sessions.
    layers_ = std::make_unique<HostLayers>(*host_, *device_, mainWindow_->getMainComponent(), *layerAdapter_);
    layers_->meters().commands = commandManager_.get();
}

void CLXApp::attachSettingsWindows() {
    auto& registry = LXParameterManager::getInstance();
    auto* strings = CZRTSingleton<CZRTResource>::peekInstance();
    CommandManager::TextLookup commandLookup;
    TextLookup lookup;
    if (strings) {
        commandLookup = [strings](const juce::String& key) { return strings->getString(key); };
        lookup = localisedTextLookup(*strings);
    }
    DiscBurnWindowBackend::Hooks disc;
    // The window opens on the song sources the program shows now.
    disc.refreshSourceChoices = [this] {
        std::lock_guard lock(exportHolder_->lock());
        exportHolder_->common().refreshFirstItemList();
    };
    disc.setAlbumInfoFromSongs = [this](bool fromSelection) {
        std::lock_guard lock(exportHolder_->lock());
        if (auto* set = exportHolder_->getDiscBurnParameter()) set->setAlbumInfoFromSongs(fromSelection);
    };
    disc.gapWarningHidden = [this] {
        std::lock_guard lock(exportHolder_->lock());
        auto* set = exportHolder_->getDiscBurnParameter();
        return set != nullptr && !set->shouldShowGapWarning();
    };
    // The jobs of the window's buttons, the warning about an audio CD's gaps
    // and the drive polling are the holder's.
    disc.startPolling = [this] { exportHolder_->startDiscPolling(); };
    disc.stopPolling = [this] { exportHolder_->stopDiscPolling(false); };
    disc.gapWarning = [this] { exportHolder_->requestGapWarning(); };
    disc.burn = [this] { exportHolder_->requestDiscBurn(); };
    disc.erase = [this] { exportHolder_->requestDiscErase(); };
    discBurnBackend_ =
        std::make_unique<DiscBurnWindowBackend>(*exportManager_->getDiscBurnProxy(), *exportHolder_, std::move(disc));
    exportHolder_->setDiscBurnBackend(discBurnBackend_.get());
    SettingsWindows::Context context{registry, *host_, *device_, *CZRTSingleton<CLXPreferences>::peekInstance(),
                                     *exportHolder_, *commandManager_, lookup, commandLookup};
    context.discBurner = discBurnBackend_.get();
    context.post = postToMessageThread;
    context.selectedRowIds = [this] {
        std::vector<uint64_t> ids;
        if (songList_) ids.assign(songList_->selectedSongIds().begin(), songList_->selectedSongIds().end());
        return ids;
    };
    context.shownPlaylist = [this] { return songList_ ? songList_->getCurrentPlaylist() : nullptr; };
    context.currentSongFilePhonoEq = [this]() -> uint8_t {
        auto* playlist = libraryBridge_ ? libraryBridge_->getCurrentPlaylist() : nullptr;
        LumivexPlaylistRecord row;
        if (playlist == nullptr || !playlist->selectById(row, libraryBridge_->getCurrentSongRowId())) return 0;
        return row.FilePhonoEQType;
    };
    context.refreshSongInformation = [this] {
        if (songInfo_) songInfo_->refresh();
    };
    context.showWarning = [](const std::string& title, const std::string& message) {
        DialogManager::showWarning(juce::String::fromUTF8(title.c_str()), juce::String::fromUTF8(message.c_str()));
    };
    context.showInfoEditorArtwork = [](const std::string& path) {
        loadArtworkImage(std::string(kInfoEditorArtworkPath), path);
    };
    context.launchSilentUpdateCheck = [] { launchSoftwareUpdater(false); };
    settingsWindows_ = std::make_unique<SettingsWindows>(std::move(context));
    // Every change of an export setting the disc-burn window shows (the song
    // source and the album texts it refills, a disc type's write speed, the
    // options the export window shares) is shown there at once; so is every
    // change of a recording setting in the recording-settings window (a new
    // file type or rate changes the bit depths it offers).
    exportHolder_->addRefresher([this](std::string_view name) {
        return settingsWindows_ && settingsWindows_->discBurnWindow().refreshOptions(name);
    });
    exportHolder_->addRefresher([this](std::string_view name) {
        return settingsWindows_ && settingsWindows_->recordingSettings().refreshChoiceList(name);
    });
}

void CLXApp::initialiseAllParameterValues() {
    settingsWindows_->levelMeter().initialiseValues();
    settingsWindows_->preferences().refreshTempFolders();
    menus_->initialiseViewValues(host_->getPeakHoldMs(), host_->getClipHoldMs());
    songInfo_->refresh();
    hostParameters_->initialiseValues();
    settingsWindows_->rateDisplay().refreshSampleRates();
    editWiring_->marks().updateMarkList();
    exportWindow_->updateQualityChoices();
    settingsWindows_->discBurnWindow().refreshWindow();
    menus_->initialiseShortcutKeys();
    settingsWindows_->recordingSettings().initialiseValues();
    menus_->refreshAllMenus();
}

struct CLXApp::NormalizeHost final : NormalizeSession::Host {
    explicit NormalizeHost(CLXApp& app) : app_(app) {}
    void stopPlayback() override {
        // The host belongs to the message thread.
        juce::MessageManager::callAsync([] {
            if (auto* app = dynamic_cast<CLXApp*>(juce::JUCEApplication::getInstance()); app && app->host_)
                app->host_->stop();
        });
    }
    double deviceSampleRate() override { return app_.device_ ? app_.device_->getCurrentSampleRate() : 0.0; }
    bool applyNormalizedGain(LumivexPlaylist* table, uint64_t rowId, float gainDb) override {
        return app_.hostCommands_ && app_.hostCommands_->setNormalizedGain(table, rowId, gainDb);
    }

private:
    CLXApp& app_;
};

// The progress window of the browser shows the running session: its title,
// its messages and percentage, and a Cancel button that cancels it. Every
// call comes on the message thread (the manager relays them there).
struct CLXApp::ExportProgress final : ExportSessionListener {
    ExportProgress(LXParameterManager& registry, ExportManager& manager, ExportTextLookup lookup)
        : manager_(manager), lookup_(std::move(lookup)), dialog_(registry, [&manager] {
              ExportSession* session = manager.getCurrentSession();
              if (session == nullptr || !session->isRunning()) return false;
              session->cancel();
              return true;
          }) {
        manager_.addListener(this);
    }
    void detach() { manager_.removeListener(this); }

    void sessionStarting(ExportSession& session) override {
        if (dialog_.progress) dialog_.progress->setValue(ParameterValue::fromFloat(0.0f));
        setParameterStringValue(dialog_, "");
        // An erase cannot be stopped once it runs: it offers no Cancel.
        dialog_.setButtons(kindOf(session) == CLXLayerRight::discErase ? 0 : 1);
        dialog_.show(text(session.getTitleKey()));
        if (host) host->exportSessionStarted(kindOf(session) == CLXLayerRight::discErase);
    }
    void progressReported(ExportSession&, double percent, const char* key, const ExportArguments& arguments) override {
        // A burn that is cancelling can be cancelled no further.
        if (key != nullptr && std::string_view(key) == "DiscBurn_Cancelling") dialog_.setButtons(0);
        if (dialog_.progress) dialog_.progress->setValue(ParameterValue::fromFloat(static_cast<float>(percent / 100.0)));
        if (key == nullptr) return;
        std::string message = text(key);
        if (const auto at = message.find("%1"); at != std::string::npos)
            message.replace(at, 2, arguments.empty() ? std::string() : arguments.front());
        setParameterStringValue(dialog_, message);
    }
    void sessionFinished(ExportSession& session, bool) override {
        if (dialog_.showWindow) dialog_.showWindow->setValue(ParameterValue::fromInt(0));
        if (layers) layers->sessionFinished(kindOf(session));
        if (host) host->exportSessionEnded(kindOf(session) == CLXLayerRight::discErase);
    }
    void sessionStarted(ExportSession& session) override {
        if (layers) layers->sessionStarting(kindOf(session));
    }
    // The layers of the main window (message thread), when they exist.
    HostLayers* layers = nullptr;
    CLXHost* host = nullptr;

private:
    std::string text(const char* key) const { return lookup_ ? lookup_(key) : std::string(key); }
    static int kindOf(const ExportSession& session) {
        const std::string_view key = session.getTitleKey();
        if (key == ExportSession::kDiscBurnTitle) return CLXLayerRight::discBurn;
        if (key == ExportSession::kDiscEraseTitle) return CLXLayerRight::discErase;
        if (key == ExportSession::kNormalizeTitle) return CLXLayerRight::normalise;
        return CLXLayerRight::fileExport;
    }

    ExportManager& manager_;
    ExportTextLookup lookup_;
    ExportProgressDialog dialog_;
};

void CLXApp::attachExports() {
    auto& registry = LXParameterManager::getInstance();
    auto* strings = CZRTSingleton<CZRTResource>::peekInstance();
    ExportTextLookup lookup;
    if (strings != nullptr)
        lookup = [](std::string_view key) { return textOrKey(juce::String(std::string(key))).toStdString(); };
    // Source 0 needs a current song; source 1 a playlist with songs that is not the library.
    CommonExportParameter::SourceCheck sources = [this](int source) {
        if (source == 0) return host_ && host_->getCurrentSongKey() > 0;
        auto& playlists = PlaylistManager::getInstance();
        LumivexPlaylist* playlist = playlists.getCurrentPlaylist();
        if (playlist == nullptr || playlist == playlists.getLibraryPlaylist()) return false;
        std::vector<LumivexPlaylistRecord> first;
        playlist->selectPage(first, 1, 0);
        return !first.empty();
    };
    // The burner owner reads the preference "VirtualDiscDrive" once, here.
    exportManager_ = std::make_unique<ExportManager>(
        std::make_shared<CAudioDiscBurnProxy>(u"Lumivex", makeDiscDrivesFromPreferences()));
    exportProgress_ = std::make_unique<ExportProgress>(registry, *exportManager_, lookup);
    exportProgress_->layers = layers_.get();
    exportProgress_->host = host_.get();
    host_->setExportManager(exportManager_.get());
    exportDialogs_ = std::make_unique<ExportSessionDialogs>(*exportManager_, makeExportDialogHooks());
    exportSongs_ = std::make_unique<PlaylistManagerSongSource>(PlaylistManager::getInstance());
    // Gains a normalised export or burn measured are kept as one undoable step.
    exportSongs_->gainApplier = [this](LumivexPlaylist* table, const std::vector<uint64_t>& ids,
                                       const std::vector<float>& gains) {
        return hostCommands_ && hostCommands_->applyNormalizedGains(table, ids, gains);
    };
    // The disc-burn set's drives are those of the manager's burner owner.
    exportHolder_ = std::make_unique<ExportParameterHolder>(*exportManager_, *exportSongs_, lookup, sources, nullptr,
                                                            [] { return PlaylistManager::getInstance().isDiscGroupCurrent(); });
    exportHolder_->refused = [](const char* title, const std::string& key) { alertRefused(title, key.c_str()); };
    // "Burn another disc?" as the sessions' other questions are asked.
    exportHolder_->confirm = [ask = makeExportDialogHooks().confirm](int icon, const std::string& title,
                                                                      const std::string& message, const std::string& ok,
                                                                      const std::string& cancel) {
        return ask(icon, title, message, ok, cancel, {});
    };
    exportHolder_->missingFolder = [](const std::string& folder, std::function<void(bool)> answered) {
        // The question waits for its answer: on the message thread, never on the one applying the page's writes.
        postToMessageThread([folder, answered = std::move(answered)] {
            auto* app = dynamic_cast<CLXApp*>(juce::JUCEApplication::getInstance());
            if (app == nullptr || !app->exportWindow_) return;
            const bool made = askToCreateExportFolder(folder);
            if (!app->exportWindow_) return;
            if (!made) {  // the page shows the folder that stays
                std::lock_guard lock(app->exportHolder_->lock());
                app->exportHolder_->file().refreshFolderBinding();
            }
            answered(made);
        });
    };
    exportWindow_ = std::make_unique<ExportWindowParameter>(registry, *exportHolder_);
    exportWindow_->registerParameters();
    normalizeHost_ = std::make_unique<NormalizeHost>(*this);
    hostCommands_->onNormalizeSong = [this](LumivexPlaylist* playlist, uint64_t rowId) {
        return normalizeSong(playlist, rowId);
    };
}

bool CLXApp::normalizeSong(LumivexPlaylist* playlist, uint64_t rowId) {
    if (!exportManager_ || exportManager_->isSessionRunning()) return false;
    std::unique_ptr<ExportSession> session = std::make_unique<NormalizeSession>(*normalizeHost_, playlist, rowId);
    return exportManager_->startSession(session);
}

void CLXApp::detachExports() {
    // A running session is cancelled and waited for before what it uses goes.
    if (hostCommands_) hostCommands_->onNormalizeSong = nullptr;
    // The settings windows read the holder's option sets.
    settingsWindows_.reset();
    // Nothing starts while the running session ends, and no polling reads the drive.
    if (exportHolder_) exportHolder_->shutDown();
    discBurnBackend_.reset();  // stops its drive polling
    exportWindow_.reset();
    if (exportProgress_) exportProgress_->detach();
    exportDialogs_.reset();
    if (host_) host_->setExportManager(nullptr);
    exportManager_.reset();  // cancels a running session and waits for its end
    exportProgress_.reset();
    // What a running burn read its songs from and converted them with.
    exportHolder_.reset();
    exportSongs_.reset();
    normalizeHost_.reset();
}

void CLXApp::detachCommands() {
    if (host_) {
        host_->setWaveformsReadyListener({});
        host_->setWaveformRepository(nullptr);
    }
    editWiring_.reset();
    settingsWindows_.reset();
    layers_.reset();
    if (host_ && mainWindow_) host_->removeListener(mainWindow_.get());
    mainWindow_.reset();
    layerAdapter_.reset();
    if (commandManager_) {
        commandManager_->setFirstCommandTarget(nullptr);
        commandManager_->clearUndoHistory();
    }
    songInfo_.reset();
    menus_.reset();
    actionManager_.reset();
    hostCommands_.reset();
    setPlayerPlace(nullptr);
    PlaylistManager::getInstance().setHost(nullptr);
    libraryBridge_.reset();
}

void CLXApp::importDroppedFiles(const std::vector<std::string>& paths) {
    if (!importsOpen_) {
        alertLibraryNotWritable(getApplicationDataFolder());  // nothing can be added to it
        return;
    }
    if (host_ && (host_->isTransportBusy() || host_->isInputMonitoring())) return;
    importFiles(paths);
}

void CLXApp::anotherInstanceStarted(const juce::String& commandLine) {
    processCommandLine(commandLine.toStdString());
}

void CLXApp::systemRequestedQuit() {
    // A running export, burn, erase or normalisation is the user's to end:
    // the page asks whether to cancel it and quit, and the terminal says so.
    // Asked again while that question waits (a second Ctrl-C), the program
    // quits: the session is cancelled before the waits below the question
    // (an alert it was telling) give up and let it go on. A session whose
    // work is over (it only tells its outcome) is not in progress.
    if (quitQuestionOpen_) {
        if (exportDialogs_) exportDialogs_->cancelForQuit();
        quit();
        return;
    }
    if (exportManager_ && exportManager_->isSessionWorking() && hostCommands_) {
        const int kind = exportManager_->getRunningSessionKind();
        const char* what = kind == 2   ? "a disc burn"
                           : kind == 3 ? "a disc erase"
                           : kind == 4 ? "a normalisation"
                                       : "an export";
        if (kind == 3) {
            // An erase cannot be stopped: the program quits once it has ended.
            std::cout << "Lumivex: " << what << " is running and cannot be stopped; Lumivex quits when it has ended"
                      << std::endl;
            if (exportDialogs_) exportDialogs_->quitAfterSession();
            if (!exportManager_->isSessionRunning()) quit();  // it ended meanwhile
            return;
        }
        const bool pageOpen = WebSocketRequestHandler::openConnectionCount() > 0;
        std::cout << "Lumivex: " << what << " is running; "
                  << (pageOpen ? "the page asks whether to cancel it and quit"
                               : "it goes on until a page answers whether to cancel it and quit")
                  << "; Ctrl-C again cancels it and quits" << std::endl;
        hostCommands_->quitSafely();
        return;
    }
    quit();
}

void CLXApp::lastPageClosed() {
    // Work in progress is never dropped for a closed page: the program goes
    // on until the session ends, and a question stays open for a page that
    // comes back (whose own closing quits later). With nothing in progress,
    // an open alert (a finished session's last words too) is only the
    // page's: it goes with the program.
    const bool working = exportManager_ && exportManager_->isSessionWorking();
    if (working && exportDialogs_) exportDialogs_->quitWhenSessionEnds();
    if (working) return;
    quit();
}

void CLXApp::postCommand(int commandId) {
    juce::MessageManager::callAsync([commandId] {
        auto* app = dynamic_cast<CLXApp*>(juce::JUCEApplication::getInstance());
        if (!app) return;
        if (commandId == kQuitCommand) app->quit();
        else if (commandId == kQuitSafelyCommand && app->hostCommands_) app->hostCommands_->quitSafely();
        else if (commandId == kQuitSafelyCommand) ProcessControlParameter::replyQuit();
    });
}

void CLXApp::timerCallback(int timerId) {
    if (timerId == kHostTimer) {
        if (!host_) return;
        host_->timerCallback();
        if (recording_) recording_->tick();
        if (layers_) layers_->refresh();
        if (editWiring_) editWiring_->tick();
        const std::pair<int, int64_t> song{host_->getCurrentPlaylist(), host_->getCurrentSongKey()};
        if (songInfo_ && song != shownSong_) {
            shownSong_ = song;
            songInfo_->refresh();
        }
        if (songList_ && exportHolder_) {
            auto* count = LXParameterManager::getInstance().getParameter(ParameterName::SongListControl::NumOfSong);
            const std::tuple<int64_t, const void*, bool, int32_t> source{
                host_->getCurrentSongKey(), songList_->getCurrentPlaylist(), songList_->isDiskPlayListSelected(),
                count != nullptr ? count->getValue().asInt() : 0};
            if (source != shownSource_) {
                shownSource_ = source;
                exportHolder_->songSourceChanged();
            }
        }
        return;
    }
    if (timerId == kRecentPlaylistTimer && WebSocketRequestHandler::areSortParametersRegistered()) {
        stopTimer(kRecentPlaylistTimer);
        auto* group = PlaylistManager::getInstance().getLibraryGroup();
        const int playlists = group != nullptr ? group->getNumPlaylists() : 1;
        if (songList_) songList_->updateNumOfSongList();
        int recent = CZRTSingleton<CLXPreferences>::peekInstance()->getDword("RecentLXPlayListKey", 0);
        if (recent < 0 || recent >= playlists) recent = 0;
        if (recentPlaylist_) recentPlaylist_->restore(recent);
    }
}

void CLXApp::shutdown() {
    if (!holdsPreferences_) return;  // a second start that handed over its command line
    g_quitting = true;  // imports stopped from here on go on at the next start
    // A quit always ends the program: should a thread (an import in a file
    // that never ends, a device) hold up the steps below, it ends anyway,
    // its runtime files removed.
    platform::endProcessAfter(std::chrono::milliseconds(4500), 0, removeRuntimeFilesNow);
    // The message loop runs no more queued work: no client's writes wait for
    // it, so the server's readers are not held up in the write queue.
    ParameterJobManager::getInstance().setHeldRule({});
    stopTimer(kRecentPlaylistTimer);
    stopTimer(kHostTimer);
    recentPlaylist_.reset();
    WebSocketRequestHandler::setQuitHook(nullptr);
    lastCloseGrace_.reset();
    ProcessControlParameter::stopQuitTimer();
    auto* preferences = CZRTSingleton<CLXPreferences>::peekInstance();
    // 4. The host saves its settings before anything below waits on a
    // thread: a quit that the forced end cuts short still keeps them.
    const auto saveHostSettings = [this, preferences] {
        if (!host_) return;
        host_->saveSettings(*preferences);
        host_->saveRecentPlaylistKey(*preferences);
    };
    saveHostSettings();
    // 1., 2. The server stops.
    webEditServer_.reset();
    // The page's last writes are applied and kept too; one that is held up
    // (by a thread that waits for this one) is not waited for long.
    if (ParameterJobManager::getInstance().waitUntilIdle(std::chrono::seconds(1))) saveHostSettings();
    // Imports and analysis end before the host and the library they report to.
    if (auto* imports = ImportManager::peekInstance()) imports->shutdown();
    // The host goes with its transports.
    detachRecording();  // a take still open is finished
    hostParameters_.reset();
    detachExports();
    detachCommands();
    host_.reset();
    // 8. The run ended normally.
    preferences->setDword("AppHasNormallyQuit", 1);
    // 11. The device, unless the quit handshake closed it already.
    if (device_ && !device_->isShutDown()) {
        device_->saveSettings(*preferences);
        device_->shutdown();
    }
    device_.reset();
    ProcessControlParameter::setHooks({});
    // Waiting alerts give up; the start folders are stored.
    dialogManager_.reset();
    // 13. Every named parameter; the write queue stops first.
    ParameterJobManager::deleteInstance();
    // What the clients' writes left for the message loop goes with it.
    MessageThreadQueue::getInstance().discardAll();
    closeSongLibrary();
    LXParameterManager::deleteInstance();
    // 14. The look and feel (no window is left that uses it).
    if (holdsLookAndFeel_) CLXLookAndFeel::release();
    holdsLookAndFeel_ = false;
    // 15., 16.
    CLXPreferences::release();
    holdsPreferences_ = false;
    strings_.reset();
    instanceChannel_.reset();
    redirectPages_.reset();
    // Gone: a socket of the same name may be the next instance's by now.
    keepRuntimeFilesForForcedEnd({}, {});
    CAudioCDRead::SetCdTextSourceFactory({});
    cappedLog_.reset();
}

}  // namespace Lumivex
