/*
 * Opens, restarts and closes one audio device at a time, and selects certain USB devices at
 * start-up. Setters such as setBufferSize funnel through setAudioDevice into openAudioDevice,
 * which reopens the device with the new values and can go back to the former ones. deviceLock
 * serialises these changes and is taken again by nested calls, while getters read copies under
 * stateLock or atomics. The audio callback stays off both locks: it feeds the processor and
 * signals a heartbeat. When heartbeats cease, a watchdog thread posts message 0, and handleMessage
 * then restarts the device.
 */
#include <player/device/CLXAudioDeviceManager.h>

#include <player/app/support/WideText.h>
#include <player/device/ASIOXAudioIODevice.h>

#include <shared/support/COgpPreferences.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace Lumivex {

namespace {
constexpr double kDsdRate = 2822400;
// Plain texts, not shared string objects: nothing here is assigned or
// released by two threads at once, and nothing is left to destroy at exit
// while a device thread may still read it.
constexpr const char* kAsio = "ASIO";
constexpr const char* kDirectSound = "DirectSound";
constexpr const char* kWasapi = "WASAPI";
constexpr const char* kAlsa = "ALSA";
// The simulated output machines without a sound card run on.
constexpr const char* kSimulated = "Simulated";

// The factor grows with the rate so that a PCM buffer lasts a similar time: 44100 gives 1024,
// 96000 gives 2 * 1024 = 2048 and 192000 gives 4096, each doubled for DirectSound. From 2822400
// the factor is 128, so 1024 becomes 131072. openAudioDevice still fits the result to the sizes on
// offer.
int defaultBufferSize(const juce::String& type, double rate) {
    const int base = type == juce::StringRef(kDirectSound) ? 2048 : 1024;
    int factor = 512;
    if (rate < 88200) factor = 1;
    else if (rate < 176400) factor = 2;
    else if (rate < kDsdRate) factor = 4;
    else if (rate < 5644800) factor = 128;
    else if (rate < 11289600) factor = 256;
    return base * factor;
}

// Channels are chosen in pairs counted from 0: pair 1 sets bits 2 and 3.
juce::BigInteger pairBits(int pair) {
    juce::BigInteger bits;
    bits.setBit(2 * pair);
    bits.setBit(2 * pair + 1);
    return bits;
}

juce::String toJuce(const std::u16string& text) {
    return juce::String::fromUTF8(wideToUtf8(text).c_str());
}

// Read from the string's own UTF-8 text: juce::String::toUTF16 writes its
// conversion into the text buffer that every copy of the string shares, which
// races with any other thread reading or copying one of those copies.
std::u16string toUtf16(const juce::String& text) {
    std::u16string out;
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const auto c = static_cast<uint32_t>(p.getAndAdvance());
        if (c < 0x10000) {
            out.push_back(char16_t(c));
        } else {
            // Code points above 0xFFFF need two units: 0x1F600 less 0x10000 is 0xF600, whose upper
            // bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}
}  // namespace

// ---- events

void WatchdogEvent::set() {
    // The signal stays until wait, tryConsume or reset clears it, so a set that comes before the
    // wait is not lost. Several sets in a row count as one.
    std::lock_guard guard(mutex_);
    signalled_ = true;
    cv_.notify_all();
}

void WatchdogEvent::reset() {
    std::lock_guard guard(mutex_);
    signalled_ = false;
}

bool WatchdogEvent::tryConsume() {
    std::lock_guard guard(mutex_);
    const bool was = signalled_;
    signalled_ = false;
    return was;
}

bool WatchdogEvent::wait(int ms) {
    std::unique_lock guard(mutex_);
    if (!cv_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
}

// ---- manager

CLXAudioDeviceManager::CLXAudioDeviceManager(Environment environment) : env(std::move(environment)) {
    if (env.detector) env.detector->addListener(this);
}

CLXAudioDeviceManager::~CLXAudioDeviceManager() {
    // Leaving the detector first keeps deviceConnected from being called on a half-destroyed
    // manager. Closing an open device also stops the watchdog; the steps at the end cover one left
    // over with no device open, because destroying a joinable std::thread ends the program.
    if (env.detector) env.detector->removeListener(this);
    closeAudioDevice(false);
    if (deviceControl && deviceControl->controller().GetSampleRate() >= kDsdRate) deviceControl->SetSampleRate(44100);
    deviceControl.reset();
    watchdogExit = true;
    watchdogStop.set();
    heartbeat.set();
    if (watchdog.joinable()) watchdog.join();
}

void CLXAudioDeviceManager::initialise(juce::OwnedArray<juce::AudioIODeviceType> types) {
    std::lock_guard guard(deviceLock);
    // This order also decides the default type, the first one found. At most one type is taken per
    // name, and it leaves the passed array with its ownership; types that stay behind are deleted
    // with the array on return.
    static constexpr const char* order[] = {kDirectSound, kWasapi, kAsio, kAlsa, kSimulated};
    for (const char* name : order) {
        for (int i = 0; i < types.size(); ++i) {
            if (types[i]->getTypeName() != name) continue;
            auto* type = types.removeAndReturn(i);
            deviceTypes.add(type);
            std::lock_guard state(stateLock);
            typesByName[name] = type;
            availableTypes.add(name);
            break;
        }
    }
    // The drivers whose ASIO devices stream DSD.
    setAsioDsdDriverTable(makerAsioDsdDriverTable());
    scanDevices();
    if (!availableTypes.isEmpty()) setAudioDeviceType(availableTypes[0]);
    shuttingDown = false;
}

juce::AudioIODeviceType* CLXAudioDeviceManager::currentType() const {
    std::lock_guard state(stateLock);
    const auto it = typesByName.find(currentTypeName);
    return it == typesByName.end() ? nullptr : it->second;
}

bool CLXAudioDeviceManager::isPcmSystemType() const {
    std::lock_guard state(stateLock);
    return currentTypeName == kDirectSound || currentTypeName == kWasapi || currentTypeName == kAlsa ||
           currentTypeName == kSimulated;
}

juce::StringArray CLXAudioDeviceManager::getOutputDeviceNames() const {
    std::lock_guard state(stateLock);
    const auto it = outputNamesByType.find(currentTypeName);
    return it == outputNamesByType.end() ? juce::StringArray() : it->second;
}

juce::StringArray CLXAudioDeviceManager::getInputDeviceNames() const {
    std::lock_guard state(stateLock);
    const auto it = inputNamesByType.find(currentTypeName);
    return it == inputNamesByType.end() ? juce::StringArray() : it->second;
}

juce::String CLXAudioDeviceManager::getCurrentDeviceName(bool input) const {
    std::lock_guard state(stateLock);
    // The saved names outlive a close, for the sake of reopenSavedDevice, so this test is what
    // makes the answer empty afterwards. Code that closes and reopens has to fetch the names
    // first.
    if (!openDevice.load()) return {};
    return input ? savedInputName : savedOutputName;
}

juce::String CLXAudioDeviceManager::getCurrentDeviceTypeName() const {
    std::lock_guard state(stateLock);
    return currentTypeName;
}

juce::StringArray CLXAudioDeviceManager::getAvailableDeviceTypes() const {
    std::lock_guard state(stateLock);
    return availableTypes;
}

juce::Array<double> CLXAudioDeviceManager::getSampleRates() const {
    std::lock_guard state(stateLock);
    return sampleRates;
}

juce::Array<int> CLXAudioDeviceManager::getBufferSizes() const {
    std::lock_guard state(stateLock);
    return bufferSizes;
}

juce::StringArray CLXAudioDeviceManager::getOutputChannelPairNames() const {
    std::lock_guard state(stateLock);
    return outputPairNames;
}

juce::StringArray CLXAudioDeviceManager::getInputChannelPairNames() const {
    std::lock_guard state(stateLock);
    return inputPairNames;
}

int CLXAudioDeviceManager::getOutputChannelIndex() const {
    std::lock_guard state(stateLock);
    return outputPairIndex;
}

int CLXAudioDeviceManager::getInputChannelIndex() const {
    std::lock_guard state(stateLock);
    return inputPairIndex;
}

void CLXAudioDeviceManager::publishDevice() {
    // Called under the device lock, by the thread that changed the device:
    // no other thread touches the device object meanwhile.
    const bool open = device && device->isOpen();
    openRate = open ? device->getCurrentSampleRate() : 0.0;
    openBufferSize = open ? device->getCurrentBufferSizeSamples() : 0;
    openBitDepth = open ? device->getCurrentBitDepth() : 0;
    openInputChannels = open ? device->getActiveInputChannels().countNumberOfSetBits() : 0;
    openHasPanel = device && device->hasControlPanel();
    // Stored last: a thread that sees a new device here also finds the rate, size and panel values
    // that go with it. A device created but not yet open is published with rate, size and depth 0.
    openDevice = device.get();
}

bool CLXAudioDeviceManager::hasControlPanel() const {
    // The system's sound settings stand for the panel of its own two types.
    const juce::String type = getCurrentDeviceTypeName();
    if (type == kDirectSound || type == kWasapi) return true;
    return openDevice.load() != nullptr && openHasPanel.load();
}

void CLXAudioDeviceManager::showControlPanel() {
    // The system types' settings program is Windows' own: nothing here
    // starts it. Every other device shows its own panel, if it has one.
    std::lock_guard guard(deviceLock);
    if (currentTypeName == kDirectSound || currentTypeName == kWasapi) return;
    if (device && device->hasControlPanel()) device->showControlPanel();
}

void CLXAudioDeviceManager::setAudioDeviceType(const juce::String& name) {
    std::lock_guard guard(deviceLock);
    if (name == currentTypeName || !availableTypes.contains(name)) return;
    const juce::String output = device ? getCurrentDeviceName(false) : juce::String();
    const juce::String input = device ? getCurrentDeviceName(true) : juce::String();
    {
        std::lock_guard state(stateLock);
        currentTypeName = name;
    }
    if (deviceControl && deviceControl->controller().GetSampleRate() >= kDsdRate) {
        dsdMode = false;
        deviceControl->SetSampleRate(44100);
        deviceControl.reset();
    }
    closeAudioDevice(false);
    // The same name may exist under the new type. It is then opened with zeros, which let
    // openAudioDevice choose the rate, the pairs and the buffer size. Otherwise no device is open
    // after the change.
    if (output.isNotEmpty() && getOutputDeviceNames().contains(output))
        openAudioDevice(output, input, 0, 0, 0, 0, false);
}

juce::String CLXAudioDeviceManager::setAudioDevice(const juce::String& outputName, const juce::String& inputName,
                                                   int inputPair, int outputPair, int bufferSize, double rate) {
    std::lock_guard guard(deviceLock);
    if (outputName.isEmpty()) {
        closeAudioDevice(true);
        return {};
    }
    if (!getOutputDeviceNames().contains(outputName)) return "Device not found.";
    return openAudioDevice(outputName, inputName, rate, inputPair, outputPair, bufferSize, true);
}

void CLXAudioDeviceManager::createDeviceControl(const juce::String& outputName) {
    deviceControl.reset();
    if (env.controlChannel == nullptr) return;
    deviceControl = CPortivoDeviceCreator::create(outputName.toStdString(), *env.controlChannel);
    if (deviceControl) deviceControl->AddListener(this);
}

// Makes one attempt with the asked values and, if that fails and fallback is set, calls itself
// with the values of the device open before. That call passes fallback as false, so the recursion
// ends after one level. An empty result means a device is open, which may be the former one.
juce::String CLXAudioDeviceManager::openAudioDevice(const juce::String& outputName, const juce::String& inputName,
                                                    double rate, int inputPair, int outputPair, int bufferSize,
                                                    bool fallback) {
    std::lock_guard guard(deviceLock);
    // Once shut down for the quit, nothing opens a device again (a change
    // asked for just before the quit may still come).
    if (shuttingDown) return "The audio device is shut down";
    if (!device) fallback = false;
    const juce::String previousOutput = device ? getCurrentDeviceName(false) : juce::String();
    const juce::String previousInput = device ? getCurrentDeviceName(true) : juce::String();
    const double previousRate = device ? device->getCurrentSampleRate() : 44100;
    const int previousInputPair = device ? inputPairIndex : 0;
    const int previousOutputPair = device ? outputPairIndex : 0;
    const int previousBuffer = device ? device->getCurrentBufferSizeSamples() : 2048;

    if (rate <= 0) rate = device ? device->getCurrentSampleRate() : 0;
    dsdMode = rate >= kDsdRate;
    // Set only when ASIO crosses between PCM and DSD: from 44100 to 2822400 it is true, from
    // 2822400 to 5644800 it is not. lastRate belongs to the last successful open and survives a
    // close.
    const bool modeSwitch = currentTypeName == kAsio && dsdMode != (lastRate >= kDsdRate);

    juce::String error;
    auto attempt = [&]() -> juce::String {
        if (device) {
            // Other names need a new device object, and so does a system type with a device
            // control. In the remaining case the object is kept, only its callbacks stop, and open
            // is called on it again with the new values.
            if (outputName != getCurrentDeviceName(false) || inputName != getCurrentDeviceName(true))
                closeAudioDevice(true);
            else if (deviceControl && isPcmSystemType())
                closeAudioDevice(true);
            else
                stopCallbacks();
        }
        if (!device) {
            createDeviceControl(outputName);
            auto* type = currentType();
            if (type == nullptr) return "Cannot open device: " + outputName + " / " + inputName;
            if (currentTypeName == kWasapi || currentTypeName == kAlsa) type->scanForDevices();
            device.reset(type->createDevice(outputName, inputName));
            publishDevice();
            if (!device) return "Cannot open device: " + outputName + " / " + inputName;
            if (const auto last = device->getLastError(); last.isNotEmpty()) return last;
            updateSampleRates();
            updateBufferSizes();
        }
        if (rate <= 0) rate = device->getCurrentSampleRate() > 0 ? device->getCurrentSampleRate() : 44100;
        // The list is taken as ascending: the first rate not below the request wins, else the
        // last. With 44100, 48000 and 96000 on offer, 88200 becomes 96000, and so does 192000. The
        // buffer size below follows the same rule.
        if (!sampleRates.isEmpty()) {
            double snapped = sampleRates.getLast();
            for (double r : sampleRates)
                if (r >= rate) {
                    snapped = r;
                    break;
                }
            rate = snapped;
        }
        const int inputPairs = device->getInputChannelNames().size() / 2;
        const int outputPairs = device->getOutputChannelNames().size() / 2;
        if (inputPair < 0 || inputPair >= inputPairs) inputPair = 0;
        if (outputPair < 0 || outputPair >= outputPairs) outputPair = 0;
        // On a switch between PCM and DSD the control is made anew, and the asked size and pairs
        // are dropped: open gets size 0 and the first pairs.
        if (modeSwitch && currentTypeName == kAsio) {
            createDeviceControl(outputName);
            bufferSize = inputPair = outputPair = 0;
        } else {
            if (bufferSize <= 0) bufferSize = defaultBufferSize(currentTypeName, rate);
            if (!bufferSizes.isEmpty()) {
                int snapped = bufferSizes.getLast();
                for (int s : bufferSizes)
                    if (s >= bufferSize) {
                        snapped = s;
                        break;
                    }
                bufferSize = snapped;
            }
        }
        if (auto result = device->open(pairBits(inputPair), pairBits(outputPair), rate, bufferSize);
            result.isNotEmpty())
            return result;
        // Reached only after a successful open, so a failed attempt leaves lastRate, the saved
        // names and the pair indexes as they were.
        lastRate = rate;
        {
            std::lock_guard state(stateLock);
            inputPairIndex = inputPair;
            outputPairIndex = outputPair;
            savedOutputName = outputName;
            savedInputName = inputName;
        }
        publishDevice();
        if (env.detector) env.detector->stopPolling();
        rebuildPairNames();
        updateBufferSizes();
        // Comes last, so that listeners told of the start find the published values, pair names
        // and buffer sizes up to date.
        startCallbacks();
        return {};
    };
    error = attempt();
    if (error.isEmpty()) return {};

    closeAudioDevice(true);
    if (!fallback) return error;
    const auto second = openAudioDevice(previousOutput, previousInput, previousRate, previousInputPair,
                                        previousOutputPair, previousBuffer, false);
    if (second.isNotEmpty()) {
        if (env.detector) env.detector->restartPolling();
        for (auto* l : listeners) l->audioDeviceFailed();
    }
    return second;
}

void CLXAudioDeviceManager::updateSampleRates() {
    juce::Array<double> rates = device->getAvailableSampleRates();
    std::lock_guard state(stateLock);
    sampleRates = std::move(rates);
}

void CLXAudioDeviceManager::updateBufferSizes() {
    // Any thread may ask: the device may have been closed meanwhile.
    std::lock_guard guard(deviceLock);
    juce::Array<int> sizes;
    if (device) {
        // Only powers of two are offered: 480 and 512 give 512 alone. A device without one gives
        // its default size, so the list is empty only when there is no device.
        for (int s : device->getAvailableBufferSizes())
            if (s > 0 && juce::isPowerOfTwo(s)) sizes.add(s);
        if (sizes.isEmpty()) sizes.add(device->getDefaultBufferSize());
    }
    std::lock_guard state(stateLock);
    bufferSizes = std::move(sizes);
}

void CLXAudioDeviceManager::rebuildPairNames() {
    juce::StringArray outputs, inputs;
    const auto outs = device->getOutputChannelNames(), ins = device->getInputChannelNames();
    for (int i = 0; i + 1 < outs.size(); i += 2) outputs.add(outs[i] + " / " + outs[i + 1]);
    for (int i = 0; i + 1 < ins.size(); i += 2) inputs.add(ins[i] + " / " + ins[i + 1]);
    std::lock_guard state(stateLock);
    outputPairNames = std::move(outputs);
    inputPairNames = std::move(inputs);
}

void CLXAudioDeviceManager::closeAudioDevice(bool restoreRate) {
    std::lock_guard guard(deviceLock);
    if (!device) return;
    stopCallbacks();
    {
        std::lock_guard state(stateLock);
        sampleRates.clear();
        outputPairNames.clear();
        inputPairNames.clear();
        bufferSizes.clear();
    }
    // The control goes to the base rate of the mode, 2822400 for DSD and 44100 otherwise. When
    // openAudioDevice closes the old device, dsdMode already holds the mode now asked for.
    if (deviceControl && restoreRate) deviceControl->SetSampleRate(dsdMode ? uint32_t(kDsdRate) : 44100u);
    // Readers on other threads see no device before it goes.
    auto closing = std::move(device);
    publishDevice();
    closing.reset();
}

void CLXAudioDeviceManager::startCallbacks() {
    std::lock_guard guard(deviceLock);
    if (!device) return;
    // Set before start, because the callback fills the outputs with this byte while there is no
    // processor. For 1-bit samples, zero bytes would not be silence; 0x96 is 10010110, with as
    // many ones as zeros.
    silenceByte = device->getCurrentBitDepth() == 1 ? 0x96 : 0;
    device->start(this);
}

void CLXAudioDeviceManager::stopCallbacks() {
    std::lock_guard guard(deviceLock);
    // Both events are set because the watchdog may be in either of its waits, and the flag keeps
    // it from posting a restart. Its waits of 500 and 4000 ms together stay below the 8000 ms
    // allowed here.
    watchdogExit = true;
    watchdogStop.set();
    heartbeat.set();
    if (watchdog.joinable()) {
        // The watchdog is never killed: one that does not end in time is left
        // to finish on its own and counted.
        if (watchdogDone->wait(8000)) {
            watchdog.join();
        } else {
            watchdog.detach();
            ++abandoned;
            juce::Logger::writeToLog("Audio callback watchdog did not stop; left running");
        }
    }
    running = false;
    if (device) device->stop();
}

bool CLXAudioDeviceManager::waitFor(WatchdogEvent& event, int ms) {
    return env.clock ? env.clock->waitFor(event, ms) : event.wait(ms);
}

void CLXAudioDeviceManager::startWatchdog() {
    if (watchdog.joinable()) {
        // A thread that has ended is still joinable and must be joined before the variable can
        // take a new one; the done event tells it from one still at work.
        if (!watchdogDone->tryConsume()) return;  // still running
        watchdog.join();
    }
    watchdogExit = false;
    // stopCallbacks leaves both events set. With watchdogStop uncleared, the new watchdog would
    // return at its first wait.
    heartbeat.reset();
    watchdogStop.reset();
    // Each watchdog keeps its own done event through the shared pointer, so a detached one cannot
    // signal the event of its successor.
    watchdogDone = std::make_shared<WatchdogEvent>();
    watchdog = std::thread([this, done = watchdogDone] {
        watchdogRun();
        done->set();
    });
}

// Alternates a 500 ms pause with a wait of up to 4000 ms for a callback. A heartbeat during the
// pause stays set and ends the wait at once. If the last callback comes 0.4 s into a pause, it is
// consumed at 0.5 s, the next pause ends at 1.0 s and the restart is requested at 5.0 s.
void CLXAudioDeviceManager::watchdogRun() {
    for (;;) {
        if (waitFor(watchdogStop, 500) || watchdogExit) return;
        if (waitFor(heartbeat, 4000)) {
            if (!running) return;
            continue;
        }
        // env.post has to hand the message to another thread: run here, the restart would reach
        // stopCallbacks and wait 8 seconds for the very thread it runs on. This thread then ends,
        // and the restarted device brings a new watchdog.
        if (!watchdogExit && env.post) env.post(0);
        return;
    }
}

void CLXAudioDeviceManager::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                             float* const* outputs, int numOutputs, int numSamples,
                                                             const juce::AudioIODeviceCallbackContext&) {
    // A lock of its own, because deviceLock is held while the device stops, and a callback waiting
    // for that lock could hold up the stop.
    std::lock_guard guard(callbackLock);
    heartbeat.set();
    if (processor) {
        processor->processAudio(inputs, numInputs, outputs, numOutputs, numSamples);
        return;
    }
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c]) std::memset(outputs[c], silenceByte, size_t(numSamples) * sizeof(float));
}

