#include <player/export/ExportSessionDialogs.h>

#include <player/export/FileExportSession.h>

#include <cstring>
#include <utility>

namespace Lumivex {

ExportSessionDialogs::ExportSessionDialogs(ExportManager& manager, Hooks hooks)
    : manager_(manager), hooks_(std::move(hooks)) {
    manager_.addListener(this);
}

ExportSessionDialogs::~ExportSessionDialogs() { manager_.removeListener(this); }

std::string ExportSessionDialogs::text(const std::string& key) const { return hooks_.text ? hooks_.text(key) : key; }

std::string ExportSessionDialogs::message(const char* key, const ExportArguments& arguments) const {
    // "%1", "%2" ... of the text, each once, in one pass: an argument that
    // holds such a mark itself (a folder's name) stays as it is.
    const std::string pattern = text(key);
    std::string message;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const auto index = static_cast<size_t>(pattern[i + 1] - '1');
            if (index < arguments.size()) message += arguments[index];
            ++i;
            continue;
        }
        message += pattern[i];
    }
    return message;
}

std::string ExportSessionDialogs::titles(const ExportSongIds& songs) const {
    std::string detail;
    for (uint64_t id : songs) {
        const std::string title = hooks_.songTitle ? hooks_.songTitle(id) : std::string();
        if (title.empty()) continue;
        if (!detail.empty()) detail += "\n";
        detail += title;
    }
    return detail;
}

void ExportSessionDialogs::quitSafely() {
    ExportSession* session = manager_.getCurrentSession();
    // A session whose work is over is not in progress: its last words go with the program.
    if (session == nullptr || !manager_.isSessionWorking()) {
        if (hooks_.quit) hooks_.quit();
        return;
    }
    session->pause();
    bool confirmed = false;
    // Asked at once, whatever alert the session is waiting on.
    const auto ask = [&](const char* title, const char* message) {
        if (hooks_.confirmNow)
            confirmed = hooks_.confirmNow(kWarningIcon, text(title), text(message), text("Button_Yes"), text("Button_No"));
        else
            confirmed = hooks_.confirm && hooks_.confirm(kWarningIcon, text(title), text(message), text("Button_Yes"),
                                                         text("Button_No"), {});
    };
    switch (manager_.getRunningSessionKind()) {
        case 1: ask("Export_Title", "Export_CancelAndShutdown"); break;
        case 2: ask("DiscBurn_Title", "DiscBurn_CancelAndShutdown"); break;
        case 4: ask("Export_Normalize", "Export_Normalize_CancelAndShutdown"); break;
        case 3:
            if (hooks_.alertNow) hooks_.alertNow(kWarningIcon, text("DiscErase_Title"), text("DiscErase_CannotShutdown"));
            else if (hooks_.alert)
                hooks_.alert(kWarningIcon, text("DiscErase_Title"), text("DiscErase_CannotShutdown"), {});
            break;
        default: confirmed = !manager_.isSessionRunning(); break;  // it ended meanwhile
    }
    if (confirmed) {
        if (manager_.isSessionRunning() && manager_.getCurrentSession() == session) {
            quitPending_ = true;  // the quit follows the session's end
            session->cancel();
        } else if (hooks_.quit) {
            hooks_.quit();
        }
    }
    session->resume();
}

void ExportSessionDialogs::cancelForQuit() {
    ExportSession* session = manager_.getCurrentSession();
    if (session != nullptr && manager_.isSessionWorking() && manager_.getRunningSessionKind() != 3) session->cancel();
}

void ExportSessionDialogs::sessionFinished(ExportSession& session, bool aborted) {
    if (quitPending_) {
        quitPending_ = false;
        quitWhenUnwatched_ = false;
        if (hooks_.quit) hooks_.quit();
        return;
    }
    if (std::exchange(quitWhenUnwatched_, false) && !(hooks_.pageOpen && hooks_.pageOpen())) {
        if (hooks_.quit) hooks_.quit();
        return;
    }
    // The session still counts as running while its listeners are told.
    const int kind = manager_.getRunningSessionKind();
    const bool good = session.succeeded();
    const int icon = good ? kNoIcon : kWarningIcon;
    std::string said;
    if (kind == 1 && !aborted) said = text("Export_Completed");
    else if (kind == 3) said = good ? text("DiscErase_Completed") : session.getFailureText();

    if (session.hasNormalizedGains()) {
        if (!said.empty()) said += "\n";
        said += text("Export_ApplyNormalizedGain");
        const bool keep = hooks_.confirm && hooks_.confirm(kQuestionIcon, text(session.getTitleKey()), said,
                                                           text("Button_Apply"), text("Button_DontApply"), {});
        if (keep) session.applyNormalizedGains();
        else session.restoreSavedGains();
        return;
    }
    if (said.empty()) return;
    if (hooks_.notice) hooks_.notice(icon, text(session.getTitleKey()), said);
    else if (hooks_.alert) hooks_.alert(icon, text(session.getTitleKey()), said, {});
}

void ExportSessionDialogs::errorReported(ExportSession&, const char* key, const ExportSongIds& songs,
                                         const ExportArguments& arguments) {
    if (key == nullptr || !hooks_.alert) return;
    // Clipped samples, and damaged songs whose unreadable parts were written
    // as silence, are told once the run has written them, and the run goes
    // on when this is answered: a warning, not an error.
    const bool notice = std::strcmp(key, FileExportSession::kClippedKey) == 0 ||
                        std::strcmp(key, FileExportSession::kDamagedKey) == 0;
    hooks_.alert(kWarningIcon, text(notice ? "Common_WarningDialogTitle" : "Common_ErrorDialogTitle"),
                 message(key, arguments), titles(songs));
}

bool ExportSessionDialogs::confirmationRequested(ExportSession&, const char* key, const ExportSongIds& songs,
                                                 const ExportArguments& arguments) {
    if (key == nullptr) return true;
    // Nobody to ask: the session does not go on on its own.
    if (!hooks_.confirm) return false;
    const bool replace = std::strcmp(key, "Export_AlreadyExists") == 0;
    return hooks_.confirm(kWarningIcon, text("Common_WarningDialogTitle"), message(key, arguments),
                          text(replace ? "Button_Replace" : "Button_Continue"), text("Button_Stop"), titles(songs));
}

}  // namespace Lumivex
