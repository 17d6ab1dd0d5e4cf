#pragma once
// Single-reader, single-writer rings over the simple buffers. The writer alone
// moves the write position and the reader alone the read position (atomics
// with acquire/release), so no lock is taken inside a ring. Clear, Discard and
// SetMode move both positions and need the other side stopped.
//
// Positions: read is the element read last, write the next one to write; an
// empty ring has write = read + 1 and a ring holds at most size - 2 elements.
// Sizes must be powers of two.
#include <atomic>
#include <cstdint>

#include "shared/dsp/buffers/SimpleBuffers.h"

namespace Lumivex {

// The two positions of a ring of a power-of-two number of slots, an element
// taking `step` slots.
class CRingPositions {
protected:
    explicit CRingPositions(uint32_t slots) : mask_(slots - 1) {}

    uint32_t readable(uint32_t step) const {
        return ((write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire) - step) & mask_) / step;
    }
    uint32_t writable(uint32_t step) const {
        return ((read_.load(std::memory_order_acquire) - write_.load(std::memory_order_acquire) - step) & mask_) / step;
    }
    void resetPositions(uint32_t step) {
        read_.store(0, std::memory_order_relaxed);
        write_.store(step, std::memory_order_release);
    }
    void discard(uint32_t step) {
        read_.store((write_.load(std::memory_order_acquire) - step) & mask_, std::memory_order_release);
    }

    std::atomic<uint32_t> read_{0};
    std::atomic<uint32_t> write_{1};
    uint32_t mask_;
};

class CRingBufferPcm : public CSimpleBufferPcm, protected CRingPositions {
public:
    CRingBufferPcm(uint16_t channels, uint32_t size);
    void Clear() override;

    uint32_t Write(const float* const* in, uint32_t count);
    // Always fills count samples of every non-null output, with 0.0 once the
    // ring runs empty; returns the samples that came from the ring.
    uint32_t Read(float* const* out, uint32_t count);
    uint32_t GetReadable() const;
    uint32_t GetWritable() const;
    void Discard();
    bool CanRead() const { return GetReadable() > 1024; }
    bool CanWrite() const { return GetWritable() > 128; }
    double GetFillPercent() const;

};

class CRingBufferDsd : public CSimpleBufferDsd, protected CRingPositions {
public:
    CRingBufferDsd(uint16_t channels, uint32_t bytes);
    virtual void Clear();
    virtual uint32_t GetReadableBits() const { return GetReadableBytes() * 8; }
    virtual uint32_t GetWritableBits() const { return GetWritableBytes() * 8; }
    virtual uint32_t GetAvailableBits() const { return GetReadableBytes() * 8; }
    virtual void Discard();

    uint32_t Write(const uint8_t* const* in, uint32_t count);
    // Always fills count bytes of every non-null output, with the idle pattern
    // once the ring runs empty; returns the bytes that came from the ring.
    uint32_t ReadBytes(uint8_t* const* out, uint32_t count);
    uint32_t GetReadableBytes() const;
    uint32_t GetWritableBytes() const;
    bool CanRead() const { return GetReadableBytes() > 4096; }
    bool CanWrite() const { return GetWritableBytes() > 4096; }
    double GetFillPercent() const;

};

// A DSD ring of 0x400000 bytes per channel that can carry 32-bit words
// instead; positions stay byte indices and move by 4 per word. Starts in word
// mode; every real mode change clears it, so it never mixes the two kinds.
class CRingBufferUnit : public CRingBufferDsd {
public:
    static constexpr uint32_t kBytesPerChannel = 0x400000;

    explicit CRingBufferUnit(uint16_t channels);
    void Clear() override;
    uint32_t GetReadableBits() const override { return GetReadable(); }
    uint32_t GetWritableBits() const override { return GetWritable(); }
    uint32_t GetAvailableBits() const override { return GetAvailable(); }
    void Discard() override;

    void SetMode(bool dsd);
    bool IsDsdMode() const { return dsd_; }
    // DSD mode: bits; word mode: words.
    uint32_t GetReadable() const;
    uint32_t GetWritable() const;
    uint32_t GetAvailable() const { return GetReadable(); }

    uint32_t WriteWords(const void* const* in, uint32_t count);
    uint32_t ReadWords(void* const* out, uint32_t count);

private:
    bool dsd_ = false;
};

}  // namespace Lumivex
