/*
 * Drives the preferences window's parameters against fake devices, a fake host and fake export
 * settings, and checks what reaches each side. A test writes a parameter, the window's post hook
 * queues the resulting job, and the test runs that queue by hand; the device change made there can
 * queue a refresh for a second round. That is why many tests call runPosted once more before they
 * read a list. The last test replaces the hand-run queue with a real message thread.
 */
#include <player/parameters/preferences/PreferencesParameters.h>

#include <player/device/testsupport/FakeDevices.h>
#include <player/parameters/names/ParameterNames.h>

#include <shared/support/COgpPreferences.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

using namespace Lumivex;
namespace P = ParameterName::Preferences;

namespace {

// Plain fields stand behind the getters, so a test sets the host's state directly, while the
// counters and the offsets vector record the calls that came in, in their order.
struct FakeHost final : PreferencesHost {
    bool getSynchronizeSampleRate() const override { return sync; }
    void setSynchronizeSampleRate(bool on) override { sync = on; }
    double getIdealSampleRate() const override { return ideal; }
    void setIdealSampleRate(double r) override { ideal = r; }
    double getWantedSampleRate() const override { return wanted; }
    double getCurrentSongSampleRate() const override { return songRate; }
    // Every rate is passed back unchanged, so the rate a test asks for is the one it can expect on
    // the device.
    double chooseDeviceSampleRate(double r) const override { return r; }
    bool isPlayerRunning() const override { return running; }
    ReplayGainValues getCurrentSongReplayGain() const override { return gains; }
    void setReplayGainOffset(double db) override { offsets.push_back(db); }
    bool getHighQuality() const override { return high; }
    void setHighQuality(bool on) override { high = on; }
    bool getAutoUpdate() const override { return autoUpdate; }
    void setAutoUpdate(bool on) override { autoUpdate = on; }
    void rememberDriverSettings(Driver, int, int) override {}
    void restoreReplayGainSetting() override { ++replayGainRestores; }
    void saveSettings() override { ++saves; }
    void stop() override { ++stops; }

    bool sync = false, running = false, high = false, autoUpdate = false;
    double ideal = 44100, wanted = 44100, songRate = 0;
    ReplayGainValues gains;
    std::vector<double> offsets;
    int replayGainRestores = 0, saves = 0, stops = 0;
};

// Only the common temporary folder has an item; any other set or index answers nullopt.
// setItemText ignores both its set and its index, so any text written lands in tempFolder.
struct FakeExports final : ExportSettings {
    std::optional<ExportItem> item(ExportSet set, int index) const override {
        if (set == ExportSet::Common && index == ExportItemIndex::kCommonTempFolder)
            return ExportItem{true, tempFolder, {}, {}, {}, 0, true};
        return std::nullopt;
    }
    void setItemText(ExportSet, int, const std::string& text) override { tempFolder = text; }
    void selectChoice(ExportSet, int, int) override {}
    std::vector<std::string> temporaryFolders() const override { return folders; }
    void setTemporaryFolders(std::vector<std::string> f) override { folders = std::move(f); }
    std::vector<std::string> outputFolders() const override { return {}; }
    void setOutputFolders(std::vector<std::string>) override {}
    void loadFromRegistry(ExportSet) override {}
    void saveToRegistry(ExportSet) override { ++saved; }
    std::string tempFolder;
    std::vector<std::string> folders;
    int saved = 0;
};

// The store is opened with the fixture and its key deleted with it. Within one test it outlives
// the device manager and the window, which is what lets the restart test read back saved settings.
class TestSettings final : public COgpPreferences {
public:
    TestSettings() { open("LumivexPreferencesTest"); }
    ~TestSettings() override { deleteKey(""); }
};

std::vector<std::string> items(const ParameterBase& p) {
    std::vector<std::string> out;
    p.getListItems(out);
    return out;
}

class Preferences : public ::testing::Test {
protected:
    // The order matters: the window is built on the registry and on *devices, so both must be
    // ready before makeWindow runs.
    void SetUp() override {
        registerFixedParameters(registry);
        makeDevices();
        makeWindow();
        window->refreshDeviceParameters();
    }
    // The window holds a reference to the manager, so it has to go first.
    void TearDown() override {
        window.reset();
        devices.reset();
    }

