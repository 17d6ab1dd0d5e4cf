/*
 * Builds, caches and draws a waveform as minimum and maximum pairs per channel, each pair covering
 * samplesPerPoint_ samples. Levels arrive from a stored overview through loadFrom, from blocks
 * given to addBlock after reset, or from a LevelDataSource that reads audio on the cache's
 * time-slice thread and passes its results to setLevels. drawChannel has CachedWindow reduce them
 * to one pair per pixel column, or read the source directly when zoomed in closely. lock_ guards
 * the thumbnail's data and readerLock_ the reader; where both are needed, lock_ is taken first. A
 * source is destroyed without holding lock_, because its running slice may be waiting for that
 * lock.
 */
#include <studio/gui/NerixThumbnail.h>

#include <studio/gui/DsdWaveformManager.h>
#include <studio/engine/waveform/WaveformFormat.h>
#include <studio/engine/waveform/WaveformOverview.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Nerix {

namespace {

int16_t ToPoint(double v) {
    return static_cast<int16_t>(std::clamp(std::nearbyint(v * 32767.0), -32768.0, 32767.0));
}

juce::uint32 MillisecondCounter() { return juce::Time::getMillisecondCounter(); }

// Reading an overview from a JUCE stream through the file reader's byte-source form.
struct StreamBytes {
    juce::InputStream& in;
    juce::MemoryBlock copy;  // the whole stream, when it cannot tell its length
    bool copied = false;
    int64_t size = 0;

    // A negative length means the stream cannot report its size, so it is read into memory once
    // and size is taken from the copy.
    explicit StreamBytes(juce::InputStream& stream) : in(stream) {
        size = in.getTotalLength();
        if (size < 0) {
            in.setPosition(0);
            in.readIntoMemoryBlock(copy);
            copied = true;
            size = int64_t(copy.getSize());
        }
    }
    // Returns the number of bytes delivered, which can be fewer than asked for. A request past the
    // end is cut there: 8 bytes at offset 96 of 100 deliver 4. An offset outside the stream, a
    // failed seek or a failed read gives 0.
    uint32_t readAt(int64_t offset, void* destination, uint32_t bytes) {
        if (offset < 0 || offset >= size) return 0;
        const auto n = static_cast<uint32_t>(std::min<int64_t>(bytes, size - offset));
        if (copied) {
            std::memcpy(destination, static_cast<const char*>(copy.getData()) + offset, n);
            return n;
        }
        if (!in.setPosition(offset)) return 0;
        const int got = in.read(destination, static_cast<int>(n));
        return got > 0 ? uint32_t(got) : 0;
    }
};

}  // namespace

// ---- points -------------------------------------------------------------------------

void NerixThumbnail::MinMaxPoint::setFloat(float low, float high) {
    // nearbyint rounds half to even in the default rounding mode.
    min = ToPoint(low);
    max = ToPoint(high);
    // Equal ends are moved one step apart so that a flat stretch still has some height: silence, 0
    // and 0, becomes -1 and 0. At -32768 the maximum goes up instead, since min has no lower value
    // left.
    if (min == max) {
        if (min == -32768)
            ++max;
        else
            --min;
    }
}

// Combines the points from start up to but not including end. end is first cut to the points held;
// an empty range or a negative start gives {1, 0}, whose min above max marks that there is no
// level.
NerixThumbnail::MinMaxPoint NerixThumbnail::ChannelData::getMinMax(int64_t start, int64_t end) const {
    end = std::min<int64_t>(end, int64_t(points.size()));
    if (start < 0 || start >= end) return {1, 0};
    int16_t lo = points[size_t(start)].min, hi = points[size_t(start)].max;
    for (int64_t i = start + 1; i < end; ++i) {
        const auto& p = points[size_t(i)];
        lo = std::min(lo, p.min);
        hi = std::max(hi, p.max);
    }
    return {lo, hi};
}

int NerixThumbnail::ChannelData::getPeak() const {
    // A negative peak_ means it has to be worked out again; write and resize set it to -1 when
    // they change the points. The widening to int matters because the magnitude of -32768 does not
    // fit int16_t.
    if (peak_ < 0) {
        int peak = 0;
        for (const auto& p : points) peak = std::max({peak, std::abs(int(p.min)), std::abs(int(p.max))});
        peak_ = peak;
    }
    return peak_;
}

