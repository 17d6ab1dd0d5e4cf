/*
 * Keeps window classes, windows, timers and device notifications in one process-wide table and
 * gives each thread a message loop over its own queue. Posting, sending, timers and broadcasts all
 * end in the ThreadRecord that owns the window, and kernelChanged() wakes the loop waiting there.
 * The table and the queues are read and changed under the kernel lock, while window procedures are
 * called with it released. A window's messages reach its procedure on the owner's thread, through
 * the loop or by a direct call from that thread.
 */
#include <platform/win32/Windows.h>

#include <platform/win32/Clock.h>

#include "KernelState.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace platform::win32 {
using namespace detail;
namespace {

// The procedure is copied from the class at creation, so unregistering the class leaves its
// windows working. The weak owner does not keep an ended thread's record alive.
struct WindowRecord {
    WNDPROC proc = nullptr;
    std::weak_ptr<ThreadRecord> owner;
    std::u16string className;
};

struct Notification {
    HWND window;
    uint8_t classGuid[16];
};

struct WindowState {
    std::map<std::u16string, WNDPROC> classes;
    std::map<uintptr_t, WindowRecord> windows;
    // Handle values are plain counters used as map keys, not pointers. They only grow, so a stale
    // window handle is not found rather than naming a newer window.
    uintptr_t nextWindow = 0x10000;
    std::map<uintptr_t, Notification> notifications;
    uintptr_t nextNotification = 0x20000;
};

WindowState& state() {  // guarded by the kernel lock
    // The table is never deleted, so it stays valid for threads that still run while static
    // objects are destroyed.
    static auto* s = new WindowState;
    return *s;
}

// The caller holds the kernel lock, and the pointer is good only until the record is erased or the
// lock is released.
WindowRecord* windowLocked(HWND window) {
    const auto it = state().windows.find(reinterpret_cast<uintptr_t>(window));
    return it == state().windows.end() ? nullptr : &it->second;
}

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// "{6994AD04-93EF-11D0-A3CC-00A0C9223196}" in the binary layout of a GUID.
bool parseGuid(const char16_t* text, uint8_t out[16]) {
    // Only hex digits are collected, and braces and dashes are skipped wherever they stand. A null
    // text yields no digits and fails the length check.
    std::u16string digits;
    for (const char16_t* p = text; p != nullptr && *p != 0; ++p)
        if (hexValue(*p) >= 0) digits.push_back(*p);
        else if (*p != u'{' && *p != u'}' && *p != u'-') return false;
    if (digits.size() != 32) return false;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(hexValue(digits[2 * i]) * 16 + hexValue(digits[2 * i + 1]));
    // Text starting 6994AD04-93EF-11D0 gives the bytes 04 AD 94 69, EF 93, D0 11; the last eight
    // bytes keep their order.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};  // the first three fields little-endian
    for (int i = 0; i < 16; ++i) out[i] = bytes[order[i]];
    return true;
}

bool postLocked(HWND window, UINT message, WPARAM w, LPARAM l) {
    WindowRecord* rec = windowLocked(window);
    if (rec == nullptr) return false;
    // A window can outlive its thread: the record then has no owner, or one marked ended, and
    // nothing is queued.
    auto owner = rec->owner.lock();
    if (!owner || owner->ended) return false;
    owner->messages.push_back({window, message, w, l, nullptr});
    kernelChanged().notify_all();
    return true;
}

// Copies the procedure under the lock and calls it without, because the procedure may itself post,
// set timers or destroy windows, which take the lock. An unknown window gives 0.
LRESULT callProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard lock(kernelLock());
        if (WindowRecord* rec = windowLocked(window)) proc = rec->proc;
    }
    return proc != nullptr ? proc(window, message, w, l) : 0;
}

