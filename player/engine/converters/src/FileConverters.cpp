/*
 * Converts one song at a time by wrapping the global-namespace converters (engine_) and adding bit
 * copies, gapless joins and exact song lengths around them. Open binds reader and writer, sets up
 * the control chain, obtains a rate converter and decides whether the song can be copied; Run then
 * calls the subclass's RunSong. Audio goes from the reader through engine_ into an OutputStage,
 * which fills up missing channels and passes it to the writer. continuesIntoNext_ becomes
 * continuedFromPrevious_ at the next Open, and the two decide whether filter state is kept, primed
 * or flushed. The atomics abort_ and pause_ are polled between blocks, so other threads steer a
 * run without locks.
 */
#include <player/engine/converters/FileConverters.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/dsp/converters/DsdOutputConverters.h>
#include <shared/dsp/converters/PcmOutputConverters.h>
#include <shared/dsp/dither/AudioRecorderOutputProcess.h>
#include <shared/dsp/dsdfile/CAudioFileConverterDsdOutput.h>
#include <shared/dsp/normalise/CAudioFileConverter.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace Lumivex {

namespace {

// Four ones and four zeros, so the repeated byte averages to zero.
constexpr uint8_t kIdle = 0x96;
constexpr uint32_t kPcmBlock = ::CAudioFileConverterBase::kBlockSamples;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool IsSameRateDsdCase(int32_t c) { return c == 24 || c == 28 || c == 32; }
// Accepts 0, 9, 18 and so on up to 63. ResetConverter leaves a converter of such a case in place.
bool IsSameRatePcmCase(int32_t c) { return c >= 0 && c <= 63 && c % 9 == 0; }
// The cases for which SetFilterType has to rebuild a converter that already exists; -1, no case,
// is not among them.
bool DependsOnFilterType(int32_t c) { return (c >= 68 && c <= 71) || c == 78 || c == 79; }

// A stored length counts only with a fade type above 0: type 0 with 3 seconds still gives 0.
double FadeInSeconds(const CDynamicControl& chain) {
    int32_t inType = 0, outType = 0;
    float in = 0.0f, out = 0.0f;
    chain.GetFade(inType, in, outType, out);
    return inType > 0 ? in : 0.0;
}

double FadeOutSeconds(const CDynamicControl& chain) {
    int32_t inType = 0, outType = 0;
    float in = 0.0f, out = 0.0f;
    chain.GetFade(inType, in, outType, out);
    return outType > 0 ? out : 0.0;
}

// Carries over what a user sets. Sample rate and song length are left out because PrepareControl
// sets both for every song.
void CopySettings(const CDynamicControl& from, CDynamicControl& to) {
    to.SetGainDb(from.GetGainDb());
    to.SetPan(from.GetPan());
    to.SetDcCut(from.GetDcCut());
    to.SetPhonoEqType(from.GetPhonoEqType());
    to.SetInvert(from.GetInvert());
    int32_t inType = 0, outType = 0;
    float in = 0.0f, out = 0.0f;
    from.GetFade(inType, in, outType, out);
    to.SetFade(inType, in, outType, out);
}

// The first sample in time is the top bit of a byte: j = 10 is byte 1, shifted right by 5, and
// SetBit uses mask 0x20 for it.
bool Bit(const uint8_t* p, uint32_t j) { return (p[j >> 3] >> (7 - (j & 7))) & 1; }
void SetBit(uint8_t* p, uint32_t j, bool on) {
    const auto mask = static_cast<uint8_t>(0x80u >> (j & 7));
    p[j >> 3] = static_cast<uint8_t>(on ? (p[j >> 3] | mask) : (p[j >> 3] & ~mask));
}

}  // namespace

// ---- shared run loop ----

CAudioFileConverterBase::~CAudioFileConverterBase() = default;

void CAudioFileConverterBase::Run() {
    CAudioPlayerInput* reader = reader_.load();
    if (reader == nullptr || writer_ == nullptr || !HasConverter()) return;
    // Until this point abort_ still tells how the previous run ended, and the DSD converter's Open
    // reads it to decide on a rebuild. Clearing it any earlier would hide that.
    abort_ = false;
    pause_ = false;
    // The song is read from this thread from here on, so background decoding is cancelled and
    // waited for first. The wait polls every 500 ms, which is also how long an abort may go
    // unnoticed here.
    reader->CancelBackgroundDecoding();
    if (abort_) return;
    while (reader->IsBackgroundDecoding()) {
        if (abort_) return;
        Sleep(500);
    }
    if (abort_) return;
    RunSong();
}

void CAudioFileConverterBase::Abort() {
    abort_ = true;
    pause_ = false;
    // The next BeginOpen takes continuesIntoNext_ as its continuedFromPrevious_, so the song after
    // an abort starts with fresh state.
    continuesIntoNext_ = false;
    continuedFromPrevious_ = false;
}

void CAudioFileConverterBase::Close() {
    reader_ = nullptr;
    writer_ = nullptr;
}

int32_t CAudioFileConverterBase::SetQuality(int32_t quality) {
    if (quality != quality_) {
        quality_ = quality;
        // What follows depends on the subclass: the PCM converter replaces its converter at once
        // if a song is bound, while the DSD converter marks itself for a rebuild at the next Open.
        ResetRateConverter();
    }
    return quality_;
}

double CAudioFileConverterBase::GetProgressPercent() {
    CAudioPlayerInput* reader = reader_.load();
    return reader ? reader->GetProgressPercent() : 0.0;
}

void CAudioFileConverterBase::GetPositionHms(int& hours, int& minutes, float& seconds) {
    hours = minutes = 0;
    seconds = 0.0f;
    if (CAudioPlayerInput* reader = reader_.load()) reader->GetPositionHms(&hours, &minutes, &seconds);
}

// The shift by 3 turns bits into bytes. For 441000 samples at 44100 Hz written as 44100 Hz, 2
// channels, 16 bits: the rate is 1411200 bits per second, 55125 x 1411200 / 44100 = 1764000, and
// with the 2048 added 1766048 bytes.
int64_t CAudioFileConverterBase::EstimateOutputBytes(int32_t outputRate, int32_t bitRate, int64_t lengthSamples,
                                                     int32_t inputRate, int32_t channels, int32_t bitsPerSample) {
    int64_t rate = bitRate;
    if (rate <= 0) rate = int64_t{outputRate} * channels * bitsPerSample;
    // Avoids the division by zero; only the fixed part is left.
    if (inputRate <= 0) return 2048;
    return (lengthSamples >> 3) * rate / inputRate + 2048;
}

