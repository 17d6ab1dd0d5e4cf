/*
 * Finds the MIDI ports whose names start with kProductName, exchanges SysEx with devices 0 to 3
 * over them and keeps their latest answers for a polling caller. openPorts() builds a MidiManager
 * and sends an inquiry on each opened output; a reply ties a device number to its output and sets
 * off a status request. Incoming messages pass through CallbackHandler to QoMidiInputCallback,
 * which queues them under the host's lock, and changeListenerCallback() decodes them later. The
 * results wait in records_ until a take function collects them. When checkPorts() returns -1 the
 * ports have to be opened again.
 */
#include <controlpanel/QoHost.h>
#include <controlpanel/SysEx.h>
#include <controlpanel/Tables.h>

#include <algorithm>
#include <cstring>

namespace Qo {

// The one sink handed to every input the manager opens. It holds a plain reference to the manager,
// so inputs have to be closed before either of them goes away.
class MidiManager::CallbackHandler final : public MidiInputSink {
public:
    explicit CallbackHandler(MidiManager& m) : manager_(m) {}
    void handleIncomingMidiMessage(MidiInputPort* source, const juce::MidiMessage& message) override {
        manager_.handleIncomingMidiMessageInt(source, message);
    }

private:
    MidiManager& manager_;
};

MidiManager::MidiManager(juce::CriticalSection& lock) : lock_(lock), handler_(std::make_unique<CallbackHandler>(*this)) {}

MidiManager::~MidiManager() {
    // No input thread may reach the handler or the table once they are gone.
    closeAllInputs();
    {
        const juce::ScopedLock guard(lock_);
        callbacks_.clear();
    }
    handler_.reset();
}

void MidiManager::addOutput(int systemIndex, const juce::String& name) {
    MidiOutputRecord record;
    record.output = midiSystem().openOutput(systemIndex);
    record.name = name;
    outputs_.push_back(std::move(record));
}

// position counts the added outputs, not the system's ports. The result is null past the end, and
// also when the record holds no open port, so callers test it before sending.
MidiOutputPort* MidiManager::getOutput(size_t position) const {
    return position < outputs_.size() ? outputs_[position].output.get() : nullptr;
}

MidiOutputPort* MidiManager::getOutputForDevice(int deviceNumber) const {
    for (const auto& r : outputs_)
        if (r.deviceNumber == deviceNumber) return r.output.get();
    return nullptr;
}

void MidiManager::setMidiInputEnabled(const juce::String& name, int systemIndex) {
    if (systemIndex < 0 || isMidiInputEnabled(name, systemIndex)) return;
    auto input = midiSystem().openInput(systemIndex, handler_.get());
    if (!input) return;
    // The name doubles as the routing key: handleIncomingMidiMessageInt() compares it with the
    // names in callbacks_. It is set before start() so that the very first message already carries
    // it.
    input->setName(keyedName(name, systemIndex));
    MidiInputPort* raw = input.get();
    openInputs_.push_back(std::move(input));
    raw->start();
}

bool MidiManager::isMidiInputEnabled(const juce::String& name, int systemIndex) const {
    const auto key = keyedName(name, systemIndex);
    for (auto it = openInputs_.rbegin(); it != openInputs_.rend(); ++it)
        if ((*it)->getName() == key) return true;
    return false;
}

void MidiManager::addMidiInputCallback(const juce::String& name, int systemIndex, MidiInputSink* callback) {
    const auto key = keyedName(name, systemIndex);
    removeMidiInputCallback(key, callback);
    // A named callback is registered only while its input is open, so setMidiInputEnabled() has to
    // come first. An empty name needs no open input. The removal above keeps a repeated call from
    // delivering each message twice.
    if (name.isEmpty() || isMidiInputEnabled(name, systemIndex)) {
        const juce::ScopedLock guard(lock_);
        callbacks_.push_back({key, callback});
    }
}

void MidiManager::removeMidiInputCallback(const juce::String& key, MidiInputSink* callback) {
    // Walks backwards so that erasing entry i does not shift the entries still to be visited.
    for (size_t i = callbacks_.size(); i-- > 0;) {
        const juce::ScopedLock guard(lock_);
        if (callbacks_[i].callback == callback && callbacks_[i].name == key) callbacks_.erase(callbacks_.begin() + long(i));
    }
}

void MidiManager::removeInputCallbacks() {
    for (size_t i = openInputs_.size(); i-- > 0;) {
        const juce::ScopedLock guard(lock_);
        if (i < callbacks_.size() && callbacks_[i].name == openInputs_[i]->getName())
            callbacks_.erase(callbacks_.begin() + long(i));
    }
}

void MidiManager::closeAllInputs() {
    // Runs without taking lock_: an input callback may be waiting for that lock, and it must be
    // able to get it and finish while its port is being stopped.
    while (!openInputs_.empty()) {
        openInputs_.back()->stop();
        openInputs_.pop_back();
    }
}

void MidiManager::handleIncomingMidiMessageInt(MidiInputPort* source, const juce::MidiMessage& message) {
    if (message.getRawDataSize() > 0 && message.getRawData()[0] == 0xFE) return;  // active sensing
    const auto sourceName = source != nullptr ? source->getName() : juce::String();
    const juce::ScopedLock guard(lock_);
    // Sinks run with lock_ held, on the thread that delivered the message. That is what guards the
    // queue filled by QoMidiInputCallback, and it also means a slow sink delays everyone else who
    // needs the lock. An entry with an empty name receives from every source.
    for (const auto& r : callbacks_)
        if (r.name.isEmpty() || r.name == sourceName) r.callback->handleIncomingMidiMessage(source, message);
}

}  // namespace Qo

