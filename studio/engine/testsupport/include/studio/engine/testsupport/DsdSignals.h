#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace enginetest {

// First-order delta-sigma stream of x(t) (|x| < 1), packed MSB first.
inline std::vector<uint8_t> Modulate(size_t bytes, const std::function<double(size_t)>& x) {
    std::vector<uint8_t> out(bytes);
    double integrator = 0;
    for (size_t i = 0; i < bytes * 8; ++i) {
        const bool one = integrator >= 0;
        integrator += x(i) - (one ? 1.0 : -1.0);
        if (one) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    return out;
}

}  // namespace enginetest