void CLXAudioDeviceManager::audioDeviceAboutToStart(juce::AudioIODevice* started) {
    std::lock_guard guard(deviceLock);
    // A device that restarts itself may come back at another rate or size.
    if (started != nullptr && started == device.get()) publishDevice();
    // Must be true before the watchdog starts, which would otherwise end at its first heartbeat.
    running = true;
    for (auto* l : listeners) l->audioDeviceChanged(started);
    startWatchdog();
}

void CLXAudioDeviceManager::audioDeviceStopped() {
    std::lock_guard guard(deviceLock);
    for (auto* l : listeners) l->audioDeviceStopped();
}

void CLXAudioDeviceManager::scanDevices() {
    for (auto* type : deviceTypes) {
        // The scan and the name queries run outside stateLock, so getters on other threads wait
        // only while the finished lists are stored.
        type->scanForDevices();
        const auto outputs = type->getDeviceNames(false), inputs = type->getDeviceNames(true);
        std::lock_guard state(stateLock);
        outputNamesByType[type->getTypeName()] = outputs;
        inputNamesByType[type->getTypeName()] = inputs;
    }
}

void CLXAudioDeviceManager::handleMessage(int message) {
    if (message == 0) onCallbackWatchdog();
    else if (message == 1) reopenSavedDevice();
}

