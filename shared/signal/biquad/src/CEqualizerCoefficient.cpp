/*
 * Keeps the equaliser settings together with the coefficients derived from them. A setter stores
 * its value, refreshes the derived gain or angle, and calls Calculate() when the current curve may
 * depend on it; Calculate() then picks the design for the type. Settings the current type ignores
 * are kept and take effect once a type that uses them is selected.
 */
#include <shared/signal/biquad/CEqualizerCoefficient.h>

#include <cmath>
#include <numbers>

namespace Nerix {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kRumbleTimeConstant = 7950e-6;
}  // namespace

CEqualizerCoefficient::CEqualizerCoefficient() : angle_(kTwoPi * 1000.0 / 44100.0) { Calculate(); }

void CEqualizerCoefficient::GetCoefficients(double out[5]) const { biquad::CopyTo(coefficients_, out); }

void CEqualizerCoefficient::SetFlat() {
    coefficients_ = biquad::kIdentity;
    flat_ = true;
}

int32_t CEqualizerCoefficient::SetType(int32_t type) {
    if (type != type_) {
        type_ = type;
        Calculate();
    }
    return type_;
}

int32_t CEqualizerCoefficient::SetHighShelf(int32_t highShelf) {
    if (highShelf != highShelf_) {
        highShelf_ = highShelf;
        if (type_ == kShelf) Calculate();
    }
    return highShelf_;
}

double CEqualizerCoefficient::SetGainDb(double gainDb) {
    if (gainDb != gainDb_) {
        // The old sign has to be read before gainDb_ is overwritten. For a Butterworth type, -3 to
        // -10 dB keeps the section as it is, while -3 to 0 dB redesigns it to flat.
        const bool wasCut = gainDb_ < 0.0;
        gainDb_ = gainDb;
        linearGain_ = std::pow(10.0, gainDb * 0.05);
        // The Butterworth sections use the gain only as an on/off switch.
        const bool switchOnly = type_ == kButterworthHighPass || type_ == kButterworthLowPass;
        if (!switchOnly || wasCut != (gainDb < 0.0)) Calculate();
    }
    return gainDb_;
}

double CEqualizerCoefficient::SetQ(double q) {
    if (q != q_) {
        q_ = q;
        if (type_ == kPeaking) Calculate();
    }
    return q_;
}

void CEqualizerCoefficient::SetFrequency(double frequency) {
    if (frequency != frequency_) {
        frequency_ = frequency;
        // The angle depends on both frequency and rate, so either setter must refresh it before
        // Calculate() reads it.
        angle_ = frequency * kTwoPi / sampleRate_;
        Calculate();
    }
}

void CEqualizerCoefficient::SetSampleRate(double sampleRate) {
    if (sampleRate != sampleRate_) {
        sampleRate_ = sampleRate;
        angle_ = frequency_ * kTwoPi / sampleRate;
        Calculate();
    }
}

void CEqualizerCoefficient::Calculate() {
    switch (type_) {
        case kShelf:
            // SetFlat() has to leave the function here, since falling out of the switch would
            // clear flat_ again.
            if (gainDb_ == 0.0) return SetFlat();
            coefficients_ = biquad::DesignFirstOrderShelf(linearGain_, angle_, highShelf_ != 0);
            break;
        case kButterworthHighPass:
            if (gainDb_ >= 0.0) return SetFlat();
            coefficients_ = biquad::DesignButterworthHighPass(angle_);
            break;
        case kButterworthLowPass:
            if (gainDb_ >= 0.0) return SetFlat();
            coefficients_ = biquad::DesignButterworthLowPass(angle_);
            break;
        case kRiaa:
            CalculateRiaa();
            break;
        case kRumbleHighPass: {
            // A zero at DC and a pole just inside the unit circle (corner about 20 Hz).
            const double fc = 1.0 / (kTwoPi * kRumbleTimeConstant);
            // The pole is 1 - 1 / (time constant * rate): at 44100 Hz that is 1 - 1 / 350.595 =
            // 0.997148. Frequency, gain and Q play no part.
            coefficients_ = {1.0, -1.0, 0.0, 1.0 - kTwoPi * fc / sampleRate_, 0.0};
            break;
        }
        default:  // peaking, also for unknown types
            if (gainDb_ == 0.0) return SetFlat();
            coefficients_ = biquad::DesignPeakingSection(linearGain_, angle_, q_);
            break;
    }
    flat_ = false;
}

void CEqualizerCoefficient::CalculateRiaa() {
    // Poles at 3180 and 75 us around a zero at 318 us, each first-order
    // section with unit gain at DC, so the whole curve is 0 dB at DC.
    const double d1 = 3180e-6 * sampleRate_;
    const double d2 = 318e-6 * sampleRate_;
    const double d3 = 75e-6 * sampleRate_;
    const double p1 = 1.0 - 1.0 / d1;
    const double p3 = 1.0 - 1.0 / d3;
    // g equals (1 - p1) * (1 - p3), the denominator at DC, and the two numerator terms also add up
    // to g, which gives the unit gain. At 44100 Hz p1 is about 0.99287 and p3 about 0.69766.
    const double g = 1.0 / (d1 * d3);
    coefficients_ = {g * d2, g * (1.0 - d2), 0.0, p1 + p3, -(p1 * p3)};
}

}  // namespace Nerix
