/*
 * Tests USB device detection, the choice of an ASIO device, the broadcasts of drive and power
 * changes, and a DAC controlled over MIDI, all without hardware. Fakes supply the attached
 * devices, settings and ports, and record what the code under test passes back. Nothing waits for
 * real time: a test moves the clock, polls, ticks or dispatches a window message by hand and then
 * compares the record. The order of those steps is therefore part of each test.
 */
#include <player/device/DAC3RControl.h>
#include <player/device/DeviceBroadcasters.h>
#include <player/device/DeviceSelection.h>
#include <player/device/UsbDevices.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace Lumivex;

namespace {

class FakeTree final : public IUsbDeviceTree {
public:
    std::vector<UsbDeviceId> connectedDevices() const override { return devices; }
    std::vector<UsbDeviceId> devices;
};

// Timers on a clock the test advances.
class ManualTimers final : public DetectorTimers {
public:
    // Starting an id that is already running replaces its due time, so there is at most one
    // pending shot per id.
    void startTimer(int id, int ms) override { due[id] = now + ms; }
    void stopTimer(int id) override { due.erase(id); }
    // Fires the timers due within the next ms in order of time. The clock is set to each due time
    // before its callback, so a timer started inside the callback counts from that moment and can
    // still fire in the same call.
    void advance(int ms, CLXAudioDeviceConnectionDetector& detector) {
        const int64_t end = now + ms;
        for (;;) {
            auto next = std::min_element(due.begin(), due.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
            // A timer due exactly at the end still fires.
            if (next == due.end() || next->second > end) break;
            now = next->second;
            const int id = next->first;
            // The entry goes before the callback runs, because the callback may start the same id
            // again and that new entry must survive. The id is copied first, as erasing
            // invalidates the iterator.
            due.erase(next);
            detector.timerCallback(id);
        }
        now = end;
    }
    std::map<int, int64_t> due;
    int64_t now = 0;
};

// Notes the fake clock's time of each report, which checks the number of reports and their moment
// together. The timers pointer must be set before a report can arrive.
class CountingListener final : public CLXAudioDeviceConnectionDetectorListener {
public:
    void deviceConnected() override { at.push_back(timers->now); }
    ManualTimers* timers = nullptr;
    std::vector<int64_t> at;
};

}  // namespace

TEST(UsbDevices, SysfsTreeReadsIdsOfDevicesAndSkipsInterfaces) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs at the same time apart, and the removal clears
    // what an earlier run may have left.
    const fs::path root = fs::temp_directory_path() / ("usbtree-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // A null id means that the file is not written at all, which is how the interface folder
    // differs from a device.
    auto device = [&](const char* folder, const char* vendor, const char* product) {
        fs::create_directories(root / folder);
        if (vendor) std::ofstream(root / folder / "idVendor") << vendor << "\n";
        if (product) std::ofstream(root / folder / "idProduct") << product << "\n";
    };
    device("usb1", "1d6b", "0002");    // root hub
    device("1-1", "05e3", "0610");     // external hub
    device("1-1.3", "0e1b", "0318");   // behind the hub
    device("1-1.4", "0e1b", "0318");
    device("1-1.3:1.0", nullptr, nullptr);  // an interface
    device("1-2", "0e1b", "zz");
    SysfsUsbDeviceTree tree(root.string());
    // Six folders give four devices: the interface has no id files, and the product "zz" is not a
    // hexadecimal number.
    EXPECT_EQ(tree.connectedDevices().size(), 4u);
    // Two units with the same ids count as two, and being behind a hub makes no difference.
    EXPECT_EQ(countAttachedUsbDevices(tree, 0x0E1B, 0x0318), 2);
    EXPECT_TRUE(isQoIAttached(tree));
    EXPECT_FALSE(isTDDAC3RAttached(tree));
    fs::remove_all(root);
    // A root that does not exist gives an empty list and no exception.
    EXPECT_EQ(SysfsUsbDeviceTree(root.string()).connectedDevices().size(), 0u);
}

TEST(UsbDevices, DetectorReportsOnceTwoSecondsAfterTheDeviceAppears) {
    FakeTree tree;
    ManualTimers timers;
    CLXAudioDeviceConnectionDetector detector(tree, timers);
    CountingListener listener;
    listener.timers = &timers;
    detector.addListener(&listener);
    // Adding the same listener again has no effect; otherwise the report at 4000 would be recorded
    // twice.
    detector.addListener(&listener);
    detector.restartPolling();
    timers.advance(1700, detector);  // polls at 500, 1000, 1500
    tree.devices.push_back(kWatchedDevice);
    timers.advance(10000, detector);  // seen at 2000, reported at 4000
    EXPECT_EQ(listener.at, std::vector<int64_t>{4000});
    // After its report the detector leaves no timer running, so nothing more is detected until
    // restartPolling is called.
    EXPECT_TRUE(timers.due.empty());

    detector.restartPolling();  // already present: settle at once
    // Stopping also cancels the settle wait. The clock is at 11700 here, so without this call a
    // second report would come at 13700, within the 5000 that follow.
    detector.stopPolling();
    timers.advance(5000, detector);
    EXPECT_EQ(listener.at.size(), 1u);
}

namespace {

class FakeSelectionHost final : public DeviceSelectionHost {
public:
    // A name that was never set reads as 0, so a test sets only the values it needs.
    double getValue(const std::string& name) const override {
        const auto it = values.find(name);
        return it == values.end() ? 0 : it->second;
    }
    void setValue(const std::string& name, double value) override { values[name] = value; }
    void setIdealAudioDeviceSampleRate(double rate) override { ideal = rate; }
    std::map<std::string, double> values;
    double ideal = 0;
};

// A device with fixed answers that keeps only the rate it was opened with. Its rates and buffer
// sizes include the 96000, 2822400 and 4096 that the tests store as settings.
class NamedDevice final : public juce::AudioIODevice {
public:
    explicit NamedDevice(const juce::String& name) : juce::AudioIODevice(name, "ASIO") {}
    juce::StringArray getOutputChannelNames() override { return {"L", "R"}; }
    juce::StringArray getInputChannelNames() override { return {"L", "R"}; }
    juce::Array<double> getAvailableSampleRates() override { return {44100, 96000, 2822400}; }
    juce::Array<int> getAvailableBufferSizes() override { return {512, 4096}; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double r, int) override {
        rate = r;
        return {};
    }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 512; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 24; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
    double rate = 44100;
};

class NamedType final : public juce::AudioIODeviceType {
public:
    NamedType(const juce::String& type, juce::StringArray names) : juce::AudioIODeviceType(type), names_(names) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return names_; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice*, bool) const override { return 0; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    // The caller becomes the owner of the returned device, as JUCE expects of createDevice.
    juce::AudioIODevice* createDevice(const juce::String& out, const juce::String&) override {
        return new NamedDevice(out);
    }

private:
    juce::StringArray names_;
};

// Builds a manager that knows just two device types and passes their ownership to it. ASIO is
// second, so a test that finds it current is not merely seeing the first type in the list.
std::unique_ptr<CLXAudioDeviceManager> managerWith(juce::StringArray asioNames) {
    auto manager = std::make_unique<CLXAudioDeviceManager>(CLXAudioDeviceManager::Environment{});
    juce::OwnedArray<juce::AudioIODeviceType> types;
    types.add(new NamedType("DirectSound", {"Primary"}));
    types.add(new NamedType("ASIO", asioNames));
    manager->initialise(std::move(types));
    return manager;
}

}  // namespace

TEST(DeviceSelection, PrefersTheMultiChannelDevice) {
    FakeTree tree;
    tree.devices = {kTDDAC3RDevice, kQoIDevice};
    FakeSelectionHost host;
    host.values = {{"QoISampleRate", 96000}, {"QoIBufferSize", 4096}};
    // The wanted driver has other words before and after its key part, so it must be found by a
    // part of its name. The 2-channel device is listed first and has to be passed over.
    auto manager = managerWith({"VARN 2ch 1zar Audio Device", "Maker VARN Ex ASIO Driver 2"});
    ASSERT_TRUE(selectQoIDeviceIfConnected(*manager, tree, host));
    EXPECT_EQ(manager->getCurrentDeviceName(false), "Maker VARN Ex ASIO Driver 2");
    EXPECT_EQ(host.getValue("ConnectedQoI"), 1);
    // An unset name reads as 0 too, so this shows only that the second device was not marked as
    // connected.
    EXPECT_EQ(host.getValue("ConnectedTDDAC3R"), 0);
    // The ideal rate comes from the stored QoISampleRate.
    EXPECT_EQ(host.ideal, 96000);
}

TEST(DeviceSelection, DriverMissingOrDeviceAbsent) {
    FakeTree tree;
    tree.devices = {kQoIDevice};
    FakeSelectionHost host;
    auto manager = managerWith({"VARN 2ch 1zar Audio Device"});
    EXPECT_FALSE(selectQoIDeviceIfConnected(*manager, tree, host));
    // The type has already been switched to ASIO when the search for the driver fails, so a false
    // result does not mean that the manager is unchanged.
    EXPECT_EQ(manager->getCurrentDeviceTypeName(), "ASIO");
    // The reverse case: the driver for this device is listed, but the device itself is not
    // attached.
    EXPECT_FALSE(selectTDDAC3RDeviceIfConnected(*manager, tree, host));
    tree.devices = {kTDDAC3RDevice};
    host.values["TDDAC3RSampleRate"] = 2822400;
    EXPECT_TRUE(selectTDDAC3RDeviceIfConnected(*manager, tree, host));
    EXPECT_EQ(host.ideal, 2822400);
}

// ---- broadcasters

namespace {

class DriveListener final : public DeviceChangeListener {
public:
    void handleMessage(const DeviceChangeMessage& m) override {
        seen.push_back(std::to_string(m.value) + "," + std::to_string(m.removal) + "," + m.drive);
        // Runs in the middle of a broadcast, which lets a test change the listener list at that
        // point. The check is needed because calling an empty std::function throws.
        if (onMessage) onMessage();
    }
    std::vector<std::string> seen;
    std::function<void()> onMessage;
};

// Wraps a volume record in a device change message and returns the window's answer. The record is
// local, so it is valid only during the dispatch.
int32_t sendVolume(HiddenWindowProc& window, uintptr_t event, uint32_t mask, uint16_t flags) {
    sysmsg::VolumeBroadcast volume;
    volume.unitMask = mask;
    volume.flags = flags;
    return window.dispatch(sysmsg::kDeviceChange, event, &volume);
}

}  // namespace

TEST(DeviceChangeBroadcaster, MediaChangesPerDriveInOrder) {
    HiddenWindowProc window;
    DeviceChangeBroadcaster broadcaster(window);
    DriveListener a, b;
    // The number given with a listener comes back as the value in its messages, so each one can
    // tell its own registration.
    broadcaster.addListener(&a, 7);
    broadcaster.addListener(&b, 9);
    // Bit 0 of the mask is drive A, so bit 4 is E.
    EXPECT_EQ(sendVolume(window, sysmsg::kDeviceArrival, 1u << 4, sysmsg::kFlagMedia), 1);
    EXPECT_EQ(a.seen, std::vector<std::string>{"7,0,E:"});
    EXPECT_EQ(b.seen, std::vector<std::string>{"9,0,E:"});
    a.seen.clear();
    // One message may name several drives: bits 3 and 5 give one call each, D before F.
    sendVolume(window, sysmsg::kDeviceRemoveComplete, (1u << 3) | (1u << 5), sysmsg::kFlagMedia);
    EXPECT_EQ(a.seen, (std::vector<std::string>{"7,1,D:", "7,1,F:"}));
    a.seen.clear();
    sendVolume(window, sysmsg::kDeviceArrival, 1u << 6, 0);  // a stick, not media
    sendVolume(window, 0x8001, 1u << 6, sysmsg::kFlagMedia);  // other events
    EXPECT_TRUE(a.seen.empty());
}

// A disc inserted and ejected again: each change for the drive and for the
// folder its medium is mounted on. A USB stick that comes and goes, and a
// mount of a fixed disk, are no media changes.
TEST(DriveMediaWatcher, MediaOfADriveComeAndGoAsDeviceChangeMessages) {
    const auto root = std::filesystem::path(testing::TempDir()) / "drive-media";
    std::filesystem::remove_all(root);
    // Plays a block device through its size file; 0 sectors stands for a drive without a medium.
    const auto size = [&](const std::string& device, int sectors) {
        std::filesystem::create_directories(root / "block" / device);
        std::ofstream(root / "block" / device / "size") << sectors << "\n";
    };
    // Each call replaces the whole table, and the temporary stream is closed at the end of the
    // statement, so the next poll reads the complete text.
    const auto mounts = [&](const std::string& table) { std::ofstream(root / "mounts") << table; };
    size("sr0", 0);
    size("sr1", 0);
    size("sda", 1000000);
    mounts("/dev/sda1 / ext4 rw 0 0\n");
    HiddenWindowProc window;
    DeviceChangeBroadcaster broadcaster(window);
    DriveListener host;
    broadcaster.addListener(&host, 1);
    DriveMediaWatcher watcher(window, (root / "block").string(), (root / "mounts").string());
    // The first poll only records the present state, so the disk that is already mounted causes no
    // message.
    watcher.poll();
    EXPECT_TRUE(host.seen.empty());

    size("sr1", 2000);
    size("sdb", 30000);  // a stick plugged in
    // The mount table writes a space as the octal escape \040, which has to be decoded for the
    // reported folder to read "DISC ONE".
    mounts("/dev/sda1 / ext4 rw 0 0\n/dev/sr1 /media/u/DISC\\040ONE udf ro 0 0\n/dev/sdb1 /media/u/STICK vfat rw 0 0\n");
    watcher.poll();
    // The drive is reported before the folder, and the stick appears in neither message although
    // it has both a size and a mount.
    EXPECT_EQ(host.seen, (std::vector<std::string>{"1,0,/dev/sr1", "1,0,/media/u/DISC ONE"}));
    host.seen.clear();

    size("sr1", 0);
    std::filesystem::remove_all(root / "block" / "sdb");
    mounts("/dev/sda1 / ext4 rw 0 0\n");
    watcher.poll();
    // The folder has left the mount table by now, so the watcher must have kept it from the poll
    // before to report its removal.
    EXPECT_EQ(host.seen, (std::vector<std::string>{"1,1,/dev/sr1", "1,1,/media/u/DISC ONE"}));
    broadcaster.removeListener(&host);
}

TEST(DeviceChangeBroadcaster, ChangesDuringABroadcastWaitForItsEnd) {
    HiddenWindowProc window;
    DeviceChangeBroadcaster broadcaster(window);
    DriveListener leaving, joining;
    // Removes the listener that is being called and adds another, both while the broadcaster is
    // still going through its list.
    leaving.onMessage = [&] {
        broadcaster.removeListener(&leaving);
        broadcaster.addListener(&joining, 3);
    };
    broadcaster.addListener(&leaving, 1);
    broadcaster.broadcast(0, "E:");
    broadcaster.broadcast(1, "E:");
    EXPECT_EQ(leaving.seen, std::vector<std::string>{"1,0,E:"});
    // The new listener misses the broadcast in which it was added and gets only the second one,
    // recognisable by the removal flag 1.
    EXPECT_EQ(joining.seen, std::vector<std::string>{"3,1,E:"});
}

TEST(PowerStateBroadcaster, OnlySuspendAndResumeAreReported) {
    HiddenWindowProc window;
    PowerStateBroadcaster broadcaster(window);
    struct Listener final : PowerStateListener {
        void systemSuspending(PowerStateBroadcaster&) override { seen += "S"; }
        void systemResumed(PowerStateBroadcaster&) override { seen += "R"; }
        std::string seen;
    } listener;
    broadcaster.addListener(&listener);
    // Adding the listener twice must not double the letters in the result.
    broadcaster.addListener(&listener);
    // The cast gives 7 the same type as the constants, without which the braced list would have no
    // single element type.
    for (uintptr_t event : {sysmsg::kQuerySuspend, sysmsg::kSuspend, uintptr_t(7), sysmsg::kResumeAutomatic})
        window.dispatch(sysmsg::kPowerBroadcast, event, nullptr);
    // The same event number under another message must be ignored, or a second S would appear.
    window.dispatch(sysmsg::kDeviceChange, sysmsg::kSuspend, nullptr);
    EXPECT_EQ(listener.seen, "SR");
}

// ---- the 2-channel DAC over MIDI

namespace {

// Stands in for the MIDI ports. It keeps the messages sent and the input callback, so a test can
// answer as the device by calling it, and unplug the device by editing the list of outputs.
class FakeMidi final : public Dac3rMidiPorts {
public:
    std::vector<std::string> outputNames() const override { return outputs; }
    std::vector<std::string> inputNames() const override { return inputs; }
    bool setDefaultOutput(const std::string& name) override {
        defaultOutput = name;
        return true;
    }
    std::string defaultOutputName() const override { return defaultOutput; }
    bool enableInput(const std::string& name, std::function<void(const std::vector<uint8_t>&)> cb) override {
        enabled = name;
        callback = std::move(cb);
        return true;
    }
    void disableInput(const std::string&) override { enabled.clear(); }
    void send(const std::vector<uint8_t>& m) override { sent.push_back(m); }

