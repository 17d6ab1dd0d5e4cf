#pragma once
// The word-length stage between a PCM converter and the file writer: DSD and
// matching formats pass straight through; PCM meant for a writer with fewer
// bits than the source gets TPDF dither of one least significant bit (the
// writer quantises), or the same dither inside an error-feedback loop with a
// rate-dependent noise-shaping filter (the stage quantises itself).
#include <cstdint>

#include "shared/audiofile/AudioFileBase.h"

class CAudioRecorderOutputProcessBase {
public:
    CAudioRecorderOutputProcessBase() = default;
    virtual ~CAudioRecorderOutputProcessBase() = default;
    CAudioRecorderOutputProcessBase(const CAudioRecorderOutputProcessBase&) = delete;
    CAudioRecorderOutputProcessBase& operator=(const CAudioRecorderOutputProcessBase&) = delete;

    // The writer is not owned and must outlive the stage.
    virtual void SetWriter(CAudioRecorderOutput* writer) { writer_ = writer; }
    virtual void Reset() {}
    [[nodiscard]] virtual uint32_t WriteDsd(uint8_t** channels, uint32_t bits) = 0;
    // 32-bit samples, left-aligned; the arrays may be changed in place.
    [[nodiscard]] virtual uint32_t WriteInt(int32_t** channels, uint32_t frames) = 0;
    // Floats in -1.0 .. +1.0; the arrays may be changed in place.
    [[nodiscard]] virtual uint32_t WriteFloat(float** channels, uint32_t frames) = 0;

    void SetSourceBits(uint16_t bits) { sourceBits_ = bits; }
    uint16_t GetSourceBits() const { return sourceBits_; }
    CAudioRecorderOutput* GetWriter() const { return writer_; }

protected:
    CAudioRecorderOutput* writer_ = nullptr;
    uint16_t sourceBits_ = 16;
};

class CAudioRecorderOutputProcessNone : public CAudioRecorderOutputProcessBase {
public:
    [[nodiscard]] uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override;
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t frames) override;
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t frames) override;
};

class CAudioRecorderOutputProcessTpdfDither : public CAudioRecorderOutputProcessBase {
public:
    void SetWriter(CAudioRecorderOutput* writer) override;
    [[nodiscard]] uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override;
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t frames) override;
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t frames) override;
    double GetDitherScale() const { return scale_; }

protected:
    // One TPDF value for the frame: the sum of two rectangular generators,
    // each within half a least significant bit of the writer's word length.
    float nextDither();
    virtual uint32_t AddDither(float** channels, uint32_t frames);

    int32_t generator1_ = 22222;
    int32_t generator2_ = 5555555;
    double scale_ = 0.0;
};

class CAudioRecorderOutputProcessNoiseShapedDither : public CAudioRecorderOutputProcessTpdfDither {
public:
    static constexpr uint32_t kHistory = 16;

    void SetWriter(CAudioRecorderOutput* writer) override;
    void Reset() override;
    uint32_t GetFilterLength() const { return filterLength_; }
    // Starts the error history's frame counter at `position` instead of 0 (it
    // counts down, one per frame, and only its value modulo the history length
    // matters): tests run it across its wrap.
    void StartPositionAt(uint32_t position) { position_ = position; }

protected:
    uint32_t AddDither(float** channels, uint32_t frames) override;

private:
    float history_[2][kHistory] = {};
    uint32_t position_ = 0;
    uint32_t filterLength_ = 0;
    const float* filter_ = nullptr;
    int64_t roundingOffset_ = 0;
};