    // Also used in mid-test to imitate a new start, so it drops the old window before the manager
    // that window refers to.
    void makeDevices() {
        window.reset();
        devices.reset();
        CLXAudioDeviceManager::Environment env;
        // Whatever the manager posts through this hook is dropped; the tests see its changes
        // through the notifications the window receives.
        env.post = [](int) {};
        // The quality list follows rate changes (the application posts this to the message thread).
        env.rateChanged = [this] {
            // The window is created after the manager and reset before it, so a rate change can
            // arrive while there is none.
            if (window) window->refreshPlayerQualityList();
        };
        devices = std::make_unique<CLXAudioDeviceManager>(env);
        juce::OwnedArray<juce::AudioIODeviceType> types;
        const auto add = [&](const char* type, juce::StringArray names) {
            // The array takes ownership of the new type; the raw pointer is kept just to fill in
            // the spec. The shared opens list lets a test tell by its size whether a device was
            // opened again.
            auto* t = new devicetest::FakeType(type, std::move(names), opens);
            types.add(t);
            // The order fixes the indexes used below: 0 is 44100, 2 is 96000, 3 and 4 are the two
            // DSD rates, and "Auto" follows as 5.
            t->spec_.rates = {44100, 48000, 96000, 2822400, 5644800};
            t->spec_.sizes = {256, 512, 1024};
            t->spec_.inputChannels = 2;
        };
        add("ASIO", {"Lumivex Loopback", "VARN Ex ASIO Driver"});
        add("WASAPI", {"Speakers"});
        devices->initialise(std::move(types));
    }
    void makeWindow() {
        window.reset();
        PreferencesParameters::Hooks hooks;
        hooks.post = [this](std::function<void()> job) {
            // The branch is taken at each post, so a test can redirect the jobs of a window that
            // already exists.
            if (posting) posting(std::move(job));
            else posted.push_back(std::move(job));
        };
        hooks.showWarning = [this](const std::string& title, const std::string& message) {
            warnings.push_back(title + "|" + message);
        };
        hooks.launchSilentUpdateCheck = [this] { ++updateChecks; };
        window = std::make_unique<PreferencesParameters>(registry, *devices, settings, host, exports,
                                                         [](std::string_view key) {
                                                             static const std::map<std::string_view, std::string> t{
                                                                 {"Pref_Samples", "samples"},
                                                                 {"Pref_Latency", "Latency"},
                                                                 {"Pref_SampleRateAuto", "Auto"}};
                                                             // A key without an entry comes back as itself, which
                                                             // is why many expectations compare with names such
                                                             // as "Pref_CannotChangeSampleRate".
                                                             auto it = t.find(key);
                                                             return it != t.end() ? it->second : std::string(key);
                                                         },
                                                         hooks);
    }
    void runPosted() {
        // The jobs are moved out before they run because a job may post again: pushing into the
        // vector being looped over could invalidate the iteration. New jobs land in the emptied
        // queue and wait for the next call.
        auto jobs = std::move(posted);
        posted.clear();
        for (auto& job : jobs) job();
    }
    // The pointer is dereferenced unchecked, so the name must be one that registerFixedParameters
    // has registered.
    LXParameter& get(std::string_view name) { return *registry.getParameter(name); }
    int value(std::string_view name) { return get(name).getValue().asInt(); }
    // A write, then what it posted to the message thread (once round: what
    // that posts in turn waits for the next runPosted).
    void set(std::string_view name, int v) {
        get(name).setValue(ParameterValue::fromInt(v));
        runPosted();
    }
    // Looks the index up by name because the manager's order is not the order of creation: ASIO is
    // added first in makeDevices, yet the list reads WASAPI, ASIO, so "ASIO" becomes 1.
    void selectType(const char* type) { set(P::DeviceType, devices->getAvailableDeviceTypes().indexOf(type)); }

