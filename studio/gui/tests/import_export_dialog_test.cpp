// Import and export through the program's own dialogs on a display: a DSD
// file becomes a project behind the progress dialog, the project is split
// into two songs, and both leave as DSF files behind the progress dialog.
#include "display_session.h"
#include "dsd_source.h"

#include <gtest/gtest.h>
#include <studio/gui/ImportExportDialogs.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixWindow.h>
#include <studio/gui/Strings.h>

#include <studio/app/testsupport/recorded_project.h>

#include <shared/audiofile/CimaroFileUtil.h>

#include <cstdio>
#include <random>

using namespace Nerix;
using studio_gui_test::shell;

namespace {

// One session serves the whole suite. It stays null when no display could be opened, and SetUp
// turns that into a skip instead of a failure.
std::unique_ptr<studio_gui_test::GuiSession> importExportGui;

class ImportExportDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        importExportGui = studio_gui_test::openDisplay();
    }
    static void TearDownTestSuite() { importExportGui.reset(); }
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so the body can use the display
        // and ffprobe without checking for them.
        if (importExportGui == nullptr) GTEST_SKIP() << "no display";
        if (shell("command -v ffprobe").empty()) GTEST_SKIP() << "ffprobe not installed";
    }
};

// Gives fixed answers about the volume, so the space checks don't depend on the disk the test runs
// on: never FAT, and 2^40 bytes free. File sizes are still read from the real files.
struct VolumeWithRoom : VolumeProbe {
    VolumeWithRoom() {
        isFat = [](const juce::String&) { return false; };
        bytesFree = [](const juce::String&) { return int64_t{1} << 40; };
        fileSize = [](const juce::String& f) { return juce::File(f).getSize(); };
    }
};

TEST_F(ImportExportDialogTest, ImportSplitAndExportTwoSongsAsDsf) {
    studio_test::TempFolder tmp;
    const juce::String source = tmp.dir.getChildFile("take.dsf").getFullPathName();
    // 2822400 / 8 / 4 = 88200 bytes. At eight one-bit samples a byte that is 705600 samples, the
    // length used for the split below.
    const size_t bytes = 2822400 / 8 / 4;  // a quarter second
    ASSERT_TRUE(studio_gui_test::writeNoiseDsf(source.toStdString(), bytes, 1));

    int dialogs = 0;
    setModalDialogScript([&](juce::DocumentWindow&, juce::Component& content) {
        // The progress dialog closes itself when the job finishes.
        if (dynamic_cast<ProgressComponent*>(&content) != nullptr) ++dialogs;
    });
    NerixEncoder encoder(source, tmp.dir.getFullPathName(), "Take", "Simulated", 512, nullptr, VolumeWithRoom());
    bool space = false, limit = false;
    ASSERT_TRUE(encoder.checkSpace(space, limit));
    auto doc = encoder.encode(makeProgressDialogRunner());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(dialogs, 1);

    // Split in the middle.
    const int64_t length = int64_t(bytes) * 8, middle = length / 2;
    // A song ends where the next entry starts, so two songs need three entries: starts at 0,
    // 352800 and 705600. The last, unnamed one only marks the end.
    doc->setSongs({NerixDocumentData::Song("First", "", 0), NerixDocumentData::Song("Second", "", middle),
                   NerixDocumentData::Song("", "", length)});
    ASSERT_EQ(doc->getSongs().size(), 3u);

    const juce::File out = tmp.dir.getChildFile("export");
    out.createDirectory();
    ExportManager manager;
    auto* songs = ExportManager::InputSong::create();
    for (int t = 0; t < doc->getNumberOfTracks(); ++t) songs->addTrack(unsigned(t), doc->getTrackAudioFilePath(t));
    const auto& list = doc->getSongs();
    // Stops before the end entry, whose start is read as the end of the second song. The final
    // argument is 1 for the first song and 0 for the last.
    for (size_t i = 0; i + 1 < list.size(); ++i)
        songs->addSong(int(i + 1), list[i]->name, "Artist", "Album", "", "", "", list[i]->start,
                       list[i + 1]->start, i + 2 < list.size() ? 1 : 0);
    manager.setParameters(songs, doc->getAudioDeviceFS(), out.getFullPathName(), 1, 1, 2822400, 1, 1.0);
    manager.setVolumeProbe(VolumeWithRoom());
    attachExportDialogs(manager);
    ASSERT_TRUE(manager.checkOutputSizes(space, limit));
    ASSERT_TRUE(manager.confirmOutputFiles());
    runExportWithProgress(manager);
    setModalDialogScript(nullptr);
    // The counter runs on from the import, so 2 means the export showed exactly one progress
    // dialog of its own.
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(manager.getFailedSongCount(), 0);

    for (const char* name : {"01 First.dsf", "02 Second.dsf"}) {
        const juce::String path = out.getChildFile(name).getFullPathName();
        ASSERT_TRUE(juce::File(path).existsAsFile()) << name;
        const std::string probe = shell("ffprobe -v error -select_streams a:0 -show_entries "
                                        "stream=codec_name,sample_rate,channels:stream_tags=:format_tags=title "
                                        "-of csv=p=0 '" + path.toStdString() + "'");
        // ffprobe gives the DSD rate in bytes per channel, not bits: 2822400 / 8 = 352800. The 2
        // is the channel count.
        EXPECT_NE(probe.find("dsd_lsbf_planar,352800,2"), std::string::npos) << probe;
    }
}

}  // namespace
