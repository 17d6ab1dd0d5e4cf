/*
 * Controls an external converter through MIDI system exclusive messages and follows its volume and
 * input. attachToDevice finds the marked ports, enables the input and sends a query; handleReply
 * sets answered, which the sending of volume, input and record status waits for. From then on the
 * timer drives the work: it hands on changes that handleReply has flagged, requests the state and
 * attaches again after a loss. midiLock guards the values passed between replies and timer.
 */
#include <player/device/DAC3RControl.h>

#include <shared/support/COgpPreferences.h>

#include <algorithm>
#include <utility>

namespace Lumivex {

namespace {
constexpr const char* kPortMark = "TD-DAC-3R";
constexpr const char* kInputIndexValue = "TDDAC3RInputIndex";
bool hasMark(const std::string& name) { return name.find(kPortMark) != std::string::npos; }
}  // namespace

DAC3RControl::~DAC3RControl() {
    timerRunning = false;
    if (env.preferences) env.preferences->setDword(kInputIndexValue, inputType);
    // The same message that sendInputType builds for type 0. It has to go out before ports is
    // cleared; disabling the input then ends the use of a callback that captures this object.
    if (answered) sendMidiMessage({0x6A, 0x30, 0x00, 0x01, 0x3A, 0x41, 0x00, 0x00, 0x00});
    if (ports && haveCallback && !inputName.empty()) ports->disableInput(inputName);
    ports = nullptr;
}

void DAC3RControl::sendMidiMessage(std::initializer_list<uint8_t> data) {
    if (ports == nullptr || !haveOutput) return;
    std::vector<uint8_t> message(data.size() + 2);
    message.front() = 0xF0;
    std::copy(data.begin(), data.end(), message.begin() + 1);
    message.back() = 0xF7;
    ports->send(message);
}

bool DAC3RControl::attachToDevice(Dac3rMidiPorts* given) {
    // Started even without ports, since timerCallback is what tries to attach again later. A null
    // argument there keeps the ports given before.
    if (!timerRunning) {
        timerRunning = true;
        if (env.startTimer) env.startTimer(1000);
    }
    if (given) ports = given;
    if (ports == nullptr) return false;
    bool foundOutput = false;
    for (const auto& name : ports->outputNames()) {
        if (!hasMark(name)) continue;
        if (ports->setDefaultOutput(name)) haveOutput = foundOutput = true;
        break;
    }
    if (!haveOutput) {
        connected = false;
        return false;
    }
    connected = foundOutput;
    for (const auto& name : ports->inputNames()) {
        if (!hasMark(name)) continue;
        inputName = name;
        haveCallback = true;
        connected = ports->enableInput(name, [this](const std::vector<uint8_t>& m) { handleReply(m); });
        // Sent after the input is enabled, so that the reply finds its callback.
        sendMidiMessage({0x6A, 0x30, 0x00, 0x01, 0x3A, 0x50, 0x00, 0x55});
        break;
    }
    if (connected) {
        const int stored = env.preferences ? env.preferences->getDword(kInputIndexValue, 0) : 0;
        if (stored != inputType && answered) sendInputType(stored);
    }
    return connected;
}

void DAC3RControl::sendVolume(int step) {
    if (!answered) return;
    // MIDI data bytes carry seven bits, so the step is split: 200 goes out as 1 and 72, and
    // handleReply joins 1 * 128 + 72 again.
    sendMidiMessage({0x6A, 0x30, 0x00, 0x01, 0x3A, 0x41, 0x01, uint8_t((step >> 7) & 1), uint8_t(step & 0x7F)});
    std::lock_guard guard(midiLock);
    // Skips one state request: the next timer tick sends none and sets the flag again, and the
    // tick after that asks.
    requestPending = false;
}

void DAC3RControl::sendInputType(int type) {
    if (answered) sendMidiMessage({0x6A, 0x30, 0x00, 0x01, 0x3A, 0x41, 0x00, 0x00, uint8_t(type)});
}

void DAC3RControl::sendRecordStatus(int status) {
    if (answered) sendMidiMessage({0x6A, 0x30, 0x00, 0x01, 0x3A, 0x41, 0x02, 0x00, uint8_t(status)});
}

void DAC3RControl::sendStateRequest() {
    std::lock_guard guard(midiLock);
    if (requestPending) sendMidiMessage({0x6A, 0x30, 0x00, 0x01, 0x3A, 0x0E, 0x00});
}

void DAC3RControl::handleReply(const std::vector<uint8_t>& m) {
    static constexpr uint8_t header[] = {0xF0, 0x6A, 0x30, 0x00, 0x01, 0x3A};
    if (m.size() < 7 || !std::equal(std::begin(header), std::end(header), m.begin())) return;
    std::lock_guard guard(midiLock);
    if (m[6] == 0x50) {
        if (m.size() > 9 && m[9] == 0x55) {
            answered = true;
            requestPending = true;
        }
    } else if (m[6] == 0x51 && m.size() > 10) {
        if (m[8] != inputType) inputChanged = true;
        inputType = m[8];
        const uint8_t step = uint8_t((m[9] & 1) * 128 + m[10]);
        if (step != volumeStep) volumeChanged = true;
        volumeStep = step;
    }
}

bool DAC3RControl::checkPorts() {
    if (ports == nullptr) return connected;
    const auto current = ports->defaultOutputName();
    bool present = false;
    for (const auto& name : ports->outputNames()) present = present || (!current.empty() && name == current);
    if (!present) {
        if (!inputName.empty()) ports->disableInput(inputName);
        haveCallback = false;
        haveOutput = false;
        // With these flags cleared, sending stops and the next timer tick goes through
        // attachToDevice.
        answered = false;
        connected = false;
    } else {
        connected = true;
    }
    return connected;
}

void DAC3RControl::timerCallback() {
    bool volume, input;
    uint8_t step, type;
    {
        std::lock_guard guard(midiLock);
        // The flags are taken and cleared under the lock, but the handlers run after its release,
        // so they may call sendVolume, which locks it too.
        volume = std::exchange(volumeChanged, false);
        input = std::exchange(inputChanged, false);
        step = volumeStep;
        type = inputType;
    }
    if (volume && env.applyDeviceVolume) env.applyDeviceVolume(step);
    if (input && env.syncInputType) env.syncInputType(type);
    sendStateRequest();
    if (!connected) {
        attachToDevice(nullptr);
        return;
    }
    if (answered && !checkPorts()) return;
    std::lock_guard guard(midiLock);
    if (!requestPending) requestPending = true;
}

}  // namespace Lumivex