void CLXAudioDeviceManager::onCallbackWatchdog() {
    if (restartAudioDevice().isNotEmpty()) {
        running = false;
        for (auto* l : listeners) l->audioDeviceFailed();
    }
}

void CLXAudioDeviceManager::reopenSavedDevice() {
    // Works after a close, since the saved names and lastRate are kept. The pairs go back to the
    // first, and size 0 leaves the buffer size to openAudioDevice.
    std::lock_guard guard(deviceLock);
    (void)openAudioDevice(savedOutputName, savedInputName, lastRate, 0, 0, 0, true);
}

void CLXAudioDeviceManager::deviceConnected() {
    if (env.post) env.post(1);
}

juce::String CLXAudioDeviceManager::restartAudioDevice() {
    std::lock_guard guard(deviceLock);
    if (!device) return "Cannot Restart";
    const auto output = getCurrentDeviceName(false), input = getCurrentDeviceName(true);
    const int inPair = inputPairIndex, outPair = outputPairIndex;
    const double rate = device->getCurrentSampleRate();
    const int size = device->getCurrentBufferSizeSamples();
    // The values above are read first because a close empties them. A driver that
    // isControlledDriverName accepts is not closed here, so openAudioDevice meets the open device
    // under the same names and may reopen the same object.
    if (!isControlledDriverName(output.toStdString())) closeAudioDevice(false);
    return setAudioDevice(output, input, inPair, outPair, size, rate);
}

