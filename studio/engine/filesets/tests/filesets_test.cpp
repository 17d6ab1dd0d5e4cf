/*
 * Tests sets of mono DSDIFF files that are recorded and played back as one multichannel stream,
 * and the export output that spreads one array of channels over several writers. The file tests
 * work in a folder of their own and mostly write seeded random bytes, so a swapped channel or a
 * shifted offset shows up as a mismatch. They write through the set or the library's writer, close
 * it so that the headers are complete, and then read back. Failure paths are covered as well:
 * unsuitable tracks, existing files, a size limit and a discarded take. The last test replaces
 * real files with writers that log their calls.
 */
#include <studio/engine/filesets/MultipleAudioRecorderOutput.h>
#include <studio/engine/filesets/MultipleMonoDsdiffFileRead.h>
#include <studio/engine/filesets/MultipleMonoDsdiffFileWrite.h>

#include <shared/audiofile/CimaroFileUtil.h>
#include <shared/audiofile/DsdCopy.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Nerix;
namespace fs = std::filesystem;
using Tracks = std::vector<std::vector<uint8_t>>;

// The process id and test name keep parallel runs apart. GoogleTest knows the current test only
// while one is running, so create this object inside a test body. The destructor deletes the
// folder with its contents, so readers and writers should be declared after it and go first.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("filesets_" + std::to_string(::getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// The same seed gives the same bytes on every run, so a failure can be repeated.
Tracks RandomTracks(size_t channels, size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    Tracks t(channels, std::vector<uint8_t>(bytes));
    for (auto& ch : t)
        for (auto& b : ch) b = static_cast<uint8_t>(rng());
    return t;
}

// Returns one pointer per channel, moved on by a byte offset, not a sample offset. The pointers
// refer into the tracks, so these must stay alive and must not be resized while the pointers are
// in use.
std::vector<uint8_t*> Pointers(Tracks& t, size_t at = 0) {
    std::vector<uint8_t*> p;
    for (auto& ch : t) p.push_back(ch.data() + at);
    return p;
}

// One DSDIFF file written with the library's own writer.
void WriteDff(const std::string& path, uint32_t rate, Tracks data) {
    CDsdiffFileWrite w;
    // A failed ASSERT leaves only this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_EQ(w.Create(path.c_str(), rate, 1, static_cast<uint32_t>(data.size()), 0), 0);
    // The tracks were taken by value because the writer wants non-const pointers, so callers can
    // pass temporaries or constant data.
    auto p = Pointers(data);
    ASSERT_EQ(w.WriteDsd(p.data(), static_cast<uint32_t>(data[0].size() * 8)), data[0].size() * 8);
    ASSERT_EQ(w.Close(), 0);
}

// Collects standard output only and drops the exit status. A command that cannot be started gives
// an empty string, the same as one that prints nothing.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

