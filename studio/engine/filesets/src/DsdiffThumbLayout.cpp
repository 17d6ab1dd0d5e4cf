#include <studio/engine/filesets/DsdiffThumbLayout.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Nerix {

namespace {

constexpr int64_t kChunkHeaderBytes = 12;

uint64_t GetBE(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

class Parser {
public:
    Parser(const DsdiffReadAt& readAt, int64_t end) : readAt_(readAt), end_(end) {}

    bool read(int64_t offset, void* destination, int64_t bytes) const {
        return offset >= 0 && offset <= end_ - bytes && readAt_(offset, destination, bytes) == bytes;
    }
    int64_t position() const { return position_; }
    void seek(int64_t position) { position_ = position; }

    // The chunk search, from the current position up to `limit` bytes on (to
    // the end of the file when negative or when it reaches past it): a chunk
    // with another id is stepped over, its size rounded up to even. A match
    // gives the chunk's size, cut to the end of the search, and leaves the
    // position at its data. Nothing found gives 0 and puts the position back
    // where the search began; so does a size of 0, or one that would leave
    // the search.
    int64_t findChunk(const char id[4], int64_t limit = -1) {
        const int64_t begin = position_;
        const int64_t end = limit < 0 || limit > end_ - begin ? end_ : begin + limit;
        int64_t at = begin;
        while (at >= 0 && end - at >= kChunkHeaderBytes) {
            uint8_t h[kChunkHeaderBytes];
            if (!read(at, h, kChunkHeaderBytes)) break;
            const uint64_t claimed = GetBE(h + 4, 8);
            if (claimed == 0 || claimed > uint64_t(std::numeric_limits<int64_t>::max())) break;
            const int64_t size = int64_t(claimed);
            const int64_t contentStart = at + kChunkHeaderBytes;
            const int64_t room = end - contentStart;
            if (std::memcmp(h, id, 4) == 0) {
                position_ = contentStart;
                return std::min(size, room);
            }
            const int64_t pad = size & 1;
            if (size > room || pad > room - size) break;
            at = contentStart + size + pad;
        }
        position_ = begin;
        return 0;
    }

private:
    const DsdiffReadAt& readAt_;
    const int64_t end_;
    int64_t position_ = 0;
};

}  // namespace

std::optional<DsdiffThumbLayout> parseDsdiffThumbLayout(const DsdiffReadAt& readAt, int64_t fileLength) {
    const int64_t end = fileLength >= 0 ? fileLength : std::numeric_limits<int64_t>::max();
    Parser p(readAt, end);
    uint8_t form[16];
    if (!p.read(0, form, 16) || std::memcmp(form, "FRM8", 4) != 0 || std::memcmp(form + 12, "DSD ", 4) != 0)
        return std::nullopt;
    constexpr int64_t kFormStart = 16;

    p.seek(kFormStart);
    if (p.findChunk("FVER") < 4) return std::nullopt;

    // The first PROP chunk of the SND type holds the sound properties.
    p.seek(kFormStart);
    int64_t sndStart = 0, sndSize = 0;
    for (;;) {
        const int64_t size = p.findChunk("PROP");
        if (size < 4) break;
        const int64_t at = p.position();
        uint8_t type[4];
        if (p.read(at, type, 4) && std::memcmp(type, "SND ", 4) == 0) {
            sndStart = at + 4;
            sndSize = size - 4;
            break;
        }
        const int64_t pad = size & 1;
        if (size > end - at - pad) break;
        p.seek(at + size + pad);
    }
    if (sndSize <= 0) return std::nullopt;

    // Each property is looked for from the start of the SND properties.
    uint8_t v[4];
    auto property = [&](const char id[4], int64_t least, int64_t bytes) {
        p.seek(sndStart);
        return p.findChunk(id, sndSize) >= least && p.read(p.position(), v, bytes);
    };
    if (!property("FS  ", 4, 4)) return std::nullopt;
    const auto rate = uint32_t(GetBE(v, 4));
    if (!property("CHNL", 2, 2)) return std::nullopt;
    const auto channels = uint16_t(GetBE(v, 2));
    if (!property("CMPR", 4, 4) || std::memcmp(v, "DSD ", 4) != 0) return std::nullopt;

    // An unfinished recording may claim more sound data than the file holds:
    // the chunk is cut to the file.
    p.seek(kFormStart);
    const int64_t dsdSize = p.findChunk("DSD ");
    if (dsdSize <= 0 || rate == 0 || channels == 0) return std::nullopt;
    // Lengths are counted in samples (8 per byte).
    if (dsdSize > std::numeric_limits<int64_t>::max() / 8) return std::nullopt;
    return DsdiffThumbLayout{rate, channels, p.position(), p.position() + dsdSize};
}

}  // namespace Nerix