juce::String CLXAudioDeviceManager::setSampleRate(double rate, bool snap) {
    std::lock_guard guard(deviceLock);
    if (!device) return "No Device";
    // An unlisted rate becomes the last one listed, not the nearest: with 96000 at the end, 192000
    // and 22050 both give 96000. Without snap, openAudioDevice takes the next rate up instead.
    if (snap && !sampleRates.isEmpty() && !sampleRates.contains(rate)) rate = sampleRates.getLast();
    if (rate == device->getCurrentSampleRate()) return {};
    auto result = setSampleRateScalingBufferSize(device->getCurrentBufferSizeSamples(), rate);
    if (result.isEmpty() && env.rateChanged) env.rateChanged();
    return result;
}

juce::String CLXAudioDeviceManager::setSampleRateScalingBufferSize(int size, double rate) {
    std::lock_guard guard(deviceLock);
    if (!device) return "No Device";
    const double current = device->getCurrentSampleRate();
    if (rate > 0 && current > 0) {
        // Keeps the duration of a buffer roughly steady by whole factors. From 44100 to 96000 the
        // ratio 2.18 rounds to 2, so 1024 becomes 2048, and the way back halves it. Between 44100
        // and 48000 the factor is 1 and the size stays.
        if (rate / current > 1) size *= int(std::lround(rate / current));
        else size /= std::max(1, int(std::lround(current / rate)));
    }
    return setAudioDevice(getCurrentDeviceName(false), getCurrentDeviceName(true), inputPairIndex, outputPairIndex,
                          size, rate);
}