void CAudioFileConverterBase::BeginOpen(CAudioPlayerInput* reader, CAudioRecorderOutput* writer,
                                        bool continuesIntoNext) {
    // Has to come before continuesIntoNext_ is overwritten below: the old value describes the join
    // between the previous song and this one.
    continuedFromPrevious_ = continuesIntoNext_;
    reader_ = reader;
    writer_ = writer;
    copyThrough_ = false;
    continuesIntoNext_ = continuesIntoNext;
}

bool CAudioFileConverterBase::FailOpen() {
    continuesIntoNext_ = continuedFromPrevious_ = false;
    return false;
}

void CAudioFileConverterBase::ConvertAll() {
    // The pause check comes first, so no block is read after an abort has been seen, and a paused
    // run holds between blocks.
    while (WaitWhilePaused() && ConvertBlock()) {
    }
}

bool CAudioFileConverterBase::WaitWhilePaused() {
    while (pause_ && !abort_) Sleep(200);
    return !abort_;
}

bool CAudioFileConverterBase::LeavesLevelAlone(const CDynamicControl& chain) {
    return chain.GetGainDb() == 0.0f && chain.GetPan() == 0.0f && !chain.GetDcCut() && chain.GetPhonoEqType() == 0;
}

// ---- PCM output ----

// What the DSP library's converter writes to: the song's channels, filled up
// to the writer's count from channel 0, through the word-length stage.
class CAudioFileConverterPcmOutput::OutputStage : public CAudioRecorderOutput {
public:
    // Keeps plain pointers and owns neither object. CreateConverter binds again at every Open,
    // since the processor may have been replaced in between.
    void Bind(CAudioRecorderOutput* writer, CAudioRecorderOutputProcessBase* processor, uint16_t songChannels) {
        writer_ = writer;
        processor_ = processor;
        songChannels_ = songChannels;
    }
    void Discard() override {}
    uint32_t GetSampleRate() override { return writer_->GetSampleRate(); }
    uint16_t GetChannels() override { return songChannels_; }
    uint16_t GetBitsPerSample() override { return writer_->GetBitsPerSample(); }
    bool IsFloat() override { return writer_->IsFloat(); }
    uint32_t WriteFloat(float** channels, uint32_t frames) override {
        return processor_->WriteFloat(Fill(channels, frames, floats_, floatPtr_), frames);
    }
    uint32_t WriteInt(int32_t** channels, uint32_t frames) override {
        return processor_->WriteInt(Fill(channels, frames, ints_, intPtr_), frames);
    }

private:
    template <typename T>
    T** Fill(T** channels, uint32_t frames, std::vector<std::vector<T>>& extra, std::vector<T*>& ptrs) {
        // A mono song for a stereo writer gets channel 0 and a copy of it. A song with more
        // channels than the writer passes all of them on.
        const uint16_t all = std::max<uint16_t>(writer_->GetChannels(), songChannels_);
        // The table points into the caller's buffers for the song's own channels, so it holds
        // until the next call at most.
        ptrs.assign(channels, channels + songChannels_);
        extra.resize(all);
        for (uint16_t c = songChannels_; c < all; ++c) {
            extra[c].assign(channels[0], channels[0] + frames);  // the stage may change its input
            ptrs.push_back(extra[c].data());
        }
        return ptrs.data();
    }

    CAudioRecorderOutput* writer_ = nullptr;
    CAudioRecorderOutputProcessBase* processor_ = nullptr;
    uint16_t songChannels_ = 0;
    std::vector<std::vector<float>> floats_;
    std::vector<std::vector<int32_t>> ints_;
    std::vector<float*> floatPtr_;
    std::vector<int32_t*> intPtr_;
};

CAudioFileConverterPcmOutput::CAudioFileConverterPcmOutput(uint16_t channels)
    : CAudioFileConverterBase(channels),
      engine_(std::make_unique<::CAudioFileConverterPcmOutput>(channels)),
      stage_(std::make_unique<OutputStage>()) {
    engine_->SetFilterType(filterType_);
}

CAudioFileConverterPcmOutput::~CAudioFileConverterPcmOutput() = default;

CDynamicControl& CAudioFileConverterPcmOutput::GetDynamicControl() { return engine_->GetControl(); }

bool CAudioFileConverterPcmOutput::HasConverter() const { return engine_->GetConverterDsp() != nullptr; }

bool CAudioFileConverterPcmOutput::Open(CAudioPlayerInput* reader, CAudioRecorderOutput* writer,
                                        bool continuesIntoNext) {
    BeginOpen(reader, writer, continuesIntoNext);
    if (reader == nullptr || writer == nullptr) return FailOpen();
    const uint16_t channels = reader->GetChannels();
    // meterChannels_ is the upper limit for both sides; the level arrays and the wrapped converter
    // were sized by the same constructor argument.
    if (channels == 0 || channels > meterChannels_ || writer->GetChannels() > meterChannels_) return FailOpen();
    PrepareControl();
    if (!CreateConverter()) return FailOpen();
    blockSize_ = GetBlockSize();
    // Computed after CreateConverter because opening the engine may have replaced the control
    // chain that is examined here.
    copyThrough_ = writer->GetSampleRate() == reader->GetSampleRate() && reader->IsLossless() &&
                   LeavesLevelAlone(GetDynamicControl());
    return true;
}

void CAudioFileConverterPcmOutput::PrepareControl() {
    CAudioPlayerInput* reader = reader_.load();
    CDynamicControl& chain = GetDynamicControl();
    if (chain.GetChannelCount() != reader->GetChannels()) return;  // the DSP library's converter makes a new one
    chain.SetSampleRate(writer_->GetSampleRate());
    chain.SetSongLength(reader->GetLengthInSeconds());
}

