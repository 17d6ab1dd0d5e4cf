#pragma once
// The main application's offline file converters: one song read through a
// reader, run through the song's control chain and a rate converter, written
// to a writer as fast as the machine allows. The export threads build one
// converter per export and open it once per song; Run works on the caller's
// thread while Pause, Resume, Abort and the progress and level queries come
// from others.
//
// The PCM-output converter drives the DSP library's PCM file converter and
// puts the word-length stage (dither) in front of the writer; the DSD-output
// converter drives the DSP library's DSD file converter and, for a DSD song
// written at its own rate, copies the file's bits and re-modulates only its
// fades, splicing the copied and re-modulated streams where they agree.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/dsp/control/CDynamicControl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

template <class Control>
class BasicAudioFileConverterDsdOutput;
using CAudioFileConverterDsdOutput = BasicAudioFileConverterDsdOutput<Lumivex::CDynamicControl>;
class CAudioFileConverterPcmOutput;
class CAudioRecorderOutputProcessBase;
class CConverterDsdOutputDspBase;

namespace Lumivex {

class CAudioFileConverterBase {
public:
    virtual ~CAudioFileConverterBase();
    CAudioFileConverterBase(const CAudioFileConverterBase&) = delete;
    CAudioFileConverterBase& operator=(const CAudioFileConverterBase&) = delete;

    // Binds the song and the writer and prepares the converter for their
    // rates. continuesIntoNext: the next song follows in the same output
    // without a gap (this song is not flushed, the next is not primed). False
    // without a reader or writer, or for a rate pair no converter serves; the
    // continuity is then lost and Run does nothing.
    virtual bool Open(CAudioPlayerInput* reader, CAudioRecorderOutput* writer, bool continuesIntoNext) = 0;
    // Converts the opened song from its start; returns when done or aborted.
    void Run();
    void Pause() { pause_ = true; }
    void Resume() { pause_ = false; }
    // Ends the running song at the next block and clears the continuity.
    void Abort();
    // Forgets reader and writer (the converter and the chain stay).
    virtual void Close();
    // 0 normal, 1 high; a change rebuilds the converter. Returns the quality.
    int32_t SetQuality(int32_t quality);

    // One dB value per meter channel and an overload code (0 none, 2 overload).
    virtual void GetLevels(float* levels, int* overload) = 0;
    double GetProgressPercent();
    void GetPositionHms(int& hours, int& minutes, float& seconds);
    bool IsCopyThrough() const { return copyThrough_; }
    virtual CDynamicControl& GetDynamicControl() = 0;
    uint16_t GetMeterChannels() const { return meterChannels_; }

    // The next Open builds the rate converter anew with the stored quality;
    // the same-rate cases keep theirs.
    void ResetRateConverter() { ResetConverter(); }

    // Expected size of an output file: bitRate <= 0 means outputRate x
    // channels x bitsPerSample; (lengthSamples >> 3) x bitRate / inputRate + 2048.
    static int64_t EstimateOutputBytes(int32_t outputRate, int32_t bitRate, int64_t lengthSamples, int32_t inputRate,
                                       int32_t channels, int32_t bitsPerSample);

protected:
    explicit CAudioFileConverterBase(uint16_t meterChannels) : meterChannels_(meterChannels) {}

    // Rebuilds the rate converter with the current settings.
    virtual void ResetConverter() = 0;
    virtual bool HasConverter() const = 0;
    // The steps Open takes: the chain at the rate it works at (the writer's
    // for PCM output, the reader's for DSD) with the song's length for its
    // fades, cleared unless the song continues the previous one; the rate
    // converter for the reader's and the writer's rates (the one in use is
    // kept for a song that continues it); the input samples of a block.
    virtual void PrepareControl() = 0;
    virtual bool CreateConverter() = 0;
    virtual uint32_t GetBlockSize() const = 0;
    // The song's conversion proper, after the reader is at its start.
    virtual void RunSong() = 0;
    // One block read, converted and written; false at the end of the song
    // (or when the writer refused it). The DSD output's blocks run inside the
    // DSP library's converter, which takes the whole song at once.
    virtual bool ConvertBlock() { return false; }
    // Blocks until the song ends or an abort, waiting while paused.
    void ConvertAll();
    // The start of every Open: binds reader and writer; the previous song's
    // continuesIntoNext says whether this one continues it.
    void BeginOpen(CAudioPlayerInput* reader, CAudioRecorderOutput* writer, bool continuesIntoNext);
    // A failed Open loses the continuity both ways; returns false.
    bool FailOpen();
    // Sleeps in 200 ms steps while paused; false once aborted.
    bool WaitWhilePaused();
    bool IsAborted() const { return abort_; }
    // A chain that leaves the level alone: no gain, centre pan, no DC cut and
    // no phono EQ (fades and phase inversion are handled by the copy).
    static bool LeavesLevelAlone(const CDynamicControl& chain);

    std::atomic<CAudioPlayerInput*> reader_{nullptr};
    CAudioRecorderOutput* writer_ = nullptr;
    std::atomic<bool> abort_{false}, pause_{false};
    bool copyThrough_ = false;
    bool continuesIntoNext_ = false;
    bool continuedFromPrevious_ = false;
    int32_t quality_ = 0;
    uint32_t blockSize_ = 0;  // input samples per block of the open song
    uint16_t meterChannels_;
};

class CAudioFileConverterPcmOutput : public CAudioFileConverterBase {
public:
    explicit CAudioFileConverterPcmOutput(uint16_t channels);
    ~CAudioFileConverterPcmOutput() override;

