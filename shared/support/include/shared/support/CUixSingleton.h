#pragma once
// The reference-counted singleton of objects that only the message thread
// uses: the same counting as CZRTSingleton, without a lock.
#include <shared/support/CZRTSingleton.h>

namespace support_detail {
struct NoLock {
    void lock() {}
    void unlock() {}
};
}  // namespace support_detail

template <class T>
class CUixSingleton : public support_detail::CountedSingleton<T, support_detail::NoLock, CUixSingleton<T>> {};
