/*
 * Emulates Win32 handles, events, mutexes, thread handles, APCs and waits on one kernel lock and
 * one condition variable. Create calls put objects in the handle table; a wait turns its handles
 * into object references, then tests and takes them in a loop, sleeping between rounds. Setting an
 * event, releasing a mutex, queuing an APC or ending a thread changes state under the lock and
 * notifies the condition, so that sleeping waits test again. Named events and mutexes live in a
 * table shared between processes, and waits that include one poll it instead.
 */
#include "KernelState.h"
#include "SharedObjects.h"

#include <platform/win32/Clock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <unordered_map>

namespace platform::win32 {
namespace detail {

std::mutex& kernelLock() {
    static auto* lock = new std::mutex;  // outlives every thread's exit work
    return *lock;
}

std::condition_variable& kernelChanged() {
    static auto* cv = new std::condition_variable;
    return *cv;
}

namespace {

thread_local DWORD tLastError = ERROR_SUCCESS;
// Atomic because ThreadHolder draws its id before it takes a lock.
std::atomic<DWORD> gNextThreadId{0x100};

struct HandleTable {
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    uintptr_t next = 4;  // handle values are multiples of 4 and never reused
};

// The kernel lock guards the table, so callers hold it for as long as they use the reference.
HandleTable& table() {
    static auto* t = new HandleTable;
    return *t;
}

// An auto-reset event (manual false) is cleared by the wait that takes it, so one set lets one
// waiter through; a manual-reset event stays set until it is reset. The kernel lock guards state.
struct EventObject final : Object, SignalTarget {
    EventObject(bool manual, bool state) : manual(manual), state(state) {}
    bool signalled(const ThreadRecord*) const override { return state; }
    bool acquire(ThreadRecord*) override {
        if (!manual) state = false;
        return false;
    }
    void set() override {
        // Takes the kernel lock itself, and that lock is not recursive: code already under it
        // writes state directly instead.
        std::lock_guard lock(kernelLock());
        state = true;
        kernelChanged().notify_all();
    }
    const bool manual;
    bool state;
};

// A recursive mutex: two waits by the owner bring count to 2, and it takes two releases to free
// it. While owned, keepAlive holds one reference to the mutex itself, so closing the last handle
// does not destroy it; that needs an object made by make_shared.
struct MutexObject final : Object, std::enable_shared_from_this<MutexObject> {
    bool signalled(const ThreadRecord* self) const override { return owner == nullptr || owner == self; }
    bool acquire(ThreadRecord* self) override {
        if (owner == self) {
            ++count;
            return false;
        }
        owner = self;
        count = 1;
        // Lets the thread's exit find the mutexes it still owns and abandon them.
        self->ownedMutexes.push_back(this);
        keepAlive.push_back(shared_from_this());  // an owned mutex outlives its handles until released
        const bool wasAbandoned = abandoned;
        abandoned = false;
        return wasAbandoned;
    }
    // Clearing keepAlive may let go of the last reference, so a caller that touches the mutex
    // afterwards, or wants it destroyed outside the lock, takes its own reference first.
    void drop(ThreadRecord* self) {
        owner = nullptr;
        count = 0;
        auto& owned = self->ownedMutexes;
        owned.erase(std::find(owned.begin(), owned.end(), this));
        keepAlive.clear();
    }
    ThreadRecord* owner = nullptr;
    uint32_t count = 0;
    bool abandoned = false;
    std::vector<std::shared_ptr<MutexObject>> keepAlive;
};

// Signalled once the thread has ended, and it stays so because a wait takes nothing from it.
// Holding the record keeps the ended flag readable after the thread is gone.
struct ThreadObject final : Object {
    explicit ThreadObject(std::shared_ptr<ThreadRecord> r) : record(std::move(r)) {}
    bool signalled(const ThreadRecord*) const override { return record->ended; }
    std::shared_ptr<ThreadRecord> record;
};

std::unordered_map<DWORD, std::weak_ptr<ThreadRecord>>& threadsById() {
    static auto* m = new std::unordered_map<DWORD, std::weak_ptr<ThreadRecord>>;
    return *m;
}

// Guards threadsById only (taken after the kernel lock, never before), so a
// thread's first use of the layer may happen with the kernel lock held.
std::mutex& threadsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Ends the thread's record when the thread exits: its mutexes become abandoned.
struct ThreadHolder {
    ThreadHolder() : record(std::make_shared<ThreadRecord>()) {
        record->id = gNextThreadId++;
        // The kernel lock is not taken here: currentThread() may create this holder while its
        // caller already has it.
        std::lock_guard lock(threadsLock());
        threadsById()[record->id] = record;
    }
    ~ThreadHolder() {
        // Declared outside the locked block, so mutexes whose last reference ends up here are
        // destroyed after the lock is let go.
        std::vector<std::shared_ptr<MutexObject>> released;
        {
            std::lock_guard lock(kernelLock());
            // From here on queueApcLocked refuses new work for this thread; what was still queued
            // is dropped without being run.
            record->ended = true;
            record->apcs.clear();
            record->messages.clear();
            record->timers.clear();
            abandonSharedMutexes(record.get());
            std::lock_guard threads(threadsLock());
            threadsById().erase(record->id);
            while (!record->ownedMutexes.empty()) {
                auto* mutex = static_cast<MutexObject*>(record->ownedMutexes.back());
                // Moved out before drop() clears keepAlive, since the abandoned flag is written to
                // the mutex after that.
                for (auto& keep : mutex->keepAlive) released.push_back(std::move(keep));
                mutex->drop(record.get());
                mutex->abandoned = true;
            }
            // Wakes waits on the thread itself as well as waits on the mutexes it left behind.
            kernelChanged().notify_all();
        }
    }
    std::shared_ptr<ThreadRecord> record;
};

// Drops one leading scope prefix, so "Global\Foo", "Local\Foo" and "Foo" name the same object. The
// match is case sensitive, and name must not be null.
std::u16string normaliseName(const char16_t* name) {
    std::u16string n(name);
    for (const std::u16string prefix : {u"Global\\", u"Local\\"})
        if (n.starts_with(prefix)) return n.substr(prefix.size());
    return n;
}

const HANDLE kCurrentThreadPseudo = reinterpret_cast<HANDLE>(~uintptr_t{1});

// The first handles are 4, 8 and 12. Zero is not handed out, which leaves null free to mean
// failure. The caller holds the kernel lock.
HANDLE insertLocked(std::shared_ptr<Object> object) {
    auto& t = table();
    const uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// Named objects live in the user's shared table (kernel lock held).
HANDLE namedLocked(SharedKind kind, const char16_t* name, bool create, bool manual, bool initial) {
    if (name == nullptr) {
        tLastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    bool existed = false;
    // manual and initial matter only when the object is created here. On failure openShared has
    // already set the last error, so it is left as it is.
    auto object = openShared(kind, normaliseName(name), create, manual, initial, currentThread().get(), existed);
    if (!object) return nullptr;
    HANDLE h = insertLocked(std::move(object));
    // Opening an existing object still returns a usable handle; the last error is how a create
    // call learns that the object was there before.
    tLastError = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return h;
}

// Gives a shared event the SignalTarget interface. Its set() goes to the shared table without
// taking the kernel lock.
struct SharedSignal final : SignalTarget {
    explicit SharedSignal(std::shared_ptr<SharedObject> o) : object(std::move(o)) {}
    void set() override { setSharedEvent(*object, true); }
    std::shared_ptr<SharedObject> object;
};

}  // namespace

const std::shared_ptr<ThreadRecord>& currentThread() {
    // Built on the thread's first call and destroyed when the thread exits, which is what runs the
    // clean-up in ThreadHolder.
    thread_local ThreadHolder holder;
    return holder.record;
}

std::shared_ptr<ThreadRecord> threadByIdLocked(DWORD id) {
    std::lock_guard lock(threadsLock());
    const auto it = threadsById().find(id);
    // The entry is weak, so lock() yields null if the record is already gone.
    return it == threadsById().end() ? nullptr : it->second.lock();
}

// Takes the kernel lock, so code that already holds it uses insertLocked instead.
HANDLE insertHandle(std::shared_ptr<Object> object) {
    std::lock_guard lock(kernelLock());
    auto& t = table();
    const uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> lookupHandleLocked(HANDLE handle) {
    // The pseudo handle has no table entry. Each lookup wraps the calling thread's record in a new
    // ThreadObject, so two lookups share the record but not the object.
    if (handle == kCurrentThreadPseudo) return std::make_shared<ThreadObject>(currentThread());
    const auto it = table().objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == table().objects.end() ? nullptr : it->second;
}

std::shared_ptr<Object> lookupHandle(HANDLE handle) {
    std::lock_guard lock(kernelLock());
    return lookupHandleLocked(handle);
}

void queueApcLocked(ThreadRecord& thread, std::function<void()> fn) {
    if (thread.ended) return;
    thread.apcs.push_back(std::move(fn));
    kernelChanged().notify_all();
}

uint64_t nowNs() { return timeSource()->nowNs(); }

// A true result means only that the deadline has not passed, not that something was signalled:
// wakes can be spurious or meant for another wait, so callers test their condition again.
bool waitUntilLocked(std::unique_lock<std::mutex>& lock, bool hasDeadline, uint64_t deadlineNs) {
    auto source = timeSource();
    if (!hasDeadline) {
        kernelChanged().wait(lock);
        return true;
    }
    if (source->nowNs() >= deadlineNs) return false;
    if (source->realTime()) {
        // Reads the deadline as a steady_clock time, so a real-time source has to count
        // nanoseconds from that clock's epoch.
        const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
        kernelChanged().wait_until(lock, deadline);
    } else if (auto* stepped = dynamic_cast<SteppedTimeSource*>(source.get())) {
        // Stepped time does not move by itself, so this sleep has no limit of its own and ends
        // through a notify on the kernel condition. The source is told of the timed wait before
        // the notify, so that a thread woken by it finds the wait counted.
        stepped->enterTimedWait();
        kernelChanged().notify_all();
        kernelChanged().wait(lock);
        stepped->leaveTimedWait();
    } else {
        kernelChanged().wait(lock);
    }
    // Judged by the clock rather than by what woke the thread, so a signal that arrives right at
    // the deadline still reports false.
    return source->nowNs() < deadlineNs;
}

void setLastErrorValue(DWORD error) { tLastError = error; }

bool setEventLocked(HANDLE handle, bool state) {
    auto object = lookupHandleLocked(handle);
    auto* event = dynamic_cast<EventObject*>(object.get());
    if (event == nullptr) {
        auto* shared = dynamic_cast<SharedObject*>(object.get());
        // A shared object of another kind, or a handle that finds nothing, gives false; the last
        // error is left alone.
        return shared != nullptr && shared->kind == SharedKind::Event && setSharedEvent(*shared, state);
    }
    event->state = state;
    if (state) kernelChanged().notify_all();
    return true;
}

}  // namespace detail

using namespace detail;

DWORD GetLastError() { return detail::tLastError; }
void SetLastError(DWORD error) { detail::tLastError = error; }

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<Object> object;  // released after the lock
    {
        std::lock_guard lock(kernelLock());
        auto& objects = table().objects;
        const auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
        // The current-thread pseudo handle is not in the table, so closing it fails here.
        if (it == objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        objects.erase(it);
    }
    // Runs without the kernel lock. For a shared object this gives back the process's hold on its
    // slot.
    object->handleClosed();
    return TRUE;
}

size_t openHandleCount() {
    std::lock_guard lock(kernelLock());
    return table().objects.size();
}

HANDLE CreateEventW(const SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, const char16_t* name) {
    std::lock_guard lock(kernelLock());
    // A null or empty name makes an event private to this process.
    if (name != nullptr && *name != 0) return namedLocked(SharedKind::Event, name, true, manualReset, initialState);
    tLastError = ERROR_SUCCESS;
    return insertLocked(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

HANDLE OpenEventW(DWORD, BOOL, const char16_t* name) {
    std::lock_guard lock(kernelLock());
    return namedLocked(SharedKind::Event, name, false, false, false);
}

namespace {
template <class Fn>
BOOL withEvent(HANDLE handle, Fn fn) {
    std::lock_guard lock(kernelLock());
    auto object = lookupHandleLocked(handle);
    auto* event = dynamic_cast<EventObject*>(object.get());
    if (event == nullptr) {
        auto* shared = dynamic_cast<SharedObject*>(object.get());
        if (shared == nullptr || shared->kind != SharedKind::Event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // A shared event has no EventObject, so fn runs on a temporary one and the resulting state
        // is copied to the shared table. The temporary starts unset whatever the real state is, so
        // fn has to write state and not read it.
        EventObject proxy(true, false);
        fn(proxy);
        return setSharedEvent(*shared, proxy.state) ? TRUE : FALSE;
    }
    fn(*event);
    kernelChanged().notify_all();
    return TRUE;
}
}  // namespace

BOOL SetEvent(HANDLE event) {
    return withEvent(event, [](EventObject& e) { e.state = true; });
}

BOOL ResetEvent(HANDLE event) {
    return withEvent(event, [](EventObject& e) { e.state = false; });
}

HANDLE CreateMutexW(const SECURITY_ATTRIBUTES*, BOOL initialOwner, const char16_t* name) {
    std::lock_guard lock(kernelLock());
    if (name != nullptr && *name != 0) return namedLocked(SharedKind::Mutex, name, true, false, initialOwner);
    auto mutex = std::make_shared<MutexObject>();
    // Records the calling thread as owner, so this mutex lives until it is released even if its
    // handle is closed first.
    if (initialOwner) mutex->acquire(currentThread().get());
    tLastError = ERROR_SUCCESS;
    return insertLocked(std::move(mutex));
}

HANDLE OpenMutexW(DWORD, BOOL, const char16_t* name) {
    std::lock_guard lock(kernelLock());
    return namedLocked(SharedKind::Mutex, name, false, false, false);
}

BOOL ReleaseMutex(HANDLE handle) {
    // Declared before the lock so that it is destroyed after it: if this is the last reference,
    // the mutex goes away outside the kernel lock.
    std::shared_ptr<MutexObject> keep;
    std::lock_guard lock(kernelLock());
    auto object = lookupHandleLocked(handle);
    auto* mutex = dynamic_cast<MutexObject*>(object.get());
    auto* self = currentThread().get();
    if (auto* shared = dynamic_cast<SharedObject*>(object.get()); shared != nullptr && shared->kind == SharedKind::Mutex) {
        if (releaseSharedMutex(*shared, self)) return TRUE;
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (mutex == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (mutex->owner != self) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    // A nested release, say from 2 to 1, leaves the mutex owned and wakes nobody.
    if (--mutex->count == 0) {
        keep = mutex->shared_from_this();
        mutex->drop(self);
        kernelChanged().notify_all();
    }
    return TRUE;
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    auto self = currentThread();
    std::unique_lock lock(kernelLock());
    // These references keep the objects alive through the wait even if another thread closes the
    // handles.
    std::vector<std::shared_ptr<Object>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto object = lookupHandleLocked(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    // Objects other processes change wake nobody here: waits on them look again
    // whenever the shared table changes, and at least every 2 ms.
    const bool anyShared = std::any_of(objects.begin(), objects.end(),
                                       [](const auto& o) { return dynamic_cast<SharedObject*>(o.get()) != nullptr; });
    const bool hasDeadline = milliseconds != INFINITE;
    // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
    const uint64_t deadline = hasDeadline ? nowNs() + uint64_t{milliseconds} * 1'000'000 : 0;
    for (;;) {
        // Tested before the objects, so a queued APC ends an alertable wait even when an object is
        // signalled or the timeout is zero, and no object is taken.
        if (alertable && !self->apcs.empty()) {
            // The APCs run without the lock, so they may call back into this layer. One queued
            // meanwhile goes into the emptied queue and waits for the next alertable wait.
            auto apcs = std::move(self->apcs);
            // A moved-from deque is valid but need not be empty.
            self->apcs.clear();
            lock.unlock();
            for (auto& apc : apcs) apc();
            return WAIT_IO_COMPLETION;
        }
        // With no handles all_of would be true at once; the count test lets such a call sleep
        // until its timeout instead.
        if (waitAll && count > 0) {
            const bool all = std::all_of(objects.begin(), objects.end(),
                                         [&](const auto& o) { return o->signalled(self.get()); });
            if (all) {
                bool abandoned = false;
                // acquire stands first so that || cannot skip it: each object has to be taken even
                // after one was found abandoned.
                for (auto& o : objects) abandoned = o->acquire(self.get()) || abandoned;
                return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                // The lowest signalled index wins: if handles 1 and 3 are both signalled, handle 1
                // is taken and the result is WAIT_OBJECT_0 + 1.
                if (objects[i]->signalled(self.get()))
                    return objects[i]->acquire(self.get()) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
            }
        }
        if (milliseconds == 0) return WAIT_TIMEOUT;
        if (anyShared) {
            const uint32_t seen = sharedGeneration();
            lock.unlock();
            // The kernel lock is let go meanwhile, so other threads of this process can go on. A
            // local event or an APC does not wake this sleep; it is noticed when the 2000
            // microseconds are up.
            waitSharedChange(seen, 2000);
            lock.lock();
            // A zero timeout makes the next round the last: it tests the objects once more and
            // then returns WAIT_TIMEOUT.
            if (hasDeadline && nowNs() >= deadline) milliseconds = 0;
            continue;
        }
        if (!waitUntilLocked(lock, hasDeadline, deadline)) {
            // The deadline passed; one last look so a signal that came with it counts.
            if (alertable && !self->apcs.empty()) continue;
            milliseconds = 0;
        }
    }
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    return WaitForMultipleObjectsEx(count, handles, waitAll, milliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
    return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, alertable);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, FALSE);
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
    // With no handles only the timeout or an APC ends the wait. The timeout is reported as 0, and
    // INFINITE without alertable does not return.
    const DWORD r = WaitForMultipleObjectsEx(0, nullptr, FALSE, milliseconds, alertable);
    return r == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

void Sleep(DWORD milliseconds) { SleepEx(milliseconds, FALSE); }

HANDLE GetCurrentThread() { return kCurrentThreadPseudo; }

DWORD GetCurrentThreadId() { return currentThread()->id; }

// A real table entry, unlike the pseudo handle: other threads can use it to mean this one, and it
// counts as open until it is closed.
HANDLE OpenCurrentThreadHandle() { return insertHandle(std::make_shared<ThreadObject>(currentThread())); }

DWORD QueueUserAPC(PAPCFUNC fn, HANDLE thread, ULONG_PTR data) {
    std::lock_guard lock(kernelLock());
    // The pseudo handle works here too and queues to the calling thread.
    auto object = lookupHandleLocked(thread);
    auto* t = dynamic_cast<ThreadObject*>(object.get());
    if (t == nullptr || fn == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    queueApcLocked(*t->record, [fn, data] { fn(data); });
    return 1;
}

// Gives null when the handle is unknown or is not an event. For a local event the result shares
// ownership, so it can still be set after the handle is closed; its set() takes the kernel lock,
// so call it without that lock held.
std::shared_ptr<SignalTarget> referenceEventHandle(uint64_t handleValue) {
    auto object = lookupHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handleValue)));
    if (auto shared = std::dynamic_pointer_cast<SharedObject>(object); shared && shared->kind == SharedKind::Event)
        return std::make_shared<SharedSignal>(std::move(shared));
    return std::dynamic_pointer_cast<EventObject>(object);
}

}  // namespace platform::win32
