/*
 * Checks what CPcmFileReadBase supplies to its subclasses: opening, positions, ranges, silence on
 * failed reads, stream defaults and the search for chunks. A tiny reader supplies the format part;
 * its ParseHeader accepts four magic bytes and counts the rest as 4-byte frames. Most inputs are
 * built as bytes, wrapped in a memory file and handed to OpenFile, which leads to ParseHeader.
 * Chunk searches start at the current file position, so the tests seek to 4, just past the magic,
 * before they begin.
 */
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CMemoryFile.h>

#include <gtest/gtest.h>

#include <cstring>

#include "test_files.h"

using namespace testfiles;

namespace {
// The smallest reader: any file whose first 4 bytes are "TEST" holds
// 44100 Hz stereo frames; the byte order of chunk sizes is chosen per test.
class CTestFileRead : public CPcmFileReadBase {
public:
    explicit CTestFileRead(bool bigEndian = false) : bigEndian_(bigEndian) {}
    // A call made in a destructor goes to the version of the class being destroyed, so the base's
    // destructor could no longer reach this Close.
    ~CTestFileRead() override { Close(); }
    // Sizes in chunk headers are read through this override, so one reader class serves both the
    // little-endian RIFF cases and the big-endian DSDIFF case.
    uint64_t ReadUInt(int n) override { return bigEndian_ ? file->ReadUIntBE(n) : file->ReadUIntLE(n); }
    uint32_t GetSampleRate() override { return 44100; }
    uint16_t GetBitsPerSample() override { return 16; }
    uint16_t GetChannels() override { return 2; }
    // The length is that of the selected range, and positions count from its start. With the range
    // 100 to 200 the length is 100, and position 25 is frame 125 of the file.
    int64_t GetLength() override { return rangeEnd_ - rangeStart_; }
    int64_t GetPosition() override { return position_; }
    // Takes any value without clamping; the test of GetRemaining relies on this to stand behind
    // the end.
    int64_t SetPosition(int64_t p) override { return position_ = p; }
    // Also drops the range, while `frames_` keeps its old value until ParseHeader sets it again.
    void Close() override {
        CloseFile();
        tags.Clear();
        rangeStart_ = rangeEnd_ = position_ = 0;
    }
    const char* GetFormatName() override { return "TEST"; }
    // `start` is clamped first because it is the lower bound for `end`. Both stay within the file,
    // and a reversed pair such as (200, 100) gives an empty range at 200.
    void SetRange(int64_t start, int64_t end) override {
        rangeStart_ = std::clamp<int64_t>(start, 0, frames_);
        rangeEnd_ = std::clamp<int64_t>(end, rangeStart_, frames_);
        position_ = 0;
    }
    int64_t GetRangeStart() override { return rangeStart_; }
    audiofile::FileResult ParseHeader() override {
        char magic[4] = {};
        if (Read(magic, 4) != 4 || std::memcmp(magic, "TEST", 4) != 0) {
            // Closing here is what leaves IsOpen() false after a file of another format.
            Close();
            return audiofile::kFileNotThisFormat;
        }
        // A frame is two 16-bit samples, 4 bytes, and the magic takes 4 more: 352804 bytes give
        // 88200 frames. A torn last frame is dropped by the division.
        frames_ = (GetSize() - 4) / 4;
        rangeStart_ = 0;
        rangeEnd_ = frames_;
        if (!skipTags && !tags.HasDate()) ReadFileDateIntoTags();
        return audiofile::kFileOk;
    }
    int64_t frames_ = 0;

private:
    bool bigEndian_;
    int64_t rangeStart_ = 0, rangeEnd_ = 0, position_ = 0;
};

// Returns a raw pointer that the tests pass straight to OpenFile and never delete themselves.
CAbstractFile* MemoryFileOf(const Bytes& bytes) {
    auto* m = new CMemoryFile(256);
    m->Open(-1);
    m->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Writing leaves the position at the end; without the rewind ParseHeader would find no magic.
    m->Seek(0, 0);
    return m;
}

// The size field holds the body without its pad byte: a 3-byte body is stored as size 3 but takes
// 8 + 3 + 1 = 12 bytes. A search has to add the pad itself.
Bytes RiffChunk(const std::string& id, const Bytes& body) {
    Bytes b;
    Append(b, id);
    AppendLE(b, body.size(), 4);
    Append(b, body);
    if (body.size() % 2) b.push_back(0);
    return b;
}

// As above with an 8-byte big-endian size, so the header is 12 bytes and a 9-byte body takes 22 in
// all.
Bytes IffChunk64(const std::string& id, const Bytes& body) {
    Bytes b;
    Append(b, id);
    AppendBE(b, body.size(), 8);
    Append(b, body);
    if (body.size() % 2) b.push_back(0);
    return b;
}
}  // namespace

