/*
 * Lets a thread ask for audio scheduling by name and answers by changing that thread's own
 * priority. A join hands out a heap-allocated Task token, which the priority call checks against
 * the calling thread and the revert call frees. One process-wide switch makes joins and priority
 * changes fail, while reverting still works.
 */
#include <platform/win32/Avrt.h>

#include <platform/threads/Threads.h>
#include <platform/win32/Kernel.h>

#include <atomic>
#include <string>

namespace platform::win32 {
namespace {

std::atomic<bool> gJoinsFail{false};

// Task handles are tokens (never waited on); each remembers the thread that joined.
struct Task {
    DWORD thread;
};

}  // namespace

void setSchedulerJoinsFail(bool fail) { gJoinsFail = fail; }

HANDLE AvSetMmThreadCharacteristicsW(const char16_t* task, DWORD* taskIndex) {
    if (task == nullptr || taskIndex == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string name(task);
    if (gJoinsFail || (name != u"Pro Audio" && name != u"Audio")) {
        SetLastError(gJoinsFail ? ERROR_NOT_SUPPORTED : 1552);  // 1552: ERROR_INVALID_TASK_NAME
        return nullptr;
    }
    // Zero asks for a new task index and gets 1; a nonzero index is left as the caller passed it.
    if (*taskIndex == 0) *taskIndex = 1;
    setCurrentThreadPriority(THREAD_PRIORITY_HIGHEST);
    return new Task{GetCurrentThreadId()};
}

BOOL AvSetMmThreadPriority(HANDLE task, int32_t priority) {
    auto* t = static_cast<Task*>(task);
    if (t == nullptr || priority < AVRT_PRIORITY_LOW || priority > AVRT_PRIORITY_CRITICAL ||
        t->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (gJoinsFail) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // High maps to THREAD_PRIORITY_HIGHEST, the level a join already gives, and anything below
    // high falls to normal.
    setCurrentThreadPriority(priority >= AVRT_PRIORITY_CRITICAL ? THREAD_PRIORITY_TIME_CRITICAL
                             : priority == AVRT_PRIORITY_HIGH   ? THREAD_PRIORITY_HIGHEST
                                                                : THREAD_PRIORITY_NORMAL);
    return TRUE;
}

BOOL AvRevertMmThreadCharacteristics(HANDLE task) {
    auto* t = static_cast<Task*>(task);
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Priority can be reset just for the calling thread, so a revert from another thread frees the
    // token and leaves the joined thread's priority as it is.
    if (t->thread == GetCurrentThreadId()) setCurrentThreadPriority(THREAD_PRIORITY_NORMAL);
    delete t;
    return TRUE;
}

}  // namespace platform::win32
