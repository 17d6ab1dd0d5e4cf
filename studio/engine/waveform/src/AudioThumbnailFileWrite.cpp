/*
 * Turns pairs of levels into stored 16-bit points and keeps the file's header in step with them.
 * Points gather in a fixed buffer until it fills or the owner flushes; a flush appends them, then
 * rewrites the header from the number that really arrived. The first failed write sets a flag that
 * stops further appends and is reported by later flushes and closes until another file is begun.
 * An attached file is only let go on close, while one opened by path is closed and deleted here.
 */
#include <studio/engine/waveform/AudioThumbnailFileWrite.h>
#include <studio/engine/waveform/WaveformFormat.h>

#include <shared/audiofile/CBinaryFile64.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nerix {

namespace {

void PutLE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Scales, adds a half and truncates: 0.5 gives 16383.5 + 0.5 = 16384, and 1.0 gives 32767.5, which
// is held at 32767. The limits come before the cast because converting an out-of-range double to
// int16_t is undefined.
int16_t ToInt16(float level) {
    const double v = static_cast<double>(level) * 32767.0 + 0.5;
    if (!(v > -32768.0)) return -32768;  // also NaN
    if (v >= 32767.0) return 32767;
    return static_cast<int16_t>(std::trunc(v));
}

}  // namespace

// A capacity of 0 is raised to 1, so addPoint has a slot to write into before it checks for a full
// buffer.
AudioThumbnailFileWrite::AudioThumbnailFileWrite(uint32_t capacityPoints)
    : points_(new uint8_t[size_t(std::max(capacityPoints, 1u)) * 4]), capacity_(std::max(capacityPoints, 1u)) {}

AudioThumbnailFileWrite::~AudioThumbnailFileWrite() { (void)close(); }  // a destructor has no one to tell

// Needs file_ to be set. The counters are cleared before the header goes out, so it starts with
// zero points, and writing it leaves the position at byte 52, where the first batch belongs.
void AudioThumbnailFileWrite::begin(uint32_t sampleRate) {
    sampleRate_ = sampleRate;
    samplesPerPoint_ = waveform::SamplesPerPoint(sampleRate);
    pointCount_ = storedPoints_ = 0;
    buffered_ = 0;
    failed_ = false;
    file_->Seek(0, 0);
    (void)writeHeader();  // a failure is kept in failed_ and reported by the next flush
}

int AudioThumbnailFileWrite::attach(CAbstractFile* file, uint32_t sampleRate) {
    (void)close();  // the earlier file's outcome was its owner's to ask for
    if (file == nullptr) return 2;
    file_ = file;
    begin(sampleRate);
    return 0;
}

int AudioThumbnailFileWrite::open(const char* path, uint32_t sampleRate) {
    (void)close();
    // The unique_ptr frees the file object if opening fails; ownership passes to file_ only after
    // success.
    auto disk = std::make_unique<CBinaryFile64>(true);
    if (path == nullptr || disk->Open(path) == -1) return 2;
    file_ = disk.release();
    ownsFile_ = true;
    begin(sampleRate);
    return 0;
}

void AudioThumbnailFileWrite::Quantise(float maximum, float minimum, int16_t& max16, int16_t& min16) {
    max16 = ToInt16(maximum);
    min16 = ToInt16(minimum);
    // A point always spans at least one step, so even silence draws a line.
    if (min16 == max16) {
        if (min16 == -32768)
            max16 = -32767;
        else
            min16 = static_cast<int16_t>(min16 - 1);
    }
}

void AudioThumbnailFileWrite::addPoint(float maximum, float minimum) {
    if (!hasOpenFile()) return;
    int16_t max16, min16;
    Quantise(maximum, minimum, max16, min16);
    uint8_t* p = points_.get() + size_t(buffered_) * 4;
    PutLE(p, static_cast<uint16_t>(min16), 2);
    PutLE(p + 2, static_cast<uint16_t>(max16), 2);
    ++pointCount_;
    if (++buffered_ >= capacity_) (void)flush();  // kept in failed_ for the owner's next flush or close
}

bool AudioThumbnailFileWrite::flush() {
    if (file_ == nullptr) return !failed_;
    if (buffered_ > 0 && !failed_) {
        const uint32_t bytes = buffered_ * 4;
        const uint32_t written = file_->Write(points_.get(), bytes);
        // Only whole points count: if 30 of 40 bytes arrive, 7 points are stored and the file is
        // marked as failed.
        storedPoints_ += written / 4;
        if (written != bytes) failed_ = true;
    }
    // Emptied even after a failure, otherwise the next addPoint would write past the buffer.
    buffered_ = 0;
    const bool header = writeHeader();
    // The header write leaves the position at byte 52; without this the next batch would overwrite
    // the first points.
    file_->SeekToEnd();
    return header && !failed_;
}

bool AudioThumbnailFileWrite::writeHeader() {
    if (file_ == nullptr) return !failed_;
    uint8_t h[waveform::kHeaderBytes] = {};
    std::memcpy(h, waveform::kMagic, 4);
    const int64_t total = static_cast<int64_t>(storedPoints_ * samplesPerPoint_);
    PutLE(h + 4, samplesPerPoint_, 4);
    PutLE(h + 8, static_cast<uint64_t>(total), 8);
    PutLE(h + 16, static_cast<uint64_t>(total), 8);
    PutLE(h + 24, static_cast<uint32_t>(storedPoints_), 4);
    PutLE(h + 28, 1, 4);
    PutLE(h + 32, sampleRate_, 4);
    if (file_->Seek(0, 0) != 0 || file_->Write(h, sizeof h) != sizeof h) failed_ = true;
    return !failed_;
}

// Calling it again is harmless: with no file left it just repeats whether a write had failed.
bool AudioThumbnailFileWrite::close() {
    bool ok = !failed_;
    if (file_ != nullptr && file_->IsOpen()) {
        ok = flush();
        if (ownsFile_ && file_->Close() != 0) ok = false;
    }
    if (ownsFile_) delete file_;
    file_ = nullptr;
    ownsFile_ = false;
    return ok;
}

}  // namespace Nerix
