#pragma once
// The fifth-order delta-sigma modulator (cascade of integrators with
// feedback, two resonators, clipped integrators, level-dependent dither and a
// silence gate) that ends every conversion to DSD, and its two front ends:
// CDsdFilteredSdm (DSD low-passed, then modulated again) and COversamplingSdm
// (PCM raised by linear interpolation, then modulated).
//
// The modulator runs four lanes as one vector, one lane per channel, in single
// precision with rounding toward zero; output is packed DSD, the earliest
// sample in the most significant bit. Two builds share the engine:
//  - Lumivex:: (main application): at most four channels, one dither level for
//    the block chosen from the loudest channel;
//  - Nerix:: (studio): any channel count, one four-lane core per group of four
//    channels, the dither level chosen per channel from its own block peak.
#include <cstdint>
#include <memory>
#include <vector>

class CDsdFilter;
class CLinearInterpolation;

namespace dsd_detail {

class Sdm5thCIFBEngine {
public:
    static constexpr uint32_t kLanes = 4;

    Sdm5thCIFBEngine(uint32_t channels, bool studio);
    virtual ~Sdm5thCIFBEngine();
    Sdm5thCIFBEngine(const Sdm5thCIFBEngine&) = delete;
    Sdm5thCIFBEngine& operator=(const Sdm5thCIFBEngine&) = delete;

    // in: count float samples per channel at the DSD rate; out: bytes per
    // channel. Returns the DSD bits written per channel (a multiple of 8);
    // up to 7 samples wait in the input ring for the next call.
    virtual uint32_t Process(const float* const* in, uint8_t* const* out, uint32_t count);
    virtual void Reset();
    virtual uint32_t GetLatency() const { return 16; }
    virtual uint32_t GetUpFactor() const { return 1; }
    virtual uint32_t GetDownFactor() const { return 1; }

    bool SetDither(bool on);
    void UpdateDither();
    // True once when an integrator of the channel hit its clip limit since the
    // last test; the channel's peaks are cleared either way.
    bool CheckOverload(uint32_t channel);
    bool IsOverloaded();
    // Held block peak of the channel as a 0.5 dB step plus 6.0206 dB; the held
    // peak is cleared. The studio build gives 20 log10(peak) + 6.0206.
    float GetPeakLevelDb(uint32_t channel);
    uint32_t GetChannelCount() const { return channels_; }
    float GetIntegratorState(uint32_t channel) const;
    bool IsStarted() const { return started_; }
    bool GetDither() const { return dither_; }
    // The amplitude (per generator unit) used for the last block of a channel.
    float GetDitherAmplitude(uint32_t channel) const;

    // The base modulator's own processing, bypassing any front end.
    uint32_t Modulate(const float* const* in, uint8_t* const* out, uint32_t count) {
        return Sdm5thCIFBEngine::Process(in, out, count);
    }

    // The lane state of four channels (opaque outside the engine).
    struct Core;
    // The sample loop's builds: baseline SSE2, AVX2 (two cores as one
    // eight-lane core), AVX-512 (the same with 32 registers). All give the
    // same bits; Best is the widest this processor runs.
    enum class Kernel { Best, Baseline, Avx2, Avx512 };
    // Tests and benchmarks run a given build (one this processor lacks falls
    // back to the next narrower); not while another thread modulates.
    static void UseKernel(Kernel kernel);
    // The build Process runs now.
    static Kernel ActiveKernel();
    // UseKernel(Baseline) or UseKernel(Best).
    static void UseBaselineKernel(bool baseline);
    // Starts the input ring's sample counter at `position` instead of 7 (it
    // counts down, one per sample, and only its value modulo 8 matters):
    // tests run it across its wrap.
    void StartRingPositionAt(uint32_t position);

protected:
    // Modulates linear ramps given by their points, as Process would modulate
    // the interpolated samples in one call: point j of a channel stands for
    // `factor` samples p + (points[c][j] - p) x weights[i], p the point before
    // it (from[c] before the first). Writes pointCount x factor bits per
    // channel into out and sets `bits`. Returns false and changes nothing
    // where this path does not serve: a factor that is not a multiple of 8, a
    // byte begun in the ring, more than one core, before the first sound, or
    // a ramp that is not finite.
    bool ModulateRamps(const float* const* points, const float* from, const float* weights, uint32_t factor,
                       uint32_t pointCount, uint8_t* const* out, uint32_t& bits);

private:
    // Keeps the block peaks (blockPeaks_) and sets each lane's dither level from them.
    void chooseDither();
    uint32_t modulateCore(Core& core, const float* const* in, uint8_t* const* out, uint32_t count);
    uint32_t modulateCorePair(Core& a, Core& b, const float* const* in, uint8_t* const* out, uint32_t count);

