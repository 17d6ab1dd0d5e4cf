// The studio's device rules on the simulated loopback driver registered under
// the allowed driver names: which drivers and rates are offered, devices at
// other rates closed, the choice kept across starts, the snapshot a cancelled
// dialog puts back, the panel's lists and the DAC setting tool launcher.
#include "audio_setting_fixture.h"

using namespace audio_setting_test;

TEST(AudioSettingRules, AcceptedNamesAndDcOffset) {
    AudioSetting::initialiseDeviceLists(false);
    struct Row { const char* name; bool accepted; double dc; };
    const Row rows[] = {
        {"VARN 2ch 1zar Audio Device", true, 0.0},
        {"VARN Ex ASIO Driver", true, 0.02121},
        {"VARN Ex ASIO Driver (2)", true, 0.02121},  // prefix rule
        {"VARN EX ASIO Driver", false, 0.0},
        {"VARN QR-44U ASIO Driver", false, 0.0},     // developer mode only
        {"ASIO MADIface USB", false, 0.02121},
        {"VARN 2ch 1zar Audio Device ", false, 0.0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(AudioSetting::isAcceptedName(r.name), r.accepted) << r.name;
        EXPECT_EQ(AudioSetting::getDeviceDcOffset(r.name), r.dc) << r.name;
    }
    AudioSetting::initialiseDeviceLists(true);
    EXPECT_TRUE(AudioSetting::isAcceptedName("VARN QR-44U ASIO Driver"));
    EXPECT_TRUE(AudioSetting::isAcceptedName("ASIO MADIface USB"));
    EXPECT_EQ(AudioSetting::allowedSampleRates, (juce::Array<int32_t>{2822400, 5644800, 11289600}));
    AudioSetting::initialiseDeviceLists(false);
}

TEST_F(AudioSettingTest, OnlyAcceptedDriversAndDsdRatesAreListed) {
    auto& s = start();
    EXPECT_EQ(s.getCurrentDevice(), nullptr) << "nothing stored: no device at start";
    Holder holder;
    AudioSettingSlaveComponent panel(&holder, nullptr);
    holder.panel = &panel;
    ASSERT_TRUE(panel.setAudioSetting(&s, 0));
    EXPECT_EQ(items(panel.getDeviceBox()), juce::StringArray("---", k2ch, "VARN Ex ASIO Driver 7"));
    EXPECT_EQ(items(panel.getSampleRateBox()), juce::StringArray("---"));
    EXPECT_EQ(panel.getTrackCountBox().getNumItems(), 0);
    EXPECT_FALSE(panel.getControlPanelButton().isEnabled());

    Counter c;
    s.addListener(&c);
    EXPECT_FALSE(s.openDeviceWithRate(kQr44, 0, 2822400));
    EXPECT_FALSE(s.openDeviceWithRate("Lumivex Loopback", 0, 2822400));
    EXPECT_EQ(c.changed + c.closed, 0) << "a refused name changes nothing";

    // Choosing the 2-channel device in the panel opens it at 2822400 Hz;
    // the driver also runs 3072000 Hz and more, which are not offered.
    panel.getDeviceBox().setText(k2ch, juce::sendNotificationSync);
    ASSERT_NE(s.getCurrentDevice(), nullptr);
    EXPECT_EQ(s.getCurrentDeviceName(), k2ch);
    EXPECT_EQ(s.getCurrentDevice()->getCurrentSampleRate(), 2822400.0);
    EXPECT_TRUE(s.getAvailableSampleRates().contains(3072000));
    EXPECT_EQ(items(panel.getSampleRateBox()),
              juce::StringArray("2,822,400 Hz", "5,644,800 Hz", "11,289,600 Hz"));
    EXPECT_EQ(panel.getSampleRateBox().getText(), "2,822,400 Hz");
    EXPECT_EQ(items(panel.getTrackCountBox()), juce::StringArray("2 tracks"));
    EXPECT_TRUE(panel.getControlPanelButton().isEnabled()) << "the 2-channel DAC has its setting tool";
    EXPECT_EQ(c.closed, 0);

    // The same device, size and rate again: untouched, nobody told.
    const int before = c.changed;
    auto* device = s.getCurrentDevice();
    EXPECT_TRUE(s.openDeviceWithRate(k2ch, device->getCurrentBufferSizeSamples(), 2822400));
    EXPECT_EQ(c.changed, before);
    EXPECT_EQ(s.getCurrentDevice(), device);

    // Another allowed rate through the rate list.
    panel.getSampleRateBox().setText("5,644,800 Hz", juce::sendNotificationSync);
    EXPECT_EQ(s.getCurrentDevice()->getCurrentSampleRate(), 5644800.0);

    // "---" closes it, with one closing notice.
    panel.getDeviceBox().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(s.getCurrentDevice(), nullptr);
    EXPECT_EQ(c.closed, 1);
    s.removeListener(&c);

    // Developer mode adds the other makers' drivers, after a rebuild.
    AudioSetting::initialiseDeviceLists(true);
    s.rebuildDeviceLists();
    EXPECT_TRUE(items(panel.getDeviceBox()).contains(kQr44));
    AudioSetting::initialiseDeviceLists(false);
}

TEST_F(AudioSettingTest, DeviceAtAnotherRateIsClosedWithOneNotice) {
    SimAsioConfig pcmOnly;
    pcmOnly.supportsDsd = false;
    pcmOnly.inputs = pcmOnly.outputs = 2;
    registerDrivers(pcmOnly, {kExPcm});
    auto& s = start();
    Counter c;
    s.addListener(&c);
    EXPECT_FALSE(s.openDeviceWithRate(kExPcm, 0, 2822400));
    EXPECT_EQ(s.getCurrentDevice(), nullptr);
    EXPECT_EQ(c.closed, 1);
    EXPECT_GE(c.changed, 1);
    s.removeListener(&c);

    // A stored choice of that device opens nothing at the next start.
    auto& p = Preference::getInstance();
    p.setString(Preference::kAudioDevice, kExPcm);
    p.setString(Preference::kAudioSampleRate, "abc");
    EXPECT_EQ(start().getCurrentDevice(), nullptr);
}

TEST_F(AudioSettingTest, ChoiceIsRestoredAtTheNextStart) {
    auto& s = start();
    ASSERT_TRUE(s.openDeviceWithRate(k2ch, 4096, 5644800));
    const int size = s.getCurrentDevice()->getCurrentBufferSizeSamples();
    s.saveSettings();
    auto& p = Preference::getInstance();
    EXPECT_EQ(p.getString(Preference::kAudioDriverTypeName, {}), "ASIO");
    EXPECT_EQ(p.getString(Preference::kAudioDevice, {}), k2ch);
    EXPECT_EQ(p.getString(Preference::kAudioSampleRate, {}), "5644800");
    EXPECT_EQ(p.getInt(Preference::kAudioBufferSize, 0), size);

    auto& again = start();
    ASSERT_NE(again.getCurrentDevice(), nullptr);
    EXPECT_EQ(again.getCurrentDeviceName(), k2ch);
    EXPECT_EQ(again.getCurrentDevice()->getCurrentSampleRate(), 5644800.0);
    EXPECT_EQ(again.getCurrentDevice()->getCurrentBufferSizeSamples(), size);
    EXPECT_TRUE(again.typeApplied);

    // Without a device nothing is written; without preferences nothing is read.
    again.closeDevice();
    again.saveSettings();
    EXPECT_EQ(p.getString(Preference::kAudioDevice, {}), k2ch);
    EXPECT_EQ(start(nullptr).getCurrentDevice(), nullptr);
}

TEST_F(AudioSettingTest, SnapshotPutsBackTheDeviceOpenedAtStart) {
    auto& p = Preference::getInstance();
    p.setString(Preference::kAudioDevice, k2ch);
    p.setString(Preference::kAudioSampleRate, "2822400");
    p.setInt(Preference::kAudioBufferSize, 8192);
    auto& s = start();
    ASSERT_NE(s.getCurrentDevice(), nullptr);
    const int size = s.getCurrentDevice()->getCurrentBufferSizeSamples();
    s.takeSnapshot();
    EXPECT_EQ(s.getSnapshot().deviceName, k2ch);

    ASSERT_TRUE(s.openDeviceWithRate("VARN Ex ASIO Driver 7", 0, 11289600));
    EXPECT_TRUE(s.restoreSnapshot());
    ASSERT_NE(s.getCurrentDevice(), nullptr);
    EXPECT_EQ(s.getCurrentDeviceName(), k2ch);
    EXPECT_EQ(s.getCurrentDevice()->getCurrentSampleRate(), 2822400.0);
    EXPECT_EQ(s.getCurrentDevice()->getCurrentBufferSizeSamples(), size);

    // A snapshot without a device puts back no device.
    s.closeDevice();
    s.takeSnapshot();
    ASSERT_TRUE(s.openDeviceWithRate(k2ch, 0, 5644800));
    s.restoreSnapshot();
    EXPECT_EQ(s.getCurrentDevice(), nullptr);
}

TEST_F(AudioSettingTest, PanelListsFollowTheDevice) {
    SimAsioConfig cfg;
    cfg.inputs = 9;
    cfg.dsdMinSize = 512;
    cfg.dsdMaxSize = 2048;
    cfg.dsdGranularity = 512;  // 512, 1024, 1536, 2048
    cfg.dsdPreferredSize = 2048;
    registerDrivers(cfg, {"VARN Ex ASIO Driver 7"});
    auto& s = start();
    Holder holder;
    AudioSettingSlaveComponent panel(&holder, nullptr);
    holder.panel = &panel;
    panel.getTrackCountBox().setSelectedId(3, juce::dontSendNotification);
    ASSERT_TRUE(s.openDeviceWithRate("VARN Ex ASIO Driver 7", 2048, 2822400));
    ASSERT_TRUE(panel.setAudioSetting(&s, 0));
    EXPECT_GE(holder.slaveChanged, 1);

    EXPECT_EQ(items(panel.getBufferSizeBox()),
              juce::StringArray("2,048 samples", "512 samples", "1,024 samples", "2,048 samples"));
    EXPECT_EQ(panel.getBufferSizeBox().getSelectedId(), 1);
    EXPECT_EQ(items(panel.getTrackCountBox()), juce::StringArray("2 tracks", "4 tracks", "6 tracks", "8 tracks"));
    EXPECT_EQ(panel.getTrackCountBox().getSelectedId(), 3) << "the holder's choice survives binding";

    // A smaller size from the list reopens the device with it.
    panel.getBufferSizeBox().setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(s.getCurrentDevice()->getCurrentBufferSizeSamples(), 1024);
    EXPECT_EQ(panel.getBufferSizeBox().getText(), "1,024 samples");

    // Binding again lists the panel once; a fixed rate reopens the device
    // at that rate and keeps it whatever the rate list says.
    Counter c;
    s.addListener(&c);
    ASSERT_TRUE(panel.setAudioSetting(&s, 5644800));
    EXPECT_EQ(s.getNumListeners(), 2);
    EXPECT_EQ(s.getCurrentDevice()->getCurrentSampleRate(), 5644800.0);
    panel.getSampleRateBox().setText("2,822,400 Hz", juce::sendNotificationSync);
    EXPECT_EQ(s.getCurrentDevice()->getCurrentSampleRate(), 5644800.0);
    EXPECT_EQ(panel.getSampleRateBox().getText(), "5,644,800 Hz");
    EXPECT_EQ(panel.getSampleRate(), 5644800);
    s.removeListener(&c);
}

TEST_F(AudioSettingTest, SettingToolStartsOnceFromItsUninstallEntry) {
    const auto folder = juce::File::createTempFile("tool");
    ASSERT_TRUE(folder.createDirectory());
    const auto tool = folder.getChildFile(AudioSetting::kSettingToolExecutable);
    const auto log = folder.getChildFile("log"), stop = folder.getChildFile("stop");
    ASSERT_TRUE(tool.replaceWithText("#!/bin/sh\n"
                                     "echo started >> \"" + log.getFullPathName() + "\"\n"
                                     "while [ ! -e \"" + stop.getFullPathName() + "\" ]; do sleep 0.02; done\n"
                                     "echo ended >> \"" + log.getFullPathName() + "\"\n",
                                     false, false, "\n"));
    auto setEntry = [](const char* root, const char* sub, const juce::String& shown, const juce::String& location) {
        RegKey k;
        ASSERT_EQ(reg::createKey(RegKey::localMachine(), std::string(root) + "\\" + sub, k), ERROR_SUCCESS);
        reg::setStringUtf8(k, "DisplayName", shown.toStdString());
        reg::setStringUtf8(k, "InstallLocation", location.toStdString());
    };
    const char* wow = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const char* native = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const juce::String location = folder.getFullPathName() + "/";

    AudioSetting::DAC3RSettingLauncherImpl launcher;
    EXPECT_FALSE(launcher.launch()) << "not installed";
    // The first key's entry has no location: the native key is searched.
    setEntry(wow, "{A}", "Other Tool", location);
    setEntry(wow, "{B}", AudioSetting::kSettingToolDisplayName, "");
    setEntry(native, "{C}", AudioSetting::kSettingToolDisplayName, location);
    EXPECT_EQ(AudioSetting::findInstalledProgram(AudioSetting::kSettingToolDisplayName,
                                                 AudioSetting::kSettingToolExecutable),
              tool.getFullPathName());
    EXPECT_FALSE(launcher.launch()) << "not executable";
    ASSERT_TRUE(tool.setExecutePermission(true));

    auto count = [&](const char* word) {
        const auto all = juce::StringArray::fromLines(log.loadFileAsString());
        return static_cast<int>(std::count(all.begin(), all.end(), juce::String(word)));
    };
    // Every wait here ends: the script runs a few lines.
    auto waitFor = [&](const std::function<bool()>& done) {
        return suite_test::waitUntil(done, suite_test::kEventBound, std::chrono::milliseconds(20));
    };
    EXPECT_TRUE(launcher.launch());
    ASSERT_TRUE(waitFor([&] { return count("started") == 1; }));
    EXPECT_TRUE(launcher.launch()) << "still running: not started again";
    ASSERT_TRUE(stop.create());
    ASSERT_TRUE(waitFor([&] { return count("ended") >= 1; }));
    EXPECT_EQ(count("started"), 1);
    // Once it has ended, the next press starts it again (and it keeps running).
    ASSERT_TRUE(stop.deleteFile());
    EXPECT_TRUE(waitFor([&] { return launcher.launch() && count("started") == 2; }));
    EXPECT_TRUE(launcher.launch());
    ASSERT_TRUE(stop.create());
    EXPECT_TRUE(waitFor([&] { return count("ended") == 2; }));
    EXPECT_EQ(count("started"), 2);

    reg::deleteTree(RegKey::localMachine(), wow);
    reg::deleteTree(RegKey::localMachine(), native);
    folder.deleteRecursively();
}

// The drivers' control panel starts only the program their setup key names
// and says nothing otherwise: the button's handler tells the user why
// nothing opens.
TEST_F(AudioSettingTest, TheControlPanelButtonSaysWhyNothingOpens) {
    auto& s = start();
    const std::string exSetup = "SOFTWARE\\VARN\\VARN Ex Audio Device Setup";
    const auto name = [](RegKey& key, const std::string& program) {
        ASSERT_EQ(reg::setStringUtf8(key, "ControlPanel", program), ERROR_SUCCESS);
    };
    ASSERT_TRUE(s.openDeviceWithRate("VARN Ex ASIO Driver 7", 0, 2822400));
    const juce::String notNamed = s.showControlPanel();
    EXPECT_TRUE(notNamed.contains("VARN Ex ASIO Driver 7") && notNamed.contains(exSetup.c_str()) &&
                notNamed.contains("ControlPanel"))
        << notNamed;

    const auto folder = juce::File::createTempFile("panel");
    ASSERT_TRUE(folder.createDirectory());
    const auto program = folder.getChildFile("Qo I Control Panel");
    RegKey key;
    ASSERT_EQ(reg::createKey(RegKey::localMachine(), exSetup, key), ERROR_SUCCESS);
    name(key, program.getFullPathName().toStdString());
    const juce::String missing = s.showControlPanel();
    EXPECT_TRUE(missing.contains(program.getFullPathName())) << missing;
    ASSERT_TRUE(program.replaceWithText("#!/bin/sh\n"));
    ASSERT_TRUE(program.setExecutePermission(true));
    EXPECT_EQ(s.showControlPanel(), "") << "it opens: nothing to say";

    // The 2-channel DAC: its own setting tool, when its driver names nothing.
    struct Launcher : AudioSetting::DAC3RSettingLauncher {
        bool* started;
        explicit Launcher(bool* s) : started(s) {}
        bool launch() override { return *started; }
    };
    bool toolStarts = false;
    s.setLauncher(std::make_unique<Launcher>(&toolStarts));
    ASSERT_TRUE(s.openDeviceWithRate(k2ch, 0, 2822400));
    const juce::String noTool = s.showControlPanel();
    EXPECT_TRUE(noTool.contains(k2ch) && noTool.contains("Setup")) << noTool;
    toolStarts = true;
    EXPECT_EQ(s.showControlPanel(), "");

    reg::deleteTree(RegKey::localMachine(), "SOFTWARE\\VARN");
    folder.deleteRecursively();
}

TEST_F(AudioSettingTest, PanelLocationAndNameFilter) {
    struct Row { const char* typed; const char* kept; };
    const Row rows[] = {{"a/b\\c", "abc"}, {"\"Take\" *1*", "Take 1"}, {"what: now?", "what: now?"}, {"", ""}};
    FilenameTextFilter filter;
    juce::TextEditor editor;
    for (const auto& r : rows) EXPECT_EQ(filter.filterNewText(editor, r.typed), r.kept) << r.typed;

    auto& p = Preference::getInstance();
    const auto folder = juce::File::createTempFile("loc");
    ASSERT_TRUE(folder.createDirectory());
    p.setString(Preference::kWorkingDirectory, folder.getFullPathName() + "/gone");
    Holder holder;
    AudioSettingSlaveComponent panel(&holder, &p);
    holder.panel = &panel;
    EXPECT_EQ(panel.getLocationField().getPath(), AudioSettingSlaveComponent::documentsFolder());
    EXPECT_EQ(holder.folderChanged, 0);

    // Typed into the project-name editor, the marks do not arrive.
    panel.getProjectNameEditor().insertTextAtCaret("My/Take*2");
    EXPECT_EQ(panel.getProjectNameEditor().getText(), "MyTake2");

    // A folder set in the field is stored at once and the holder hears of it.
    ASSERT_TRUE(panel.getLocationField().setPath(folder.getFullPathName()));
    ASSERT_TRUE(pumpUntil([&] { return holder.folderChanged == 1; }));
    EXPECT_EQ(p.getString(Preference::kWorkingDirectory, {}), folder.getFullPathName());
    EXPECT_EQ(holder.folderChanged, 1);
    EXPECT_EQ(panel.getWorkingDirectory(), folder.getFullPathName());
    AudioSettingSlaveComponent second(&holder, &p);
    EXPECT_EQ(second.getLocationField().getPath(), folder.getFullPathName());

    // The track-count box reports twice the chosen id, bound or not.
    struct Tracks : AudioSettingSlaveComponent::Listener {
        int last = 0;
        void numberOfTracksChanged(int n) override { last = n; }
        void audioDeviceClosed() override {}
    } tracks;
    panel.addListener(&tracks);
    panel.getTrackCountBox().setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(tracks.last, 6);
    folder.deleteRecursively();
}

// The program's first start (nothing stored at all) opens the multi-channel
// driver at the first DSD rate, so that a new user can record at once; a
// stored "no device" stays no device.
TEST_F(AudioSettingTest, FirstStartOpensTheMultiChannelDriver) {
    struct FirstStart {
        FirstStart() { AudioSetting::openDeviceAtFirstStart = true; }
        ~FirstStart() { AudioSetting::openDeviceAtFirstStart = false; }
    } firstStart;
    auto& s = start();
    ASSERT_NE(s.getCurrentDevice(), nullptr);
    EXPECT_EQ(s.getCurrentDeviceName(), "VARN Ex ASIO Driver 7");
    EXPECT_EQ(s.getCurrentDevice()->getCurrentSampleRate(), 2822400.0);
    EXPECT_TRUE(s.getDeviceProblem().isEmpty());

    Preference::getInstance().setString(Preference::kAudioDevice, "");
    EXPECT_EQ(start().getCurrentDevice(), nullptr);
}

// A driver that cannot be opened, or opens only at a rate the studio cannot
// record, says so under the device list (the box alone went back to "---").
TEST_F(AudioSettingTest, ADeviceThatCannotOpenSaysWhyUnderTheDeviceList) {
    SimAsioConfig pcmOnly;
    pcmOnly.supportsDsd = false;
    registerDrivers(pcmOnly, {kExPcm});
    auto& s = start();
    Holder holder;
    AudioSettingSlaveComponent panel(&holder, nullptr);
    holder.panel = &panel;
    ASSERT_TRUE(panel.setAudioSetting(&s, 0));
    EXPECT_FALSE(panel.getDeviceProblemLabel().isVisible());

    panel.getDeviceBox().setText(kExPcm, juce::sendNotificationSync);
    EXPECT_EQ(s.getCurrentDevice(), nullptr);
    EXPECT_TRUE(panel.getDeviceProblemLabel().isVisible());
    EXPECT_EQ(panel.getDeviceProblemLabel().getText(),
              juce::String(kExPcm) + " runs at 44,100 Hz, a rate the studio cannot record.");

    // A driver without channels cannot be opened at all: the reason is the driver's.
    SimAsioConfig none;
    none.inputs = none.outputs = 0;
    registerDrivers(none, {kExPcm});
    s.rebuildDeviceLists();
    panel.getDeviceBox().setText(kExPcm, juce::sendNotificationSync);
    EXPECT_EQ(s.getCurrentDevice(), nullptr);
    const juce::String said = panel.getDeviceProblemLabel().getText();
    EXPECT_TRUE(panel.getDeviceProblemLabel().isVisible());
    EXPECT_TRUE(said.startsWith(juce::String(kExPcm) + " cannot be opened: ")) << said;
}

// The multi-channel driver refusing DSD for now (its device's processing is
// on) says why in its own words, and no buffers start at the PCM rate it kept.
TEST_F(AudioSettingTest, ARefusedDsdSwitchShowsTheDriversText) {
    const juce::String ex = "VARN Ex ASIO Driver";
    const char* refusal =
        "DSD is not available while V.E.L.U.M. processing is on; switch it off in the Qo I Control Panel.";
    Holder holder;
    AudioSettingSlaveComponent panel(&holder, nullptr);
    holder.panel = &panel;
    auto& s = chooseRefusingExDriver(refusal, panel);
    EXPECT_EQ(s.getCurrentDevice(), nullptr);
    EXPECT_EQ(panel.getDeviceBox().getText(), "---");
    EXPECT_TRUE(panel.getDeviceProblemLabel().isVisible());
    EXPECT_EQ(panel.getDeviceProblemLabel().getText(), ex + " cannot be opened: " + juce::String(refusal));
    EXPECT_EQ(control_->stats().running, 0) << "no buffers were started at another rate";
    // The panel as the launcher shows it, with the driver's reason under the list.
    const juce::File shot = juce::File(SCREENSHOT_DIR).getChildFile("dialog-audio-setting-refused-dsd.png");
    shot.deleteFile();
    juce::FileOutputStream out(shot);
    ASSERT_TRUE(out.openedOk());
    juce::PNGImageFormat().writeImageToStream(panel.createComponentSnapshot(panel.getLocalBounds()), out);
}

// A device its driver refuses for a setting of the device's own (DSD while
// its processing is on) offers its control panel, started as its driver
// would start it; asked for again, it opens as it was asked for once the
// refusal has ended, and an attempt that finds it still refused leaves the
// panels as they are.
TEST_F(AudioSettingTest, ARefusedDeviceOffersItsControlPanelAndOpensOnceTheRefusalEnds) {
    const juce::String ex = "VARN Ex ASIO Driver";
    Holder holder;
    AudioSettingSlaveComponent panel(&holder, nullptr);
    holder.panel = &panel;
    auto& s = chooseRefusingExDriver("DSD is not available while processing is on.", panel);
    ASSERT_EQ(s.getCurrentDevice(), nullptr);
    EXPECT_EQ(s.getRefusedDevice(), ex);
    EXPECT_TRUE(panel.getControlPanelButton().isEnabled()) << "the way to what keeps the device closed";

    // The program the driver's setup key names leaves a mark when it starts.
    const auto folder = juce::File::createTempFile("refused-panel");
    ASSERT_TRUE(folder.createDirectory());
    const auto program = folder.getChildFile("Qo I Control Panel");
    const auto mark = folder.getChildFile("started");
    ASSERT_TRUE(program.replaceWithText("#!/bin/sh\necho started > '" + mark.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE(program.setExecutePermission(true));
    RegKey key;
    ASSERT_EQ(reg::createKey(RegKey::localMachine(), "SOFTWARE\\VARN\\VARN Ex Audio Device Setup", key), ERROR_SUCCESS);
    ASSERT_EQ(reg::setStringUtf8(key, "ControlPanel", program.getFullPathName().toStdString()), ERROR_SUCCESS);
    panel.getControlPanelButton().triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return mark.existsAsFile(); })) << "the control panel started";

    Counter counter;
    s.addListener(&counter);
    EXPECT_FALSE(s.retryRefusedDevice());
    EXPECT_EQ(counter.changed, 0) << "still refused for the same reason: the panels stay as they are";
    EXPECT_EQ(counter.closed, 0);
    EXPECT_EQ(s.getRefusedDevice(), ex);

    SimAsioConfig accepting;
    std::snprintf(accepting.driverName, sizeof accepting.driverName, "%s", ex.toRawUTF8());
    control_->configure(accepting);
    EXPECT_TRUE(s.retryRefusedDevice());
    ASSERT_NE(s.getCurrentDevice(), nullptr);
    EXPECT_EQ(s.getCurrentDevice()->getName(), ex);
    EXPECT_EQ(s.getCurrentDevice()->getCurrentSampleRate(), 2822400.0) << "as it was asked for";
    EXPECT_GE(counter.changed, 1);
    EXPECT_EQ(panel.getDeviceBox().getText(), ex);
    EXPECT_FALSE(panel.getDeviceProblemLabel().isVisible());
    EXPECT_TRUE(s.getRefusedDevice().isEmpty());
    EXPECT_FALSE(s.retryRefusedDevice()) << "nothing left to ask for";
    s.removeListener(&counter);

    reg::deleteTree(RegKey::localMachine(), "SOFTWARE\\VARN");
    folder.deleteRecursively();
}

