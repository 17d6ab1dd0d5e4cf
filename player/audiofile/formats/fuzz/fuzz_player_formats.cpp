// The main application's readers under the file library's fuzzer: FLAC
// (stream header, Vorbis comments, picture, frames), AIFC "sowt" and ID3v1.
// Seeds come from our FLAC writer and from hand-built files.
#include <player/audiofile/formats/CAifcSowtFileRead.h>
#include <player/audiofile/formats/CFlacFile.h>
#include <player/audiofile/formats/CID3v1FileRead.h>
#include <player/audiofile/formats/MetadataTag.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

#include "fuzz_targets.h"

namespace {
// The path is built once per process; the process id keeps fuzzers running side by side off each
// other's file. The local static's destructor removes the file at normal exit.
const std::string& Scratch() {
    struct File {
        std::string path = "/tmp/player_audiofile_fuzz_" + std::to_string(getpid()) + ".bin";
        ~File() { std::remove(path.c_str()); }
    };
    static const File file;
    return file.path;
}

// Copies exactly four bytes, without a terminator, so `text` must hold at least four characters.
void Put(std::vector<uint8_t>& b, const char* text) { b.insert(b.end(), text, text + 4); }
// Appends the low `n` bytes of `v`, highest first: 408 in four bytes becomes 00 00 01 98. `n` may
// be at most 8, the width of `v`.
void PutBE(std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void SeedFlac(const std::string& dir) {
    // A picture file the writer embeds: a PNG header is all it looks at.
    const std::string png = dir + "/cover.png.tmp", path = dir + "/flac.tmp";
    {
        std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
        Put(b, "IHDR");
        PutBE(b, 4, 4);
        PutBE(b, 2, 4);
        b.resize(64, 0);
        std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    Lumivex::CFlacFileWrite w;
    if (w.Create(path.c_str(), 44100, 16, 2, 0) == 0) {
        std::vector<std::vector<int32_t>> data(2, std::vector<int32_t>(6000));
        for (size_t i = 0; i < 6000; ++i) data[0][i] = data[1][i] = static_cast<int32_t>(i * 0x2345671u);
        int32_t* ptrs[2] = {data[0].data(), data[1].data()};
        const bool written = w.WriteInt(ptrs, 6000) == 6000;
        MetadataTag* t = w.GetMetadata();
        t->SetField(MetadataTag::kTitle, u"Seed", false);
        t->SetField(MetadataTag::kArtist, u"Fuzz \u00e9", false);
        t->SetField(MetadataTag::kDate, u"2019-05-07", false);
        t->SetField(MetadataTag::kTrackGain, u"-3 dB", false);
        t->SetFieldMultiByte(MetadataTag::kPictureSource, png, false);
        // Close comes first in the condition so that it runs even after a short write, and the
        // file is read back only once it is closed. A partly written file never becomes a seed.
        if (w.Close() == 0 && written) {
            std::ifstream in(path, std::ios::binary);
            fuzzseeds::Add(dir, "flac", kFuzzFlac, std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
        }
    }
    std::remove(path.c_str());
    std::remove(png.c_str());
}

// Builds the chunks by hand: 2 channels of 100 frames at 16 bits give the 400 sample bytes. COMM
// comes to 24 bytes, so the FORM size is 4 + 8 + 24 + 8 + 8 + 400 = 452. Changing the frame count
// means changing every 400 here too.
void SeedAifc(const std::string& dir) {
    std::vector<uint8_t> comm, b;
    PutBE(comm, 2, 2);
    PutBE(comm, 100, 4);
    PutBE(comm, 16, 2);
    // An 80-bit extended float: exponent 0x400E less the bias 16383 is 15, which leaves the top
    // mantissa bits 0xAC44 as the integer 44100.
    const uint8_t rate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    comm.insert(comm.end(), rate44100, rate44100 + 10);
    Put(comm, "sowt");
    // An empty compression name: a zero length byte and a pad byte that keeps the chunk even.
    comm.push_back(0);
    comm.push_back(0);
    Put(b, "FORM");
    PutBE(b, 4 + 8 + comm.size() + 8 + 8 + 400, 4);
    Put(b, "AIFC");
    Put(b, "COMM");
    PutBE(b, comm.size(), 4);
    b.insert(b.end(), comm.begin(), comm.end());
    Put(b, "SSND");
    PutBE(b, 8 + 400, 4);
    // The SSND offset and block size, four bytes each, counted in the chunk size above.
    PutBE(b, 0, 8);
    for (int i = 0; i < 400; ++i) b.push_back(static_cast<uint8_t>(i * 7));
    fuzzseeds::Add(dir, "aifc-sowt", kFuzzAifcSowt, b);
}

// The tag must be the file's last 128 bytes, so the filler goes in front. The title starts at
// offset 3, right after "TAG", and the year at 93.
void SeedId3v1(const std::string& dir) {
    std::vector<uint8_t> b(40, 0xFF);
    std::vector<uint8_t> tag(128, ' ');
    const std::string fields = "TAGTitle";
    std::copy(fields.begin(), fields.end(), tag.begin());
    std::copy_n("1999", 4, tag.begin() + 93);
    // A zero here marks the ID3v1.1 layout, in which the next byte is the track number (7); the
    // last byte is the genre.
    tag[125] = 0;
    tag[126] = 7;
    tag[127] = 17;
    b.insert(b.end(), tag.begin(), tag.end());
    fuzzseeds::Add(dir, "id3v1", kFuzzId3v1, b);
}
}  // namespace

void AddOtherFormatSeeds(const std::string& dir) {
    SeedFlac(dir);
    SeedAifc(dir);
    SeedId3v1(dir);
}

// The readers open by path, so each input goes through the scratch file. The inner block closes
// the stream, flushing it before a reader opens the file.
void FuzzOtherFormat(uint8_t selector, const uint8_t* data, size_t size) {
    {
        std::ofstream out(Scratch(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (selector == kFuzzId3v1) {
        Lumivex::CID3v1FileRead file;
        if (file.Open(Scratch().c_str()) == 0) {
            const Lumivex::CID3v1& tag = file.GetTag();
            tag.GetTitle();
            tag.GetRecDate();
            tag.GetTrackNumber();
            tag.GetGenre();
        }
        // Runs even when the open above failed, so inputs without a usable tag reach this path
        // too.
        Lumivex::MetadataTag tag;
        Lumivex::CompleteFromID3v1(tag, Scratch().c_str());
        return;
    }
    std::unique_ptr<CPcmFileReadBase> reader;
    if (selector == kFuzzFlac) reader = std::make_unique<Lumivex::CFlacFileRead>();
    else if (selector == kFuzzAifcSowt) reader = std::make_unique<Lumivex::CAifcSowtFileRead>();
    else return;
    if (reader->Open(Scratch().c_str()) != 0) return;
    ExercisePcmReader(*reader);
    // Seeks back and into the middle.
    std::vector<std::vector<int32_t>> ints(reader->GetChannels(), std::vector<int32_t>(300));
    // These point into `ints`, which must not be resized while they are in use; each channel holds
    // the 300 frames asked for below.
    std::vector<int32_t*> ptrs;
    for (auto& v : ints) ptrs.push_back(v.data());
    reader->SetRange(0, -1);
    reader->SetPosition(reader->GetLength() / 2);
    reader->ReadInt(ptrs.data(), 300, 0);
    reader->SetPosition(1);
    reader->ReadInt(ptrs.data(), 300, 0);
}
