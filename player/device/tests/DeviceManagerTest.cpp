/*
 * Tests the device manager on fake device types, with no hardware and no real waiting for its
 * watchdog. Each fake open is recorded in opens, so tests can compare the rate, size and channel
 * pair asked for with those used. The watchdog sleeps on a ManualClock that the test advances, and
 * its posts are only queued: the test passes them to handleMessage() itself. The usual order is
 * therefore to wait until the watchdog has entered its wait, advance the clock, wait for the post,
 * then handle it.
 */
#include <player/device/CLXAudioDeviceManager.h>
#include <player/device/testsupport/FakeDevices.h>

#include <shared/support/COgpPreferences.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <suite_wait.h>

using namespace Lumivex;

namespace {

using namespace devicetest;

// The watchdog's clock, advanced by the test.
class ManualClock final : public WatchdogClock {
public:
    // The deadline is fixed before entered_ goes up, all under the mutex. Once waitEntered(n)
    // returns, a later advance() is sure to count towards wait n.
    bool waitFor(WatchdogEvent& event, int ms) override {
        std::unique_lock guard(mutex_);
        const int64_t deadline = now_ + ms;
        ++entered_;
        cv_.notify_all();
        for (;;) {
            // Checked ahead of the deadline, so an event that arrives together with the timeout
            // still wins.
            if (event.tryConsume()) return true;
            if (now_ >= deadline) return false;
            // Setting the event does not signal cv_, so the loop looks again every real
            // millisecond. The wait also releases the mutex, which lets advance() in.
            cv_.wait_for(guard, std::chrono::milliseconds(1));
        }
    }
    void advance(int ms) {
        std::lock_guard guard(mutex_);
        now_ += ms;
        cv_.notify_all();
    }
    // The count runs for the whole test and is not reset when a watchdog restarts, so n is the
    // total number of waits so far.
    bool waitEntered(int n) {
        std::unique_lock guard(mutex_);
        return cv_.wait_for(guard, suite_test::kEventBound, [&] { return entered_ >= n; });
    }
    int entered() {
        std::lock_guard guard(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int64_t now_ = 0;
    int entered_ = 0;
};

class Listener final : public CLXAudioDeviceManagerListener {
public:
    void audioDeviceChanged(juce::AudioIODevice*) override { ++changed; }
    void audioDeviceStopped() override { ++stopped; }
    void audioDeviceFailed() override { ++failed; }
    int changed = 0, stopped = 0, failed = 0;
};

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override { make(); }

    // Also called in mid-test to imitate a program restart. The old manager goes first, since it
    // owns the fake types that the raw pointers below refer to.
    void make() {
        manager.reset();
        CLXAudioDeviceManager::Environment env;
        // May be called from the watchdog's thread, so it only queues the number under a lock and
        // leaves the handling to the test.
        env.post = [this](int m) {
            std::lock_guard guard(postMutex);
            posted.push_back(m);
            postCv.notify_all();
        };
        env.clock = &clock;
        env.controlChannel = &driver;
        manager = std::make_unique<CLXAudioDeviceManager>(env);
        juce::OwnedArray<juce::AudioIODeviceType> types;
        asio = new FakeType("ASIO", {"Lumivex Loopback", "VARN USB Audio Device Driver", "Broken"}, opens);
        wasapi = new FakeType("WASAPI", {"Speakers"}, opens);
        // A type the manager is expected to drop. The types are also added in a different order
        // from the one the manager must report.
        types.add(new FakeType("CoreAudio", {"x"}, opens));
        alsa = new FakeType("ALSA", {"default"}, opens);
        types.add(asio);
        types.add(wasapi);
        types.add(alsa);
        // The manager owns the types from here on; asio, wasapi and alsa stay usable until the
        // next make().
        manager->initialise(std::move(types));
        manager->addListener(&listener);
    }

    bool waitPosted(size_t n) {
        std::unique_lock guard(postMutex);
        return postCv.wait_for(guard, suite_test::kEventBound, [&] { return posted.size() >= n; });
    }

    ManualClock clock;
    SimPortivoDriver driver;
    std::vector<OpenCall> opens;
    FakeType* asio = nullptr;
    FakeType* wasapi = nullptr;
    FakeType* alsa = nullptr;
    Listener listener;
    std::mutex postMutex;
    std::condition_variable postCv;
    std::deque<int> posted;
    // Declared last so that it is destroyed first, while the clock, driver, listener and queue it
    // points to still exist.
    std::unique_ptr<CLXAudioDeviceManager> manager;
};

}  // namespace

TEST_F(ManagerTest, KeepsKnownTypesInOrderAndStartsWithTheFirst) {
    EXPECT_EQ(manager->getAvailableDeviceTypes(), juce::StringArray({"WASAPI", "ASIO", "ALSA"}));
    EXPECT_EQ(manager->getCurrentDeviceTypeName(), "WASAPI");
    EXPECT_EQ(manager->getOutputDeviceNames(), juce::StringArray({"Speakers"}));
    manager->setAudioDeviceType("Nope");
    EXPECT_EQ(manager->getCurrentDeviceTypeName(), "WASAPI");
}

// A control panel is offered only where one opens: the system's sound
// settings for WASAPI, else the open device's own panel, shown through the
// manager.
TEST_F(ManagerTest, OffersAControlPanelOnlyWhereTheDeviceHasOne) {
    EXPECT_TRUE(manager->hasControlPanel()) << "WASAPI";
    manager->setAudioDeviceType("ALSA");
    EXPECT_FALSE(manager->hasControlPanel()) << "no device";
    ASSERT_EQ(manager->setAudioDevice("default", "default", 0, 0, 0, 44100), "");
    EXPECT_FALSE(manager->hasControlPanel()) << "ALSA devices have none";
    manager->showControlPanel();
    EXPECT_EQ(alsa->last->panelsShown, 0);
    // Set before the ASIO device is opened, so that the device made from this type has a panel.
    asio->spec_.controlPanel = true;
    manager->setAudioDeviceType("ASIO");
    ASSERT_EQ(manager->setAudioDevice("Lumivex Loopback", "Lumivex Loopback", 0, 0, 0, 44100), "");
    EXPECT_TRUE(manager->hasControlPanel());
    manager->showControlPanel();
    EXPECT_EQ(asio->last->panelsShown, 1);
}

TEST_F(ManagerTest, OpensWithSnappedRateBufferAndPairs) {
    asio->spec_.rates = {44100, 48000, 88200, 96000, 192000};
    manager->setAudioDeviceType("ASIO");
    struct Case {
        double rate;
        int size;
        int outPair;
        double openedRate;
        int openedSize;
        int openedPair;
    };
    const Case cases[] = {
        {50000, 0, 1, 88200, 2048, 1},       // between rates: next higher; default 1024 x 2
        {500000, 700, 5, 192000, 1024, 0},   // above all: highest; pair out of range -> 0
        {44100, 3000, 0, 44100, 4096, 0},    // size snapped up to a listed power of two
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the last record belongs to this open and not to an earlier
        // one.
        opens.clear();
        ASSERT_EQ(manager->setAudioDevice("Lumivex Loopback", "Lumivex Loopback", 0, c.outPair, c.size, c.rate), "");
        ASSERT_FALSE(opens.empty());
        EXPECT_EQ(opens.back().rate, c.openedRate) << c.rate;
        EXPECT_EQ(opens.back().bufferSize, c.openedSize) << c.rate;
        EXPECT_EQ(opens.back().outputPair, c.openedPair) << c.rate;
    }
    EXPECT_EQ(manager->getBufferSizes(), juce::Array<int>({256, 512, 1024, 2048, 4096, 8192, 32768}));
    EXPECT_EQ(manager->getOutputChannelPairNames(), juce::StringArray({"Out 1 / Out 2", "Out 3 / Out 4"}));
    EXPECT_EQ(manager->setAudioDevice("Missing", "", 0, 0, 0, 44100), "Device not found.");
}

TEST_F(ManagerTest, PcmToDsdReopensWithDriverPreferredSizeAndNewControl) {
    manager->setAudioDeviceType("ASIO");
    // Starts with pair 1 and a size of 512, so the zeros expected after the switch to DSD cannot
    // be left over from the PCM settings.
    ASSERT_EQ(manager->setAudioDevice("VARN USB Audio Device Driver", "VARN USB Audio Device Driver", 1, 1, 512,
                                      44100),
              "");
    auto* firstControl = manager->getDeviceControl();
    ASSERT_NE(firstControl, nullptr);
    auto* firstDevice = asio->last;
    ASSERT_EQ(manager->setSampleRate(2822400, true), "");
    EXPECT_TRUE(manager->isDsdMode());
    EXPECT_EQ(asio->last, firstDevice);  // the same driver object, reopened
    EXPECT_EQ(opens.back().rate, 2822400);
    // Zero asks for the driver's preferred size; the PCM size is not scaled up to the DSD rate.
    EXPECT_EQ(opens.back().bufferSize, 0);
    EXPECT_EQ(opens.back().outputPair, 0);
    // A control for the reopened device; its address says nothing (the old
    // control is freed first, and an allocator may hand out the same block).
    EXPECT_NE(manager->getDeviceControl(), nullptr);

    // DSD silence when no processor is set.
    float buffer[8];
    float* outs[] = {buffer};
    // Eight DSD samples fill a single byte, so only the first byte is checked. It is copied out
    // with memcpy because the float buffer really holds packed bits.
    asio->last->tick(outs, 1, 8);
    uint8_t bytes[4];
    std::memcpy(bytes, buffer, 4);
    EXPECT_EQ(bytes[0], 0x96);
}

TEST_F(ManagerTest, RateChangeScalesTheBufferSize) {
    manager->setAudioDeviceType("ASIO");
    ASSERT_EQ(manager->setAudioDevice("Lumivex Loopback", "Lumivex Loopback", 0, 0, 512, 44100), "");
    ASSERT_EQ(manager->setSampleRate(88200, false), "");
    // The size follows the rate so that a buffer lasts as long as before: 512 * 88200 / 44100 =
    // 1024, and back to 512 on the way down.
    EXPECT_EQ(opens.back().bufferSize, 1024);
    ASSERT_EQ(manager->setSampleRate(44100, false), "");
    EXPECT_EQ(opens.back().bufferSize, 512);
    EXPECT_EQ(manager->setSampleRate(44100, false), "");  // unchanged: no reopen
    const size_t count = opens.size();
    ASSERT_EQ(manager->setSampleRate(50000, true), "");  // not listed: the highest
    EXPECT_EQ(opens.size(), count + 1);
    EXPECT_EQ(opens.back().rate, 5644800);
}

TEST_F(ManagerTest, FailedOpenFallsBackToThePreviousDevice) {
    manager->setAudioDeviceType("ASIO");
    ASSERT_EQ(manager->setAudioDevice("Lumivex Loopback", "Lumivex Loopback", 0, 0, 512, 48000), "");
    asio->failing.add("Broken");
    // An empty result means that some device is open, not that it is the one asked for. The name
    // and rate below show that the earlier device is back with its old settings.
    EXPECT_EQ(manager->setAudioDevice("Broken", "Broken", 0, 0, 0, 44100), "");
    EXPECT_EQ(manager->getCurrentDeviceName(false), "Lumivex Loopback");
    EXPECT_EQ(manager->getCurrentSampleRate(), 48000);
    EXPECT_TRUE(manager->isRunning());
    EXPECT_EQ(listener.failed, 0);

    // Both fail: the fallback's error, listeners told once.
    asio->failing.add("Lumivex Loopback");
    EXPECT_EQ(manager->setAudioDevice("Broken", "Broken", 0, 0, 0, 44100), "Can't set sample rate: 44100");
    EXPECT_EQ(listener.failed, 1);
    EXPECT_EQ(manager->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(manager->setBufferSize(256), "No Device");
    EXPECT_EQ(manager->restartAudioDevice(), "Cannot Restart");
}

TEST_F(ManagerTest, WatchdogRestartsAStalledDeviceAfterFourAndAHalfSeconds) {
    manager->setAudioDeviceType("ASIO");
    ASSERT_EQ(manager->setAudioDevice("Lumivex Loopback", "Lumivex Loopback", 0, 0, 512, 44100), "");
    const int changedBefore = listener.changed;
    // Without this wait the clock could move before the watchdog sets its deadline, and the
    // advance would be lost.
    ASSERT_TRUE(clock.waitEntered(1));  // waiting for the stop request (500 ms)
    clock.advance(500);
    ASSERT_TRUE(clock.waitEntered(2));  // waiting for a heartbeat (4000 ms)
    // One millisecond short of the deadline, so nothing may be posted yet; the next millisecond
    // sets it off.
    clock.advance(3999);
    EXPECT_TRUE(posted.empty());
    clock.advance(1);
    ASSERT_TRUE(waitPosted(1));
    EXPECT_EQ(posted.front(), 0);
    manager->handleMessage(0);
    EXPECT_EQ(listener.changed, changedBefore + 1);  // reopened
    EXPECT_TRUE(manager->isRunning());

    // The restart fails: the listeners are told once and the watchdog stays ended.
    asio->failing.add("Lumivex Loopback");
    ASSERT_TRUE(clock.waitEntered(3));
    // The restarted watchdog makes waits 3 and 4. Going 4000 ms past the 500 ms deadline does no
    // harm, since wait 4 measures its own 4000 ms from the time it begins.
    clock.advance(4500);
    ASSERT_TRUE(clock.waitEntered(4));
    clock.advance(4500);
    ASSERT_TRUE(waitPosted(2));
    manager->handleMessage(0);
    EXPECT_EQ(listener.failed, 1);
    EXPECT_FALSE(manager->isRunning());
}

// Each round uses two waits, 1 and 2, then 3 and 4, then 5 and 6. The tick is the heartbeat that
// ends the second one, so the clock never covers the 4000 ms and no restart is posted.
TEST_F(ManagerTest, CallbacksKeepTheWatchdogQuiet) {
    manager->setAudioDeviceType("ASIO");
    ASSERT_EQ(manager->setAudioDevice("Lumivex Loopback", "Lumivex Loopback", 0, 0, 512, 44100), "");
    float buffer[4] = {1, 1, 1, 1};
    float* outs[] = {buffer};
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(clock.waitEntered(1 + 2 * round));
        clock.advance(500);
        ASSERT_TRUE(clock.waitEntered(2 + 2 * round));
        asio->last->tick(outs, 1, 4);
    }
    // The buffer began as ones, so zero shows that silence was really written when no processor is
    // set.
    EXPECT_EQ(buffer[0], 0.0f);
    manager->closeAudioDevice(false);
    EXPECT_TRUE(posted.empty());
    // The watchdog must have ended when asked to, instead of being left behind by the close.
    EXPECT_EQ(manager->abandonedWatchdogs(), 0);
}

namespace {
// Keeps the settings under a key of its own and deletes it at the end, so a run neither inherits
// values nor leaves any.
class TestPreferences final : public COgpPreferences {
public:
    TestPreferences() { open("LumivexDeviceTest"); }
    ~TestPreferences() override { deleteKey(""); }
};
}  // namespace

TEST_F(ManagerTest, SettingsRoundTrip) {
    TestPreferences preferences;
    manager->setAudioDeviceType("ASIO");
    ASSERT_EQ(manager->setAudioDevice("Lumivex Loopback", "Lumivex Loopback", 1, 1, 2048, 96000), "");
    manager->saveSettings(preferences);
    // The new manager starts on WASAPI with no memory of the old one, so whatever matches after
    // the restore came from the preferences.
    make();
    EXPECT_EQ(manager->getCurrentDeviceTypeName(), "WASAPI");
    manager->restoreSettings(preferences);
    EXPECT_EQ(manager->getCurrentDeviceTypeName(), "ASIO");
    EXPECT_EQ(manager->getCurrentDeviceName(false), "Lumivex Loopback");
    EXPECT_EQ(manager->getCurrentSampleRate(), 96000);
    EXPECT_EQ(manager->getCurrentBufferSize(), 2048);
    EXPECT_EQ(manager->getOutputChannelIndex(), 1);
    EXPECT_EQ(manager->getInputChannelIndex(), 1);

    // An unknown type name falls back to the first available type; the legacy number 1 means ASIO.
    preferences.setString("AudioDriverTypeName", u"CoreAudio");
    make();
    manager->restoreSettings(preferences);
    EXPECT_EQ(manager->getCurrentDeviceTypeName(), "WASAPI");
    EXPECT_EQ(manager->getCurrentDeviceName(false), "Speakers");
    preferences.setString("AudioDriverTypeName", u"");
    preferences.setDword("AudioDriverType", 1);
    make();
    manager->restoreSettings(preferences);
    EXPECT_EQ(manager->getCurrentDeviceTypeName(), "ASIO");
}

TEST_F(ManagerTest, DeviceRemovedWhileOpenIsClosedAndReported) {
    manager->setAudioDeviceType("ASIO");
    ASSERT_EQ(manager->setAudioDevice("Lumivex Loopback", "Lumivex Loopback", 0, 0, 512, 44100), "");
    // Unplugged: callbacks stop and the driver can no longer be created.
    asio->refuse.add("Lumivex Loopback");
    ASSERT_TRUE(clock.waitEntered(1));
    clock.advance(500);
    ASSERT_TRUE(clock.waitEntered(2));
    clock.advance(4000);
    ASSERT_TRUE(waitPosted(1));
    // The restart finds no driver to create, so the manager has to drop the device and report one
    // failure.
    manager->handleMessage(0);
    EXPECT_EQ(manager->getCurrentAudioDevice(), nullptr);
    EXPECT_FALSE(manager->isRunning());
    EXPECT_EQ(listener.failed, 1);
    // Every audioDeviceChanged has been matched by an audioDeviceStopped, so no listener is left
    // believing that a device is running.
    EXPECT_EQ(listener.stopped, listener.changed);
    EXPECT_EQ(manager->abandonedWatchdogs(), 0);
}
