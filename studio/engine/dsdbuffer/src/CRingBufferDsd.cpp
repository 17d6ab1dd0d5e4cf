/*
 * Moves DSD bytes through the ring with two masked indices whose distance gives both the fill and
 * the free space. WriteBytes copies from caller buffers and FillFrom lets a source write in place;
 * both put the bytes down first and then publish the write index. ReadBytes, which read wraps for
 * bit counts, copies out and then moves the read index, which hands that space back to the
 * producer.
 */
#include <studio/engine/dsdbuffer/CRingBufferDsd.h>

#include <algorithm>
#include <cstring>
#include <platform/dsd/DsdIdle.h>

namespace Nerix {

CRingBufferDsd::CRingBufferDsd(uint16_t channels)
    : CSimpleBufferDsd(kBytesPerChannel, channels, true), fillPointers_(channels) {
    Clear();
}

// The read index trails the first unread byte by one, hence the extra -1, and the mask undoes the
// unsigned wrap. With the write index at 5 and the read index at kBytesPerChannel - 3 the result
// is 7: two bytes before the physical end and five from the start.
uint32_t CRingBufferDsd::readableBytes() const {
    return (writeIndex_.load(std::memory_order_acquire) - readIndex_.load(std::memory_order_acquire) - 1) & kMask;
}

// Reaches 0 when the write index stands just behind the read index, so the two never meet. In a
// fresh ring 0 - 1 - 1 masks to 8388606.
uint32_t CRingBufferDsd::writableBytes() const {
    return (readIndex_.load(std::memory_order_acquire) - writeIndex_.load(std::memory_order_acquire) - 1) & kMask;
}

double CRingBufferDsd::GetFillPercent() const {
    return std::clamp(double(readableBytes()) / double(bytesPerChannel()) * 100.0, 0.0, 100.0);
}

void CRingBufferDsd::Clear() {
    CSimpleBufferDsd::Clear();
    ResetPositions();
}

void CRingBufferDsd::ResetPositions() {
    readIndex_.store(0, std::memory_order_release);
    writeIndex_.store(1, std::memory_order_release);
}

uint32_t CRingBufferDsd::WriteBytes(const uint8_t* const* sources, uint32_t count) {
    uint8_t* const* ring = channelPointers();
    const uint16_t channels = getNumChannels();
    uint32_t total = 0;
    while (total < count) {
        uint32_t n = std::min(writableBytes(), count - total);
        if (n == 0) break;
        const uint32_t w = writeIndex_.load(std::memory_order_relaxed);
        // Two copies at most: up to the physical end, then from the start.
        const uint32_t first = std::min(n, kBytesPerChannel - w);
        for (uint16_t c = 0; c < channels; ++c) {
            std::memcpy(ring[c] + w, sources[c] + total, first);
            std::memcpy(ring[c], sources[c] + total + first, n - first);
        }
        // Stored only after every channel is copied; an earlier store would let the consumer read
        // bytes that are not there yet.
        writeIndex_.store((w + n) & kMask, std::memory_order_release);
        total += n;
    }
    return total;
}

uint32_t CRingBufferDsd::ReadBytes(uint8_t* const* destinations, uint32_t count) {
    uint8_t* const* ring = channelPointers();
    const uint16_t channels = getNumChannels();
    uint32_t total = 0;
    while (total < count) {
        const uint32_t n = std::min(readableBytes(), count - total);
        if (n == 0) break;
        const uint32_t r = readIndex_.load(std::memory_order_relaxed);
        const uint32_t start = (r + 1) & kMask;
        const uint32_t first = std::min(n, kBytesPerChannel - start);
        for (uint16_t c = 0; c < channels; ++c) {
            if (destinations[c] == nullptr) continue;
            std::memcpy(destinations[c] + total, ring[c] + start, first);
            std::memcpy(destinations[c] + total + first, ring[c], n - first);
        }
        // The producer may overwrite these bytes as soon as it sees the new index, so the copies
        // must be finished first.
        readIndex_.store((r + n) & kMask, std::memory_order_release);
        total += n;
    }
    // The padding is not added to total, so the caller can tell real bytes from idle ones by the
    // return value.
    if (total < count)
        for (uint16_t c = 0; c < channels; ++c)
            if (destinations[c] != nullptr) std::memset(destinations[c] + total, platform::kDsdIdleByte, count - total);
    return total;
}

uint32_t CRingBufferDsd::read(uint8_t* const* destinations, uint32_t bits) {
    return ReadBytes(destinations, bits / 8) * 8;
}

uint32_t CRingBufferDsd::FillFrom(DsdSource& source, uint32_t bits) {
    const uint32_t wanted = bits / 8;
    uint8_t* const* ring = channelPointers();
    const uint16_t channels = getNumChannels();
    uint8_t** at = fillPointers_.data();
    uint32_t total = 0;
    while (total < wanted) {
        const uint32_t w = writeIndex_.load(std::memory_order_relaxed);
        const uint32_t n = std::min({writableBytes(), wanted - total, kBytesPerChannel - w});
        if (n == 0) break;
        for (uint16_t c = 0; c < channels; ++c) at[c] = ring[c] + w;
        // The clamp keeps an overstated count from pushing the index past the bytes asked for.
        // Partial bytes are dropped: 12 bits advance the index by one byte, and fewer than 8 end
        // the fill, as the loop would make no progress.
        const uint32_t got = std::min(source.read(at, n * 8), n * 8);
        if (got < 8) break;
        writeIndex_.store((w + got / 8) & kMask, std::memory_order_release);
        total += got / 8;
    }
    return total * 8;
}

}  // namespace Nerix