// A null window accepts messages of every window and thread messages too; a given window leaves
// thread messages out. The range 0 to 0 means no range filter.
bool matches(const QueuedMessage& m, HWND window, UINT first, UINT last) {
    if (window != nullptr && m.window != window) return false;
    if (first == 0 && last == 0) return true;
    return m.message >= first && m.message <= last;
}

// The message loop's core: answers sent messages, then takes a posted message,
// the quit request or a due timer; waits (without limit) when block is set.
int nextMessage(MSG* msg, HWND window, UINT first, UINT last, bool remove, bool block) {
    // The result is 1 for a message, 0 for quit and -2 when nothing is there and block is false.
    auto self = currentThread();
    std::unique_lock lock(kernelLock());
    for (;;) {
        // Messages sent from other threads are answered first, whatever the filter.
        auto sent = std::find_if(self->messages.begin(), self->messages.end(), [](const auto& m) { return m.answer != nullptr; });
        if (sent != self->messages.end()) {
            // The message is copied and erased before the lock is dropped, as the iterator may not
            // survive what the procedure does to the queue. The search then starts over for the
            // same reason.
            QueuedMessage m = *sent;
            self->messages.erase(sent);
            lock.unlock();
            const LRESULT r = callProc(m.window, m.message, m.wParam, m.lParam);
            lock.lock();
            *m.answer = {true, r};
            kernelChanged().notify_all();
            continue;
        }
        auto it = std::find_if(self->messages.begin(), self->messages.end(),
                               [&](const auto& m) { return matches(m, window, first, last); });
        if (it != self->messages.end()) {
            *msg = MSG{it->window, it->message, it->wParam, it->lParam, static_cast<DWORD>(nowNs() / 1'000'000)};
            if (remove) self->messages.erase(it);
            // A WM_QUIT sent through PostMessageW lies in the queue, not in the quit flag, and
            // must end the loop too.
            return msg->message == WM_QUIT ? 0 : 1;
        }
        // Quit is looked at only after the queue holds no matching message, so messages posted
        // before it are still delivered. The filter does not apply to it.
        if (self->quit) {
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(self->quitCode), 0, 0};
            if (remove) self->quit = false;
            return 0;
        }
        const uint64_t now = nowNs();
        Timer* due = nullptr;
        uint64_t earliest = UINT64_MAX;
        // Among the timers that are due, the one longest overdue wins; earliest collects the
        // nearest deadline for the wait below.
        for (auto& t : self->timers) {
            if (window != nullptr && t.window != window) continue;
            if (t.dueNs <= now && (due == nullptr || t.dueNs < due->dueNs)) due = &t;
            earliest = std::min(earliest, t.dueNs);
        }
        if (due != nullptr && (first == 0 && last == 0 ? true : (WM_TIMER >= first && WM_TIMER <= last))) {
            *msg = MSG{due->window, WM_TIMER, due->id, 0, static_cast<DWORD>(now / 1'000'000)};
            // The next period counts from now, so missed ticks merge. A 100 ms timer due at 100
            // but fetched at 350 gives one message and is next due at 450.
            if (remove) due->dueNs = now + due->periodNs;
            return 1;
        }
        if (!block) return -2;
        // With no timer to consider, earliest is still UINT64_MAX and the wait gets no deadline.
        waitUntilLocked(lock, earliest != UINT64_MAX, earliest);
    }
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) || wc->lpfnWndProc == nullptr || wc->lpszClassName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(kernelLock());
    auto& classes = state().classes;
    if (classes.count(wc->lpszClassName) != 0) {
        SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
        return 0;
    }
    classes[wc->lpszClassName] = wc->lpfnWndProc;
    // The new class is already counted, so the first one gets 0xC001.
    return static_cast<ATOM>(0xC000 + classes.size());
}

BOOL UnregisterClassW(const char16_t* className, void*) {
    std::lock_guard lock(kernelLock());
    if (className == nullptr || state().classes.erase(className) == 0) {
        SetLastError(1411);  // ERROR_CLASS_DOES_NOT_EXIST
        return FALSE;
    }
    return TRUE;
}

