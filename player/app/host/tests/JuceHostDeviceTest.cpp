// The program's device: an ASIO driver named in the settings key is opened
// through the device manager's ASIO type (the simulated loopback driver here).
#include <player/app/host/JuceHostDevice.h>
#include <player/device/CLXAudioDeviceManager.h>

#include <shared/support/CLXPreferences.h>

#include <platform/asio_sim/SimAsioControl.h>
#include <platform/com/InprocServer.h>

#include <player/audiofile/testsupport/JuceShutdown.h>

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>
#include <suite_test_paths.h>

using namespace Lumivex;

TEST(JuceHostDevice, OpensTheAsioDriverTheSettingsName) {
    std::shared_ptr<platform::com::InprocModule> module;
    ASSERT_EQ(platform::com::InprocModule::load(SIM_DRIVER_PATH, module), platform::com::S_OK);
    auto* control = reinterpret_cast<platform::asio_sim::SimAsioGetControlFn>(
        module->symbol(platform::asio_sim::kSimAsioGetControl))();
    ASSERT_NE(control, nullptr);
    control->configure(platform::asio_sim::SimAsioConfig{});
    ASSERT_EQ(module->registerServer(), platform::com::S_OK);

    CLXPreferences preferences;
    preferences.setString("AudioDriverTypeName", u"ASIO");
    preferences.setString("AudioDevice", u"Lumivex Loopback");
    preferences.setString("AudioSampleRate", u"96000");
    {
        JuceHostDevice device;
        device.initialise(preferences);
        EXPECT_EQ(device.getDeviceTypeName(), "ASIO");
        EXPECT_EQ(device.getOutputDeviceName(), "Lumivex Loopback");
        EXPECT_EQ(device.getCurrentSampleRate(), 96000.0);
        EXPECT_EQ(control->deviceRate(), 96000.0);
        // A switch of the rate is told (the preferences' quality choices follow
        // it); staying at the rate is no switch.
        int switches = 0;
        device.setRateChangedListener([&] { ++switches; });
        EXPECT_EQ(device.setSampleRate(48000.0), "");
        EXPECT_EQ(device.getCurrentSampleRate(), 48000.0);
        EXPECT_EQ(switches, 1);
        EXPECT_EQ(device.setSampleRate(48000.0), "");
        EXPECT_EQ(switches, 1);
        device.setRateChangedListener({});
        EXPECT_FALSE(device.isShutDown());
        device.shutdown();
        // The device manager's own state answers.
        EXPECT_TRUE(device.getDeviceManager().isShuttingDown());
        EXPECT_TRUE(device.isShutDown());
    }
    module->unregisterServer();
}
