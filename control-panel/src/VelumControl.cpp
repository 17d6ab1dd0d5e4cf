#include <controlpanel/VelumControl.h>

#include <platform/devsim/Daemon.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/Types.h>

#include <cstring>

namespace QoI {

using varn_asio::ex::DeviceAccessLock;

VelumControl::VelumControl() {
    access_.mutex.open();
    refreshDevices();
}

VelumControl::~VelumControl() {
    access_.devices.clear();
    access_.mutex.close();
}

bool VelumControl::refreshDevices() {
    // A device daemon that started after the panel, or restarted under it,
    // is connected to here; its devices then appear in the list.
    std::string message;
    platform::devsim::ensureDaemonConnection(message);
    DeviceAccessLock lock(access_.mutex);
    access_.devices.refresh();
    return access_.devices.count() > 0;
}

bool VelumControl::hasDevice() {
    DeviceAccessLock lock(access_.mutex);
    return access_.devices.count() > 0;
}

bool VelumControl::selectedDevicePresent() {
    // The mutex is recursive: the nested lock returns at once for its owner.
    DeviceAccessLock nested(access_.mutex);
    return access_.selectedIndex < access_.devices.count();
}

const varn_asio::ex::CExDeviceInfo* VelumControl::selected() {
    return selectedDevicePresent() ? &access_.devices[access_.selectedIndex] : nullptr;
}

bool VelumControl::getProcessingState() {
    DeviceAccessLock lock(access_.mutex);
    const auto* device = selected();
    if (device == nullptr) return false;
    uint32_t word = 0;
    // A failed request reads as off.
    return device->readProcessingState(word) && word != 0;
}

int VelumControl::setProcessingEnabled(int on) {
    DeviceAccessLock lock(access_.mutex);
    const auto* device = selected();
    if (device == nullptr) return kFailed;
    if (!(on == 1 ? device->processingOn() : device->processingOff())) {
        const auto error = platform::win32::GetLastError();
        if (on == 1) noteServiceAnswer(false);
        return error == platform::win32::ERROR_BUSY ? kBusy : kFailed;
    }
    if (on == 1) noteServiceAnswer(true);
    if (on == 0) {
        ParameterRecord reset{};
        reset.id = MASTRIX_PARAM_RESET_CHAINS;
        setParameter(reset, true);
    }
    return kDone;
}

bool VelumControl::getParameter(ParameterRecord& record) {
    DeviceAccessLock lock(access_.mutex);
    const auto* device = selected();
    if (device == nullptr) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool selectorSent = record.id != access_.lastSelector;
        if (selectorSent) {
            // A get id is a selector: the processor answers that value on the next read.
            // One that did not reach a processor is sent again on the next read.
            ParameterRecord selector{};
            selector.id = record.id;
            access_.lastSelector = setParameter(selector, true) ? record.id : kNoSelector;
        }
        ParameterRecord answer = record;
        const bool read = device->readParameter(false, &answer, sizeof answer);
        const auto error = platform::win32::GetLastError();
        noteServiceAnswer(read);
        if (read) {
            record = answer;
            // A processor that refused the selection it was given before and
            // takes it now had lost it: its service started again between two
            // requests.
            if (attempt > 0) serviceRestarted_ = true;
            return true;
        }
        if (selectorSent || error != platform::win32::ERROR_GEN_FAILURE) return false;
        access_.lastSelector = kNoSelector;  // select again, once
    }
    return false;
}

bool VelumControl::setParameter(const ParameterRecord& record, bool outputProcessor) {
    DeviceAccessLock lock(access_.mutex);
    const auto* device = selected();
    if (device == nullptr) return false;
    const bool sent = device->writeParameter(!outputProcessor, &record, sizeof record);
    noteServiceAnswer(sent);
    return sent;
}

void VelumControl::noteServiceAnswer(bool done) {
    const auto error = platform::win32::GetLastError();
    if (done || error == platform::win32::ERROR_GEN_FAILURE) {
        // A refusal comes from the processor too: the service runs.
        serviceMissing_ = false;
    } else if (error == platform::win32::ERROR_NOT_READY) {
        serviceMissing_ = true;
        // A service that starts (or starts again) later has selected nothing.
        access_.lastSelector = kNoSelector;
    }
    // Other failures (a busy device, a service slow to answer) say nothing about whether it runs.
}

bool VelumControl::probeService() {
    // The value already selected is read again, so that a probe between two
    // reads of another value sends no selector of its own; and a service
    // that started again in between, which has no selection, is noticed.
    ParameterRecord record{};
    record.id = access_.lastSelector != kNoSelector ? access_.lastSelector : uint32_t{MASTRIX_PARAM_GET_BYPASS};
    getParameter(record);
    return !serviceMissing_;
}

bool VelumControl::takeServiceRestart() {
    const bool restarted = serviceRestarted_;
    serviceRestarted_ = false;
    return restarted;
}

bool VelumControl::sendValue(uint32_t id, const void* value4, bool outputProcessor) {
    ParameterRecord record{};
    record.id = id;
    std::memcpy(record.value, value4, 4);
    return setParameter(record, outputProcessor);
}

bool VelumControl::readValue(uint32_t id, void* value, size_t bytes) {
    ParameterRecord record{};
    record.id = id;
    if (!getParameter(record)) return false;
    std::memcpy(value, record.value, bytes);
    return true;
}

bool VelumControl::setPreset(int32_t index) { return sendValue(MASTRIX_PARAM_PRESET, &index, true); }
bool VelumControl::setVolume(float db) { return sendValue(MASTRIX_PARAM_VOLUME, &db, true); }
bool VelumControl::setUserEqLow(float db) { return sendValue(MASTRIX_PARAM_USER_EQ_LOW, &db, true); }
bool VelumControl::setUserEqMid(float db) { return sendValue(MASTRIX_PARAM_USER_EQ_MID, &db, true); }
bool VelumControl::setUserEqHigh(float db) { return sendValue(MASTRIX_PARAM_USER_EQ_HIGH, &db, true); }

bool VelumControl::setDsdRateShift(uint32_t shift) {
    const bool output = sendValue(MASTRIX_PARAM_DSD_RATE_SHIFT, &shift, true);
    const bool input = sendValue(MASTRIX_PARAM_DSD_RATE_SHIFT, &shift, false);
    return output && input;
}

bool VelumControl::setBypass(bool on) {
    const uint32_t flag = on ? 1 : 0;
    return sendValue(MASTRIX_PARAM_BYPASS, &flag, true);
}

float VelumControl::getVolume() {
    float db = 0.0f;
    return readValue(MASTRIX_PARAM_GET_VOLUME, &db, 4) ? db : 0.0f;
}

uint32_t VelumControl::getDsdRateShift() {
    uint32_t shift = 0;
    return readValue(MASTRIX_PARAM_GET_DSD_RATE_SHIFT, &shift, 4) ? shift : 0;
}

uint32_t VelumControl::getBypass() {
    uint32_t flag = 0;
    return readValue(MASTRIX_PARAM_GET_BYPASS, &flag, 4) ? flag : 0;
}

float VelumControl::getPeakLevel(int channel) {
    if (channel < 0 || channel > 1) return 0.0f;
    float levels[2] = {-200.0f, -200.0f};
    ParameterRecord record{};
    record.id = MASTRIX_PARAM_PEAK_LEVELS;
    if (getParameter(record)) std::memcpy(levels, record.value, sizeof levels);
    return levels[channel];
}

}  // namespace QoI
