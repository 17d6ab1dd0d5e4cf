// libFuzzer entry for the file library's parsers. The first input byte picks
// the parser, the rest is the file. With AUDIOFILE_FUZZ_SEED_DIR=<dir> the run
// first writes seed files built by our own writers into <dir>.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CID3v2Read.h>
#include <shared/audiofile/CID3v2_3Create.h>
#include <shared/audiofile/CMemoryFile.h>
#include <shared/audiofile/MetadataTag.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_targets.h"

namespace {
// A reader with no format of its own, there to run the base class's chunk searches on raw bytes.
// ParseHeader accepts anything, so no valid header is needed to reach them, and the sample
// properties are fixed dummies that the input cannot change.
class CChunkProbe : public CAudioFileReadBase {
public:
    explicit CChunkProbe(bool bigEndian) : bigEndian_(bigEndian) {}
    // The byte order decides how numbers in the input are read: the bytes 0, 0, 0, 4 give 4 as
    // big-endian but 67108864 as little-endian.
    uint64_t ReadUInt(int n) override { return bigEndian_ ? file->ReadUIntBE(n) : file->ReadUIntLE(n); }
    uint32_t GetSampleRate() override { return 1; }
    uint16_t GetBitsPerSample() override { return 1; }
    uint16_t GetChannels() override { return 1; }
    int64_t GetLength() override { return 0; }
    int64_t GetPosition() override { return 0; }
    int64_t SetPosition(int64_t) override { return 0; }
    void Close() override { CloseFile(); }
    const char* GetFormatName() override { return "PROBE"; }
    void SetRange(int64_t, int64_t) override {}
    int64_t GetRangeStart() override { return 0; }
    audiofile::FileResult ParseHeader() override { return audiofile::kFileOk; }

private:
    bool bigEndian_;
};

const std::string& ScratchPath() {
    struct Scratch {
        std::string path = "/tmp/audiofile_fuzz_" + std::to_string(getpid()) + ".bin";
        ~Scratch() { std::remove(path.c_str()); }
    };
    static const Scratch scratch;
    return scratch.path;
}

void FuzzId3(const uint8_t* data, size_t size) {
    {
        // The stream must be closed by the end of this block, or the ID3 reader could open a file
        // whose last bytes are still in the buffer.
        std::ofstream out(ScratchPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::unique_ptr<CID3v2Read> r(CimaroFileUtil::CreateID3v2ReadObject(ScratchPath().c_str(), 0));
    // A null result means there is no tag reader to work with, so the input ends here.
    if (!r) return;
    MetadataTag tag;
    tag.ReadFromID3(*r);
    // The limit passed below is 64 UTF-16 units, not bytes. Longer texts in the input meet this
    // limit.
    char16_t buf[64];
    r->GetLyrics(buf, 64);
    r->GetGuitarist(buf, 64);
    r->GetFileUrl(buf, 64);
    // The first call passes no buffer and only asks for the size; the second fills a buffer of
    // that size.
    const uint32_t pictureSize = r->GetPicture(nullptr, 0, -1);
    // The size comes from the input, so it may not exceed the input's own length. This keeps a few
    // bytes from demanding a huge allocation.
    if (pictureSize > 0 && pictureSize <= size) {
        std::vector<uint8_t> picture(pictureSize);
        r->GetPicture(picture.data(), pictureSize, -1);
    }
}

void FuzzChunks(const uint8_t* data, size_t size, bool bigEndian) {
    CChunkProbe probe(bigEndian);
    // The chunk searches work on a memory file, so this target writes no scratch file, unlike
    // FuzzId3.
    auto* block = new CMemoryBlockFile();
    block->Open(const_cast<uint8_t*>(data), static_cast<int32_t>(size));
    if (probe.OpenFile(block) != audiofile::kFileOk) return;
    if (bigEndian) {
        probe.FindPropSndChunk();
        // Each search moves the file position, so the next one must start again from the
        // beginning; without the seek it would see only what is left. The last search passes 40
        // where the one before passes -1, so both kinds of argument are run.
        probe.Seek(0, 0);
        probe.FindChunk64("DSD ", -1);
        probe.Seek(0, 0);
        probe.FindChunk64("ID3 ", 40);
    } else {
        probe.FindListInfoChunk();
        probe.Seek(0, 0);
        probe.FindChunk("data", -1);
        probe.Seek(0, 0);
        probe.FindChunk("fmt ", 40);
    }
}

void WriteSeed(const std::string& dir, const char* name, uint8_t selector, const std::vector<uint8_t>& body) {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    // The selector goes in front of the body, the layout LLVMFuzzerTestOneInput takes apart.
    // Change both together.
    out.put(static_cast<char>(selector));
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}
}  // namespace

namespace fuzzseeds {
// WriteSeed is local to this source file; this function lets the format seeds be written through
// it in the same layout.
void Add(const std::string& dir, const char* name, uint8_t selector, const std::vector<uint8_t>& body) {
    WriteSeed(dir, name, selector, body);
}
}  // namespace fuzzseeds

// libFuzzer calls this once before the first input. With the variable unset no seeds are written
// and fuzzing starts as usual. The directory has to exist, because opening an output stream does
// not create it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("AUDIOFILE_FUZZ_SEED_DIR");
    if (dir == nullptr) return 0;
    MetadataTag tag;
    tag.SetField(MetadataTag::kTitle, u"Title \u00e9", false);
    tag.SetField(MetadataTag::kGenre, u"(17)", false);
    tag.SetField(MetadataTag::kDate, u"2019-05-07", false);
    tag.SetField(MetadataTag::kTrackGain, u"-3 dB", false);
    tag.SetField(MetadataTag::kPublisherUrl, u"http://x.example/", false);
    CID3v2_3Create b;
    tag.WriteToID3(b);
    tag.WritePublisherUrl(b);
    const uint8_t jpeg[12] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1};
    b.AddPicture(jpeg, sizeof jpeg);
    WriteSeed(dir, "id3v23", kFuzzId3, b.GetBytes());
    // Spelled out byte by byte, since the builder used above makes version 2.3 tags.
    std::vector<uint8_t> v24 = {'I', 'D', '3', 4, 0, 0x40, 0, 0, 0, 30, 0, 0, 0, 6, 1, 0,
                                'T', 'D', 'R', 'C', 0, 0, 0, 10, 0, 0, 0, '2', '0', '1', '9', '-', '0', '5', '-', '0', '7', 0};
    WriteSeed(dir, "id3v24", kFuzzId3, v24);
    // Starts directly with a chunk and has no RIFF header, because FuzzChunks searches from
    // position 0.
    std::vector<uint8_t> riff = {'f', 'm', 't', ' ', 4, 0, 0, 0, 1, 0, 2, 0, 'L', 'I', 'S', 'T', 12, 0, 0, 0,
                                 'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'x', 0,
                                 'd', 'a', 't', 'a', 2, 0, 0, 0, 1, 2};
    WriteSeed(dir, "riff", kFuzzRiffChunks, riff);
    // Chunk sizes take eight bytes here, as FindChunk64 expects. PROP's size of 20 covers its type
    // (4), the inner chunk's ID (4) and size (8), and its value (4); adjust it when the contents
    // change.
    std::vector<uint8_t> iff = {'P', 'R', 'O', 'P', 0, 0, 0, 0, 0, 0, 0, 20, 'S', 'N', 'D', ' ',
                                'F', 'S', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 4, 0, 0x2B, 0x11, 0,
                                'D', 'S', 'D', ' ', 0, 0, 0, 0, 0, 0, 0, 2, 0x96, 0x69};
    WriteSeed(dir, "iff", kFuzzIffChunks, iff);
    AddFormatSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no selector byte. An input of one byte goes on, and its parser gets an
    // empty file.
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    ++data;
    --size;
    // The remainder maps any first byte to a target, so mutated selectors still reach a parser.
    // The same reduced value must go to FuzzFormat, which compares it with the target constants.
    switch (selector % kFuzzTargetCount) {
        case kFuzzId3: FuzzId3(data, size); break;
        case kFuzzRiffChunks: FuzzChunks(data, size, false); break;
        case kFuzzIffChunks: FuzzChunks(data, size, true); break;
        default: FuzzFormat(selector % kFuzzTargetCount, data, size); break;
    }
    return 0;
}
