/*
 * Keeps marker times in ascending key order, no two with the same key, and finds them by index or
 * by time.
 */
#include <player/audiofile/songedit/CMarker.h>

namespace Lumivex {

double CMarker::GetAt(int32_t i) const {
    return i >= 0 && i < GetCount() ? times_[static_cast<size_t>(i)] : 0.0;
}

// The last marker not later than t; -1 when there is none.
int32_t CMarker::IndexAt(double t) const {
    int32_t i = 0;
    while (i < GetCount() && !(times_[static_cast<size_t>(i)] > t)) ++i;
    return i - 1;
}

bool CMarker::AddMarker(double t) {
    const int64_t key = Key(t);
    auto at = times_.begin();
    for (; at != times_.end(); ++at) {
        const int64_t k = Key(*at);
        if (k == key) return false;
        if (k > key) break;
    }
    times_.insert(at, t);
    return true;
}

}  // namespace Lumivex
