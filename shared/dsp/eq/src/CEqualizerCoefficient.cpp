#include <shared/dsp/eq/CEqualizerCoefficient.h>

#include <array>
#include <cmath>
#include <numbers>

namespace Lumivex {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A first-order section g + e z^-1 over 1 + d z^-1.
struct Section {
    double g = 1.0, e = 0.0, d = 0.0;
};

enum class Kind { pole, zero, ratePole };

struct PhonoCurve {
    int32_t type;
    double t1Us;  // pole
    double t2Us;  // zero
    Kind third;
    double t3Us;  // pole (unused for the rate pole)
    double gainDb;
};

// One row per curve: time constants in microseconds and the gain at DC.
constexpr std::array<PhonoCurve, 8> kPhonoCurves{{
    {4, 3180, 318, Kind::pole, 75, 25},       // RIAA
    {5, 2242, 318, Kind::pole, 100, 24},      // NAB
    {6, 1592, 318, Kind::pole, 100, 21},      // Columbia
    {7, 1273, 318, Kind::pole, 50, 14},       // FFRR
    {8, 5305, 398, Kind::pole, 63.6, 26},     // AES
    {9, 3180, 636, Kind::ratePole, 0, 12},    // EU78
    {10, 3180, 318, Kind::ratePole, 0, 16},   // AM78
    {11, 3180, 318, Kind::pole, 25, 16},      // post-war 78
}};

// Time constants are carried as corner frequencies and back, as the curves
// are usually published both ways.
double timeConstantSeconds(double microseconds) {
    const double f = 1.0 / (kTwoPi * microseconds * 1e-6);
    return 1.0 / (kTwoPi * f);
}

Section pole(double t, double fs) {
    const double g = 1.0 / (t * fs);
    return {g, 0.0, g - 1.0};
}

Section zero(double t, double fs) { return {t * fs, 1.0 - t * fs, 0.0}; }

// Only DSD rates need a pole for the ultrasonic noise: its corner follows the rate.
Section ratePole(double fs) {
    if (fs <= 2000000.0) return {};
    const double k = fs <= 5000000.0 ? 50000.0 : fs <= 10000000.0 ? 100000.0 : 200000.0;
    return pole(1.0 / (kTwoPi * k), fs);
}

}  // namespace

CEqualizerCoefficient::CEqualizerCoefficient() : angle_(kTwoPi * 1000.0 / 44100.0) { Calculate(); }

void CEqualizerCoefficient::GetCoefficients(double out[5]) const { biquad::CopyTo(coefficients_, out); }

int32_t CEqualizerCoefficient::SetType(int32_t type) {
    if (type != type_) {
        type_ = type;
        Calculate();
    }
    return type_;
}

double CEqualizerCoefficient::SetSampleRate(double sampleRate) {
    if (sampleRate != sampleRate_) {
        sampleRate_ = sampleRate;
        angle_ = frequency_ * kTwoPi / sampleRate;
        Calculate();
    }
    return sampleRate_;
}

void CEqualizerCoefficient::Calculate() {
    bool flat = false;
    switch (type_) {
        case kShelf:
            if (gainDb_ == 0.0) flat = true;
            else coefficients_ = biquad::DesignFirstOrderShelf(linearGain_, angle_, highShelf_ != 0);
            break;
        case kButterworthHighPass:
            if (gainDb_ >= 0.0) flat = true;
            else coefficients_ = biquad::DesignButterworthHighPass(angle_);
            break;
        case kButterworthLowPass:
            if (gainDb_ >= 0.0) flat = true;
            else coefficients_ = biquad::DesignButterworthLowPass(angle_);
            break;
        case kPhonoRiaa: case kPhonoNab: case kPhonoColumbia: case kPhonoFfrr:
        case kPhonoAes: case kPhonoEu78: case kPhonoAm78: case kPhonoPostwar78:
            CalculatePhono();
            break;
        case kRumbleHighPass: {
            const double t = timeConstantSeconds(7950.0);
            coefficients_ = {1.0, -1.0, 0.0, 1.0 - 1.0 / (sampleRate_ * t), 0.0};
            break;
        }
        default:
            if (gainDb_ == 0.0) flat = true;
            else coefficients_ = biquad::DesignPeakingSection(linearGain_, angle_, q_);
            break;
    }
    if (flat) coefficients_ = biquad::kIdentity;
    flat_ = flat;
}

void CEqualizerCoefficient::CalculatePhono() {
    const PhonoCurve& curve = kPhonoCurves[static_cast<size_t>(type_ - kPhonoRiaa)];
    const double fs = sampleRate_;
    const Section s1 = pole(timeConstantSeconds(curve.t1Us), fs);
    const Section s2 = zero(timeConstantSeconds(curve.t2Us), fs);
    const Section s3 = curve.third == Kind::ratePole ? ratePole(fs) : pole(timeConstantSeconds(curve.t3Us), fs);
    // Product of the three sections; the cubic terms vanish because one
    // section has no z^-1 numerator term and another no z^-1 denominator term.
    const double a = std::pow(10.0, curve.gainDb / 20.0);
    coefficients_.b0 = a * s1.g * s2.g * s3.g;
    coefficients_.b1 = a * (s1.e * s2.g * s3.g + s1.g * s2.e * s3.g + s1.g * s2.g * s3.e);
    coefficients_.b2 = a * (s1.e * s2.e * s3.g + s1.e * s2.g * s3.e + s1.g * s2.e * s3.e);
    coefficients_.a1 = -(s1.d + s2.d + s3.d);
    coefficients_.a2 = -(s1.d * s2.d + s1.d * s3.d + s2.d * s3.d);
}

}  // namespace Lumivex