void NerixThumbnail::ChannelData::write(const MinMaxPoint* values, int64_t first, int count) {
    if (first < 0 || count <= 0) return;
    // Writing past the end grows the channel, and points skipped over keep their default value.
    // Ten points written at index 95 of a channel holding 100 leave it with 105.
    if (int64_t(points.size()) < first + count) points.resize(size_t(first + count));
    std::copy(values, values + count, points.begin() + first);
    peak_ = -1;
}

void NerixThumbnail::ChannelData::resize(int64_t count) {
    points.resize(size_t(std::max<int64_t>(0, count)));
    peak_ = -1;
}

// ---- thumbnail ----------------------------------------------------------------------

NerixThumbnail::NerixThumbnail(juce::AudioFormatManager& formats, juce::AudioThumbnailCache& cache, Clock clock)
    : formats_(formats), cache_(cache), clock_(clock ? std::move(clock) : Clock(MillisecondCounter)),
      window_(std::make_unique<CachedWindow>()) {}

NerixThumbnail::NerixThumbnail(DsdWaveformManager& manager)
    : NerixThumbnail(manager.getFormatManager(), manager.getCache(), manager.getClock()) {}

// clear() destroys the source while the cache and locks it uses through its owner reference still
// exist.
NerixThumbnail::~NerixThumbnail() { clear(); }

void NerixThumbnail::clear() {
    // Must come before lock_ is taken. Destroying the source waits for a slice in progress, and
    // that slice may itself need lock_ in setLevels, so holding it here would deadlock.
    source_.reset();
    std::lock_guard guard(lock_);
    clearChannelData();
}

// The caller holds lock_. samplesPerPoint_ keeps its value, since later length calculations divide
// by it. sendChangeMessage just posts a message, so listeners do not run under the lock.
void NerixThumbnail::clearChannelData() {
    window_->refillState = CachedWindow::refillAll;
    channels_.clear();
    totalSamples_ = finishedSamples_ = 0;
    pointCount_ = 0;
    channelCount_ = 0;
    sampleRate_ = 0;
    sendChangeMessage();
}

// The caller holds lock_ and has already set channelCount_. Channels are added but not removed,
// and resizing keeps the points that fit, so levels loaded earlier survive a change of length.
void NerixThumbnail::createChannels(int64_t length) {
    while (int(channels_.size()) < channelCount_) channels_.push_back(std::make_unique<ChannelData>());
    for (auto& c : channels_) c->resize(length);
    window_->refillState = CachedWindow::refillAll;
}

bool NerixThumbnail::setSource(juce::InputSource* newSource) {
    clear();
    if (newSource == nullptr) return false;
    return setDataSource(new LevelDataSource(*this, newSource));
}

void NerixThumbnail::setReader(juce::AudioFormatReader* newReader, juce::int64 hashCode) {
    clear();
    if (newReader != nullptr) setDataSource(new LevelDataSource(*this, newReader, hashCode));
}

// Takes ownership of newSource and starts it unless the cache holds a complete overview. In the
// complete case the source merely receives the loaded figures, and no reader is opened until
// getLevels needs one. After a partial overview, reading goes on from finishedSamples_. Returns
// false when the rate or length is not positive.
bool NerixThumbnail::setDataSource(LevelDataSource* newSource) {
    std::unique_ptr<LevelDataSource> owned(newSource);
    {
        // Held for this assignment alone: loadThumb calls back into loadFrom, which takes lock_
        // itself.
        std::lock_guard guard(lock_);
        finishedSamples_ = 0;
    }
    // Once the source is reading, its thread writes the levels and lengths:
    // every read of them from here on is under the lock.
    if (cache_.loadThumb(*this, owned->hashCode) && isFullyLoaded()) {
        source_ = std::move(owned);
        std::lock_guard guard(lock_);
        source_->length = totalSamples_;
        source_->sampleRate = sampleRate_;
        source_->channelCount = juce::uint32(channelCount_);
        source_->finished = finishedSamples_;
        return sampleRate_ > 0 && totalSamples_ > 0;
    }
    source_ = std::move(owned);
    std::lock_guard guard(lock_);
    source_->initialise(finishedSamples_);
    totalSamples_ = source_->length;
    sampleRate_ = source_->sampleRate;
    channelCount_ = int32_t(source_->channelCount);
    // One point more than the whole ones leaves room for a short tail: 1000 samples at 512 per
    // point give 1 + 1 = 2.
    createChannels(1 + totalSamples_ / samplesPerPoint_);
    return sampleRate_ > 0 && totalSamples_ > 0;
}

