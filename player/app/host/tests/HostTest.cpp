/*
 * Drives a CLXHost by hand and checks what it does to the player, the device and the parameter
 * registry. Nothing runs by itself: a test calls the device for audio, timerCallback() for a tick
 * and runJobs() for work posted to the message thread, so a result appears only after the right
 * one of these. The host writes its state to the registry; HostParameters and HostCommands carry
 * the page's and the keyboard's wishes the other way. Later fixtures add the transport commands,
 * and then a real song library with a second host on it. Objects local to a test must be detached
 * from the host before they go.
 */
#include <player/app/host/CLXHost.h>
#include <player/app/host/HostCommands.h>
#include <player/app/host/HostLayers.h>
#include <player/app/host/HostParameters.h>
#include <player/app/host/MarkParameters.h>
#include <player/app/host/StandInLibrary.h>

#include <player/engine/standin/StandInPlayer.h>
#include <player/export/ExportManager.h>
#include <player/library/PlayerWait.h>
#include <player/library/jobs/TrackInfo.h>
#include <player/library/jobs/Waveform.h>
#include <player/parameters/actions/ActionManager.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>
#include <player/ui/CLXMainWindow.h>
#include <player/ui/DialogManager.h>

#include <shared/support/CLXPreferences.h>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <suite_wait.h>
#include <thread>
#include <tuple>

using namespace Lumivex;
namespace N = ParameterName;

namespace {

// A device the test clocks by hand.
class TestDevice final : public HostDevice {
public:
    // When this is false the device reports a rate of 0 and 16 bits whatever the two fields below
    // hold, which is how a test takes the output away.
    bool running = true;
    double rate = 44100;
    int bitDepth = 24;
    std::vector<double> rates{44100, 48000, 96000, 192000};
    std::string name = "Test Output";
    // Keeps the rates the host has asked for, in order. An empty list proves that no switch has
    // been asked for yet, which the current rate alone could not show.
    std::vector<double> switches;
    // Set when a host registers itself. runSeconds() calls through it without a check, so a host
    // must exist before any audio is run.
    Processor* processor = nullptr;

    bool isRunning() const override { return running; }
    double getCurrentSampleRate() const override { return running ? rate : 0; }
    int getCurrentBitDepth() const override { return running ? bitDepth : 16; }
    std::vector<double> getSampleRates() const override { return rates; }
    std::string getOutputDeviceName() const override { return name; }
    bool canKeepSampleRate(double r) const override { return r == rate; }
    // Takes the new rate at once, and the empty string reports no error. Since addListener() keeps
    // nobody, no change is announced from here; a test that changes the device calls
    // audioDeviceChanged() on the host itself.
    std::string setSampleRate(double r) override {
        switches.push_back(r);
        rate = r;
        return {};
    }
    void setProcessor(Processor* p) override { processor = p; }
    void addListener(Listener*) override {}
    void removeListener(Listener*) override {}

    // One second of callbacks of 4410 frames.
    void runSeconds(double seconds) {
        // Each callback is a tenth of a second at 44100 Hz, so 1.5 gives 15 callbacks, 66150
        // frames. The count does not follow `rate`: at another rate the same call covers another
        // length of time, and a fraction below 0.1 is dropped.
        std::vector<float> left(4410), right(4410);
        float* outs[2] = {left.data(), right.data()};
        for (int i = 0; i < static_cast<int>(seconds * 10); ++i) processor->processAudio(nullptr, 0, outs, 2, 4410);
    }
};

// Base of most tests here: five songs of ten seconds at 44100 Hz, played by StandInPlayer objects.
// The host is declared last so that it is destroyed first, while the registry, library, device and
// job queue it was built on still exist.
class Host : public ::testing::Test {
protected:
    void SetUp() override {
        // The parameters must be registered before anything looks one up: value() and text() use
        // the result of getParameter() without a check.
        registerFixedParameters(registry);
        for (int i = 0; i < 5; ++i) {
            SongRecord r;
            r.title = "song " + std::to_string(i);
            keys.push_back(library.addSong(r, 44100, 10.0));
        }
        makeHost();
    }
    // Kept apart from SetUp() so that a test can drop the host and build another on the same
    // registry, library and device. The transports hold the two players and no recorders or
    // monitors.
    void makeHost() {
        CLXHost::Transports t;
        t.pcmPlayer = std::make_unique<StandInPlayer>(false);
        t.dsdPlayer = std::make_unique<StandInPlayer>(true);
        host = std::make_unique<CLXHost>(device, library, registry, std::move(t),
                                         [this](std::function<void()> job) { jobs.push_back(std::move(job)); });
    }
    void runJobs() {
        while (!jobs.empty()) {
            // The job leaves the queue before it runs. Whatever it posts lands at the back and is
            // run by the same loop, so the queue is empty on return.
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    int value(std::string_view name) { return registry.getParameter(name)->getValue().asInt(); }
    std::string text(std::string_view name) { return registry.getParameter(name)->getValue().asString(); }
    int indexOfCurrent() {
        const auto& order = host->getPlayOrder();
        return static_cast<int>(std::find(order.begin(), order.end(), host->getCurrentSongKey()) - order.begin());
    }

    LXParameterManager registry;
    StandInLibrary library{registry};
    TestDevice device;
    std::vector<int64_t> keys;
    // Stands for the message thread: work the host posts waits here until runJobs(), which lets a
    // test look at the state before and after it.
    std::deque<std::function<void()>> jobs;
    std::unique_ptr<CLXHost> host;
};

}  // namespace

TEST_F(Host, PlayWithoutDeviceBecomesStop) {
    // The device goes before the song is chosen. A player status is 0 while playing, 1 while
    // paused and 2 when stopped, so the request for 0 below has to end as 2.
    device.running = false;
    host->setCurrentSong(0, keys[0], false);
    host->setPlayerStatus(0);
    EXPECT_EQ(value(N::PlayerInformation::PlayerStatus), 2);
}

TEST_F(Host, ChosenSongWaitsPausedThenPlaysPausesAndStops) {
    EXPECT_TRUE(host->setCurrentSong(0, keys[1], false));
    EXPECT_EQ(value(N::PlayerInformation::PlayerStatus), 1);
    EXPECT_EQ(value(N::SongListControl::CurrentSong), 1);
    EXPECT_EQ(value(N::Transport::Fwd_Enable), 1);
    host->setPlayerStatus(0);
    device.runSeconds(1.5);
    // The time parameters are written by the timer tick, not by the audio callbacks. 1.5 s of a 10
    // s song gives the text 00:00:01.500 and a bar position of 1.5 / 10 = 0.15.
    host->timerCallback();
    EXPECT_EQ(text(N::PlayerInformation::CurrentTime), "00:00:01.500");
    EXPECT_FLOAT_EQ(registry.getParameter(N::PlayerInformation::CurrentTimeBarPosition)->getValue().asFloat(), 0.15f);
    host->setPlayerStatus(1);
    // The device goes on calling while the player is paused; the position must stay at 1.5 through
    // this second.
    device.runSeconds(1);
    EXPECT_DOUBLE_EQ(host->getCurrentPosition(), 1.5);
    host->stop();
    EXPECT_EQ(value(N::PlayerInformation::PlayerStatus), 2);
    EXPECT_DOUBLE_EQ(host->getCurrentPosition(), 0.0);
}

// A song whose reading fails while it plays: the transport returns to Stop
// and the page is told with an alert.
TEST_F(Host, ASongWhoseReadingFailsStopsAndSaysSo) {
    // Alerts go to the program's own registry.
    auto& program = LXParameterManager::getInstance();
    // Declared before the dialog manager, so it is destroyed after it: the registry is deleted
    // when nobody refers to it any more. As a destructor it also runs when an ASSERT leaves the
    // test early, and the next test starts with a new instance.
    struct Gone { ~Gone() { LXParameterManager::deleteInstance(); } } gone;
    registerFixedParameters(program);
    DialogManager dialogs(program);
    ASSERT_TRUE(host->setCurrentSong(0, keys[1], false));
    host->setPlayerStatus(0);
    ASSERT_EQ(value(N::PlayerInformation::PlayerStatus), 0);
    // The failure is reported by a player that is not the host's current one, and the host goes to
    // Stop all the same.
    StandInPlayer failing(false);
    host->transportFailed(failing);
    // The status and the alert are looked at after the posted work has run. The alert is found in
    // the program's registry, the status in the fixture's.
    runJobs();
    EXPECT_EQ(value(N::PlayerInformation::PlayerStatus), 2);
    EXPECT_EQ(program.getParameter("Alert/ShowAlertWindow")->getValue().asInt(), 1);
    EXPECT_NE(program.getParameter("Alert/Message")->getValue().asString(), "");
}

TEST_F(Host, WindingWhilePausedMovesOneSecondPerTick) {
    host->setCurrentSong(0, keys[0], false);
    host->stop();
    host->setPlayerSpeedStatus(1);  // stopped -> paused, speed back to normal
    EXPECT_EQ(value(N::PlayerInformation::PlayerStatus), 1);
    EXPECT_EQ(value(N::PlayerInformation::PlayerSpeedStatus), 0);
    // The first request after a stop just paused the player, so winding needs this second one. 1
    // winds forward and 2 backward. The device is not run, so the ticks alone move the position:
    // two forward from 0 give 2.0, one back gives 1.0.
    host->setPlayerSpeedStatus(1);
    host->timerCallback();
    host->timerCallback();
    EXPECT_DOUBLE_EQ(host->getCurrentPosition(), 2.0);
    host->setPlayerSpeedStatus(2);
    host->timerCallback();
    EXPECT_DOUBLE_EQ(host->getCurrentPosition(), 1.0);
}

// The player's ReplayGain stage adds to the song's own gain what an export
// adds: at most the headroom the stored peak leaves after the song's gain,
// the sum on the gain stage's 0.1 dB steps (rounded down).
TEST_F(Host, ReplayGainStaysWithinTheHeadroomTheSongsOwnGainLeaves) {
    // `total` is the song's own gain and the ReplayGain share together, in dB. An absent gain or
    // peak is nullopt; without a peak the gain is applied unlimited, 6.0 in the third case.
    struct Case { int mode; std::optional<double> gain, peak; float songGain; double total; };
    // A peak of 0.8 leaves 1.94 dB, rounded down to 1.9; a peak of 0.25 leaves 12.04, so 12.0. A
    // song gain of 10 with peak 0.25 therefore gets 2.0 of the 6 asked for. A song turned down by
    // 3 dB gets 1.9, total -1.1: the 3 dB do not count as extra headroom.
    const Case cases[] = {
        {1, 6.0, 0.8, 0.0f, 1.9},
        {1, 6.0, 0.25, 0.0f, 6.0},
        {1, 6.0, std::nullopt, 0.0f, 6.0},
        {2, -3.0, 0.5, 0.0f, -3.0},
        {0, 6.0, 0.8, 0.0f, 0.0},
        // A song normalised to full scale: nothing is left to add.
        {1, 6.0, 0.8, 1.9f, 1.9},
        {2, 6.0, 0.25, 12.0f, 12.0},
        // Part of the headroom spent.
        {1, 6.0, 0.25, 10.0f, 12.0},
        {1, 6.0, 0.8, 1.0f, 1.9},
        // Songs turned down: ReplayGain still ends below the peak's limit.
        {1, 6.0, 0.8, -3.0f, -1.1},
        {2, -3.0, 0.5, -6.0f, -9.0},
    };
    // The preferences window's three modes.
    registry.getParameter(N::Preferences::ReplayGain)->setListItems({"Off", "Track", "Album"});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.songGain);
        SongRecord r;
        // Track and album values are the same, so a case's total does not depend on which of them
        // its mode reads; mode 0 must ignore both.
        r.trackGain = r.albumGain = c.gain;
        r.trackPeak = r.albumPeak = c.peak;
        r.sound.gainDb = c.songGain;
        const int64_t key = library.addSong(r, 44100, 5.0);
        // The mode is set before the song is opened, and the sum is read right after the open,
        // with no playing and no tick between: opening the song is enough to put both gains in
        // place.
        registry.getParameter(N::Preferences::ReplayGain)->setValue(ParameterValue::fromInt(c.mode));
        ASSERT_TRUE(host->setCurrentSong(0, key, false));
        auto* control = host->getCurrentPlayer()->GetDynamicControl();
        ASSERT_NE(control, nullptr);
        // Either stage could hold the gain by itself, so the sum is compared. The tolerance allows
        // for gains kept as floats, where 1.9 is not exact.
        EXPECT_NEAR(control->GetGainDb() + host->getCurrentPlayer()->GetReplayGainDb(), c.total, 1e-4);
    }
}

