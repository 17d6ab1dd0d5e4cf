/*
 * Joins the song list, the mark and edit parameters and the disc loader to the host, the commands
 * and the menus through callbacks that capture the wiring object. The constructor sets the hooks
 * and builds the helpers, and startDiscs, called afterwards, sets the disc loader going. An eject
 * command runs through ejectDisc to the loader or to the virtual drive's tray, and a refusal ends
 * in a deferred warning. The destructor withdraws the host and command hooks before it destroys
 * the helpers they call.
 */
#include "EditWiring.h"
#include "UserMessages.h"

#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/ItunesImport.h>
#include <player/library/PlaylistManager.h>
#include <player/parameters/actions/UndoableActions.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ValueTexts.h>

#include <player/audiofile/formats/ReadWriteFactory.h>

#include <platform/discburn/VirtualDiscDrive.h>

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace Lumivex {

namespace N = ParameterName;

namespace {

// The optical drives, then the virtual drive of the settings.
DiscOpenManager::DriveLister programDrives(const std::string& virtualDrive) {
    // The setting is captured by value, so the lister stays usable after the wiring is gone. The
    // system is asked again at each call, so the list is never a stale copy. With one optical
    // drive and a virtual drive set, the result is the optical drive, then the virtual one; with
    // an empty setting it is the optical drive alone.
    return [virtualDrive] {
        std::vector<std::string> drives = DiscOpenManager::systemOpticalDrives();
        if (!virtualDrive.empty()) drives.push_back(virtualDrive);
        return drives;
    };
}

}  // namespace

// A posted job can still be waiting when this listener is destroyed. Each job therefore holds its
// own share of the alive flag, which the destructor sets to false. The flag is a plain bool, so
// the destructor and the posted jobs must run on the same thread.
struct EditWiring::WindowSizeListener final : ParameterBase::Listener {
    explicit WindowSizeListener(EditWiring& w) : wiring(w), alive(std::make_shared<bool>(true)) {}
    ~WindowSizeListener() override { *alive = false; }
    void valueChanged(ParameterBase&) override {
        // After the song list has taken the size (its own listener runs first).
        wiring.context_.post([this, alive = alive] {
            // The flag is tested before wiring is touched, because that reference may no longer be
            // valid when the job runs.
            if (*alive) wiring.context_.host.scrollSongListToCurrentSong();
        });
    }
    EditWiring& wiring;
    std::shared_ptr<bool> alive;
};

// The callbacks read marks_, edits_ and discs_ when they are called, not when they are set, which
// lets them be installed before the helper they use exists.
EditWiring::EditWiring(Context context) : context_(std::move(context)) {
    context_.host.setShownPlaylist([this] { return context_.library.numberOf(context_.songList.getCurrentPlaylist()); });
    windowSize_ = std::make_unique<WindowSizeListener>(*this);
    if (auto* p = context_.registry.getParameter(N::SongListControl::WindowSize)) p->addListener(windowSize_.get());
    MarkParameters::Hooks markHooks;
    markHooks.post = context_.post;
    markHooks.deviceSampleRate = [this] { return context_.device.getCurrentSampleRate(); };
    markHooks.recordingLimitSeconds = [this] {
        auto* limit = context_.registry.getParameter(N::RecSetting::TotalRecTime);
        double seconds = 0.0;
        // A missing parameter or a text that cannot be parsed gives 0 seconds instead of a
        // half-read value.
        if (limit == nullptr || !parseTimeString(limit->getValue().asString(), seconds)) return 0.0;
        return seconds;
    };
    marks_ = std::make_unique<MarkParameters>(context_.host, context_.library, context_.commands, context_.registry,
                                              context_.lookup, std::move(markHooks));
    EditParameters::Hooks editHooks;
    editHooks.post = context_.post;
    editHooks.refreshPlaylistNames = [this](bool disc) {
        if (disc) context_.songList.updateNumOfDiskPlayList();
        else context_.songList.refreshPlaylists();
    };
    editHooks.discPlaylistRenamed = [this](const std::string& oldName, const std::string& newName) {
        // The test is needed because edits_ is built before discs_ and outlives it in the
        // destructor.
        if (discs_) discs_->playlistRenamed(oldName, newName);
    };
    edits_ = std::make_unique<EditParameters>(context_.registry, context_.commands, context_.lookup,
                                              std::move(editHooks));
    context_.hostCommands.onRemoveSelectedSongs = [this] { return context_.songList.removeSelectedSongs(); };
    context_.hostCommands.onCropSelectedSongs = [this] { return context_.songList.cropSelectedSongs(); };
    context_.hostCommands.onEjectDisc = [this](LumivexPlaylist* playlist) { return ejectDisc(playlist); };
    // Looks at the same two sources, in the same order, as ejectDisc does when it is given no
    // playlist. Keep the two in step, or the command would be offered with nothing to eject, or
    // the reverse.
    context_.hostCommands.hasDiscWithoutSongs = [this] {
        return (discs_ && !discs_->unplayableDrives().empty()) ||
               (!context_.virtualDrive.empty() && VirtualDiscDrive::hasDisc(context_.virtualDrive));
    };
    context_.hostCommands.onMarkReached = [this] { marks_->selectReachedMark(); };
    discs_ = std::make_unique<DiscLoader>(PlaylistManager::getInstance(),
                                          DiscOpenManager(programDrives(context_.virtualDrive)));
    // CD tracks whose disc moved are looked for in the same drives.
    DiscTable::setDriveLister(programDrives(context_.virtualDrive));
    // The tray opener and the refusal listener are both set here, before startDiscs, so the loader
    // has them from its first disc on.
    discs_->setTrayOpener([this](const std::string& drive) { return openTray(drive); });
    discs_->setRefusalListener([this](const DiscOpenManager::DiscInfo& disc) {
        if (context_.dialogs == nullptr) return;
        const juce::String message =
            text("DiscOpen_CannotPlay").replace("%1", juce::String::fromUTF8(disc.refusal.c_str()));
        DialogManager::showWarningDeferred(*context_.dialogs, text(disc.discTypeKey.c_str()), message);
    });
}

// The timer stops first because its callback uses discs_. The size listener is removed from its
// parameter before it is destroyed, or the parameter would keep a dangling pointer. The hooks are
// cleared before the helpers go, since onMarkReached uses marks_ without a test.
EditWiring::~EditWiring() {
    stopTimer();
    if (auto* p = context_.registry.getParameter(N::SongListControl::WindowSize)) p->removeListener(windowSize_.get());
    windowSize_.reset();
    context_.host.setShownPlaylist(nullptr);
    context_.hostCommands.onRemoveSelectedSongs = nullptr;
    context_.hostCommands.onCropSelectedSongs = nullptr;
    context_.hostCommands.onEjectDisc = nullptr;
    context_.hostCommands.hasDiscWithoutSongs = nullptr;
    context_.hostCommands.onMarkReached = nullptr;
    discs_.reset();  // its thread ends before the library goes
    edits_.reset();
    marks_.reset();
}

// Falls back to the key when there is no lookup or its text is empty, so a warning is never blank:
// DiscEject_Failed would then be shown as that very word.
juce::String EditWiring::text(const char* key) const {
    const juce::String localised = context_.lookup ? context_.lookup(key) : juce::String();
    return localised.isNotEmpty() ? localised : juce::String(key);
}

// These hooks use marks_ and edits_ without a test and the destructor does not clear them, so the
// menus must not call them once this object is gone.
void EditWiring::fillMenuHooks(MenuHooks& hooks) {
    hooks.selectAllMarks = [this] { marks_->selectAll(); };
    hooks.invertMarkSelection = [this] { marks_->invertSelection(); };
    hooks.restartRenameTimer = [this] { edits_->restartRenameTimer(); };
    hooks.importItunesLibrary = [this] { importItunesLibrary(); };
    // The selection moves only when the host reports that it went to a mark; otherwise it stays
    // where it was.
    hooks.nextMark = [this] {
        if (context_.host.goToNextMark()) marks_->selectReachedMark();
    };
    hooks.previousMark = [this] {
        if (context_.host.goToPreviousMark()) marks_->selectReachedMark();
    };
}

void EditWiring::tick() { marks_->follow(); }

// The timer serves the virtual drive alone; without one it does not run and timerCallback is not
// called.
void EditWiring::startDiscs() {
    discs_->start();
    if (!context_.virtualDrive.empty()) startTimer(kVirtualDrivePollMs);
}

// Passes on each poll without checking whether the folder changed.
void EditWiring::timerCallback() { discs_->mediaChanged(); }

bool EditWiring::openTray(const std::string& drive) const {
    // The virtual drive's tray: the disc moves out of the folder, as a real
    // tray opens; one that stays shut keeps the disc and its playlist.
    std::error_code ec;
    // True means that nothing here stands in the way of the eject. Any drive other than the
    // virtual one gives true untouched. The comparison is by file identity, so two spellings of
    // one folder match, and an error in it counts as a different drive.
    return context_.virtualDrive.empty() ||
           !std::filesystem::equivalent(std::filesystem::path(drive), std::filesystem::path(context_.virtualDrive), ec) ||
           VirtualDiscDrive(drive).openTray();
}

// Tries one target only: the given playlist's disc, else the first unplayable drive, else the disc
// in the virtual drive. With two unplayable drives, the second needs another call.
bool EditWiring::ejectDisc(LumivexPlaylist* discPlaylist) {
    // Returns false so that it can follow ||: it runs only after a failed eject, shows the warning
    // and makes the whole result false.
    const auto refused = [this] {
        if (context_.dialogs != nullptr)
            DialogManager::showWarningDeferred(*context_.dialogs, text("Menu_Item_EjectDisc"), text("DiscEject_Failed"));
        return false;
    };
    if (discPlaylist != nullptr) return discs_->ejectDiscOfPlaylist(discPlaylist) || refused();
    // No disc playlist: a disc that gives no songs (it has none) is taken out.
    if (const auto unplayable = discs_->unplayableDrives(); !unplayable.empty())
        return discs_->eject(unplayable.front()) || refused();
    // A blank or a data disc, which no playlist shows, leaves with the tray.
    if (!context_.virtualDrive.empty() && VirtualDiscDrive::hasDisc(context_.virtualDrive))
        return openTray(context_.virtualDrive) || refused();
    // There was nothing to eject, which gives false without a warning.
    return false;
}

void EditWiring::importItunesLibrary() {
    const std::string file = CLXItunesLibraryImporter::findLibraryFile();
    std::error_code ec;
    // The error code form does not throw, so an empty or missing path simply counts as not found.
    if (!std::filesystem::is_regular_file(file, ec)) {
        if (context_.dialogs != nullptr)
            DialogManager::showWarningDeferred(*context_.dialogs, text("Menu_Item_ImportItunesSongs"),
                                               text("Import_ItunesLibraryFileNotFound"));
        return;
    }
    ImportManager* imports = ImportManager::peekInstance();
    if (imports == nullptr) {
        // The library cannot be saved: nothing can be imported into it.
        if (context_.dialogs != nullptr)
            DialogManager::showWarningDeferred(*context_.dialogs, text("Menu_Item_ImportItunesSongs"),
                                               libraryNotWritableText(getApplicationDataFolder()));
        return;
    }
    // Reached only with an existing file and a running import manager. The menu text goes along
    // with the command manager, under which the import can be undone.
    importItunesLibraryWithUndo(context_.commands, *imports, file, text("Menu_Item_ImportItunesSongs"));
}

}  // namespace Lumivex
