#include <shared/dsp/normalise/CNormalizeGainDetect.h>

#include <shared/dsp/analysis/DsdScanRanges.h>
#include <shared/dsp/analysis/NormalizePlan.h>
#include <shared/dsp/converters/PcmOutputConverters.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {
constexpr uint32_t kDsd64Rate = 2822400;
// The DSD scanner's smoothed level sits this many samples after the moment it describes.
constexpr int64_t kScanOffset = 24;
}  // namespace

// ---- one pass ----

bool CNormalizeGainDetectPcm::Init(CAudioPlayerInput* reader, uint32_t targetRate) {
    reader_ = reader;
    targetRate_ = targetRate;
    converter_.reset();
    sink_.reset();
    if (reader == nullptr) return false;
    const uint16_t channels = reader->GetChannels();
    sink_ = std::make_unique<CPeakValueDetectVirtualFile>(channels, targetRate, 32);
    converter_ = std::make_unique<CAudioFileConverterPcmOutput>(channels);
    if (!converter_->Open(reader, sink_.get())) {
        converter_.reset();
        sink_.reset();
        return false;
    }
    return true;
}

float CNormalizeGainDetectPcm::StartMeasuring() {
    progress_.store(0.0f);
    sink_->Reset();
    converter_->SetPosition(0);
    auto& chain = converter_->GetControl();
    const float gain = chain.GetGainDb();
    // The song's own gain would bias the measurement; every other setting of
    // the chain (fades, DC cut, EQ, balance, phase) shapes the peak and stays.
    chain.SetGainDb(0.0f);
    return gain;
}

bool CNormalizeGainDetectPcm::StopMeasuring(float rememberedGain) {
    const bool cancelled = cancel_.exchange(0) != 0;
    if (!cancelled) progress_.store(100.0f);
    converter_->SetPosition(0);
    converter_->GetControl().SetGainDb(rememberedGain);
    return cancelled;
}

void CNormalizeGainDetectPcm::StartConverter(int64_t position) {
    converter_->GetConverterDsp()->Reset();
    // Mid-song the converter is warmed up on the samples before the range, so
    // the range does not start with a step; at the song's start it begins
    // from silence like the export, and the first samples count in full.
    if (position > 0) converter_->Begin();
}

void CNormalizeGainDetectPcm::ConvertUntil(int64_t end) {
    while (!IsCancelled()) {
        if (end >= 0 && reader_->GetPosition() >= end) break;
        if (reader_->IsEndOfData()) break;
        if (reader_->GetRemaining() <= 0 && reader_->GetPosition() >= reader_->GetLength()) break;
        if (converter_->ConvertBlock() == 0) break;
        progress_.store(static_cast<float>(reader_->GetProgressPercent()));
    }
}

float CNormalizeGainDetectPcm::Detect() {
    if (!converter_) return 0.0f;
    const float gain = StartMeasuring();
    // From a clean converter (the song starts from silence, as in the export)
    // and flushed at the end, so its delay cannot swallow the last samples.
    converter_->GetConverterDsp()->Reset();
    ConvertUntil(-1);
    if (!IsCancelled()) converter_->End();
    const float peak = sink_->GetPeakValue();
    const bool sameRate = sink_->GetSampleRate() == reader_->GetSampleRate();
    const bool dcCut = converter_->GetControl().GetDcCut();
    if (StopMeasuring(gain)) return gain;
    return normalize::OnePassResult(peak, sameRate, dcCut);
}

// ---- two passes ----

bool CNormalizeGainDetectPcmFsConversion::WaitForReader(CAudioPlayerInput* reader, const std::atomic<int32_t>& cancel,
                                                        int32_t limitMs) {
    if (reader == nullptr) return true;
    reader->CancelPreparing();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
    while (cancel.load() == 0 && reader->IsPreparing()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(500), deadline - now));
    }
    return cancel.load() == 0;
}