bool CAudioFileConverterPcmOutput::CreateConverter() {
    CAudioPlayerInput* reader = reader_.load();
    CAudioRecorderOutput* writer = writer_;
    const uint16_t channels = reader->GetChannels();
    const int32_t c = GetPcmOutputConversionCase(reader->GetSampleRate(), writer->GetSampleRate());
    if (c < 0) return false;

    // A song that continues the previous one keeps the converter's state.
    std::unique_ptr<CConverterPcmOutputDspBase> kept;
    // Has to be evaluated before engine_->Open, which sets up a converter for the new song. Case,
    // converter channels and chain channels must all match for the old filter history to fit.
    const bool sameShape = c == case_ && HasConverter() &&
                           engine_->GetConverterDsp()->GetChannelCount() == channels &&
                           GetDynamicControl().GetChannelCount() == channels;
    // The old converter is taken out of the engine so that Open cannot discard it, and is put back
    // afterwards. Where it does not fit, clearing the flag makes RunSong prime the new converter.
    if (continuedFromPrevious_ && sameShape) kept = engine_->ReplaceConverter(nullptr);
    else continuedFromPrevious_ = false;

    // Made on demand: SetDitherType drops the old stage, and this builds one of the new type at
    // the next Open.
    if (!processor_) {
        if (ditherType_ == 1) processor_ = std::make_unique<CAudioRecorderOutputProcessTpdfDither>();
        else if (ditherType_ == 2) processor_ = std::make_unique<CAudioRecorderOutputProcessNoiseShapedDither>();
        else processor_ = std::make_unique<CAudioRecorderOutputProcessNone>();
    }
    processor_->SetWriter(writer);
    processor_->SetSourceBits(reader->GetBitsPerSample());
    // In a gapless join the word-length stage also runs on without a reset.
    if (!continuedFromPrevious_) processor_->Reset();
    stage_->Bind(writer, processor_.get(), channels);

    engine_->SetQuality(quality_);
    engine_->SetFilterType(filterType_);
    if (!engine_->Open(reader, stage_.get())) {
        case_ = -1;
        return false;
    }
    // Replaces the converter Open has just made, so the samples delayed from the previous song
    // come out ahead of this one.
    if (kept) engine_->ReplaceConverter(std::move(kept));
    case_ = c;
    return true;
}

uint32_t CAudioFileConverterPcmOutput::GetBlockSize() const {
    const CConverterPcmOutputDspBase* converter = engine_->GetConverterDsp();
    if (converter == nullptr) return 0;
    const uint64_t decimation = converter->GetDecimationFactor(), interpolation = std::max(1u, converter->GetInterpolationFactor());
    // Aims at about 4096 output samples. Interpolation 2 gives 2048 input samples; interpolation
    // 160 with decimation 147 gives 3763, cut to 3760 by the mask. kPcmBlock caps strong
    // decimation.
    return static_cast<uint32_t>(std::min<uint64_t>(4096 * decimation / interpolation, kPcmBlock) & ~uint64_t{3});
}

void CAudioFileConverterPcmOutput::Close() { CAudioFileConverterBase::Close(); }

int32_t CAudioFileConverterPcmOutput::SetFilterType(int32_t type) {
    if (type != filterType_) {
        filterType_ = type;
        engine_->SetFilterType(type);
        // The type is stored either way and handed over again at the next Open; other cases keep
        // their filter history.
        if (DependsOnFilterType(case_)) ResetConverter();
    }
    return filterType_;
}

void CAudioFileConverterPcmOutput::SetDitherType(int32_t type) {
    if (type != ditherType_) {
        // Change the type between songs: stage_ holds a plain pointer to this object until
        // CreateConverter binds the next one.
        processor_.reset();
        ditherType_ = type;
    }
}

void CAudioFileConverterPcmOutput::ResetConverter() {
    CAudioPlayerInput* reader = reader_.load();
    // Without a bound song there are no rates to build for; the stored quality and filter type are
    // then used by the next Open.
    if (IsSameRatePcmCase(case_) || reader == nullptr || writer_ == nullptr || !HasConverter()) return;
    // The replacement has empty filters, so nothing of the previous song can run on through it.
    continuedFromPrevious_ = false;
    auto rebuilt = CreatePcmOutputConverter(reader->GetSampleRate(), writer_->GetSampleRate(), reader->GetChannels(),
                                            quality_, filterType_);
    // An unsuccessful rebuild puts null into the engine. HasConverter then turns false and Run
    // returns without converting.
    if (!rebuilt) case_ = -1;
    engine_->ReplaceConverter(std::move(rebuilt));
}

bool CAudioFileConverterPcmOutput::ConvertBlock() { return engine_->ConvertBlock() != 0; }

void CAudioFileConverterPcmOutput::Prime() { engine_->Begin(); }

void CAudioFileConverterPcmOutput::Flush() { engine_->End(); }

void CAudioFileConverterPcmOutput::RunSong() {
    engine_->SetPosition(0);
    // Cleared here, once Open has settled whether the song continues the previous one.
    if (!continuedFromPrevious_) GetDynamicControl().ResetDcCutAndMeters();
    if (copyThrough_) {
        CopyThrough();
        return;
    }
    // A continued song finds the previous song's tail in the filter delay; priming would overwrite
    // it.
    if (!continuedFromPrevious_) Prime();
    ConvertAll();
    // When another song follows, the delayed samples stay in the converter and come out with that
    // song. An aborted song is not flushed either.
    if (!continuesIntoNext_ && !abort_) Flush();
}

void CAudioFileConverterPcmOutput::CopyThrough() {
    CAudioPlayerInput* reader = reader_.load();
    CDynamicControl& chain = GetDynamicControl();
    const double rate = reader->GetSampleRate();
    // Whole samples: 2 s at 44100 Hz is 88200. The loop below works in blocks, so the chain may
    // handle slightly more than the fade.
    const auto fadeIn = static_cast<int64_t>(FadeInSeconds(chain) * rate);
    const auto fadeOut = static_cast<int64_t>(FadeOutSeconds(chain) * rate);
    const int64_t length = reader->GetLength();
    const uint16_t channels = reader->GetChannels();

    // The fade-in passes the chain.
    while (reader->GetPosition() < fadeIn)
        if (!WaitWhilePaused() || !ConvertBlock()) return;
    // The middle moves 32-bit samples unchanged (or complemented).
    const uint32_t block = blockSize_ > 0 ? blockSize_ : kPcmBlock;
    ints_.resize(channels);
    // One pointer for every channel of the chain too (null beyond the reader's).
    intPtr_.assign(std::max<size_t>(channels, chain.GetChannelCount()), nullptr);
    for (uint16_t c = 0; c < channels; ++c) {
        ints_[c].resize(block);
        intPtr_[c] = ints_[c].data();
    }
    // Stops while a full block would still end before the fade-out. With length 441000, a fade-out
    // of 88200 and blocks of 4096, copying goes on while the position is below 348704. Without a
    // fade-out, the last stretch of the song goes through the chain as well.
    while (!abort_ && reader->GetPosition() + block < length - fadeOut) {
        if (!WaitWhilePaused()) return;
        const uint32_t n = reader->ReadInt(intPtr_.data(), block, 0);
        if (n == 0) break;
        // The copy bypasses the chain, so phase inversion has to be applied here.
        chain.InvertInt(static_cast<int32_t>(n), intPtr_.data());
        if (stage_->WriteInt(intPtr_.data(), n) < n) return;
    }
    // The rest, with the fade-out, passes the chain again.
    engine_->SetPosition(reader->GetPosition());
    ConvertAll();
}

