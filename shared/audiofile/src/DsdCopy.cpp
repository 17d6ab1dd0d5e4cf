#include <shared/audiofile/DsdCopy.h>

#include <algorithm>

namespace audiofile {

namespace {
// Bytes per channel asked for once an input with a known length has none
// left: a read past the end delivers nothing and fills what was asked for.
constexpr uint32_t kEndProbeBytes = 4096;
}  // namespace

uint8_t** DsdCopyBuffers::Get(uint32_t bytes) {
    if (data_.empty() || data_[0].size() < bytes) {
        data_.resize(channels_);
        pointers_.clear();
        for (auto& channel : data_) {
            channel.resize(bytes);
            pointers_.push_back(channel.data());
        }
    }
    return pointers_.data();
}

DsdCopyResult CopyDsd(CAudioPlayerInput& reader, CAudioRecorderOutput& writer, DsdCopyBuffers& buffers,
                      const DsdCopyOptions& options) {
    DsdCopyResult result;
    const uint32_t piece = std::max<uint32_t>(options.bytesPerChannel, 1);
    for (;;) {
        if (options.keepGoing && !options.keepGoing()) {
            result.end = DsdCopyResult::End::Stopped;
            return result;
        }
        if (options.fileToFile) {
            const uint32_t moved = writer.CopyDsdFrom(reader, piece);
            if (moved != 0) {
                result.samples += moved;
                result.fileToFileSamples += moved;
                continue;
            }
            if (writer.HasWriteError()) {
                result.end = DsdCopyResult::End::WriteFailed;
                return result;
            }
        }
        // A read fills the rest of its request with idle pattern: only what
        // is left is asked for, so a short tail takes no full-size buffers,
        // and at the end of an input that knows its length one block's read
        // confirms the end. An input that does not know its length gets
        // whole pieces.
        const int64_t left = reader.GetRemaining();
        uint32_t want = piece;
        if (left > 0) want = static_cast<uint32_t>(std::clamp<int64_t>((left + 7) / 8, 1, piece));
        else if (reader.GetLength() > 0) want = std::min<uint32_t>(piece, kEndProbeBytes);
        uint8_t** channels = buffers.Get(want);
        const uint32_t bits = reader.ReadDsd(channels, want * 8, 0);
        if (bits == 0) return result;
        if (writer.WriteDsd(channels, bits) != bits) {
            result.end = DsdCopyResult::End::WriteFailed;
            return result;
        }
        result.samples += bits;
    }
}

}  // namespace audiofile
