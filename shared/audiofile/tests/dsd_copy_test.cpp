// Copies between DSD files. Sound data laid out alike in both files moves
// from file to file (CopyDsdFrom), and whole block groups between DSF and the
// other layout are rearranged in one pass; the file made must be, byte for
// byte, the one a copy through channel buffers (ReadDsd, WriteDsd) makes, for
// every pair of formats, channel counts, play ranges and partial reads before
// the copy.
#include <shared/audiofile/CBinaryFile64.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CMemoryFile.h>
#include <shared/audiofile/CWsdFile.h>
#include <shared/audiofile/DsdCopy.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dsd_test_util.h"

using namespace testfiles;
using namespace dsdtest;

namespace {

struct Kind {
    const char* name;
    const char* ext;
    std::function<CDsdFileReadBase*()> read;
    std::function<CDsdFileWriteBase*()> write;
    DsdDataLayout layout;
};

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"dsf", "dsf", [] { return new CDsfFileRead(); }, [] { return new CDsfFileWrite(); },
         DsdDataLayout::DsfBlockGroups},
        {"dff", "dff", [] { return new CDsdiffFileRead(); }, [] { return new CDsdiffFileWrite(); },
         DsdDataLayout::InterleavedFrames},
        // Unbuffered: mono files of the studio's build are read and written directly.
        {"dff-direct", "dff", [] { return new CDsdiffFileRead(0); }, [] { return new CDsdiffFileWrite(0); },
         DsdDataLayout::InterleavedFrames},
        {"wsd", "wsd", [] { return new CWsdFileRead(); }, [] { return new CWsdFileWrite(); },
         DsdDataLayout::InterleavedFrames},
    };
    return kinds;
}

// Copies what `r` delivers into `w` in pieces of `piece` bytes per channel
// through the converter's copy: from file to file where CopyDsdFrom can
// (when `fromFile`), else through channel buffers. Returns the samples per
// channel moved from file to file.
uint64_t Copy(CDsdFileReadBase& r, CDsdFileWriteBase& w, uint32_t piece, bool fromFile) {
    audiofile::DsdCopyBuffers buffers(r.GetChannels());
    audiofile::DsdCopyOptions options;
    options.bytesPerChannel = piece;
    options.fileToFile = fromFile;
    const audiofile::DsdCopyResult result = audiofile::CopyDsd(r, w, buffers, options);
    EXPECT_EQ(result.end, audiofile::DsdCopyResult::End::Done);
    EXPECT_FALSE(w.HasWriteError());
    return result.fileToFileSamples;
}

std::string MakeSource(const Kind& k, const Channels& data, const std::string& name) {
    const std::string path = TempPath(name + "." + k.ext);
    std::unique_ptr<CDsdFileWriteBase> w(k.write());
    EXPECT_EQ(w->Create(path.c_str(), 2822400, 1, static_cast<uint32_t>(data.size()), 0), 0);
    Channels copy = data;
    WriteInPieces(*w, copy, 7000);
    EXPECT_EQ(w->Close(), 0);
    return path;
}

}  // namespace

TEST(DsdCopy, FileToFileMakesTheFileChannelBuffersMake) {
    // Play ranges in samples; -1 for the whole file. 4 groups and a part of
    // a fifth per channel, so that DSF's last group is partial.
    const size_t bytes = 4 * 4096 + 1234;
    struct Range { int64_t start, end; uint32_t readFirst; };
    const Range ranges[] = {
        {-1, -1, 0},                      // the whole file
        {-1, -1, 300},                    // part read through a buffer before the copy
        {4096 * 8, 3 * 4096 * 8 + 80, 0},  // from a group's start to inside a later one
        {1000 * 8, 3 * 4096 * 8, 0},       // from inside a group
    };
    for (uint16_t channels : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
        const Channels data = RandomChannels(channels, bytes, 40 + channels);
        for (const Kind& from : Kinds()) {
            if (std::string(from.name) == "dff-direct" && channels != 1) continue;
            const std::string source = MakeSource(from, data, std::string("copy-src-") + from.name);
            for (const Kind& to : Kinds()) {
                if (std::string(to.name) == "dff-direct" && channels != 1) continue;
                for (const Range& range : ranges) {
                    SCOPED_TRACE(testing::Message() << from.name << " to " << to.name << ", " << channels << " ch, range "
                                                    << range.start << "-" << range.end << ", read first "
                                                    << range.readFirst);
                    std::string made[2];
                    uint64_t moved[2] = {};
                    for (int fromFile = 0; fromFile < 2; ++fromFile) {
                        std::unique_ptr<CDsdFileReadBase> r(from.read());
                        ASSERT_EQ(r->Open(source.c_str()), 0);
                        if (range.start >= 0) r->SetRange(range.start, range.end);
                        const int64_t length = r->GetLength();
                        made[fromFile] = TempPath(std::string("copy-out") + std::to_string(fromFile) + "." + to.ext);
                        std::unique_ptr<CDsdFileWriteBase> w(to.write());
                        ASSERT_EQ(w->Create(made[fromFile].c_str(), 2822400, 1, channels, 0), 0);
                        if (range.readFirst != 0) {
                            Channels first(channels, std::vector<uint8_t>(range.readFirst));
                            auto p = Pointers(first);
                            ASSERT_EQ(r->ReadDsd(p.data(), range.readFirst * 8, 0), range.readFirst * 8);
                            ASSERT_EQ(w->WriteDsd(p.data(), range.readFirst * 8), range.readFirst * 8);
                        }
                        moved[fromFile] = Copy(*r, *w, 5000, fromFile == 1);
                        EXPECT_EQ(r->GetPosition(), length) << "the reader stands at the end";
                        EXPECT_EQ(w->GetWrittenLength(), length);
                        ASSERT_EQ(w->Close(), 0);
                    }
                    EXPECT_EQ(ReadFile(made[0]), ReadFile(made[1])) << "the same bytes";
                    // Data moves from file to file where the copy starts on
                    // a unit of both files, with nothing of the file left in
                    // the reader's buffer (this small file is read into it
                    // whole); between layouts only whole block groups move,
                    // through a writer's buffer (the direct writer has none).
                    const bool buffered = std::string(from.name) != "dff-direct";
                    const bool dsfInside =
                        from.layout == DsdDataLayout::DsfBlockGroups && range.start > 0 && range.start % (4096 * 8) != 0;
                    const bool acrossPossible = std::string(to.name) != "dff-direct" &&
                                                (to.layout != DsdDataLayout::DsfBlockGroups || range.readFirst % 4096 == 0);
                    EXPECT_EQ(moved[1] > 0, (from.layout == to.layout || acrossPossible) && !dsfInside &&
                                                !(buffered && range.readFirst))
                        << moved[1];
                }
            }
        }
    }
}