// Returns false and leaves the thumbnail unchanged when the header cannot be used. A body that
// ends early still returns true, and the new points it did not reach stay at their defaults.
bool NerixThumbnail::loadFrom(juce::InputStream& input) {
    StreamBytes bytes(input);
    const auto readAt = [&bytes](int64_t offset, void* destination, uint32_t n) {
        return bytes.readAt(offset, destination, n);
    };
    const auto header = WaveformOverview::readHeader(readAt, bytes.size);
    // A point size of 0 (or one that reads negative) cannot place a point in time.
    if (!header || header->samplesPerPoint == 0 || header->samplesPerPoint > uint32_t(INT32_MAX)) return false;

    std::lock_guard guard(lock_);
    const int newChannels = int(header->channels);
    const double newRate = double(header->sampleRate);
    const int32_t newPoints = int32_t(std::min<uint32_t>(header->presentPoints, uint32_t(INT32_MAX)));
    int64_t start = 0;
    // In incremental mode an overview with the same channel count and rate is treated as a
    // continuation of the one held. With 100 points held and 150 in the stream, start is 100 and
    // 50 are read. If the new one is shorter, start equals newPoints and nothing is read.
    if (window_->incremental && newChannels == channelCount_ && newRate == sampleRate_) {
        start = std::min<int64_t>(pointCount_, newPoints);
        samplesPerPoint_ = int32_t(header->samplesPerPoint);
        totalSamples_ = header->totalSamples;
        finishedSamples_ = header->finishedSamples;
        pointCount_ = newPoints;
        for (auto& c : channels_) c->resize(newPoints);
        // Lets the next draw of the same view keep the columns before the resume column and
        // recompute the rest.
        window_->refillState = CachedWindow::refillFromResume;
        sendChangeMessage();
    } else {
        clearChannelData();
        samplesPerPoint_ = int32_t(header->samplesPerPoint);
        totalSamples_ = header->totalSamples;
        finishedSamples_ = header->finishedSamples;
        pointCount_ = newPoints;
        channelCount_ = newChannels;
        sampleRate_ = newRate;
        createChannels(newPoints);
    }

    // Only the points beyond those already held, in chunks.
    constexpr int64_t kChunkPoints = 65536;
    // A record is one point for all channels, with two bytes for min and two for max per channel.
    // Point number first therefore begins first * record bytes after the header.
    const int64_t record = int64_t(4) * newChannels;
    std::vector<uint8_t> raw;
    for (int64_t first = start; first < newPoints; first += kChunkPoints) {
        const int64_t count = std::min<int64_t>(kChunkPoints, newPoints - first);
        raw.assign(size_t(count * record), 0);
        const uint32_t got = readAt(waveform::kHeaderBytes + first * record, raw.data(), uint32_t(raw.size()));
        // Whole points, then the channels of a point read only in part.
        const int64_t wholePoints = got / record;
        const int partChannels = int((got % record) / 4);
        for (int ch = 0; ch < newChannels; ++ch) {
            MinMaxPoint* to = channels_[size_t(ch)]->points.data() + first;
            const uint8_t* from = raw.data() + size_t(ch) * 4;
            const int64_t n = wholePoints + (ch < partChannels ? 1 : 0);
            for (int64_t i = 0; i < n; ++i, from += record) {
                // Joining the bytes low first gives the same value on machines of either byte
                // order.
                to[i].min = int16_t(uint16_t(from[0] | (from[1] << 8)));
                to[i].max = int16_t(uint16_t(from[2] | (from[3] << 8)));
            }
        }
        if (got < raw.size()) break;
    }
    for (auto& c : channels_) c->peak_ = -1;
    return true;
}

void NerixThumbnail::saveTo(juce::OutputStream& out) const {
    std::lock_guard guard(lock_);
    // loadFrom reads this layout back, so the order and width of the fields must stay in step with
    // WaveformOverview::readHeader and kHeaderBytes. The fields before the points add up to 52
    // bytes, and the sample rate loses any fraction.
    out.write(waveform::kMagic, 4);
    out.writeInt(samplesPerPoint_);
    out.writeInt64(totalSamples_);
    out.writeInt64(finishedSamples_);
    const int64_t points = channels_.empty() ? 0 : int64_t(channels_[0]->points.size());
    out.writeInt(int(points));
    out.writeInt(channelCount_);
    out.writeInt(int(sampleRate_));
    out.writeInt64(0);
    out.writeInt64(0);
    for (int64_t i = 0; i < points; ++i)
        for (const auto& c : channels_) {
            // The first channel sets the number of points written. A shorter channel is filled up
            // with default points so that the records keep an equal size.
            const MinMaxPoint p = i < int64_t(c->points.size()) ? c->points[size_t(i)] : MinMaxPoint{};
            out.writeShort(p.min);
            out.writeShort(p.max);
        }
}

