#pragma once
// The per-channel 8 MiB DSD ring between exactly one producer thread and one
// consumer thread (the player's reader and render threads; the recorder's
// device callback and writer thread). All channels advance in step. The ring
// itself takes no lock: the producer alone moves the write index and the
// consumer alone the read index, both atomics with acquire/release, so each
// side sees the other's bytes before it sees the index that publishes them.
// Clear and ResetPositions move both and are for when neither side runs.
#include <atomic>

#include <studio/engine/dsdbuffer/CSimpleBufferDsd.h>

namespace Nerix {

class CRingBufferDsd : public CSimpleBufferDsd {
public:
    static constexpr uint32_t kBytesPerChannel = 8u << 20;
    // Two slots always stay empty: the byte consumed last and the gap before it.
    static constexpr uint32_t kCapacityBytes = kBytesPerChannel - 2;
    static constexpr uint32_t kBlockBytes = 4096;

    explicit CRingBufferDsd(uint16_t channels);

    // Consumer: bits/8 bytes per channel, the shortfall padded with idle bytes.
    uint32_t read(uint8_t* const* destinations, uint32_t bits) override;
    // Idle pattern everywhere and the ring empty.
    void Clear() override;
    // Producer: the source writes straight into the free space, never past the
    // physical end in one call. Returns the bits added.
    uint32_t FillFrom(DsdSource& source, uint32_t bits) override;
    virtual uint32_t GetReadableBits() const { return readableBytes() * 8; }
    virtual uint32_t GetWritableBits() const { return writableBytes() * 8; }
    virtual uint32_t GetAvailableBits() const { return readableBytes() * 8; }
    // Empties the ring and leaves the old bytes in memory.
    virtual void ResetPositions();

    // Producer: copies until count bytes are written or the ring is full.
    uint32_t WriteBytes(const uint8_t* const* sources, uint32_t count);
    // Consumer: null destinations are skipped (their bytes still consumed);
    // any shortfall is padded with the idle pattern, never stale data.
    uint32_t ReadBytes(uint8_t* const* destinations, uint32_t count);

    uint32_t readableBytes() const;
    uint32_t writableBytes() const;
    bool HasMoreThanBlock() const { return readableBytes() > kBlockBytes; }
    double GetFillPercent() const;

private:
    static constexpr uint32_t kMask = kBytesPerChannel - 1;
    std::vector<uint8_t*> fillPointers_;  // the producer's pointers into the ring for FillFrom
    std::atomic<uint32_t> readIndex_{0};   // the byte consumed last
    std::atomic<uint32_t> writeIndex_{1};  // the next byte to write
};

}  // namespace Nerix