// A driver that offers only the buffer size it runs at lists that size once.
TEST_F(AudioSettingTest, ABufferSizeListOfOneSizeShowsItOnce) {
    SimAsioConfig one;
    one.dsdMinSize = one.dsdMaxSize = one.dsdPreferredSize = 8192;
    registerDrivers(one, {k2ch});
    auto& s = start();
    ASSERT_TRUE(s.openDeviceWithRate(k2ch, 0, 2822400));
    ASSERT_EQ(s.getCurrentDevice()->getCurrentBufferSizeSamples(), 8192);
    juce::ComboBox box;
    s.fillBufferSizeList(box);
    EXPECT_EQ(box.getNumItems(), 1) << items(box).joinIntoString("|");
}

namespace {

// A device type the studio does not offer, with no devices.
struct OtherType final : juce::AudioIODeviceType {
    OtherType() : juce::AudioIODeviceType("Other") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return {}; }
    int getDefaultDeviceIndex(bool) const override { return -1; }
    int getIndexOfDevice(juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override { return nullptr; }
};

}  // namespace

TEST_F(AudioSettingTest, AProjectsDeviceTypeIsSelectedWhenTheSettingsOfferIt) {
    auto& s = start();
    devices_->addAudioDeviceType(std::make_unique<OtherType>());
    devices_->setCurrentAudioDeviceType("Other", true);
    EXPECT_FALSE(s.selectDeviceType("Other")) << "not a type the studio offers";
    EXPECT_EQ(devices_->getCurrentAudioDeviceType(), "Other");
    EXPECT_TRUE(s.selectDeviceType("ASIO"));
    EXPECT_EQ(devices_->getCurrentAudioDeviceType(), "ASIO");
    EXPECT_TRUE(s.openDeviceWithRate(k2ch, 0, 2822400)) << "the project's device opens in its type";
    EXPECT_FALSE(s.selectDeviceType(""));
    EXPECT_EQ(s.getCurrentDeviceName(), k2ch);
}