TEST_F(Host, SongRateSwitchesTheDeviceAfterOneSecondOfSilence) {
    SongRecord r;
    const int64_t key = library.addSong(r, 96000, 10.0);
    // The device runs at 44100 and the song needs 96000. Following the song's rate is turned on
    // before the song is chosen, so that playing it has to wait for a switch.
    host->setIdealAudioDeviceSampleRate(44100);
    host->setSynchronizeSampleRate(true);
    host->setCurrentSong(0, key, false);
    // The meters are cleared once, half-way, without their holds.
    int levelsHanded = 0, resets = 0;
    host->setLevelSink([&](double, double, int) { ++levelsHanded; }, [&] { ++resets; });
    host->setPlayerStatus(0);
    EXPECT_FALSE(host->isAudioReady());
    // Filled with 1.0, not 0, so that a zero afterwards proves the host wrote silence and did not
    // just leave the buffers alone.
    std::vector<float> left(64, 1.0f), right(64, 1.0f);
    float* outs[2] = {left.data(), right.data()};
    device.processor->processAudio(nullptr, 0, outs, 2, 64);
    EXPECT_EQ(left[0], 0.0f);  // silence while the switch is pending
    // Stops one tick short of kRateChangeTicks: no rate may have been asked for by then, and the
    // single tick further down makes the switch.
    for (int tick = 1; tick < CLXHost::kRateChangeTicks; ++tick) host->timerCallback();
    EXPECT_TRUE(device.switches.empty());
    EXPECT_EQ(levelsHanded, 10);
    EXPECT_EQ(resets, 1);
    host->timerCallback();
    EXPECT_EQ(device.switches, std::vector<double>{96000});
    EXPECT_TRUE(host->isAudioReady());
    // Play was asked for once, before the switch. The request survives the wait, and the transport
    // runs without a second one.
    EXPECT_EQ(value(N::PlayerInformation::PlayerStatus), 0);
    EXPECT_EQ(host->getCurrentTransport()->GetState(), kTransportPlaying);
}

TEST_F(Host, DeviceRateChoice) {
    device.rates = {44100, 48000, 96000, 192000, 2822400, 5644800};
    device.name = "VARN 2ch 1zar Audio Device";
    // 88200 is not in the list. The choice is 192000, not the nearer 96000, and the entries of
    // 2822400 and 5644800 are passed over. A rate the device has, such as 96000, is taken as it
    // is.
    EXPECT_EQ(host->chooseDeviceSampleRate(88200), 192000);
    EXPECT_EQ(host->chooseDeviceSampleRate(96000), 96000);
    device.name = "Other";
    // The new rate goes behind 5644800, so the choice of 384000 does not depend on the list being
    // in ascending order.
    device.rates.push_back(384000);
    EXPECT_EQ(host->chooseDeviceSampleRate(88200), 384000);
    // With nothing but a lower rate to offer, that rate is taken; the result is still one the
    // device has.
    device.rates = {44100};
    EXPECT_EQ(host->chooseDeviceSampleRate(88200), 44100);
}

TEST_F(Host, ChangeSongFollowsRepeatAndSteps) {
    host->setCurrentSong(0, keys[4], false);
    // A step count of 0 moves by one song. From the last song that leads nowhere without repeat,
    // and the call returns false; with repeat on, the same call arrives at the first song.
    EXPECT_FALSE(host->changeSong(true, false, 0));
    host->setRepeat(true);
    EXPECT_TRUE(host->changeSong(true, false, 0));
    EXPECT_EQ(host->getCurrentSongKey(), keys[0]);
    host->setCurrentSong(0, keys[3], false);
    // Index 3 plus 7 steps is 10, past the end of five songs. With repeat still on, the result is
    // index 0, which is also 10 modulo 5.
    EXPECT_TRUE(host->changeSong(true, false, 7));
    EXPECT_EQ(host->getCurrentSongKey(), keys[0]);
}

TEST_F(Host, UnreadableSongsAreSkippedAndMarked) {
    SongRecord broken;
    broken.path = "/nonexistent/lost.wav";
    const int64_t lost = library.addSong(broken);
    // A song that cannot be opened is refused, and the attempt itself sets the `missing` flag on
    // its library record.
    EXPECT_FALSE(host->setCurrentSong(0, lost, false));
    EXPECT_TRUE(library.song(0, lost)->missing);
    host->setCurrentSong(0, keys[3], false);
    // Needed for the second step below: behind the last readable song there is just the lost one,
    // so the way on leads round to the start.
    host->setRepeat(true);
    // Forward from the fourth song skips the fifth's neighbour that cannot open.
    EXPECT_TRUE(host->changeSong(true, true, 0));
    EXPECT_EQ(host->getCurrentSongKey(), keys[4]);
    // The lost song was added sixth, right behind keys[4]. This step passes over it and wraps to
    // keys[0] in one call.
    EXPECT_TRUE(host->changeSong(true, true, 0));
    EXPECT_EQ(host->getCurrentSongKey(), keys[0]);
}

TEST_F(Host, ShuffleKeepsTheCurrentSongFirst) {
    host->setCurrentSong(0, keys[2], false);
    host->setPlayerMode(2);
    ASSERT_EQ(host->getShuffleOrder().size(), 5u);
    EXPECT_EQ(host->getShuffleOrder().front(), keys[2]);
    // Sorted, the shuffle must equal `keys`: every song is in it once, none lost or doubled. The
    // comparison relies on the library handing out its keys in ascending order.
    auto sorted = host->getShuffleOrder();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, keys);
}

TEST_F(Host, SeekBeforeTheStart) {
    host->setCurrentSong(0, keys[2], false);
    host->getCurrentPlayer()->Locate(2.0);
    // Mode 0 stays inside the song: a seek of -50 from 2.0 s reaches before the start and is held
    // at 0.
    host->setPlayerMode(0);
    host->seekRelative(false, -50);
    EXPECT_DOUBLE_EQ(host->getCurrentPosition(), 0.0);
    host->getCurrentPlayer()->Locate(2.0);
    // In mode 1 the same seek leaves the song for the one before it. It lands at 10.0, the end of
    // that song; what was left of the seek is not taken off there.
    host->setPlayerMode(1);
    host->seekRelative(false, -50);
    EXPECT_EQ(host->getCurrentSongKey(), keys[1]);
    EXPECT_DOUBLE_EQ(host->getCurrentPosition(), 10.0);
}