void CAudioFileConverterPcmOutput::GetLevels(float* levels, int* overload) {
    *overload = 0;
    CAudioPlayerInput* reader = reader_.load();
    if (reader == nullptr || writer_ == nullptr) {
        std::fill_n(levels, meterChannels_, CDynamicControl::kNoLevelDb);
        return;
    }
    // The copied samples do not pass the chain's meters, so a fixed 0 dB is shown.
    if (copyThrough_) {
        std::fill_n(levels, meterChannels_, 0.0f);
        return;
    }
    const uint16_t channels = std::min<uint16_t>(reader->GetChannels(), meterChannels_);
    float loudest = CDynamicControl::kNoLevelDb;
    for (uint16_t c = 0; c < meterChannels_; ++c) {
        // Channels the song lacks show channel 0, matching what the output stage writes to them.
        // levels[0] is set first because the loop starts there.
        levels[c] = c < channels ? GetDynamicControl().GetPeakLevel(c) : levels[0];
        loudest = std::max(loudest, levels[c]);
    }
    // A float file can hold peaks above 0 dB; integer samples cannot.
    if (!writer_->IsFloat() && loudest > 0.0f) *overload = 2;
}

// ---- DSD output ----

// The DSP library's DSD converter writes here: the song's channels, filled
// up to the writer's count from channel 0. A paused conversion waits in the
// write; an aborted one is refused, which ends the library's loop.
//
// A song bounded to its length passes on exactly that many bits: the first
// `skip` bits (a re-modulated start's delay) and whatever comes past the
// length are dropped, and what is still missing at the end is asked for.
class CAudioFileConverterDsdOutput::OutputStage : public CAudioRecorderOutput {
public:
    explicit OutputStage(CAudioFileConverterDsdOutput& owner) : owner_(owner) {}
    void Bind(CAudioRecorderOutput* writer, uint16_t songChannels) {
        writer_ = writer;
        songChannels_ = songChannels;
        Bound(0, 0);
    }
    // lengthBits 0: no bound. Both in whole bytes.
    void Bound(uint64_t lengthBits, uint32_t skipBits) {
        // Rounding down to whole bytes lets the limit and the skip be applied by moving byte
        // pointers, without shifting bits. A limit of 0 switches both off.
        limit_ = lengthBits / 8 * 8;
        skip_ = skipBits / 8 * 8;
        passed_ = 0;
    }
    // Zero without a bound, so the loops that fill a song up to its length then end at once.
    uint64_t Missing() const { return limit_ > passed_ ? limit_ - passed_ : 0; }
    void Discard() override {}
    uint32_t GetSampleRate() override { return writer_->GetSampleRate(); }
    uint16_t GetChannels() override { return songChannels_; }
    uint16_t GetBitsPerSample() override { return 1; }
    uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override {
        if (!owner_.WaitWhilePaused()) return 0;
        // With 16 bits to skip, a first block of 8192 starts 2 bytes in and passes on 8176. Near
        // the end, Missing() trims the block to what the song still lacks.
        uint32_t from = 0, take = bits;
        if (limit_ > 0) {
            // Converters hand over whole bytes.
            from = std::min(skip_, take / 8 * 8);
            skip_ -= from;
            take = static_cast<uint32_t>(std::min<uint64_t>(take - from, Missing()));
        }
        // Reports dropped bits as accepted; a smaller count would look like a refused write and
        // end the conversion.
        if (take == 0) return bits;
        const uint16_t all = std::max<uint16_t>(writer_->GetChannels(), songChannels_);
        ptrs_.clear();
        for (uint16_t c = 0; c < songChannels_; ++c) ptrs_.push_back(channels[c] + from / 8);
        for (uint16_t c = songChannels_; c < all; ++c) ptrs_.push_back(channels[0] + from / 8);  // writers only read
        const uint32_t written = writer_->WriteDsd(ptrs_.data(), take);
        passed_ += written;
        // The caller gets its own count back when the writer took everything that was offered,
        // even if the stage dropped some. A short write returns the smaller number, which callers
        // treat as failure.
        return written == take ? bits : written;
    }
    // A song of the writer's channels may go from file to file; it waits
    // while paused and is refused once aborted, as a write is.
    uint32_t CopyDsdFrom(CAudioPlayerInput& reader, uint32_t bytesPerChannel) override {
        if (songChannels_ != writer_->GetChannels() || !owner_.WaitWhilePaused()) return 0;
        if (limit_ > 0) {
            // Bits still to be skipped can only be dropped in WriteDsd, so the file-to-file way is
            // refused until they are gone.
            if (skip_ > 0) return 0;
            bytesPerChannel = static_cast<uint32_t>(std::min<uint64_t>(bytesPerChannel, Missing() / 8));
            if (bytesPerChannel == 0) return 0;
        }
        const uint32_t copied = writer_->CopyDsdFrom(reader, bytesPerChannel);
        passed_ += copied;
        return copied;
    }
    bool HasWriteError() const override { return writer_->HasWriteError(); }

private:
    CAudioFileConverterDsdOutput& owner_;
    CAudioRecorderOutput* writer_ = nullptr;
    uint16_t songChannels_ = 0;
    std::vector<uint8_t*> ptrs_;
    uint64_t limit_ = 0, passed_ = 0;
    uint32_t skip_ = 0;
};

// The argument sets the upper limit and the number of meters. The engine itself starts with 2
// channels to agree with the initial value of channels_; Open rebuilds it for another count.
CAudioFileConverterDsdOutput::CAudioFileConverterDsdOutput(uint16_t channels)
    : CAudioFileConverterBase(channels),
      engine_(std::make_unique<::CAudioFileConverterDsdOutput>(2)),
      stage_(std::make_unique<OutputStage>(*this)) {}

CAudioFileConverterDsdOutput::~CAudioFileConverterDsdOutput() = default;

CDynamicControl& CAudioFileConverterDsdOutput::GetDynamicControl() { return engine_->GetControl(); }

CConverterDsdOutputDspBase* CAudioFileConverterDsdOutput::Modulator() const { return engine_->GetConverterDsp(); }

bool CAudioFileConverterDsdOutput::HasConverter() const { return Modulator() != nullptr; }

