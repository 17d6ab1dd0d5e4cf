// An eight-track take holds what the device sent: the device daemon's inputs
// carry their known signal (lumivex-devsim signal ID on), the studio records
// a few seconds from the multi-channel driver through tools/studio.sh under
// openbox, and each track file, read back as bytes of its DSDIFF sound data,
// is its own input's signal sample by sample, without a gap or a repeat but
// where the take marks a loss.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>
#include <platform/devsim/InputSignal.h>
#include <studio/app/document/NerixDocument.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include <suite_dsdiff.h>
#include <suite_test_paths.h>

#include "studio_program_support.h"
#include "studio_settings_support.h"

namespace {

using studio_test::pollUntil;
using studio_test::run;

constexpr int kTracks = 8;
constexpr int kSeconds = 3;

class RecordedSignal : public testing::TestWithParam<int> {};

}  // namespace

TEST_P(RecordedSignal, EachTrackIsItsInputsSignalSampleBySample) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool", "/usr/bin/openbox", "/usr/bin/xprop"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    const int rate = GetParam();
    studio_test::FreshUser user("recorded-signal");
    ASSERT_TRUE(user.make());
    const juce::File documents = user.home.getChildFile("Documents");
    ASSERT_TRUE(documents.createDirectory());
    ASSERT_TRUE(studio_test::chooseNewProject(documents, kTracks, rate));
    const std::string& log = user.log;
    const auto studioLog = [&] { return juce::File(log).loadFileAsString().getLastCharacters(6000); };

    studio_test::StudioSession session(BUILD_DIR, STUDIO_SCRIPT, user.tmp, log);
    ASSERT_TRUE(session.start()) << studioLog();
    const juce::String main = session.main;
    ASSERT_EQ(session.daemon.tool({"signal", session.daemon.deviceId(), "on"}).trim(), "ok");
    auto key = [&](const char* keys) {
        run({"xdotool", "windowactivate", "--sync", main});
        run({"xdotool", "key", "--clearmodifiers", keys});
    };

    const juce::File folder = documents.getChildFile("New Project");
    const juce::File project = folder.getChildFile("New Project.lxprj");
    ASSERT_TRUE(studio_test::okInLauncher(project)) << studioLog();

    // Recorded until every track holds the seconds, then stopped.
    ASSERT_TRUE(studio_test::recordUntilTracksHold(main, folder, kTracks, juce::int64(rate) / 8 * kSeconds))
        << studioLog();
    key("space");
    ASSERT_TRUE(studio_test::takeEnded(log, 1, main)) << studioLog();
    ASSERT_TRUE(pollUntil(
        [&] {
            studio_test::closeDialogsOf(main);
            key("ctrl+s");
            return project.loadFileAsString().contains("Recorded=\"1\"");
        },
        60000))
        << project.loadFileAsString() << studioLog();
    ::kill(session.studio.pid, SIGTERM);
    ASSERT_TRUE(session.studio.waitForExit(60000));

    // The take's marks: the songs' starts between its start and its end.
    NerixDocument kept(project.getFullPathName());
    ASSERT_EQ(kept.getNumberOfTracks(), kTracks);
    ASSERT_GE(kept.getSongs().size(), 2u);
    std::vector<int64_t> marks;
    for (size_t s = 1; s + 1 < kept.getSongs().size(); ++s) marks.push_back(kept.getSongs()[s]->start);
    std::printf("%s: %zu marks of lost data\n", studio_test::takeEnds(log)[0].toRawUTF8(), marks.size());

    std::vector<std::string> tracks;
    for (int track = 0; track < kTracks; ++track) {
        const auto data = suite_test::dsdiffSoundData(kept.getTrackAudioFilePath(track).toStdString());
        ASSERT_TRUE(data.has_value()) << "track " << track << " is no whole DSDIFF file";
        tracks.push_back(*data);
    }
    size_t length = tracks[0].size();
    for (const auto& t : tracks) {
        EXPECT_EQ(t.size(), length) << "every track is as long as the others";
        length = std::min(length, t.size());
    }
    ASSERT_GE(length, size_t(rate) / 8 * kSeconds);
    platform::devsim::SignalTake take;
    take.channels = kTracks;
    take.length = length;
    take.unit = [&](uint32_t c, size_t i) { return uint32_t(uint8_t(tracks[c][i])); };
    const auto compared = platform::devsim::compareWithInputSignal(take);
    EXPECT_EQ(compared.problem, "");
    ASSERT_FALSE(compared.stretches.empty());
    // Each break of the signal is at a mark of the take (the mark set when
    // the studio heard of the loss, up to a second later).
    for (size_t s = 1; s < compared.stretches.size(); ++s) {
        const int64_t at = int64_t(compared.stretches[s].takeIndex) * 8;
        const bool marked = std::any_of(marks.begin(), marks.end(), [&](int64_t m) { return m >= at && m - at <= rate; });
        EXPECT_TRUE(marked) << "an unmarked break at sample " << at << " of the take, from signal byte "
                            << compared.stretches[s - 1].signalIndex + compared.stretches[s - 1].length << " to "
                            << compared.stretches[s].signalIndex << "\n"
                            << juce::File(session.daemon.log).loadFileAsString().getLastCharacters(3000);
    }
    EXPECT_LE(compared.stretches.size(), marks.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Dsd, RecordedSignal, testing::Values(2822400, 11289600),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 2822400 ? std::string("Dsd64") : std::string("Dsd256");
                         });
