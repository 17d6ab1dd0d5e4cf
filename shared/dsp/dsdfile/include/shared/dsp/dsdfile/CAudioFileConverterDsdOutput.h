#pragma once
// The DSD-output file converter: reads a song from a reader, runs the song's
// control chain (gain, fades) over it, converts it to the output's DSD rate
// and writes it. A DSD source at the output's rate with a neutral chain is
// copied byte for byte, so an export without gain or fades keeps the bits.
//
// One thread drives Open/Run/Detach; Abort may come from any thread.
//
// The converter is the same in both applications; its control chain is not.
// Each application instantiates it with its own chain, which offers:
//   uint32_t SetSampleRate(uint32_t), bool IsTransparent() const (every
//   sample would pass unchanged, so the chain may be skipped),
//   void SetFadePosition(double), void SetSongLength(double),
//   int32_t Process(float* const*, int32_t).
// The main application's chain serves at most four channels; the studio's
// (Nerix::CAudioFileConverterDsdOutput) serves every channel.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/DsdCopy.h>
#include <shared/dsp/control/CDynamicControl.h>
#include <shared/dsp/converters/ConverterBase.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

template <class Control>
class BasicAudioFileConverterDsdOutput {
public:
    // Input samples per block.
    static constexpr uint32_t kBlockSamples = 0x10000;

    explicit BasicAudioFileConverterDsdOutput(uint16_t channels);
    ~BasicAudioFileConverterDsdOutput();
    BasicAudioFileConverterDsdOutput(const BasicAudioFileConverterDsdOutput&) = delete;
    BasicAudioFileConverterDsdOutput& operator=(const BasicAudioFileConverterDsdOutput&) = delete;

    // The case number of a rate pair; -1 when no converter exists for it.
    static int32_t GetConversionCase(uint32_t inputRate, uint32_t outputRate);

    // 0 normal, 1 high; takes effect when a converter is next built.
    void SetQuality(int32_t quality) { quality_ = quality; }

    // Binds reader and output and prepares the converter for the pair (reader
    // rate, output rate). `runOn`: this song continues into the next one,
    // which is opened right after it; a converted song's state is then not
    // flushed at the end of Run and not reset for the next song. False without a reader
    // or an output, for a channel mismatch, or when no converter exists.
    bool Open(CAudioPlayerInput* reader, CAudioRecorderOutput* output, bool runOn = false);
    // Converts from the reader's position to its end, or until aborted: the
    // output holds the song's length at the output rate, aligned with it
    // (a DSD song up to 8 input samples longer: its delay counts whole bytes).
    // Returns false when the output refused samples or nothing was open.
    bool Run();
    // Unbinds reader and output (the caller owns them).
    void Detach();

    // Stops a running conversion at the next block and every later Run.
    void Abort() { abort_ = true; }
    bool IsAborted() const { return abort_; }

    Control& GetControl() { return *control_; }
    // The bound reader's progress (0 when none), safe from another thread:
    // the converting thread publishes it after every block it reads, so the
    // poll never touches the reader while it reads.
    double GetProgressPercent() const { return progress_.load(std::memory_order_relaxed); }
    bool IsPlainCopy() const { return plainCopy_; }
    // The rate converter of the open case (its modulator ends every chain); null before Open.
    CConverterDsdOutputDspBase* GetConverterDsp() const { return converter_.get(); }

private:
    bool CopyDsd();
    // The converter's delay in input samples, in whole bytes for a DSD reader:
    // rounded down for the pre-roll, up for the flush.
    uint32_t Latency(bool roundUp) const;
    // Pre-roll: the song's first latency's worth of input fills the converter
    // and its output is dropped, so what follows comes out aligned.
    void Prime();
    bool Convert();
    // Silence through the converter after the last sample; false when the
    // output refused samples.
    bool Flush();
    // Writes `bits` converted samples from out_; false when the output refused.
    bool WriteOut(uint32_t bits);
    // Stores the reader's progress for GetProgressPercent; converting thread only.
    void PublishProgress() { progress_.store(reader_ ? reader_->GetProgressPercent() : 0.0, std::memory_order_relaxed); }

    uint16_t channels_;
    uint32_t copyBytes_ = 0;  // bytes per channel of a copy's block
    int32_t quality_ = 0;
    std::unique_ptr<Control> control_;
    std::unique_ptr<CConverterDsdOutputDspBase> converter_;
    int32_t case_ = -1;
    CAudioPlayerInput* reader_ = nullptr;
    std::atomic<double> progress_{0.0};
    CAudioRecorderOutput* output_ = nullptr;
    bool plainCopy_ = false;
    bool copyPossible_ = false;  // DSD at the output's rate from a lossless reader
    bool runOn_ = false;         // the song opened last runs on into the next
    bool carry_ = false;         // the converter holds the previous song's delayed samples
    bool fresh_ = true;          // the converter has not run since it was built
    std::atomic<bool> abort_{false};
    std::vector<std::vector<float>> in_;
    std::vector<std::vector<uint8_t>> out_;
    std::vector<float*> inPtr_;
    std::vector<uint8_t*> outPtr_;
    // A copy's buffered pieces, made only when a piece cannot go from file to file.
    audiofile::DsdCopyBuffers copyBuffers_{channels_};
};

// The main application's converter.
extern template class BasicAudioFileConverterDsdOutput<Lumivex::CDynamicControl>;
using CAudioFileConverterDsdOutput = BasicAudioFileConverterDsdOutput<Lumivex::CDynamicControl>;
