#pragma once
// Named events and mutexes shared by every process of the user, in one table
// mapped from the user's namespace folder. Private to the library.
#include "KernelState.h"

namespace platform::win32::detail {

enum class SharedKind : uint32_t { Event = 1, Mutex = 2 };

struct SharedObject final : Object {
    uint32_t slot = 0;
    SharedKind kind = SharedKind::Event;
    bool signalled(const ThreadRecord* self) const override;
    bool acquire(ThreadRecord* self) override;
    void handleClosed() override;
};

// Creates or opens (create) or only opens a named object; null with the
// last error set on failure. existed tells whether it was there before.
std::shared_ptr<SharedObject> openShared(SharedKind kind, const std::u16string& name, bool create, bool manual,
                                         bool initial, ThreadRecord* self, bool& existed);
bool setSharedEvent(const SharedObject& object, bool state);
// False when the caller's thread does not own the mutex.
bool releaseSharedMutex(const SharedObject& object, const ThreadRecord* self);
// A thread ends: the shared mutexes it owns become abandoned.
void abandonSharedMutexes(const ThreadRecord* self);
// The change counter every shared change bumps, and a bounded wait on it.
uint32_t sharedGeneration();
void waitSharedChange(uint32_t seen, uint32_t maxMicroseconds);

}  // namespace platform::win32::detail
