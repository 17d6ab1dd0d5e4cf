/*
 * Fills the callback set of an export session with calls to the dialog manager, the string table,
 * the playlists and the process control, so that the session itself needs to know none of them.
 * Texts cross between UTF-8 std::string on the session's side and juce::String on the dialogs'
 * side. The folder question further down takes its texts from the same hooks, then asks, creates
 * and checks the folder in that order.
 */
#include "ExportDialogHooks.h"
#include "UserMessages.h"

#include <player/library/LibraryTables.h>
#include <player/library/PlaylistManager.h>
#include <player/app/params/LXParameterManager.h>
#include <player/app/server/WebSocketRequestHandler.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/processcontrol/ProcessControlParameter.h>
#include <player/ui/DialogManager.h>
#include <player/ui/TextHelpers.h>

#include <shared/support/CZRTResource.h>

#include <unistd.h>

#include <filesystem>

namespace Lumivex {

namespace {

juce::String fromUtf8(const std::string& text) { return juce::String::fromUTF8(text.c_str()); }

}  // namespace

// No hook captures anything: singletons are looked up when a hook is called, so the returned set
// can be copied and may outlive this call.
ExportSessionDialogs::Hooks makeExportDialogHooks() {
    ExportSessionDialogs::Hooks hooks;
    hooks.text = [](const std::string& key) {
        // Without a string table, or with no text for the key, the key itself is returned, so a
        // dialog shows at least that instead of an empty line.
        auto* strings = CZRTSingleton<CZRTResource>::peekInstance();
        const juce::String text = strings ? strings->getString(fromUtf8(key)) : juce::String();
        return text.isNotEmpty() ? text.toStdString() : key;
    };
    hooks.songTitle = [](uint64_t id) {
        // The id is looked up in the playlist that is current at the time of the call, not the one
        // current when the session began; no playlist or no such row gives an empty title.
        LumivexPlaylist* playlist = PlaylistManager::getInstance().getCurrentPlaylist();
        LumivexPlaylistRecord row;
        return playlist != nullptr && playlist->selectById(row, id) ? row.Title : std::string();
    };
    // A refusal still open on the page (an Ok given while this session ran)
    // stays on it until it is answered; the session's own alerts open after it.
    hooks.alert = [](int icon, const std::string& title, const std::string& message, const std::string& detail) {
        DialogManager::showAlertAndWait(icon, fromUtf8(title), fromUtf8(message), fromUtf8(detail));
    };
    hooks.notice = [](int icon, const std::string& title, const std::string& message) {
        DialogManager::showNotice(icon, fromUtf8(title), fromUtf8(message));
    };
    hooks.pageOpen = [] { return WebSocketRequestHandler::openConnectionCount() > 0; };
    hooks.confirm = [](int icon, const std::string& title, const std::string& message, const std::string& ok,
                       const std::string& cancel, const std::string& detail) {
        return DialogManager::showConfirm(icon, fromUtf8(title), fromUtf8(message), fromUtf8(ok),
                                          fromUtf8(cancel), fromUtf8(detail));
    };
    hooks.confirmNow = [](int icon, const std::string& title, const std::string& message, const std::string& ok,
                          const std::string& cancel) {
        return DialogManager::showConfirmNow(icon, fromUtf8(title), fromUtf8(message), fromUtf8(ok), fromUtf8(cancel));
    };
    hooks.alertNow = [](int icon, const std::string& title, const std::string& message) {
        DialogManager::showAlertNow(icon, fromUtf8(title), fromUtf8(message));
    };
    hooks.quit = [] { ProcessControlParameter::replyQuit(); };
    return hooks;
}

bool askToCreateExportFolder(const std::string& folder) {
    ExportSessionDialogs::Hooks hooks = makeExportDialogHooks();
    const juce::String name = fromUtf8(folder);
    const juce::String title = fromUtf8(hooks.text("Export_Title"));
    const auto say = [&](const char* key) {
        DialogManager::showWarning(title, fromUtf8(hooks.text(key)).replace("%1", name));
    };
    // Only a full path names one folder; a relative one would depend on where the program started.
    const std::filesystem::path path(folder);
    if (!path.is_absolute()) {
        say("Export_OutputFolderNotCreated");
        return false;
    }
    if (!DialogManager::showConfirm(ExportSessionDialogs::kQuestionIcon, title,
                                    fromUtf8(hooks.text("Export_OutputFolderMissing")).replace("%1", name),
                                    fromUtf8(hooks.text("Button_Yes")), fromUtf8(hooks.text("Button_No")))) {
        say("Export_OutputFolderKept");
        return false;
    }
    std::error_code error;
    // The result is not looked at here, since create_directories also returns false for a folder
    // that already exists. Missing parents are made too: for /music/a/b both a and b.
    std::filesystem::create_directories(path, error);
    // Judges what is on disk now, whoever made it. Adding files to a folder needs both write and
    // search permission, hence the two flags; a folder that fails this test is not removed again.
    if (!std::filesystem::is_directory(path, error) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        say("Export_OutputFolderNotCreated");
        return false;
    }
    return true;
}

}  // namespace Lumivex
