/*
 * Holds the pieces around the program's start and end: redirect pages that carry the address to a
 * browser, the answer passed between two instances, the quit after the last page closes, the log
 * redirection and the restore of the last playlist. Redirect pages carry the process number in
 * their names, which lets a normal end, a forced end and the next start each find the ones they
 * must delete. The forced end works from paths stored beforehand under a mutex, and the restore
 * uses a lock of its own to settle its race with a page's choice.
 */
#include "ProgramReach.h"
#include <player/app/support/DiskHelpers.h>

#include <player/app/params/ParameterJobManager.h>
#include <player/app/server/MLogger.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/app/server/WebEditServer.h>
#include <player/app/server/WebSocketRequestHandler.h>
#include <player/ui/DialogManager.h>

#include <shared/support/CZRTResource.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string_view>

namespace Lumivex {

namespace fs = std::filesystem;

// Each call issues another code, so call it once per address handed out and pass that string on.
std::string pageAddressWithCode(const WebEditServer& server) {
    return server.pageUrl() + "?c=" + WebEditServer::issueOneTimeCode();
}

std::string openInABrowserLine(const std::string& address) { return "Open " + address + " in a browser"; }

namespace {

constexpr std::string_view kPagePrefix = "Lumivex-open-";

// The dash after the process number keeps process 12 from matching the pages of process 123.
std::string ownPagePrefix() { return std::string(kPagePrefix) + std::to_string(::getpid()) + "-"; }

}  // namespace

RedirectPages::RedirectPages(std::string runtimeFolder) : folder_(std::move(runtimeFolder)) {
    // Pages a run that ended without its shutdown left behind.
    std::error_code error;
    // Matches the prefix without a process number, so pages of any process go, also those of one
    // still running in this folder. A folder that cannot be read ends the loop at once and is not
    // reported.
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        if (name.rfind(kPagePrefix, 0) == 0 && it->is_regular_file(ignored) && !it->is_symlink(ignored))
            (void)deleteFile(it->path().string());
    }
}

RedirectPages::~RedirectPages() {
    for (const std::string& page : written_) (void)deleteFile(page);
}