int NerixThumbnail::getNumChannels() const noexcept {
    std::lock_guard guard(lock_);
    return channelCount_;
}

double NerixThumbnail::getTotalLength() const noexcept {
    std::lock_guard guard(lock_);
    return sampleRate_ > 0 ? double(totalSamples_) / sampleRate_ : 0.0;
}

bool NerixThumbnail::isFullyLoaded() const noexcept {
    std::lock_guard guard(lock_);
    // One point of slack is allowed because readNextBlock stores whole points only. For 1000
    // samples at 512 per point, finishedSamples_ stops at 512, which passes the limit of 1000 -
    // 512 = 488.
    return finishedSamples_ >= totalSamples_ - samplesPerPoint_;
}

juce::int64 NerixThumbnail::getNumSamplesFinished() const noexcept {
    std::lock_guard guard(lock_);
    return finishedSamples_;
}

float NerixThumbnail::getApproximatePeak() const {
    std::lock_guard guard(lock_);
    int peak = 0;
    for (const auto& c : channels_) peak = std::max(peak, c->getPeak());
    // A point at -32768 has a peak of 32768, so the clamp keeps the result from exceeding 1.0.
    return float(std::clamp(peak, 0, 32767)) / 32767.0f;
}

void NerixThumbnail::getApproximateMinMax(double startTime, double endTime, int channelIndex, float& minValue,
                                          float& maxValue) const noexcept {
    std::lock_guard guard(lock_);
    MinMaxPoint result{0, 0};
    if (channelIndex >= 0 && channelIndex < int(channels_.size()) && sampleRate_ > 0) {
        // The start rounds down and the end rounds up, so partly covered points count. At 1000
        // samples a second and 100 per point, 0.25 to 0.5 seconds gives first 2 and last 5, which
        // are points 2, 3 and 4. An unknown channel or a missing rate yields 0 for both values.
        const double spp = samplesPerPoint_;
        const auto first = int64_t(startTime * sampleRate_ / spp);
        const auto last = int64_t((endTime * sampleRate_ + spp - 1) / spp);
        result = channels_[size_t(channelIndex)]->getMinMax(std::max<int64_t>(0, first), last);
    }
    minValue = result.min / 32768.0f;
    maxValue = result.max / 32768.0f;
}

juce::int64 NerixThumbnail::getHashCode() const { return source_ ? source_->hashCode : 0; }

// Prepares empty channels for levels delivered through addBlock. clear() takes lock_ itself, so it
// has to finish before the lock is taken here.
void NerixThumbnail::reset(int numChannels, double sampleRate, juce::int64 totalSamplesInSource) {
    clear();
    std::lock_guard guard(lock_);
    channelCount_ = numChannels;
    sampleRate_ = sampleRate;
    totalSamples_ = totalSamplesInSource;
    createChannels(1 + totalSamples_ / samplesPerPoint_);
}

void NerixThumbnail::addBlock(juce::int64 startSample, const juce::AudioBuffer<float>& data, int offset,
                              int numSamples) {
    // The point size and channel count are fetched through getters that lock briefly, so the scan
    // below runs without lock_ and setLevels can take it afterwards.
    const int spp = getSamplesPerPoint();
    const int64_t first = startSample / spp;
    const int64_t last = (startSample + numSamples + spp - 1) / spp;
    if (last <= first) return;
    const int count = int(last - first);
    const int channels = std::min(getNumChannels(), data.getNumChannels());
    if (channels <= 0) return;
    std::vector<MinMaxPoint> values(size_t(channels) * size_t(count));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < count; ++i) {
            // Pieces are cut from the start of the block, so they line up with the points when
            // startSample is a multiple of spp. At 512 per point, 1200 samples from sample 1024
            // fill points 2 to 4, the last from 176 samples.
            const int from = i * spp;
            const int n = std::min(spp, numSamples - from);
            if (n <= 0) break;
            const auto range = juce::FloatVectorOperations::findMinAndMax(data.getReadPointer(ch, offset + from), n);
            values[size_t(ch) * size_t(count) + size_t(i)].setFloat(range.getStart(), range.getEnd());
        }
    setLevels(values.data(), first, channels, count);
}

