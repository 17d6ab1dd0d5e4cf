// The DSD readers under the fuzzer: open the bytes as a file, read everything
// in uneven pieces, move ranges and positions. Seeds come from our writers.
#include <shared/audiofile/CAiffFile.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWavFile.h>
#include <shared/audiofile/CWsdFile.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

#include "fuzz_targets.h"

namespace {
// The path is made on the first call and stays the same for the whole process, so each input
// overwrites the one before. The static object's destructor removes the file at normal exit, and
// the process id keeps parallel fuzzing processes from sharing it.
const std::string& FormatScratch() {
    struct Scratch {
        std::string path = "/tmp/audiofile_fuzz_fmt_" + std::to_string(getpid()) + ".bin";
        ~Scratch() { std::remove(path.c_str()); }
    };
    static const Scratch scratch;
    return scratch.path;
}

// What every reader offers beside its own sample format: floats, markers, the picture.
void ExerciseCommon(CAudioFileReadBase& r) {
    std::vector<std::vector<float>> floats(r.GetChannels(), std::vector<float>(64));
    std::vector<float*> fptrs;
    for (auto& f : floats) fptrs.push_back(f.data());
    r.ReadFloat(fptrs.data(), 64, 0);
    r.GetMarkers();
    const uint32_t picture = r.GetAttachedPictureSize();
    // The size comes from the fuzzed file, so it is capped below 16 MiB (1 << 24 bytes) before
    // memory is allocated for it.
    if (picture > 0 && picture < (1u << 24)) {
        std::vector<uint8_t> buf(picture);
        r.ReadAttachedPicture(buf.data(), picture);
    }
}

void Exercise(CDsdFileReadBase& r) {
    const uint16_t n = r.GetChannels();
    // 1000 bytes hold the largest read below: 997 bytes of samples plus the 8 samples, one byte,
    // of the last argument. Raise this size along with those numbers.
    std::vector<std::vector<uint8_t>> bytes(n, std::vector<uint8_t>(1000));
    std::vector<uint8_t*> ptrs;
    for (auto& b : bytes) ptrs.push_back(b.data());
    // Bounded: a reader must finish within its length, whatever it claims.
    for (int i = 0; i < 64 && r.GetRemaining() > 0; ++i)
        if (r.ReadDsd(ptrs.data(), 8 * 997, 8) == 0) break;
    // For a length of 40000 this passes 13333 and 20000. 13333 is no multiple of eight, nor is the
    // position 13, so the reader is asked for places inside a byte.
    r.SetRange(r.GetLength() / 3, r.GetLength() / 2);
    r.SetPosition(13);
    r.ReadDsd(ptrs.data(), 8 * 100, 0);
    ExerciseCommon(r);
    r.Reopen();
}

}  // namespace

// Outside the unnamed namespace, so other source files can call it for PCM readers of their own.
// The reader must already be open.
void ExercisePcmReader(CPcmFileReadBase& r) {
    const uint16_t n = r.GetChannels();
    // Room for the 699 samples of a read plus the 1 passed as its last argument; a smaller buffer
    // would be overrun.
    std::vector<std::vector<int32_t>> ints(n, std::vector<int32_t>(700));
    std::vector<int32_t*> ptrs;
    for (auto& b : ints) ptrs.push_back(b.data());
    for (int i = 0; i < 64 && r.GetRemaining() > 0; ++i)
        if (r.ReadInt(ptrs.data(), 699, 1) == 0) break;
    r.SetRange(r.GetLength() / 3, r.GetLength() / 2);
    // The float read in ExerciseCommon goes on from this position.
    r.SetPosition(7);
    ExerciseCommon(r);
}