TEST(TrackFileSet, RecordedTracksPlayBackAsOneStream) {
    TempDir dir;
    const size_t bytes = 40000;
    Tracks data = RandomTracks(3, bytes, 1);
    {
        MultipleMonoDsdiffFileWrite rec(2822400);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(rec.addFile((dir / ("p_" + std::to_string(i) + ".dff")).c_str()));
        EXPECT_EQ(rec.GetChannels(), 3);
        // 40000 bytes make nine blocks of 4096 and a last one of 40000 - 36864 = 3136 bytes, which
        // is 25088 samples.
        for (size_t at = 0; at < bytes; at += 4096) {
            auto p = Pointers(data, at);
            const auto bits = static_cast<uint32_t>(std::min<size_t>(4096, bytes - at) * 8);
            ASSERT_EQ(rec.WriteDsd(p.data(), bits), bits);
        }
        EXPECT_TRUE(rec.closeAll());
    }
    // The recorder's scope has ended, so its files are complete before they are opened here.
    MultipleMonoDsdiffFileRead play;
    const float offsets[3] = {0.01f, -0.02f, 0.0f};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(play.addFile((dir / ("p_" + std::to_string(i) + ".dff")).c_str(), offsets[i]));
    NerixPlayerInput& input = play;
    EXPECT_EQ(input.getNumChannels(), 3);
    EXPECT_EQ(input.getSampleRate(), 2822400u);
    EXPECT_EQ(input.getLength(), int64_t(bytes * 8));
    EXPECT_EQ(input.getDcOffset(1), -0.02f);
    // Only tracks 0 to 2 exist; an index beyond them must give a neutral 0.
    EXPECT_EQ(input.getDcOffset(7), 0.0f);

    // Blocks land at the destination offset; the last one comes up short and
    // the rest of every buffer holds the idle pattern.
    Tracks back(3, std::vector<uint8_t>(bytes + 4096, 0));
    size_t at = 0;
    uint32_t got;
    // A count below the request marks the end. The tenth read returns 25088 samples and brings the
    // position to 36864 + 3136 = 40000 bytes. The 4096 spare bytes in each buffer leave room for
    // the filler behind it.
    do {
        auto p = Pointers(back, at);
        got = input.readAt(p.data(), 4096 * 8, 0);
        at += got / 8;
    } while (got == 4096 * 8);
    EXPECT_EQ(at, bytes);
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(std::equal(data[c].begin(), data[c].end(), back[c].begin()));
        // The short block was asked for 4096 bytes from where it started.
        const size_t blockEnd = bytes - bytes % 4096 + 4096;
        // Here blockEnd is 40000 - 3136 + 4096 = 40960, so 960 filler bytes are checked on each
        // track.
        EXPECT_TRUE(std::all_of(back[c].begin() + bytes, back[c].begin() + blockEnd, [](uint8_t b) { return b == 0x96; }));
    }

    // Seeking past the end leaves every track at the first track's end.
    EXPECT_EQ(input.setPosition(int64_t(bytes) * 8 + 800), int64_t(bytes * 8));
    Tracks one(3, std::vector<uint8_t>(16, 0));
    auto p = Pointers(one);
    // Even a read that delivers no samples must overwrite the zeroed buffers with the idle
    // pattern.
    EXPECT_EQ(input.read(p.data(), 128), 0u);
    for (auto& ch : one) EXPECT_EQ(ch[0], 0x96);

    // A song range: reads start at its first sample.
    play.setReadRange(8000, 16000);
    // The range is given as start and end, so its length is 16000 - 8000. Position 0 now means
    // sample 8000 of the files, which is byte 1000.
    EXPECT_EQ(play.GetLength(), 8000);
    play.SetPosition(0);
    Tracks range(3, std::vector<uint8_t>(1000));
    p = Pointers(range);
    EXPECT_EQ(play.ReadDsd(p.data(), 8000, 0), 8000u);
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::equal(range[c].begin(), range[c].end(), data[c].begin() + 1000));

    // Floats: +1/-1 per bit from the destination offset on.
    play.SetPosition(0);
    std::vector<std::vector<float>> f(3, std::vector<float>(24, 0.0f));
    float* fp[3] = {f[0].data(), f[1].data(), f[2].data()};
    // The last argument is the destination offset in samples: elements 0 to 7 keep their zeros and
    // element 8 receives the first sample, the highest bit of byte 1000.
    EXPECT_EQ(play.ReadFloat(fp, 16, 8), 16u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(f[c][0], 0.0f);
        EXPECT_EQ(f[c][8], (data[c][1000] & 0x80) ? 1.0f : -1.0f);
    }

    // Closing empties the set but keeps the last sample rate. The position and read calls that
    // follow must cope with having no tracks.
    play.closeAll();
    EXPECT_EQ(play.GetChannels(), 0);
    EXPECT_EQ(play.GetSampleRate(), 2822400u);
    EXPECT_EQ(play.GetLength(), 0);
    EXPECT_EQ(play.SetPosition(100), 0);
    EXPECT_EQ(play.ReadDsd(p.data(), 64, 0), 0u);
}

TEST(TrackFileSet, MismatchedTracksAreLeftOut) {
    TempDir dir;
    WriteDff(dir / "first.dff", 2822400, RandomTracks(1, 8000, 2));
    WriteDff(dir / "stereo.dff", 2822400, RandomTracks(2, 8000, 3));
    WriteDff(dir / "fast.dff", 5644800, RandomTracks(1, 8000, 4));
    // This track and the next differ from the first by two bytes, or 16 samples, one in each
    // direction; both are refused, so lengths have to match closely.
    WriteDff(dir / "short.dff", 2822400, RandomTracks(1, 7998, 5));
    WriteDff(dir / "long.dff", 2822400, RandomTracks(1, 8002, 5));
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is opened below.
    std::ofstream(dir / "junk.dff") << "not a dsdiff file at all";

    MultipleMonoDsdiffFileRead play;
    EXPECT_FALSE(play.addFile((dir / "stereo.dff").c_str(), 0));  // not mono, even as the first
    ASSERT_TRUE(play.addFile((dir / "first.dff").c_str(), 0.5f));
    for (const char* name : {"stereo.dff", "fast.dff", "short.dff", "long.dff", "junk.dff", "missing.dff"}) {
        EXPECT_FALSE(play.addFile((dir / name).c_str(), 0)) << name;
        // A refused file must leave the set as it was, not half added.
        EXPECT_EQ(play.GetChannels(), 1) << name;
    }
    EXPECT_EQ(play.getDcOffset(0), 0.5f);
    // The same file may be added twice; it then counts as two tracks.
    EXPECT_TRUE(play.addFile((dir / "first.dff").c_str(), 0));
    EXPECT_EQ(play.GetChannels(), 2);
}

