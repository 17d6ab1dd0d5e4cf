#pragma once
// Second-order section design shared by both equaliser designers.
// Coefficients follow the adding convention used throughout the libraries:
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]
// A library that subtracts its feedback terms needs -a1, -a2 and a0 = 1.
#include <complex>

namespace biquad {

struct Coefficients {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

inline constexpr Coefficients kIdentity{};

// Copies b0, b1, b2, a1, a2 in that order: the five-value form callers keep.
inline void CopyTo(const Coefficients& c, double out[5]) {
    out[0] = c.b0;
    out[1] = c.b1;
    out[2] = c.b2;
    out[3] = c.a1;
    out[4] = c.a2;
}

// 1/sqrt(2): the Q of the Butterworth sections.
extern const double kInvSqrt2;

// Peaking section whose bandwidth is f/Q, built on an allpass section. A cut of
// -g dB is exactly the inverse of a boost of +g dB. linearGain must not be 1.
Coefficients DesignPeakingSection(double linearGain, double angle, double q);
// First-order shelf: gain linearGain at DC and 1 at Nyquist (low shelf), or the
// reverse (high shelf).
Coefficients DesignFirstOrderShelf(double linearGain, double angle, bool highShelf);
Coefficients DesignButterworthHighPass(double angle);
Coefficients DesignButterworthLowPass(double angle);

// Complex response of a section at the normalised angle w (radians per sample).
std::complex<double> Response(const Coefficients& c, double angle);
// Magnitude in dB at frequency f for sample rate fs.
double ResponseDb(const Coefficients& c, double frequency, double sampleRate);

}  // namespace biquad
