/*
 * Drives NerixEncoder through whole DSF imports on small generated files, and checks both the
 * resulting project and what a refused, failed or cancelled import leaves on disk. Each test
 * builds an encoder from a source path, a projects folder and a name, looks at isReady(), and
 * passes encode() a runner that carries the copy job to its end. checkSpace() may come in between,
 * and its refusal makes the encoder unready. Volume facts come from a probe object, so size limits
 * can be tested without large files.
 */
#include "export_fixture.h"

#include <studio/app/export/NerixEncoder.h>

using namespace exporttest;
using Nerix::NerixEncoder;

namespace {

// Keeps both kinds of message in one list, so a test can count everything the user would have been
// told. Questions are answered with Cancel and the file chooser returns an empty path, so no test
// waits for input.
struct RecordingUi : NerixDocumentUi {
    void showMessage(const juce::String& t) override { messages.add(t); }
    void showPathMessage(const juce::String& t, const juce::String& p) override { messages.add(t + " " + p); }
    bool askOkCancel(const juce::String&, const juce::String&) override { return false; }
    juce::String chooseFileToSave(const juce::String&, const juce::String&) override { return {}; }
    juce::StringArray messages;
};

struct ImportFixture : ::testing::Test {
    // Must stay the first member: source and location are initialised from it in declaration
    // order. GoogleTest builds a new fixture for each test, so no project carries over from one to
    // the next.
    TempDir tmp;
    juce::String source = tmp.path("source.dsf");
    juce::String location = tmp.path("projects");
    Channels data = randomChannels(2, 40000, 7);  // several copy blocks and a short one
    void SetUp() override {
        juce::File(location).createDirectory();
        writeDsdFile(source, "dsf", 2822400, data);
    }
};

TEST_F(ImportFixture, StereoDsfBecomesTwoBitExactTracks) {
    NerixEncoder enc(source, location, "  Live Take  ", "Simulated", 512, nullptr, roomyVolume());
    ASSERT_TRUE(enc.isReady());
    bool space = false, limit = false;
    ASSERT_TRUE(enc.checkSpace(space, limit));
    auto doc = enc.encode(waitingRunner());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(enc.getOutcome(), NerixEncoder::Outcome::done);

    EXPECT_EQ(doc->getAudioDeviceFS(), 2822400);
    EXPECT_EQ(doc->getNumberOfTracks(), 2);
    // The blanks around the name given to the encoder are trimmed, the one inside is kept.
    EXPECT_EQ(doc->getProjectName(), "Live Take");
    // One song from 0 to the source's end (the list closes with an end mark).
    ASSERT_EQ(doc->getSongs().size(), 2u);
    EXPECT_EQ(doc->getSongs()[0]->start, 0);
    // Song starts count one-bit samples while the channel data is held in bytes, hence the factor
    // 8: 40000 bytes would end at 320000.
    EXPECT_EQ(doc->getSongs()[1]->start, int64_t(data[0].size() * 8));
    auto* dc = doc->getRoot()->getChildByName("ACTUALDCOFFSET");
    ASSERT_NE(dc, nullptr);
    EXPECT_TRUE(dc->hasAttribute("Track0") && dc->hasAttribute("Track1"));

    // ffmpeg serves as a second, independent reader of the track files. Where it is not installed,
    // the comparison through readMonoDsdiff still runs.
    const bool ffmpeg = haveTool("ffmpeg");
    for (int t = 0; t < 2; ++t) {
        const juce::String track = doc->getTrackAudioFilePath(t);
        EXPECT_TRUE(juce::File(doc->getTrackWaveformFilePath(t)).existsAsFile());
        EXPECT_EQ(readMonoDsdiff(track), data[size_t(t)]) << "track " << t;
        if (ffmpeg) {
            const std::string raw = ffmpegRawData(track);
            EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), data[size_t(t)]) << "ffmpeg, track " << t;
        }
    }
    // Recorded and saved, the project reopens in playback mode.
    doc->setRecorded();
    ASSERT_TRUE(doc->save());
    NerixDocument reopened(doc->getFilePath());
    EXPECT_TRUE(reopened.isRecorded());
}