TEST(DsdCopy, AReaderNotOnADiskFileCopiesThroughBuffers) {
    const Channels data = RandomChannels(2, 9000, 3);
    const std::string source = MakeSource(Kinds()[1], data, "mem-src");
    CDsdiffFileRead r;
    const Bytes bytes = ReadFile(source);
    auto* memory = new CMemoryFile(static_cast<int>(bytes.size()));
    ASSERT_NE(memory->Open(-1), nullptr);
    ASSERT_EQ(memory->Write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    ASSERT_EQ(r.OpenFile(memory), 0);
    const std::string out = TempPath("mem-out.dff");
    CDsdiffFileWrite w;
    ASSERT_EQ(w.Create(out.c_str(), 2822400, 1, 2, 0), 0);
    EXPECT_EQ(Copy(r, w, 4000, true), 0u);
    ASSERT_EQ(w.Close(), 0);
    EXPECT_EQ(ReadFile(out), bytes);
}

TEST(DsdCopy, AFullDiskStopsTheCopyAndKeepsWholeUnits) {
    const Channels data = RandomChannels(2, 40000, 9);
    for (const Kind& k : Kinds()) {
        if (std::string(k.name) == "dff-direct") continue;
        SCOPED_TRACE(k.name);
        const std::string source = MakeSource(k, data, std::string("full-src-") + k.name);
        const std::string path = TempPath(std::string("full.") + k.ext);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{30001, 30001};  // inside the sound data, inside a frame or group
            setrlimit(RLIMIT_FSIZE, &limit);
            std::unique_ptr<CDsdFileReadBase> r(k.read());
            std::unique_ptr<CDsdFileWriteBase> w(k.write());
            if (r->Open(source.c_str()) != 0 || w->Create(path.c_str(), 2822400, 1, 2, 0) != 0) _exit(2);
            uint32_t bits = 0;
            while ((bits = w->CopyDsdFrom(*r, 8192)) != 0) {
            }
            if (!w->HasWriteError()) _exit(3);
            _exit(w->Close() == -1 ? 0 : 4);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write is reported, by CopyDsdFrom and by Close";
        std::unique_ptr<CDsdFileReadBase> r(k.read());
        ASSERT_EQ(r->Open(path.c_str()), 0);
        const Channels back = ReadAll(*r);
        ASSERT_GT(back[0].size(), 0u);
        EXPECT_LT(back[0].size(), data[0].size());
        for (uint16_t c = 0; c < 2; ++c)
            EXPECT_TRUE(std::equal(back[c].begin(), back[c].end(), data[c].begin())) << "what is kept is the source's";
    }
}

TEST(BinaryFile, CopyFromFileCopiesFromAnyReadableDescriptor) {
    Bytes source(3 * 1024 * 1024 + 123);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 31 + (i >> 13));
    const std::string onDisk = TempPath("cff-src.bin");
    WriteFile(onDisk, source);
    // A memory file lies on another file system: the kernel refuses to copy
    // between the two (or copies itself on newer kernels); both must work.
    const int memory = memfd_create("cff", 0);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(write(memory, source.data(), source.size()), static_cast<ssize_t>(source.size()));
    const int disk = open(onDisk.c_str(), O_RDONLY);
    ASSERT_GE(disk, 0);
    for (int from : {disk, memory}) {
        SCOPED_TRACE(from == disk ? "from a disk file" : "from a memory file");
        const std::string out = TempPath("cff-out.bin");
        CBinaryFile64 f(true);
        ASSERT_NE(f.Open(out.c_str()), -1);
        ASSERT_EQ(f.Write("HEAD", 4), 4u);
        EXPECT_EQ(f.CopyFromFile(from, 100, 2'500'000), 2'500'000u);
        EXPECT_EQ(f.Tell(), 4 + 2'500'000);
        // Past the source's end: what there is, then the position follows.
        EXPECT_EQ(f.CopyFromFile(from, static_cast<int64_t>(source.size()) - 10, 50), 10u);
        EXPECT_EQ(f.Tell(), 4 + 2'500'000 + 10);
        ASSERT_EQ(f.Write("TAIL", 4), 4u);
        ASSERT_EQ(f.Close(), 0);
        Bytes expected = {'H', 'E', 'A', 'D'};
        expected.insert(expected.end(), source.begin() + 100, source.begin() + 100 + 2'500'000);
        expected.insert(expected.end(), source.end() - 10, source.end());
        Append(expected, "TAIL");
        EXPECT_EQ(ReadFile(out), expected);
    }
    close(disk);
    close(memory);
}