    std::vector<std::string> outputs{"Midi Through", "TD-DAC-3R MIDI 1"}, inputs{"TD-DAC-3R MIDI 1"};
    std::string defaultOutput, enabled;
    std::function<void(const std::vector<uint8_t>&)> callback;
    std::vector<std::vector<uint8_t>> sent;
};

using Bytes = std::vector<uint8_t>;

}  // namespace

TEST(DAC3RControl, InquiryAnswerThenExactMessagesAndPolling) {
    // Declared before the control, and so destroyed after it, because attachToDevice is given its
    // address.
    FakeMidi midi;
    std::vector<int> volumes, inputs;
    DAC3RControl::Environment env;
    env.applyDeviceVolume = [&](int v) { volumes.push_back(v); };
    env.syncInputType = [&](int t) { inputs.push_back(t); };
    DAC3RControl control(env);
    // Attaching picks the DAC's port, although another one is listed first, and sends the inquiry
    // at once.
    ASSERT_TRUE(control.attachToDevice(&midi));
    EXPECT_EQ(midi.defaultOutput, "TD-DAC-3R MIDI 1");
    ASSERT_EQ(midi.sent.size(), 1u);
    EXPECT_EQ(midi.sent[0], (Bytes{0xF0, 0x6A, 0x30, 0x00, 0x01, 0x3A, 0x50, 0x00, 0x55, 0xF7}));

    control.sendVolume(200);  // not answered yet: nothing
    EXPECT_EQ(midi.sent.size(), 1u);
    // This answer unlocks the control: the same sendVolume call that was dropped above goes out
    // after it.
    midi.callback({0xF0, 0x6A, 0x30, 0x00, 0x01, 0x3A, 0x50, 0x00, 0x00, 0x55, 0xF7});
    ASSERT_TRUE(control.isAnswered());

    midi.sent.clear();
    control.sendVolume(200);
    control.sendInputType(2);
    control.sendRecordStatus(1);
    // MIDI data bytes carry 7 bits, so 200 is split into 1 * 128 + 72, sent as 0x01 and 0x48. The
    // byte after 0x41 tells the settings apart: 1 for volume, 0 for input type, 2 for record
    // status.
    EXPECT_EQ(midi.sent, (std::vector<Bytes>{
                             {0xF0, 0x6A, 0x30, 0x00, 0x01, 0x3A, 0x41, 0x01, 0x01, 0x48, 0xF7},
                             {0xF0, 0x6A, 0x30, 0x00, 0x01, 0x3A, 0x41, 0x00, 0x00, 0x02, 0xF7},
                             {0xF0, 0x6A, 0x30, 0x00, 0x01, 0x3A, 0x41, 0x02, 0x00, 0x01, 0xF7},
                         }));

    // sendVolume cleared the pending request: this tick asks nothing, the next one does.
    midi.sent.clear();
    control.timerCallback();
    EXPECT_TRUE(midi.sent.empty());
    // A tick with no request pending sends the status request.
    control.timerCallback();
    EXPECT_EQ(midi.sent, (std::vector<Bytes>{{0xF0, 0x6A, 0x30, 0x00, 0x01, 0x3A, 0x0E, 0x00, 0xF7}}));

    // A status reply reaches the parameters on the next tick, once.
    midi.callback({0xF0, 0x6A, 0x30, 0x00, 0x01, 0x3A, 0x51, 0x00, 0x03, 0x01, 0x10, 0xF7});
    control.timerCallback();
    control.timerCallback();
    // The volume is put together from two 7-bit parts, 1 * 128 + 16 = 144; the 0x03 before them is
    // the input type. One entry after two ticks shows that a reply is applied only once.
    EXPECT_EQ(volumes, std::vector<int>{144});
    EXPECT_EQ(inputs, std::vector<int>{3});

    // The port goes away: detached, and attached again once it is back.
    midi.outputs = {"Midi Through"};
    // The tick compares against the current port list, so unplugging needs no event of its own. It
    // also takes back the answered state, not just the connection.
    control.timerCallback();
    EXPECT_FALSE(control.isConnected());
    EXPECT_FALSE(control.isAnswered());
    midi.outputs.push_back("TD-DAC-3R MIDI 1");
    control.timerCallback();
    EXPECT_TRUE(control.isConnected());
}

TEST(DAC3RControl, WithoutThePortNothingIsSent) {
    FakeMidi midi;
    midi.outputs = {"Midi Through"};
    // An environment without callbacks is enough here, since no status ever arrives to be applied.
    DAC3RControl control({});
    EXPECT_FALSE(control.attachToDevice(&midi));
    midi.callback = nullptr;
    // After a failed attach a tick must send neither an inquiry nor a status request.
    control.timerCallback();
    EXPECT_TRUE(midi.sent.empty());
}
