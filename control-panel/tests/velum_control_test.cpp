// The processing control on the simulated device's "\asio" interface.
#include "DeviceFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace QoI;
using namespace paneltest;

class VelumControlTest : public ::testing::Test, protected paneltest::SimulatedDevice {};

// Reading a parameter takes up to two requests: one that selects the id and one that fetches the
// value. The control remembers the last id it selected and skips the first request when it is
// unchanged, so the ids 5, 5, 7, 5 cost three selections and four reads.
TEST_F(VelumControlTest, ReadsSendEachSelectorOnlyWhenTheIdChanges) {
    VelumControl control;
    ASSERT_TRUE(control.hasDevice());
    const float volume = -6.5f;
    // The device's answers are raw bytes stored under the parameter id, so a float goes in and
    // comes out by memcpy.
    std::memcpy(state->values[MASTRIX_PARAM_GET_VOLUME].data(), &volume, 4);
    for (uint32_t id : {5u, 5u, 7u, 5u}) {
        ParameterRecord record{};
        record.id = id;
        ASSERT_TRUE(control.getParameter(record));
        if (id == 5) {
            float got;
            std::memcpy(&got, record.value, 4);
            EXPECT_FLOAT_EQ(got, volume);
        }
    }
    std::vector<uint32_t> selectors;
    int reads = 0;
    for (const auto& r : log()) {
        if (r.code == devsim::IOCTL_ASIO_SET_OUTPUT_PARAMETER) selectors.push_back(r.record.id);
        reads += r.code == devsim::IOCTL_ASIO_GET_OUTPUT_PARAMETER;
    }
    EXPECT_EQ(selectors, (std::vector<uint32_t>{5, 7, 5}));
    EXPECT_EQ(reads, 4);
    EXPECT_FLOAT_EQ(control.getVolume(), volume);
}

// Switching on is a single request; switching off also sends the parameter that resets the chains.
// The log is copied before the state is read again, so the second copy holds just those two
// entries.
TEST_F(VelumControlTest, SwitchingOffResetsTheChainsAndBusyGivesTwo) {
    VelumControl control;
    EXPECT_EQ(control.setProcessingEnabled(1), VelumControl::kDone);
    EXPECT_TRUE(control.getProcessingState());
    auto entries = log();
    ASSERT_EQ(entries.size(), 2u);  // on, then the state read: no parameter
    EXPECT_EQ(entries[0].code, devsim::IOCTL_ASIO_PROCESSING_ON);

    clearLog();
    EXPECT_EQ(control.setProcessingEnabled(0), VelumControl::kDone);
    entries = log();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].code, devsim::IOCTL_ASIO_PROCESSING_OFF);
    EXPECT_EQ(entries[1].code, devsim::IOCTL_ASIO_SET_OUTPUT_PARAMETER);
    EXPECT_EQ(entries[1].record.id, uint32_t(MASTRIX_PARAM_RESET_CHAINS));
    EXPECT_FALSE(control.getProcessingState());

    // A busy device refuses the change, and the state read afterwards is still off.
    state->busy = true;
    EXPECT_EQ(control.setProcessingEnabled(1), VelumControl::kBusy);
    EXPECT_FALSE(control.getProcessingState());
}

TEST_F(VelumControlTest, RateShiftGoesToOutputThenInput) {
    VelumControl control;
    ASSERT_TRUE(control.setDsdRateShift(1));
    const auto entries = log();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].code, devsim::IOCTL_ASIO_SET_OUTPUT_PARAMETER);
    EXPECT_EQ(entries[1].code, devsim::IOCTL_ASIO_SET_INPUT_PARAMETER);
    // Both processors get the same record: the shift as a 32-bit integer in the first four value
    // bytes, and zeros in the next four.
    for (const auto& e : entries) {
        EXPECT_EQ(e.record.id, uint32_t(MASTRIX_PARAM_DSD_RATE_SHIFT));
        uint32_t value;
        std::memcpy(&value, e.record.value, 4);
        EXPECT_EQ(value, 1u);
        EXPECT_EQ(std::memcmp(e.record.value + 4, "\0\0\0\0", 4), 0);
    }
}

TEST_F(VelumControlTest, PeakLevelsAndNoDevice) {
    VelumControl control;
    // One read returns both channels as two floats, eight bytes together.
    const float levels[2] = {-3.0f, -12.5f};
    std::memcpy(state->values[MASTRIX_PARAM_PEAK_LEVELS].data(), levels, 8);
    EXPECT_FLOAT_EQ(control.getPeakLevel(1), -12.5f);
    clearLog();
    // A channel number past the second gives 0.0 without a request, which differs from the -200.0
    // of a failed read below.
    EXPECT_FLOAT_EQ(control.getPeakLevel(2), 0.0f);
    EXPECT_TRUE(log().empty());

    machine->unplug(u"QOI-0001");
    EXPECT_FALSE(control.refreshDevices());
    clearLog();
    // Calls without a device must not change the remembered selector. Otherwise a later read of
    // that id would skip a selection the device had not received.
    const uint32_t selectorBefore = control.lastSelector();
    EXPECT_EQ(control.setProcessingEnabled(1), VelumControl::kFailed);
    EXPECT_FALSE(control.getProcessingState());
    EXPECT_FLOAT_EQ(control.getPeakLevel(0), -200.0f);
    EXPECT_EQ(control.getBypass(), 0u);
    EXPECT_FALSE(control.setVolume(-1.0f));
    EXPECT_EQ(control.lastSelector(), selectorBefore);
    EXPECT_TRUE(log().empty());
}

}  // namespace
