#pragma once
// The multimedia class scheduler: a thread joins a task ("Pro Audio") and
// gets a priority within it. Here a join raises the thread's priority as far
// as the process is permitted (silently otherwise). Tests can make every join
// fail, to see how callers cope with a machine where the task is missing.
#include <platform/win32/Types.h>

namespace platform::win32 {

inline constexpr int32_t AVRT_PRIORITY_LOW = -1;
inline constexpr int32_t AVRT_PRIORITY_NORMAL = 0;
inline constexpr int32_t AVRT_PRIORITY_HIGH = 1;
inline constexpr int32_t AVRT_PRIORITY_CRITICAL = 2;

HANDLE AvSetMmThreadCharacteristicsW(const char16_t* task, DWORD* taskIndex);
BOOL AvSetMmThreadPriority(HANDLE task, int32_t priority);
BOOL AvRevertMmThreadCharacteristics(HANDLE task);

// While set, joins fail with ERROR_NOT_SUPPORTED (the failure switch).
void setSchedulerJoinsFail(bool fail);

}  // namespace platform::win32