namespace QoI {

void QoMidiInputCallback::handleIncomingMidiMessage(Qo::MidiInputPort* source, const juce::MidiMessage& message) {
    if (source == nullptr || !source->getName().startsWith(kProductName)) return;
    // MidiBuffer sorts by this integer, and events with equal values stay in order of arrival.
    // Fractions of the time stamp are dropped, so 12.2 and 12.9 both become 12.
    queue.addEvent(message, int(message.getTimeStamp()));
    sendChangeMessage();
}

QoHost::QoHost() = default;

QoHost::~QoHost() {
    // The manager goes first because its callback table holds a raw pointer to callback_.
    closeManager();
    callback_.reset();
}

// Does nothing when there is no manager, so it can be called repeatedly. callback_ and lock_
// survive, which lets a change message that is already pending still be handled.
void QoHost::closeManager() {
    if (!manager_) return;
    manager_->removeInputCallbacks();
    manager_->closeAllInputs();
    manager_.reset();
}

int QoHost::openPorts() {
    // A failed attempt may have opened outputs (an input then failed): close
    // them, so that a retry opens each port once.
    closeManager();
    auto& system = Qo::midiSystem();
    const auto outputs = system.outputNames();
    manager_ = std::make_unique<Qo::MidiManager>(lock_);
    for (int i = 0; i < outputs.size(); ++i) {
        // Outputs get positions of their own. If the system lists four ports and only indexes 1
        // and 3 match, they become positions 0 and 1, and the inquiries below use those positions.
        if (!outputs[i].startsWith(kProductName)) continue;
        juce::Logger::writeToLog("Output Device Name is " + outputs[i]);
        manager_->addOutput(i, outputs[i]);
    }
    const auto inputs = system.inputNames();
    bool enabled = false;
    for (int i = 0; i < inputs.size(); ++i) {
        if (!inputs[i].startsWith(kProductName)) continue;
        if (!callback_) {
            callback_ = std::make_unique<QoMidiInputCallback>();
            callback_->addChangeListener(this);
        }
        manager_->setMidiInputEnabled(inputs[i], i);
        // setMidiInputEnabled() reports no result, so success is read back from the list of open
        // inputs.
        enabled = manager_->isMidiInputEnabled(inputs[i], i);
        juce::Logger::writeToLog("Index" + juce::String(i) + "Input Device Name is " + inputs[i]);
        if (!enabled) break;
        manager_->addMidiInputCallback(inputs[i], i, callback_.get());
    }
    for (size_t p = 0; p < manager_->outputs().size(); ++p) sendDeviceInquiry(p);
    // The loop stops at the first input that fails, so 0 means every matching input opened. With
    // no matching input, enabled keeps its initial false and the result is -1.
    return enabled ? 0 : -1;
}

int QoHost::checkPorts() {
    if (!manager_ || manager_->outputs().empty()) return -1;
    const auto names = Qo::midiSystem().outputNames();
    auto& records = manager_->outputs();
    std::vector<bool> found(records.size(), false);
    // Matches both lists in order with a single pass over the system's names. With records A, B
    // the names A, X, B find both. The names B, A find only A, because B went by while A was still
    // awaited, and so the manager is closed.
    size_t pointer = 0;
    for (const auto& name : names) {
        if (name.startsWith(records[pointer].name)) {
            found[pointer] = true;
            if (pointer + 1 < records.size()) ++pointer;
        }
    }
    if (std::all_of(found.begin(), found.end(), [](bool f) { return f; })) return 0;
    closeManager();
    return -1;
}

void QoHost::changeListenerCallback(juce::ChangeBroadcaster*) {
    if (!callback_) return;
    juce::MidiBuffer taken;
    {
        // The lock is the host's own: it is still there when a failed port
        // check has deleted the manager while this change message was pending.
        const juce::ScopedLock guard(lock_);
        // Swapping takes the whole queue at once and holds the lock only briefly. Decoding and the
        // requests it triggers then run without blocking the input thread. One change message may
        // stand for several queued events, so all of them are handled here.
        taken.swapWith(callback_->queue);
    }
    for (const auto metadata : taken) handleMessage(metadata.getMessage());
}

void QoHost::handleMessage(const juce::MidiMessage& message) {
    uint8_t buffer[sysex::kWorkingBufferBytes] = {};
    // Longer messages are cut to the working buffer, and a negative size counts as 0.
    const size_t size = std::min<size_t>(size_t(std::max(0, message.getRawDataSize())), sizeof buffer);
    std::memcpy(buffer, message.getRawData(), size);
    const std::span<const uint8_t> bytes(buffer, size);
    const auto command = sysex::messageCommand(bytes);
    if (!command) return;
    juce::Logger::writeToLog("getSysExMessageCommand OK");
    if (*command == sysex::kCommandInquiryReply) {
        const size_t outputs = manager_ ? manager_->outputs().size() : 0;
        const auto reply = sysex::parseInquiryReply(bytes, outputs);
        if (!reply) return;
        // The parser is given the number of outputs because portPosition is used here as an index
        // without another check; deviceNumber likewise indexes records_. This assignment has to
        // precede sendStatusRequest(), which finds its output by device number.
        manager_->outputs()[size_t(reply->portPosition)].deviceNumber = uint8_t(reply->deviceNumber);
        auto& r = records_[size_t(reply->deviceNumber)];
        r.version1 = reply->version[0];
        r.version2 = reply->version[1];
        r.version3 = reply->version[2];
        r.suffix1 = reply->suffix[0];
        r.suffix2 = reply->suffix[1];
        r.versionFresh = true;
        r.answered = true;
        sendStatusRequest(reply->deviceNumber);
    } else if (*command == sysex::kCommandStatusReply) {
        const auto reply = sysex::parseStatusReply(bytes);
        if (!reply) return;
        auto& r = records_[size_t(reply->deviceNumber)];
        r.inputSource = reply->inputSource;
        r.sourceFresh = true;
        r.inputLevelCode = reply->inputLevelCode;
        r.levelFresh = true;
    }
}

// data is the message body only, since createSysExMessage() adds the F0 and F7 framing bytes
// itself.
void QoHost::sendSysEx(Qo::MidiOutputPort* output, const uint8_t* data, int count) {
    if (data == nullptr) return;
    const auto message = juce::MidiMessage::createSysExMessage(data, count);
    if (output != nullptr) output->sendMessageNow(message);
}

// Addresses a port by position because its device number is not known until the reply. The
// position travels in the request, and the reply's portPosition leads back to the output.
void QoHost::sendDeviceInquiry(size_t portPosition) {
    if (!manager_) return;
    auto* output = manager_->getOutput(portPosition);
    if (output == nullptr) return;
    const auto data = sysex::deviceInquiryRequest(int(portPosition));
    sendSysEx(output, data.data(), int(data.size()));
}

void QoHost::sendStatusRequest(int deviceNumber) {
    if (!manager_) return;
    auto* output = manager_->getOutputForDevice(deviceNumber);
    if (output == nullptr) return;
    const auto data = sysex::statusRequest(deviceNumber);
    sendSysEx(output, data.data(), int(data.size()));
}

void QoHost::sendInputLevel(int levelCode, int deviceNumber) {
    if (deviceNumber < 0 || deviceNumber > 3 || !records_[size_t(deviceNumber)].answered || !manager_) return;
    auto* output = manager_->getOutputForDevice(deviceNumber);
    if (output == nullptr) return;
    const auto data = sysex::inputLevelChange(levelCode, deviceNumber);
    sendSysEx(output, data.data(), int(data.size()));
}

bool QoHost::isAnswered(int n) const { return n >= 0 && n <= 3 && records_[size_t(n)].answered; }

// Hands out each reply once: the flag is cleared on reading, and the next call returns false until
// a new inquiry reply arrives. On false both arrays are left untouched. If two replies arrive
// between calls, only the later one is seen.
bool QoHost::takeVersion(int n, uint8_t (&version)[3], uint8_t (&suffix)[2]) {
    if (n < 0 || n > 3 || !records_[size_t(n)].versionFresh) return false;
    auto& r = records_[size_t(n)];
    r.versionFresh = false;
    version[0] = r.version1, version[1] = r.version2, version[2] = r.version3;
    suffix[0] = r.suffix1, suffix[1] = r.suffix2;
    return true;
}

std::optional<int> QoHost::takeInputLevelCode(int n) {
    if (n < 0 || n > 3 || !records_[size_t(n)].levelFresh) return std::nullopt;
    records_[size_t(n)].levelFresh = false;
    return records_[size_t(n)].inputLevelCode;
}

std::optional<int> QoHost::takeInputSource(int n) {
    if (n < 0 || n > 3 || !records_[size_t(n)].sourceFresh) return std::nullopt;
    records_[size_t(n)].sourceFresh = false;
    return records_[size_t(n)].inputSource;
}

// Returns a reference to the pointer itself, so that ensureQoHost() and deleteQoHost() can replace
// it. It is null before the first creation and again after deletion, and callers such as
// handleCommandMessage() test for that.
QoHost*& qoHost() {
    static QoHost* host = nullptr;
    return host;
}

QoHost& ensureQoHost() {
    if (qoHost() == nullptr) qoHost() = new QoHost();
    return *qoHost();
}

void deleteQoHost() {
    delete qoHost();
    qoHost() = nullptr;
}

}  // namespace QoI
