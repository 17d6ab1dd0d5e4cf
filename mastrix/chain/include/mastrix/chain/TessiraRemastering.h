/*
 * Holds one stereo playback chain, an object that owns its filter stages and buffers, behind an
 * abstract interface of settings. Gains and volume go straight to the stage that uses them and are
 * read back from it, while switches, rates and the preset number are kept in the chain itself.
 * Host rate, DSD rate and block length together fix how many bytes a processing call writes, so
 * they must be settled before the output is sized. The input and send buffers keep earlier samples
 * in front of the current block, which lets a delayed read reach back across block borders.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <mastrix/chain/PresetTable.h>
#include <mastrix/dsp/ZeroedBuffer.h>
#include <mastrix/dsp/ChainConverters.h>
#include <mastrix/dsp/EqualiserStages.h>
#include <mastrix/dsp/InterpolDeltaSigmaModulator64.h>
#include <mastrix/dsp/MasteringLimiter.h>
#include <mastrix/dsp/PartitionedConvolver.h>
#include <shared/signal/lock/CCriticalSection.h>
#include <shared/signal/meters/PeakMeterPcm.h>

namespace mastrix {

// The control surface of one chain; the library's exports reach a chain only
// through these operations (plus the non-virtual processing entry points).
class TessiraRemasteringController {
public:
    virtual void SetEnabled(bool on) = 0;
    virtual bool IsEnabled() const = 0;
    virtual void SetVolumeDb(float db) = 0;
    virtual float GetVolumeDb() const = 0;
    virtual void SetOutputGainDb(float db) = 0;
    virtual float GetOutputGainDb() const = 0;
    virtual void SetUserEqEnabled(bool on) = 0;
    virtual void SetUserEqMidFrequency(uint32_t hz) = 0;
    virtual void SetUserEqMidQ(float q) = 0;
    virtual void SetUserEqMidGainDb(float db) = 0;
    virtual void SetUserEqLowFrequency(uint32_t hz) = 0;
    virtual void SetUserEqLowGainDb(float db) = 0;
    virtual void SetUserEqHighFrequency(uint32_t hz) = 0;
    virtual void SetUserEqHighGainDb(float db) = 0;
    virtual bool IsUserEqEnabled() const = 0;
    virtual uint32_t GetUserEqMidFrequency() const = 0;
    virtual float GetUserEqMidQ() const = 0;
    virtual float GetUserEqMidGainDb() const = 0;
    virtual uint32_t GetUserEqLowFrequency() const = 0;
    virtual float GetUserEqLowGainDb() const = 0;
    virtual uint32_t GetUserEqHighFrequency() const = 0;
    virtual float GetUserEqHighGainDb() const = 0;
    virtual void SetPeakMeterEnabled(bool on) = 0;
    virtual bool IsPeakMeterEnabled() const = 0;
    virtual void SelectPreset(int32_t index) = 0;
    virtual int32_t GetPreset() const = 0;
    // Virtual, so that a chain can be deleted through a pointer to this interface.
    virtual ~TessiraRemasteringController() = default;
    virtual void SetFaderEnabled(bool on) = 0;
    virtual bool IsFaderEnabled() const = 0;
};

// One channel pair of playback remastering: host-rate PCM through the
// up-sampler, reverb branch, EQs and limiter at the DXD rate into 1-bit DSD.
class TessiraRemastering final : public TessiraRemasteringController {
public:
    static constexpr uint32_t kMaxBlock = 262144;
    // At a host to DXD ratio of 8, a block of 65536 host samples already comes to 524288 DXD
    // samples.
    static constexpr uint32_t kMaxDxd = 524288;
    static constexpr uint32_t kHistory = 1024;
    // The furthest a delayed read of the send can reach back before the block: 19200 samples are
    // 200 ms at 96 kHz.
    static constexpr uint32_t kSendHistory = 19200;
    // The bits 10010110 hold four ones and four zeros, so read as +1 and -1 they average to zero,
    // which is silence in DSD.
    static constexpr uint8_t kIdleByte = 0x96;

    TessiraRemastering();
    ~TessiraRemastering() override;

    void SetEnabled(bool on) override;
    bool IsEnabled() const override { return enabled_; }
    // The volume lives only in its stage, which therefore has to exist before this or the getter
    // is called.
    void SetVolumeDb(float db) override { volume_->SetVolumeDb(db); }
    float GetVolumeDb() const override { return volume_->GetVolumeDb(); }
    void SetOutputGainDb(float db) override;
    float GetOutputGainDb() const override { return outputGainDb_; }
    void SetUserEqEnabled(bool on) override;
    void SetUserEqMidFrequency(uint32_t hz) override;
    void SetUserEqMidQ(float q) override;
    // The three gain setters pass a target to the EQ stage, and their getters return that target,
    // so the chain holds no second copy that could disagree.
    void SetUserEqMidGainDb(float db) override { userEq_->SetMidTargetDb(db); }
    void SetUserEqLowFrequency(uint32_t hz) override;
    void SetUserEqLowGainDb(float db) override { userEq_->SetLowTargetDb(db); }
    void SetUserEqHighFrequency(uint32_t hz) override;
    void SetUserEqHighGainDb(float db) override { userEq_->SetHighTargetDb(db); }
    bool IsUserEqEnabled() const override { return userEqOn_; }
    uint32_t GetUserEqMidFrequency() const override;
    float GetUserEqMidQ() const override;
    float GetUserEqMidGainDb() const override { return userEq_->GetMidTargetDb(); }
    uint32_t GetUserEqLowFrequency() const override;
    float GetUserEqLowGainDb() const override { return userEq_->GetLowTargetDb(); }
    uint32_t GetUserEqHighFrequency() const override;
    float GetUserEqHighGainDb() const override { return userEq_->GetHighTargetDb(); }
    void SetPeakMeterEnabled(bool on) override;
    bool IsPeakMeterEnabled() const override { return meterOn_; }
    void SelectPreset(int32_t index) override;
    int32_t GetPreset() const override { return presetIndex_; }
    void SetFaderEnabled(bool on) override { faderOn_ = on; }
    bool IsFaderEnabled() const override { return faderOn_; }

    // Two channels of block-length host samples into two channels of packed DSD
    // bytes, (DSD rate / host rate) x block length / 8 bytes each.
    void ProcessInt32(const int32_t* const* in, uint8_t* const* out);
    // Writes as much as the integer form: with the initial 1024 frames, 44100 Hz and 2822400 Hz,
    // that is 64 * 1024 / 8 = 8192 bytes per channel.
    void ProcessFloat(const float* const* in, uint8_t* const* out);
    void SetHostRate(uint32_t rate);
    void SetDsdRate(uint32_t rate);
    void SetBlockLength(uint32_t frames);
    void ResetState();
    float GetPeakDb(uint16_t channel) { return meter_->GetPeakDb(channel); }
    // The meter's hold length in DXD samples; the meter starts empty.
    void SetMeterHold(uint32_t samples) {
        // A hold of 0 leaves the length as it is, yet the meter is still emptied below.
        if (samples > 0) meter_->blockLength = int32_t(samples);
        meter_->Reset();
    }

    uint32_t GetBlockLength() const { return blockLength_; }
    uint32_t GetHostRate() const { return hostRate_; }
    uint32_t GetDsdRate() const { return dsdRate_; }
    uint32_t GetDxdRate() const { return upsampler_->GetOutputRate(); }
    uint32_t GetDryDelay() const { return dryDelay_; }
    uint32_t GetPreDelaySamples() const { return preDelaySamples_; }
    uint32_t GetSilentSampleCount() const { return silentCount_; }
    bool HasProcessedSinceReset() const { return processed_; }
    bool IsReverbOn() const { return reverbOn_; }
    bool IsMasterEqOn() const { return masterEqOn_; }
    bool IsLimiterOn() const { return limiterOn_; }
    float GetWetGain() const { return wetGain_; }
    double GetOutputGain() const { return outputGain_; }
    const PresetTable& presets() const { return presets_; }
    // The chain keeps ownership of the stages handed out here; a caller uses this one to load an
    // impulse response directly.
    SamplingReverb& reverb() { return *reverb_; }
    MasteringLimiter& limiter() { return *limiter_; }
    MasterEQ_4PEQ& masterEq() { return *peq_; }
    // The index must be 0 or 1 and is not checked.
    MasterEQ_LowHighShelving& shelving(int i) { return *shelving_[i]; }
    UserLowMidHighEQ& userEq() { return *userEq_; }
    // Points into the chain's own buffer, not to a copy; the channel must be 0 or 1.
    const double* dxd(int channel) const { return dxd_[channel].data(); }

private:
    bool SilenceInt(const int32_t* const* in, uint8_t* const* out);
    bool SilenceFloat(const float* const* in, uint8_t* const* out);
    // Serves both sample formats, since it takes only the verdict on the block and not the
    // samples.
    bool AfterSilentBlock(bool allZero, uint8_t* const* out);
    // Takes no sample pointers, so the block has to be in the member buffers before the call.
    uint32_t Render();
    void Modulate(uint32_t n, uint8_t* const* out);
    void ResetReverbPath();
    void CompensateLatency();
    void ApplyPreDelay();
    // Makes the part of each buffer that a block of the current length and
    // rates reaches resident, before it is processed.
    void PrepareBuffers();

    // The DXD signal is held in double precision, whereas the input, send and reverb buffers are
    // float.
    ZeroedBuffer<double> dxd_[2];
    std::unique_ptr<PreReverbConverter> preConv_;
    std::unique_ptr<SamplingReverb> reverb_;
    std::unique_ptr<PostReverbConverter> postConv_;
    std::unique_ptr<MasterEQ_4PEQ> peq_;
    std::unique_ptr<MasterEQ_LowHighShelving> shelving_[2];
    std::unique_ptr<UserLowMidHighEQ> userEq_;
    std::unique_ptr<MasteringLimiter> limiter_;
    float wetGain_ = 0.0f;
    // Linear factor; its start value of 1.0 corresponds to the 0 dB in outputGainDb_.
    double outputGain_ = 1.0;
    uint32_t preDelayMs_ = 0;
    uint32_t silentCount_ = 0;
    // These switches start off, so a new chain has to be enabled explicitly, as the benchmark
    // does.
    bool enabled_ = false, reverbOn_ = false, masterEqOn_ = false, userEqOn_ = false, limiterOn_ = false,
         limiterFirst_ = false, processed_ = false;
    uint32_t blockLength_ = 1024;
    uint32_t hostRate_ = 44100;
    // The initial -1 can be no position in the preset table.
    int32_t presetIndex_ = -1;
    std::unique_ptr<PcmToDxdConverter> upsampler_;
    std::unique_ptr<InterpolDeltaSigmaModulator64> modulator_;
    CCriticalSection preDelayLock_;
    std::unique_ptr<PeakMeterPcm> meter_;
    std::unique_ptr<VolumeControl> volume_;
    // Held by value, so each chain carries its own copy of the rows.
    PresetTable presets_;
    ZeroedBuffer<float> input_[2];  // kHistory samples, then the block
    // Read positions in input_, one per channel. kHistory is the first sample of the block and
    // means no delay; a delay of 100 samples would start at 1024 - 100 = 924, and one above 1024
    // would fall before the buffer.
    uint32_t delayedRead_[2] = {kHistory, kHistory};
    ZeroedBuffer<float> send_;      // kSendHistory samples, then the block
    uint32_t sendWrite_ = kSendHistory;
    // Equal read and write positions mean no pre-delay; reading 9600 samples behind the write
    // position gives 100 ms at 96 kHz.
    uint32_t sendRead_ = kSendHistory;
    ZeroedBuffer<float> sendConverted_, reverbOut_[2], postOut_[2], dry_[2];
    // Together with the initial host rate this gives a ratio of 64.
    uint32_t dsdRate_ = 2822400;
    uint32_t dryDelay_ = 0;
    uint32_t preDelaySamples_ = 0;
    float outputGainDb_ = 0.0f;
    bool meterOn_ = false;
    // Unlike the other switches, this one starts on.
    bool faderOn_ = true;
};

}  // namespace mastrix