// Builds the new engine before taking the lock, so GetLevels waits only for the swap. The control
// chain changes with the engine: call GetDynamicControl again after an Open instead of keeping its
// reference.
void CAudioFileConverterDsdOutput::RebuildEngine(uint16_t channels) {
    auto fresh = std::make_unique<::CAudioFileConverterDsdOutput>(channels);
    if (channels == channels_) CopySettings(engine_->GetControl(), fresh->GetControl());
    std::lock_guard hold(engineLock_);
    engine_ = std::move(fresh);
    channels_ = channels;
    // A new modulator has no state from the previous song, so any join with it is given up.
    continuedFromPrevious_ = false;
    case_ = -1;
}

bool CAudioFileConverterDsdOutput::Open(CAudioPlayerInput* reader, CAudioRecorderOutput* writer,
                                        bool continuesIntoNext) {
    BeginOpen(reader, writer, continuesIntoNext);
    if (reader == nullptr || writer == nullptr) return FailOpen();
    const uint16_t channels = reader->GetChannels();
    if (channels == 0 || channels > meterChannels_ || writer->GetChannels() > meterChannels_) return FailOpen();
    // A new chain for another channel count starts from the library's defaults.
    // After an abort the library's converter may still hold the song it was
    // to run into; a fresh one ends that join.
    if (channels != channels_ || rebuild_ || abort_) RebuildEngine(channels);
    rebuild_ = false;
    PrepareControl();
    if (!CreateConverter()) return FailOpen();
    blockSize_ = GetBlockSize();
    // Copying also needs a source that is really 1-bit and a case whose input and output rates
    // agree. Fades and inversion do not rule it out; RunSong sends those to CopyWithFades.
    copyThrough_ = IsSameRateDsdCase(case_) && reader->GetBitsPerSample() == 1 && reader->IsLossless() &&
                   LeavesLevelAlone(GetDynamicControl());

    // 8192 / 8 + 16 = 1040 bytes per channel: one block and 16 spare bytes.
    const uint32_t bytes = kBlockBits / 8 + 16;
    in_.assign(channels, std::vector<float>(kBlockBits, 0.0f));
    out_.assign(channels, std::vector<uint8_t>(bytes, kIdle));
    x_ = out_;
    y_ = out_;
    inPtr_.clear();
    outPtr_.clear();
    xPtr_.clear();
    yPtr_.clear();
    // The pointer tables are filled last because assigning the vectors above may have moved their
    // storage.
    for (uint16_t ch = 0; ch < channels; ++ch) {
        inPtr_.push_back(in_[ch].data());
        outPtr_.push_back(out_[ch].data());
        xPtr_.push_back(x_[ch].data());
        yPtr_.push_back(y_[ch].data());
    }
    return true;
}

void CAudioFileConverterDsdOutput::PrepareControl() {
    CAudioPlayerInput* reader = reader_.load();
    CDynamicControl& chain = GetDynamicControl();
    chain.SetSampleRate(reader->GetSampleRate());
    chain.SetSongLength(reader->GetLengthInSeconds());
}

bool CAudioFileConverterDsdOutput::CreateConverter() {
    CAudioPlayerInput* reader = reader_.load();
    stage_->Bind(writer_, reader->GetChannels());
    engine_->SetQuality(quality_);
    const int32_t c = GetDsdOutputConversionCase(reader->GetSampleRate(), writer_->GetSampleRate());
    // The engine keeps the modulator across songs by itself; this flag only tells RunSong not to
    // treat a song with another rate pair as a continuation.
    if (c != case_) continuedFromPrevious_ = false;
    if (!engine_->Open(reader, stage_.get(), continuesIntoNext_)) {
        case_ = -1;
        return false;
    }
    case_ = c;
    return true;
}

uint32_t CAudioFileConverterDsdOutput::GetBlockSize() const {
    const CConverterDsdOutputDspBase* converter = Modulator();
    if (converter == nullptr) return 0;
    const uint64_t decimation = converter->GetDecimationFactor(), interpolation = std::max(1u, converter->GetInterpolationFactor());
    // Interpolation 64 gives 32768 / 64 = 512 input samples; equal rates give 32768, capped to
    // 8192.
    return static_cast<uint32_t>(std::min<uint64_t>(4096 * 8 * decimation / interpolation, kBlockBits) & ~uint64_t{3});
}

void CAudioFileConverterDsdOutput::Close() {
    CAudioFileConverterBase::Close();
    engine_->Detach();
}

void CAudioFileConverterDsdOutput::ResetConverter() {
    if (IsSameRateDsdCase(case_) || !HasConverter()) return;
    // Only a mark: the running song keeps its modulator and chain, and the next Open does the
    // rebuild on its own thread.
    rebuild_ = true;
    continuedFromPrevious_ = false;
}

void CAudioFileConverterDsdOutput::RunSong() {
    CAudioPlayerInput* reader = reader_.load();
    CDynamicControl& chain = GetDynamicControl();
    reader->SetPosition(0);
    chain.SetFadePosition(0.0);
    if (!continuedFromPrevious_) chain.ResetDcCutAndMeters();
    // A song on its own is exactly as long as its source, to the byte: what
    // its converter still holds at the end is brought out within that length
    // and nothing is added after it, so songs played one after the other
    // join without a gap. Songs that run on into each other share one stream.
    const bool alone = !continuedFromPrevious_ && !continuesIntoNext_;
    const bool fades = FadeInSeconds(chain) > 0.0 || FadeOutSeconds(chain) > 0.0;
    if (copyThrough_ && (fades || chain.GetInvert())) {
        // A re-modulated start comes out behind the file's bits by the modulator's delay.
        stage_->Bound(static_cast<uint64_t>(reader->GetLength()), FadeInSeconds(chain) > 0.0 ? 16 : 0);
        // The bound just set is the reader's length in bits, one per sample. It drops the 16
        // leading delay bits when a fade-in is modulated first.
        CopyWithFades();
        stage_->Bound(0, 0);
        return;
    }
    // Zero for a song joined to another, which leaves the stage unbounded.
    const uint64_t length = alone ? SongLengthBits() : 0;
    stage_->Bound(length, 0);
    // A song that ends in silence long enough is converted up to that
    // silence (with room for its filters' ringing); the modulator is then
    // led to rest and into the idle pattern over the silence itself.
    if (length > 0 && !copyThrough_) {
        const int64_t soundEnd = SoundEnd();
        // Stops reading early only if at least 16384 output bits of silence remain, the same
        // threshold DrainModulator uses for its long way. Taking the minimum first keeps the
        // unsigned subtraction from wrapping.
        if (length - std::min(length, BitsOf(soundEnd)) >= 2 * uint64_t{kBlockBits}) engine_->SetReadEnd(soundEnd);
        // SoundEnd has moved the reader to the end of the song.
        reader->SetPosition(0);
    }
    // A failed write ends the song; the writer reports it to its owner.
    const bool ok = engine_->Run();
    // The engine is reused, so a read end set for this song must not reach the next.
    engine_->SetReadEnd(-1);
    // A failed or aborted song gets no tail, a joined one leaves its tail to the next song, and a
    // plain copy has no modulator output waiting.
    if (ok && alone && !engine_->IsPlainCopy() && !abort_) DrainModulator();
    stage_->Bound(0, 0);
}