juce::String CLXAudioDeviceManager::setBufferSize(int size) {
    std::lock_guard guard(deviceLock);
    if (!device) return "No Device";
    if (size == device->getCurrentBufferSizeSamples()) return {};
    return setAudioDevice(getCurrentDeviceName(false), getCurrentDeviceName(true), inputPairIndex, outputPairIndex,
                          size, device->getCurrentSampleRate());
}

juce::String CLXAudioDeviceManager::setInputChannelIndex(int index) {
    std::lock_guard guard(deviceLock);
    if (!device) return "No Device";
    if (index == inputPairIndex) return {};
    return setAudioDevice(getCurrentDeviceName(false), getCurrentDeviceName(true), index, outputPairIndex,
                          device->getCurrentBufferSizeSamples(), device->getCurrentSampleRate());
}

juce::String CLXAudioDeviceManager::setOutputChannelIndex(int index) {
    std::lock_guard guard(deviceLock);
    if (!device) return "No Device";
    if (index == outputPairIndex) return {};
    return setAudioDevice(getCurrentDeviceName(false), getCurrentDeviceName(true), inputPairIndex, index,
                          device->getCurrentBufferSizeSamples(), device->getCurrentSampleRate());
}

bool CLXAudioDeviceManager::canKeepSampleRate(double rate) const {
    const double current = getCurrentSampleRate();
    const auto rates = getSampleRates();
    if (current == rate || rates.isEmpty()) return true;
    // An unlisted PCM rate needs no change when the device already runs at the last rate, which
    // setSampleRate would snap to. With rates up to 96000 and 96000 running, 192000 answers true,
    // but a listed 44100 answers false.
    return !rates.contains(rate) && rate < kDsdRate && current == rates.getLast();
}