// The flags the command menus read: where the current song stands in the
// play order, what the player does, and the song list's selection.
TEST_F(Host, TransportCommandStatesFollowTheSongThePlayerAndTheOrder) {
    using S = CLXHost::TransportCommandStates;
    // Puts the flags into one list so that a single comparison covers them all and shows the whole
    // set when it fails. The expected lists below must keep this order.
    const auto flags = [](const S& s) {
        return std::vector<bool>{s.playOrderEmpty, s.songsSelected, s.notExporting, s.paused,
                                 s.playingSong,    s.stoppable,     s.atLastSong,   s.atFirstSong};
    };
    bool selected = false;
    // The host asks this query again for each set of flags, so changing `selected` later is
    // enough; it needs no new registration.
    host->setSongSelectionQuery([&] { return selected; });
    EXPECT_FALSE(host->getTransportCommandStates().stoppable);
    EXPECT_FALSE(host->getTransportCommandStates().paused);

    host->setCurrentSong(0, keys[0], false);  // chosen: paused at the start of the first
    EXPECT_EQ(flags(host->getTransportCommandStates()),
              (std::vector<bool>{false, false, true, true, false, true, false, true}));
    host->setPlayerStatus(0);
    device.runSeconds(1);
    selected = true;
    // Still on the first song, but one second into it, so atFirstSong is now false: the flag means
    // the very start of the play order, where a step back has nowhere to go.
    EXPECT_EQ(flags(host->getTransportCommandStates()),
              (std::vector<bool>{false, true, true, false, true, true, false, false}));
    host->setCurrentSong(0, keys[4], false);
    EXPECT_TRUE(host->getTransportCommandStates().atLastSong);
    host->setRepeat(true);  // the order wraps round in play mode 1
    EXPECT_FALSE(host->getTransportCommandStates().atLastSong);
    host->setPlayerMode(0);  // ... but not in mode 0
    EXPECT_TRUE(host->getTransportCommandStates().atLastSong);
    host->setCurrentSong(0, keys[0], false);
    host->setRepeat(false);
    host->setPlayerMode(1);
    EXPECT_TRUE(host->getTransportCommandStates().atFirstSong);
    host->setExportMode(1);
    EXPECT_FALSE(host->getTransportCommandStates().notExporting);
    host->setExportMode(0);
    host->stop();
    EXPECT_FALSE(host->getTransportCommandStates().playingSong);
    EXPECT_FALSE(host->getTransportCommandStates().stoppable);
}

TEST_F(Host, EndOfTheLastSongStopsOnTheFirst) {
    host->setCurrentSong(0, keys[4], false);
    host->setPlayerStatus(0);
    // One second more than the song is long, so the end has surely been reached. The tick that
    // follows makes the move; without repeat it goes to the first song and does not play it.
    device.runSeconds(11);
    host->timerCallback();
    EXPECT_EQ(host->getCurrentSongKey(), keys[0]);
    EXPECT_NE(value(N::PlayerInformation::PlayerStatus), 0);
}

// The host's listeners hear the player statuses, the export mode and relayed
// events, and any one of them can hold back the move to the next song.
TEST_F(Host, ListenersFollowTheHostAndCanHoldTheNextSongBack) {
    // Records what it is told and refuses the next song until `advance` is set. It is a local of
    // the test, so it must be taken off the host before the test returns.
    struct Window : CLXHostListener {
        std::vector<int> statuses, modes, events;
        bool advance = false;
        void playerStatusChanged(CLXHost&, int status) override { statuses.push_back(status); }
        void exportModeChanged(CLXHost&, int mode) override { modes.push_back(mode); }
        void hostEvent(CLXHost&, int value) override { events.push_back(value); }
        bool canAdvance(CLXHost&) override { return advance; }
    } window;
    CLXHostListener agreeing;  // says yes, as every listener does by default
    host->addListener(&agreeing);
    host->addListener(&window);
    host->setCurrentSong(0, keys[3], false);
    host->setPlayerStatus(0);
    // Choosing a song passes through stopped to paused, and playing adds the 0; each change is
    // reported, in order.
    EXPECT_EQ(window.statuses, (std::vector<int>{2, 1, 0}));
    // The song ends while one listener agrees and one refuses, so a single refusal outweighs the
    // others and the song stays current.
    device.runSeconds(11);
    host->timerCallback();
    EXPECT_EQ(host->getCurrentSongKey(), keys[3]);
    window.advance = true;
    // A refusal only delays the move. The host asks again at the next tick, with no more audio
    // delivered, and goes on once all agree.
    host->timerCallback();
    EXPECT_EQ(host->getCurrentSongKey(), keys[4]);
    host->setExportMode(1);
    host->setExportMode(1);
    host->setExportMode(0);
    // Export mode 1 was set twice and is heard once: setting the mode it already has tells the
    // listeners nothing.
    EXPECT_EQ(window.modes, (std::vector<int>{1, 0}));
    // Each new current song's line comes as an event, as does one relayed;
    // all on the message thread.
    host->postHostEvent(7);
    EXPECT_TRUE(window.events.empty());
    runJobs();
    // 3 and 4 are the rows of the two songs that became current and 7 is the relayed value. They
    // arrive in the order they were posted.
    EXPECT_EQ(window.events, (std::vector<int>{3, 4, 7}));
    host->removeListener(&window);
    host->removeListener(&agreeing);
}

// A song that starts again while an import waits for the player's
// read-ahead: the player stops, the import goes on, and the song plays again
// from its start.
TEST_F(Host, ASongStartingAgainGivesAnImportWaitingForThePlayerItsTurn) {
    auto* player = dynamic_cast<StandInPlayer*>(host->getCurrentPlayer());
    ASSERT_NE(player, nullptr);
    host->setCurrentSong(0, keys[0], false);
    // Mode 0 with repeat plays one song over and over, so its end brings a restart and not another
    // song.
    host->setPlayerMode(0);
    host->setRepeat(true);
    host->setPlayerStatus(0);
    // Reading ahead makes the player count as busy, so the thread started next blocks in
    // waitWhilePlayerBusy() until that ends.
    player->SetReadingAhead(true);
    std::thread import([] { PlayerWait::waitWhilePlayerBusy(); });
    struct Joined {  // whatever fails, the import ends before the test does
        StandInPlayer* player;
        std::thread& import;
        // Ends the reading first, since join() would otherwise wait for a thread that itself waits
        // for the player. It is declared after the thread and so runs before the thread's own
        // destructor, which would end the program if the thread were still joinable.
        ~Joined() {
            player->SetReadingAhead(false);
            if (import.joinable()) import.join();
        }
    } joined{player, import};
    // The song may not end until the import is really waiting. Without this the thread could start
    // late, find the player stopped and pass without testing anything.
    ASSERT_TRUE(suite_test::waitUntil([] { return PlayerWait::isWaiting(); }));
    device.runSeconds(11);
    ASSERT_TRUE(player->IsRepeatAtEnd());
    host->timerCallback();
    import.join();  // a stopped player reads nothing ahead
    EXPECT_FALSE(PlayerWait::isWaiting());
    EXPECT_EQ(value(N::PlayerInformation::PlayerStatus), 0);
    EXPECT_TRUE(player->IsRunning());
    // The song restarted and no audio has been delivered since, so the position is near 0 and not
    // near the 10 s where it ended.
    EXPECT_LT(host->getCurrentPosition(), 1.0);
}

TEST_F(Host, SettingsFromAnEmptyKeyAndBack) {
    CLXPreferences preferences;
    // Empty whatever an earlier run in this process saved there.
    {
        platform::RegKey key;
        ASSERT_EQ(platform::reg::openKey(platform::RegKey::currentUser(), CLXPreferences::kKeyName, key), platform::ERROR_SUCCESS);
        ASSERT_EQ(platform::reg::deleteValues(key), platform::ERROR_SUCCESS);
    }
    // With no stored values this has to give the defaults checked below: play mode 1, no repeat,
    // hold times of 2000, full volume.
    host->restoreSettings(preferences);
    EXPECT_EQ(host->getPlayerMode(), 1);
    EXPECT_FALSE(host->getRepeat());
    EXPECT_FALSE(host->getSynchronizeSampleRate());
    EXPECT_EQ(host->getPeakHoldMs(), 2000);
    EXPECT_EQ(host->getClipHoldMs(), 2000);
    EXPECT_TRUE(host->getAutoUpdate());
    EXPECT_FLOAT_EQ(registry.getParameter(N::MasterVolume::Volume)->getValue().asFloat(), 1.0f);
    EXPECT_EQ(value(N::ViewMenu::SwitchView), 1);
    // The volume is stored as a whole number of ten-thousandths: 0.5 becomes 5000, and 0.33333
    // becomes 3333 with the rest lost. The default of -1 in the reads below tells a value never
    // written from one that was.
    for (auto [volume, stored] : {std::pair{0.5f, 5000}, std::pair{0.33333f, 3333}}) {
        registry.getParameter(N::MasterVolume::Volume)->setValue(ParameterValue::fromFloat(volume));
        host->setPlayerMode(2);
        host->setRepeat(true);
        host->saveSettings(preferences);
        EXPECT_EQ(preferences.getDword("PlaybackVolume", -1), stored);
    }
    // The test has set neither of these two; saving writes them together with the rest.
    EXPECT_EQ(preferences.getDword("TDDAC3RInputLevel", -1), 3500);
    EXPECT_EQ(preferences.getDword("QoISampleRate", -1), 11289600);
    // The old host must be gone first. The assignment in makeHost() builds the new one before it
    // releases the old, so for a moment two hosts would share the device.
    host.reset();
    makeHost();
    host->restoreSettings(preferences);
    EXPECT_EQ(host->getPlayerMode(), 2);
    EXPECT_TRUE(host->getRepeat());
}

