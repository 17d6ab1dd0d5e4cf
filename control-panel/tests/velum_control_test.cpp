// The processing control on the simulated machine's "\asio" interface: the
// machine answers everything else, and a recorder in front of it takes the
// processing and parameter requests, as the kernel driver and the device
// service would answer them.
#include <controlpanel/VelumControl.h>

#include <platform/devsim/Machine.h>
#include <platform/win32/DeviceIo.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>

namespace {

using namespace QoI;
namespace devsim = platform::devsim;
namespace win32 = platform::win32;

struct Request {
    win32::DWORD code;
    ParameterRecord record;  // the 12 bytes sent, when any
};

// What the kernel driver and the service would answer on "\asio".
struct ProcessorState {
    std::mutex mutex;
    std::vector<Request> log;
    bool processing = false;
    bool busy = false;            // a host is streaming: switching is refused
    uint32_t selector = 0;        // the last get id sent
    std::map<uint32_t, std::array<uint8_t, 8>> values;
};

class RecordingFile final : public win32::DeviceFile {
public:
    RecordingFile(std::shared_ptr<win32::DeviceFile> inner, std::shared_ptr<ProcessorState> s)
        : inner_(std::move(inner)), state_(std::move(s)) {}
    win32::DWORD control(win32::DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
                         win32::DWORD& returned) override {
        using namespace devsim;
        if (code < IOCTL_ASIO_GET_PROCESSING_STATE || code > IOCTL_ASIO_SET_INPUT_PARAMETER)
            return inner_->control(code, in, out, returned);
        std::lock_guard lock(state_->mutex);
        Request r{code, {}};
        if (in.size() == sizeof(ParameterRecord)) std::memcpy(&r.record, in.data(), in.size());
        state_->log.push_back(r);
        switch (code) {
        case IOCTL_ASIO_GET_PROCESSING_STATE: {
            const uint32_t on = state_->processing ? 1 : 0;
            std::memcpy(out.data(), &on, 4);
            returned = 4;
            return 0;
        }
        case IOCTL_ASIO_PROCESSING_ON:
        case IOCTL_ASIO_PROCESSING_OFF:
            if (state_->busy) return win32::ERROR_BUSY;
            state_->processing = code == IOCTL_ASIO_PROCESSING_ON;
            return 0;
        case IOCTL_ASIO_SET_OUTPUT_PARAMETER:
        case IOCTL_ASIO_SET_INPUT_PARAMETER:
            if (r.record.id % 2 == 1 || r.record.id == kParamPeakLevels) state_->selector = r.record.id;
            return 0;
        case IOCTL_ASIO_GET_OUTPUT_PARAMETER: {
            ParameterRecord answer;
            answer.id = state_->selector;
            std::memcpy(answer.value, state_->values[state_->selector].data(), 8);
            std::memcpy(out.data(), &answer, sizeof answer);
            returned = sizeof answer;
            return 0;
        }
        default:
            return win32::ERROR_INVALID_FUNCTION;
        }
    }
    win32::DWORD submit(std::shared_ptr<win32::IoRequest> request) override { return inner_->submit(std::move(request)); }

private:
    std::shared_ptr<win32::DeviceFile> inner_;
    std::shared_ptr<ProcessorState> state_;
};

class RecordingNamespace final : public win32::DeviceNamespace {
public:
    RecordingNamespace(std::shared_ptr<devsim::Machine> m, std::shared_ptr<ProcessorState> s)
        : machine_(std::move(m)), state_(std::move(s)) {}
    win32::DWORD open(const std::u16string& path, win32::DWORD access,
                      std::shared_ptr<win32::DeviceFile>& file) override {
        std::shared_ptr<win32::DeviceFile> inner;
        const auto error = machine_->open(path, access, inner);
        if (error == 0) file = std::make_shared<RecordingFile>(inner, state_);
        return error;
    }
    std::vector<win32::DeviceInterfaceInfo> interfaces(const std::u16string& guid) override {
        return machine_->interfaces(guid);
    }

private:
    std::shared_ptr<devsim::Machine> machine_;
    std::shared_ptr<ProcessorState> state_;
};

class VelumControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine->addDevice(devsim::multiChannelDevice(u"QOI-0001", u"Qo I", 8));
        win32::setDeviceNamespace(std::make_shared<RecordingNamespace>(machine, state));
    }
    void TearDown() override { win32::setDeviceNamespace(nullptr); }

    std::vector<Request> log() {
        std::lock_guard lock(state->mutex);
        return state->log;
    }
    void clearLog() {
        std::lock_guard lock(state->mutex);
        state->log.clear();
    }

    std::shared_ptr<devsim::Machine> machine = std::make_shared<devsim::Machine>();
    std::shared_ptr<ProcessorState> state = std::make_shared<ProcessorState>();
};

TEST_F(VelumControlTest, ReadsSendEachSelectorOnlyWhenTheIdChanges) {
    VelumControl control;
    ASSERT_TRUE(control.hasDevice());
    const float volume = -6.5f;
    std::memcpy(state->values[kParamGetVolume].data(), &volume, 4);
    for (uint32_t id : {5u, 5u, 7u, 5u}) {
        ParameterRecord record;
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
    EXPECT_EQ(entries[1].record.id, uint32_t(kParamResetChains));
    EXPECT_FALSE(control.getProcessingState());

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
    for (const auto& e : entries) {
        EXPECT_EQ(e.record.id, uint32_t(kParamDsdRateShift));
        uint32_t value;
        std::memcpy(&value, e.record.value, 4);
        EXPECT_EQ(value, 1u);
        EXPECT_EQ(std::memcmp(e.record.value + 4, "\0\0\0\0", 4), 0);
    }
}

TEST_F(VelumControlTest, PeakLevelsAndNoDevice) {
    VelumControl control;
    const float levels[2] = {-3.0f, -12.5f};
    std::memcpy(state->values[kParamPeakLevels].data(), levels, 8);
    EXPECT_FLOAT_EQ(control.getPeakLevel(1), -12.5f);
    clearLog();
    EXPECT_FLOAT_EQ(control.getPeakLevel(2), 0.0f);
    EXPECT_TRUE(log().empty());

    machine->unplug(u"QOI-0001");
    EXPECT_FALSE(control.refreshDevices());
    clearLog();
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