TEST(TrackFileSet, RecordingNeverOverwritesAndDiscardRemovesTheTake) {
    TempDir dir;
    { std::ofstream(dir / "t_0.dff") << "an earlier take"; }
    MultipleMonoDsdiffFileWrite rec(2822400);
    EXPECT_FALSE(rec.addFile((dir / "t_0.dff").c_str()));
    EXPECT_EQ(rec.GetChannels(), 0);
    // Reads the earlier take back, since a refusal that had already truncated the file would still
    // return false.
    std::ifstream old(dir / "t_0.dff");
    std::string text;
    std::getline(old, text);
    EXPECT_EQ(text, "an earlier take");
    // A missing folder is not created; adding the track fails.
    EXPECT_FALSE(rec.addFile((dir / "no-such-folder/t_1.dff").c_str()));

    ASSERT_TRUE(rec.addFile((dir / "t_1.dff").c_str()));
    ASSERT_TRUE(rec.addFile((dir / "t_2.dff").c_str()));
    Tracks data = RandomTracks(2, 4096, 6);
    auto p = Pointers(data);
    EXPECT_EQ(rec.WriteDsd(p.data(), 4096 * 8), 4096u * 8);
    // Deletes the files this set created. The refused t_0.dff never joined the set, so it has to
    // survive.
    rec.Discard();
    EXPECT_EQ(rec.GetChannels(), 0);
    EXPECT_FALSE(fs::exists(dir / "t_1.dff"));
    EXPECT_FALSE(fs::exists(dir / "t_2.dff"));
    EXPECT_TRUE(fs::exists(dir / "t_0.dff"));
}

TEST(TrackFileSet, AFullDiskIsReportedToTheRecorder) {
    TempDir dir;
    // A child process with a file-size limit stands in for a full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without this the signal would kill the child at the size limit; ignored, it lets the
        // write fail with an error the code can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit counts bytes for each file. Four blocks of 4096 make 16384 bytes and still
        // fit; a fifth would bring the sound data alone to 20480.
        rlimit limit{20000, 20000};
        // The limit holds for the whole process and cannot be raised again without privileges,
        // which is why this runs in a child. Each failing step has its own exit code, so the
        // parent's message tells which one it was.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        MultipleMonoDsdiffFileWrite rec(2822400);
        if (!rec.addFile((dir / "f_0.dff").c_str()) || !rec.addFile((dir / "f_1.dff").c_str())) _exit(11);
        Tracks data = RandomTracks(2, 4096, 8);
        auto p = Pointers(data);
        uint32_t last = 0;
        // Ten blocks are 40960 bytes per track, about twice the limit. Only the last count is
        // kept, so the test does not fix the block at which the failure first shows.
        for (int i = 0; i < 10; ++i) last = rec.WriteDsd(p.data(), 4096 * 8);
        if (last != 0) _exit(12);                   // the failure reaches the caller
        // Closing must return false here. Leaving through _exit skips the destructors, so the
        // child does not delete the folder that the parent still owns.
        _exit(rec.closeAll() ? 13 : 0);             // and so does the unfinished file
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case there is no exit code to look at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TrackFileSet, OutsideToolReadsATrackFileAsMonoDsd) {
    // An empty answer means the tool was not found, so the test is skipped instead of failing.
    if (Shell("command -v ffprobe").empty()) GTEST_SKIP() << "ffprobe not installed";
    TempDir dir;
    {
        MultipleMonoDsdiffFileWrite rec(5644800);
        ASSERT_TRUE(rec.addFile((dir / "x_0.dff").c_str()));
        Tracks data = RandomTracks(1, 5644800 / 8 / 10, 7);  // 0.1 s
        auto p = Pointers(data);
        EXPECT_EQ(rec.WriteDsd(p.data(), static_cast<uint32_t>(data[0].size() * 8)), data[0].size() * 8);
    }  // the destructor finishes the header
    const std::string out = Shell("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate:format=duration "
                                "-of default=nw=1 '" + (dir / "x_0.dff") + "'");
    EXPECT_NE(out.find("codec_name=dsd_msbf"), std::string::npos) << out;
    EXPECT_NE(out.find("channels=1"), std::string::npos) << out;
    // ffprobe counts DSD in bytes per second for each channel: 5644800 / 8 = 705600.
    EXPECT_NE(out.find("sample_rate=705600"), std::string::npos) << out;
    EXPECT_NE(out.find("duration=0.1"), std::string::npos) << out;
}

