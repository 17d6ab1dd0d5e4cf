// Waiting on, holding and closing the driver's kernel handles.
#pragma once

#include <asio/2ch/Ks.h>
#include <platform/win32/Kernel.h>

namespace varn::twoch {

// An abandoned mutex is still taken: its last owner died holding it.
inline bool waitTaken(platform::win32::DWORD r) {
    return r == platform::win32::WAIT_OBJECT_0 || r == platform::win32::WAIT_ABANDONED_0;
}

// Closes a handle that may be unset or invalid, and leaves it unset.
inline void closeHandle(platform::win32::HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) platform::win32::CloseHandle(h);
    h = nullptr;
}

// Holds a named mutex for a scope (a failed wait is traced and not held).
class MutexHold {
public:
    explicit MutexHold(platform::win32::HANDLE m) : m_(m) {
        held_ = m_ != nullptr && waitTaken(platform::win32::WaitForSingleObject(m_, platform::win32::INFINITE));
        if (!held_) trace().error("the rate mutex was not taken");
    }
    ~MutexHold() {
        if (held_) platform::win32::ReleaseMutex(m_);
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;
    bool held() const { return held_; }

private:
    platform::win32::HANDLE m_;
    bool held_ = false;
};

}  // namespace varn::twoch