TEST_F(ImportFixture, SpaceAndSizeChecksRefuseAsStated) {
    // fat and sourceBytes decide within, while sourceBytes and freeBytes decide enough. The
    // per-channel limit applies on FAT only: the size refused in the first row passes in the
    // third.
    struct Case {
        bool fat;
        int64_t sourceBytes, freeBytes;
        bool enough, within;
    };
    const Case cases[] = {
        {true, 8587837440LL, int64_t{1} << 40, true, false},  // 4,293,918,720 per channel
        {true, 8587837439LL, int64_t{1} << 40, true, true},
        {false, 8587837440LL, int64_t{1} << 40, true, true},
        {false, 1000, 1100, false, true},  // exactly 1.1 times the source fails
        {false, 1000, 1101, true, true},
    };
    for (const auto& c : cases) {
        Nerix::VolumeProbe v;
        // The lambdas hold c by reference, so the probe must not outlive this turn of the loop.
        v.isFat = [&](const juce::String&) { return c.fat; };
        v.bytesFree = [&](const juce::String&) { return c.freeBytes; };
        v.fileSize = [&](const juce::String&) { return c.sourceBytes; };
        NerixEncoder enc(source, location, "Check", "Simulated", 512, nullptr, v);
        ASSERT_TRUE(enc.isReady());
        bool enough = false, within = false;
        EXPECT_EQ(enc.checkSpace(enough, within), c.enough && c.within) << c.sourceBytes;
        EXPECT_EQ(enough, c.enough) << c.sourceBytes;
        EXPECT_EQ(within, c.within) << c.sourceBytes;
        if (!(c.enough && c.within)) {
            EXPECT_FALSE(enc.isReady());
            EXPECT_EQ(enc.encode(waitingRunner()), nullptr);
            EXPECT_FALSE(juce::File(location).getChildFile("Check").exists()) << "a refused import leaves nothing";
        }
        // All cases share one project name, so anything an accepted case left must go before the
        // next one looks for the folder.
        juce::File(location).getChildFile("Check").deleteRecursively();
    }
}

TEST_F(ImportFixture, CancelLeavesNoProject) {
    // Cancelled before the first block is copied, and cancelled at once.
    NerixEncoder enc(source, location, "Cancelled", "Simulated", 512, nullptr, roomyVolume());
    ASSERT_TRUE(enc.isReady());
    auto runner = [](Nerix::ProgressModule::Owner& job, const std::function<void()>& start, const juce::String&,
                     const juce::String&) {
        // Cancelling before the job is handed to waitForJob keeps the result independent of how
        // fast the copy runs.
        job.cancel();
        EXPECT_TRUE(Nerix::waitForJob(job, start, 60000));
    };
    EXPECT_EQ(enc.encode(runner), nullptr);
    EXPECT_EQ(enc.getOutcome(), NerixEncoder::Outcome::cancelled);
    EXPECT_FALSE(juce::File(location).getChildFile("Cancelled").exists());
}

TEST_F(ImportFixture, TrackFileThatCannotBeCreatedStopsTheImportAndRemovesWhatItMade) {
    // A folder already holds a file named like the second track: it is never
    // overwritten, the import stops with a message and removes its own files.
    const juce::File folder = juce::File(location).getChildFile("Clash");
    folder.createDirectory();
    const juce::File foreign = folder.getChildFile("Clash_1.dff");
    foreign.replaceWithText("not ours");
    RecordingUi ui;
    NerixEncoder enc(source, location, "Clash", "Simulated", 512, &ui, roomyVolume());
    ASSERT_TRUE(enc.isReady());
    EXPECT_EQ(enc.encode(waitingRunner()), nullptr);
    EXPECT_EQ(enc.getOutcome(), NerixEncoder::Outcome::cannotCreateFiles);
    // Exactly one message is expected for the whole failure, not one per track.
    EXPECT_EQ(ui.messages.size(), 1);
    EXPECT_EQ(foreign.loadFileAsString(), "not ours");
    EXPECT_FALSE(folder.getChildFile("Clash_0.dff").exists());
    EXPECT_FALSE(folder.getChildFile("Clash_0.wvform").exists());
}

TEST_F(ImportFixture, PcmOrMissingSourceIsNotImported) {
    const juce::String wav = tmp.path("pcm.wav");
    {
        // The block closes and destroys the writer before the encoder opens the same file.
        std::unique_ptr<CAudioFileWriteBase> w(
            CimaroFileUtil::CreateAudioFileWriteObject(wav.toRawUTF8(), "wav", 44100, 16, 2, 0));
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->Close(), 0);
    }
    for (const auto& path : {wav, tmp.path("missing.dsf")}) {
        NerixEncoder enc(path, location, "Pcm", "Simulated", 512, nullptr, roomyVolume());
        EXPECT_FALSE(enc.isReady());
        EXPECT_EQ(enc.encode(waitingRunner()), nullptr);
    }
    EXPECT_FALSE(juce::File(location).getChildFile("Pcm").exists());
}

}  // namespace
