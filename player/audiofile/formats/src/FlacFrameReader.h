#pragma once
// FLAC audio decoded by libFLAC's stream decoder, frame by frame, each frame
// put at the sample position its own header gives.
//
// What the file says of itself is checked against its frames: the stream's
// channels, bits and block size are the first frame's, and its length ends
// with the last frame that decodes, whatever the stream header claims (a
// header that is only wrong is no damage: the song is its frames). A
// frame that does not decode (its header or its data damaged, cut from the
// file) becomes silence of its own length at its own place, and the frames
// after it keep their positions. libFLAC on its own leaves that to its
// client (and its silence for a missing frame covers the next frame too), so
// every frame that does not follow on as expected is found again by its
// header and decoded on its own.
#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Lumivex {

// The fields of a FLAC frame header.
struct FlacFrameHeader {
    bool variableBlockSize = false;
    uint64_t codedNumber = 0;  // the frame's number, or with variable block sizes its first sample
    uint32_t blockSize = 0;
    uint32_t channels = 0;
    uint8_t sampleRateCode = 0, sampleSizeCode = 0;
};

// A frame header at the start of `bytes`: false unless its sync code,
// reserved bits, field codes and CRC-8 are all valid.
bool ParseFlacFrameHeader(const uint8_t* bytes, size_t size, FlacFrameHeader& header);

class FlacFrameReader final : public juce::AudioFormatReader {
public:
    // Reads the stream header and finds the first and the last frame that
    // decode; the reader owns `in` (and deletes it) in every case.
    explicit FlacFrameReader(juce::InputStream* in);
    ~FlacFrameReader() override;

    // False when the file holds no stream header or no frame that decodes.
    bool isOpen() const { return open_; }
    // True once audio of the file was found lost: a part of it that could
    // not be decoded, frames missing before the first or after the last one.
    bool hasDamage() const { return damaged_.load(); }

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    struct Span {
        int64_t start = 0, length = 0;  // in the stream's sample numbers
        bool silent = true;
        std::vector<std::vector<int32_t>> samples;  // per channel, value in the top bits
        int64_t end() const { return start + length; }
    };
    struct Decoded;

    // Bytes of the file at `offset`; fewer at its end.
    size_t readAt(int64_t offset, uint8_t* bytes, size_t count);
    // A header at `offset` that fits this stream, with its first sample.
    bool headerAt(int64_t offset, FlacFrameHeader& header, int64_t& sample);
    bool fitsStream(const FlacFrameHeader& header) const;
    int64_t firstSampleOf(const FlacFrameHeader& header) const;
    // Decodes the frame the decoder stands at into `into`; false unless it
    // decodes whole, alone, with the header's block size and channels.
    bool stepInto(const FlacFrameHeader& header, Span& into);
    // The same for the frame at `offset`, decoded on its own.
    bool decodeAt(int64_t offset, const FlacFrameHeader& header, Span& into);
    // The first frame from byte `from` on (before `limit`) that decodes and
    // starts at sample `notBefore` or later: into `into`, its offset into
    // `found`; false when there is none.
    bool findFrame(int64_t from, int64_t notBefore, int64_t limit, Span& into, int64_t& found,
                   FlacFrameHeader* header);
    // The end of the samples of the last frame that decodes (its offset into
    // `lastOffset`); the first frame's start when that is the last one.
    int64_t findEnd(int64_t& lastOffset);
    // Makes current_ hold `sample` (a sample number); false past the end.
    bool moveTo(int64_t sample);
    // The span after the current one: the next frame, or silence up to it.
    void advance();
    // Positions reading at a frame that starts at `sample` or before it.
    void seek(int64_t sample);
    void copyOut(const Span& span, int64_t from, int count, int* const* dest, int destChannels, int destOffset) const;

    std::unique_ptr<Decoded> decoded_;
    FLAC__StreamDecoder* decoder_ = nullptr;
    int64_t readPosition_ = 0, fileBytes_ = 0;
    bool open_ = false;
    std::atomic<bool> damaged_{false};

    // From the stream header.
    uint32_t infoRate_ = 0, infoChannels_ = 0, infoBits_ = 0, infoMinBlock_ = 0, infoMaxBlock_ = 0;
    uint64_t infoTotal_ = 0;
    bool haveInfo_ = false;
    // From the first frame that decodes.
    FlacFrameHeader first_;
    bool haveFirst_ = false;
    int64_t firstOffset_ = 0, firstSample_ = 0, framesFrom_ = 0;
    uint32_t nominalBlock_ = 0;
    int64_t base_ = 0, end_ = 0;  // sample numbers of positions 0 and the length
    // Byte offsets where the first and the last frame that decode end; a
    // frame header after the last one whose frame does not decode.
    int64_t firstEnd_ = 0, lastEnd_ = 0;
    bool brokenAfterLast_ = false;

    // Where reading stands: the span that holds the last position read, the
    // frame found after a silence, and where the next frame is expected.
    Span current_, following_;
    bool haveFollowing_ = false;
    int64_t nextOffset_ = 0, nextSample_ = 0;
    bool inStep_ = false;  // the decoder stands at nextOffset_ after a frame it decoded
};

}  // namespace Lumivex
