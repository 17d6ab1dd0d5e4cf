#pragma once
// The file converter: reads a song block by block, converts it to the output
// rate, runs the song's control chain over it and writes it to an output.
// This is the PCM-output form the analyses need; it owns its rate converter,
// its control chain and its buffers. An owner may swap in another converter
// for the same rate pair for a while (the normalise detector's fast pass) and
// put the own one back afterwards.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/dsp/control/CDynamicControl.h>
#include <shared/dsp/converters/ConverterBase.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CAudioFileConverterBase {
public:
    // Input samples (per channel) read per block; DSD blocks are whole bytes.
    static constexpr uint32_t kBlockSamples = 8192;

    explicit CAudioFileConverterBase(uint16_t channels);
    virtual ~CAudioFileConverterBase();
    CAudioFileConverterBase(const CAudioFileConverterBase&) = delete;
    CAudioFileConverterBase& operator=(const CAudioFileConverterBase&) = delete;

    // Binds reader and output and builds the converter for (reader rate,
    // output rate). False without a reader or an output, for a channel count
    // the chain cannot take, or when no converter exists for the pair.
    bool Open(CAudioPlayerInput* reader, CAudioRecorderOutput* output, bool runOn = false);
    // Pre-roll: pushes the converter's latency worth of input (faded in)
    // through and drops the result, so what follows comes out aligned.
    virtual void Begin();
    // One block read, converted, processed and written: the samples the output
    // took. 0 when the reader delivers nothing, and from the first write the
    // output refused on (see HasWriteError).
    [[nodiscard]] virtual uint32_t ConvertBlock();
    // Pushes silence through so the converter's delayed samples reach the
    // output, fading them out to 0 over their length.
    virtual void End();

    // Seeks the reader and moves the chain's fade position with it.
    void SetPosition(int64_t position);

    CConverterPcmOutputDspBase* GetConverterDsp() const { return converter_.get(); }
    // Installs another converter, handing back the one in use.
    std::unique_ptr<CConverterPcmOutputDspBase> ReplaceConverter(std::unique_ptr<CConverterPcmOutputDspBase> other);
    Lumivex::CDynamicControl& GetControl() { return *control_; }
    CAudioPlayerInput* GetReader() const { return reader_; }
    bool IsDsdSource() const { return dsdSource_; }
    // The output took fewer samples than it was given (a full disk, a size limit).
    bool HasWriteError() const { return writeFailed_; }
    // Equal rates, a lossless reader and a neutral chain: the chain is skipped.
    bool IsPlainCopy() const { return sameRateLossless_ && control_->IsNeutral(); }

protected:
    virtual std::unique_ptr<CConverterPcmOutputDspBase> BuildConverter(uint32_t inputRate, uint32_t outputRate,
                                                                       uint16_t channels) = 0;

private:
    // Reads up to `frames` input samples into in_ (as floats); returns the count read.
    uint32_t ReadInput(uint32_t frames);
    // Converts `frames` input samples from in_ and, when `write`, runs the
    // chain and writes them: the samples converted, or those the output took.
    [[nodiscard]] uint32_t ConvertAndWrite(uint32_t frames, bool write);
    // Runs the chain over `n` converted samples in out_ and writes them when
    // `write`: as ConvertAndWrite after its conversion. `beforeWrite` works on
    // out_ between the chain and the output.
    [[nodiscard]] uint32_t Write(uint32_t n, bool write, const std::function<void()>& beforeWrite = {});
    // The converter's delay in input samples, in whole bytes for a DSD source:
    // rounded down for the pre-roll, up for the flush.
    uint32_t Latency(bool roundUp) const;
    void EnsureBuffers(uint32_t frames);

    CAudioPlayerInput* reader_ = nullptr;
    CAudioRecorderOutput* output_ = nullptr;
    std::unique_ptr<CConverterPcmOutputDspBase> converter_;
    std::unique_ptr<Lumivex::CDynamicControl> control_;
    uint16_t channels_;
    bool dsdSource_ = false;
    bool sameRateLossless_ = false;
    bool writeFailed_ = false;
    std::vector<std::vector<float>> in_, out_;
    std::vector<std::vector<uint8_t>> dsd_;
    std::vector<float*> inPtr_, outPtr_;
    std::vector<uint8_t*> dsdPtr_;
};

class CAudioFileConverterPcmOutput : public CAudioFileConverterBase {
public:
    explicit CAudioFileConverterPcmOutput(uint16_t channels) : CAudioFileConverterBase(channels) {}
    // Quality (0 normal, 1 high) and DSD roll-off choice take effect at the next Open.
    void SetQuality(int32_t quality) { quality_ = quality; }
    void SetFilterType(int32_t type) { filterType_ = type; }

protected:
    std::unique_ptr<CConverterPcmOutputDspBase> BuildConverter(uint32_t inputRate, uint32_t outputRate,
                                                               uint16_t channels) override;

private:
    int32_t quality_ = 0;
    int32_t filterType_ = 2;
};