TEST(HostLevels, PeakHoldFallsAndClears) {
    struct Case { double held, level; std::vector<double> steps; };
    // Held -5 over a level of -10 falls by 1.5, then by 3 twice. It goes past the level to -12.5
    // and comes back to -10 on the next call. From -49 the fall ends at the floor of -200 at once.
    // A level above the held one is taken immediately, as -3 over -20.
    const Case cases[] = {
        {-5, -10, {-6.5, -9.5, -12.5, -10}},
        {-7, -30, {-10}},
        {-49, -60, {-200}},
        {-20, -3, {-3}},
    };
    for (const auto& c : cases) {
        double held = c.held;
        for (double expected : c.steps) {
            // `held` is both input and result: each call goes on from the value the last one left,
            // as the host's own ticks do.
            CLXHost::decayPeakLevel(held, c.level);
            EXPECT_DOUBLE_EQ(held, expected);
        }
    }
}

TEST_F(Host, TheTimerHandsTheMeterLevelsToTheLevelGroupWhenOneTakesThem) {
    host->setCurrentSong(0, keys[0], false);
    // A value the host would not show for silence. If it is still 2 after a tick, the host has
    // kept its hands off the parameter.
    registry.getParameter(N::LevelMeter::ClipStatus)->setValue(ParameterValue::fromInt(2));
    std::vector<std::tuple<double, double, int>> handed;
    host->setLevelSink([&](double left, double right, int clip) { handed.emplace_back(left, right, clip); });
    host->timerCallback();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(std::get<2>(handed[0]), 0);  // silence: no clip
    EXPECT_EQ(value(N::LevelMeter::ClipStatus), 2) << "the group decides what is shown and for how long";
    host->setLevelSink({});
    host->timerCallback();
    EXPECT_EQ(value(N::LevelMeter::ClipStatus), 0) << "without a group the host shows the clip state itself";
}

// In export mode the player is closed: the meters, the time and the time
// bar follow the running session while it converts, and hold (the time) or
// fall (the meters) while it does other work.
TEST_F(Host, AnExportsMetersTimeAndProgressComeFromTheRunningSession) {
    // A session whose progress, levels and time the test sets directly. Its fields are changed
    // between ticks to play the part of a conversion moving on.
    struct Session final : ExportSession {
        const char* getTitleKey() const override { return kExportTitle; }
        bool start() override { return true; }
        void cancel() override {}
        bool runChecks() override { return true; }
        void getCurrentTime(int& h, int& m, float& s) const override { h = 1, m = 2, s = seconds; }
        double getProgressPercent() const override { return percent; }
        void getPeakLevels(float* levels, int& clip) const override {
            levels[0] = left, levels[1] = -12.0f, clip = overload;
        }
        bool isConverting() const override { return converting; }
        float seconds = 3.25f, left = -6.0f;
        double percent = 40.0;
        int overload = 0;
        bool converting = true;
    };
    ExportManager manager;
    std::unique_ptr<ExportSession> owned = std::make_unique<Session>();
    // Taken before startSession(), which receives the unique_ptr by reference and may empty it.
    // The test needs the pointer to go on changing the session's values.
    auto* session = static_cast<Session*>(owned.get());
    ASSERT_TRUE(manager.startSession(owned));
    host->setExportManager(&manager);
    host->setCurrentSong(0, keys[0], false);
    std::vector<std::tuple<double, double, int>> handed;
    host->setLevelSink([&](double left, double right, int clip) { handed.emplace_back(left, right, clip); });
    const auto bar = [&] { return registry.getParameter(N::PlayerInformation::CurrentTimeBarPosition)->getValue().asFloat(); };

    host->timerCallback();  // not exporting: the player's silence at its start
    // -200 is the level that stands for silence on both channels.
    EXPECT_EQ(handed.back(), std::make_tuple(-200.0, -200.0, 0));
    host->setExportMode(1);
    session->overload = 2;
    host->timerCallback();
    // The levels jump from -200 straight to the session's values, since rises are not smoothed,
    // and the clip state passes through unchanged. The time is put together from 1 h, 2 min and
    // 3.25 s, the bar from 40 percent.
    EXPECT_EQ(handed.back(), std::make_tuple(-6.0, -12.0, 2));
    EXPECT_EQ(text(N::PlayerInformation::CurrentTime), "01:02:03.250");
    EXPECT_FLOAT_EQ(bar(), 0.4f);
    session->seconds = 4.5f, session->percent = 55.0, session->overload = 0, session->left = -9.0f;
    host->timerCallback();
    // The session now reports -9 on the left, but the meter falls one step, from -6 to -7.5. The
    // right level is still -12 and stays there.
    EXPECT_EQ(handed.back(), std::make_tuple(-7.5, -12.0, 0)) << "each level is held and falls by its steps";
    EXPECT_EQ(text(N::PlayerInformation::CurrentTime), "01:02:04.500");
    EXPECT_FLOAT_EQ(bar(), 0.55f);
    // Converting nothing: the time holds, the meters fall.
    session->converting = false;
    session->seconds = 0.0f, session->percent = 0.0;
    host->timerCallback();
    // The session's levels no longer count, so both meters fall by 3 dB: -7.5 to -10.5 and -12 to
    // -15. Its time and percentage were set to 0 above and must not show.
    EXPECT_EQ(handed.back(), std::make_tuple(-10.5, -15.0, 0));
    EXPECT_EQ(text(N::PlayerInformation::CurrentTime), "01:02:04.500");
    EXPECT_FLOAT_EQ(bar(), 0.55f);
    // After the session the player's position shows again.
    host->setExportMode(0);
    host->timerCallback();
    EXPECT_EQ(text(N::PlayerInformation::CurrentTime), "00:00:00.000");
    EXPECT_FLOAT_EQ(bar(), 0.0f);
    // The manager and the list the sink writes to are locals, destroyed before the fixture's host;
    // neither may stay attached to it.
    host->setExportManager(nullptr);
    host->setLevelSink({});
}

TEST_F(Host, BrowserParametersDriveTheHost) {
    // The bridge turns changes of parameters into calls on the host, but through the job queue, so
    // each step needs runJobs() before its effect can be seen. The last argument finds the song
    // key for a row of the list.
    HostParameters bridge(*host, registry, [this](std::function<void()> job) { jobs.push_back(std::move(job)); },
                          [this](int row) { return library.keyAt(row); });
    registry.getParameter(N::SongListControl::CurrentSong)->setValue(ParameterValue::fromInt(2));
    runJobs();
    EXPECT_EQ(host->getCurrentSongKey(), keys[2]);
    registry.getParameter(N::Transport::PlayPause)->trigger();
    runJobs();
    EXPECT_EQ(value(N::PlayerInformation::PlayerStatus), 0);
    // Shuffle with repeat of one song: play mode 0 with repeat.
    registry.getParameter(N::PlayerInformation::Shuffle)->setValue(ParameterValue::fromInt(1));
    registry.getParameter(N::PlayerInformation::Repeat)->setValue(ParameterValue::fromInt(2));
    runJobs();
    EXPECT_EQ(host->getPlayerMode(), 0);
    EXPECT_TRUE(host->getRepeat());
    registry.getParameter(N::Transport::Stop)->trigger();
    runJobs();
    EXPECT_EQ(value(N::PlayerInformation::PlayerStatus), 2);
    // The host choosing the next song itself is not undone by its own row write.
    host->setRepeat(false);
    host->setPlayerMode(1);
    // Moving on makes the host write the new row into the parameter the bridge listens to. Run as
    // a page's choice, that write could send the host elsewhere; after the jobs it must still be
    // on keys[3].
    host->nextSong(false);
    runJobs();
    EXPECT_EQ(host->getCurrentSongKey(), keys[3]);
}

// While a modal window of the page is open (an alert, a settings window,
// the progress window) the buttons that move the player are refused; a held
// button's release still ends the wind it began.
TEST_F(Host, TransportPressesWhileAModalWindowIsOpenAreRefused) {
    auto& program = LXParameterManager::getInstance();
    struct Gone {
        ~Gone() { LXParameterManager::deleteInstance(); }
    } gone;
    registerFixedParameters(program);
    // The flag of the open window lives in the program's registry, while the buttons below belong
    // to the fixture's. The bridge has to look at both.
    auto* modal = program.getParameter("Preferences/ShowPreferencesWindow");
    HostParameters bridge(*host, registry, [this](std::function<void()> job) { jobs.push_back(std::move(job)); },
                          [this](int row) { return library.keyAt(row); });
    const auto set = [&](std::string_view name, int v) { registry.getParameter(name)->setValue(ParameterValue::fromInt(v)); };
    host->setCurrentSong(0, keys[1], false);
    host->setPlayerStatus(0);
    modal->setValue(ParameterValue::fromInt(1));
    // Next, previous, from, to and stop are pressed, and then a wind is begun, all before the
    // queue runs. Song, status, speed and from/to state must all be as they were.
    for (auto name : {N::Transport::FwdClick, N::Transport::RewClick, N::Transport::FromPlay, N::Transport::ToPlay,
                      N::Transport::Stop})
        registry.getParameter(name)->trigger();
    set(N::Transport::FwdLongPress, 1);
    runJobs();
    EXPECT_EQ(host->getCurrentSongKey(), keys[1]);
    EXPECT_EQ(value(N::PlayerInformation::PlayerStatus), 0);
    EXPECT_EQ(value(N::PlayerInformation::PlayerSpeedStatus), 0);
    EXPECT_EQ(value(N::PlayerInformation::FromToPlayStatus), 0);
    set(N::Transport::FwdLongPress, 0);
    modal->setValue(ParameterValue::fromInt(0));
    set(N::Transport::RewLongPress, 1);
    runJobs();
    // With the window closed the wind starts: 2 is backward. The window opens again during it, and
    // letting go must still bring the speed to 0, or the player would wind on with no button held.
    EXPECT_EQ(value(N::PlayerInformation::PlayerSpeedStatus), 2);
    modal->setValue(ParameterValue::fromInt(1));
    set(N::Transport::RewLongPress, 0);
    runJobs();
    EXPECT_EQ(value(N::PlayerInformation::PlayerSpeedStatus), 0);
    modal->setValue(ParameterValue::fromInt(0));
    // The Stop refused above now works, which shows that the open window was the reason for the
    // refusal.
    registry.getParameter(N::Transport::Stop)->trigger();
    runJobs();
    EXPECT_EQ(value(N::PlayerInformation::PlayerStatus), 2);
}

