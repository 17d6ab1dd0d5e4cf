#pragma once
// How a user reaches the running program and how it ends when nobody is
// left: the page address with a one-time code (given to the browser shell or
// printed), the grace time after the last page closed, the restore of the
// last playlist shown, the capped log, and the word about a library that could not be opened.

#include <player/app/params/LXParameterManager.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Lumivex {

class WebEditServer;

// "http://127.0.0.1:PORT/?c=CODE" with a fresh one-time code.
std::string pageAddressWithCode(const WebEditServer& server);

// The line printed when no browser shell shows the page.
std::string openInABrowserLine(const std::string& address);

// The address never goes on a command line, where every local user reads it:
// the browser shell is given a file:// address of a small page in the user's
// private runtime folder (mode 600) that sends the browser on to it. Every
// page written is removed when this object goes (at quit).
class RedirectPages final {
public:
    explicit RedirectPages(std::string runtimeFolder);
    ~RedirectPages();
    RedirectPages(const RedirectPages&) = delete;
    RedirectPages& operator=(const RedirectPages&) = delete;

    // Writes a page that opens address; its path, or "" when it could not be
    // written. Pages beyond the number of open codes give way, oldest first.
    std::string write(const std::string& address);

private:
    std::string folder_;
    std::vector<std::string> written_;
    unsigned serial_ = 0;
};

// "file://" and the path, percent-encoded where it is not a plain character.
std::string fileUrlOf(const std::string& path);

// The runtime files of this run, for an end that cannot wait for the
// shutdown: the single-instance socket this process listens on and the
// redirect pages it wrote in folder. removeRuntimeFilesNow removes them (the
// forced end's last words); it may run on any thread.
void keepRuntimeFilesForForcedEnd(const std::string& socketPath, const std::string& folder);
void removeRuntimeFilesNow();

// What a running instance answers a second start that asks for its page, and
// how the second start reads it: the fresh address to print, or the address
// with the redirect page to give the browser shell program (its setting).
struct PageAnswer {
    enum class Kind { none, print, open } kind = Kind::none;
    std::string address, page, program;
};
std::string encodePageAnswer(const PageAnswer& answer);
PageAnswer decodePageAnswer(const std::string& text);

// After the last page has closed, the program waits this long for one to come
// back (a reload, a dropped connection) before it quits.
class LastCloseGrace final : private juce::Timer {
public:
    static constexpr int kGraceMs = 4000;
    explicit LastCloseGrace(std::function<void()> quit) : quit_(std::move(quit)) {}
    ~LastCloseGrace() override { stopTimer(); }
    // Message thread: the last connection closed.
    void lastConnectionClosed() { startTimer(kGraceMs); }

private:
    void timerCallback() override;
    std::function<void()> quit_;
};

// Makes juce::Logger lines go to the server's log, which cuts them to one
// line of bounded length; removed again when it goes.
class CappedLog final {
public:
    CappedLog();
    ~CappedLog();

private:
    std::unique_ptr<juce::Logger> logger_;
};

// The last playlist shown is chosen again once a page shows its song list,
// unless a page has chosen a playlist (or a disc) by then: a page's choice is
// never overridden by the restore, also when the two are written at the same
// moment on different threads. Made before the server serves.
class RecentPlaylistRestore final : private ParameterBase::Listener {
public:
    explicit RecentPlaylistRestore(LXParameterManager& registry);
    ~RecentPlaylistRestore() override;
    RecentPlaylistRestore(const RecentPlaylistRestore&) = delete;
    RecentPlaylistRestore& operator=(const RecentPlaylistRestore&) = delete;
    // Chooses playlist index (once) unless a page has chosen one.
    void restore(int index);

private:
    void valueWritten(ParameterBase& p, const ParameterValue& written) override;
    std::recursive_mutex lock_;
    ParameterBase* playlist_ = nullptr;
    ParameterBase* disc_ = nullptr;
    bool chosenByPage_ = false, done_ = false;
    std::optional<ParameterValue> restored_;  // the value the restore stored
};

// Says that the song library in folder could not be opened: on standard
// error and as a warning on the page. The program goes on without it.
void reportLibraryUnavailable(const std::string& folder);

}  // namespace Lumivex
