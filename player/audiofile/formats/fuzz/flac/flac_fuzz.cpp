// libFuzzer entry for the FLAC reader on its own: the input is a whole file
// (an ID3v2 tag or not, the stream header, the metadata blocks, the frames),
// read from memory as a file on disk is read: opened, its tag and picture
// read, its audio read through from the start, then from sought positions.
// With AUDIOFILE_FUZZ_SEED_DIR=<dir> the run first writes seeds into <dir>:
// files of our FLAC writer, whole, with a lying stream header, with damaged
// frames and with an ID3v2 tag in front.
#include <player/audiofile/formats/CFlacFile.h>

#include <shared/audiofile/CMemoryFile.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Our writer's file of `frames` frames with a tag and a picture.
std::vector<uint8_t> WrittenFlac(const std::string& dir, uint16_t channels, uint32_t bits, uint32_t frames) {
    const std::string path = dir + "/flac-" + std::to_string(::getpid()) + ".tmp";
    const std::string png = dir + "/cover-" + std::to_string(::getpid()) + ".png.tmp";
    {
        std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                  0,    0,   0,   4,   0,    0,    0,    2};
        b.resize(64, 0);
        std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    std::vector<uint8_t> bytes;
    Lumivex::CFlacFileWrite w;
    if (w.Create(path.c_str(), 44100, bits, channels, 0) == 0) {
        std::vector<std::vector<int32_t>> data(channels, std::vector<int32_t>(frames));
        for (uint32_t i = 0; i < frames; ++i)
            for (uint16_t c = 0; c < channels; ++c) data[c][i] = static_cast<int32_t>((i * 2654435761u + c) & 0xFFFF0000u);
        std::vector<int32_t*> ptrs;
        for (auto& d : data) ptrs.push_back(d.data());
        const bool written = w.WriteInt(ptrs.data(), frames) == frames;
        MetadataTag* tag = w.GetMetadata();
        tag->SetField(MetadataTag::kTitle, u"Seed", false);
        tag->SetField(MetadataTag::kTrackNumber, u"3", false);
        tag->SetField(MetadataTag::kDate, u"2019-05-07", false);
        tag->SetFieldMultiByte(MetadataTag::kPictureSource, png, false);
        if (w.Close() == 0 && written) {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    std::remove(path.c_str());
    std::remove(png.c_str());
    return bytes;
}

void Save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The offset of the first frame: after the metadata blocks.
size_t FramesStart(const std::vector<uint8_t>& b) {
    size_t at = 4;
    while (at + 4 <= b.size()) {
        const bool last = (b[at] & 0x80) != 0;
        at += 4 + ((size_t{b[at + 1]} << 16) | (size_t{b[at + 2]} << 8) | b[at + 3]);
        if (last) break;
    }
    return at;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* seeds = std::getenv("AUDIOFILE_FUZZ_SEED_DIR");
    if (seeds == nullptr) return 0;
    const std::string dir = seeds;
    const std::vector<uint8_t> stereo = WrittenFlac(dir, 2, 16, 5000), mono = WrittenFlac(dir, 1, 24, 1500);
    Save(dir, "flac-stereo-16", stereo);
    Save(dir, "flac-mono-24", mono);
    if (stereo.size() < 64) return 0;
    std::vector<uint8_t> b = stereo;
    b[8 + 13] |= 0x0F;  // 2^36 - 1 frames claimed
    Save(dir, "flac-lying-length", b);
    b = stereo;
    b[8 + 12] &= 0xF1;  // one channel claimed over stereo frames
    Save(dir, "flac-lying-channels", b);
    b = stereo;
    b[8] = b[9] = b[10] = b[11] = 0xFF;  // block sizes of 65535 claimed
    Save(dir, "flac-lying-block-size", b);
    const size_t frames = FramesStart(stereo);
    b = stereo;
    if (frames + 40 < b.size()) b[frames + 40] ^= 0x5A;  // the first frame's data
    if (frames < b.size()) b[(frames + b.size()) / 2] ^= 0x01;
    Save(dir, "flac-damaged-frames", b);
    b.assign(stereo.begin(), stereo.begin() + static_cast<std::ptrdiff_t>(std::min(stereo.size(), frames + 100)));
    Save(dir, "flac-cut-short", b);
    std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20, 'T', 'I', 'T', '2', 0, 0, 0, 5, 0, 0, 0, 'I', 'D', '3', '!'};
    tagged.resize(30, 0);
    tagged.insert(tagged.end(), stereo.begin(), stereo.end());
    Save(dir, "flac-after-id3v2", tagged);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 24)) return 0;
    std::vector<uint8_t> bytes(data, data + size);  // the reader reads, never writes, but wants a mutable block
    auto* file = new CMemoryBlockFile();
    file->Open(bytes.data(), static_cast<int32_t>(bytes.size()));
    Lumivex::CFlacFileRead reader;
    if (reader.OpenFile(file) != audiofile::kFileOk) return 0;
    const MetadataTag* tag = reader.GetMetadata();
    (void)tag->GetField(MetadataTag::kTitle);
    const uint32_t picture = reader.ReadAttachedPicture(nullptr, 0);
    if (picture > 0 && picture <= size) {
        std::vector<uint8_t> into(picture);
        (void)reader.ReadAttachedPicture(into.data(), picture);
    }
    const uint16_t channels = reader.GetChannels();
    std::vector<std::vector<int32_t>> ints(channels, std::vector<int32_t>(4096));
    std::vector<int32_t*> ptrs;
    for (auto& v : ints) ptrs.push_back(v.data());
    // Through from the start (a file may claim hours that are silence), then
    // back, into the middle, to the end and past it, as seeks land.
    for (int i = 0; i < 64 && reader.ReadInt(ptrs.data(), 4096, 0) > 0; ++i) {
    }
    const int64_t length = reader.GetLength();
    for (const int64_t at : {int64_t{1}, length / 2, length - 5, length + 5, length / 3}) {
        reader.SetPosition(at);
        (void)reader.ReadInt(ptrs.data(), 700, 3);
    }
    std::vector<float> floats(1000);
    std::vector<float*> fptrs(channels, floats.data());
    if (channels == 1) (void)reader.ReadFloat(fptrs.data(), 1000, 0);
    (void)reader.HasDamage();
    return 0;
}
