/*
 * Moves samples, DSD bytes or 32-bit words through per-channel rings that share one pair of
 * positions. Writers copy into the free slots and then publish the new write position; readers
 * copy out from the slot after the read position and then publish that. Requests larger than the
 * ring's current content or space are served in part: a write returns the count it stored, and a
 * read fills the rest with silence. The word ring reuses the byte ring's storage with a step of 4,
 * so its mode decides which calls fit the content.
 */
#include "shared/dsp/buffers/RingBuffers.h"

#include <algorithm>
#include <cstring>

#include "shared/dsp/helpers/AudioHelpers.h"

namespace Lumivex {
namespace {

// Copies n elements of elemSize bytes into a ring of ringBytes at byte
// position pos (masked), wrapping once at most.
void copyIntoRing(uint8_t* ring, uint32_t ringBytes, uint32_t pos, const uint8_t* src, size_t bytes) {
    // Example: 8 bytes at position 12 of a 16-byte ring become 4 bytes at 12 and 4 at 0. pos must
    // lie inside the ring and bytes must not exceed its size, or the second copy would overrun.
    const size_t first = std::min<size_t>(bytes, ringBytes - pos);
    std::memcpy(ring + pos, src, first);
    if (bytes > first) std::memcpy(ring, src + first, bytes - first);
}

void copyOutOfRing(uint8_t* dst, const uint8_t* ring, uint32_t ringBytes, uint32_t pos, size_t bytes) {
    const size_t first = std::min<size_t>(bytes, ringBytes - pos);
    std::memcpy(dst, ring + pos, first);
    if (bytes > first) std::memcpy(dst + first, ring, bytes - first);
}

}  // namespace

// ---- CRingBufferPcm ----

CRingBufferPcm::CRingBufferPcm(uint16_t channels, uint32_t size) : CSimpleBufferPcm(channels, size), CRingPositions(size) {}

void CRingBufferPcm::Clear() {
    CSimpleBufferPcm::Clear();
    resetPositions(1);
}

// With 8 slots and an empty ring (read 0, write 1), readable is (1 - 0 - 1) & 7 = 0 and writable
// is (0 - 1 - 1) & 7 = 6. The mask makes the unsigned wrap come out right.
uint32_t CRingBufferPcm::GetReadable() const { return readable(1); }
uint32_t CRingBufferPcm::GetWritable() const { return writable(1); }
// Sets read to write - 1, which makes readable 0; the stored samples stay in memory until they are
// overwritten.
void CRingBufferPcm::Discard() { discard(1); }

double CRingBufferPcm::GetFillPercent() const {
    if (size_ == 0) return 0.0;
    // A full ring stays just under 100, as two slots remain unused: 6 of 8 gives 75.
    return std::clamp(static_cast<double>(GetReadable()) / size_ * 100.0, 0.0, 100.0);
}

// Stores what fits and leaves unread samples alone. Every channel of in must be non-null, unlike
// the outputs of Read.
uint32_t CRingBufferPcm::Write(const float* const* in, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        // Asked anew on each pass, so space the reader frees during a copy is still used.
        const uint32_t n = std::min(GetWritable(), count - done);
        if (n == 0) break;
        const uint32_t w = write_.load(std::memory_order_relaxed);
        for (uint16_t c = 0; c < count_; ++c)
            copyIntoRing(reinterpret_cast<uint8_t*>(channels_[c]), size_ * 4, w * 4,
                         reinterpret_cast<const uint8_t*>(in[c] + done), size_t{n} * 4);
        // Published after the copies, with release order, so a reader that sees the new position
        // also sees the samples behind it.
        write_.store((w + n) & mask_, std::memory_order_release);
        done += n;
    }
    return done;
}

uint32_t CRingBufferPcm::Read(float* const* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const uint32_t n = std::min(GetReadable(), count - done);
        if (n == 0) {
            dsp::ClearChannels(count_, out, count - done, done);
            break;
        }
        const uint32_t r = read_.load(std::memory_order_relaxed);
        // A null output skips the copy, but the position still moves on for all channels together.
        for (uint16_t c = 0; c < count_; ++c)
            if (out[c])
                copyOutOfRing(reinterpret_cast<uint8_t*>(out[c] + done), reinterpret_cast<const uint8_t*>(channels_[c]),
                              size_ * 4, ((r + 1) & mask_) * 4, size_t{n} * 4);
        // From this store on the writer may overwrite these slots, so the copies must be finished.
        read_.store((r + n) & mask_, std::memory_order_release);
        done += n;
    }
    return done;
}

// ---- CRingBufferDsd ----

CRingBufferDsd::CRingBufferDsd(uint16_t channels, uint32_t bytes) : CSimpleBufferDsd(channels, bytes), CRingPositions(bytes) {}

