/*
 * Checks the file layer below the audio readers: opening and refusing paths, moving about, byte
 * order, file times and a growable write buffer. The largest part runs lists of steps on a
 * buffered CBinaryFile64Base and on a plain descriptor side by side, and compares results,
 * position and bytes after each step, with other descriptors changing the files in between. Tests
 * that might block run in a child process, which reports through its exit status.
 */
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

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <random>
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
    // On POSIX systems a folder can be opened read-only without an error, so a plain open would
    // not refuse it and the class has to tell the two apart.
    EXPECT_EQ(f.Open("/tmp"), -1) << "a folder is not a file";
    CBinaryFile64Base::Factory factory(TempPath("missing.bin"));
    // The factory reports a failed open as a null pointer, so callers must test it before use.
    EXPECT_EQ(factory.Create(), nullptr);
}

// Nothing ever opens the other end of the pipe: an open that waits for one
// never returns, so the opens run in a child that an alarm ends.
TEST(BinaryFile64, NamedPipeIsRefusedWithoutBlocking) {
    const std::string fifo = TempPath("pipe.wav");
    // mkfifo fails when the name already exists.
    std::filesystem::remove(fifo);  // an earlier run's in this process
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An unhandled alarm kills the child, so a blocked open shows up in the parent as a child
        // that did not exit normally, instead of hanging the test run.
        alarm(20);
        const char* path = fifo.c_str();
        using Reader = std::function<CAudioFileReadBase*()>;
        int accepted = 0;
        // The lambdas have different types, and wrapping each in Reader lets them share one list.
        // Every reader class is tried with a fresh object.
        for (const Reader& make : {Reader([] { return new CWavFileRead(); }), Reader([] { return new CBwfFileRead(); }),
                                   Reader([] { return new CAiffFileRead(); }), Reader([] { return new CDsfFileRead(); }),
                                   Reader([] { return new CDsdiffFileRead(4096); }),
                                   Reader([] { return new CWsdFileRead(); })}) {
            std::unique_ptr<CAudioFileReadBase> r(make());
            if (r->Open(path) != audiofile::kFileCannotOpen) ++accepted;
        }
        // These calls must return null for the pipe. The unique_ptr frees the object if one does
        // come back.
        if (std::unique_ptr<CAudioFileReadBase>(CimaroFileUtil::CreateAudioFileReadObject(path))) ++accepted;
        if (std::unique_ptr<CID3v2Read>(CimaroFileUtil::CreateID3v2ReadObject(path, 0))) ++accepted;
        // Opening a pipe for writing waits as well, until someone reads from it, so the writable
        // mode needs its own check.
        CBinaryFile64Base writer(true);
        if (writer.Open(path) != -1) ++accepted;
        // The exit status carries the number of opens that took the pipe. At most nine are tried,
        // which fits in the status byte.
        _exit(accepted);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "an open blocked on the pipe";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "opens that took the pipe";
}

