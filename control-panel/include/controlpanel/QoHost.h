#pragma once
// The panel's MIDI link to the multi-channel devices: the port manager that
// owns the open ports and the table of input callbacks, the callback that
// queues the devices' System Exclusive replies on the input thread, and
// QoHost, which opens and checks the ports, drains the queue on the message
// thread, keeps one status record per device number and sends the requests.
#include <controlpanel/MidiPorts.h>

#include <juce_events/juce_events.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace Qo {

struct MidiOutputRecord {
    std::unique_ptr<MidiOutputPort> output;  // null when opening failed
    juce::String name;
    uint8_t deviceNumber = 127;  // 127: no device tied to the port yet
};

class MidiManager : public juce::ChangeBroadcaster {
public:
    // lock: guards the callback table and every call of a callback; it
    // belongs to the owner, so that it outlives the manager.
    explicit MidiManager(juce::CriticalSection& lock);
    ~MidiManager() override;  // stops and deletes the inputs before anything else

    void addOutput(int systemIndex, const juce::String& name);
    MidiOutputPort* getOutput(size_t position) const;
    MidiOutputPort* getOutputForDevice(int deviceNumber) const;
    std::vector<MidiOutputRecord>& outputs() { return outputs_; }

    static juce::String keyedName(const juce::String& name, int systemIndex) { return name + juce::String(systemIndex); }
    void setMidiInputEnabled(const juce::String& name, int systemIndex);
    bool isMidiInputEnabled(const juce::String& name, int systemIndex) const;
    void addMidiInputCallback(const juce::String& name, int systemIndex, MidiInputSink* callback);
    void removeMidiInputCallback(const juce::String& keyedName, MidiInputSink* callback);
    void removeInputCallbacks();
    void closeAllInputs();
    size_t openInputCount() const { return openInputs_.size(); }

    // On an input thread: every callback registered for the source (or for
    // every source), in order; active sensing is dropped.
    void handleIncomingMidiMessageInt(MidiInputPort* source, const juce::MidiMessage& message);

    class CallbackHandler;

private:
    struct MidiCallbackRecord {
        juce::String name;
        MidiInputSink* callback;
    };
    juce::CriticalSection& lock_;
    std::unique_ptr<CallbackHandler> handler_;
    std::vector<MidiCallbackRecord> callbacks_;
    std::vector<std::unique_ptr<MidiInputPort>> openInputs_;
    std::vector<MidiOutputRecord> outputs_;
};

}  // namespace Qo

namespace QoI {

// Queues the device's messages (each with its time stamp, truncated, as the
// event position) and announces them with an asynchronous change message.
// The queue is appended to only under the manager's lock.
class QoMidiInputCallback : public Qo::MidiInputSink, public juce::ChangeBroadcaster {
public:
    // Only messages of a source named like the device are queued.
    void handleIncomingMidiMessage(Qo::MidiInputPort* source, const juce::MidiMessage& message) override;
    juce::MidiBuffer queue;
};

struct DeviceStatusRecord {
    bool answered = false;
    bool sourceFresh = false;
    int inputSource = 0;
    bool levelFresh = false;
    int inputLevelCode = 0;
    uint8_t version1 = 0, version2 = 0, version3 = 0;
    uint8_t suffix1 = '0', suffix2 = 'A';
    bool versionFresh = false;
};

class QoHost : public juce::ChangeListener {
public:
    QoHost();
    ~QoHost() override;  // the manager first, then the callback

    // Opens every port named like the device and sends the inquiries: 0, or
    // -1 when no input matched or one did not open. A failed earlier attempt
    // is closed first, so retries never pile up ports.
    int openPorts();
    // 0 while every opened output is still present; otherwise closes all and gives -1.
    int checkPorts();
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    void sendSysEx(Qo::MidiOutputPort* output, const uint8_t* data, int count);
    void sendDeviceInquiry(size_t portPosition);
    void sendStatusRequest(int deviceNumber);
    void sendInputLevel(int levelCode, int deviceNumber);
    // Recognises and acts on one received message (as the queue drain does).
    void handleMessage(const juce::MidiMessage& message);

    // Record accessors (device number 0..3); taking a value clears its fresh mark.
    const DeviceStatusRecord& record(int deviceNumber) const { return records_.at(size_t(deviceNumber)); }
    bool isAnswered(int deviceNumber) const;
    bool takeVersion(int deviceNumber, uint8_t (&version)[3], uint8_t (&suffix)[2]);
    std::optional<int> takeInputLevelCode(int deviceNumber);
    std::optional<int> takeInputSource(int deviceNumber);

    Qo::MidiManager* manager() const { return manager_.get(); }
    QoMidiInputCallback* callback() const { return callback_.get(); }

private:
    void closeManager();

    juce::CriticalSection lock_;  // the queue's lock, shared with the manager
    std::unique_ptr<QoMidiInputCallback> callback_;
    std::unique_ptr<Qo::MidiManager> manager_;
    std::array<DeviceStatusRecord, 4> records_;
};

// The one host of the program (created before the application object; the
// device tab's destructor deletes it).
QoHost*& qoHost();
QoHost& ensureQoHost();
void deleteQoHost();

}  // namespace QoI