uint64_t CAudioFileConverterDsdOutput::BitsOf(int64_t samples) const {
    CConverterDsdOutputDspBase* m = Modulator();
    if (m == nullptr || samples <= 0) return 0;
    const uint64_t up = m->GetInterpolationFactor(), down = std::max<uint32_t>(m->GetDecimationFactor(), 1);
    // Rounds to the nearest bit: 5 samples with factors 1 up and 2 down give (5 + 1) / 2 = 3.
    return (static_cast<uint64_t>(samples) * up + down / 2) / down;
}

int64_t CAudioFileConverterDsdOutput::SoundEnd() {
    CAudioPlayerInput* reader = reader_.load();
    CConverterDsdOutputDspBase* m = Modulator();
    const CDynamicControl& chain = GetDynamicControl();
    const int64_t length = reader->GetLength();
    // DSD has no digital silence, and the chain's filters ring on after the sound.
    if (m == nullptr || reader->GetBitsPerSample() == 1 || chain.GetDcCut() || chain.GetPhonoEqType() != 0) return length;
    const uint64_t up = m->GetInterpolationFactor(), down = std::max<uint32_t>(m->GetDecimationFactor(), 1);
    // The converter's filters ring for about twice their delay after the last sound.
    const int64_t ringing = 2 * int64_t{m->GetLatency()} + 8;
    // The silence worth looking for, in input samples: (131072 + 16384) output bits at
    // interpolation 64 are 2304, plus 1. Only this much and the ringing is read from the end, not
    // the whole song.
    const auto settle = static_cast<int64_t>((uint64_t{kSettleSamples} + 2 * kBlockBits) * down / up) + 1;
    const int64_t from = std::max<int64_t>(0, length - settle - ringing);
    // If the reader cannot land exactly there, the song is treated as having no silence at its
    // end.
    if (reader->SetPosition(from) != from) return length;
    // Starting one before the range makes a fully silent stretch end at from. The result adds the
    // ringing and rounds up to a multiple of 8: last sound at sample 1000 and ringing of 208 give
    // (1001 + 208 + 7) / 8 x 8 = 1216.
    int64_t lastSound = from - 1;
    for (int64_t at = from; at < length && !abort_;) {
        const uint32_t n = ReadFloat(static_cast<uint32_t>(std::min<int64_t>(kBlockBits, length - at)));
        if (n == 0) return length;
        for (uint16_t c = 0; c < channels_; ++c)
            for (uint32_t i = 0; i < n; ++i)
                if (in_[c][i] != 0.0f) lastSound = std::max(lastSound, at + i);
        at += n;
    }
    // Silent all through what was read: the sound ended before it.
    return std::min(length, (std::max(lastSound + 1, from) + ringing + 7) / 8 * 8);
}

uint64_t CAudioFileConverterDsdOutput::SongLengthBits() const {
    CAudioPlayerInput* reader = reader_.load();
    // Rounds to the nearest whole byte: 20 bits become 24, 19 become 16.
    return reader != nullptr ? (BitsOf(reader->GetLength()) + 4) / 8 * 8 : 0;
}

uint32_t CAudioFileConverterDsdOutput::Modulate(const float* const* in, uint8_t* const* out, uint32_t n) {
    CConverterDsdOutputDspBase* m = Modulator();
    if (m == nullptr) {
        // Without a modulator the buffers hold the idle pattern and the count is 0, so a caller
        // can tell that nothing was modulated. DrainModulator then writes the pattern as silence.
        for (uint16_t c = 0; c < channels_; ++c) std::memset(out[c], kIdle, n / 8);
        return 0;
    }
    // In the same-rate cases the input goes through Process with its filter. Otherwise the samples
    // given here are already at the output rate and go straight to the modulator, past the rate
    // converter.
    return IsSameRateDsdCase(case_) ? m->Process(in, out, n) : m->Modulate(in, out, n);
}

bool CAudioFileConverterDsdOutput::WriteDsd(uint8_t* const* channels, uint32_t bits) {
    // A call may yield no bits, for instance while a delay fills; that is not a failed write.
    if (bits == 0) return true;
    return stage_->WriteDsd(const_cast<uint8_t**>(channels), bits) == bits;
}

uint32_t CAudioFileConverterDsdOutput::ReadDsd(uint8_t* const* channels, uint32_t bits) {
    const uint32_t n = reader_.load()->ReadDsd(const_cast<uint8_t**>(channels), bits, 0);
    // Inverts the bits as they are read, so the copied stream and whatever is modulated from it
    // already have the right phase at the splices.
    return static_cast<uint32_t>(GetDynamicControl().InvertDsd(static_cast<int32_t>(n), channels));
}

// Reads past the control chain into in_: fades, gain and inversion are up to the caller.
uint32_t CAudioFileConverterDsdOutput::ReadFloat(uint32_t samples) {
    return reader_.load()->ReadFloat(inPtr_.data(), samples, 0);
}

float CAudioFileConverterDsdOutput::WrappedState(uint16_t channel) const {
    CConverterDsdOutputDspBase* m = Modulator();
    float s = (m != nullptr && channel < m->GetChannelCount()) ? m->GetIntegratorState(channel) : 0.0f;
    // Brings a state one step outside the range back in: 1.5 becomes -0.5 and -1.2 becomes 0.8.
    // The correction derived from it then stays small.
    if (s < -1.0f) s += 2.0f;
    else if (s > 1.0f) s -= 2.0f;
    return s;
}

// Plays the stages in order: modulated fade-in, splice to the file's bits, copy, splice back,
// modulated fade-out, drain. A stage returning false ends the song. For inversion alone, only the
// copy runs.
void CAudioFileConverterDsdOutput::CopyWithFades() {
    const CDynamicControl& chain = GetDynamicControl();
    reader_.load()->SetPositionInSeconds(0.0);
    if (FadeInSeconds(chain) > 0.0 && !(RemodulateFadeIn() && HandOverToDirect())) return;
    if (FadeOutSeconds(chain) <= 0.0) {
        DirectCopy(false);
        return;
    }
    if (DirectCopy(true) && HandOverToRemodulated() && RemodulateToEnd()) DrainModulator();
}