// The first page of process 4321 is named Lumivex-open-4321-1.html. The serial also advances when
// a write fails, so the next call tries another name.
std::string RedirectPages::write(const std::string& address) {
    const std::string path = folder_ + "/" + ownPagePrefix() + std::to_string(++serial_) + ".html";
    // The address lands inside two quoted attributes, where a raw quote or ampersand would change
    // the markup.
    const std::string link = escapeHtml(address);
    const std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                             "<meta http-equiv=\"refresh\" content=\"0;url=" + link + "\">"
                             "<meta name=\"referrer\" content=\"no-referrer\"><title>Lumivex</title></head>\n"
                             "<body><p>Opening <a href=\"" + link + "\">Lumivex</a>.</p></body></html>\n";
    // A new file only, never through a link; readable by this user alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    size_t done = 0;
    // write() may take only part of the page, so the loop goes on from the bytes already done. An
    // interrupted call is repeated; any other error, or no progress, gives the page up.
    while (done < page.size()) {
        const ssize_t n = ::write(fd, page.data() + done, page.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool whole = done == page.size() && ::close(fd) == 0;
    if (!whole) {
        (void)deleteFile(path);
        return {};
    }
    written_.push_back(path);
    // A page whose code has been given way is no use to anyone.
    while (written_.size() > WebEditServer::kMostOpenCodes) {
        (void)deleteFile(written_.front());
        written_.erase(written_.begin());
    }
    return path;
}

namespace {

std::mutex g_runtimeFilesMutex;
std::string g_socketPath, g_pageFolder;

}  // namespace

// A later call replaces both paths. An empty one switches off its part of the removal.
void keepRuntimeFilesForForcedEnd(const std::string& socketPath, const std::string& folder) {
    std::lock_guard lock(g_runtimeFilesMutex);
    g_socketPath = socketPath;
    g_pageFolder = folder;
}

void removeRuntimeFilesNow() {
    std::lock_guard lock(g_runtimeFilesMutex);
    if (!g_socketPath.empty()) (void)deleteFile(g_socketPath);
    if (g_pageFolder.empty()) return;
    // This process's own pages only: those an earlier run left are the next start's to remove.
    const std::string prefix = ownPagePrefix();
    if (DIR* folder = ::opendir(g_pageFolder.c_str())) {
        while (const dirent* entry = ::readdir(folder))
            if (std::string_view(entry->d_name).substr(0, prefix.size()) == prefix)
                (void)deleteFile(g_pageFolder + "/" + entry->d_name);
        ::closedir(folder);
    }
}

std::string fileUrlOf(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// Fields apart by NUL bytes, which none of them can hold.
std::string encodePageAnswer(const PageAnswer& answer) {
    switch (answer.kind) {
        case PageAnswer::Kind::none: return {};
        // The NUL is added as a char of its own; inside a string literal it would end the text
        // there.
        case PageAnswer::Kind::print: return std::string("print") + '\0' + answer.address;
        case PageAnswer::Kind::open:
            return std::string("open") + '\0' + answer.address + '\0' + answer.page + '\0' + answer.program;
    }
    return {};
}

// Counterpart of encodePageAnswer. Both the first word and the exact number of fields must fit;
// anything else, the empty text included, yields kind none with empty fields.
PageAnswer decodePageAnswer(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\0', start);
        // A last empty field is kept, so an "open" answer with an empty program still splits into
        // four.
        fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    PageAnswer answer;
    if (fields.size() == 2 && fields[0] == "print") {
        answer.kind = PageAnswer::Kind::print;
        answer.address = fields[1];
    } else if (fields.size() == 4 && fields[0] == "open") {
        answer.kind = PageAnswer::Kind::open;
        answer.address = fields[1];
        answer.page = fields[2];
        answer.program = fields[3];
    }
    return answer;
}

void LastCloseGrace::timerCallback() {
    // A juce timer repeats until stopped, and quit_ must run once per closing. Another closing
    // during the wait starts the full time again.
    stopTimer();
    // A page that came back in the meantime keeps the program.
    if (WebSocketRequestHandler::openConnectionCount() == 0 && quit_) quit_();
}

namespace {

class ServerLogLogger final : public juce::Logger {
    void logMessage(const juce::String& message) override { MLogger::getInstance().logLine(message.toStdString()); }
};

}  // namespace

CappedLog::CappedLog() : logger_(std::make_unique<ServerLogLogger>()) { juce::Logger::setCurrentLogger(logger_.get()); }

// The global pointer is cleared before logger_ is destroyed, so juce never holds a logger that is
// gone.
CappedLog::~CappedLog() { juce::Logger::setCurrentLogger(nullptr); }

void reportLibraryUnavailable(const std::string& folder) {
    std::cerr << "Lumivex: the song library in \"" << folder
              << "\" could not be opened; the program runs without it (nothing is imported or listed)" << std::endl;
    // Title and message each have a built-in English fallback, for a missing string table as well
    // as for a missing text.
    juce::String title = "Lumivex", message;
    if (auto* strings = CZRTSingleton<CZRTResource>::peekInstance()) {
        title = strings->getString("Common_WarningDialogTitle");
        message = strings->getString("Library_CannotOpen");
    }
    if (message.isEmpty())
        message = "The song library in \"%1\" could not be opened. Lumivex runs without it: nothing is imported or listed.";
    DialogManager::showWarning(title.isNotEmpty() ? title : juce::String("Lumivex"),
                               message.replace("%1", juce::String::fromUTF8(folder.c_str())));
}

RecentPlaylistRestore::RecentPlaylistRestore(LXParameterManager& registry)
    : playlist_(registry.getParameter(ParameterName::SongListControl::SelectedSongList)),
      disc_(registry.getParameter(ParameterName::SongListControl::SelectedDiskPlayList)) {
    for (ParameterBase* p : {playlist_, disc_})
        if (p != nullptr) p->addListener(this);
}

RecentPlaylistRestore::~RecentPlaylistRestore() {
    for (ParameterBase* p : {playlist_, disc_})
        if (p != nullptr) p->removeListener(this);
}

// Only the first call can have an effect, even when a page's choice or a missing parameter made it
// do nothing.
void RecentPlaylistRestore::restore(int index) {
    std::lock_guard hold(lock_);
    if (done_ || chosenByPage_ || playlist_ == nullptr) {
        done_ = true;
        return;
    }
    done_ = true;
    // Stored before the write, so that valueWritten can recognise this value. The lock is
    // recursive because setValue may report back on this same thread.
    restored_ = ParameterValue::fromInt(index);
    playlist_->setValue(*restored_);
}

// Suppose a page picks playlist 5 and the restore then stores 2: the parameter holds 2, so 5 is
// written again. A disc choice is repeated likewise while the playlist still holds the restored
// value. A page that picked 2 itself needs nothing.
void RecentPlaylistRestore::valueWritten(ParameterBase& p, const ParameterValue& written) {
    if (ParameterWriteSource::connection() == 0) return;  // the program's own writes
    std::lock_guard hold(lock_);
    chosenByPage_ = true;
    // The restore may have stored its value between this write's store and
    // now: the page's choice is made again, so that it is the one that holds.
    if (restored_ && playlist_->getValue() == *restored_ && !(&p == playlist_ && written == *restored_)) {
        // Cleared before the repeated write, which may call this method again; otherwise a disc
        // choice would be repeated without end.
        restored_.reset();
        p.setValue(written);
    }
}

}  // namespace Lumivex