namespace {
void SeedPcm(const std::string& dir, const char* name, uint8_t selector, CPcmFileWriteBase& w, uint32_t bits) {
    const std::string path = dir + "/" + name + ".tmp";
    if (w.Create(path.c_str(), 44100, bits, 2, 0) != 0) return;
    std::vector<std::vector<int32_t>> data(2, std::vector<int32_t>(500));
    // The cast keeps the low 32 bits, so the ramp turns negative on the way: i = 112 gives
    // 2137939216, i = 113 gives -2137939337. Both channels get the same values.
    for (size_t i = 0; i < 500; ++i) data[0][i] = data[1][i] = static_cast<int32_t>(i * 0x1234567u);
    int32_t* ptrs[2] = {data[0].data(), data[1].data()};
    const bool written = w.WriteInt(ptrs, 500) == 500;
    // Tags and markers are set while the writer is still open, since Close finishes the file.
    w.GetMetadata()->SetField(MetadataTag::kTitle, u"Seed", false);
    w.GetMetadata()->SetField(MetadataTag::kArtist, u"Fuzz é", false);
    w.GetMetadata()->SetField(MetadataTag::kDate, u"2019-05-07", false);
    w.SetMarkers({10, 100, 400});
    if (w.Close() != 0 || !written) {  // no seed from a file that did not reach the disk whole
        std::remove(path.c_str());
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Only the copy made by Add, with the selector in front, stays in the directory. A leftover
    // .tmp file would be taken as an input whose first byte picks some parser.
    std::remove(path.c_str());
    fuzzseeds::Add(dir, name, selector, bytes);
}

void Seed(const std::string& dir, const char* name, uint8_t selector, CDsdFileWriteBase& w, uint16_t channels) {
    const std::string path = dir + "/" + name + ".tmp";
    if (w.Create(path.c_str(), 2822400, 1, channels, 0) != 0) return;
    std::vector<std::vector<uint8_t>> data(channels, std::vector<uint8_t>(5000));
    // The fixed seed gives the same bytes in each run, so the seed files' audio is reproducible.
    std::mt19937 rng(channels);
    for (auto& ch : data)
        for (auto& b : ch) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t*> ptrs;
    for (auto& ch : data) ptrs.push_back(ch.data());
    const bool written = w.WriteDsd(ptrs.data(), 5000 * 8) == 5000 * 8;
    MetadataTag* t = w.GetMetadata();
    t->SetField(MetadataTag::kTitle, u"Seed", false);
    t->SetField(MetadataTag::kArtist, u"Fuzz", false);
    t->SetField(MetadataTag::kAlbum, u"Alb\u00fcm", false);
    t->SetField(MetadataTag::kDate, u"2019-05-07", false);
    t->SetField(MetadataTag::kTime, u"13:45:00", false);
    t->SetField(MetadataTag::kSoftware, u"REC", false);
    // The markers lie inside the 40000 samples written and fall on whole bytes: 800 / 8 = 100.
    w.SetMarkers({800, 16000, 39000});
    if (w.Close() != 0 || !written) {
        std::remove(path.c_str());
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    fuzzseeds::Add(dir, name, selector, bytes);
}
}  // namespace

void AddFormatSeeds(const std::string& dir) {
    CDsdiffFileWrite dff;
    Seed(dir, "dsdiff-stereo", kFuzzDsdiff, dff, 2);
    CDsdiffFileWrite mono(0);
    Seed(dir, "dsdiff-mono", kFuzzDsdiff, mono, 1);
    CDsfFileWrite dsf;
    Seed(dir, "dsf", kFuzzDsf, dsf, 2);
    CWsdFileWrite wsd;
    Seed(dir, "wsd", kFuzzWsd, wsd, 2);
    CWavFileWrite wav;
    SeedPcm(dir, "wav", kFuzzWav, wav, 24);
    CBwfFileWrite bwf;
    // BWF shares the WAV selector; FuzzFormat chooses between the two readers by the input's
    // length.
    SeedPcm(dir, "bwf", kFuzzWav, bwf, 16);
    CAiffFileWrite aiff;
    SeedPcm(dir, "aiff", kFuzzAiff, aiff, 16);
    AddOtherFormatSeeds(dir);
}

// Weak, do-nothing defaults: a normal definition elsewhere in the link replaces them, and without
// one the program still links.
__attribute__((weak)) void AddOtherFormatSeeds(const std::string&) {}
__attribute__((weak)) void FuzzOtherFormat(uint8_t, const uint8_t*, size_t) {}

void FuzzFormat(uint8_t selector, const uint8_t* data, size_t size) {
    {
        // The inner block closes the stream, so the bytes are flushed before a reader opens the
        // path. Truncation stops a longer earlier input from leaving its tail behind.
        std::ofstream out(FormatScratch(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (selector == kFuzzWav || selector == kFuzzAiff) {
        std::unique_ptr<CPcmFileReadBase> pcm;
        // An odd length picks the BWF reader, an even one the WAV reader: 101 bytes go to
        // CBwfFileRead, 100 to CWavFileRead. The choice depends on the input alone, so a crash can
        // be repeated from its file.
        if (selector == kFuzzAiff) pcm = std::make_unique<CAiffFileRead>();
        else if (size & 1) pcm = std::make_unique<CBwfFileRead>();
        else pcm = std::make_unique<CWavFileRead>();
        if (pcm->Open(FormatScratch().c_str()) == 0) ExercisePcmReader(*pcm);
        return;
    }
    std::unique_ptr<CDsdFileReadBase> reader;
    switch (selector) {
        // The length's lowest bit again picks the variant, so both constructor arguments get used.
        case kFuzzDsdiff: reader = std::make_unique<CDsdiffFileRead>((size & 1) ? 0 : 4096); break;
        case kFuzzDsf: reader = std::make_unique<CDsfFileRead>(); break;
        case kFuzzWsd: reader = std::make_unique<CWsdFileRead>(); break;
        // Returns at once because `reader` is still null here.
        default: FuzzOtherFormat(selector, data, size); return;
    }
    if (reader->Open(FormatScratch().c_str()) == 0) Exercise(*reader);
}
