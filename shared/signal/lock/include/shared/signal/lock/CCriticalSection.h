#pragma once
// The one lock of the audio libraries: short, re-entrant, same-process.
// Callers pair Enter and Leave by hand around a few statements; lock/unlock
// are there so that std::lock_guard / std::unique_lock also work.
#include <mutex>

class CCriticalSection {
public:
    CCriticalSection();
    virtual ~CCriticalSection();

    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    // Waits until the calling thread owns the lock; the owner may enter again.
    void Enter();
    // Gives up one level of ownership.
    void Leave();

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};