    // Members are destroyed in reverse order, so everything the manager and the window refer to is
    // declared before them.
    LXParameterManager registry;
    std::vector<devicetest::OpenCall> opens;
    TestSettings settings;
    FakeHost host;
    FakeExports exports;
    std::unique_ptr<CLXAudioDeviceManager> devices;
    std::unique_ptr<PreferencesParameters> window;
    std::vector<std::function<void()>> posted;
    // Set: jobs go to the test's own message thread instead.
    std::function<void(std::function<void()>)> posting;
    std::vector<std::string> warnings;
    int updateChecks = 0;
};

}  // namespace

// A type is chosen here but no driver, so the rate, buffer and channel lists have nothing to
// describe and their values rest at 0.
TEST_F(Preferences, WithoutADeviceTheListsAreEmpty) {
    selectType("ASIO");
    window->refreshTempFolders();
    EXPECT_EQ(items(get(P::DeviceType)), (std::vector<std::string>{"WASAPI", "ASIO"}));
    EXPECT_EQ(value(P::DeviceType), 1);
    // The "--" entry takes index 0 and stands for no driver, so real drivers start at 1: writing 1
    // opens "Lumivex Loopback" and 2 the VARN driver.
    EXPECT_EQ(items(get(P::DriverName)), (std::vector<std::string>{"--", "Lumivex Loopback", "VARN Ex ASIO Driver"}));
    EXPECT_EQ(value(P::DriverName), 0);
    for (auto name : {P::SampleRate, P::BufferSize, P::Channel, P::InputChannel}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(items(get(name)).empty());
        EXPECT_EQ(value(name), 0);
    }
    EXPECT_EQ(get(P::Latency).getValue().asString(), "");
    EXPECT_EQ(value(P::ShowControlPanel_Visible), 0);
    EXPECT_EQ(items(get(P::PlayerQuality)), std::vector<std::string>{"Pref_PlayerQualityPcmOutput"});
    EXPECT_EQ(host.replayGainRestores, 1) << "the stored ReplayGain mode is read back through the host";
    selectType("WASAPI");
    EXPECT_EQ(value(P::ShowControlPanel_Visible), 1) << "the system's own panel";
}

TEST_F(Preferences, ListsFollowTheOpenDeviceAndTheIdealRate) {
    selectType("ASIO");
    set(P::DriverName, 1);
    ASSERT_EQ(devices->getCurrentDeviceName(false), "Lumivex Loopback");
    // The manager's notifications of that open post one refresh between them.
    EXPECT_EQ(posted.size(), 1u);
    // The first round, inside set, ran the job that opened the device; this second one runs the
    // refresh that fills the lists checked below.
    runPosted();
    EXPECT_EQ(value(P::DriverName), 1);
    // Each literal is split after \x1E because a hex escape takes in all hex digits that follow:
    // "\x1E44" would be read as one escape.
    EXPECT_EQ(items(get(P::SampleRate)),
              (std::vector<std::string>{"1\x1E" "44.1 kHz", "1\x1E" "48.0 kHz", "1\x1E" "96.0 kHz",
                                        "1\x1E" "2.8 MHz", "1\x1E" "5.6 MHz", "1\x1E" "Auto"}));
    EXPECT_EQ(value(P::SampleRate), 0);
    EXPECT_EQ(items(get(P::BufferSize)), (std::vector<std::string>{"256 samples", "512 samples", "1024 samples"}));
    EXPECT_EQ(value(P::BufferSize), 2) << "the manager's default for ASIO";
    EXPECT_EQ(items(get(P::Channel)).size(), 2u);
    // 1024 samples at 44100 Hz last 1024 / 44100 = 0.02322 s, shown with one decimal as 23.2 ms.
    EXPECT_EQ(get(P::Latency).getValue().asString(), "Latency : 23.2 ms");

    host.ideal = 88200;  // not offered
    window->refreshSampleRateList();
    EXPECT_EQ(value(P::SampleRate), -1);
    // The ideal rate is still the 88200 that gave -1 a moment ago; following the song takes
    // precedence over it and selects the entry after the five rates.
    host.sync = true;
    window->refreshSampleRateList();
    EXPECT_EQ(value(P::SampleRate), 5) << "Auto";
}

