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
#include <functional>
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
    // Narrows the reader to [begin, end) of its samples (it counts whole bytes,
    // so the converter asks for a byte-aligned window around what it needs).
    using RangeSetter = std::function<void(int64_t begin, int64_t end)>;
    // Makes the song opened last exactly [start, end) of the reader's samples
    // (call after Open, before Run): Run then narrows the reader itself and
    // writes the song's length at the output rate to the bit, its first bit
    // being the song's first sample, whatever byte the marks fall in. A song
    // that runs on reads the next song's first samples to bring its own last
    // samples out of the converter's delay, and the output they make goes to
    // the next song, so run-on songs join without a gap or an overlap. When
    // the length at the output rate is not whole bytes, the last byte is
    // completed with the idle pattern and written with the song's exact bit
    // count (a DSF writer counts its samples to the bit; DSDIFF and WSD keep
    // the byte). Without it, Run converts the reader's range as it is, in
    // whole bytes.
    void SetSongBounds(int64_t start, int64_t end, RangeSetter setRange);
    // Converts the song's samples only up to the reader's position `end`;
    // the rest stands for silence and is not read (the song's length and
    // fades still count to the reader's end). -1, as after Open: to the end.
    void SetReadEnd(int64_t end) { readEnd_ = end; }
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
    // The song with exact bounds: copied or converted to the bit.
    bool RunExact();
    bool CopyExact();
    bool ConvertExact();
    // Fills in_ with `count` samples of the song's stream: the song's own
    // samples, then (running on) the next song's first samples, then silence.
    void FillStream(uint32_t count);
    // Takes up to `count` samples of the reader's window into in_ at `at`,
    // after dropping readSkip_ samples; returns the samples taken.
    uint32_t TakeFromReader(uint32_t at, uint32_t count);
    // Hands `bits` bits of `source` (from bit `offset`) on: first dropped
    // (dropBits_), then to the song (songOutLeft_), then kept for the next song.
    bool Emit(uint8_t* const* source, uint64_t offset, uint64_t bits);
    // Writes the whole bytes gathered in pending_; `finish` completes a last
    // partial byte with the idle pattern and writes it with its exact count.
    bool WritePending(bool finish);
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
    int64_t readEnd_ = -1;       // SetReadEnd
    std::atomic<bool> abort_{false};
    std::vector<std::vector<float>> in_;
    std::vector<std::vector<uint8_t>> out_;
    std::vector<float*> inPtr_;
    std::vector<uint8_t*> outPtr_;
    // Exact bounds (SetSongBounds): the song's samples and the stream around it.
    bool exact_ = false;
    int64_t songStart_ = 0, songEnd_ = 0;
    RangeSetter setRange_;
    int64_t nextFeed_ = 0;      // the reader's sample the stream feeds next
    int64_t carryEnd_ = 0;      // where the song that ran on ended
    int64_t songInLeft_ = 0;    // song samples still to feed
    bool lookahead_ = false;    // after the song, the reader's next samples, not silence
    uint32_t readSkip_ = 0;     // reader samples to drop before the window's first wanted one
    uint64_t dropBits_ = 0;     // output bits before the song's first (the delay)
    uint64_t songOutLeft_ = 0;  // output bits the song still needs
    std::vector<std::vector<float>> fifo_;  // reader samples taken but not yet fed
    std::vector<float*> fifoPtr_;
    uint32_t fifoHead_ = 0, fifoTail_ = 0;
    std::vector<std::vector<uint8_t>> pending_;  // song bits not yet written (MSB first)
    std::vector<uint8_t*> pendingPtr_;
    uint64_t pendingBits_ = 0;
    std::vector<std::vector<uint8_t>> spill_;  // output bits of the next song (run on)
    std::vector<uint8_t*> spillPtr_;
    uint64_t spillBits_ = 0;
    // A copy's buffered pieces, made only when a piece cannot go from file to file.
    audiofile::DsdCopyBuffers copyBuffers_{channels_};
};

// The main application's converter.
extern template class BasicAudioFileConverterDsdOutput<Lumivex::CDynamicControl>;
using CAudioFileConverterDsdOutput = BasicAudioFileConverterDsdOutput<Lumivex::CDynamicControl>;