float CNormalizeGainDetectPcmFsConversion::Detect() {
    if (!converter_) return 0.0f;
    const uint32_t fileRate = reader_->GetSampleRate();
    // Only the listed pairs have a fast converter; pairs of the same ratio share one.
    std::unique_ptr<CConverterPcmOutputDspBase> fast;
    if (normalize::FastConverterFor(fileRate, targetRate_))
        fast = CreatePeakDetectionConverter(fileRate, targetRate_, reader_->GetChannels());
    // A pair without a fast converter is still measured, with the standard
    // converter in one pass, rather than reported as needing no change.
    if (!fast) return CNormalizeGainDetectPcm::Detect();

    const float gain = StartMeasuring();
    const bool dcCut = converter_->GetControl().GetDcCut();

    // Pass 1: locate the peak quickly.
    auto own = converter_->ReplaceConverter(std::move(fast));
    converter_->Begin();
    ConvertUntil(-1);
    if (!IsCancelled()) converter_->End();
    converter_->ReplaceConverter(std::move(own));
    if (IsCancelled()) {
        StopMeasuring(gain);
        return gain;
    }

    // Pass 2: the exact converter around it.
    CConverterPcmOutputDspBase* exact = converter_->GetConverterDsp();
    const int64_t length = reader_->GetLength();
    const normalize::Window w =
        normalize::SecondPassWindow(sink_->GetPeakPosition(), fileRate, targetRate_, exact->GetLatency(),
                                    reader_->IsLossless(), dcCut, exact->GetDecimationFactor(), length);
    converter_->SetPosition(w.start);
    sink_->Reset();
    StartConverter(w.start);
    ConvertUntil(w.end);
    if (!IsCancelled() && reader_->GetPosition() >= length) converter_->End();

    const float peak = sink_->GetPeakValue();
    if (StopMeasuring(gain)) return gain;
    return normalize::GainFromPeak(peak);
}

// ---- DSD ----

void CNormalizeGainDetectDsdToPcm::MeasureRange(int64_t a, int64_t b) {
    CConverterPcmOutputDspBase* exact = converter_->GetConverterDsp();
    const int64_t length = reader_->GetLength();
    normalize::Window w = normalize::ExactRange(a, b, reader_->GetSampleRate(), exact->GetLatency(),
                                                converter_->GetControl().GetDcCut(), exact->GetDecimationFactor(),
                                                length);
    w.start -= w.start % 8;  // DSD is read in whole bytes
    converter_->SetPosition(w.start);
    StartConverter(w.start);
    ConvertUntil(w.end);
    if (!IsCancelled() && reader_->GetPosition() >= length) converter_->End();
}

void CNormalizeGainDetectDsdToPcm::Scan(int64_t from, int64_t to) {
    const uint16_t channels = reader_->GetChannels();
    const uint32_t fileRate = reader_->GetSampleRate();
    CPeakValueDetectVirtualFileDsd scanner(channels, fileRate);
    scanner.SetWindowMask(7);
    scanner.SetScale(1.0f / 24.0f);  // 1.0 is a 50 % modulation, the DSD reference level
    const uint32_t blockBytes = std::max<uint32_t>(1, converter_->GetConverterDsp()->GetLatency() / 2);
    std::vector<std::vector<uint8_t>> block(channels, std::vector<uint8_t>(blockBytes));
    std::vector<uint8_t*> ptrs(channels);
    for (uint16_t c = 0; c < channels; ++c) ptrs[c] = block[c].data();

    converter_->SetPosition(from);
    const int64_t margin = converter_->GetControl().GetDcCut() ? fileRate / 4 : 0;
    DsdScanRanges ranges(channels, reader_->GetPosition() - kScanOffset);
    while (!IsCancelled()) {
        const int64_t before = reader_->GetPosition();
        bool done = before >= to;
        const uint32_t bits = done ? 0 : reader_->ReadDsd(ptrs.data(), blockBytes * 8, 0);
        const int64_t after = reader_->GetPosition();
        if (bits == 0) done = true;
        if (ranges.NeedsFlush() || done) {
            for (const SampleRange& r : ranges.Flush()) {
                if (IsCancelled()) break;
                MeasureRange(r.start, r.end);
            }
            if (done) break;
            converter_->SetPosition(after);  // the exact ranges moved the reader
        }
        scanner.ClearExtremes();
        (void)scanner.WriteDsd(ptrs.data(), bits);  // a scanner in memory takes every sample
        for (uint16_t c = 0; c < channels; ++c) {
            const PeakRecord m = scanner.GetMinMax(c);
            ranges.Update(c, m.largest, m.smallest, before - kScanOffset, after - kScanOffset, margin);
        }
        progress_.store(static_cast<float>(reader_->GetProgressPercent()));
    }
}