TEST_F(Preferences, SampleRateChoices) {
    selectType("ASIO");
    set(P::DriverName, 1);
    runPosted();

    // "Auto" without a song only turns on following; the device keeps its rate.
    set(P::SampleRate, 5);
    EXPECT_TRUE(host.sync);
    // songRate is still 0 here, which counts as no song, so there is no rate to switch to.
    EXPECT_EQ(devices->getCurrentSampleRate(), 44100);
    set(P::SampleRate, 2);
    // Picking a fixed rate does three things at once: it ends the following, stores the rate as
    // the ideal one and switches the device.
    EXPECT_FALSE(host.sync);
    EXPECT_EQ(host.ideal, 96000);
    EXPECT_EQ(devices->getCurrentSampleRate(), 96000);

    // With a song, "Auto" switches the device to the song's rate.
    host.songRate = 48000;
    set(P::SampleRate, 5);
    EXPECT_EQ(devices->getCurrentSampleRate(), 48000);

    // A DSD song plays at 2.8 MHz: another DSD rate is refused with the warning.
    set(P::SampleRate, 3);
    // An assertion, not an expectation: the refusal below only means something if the device
    // already runs at this rate.
    ASSERT_EQ(devices->getCurrentSampleRate(), 2822400);
    // Both values are needed for the refusal: a player that is running, and a song whose DSD rate
    // differs from the one chosen next.
    host.songRate = 2822400;
    host.running = true;
    set(P::SampleRate, 4);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Pref_CannotChangeSampleRate|Pref_CannotChangeSampleRateMessage");
    EXPECT_EQ(devices->getCurrentSampleRate(), 2822400);
    EXPECT_EQ(value(P::SampleRate), 3) << "the list goes back to the running rate";
    // A refused choice must leave no trace in the host either: the ideal rate stays at the one
    // accepted before, and following stays off.
    EXPECT_EQ(host.ideal, 2822400);
    EXPECT_FALSE(host.sync);

    host.running = false;  // stopped: applied
    set(P::SampleRate, 4);
    // The count is still the one from the refusal above, so this choice went through without a
    // warning.
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(devices->getCurrentSampleRate(), 5644800);
    EXPECT_EQ(items(get(P::PlayerQuality)), std::vector<std::string>{"Pref_PlayerQualityDsdOutput"});
}

TEST_F(Preferences, ReplayGainOffsetKeepsThePeakBelowFullScale) {
    // Modes 1 and 2 each use their own pair of gain and peak. A peak of 0.5 leaves 20 * log10(1 /
    // 0.5) = 6.02 dB of headroom, more than the 2.0 dB wanted; a cut of -4.0 dB needs none, so
    // both pass unchanged. Mode 0 gives 0.
    host.gains = {2.0, 0.5, -4.0, 0.25};
    set(P::ReplayGain, 1);
    set(P::ReplayGain, 2);
    set(P::ReplayGain, 0);
    ASSERT_EQ(host.offsets.size(), 3u);
    EXPECT_NEAR(host.offsets[0], 2.0, 1e-9);
    EXPECT_NEAR(host.offsets[1], -4.0, 1e-9);
    EXPECT_EQ(host.offsets[2], 0.0);

    // The song's own gain shares the headroom (6.02 dB at a peak of 0.5): a
    // song normalised to it gets nothing more; one at +5 dB gets the rest,
    // on the gain stage's 0.1 dB steps.
    host.offsets.clear();
    // With a song gain of 6.0 dB, 6.02 - 6.0 leaves 0.02 dB, which is 0.0 on the 0.1 dB steps.
    // With 5.0 dB it leaves 1.02, so the wanted 6.0 is held to 1.0.
    host.gains = {6.0, 0.5, 6.0, 0.5, 6.0};
    set(P::ReplayGain, 1);
    host.gains.songGainDb = 5.0;
    set(P::ReplayGain, 2);
    ASSERT_EQ(host.offsets.size(), 2u);
    EXPECT_NEAR(host.offsets[0], 0.0, 1e-9);
    EXPECT_NEAR(host.offsets[1], 1.0, 1e-9);
}