// The page chooses a row, and before the host takes the choice the program
// reports where the current song now is (a sort, a search or an import moved
// it): the choice still counts, and the report asks for nothing.
TEST_F(Host, APageChoiceOutlivesALaterReportOfTheCurrentRow) {
    HostParameters bridge(*host, registry, [this](std::function<void()> job) { jobs.push_back(std::move(job)); },
                          [this](int row) { return library.keyAt(row); });
    auto* row = registry.getParameter(N::SongListControl::CurrentSong);
    // -1 is a report of no row at all, 0 of a row that is neither the current one nor the chosen
    // one.
    for (const int reported : {-1, 0}) {
        host->setCurrentSong(0, keys[1], false);
        // Works off what choosing the song has posted, so that the queue then holds nothing but
        // the choice and the report.
        runJobs();
        row->setValue(ParameterValue::fromInt(2));
        {
            // Writes made while this object lives count as reports of the program's state and not
            // as choices. The braces end it before the jobs run.
            const ParameterBase::ReportScope report;
            row->setValue(ParameterValue::fromInt(reported));
        }
        runJobs();
        EXPECT_EQ(host->getCurrentSongKey(), keys[2]) << reported;
        // Taking the choice also puts the row back to 2, over the reported value, so the page and
        // the host agree again.
        EXPECT_EQ(value(N::SongListControl::CurrentSong), 2) << reported;
    }
}

TEST(HostPlayMode, ShuffleAndRepeatPairs) {
    struct Case { int shuffle, repeat, mode; bool repeatFlag; };
    // Repeat 2 gives mode 0 whatever shuffle is. Otherwise shuffle 1 gives mode 2, and 0 or 2
    // gives mode 1. The repeat flag is set for repeat 1 and 2.
    const Case cases[] = {{0, 0, 1, false}, {0, 1, 1, true}, {0, 2, 0, true}, {1, 0, 2, false},
                          {1, 1, 2, true},  {1, 2, 0, true}, {2, 0, 1, false}};
    for (const auto& c : cases) {
        // Neither variable has a value yet: playModeOf() must set both in every case.
        int mode;
        bool flag;
        HostParameters::playModeOf(c.shuffle, c.repeat, mode, flag);
        EXPECT_EQ(mode, c.mode) << c.shuffle << c.repeat;
        EXPECT_EQ(flag, c.repeatFlag) << c.shuffle << c.repeat;
    }
}

TEST_F(Host, DeviceToDsdMovesPlaybackToTheDsdPlayerInPlace) {
    host->setCurrentSong(0, keys[1], false);
    host->setPlayerStatus(0);
    device.runSeconds(2);
    // Remembered so that the comparison below can show that playback has moved to the other of the
    // host's two players.
    CAudioFileTransport* pcm = host->getCurrentTransport();
    device.rate = 2822400;
    device.bitDepth = 1;
    device.rates = {2822400};
    host->setSynchronizeSampleRate(true);
    // The device's fields were changed behind the host's back, so it is told here. It has to carry
    // the position of 2.0 s and the playing state over to the new player in this one call.
    host->audioDeviceChanged();
    EXPECT_NE(host->getCurrentTransport(), pcm);
    EXPECT_DOUBLE_EQ(host->getCurrentPosition(), 2.0);
    EXPECT_EQ(value(N::PlayerInformation::PlayerStatus), 0);
    EXPECT_EQ(host->getCurrentTransport()->GetState(), kTransportPlaying);
    EXPECT_FALSE(host->getSynchronizeSampleRate());  // a device of one rate has nothing to follow
}

// ---- the transport commands ----

#include <player/app/host/HostCommands.h>

namespace {

// Adds the command handlers to the base fixture. Commands are run by number through runHandler(),
// with no key press or menu involved.
class HostCommandsTest : public Host {
protected:
    void SetUp() override {
        Host::SetUp();
        commands = std::make_unique<HostCommands>(*host, catalogue, manager, registry, nullptr, HostCommands::SongList{});
    }
    void TearDown() override {
        // The handlers go first, while the catalogue they work on and the playlist instance behind
        // it still exist.
        commands.reset();
        PlaylistManager::deleteInstance();
    }
    void set(std::string_view name, int v) { registry.getParameter(name)->setValue(ParameterValue::fromInt(v)); }

    // Declared before the command manager, so JUCE is running when the manager is built and shuts
    // down after it is gone.
    juce::ScopedJuceInitialiser_GUI gui;
    CommandManager manager{[](const juce::String&) { return juce::String(); }};
    LibraryCatalogue catalogue{PlaylistManager::getInstance()};
    std::unique_ptr<HostCommands> commands;
};

}  // namespace

