/*
 * Turns packed 1-bit DSD into low-passed floats at the same, a lower or a higher rate. Each
 * Process expands bytes to floats and then filters them; the rate-changing converters do so in
 * chunks through scratch buffers, while Direct works on the caller's output in one go. Filter
 * history carries over between chunks and calls, so Reset belongs between unrelated streams.
 * Direct locks its state against the gain callback; the others take no lock, so their Process,
 * Reset and factor changes must not overlap.
 */
#include <shared/dsp/dsdsrc/CFsConverterDsd.h>

#include <shared/audiofile/AudioHelpers.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace {

// Has to stay a multiple of 8, so that each chunk begins on a byte, and even, so that half of it
// sizes the decimated buffer.
constexpr int32_t kChunkSamples = 8192;
// The filters are designed for this rate whatever the file's rate is, as the constructors are not
// told it; the cutoffs therefore scale with the real rate.
constexpr int32_t kDsdRate = 2822400;

// Per-channel pointers advanced by an offset.
template <typename T>
std::array<T*, Lumivex::kMaxBufferChannels> offsetPointers(T* const* base, uint16_t channels, size_t offset) {
    // Unused entries stay null, and a null channel stays null instead of becoming a small invalid
    // address once the offset is added.
    std::array<T*, Lumivex::kMaxBufferChannels> p{};
    for (uint16_t c = 0; c < channels && c < p.size(); ++c) p[c] = base[c] ? base[c] + offset : nullptr;
    return p;
}

// firstSample must be a multiple of 8: sample 8192 starts at byte 1024 of each channel.
void expand(const uint8_t* const* in, float* const* out, uint16_t channels, int32_t firstSample, int32_t samples) {
    const auto src = offsetPointers(in, channels, static_cast<size_t>(firstSample / 8));
    audiofile::ExpandDsdToFloat(channels, out, src.data(), static_cast<uint32_t>(samples / 8), 0);
}

}  // namespace

// ---- base ----

CFsConverterDsdBase::CFsConverterDsdBase(uint16_t channels, int32_t filterMode)
    : channels_(std::min<uint16_t>(channels, Lumivex::kMaxBufferChannels)), dsdFilter_(channels_) {
    // channels_ is declared before dsdFilter_, so the filter is built with the clamped count. Any
    // mode other than 0 gets the longer filter.
    if (filterMode == 0) {
        dsdFilter_.SetAttenuationDb(27.0);
        dsdFilter_.Design(33, kDsdRate, 68900, 0.0);
    } else {
        dsdFilter_.SetAttenuationDb(35.0);
        dsdFilter_.Design(73, kDsdRate, 68000, 0.0);
    }
    dsdFilter_.Reset();
}

void CFsConverterDsdBase::Reset() { dsdFilter_.Reset(); }

// ---- direct ----

CFsConverterDsdDirect::CFsConverterDsdDirect(uint16_t channels) : CFsConverterDsdBase(channels, 0) {}

void CFsConverterDsdDirect::Reset() {
    // OnGainChanged can reset the same filter from the control thread. The on/off state itself
    // survives a Reset.
    std::lock_guard guard(lock_);
    dsdFilter_.Reset();
}

int32_t CFsConverterDsdDirect::GetLatency() const {
    std::lock_guard guard(lock_);
    // The latency changes with the gain, so a value read earlier can be out of date after
    // OnGainChanged.
    return filterOn_ ? GetFilterDelay() : 0;
}

bool CFsConverterDsdDirect::IsFiltered() const {
    std::lock_guard guard(lock_);
    // Reports the path the last non-empty block took, which differs from filterOn_ between a gain
    // change and the next block.
    return lastPathFiltered_;
}

bool CFsConverterDsdDirect::IsFilterOn() const {
    std::lock_guard guard(lock_);
    return filterOn_;
}

int32_t CFsConverterDsdDirect::Process(const uint8_t* const* in, float* const* out, int32_t count) {
    // Held for the whole block, so a gain change waits and takes effect with the next one.
    std::lock_guard guard(lock_);
    const int32_t n = WholeBytes(count);
    if (n == 0) return 0;
    expand(in, out, channels_, 0, n);
    if (filterOn_) {
        lastPathFiltered_ = true;
        return static_cast<int32_t>(dsdFilter_.Process(out, out, static_cast<uint32_t>(n)));
    }
    lastPathFiltered_ = false;
    return n;
}

void CFsConverterDsdDirect::OnGainChanged(float totalGainDb) {
    std::lock_guard guard(lock_);
    // Exactly 0 dB counts as off. A repeated call with a positive gain leaves the running filter's
    // history alone.
    if (totalGainDb > 0.0f) {
        filterOn_ = true;
    } else {
        // A later switch-on must start from silence, not from stale history.
        if (filterOn_) dsdFilter_.Reset();
        filterOn_ = false;
    }
}

// ---- decimation ----

CFsConverterDsdDecimation::CFsConverterDsdDecimation(uint16_t channels, int32_t filterMode)
    : CFsConverterDsdBase(channels, filterMode),
      expanded_(channels_, kChunkSamples),
      decimated_(channels_, kChunkSamples / 2),
      decimation_(channels_) {
    decimation_.SetAttenuationDb(132.0);
    SetFactor(2);
}

void CFsConverterDsdDecimation::Reset() {
    decimation_.Reset();
    dsdFilter_.Reset();
}

void CFsConverterDsdDecimation::SetFactor(int32_t factor) {
    // The history is cleared even when the factor is then refused; the previous design and factor_
    // stay in force.
    Reset();
    if (factor == 2) {
        decimation_.Design(2 * kDsdRate, 1130000, 0.0, 17, 2);
    } else if (factor == 4) {
        decimation_.Design(4 * kDsdRate, 1130000, 0.0, 33, 4);
    } else {
        return;
    }
    factor_ = factor;
}