TEST(ReaderBase, OpenResultsAndDefaults) {
    CTestFileRead r;
    EXPECT_EQ(r.OpenFile(static_cast<CAbstractFile*>(nullptr)), 2);
    EXPECT_EQ(r.Open(TempPath("absent").c_str()), 2);
    EXPECT_EQ(r.OpenFile(MemoryFileOf({'R', 'I', 'F', 'F'})), 4);
    EXPECT_FALSE(r.IsOpen()) << "a failed parse leaves the reader closed";

    Bytes body;
    Append(body, "TEST");
    // The added bytes are zero: 88200 silent frames, 2 seconds at 44100 Hz.
    body.resize(4 + 4 * 88200);
    const std::string path = TempPath("defaults.test");
    WriteFile(path, body);
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(r.GetLength(), 88200);
    EXPECT_DOUBLE_EQ(r.SetPositionInSeconds(1.5), 1.5);
    EXPECT_EQ(r.GetPosition(), 66150);
    // 11800 frames behind the end of the 88200.
    r.SetPosition(100000);
    EXPECT_EQ(r.GetRemaining(), 0) << "never negative";
    EXPECT_EQ(r.GetBitRate(), 44100u * 16 * 2);
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kDate), u"    -  -  ") << "no tag: the date stays unknown";

    uint8_t a[4] = {}, b[4] = {};
    uint8_t* dsd[2] = {a, b};
    // This reader has no DSD to give, so the call returns 0 but still fills the requested part.
    // Eight samples share a byte: offset 16 skips bytes 0 and 1, and 16 samples cover bytes 2 and
    // 3.
    EXPECT_EQ(r.ReadDsd(dsd, 16, 16), 0u);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], 0x96);
    EXPECT_EQ(b[3], 0x96);

    r.SetRange(100, 200);
    // ParseHeader selects the whole file, so the checks below hold only if Reopen puts the earlier
    // range back afterwards.
    r.Reopen();
    EXPECT_EQ(r.GetRangeStart(), 100);
    EXPECT_EQ(r.GetLength(), 100);
    EXPECT_EQ(r.GetPath(), path);
    EXPECT_EQ(r.GetDataSize(), r.GetSize());
    EXPECT_DOUBLE_EQ(r.SetPositionPercent(25.0), 25.0);
    EXPECT_EQ(r.GetPosition(), 25);
    EXPECT_EQ(r.GetAbsolutePosition(), 125) << "counted from the file's first frame";

    // One stream per file unless a format says otherwise.
    EXPECT_EQ(r.GetStreamCount(), 1);
    EXPECT_EQ(r.SelectStream(3), 0);
    EXPECT_EQ(r.GetCurrentStream(), 0);
    EXPECT_DOUBLE_EQ(r.GetStreamLengthInSeconds(0), r.GetLengthInSeconds());
    // 50 / 44100 has no exact binary value, yet the way back to frames must land on 50 and not on
    // 49.
    EXPECT_DOUBLE_EQ(r.SetStreamPositionInSeconds(0, 50.0 / 44100), 50.0 / 44100);
    EXPECT_EQ(r.GetPosition(), 50);
}

// A file reader prepares nothing in the background; a reader that does
// (answering under the player's names) is seen the same through the
// library's names, which the normalise session and the song library ask.
TEST(ReaderBase, PreparingAnswersUnderBothNames) {
    CTestFileRead file;
    EXPECT_FALSE(file.IsPreparing());
    EXPECT_FLOAT_EQ(file.GetPreparingProgress(), 0.0f);
    file.CancelPreparing();
    EXPECT_FALSE(file.IsBackgroundDecoding());

    // Overrides only the player's names, so correct answers under the library's names prove that
    // the base class forwards them.
    struct Decoding : CTestFileRead {
        bool decoding = true;
        int cancels = 0;
        bool IsBackgroundDecoding() override { return decoding; }
        void CancelBackgroundDecoding() override { ++cancels; decoding = false; }
        float GetBackgroundDecodingProgress() override { return decoding ? 40.0f : 0.0f; }
    } r;
    CAudioPlayerInput& input = r;
    EXPECT_TRUE(input.IsPreparing());
    EXPECT_FLOAT_EQ(input.GetPreparingProgress(), 40.0f);
    input.CancelPreparing();
    EXPECT_EQ(r.cancels, 1);
    EXPECT_FALSE(input.IsPreparing());
    EXPECT_FALSE(input.IsBackgroundDecoding());
}

TEST(ReaderBase, ZeroLengthAndTimeSplits) {
    CTestFileRead r;
    ASSERT_EQ(r.OpenFile(MemoryFileOf({'T', 'E', 'S', 'T'})), 0);
    // With no frames the percentage would be 0 / 0; it has to come out as 0.
    EXPECT_EQ(r.GetProgressPercent(), 0.0);
    EXPECT_FALSE(r.IsOnCdRom());
    int32_t l[2] = {5, 5};
    // A null channel pointer must be passed over, and the 5s in the other channel must be
    // overwritten with silence although nothing was read.
    int32_t* ch[2] = {l, nullptr};
    EXPECT_EQ(r.ReadInt(ch, 2, 0), 0u);
    EXPECT_EQ(l[1], 0);
}