void CLXAudioDeviceManager::shutdown() {
    std::lock_guard guard(deviceLock);
    closeAudioDevice(true);
    shuttingDown = true;
}

void CLXAudioDeviceManager::setProcessor(CLXAudioDeviceManagerProcessor* newProcessor) {
    // Waits for a callback in progress, so once this returns the former processor is no longer
    // called from here.
    std::lock_guard guard(callbackLock);
    processor = newProcessor;
}

void CLXAudioDeviceManager::addListener(CLXAudioDeviceManagerListener* listener) {
    std::lock_guard guard(deviceLock);
    // A second add of the same listener has no effect. Listeners are called in loops over this
    // vector with deviceLock held, so a listener must not add or remove one from inside such a
    // call.
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) listeners.push_back(listener);
}

void CLXAudioDeviceManager::removeListener(CLXAudioDeviceManagerListener* listener) {
    std::lock_guard guard(deviceLock);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void CLXAudioDeviceManager::saveSettings(COgpPreferences& preferences) const {
    // The names are empty without a device, so save before closing; restoreSettings answers an
    // empty output name with the type's default device.
    preferences.setString("AudioDriverTypeName", toUtf16(getCurrentDeviceTypeName()));
    preferences.setString("AudioDevice", toUtf16(getCurrentDeviceName(false)));
    preferences.setString("AudioDeviceInput", toUtf16(getCurrentDeviceName(true)));
    char rate[40];
    std::snprintf(rate, sizeof(rate), "%.9g", getCurrentSampleRate());
    preferences.setString("AudioSampleRate", toUtf16(rate));
    preferences.setDword("AudioBufferSize", getCurrentBufferSize());
    preferences.setDword("AudioChannelIndex", getOutputChannelIndex());
    preferences.setDword("AudioChannelInputIndex", getInputChannelIndex());
}

void CLXAudioDeviceManager::restoreSettings(const COgpPreferences& preferences) {
    std::lock_guard guard(deviceLock);
    if (availableTypes.isEmpty()) return;
    char16_t buffer[1024];
    auto readText = [&](const char* name) {
        preferences.getString(name, buffer, 1023, u"");
        return toJuce(buffer);
    };
    juce::String type = readText("AudioDriverTypeName");
    // Without a stored name, the number decides: 1 means ASIO, and other values, or none, mean the
    // first available type. The next line still checks that the type exists.
    if (type.isEmpty()) type = preferences.getDword("AudioDriverType", -1) == 1 ? kAsio : availableTypes[0];
    if (!availableTypes.contains(type)) type = availableTypes[0];
    setAudioDeviceType(type);

    juce::String output = readText("AudioDevice");
    const auto outputs = getOutputDeviceNames();
    if (output.isEmpty() || !outputs.contains(output)) {
        auto* current = currentType();
        const int index = current ? current->getDefaultDeviceIndex(false) : -1;
        // With no default device the name stays empty, which setAudioDevice takes as a request to
        // close.
        output = index >= 0 && index < outputs.size() ? outputs[index] : juce::String();
    }
    const juce::String input = readText("AudioDeviceInput");
    const double rate = readText("AudioSampleRate").getDoubleValue();
    const int bufferSize = preferences.getDword("AudioBufferSize", 0);
    const int outputPair = preferences.getDword("AudioChannelIndex", 0);
    const int inputPair = preferences.getDword("AudioChannelInputIndex", 0);
    // Reopening would interrupt the sound, so nothing happens when the open device already matches
    // the stored values.
    if (device && output == getCurrentDeviceName(false) && input == getCurrentDeviceName(true) &&
        rate == getCurrentSampleRate() && inputPair == inputPairIndex && outputPair == outputPairIndex &&
        bufferSize == getCurrentBufferSize())
        return;
    setAudioDevice(output, input, inputPair, outputPair, bufferSize, rate);
}

}  // namespace Lumivex