bool CAudioFileConverterDsdOutput::DirectCopy(bool untilFadeOut) {
    CAudioPlayerInput* reader = reader_.load();
    const int64_t length = reader->GetLength();
    const auto fadeOut = static_cast<int64_t>(FadeOutSeconds(GetDynamicControl()) * reader->GetSampleRate());
    while (!abort_) {
        // Stops up to two blocks early because the splice that follows uses one. For 28224000
        // samples with a fade-out of 5644800, copying ends at 22568960, the splice reaches
        // 22577152 and the fade begins at 22579200.
        if (untilFadeOut && reader->GetPosition() + 2 * int64_t{kBlockBits} >= length - fadeOut) return true;
        if (!WaitWhilePaused()) return false;
        const uint32_t n = ReadDsd(outPtr_.data(), kBlockBits);
        if (n == 0 || !WriteDsd(outPtr_.data(), n)) return false;
    }
    // Also the normal end when copying to the end of the file, where CopyWithFades ignores the
    // result.
    return false;
}

bool CAudioFileConverterDsdOutput::RemodulateFadeIn() {
    CAudioPlayerInput* reader = reader_.load();
    CDynamicControl& chain = GetDynamicControl();
    const double fadeIn = FadeInSeconds(chain);
    // Ties the fade curve to the reader's position, so the gain matches the samples read next.
    chain.SetFadePosition(reader->GetPositionInSeconds());
    if (CConverterDsdOutputDspBase* m = Modulator()) m->SetDither(true);
    while (reader->GetPositionInSeconds() < fadeIn) {
        if (!WaitWhilePaused()) return false;
        const uint32_t n = ReadFloat(kBlockBits);
        // The song ended inside its fade-in. HandOverToDirect then reads nothing and returns
        // false, which ends the stages.
        if (n == 0) return true;
        chain.ProcessInto(inPtr_.data(), inPtr_.data(), static_cast<int32_t>(n));
        if (!WriteDsd(outPtr_.data(), Modulate(inPtr_.data(), outPtr_.data(), n))) return false;
    }
    return true;
}

bool CAudioFileConverterDsdOutput::HandOverToDirect() {
    if (CConverterDsdOutputDspBase* m = Modulator()) m->SetDither(false);
    const bool invert = GetDynamicControl().GetInvert();
    std::vector<float> offset(channels_);
    // Spreads the correction evenly over the 131072 samples of the ramp: a state of 0.5 adds about
    // -0.0000038 to each, -0.5 in total.
    for (uint16_t c = 0; c < channels_; ++c) offset[c] = -WrappedState(c) / 131072.0f;
    // The modulator's integrator is steered back to rest while the file's own
    // signal already passes through it.
    uint32_t done = 0;
    do {
        if (!WaitWhilePaused()) return false;
        // The ramp takes 16 full blocks; a song ending within it stops here.
        const uint32_t n = ReadFloat(std::min(kSettleSamples - done, kBlockBits));
        if (n == 0) return false;
        done += n;
        // The samples have not passed the chain, so inversion is done by hand. Otherwise they
        // would be in opposite phase to the bits from ReadDsd and the streams would not agree at
        // the splice.
        for (uint16_t c = 0; c < channels_; ++c)
            for (uint32_t i = 0; i < n; ++i) in_[c][i] = (invert ? -in_[c][i] : in_[c][i]) + offset[c];
        if (!WriteDsd(outPtr_.data(), Modulate(inPtr_.data(), outPtr_.data(), n))) return false;
        if (!WaitWhilePaused()) return false;
    } while (done < kSettleSamples);

    // Splice back onto the file's bits where the two streams agree.
    for (auto& v : in_) std::fill(v.begin(), v.end(), 0.0f);
    const uint32_t xBits = ReadDsd(xPtr_.data(), kBlockBits) & ~7u;
    if (xBits < 32) return false;
    audiofile::ExpandDsdToFloat(channels_, inPtr_.data(), xPtr_.data(), xBits / 8, 0);
    const uint32_t m = Modulate(inPtr_.data(), yPtr_.data(), xBits);
    if (m < 32) return false;
    // The modulated stream lags the file by 16 bits, so its first 2 bytes still belong to the
    // block before and go out ahead of the splice.
    if (!WriteDsd(yPtr_.data(), 16)) return false;
    // For 8192 bits this is 1022 bytes: y_ from byte 2 is compared with x_ from byte 0. The last 2
    // bytes have no modulated counterpart and are taken from the file, so the block is complete
    // and copying resumes at the next one.
    const uint32_t bytes = (m - 16) / 8;
    for (uint16_t c = 0; c < channels_; ++c) {
        SpliceDsd(y_[c].data() + 2, x_[c].data(), bytes, out_[c].data());
        out_[c][bytes] = x_[c][bytes];
        out_[c][bytes + 1] = x_[c][bytes + 1];
    }
    if (!WriteDsd(outPtr_.data(), bytes * 8 + 16)) return false;
    return !abort_;
}

bool CAudioFileConverterDsdOutput::HandOverToRemodulated() {
    CConverterDsdOutputDspBase* mod = Modulator();
    if (mod != nullptr) {
        // Nothing from an earlier fade-in may colour this start: the modulator begins at rest and
        // follows the copied signal for a block.
        mod->Reset();
        mod->SetDither(false);
    }
    const uint32_t aBits = ReadDsd(xPtr_.data(), kBlockBits) & ~7u;
    if (aBits == 0) return !abort_;
    for (auto& v : in_) std::fill(v.begin(), v.end(), 0.0f);
    audiofile::ExpandDsdToFloat(channels_, inPtr_.data(), xPtr_.data(), aBits / 8, 0);
    const uint32_t m = Modulate(inPtr_.data(), yPtr_.data(), aBits);
    // Too few bits came out to get past the 16-bit delay, so the file's bits are written without a
    // splice.
    if (m <= 16) return WriteDsd(xPtr_.data(), aBits) && !abort_;
    const uint32_t bytes = (m - 16) / 8;
    for (uint16_t c = 0; c < channels_; ++c) SpliceDsd(x_[c].data(), y_[c].data() + 2, bytes, out_[c].data());
    // Writes 8176 of 8192 bits. The other 16 are still inside the modulator and come first in
    // RemodulateToEnd, which keeps the stream aligned.
    return WriteDsd(outPtr_.data(), bytes * 8) && !abort_;
}

