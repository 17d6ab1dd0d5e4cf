// The kernel-device list as the driver, the service and the control panel
// keep it, and the fixed-size requests of one listed device.
#include <asio/ex/Devices.h>

#include <platform/devsim/Machine.h>
#include <platform/win32/Kernel.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace devsim = platform::devsim;
namespace ex = varn_asio::ex;
namespace win32 = platform::win32;

namespace {

// Each case gets a machine of its own, installed before the body and taken out after it, so
// devices added by one case do not reach the next.
class DeviceList : public ::testing::Test {
protected:
    void SetUp() override { devsim::install(machine); }
    void TearDown() override { devsim::install(nullptr); }

    void add(const std::u16string& id, const std::u16string& name) {
        ASSERT_TRUE(machine->addDevice(devsim::multiChannelDevice(id, name, 2)));
    }

    static std::vector<std::u16string> names(const ex::CExDeviceList& list) {
        std::vector<std::u16string> out;
        for (size_t i = 0; i < list.count(); ++i) out.push_back(list[i].deviceName);
        return out;
    }

    std::shared_ptr<devsim::Machine> machine = std::make_shared<devsim::Machine>(devsim::Clocking::Stepped);
};

TEST_F(DeviceList, DriverSortsByNameAsUnsignedUnitsWhileThePanelKeepsTheEnumerationOrder) {
    add(u"USB\\VID_0E1B&PID_0400\\1", u"dev");
    add(u"USB\\VID_0E1B&PID_0400\\2", u"Dev2");
    add(u"USB\\VID_0E1B&PID_0400\\3", u"Dev");
    add(u"USB\\VID_0E1B&PID_0400\\4", u"Zed");
    // Two of the six devices must be missing from both lists: this one because of its service, the
    // next because it publishes no wave interface.
    auto other = devsim::multiChannelDevice(u"USB\\VID_0E1B&PID_0400\\5", u"Another service", 2);
    other.service = u"usbaudio";
    ASSERT_TRUE(machine->addDevice(other));
    auto noWave = devsim::multiChannelDevice(u"USB\\VID_0E1B&PID_0400\\6", u"No wave", 2);
    noWave.publishWave = false;
    ASSERT_TRUE(machine->addDevice(noWave));

    ex::CExDeviceList driver;
    ASSERT_TRUE(driver.refresh());
    // The capitals come first because 'D' is 0x44, 'Z' 0x5A and 'd' 0x64; a comparison blind to
    // case would put "dev" beside "Dev". "Dev" precedes "Dev2" as its prefix.
    EXPECT_EQ(names(driver), (std::vector<std::u16string>{u"Dev", u"Dev2", u"Zed", u"dev"}));
    EXPECT_FALSE(driver[0].outputProcessorPath.empty());
    EXPECT_EQ(driver[0].inputProcessorPath.substr(driver[0].inputProcessorPath.size() - 7), u"\\iaproc");

    ex::CExDeviceList panel(ex::DeviceListKind::ControlPanel);
    ASSERT_TRUE(panel.refresh());
    EXPECT_EQ(names(panel), (std::vector<std::u16string>{u"dev", u"Dev2", u"Dev", u"Zed"}));
    // The same devices have processor paths in the driver's list; the panel's kind of list leaves
    // them empty and fills in only the asio path checked here.
    EXPECT_TRUE(panel[0].outputProcessorPath.empty());
    EXPECT_TRUE(panel[0].inputProcessorPath.empty());
    EXPECT_EQ(panel[0].asioPath.substr(panel[0].asioPath.size() - 5), u"\\asio");

    // Instance ids match whatever their case. A miss gives count(), one past the last index, so a
    // caller must compare before using the result as an index.
    EXPECT_EQ(panel.indexOfInstanceId(u"usb\\vid_0e1b&pid_0400\\2"), 1u);
    EXPECT_EQ(panel.indexOfInstanceId(u"USB\\VID_0E1B&PID_0400\\9"), panel.count());
}

TEST_F(DeviceList, ARecordSendsItsRequestsThroughItsOwnHandles) {
    add(u"USB\\VID_0E1B&PID_0400\\1", u"One");
    ex::CExDeviceList list;
    ASSERT_TRUE(list.refresh());
    ASSERT_EQ(list.count(), 1u);
    const ex::CExDeviceInfo& device = list[0];

    EXPECT_EQ(device.readSampleRate(), 44100u);
    EXPECT_TRUE(device.writeSampleRate(96000));
    EXPECT_EQ(device.readSampleRate(), 96000u);
    EXPECT_FALSE(device.writeSampleRate(12345));  // a rate the device does not offer
    // The refused write leaves the earlier rate in force.
    EXPECT_EQ(device.readSampleRate(), 96000u);

    uint32_t word = 7;
    EXPECT_TRUE(device.readWord(devsim::IOCTL_ASIO_GET_INFO_WORD, word));
    EXPECT_EQ(word, device.infoWord);
    // A request answered with another size than asked fails, and says so.
    uint32_t twoWords[2] = {};
    // Eight bytes are asked for where the rate is a single word of four.
    EXPECT_FALSE(device.readExact(devsim::IOCTL_ASIO_GET_SAMPLE_RATE, twoWords, sizeof twoWords));
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_DATA);

    // Without the device service the processing cannot start, nor a parameter
    // reach a processor; switching off needs no service.
    uint32_t state = 9;
    EXPECT_TRUE(device.readProcessingState(state));
    EXPECT_EQ(state, 0u);
    EXPECT_FALSE(device.processingOn());
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_NOT_READY);
    EXPECT_TRUE(device.processingOff());
    const uint8_t record[12] = {};
    EXPECT_FALSE(device.writeParameter(false, record, sizeof record));
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_NOT_READY);

    // Every request fails once the device is gone.
    ASSERT_TRUE(machine->unplug(u"USB\\VID_0E1B&PID_0400\\1"));
    // The record outlives its device, and a failed rate read shows as 0 rather than as an old
    // value, so 0 must be treated as "no answer".
    EXPECT_EQ(device.readSampleRate(), 0u);
    EXPECT_FALSE(device.command(devsim::IOCTL_ASIO_CHECK_DEVICE));
}

}  // namespace
