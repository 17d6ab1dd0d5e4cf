/*
 * Writes DSD channels to DSF files with CDsfFileWrite, then checks the result both as raw bytes at
 * fixed header offsets and by reading it back with CDsfFileRead. Stored audio begins at byte 92
 * and comes in groups, with one 4096-byte block for each channel in turn, so most expected sizes
 * and offsets follow from 92 plus whole groups. Other tests overwrite header fields of a good
 * file, build a tiny file by hand, or let a child process die or hit a size limit while writing,
 * and then check what the reader makes of the remains.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/DsdFileBuild.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dsd_test_util.h"

using namespace testfiles;
using namespace dsdtest;

namespace {
// Nothing here checks at + n against the size of b, so the buffer must already be long enough for
// the field.
uint64_t LE(const Bytes& b, size_t at, int n) { return audiofile::BytesToUIntLE(b.data() + at, n); }

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and cannot
// be used in a function that returns a string. After a failure the path is still returned, and the
// caller's own Open or size check then fails too.
std::string WriteDsf(const std::string& name, Channels& data, uint32_t rate = 2822400) {
    const std::string path = TempPath(name);
    CDsfFileWrite w;
    EXPECT_EQ(w.Create(path.c_str(), rate, 1, static_cast<uint32_t>(data.size()), 0), 0);
    WriteInPieces(w, data, 3000);
    EXPECT_EQ(w.Close(), 0);
    return path;
}

}  // namespace

TEST(DsfWrite, BlocksPaddingAndHeader) {
    // 5000 bytes fill one block of 4096 and put 904 bytes in a second, so the file holds two whole
    // blocks, 8192 bytes, after the header.
    Channels data = RandomChannels(1, 5000, 11);
    // A byte with only its last sample set shows the bit order: memory keeps the first sample in
    // the top bit, the file in the lowest, so 0x01 must be stored as 0x80.
    data[0][0] = 0x01;
    const std::string path = WriteDsf("mono.dsf", data);
    const Bytes f = ReadFile(path);
    // 92 is the sum of the three chunk parts before the audio: 28 bytes, 52 bytes and the 12-byte
    // head of the data chunk.
    ASSERT_EQ(f.size(), 92u + 8192);
    EXPECT_EQ(LE(f, 4, 8), 28u);
    EXPECT_EQ(LE(f, 12, 8), f.size());
    EXPECT_EQ(LE(f, 20, 8), 0u) << "no tag without metadata";
    EXPECT_EQ(LE(f, 32, 8), 52u);
    EXPECT_EQ(LE(f, 40, 4), 1u);
    EXPECT_EQ(LE(f, 48, 4), 1u) << "channel type of mono";
    EXPECT_EQ(LE(f, 52, 4), 1u);
    EXPECT_EQ(LE(f, 56, 4), 2822400u);
    EXPECT_EQ(LE(f, 60, 4), 1u);
    // The sample count is per channel and leaves the padding out: 5000 * 8 = 40000, not 8192 * 8.
    EXPECT_EQ(LE(f, 64, 8), 40000u);
    EXPECT_EQ(LE(f, 72, 4), 4096u);
    // The data chunk's size includes its own 12-byte head and the padding.
    EXPECT_EQ(LE(f, 84, 8), 12u + 8192);
    EXPECT_EQ(f[92], 0x80) << "least significant bit first in the file";
    // Byte 4999 is the last one of sound: 4999 - 4096 = 903 in the second block. Everything from
    // 904 on is padding.
    EXPECT_EQ(f[92 + 4096 + 903], audiofile::ReverseBits(data[0][4999]));
    EXPECT_EQ(f[92 + 4096 + 904], 0);
    EXPECT_EQ(f.back(), 0);

    // The channel type is not simply the channel count: five channels give 6, six give 7, and
    // eight give 0. No audio is written, so this also shows that Close succeeds on an empty file.
    for (auto [channels, type] : {std::pair{5u, 6u}, {6u, 7u}, {8u, 0u}, {3u, 3u}}) {
        CDsfFileWrite w;
        ASSERT_EQ(w.Create(TempPath("types.dsf").c_str(), 2822400, 1, channels, 0), 0);
        EXPECT_EQ(w.Close(), 0);
        EXPECT_EQ(LE(ReadFile(TempPath("types.dsf")), 48, 4), type) << channels;
    }
}

// The write buffer is not zeroed: the padding of a partial last group must
// be zeros written at Close, not whatever an earlier group left in the
// buffer. More than a whole buffer of groups goes first, so the last group is
// filled over bytes of an earlier one; each channel's block is checked.
TEST(DsfWrite, PartialLastGroupIsPaddedWithZerosOverOldBufferBytes) {
    for (uint16_t channels : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
        // The tails cover both extremes of padding: 1 leaves 4095 bytes to pad in each block, 4095
        // leaves a single one.
        for (uint32_t tail : {1u, 904u, 4095u}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << tail << " bytes in the last block");
            const uint32_t group = uint32_t{channels} * CDsfFileWrite::kBlock;
            // The division gives the groups that fit in the buffer and the extra one makes sure
            // the buffer has been flushed and refilled before the tail arrives.
            const uint32_t groups = audiofile::DsdIoBufferBytes(group) / group + 1;
            Channels data = RandomChannels(channels, size_t{groups} * CDsfFileWrite::kBlock + tail, 20 + tail);
            const Channels written = data;
            const std::string path = TempPath("padding.dsf");
            CDsfFileWrite w;
            ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, channels, 0), 0);
            WriteInPieces(w, data, 3000);
            ASSERT_EQ(w.Close(), 0);
            const Bytes f = ReadFile(path);
            ASSERT_EQ(f.size(), 92u + size_t{groups + 1} * group);
            EXPECT_EQ(LE(f, 64, 8), (uint64_t{groups} * CDsfFileWrite::kBlock + tail) * 8) << "samples per channel";
            // Skips the header and all full groups, which leaves the offset of the padded last
            // group.
            const size_t last = 92 + size_t{groups} * group;
            for (uint16_t c = 0; c < channels; ++c) {
                // Inside a group the channels follow each other block by block, so channel 2 of
                // three starts 8192 bytes into the group.
                const size_t block = last + size_t{c} * CDsfFileWrite::kBlock;
                EXPECT_EQ(f[block + tail - 1], audiofile::ReverseBits(written[c].back())) << "channel " << c;
                size_t nonZero = 0;
                // Counting first gives one failure for a channel instead of up to 4095 separate
                // ones.
                for (size_t i = block + tail; i < block + CDsfFileWrite::kBlock; ++i) nonZero += f[i] != 0;
                EXPECT_EQ(nonZero, 0u) << "padding bytes not zero in channel " << c;
            }
            CDsfFileRead r;
            ASSERT_EQ(r.Open(path.c_str()), 0);
            EXPECT_EQ(ReadAll(r, 5000), written);
        }
    }
}

namespace {
// The sound's bytes per channel that ffprobe's DSF packets hold: the header's
// sample count trims the last packet, leaving out a last byte that the count
// fills only in part.
int64_t FfprobeSoundBytes(const std::string& path) {
    // Asks for the packet durations as bare numbers, one to a line, and adds them up. The path
    // goes to the command between single quotes, so it must not contain one itself.
    std::istringstream out(RunCapture("ffprobe -v error -select_streams a:0 -show_entries packet=duration "
                                      "-of csv=p=0 '" + path + "'"));
    int64_t sum = 0;
    // Empty lines are skipped because std::stoll throws on a string without a number.
    for (std::string line; std::getline(out, line);)
        if (!line.empty()) sum += std::stoll(line);
    return sum;
}
}  // namespace

// A song that ends inside a byte reaches the writer as that byte with the
// song's own bit count: the header counts the samples to the bit, the byte's
// bits past the count are stored as zeros (as the last block is padded), and
// nothing more is taken. Wherever the byte falls: inside a block, as a
// block's last byte, as the byte that fills the write buffer, or written
// through as a recording writes.
TEST(DsfWrite, ASoundEndingInsideAByteIsCountedToTheSample) {
    struct Case {
        const char* name;
        uint16_t channels;
        size_t bytes;  // per channel, the last one partly sound
        uint32_t lastBits;
        bool through;
    };
    constexpr uint32_t kBlock = CDsfFileWrite::kBlock;
    // Counts the two-channel groups that fit in the write buffer. The case that uses it must keep
    // two channels, or its last byte would no longer be the one that fills the buffer.
    const size_t bufferGroups = audiofile::DsdIoBufferBytes(2 * kBlock) / (2 * kBlock);
    const Case cases[] = {
        {"inside a block", 2, 6251, 3, false},
        {"a block's last byte", 1, kBlock, 5, false},
        {"the byte that fills the write buffer", 2, bufferGroups * kBlock, 7, false},
        {"written through", 2, 3 * kBlock + 10, 1, true},
    };
    // ffprobe is an extra witness: without it the test still runs all its other checks.
    const bool probe = HaveTool("ffprobe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Channels data = RandomChannels(c.channels, c.bytes, 30 + c.lastBits);
        const size_t last = c.bytes - 1;
        // For 6251 bytes with 3 bits in the last one, this is 6250 * 8 + 3 = 50003 samples.
        const uint64_t samples = uint64_t{last} * 8 + c.lastBits;
        const std::string path = TempPath("inside.dsf");
        CDsfFileWrite w;
        ASSERT_EQ(w.Create(path.c_str(), 2822400, 1, c.channels, 0), 0);
        w.SetWriteThrough(c.through);
        constexpr size_t kPiece = 3000;
        for (size_t at = 0; at < c.bytes; at += kPiece) {
            const size_t n = std::min(kPiece, c.bytes - at);
            // Only the piece that reaches the end carries a partial byte. With 6251 bytes the last
            // piece starts at 6000 and has 251 bytes, so it is passed as 250 * 8 + 3 = 2003 bits.
            const auto bits = static_cast<uint32_t>(at + n == c.bytes ? (n - 1) * 8 + c.lastBits : n * 8);
            auto p = Pointers(data, at);
            ASSERT_EQ(w.WriteDsd(p.data(), bits), bits);
        }
        EXPECT_EQ(w.GetWrittenLength(), static_cast<int64_t>(samples));
        auto more = Pointers(data);
        EXPECT_EQ(w.WriteDsd(more.data(), 8), 0u) << "nothing follows the sound's end";
        ASSERT_EQ(w.Close(), 0);

        const Bytes f = ReadFile(path);
        const size_t group = size_t{c.channels} * kBlock;
        // Rounds the bytes per channel up to whole blocks: 6251 needs two, so the stereo file is
        // 92 + 2 * 8192 = 16476 bytes long.
        ASSERT_EQ(f.size(), 92 + (c.bytes + kBlock - 1) / kBlock * group);
        EXPECT_EQ(LE(f, 64, 8), samples) << "samples per channel";
        for (uint16_t ch = 0; ch < c.channels; ++ch) {
            // Finds the partial byte from its group, its channel's block and its place there. For
            // byte 6250 of the second channel that is 92 + 8192 + 4096 + 2154 = 14534.
            const size_t at = 92 + last / kBlock * group + size_t{ch} * kBlock + last % kBlock;
            // After the reversal the earliest samples sit in the low bits, so the mask keeps the
            // song's own bits: 3 bits give the mask 7. The rest must be zero even though the
            // random input byte may have had them set.
            EXPECT_EQ(f[at], audiofile::ReverseBits(data[ch][last]) & ((1u << c.lastBits) - 1)) << "channel " << ch;
        }
        // Readers deliver whole bytes: the sound before the last byte.
        CDsfFileRead r;
        ASSERT_EQ(r.Open(path.c_str()), 0);
        EXPECT_EQ(r.GetLength(), static_cast<int64_t>(last * 8));
        const Channels back = ReadAll(r, 5000);
        // The comparison runs over the bytes read back, since the source holds one byte more than
        // the reader delivers.
        for (uint16_t ch = 0; ch < c.channels; ++ch)
            EXPECT_TRUE(std::equal(back[ch].begin(), back[ch].end(), data[ch].begin())) << "channel " << ch;
        if (probe) {
            EXPECT_EQ(FfprobeSoundBytes(path), static_cast<int64_t>(last));
        }
    }
}

TEST(DsfRead, PartialLastGroupAndRanges) {
    Channels one = RandomChannels(2, 4096, 12);  // 32768 samples: exactly one group
    CDsfFileRead r;
    ASSERT_EQ(r.Open(WriteDsf("one.dsf", one).c_str()), 0);
    // GetEndBytes is the number of bytes per channel in a partial last group and GetDataEnd the
    // file offset where the full groups stop. An exactly full group therefore gives 0 and 92 +
    // 8192.
    EXPECT_EQ(r.GetEndBytes(), 0);
    EXPECT_EQ(r.GetDataEnd(), 92 + 8192);
    EXPECT_EQ(r.GetLength(), 32768);

    Channels two = RandomChannels(2, 5000, 13);  // 40000 samples
    // The same reader opens another file without being closed first, so nothing of the first
    // file's range or position may remain. Here 5000 = 4096 + 904, and the data end stays after
    // the first group.
    ASSERT_EQ(r.Open(WriteDsf("two.dsf", two).c_str()), 0);
    EXPECT_EQ(r.GetDataEnd(), 92 + 8192);
    EXPECT_EQ(r.GetEndBytes(), 904);
    EXPECT_EQ(r.GetLength(), 40000);
    Channels back = ReadAll(r, 777);
    EXPECT_EQ(back, two);
    EXPECT_EQ(r.GetPosition(), r.GetLength()) << "never past the end after a partial group";

    Channels mono = RandomChannels(1, 5000, 14);
    ASSERT_EQ(r.Open(WriteDsf("range.dsf", mono).c_str()), 0);
    // Ranges are given in samples: 10000 to 20000 is byte 1250 up to byte 2500 of the channel.
    r.SetRange(10000, 20000);
    EXPECT_EQ(r.GetLength(), 10000);
    EXPECT_EQ(r.GetRangeStart(), 10000);
    Channels part = ReadAll(r, 300);
    EXPECT_TRUE(std::equal(part[0].begin(), part[0].end(), mono[0].begin() + 1250));
    // Positions count from the start of the range, so 800 samples are 100 bytes past byte 1250,
    // which is byte 1350 of the source.
    EXPECT_EQ(r.SetPosition(800), 800);
    uint8_t b = 0;
    uint8_t* p[1] = {&b};
    r.ReadDsd(p, 8, 0);
    EXPECT_EQ(b, mono[0][1350]);
    r.SetRange(0, 40000);
    // One byte is left before the end but 32 samples are asked for. The read reports 8 samples and
    // fills the buffer beyond them with 0x96, the DSD silence pattern, instead of leaving it as it
    // was.
    r.SetPosition(39992);
    uint8_t tail[4];
    uint8_t* t[1] = {tail};
    EXPECT_EQ(r.ReadDsd(t, 32, 0), 8u);
    EXPECT_EQ(tail[0], mono[0][4999]);
    EXPECT_EQ(tail[1], 0x96);
}

// The reader follows the file position itself from group to group; a seek
// back into an earlier group and a range change must start it afresh.
TEST(DsfRead, GroupAfterGroupThenSeekBackAndNarrowTheRange) {
    Channels data = RandomChannels(2, 3 * 4096 + 1500, 16);
    CDsfFileRead r;
    ASSERT_EQ(r.Open(WriteDsf("groups.dsf", data).c_str()), 0);
    EXPECT_EQ(ReadAll(r, 1000), data);
    EXPECT_EQ(r.GetPosition(), r.GetLength());
    // Reads that stop inside the third group, then a step back into the first.
    auto readAt = [&](int64_t byte, size_t bytes) {
        EXPECT_EQ(r.SetPosition(8 * byte), 8 * byte);
        Channels got(2, std::vector<uint8_t>(bytes));
        auto p = Pointers(got);
        EXPECT_EQ(r.ReadDsd(p.data(), static_cast<uint32_t>(bytes * 8), 0), bytes * 8);
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE(std::equal(got[c].begin(), got[c].end(), data[c].begin() + byte)) << byte << " channel " << c;
    };
    // Groups begin at bytes 0, 4096, 8192 and 12288 of a channel. The first read stops at 9000 in
    // the third group, the second goes back and crosses from the first into the second, and the
    // last runs from 7000 to 13000 into the partial fourth.
    readAt(0, 9000);
    readAt(1000, 5000);
    readAt(7000, 6000);
    r.SetRange(8 * 4096, 8 * 8192);   // exactly the second group
    Channels second = ReadAll(r, 3000);
    for (int c = 0; c < 2; ++c) EXPECT_TRUE(std::equal(second[c].begin(), second[c].end(), data[c].begin() + 4096));
    // The position is relative to the range, so it ends at the range's length and not at sample 8
    // * 8192.
    EXPECT_EQ(r.GetPosition(), 8 * 4096);
}

TEST(DsfRead, RefusalsAndImpossibleSizes) {
    Channels data = RandomChannels(2, 5000, 15);
    const Bytes base = ReadFile(WriteDsf("base.dsf", data));
    // The bytes replace those of a good file from offset at; result is what Open must return and
    // length what GetLength must give afterwards, which is 0 for a refused file.
    struct Case { const char* name; size_t at; Bytes bytes; int result; int64_t length; };
    // A wrong format field is refused with 4, but a wrong size is accepted and limited. The length
    // is the smaller of the header's count and what the data holds: a huge data size leaves 40000
    // samples, a huge sample count gives two groups, 2 * 4096 * 8 = 65536.
    const std::vector<Case> cases = {
        {"bits per sample 8", 60, {8, 0, 0, 0}, 4, 0},
        {"block size 2048", 72, {0, 8, 0, 0}, 4, 0},
        {"format id 1", 44, {1, 0, 0, 0}, 4, 0},
        {"no channels", 52, {0, 0, 0, 0}, 4, 0},
        {"channel count huge", 52, {0xFF, 0xFF, 0xFF, 0x7F}, 4, 0},
        {"not DSD", 0, {'D', 'S', 'F', ' '}, 4, 0},
        {"data size below one group", 84, {12, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"data size huge", 84, {0, 0, 0, 0, 0, 0, 0, 0x7F}, 0, 40000},
        {"sample count huge", 64, {0, 0, 0, 0, 0, 0, 0, 0x7F}, 0, 65536},  // the data chunk holds two groups
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = base;
        std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + static_cast<long>(c.at));
        const std::string path = TempPath("damaged.dsf");
        testfiles::WriteFile(path, f);
        CDsfFileRead r;
        EXPECT_EQ(r.Open(path.c_str()), c.result);
        EXPECT_EQ(r.GetLength(), c.length);
        // Checks only that reading from an accepted damaged file comes back. 128 samples need 16
        // bytes for each channel, and two pointers are enough because no accepted case changes the
        // channel count.
        if (c.result == 0) {
            uint8_t a[16], b[16];
            uint8_t* p[2] = {a, b};
            r.SetPosition(0);
            r.ReadDsd(p, 128, 0);
        }
    }
    // The build passed to the constructor narrows what is accepted: this reader refuses six
    // channels, while the default one reads them in the round trip below.
    CDsfFileRead lx(DsdFileBuild::Lumivex);
    Channels six = RandomChannels(6, 100, 16);
    EXPECT_EQ(lx.Open(WriteDsf("six.dsf", six).c_str()), 4);
}

TEST(DsfRoundTrip, TagsPictureAndBitExactData) {
    const std::string cover = TempPath("cover.png");
    // Only the eight-byte PNG signature is real; the rest is filler up to 300 bytes, as the
    // picture is compared byte for byte and not decoded.
    Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    png.resize(300, 7);
    testfiles::WriteFile(cover, png);
    const std::string path = TempPath("tagged.dsf");
    Channels data = RandomChannels(2, 10000, 17);
    {
        CDsfFileWrite w;
        ASSERT_EQ(w.Create(path.c_str(), 5644800, 1, 2, 0), 0);
        WriteInPieces(w, data, 4096);
        // Metadata is set after the audio but before Close, which writes the tag behind the last
        // group.
        w.GetMetadata()->SetField(MetadataTag::kTitle, u"DSF \u00e9t\u00e9", false);
        w.GetMetadata()->SetField(MetadataTag::kDate, u"2020-01-02", false);
        w.GetMetadata()->SetFieldMultiByte(MetadataTag::kPictureSource, cover, false);
        ASSERT_EQ(w.Close(), 0);
    }
    const Bytes f = ReadFile(path);
    const uint64_t pointer = LE(f, 20, 8);
    // 10000 bytes per channel take three blocks, so the tag starts after the header and 3 * 8192
    // bytes of padded audio.
    EXPECT_EQ(pointer, 92u + 3 * 8192);
    EXPECT_EQ(std::string(f.begin() + static_cast<long>(pointer), f.begin() + static_cast<long>(pointer) + 3), "ID3");
    CDsfFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kTitle), u"DSF \u00e9t\u00e9");
    EXPECT_EQ(r.GetMetadata()->GetField(MetadataTag::kDate), u"2020-01-02");
    EXPECT_EQ(r.GetAttachedPictureSize(), 300u);
    Bytes pic(300);
    EXPECT_EQ(r.ReadAttachedPicture(pic.data(), 300), 300u);
    EXPECT_EQ(pic, png);
    EXPECT_EQ(ReadAll(r, 5000), data);

    for (uint32_t rate : {2822400u, 5644800u, 11289600u}) {
        for (uint16_t channels : {uint16_t{1}, uint16_t{2}, uint16_t{6}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " ch");
            // A twentieth of a second plus three bytes, which ends in a partial group at each
            // rate: 2822400 gives 17643 bytes, four blocks and 1259 bytes more.
            Channels d = RandomChannels(channels, rate / 8 / 20 + 3, rate + channels);
            const std::string p = WriteDsf("rt.dsf", d, rate);
            CDsfFileRead rr;
            ASSERT_EQ(rr.Open(p.c_str()), 0);
            EXPECT_EQ(rr.GetLength(), static_cast<int64_t>(d[0].size() * 8));
            EXPECT_EQ(ReadAll(rr, 4099), d);
        }
    }
}

TEST(DsfRecovery, KilledBeforeTheFirstHeaderRefresh) {
    const std::string path = TempPath("early.dsf");
    CDsfFileWrite w;
    // Well under a second, in one write.
    ASSERT_TRUE(KilledWhileWriting(w, path, 2822400, RandomChannels(2, 3 * 4096, 20), 3 * 4096));
    // The field at 12 is the total file size, which stays zero until the header is first
    // refreshed. The reader must then take the length from the file itself.
    EXPECT_EQ(LE(ReadFile(path), 12, 8), 0u) << "the provisional header";
    CDsfFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_TRUE(r.WasRecovered());
    EXPECT_EQ(r.GetLength(), 3 * 4096 * 8);
    Channels back = ReadAll(r, 5000);
    // The same seed gives the same channels again, so the data lost with the killed writer need
    // not be kept.
    EXPECT_EQ(back, RandomChannels(2, 3 * 4096, 20));
}

TEST(DsfRecovery, KilledWriterAndFullDisk) {
    const std::string path = TempPath("killed.dsf");
    const uint32_t rate = 2822400;
    // Five seconds of sound, 1764000 bytes per channel, long enough for the header to be refreshed
    // several times.
    const size_t perChannel = rate / 8 * 5;
    CDsfFileWrite w;
    ASSERT_TRUE(KilledWhileWriting(w, path, rate, RandomChannels(2, perChannel, 18), 10000));
    const Bytes f = ReadFile(path);
    // The header may lag the sound by about a second and one group of 4096 * 8 = 32768 samples,
    // but no more.
    EXPECT_GE(LE(f, 64, 8), uint64_t{rate} * 4 - 32768) << "the header was kept current while recording";
    CDsfFileRead r;
    ASSERT_EQ(r.Open(path.c_str()), 0);
    EXPECT_TRUE(r.WasRecovered());
    // The integer division drops a group that was cut off, so only whole groups on disk count.
    EXPECT_EQ(r.GetLength(), static_cast<int64_t>((f.size() - 92) / 8192 * 4096 * 8));
    Channels expect = RandomChannels(2, perChannel, 18);
    Channels back = ReadAll(r, 65536);
    for (int c = 0; c < 2; ++c) EXPECT_TRUE(std::equal(back[c].begin(), back[c].end(), expect[c].begin()));

    const std::string limited = TempPath("limited.dsf");
    // The size limit is set in a child so that it cannot affect the files of the test process.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // By default this signal ends the process when a file passes its limit. Ignored, the write
        // fails with an error instead, which is what the writer has to report.
        signal(SIGXFSZ, SIG_IGN);
        // 50000 bytes hold the header and six groups, 92 + 6 * 8192 = 49244, but not a seventh.
        const rlimit limit{50000, 50000};
        setrlimit(RLIMIT_FSIZE, &limit);
        CDsfFileWrite w;
        if (w.Create(limited.c_str(), rate, 1, 2, 0) != 0) _exit(2);
        w.SetWriteThrough(true);  // a recording that fills the disk
        Channels data = RandomChannels(2, 8192, 19);
        bool refused = false;
        // Each write adds two groups, so the fourth already passes the limit; the count of ten
        // only stops the loop if no write is ever refused.
        for (int i = 0; i < 10 && !refused; ++i) {
            auto p = Pointers(data);
            refused = w.WriteDsd(p.data(), 8192 * 8) == 0;
        }
        // Success needs both a refused write and a failing Close. _exit ends the child without
        // running the test program's own exit work a second time.
        _exit(refused && w.Close() != 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported";
    const Bytes g = ReadFile(limited);
    // The chunk size less its 12-byte head is the audio, and with the 92 bytes before it this must
    // give the file's real size.
    EXPECT_EQ(LE(g, 84, 8) - 12 + 92, g.size()) << "the header counts only whole groups on disk";
    CDsfFileRead rl;
    ASSERT_EQ(rl.Open(limited.c_str()), 0);
    EXPECT_EQ(rl.GetLength(), static_cast<int64_t>((g.size() - 92) / 8192 * 4096 * 8));
}

TEST(DsfRead, HugeCountsInATinyFileStayWithinTheFile) {
    // 115 bytes whose sample count and data size sit at the top of the range:
    // checking them against the file once formed a product past int64.
    for (uint32_t channels : {1u, 2u, 5u, 6u}) {
        SCOPED_TRACE(channels);
        Bytes f;
        Append(f, "DSD ");
        AppendLE(f, 28, 8);
        AppendLE(f, 0x4000000000000000ull, 8);  // total file size
        AppendLE(f, 0xB6188255ull, 8);          // metadata pointer past the end
        Append(f, "fmt ");
        AppendLE(f, 52, 8);
        // The six values are version, format id, channel type, channel count, rate and bits per
        // sample. The type stays 2 for every count, which the reader accepts.
        for (uint64_t v : std::initializer_list<uint64_t>{1, 0, 2, channels, 2822400, 1}) AppendLE(f, v, 4);
        // Read as a signed 64-bit number this is -12, and the data size below is -1, so neither
        // can be trusted to be a positive length.
        AppendLE(f, 0xFFFFFFFFFFFFFFF4ull, 8);  // sample count
        AppendLE(f, 4096, 4);
        AppendLE(f, 0, 4);
        Append(f, "data");
        AppendLE(f, 0xFFFFFFFFFFFFFFFFull, 8);
        // 23 bytes of audio bring the file to 92 + 23 = 115, far less than one 4096-byte block.
        for (int i = 0; i < 23; ++i) f.push_back(static_cast<uint8_t>(i * 37));
        ASSERT_EQ(f.size(), 115u);
        const std::string path = TempPath("tiny.dsf");
        WriteFile(path, f);
        CDsfFileRead r;
        ASSERT_EQ(r.Open(path.c_str()), 0);
        EXPECT_EQ(r.GetLength(), 0) << "not one whole group in the file";
        Channels out(channels, std::vector<uint8_t>(8, 0));
        auto p = Pointers(out);
        EXPECT_EQ(r.ReadDsd(p.data(), 64, 0), 0u);
        // The buffer began as zeros, so 0x96 in its last byte shows that a read of no samples
        // still fills it with silence.
        EXPECT_EQ(out[0][7], 0x96);
    }
}