TEST_F(Preferences, TemporaryFoldersMustBeWritableAndMoveToTheFront) {
    // The process id keeps test runs that go on at the same time out of each other's folders.
    const auto base = std::filesystem::temp_directory_path() / ("lxprefs" + std::to_string(::getpid()));
    std::filesystem::create_directories(base / "a");
    std::filesystem::create_directories(base / "b");
    const std::string a = (base / "a").string(), b = (base / "b").string();
    // The current folder starts at the front and the other one behind it, so that choosing a must
    // visibly reorder the list.
    exports.folders = {b, a};
    exports.tempFolder = b;

    get(P::SelectedTempFolder).setValue(ParameterValue::fromString(a));
    // No runPosted stands between the write and this check: the folder is handled within setValue
    // itself, unlike the device choices, which are posted.
    EXPECT_EQ(exports.tempFolder, a);
    EXPECT_EQ(items(get(P::TempFolderList)), (std::vector<std::string>{a, b}));
    EXPECT_EQ(value(P::TempFolderList), 0);

    // Three ways to be unusable: a path that does not exist, on Linux an existing file that is not
    // a folder, and no path at all.
    for (const std::string& bad : {(base / "missing").string(), std::string("/proc/self/status"), std::string()}) {
        SCOPED_TRACE(bad);
        get(P::SelectedTempFolder).setValue(ParameterValue::fromString(bad));
        EXPECT_EQ(exports.tempFolder, a);
        EXPECT_EQ(get(P::SelectedTempFolder).getValue().asString(), a) << "the field goes back";
        EXPECT_EQ(exports.folders, (std::vector<std::string>{a, b}));
    }

    set(P::TempFolderList, 1);
    // Index 1 was b in the list {a, b}; once chosen it moves to the front, so the same folder is
    // then index 0.
    EXPECT_EQ(exports.tempFolder, b);
    EXPECT_EQ(items(get(P::TempFolderList)), (std::vector<std::string>{b, a}));
    // The checks above are all expectations, which let the test go on after a failure, so the
    // folders are removed then too.
    std::filesystem::remove_all(base);
}

TEST_F(Preferences, CancelReopensTheSnapshotAndOkSurvivesARestart) {
    selectType("ASIO");
    set(P::DriverName, 1);
    runPosted();
    set(P::SampleRate, 2);
    set(P::ShowPreferencesWindow, 1);
    // Showing the window saves the settings by itself; tests that count saves take their starting
    // value after it is shown.
    EXPECT_EQ(host.saves, 1);

    set(P::DriverName, 2);
    // The driver and the following of the rate are both moved away from the snapshot first, so
    // that Cancel has something to put back.
    ASSERT_EQ(devices->getCurrentDeviceName(false), "VARN Ex ASIO Driver");
    set(P::SampleRate, 5);
    ASSERT_TRUE(host.sync);
    get(P::Cancel).trigger();
    runPosted();
    EXPECT_EQ(devices->getCurrentDeviceName(false), "Lumivex Loopback");
    EXPECT_EQ(devices->getCurrentSampleRate(), 96000);
    EXPECT_FALSE(host.sync) << "the rate following the window turned on goes back";
    EXPECT_EQ(host.ideal, 96000);
    EXPECT_EQ(value(P::ShowPreferencesWindow), 0);

    // OK: "Auto" turns following on, the update check starts once when switched on.
    set(P::ShowPreferencesWindow, 1);
    runPosted();
    set(P::SampleRate, 5);
    set(P::AutoUpdate, 1);
    get(P::Ok).trigger();
    runPosted();
    EXPECT_TRUE(host.sync);
    EXPECT_TRUE(host.autoUpdate);
    // The check is tied to the change from off to on at OK, not to the value: the second OK below
    // finds it on already and starts nothing.
    EXPECT_EQ(updateChecks, 1);
    EXPECT_EQ(exports.saved, 1);
    set(P::ShowPreferencesWindow, 1);
    get(P::Ok).trigger();
    runPosted();
    EXPECT_EQ(updateChecks, 1) << "already on: no second check";

    // A new start restores the device saved by OK.
    makeDevices();
    makeWindow();
    devices->restoreSettings(settings);
    window->refreshTempFolders();
    EXPECT_EQ(devices->getCurrentDeviceName(false), "Lumivex Loopback");
    EXPECT_EQ(value(P::DeviceType), 1);
    EXPECT_EQ(value(P::DriverName), 1);
    // "Auto" was on at OK, but without a song the device had stayed at 96000, so that is the rate
    // stored and restored.
    EXPECT_EQ(devices->getCurrentSampleRate(), 96000);
}

