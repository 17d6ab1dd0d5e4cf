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

struct Chunk {
    int64_t contentStart;
    int64_t size;  // cut to what lies before the end of the search
};

class Parser {
public:
    Parser(const DsdiffReadAt& readAt, int64_t end) : readAt_(readAt), end_(end) {}

    bool read(int64_t offset, void* destination, int64_t bytes) const {
        return offset >= 0 && offset <= end_ - bytes && readAt_(offset, destination, bytes) == bytes;
    }

    // The first chunk `id` in [from, end); chunks before it are stepped over
    // only while their sizes stay inside that range.
    std::optional<Chunk> find(const char id[4], int64_t from, int64_t end) const {
        end = std::min(end, end_);
        int64_t at = from;
        while (at >= 0 && end - at >= kChunkHeaderBytes) {
            uint8_t h[kChunkHeaderBytes];
            if (!read(at, h, kChunkHeaderBytes)) break;
            const uint64_t claimed = GetBE(h + 4, 8);
            if (claimed == 0 || claimed > uint64_t(std::numeric_limits<int64_t>::max())) break;
            const int64_t size = int64_t(claimed);
            const int64_t contentStart = at + kChunkHeaderBytes;
            const int64_t room = end - contentStart;
            if (std::memcmp(h, id, 4) == 0) return Chunk{contentStart, std::min(size, room)};
            const int64_t pad = size & 1;
            if (size > room || pad > room - size) break;
            at = contentStart + size + pad;
        }
        return std::nullopt;
    }

private:
    const DsdiffReadAt& readAt_;
    const int64_t end_;
};

}  // namespace

std::optional<DsdiffThumbLayout> parseDsdiffThumbLayout(const DsdiffReadAt& readAt, int64_t fileLength) {
    const int64_t end = fileLength >= 0 ? fileLength : std::numeric_limits<int64_t>::max();
    const Parser p(readAt, end);
    uint8_t form[16];
    if (!p.read(0, form, 16) || std::memcmp(form, "FRM8", 4) != 0 || std::memcmp(form + 12, "DSD ", 4) != 0)
        return std::nullopt;
    constexpr int64_t kFormStart = 16;

    const auto fver = p.find("FVER", kFormStart, end);
    if (!fver || fver->size < 4) return std::nullopt;

    // The first PROP chunk of the SND type holds the sound properties.
    std::optional<Chunk> snd;
    for (int64_t at = kFormStart;;) {
        const auto prop = p.find("PROP", at, end);
        if (!prop || prop->size < 4) break;
        uint8_t type[4];
        if (p.read(prop->contentStart, type, 4) && std::memcmp(type, "SND ", 4) == 0) {
            snd = Chunk{prop->contentStart + 4, prop->size - 4};
            break;
        }
        const int64_t pad = prop->size & 1;
        if (prop->size > end - prop->contentStart - pad) break;
        at = prop->contentStart + prop->size + pad;
    }
    if (!snd || snd->size <= 0) return std::nullopt;
    const int64_t sndEnd = snd->contentStart + snd->size;

    uint8_t v[4];
    const auto fs = p.find("FS  ", snd->contentStart, sndEnd);
    if (!fs || fs->size < 4 || !p.read(fs->contentStart, v, 4)) return std::nullopt;
    const auto rate = uint32_t(GetBE(v, 4));
    const auto chnl = p.find("CHNL", snd->contentStart, sndEnd);
    if (!chnl || chnl->size < 2 || !p.read(chnl->contentStart, v, 2)) return std::nullopt;
    const auto channels = uint16_t(GetBE(v, 2));
    const auto cmpr = p.find("CMPR", snd->contentStart, sndEnd);
    if (!cmpr || cmpr->size < 4 || !p.read(cmpr->contentStart, v, 4) || std::memcmp(v, "DSD ", 4) != 0)
        return std::nullopt;

    // An unfinished recording may claim more sound data than the file holds:
    // the chunk is cut to the file.
    const auto dsd = p.find("DSD ", kFormStart, end);
    if (!dsd || dsd->size <= 0 || rate == 0 || channels == 0) return std::nullopt;
    // Lengths are counted in samples (8 per byte).
    if (dsd->size > std::numeric_limits<int64_t>::max() / 8) return std::nullopt;
    return DsdiffThumbLayout{rate, channels, dsd->contentStart, dsd->contentStart + dsd->size};
}

}  // namespace Nerix