// values holds count points for channel 0, then count for channel 1, and so on. Channels the
// thumbnail does not have are ignored.
void NerixThumbnail::setLevels(const MinMaxPoint* values, int64_t firstPoint, int numChannels, int count) {
    std::lock_guard guard(lock_);
    const int n = std::min(numChannels, int(channels_.size()));
    for (int ch = 0; ch < n; ++ch) channels_[size_t(ch)]->write(values + size_t(ch) * size_t(count), firstPoint, count);
    const int64_t start = firstPoint * samplesPerPoint_;
    const int64_t end = (firstPoint + count) * samplesPerPoint_;
    // The finished mark moves only when the block begins at or before it and ends after it, so a
    // gap is not counted as read. With 1024 samples finished at 512 per point, points 2 and 3 move
    // it to 2048, while a block starting at point 5 is stored without moving it.
    if (finishedSamples_ >= start && end > finishedSamples_) finishedSamples_ = end;
    totalSamples_ = std::max(finishedSamples_, totalSamples_);
    window_->refillState = CachedWindow::refillAll;
    sendChangeMessage();
}

void NerixThumbnail::drawChannel(juce::Graphics& g, const juce::Rectangle<int>& area, double startTime,
                                 double endTime, int channelNum, float zoom) {
    std::lock_guard guard(lock_);
    auto& w = *window_;
    if (!w.refillCache(area.getWidth(), startTime, endTime, sampleRate_, channelCount_, samplesPerPoint_,
                       source_.get(), channels_) ||
        channelNum < 0 || channelNum >= w.channelsCached)
        return;
    const auto clip =
        g.getClipBounds().getIntersection(area.withWidth(std::min(area.getWidth(), w.columnsCached)));
    if (clip.isEmpty()) return;
    const float top = float(area.getY()), bottom = float(area.getBottom());
    const float mid = (top + bottom) * 0.5f;
    // At zoom 1 the 65536 possible values span the whole height: in an area 100 pixels high, a
    // maximum of 32767 rises almost 50 pixels from the middle. A positive vertical offset moves
    // the wave down, and 1.0 moves it by half the height.
    const float scale = (bottom - top) * zoom / 65536.0f;
    const float offset = w.verticalOffset * (bottom - top) * 0.5f;
    juce::RectangleList<float> rects;
    rects.ensureStorageAllocated(clip.getWidth());
    int lastNonEmpty = -1;
    for (int x = clip.getX(); x < clip.getRight(); ++x) {
        // x is in the coordinates of the Graphics, while cached columns count from the left edge
        // of area.
        const MinMaxPoint& p = *w.column(channelNum, x - area.getX());
        if (!p.isNonEmpty()) continue;
        // The extra 0.3 pixel at both ends keeps very quiet columns visible. Clipping to the area
        // can turn a bar shifted outside it inside out, which the height test below drops.
        const float y1 = std::max(top, mid - p.max * scale + offset - 0.3f);
        const float y2 = std::min(bottom, mid - p.min * scale + offset + 0.3f);
        if (y2 - y1 > 0) rects.addWithoutMerging({float(x), y1, 1.0f, y2 - y1});
        lastNonEmpty = x;
    }
    g.fillRectList(rects);
    w.updateInfo.lastDrawnX = lastNonEmpty < 0 ? -1.0f : float(std::min(clip.getRight(), lastNonEmpty));
}

void NerixThumbnail::drawChannels(juce::Graphics& g, const juce::Rectangle<int>& area, double startTime,
                                  double endTime, float zoom) {
    const int n = getNumChannels();
    for (int i = 0; i < n; ++i) {
        // Computing both edges from the full height leaves no gap between lanes. A height of 101
        // with two channels gives lanes of 50 and 51 pixels.
        const int y0 = area.getY() + i * area.getHeight() / n;
        const int y1 = area.getY() + (i + 1) * area.getHeight() / n;
        drawChannel(g, {area.getX(), y0, area.getWidth(), y1 - y0}, startTime, endTime, i, zoom);
    }
}

void NerixThumbnail::setIncrementalMode(bool on) {
    std::lock_guard guard(lock_);
    auto& w = *window_;
    // Turning the mode on again while it is already on keeps the resume position and the cached
    // columns.
    if (on && !w.incremental) {
        w.updateInfo.lastDrawnX = -1.0f;
        w.updateInfo.resumeTime = 0.0;
        w.updateInfo.resumeColumn = 0;
        w.refillState = CachedWindow::refillAll;
    }
    w.incremental = on;
}

