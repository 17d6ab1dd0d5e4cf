/*
 * Converts packed 1-bit stereo into PCM through a cascade of FIR filters whose decimation factors
 * multiply to the overall ratio. The integer path calls the float path piece by piece, which
 * unpacks bits into +1 and -1 samples and sends them through the stages. Filter memory carries
 * over between calls, so consecutive blocks of one stream join up until a reset. The scratch
 * buffers belong to the converter, so one instance must not process two streams or run on two
 * threads at once.
 */
#include <mastrix/chain/DsdToPcmConverters.h>

#include <algorithm>
#include <cmath>

namespace mastrix {

// Exactly one of the two pointers is set, by the constructor below; both methods rely on that and
// fall back to the low-pass without a check.
struct DsdToPcmConverterBase::Stage {
    std::unique_ptr<PolyphaseResamplingIPP> resampler;
    std::unique_ptr<LinearPhaseLpfIPP> lowPass;

    int32_t Process(const float* const* in, float* const* out, int32_t count) {
        return resampler ? resampler->Process(in, out, count) : lowPass->Process(in, out, count);
    }
    void Reset() {
        if (resampler) resampler->Reset();
        else lowPass->Reset();
    }
};

DsdToPcmConverterBase::DsdToPcmConverterBase(uint32_t ratio, uint32_t chunk, uint32_t dsdRate,
                                             std::vector<StageDesign> stages)
    : ratio_(ratio), chunk_(chunk) {
    // Rates and cutoffs scale alike, so the filter shape relative to the rate is kept. At 3072000
    // Hz the factor is about 1.0884: a 352800 Hz stage runs at 384000 Hz and a 158500 Hz cutoff
    // moves to 172517 Hz. The stage list must not be empty.
    const double scale = double(dsdRate) / double(stages.front().rate);
    for (const StageDesign& d : stages) {
        auto s = std::make_unique<Stage>();
        const auto rate = uint32_t(std::lround(d.rate * scale));
        const auto cutoff = int32_t(std::lround(d.cutoff * scale));
        if (d.down == 0) {
            s->lowPass = std::make_unique<LinearPhaseLpfIPP>(2);
            s->lowPass->Design(int32_t(rate), cutoff, d.attenuationDb, int32_t(d.taps), d.gainDb);
        } else {
            s->resampler = std::make_unique<PolyphaseResamplingIPP>(2);
            s->resampler->Design(rate, cutoff, d.attenuationDb, d.taps, 1, d.down, d.gainDb);
        }
        stages_.push_back(std::move(s));
    }
    for (int c = 0; c < 2; ++c) {
        unpack_[c].assign(kBuffer, 0.0f);
        output_[c].assign(kBuffer, 0.0f);
        // Large enough for a whole pass even before any decimation, with 64 samples to spare.
        between_[c][0].assign(chunk_ + 64, 0.0f);
        between_[c][1].assign(chunk_ + 64, 0.0f);
    }
}

DsdToPcmConverterBase::~DsdToPcmConverterBase() = default;

void DsdToPcmConverterBase::Reset() {
    // Only the filters hold history; the scratch buffers are written anew before they are read.
    for (auto& s : stages_) s->Reset();
}

uint32_t DsdToPcmConverterBase::ProcessStages(const float* const* in, float* const* out, uint32_t count) {
    uint32_t written = 0;
    for (uint32_t done = 0; done < count;) {
        const uint32_t pass = std::min(chunk_, count - done);
        const float* src[2] = {in[0] + done, in[1] + done};
        int32_t n = int32_t(pass);
        for (size_t k = 0; k < stages_.size(); ++k) {
            const bool last = k + 1 == stages_.size();
            // Stage k writes buffer k % 2 and reads the one stage k - 1 wrote, so no stage works
            // in place. The last stage writes directly behind the samples already delivered to the
            // caller.
            float* dst[2] = {last ? out[0] + written : between_[0][k % 2].data(),
                             last ? out[1] + written : between_[1][k % 2].data()};
            // The returned count feeds the next stage: at ratio 64, 1024 inputs become 128, then
            // 32, then 16.
            n = stages_[k]->Process(src, dst, n);
            src[0] = dst[0];
            src[1] = dst[1];
        }
        written += uint32_t(n);
        done += pass;
    }
    return written;
}

uint32_t DsdToPcmConverterBase::ProcessToFloat(const uint8_t* const* dsd, float* const* out, uint32_t bits) {
    uint32_t total = 0;
    for (uint32_t done = 0; done < bits;) {
        // 1024 is a multiple of 8, so each piece starts on a byte border. A caller that continues
        // a stream needs a bit count divisible by 8 for the same reason.
        const uint32_t chunk = std::min(kBuffer, bits - done);
        for (int c = 0; c < 2; ++c) {
            const uint8_t* bytes = dsd[c] + done / 8;
            for (uint32_t j = 0; j < chunk; ++j)
                unpack_[c][j] = (bytes[j / 8] >> (7 - j % 8)) & 1 ? 1.0f : -1.0f;
        }
        const float* in[2] = {unpack_[0].data(), unpack_[1].data()};
        float* o[2] = {out[0] + total, out[1] + total};
        total += ProcessStages(in, o, chunk);
        done += chunk;
    }
    return total;
}

uint32_t DsdToPcmConverterBase::ProcessToInt(const uint8_t* const* dsd, int32_t* const* out, uint32_t bits) {
    uint32_t total = 0;
    // This many bits decimate to the 1024 samples output_ can hold: at ratio 64, 65536 bits, or
    // 8192 bytes per channel.
    const uint32_t step = ratio_ * kBuffer;
    for (uint32_t done = 0; done < bits;) {
        const uint32_t chunk = std::min(step, bits - done);
        const uint8_t* in[2] = {dsd[0] + done / 8, dsd[1] + done / 8};
        float* o[2] = {output_[0].data(), output_[1].data()};
        const uint32_t n = ProcessToFloat(in, o, chunk);
        for (int c = 0; c < 2; ++c)
            for (uint32_t j = 0; j < n; ++j) {
                // Scales by 2^31, so 0.5 becomes 1073741824. The first filter stage adds 6 dB, so
                // a dense bit pattern can exceed 1.0; clamping happens in double because
                // converting an out-of-range value to int32_t is undefined.
                const double v = std::trunc(double(output_[c][j]) * 2147483648.0);
                out[c][total + j] = int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
            }
        total += n;
        done += chunk;
    }
    return total;
}

// In these tables each row's rate is the previous rate divided by the previous down factor. Here
// only the first row decimates, by 8.
DsdToPcmConverter64fsTo8fs::DsdToPcmConverter64fsTo8fs(uint32_t r)
    : DsdToPcmConverterBase(8, 8192, r, {{2822400, 158500, 120, 105, 8, 6}, {352800, 44000, 138, 129, 0, 0}}) {}
DsdToPcmConverter64fsTo4fs::DsdToPcmConverter64fsTo4fs(uint32_t r)
    : DsdToPcmConverterBase(16, 8192, r, {{2822400, 158500, 120, 105, 8, 6}, {352800, 44000, 138, 129, 2, 0}}) {}
DsdToPcmConverter64fsTo2fs::DsdToPcmConverter64fsTo2fs(uint32_t r)
    : DsdToPcmConverter3stages(
          32, 8192, r,
          {{2822400, 167000, 120, 81, 8, 6}, {352800, 84000, 120, 33, 2, 0}, {176400, 44100, 120, 193, 2, 0}}) {}
// 8 * 4 * 2 = 64, with the narrow final filter running at the lowest rate, where its 193 taps cost
// least.
DsdToPcmConverter64fsTo1fs::DsdToPcmConverter64fsTo1fs(uint32_t r)
    : DsdToPcmConverter3stages(
          64, 8192, r,
          {{2822400, 168000, 120, 73, 8, 6}, {352800, 41000, 120, 57, 4, 0}, {88200, 22050, 120, 193, 2, 0}}) {}
DsdToPcmConverter128fsTo1fs::DsdToPcmConverter128fsTo1fs(uint32_t r)
    : DsdToPcmConverter3stages(
          128, 8192, r,
          {{5644800, 333000, 120, 65, 8, 6}, {705600, 39625, 120, 105, 8, 0}, {88200, 22050, 120, 193, 2, 0}}) {}
// Decimating by 16 first brings 256fs to 705600 Hz, from where the last two stages equal those for
// 128fs.
DsdToPcmConverter256fsTo1fs::DsdToPcmConverter256fsTo1fs(uint32_t r)
    : DsdToPcmConverter3stages(
          256, 16384, r,
          {{11289600, 285000, 120, 137, 16, 6}, {705600, 39625, 120, 105, 8, 0}, {88200, 22050, 120, 193, 2, 0}}) {}

void TessiraDsdToPcmConverter::Setup(uint32_t dsdRate, uint32_t pcmRate) {
    // A PCM rate of 0 gives ratio 0, which selects no converter.
    const uint32_t ratio = pcmRate ? dsdRate / pcmRate : 0;
    // An equal ratio can keep its filters even if both rates changed, since the designs scale with
    // the rate; only their history is cleared.
    if (ratio == ratio_ && converter_) {
        converter_->Reset();
        return;
    }
    converter_.reset();
    // Cleared first, so that an unsupported ratio leaves a null converter and a reported ratio of
    // 0.
    ratio_ = 0;
    switch (ratio) {
        case 8: converter_ = std::make_unique<DsdToPcmConverter64fsTo8fs>(dsdRate); break;
        case 16: converter_ = std::make_unique<DsdToPcmConverter64fsTo4fs>(dsdRate); break;
        case 32: converter_ = std::make_unique<DsdToPcmConverter64fsTo2fs>(dsdRate); break;
        case 64: converter_ = std::make_unique<DsdToPcmConverter64fsTo1fs>(dsdRate); break;
        case 128: converter_ = std::make_unique<DsdToPcmConverter128fsTo1fs>(dsdRate); break;
        case 256: converter_ = std::make_unique<DsdToPcmConverter256fsTo1fs>(dsdRate); break;
        default: return;
    }
    ratio_ = ratio;
}

}  // namespace mastrix