// Starts where the splice left the reader and runs the chain until the reader is empty. True then
// means that the modulator's remaining bits can be drained.
bool CAudioFileConverterDsdOutput::RemodulateToEnd() {
    CAudioPlayerInput* reader = reader_.load();
    CDynamicControl& chain = GetDynamicControl();
    chain.SetFadePosition(reader->GetPositionInSeconds());
    if (CConverterDsdOutputDspBase* m = Modulator()) m->SetDither(true);
    while (true) {
        if (!WaitWhilePaused()) return false;
        const uint32_t n = ReadFloat(kBlockBits);
        if (n == 0) return true;
        chain.ProcessInto(inPtr_.data(), inPtr_.data(), static_cast<int32_t>(n));
        if (!WriteDsd(outPtr_.data(), Modulate(inPtr_.data(), outPtr_.data(), n))) return false;
    }
}

bool CAudioFileConverterDsdOutput::DrainModulator() {
    if (CConverterDsdOutputDspBase* m = Modulator()) m->SetDither(false);
    for (auto& v : in_) std::fill(v.begin(), v.end(), 0.0f);
    // After a fade-out this is normally just the 16 delayed bits, which takes the short way below.
    // The long way needs two blocks, one of them for the cut.
    const uint64_t missing = stage_->Missing();
    if (missing >= 2 * uint64_t{kBlockBits}) {
        // Over the song's silence: the integrators are led back to rest, a
        // block of silence is cut where the modulator settles into the idle
        // pattern, and the idle pattern fills the song to its end.
        const auto settle =
            static_cast<uint32_t>(std::min<uint64_t>(kSettleSamples, (missing - kBlockBits) / 8 * 8));
        uint32_t done = 0;
        while (done < settle && !abort_) {
            // The correction is worked out again for each block from the state left over and the
            // samples remaining, so an error in one block is made good in the next. A state of 0.5
            // with 8192 samples left gives about -0.000061 per sample.
            for (uint16_t c = 0; c < channels_; ++c)
                std::fill(in_[c].begin(), in_[c].end(), -WrappedState(c) / static_cast<float>(settle - done));
            const uint32_t n = std::min(settle - done, kBlockBits);
            if (!WriteDsd(outPtr_.data(), Modulate(inPtr_.data(), outPtr_.data(), n))) return false;
            done += n;
            if (!WaitWhilePaused()) return false;
        }
        if (abort_) return true;
        for (auto& v : in_) std::fill(v.begin(), v.end(), 0.0f);
        const uint32_t m = Modulate(inPtr_.data(), outPtr_.data(), kBlockBits);
        for (uint16_t c = 0; c < channels_; ++c) {
            uint8_t* p = out_[c].data();
            // Looks for the longest stretch that already equals the idle pattern at the same bit
            // position within the byte. Unlike SpliceDsd it updates the best run as it grows, so
            // one that reaches the end of the block counts.
            uint32_t bestStart = m, bestLength = 0, runStart = 0, runLength = 0;
            for (uint32_t j = 0; j < m; ++j) {
                if (Bit(p, j) == Bit(&kIdle, j & 7)) {
                    if (runLength++ == 0) runStart = j;
                    if (runLength > bestLength) {
                        bestLength = runLength;
                        bestStart = runStart;
                    }
                } else {
                    runLength = 0;
                }
            }
            // Switches at the start of that run: for bit 13, bits 13 to 15 are set singly and the
            // bytes from 2 on are filled whole. With no modulated bits the whole block becomes
            // idle.
            for (uint32_t j = bestStart; j < (bestStart + 7) / 8 * 8 && j < m; ++j) SetBit(p, j, Bit(&kIdle, j & 7));
            std::fill(p + (bestStart + 7) / 8, p + out_[c].size(), kIdle);
        }
        if (!WriteDsd(outPtr_.data(), kBlockBits)) return false;
        for (auto& v : out_) std::fill(v.begin(), v.end(), kIdle);
        // The stage counts what has passed, so this ends exactly at the song's length.
        while (stage_->Missing() > 0 && !abort_)
            if (!WriteDsd(outPtr_.data(), static_cast<uint32_t>(std::min<uint64_t>(stage_->Missing(), kBlockBits))))
                return false;
        return true;
    }
    // Too little silence to settle over: silence brings out what the
    // modulator still holds of the song, up to the song's length.
    while (stage_->Missing() > 0 && !abort_) {
        // Rounded up with a little to spare: 16 missing bits ask for 24, and the stage drops the
        // excess.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>((stage_->Missing() + 15) / 8 * 8, kBlockBits));
        uint32_t m = Modulate(inPtr_.data(), outPtr_.data(), n);
        if (m == 0) m = n;  // no modulator: the idle pattern stands for silence
        if (!WriteDsd(outPtr_.data(), m)) return false;
        if (!WaitWhilePaused()) return false;
    }
    return true;
}

void CAudioFileConverterDsdOutput::GetLevels(float* levels, int* overload) {
    // Held for the whole query, since m belongs to engine_ and RebuildEngine on another thread
    // would destroy it.
    std::lock_guard hold(engineLock_);
    *overload = 0;
    CConverterDsdOutputDspBase* m = Modulator();
    if (m == nullptr || reader_.load() == nullptr) {
        std::fill_n(levels, meterChannels_, CDynamicControl::kNoLevelDb);
        return;
    }
    if (copyThrough_) {
        std::fill_n(levels, meterChannels_, 0.0f);
        return;
    }
    for (uint16_t c = 0; c < meterChannels_; ++c) levels[c] = c < channels_ ? m->GetPeakLevelDb(c) : levels[0];
    if (CSdmModulator* sdm = m->GetModulator())
        for (uint16_t c = 0; c < channels_; ++c)
            if (sdm->CheckOverload(c)) {
                *overload = 2;
                break;
            }
}

// For s = 11110000 and t = 01100001 the closed runs are bits 1 to 2 and bits 4 to 6. The longer
// one starts at 4, so the output is 1111 from s and 0001 from t, and 4 is returned.
uint32_t SpliceDsd(const uint8_t* s, const uint8_t* t, uint32_t bytes, uint8_t* out) {
    const uint32_t bits = bytes * 8;
    uint32_t bestStart = bits, bestLength = 0, runStart = 0, runLength = 0;
    for (uint32_t j = 0; j < bits; ++j) {
        if (Bit(s, j) == Bit(t, j)) {
            if (runLength++ == 0) runStart = j;
        } else if (runLength > 0) {
            // The strict comparison keeps the earlier of two equal runs.
            if (runLength > bestLength) {
                bestLength = runLength;
                bestStart = runStart;
            }
            runLength = 0;
        }
    }
    for (uint32_t j = 0; j < bits; ++j) SetBit(out, j, j < bestStart ? Bit(s, j) : Bit(t, j));
    return bestStart;
}

}  // namespace Lumivex