TEST_F(Preferences, TheDeviceRateDisplayFollowsTheRunningDevice) {
    // A local object that uses the fixture's manager: it is gone by the end of the test body,
    // before TearDown resets the manager. Its jobs share the queue that runPosted empties.
    DeviceSampleRateMenuParameters display(registry, *devices, [this](std::function<void()> job) {
        posted.push_back(std::move(job));
    });
    auto shown = [&] { return get(ParameterName::DeviceSampleRateMenu::SampleRate).getValue().asString(); };
    display.refreshSampleRates();
    EXPECT_EQ(shown(), "No Device");
    selectType("ASIO");
    set(P::DriverName, 1);
    runPosted();
    EXPECT_EQ(shown(), "44.1 kHz");
    // Set on the manager itself, not through the preferences parameter, so the display can learn
    // of it only from the manager's own notification.
    ASSERT_EQ(devices->setSampleRate(5644800, false), "");
    runPosted();
    EXPECT_EQ(shown(), "5.6 MHz");
    devices->closeAudioDevice(false);
    runPosted();
    EXPECT_EQ(shown(), "No Device");

    std::vector<std::string> backgrounds;
    get(ParameterName::BackgroundImage::Image).getListItems(backgrounds);
    // An assertion, because index 7 is read below and a shorter list would be read past its end.
    ASSERT_EQ(backgrounds.size(), 8u);
    EXPECT_EQ(backgrounds[0], "default\x1E\x1E");
    // The fields of an item are separated by \x1E; the text after the last separator is the
    // image's path.
    EXPECT_EQ(backgrounds[7].substr(backgrounds[7].rfind('\x1E') + 1), "/img/background/7.jpg");
}

// OK and Cancel belong to the shown window: with it closed they do nothing,
// a burst of presses makes one save, and Cancel puts back only what the
// window changes.
TEST_F(Preferences, OkAndCancelActOnlyForTheShownWindowAndMergeBursts) {
    selectType("ASIO");
    set(P::DriverName, 1);
    runPosted();
    set(P::SampleRate, 2);
    // Written straight to the host, because choosing the rate above has just turned following off.
    // These are the values Cancel must bring back later.
    host.ideal = 96000;
    host.sync = true;
    host.high = true;
    set(P::ReplayGain, 2);
    // Both counters have already moved during the setup, so the checks compare with these starting
    // values instead of 0.
    const int savesBefore = host.saves;
    const size_t opensBefore = opens.size();
    for (auto name : {P::Cancel, P::Ok}) {
        SCOPED_TRACE(name);
        get(name).trigger();
        runPosted();
        runPosted();
    }
    EXPECT_EQ(host.saves, savesBefore) << "no window: nothing saved";
    EXPECT_EQ(exports.saved, 0);
    EXPECT_EQ(opens.size(), opensBefore) << "no window: the device is not reopened";
    EXPECT_TRUE(host.sync);
    EXPECT_TRUE(host.high);
    EXPECT_EQ(value(P::ReplayGain), 2);
    EXPECT_EQ(host.stops, 0);

    // Shown: what the window changes goes back on Cancel, whatever else changed meanwhile.
    set(P::ShowPreferencesWindow, 1);
    runPosted();
    set(P::SampleRate, 0);
    set(P::ReplayGain, 1);
    // These prove that the window really changed something; without them the checks after Cancel
    // could pass although nothing was restored.
    ASSERT_FALSE(host.sync);
    ASSERT_EQ(devices->getCurrentSampleRate(), 44100);
    // Changed behind the window's back while it is shown, to see that Cancel does not roll back
    // what the window did not change.
    exports.tempFolder = "kept";
    for (int i = 0; i < 5; ++i) get(P::Cancel).trigger();
    EXPECT_EQ(posted.size(), 1u) << "the presses wait as one";
    runPosted();
    runPosted();
    EXPECT_TRUE(host.sync);
    EXPECT_EQ(host.ideal, 96000);
    EXPECT_TRUE(host.high);
    EXPECT_EQ(value(P::ReplayGain), 2);
    EXPECT_EQ(devices->getCurrentSampleRate(), 96000);
    EXPECT_EQ(exports.tempFolder, "kept");
    EXPECT_EQ(value(P::ShowPreferencesWindow), 0);

    // A burst of OK presses on a shown window saves once.
    set(P::ShowPreferencesWindow, 1);
    runPosted();
    // Taken after the window is shown, since showing it makes a save of its own that must not
    // count for OK.
    const int shownSaves = host.saves;
    for (int i = 0; i < 5; ++i) get(P::Ok).trigger();
    runPosted();
    runPosted();
    // The first round has closed the window, so these three presses belong to no window and the
    // count stays at one save.
    for (int i = 0; i < 3; ++i) get(P::Ok).trigger();
    runPosted();
    runPosted();
    EXPECT_EQ(host.saves, shownSaves + 1);
    EXPECT_EQ(exports.saved, 1);
    EXPECT_EQ(value(P::ShowPreferencesWindow), 0);
}