    uint32_t channels_;
    bool studio_;
    std::vector<float> heldPeaks_;
    std::vector<float> blockPeaks_;
    float levelA_ = 0.0f, levelB_ = 0.0f, levelC_ = 0.0f;
    bool dither_ = true;
    bool started_ = false;
    std::vector<Core*> cores_;
};

// A DSD stream (one float of +-1.0 per bit) low-passed by a CDsdFilter and
// modulated again. Latency 16 plus the filter's delay (52 by default).
template <class Base>
class DsdFilteredSdmT : public Base {
public:
    explicit DsdFilteredSdmT(uint32_t channels);
    ~DsdFilteredSdmT() override;
    uint32_t Process(const float* const* in, uint8_t* const* out, uint32_t count) override;
    void Reset() override;
    uint32_t GetLatency() const override;
    void DesignFilter(int32_t taps, int32_t cutoff, double gainDb);
    void SetFilterAttenuationDb(double db);
    CDsdFilter& GetFilter() { return *filters_.front(); }

private:
    std::vector<std::unique_ptr<CDsdFilter>> filters_;
    std::vector<std::vector<float>> buffer_;
    std::vector<float*> work_;
    std::vector<const float*> inPos_;
    std::vector<uint8_t*> outPos_;
};

// PCM raised by an integer factor (at most 32) with linear interpolation,
// then modulated. Latency 16 / factor input samples.
template <class Base>
class OversamplingSdmT : public Base {
public:
    explicit OversamplingSdmT(uint32_t channels);
    ~OversamplingSdmT() override;
    uint32_t Process(const float* const* in, uint8_t* const* out, uint32_t count) override;
    void Reset() override;
    uint32_t GetLatency() const override;
    uint32_t GetUpFactor() const override;
    uint32_t SetFactor(uint32_t factor);

private:
    std::vector<std::unique_ptr<CLinearInterpolation>> interpolators_;
    std::vector<std::vector<float>> buffer_;
    std::vector<float*> work_;
    std::vector<const float*> inPos_;
    std::vector<uint8_t*> outPos_;
};

}  // namespace dsd_detail

namespace Lumivex {

class CSdm5thCIFB : public dsd_detail::Sdm5thCIFBEngine {
public:
    explicit CSdm5thCIFB(uint32_t channels) : Sdm5thCIFBEngine(channels, false) {}
};
using CDsdFilteredSdm = dsd_detail::DsdFilteredSdmT<CSdm5thCIFB>;
using COversamplingSdm = dsd_detail::OversamplingSdmT<CSdm5thCIFB>;

}  // namespace Lumivex

namespace Nerix {

class CSdm5thCIFB : public dsd_detail::Sdm5thCIFBEngine {
public:
    explicit CSdm5thCIFB(uint32_t channels) : Sdm5thCIFBEngine(channels, true) {}
};
using CDsdFilteredSdm = dsd_detail::DsdFilteredSdmT<CSdm5thCIFB>;
using COversamplingSdm = dsd_detail::OversamplingSdmT<CSdm5thCIFB>;

}  // namespace Nerix