// ---- start-up selection

#include <player/device/DeviceSelection.h>

namespace Lumivex {

namespace {
bool openSelected(CLXAudioDeviceManager& manager, const juce::String& name, DeviceSelectionHost& host,
                  const std::string& prefix) {
    // The prefix forms the keys: "QoI" reads QoIBufferSize and QoISampleRate, and ConnectedQoI is
    // set after the first successful open. On failure nothing is stored.
    const auto error = manager.setAudioDevice(name, name, 0, 0, int(host.getValue(prefix + "BufferSize")),
                                              host.getValue(prefix + "SampleRate"));
    if (error.isNotEmpty()) return false;
    if (host.getValue("Connected" + prefix) == 0) host.setValue("Connected" + prefix, 1);
    // Read back from the manager, since opening may have fitted the stored rate to one the device
    // offers.
    host.setIdealAudioDeviceSampleRate(manager.getCurrentSampleRate());
    return true;
}
}  // namespace

bool selectQoIDeviceIfConnected(CLXAudioDeviceManager& manager, const IUsbDeviceTree& tree,
                                DeviceSelectionHost& host) {
    if (!isQoIAttached(tree)) return false;
    // The type has to change first, because the names come from the current type. It stays changed
    // even if no name matches. The first match decides, with no further try if it fails to open.
    manager.setAudioDeviceType("ASIO");
    for (const auto& name : manager.getOutputDeviceNames())
        if (name.contains("VARN Ex ASIO Driver")) return openSelected(manager, name, host, "QoI");
    return false;
}

bool selectTDDAC3RDeviceIfConnected(CLXAudioDeviceManager& manager, const IUsbDeviceTree& tree,
                                    DeviceSelectionHost& host) {
    if (!isTDDAC3RAttached(tree)) return false;
    manager.setAudioDeviceType("ASIO");
    // Needs no search: setAudioDevice refuses a name missing from the type's list, and the result
    // is then false.
    return openSelected(manager, "VARN 2ch 1zar Audio Device", host, "TDDAC3R");
}

}  // namespace Lumivex
