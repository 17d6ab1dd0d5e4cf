// The simulated loopback driver registered under the studio's driver names,
// a device manager as the program makes it and the AudioSetting over it.
#pragma once
#include "display_session.h"

#include <gtest/gtest.h>
#include <platform/asio_sim/SimAsioControl.h>
#include <platform/com/InprocServer.h>
#include <platform/registry/Registry.h>
#include <studio/app/core/Preference.h>
#include <studio/engine/asio/ASIOAudioIODevice.h>
#include <studio/gui/AudioSetting.h>
#include <studio/gui/AudioSettingSlaveComponent.h>
#include <studio/gui/Strings.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <suite_test_paths.h>
#include <suite_wait_juce.h>

using namespace Nerix;
using namespace platform;
using namespace platform::asio_sim;

namespace audio_setting_test {

// Opened once for the suite and null when there is no display, in which case SetUp() skips the
// test.
inline std::unique_ptr<studio_gui_test::GuiSession> gui;

constexpr const char* k2ch = "VARN 2ch 1zar Audio Device";
constexpr const char* kExPcm = "VARN Ex ASIO Driver PCM";
constexpr const char* kQr44 = "VARN QR-44U ASIO Driver";

// Runs the message loop until done (text-change and combo-box messages
// arrive asynchronously).
using suite_test::pumpUntil;

struct Counter : AudioSetting::Listener {
    int changed = 0, closed = 0, lists = 0;
    void audioSettingChanged(AudioSetting&) override { ++changed; }
    void audioDeviceClosed() override { ++closed; }
    void deviceListChanged(AudioSetting&) override { ++lists; }
};

// Plays the part of the panel's owner and counts its notices. Set panel before anything calls
// setAudioSetting(), which forwards to it.
struct Holder : IAudioSettingSlaveHolder {
    AudioSettingSlaveComponent* panel = nullptr;
    int slaveChanged = 0, folderChanged = 0;
    bool setAudioSetting(AudioSetting* s, int32_t rate) override { return panel->setAudioSetting(s, rate); }
    void audioSettingSlaveChanged(AudioSettingSlaveComponent&) override { ++slaveChanged; }
    void workingDirectoryChanged(AudioSettingSlaveComponent&) override { ++folderChanged; }
};

// Each test gets the simulated driver loaded and registered under several names, then builds the
// device manager and the setting with start(). A test can call registerDrivers() first to change
// the driver's configuration or names; TearDown() takes the names out of the registry again.
class AudioSettingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gui = studio_gui_test::openDisplay();
        // Only the two unit words get a text, so lists read "2 tracks" or "2,048 samples"; other
        // keys give an empty string.
        setStringSource([](const juce::String& key) -> juce::String {
            return key == "samples" || key == "tracks" ? key : juce::String();
        });
    }
    static void TearDownTestSuite() {
        setStringSource(nullptr);
        gui.reset();
    }

    void SetUp() override {
        if (gui == nullptr) GTEST_SKIP() << "no display";
        ASSERT_EQ(com::InprocModule::load(SIM_DRIVER_PATH, module_), com::S_OK);
        control_ = reinterpret_cast<SimAsioGetControlFn>(module_->symbol(kSimAsioGetControl))();
        ASSERT_NE(control_, nullptr);
        AudioSetting::initialiseDeviceLists(false);
        // Every test starts from the defaults: what one test chose (a device,
        // a folder, the recent table's sort) stays in the process's settings
        // for the tests after it otherwise.
        auto& p = Preference::getInstance();
        for (const char* name :
             {Preference::kAudioDriverTypeName, Preference::kAudioDevice, Preference::kAudioSampleRate,
              Preference::kAudioBufferSize, Preference::kRecOutputDirectory, Preference::kWorkingDirectory,
              Preference::kExportDirectory, Preference::kRecentTableSortColumn, Preference::kRecentTableSortForward,
              Preference::kPeakIndicatorDispType, Preference::kMeterHoldDurationMS, Preference::kLevelMeterDispType,
              Preference::kShowPopupHelp, Preference::kKeyboardType, Preference::kNumberOfTracks})
            p.deleteKey(name);
        // Two of these names should reach the panel's list: k2ch and "VARN Ex ASIO Driver 7". The
        // lower-case name, kQr44 and the loopback name are there to be left out.
        registerDrivers({}, {k2ch, "VARN Ex ASIO Driver 7", "varn ex asio driver", kQr44, "Lumivex Loopback"});
    }
    void TearDown() override {
        // The setting holds a pointer to the device manager, so it goes first; both go before the
        // driver is unregistered. This also runs after a skipped SetUp(), hence the test of
        // module_ below.
        setting_.reset();
        devices_.reset();
        for (const auto& n : extraNames_) reg::deleteTree(RegKey::localMachine(), "SOFTWARE\\ASIO\\" + n);
        if (module_) module_->unregisterServer();
    }

    // The loopback driver under each name (they share one configuration).
    void registerDrivers(SimAsioConfig cfg, std::vector<std::string> names) {
        for (const auto& n : extraNames_) reg::deleteTree(RegKey::localMachine(), "SOFTWARE\\ASIO\\" + n);
        module_->unregisterServer();
        // The first name goes in through the driver's configuration, so names must not be empty;
        // the rest become plain registry keys below.
        std::snprintf(cfg.driverName, sizeof cfg.driverName, "%s", names.front().c_str());
        control_->configure(cfg);
        ASSERT_EQ(module_->registerServer(), com::S_OK);
        // Stored before the keys are made, so TearDown() also removes them when the loop stops
        // halfway.
        extraNames_.assign(names.begin() + 1, names.end());
        for (const auto& n : extraNames_) {
            RegKey k;
            ASSERT_EQ(reg::createKey(RegKey::localMachine(), "SOFTWARE\\ASIO\\" + n, k), ERROR_SUCCESS);
            // The same class id under each extra name leads to the one driver, whichever name is
            // opened.
            reg::setStringUtf8(k, "CLSID", com::guidToString(CLSID_SimAsioDriver));
        }
    }

    // A device manager as the program makes it, and the setting over it.
    AudioSetting& start(VPreferenceBase* prefs = &Preference::getInstance()) {
        // The old setting must go before the manager it points to is replaced. A reference from an
        // earlier start() is dead after this.
        setting_.reset();
        devices_ = std::make_unique<juce::AudioDeviceManager>();
        auto asio = std::make_unique<ASIOAudioIODeviceType>();
        asio->scanForDevices();
        devices_->addAudioDeviceType(std::move(asio));
        setting_ = std::make_unique<AudioSetting>(devices_.get(), prefs);
        return *setting_;
    }

    // The multi-channel driver refusing DSD with the text given, chosen in
    // the panel (bound here to a new setting).
    AudioSetting& chooseRefusingExDriver(const char* refusal, AudioSettingSlaveComponent& panel) {
        SimAsioConfig refusing;
        std::snprintf(refusing.dsdRefusal, sizeof refusing.dsdRefusal, "%s", refusal);
        registerDrivers(refusing, {"VARN Ex ASIO Driver"});
        auto& s = start();
        // EXPECT rather than ASSERT, since a failed ASSERT returns without a value and this
        // function returns a reference.
        EXPECT_TRUE(panel.setAudioSetting(&s, 0));
        // Sent synchronously, so the choice has been handled when the caller makes its checks.
        panel.getDeviceBox().setText("VARN Ex ASIO Driver", juce::sendNotificationSync);
        return s;
    }

    static juce::StringArray items(juce::ComboBox& box) {
        juce::StringArray out;
        for (int i = 0; i < box.getNumItems(); ++i) out.add(box.getItemText(i));
        return out;
    }

    // Declared first and so destroyed last, after the devices that use the driver; control_ comes
    // from this module.
    std::shared_ptr<com::InprocModule> module_;
    SimAsioControl* control_ = nullptr;
    std::vector<std::string> extraNames_;
    std::unique_ptr<juce::AudioDeviceManager> devices_;
    std::unique_ptr<AudioSetting> setting_;
};

}  // namespace audio_setting_test
