#pragma once
// Kernel objects of the Windows-like layer: handles, events, mutexes,
// threads as APC targets, waits and the thread's last error.
//
// Every handle lives in one table per process. An object lives while any
// handle (or a device that was handed one) refers to it. Named objects share
// one namespace per user: "Global\" and "Local\" prefixes name the same
// object as the bare name.
//
// Time-outs are measured on the layer's time source (Clock.h), so a test
// that steps the clock decides when a wait runs out.
#include <platform/win32/Types.h>

#include <memory>

namespace platform::win32 {

DWORD GetLastError();
void SetLastError(DWORD error);

BOOL CloseHandle(HANDLE handle);

HANDLE CreateEventW(const SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const char16_t* name);
HANDLE OpenEventW(DWORD access, BOOL inherit, const char16_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A mutex is recursive; a thread that ends while owning it leaves it
// abandoned, and the next wait that takes it reports WAIT_ABANDONED (the
// waiter owns it then).
HANDLE CreateMutexW(const SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const char16_t* name);
HANDLE OpenMutexW(DWORD access, BOOL inherit, const char16_t* name);
BOOL ReleaseMutex(HANDLE mutex);

inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
inline constexpr DWORD SYNCHRONIZE = 0x100000;

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable);
void Sleep(DWORD milliseconds);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

// The pseudo handle of the calling thread (never closed).
HANDLE GetCurrentThread();
// A real handle to the calling thread, usable from other threads (for
// QueueUserAPC); signalled once the thread has ended. Close it.
HANDLE OpenCurrentThreadHandle();
DWORD GetCurrentThreadId();
// Queues fn(data) to the thread; it runs only in that thread's alertable wait.
DWORD QueueUserAPC(PAPCFUNC fn, HANDLE thread, ULONG_PTR data);

// What a device keeps of a handle it was sent as data: the object itself,
// alive for as long as the device holds it, whatever the sender closes.
class SignalTarget {
public:
    virtual ~SignalTarget() = default;
    virtual void set() = 0;
};
// Resolves an event handle value received as data through this process's
// handle table; null when it is no event.
std::shared_ptr<SignalTarget> referenceEventHandle(uint64_t handleValue);

// The number of handles open in this process (tests check for leaks).
size_t openHandleCount();

}  // namespace platform::win32