TEST(ChunkSearch, RiffChunksWithPadAndEndConditions) {
    Bytes file;
    Append(file, RiffChunk("fmt ", Bytes(16, 1)));
    Append(file, RiffChunk("odd ", Bytes(3, 2)));  // padded to 4
    // A LIST of another type stands before the INFO one, so FindListInfoChunk must look at the
    // type and not stop at the first LIST.
    Append(file, RiffChunk("LIST", [] { Bytes b; Append(b, "adtl"); b.resize(10); return b; }()));
    Append(file, RiffChunk("LIST", [] { Bytes b; Append(b, "INFO"); Append(b, RiffChunk("INAM", {'x', 0})); return b; }()));
    Append(file, RiffChunk("data", Bytes(8, 3)));
    CTestFileRead r;
    ASSERT_EQ(r.OpenFile(MemoryFileOf([&] { Bytes b; Append(b, "TEST"); Append(b, file); return b; }())), 0);

    r.Seek(4, 0);
    // The result is the size with the header, 8 + 8 = 16, and the file is left at the chunk's
    // first byte, not at its body.
    EXPECT_EQ(r.FindChunk("data", -1), 16u);
    EXPECT_EQ(r.Tell(), static_cast<int64_t>(4 + 24 + 12 + 18 + 22));
    r.Seek(4, 0);
    EXPECT_EQ(r.FindChunk("nope", -1), 0u);
    EXPECT_EQ(r.Tell(), 4) << "not found: back where the search began";
    r.Seek(4, 0);
    EXPECT_EQ(r.FindChunk("data", 30), 0u) << "outside the range";
    r.Seek(4, 0);
    EXPECT_EQ(r.FindListInfoChunk(), 22u);
    EXPECT_EQ(r.Tell(), static_cast<int64_t>(4 + 24 + 12 + 18));

    // A chunk of size 0 ends the search; a huge size runs to the end, no hang.
    Bytes broken;
    Append(broken, "TEST");
    Append(broken, "zero");
    AppendLE(broken, 0, 4);
    // This chunk is sound, so a result of 0 shows that the search stopped at the empty chunk
    // before it.
    Append(broken, RiffChunk("data", {1, 2}));
    ASSERT_EQ(r.OpenFile(MemoryFileOf(broken)), 0);
    r.Seek(4, 0);
    EXPECT_EQ(r.FindChunk("data", -1), 0u);
    Bytes huge;
    Append(huge, "TEST");
    Append(huge, "big ");
    // In 32 bits this size plus the 8-byte header wraps round to 7, which would send a search back
    // into the same chunk.
    AppendLE(huge, 0xFFFFFFFF, 4);
    Append(huge, RiffChunk("data", {1, 2}));
    ASSERT_EQ(r.OpenFile(MemoryFileOf(huge)), 0);
    r.Seek(4, 0);
    EXPECT_EQ(r.FindChunk("data", -1), 0u);
    // No seek is needed here, since a search that finds nothing returns to its start.
    EXPECT_EQ(r.FindListInfoChunk(), 0u);
}

TEST(ChunkSearch, DsdiffChunksAndPropSnd) {
    Bytes body;
    Append(body, "TEST");
    Append(body, IffChunk64("FVER", {1, 5, 0, 0}));
    // Has the wrong type and an odd body: the search must pass it and its pad byte, 22 bytes, to
    // reach the right PROP.
    Append(body, IffChunk64("PROP", [] { Bytes b; Append(b, "XYZ "); b.resize(9); return b; }()));
    // The four FS bytes are 0x002B1100, which is 2822400.
    Append(body, IffChunk64("PROP", [] { Bytes b; Append(b, "SND "); Append(b, IffChunk64("FS  ", {0, 0x2B, 0x11, 0})); return b; }()));
    Append(body, IffChunk64("DSD ", Bytes(4, 0x96)));
    CTestFileRead r(true);
    ASSERT_EQ(r.OpenFile(MemoryFileOf(body)), 0);
    r.Seek(4, 0);
    // The whole PROP: 12 bytes of header, 4 of type and 16 for the FS chunk inside.
    EXPECT_EQ(r.FindPropSndChunk(), 4 + 16 + 12);
    EXPECT_EQ(r.Tell(), 4 + 16 + 22);
    r.Seek(4, 0);
    EXPECT_EQ(r.FindChunk64("DSD ", -1), 16);
    r.Seek(4, 0);
    EXPECT_EQ(r.FindChunk64("COMT", -1), 0);
    EXPECT_EQ(r.Tell(), 4);
}
