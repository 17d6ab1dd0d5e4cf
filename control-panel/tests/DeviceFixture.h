#pragma once
// The simulated machine's multi-channel device with a recorder in front of
// its "\asio" interface: the machine answers everything else, and the
// recorder takes the processing and parameter requests as the kernel driver
// and the device service would answer them.
#include <controlpanel/VelumControl.h>

#include <platform/devsim/Machine.h>
#include <platform/win32/DeviceIo.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace paneltest {

using QoI::ParameterRecord;
namespace devsim = platform::devsim;
namespace win32 = platform::win32;

struct Request {
    win32::DWORD code;
    ParameterRecord record{};  // the 12 bytes sent, when any
};

inline bool isGetId(uint32_t id) {
    return id == 1 || id == 3 || id == 5 || id == 7 || id == 9 || id == 11 || id == 12 || id == 14 || id == 17;
}
// The get id that answers a set id (0 for none).
inline uint32_t getIdOf(uint32_t id) {
    switch (id) {
    case MASTRIX_PARAM_PRESET: case MASTRIX_PARAM_VOLUME: case MASTRIX_PARAM_USER_EQ_LOW:
    case MASTRIX_PARAM_USER_EQ_MID: case MASTRIX_PARAM_USER_EQ_HIGH: case MASTRIX_PARAM_BYPASS: return id + 1;
    case MASTRIX_PARAM_DSD_RATE_SHIFT: return MASTRIX_PARAM_GET_DSD_RATE_SHIFT;
    default: return 0;
    }
}

// What the kernel driver and the service would answer on "\asio".
struct ProcessorState {
    std::mutex mutex;
    std::vector<Request> log;
    bool processing = false;
    bool busy = false;            // a host is streaming: switching is refused
    bool noService = false;       // the device service does not run: parameters and switching on are not ready
    uint32_t selector = 0;        // the last get id sent; 0 (none) in a service that has just started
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
        if (state_->noService && code != IOCTL_ASIO_GET_PROCESSING_STATE && code != IOCTL_ASIO_PROCESSING_OFF)
            return win32::ERROR_NOT_READY;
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
            if (isGetId(r.record.id))
                state_->selector = r.record.id;
            else if (const uint32_t get = getIdOf(r.record.id); code == IOCTL_ASIO_SET_OUTPUT_PARAMETER && get != 0)
                std::memcpy(state_->values[get].data(), r.record.value, 8);  // its get id answers it
            return 0;
        case IOCTL_ASIO_GET_OUTPUT_PARAMETER: {
            // A processor with nothing selected (a service that has just
            // started) refuses the read.
            if (!isGetId(state_->selector)) return win32::ERROR_GEN_FAILURE;
            ParameterRecord answer{};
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

// A machine with one device and the recorder installed for this scope.
struct SimulatedDevice {
    SimulatedDevice() {
        machine->addDevice(devsim::multiChannelDevice(u"QOI-0001", u"Qo I", 8));
        win32::setDeviceNamespace(std::make_shared<RecordingNamespace>(machine, state));
    }
    ~SimulatedDevice() { win32::setDeviceNamespace(nullptr); }
    std::vector<Request> log() {
        std::lock_guard lock(state->mutex);
        return state->log;
    }
    void clearLog() {
        std::lock_guard lock(state->mutex);
        state->log.clear();
    }
    // The values the panel set on the output processor, in order (selectors left out).
    std::vector<std::pair<uint32_t, float>> sets() {
        std::vector<std::pair<uint32_t, float>> out;
        for (const auto& r : log()) {
            if (r.code != devsim::IOCTL_ASIO_SET_OUTPUT_PARAMETER || isGetId(r.record.id)) continue;
            float f;
            int32_t i;
            std::memcpy(&f, r.record.value, 4);
            std::memcpy(&i, r.record.value, 4);
            // Preset, rate shift and bypass are integers; the rest are dB.
            const bool integer = r.record.id == MASTRIX_PARAM_PRESET || r.record.id == MASTRIX_PARAM_DSD_RATE_SHIFT ||
                                 r.record.id == MASTRIX_PARAM_BYPASS || r.record.id == MASTRIX_PARAM_RESET_CHAINS;
            out.emplace_back(r.record.id, integer ? float(i) : f);
        }
        return out;
    }
    void setValue(uint32_t id, float a, float b = 0.0f) {
        std::lock_guard lock(state->mutex);
        std::memcpy(state->values[id].data(), &a, 4);
        std::memcpy(state->values[id].data() + 4, &b, 4);
    }
    void setProcessing(bool on) {
        std::lock_guard lock(state->mutex);
        state->processing = on;
    }
    std::shared_ptr<devsim::Machine> machine = std::make_shared<devsim::Machine>();
    std::shared_ptr<ProcessorState> state = std::make_shared<ProcessorState>();
};

}  // namespace paneltest
