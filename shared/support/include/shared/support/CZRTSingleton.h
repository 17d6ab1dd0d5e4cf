#pragma once
// The reference-counted process-wide singleton: the first getInstance creates
// the object, the release that brings the count back to 0 deletes it.
// Releasing more often than getting does nothing.
#include <atomic>
#include <mutex>
#include <new>

namespace support_detail {

// The count and the instance of one singleton kind (Kind keeps two kinds of
// the same object apart), guarded by Lock.
template <class T, class Lock, class Kind>
class CountedSingleton {
public:
    // The instance (created when nobody holds it), counted once more; null
    // when it could not be created.
    static T* getInstance() {
        std::lock_guard guard(lock_);
        if (count_ == 0 && instance_.load() == nullptr) {
            instance_.store(new (std::nothrow) T());
            if (instance_.load() == nullptr) return nullptr;
        }
        ++count_;
        return instance_.load();
    }

    static void release() {
        std::lock_guard guard(lock_);
        if (count_ <= 0) return;
        if (--count_ == 0) {
            delete instance_.exchange(nullptr);
        }
    }

    // The instance if one exists, without creating or counting it.
    static T* peekInstance() { return instance_.load(); }
    static int getReferenceCount() {
        std::lock_guard guard(lock_);
        return count_;
    }

private:
    static inline Lock lock_;
    static inline std::atomic<T*> instance_{nullptr};
    static inline int count_ = 0;
};

}  // namespace support_detail

// Shared across threads: every get and release takes the singleton's lock.
template <class T>
class CZRTSingleton : public support_detail::CountedSingleton<T, std::recursive_mutex, CZRTSingleton<T>> {
public:
    static void releaseInstance() { CZRTSingleton::release(); }
};
