#pragma once
// The marker times of one song in seconds, ascending, at most one per
// millisecond (x * 1000 + 0.5, truncated).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Lumivex {

class CMarker {
public:
    virtual ~CMarker() = default;

    int32_t GetCount() const { return static_cast<int32_t>(times_.size()); }
    // 0.0 for an index out of range.
    double GetAt(int32_t i) const;
    void Clear() { times_.clear(); }
    // Index of the last time not greater than t; -1 when there is none.
    int32_t IndexAt(double t) const;
    // False when a time of the same millisecond is already present.
    bool AddMarker(double t);

private:
    static int64_t Key(double t) { return static_cast<int64_t>(t * 1000.0 + 0.5); }
    std::vector<double> times_;
};

}  // namespace Lumivex
