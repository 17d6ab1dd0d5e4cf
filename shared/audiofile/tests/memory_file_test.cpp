/*
 * Checks the in-memory files and the picture readers by giving them small byte arrays and
 * comparing positions, sizes and contents. Both memory files keep one position that each read or
 * write moves on, so the checks within a test depend on their order. The picture readers work on
 * files on disk and take an Open first, then a Load before the bytes can be compared.
 */
#include <shared/audiofile/CBinaryFile64.h>
#include <shared/audiofile/CImageFileRead.h>
#include <shared/audiofile/CMemoryFile.h>

#include <gtest/gtest.h>

#include <numeric>

#include "test_files.h"

using namespace testfiles;

TEST(MemoryFile, ReadWriteSeekWithinTheContent) {
    CMemoryFile m(64);
    m.Open(-1);
    Bytes data(100);
    std::iota(data.begin(), data.end(), 0);
    EXPECT_EQ(m.Write(data.data(), 100), 100u) << "grows past its first capacity";
    EXPECT_EQ(m.GetSize(), 100);
    m.Seek(90, 0);
    uint8_t buf[100];
    EXPECT_EQ(m.Read(buf, 100), 10u);
    EXPECT_EQ(buf[0], 90);
    EXPECT_EQ(m.Tell(), 100);
    // Origin 2 counts backwards from the end: 4 back from 100 gives 96. Seek returns the position
    // it settled on, held between 0 and the size.
    EXPECT_EQ(m.Seek(4, 2), 96);
    EXPECT_EQ(m.Seek(200, 0), 100);
    EXPECT_EQ(m.Seek(500, 2), 0) << "never before the start";
    EXPECT_EQ(m.Skip(-5), 0);
    m.Seek(98, 0);
    EXPECT_EQ(m.ReadUIntBE(4), 0x62630000u) << "missing bytes read as 0";
    // The seek to 120 stops at the end, 100, so the ten bytes written next bring the size to 110
    // with no gap.
    m.Seek(120, 0);
    m.Seek(0, 2);
    EXPECT_EQ(m.Write(data.data(), 10), 10u);
    EXPECT_EQ(m.GetSize(), 110);
    char date[11], time[9];
    EXPECT_FALSE(m.GetLastWriteTime(date, time));
    EXPECT_STREQ(date, "    -  -  ");

    const std::string path = TempPath("saved.bin");
    CBinaryFile64Base out(true);
    ASSERT_NE(out.Open(path.c_str()), -1);
    EXPECT_TRUE(m.SaveTo(&out));
    out.Close();
    EXPECT_EQ(ReadFile(path).size(), 110u);
    m.Open(-1);
    EXPECT_EQ(m.GetSize(), 0) << "reopening empties the file";
}

TEST(MemoryBlockFile, NeverGrowsTheCallersBlock) {
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CMemoryBlockFile f;
    EXPECT_FALSE(f.IsOpen());
    f.Open(block, 8);
    EXPECT_EQ(f.ReadUIntLE(2), 0x0201u);
    f.Seek(6, 0);
    // Only bytes 6 and 7 are left, so two of the four are stored and the count returned says so.
    EXPECT_EQ(f.Write("abcd", 4), 2u);
    EXPECT_EQ(block[7], 'b');
    EXPECT_EQ(f.GetSize(), 8);
    EXPECT_EQ(f.Seek(3, 2), 5);
    EXPECT_EQ(f.Skip(100), 8);
}

TEST(PictureReaders, AcceptBySignatureOnly) {
    struct Case { const char* name; Bytes bytes; bool jpeg; bool png; };
    const std::vector<Case> cases = {
        {"jfif", FakeJpeg(), true, false},
        {"exif", {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 0, 0, 0, 0, 1}, true, false},
        {"jpeg DB", {0xFF, 0xD8, 0xFF, 0xDB, 0, 0, 0, 0, 0, 0, 1}, false, false},
        {"jpeg shorter than 10", {0xFF, 0xD8, 0xFF, 0xE0, 0}, false, false},
        {"png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, false, true},
        {"png cut", {0x89, 'P', 'N'}, false, false},
        {"gif", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("picture.bin");
        WriteFile(path, c.bytes);
        CJpegFileRead jpeg;
        CPngFileRead png;
        EXPECT_EQ(jpeg.Open(path.c_str()), c.jpeg ? 0 : 2);
        EXPECT_EQ(png.Open(path.c_str()), c.png ? 0 : 2);
        // When neither signature fits, this binds to the PNG reader but goes unused, as the other
        // branch asks the JPEG reader directly.
        CStandardImageFileReadBase& ok = c.jpeg ? static_cast<CStandardImageFileReadBase&>(jpeg) : png;
        if (c.jpeg || c.png) {
            EXPECT_EQ(ok.GetSize(), c.bytes.size());
            ASSERT_EQ(ok.Load(), c.bytes.size());
            EXPECT_EQ(Bytes(ok.GetData(), ok.GetData() + c.bytes.size()), c.bytes);
        } else {
            EXPECT_EQ(jpeg.GetSize(), 0u);
            EXPECT_EQ(jpeg.Load(), 0u);
        }
    }
    CJpegFileRead reused;
    WriteFile(TempPath("a.jpg"), FakeJpeg(100));
    WriteFile(TempPath("b.jpg"), FakeJpeg(30));
    ASSERT_EQ(reused.Open(TempPath("a.jpg").c_str()), 0);
    // The load makes the reader hold data of the first file, so the second open has something to
    // replace.
    reused.Load();
    ASSERT_EQ(reused.Open(TempPath("b.jpg").c_str()), 0);
    EXPECT_EQ(reused.GetSize(), 30u) << "a second open releases the first file";
    // A failed open drops the previous file as well: the size goes from 30 to 0.
    EXPECT_EQ(reused.Open(TempPath("nothing.jpg").c_str()), 2);
    EXPECT_EQ(reused.GetSize(), 0u);
}