TEST(BinaryFile64, WritableTruncatesAndWritesBothByteOrders) {
    const std::string path = TempPath("orders.bin");
    // Old content longer than the seven bytes written later makes a missing truncation visible in
    // both the size and the final bytes.
    WriteFile(path, Bytes(100, 0xAA));
    {
        CBinaryFile64Base w(true);
        ASSERT_NE(w.Open(path.c_str()), -1);
        EXPECT_EQ(w.GetPathMultiByte(), path);
        EXPECT_EQ(w.GetSize(), 0) << "opening for writing truncates";
        // Four bytes big-endian give 0 0 1 2, and three bytes little-endian give 2 1 0.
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
    // From offset 2 the bytes are 1, 2, 2. The first is the lowest, which gives 0x020201 and also
    // shows that reads can span two fields.
    EXPECT_EQ(r.ReadUIntLE(3), 0x020201u);
    EXPECT_EQ(r.Write("x", 1), 0u) << "read-only objects cannot write";
}

TEST(BinaryFile64, SkipAndRangesStayInsideTheFile) {
    const std::string path = TempPath("skip.bin");
    WriteFile(path, Bytes(50, 1));
    CBinaryFile64Base f(false);
    ASSERT_NE(f.Open(path.c_str()), -1);
    f.Seek(10, 0);
    // Skip limits its target to the file: 10 - 20 becomes 0, and 1000 past the start becomes the
    // size, 50. It returns the new position and not the distance moved.
    EXPECT_EQ(f.Skip(-20), 0);
    EXPECT_EQ(f.Skip(1000), 50);
    EXPECT_EQ(f.GetSize(), 50) << "skipping never extends a file";
    EXPECT_EQ(f.SeekToEnd(), 50);
    EXPECT_EQ(f.Tell(), 50);
    // The arguments are a start and a length, where -1 means up to the end of the file. 10 + 20
    // gives 30, while 10 + 200 is cut to 50.
    EXPECT_EQ(f.GetRangeEnd(10, -1), 50);
    EXPECT_EQ(f.GetRangeEnd(10, 20), 30);
    EXPECT_EQ(f.GetRangeEnd(10, 200), 50);
    uint8_t buf[8];
    EXPECT_EQ(f.Read(buf, 8), 0u) << "at the end";
}

// The buffered file against the plain descriptor it replaced: every read,
// seek, skip, tell and write is done on both, and the results, the bytes
// read and the file's bytes must agree. An outside writer may append to or
// overwrite the file between steps.
namespace {

// value is a byte count for reads and writes, an offset for seeks and a distance for skips. origin
// is the seek origin, except that an outside overwrite takes it as the file offset to write at.
struct FileStep {
    char kind;  // r read, s seek, k skip, t tell, w write, a outside append, o outside overwrite
    int64_t value = 0;
    int origin = 0;
};

// One system call a step, as the file layer did before it buffered reads.
class UnbufferedFile {
public:
    // A writable file is opened for writing only, so reads on it fail and Read returns 0, which
    // the writer case relies on.
    UnbufferedFile(const std::string& path, bool writable)
        : fd_(::open(path.c_str(), writable ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY, 0644)) {}
    ~UnbufferedFile() { ::close(fd_); }
    // Repeats the system call because one read may return fewer bytes than asked; it stops at the
    // end of the file or on an error and returns what it has.
    uint32_t Read(uint8_t* p, uint32_t bytes) {
        uint32_t done = 0;
        while (done < bytes) {
            const ssize_t r = ::read(fd_, p + done, bytes - done);
            if (r <= 0) break;
            done += static_cast<uint32_t>(r);
        }
        return done;
    }
    uint32_t Write(const uint8_t* p, uint32_t bytes) {
        const ssize_t r = ::write(fd_, p, bytes);
        return r < 0 ? 0 : static_cast<uint32_t>(r);
    }
    int64_t Seek(int64_t offset, int origin) {
        // Any other origin must be refused here, as the expression below would treat it as the end
        // of the file.
        if (origin < 0 || origin > 2) return -1;
        const off_t r = ::lseek(fd_, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
        return r < 0 ? -1 : r;
    }
    int64_t Tell() { return Seek(0, 1); }
    int64_t Skip(int64_t delta) {
        // The size is asked for at each skip, so bytes appended from outside count at once. A
        // position beyond the end is pulled back: at 500 in a file of 300 bytes, a skip of 0 lands
        // on 300.
        struct stat st{};
        ::fstat(fd_, &st);
        return Seek(std::clamp<int64_t>(Tell() + delta, 0, st.st_size), 0);
    }

private:
    int fd_;
};

Bytes PatternBytes(size_t n, uint8_t salt) {
    Bytes b(n);
    // The low byte of i * 7 repeats every 256 bytes, so i >> 8 is mixed in to make neighbouring
    // stretches differ: with salt 0, byte 0 is 0 and byte 256 is 1. A read from the wrong block is
    // then noticed.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8) ^ salt);
    return b;
}

// Runs the steps on both files (the buffered one on `path`, the reference on
// a copy) and reports the first difference.
void ExpectSameAsUnbuffered(const std::vector<FileStep>& steps, size_t initialBytes, bool writable,
                            const std::string& name) {
    const std::string ours = TempPath(name + ".ours"), theirs = TempPath(name + ".ref");
    WriteFile(ours, PatternBytes(initialBytes, 0));
    WriteFile(theirs, PatternBytes(initialBytes, 0));
    // Opening for writing empties both files, so initialBytes matters only to read-only runs.
    CBinaryFile64Base f(writable);
    ASSERT_NE(f.Open(ours.c_str()), -1);
    UnbufferedFile ref(theirs, writable);
    // The outside writers have descriptors of their own, so their seeks and writes do not move the
    // position of the files under test.
    const int outsideOurs = ::open(ours.c_str(), O_WRONLY), outsideTheirs = ::open(theirs.c_str(), O_WRONLY);
    uint8_t salt = 1;
    for (size_t i = 0; i < steps.size(); ++i) {
        const FileStep& step = steps[i];
        SCOPED_TRACE(name + " step " + std::to_string(i) + " '" + step.kind + "' " + std::to_string(step.value));
        switch (step.kind) {
        case 'r': {
            // Both buffers start with the same filler and are compared in full, so bytes touched
            // beyond a short read count as a difference too.
            Bytes a(static_cast<size_t>(step.value), 0xEE), b(static_cast<size_t>(step.value), 0xEE);
            ASSERT_EQ(f.Read(a.data(), static_cast<uint32_t>(a.size())), ref.Read(b.data(), static_cast<uint32_t>(b.size())));
            ASSERT_EQ(a, b);
            break;
        }
        case 's': ASSERT_EQ(f.Seek(step.value, step.origin), ref.Seek(step.value, step.origin)); break;
        case 'k': ASSERT_EQ(f.Skip(step.value), ref.Skip(step.value)); break;
        case 't': ASSERT_EQ(f.Tell(), ref.Tell()); break;
        case 'w': {
            // A new salt for each write keeps its bytes apart from earlier ones. Both files get
            // the same data.
            const Bytes data = PatternBytes(static_cast<size_t>(step.value), salt++);
            ASSERT_EQ(f.Write(data.data(), static_cast<uint32_t>(data.size())),
                      ref.Write(data.data(), static_cast<uint32_t>(data.size())));
            break;
        }
        case 'a':
        case 'o': {
            const Bytes data = PatternBytes(static_cast<size_t>(step.value), salt++);
            for (int fd : {outsideOurs, outsideTheirs}) {
                if (step.kind == 'a') ::lseek(fd, 0, SEEK_END);
                else ::lseek(fd, step.origin, SEEK_SET);
                ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
            }
            break;
        }
        }
        // Comparing positions after every step pins a drift to the step that caused it, not to a
        // later read.
        ASSERT_EQ(f.Tell(), ref.Tell());
    }
    ::close(outsideOurs);
    ::close(outsideTheirs);
    // Close comes before the comparison so that nothing still held by the buffered file is missing
    // on disk.
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(ReadFile(ours), ReadFile(theirs));
}

// Step lists are written in terms of the real block size, so they keep hitting its edges if it
// changes.
constexpr int64_t kBlock = CBinaryFile64Base::kReadBlockBytes;

}  // namespace

TEST(BinaryFile64, BufferedReadsAgreeWithTheUnbufferedDescriptor) {
    struct Case {
        const char* name;
        size_t fileBytes;
        std::vector<FileStep> steps;
        bool writable = false;
    };
    // Each list aims at one edge of the buffering. Reading 8 bytes at kBlock - 3 takes 3 from one
    // block and 5 from the next. In the skip case the moves go 8, 108, 112, 62, 66 and then
    // exactly to kBlock. In the error case both bad seeks fail at position 10, and the next read
    // must go on from there. The overwrite case leaves the block before going back to 100, because
    // a block already in memory may hold the old bytes.
    const std::vector<Case> cases = {
        {"small reads across the block edge", 3 * kBlock + 5,
         {{'r', 12}, {'r', 8}, {'s', kBlock - 3, 0}, {'r', 8}, {'r', 4}, {'t'}}},
        {"large reads bypass the block", 4 * kBlock,
         {{'r', 10}, {'r', kBlock + 100}, {'r', 3}, {'r', 2 * kBlock}, {'r', 50}}},
        {"skips inside the block", 2 * kBlock,
         {{'r', 8}, {'k', 100}, {'r', 4}, {'k', -50}, {'r', 4}, {'k', kBlock - 66}, {'r', 1}, {'k', -kBlock}, {'r', 2}}},
        {"seeks inside and outside the block", 2 * kBlock,
         {{'r', 16}, {'s', 4, 0}, {'r', 4}, {'s', 100, 1}, {'r', 4}, {'s', -50, 1}, {'r', 8},
          {'s', kBlock + 7, 0}, {'r', 9}, {'s', 3, 0}, {'r', 2}, {'s', -10, 2}, {'r', 20}}},
        {"errors leave the position", 1000,
         {{'r', 10}, {'s', -1, 0}, {'s', -11, 1}, {'r', 5}, {'s', 0, 7}, {'t'}}},
        {"end of file and beyond", 300,
         {{'r', 290}, {'r', 20}, {'r', 4}, {'s', 500, 0}, {'k', 0}, {'s', 500, 0}, {'r', 4}, {'k', -1000}, {'k', 1000}, {'k', -20}, {'r', 30}}},
        {"appended bytes are read after the end was met", 100,
         {{'r', 90}, {'r', 20}, {'a', 50}, {'r', 30}, {'r', 40}, {'s', 120, 0}, {'r', 10}}},
        {"overwritten bytes are read after a seek out of the block", 3 * kBlock,
         {{'r', 10}, {'o', 20, 100}, {'s', 2 * kBlock, 0}, {'r', 1}, {'s', 100, 0}, {'r', 20}}},
        {"empty file", 0, {{'r', 4}, {'s', 0, 2}, {'r', 1}, {'k', 5}, {'t'}}},
        {"writer: patches and appends", 0,
         {{'w', 100}, {'s', 10, 0}, {'w', 4}, {'s', 0, 2}, {'w', 7}, {'k', -30}, {'w', 3}, {'r', 4}, {'w', 2},
          {'s', 2 * kBlock, 0}, {'w', 1}},
         true},
    };
    for (const Case& c : cases) ExpectSameAsUnbuffered(c.steps, c.fileBytes, c.writable, c.name);

    // And a long mixed run, with one seed so that a failure repeats.
    std::mt19937 random(20261214);
    std::vector<FileStep> steps;
    // Of ten steps about five are reads, three seeks, one a skip and one an outside append.
    for (int i = 0; i < 3000; ++i) {
        const int kind = static_cast<int>(random() % 10);
        // A third of the reads ask for up to two blocks, the rest for less than 64 bytes, which
        // mixes reads served from the buffer with ones too large for it.
        if (kind < 5) steps.push_back({'r', random() % 3 == 0 ? static_cast<int64_t>(random() % (2 * kBlock)) : static_cast<int64_t>(random() % 64)});
        else if (kind < 8) steps.push_back({'s', static_cast<int64_t>(random() % (5 * kBlock)) - kBlock, static_cast<int>(random() % 3)});
        else if (kind == 8) steps.push_back({'k', static_cast<int64_t>(random() % 2000) - 1000});
        else steps.push_back({'a', static_cast<int64_t>(random() % 300)});
    }
    ExpectSameAsUnbuffered(steps, 3 * kBlock + 123, false, "mixed");
}

TEST(BinaryFile64, LastWriteTimeInLocalTimeOrPlaceholders) {
    const std::string path = TempPath("dated.bin");
    WriteFile(path, Bytes(4, 0));
    const time_t when = 1463370245;  // a fixed moment; compared in local time
    // The first entry sets the access time and the second the modification time.
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    struct tm local{};
    localtime_r(&when, &local);
    char wantDate[32], wantTime[32];
    strftime(wantDate, sizeof wantDate, "%Y-%m-%d", &local);
    strftime(wantTime, sizeof wantTime, "%H:%M:%S", &local);

    CBinaryFile64Base f(false);
    ASSERT_NE(f.Open(path.c_str()), -1);
    // The sizes are exact: ten characters of date and eight of time, each with its closing zero.
    char date[11], time[9];
    ASSERT_TRUE(f.GetLastWriteTime(date, time));
    EXPECT_STREQ(date, wantDate);
    EXPECT_STREQ(time, wantTime);
    // The file is still open here, and an open descriptor survives the removal of its name. The
    // failure below shows that the time is looked up by path.
    std::remove(path.c_str());
    EXPECT_FALSE(f.GetLastWriteTime(date, time));
    // The placeholders are as wide as a real date and time, so both buffers hold a usable string
    // even when the call fails.
    EXPECT_STREQ(date, "    -  -  ");
    EXPECT_STREQ(time, "  :  :  ");
}

TEST(BinaryFileWriteBuffer, CursorPatchesInPlace) {
    CBinaryFileWriteBuffer le;
    le.AppendUInt(0x0807060504030201ull, 8);
    // Four bytes written from offset 4 replace the upper half, lowest byte first, and the length
    // stays 8 because nothing goes past the old end.
    le.SetCursor(4);
    le.AppendUInt(0xAABBCCDD, 4);
    EXPECT_EQ(le.GetLength(), 8u);
    EXPECT_EQ(le.GetBytes(), (Bytes{1, 2, 3, 4, 0xDD, 0xCC, 0xBB, 0xAA}));
    // With 8 bytes present and the cursor at 10, offsets 8 and 9 become zeros and the new byte
    // lands at 10.
    le.SetCursor(10);  // writing past the end grows with zeros
    le.AppendBytes("z", 1);
    EXPECT_EQ(le.GetBytes(), (Bytes{1, 2, 3, 4, 0xDD, 0xCC, 0xBB, 0xAA, 0, 0, 'z'}));
    CBinaryFileWriteBufferBE be;
    be.AppendUInt(0x0102, 4);
    EXPECT_EQ(be.GetBytes(), (Bytes{0, 0, 1, 2}));
    // Begin empties the buffer so that the object can be used again.
    be.Begin();
    EXPECT_EQ(be.GetLength(), 0u);
}
