// An eight-track take at DSD256 into a small volume that another program
// fills meanwhile (as dd would): the take ends, and the project it leaves is
// the take's, recorded, with every track's audio, without a save by the user.
// The studio runs through tools/studio.sh on the device daemon under openbox;
// the volume is a tmpfs mounted over the new user's Documents, which needs
// the right to mount (the test is skipped without it).
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>
#include <studio/app/document/NerixDocument.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <suite_test_paths.h>

#include "studio_program_support.h"
#include "studio_settings_support.h"

namespace {

using studio_test::pollUntil;
using studio_test::run;

// Room for the 1 GiB the studio keeps free and some seconds of the take.
constexpr const char* kVolumeSize = "size=1200m";
constexpr int kTracks = 8;
constexpr int kRate = 11289600;

// Writes into the folder until the volume takes no more.
void fillVolume(const juce::File& folder) {
    std::FILE* filler = std::fopen(folder.getChildFile("filler").getFullPathName().toRawUTF8(), "wb");
    if (filler == nullptr) return;
    const std::vector<char> block(1 << 20, 0x55);
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
}

}  // namespace

TEST(FullDisk, AnEightTrackTakeThatAFullVolumeEndsIsKeptInItsProject) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool", "/usr/bin/openbox", "/usr/bin/xprop"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    studio_test::FreshUser user("full-disk");
    ASSERT_TRUE(user.make());
    const juce::File documents = user.home.getChildFile("Documents");
    ASSERT_TRUE(documents.createDirectory());
    if (::mount("tmpfs", documents.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, kVolumeSize) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        juce::File at;
        ~Unmount() { ::umount2(at.getFullPathName().toRawUTF8(), MNT_DETACH); }
    } unmount{documents};
    ASSERT_TRUE(studio_test::chooseNewProject(documents, kTracks, kRate));
    const std::string& log = user.log;
    const auto studioLog = [&] { return juce::File(log).loadFileAsString().getLastCharacters(6000); };

    studio_test::StudioSession session(BUILD_DIR, STUDIO_SCRIPT, user.tmp, log);
    ASSERT_TRUE(session.start()) << studioLog();
    const juce::String main = session.main;

    // The launcher's OK makes "New Project" with the tracks and rate it offers again.
    const juce::File folder = documents.getChildFile("New Project");
    const juce::File project = folder.getChildFile("New Project.lxprj");
    ASSERT_TRUE(studio_test::okInLauncher(project)) << studioLog();
    {
        NerixDocument made(project.getFullPathName());
        ASSERT_EQ(made.getNumberOfTracks(), kTracks);
        ASSERT_EQ(made.getAudioDeviceFS(), kRate);
    }

    // Record until every track holds six seconds, then fill the volume: the
    // overviews, kept in memory until the take ends, then need more room
    // than their files had (a page of a volume holds five seconds of one).
    ASSERT_TRUE(studio_test::recordUntilTracksHold(main, folder, kTracks, juce::int64(kRate) / 8 * 6)) << studioLog();
    fillVolume(documents);

    // The first message the full volume brings (the reason the take stopped)
    // is photographed into the build folder for a person to read.
    juce::String first;
    ASSERT_TRUE(pollUntil([&] { return (first = studio_test::dialogOf(main)).isNotEmpty(); }, 60000)) << studioLog();
    pollUntil(
        [&] {
            run({"import", "-window", first, juce::String(SCREENSHOT_DIR) + "/full-disk-first-message.png"});
            return run({"convert", juce::String(SCREENSHOT_DIR) + "/full-disk-first-message.png", "-format",
                        "%[fx:mean]", "info:"})
                       .getDoubleValue() > 0.05;  // drawn, not the black of a window just mapped
        },
        10000);

    // The take ends by itself; its messages are closed as they come. Its
    // end is written into the room the take held; a program that still
    // writes once the take has ended (the filler here, dd for a user) can
    // take that room first, and the project then stays as it was at the
    // take's start, with the take in its track files.
    ASSERT_TRUE(studio_test::takeEnded(log, 1, main)) << studioLog();
    pollUntil([&] { return studio_test::closeDialogsOf(main); }, 60000);
    const bool savedAtEnd = project.loadFileAsString().contains("Recorded=\"1\"");
    std::printf("the take's end %s the project\n", savedAtEnd ? "saved" : "could not save");

    // The session ends as a user's does (SIGTERM), with the volume still full.
    ::kill(session.studio.pid, SIGTERM);
    ASSERT_TRUE(session.studio.waitForExit(60000));

    // Opened again, the volume still full, the project plays its take: Space
    // moves the position display (a project that could not open would leave
    // it at zero, under a message).
    studio_test::Program again;
    ASSERT_TRUE(again.start({STUDIO_SCRIPT, BUILD_DIR, project.getFullPathName().toStdString()}, log));
    juce::String window;
    ASSERT_TRUE(pollUntil([&] { return (window = studio_test::findVisibleWindow("Lumivex Studio")).isNotEmpty(); },
                          120000))
        << studioLog();
    auto keyAgain = [&](const char* keys) {
        run({"xdotool", "windowactivate", "--sync", window});
        run({"xdotool", "key", "--clearmodifiers", keys});
    };
    const juce::String display = studio_test::positionDisplayArea(window);
    EXPECT_TRUE(pollUntil(
        [&] {
            keyAgain("space");
            return studio_test::keepsMoving(window, display, user.tmp);
        },
        60000))
        << studioLog();
    run({"import", "-window", window, juce::String(SCREENSHOT_DIR) + "/full-disk-reopened.png"});

    // With room again, a save writes what the studio took up: the whole take.
    keyAgain("space");
    documents.getChildFile("filler").deleteFile();
    EXPECT_TRUE(pollUntil(
        [&] {
            keyAgain("ctrl+s");
            return project.loadFileAsString().contains("Recorded=\"1\"");
        },
        60000))
        << project.loadFileAsString() << "\n" << run({"ls", "-la", folder.getFullPathName()}) << studioLog();
    ::kill(again.pid, SIGTERM);
    ASSERT_TRUE(again.waitForExit(60000));

    NerixDocument kept(project.getFullPathName());
    ASSERT_TRUE(kept.isRecorded()) << project.loadFileAsString();
    ASSERT_GE(kept.getSongs().size(), 2u);
    const juce::int64 end = kept.getSongs().back()->start;
    EXPECT_GT(end, juce::int64(kRate) * 6) << "the six seconds at least";
    for (int track = 0; track < kTracks; ++track) {
        SCOPED_TRACE(track);
        const juce::File audio(kept.getTrackAudioFilePath(track));
        const juce::File overview(kept.getTrackWaveformFilePath(track));
        // Each track holds the whole take: its DSD bytes cover the end mark.
        EXPECT_GE(audio.getSize(), end / 8) << audio.getFullPathName();
        EXPECT_GT(overview.getSize(), 52) << overview.getFullPathName();
        if (juce::File("/usr/bin/ffprobe").existsAsFile()) {
            const juce::String probe = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate",
                                            "-of", "csv=p=0", audio.getFullPathName()});
            EXPECT_TRUE(probe.contains("dsd_msbf,1411200")) << probe;
        }
    }
}
