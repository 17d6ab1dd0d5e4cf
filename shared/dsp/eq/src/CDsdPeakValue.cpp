/*
 * Finds DSD peaks in two stages. Process stores each byte in a ring, updates a moving sum and
 * remembers the byte counter at its extreme; a reading then runs the long low-pass once at that
 * position. Window, sum and counters depend on each other, so the resets renew them together.
 */
#include <shared/dsp/eq/CDsdPeakValue.h>

#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>
#include <platform/dsd/DsdIdle.h>
#include <shared/signal/fir/CKaiserWindowCoeffs.h>

namespace {

std::array<float, CDsdToPeakValueBase::kHalfTaps> designCoefficients() {
    constexpr int kTaps = 2 * CDsdToPeakValueBase::kHalfTaps;
    constexpr double kAttenuationDb = 48.0;
    CKaiserWindowCoeffs window;
    const double beta = (window.SetAttenuationDb(kAttenuationDb), window.GetBeta());
    const double w = 2.0 * 30000.0 / 2822400.0;
    // The centre is 191.5, between two taps, so x is never zero and the sinc needs no special
    // case.
    const double centre = (kTaps - 1) / 2.0;
    const double i0Beta = std::cyl_bessel_i(0.0, beta);
    std::array<float, CDsdToPeakValueBase::kHalfTaps> c{};
    for (int k = 0; k < CDsdToPeakValueBase::kHalfTaps; ++k) {
        const double x = w * (k - centre);
        const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double r = 2.0 * k / (kTaps - 1) - 1.0;
        const double kaiser = std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - r * r)) / i0Beta;
        // The factor 2 gives a gain of about 2 at DC, so a stream with a mean level of 0.5 reads
        // about 0 dB.
        c[k] = static_cast<float>(2.0 * w * sinc * kaiser);
    }
    return c;
}

}  // namespace

const std::array<float, CDsdToPeakValueBase::kHalfTaps>& CDsdToPeakValueBase::Coefficients() {
    static const auto coefficients = designCoefficients();
    return coefficients;
}

int32_t CDsdToPeakValueBase::ByteValue(uint8_t b) { return 2 * std::popcount(b) - 8; }

// windowBytes must be a power of two, or the mask would not wrap positions correctly.
CDsdToPeakValueBase::CDsdToPeakValueBase(uint32_t windowBytes)
    : window_(windowBytes, platform::kDsdIdleByte), mask_(windowBytes - 1) {
    Coefficients();  // design once, before any audio thread needs it
}

void CDsdToPeakValueBase::Clear() { std::fill(window_.begin(), window_.end(), platform::kDsdIdleByte); }

int32_t CDsdToPeakValueBase::Push(uint32_t uq, uint8_t b) {
    window_[uq & mask_] = b;
    // The sum covers bytes q-26 to q-21, so one byte enters as q-27 leaves. Its centre, q-23.5, is
    // also the centre of FilterAt(q), which spans q-47 to q.
    return ByteValue(window_[(uq - kSumDelayBytes) & mask_]) - ByteValue(window_[(uq - kSumDelayBytes - 6) & mask_]);
}

float CDsdToPeakValueBase::FilterAt(uint32_t position) const {
    const auto& c = Coefficients();
    auto bit = [&](int k) {
        const uint8_t byte = window_[(position - (kFilterBytes - 1) + static_cast<uint32_t>(k / 8)) & mask_];
        return (byte >> (7 - k % 8)) & 1 ? 1.0f : -1.0f;
    };
    float sum = 0.0f;
    // Symmetry lets one coefficient serve two bits: k = 0 pairs the top bit of the oldest byte
    // with the lowest bit of the newest.
    for (int k = 0; k < kHalfTaps; ++k) sum += c[k] * (bit(k) + bit(2 * kHalfTaps - 1 - k));
    return sum;
}

CDsdPeakMeter::CDsdPeakMeter() : CDsdToPeakValueBase(65536) {}

void CDsdPeakMeter::Process(const uint8_t* dsd, int32_t sampleCount) {
    if (IsInactive()) return;
    std::lock_guard guard(lock_);
    for (int32_t i = 0; i < sampleCount / 8; ++i) {
        sum_ += static_cast<float>(Push(counter_, dsd[i]));
        if (std::abs(sum_) > peak_) {
            peak_ = std::abs(sum_);
            peakPosition_ = counter_;
        }
        ++counter_;
    }
}

double CDsdPeakMeter::GetPeakDb() {
    if (IsInactive()) return -200.0;
    std::lock_guard guard(lock_);
    const float v = FilterAt(peakPosition_);
    // Any magnitude beats -1, so the next byte starts a new search; until then the old position is
    // read again.
    peak_ = -1.0f;
    return v == 0.0f ? -200.0 : 20.0 * std::log10(std::abs(v));
}

void CDsdPeakMeter::Reset() {
    std::lock_guard guard(lock_);
    // 48 bytes are enough because counting resumes at 48: the sum looks back 27 bytes and the
    // filter 47.
    std::fill(window_.begin(), window_.begin() + kFilterBytes, platform::kDsdIdleByte);
    counter_ = kFilterBytes;
    peakPosition_ = kFilterBytes - 1;
    peak_ = -1.0f;
    sum_ = 0.0f;
}

void CDsdPeakMeter::ClearHold() {
    std::lock_guard guard(lock_);
    // Here the counter restarts at 0, so look-back wraps to the end of the ring and the whole
    // window must be idle.
    Clear();
    peak_ = -1.0f;
    sum_ = 0.0f;
    counter_ = 0;
    peakPosition_ = 0;
}

CDsdToWaveformPeakValue::CDsdToWaveformPeakValue() : CDsdToPeakValueBase(4096) {}

// No lock is taken in this class, so callers must keep feeding and reading from overlapping.
void CDsdToWaveformPeakValue::Process(const uint8_t* dsd, int32_t sampleCount) {
    for (int32_t i = 0; i < sampleCount / 8; ++i) {
        sum_ += static_cast<float>(Push(counter_, dsd[i]));
        if (sum_ > largest_) {
            largest_ = sum_;
            largestPosition_ = counter_;
        }
        if (sum_ < smallest_) {
            smallest_ = sum_;
            smallestPosition_ = counter_;
        }
        ++counter_;
    }
    hasData_ = true;
}

void CDsdToWaveformPeakValue::Reset() {
    if (hasData_) ResetState();
}

void CDsdToWaveformPeakValue::ResetState() {
    Clear();
    largest_ = -48.0f;
    smallest_ = 48.0f;
    hasData_ = false;
    counter_ = largestPosition_ = smallestPosition_ = 0;
    sum_ = 0.0f;
}

void CDsdToWaveformPeakValue::GetMinMax(float& largest, float& smallest) {
    largest = FilterAt(largestPosition_);
    smallest = FilterAt(smallestPosition_);
    // Only the search limits restart; the sum and window continue, so the stream is not
    // interrupted between readings.
    largest_ = -48.0f;
    smallest_ = 48.0f;
}
