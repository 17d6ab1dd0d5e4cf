#pragma once
// Measuring tools for the DSP tests: an in-place radix-2 FFT, a Kaiser
// window, filter responses and band powers of long captures. Double
// precision throughout; nothing here is tuned for speed beyond O(n log n).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsptest {

using cd = std::complex<double>;

inline void fft(std::vector<cd>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * M_PI / double(len);
        std::vector<cd> w(len / 2);
        for (size_t k = 0; k < len / 2; ++k) w[k] = cd(std::cos(ang * k), std::sin(ang * k));
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const cd u = a[i + k], v = a[i + k + len / 2] * w[k];
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

inline double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 1000; ++k) {
        term *= q / (double(k) * k);
        sum += term;
        if (term < sum * 1e-18) break;
    }
    return sum;
}

inline std::vector<double> kaiserWindow(size_t n, double beta) {
    std::vector<double> w(n);
    const double norm = besselI0(beta);
    for (size_t i = 0; i < n; ++i) {
        const double x = 2.0 * i / double(n - 1) - 1.0;
        w[i] = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / norm;
    }
    return w;
}

// |H| in dB at fftSize / 2 + 1 frequencies from 0 to fs / 2 (bin k is k fs / fftSize).
inline std::vector<double> magnitudeDb(const std::vector<double>& taps, size_t fftSize) {
    std::vector<cd> a(fftSize);
    for (size_t i = 0; i < taps.size() && i < fftSize; ++i) a[i] = taps[i];
    fft(a);
    std::vector<double> db(fftSize / 2 + 1);
    for (size_t k = 0; k < db.size(); ++k) db[k] = 20.0 * std::log10(std::max(std::abs(a[k]), 1e-300));
    return db;
}

struct BandStats { double passRippleDb; double stopAttenuationDb; };

// Ripple (max - min in dB, relative to the DC level) over [0, passEdge] and
// the attenuation (DC level minus the highest level) over [stopEdge, fs / 2].
inline BandStats bandStats(const std::vector<double>& taps, double fs, double passEdge, double stopEdge,
                           size_t fftSize) {
    const auto db = magnitudeDb(taps, fftSize);
    const double dc = db[0];
    double pmax = -1e9, pmin = 1e9, smax = -1e9;
    for (size_t k = 0; k < db.size(); ++k) {
        const double f = double(k) * fs / double(fftSize);
        if (f <= passEdge) { pmax = std::max(pmax, db[k]); pmin = std::min(pmin, db[k]); }
        if (f >= stopEdge) smax = std::max(smax, db[k]);
    }
    return {pmax - pmin, dc - smax};
}

// Power spectrum of a capture with a Kaiser window (beta 20 keeps leakage far
// below -200 dB), normalised so a full-scale sine of amplitude A shows the
// total power A^2 / 2 summed over its bins.
struct Spectrum {
    double fs;
    std::vector<double> power;   // per bin
    double binHz() const { return fs / double(2 * (power.size() - 1)); }
    double bandPower(double lo, double hi) const {
        double s = 0.0;
        for (size_t k = 0; k < power.size(); ++k) {
            const double f = double(k) * binHz();
            if (f >= lo && f <= hi) s += power[k];
        }
        return s;
    }
    // Power in [lo, hi] leaving out +-guard Hz around every multiple of tone.
    double bandPowerExcluding(double lo, double hi, double tone, double guard) const {
        double s = 0.0;
        for (size_t k = 0; k < power.size(); ++k) {
            const double f = double(k) * binHz();
            if (f < lo || f > hi) continue;
            const double h = std::round(f / tone);
            if (h >= 1.0 && std::fabs(f - h * tone) <= guard) continue;
            s += power[k];
        }
        return s;
    }
};

template <typename Sample>
Spectrum powerSpectrum(const Sample* x, size_t n, double fs, double beta = 20.0) {
    size_t size = 1;
    while (size < n) size <<= 1;
    const auto w = kaiserWindow(n, beta);
    double wsum2 = 0.0;
    std::vector<cd> a(size);
    for (size_t i = 0; i < n; ++i) {
        a[i] = double(x[i]) * w[i];
        wsum2 += w[i] * w[i];
    }
    fft(a);
    Spectrum s{fs, std::vector<double>(size / 2 + 1)};
    // Parseval: sum over one-sided bins of 2|X|^2 / (N sum w^2) is the mean power;
    // with zero padding the bins are denser, so scale by n / size as well.
    const double scale = 2.0 / (wsum2 * double(size));
    for (size_t k = 0; k < s.power.size(); ++k) s.power[k] = std::norm(a[k]) * scale * (k == 0 ? 0.5 : 1.0);
    return s;
}

inline double toDb(double power) { return 10.0 * std::log10(std::max(power, 1e-300)); }

}  // namespace dsptest
