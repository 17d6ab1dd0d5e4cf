#pragma once
// What the user is told and asked about export sessions: every error as an
// alert with its text and the songs it is about, every question with its
// buttons and the answer handed back to the session, the end of an export or
// an erase, and the offer to keep the gains a normalised export measured.
// (Whether to burn another disc is the export parameter holder's question.)
//
// Registered with the export manager, so every call comes on the message
// thread while the session's thread waits for the answer.
#include <player/export/ExportManager.h>

#include <functional>
#include <string>
#include <vector>

namespace Lumivex {

class ExportSessionDialogs final : public ExportSessionListener {
public:
    enum Icon { kNoIcon = 0, kQuestionIcon = 1, kWarningIcon = 2 };
    struct Hooks {
        // The localised text of a key (the key itself when there is none).
        std::function<std::string(const std::string&)> text;
        // The title of a song of the current playlist; empty when it cannot be read.
        std::function<std::string(uint64_t)> songTitle;
        std::function<void(int icon, const std::string& title, const std::string& message, const std::string& detail)>
            alert;
        // Shows a message and returns at once (the end of a session: a new
        // session may start while it is open). Without it the alert waits.
        std::function<void(int icon, const std::string& title, const std::string& message)> notice;
        // Whether a page is open to show alerts and questions.
        std::function<bool()> pageOpen;
        // True: the first (ok) button was clicked.
        std::function<bool(int icon, const std::string& title, const std::string& message, const std::string& ok,
                           const std::string& cancel, const std::string& detail)>
            confirm;
        // The same, for what the user does now (quitting while a session
        // works): shown at once, over an alert the session waits on, which
        // opens again after the answer; a Yes gives that alert's wait up, as
        // the session is being ended. Without them confirm and alert serve.
        std::function<bool(int icon, const std::string& title, const std::string& message, const std::string& ok,
                           const std::string& cancel)>
            confirmNow;
        std::function<void(int icon, const std::string& title, const std::string& message)> alertNow;
        // Quits the program.
        std::function<void()> quit;
    };

    ExportSessionDialogs(ExportManager& manager, Hooks hooks);
    ~ExportSessionDialogs() override;

    void sessionFinished(ExportSession& session, bool aborted) override;
    void errorReported(ExportSession& session, const char* key, const ExportSongIds& songs,
                       const ExportArguments& arguments) override;
    bool confirmationRequested(ExportSession& session, const char* key, const ExportSongIds& songs,
                               const ExportArguments& arguments) override;

    // Quit Safely: at once when no session runs or its work is over (it only
    // tells its outcome); otherwise the session is
    // paused and the user asked whether to cancel it and quit (a disc erase
    // cannot be stopped: the user is told so). Yes cancels the session and
    // quits once it has ended; No lets it go on.
    void quitSafely();
    bool isQuitPending() const { return quitPending_; }
    // The last page closed while a session runs: nothing is cancelled, and
    // the program quits once the session has ended, unless a page is open
    // again by then. Questions the session asks meanwhile wait for a page.
    void quitWhenSessionEnds() { quitWhenUnwatched_ = true; }
    // The program quits once the running session has ended, whatever it
    // says meanwhile (a session that cannot be stopped).
    void quitAfterSession() { quitPending_ = true; }
    // The program quits at once while a question or an alert of the session
    // waits (a second Ctrl-C): the session, unless it cannot be stopped, is
    // cancelled first, so nothing more is written once the wait gives up.
    void cancelForQuit();

private:
    std::string text(const std::string& key) const;
    std::string message(const char* key, const ExportArguments& arguments) const;
    std::string titles(const ExportSongIds& songs) const;

    ExportManager& manager_;
    Hooks hooks_;
    bool quitPending_ = false;  // message thread only
    bool quitWhenUnwatched_ = false;  // message thread only
};

}  // namespace Lumivex
