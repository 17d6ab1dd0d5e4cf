#pragma once
// How a user reaches the running program and how it ends when nobody is
// left: the page address with a one-time code (given to the browser shell or
// printed), the grace time after the last page closed, the capped log, and
// the word about a library that could not be opened.

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>

namespace Lumivex {

class WebEditServer;

// "http://127.0.0.1:PORT/?c=CODE" with a fresh one-time code.
std::string pageAddressWithCode(const WebEditServer& server);

// The line printed when no browser shell shows the page.
std::string openInABrowserLine(const std::string& address);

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

// Says that the song library in folder could not be opened: on standard
// error and as a warning on the page. The program goes on without it.
void reportLibraryUnavailable(const std::string& folder);

}  // namespace Lumivex
