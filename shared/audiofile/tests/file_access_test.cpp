#include <shared/audiofile/CAiffFile.h>
#include <shared/audiofile/CBinaryFile64.h>
#include <shared/audiofile/CBinaryFileWriteBuffer.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CID3v2Read.h>
#include <shared/audiofile/CWavFile.h>
#include <shared/audiofile/CWsdFile.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_files.h"

using namespace testfiles;

TEST(BinaryFile64, OpenFailureLeavesObjectClosed) {
    CBinaryFile64Base f(false);
    EXPECT_EQ(f.Open(TempPath("missing.bin").c_str()), -1);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.GetPath(), "");
    EXPECT_EQ(f.Read(nullptr, 0), 0u);
    EXPECT_EQ(f.Seek(0, 0), -1);
    EXPECT_EQ(f.Open("/tmp"), -1) << "a folder is not a file";
    CBinaryFile64Base::Factory factory(TempPath("missing.bin"));
    EXPECT_EQ(factory.Create(), nullptr);
}

// Nothing ever opens the other end of the pipe: an open that waits for one
// never returns, so the opens run in a child that an alarm ends.
TEST(BinaryFile64, NamedPipeIsRefusedWithoutBlocking) {
    const std::string fifo = TempPath("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        const char* path = fifo.c_str();
        using Reader = std::function<CAudioFileReadBase*()>;
        int accepted = 0;
        for (const Reader& make : {Reader([] { return new CWavFileRead(); }), Reader([] { return new CBwfFileRead(); }),
                                   Reader([] { return new CAiffFileRead(); }), Reader([] { return new CDsfFileRead(); }),
                                   Reader([] { return new CDsdiffFileRead(4096); }),
                                   Reader([] { return new CWsdFileRead(); })}) {
            std::unique_ptr<CAudioFileReadBase> r(make());
            if (r->Open(path) != audiofile::kFileCannotOpen) ++accepted;
        }
        if (std::unique_ptr<CAudioFileReadBase>(CimaroFileUtil::CreateAudioFileReadObject(path))) ++accepted;
        if (std::unique_ptr<CID3v2Read>(CimaroFileUtil::CreateID3v2ReadObject(path, 0))) ++accepted;
        CBinaryFile64Base writer(true);
        if (writer.Open(path) != -1) ++accepted;
        _exit(accepted);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "an open blocked on the pipe";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "opens that took the pipe";
}

TEST(BinaryFile64, WritableTruncatesAndWritesBothByteOrders) {
    const std::string path = TempPath("orders.bin");
    WriteFile(path, Bytes(100, 0xAA));
    {
        CBinaryFile64Base w(true);
        ASSERT_NE(w.Open(path.c_str()), -1);
        EXPECT_EQ(w.GetSize(), 0) << "opening for writing truncates";
        EXPECT_EQ(w.WriteUIntBE(0x0102, 4), 4u);
        EXPECT_EQ(w.WriteUIntLE(0x0102, 3), 3u);
        EXPECT_EQ(w.Close(), 0);
        EXPECT_EQ(w.GetPath(), "");
    }
    EXPECT_EQ(ReadFile(path), (Bytes{0, 0, 1, 2, 2, 1, 0}));
    CBinaryFile64Base r(false);
    ASSERT_NE(r.Open(path.c_str()), -1);
    EXPECT_EQ(r.ReadUIntBE(3), 0x000001u);
    r.Seek(2, 0);
    EXPECT_EQ(r.ReadUIntLE(3), 0x020201u);
    EXPECT_EQ(r.Write("x", 1), 0u) << "read-only objects cannot write";
}

TEST(BinaryFile64, SkipAndRangesStayInsideTheFile) {
    const std::string path = TempPath("skip.bin");
    WriteFile(path, Bytes(50, 1));
    CBinaryFile64Base f(false);
    ASSERT_NE(f.Open(path.c_str()), -1);
    f.Seek(10, 0);
    EXPECT_EQ(f.Skip(-20), 0);
    EXPECT_EQ(f.Skip(1000), 50);
    EXPECT_EQ(f.GetSize(), 50) << "skipping never extends a file";
    EXPECT_EQ(f.SeekToEnd(), 50);
    EXPECT_EQ(f.Tell(), 50);
    EXPECT_EQ(f.GetRangeEnd(10, -1), 50);
    EXPECT_EQ(f.GetRangeEnd(10, 20), 30);
    EXPECT_EQ(f.GetRangeEnd(10, 200), 50);
    uint8_t buf[8];
    EXPECT_EQ(f.Read(buf, 8), 0u) << "at the end";
}

TEST(BinaryFile64, LastWriteTimeInLocalTimeOrPlaceholders) {
    const std::string path = TempPath("dated.bin");
    WriteFile(path, Bytes(4, 0));
    const time_t when = 1463370245;  // a fixed moment; compared in local time
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    struct tm local{};
    localtime_r(&when, &local);
    char wantDate[32], wantTime[32];
    strftime(wantDate, sizeof wantDate, "%Y-%m-%d", &local);
    strftime(wantTime, sizeof wantTime, "%H:%M:%S", &local);

    CBinaryFile64Base f(false);
    ASSERT_NE(f.Open(path.c_str()), -1);
    char date[11], time[9];
    ASSERT_TRUE(f.GetLastWriteTime(date, time));
    EXPECT_STREQ(date, wantDate);
    EXPECT_STREQ(time, wantTime);
    std::remove(path.c_str());
    EXPECT_FALSE(f.GetLastWriteTime(date, time));
    EXPECT_STREQ(date, "    -  -  ");
    EXPECT_STREQ(time, "  :  :  ");
}

TEST(BinaryFileWriteBuffer, CursorPatchesInPlace) {
    CBinaryFileWriteBuffer le;
    le.AppendUInt(0x0807060504030201ull, 8);
    le.SetCursor(4);
    le.AppendUInt(0xAABBCCDD, 4);
    EXPECT_EQ(le.GetLength(), 8u);
    EXPECT_EQ(le.GetBytes(), (Bytes{1, 2, 3, 4, 0xDD, 0xCC, 0xBB, 0xAA}));
    le.SetCursor(10);  // writing past the end grows with zeros
    le.AppendBytes("z", 1);
    EXPECT_EQ(le.GetBytes(), (Bytes{1, 2, 3, 4, 0xDD, 0xCC, 0xBB, 0xAA, 0, 0, 'z'}));
    CBinaryFileWriteBufferBE be;
    be.AppendUInt(0x0102, 4);
    EXPECT_EQ(be.GetBytes(), (Bytes{0, 0, 1, 2}));
    be.Begin();
    EXPECT_EQ(be.GetLength(), 0u);
}