// A writer that records what it is handed and accepts at most `accept` samples.
class FakeWriter : public CAudioFileWriteBase {
public:
    // A small accept value makes this writer behave like one that runs short, so the output's
    // handling of partial writes can be tested.
    FakeWriter(uint16_t channels, uint32_t accept) : channels_(channels), accept_(accept) {}
    audiofile::FileResult Create(const char*, uint32_t, uint32_t, uint32_t, uint32_t) override {
        return audiofile::kFileOk;
    }
    int Close() override { return 0; }
    const char* GetFormatName() override { return "fake"; }
    int64_t GetWrittenLength() override { return 0; }
    uint32_t GetSampleRate() override { return 2822400; }
    uint16_t GetChannels() override { return channels_; }
    uint16_t GetBitsPerSample() override { return 1; }
    uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override {
        asked.push_back(bits);
        // Keeps only the first byte of each channel, which is enough to tell which channels were
        // handed over. Entries from successive calls are appended.
        for (uint16_t c = 0; c < channels_; ++c) firstBytes.push_back(channels[c][0]);
        return std::min(bits, accept_);
    }
    uint32_t WriteFloat(float** channels, uint32_t frames) override {
        asked.push_back(frames);
        for (uint16_t c = 0; c < channels_; ++c) firstFloats.push_back(channels[c][0]);
        return frames;
    }
    std::vector<uint32_t> asked;
    std::vector<uint8_t> firstBytes;
    std::vector<float> firstFloats;

private:
    uint16_t channels_;
    uint32_t accept_;
};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Mono files made from a project's mono takes (an export without gain or
// fades) take each take's sound data from file to file, DSF's block groups
// rearranged on the way, and are byte for byte the files the channel buffers make.
TEST(ExportFanOut, MonoFilesFromTakesAreCopiedFromFileToFile) {
    TempDir dir;
    // 20801 bytes is no multiple of 4096, so the takes do not end on a block boundary.
    const size_t bytes = 5 * 4096 + 321;
    const Tracks data = RandomTracks(3, bytes, 5);
    std::vector<std::string> takes;
    for (size_t i = 0; i < data.size(); ++i) {
        takes.push_back(dir / ("take_" + std::to_string(i) + ".dff"));
        WriteDff(takes.back(), 2822400, {data[i]});
    }
    for (const char* format : {"dff", "dsf", "wsd"}) {
        SCOPED_TRACE(format);
        // The buffered pass runs first and writes the out0 files; the direct pass writes the out1
        // files that are compared with them.
        for (bool fromFile : {false, true}) {
            MultipleMonoDsdiffFileRead reader;
            for (const auto& take : takes) ASSERT_TRUE(reader.addFile(take.c_str(), 0.0f));
            // Starts at byte 1000 and stops 10 bytes before the end, so neither pass can simply
            // copy the whole sound chunk. That leaves 20801 - 1000 - 10 = 19791 bytes, or 158328
            // samples.
            reader.setReadRange(1000 * 8, int64_t(bytes) * 8 - 80);
            reader.SetPosition(0);
            audiofile::DsdCopyResult result;
            {
                MultipleAudioRecorderOutput out(format, 2822400, 1, 1, CimaroFileUtil::CreateAudioFileWriteObject);
                for (size_t i = 0; i < takes.size(); ++i)
                    ASSERT_TRUE(out.addFile((dir / ("out" + std::to_string(fromFile) + "_" + std::to_string(i) + "." +
                                                    format)).c_str()));
                audiofile::DsdCopyBuffers buffers(3);
                audiofile::DsdCopyOptions options;
                // 5000 is not a multiple of 4096 either, so buffer ends and block ends fall at
                // different places.
                options.bytesPerChannel = 5000;
                options.fileToFile = fromFile;
                result = audiofile::CopyDsd(reader, out, buffers, options);
                EXPECT_FALSE(out.HasWriteError());
            }  // the files close with their writers
            EXPECT_EQ(result.end, audiofile::DsdCopyResult::End::Done);
            EXPECT_EQ(result.samples, (bytes - 1000 - 10) * 8);
            // Makes sure each pass took the intended route; otherwise two buffered passes would
            // compare equal and prove nothing.
            EXPECT_EQ(result.fileToFileSamples > 0, fromFile);
        }
        for (size_t i = 0; i < takes.size(); ++i) {
            const auto buffered = FileBytes(dir / ("out0_" + std::to_string(i) + "." + format));
            // Two missing files would also compare equal as empty vectors, so the size is checked
            // first.
            EXPECT_GT(buffered.size(), bytes - 1010);
            EXPECT_EQ(FileBytes(dir / ("out1_" + std::to_string(i) + "." + format)), buffered) << i;
        }
    }
}