void CRingBufferDsd::Clear() {
    // Idle bytes and not zeros, because a run of zero bits is full negative modulation in DSD.
    CSimpleBufferDsd::FillIdle();
    resetPositions(1);
}

uint32_t CRingBufferDsd::GetReadableBytes() const { return readable(1); }
uint32_t CRingBufferDsd::GetWritableBytes() const { return writable(1); }
void CRingBufferDsd::Discard() { discard(1); }

double CRingBufferDsd::GetFillPercent() const {
    if (size_ == 0) return 0.0;
    return std::clamp(static_cast<double>(GetReadableBytes()) / size_ * 100.0, 0.0, 100.0);
}

uint32_t CRingBufferDsd::Write(const uint8_t* const* in, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const uint32_t n = std::min(GetWritableBytes(), count - done);
        if (n == 0) break;
        const uint32_t w = write_.load(std::memory_order_relaxed);
        for (uint16_t c = 0; c < count_; ++c) copyIntoRing(channels_[c], size_, w, in[c] + done, n);
        write_.store((w + n) & mask_, std::memory_order_release);
        done += n;
    }
    return done;
}

uint32_t CRingBufferDsd::ReadBytes(uint8_t* const* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const uint32_t n = std::min(GetReadableBytes(), count - done);
        if (n == 0) {
            audiofile::FillDsdIdle(count_, out, count - done, done);
            break;
        }
        const uint32_t r = read_.load(std::memory_order_relaxed);
        for (uint16_t c = 0; c < count_; ++c)
            if (out[c]) copyOutOfRing(out[c] + done, channels_[c], size_, (r + 1) & mask_, n);
        read_.store((r + n) & mask_, std::memory_order_release);
        done += n;
    }
    return done;
}

// ---- CRingBufferUnit ----

CRingBufferUnit::CRingBufferUnit(uint16_t channels) : CRingBufferDsd(channels, kBytesPerChannel) {
    // The base leaves write at 1, where the word count would come out as (1 - 0 - 4) & mask, a
    // nearly full ring of 1048575 words.
    CRingBufferUnit::Clear();   // word mode: zeroed, write 4
}

void CRingBufferUnit::SetMode(bool dsd) {
    if (dsd == dsd_) return;
    // Set before Clear, which picks the fill pattern and the step from it.
    dsd_ = dsd;
    Clear();
}

void CRingBufferUnit::Clear() {
    if (dsd_) {
        CRingBufferDsd::Clear();
        return;
    }
    for (uint16_t c = 0; c < count_; ++c) std::memset(channels_[c], 0, size_);
    resetPositions(4);
}

// A word takes four byte slots.
uint32_t CRingBufferUnit::GetReadable() const { return dsd_ ? readable(1) * 8 : readable(4); }
// An empty ring offers (0 - 4 - 4) & mask = 4194296 bytes, or 1048574 words, two fewer than it has
// room for.
uint32_t CRingBufferUnit::GetWritable() const { return dsd_ ? writable(1) * 8 : writable(4); }
void CRingBufferUnit::Discard() { discard(dsd_ ? 1 : 4); }

// Works in steps of 4 without looking at the mode, so it belongs to word mode. Positions stay
// multiples of 4 and so does the ring size, which keeps a word from being split at the end.
uint32_t CRingBufferUnit::WriteWords(const void* const* in, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const uint32_t n = std::min(writable(4), count - done);
        if (n == 0) break;
        const uint32_t w = write_.load(std::memory_order_relaxed);
        for (uint16_t c = 0; c < count_; ++c)
            copyIntoRing(channels_[c], size_, w, static_cast<const uint8_t*>(in[c]) + size_t{done} * 4, size_t{n} * 4);
        write_.store((w + 4 * n) & mask_, std::memory_order_release);
        done += n;
    }
    return done;
}

uint32_t CRingBufferUnit::ReadWords(void* const* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const uint32_t n = std::min(readable(4), count - done);
        if (n == 0) {
            // Pads the rest of each output with zero words, starting behind the words already
            // delivered.
            for (uint16_t c = 0; c < count_; ++c)
                if (out[c]) std::memset(static_cast<uint8_t*>(out[c]) + size_t{done} * 4, 0, size_t{count - done} * 4);
            break;
        }
        const uint32_t r = read_.load(std::memory_order_relaxed);
        for (uint16_t c = 0; c < count_; ++c)
            if (out[c])
                copyOutOfRing(static_cast<uint8_t*>(out[c]) + size_t{done} * 4, channels_[c], size_, (r + 4) & mask_,
                              size_t{n} * 4);
        read_.store((r + 4 * n) & mask_, std::memory_order_release);
        done += n;
    }
    return done;
}

}  // namespace Lumivex
