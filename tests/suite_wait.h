#pragma once
// Waiting in tests for something another thread or process does: the audio
// thread, a worker, a child program, a window. A test waits for the event it
// needs, never for a fixed time or a fixed number of callbacks: on a loaded
// machine (or two cores and the sanitizers) the event can come many times
// later than on a quiet one. The bound only ends a wait that would otherwise
// never end, so it is generous; a wait returns as soon as the event happens.
#include <chrono>
#include <thread>

namespace suite_test {

// How long a test waits for an event that is expected to come.
inline constexpr std::chrono::milliseconds kEventBound = std::chrono::seconds(120);
// The same bound for the millisecond waits of the Win32 layer (WaitForSingleObject).
inline constexpr unsigned kEventBoundMs = unsigned(kEventBound.count());

// Polls done() until it holds or the bound has passed; done()'s last answer.
template <class Done>
bool waitUntil(Done&& done, std::chrono::milliseconds bound = kEventBound,
               std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace suite_test