TEST(ExportFanOut, EachWriterTakesItsChannelsAndThePreviousCount) {
    std::vector<FakeWriter*> made;
    std::vector<std::string> formats;
    MultipleAudioRecorderOutput out("dsf-too-long-name", 2822400, 1, 2,
                                    [&](const char* path, const char* format, uint32_t, uint16_t, uint16_t channels,
                                        uint32_t flag) -> CAudioFileWriteBase* {
                                        formats.push_back(format);
                                        EXPECT_EQ(flag, 0u);
                                        if (std::string(path) == "bad") return nullptr;
                                        // The first writer accepts at most 800 samples and the
                                        // later ones far more, so a shortfall can come only from
                                        // the first.
                                        made.push_back(new FakeWriter(channels, made.empty() ? 800 : 100000));
                                        return made.back();
                                    });
    EXPECT_STREQ(out.formatName(), "dsf-too");  // kept to seven characters
    EXPECT_FALSE(out.IsFloat());
    EXPECT_EQ(out.WriteDsd(nullptr, 4096), 4096u);  // no writers: the count given
    ASSERT_TRUE(out.addFile("a"));
    // The factory returned null for this path; the writer and channel counts below show that
    // nothing was added.
    EXPECT_FALSE(out.addFile("bad"));
    ASSERT_TRUE(out.addFile("b"));
    EXPECT_EQ(out.writerCount(), 2u);
    EXPECT_EQ(out.GetChannels(), 4);

    // The first byte of each channel identifies it in the writers' logs.
    uint8_t bytes[4][8] = {{10}, {11}, {12}, {13}};
    uint8_t* ch[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
    EXPECT_EQ(out.WriteDsd(ch, 64), 64u);  // both accept 64
    // The first writer is asked for 4096 and takes 800; the second is then asked for only 800,
    // which keeps the files equally long, and 800 is returned.
    EXPECT_EQ(out.WriteDsd(ch, 4096), 800u);
    EXPECT_EQ(made[0]->asked, (std::vector<uint32_t>{64, 4096}));
    EXPECT_EQ(made[1]->asked, (std::vector<uint32_t>{64, 800}));
    // Two calls are logged in a row: the first writer got channels 0 and 1 each time, the second 2
    // and 3.
    EXPECT_EQ(made[0]->firstBytes, (std::vector<uint8_t>{10, 11, 10, 11}));
    EXPECT_EQ(made[1]->firstBytes, (std::vector<uint8_t>{12, 13, 12, 13}));

    float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    float* fch[4] = {&samples[0], &samples[1], &samples[2], &samples[3]};
    EXPECT_EQ(out.WriteFloat(fch, 1), 1u);
    EXPECT_EQ(made[1]->firstFloats, (std::vector<float>{0.3f, 0.4f}));

    out.setMetadataText(0, u"Song title   ", true);
    out.setMetadataTextNarrow(1, "Artist  ", true);
    for (FakeWriter* w : made) {
        EXPECT_EQ(w->GetMetadata()->GetField(0), u"Song title");
        EXPECT_EQ(w->GetMetadata()->GetFieldMultiByte(1), "Artist");
    }
}

}  // namespace