// The stored time is used if an incremental loadFrom switches to refillFromResume before the next
// draw and the view stays the same. A draw in the refillAll state starts at the view's own start
// time instead.
void NerixThumbnail::restartDrawingFrom(double seconds) {
    std::lock_guard guard(lock_);
    auto& w = *window_;
    w.updateInfo.lastDrawnX = -1.0f;
    w.updateInfo.resumeTime = seconds;
    w.updateInfo.resumeColumn = 0;
    w.refillState = CachedWindow::refillAll;
}

void NerixThumbnail::setVerticalOffset(double offset) {
    std::lock_guard guard(lock_);
    // The cached columns stay valid because drawChannel applies the offset while painting.
    window_->verticalOffset = float(offset);
}

double NerixThumbnail::getVerticalOffset() const {
    std::lock_guard guard(lock_);
    return window_->verticalOffset;
}

int NerixThumbnail::getDrawnWidth() const {
    std::lock_guard guard(lock_);
    // lastDrawnX is the x coordinate drawChannel painted at, so it matches a width when the area
    // begins at x 0. Its value of -1, for nothing drawn, becomes 0.
    if (!window_->incremental) return 0;
    return std::max(0, int(window_->updateInfo.lastDrawnX));
}

void NerixThumbnail::setReadingSuspended(bool suspended) {
    if (source_) source_->setSuspended(suspended);
}

int NerixThumbnail::getSamplesPerPoint() const {
    std::lock_guard guard(lock_);
    return samplesPerPoint_;
}

int NerixThumbnail::getPointCount() const {
    std::lock_guard guard(lock_);
    // Set by loadFrom and by clearing; setLevels leaves it alone, so it can differ from
    // getNumPoints.
    return pointCount_;
}

int64_t NerixThumbnail::getNumPoints(int channel) const {
    std::lock_guard guard(lock_);
    return channel >= 0 && channel < int(channels_.size()) ? int64_t(channels_[size_t(channel)]->points.size()) : 0;
}

NerixThumbnail::MinMaxPoint NerixThumbnail::getPoint(int channel, int64_t index) const {
    std::lock_guard guard(lock_);
    if (channel < 0 || channel >= int(channels_.size())) return {};
    const auto& points = channels_[size_t(channel)]->points;
    return index >= 0 && index < int64_t(points.size()) ? points[size_t(index)] : MinMaxPoint{};
}

// ---- cached window ------------------------------------------------------------------