    bool Open(CAudioPlayerInput* reader, CAudioRecorderOutput* writer, bool continuesIntoNext) override;
    void Close() override;
    void GetLevels(float* levels, int* overload) override;
    CDynamicControl& GetDynamicControl() override;
    // DSD to 176.4/192 kHz: 0 fast roll-off, 1 slow, 2 standard; to
    // 352.8/384 kHz: 0 and 2 fast, 1 slow. A change rebuilds a live converter.
    int32_t SetFilterType(int32_t type);
    // 0 none, 1 TPDF, 2 noise-shaped; takes effect at the next Open.
    void SetDitherType(int32_t type);
    int32_t GetConversionCase() const { return case_; }

private:
    class OutputStage;
    void ResetConverter() override;
    bool HasConverter() const override;
    void PrepareControl() override;
    bool CreateConverter() override;
    // min(4096 x decimation / interpolation, 8192), in whole groups of 4.
    uint32_t GetBlockSize() const override;
    void RunSong() override;
    // Fills the converter's delay with the song's start, faded in, before the
    // first output: what follows comes out aligned.
    void Prime();
    bool ConvertBlock() override;
    // Silence through the converter after the last sample, so its delayed
    // samples reach the writer, faded out.
    void Flush();
    void CopyThrough();

    std::unique_ptr<::CAudioFileConverterPcmOutput> engine_;
    std::unique_ptr<OutputStage> stage_;
    std::unique_ptr<CAudioRecorderOutputProcessBase> processor_;
    int32_t case_ = -1;
    int32_t filterType_ = 0;
    int32_t ditherType_ = 0;
    std::vector<std::vector<int32_t>> ints_;
    std::vector<int32_t*> intPtr_;
};

class CAudioFileConverterDsdOutput : public CAudioFileConverterBase {
public:
    // Input samples per block of the bit copy and the re-modulation.
    static constexpr uint32_t kBlockBits = 8192;
    // Samples of the hand-over ramp and of the modulator drain.
    static constexpr uint32_t kSettleSamples = 131072;

    // For songs of up to `channels` channels (the chain serves at most four).
    explicit CAudioFileConverterDsdOutput(uint16_t channels = 2);
    ~CAudioFileConverterDsdOutput() override;

    bool Open(CAudioPlayerInput* reader, CAudioRecorderOutput* writer, bool continuesIntoNext) override;
    void Close() override;
    void GetLevels(float* levels, int* overload) override;
    CDynamicControl& GetDynamicControl() override;
    int32_t GetConversionCase() const { return case_; }

private:
    class OutputStage;
    void ResetConverter() override;
    bool HasConverter() const override;
    void PrepareControl() override;
    bool CreateConverter() override;
    // min(4096 x 8 x decimation / interpolation, 8192), in whole groups of 4.
    uint32_t GetBlockSize() const override;
    void RunSong() override;
    CConverterDsdOutputDspBase* Modulator() const;
    // A fresh DSP converter for `channels`, keeping the chain's settings.
    void RebuildEngine(uint16_t channels);
    // M's processing: the filtered modulator of the equal-rate converter, or
    // the converter's own modulator on samples at the DSD rate.
    uint32_t Modulate(const float* const* in, uint8_t* const* out, uint32_t n);
    bool WriteDsd(uint8_t* const* channels, uint32_t bits);
    uint32_t ReadDsd(uint8_t* const* channels, uint32_t bits);
    uint32_t ReadFloat(uint32_t samples);
    // Fade handling of a DSD song at its own rate.
    void CopyWithFades();
    bool DirectCopy(bool untilFadeOut);
    bool RemodulateFadeIn();
    bool HandOverToDirect();
    bool HandOverToRemodulated();
    bool RemodulateToEnd();
    // The end of a song on its own, up to the song's length: over silence
    // long enough, the modulator led to rest and into the idle pattern;
    // otherwise its last samples of the song.
    bool DrainModulator();
    // The song's length at the output rate, in whole bytes.
    uint64_t SongLengthBits() const;
    // Output bits of `samples` input samples.
    uint64_t BitsOf(int64_t samples) const;
    // Where the song's sound ends (with its filters' ringing), when digital
    // silence follows it; else the song's length. Reads the song's end.
    int64_t SoundEnd();
    float WrappedState(uint16_t channel) const;

    std::unique_ptr<::CAudioFileConverterDsdOutput> engine_;
    std::mutex engineLock_;  // GetLevels on another thread against a rebuild in Open
    std::unique_ptr<OutputStage> stage_;
    int32_t case_ = -1;
    bool rebuild_ = false;  // the quality changed: the next Open builds afresh
    uint16_t channels_ = 2;
    std::vector<std::vector<float>> in_;
    std::vector<std::vector<uint8_t>> out_, x_, y_;
    std::vector<float*> inPtr_;
    std::vector<uint8_t*> outPtr_, xPtr_, yPtr_;
};

// Splices a leading stream S and a trailing stream T over k bytes of one
// channel: at the start j0 of the longest run of positions where S's bit j
// equals T's bit j (the first of equally long runs; a run still open at the
// end does not count) the output switches from S to T. Returns j0 (k x 8 when
// no run exists: S is kept throughout).
uint32_t SpliceDsd(const uint8_t* s, const uint8_t* t, uint32_t bytes, uint8_t* out);

}  // namespace Lumivex
