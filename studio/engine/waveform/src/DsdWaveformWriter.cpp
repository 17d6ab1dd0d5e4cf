/*
 * Cuts the incoming sample blocks into fixed windows and turns each full window into one maximum
 * and minimum per track. These always update the peak values, and while running they also go to
 * the track's overview file. The sample rate must be set before files are opened, because it is
 * handed to them then, and start() needs every file open. Points are added and files flushed or
 * closed under one lock, since stopping may happen on another thread than measuring.
 */
#include <studio/engine/waveform/DsdWaveformWriter.h>
#include <studio/engine/waveform/WaveformFormat.h>

#include <algorithm>
#include <mutex>

namespace Nerix {

// An interval of 250 ms gives 250 / 5 + 32 = 82 points per track, an interval of 0 gives 32.
// Writers, peaks and meter levels share the channel number as index.
DsdWaveformWriter::DsdWaveformWriter(uint16_t channels, uint32_t flushIntervalMs)
    : dc_(std::make_unique<DsdDcOffsetDetector>(channels)),
      level_(std::make_unique<DsdPeakLevelDetector>(channels, kLevelHistoryBytes)),
      meterLevels_(channels, -200.0f),
      lock_(std::make_unique<CCriticalSection>()),
      flushIntervalMs_(flushIntervalMs) {
    // Room for one flush interval of points plus some slack, so an import
    // writer never flushes on its own between its timed flushes.
    const uint32_t capacity = flushIntervalMs < waveform::kPointMilliseconds
                                  ? 32
                                  : flushIntervalMs / waveform::kPointMilliseconds + 32;
    for (uint16_t c = 0; c < channels; ++c) {
        writers_.push_back(std::make_unique<AudioThumbnailFileWrite>(capacity));
        peaks_.push_back(std::make_unique<PeakValues>());
    }
}

DsdWaveformWriter::~DsdWaveformWriter() { (void)closeFiles(); }  // a destructor has no one to tell

// Clearing the fill together with the new window length matters: process() subtracts one from the
// other unsigned, and an old fill above a shorter window would wrap around. Files and the running
// flag are left alone.
void DsdWaveformWriter::reset() {
    windowFill_ = 0;
    settleCount_ = 0;
    settleLimit_ = kSettleLimit;
    samplesPerPoint_ = waveform::SamplesPerPoint(sampleRate_);
    for (auto& p : peaks_) p->reset();
    std::fill(meterLevels_.begin(), meterLevels_.end(), -200.0f);
    dc_->reset();
    level_->reset();
}

// Files that are already open keep the rate they were opened with in their headers.
void DsdWaveformWriter::setSampleRate(uint32_t rateHz) {
    sampleRate_ = rateHz;
    reset();
}

void DsdWaveformWriter::setDcOffset(float offset) {
    for (auto& p : peaks_) p->dcOffset = offset;
}

// Ends with every track's file open or none. Too few paths are refused before a file is created;
// surplus ones are ignored.
bool DsdWaveformWriter::openFiles(const std::vector<std::string>& paths) {
    (void)closeFiles();  // the earlier files' outcome was asked for when they were closed
    if (paths.size() < writers_.size()) return false;
    std::lock_guard guard(*lock_);
    for (size_t c = 0; c < writers_.size(); ++c) {
        if (writers_[c]->open(paths[c].c_str(), sampleRate_) != 0) {
            for (auto& w : writers_) (void)w->close();  // abandoned: the open already failed
            return false;
        }
    }
    return true;
}

// A short list yields null for the missing tracks, which attach() refuses. The files stay the
// caller's and must live until they are closed here.
bool DsdWaveformWriter::attachFiles(const std::vector<CAbstractFile*>& files) {
    (void)closeFiles();
    std::lock_guard guard(*lock_);
    for (size_t c = 0; c < writers_.size(); ++c) {
        CAbstractFile* file = c < files.size() ? files[c] : nullptr;
        if (writers_[c]->attach(file, sampleRate_) != 0) {
            for (auto& w : writers_) (void)w->close();  // abandoned: the open already failed
            return false;
        }
    }
    return true;
}

bool DsdWaveformWriter::start() {
    for (auto& w : writers_)
        if (!w->hasOpenFile()) return false;
    running_ = true;
    return true;
}

bool DsdWaveformWriter::stop() {
    // Only the call that clears the flag flushes; later ones return true at once. A process() call
    // that read the flag earlier may still add points, which wait for the flush in closeFiles().
    if (!running_.exchange(false)) return true;
    std::lock_guard guard(*lock_);
    bool ok = true;
    // The &= does not short-circuit, so one failed file does not keep the others from being
    // flushed.
    for (auto& w : writers_) ok &= w->flush();
    return ok;
}

bool DsdWaveformWriter::closeFiles() {
    running_ = false;
    std::lock_guard guard(*lock_);
    bool ok = true;
    for (auto& w : writers_) ok &= w->close();
    return ok;
}

bool DsdWaveformWriter::flushIfDue() {
    if (!running_ || writers_.empty() || sampleRate_ == 0) return true;
    // Each window adds one point to every track, so the first writer speaks for all: 50 points x
    // 14112 x 1000 / 2822400 = 250 ms. With an interval of 0 the test below never holds back a
    // flush.
    const uint64_t spanMs = uint64_t{writers_[0]->bufferedPoints()} * samplesPerPoint_ * 1000 / sampleRate_;
    if (spanMs < flushIntervalMs_) return true;
    std::lock_guard guard(*lock_);
    bool ok = true;
    for (auto& w : writers_) ok &= w->flush();
    return ok;
}

void DsdWaveformWriter::process(const uint8_t* const* channels, uint32_t samples) {
    // Read once: stop() may clear the flag from another thread meanwhile.
    const bool running = running_.load();
    if (running) dc_->accumulate(channels, samples);
    // Rates under 200 Hz give a window of 0 samples, and the loop below would then never advance.
    if (samplesPerPoint_ == 0) return;
    uint32_t offset = 0;
    while (offset < samples) {
        // A window may span calls: with blocks of 8192 samples, the second call uses 5920 to
        // complete the first 14112 and leaves 2272 in the next window.
        const uint32_t step = std::min(samples - offset, samplesPerPoint_ - windowFill_);
        level_->feed(channels, step, offset);
        windowFill_ += step;
        offset += step;
        if (windowFill_ < samplesPerPoint_) continue;
        const uint16_t n = getNumChannels();
        // Held across all channels so that a flush finds the same number of points in each track.
        // Using the local copy of the flag keeps Enter and Leave paired.
        if (running) lock_->Enter();
        for (uint16_t c = 0; c < n; ++c) {
            const float maximum = level_->getMaxLevel(c);
            const float minimum = level_->getMinLevel(c);
            peaks_[c]->update(maximum, minimum);
            // The overview shows the signal as recorded, without DC correction.
            if (running) writers_[c]->addPoint(maximum * 0.5f, minimum * 0.5f);
        }
        if (running) lock_->Leave();
        // Counts full windows since the reset and stays at 50, about 250 ms of signal.
        settleCount_ = std::min(settleCount_ + 1, settleLimit_);
        windowFill_ = 0;
    }
}

void DsdWaveformWriter::getDcOffsets(float* out) const {
    for (uint16_t c = 0; c < getNumChannels(); ++c) out[c] = static_cast<float>(dc_->getDcOffset(c));
}

}  // namespace Nerix