bool NerixThumbnail::CachedWindow::refillCache(int numPixels, double startTime, double endTime, double rate,
                                               int numChannels, int samplesPerPoint, LevelDataSource* source,
                                               const std::vector<std::unique_ptr<ChannelData>>& channels) {
    // A view without width, duration or sample rate cannot be mapped to columns. It returns false,
    // and refillAll makes the next usable view start afresh.
    const double timePerPixel = numPixels > 0 ? (endTime - startTime) / numPixels : 0.0;
    if (numPixels <= 0 || timePerPixel <= 0.0 || rate <= 0.0) {
        refillState = refillAll;
        return false;
    }
    // Columns for all channels are filled together, so after the first channel drawChannels
    // normally gets its later ones from here.
    if (numPixels == columnsCached && numChannels == channelsCached && startTime == cachedStart &&
        timePerPixel == cachedTimePerPixel && refillState == valid)
        return true;
    if (numPixels != columnsCached || numChannels != channelsCached || startTime != cachedStart ||
        timePerPixel != cachedTimePerPixel)
        refillState = refillAll;  // a resume column only holds for the same view
    columnsCached = numPixels;
    channelsCached = numChannels;
    cachedStart = startTime;
    cachedTimePerPixel = timePerPixel;
    const size_t needed = size_t(numPixels) * size_t(std::max(0, numChannels));
    if (points.size() < needed) points.resize(needed);

    // When a column spans no more samples than one point, the stored points are too coarse and the
    // source is read instead. At 44100 samples a second and 512 per point, 10 ms per pixel is 441
    // samples and reads the source; 20 ms is 882 and uses the points.
    if (timePerPixel * rate <= samplesPerPoint && source != nullptr) {
        juce::Array<juce::Range<float>> levels;
        auto sample = int64_t(startTime * rate);
        double time = startTime;
        for (int x = 0; x < numPixels; ++x) {
            time += timePerPixel;
            const auto next = int64_t(time * rate);
            if (sample >= 0) {
                if (sample >= source->length) {
                    for (int ch = 0; ch < numChannels; ++ch) points[size_t(ch) * size_t(numPixels) + size_t(x)] = {};
                } else {
                    // Each column ends where the next begins, and at least one sample is requested
                    // even when several pixels fall on the same sample.
                    source->getLevels(sample, int(std::max<int64_t>(1, next - sample)), levels);
                    const int n = std::min(levels.size(), numChannels);
                    for (int ch = 0; ch < n; ++ch)
                        points[size_t(ch) * size_t(numPixels) + size_t(x)].setFloat(levels[ch].getStart(),
                                                                                    levels[ch].getEnd());
                }
            }
            sample = next;
        }
        lastRefillFirstColumn = 0;
        refillState = valid;
        return true;
    }

    // Unless resuming, the whole view is computed from its left edge.
    int firstColumn = 0;
    double firstTime = cachedStart;
    if (refillState == refillFromResume) {
        firstColumn = std::clamp(updateInfo.resumeColumn, 0, numPixels - 1);
        firstTime = updateInfo.resumeTime;
    }
    const double factor = rate / samplesPerPoint;
    const int channelsWithData = std::min(numChannels, int(channels.size()));
    for (int ch = 0; ch < numChannels; ++ch) {
        MinMaxPoint* out = &points[size_t(ch) * size_t(numPixels)];
        if (ch >= channelsWithData) {
            std::fill(out + firstColumn, out + numPixels, MinMaxPoint{});
            continue;
        }
        const ChannelData& data = *channels[size_t(ch)];
        const auto size = int64_t(data.points.size());
        double time = firstTime;
        // p and q are the rounded point positions of a column's two edges. Handing q on as the
        // next p keeps neighbouring columns from overlapping or leaving points out.
        auto p = int64_t(std::nearbyint(time * factor));
        for (int x = firstColumn; x < numPixels; ++x) {
            const auto q = int64_t(std::nearbyint((time + timePerPixel) * factor));
            if (p > size) {
                out[x] = {};
            } else {
                // Remembers the last column that new points could still change. With 95 points and
                // 10 per column, column 9 covers points 90 to 99 and is incomplete, so resuming
                // starts there. With exactly 100 points column 9 is complete, and column 10, which
                // starts at the end of the data, becomes the resume column.
                if (q >= size || x == numPixels - 1) {
                    updateInfo.resumeTime = time;
                    updateInfo.resumeColumn = x;
                }
                // At least one point per column, so a view close to one
                // point per pixel leaves no gaps.
                out[x] = data.getMinMax(p, std::max(q, p + 1));
            }
            p = q;
            time += timePerPixel;
        }
    }
    lastRefillFirstColumn = firstColumn;
    refillState = valid;
    return true;
}

// ---- level source -------------------------------------------------------------------

NerixThumbnail::LevelDataSource::LevelDataSource(NerixThumbnail& owner, juce::AudioFormatReader* newReader,
                                                 juce::int64 hash)
    : hashCode(hash), owner_(owner), reader_(newReader) {}

NerixThumbnail::LevelDataSource::LevelDataSource(NerixThumbnail& owner, juce::InputSource* source)
    : hashCode(source->hashCode()), owner_(owner), source_(source) {}

NerixThumbnail::LevelDataSource::~LevelDataSource() {
    // Comes first and without readerLock_: it waits for a running slice, which may need that lock
    // to finish. Afterwards no slice can use the reader being destroyed.
    owner_.cache_.getTimeSliceThread().removeTimeSliceClient(this);
    std::lock_guard guard(readerLock_);
    reader_.reset();
    source_.reset();
}

// The caller holds readerLock_. An open reader is kept; if the stream or a matching format is
// unavailable, reader_ stays null and a later call tries again. A source built from a reader alone
// has no source_ to reopen.
void NerixThumbnail::LevelDataSource::createReader() {
    if (reader_ == nullptr && source_ != nullptr)
        if (auto* stream = source_->createInputStream())
            reader_.reset(owner_.formats_.createReaderFor(std::unique_ptr<juce::InputStream>(stream)));
}

bool NerixThumbnail::LevelDataSource::hasReader() const {
    std::lock_guard guard(readerLock_);
    return reader_ != nullptr;
}

