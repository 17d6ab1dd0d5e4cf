// The ASIO/WDM tab against simulated devices: the driver-settings values it
// writes, the change event a running driver's watcher waits on, the rate
// sent to every device, the buffer-size range and the rate list.
#include "DeviceFixture.h"
#include "PanelTestSupport.h"

#include <controlpanel/AsioWdmView.h>

#include <asio/ex/Settings.h>
#include <platform/win32/Kernel.h>

#include <gtest/gtest.h>

namespace {

using namespace QoI;
using paneltest::pump;
using paneltest::pumpUntil;
namespace devsim = platform::devsim;
namespace win32 = platform::win32;
namespace ex = varn_asio::ex;

class AsioWdmTab : public ::testing::Test, protected paneltest::SimulatedDevice {
protected:
    static void SetUpTestSuite() { init = paneltest::openDisplay(); }
    static void TearDownTestSuite() { init.reset(); }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;

    void SetUp() override {
        store.readDword(ex::kIdSamplingRate);  // the driver's key exists from its first read on
        store.writeDword(ex::kIdBufferSizeIndex, 7);
        store.writeDword(ex::kIdSamplingRate, 44100);
    }
    void TearDown() override {
        if (events.watcher != nullptr) ex::closeSettingsEvents(events);
    }
    // A device of the given rates in place of the fixture's.
    void replaceDevice(devsim::DeviceSpec spec) {
        machine->unplug(u"QOI-0001");
        machine->addDevice(spec);
    }
    uint32_t deviceRate(VelumControl& control, size_t i) { return control.devices()[i].readSampleRate(); }
    // A running driver's settings watcher: whether a change was signalled since the last look.
    bool signalled() { return win32::WaitForSingleObject(events.changed, 0) == win32::WAIT_OBJECT_0; }