HWND CreateWindowExW(DWORD, const char16_t* className, const char16_t*, DWORD, int, int, int, int, HWND, void*, void*,
                     void* param) {
    HWND window;
    {
        std::lock_guard lock(kernelLock());
        const auto it = className == nullptr ? state().classes.end() : state().classes.find(className);
        if (it == state().classes.end()) {
            SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
            return nullptr;
        }
        const uintptr_t value = state().nextWindow;
        state().nextWindow += 0x10;
        // The record must be in the table before WM_CREATE, since callProc finds the procedure
        // through it.
        state().windows[value] = WindowRecord{it->second, currentThread(), className};
        window = reinterpret_cast<HWND>(value);
    }
    // This lives on the stack, so the procedure may use the pointer in lParam only during
    // WM_CREATE.
    CREATESTRUCTW create{param};
    // A procedure that answers WM_CREATE with -1 refuses the window: the record is removed and the
    // caller gets null.
    if (callProc(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        std::lock_guard lock(kernelLock());
        state().windows.erase(reinterpret_cast<uintptr_t>(window));
        return nullptr;
    }
    return window;
}

BOOL DestroyWindow(HWND window) {
    {
        std::lock_guard lock(kernelLock());
        WindowRecord* rec = windowLocked(window);
        // Only the owning thread may destroy a window; for others the call fails as if the handle
        // were unknown.
        if (rec == nullptr || rec->owner.lock() != currentThread()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    // The record is still present here, so the procedure runs and can use its handle. It is erased
    // only afterwards.
    callProc(window, WM_DESTROY, 0, 0);
    std::lock_guard lock(kernelLock());
    state().windows.erase(reinterpret_cast<uintptr_t>(window));
    auto self = currentThread();
    std::erase_if(self->timers, [&](const Timer& t) { return t.window == window; });
    // Sent messages stay queued because another thread waits for their answer. If the loop runs
    // again, callProc no longer finds the window and answers 0.
    std::erase_if(self->messages, [&](const QueuedMessage& m) { return m.window == window && !m.answer; });
    std::erase_if(state().notifications, [&](const auto& n) { return n.second.window == window; });
    return TRUE;
}

BOOL IsWindow(HWND window) {
    std::lock_guard lock(kernelLock());
    return windowLocked(window) != nullptr ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }

BOOL PostMessageW(HWND window, UINT message, WPARAM w, LPARAM l) {
    std::lock_guard lock(kernelLock());
    if (!postLocked(window, message, w, l)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM w, LPARAM l) {
    std::lock_guard lock(kernelLock());
    auto thread = threadByIdLocked(threadId);
    if (!thread) {
        SetLastError(1444);  // ERROR_INVALID_THREAD_ID
        return FALSE;
    }
    // Quit becomes a flag instead of a queue entry, so it comes after messages that are already
    // waiting.
    if (message == WM_QUIT) {
        thread->quit = true;
        thread->quitCode = static_cast<int>(w);
    } else {
        thread->messages.push_back({nullptr, message, w, l, nullptr});
    }
    kernelChanged().notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    auto self = currentThread();
    std::lock_guard lock(kernelLock());
    self->quit = true;
    self->quitCode = exitCode;
    kernelChanged().notify_all();
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM w, LPARAM l) {
    std::shared_ptr<ThreadRecord> owner;
    {
        std::lock_guard lock(kernelLock());
        if (WindowRecord* rec = windowLocked(window)) owner = rec->owner.lock();
    }
    if (!owner) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Queuing to itself would block forever, as this thread could not reach its loop while
    // waiting.
    if (owner == currentThread()) return callProc(window, message, w, l);
    // Both sides share the answer, so it remains valid whichever lets go first. It starts as 0,
    // which is the result when the owner ends without answering.
    auto answer = std::make_shared<std::pair<bool, intptr_t>>(false, 0);
    std::unique_lock lock(kernelLock());
    owner->messages.push_back({window, message, w, l, answer});
    kernelChanged().notify_all();
    // The owner answers from its message loop; a thread that ended never will.
    while (!answer->first && !owner->ended) kernelChanged().wait(lock);
    return answer->second;
}

BOOL GetMessageW(MSG* msg, HWND window, UINT first, UINT last) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // -1 is neither TRUE nor FALSE, so a loop has to test for a result above 0.
        return -1;
    }
    return nextMessage(msg, window, first, last, true, true);
}

BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
    if (msg == nullptr) return FALSE;
    // Quit also counts as a message here: nextMessage returns 0 for it, and only -2 means an empty
    // queue.
    return nextMessage(msg, window, first, last, (remove & PM_REMOVE) != 0, false) != -2 ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) return 0;
    return callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

uintptr_t SetTimer(HWND window, uintptr_t id, UINT elapseMs, void*) {
    std::lock_guard lock(kernelLock());
    WindowRecord* rec = windowLocked(window);
    auto owner = rec == nullptr ? nullptr : rec->owner.lock();
    if (!owner) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const uint64_t period = uint64_t{std::max<UINT>(elapseMs, 10)} * 1'000'000;  // the smallest period, as the original
    // Setting a timer again under the same window and id replaces it and restarts its period.
    std::erase_if(owner->timers, [&](const Timer& t) { return t.window == window && t.id == id; });
    owner->timers.push_back({window, id, period, nowNs() + period});
    // A loop already waiting computed its deadline without this timer and must wake to compute it
    // anew.
    kernelChanged().notify_all();
    return id == 0 ? 1 : id;
}

BOOL KillTimer(HWND window, uintptr_t id) {
    std::lock_guard lock(kernelLock());
    WindowRecord* rec = windowLocked(window);
    auto owner = rec == nullptr ? nullptr : rec->owner.lock();
    if (!owner) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const auto removed = std::erase_if(owner->timers, [&](const Timer& t) { return t.window == window && t.id == id; });
    // A WM_TIMER already taken from the queue is not recalled (there is none queued: timers are made on demand).
    return removed > 0 ? TRUE : FALSE;
}

HDEVNOTIFY RegisterDeviceNotificationW(void* recipient, const void* filter, DWORD flags) {
    const auto* f = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    // 28 bytes reach to the end of the class GUID: three 4-byte fields and 16 bytes. The name
    // after it is not read.
    if (f == nullptr || flags != DEVICE_NOTIFY_WINDOW_HANDLE || f->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        f->dbcc_size < 28) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(kernelLock());
    if (windowLocked(recipient) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Notification n{recipient, {}};
    std::memcpy(n.classGuid, f->dbcc_classguid, 16);
    const uintptr_t value = state().nextNotification++;
    state().notifications[value] = n;
    return reinterpret_cast<HDEVNOTIFY>(value);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) {
    std::lock_guard lock(kernelLock());
    if (state().notifications.erase(reinterpret_cast<uintptr_t>(notification)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void broadcastPower(WPARAM event) {
    std::lock_guard lock(kernelLock());
    for (const auto& [value, rec] : state().windows) postLocked(reinterpret_cast<HWND>(value), WM_POWERBROADCAST, event, 0);
}

void broadcastDeviceInterfaceChange(WPARAM event, const char16_t* classGuid) {
    uint8_t guid[16];
    if (!parseGuid(classGuid, guid)) return;
    std::lock_guard lock(kernelLock());
    // A window registered twice for the class gets the message twice. lParam is 0, so the receiver
    // learns the event but not which device it concerns.
    for (const auto& [value, n] : state().notifications)
        if (std::memcmp(n.classGuid, guid, 16) == 0) postLocked(n.window, WM_DEVICECHANGE, event, 0);
}

}  // namespace platform::win32