// setDataSource calls this with lock_ held, so lengths are set before the thread can deliver
// levels. Reading continues from samplesFinished. With no samples, or nothing left to read, the
// reader is released and no slices are requested.
void NerixThumbnail::LevelDataSource::initialise(juce::int64 samplesFinished) {
    std::lock_guard guard(readerLock_);
    finished = samplesFinished;
    createReader();
    if (reader_ != nullptr) {
        length = reader_->lengthInSamples;
        channelCount = reader_->numChannels;
        sampleRate = reader_->sampleRate;
        if (length <= 0 || isFullyLoaded())
            reader_.reset();
        else
            owner_.cache_.getTimeSliceThread().addTimeSliceClient(this);
    }
}

// The result tells the time-slice thread when to call again: in that many milliseconds, at once
// for 0, or not at all for a negative value, which removes the client.
int NerixThumbnail::LevelDataSource::useTimeSlice() {
    if (suspended) return 200;
    if (isFullyLoaded()) {
        std::lock_guard guard(readerLock_);
        // After loading, a reader that can be reopened from source_ is released once it has been
        // idle for longer than kReaderIdleMs; getLevels then reopens it and registers for slices
        // again. A reader supplied directly could not be reopened, so it is kept while the slices
        // end.
        if (reader_ != nullptr && source_ != nullptr) {
            if (owner_.clock_() - lastUseTime_.load() > kReaderIdleMs) {
                reader_.reset();
                return -1;
            }
            return 200;
        }
        return -1;
    }
    {
        std::lock_guard guard(readerLock_);
        createReader();
        if (reader_ == nullptr) return 200;
    }
    if (!readNextBlock()) return 0;
    // Storing makes the cache call saveTo, which takes lock_; readerLock_ is not held at this
    // point.
    owner_.cache_.storeThumb(owner_, hashCode);
    return 200;
}

bool NerixThumbnail::LevelDataSource::readNextBlock() {
    const int spp = owner_.getSamplesPerPoint();
    const int64_t count = std::min<int64_t>(int64_t(kPointsPerBlock) * spp, length - finished);
    // Both ends round down, so a tail shorter than one point is not stored, though finished still
    // counts it. With 1000 samples at 512 per point, one point is read and finished becomes 1000,
    // which ends the reading.
    const int64_t first = finished / spp, last = (finished + count) / spp;
    const int points = int(last - first);
    const int channels = int(channelCount);
    std::vector<MinMaxPoint> values(size_t(std::max(0, points)) * size_t(channels));
    {
        std::lock_guard guard(readerLock_);
        if (reader_ == nullptr) return isFullyLoaded();
        std::vector<juce::Range<float>> ranges(static_cast<size_t>(channels));
        for (int i = 0; i < points; ++i) {
            reader_->readMaxLevels((first + i) * spp, spp, ranges.data(), channels);
            for (int ch = 0; ch < channels; ++ch)
                values[size_t(ch) * size_t(points) + size_t(i)].setFloat(ranges[size_t(ch)].getStart(),
                                                                       ranges[size_t(ch)].getEnd());
        }
    }
    // The thumbnail lock is taken only with the reader lock released.
    if (points > 0) owner_.setLevels(values.data(), first, channels, points);
    finished += count;
    lastUseTime_ = owner_.clock_();
    return isFullyLoaded();
}

void NerixThumbnail::LevelDataSource::getLevels(juce::int64 startSample, int numSamples,
                                                juce::Array<juce::Range<float>>& levels) {
    // drawChannel reaches this with lock_ held. A thread holding readerLock_ must therefore not
    // wait for lock_, or the two could block each other.
    std::lock_guard guard(readerLock_);
    if (reader_ == nullptr) {
        createReader();
        if (reader_ != nullptr) {
            lastUseTime_ = owner_.clock_();
            owner_.cache_.getTimeSliceThread().addTimeSliceClient(this);
        }
    }
    if (reader_ != nullptr) {
        // readMaxLevels writes one range per reader channel, so the array must be at least that
        // long. The caller reuses it from column to column, and it is left untouched when no
        // reader can be opened.
        if (levels.size() < int(reader_->numChannels)) levels.insertMultiple(0, {}, int(reader_->numChannels) - levels.size());
        reader_->readMaxLevels(startSample, numSamples, levels.getRawDataPointer(), int(reader_->numChannels));
        lastUseTime_ = owner_.clock_();
    }
}

}  // namespace Nerix