    CCplRegUtil store;
    ex::SettingsNotificationEvents events;
};

TEST_F(AsioWdmTab, PcmDeviceShowsItsRatesAndTheBufferRangeOfItsRate) {
    auto control = std::make_shared<VelumControl>();
    ASSERT_TRUE(control->devices()[0].writeSampleRate(96000));
    AsioWdmViewComponent tab(control);
    EXPECT_FALSE(tab.isEnabled()) << "until the first poll or being shown";
    tab.broughtToFront();
    EXPECT_TRUE(tab.isEnabled());
    EXPECT_EQ(tab.currentRate(), 96000u);
    EXPECT_EQ(store.readDword(ex::kIdSamplingRate), 96000u) << "the device's rate is stored";
    EXPECT_EQ(tab.bufferSlider.getMinimum(), 128.0);
    EXPECT_EQ(tab.bufferSlider.getMaximum(), 4096.0);
    EXPECT_EQ(tab.bufferSlider.getInterval(), 128.0);
    EXPECT_EQ(tab.bufferValueLabel.getText(), "1024");
    EXPECT_EQ(tab.listedRates().size(), 8u);
    EXPECT_EQ(tab.rateCombo.getText(), "96000 Hz");
    EXPECT_TRUE(tab.rateCombo.isEnabled());

    // Without a running driver nothing is signalled; with one each write is.
    tab.bufferSlider.setValue(256.0, juce::sendNotificationSync);
    EXPECT_EQ(store.readDword(ex::kIdBufferSizeIndex), 1u);
    ASSERT_TRUE(ex::createSettingsEvents(events));
    tab.bufferSlider.setValue(512.0, juce::sendNotificationSync);
    EXPECT_EQ(store.readDword(ex::kIdBufferSizeIndex), 3u);
    EXPECT_EQ(tab.bufferValueLabel.getText(), "512");
    EXPECT_TRUE(signalled());

    // A rate choice is stored, signalled and sent to the device.
    tab.rateCombo.setSelectedId(2, juce::sendNotificationSync);  // 48000
    EXPECT_EQ(store.readDword(ex::kIdSamplingRate), 48000u);
    EXPECT_TRUE(signalled());
    EXPECT_EQ(deviceRate(*control, 0), 48000u);
    EXPECT_EQ(tab.bufferSlider.getMaximum(), 2048.0);
    EXPECT_EQ(tab.bufferValueLabel.getText(), "256");

    // Unplugged: greyed at the next poll, the label dashed, the slider at its lowest.
    machine->unplug(u"QOI-0001");
    control->refreshDevices();
    ASSERT_TRUE(pumpUntil([&] { return !tab.isEnabled(); }));
}

TEST_F(AsioWdmTab, StoredDsdRateStaysAndShowsTheDsdListDisabled) {
    auto spec = devsim::multiChannelDevice(u"QOI-0002", u"Qo I DSD", 8);
    spec.dsdSupport = 1;
    replaceDevice(spec);
    store.writeDword(ex::kIdSamplingRate, 5644800);
    auto control = std::make_shared<VelumControl>();
    AsioWdmViewComponent tab(control);
    tab.broughtToFront();
    EXPECT_EQ(store.readDword(ex::kIdSamplingRate), 5644800u) << "never the device's word rate";
    EXPECT_EQ(tab.listedRates().size(), 8u + DsdRateTable.size());
    EXPECT_EQ(tab.rateCombo.getText(), "5.6448MHz");
    EXPECT_FALSE(tab.rateCombo.isEnabled());
    EXPECT_EQ(tab.bufferValueLabel.getText(), "65536");

    // 3.072 MHz, which the driver streams too, is kept the same way.
    store.writeDword(ex::kIdSamplingRate, 3072000);
    tab.timerCallback();
    EXPECT_EQ(tab.currentRate(), 3072000u);
    EXPECT_EQ(tab.rateCombo.getText(), "3.0720MHz");
    EXPECT_EQ(store.readDword(ex::kIdSamplingRate), 3072000u);
}

TEST_F(AsioWdmTab, OutOfRangeIndexRatesWithoutAMultipleAndUnlistedLowestRates) {
    store.writeDword(ex::kIdBufferSizeIndex, 40);
    {
        auto control = std::make_shared<VelumControl>();
        AsioWdmViewComponent tab(control);
        tab.broughtToFront();
        EXPECT_EQ(store.readDword(ex::kIdBufferSizeIndex), 31u);
        EXPECT_EQ(tab.bufferValueLabel.getText(), "2048");
    }
    auto spec = devsim::multiChannelDevice(u"QOI-0003", u"Qo I odd", 2);
    spec.rateRange = {32000, 64000};
    spec.rates = {{32000, 2, 32, 2, 32}, {64000, 2, 32, 2, 32}};
    spec.initialRate = 64000;
    replaceDevice(spec);
    auto control = std::make_shared<VelumControl>();
    AsioWdmViewComponent tab(control);
    tab.broughtToFront();
    EXPECT_EQ(tab.currentRate(), 64000u);
    EXPECT_TRUE(tab.listedRates().empty()) << "32000 is not in the panel's table";
    EXPECT_EQ(tab.bufferSlider.getMinimum(), 0.0);
    EXPECT_EQ(tab.bufferValueLabel.getText(), "0");
}

TEST_F(AsioWdmTab, RateIsSentToEveryDeviceAndARefusedRateGoesBackToTheStore) {
    machine->addDevice(devsim::multiChannelDevice(u"QOI-0009", u"Qo I second", 8));
    auto control = std::make_shared<VelumControl>();
    ASSERT_EQ(control->devices().count(), 2u);
    AsioWdmViewComponent tab(control);
    tab.broughtToFront();
    tab.rateCombo.setSelectedId(6, juce::sendNotificationSync);  // 192000
    EXPECT_EQ(deviceRate(*control, 0), 192000u);
    EXPECT_EQ(deviceRate(*control, 1), 192000u);
    EXPECT_EQ(store.readDword(ex::kIdSamplingRate), 192000u);

    // 352800 is listed (the range reaches it) but a device refusing it keeps its rate.
    auto spec = devsim::multiChannelDevice(u"QOI-0005", u"Qo I", 8);
    spec.rates.erase(spec.rates.begin() + 6);  // no 352800
    machine->unplug(u"QOI-0001");
    machine->unplug(u"QOI-0009");
    machine->addDevice(spec);
    ASSERT_TRUE(control->refreshDevices());
    ASSERT_EQ(control->devices().count(), 1u);
    tab.broughtToFront();
    tab.rateCombo.setSelectedId(7, juce::sendNotificationSync);  // 352800
    EXPECT_EQ(store.readDword(ex::kIdSamplingRate), 44100u) << "the device's own rate goes back";
    EXPECT_EQ(deviceRate(*control, 0), 44100u);
    tab.timerCallback();
    EXPECT_EQ(tab.rateCombo.getText(), "44100 Hz");
}

}  // namespace