// The low-pass runs after the decimation, where one sample spans factor_ input samples, so a delay
// of 10 there counts as 40 at factor 4.
int32_t CFsConverterDsdDecimation::GetLatency() const { return decimation_.GetDelay() + GetFilterDelay() * factor_; }

int32_t CFsConverterDsdDecimation::Process(const uint8_t* const* in, float* const* out, int32_t count) {
    const int32_t total = WholeBytes(count);
    int32_t done = 0;
    int32_t produced = 0;
    while (done < total) {
        // A count of 20000 is handled as 8192, 8192 and 3616 samples.
        const int32_t n = std::min(kChunkSamples, total - done);
        expand(in, expanded_.GetChannels(), channels_, done, n);
        const auto c = decimation_.Process(expanded_.GetChannels(), decimated_.GetChannels(), static_cast<uint32_t>(n));
        // The write position follows the counts the decimator returned, not a computed ratio, so
        // the chunks join without gaps.
        const auto dst = offsetPointers(out, channels_, static_cast<size_t>(produced));
        dsdFilter_.Process(decimated_.GetChannels(), dst.data(), c);
        produced += static_cast<int32_t>(c);
        done += n;
    }
    return produced;
}

// ---- polyphase interpolation ----

CFsConverterDsdInterpolation::CFsConverterDsdInterpolation(uint16_t channels)
    : CFsConverterDsdBase(channels, 1), expanded_(channels_, kChunkSamples), oversampling_(channels_) {
    oversampling_.SetAttenuationDb(60.0);
    oversampling_.DesignOversampling(17, kDsdRate, 650000, 2, 0.0);
    oversampling_.Reset();
}

void CFsConverterDsdInterpolation::Reset() {
    oversampling_.Reset();
    dsdFilter_.Reset();
}

// The low-pass runs before the rate is doubled, so its delay is already in input samples and needs
// no scaling.
int32_t CFsConverterDsdInterpolation::GetLatency() const { return GetFilterDelay() + oversampling_.GetDelay(); }

int32_t CFsConverterDsdInterpolation::Process(const uint8_t* const* in, float* const* out, int32_t count) {
    const int32_t total = WholeBytes(count);
    int32_t done = 0;
    while (done < total) {
        const int32_t n = std::min(kChunkSamples, total - done);
        float* const* buffer = expanded_.GetChannels();
        expand(in, buffer, channels_, done, n);
        // Filtering in place at the lower rate, before oversampling, handles half as many samples.
        const auto d = dsdFilter_.Process(buffer, buffer, static_cast<uint32_t>(n));
        // Each input sample takes two output places, so the chunk starting at 8192 is written from
        // 16384.
        const auto dst = offsetPointers(out, channels_, static_cast<size_t>(2 * done));
        oversampling_.Process(buffer, dst.data(), d);
        done += n;
    }
    return 2 * done;
}

// ---- linear interpolation ----

CFsConverterDsdInterpolationRev2::CFsConverterDsdInterpolationRev2(uint16_t channels)
    : CFsConverterDsdBase(channels, 0), expanded_(channels_, kChunkSamples), interpolation_(channels_, 2) {}

void CFsConverterDsdInterpolationRev2::Reset() {
    interpolation_.Reset();
    dsdFilter_.Reset();
}

int32_t CFsConverterDsdInterpolationRev2::Process(const uint8_t* const* in, float* const* out, int32_t count) {
    const int32_t total = WholeBytes(count);
    const auto factor = static_cast<int32_t>(interpolation_.GetFactor());
    int32_t done = 0;
    while (done < total) {
        const int32_t n = std::min(kChunkSamples, total - done);
        float* const* buffer = expanded_.GetChannels();
        expand(in, buffer, channels_, done, n);
        const auto d = dsdFilter_.Process(buffer, buffer, static_cast<uint32_t>(n));
        const auto dst = offsetPointers(out, channels_, static_cast<size_t>(factor) * static_cast<size_t>(done));
        // This Process takes the destination first, the reverse of the filters above.
        interpolation_.Process(dst.data(), buffer, d);
        done += n;
    }
    return factor * done;
}

// ---- choice per rate pair ----

std::unique_ptr<CFsConverterDsdBase> CreateFsConverterDsd(uint16_t channels, uint32_t fileRate, uint32_t deviceRate,
                                                          bool highQuality) {
    // Also keeps the divisions below from dividing by zero.
    if (fileRate == 0 || deviceRate == 0) return nullptr;
    if (highQuality) {
        if (deviceRate == 2 * fileRate) return std::make_unique<CFsConverterDsdInterpolation>(channels);
        // Relies on the factor of 2 that the constructor sets. Comparing products avoids the
        // remainder a division would drop.
        if (2 * deviceRate == fileRate) return std::make_unique<CFsConverterDsdDecimation>(channels, 1);
        return std::make_unique<CFsConverterDsdDirect>(channels);
    }
    if (deviceRate > fileRate) {
        auto c = std::make_unique<CFsConverterDsdInterpolationRev2>(channels);
        c->SetInterpolationFactor(deviceRate / fileRate);
        c->Reset();
        return c;
    }
    if (deviceRate < fileRate) {
        auto c = std::make_unique<CFsConverterDsdDecimation>(channels, 0);
        // 11289600 to 2822400 gives 4, replacing the constructor's 2.
        c->SetFactor(static_cast<int32_t>(fileRate / deviceRate));
        return c;
    }
    return std::make_unique<CFsConverterDsdDirect>(channels);
}