// Device writes from another thread while the message thread rebuilds the
// lists and handles OK and Cancel: the writes run where the refreshes run,
// and the manager answers any thread without a device under it.
TEST_F(Preferences, DeviceWritesFromAnotherThreadMeetRefreshesSafely) {
    selectType("ASIO");
    set(P::DriverName, 1);
    std::mutex queueLock;
    std::condition_variable queued;
    std::deque<std::function<void()>> queue;
    bool writing = true;
    // The message thread of this test: the posted jobs, run as they come.
    std::thread messages([&] {
        std::unique_lock lock(queueLock);
        for (;;) {
            // Waits until there is a job or the writing is over. With the next line this drains
            // the queue first: the thread ends only when it is empty and writing is false.
            queued.wait(lock, [&] { return !queue.empty() || !writing; });
            if (queue.empty()) return;
            auto job = std::move(queue.front());
            queue.pop_front();
            // The lock is released while the job runs, because a job may post another, and posting
            // takes the same non-recursive mutex.
            lock.unlock();
            job();
            window->refreshDeviceParameters();
            lock.lock();
        }
    });
    // Assigned while the queue is still empty, so the message thread is waiting and runs no job
    // that could read posting at the same time.
    posting = [&](std::function<void()> job) {
        std::lock_guard lock(queueLock);
        queue.push_back(std::move(job));
        queued.notify_one();
    };
    const std::string_view names[] = {P::DeviceType, P::DriverName, P::BufferSize, P::SampleRate, P::Channel,
                           P::ShowPreferencesWindow, P::Ok, P::Cancel};
    std::thread readers([&] {
        for (int i = 0; i < 2000; ++i) {
            devices->updateBufferSizes();
            (void)devices->getBufferSizes();
            (void)devices->getCurrentDeviceName(false);
            (void)devices->getCurrentDeviceTypeName();
        }
    });
    // 600 writes go round the eight names 75 times. The value repeats with the name, since 8 is a
    // multiple of 4: DriverName, at i = 1, gets 7 % 4 = 3, one past the last ASIO entry, so
    // choices outside the list are exercised too.
    for (int i = 0; i < 600; ++i) {
        auto& p = get(names[i % 8]);
        if (p.getKind() == ParameterKind::Event) p.trigger();
        else p.setValue(ParameterValue::fromInt((i * 7) % 4));
    }
    readers.join();
    {
        // The flag changes under the lock, so the message thread cannot miss it between testing
        // its condition and going to sleep.
        std::lock_guard lock(queueLock);
        writing = false;
        queued.notify_one();
    }
    messages.join();
    // Only after the join: the hook refers to the local queue and mutex, and jobs posted during
    // teardown must go to the fixture's own queue again.
    posting = nullptr;
    // Brings the registry in line with wherever the mixed writes left the manager, so that the two
    // can be compared.
    window->refreshDeviceParameters();
    EXPECT_EQ(value(P::DeviceType), devices->getAvailableDeviceTypes().indexOf(devices->getCurrentDeviceTypeName()));
}
