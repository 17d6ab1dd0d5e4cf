/*
 * Turns a linear gain, an angle in radians per sample and a Q into one second-order section, and
 * evaluates such a section on the unit circle. The functions keep no state. Each design scales its
 * terms by n, so the leading denominator term is 1 and is not stored.
 */
#include <shared/signal/biquad/BiquadDesign.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace biquad {

const double kInvSqrt2 = 1.0 / std::sqrt(2.0);

namespace {
// tan() grows without bound towards 90 degrees; 85.5 degrees keeps a very low
// Q finite.
constexpr double kMaxTangentArgument = 1.4922565104551517;
}  // namespace

Coefficients DesignPeakingSection(double a, double w, double q) {
    const double t = std::tan(std::min(w / (2.0 * q), kMaxTangentArgument));
    const double k = std::cos(w);
    Coefficients c;
    if (a >= 1.0) {
        const double n = 1.0 / (1.0 + t);
        c.b0 = (1.0 + t * a) * n;
        c.b1 = -2.0 * k * n;
        c.b2 = (1.0 - t * a) * n;
        c.a1 = 2.0 * k * n;
        c.a2 = -(1.0 - t) * n;
    } else {
        // Dividing t by a here mirrors the t * a of a boost, so numerator and denominator trade
        // places. With w = pi/2 and q = 1, t is 1: a = 2 gives gain 1.5 + 0.5 = 2 at w, and a =
        // 0.5 gives (2/3) / (4/3) = 0.5.
        const double n = 1.0 / (1.0 + t / a);
        c.b0 = (1.0 + t) * n;
        c.b1 = -2.0 * k * n;
        c.b2 = (1.0 - t) * n;
        c.a1 = 2.0 * k * n;
        c.a2 = -(1.0 - t / a) * n;
    }
    return c;
}

Coefficients DesignFirstOrderShelf(double a, double w, bool highShelf) {
    // The high shelf is a low shelf mirrored about a quarter of the sample rate: pi - w replaces
    // w, and the opposite signs of b1 and a1 below swap DC with Nyquist.
    const double t = highShelf ? std::tan((std::numbers::pi - w) / 2.0) : std::tan(w / 2.0);
    double b0, p, q;
    if (a >= 1.0) {
        const double n = 1.0 / (1.0 + t);
        b0 = (1.0 + t * a) * n;
        p = (1.0 - t * a) * n;
        q = (1.0 - t) * n;
    } else {
        const double n = 1.0 / (1.0 + t / a);
        b0 = (1.0 + t) * n;
        p = (1.0 - t) * n;
        q = (1.0 - t / a) * n;
    }
    Coefficients c;
    c.b0 = b0;
    c.b1 = highShelf ? p : -p;
    c.a1 = highShelf ? -q : q;
    return c;
}

namespace {
// Hands k and n back because both numerators are built from the same cosine and must carry the
// same scale as the poles.
Coefficients butterworthPoles(double w, double& k, double& n) {
    k = std::cos(w);
    const double alpha = std::sin(w) * kInvSqrt2;
    n = 1.0 / (1.0 + alpha);
    Coefficients c;
    c.a1 = 2.0 * k * n;
    c.a2 = (alpha - 1.0) * n;
    return c;
}
}  // namespace

Coefficients DesignButterworthHighPass(double w) {
    double k, n;
    Coefficients c = butterworthPoles(w, k, n);
    c.b1 = -(1.0 + k) * n;
    c.b0 = c.b2 = (1.0 + k) * n / 2.0;
    return c;
}

Coefficients DesignButterworthLowPass(double w) {
    double k, n;
    Coefficients c = butterworthPoles(w, k, n);
    c.b1 = (1.0 - k) * n;
    c.b0 = c.b2 = (1.0 - k) * n / 2.0;
    return c;
}

std::complex<double> Response(const Coefficients& c, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 - c.a1 * z1 - c.a2 * z2);
}

double ResponseDb(const Coefficients& c, double f, double fs) {
    return 20.0 * std::log10(std::abs(Response(c, 2.0 * std::numbers::pi * f / fs)));
}

}  // namespace biquad