TEST_F(HostCommandsTest, SeekStepsMoveOnlyAPausedOrStoppedPlayer) {
    const struct {
        const char* name;
        int command;
        int status;  // before: 0 playing, 1 paused, 2 stopped
        int editView;
        double start, expected;
        int statusAfter;
    } cases[] = {
        {"Alt+Right while playing", 50, 0, 0, 2.0, 2.0, 0},
        {"Alt+Right while paused", 50, 1, 0, 2.0, 3.0, 1},
        {"Alt+Left while paused", 51, 1, 0, 2.0, 1.0, 1},
        {"Alt+Right stopped at the start", 50, 2, 0, 0.0, 1.0, 1},
        {"Right outside the edit view", 44, 1, 0, 2.0, 2.0, 1},
        {"Right in the edit view", 44, 1, 1, 2.0, 2.05, 1},
        {"Shift+Left in any view", 47, 1, 0, 2.0, 1.999, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->setCurrentSong(0, keys[0], false);
        set(N::ViewMenu::SwitchView, c.editView);
        host->locate(c.start);
        // Stopping takes the position back to 0 after the locate above, which is why the case that
        // starts stopped has a start of 0.0.
        if (c.status == 2) host->stop();
        else host->setPlayerStatus(c.status);
        // True even where the case expects no movement: the result says that the command was
        // taken, not that the position changed.
        EXPECT_TRUE(commands->runHandler(c.command));
        EXPECT_NEAR(host->getCurrentPosition(), c.expected, 1e-9);
        EXPECT_EQ(host->getPlayerStatus(), c.statusAfter);
    }
}

TEST_F(HostCommandsTest, PlayFromStartsOnlyFromAPausedPlayerInTheEditViewAndStopWaitsForIt) {
    host->setCurrentSong(0, keys[0], false);
    set(N::ViewMenu::SwitchView, 1);
    host->setPlayerStatus(0);
    // Command 38 is refused twice, with one of its two conditions missing each time: first the
    // pause, then the edit view. Command 39 comes when both hold and sets the from/to state to 2.
    commands->runHandler(38);
    EXPECT_EQ(host->getFromToPlayStatus(), 0);  // playing: nothing
    host->setPlayerStatus(1);
    set(N::ViewMenu::SwitchView, 0);
    commands->runHandler(38);
    EXPECT_EQ(host->getFromToPlayStatus(), 0);  // not the edit view: nothing
    set(N::ViewMenu::SwitchView, 1);
    commands->runHandler(39);
    EXPECT_EQ(host->getFromToPlayStatus(), 2);
    // Kept so that the Stop below can be shown to leave the player as it was, besides the from/to
    // state.
    const int status = host->getPlayerStatus();
    commands->runHandler(37);  // Stop during a from/to play does nothing
    EXPECT_EQ(host->getFromToPlayStatus(), 2);
    EXPECT_EQ(host->getPlayerStatus(), status);
}

TEST_F(HostCommandsTest, PlayPauseTogglesAndRecordSwitchesBetweenRecordingAndStandby) {
    EXPECT_FALSE(commands->runHandler(35));  // no song and nothing listed
    host->setCurrentSong(0, keys[1], false);
    EXPECT_TRUE(commands->runHandler(35));
    EXPECT_EQ(host->getPlayerStatus(), 0);
    EXPECT_TRUE(commands->runHandler(35));
    EXPECT_EQ(host->getPlayerStatus(), 1);
    commands->runHandler(37);
    EXPECT_EQ(host->getPlayerStatus(), 2);

    // 2 is recording and 1 is standby. No take has been started here; the command just moves the
    // status to and fro.
    host->setRecorderStatus(2);
    commands->runHandler(36);
    EXPECT_EQ(value(N::RecoderInformation::RecorderStatus), 1);
    commands->runHandler(36);
    EXPECT_EQ(value(N::RecoderInformation::RecorderStatus), 2);
}

TEST_F(HostCommandsTest, AnExportStopsThePlayerRefusesTheTransportAndLeavesItPaused) {
    host->setCurrentSong(0, keys[1], false);
    host->setPlayerStatus(0);
    ASSERT_EQ(host->getPlayerStatus(), 0);
    // Both ends are excluded: 0.0 and 10.0 are not inside a song of ten seconds, so a division
    // there could not leave an empty part.
    EXPECT_TRUE(host->isInsideSong(5.0));
    EXPECT_FALSE(host->isInsideSong(0.0));
    EXPECT_FALSE(host->isInsideSong(10.0));
    host->setExportMode(1);
    EXPECT_EQ(host->getPlayerStatus(), 2);
    EXPECT_FALSE(host->isInsideSong(5.0)) << "nothing is divided while an export has the song's files";
    EXPECT_FALSE(commands->runHandler(35));  // play/pause
    EXPECT_FALSE(commands->runHandler(50));  // a seek step
    EXPECT_FALSE(commands->songStepsAllowed());  // next/previous song presses are dropped
    // The command handlers have refused above; here the host is asked directly and must hold back
    // as well, since the page's button does not pass through the handlers.
    host->setPlayerStatus(0);                // the page's play button
    EXPECT_EQ(host->getPlayerStatus(), 2);
    host->setRecorderStatus(2);
    EXPECT_EQ(host->getRecorderStatus(), 0);
    EXPECT_FALSE(host->openCurrentSong());
    host->setExportMode(0);
    EXPECT_EQ(host->getPlayerStatus(), 1);  // the song is open again, paused
    EXPECT_TRUE(commands->songStepsAllowed());
    EXPECT_TRUE(commands->runHandler(35));
    EXPECT_EQ(host->getPlayerStatus(), 0);
    // The export manager's session start and end: a disc erase leaves playback alone.
    host->exportSessionStarted(true);
    EXPECT_EQ(host->getExportMode(), 0);
    EXPECT_EQ(host->getPlayerStatus(), 0);
    // The argument tells a disc erase (true) from an export (false). An end with true leaves the
    // mode on, so the end has to carry the same value as the start or the transport stays refused.
    host->exportSessionStarted(false);
    EXPECT_EQ(host->getExportMode(), 1);
    host->exportSessionEnded(true);
    EXPECT_EQ(host->getExportMode(), 1);
    host->exportSessionEnded(false);
    EXPECT_EQ(host->getExportMode(), 0);
}

TEST_F(HostCommandsTest, LettingGoOfAWindBringsTheNormalSpeedBack) {
    host->setCurrentSong(0, keys[0], false);
    host->setPlayerStatus(0);
    host->setPlayerSpeedStatus(1);
    ASSERT_EQ(host->getPlayerSpeedStatus(), 1);
    commands->releaseFastWind();
    EXPECT_EQ(host->getPlayerSpeedStatus(), 0);
}

// The main window registers the hold-down commands again when the player
// status changes: paused, a held cursor key steps (single presses); playing,
// the key mappings hand it down and up, so that it winds while held.
TEST_F(HostCommandsTest, TheHoldDownCommandsFollowThePlayerStatus) {
    // Works with the key as its own text, since no names are checked in this test.
    ActionManager actions(manager, *commands, registry, [](const juce::String& key) { return key; });
    CLXMainWindow window(manager, actions, {});
    // The window learns of the player's status as a listener of the host, so it has to be added
    // before the song is chosen.
    host->addListener(&window);
    // Looks at the flag that asks for key-down and key-up callbacks. An unregistered command gives
    // false too; the checks made while playing show that both are registered.
    const auto windsWhileHeld = [&](int command) {
        const auto* info = manager.getCommandForID(command);
        return info != nullptr && (info->flags & juce::ApplicationCommandInfo::wantsKeyUpDownCallbacks) != 0;
    };
    host->setCurrentSong(0, keys[0], false);
    ASSERT_EQ(host->getPlayerStatus(), 1);
    EXPECT_FALSE(windsWhileHeld(44));
    EXPECT_FALSE(windsWhileHeld(45));
    host->setPlayerStatus(0);
    EXPECT_TRUE(windsWhileHeld(44));
    EXPECT_TRUE(windsWhileHeld(45));
    // Registering a command again must not cost it its key: the right cursor key still leads to
    // 44.
    EXPECT_EQ(manager.getKeyMappings()->findCommandForKeyPress(juce::KeyPress(juce::KeyPress::rightKey)), 44);
    host->removeListener(&window);
}

// ---- the host on the song library ----

#include <player/audiofile/testsupport/AudioTestFiles.h>
#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/Waveform.h>

#include <cstdlib>

namespace {

// Two short songs in a song library of its own; the host plays them from it
// and the library tells the host of edits through the bridge, as in the program.
class HostOnLibrary : public Host {
protected:
    // The order matters: a folder of its own, a new playlist instance in it, two imported songs,
    // and then the host and its bridge. The base fixture's host exists as well, on its own
    // library; tests of this fixture use onLibrary.
    void SetUp() override {
        Host::SetUp();
        folder = audiotest::TempPath("library-" + std::to_string(++runs));
        std::filesystem::create_directories(folder);
        ::setenv("LUMIVEX_CONFIG_DIR", folder.c_str(), 1);
        // An instance left from an earlier test is dropped once the configuration folder is set,
        // so the one built by the next call starts with the new folder.
        PlaylistManager::deleteInstance();
        ASSERT_TRUE(playlists().openDatabases());
        catalogueOwner = std::make_unique<LibraryCatalogue>(playlists());
        for (const char* name : {"a", "b"}) {
            const std::string path = folder + "/" + name + ".wav";
            // Two seconds of silence in stereo, 16 bits at 44100 Hz. The information layer test
            // checks these very properties.
            ASSERT_TRUE(audiotest::RunQuietly("sox -n -r 44100 -c 2 -b 16 '" + path + "' trim 0 2"));
            files.push_back(path);
        }
        {
            WaveformRepository waveforms(folder);
            ImportManager imports(playlists(), waveforms);
            const auto ticket = imports.importFiles(files);
            ASSERT_NE(ticket, 0u);
            // The import runs on its own, so the rows are not there until this returns. The
            // importer is shut down and destroyed with this block, before any host opens the
            // songs.
            ASSERT_TRUE(imports.waitForImport(ticket, 60000));
            imports.shutdown();
        }
        ASSERT_EQ(playlists().getLibraryPlaylist()->countRows(), 2u);
        CLXHost::Transports t;
        t.pcmPlayer = std::make_unique<StandInPlayer>(false);
        t.dsdPlayer = std::make_unique<StandInPlayer>(true);
        // This host's posted work is thrown away, so nothing that travels by the job queue, such
        // as the events for a new song, arrives in these tests.
        onLibrary = std::make_unique<CLXHost>(device, *catalogueOwner, registry, std::move(t), [](std::function<void()>) {});
        // The bridge tells the host of library edits. Its last callback just counts, so a test can
        // see how often the song information was asked to refresh.
        bridge = std::make_unique<LibraryHostBridge>(*onLibrary, *catalogueOwner, [] {}, [this] { ++informationRefreshes; });
        playlists().setHost(bridge.get());
    }
    void TearDown() override {
        // Taken apart in the reverse order of building. The playlists forget the bridge first, so
        // no edit can reach a destroyed one; the host goes before its catalogue, and the catalogue
        // before the playlist instance.
        playlists().setHost(nullptr);
        bridge.reset();
        onLibrary.reset();
        catalogueOwner.reset();
        PlaylistManager::deleteInstance();
        ::unsetenv("LUMIVEX_CONFIG_DIR");
    }
    static PlaylistManager& playlists() { return PlaylistManager::getInstance(); }
    LumivexPlaylistRecord row(int64_t key) {
        LumivexPlaylistRecord r;
        // EXPECT, because ASSERT cannot be used in a function that returns a value. A failed
        // lookup is reported and gives back a default record.
        EXPECT_TRUE(playlists().getLibraryPlaylist()->selectById(r, static_cast<uint64_t>(key)));
        return r;
    }
    CDynamicControl& control() { return *onLibrary->getCurrentPlayer()->GetDynamicControl(); }
    // The player's marks in seconds, in its own order; the library keeps them as sample positions.
    std::vector<double> marks() {
        std::vector<double> out;
        const CMarker* m = onLibrary->getCurrentPlayer()->GetMarkers();
        for (int i = 0; i < m->GetCount(); ++i) out.push_back(m->GetAt(i));
        return out;
    }

    inline static int runs = 0;
    juce::ScopedJuceInitialiser_GUI gui;  // the library's notifiers post to the message thread
    std::string folder;
    std::vector<std::string> files;
    // Made once the library of this test is open.
    std::unique_ptr<LibraryCatalogue> catalogueOwner;
    std::unique_ptr<CLXHost> onLibrary;
    std::unique_ptr<LibraryHostBridge> bridge;
    int informationRefreshes = 0;
};

}  // namespace

TEST_F(HostOnLibrary, EditsOfTheOpenSongReachThePlayerAtOnceAndStayForTheNextOpen) {
    const int64_t first = catalogueOwner->keyAtRow(0, 0), second = catalogueOwner->keyAtRow(0, 1);
    ASSERT_TRUE(onLibrary->setCurrentSong(0, first, false));
    onLibrary->setPlayerStatus(0);
    // Starts from the stored row, so the update writes back unchanged every field that is not set
    // below.
    LumivexPlaylistRecord edited = row(first);
    edited.Gain = -6.0f;
    edited.Balance = 0.5f;
    edited.FadeInType = 1;
    edited.FadeInTime = 1.0f;
    edited.DCCut = true;
    edited.InvertPhase = true;
    edited.Markers = "44100;66150;";  // 1 s and 1.5 s at the song's rate
    ASSERT_TRUE(playlists().updateSong(playlists().getLibraryPlaylist(), edited, true));
    EXPECT_FLOAT_EQ(control().GetGainDb(), -6.0f);
    EXPECT_FLOAT_EQ(control().GetPan(), 0.5f);
    EXPECT_TRUE(control().GetDcCut());
    EXPECT_TRUE(control().GetInvert());
    int32_t inType = 0, outType = 0;
    float inSeconds = 0, outSeconds = 0;
    control().GetFade(inType, inSeconds, outType, outSeconds);
    EXPECT_EQ(inType, 1);
    EXPECT_GT(inSeconds, 0.0f);  // the fade in effect: the chain holds it within the song
    EXPECT_EQ(marks(), (std::vector<double>{1.0, 1.5}));
    EXPECT_EQ(onLibrary->getPlayerStatus(), 0) << "an edit does not interrupt playback";
    EXPECT_EQ(informationRefreshes, 1);

    // An edit of another song leaves the open one as it is.
    LumivexPlaylistRecord other = row(second);
    other.Gain = 3.0f;
    ASSERT_TRUE(playlists().updateSong(playlists().getLibraryPlaylist(), other, true));
    EXPECT_FLOAT_EQ(control().GetGainDb(), -6.0f);
    EXPECT_EQ(informationRefreshes, 1);

    // Opening a song takes its stored settings.
    ASSERT_TRUE(onLibrary->setCurrentSong(0, second, false));
    // This edit was made while the song was closed; it comes from the stored row when the song is
    // opened. The marks of the first song must not linger either.
    EXPECT_FLOAT_EQ(control().GetGainDb(), 3.0f);
    EXPECT_TRUE(marks().empty());
    ASSERT_TRUE(onLibrary->setCurrentSong(0, first, false));
    EXPECT_FLOAT_EQ(control().GetGainDb(), -6.0f);
    EXPECT_EQ(marks(), (std::vector<double>{1.0, 1.5}));
}

// The information layer shows the current song's row (tags, channels, bits,
// length); after an edit of the row the layer is told the properties that
// changed, and only those.
TEST_F(HostOnLibrary, TheInformationLayerFollowsTheCurrentSongsRowAndItsEdits) {
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    CLXHostLayerAdapter::Hooks hooks;
    // Reads the row from the library each time it is called, so an edit shows without a copy to
    // keep up to date. No playlist or no such row gives nullopt.
    hooks.currentRow = [this]() -> std::optional<LumivexPlaylistRecord> {
        LumivexPlaylistRecord r;
        auto* playlist = catalogueOwner->playlistOf(onLibrary->getCurrentPlaylist());
        if (playlist == nullptr || !playlist->selectById(r, static_cast<uint64_t>(onLibrary->getCurrentSongKey())))
            return std::nullopt;
        return r;
    };
    CLXHostLayerAdapter adapter(*onLibrary, device, hooks);
    MainComponent main(&adapter);
    HostLayers layers(*onLibrary, device, main, adapter);
    struct Told : TrackInfoListener {
        std::vector<int> properties;
        void propertyChanged(TrackInfo&, int property) override { properties.push_back(property); }
    } told;
    adapter.trackInfo().addListener(&told);
    const int64_t key = catalogueOwner->keyAtRow(0, 0);
    LumivexPlaylistRecord edited = row(key);
    // Written before the song is chosen, so this artist is part of the first reading and not a
    // change to be told.
    edited.Artist = "Before";
    ASSERT_TRUE(playlists().updateSong(playlists().getLibraryPlaylist(), edited, false));
    ASSERT_TRUE(onLibrary->setCurrentSong(0, key, false));
    auto& info = layers.info();
    info.selectLine(0);
    const auto text = [](auto& component) { return component.getText().toStdString(); };
    EXPECT_EQ(text(*info.fields[0]), edited.Title);
    EXPECT_EQ(text(*info.fields[2]), "Before");
    EXPECT_EQ(text(*info.labels[6]), "STEREO");
    EXPECT_EQ(text(*info.labels[8]), "16 bit");
    EXPECT_EQ(text(*info.labels[4]), "00:00:02.000");
    EXPECT_TRUE(told.properties.empty()) << "a song being chosen is not an edit";

    edited.Artist = "After";
    ASSERT_TRUE(playlists().updateSong(playlists().getLibraryPlaylist(), edited, false));
    // Called by hand, because the fixture's bridge only counts its refreshes. The whole row was
    // written again, but the layer compares it with what it showed and names the artist alone.
    layers.currentSongEdited();
    EXPECT_EQ(told.properties, std::vector<int>{TrackInfo::kArtist});
    EXPECT_EQ(text(*info.fields[2]), "After");
    EXPECT_EQ(text(*info.fields[6]), "After");
    // The listener is a local declared after the adapter and destroyed before it, so it must not
    // stay registered there.
    adapter.trackInfo().removeListener(&told);
}

TEST_F(HostOnLibrary, ThePlayOrderFollowsTheShownOrderOfTheCurrentPlaylistOnly) {
    auto* shown = playlists().getLibraryPlaylist();
    shown->sortByTitle(0);
    const int64_t a = catalogueOwner->keyAtRow(0, 0), b = catalogueOwner->keyAtRow(0, 1);
    ASSERT_TRUE(onLibrary->setCurrentSong(0, a, false));
    EXPECT_EQ(onLibrary->getPlayOrder(), (std::vector<int64_t>{a, b}));
    // Sorting alone leaves the play order as it is. The host takes the new order when it is told
    // of its own playlist, 0; the report for playlist 1 changes nothing.
    shown->sortByTitle(1);
    onLibrary->shownOrderChanged(1, false);  // another playlist: nothing
    EXPECT_EQ(onLibrary->getPlayOrder(), (std::vector<int64_t>{a, b}));
    onLibrary->shownOrderChanged(0, false);  // the sort of the current playlist
    EXPECT_EQ(onLibrary->getPlayOrder(), (std::vector<int64_t>{b, a}));
    EXPECT_FALSE(onLibrary->changeSong(true, false, 0)) << "a is now the last song";
    onLibrary->setPlayerMode(2);
    shown->sortByTitle(0);
    onLibrary->shownOrderChanged(0, true);  // a search: a new shuffle, the current song first
    EXPECT_EQ(onLibrary->getPlayOrder(), (std::vector<int64_t>{a, b}));
    // With two songs and the current one first there is one possible shuffle, so the random order
    // can be compared exactly.
    EXPECT_EQ(onLibrary->getShuffleOrder(), (std::vector<int64_t>{a, b}));
}

// The main window's layers over the host: the information layer shows the
// current song, its play time and the device rate, and follows a change of
// song; an export session dims the time as the converter's.
TEST_F(Host, LayersFollowThePlayingSong) {
    juce::ScopedJuceInitialiser_GUI gui;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    bool exporting = false;
    CLXHostLayerAdapter::Hooks hooks;
    hooks.isExporting = [&] { return exporting; };
    // Gives a rate only while `exporting` is set. Both hooks read that local at the moment of the
    // call, so a test changes it before it changes the host's export mode.
    hooks.sessionSampleRate = [&]() -> std::optional<double> { return exporting ? std::optional(2822400.0) : std::nullopt; };
    CLXHostLayerAdapter adapter(*host, device, hooks);
    MainComponent main(&adapter);
    HostLayers layers(*host, device, main, adapter);
    auto& info = layers.info();
    EXPECT_EQ(info.fields[0]->getText(), "");
    EXPECT_EQ(info.fields[CLXLayerInfo::kTimeField]->getText(), CLXLayerInfo::kNoTime);

    // The host tells the layers the new song's line, on the message thread.
    host->setCurrentSong(0, keys[1], false);
    // Still empty: the new song's line has been posted but not yet run.
    EXPECT_EQ(info.fields[0]->getText(), "");
    runJobs();
    EXPECT_EQ(info.fields[0]->getText(), "song 1");
    EXPECT_EQ(info.fields[1]->getText(), "song 1");
    EXPECT_EQ(layers.songList().listBox.getSelectedRow(), -1);  // the list box has no rows to select
    host->setPlayerStatus(0);
    EXPECT_TRUE(info.playerIcon.isVisible());
    device.runSeconds(1.5);
    // The tick writes the page's time parameters and refresh() brings the layers up to date; both
    // are needed before the two texts can be compared.
    host->timerCallback();
    layers.refresh();
    EXPECT_EQ(info.fields[CLXLayerInfo::kTimeField]->getText(), "00:00:01.500");
    EXPECT_EQ(adapter.getTimeDisplayText().toStdString(), text(N::PlayerInformation::CurrentTime))
        << "the layer and the page show one time text";

    ASSERT_TRUE(host->changeSong(true, false, 0));
    runJobs();
    EXPECT_EQ(info.fields[0]->getText(), "song 2");

    // The export mode the host enters and leaves.
    exporting = true;
    host->setExportMode(1);
    EXPECT_TRUE(info.converterIcon.isVisible());
    EXPECT_FALSE(info.playerIcon.isVisible());
    EXPECT_FALSE(layers.transport().transportButton.isEnabled());
    exporting = false;
    host->setExportMode(0);
    EXPECT_FALSE(info.converterIcon.isVisible());
    EXPECT_TRUE(layers.transport().transportButton.isEnabled());

    // A value being dragged in the song list holds the next song back.
    layers.songList().dragging[CLXLayerList::gain] = true;
    const int64_t before = host->getCurrentSongKey();
    // Leaving the export mode left the song paused, so it has to be started again before it can
    // run to its end.
    host->setPlayerStatus(0);
    device.runSeconds(11);
    host->timerCallback();
    EXPECT_EQ(host->getCurrentSongKey(), before);
    layers.songList().dragging[CLXLayerList::gain] = false;
    // The song ended during the drag. The first tick after it moves on, with no more audio
    // delivered.
    host->timerCallback();
    EXPECT_NE(host->getCurrentSongKey(), before);

    host->stop();
    // Key 0 stands for no song, and the layer's title has to empty.
    host->setCurrentSong(0, 0, false);
    runJobs();
    EXPECT_EQ(info.fields[0]->getText(), "");
}

// The master volume slider: 30 * v^0.4 - 30 dB, shown with one decimal.
TEST(MasterVolume, CurveAndText) {
    struct Case { double v; double gainDb; const char* text; };
    // 0.5 gives 30 * 0.758 - 30 = -7.26, shown as -7.3dB. Just above zero the curve is near -30,
    // but zero itself drops to the level floor. A negative value must be caught before the
    // formula, since pow() of a negative base with the exponent 0.4 is not a number.
    for (const Case& c : {Case{1.0, 0.0, "0.0dB"}, Case{0.5, 30.0 * std::pow(0.5, 0.4) - 30.0, "-7.3dB"},
                          Case{0.0, CLXHost::kLevelFloorDb, "Mute"}, Case{-1.0, CLXHost::kLevelFloorDb, "Mute"},
                          Case{1e-6, 30.0 * std::pow(1e-6, 0.4) - 30.0, "-29.9dB"}}) {
        EXPECT_NEAR(HostParameters::masterVolumeGainDb(c.v), c.gainDb, 1e-9) << c.v;
        EXPECT_EQ(HostParameters::masterVolumeText(c.v), c.text) << c.v;
    }
}

// A mark list item: place in the song, selected flag, name, time.
TEST(MarkList, ItemsAndMarkersText) {
    // 66150 samples at 44100 Hz are 1.5 s, a quarter of the 6 s song; mark index 0 is named M001.
    // The literals are split because a hex escape takes every hex digit after it: "\x1e1" would be
    // read as one character.
    EXPECT_EQ(MarkParameters::makeListItem(66150, 44100, 6.0, true, 0), "0.250\x1e" "1\x1eM001\x1e" "00:00:01.500");
    EXPECT_EQ(MarkParameters::makeListItem(441000, 44100, 20.0, false, 11), "0.500\x1e" "0\x1eM012\x1e" "00:00:10.000");
    // A song of unknown length puts its marks at the start of the bar.
    EXPECT_EQ(MarkParameters::makeListItem(44100, 44100, 0.0, false, 0), "0.000\x1e" "0\x1eM001\x1e" "00:00:01.000");
    // The marks come back in ascending order whatever their order in the text.
    EXPECT_EQ(MarkParameters::parseMarks("132300;66150;"), (std::vector<int64_t>{66150, 132300}));
    EXPECT_TRUE(MarkParameters::parseMarks("").empty());
    // Read as the library reads it: a piece after the last ";" is no mark.
    EXPECT_EQ(MarkParameters::parseMarks("10;20"), (std::vector<int64_t>{10}));
}

// The song list scrolls only as far as needed to show the current song.
TEST(SongListScroll, LineOffsetShowingTheCurrentSong) {
    struct Case { int64_t w, o, n, k; std::optional<int64_t> offset; };
    // The line right behind ten shown ones moves the list by one, to 1. A line further off comes
    // to the top, 15 for 15, but no further than 20 = 30 - 10, where the list ends. nullopt means
    // no scrolling: the line is in view, or there is no view.
    for (const Case& c : {Case{10, 0, 30, 10, 1}, Case{10, 0, 30, 25, 20}, Case{10, 0, 100, 15, 15},
                          Case{10, 0, 30, 9, std::nullopt}, Case{10, 5, 30, 2, 2}, Case{10, 0, 10, 9, std::nullopt},
                          Case{0, 0, 30, 20, std::nullopt}})
        EXPECT_EQ(CLXHost::lineOffsetShowing(c.w, c.o, c.n, c.k), c.offset) << c.w << " " << c.o << " " << c.n << " " << c.k;
}

TEST_F(HostOnLibrary, NormalisedGainsBecomeOneUndoStep) {
    // Knows one key and answers the rest with an empty text. The undo description below can
    // therefore come from nowhere but this command's key.
    const CommandManager::TextLookup text = [](const juce::String& key) {
        return key == "Action_ApplyNormalizedGain" ? juce::String("Load Normalized Gain") : juce::String();
    };
    CommandManager manager{text};
    HostCommands commands(*onLibrary, *catalogueOwner, manager, registry, text, HostCommands::SongList{});
    const int64_t first = catalogueOwner->keyAtRow(0, 0), second = catalogueOwner->keyAtRow(0, 1);
    const std::vector<uint64_t> ids{static_cast<uint64_t>(first), static_cast<uint64_t>(second)};
    // Ids and gains belong together by position: 5.8 goes to the first song and -1.2 to the
    // second.
    ASSERT_TRUE(commands.applyNormalizedGains(playlists().getLibraryPlaylist(), ids, {5.8f, -1.2f}));
    EXPECT_FLOAT_EQ(row(first).Gain, 5.8f);
    EXPECT_FLOAT_EQ(row(second).Gain, -1.2f);
    EXPECT_EQ(manager.getUndoDescription(), "Load Normalized Gain");
    ASSERT_TRUE(manager.undo());
    EXPECT_FLOAT_EQ(row(first).Gain, 0.0f);  // both back in one step
    EXPECT_FLOAT_EQ(row(second).Gain, 0.0f);
    // One undo has emptied the history, so the two gains were a single entry.
    EXPECT_FALSE(manager.canUndo());
}

// The song information shows a song's overview once every file of the song
// has one: a song chosen while some are still being made waits for the last.
TEST_F(Host, ASongChosenBeforeItsOverviewsAreReadyIsShownWhenTheLastOneIs) {
    const auto folder = std::filesystem::path(testing::TempDir()) / "host-waveforms";
    // The folder name is fixed, so overviews kept by an earlier run have to go before the
    // repository opens it.
    std::filesystem::remove_all(folder);
    WaveformRepository overviews(folder.string());
    TrackInfo info;
    // One song put together from three files in two sections. Registering it gives an id for each
    // file, in this order, so ids[2] belongs to ready.wav.
    info.song.AddSection()->AddTrack()->AddFile()->Set("/music/a.wav", 0, -1, 0);
    auto* second = info.song.AddSection()->AddTrack();
    second->AddFile()->Set("/music/b.wav", 0, -1, 0);
    second->AddFile()->Set("/music/ready.wav", 0, -1, 0);
    const auto ids = overviews.registerSongSources(info);
    ASSERT_EQ(ids.size(), 3u);
    // Marks an overview finished in the repository, as the job that makes it would, without
    // computing anything. The ASSERT leaves just the lambda, not the test.
    const auto markReady = [&](uint64_t id) {
        LumivexWaveformListRecord row;
        ASSERT_TRUE(overviews.getRecordById(id, row));
        row.WaveformFileStatus = WaveformRepository::kReady;
        overviews.updateRecord(row);
    };
    markReady(ids[2]);
    SongRecord record;
    record.title = "cut";
    // The record carries the same list of files as the one registered above, which lets the host
    // find their overviews when the song is opened.
    record.editList = songListToXmlText(info.song);
    const int64_t cut = library.addSong(record, 44100, 10.0);
    int shown = 0;
    host->setWaveformRepository(&overviews);
    host->setWaveformsReadyListener([&] { ++shown; });
    const struct Detach {
        CLXHost& host;
        // The repository is a local and is destroyed before the fixture's host. This object is
        // declared after it and so lets go of it first, also when an ASSERT ends the test early.
        ~Detach() { host.setWaveformRepository(nullptr); }
    } detach{*host};

    host->setCurrentSong(0, cut, false);
    // ids[2] was ready before the song was chosen, so it is not waited for.
    EXPECT_EQ(host->getPendingWaveforms(), (std::set<uint64_t>{ids[0], ids[1]}));
    markReady(ids[0]);
    runJobs();
    EXPECT_EQ(shown, 0);
    markReady(ids[1]);
    runJobs();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(host->getPendingWaveforms().empty());
    // Chosen again with every overview there: nothing to wait for.
    host->setCurrentSong(0, keys[0], false);
    host->setCurrentSong(0, cut, false);
    EXPECT_TRUE(host->getPendingWaveforms().empty());

    // Another song chosen meanwhile: the first one's overview changes nothing.
    for (uint64_t id : {ids[0], ids[1]}) {
        LumivexWaveformListRecord row;
        ASSERT_TRUE(overviews.getRecordById(id, row));
        // Takes both overviews back to unfinished, so that choosing the song has something to wait
        // for again.
        row.WaveformFileStatus = WaveformRepository::kRegistered;
        overviews.updateRecord(row);
    }
    host->setCurrentSong(0, keys[0], false);
    host->setCurrentSong(0, cut, false);
    EXPECT_EQ(host->getPendingWaveforms().size(), 2u);
    host->setCurrentSong(0, keys[1], false);
    // A new song replaces the set being waited for; it does not add to it.
    EXPECT_TRUE(host->getPendingWaveforms().empty());
    markReady(ids[0]);
    markReady(ids[1]);
    runJobs();
    // Still the one call from before: neither choosing the song with everything ready nor
    // overviews finished for a song no longer current call the listener.
    EXPECT_EQ(shown, 1);
}