float CNormalizeGainDetectDsdToPcm::Detect() {
    if (!converter_) return 0.0f;
    const float gain = StartMeasuring();
    const uint32_t fileRate = reader_->GetSampleRate();
    const int64_t length = reader_->GetLength();
    auto& chain = converter_->GetControl();
    // Fades change the level sample by sample, which the scan cannot see: their stretches are measured exactly.
    const int64_t fi = std::clamp<int64_t>(static_cast<int64_t>(chain.GetFadeInSeconds() * fileRate), 0, length);
    const int64_t fo = std::clamp<int64_t>(static_cast<int64_t>(chain.GetFadeOutSeconds() * fileRate), 0, length - fi);
    if (fi > 0) MeasureRange(0, fi);
    if (!IsCancelled()) Scan(fi, length - fo);
    if (fo > 0 && !IsCancelled()) MeasureRange(length - fo, length);
    const float peak = sink_->GetPeakValue();
    if (StopMeasuring(gain)) return gain;
    return normalize::GainFromPeak(peak);
}

// ---- the owner ----

bool CNormalizeGainDetect::SetSource(CAudioPlayerInput* reader, uint32_t targetRate) {
    detector_.reset();
    reader_ = reader;
    if (reader == nullptr) return false;
    const uint32_t fileRate = reader->GetSampleRate();
    if (fileRate >= kDsd64Rate) {
        detector_ = std::make_unique<CNormalizeGainDetectDsdToPcm>();
        if (targetRate >= kDsd64Rate) targetRate /= 32;
    } else if (targetRate == fileRate) {
        detector_ = std::make_unique<CNormalizeGainDetectPcm>();
    } else if (targetRate >= kDsd64Rate) {
        // PCM exported as DSD: the modulator's input is the song at its own rate.
        detector_ = std::make_unique<CNormalizeGainDetectPcm>();
        targetRate = fileRate;
    } else if (reader->IsConstantBitRate()) {
        // Seeking such streams is not sample-exact: one full conversion.
        detector_ = std::make_unique<CNormalizeGainDetectPcm>();
    } else {
        detector_ = std::make_unique<CNormalizeGainDetectPcmFsConversion>();
    }
    if (detector_->Init(reader, targetRate)) return true;
    detector_.reset();
    return false;
}

float CNormalizeGainDetect::Detect() {
    if (!detector_) return 0.0f;
    // A cancel made before this call or while the reader was still decoding
    // in the background ends the run here, with the song's gain unchanged, as
    // a cancel during the measurement would; so does a reader that never gets
    // ready.
    if (!CNormalizeGainDetectPcmFsConversion::WaitForReader(reader_, detector_->GetCancelFlag())) {
        detector_->ClearCancel();   // the cancel belonged to this run
        CAudioFileConverterBase* converter = detector_->GetConverter();
        return converter ? converter->GetControl().GetGainDb() : 0.0f;
    }
    return detector_->Detect();
}

float CNormalizeGainDetect::GetProgress() const { return detector_ ? detector_->GetProgress() : 0.0f; }

void CNormalizeGainDetect::Cancel() {
    if (detector_) detector_->Cancel();
}

CAudioFileConverterBase* CNormalizeGainDetect::GetConverter() { return detector_ ? detector_->GetConverter() : nullptr; }
