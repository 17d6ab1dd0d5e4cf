#pragma once
// The one loop that copies DSD from a reader to a writer as it is, used by
// the file converter, the benchmark tool and the file tests: the sound data
// moves from file to file where the writer's CopyDsdFrom can take it, and
// through channel buffers (ReadDsd, WriteDsd) where it cannot (another
// layout, a partial last block group, an input that is not one file).
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/ByteBuffer.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace audiofile {

// The channel buffers of the copy's buffered part, made at their first use
// and only as large as what the reader has left, so that a copy from file
// to file touches no more buffer memory than its partial last block needs.
// They are not zeroed: a read fills all that it is asked for.
class DsdCopyBuffers {
public:
    explicit DsdCopyBuffers(uint16_t channels) : channels_(channels) {}
    // Pointers to `channels` buffers of at least `bytes` bytes each.
    uint8_t** Get(uint32_t bytes);
    uint16_t GetChannels() const { return channels_; }

private:
    uint16_t channels_;
    std::vector<ByteBuffer> data_;
    std::vector<uint8_t*> pointers_;
};

struct DsdCopyOptions {
    // Bytes per channel of one piece, read or copied at once.
    uint32_t bytesPerChannel = 0;
    // False: every byte goes through the channel buffers.
    bool fileToFile = true;
    // Asked before each piece; false stops the copy (an abort).
    std::function<bool()> keepGoing;
};

struct DsdCopyResult {
    enum class End { Done, Stopped, WriteFailed } end = End::Done;
    uint64_t samples = 0;          // per channel, all of the copy
    uint64_t fileToFileSamples = 0;  // per channel, the part moved from file to file
};

// Copies from `reader`'s position to its end (or until stopped, or a write
// fails) into `writer`; the buffers serve the pieces that are read and written.
DsdCopyResult CopyDsd(CAudioPlayerInput& reader, CAudioRecorderOutput& writer, DsdCopyBuffers& buffers,
                      const DsdCopyOptions& options);

}  // namespace audiofile
