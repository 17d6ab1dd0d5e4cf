#pragma once
// The layer's one kernel lock, its handle table and the thread records that
// waits, mutex ownership and APCs hang on. Private to the library.
#include <platform/win32/Kernel.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::win32::detail {

struct ThreadRecord;

// Every object's state is guarded by the kernel lock; every change that can
// end a wait notifies the kernel condition.
std::mutex& kernelLock();
std::condition_variable& kernelChanged();

struct Object {
    virtual ~Object() = default;
    // Under the kernel lock.
    virtual bool signalled(const ThreadRecord* self) const { return false; }
    // Takes the object for a satisfied wait; true when it was abandoned.
    virtual bool acquire(ThreadRecord* self) { return false; }
    // The handle table dropped a handle to it (called without the lock).
    virtual void handleClosed() {}
};

struct QueuedMessage {
    void* window = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    // A message sent from another thread: answered through these.
    std::shared_ptr<std::pair<bool, intptr_t>> answer;
};

struct Timer {
    void* window = nullptr;
    uintptr_t id = 0;
    uint64_t periodNs = 0;
    uint64_t dueNs = 0;
};

struct ThreadRecord {
    DWORD id = 0;
    bool ended = false;
    std::deque<std::function<void()>> apcs;
    std::vector<Object*> ownedMutexes;
    std::deque<QueuedMessage> messages;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
};

// The live thread with this id (kernel lock held); null when it has ended.
std::shared_ptr<ThreadRecord> threadByIdLocked(DWORD id);

// The calling thread's record (created on first use, ended at thread exit).
const std::shared_ptr<ThreadRecord>& currentThread();

HANDLE insertHandle(std::shared_ptr<Object> object);  // takes the kernel lock
std::shared_ptr<Object> lookupHandle(HANDLE handle);  // takes the kernel lock
std::shared_ptr<Object> lookupHandleLocked(HANDLE handle);

// Queues a function as an APC of a thread and wakes its waits (kernel lock held).
void queueApcLocked(ThreadRecord& thread, std::function<void()> fn);

// Waits on the kernel condition until the deadline of the time source (or
// without limit when hasDeadline is false); false once the deadline passed.
bool waitUntilLocked(std::unique_lock<std::mutex>& lock, bool hasDeadline, uint64_t deadlineNs);
uint64_t nowNs();

void setLastErrorValue(DWORD error);

// Sets or resets an event by handle (kernel lock held); false when it is none.
bool setEventLocked(HANDLE event, bool state);

}  // namespace platform::win32::detail
