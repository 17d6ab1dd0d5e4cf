/*
 * Gives the host its audio device: Impl owns the device manager, the DAC's MIDI control and the
 * device detector, and stands between the manager and the host's one processor and its listeners.
 * Audio blocks come from the manager into Impl and on to the processor; device events go to a copy
 * of the listener list. initialise builds the DAC control, registers the device types and restores
 * the saved device, or else tries the types in turn, among them a simulated output run by its own
 * thread. DAC messages are dropped before initialise and after shutdown, as there is no DAC
 * control then.
 */
#include <player/app/host/JuceHostDevice.h>

#include <shared/support/CLXPreferences.h>
#include <shared/support/CZRTResource.h>
#include <shared/support/CZRTSingleton.h>

#include <player/device/ASIOXAudioIODevice.h>
#include <player/device/CLXAudioDeviceManager.h>
#include <player/device/DAC3RControl.h>
#include <player/device/JuceDevicePorts.h>
#include <player/device/Portivo.h>
#include <player/device/SimulatedDacMidiPorts.h>
#include <player/device/UsbDevices.h>

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace Lumivex {

namespace {

// One stereo output (and input) that asks for a block every block's worth of
// real time; at DSD rates its channels carry DSD bytes (bit depth 1).
class SimulatedDevice final : public juce::AudioIODevice {
    // The channels are shown, so they are named in the user's language.
    static juce::StringArray channelNames() {
        auto* strings = CZRTSingleton<CZRTResource>::peekInstance();
        // An empty text, or the key itself handed back, counts as untranslated and gives the
        // English word, as does a missing resource object.
        const auto named = [strings](const char* key, const char* english) {
            const juce::String text = strings ? strings->getString(key) : juce::String();
            return text.isNotEmpty() && text != key ? text : juce::String(english);
        };
        return {named("Device_Left", "Left"), named("Device_Right", "Right")};
    }

public:
    SimulatedDevice() : juce::AudioIODevice("Simulated Output", JuceHostDevice::kSimulatedTypeName) {}
    ~SimulatedDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return channelNames(); }
    juce::StringArray getInputChannelNames() override { return channelNames(); }
    juce::Array<double> getAvailableSampleRates() override {
        return {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 2822400.0, 5644800.0};
    }
    juce::Array<int> getAvailableBufferSizes() override { return {512, 1024, 2048, 4096, 8192, 16384}; }
    int getDefaultBufferSize() override { return 1024; }

    // Closes first, so the thread in run never sees rate_ or buffer_ change. The channel masks are
    // ignored: both channels are always active. The empty string returned means success in JUCE.
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double rate, int bufferSize) override {
        close();
        rate_ = rate > 0 ? rate : 44100.0;
        // DSD blocks are whole bytes; keep the block near 10 ms at any rate.
        buffer_ = bufferSize > 0 ? bufferSize : getDefaultBufferSize();
        // At 2822400 a block of 1024 would last only 0.36 ms, so it is raised to 28224, which is
        // 10 ms. Every size listed above is smaller than that and is raised too; a larger request
        // is kept.
        if (rate_ >= 2822400.0) buffer_ = std::max(buffer_, static_cast<int>(rate_ / 100.0) / 8 * 8);
        open_ = true;
        return {};
    }
    void close() override {
        stop();
        open_ = false;
    }
    bool isOpen() override { return open_; }
    void start(juce::AudioIODeviceCallback* callback) override {
        stop();
        if (!open_ || !callback) return;
        callback_ = callback;
        // The callback prepares itself here, before the thread exists that will ask it for blocks.
        callback->audioDeviceAboutToStart(this);
        // Set before the thread starts, or the loop in run could find it false and end at once.
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    void stop() override {
        // The exchange lets only one caller go on, so a second stop, such as the one close makes,
        // returns here.
        if (!running_.exchange(false)) return;
        // The thread uses callback_ without a test, so it has to end before the callback is told
        // and cleared. The wait can last about a block, and stop must not be called from inside
        // the audio callback, since the thread would then wait for itself.
        if (thread_.joinable()) thread_.join();
        if (callback_) callback_->audioDeviceStopped();
        callback_ = nullptr;
    }
    bool isPlaying() override { return running_; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return buffer_; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return rate_ >= 2822400.0 ? 1 : 24; }
    // A bit mask: 3 sets bits 0 and 1, the left and right channels.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return buffer_; }
    int getInputLatencyInSamples() override { return buffer_; }

private:
    void run() {
        juce::AudioBuffer<float> out(2, buffer_), in(2, buffer_);
        in.clear();
        const auto block = std::chrono::duration<double>(buffer_ / rate_);
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            out.clear();
            juce::AudioIODeviceCallbackContext context;
            callback_->audioDeviceIOCallbackWithContext(in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(),
                                                        2, buffer_, context);
            // Counts from the last deadline, not from now, so the time a callback takes does not
            // add up to drift. A block of 1024 at 44100 is due every 23.2 ms; after a late one
            // sleep_until returns at once until the pace is caught up.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(block);
            std::this_thread::sleep_until(next);
        }
    }

    double rate_ = 44100.0;
    int buffer_ = 1024;
    bool open_ = false;
    std::atomic<bool> running_{false};
    juce::AudioIODeviceCallback* callback_ = nullptr;
    std::thread thread_;
};

class SimulatedDeviceType final : public juce::AudioIODeviceType {
public:
    SimulatedDeviceType() : juce::AudioIODeviceType(JuceHostDevice::kSimulatedTypeName) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return {"Simulated Output"}; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override { return device ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String& input) override {
        // An empty name means no choice and gets the device. The caller owns the object returned.
        if (output.isNotEmpty() && output != "Simulated Output") return nullptr;
        return new SimulatedDevice();
    }
};

}  // namespace

class JuceHostDevice::Impl final : public CLXAudioDeviceManagerProcessor, public CLXAudioDeviceManagerListener {
public:
    Impl() : manager(makeEnvironment()) {
        // The detector takes the timers in its constructor, so the timers can only be told of the
        // detector afterwards.
        detectorTimers.setDetector(&detector);
        manager.addListener(this);
    }
    ~Impl() override {
        *alive = false;
        // The timer goes before the DAC control, because its callback calls dac without a test.
        dacTimer.reset();
        dac.reset();
        // Unhooked before the device closes, so closing it sends no events through a
        // half-destroyed Impl.
        manager.removeListener(this);
        manager.setProcessor(nullptr);
        manager.closeAudioDevice(false);
    }

    CLXAudioDeviceManager::Environment makeEnvironment() {
        CLXAudioDeviceManager::Environment env;
        // The manager's messages (watchdog report, reopen) run on the message thread.
        env.post = [this, alive = alive](int message) {
            juce::MessageManager::callAsync([this, alive, message] {
                // The closure owns a share of the flag, so it can be read after Impl is gone. The
                // test holds only if Impl is destroyed on the message thread, where no message can
                // then be halfway through.
                if (*alive) manager.handleMessage(message);
            });
        };
        env.detector = &detector;
        // The maker's devices opened through their ASIO drivers get their
        // per-model controls over the device-control driver, served in-process.
        env.controlChannel = &controlDriver;
        env.rateChanged = [this] {
            // Looked up at each call, so the listener may be set or replaced long after the
            // manager was built.
            if (rateChanged) rateChanged();
        };
        return env;
    }

    // Without a processor the outputs are cleared, or whatever the buffers held would be played.
    // Null channel pointers are skipped.
    void processAudio(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                      int frames) override {
        // Called under the manager's callback lock.
        if (processor) processor->processAudio(inputs, numInputs, outputs, numOutputs, frames);
        else
            for (int c = 0; c < numOutputs; ++c)
                if (outputs[c]) juce::FloatVectorOperations::clear(outputs[c], frames);
    }
    void audioDeviceChanged(juce::AudioIODevice*) override {
        for (auto* l : listenersCopy()) l->audioDeviceChanged();
    }
    void audioDeviceStopped() override {
        for (auto* l : listenersCopy()) l->audioDeviceStopped();
    }
    void audioDeviceFailed() override {
        for (auto* l : listenersCopy()) l->audioDeviceFailed();
    }

    // Listeners are called without the lock, so they may add or remove listeners from inside a
    // call without a deadlock. One removed during a round can still be called in that round.
    std::vector<Listener*> listenersCopy() {
        std::lock_guard lock(listenersLock);
        return listeners;
    }

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    // Reopens the last device once the maker's device is plugged in again.
    SysfsUsbDeviceTree usbTree;
    JuceDetectorTimers detectorTimers;
    CLXAudioDeviceConnectionDetector detector{usbTree, detectorTimers};
    SimPortivoDriver controlDriver;
    // Declared after alive, the detector and the control driver, because makeEnvironment copies or
    // points to them while the manager is being built. Members further down do not exist yet at
    // that moment.
    CLXAudioDeviceManager manager;
    // The 2-channel DAC's MIDI control, from initialise to shutdown.
    JuceMidiPorts midiPorts;
    std::unique_ptr<Dac3rMidiPorts> simulatedMidi;
    std::unique_ptr<RepeatingTimer> dacTimer;
    std::unique_ptr<DAC3RControl> dac;
    std::function<void(int)> dacVolumeReport, dacInputTypeReport;
    std::function<void()> rateChanged;
    // A plain pointer: JuceHostDevice::setProcessor changes it only while Impl is detached from
    // the manager.
    Processor* processor = nullptr;
    std::mutex listenersLock;
    std::vector<Listener*> listeners;
};

JuceHostDevice::JuceHostDevice() : impl_(std::make_unique<Impl>()) {}
JuceHostDevice::~JuceHostDevice() = default;

CLXAudioDeviceManager& JuceHostDevice::getDeviceManager() { return impl_->manager; }

void JuceHostDevice::initialise(CLXPreferences& preferences) {
    auto& manager = impl_->manager;
    DAC3RControl::Environment dacEnvironment;
    dacEnvironment.preferences = &preferences;
    dacEnvironment.startTimer = [impl = impl_.get()](int ms) { impl->dacTimer->start(ms); };
    // The report is looked up when the DAC calls, so setDacReports may come before or after
    // initialise; until then the steps are dropped.
    dacEnvironment.applyDeviceVolume = [impl = impl_.get()](int step) {
        if (impl->dacVolumeReport) impl->dacVolumeReport(step);
    };
    dacEnvironment.syncInputType = [impl = impl_.get()](int type) {
        if (impl->dacInputTypeReport) impl->dacInputTypeReport(type);
    };
    impl_->dac = std::make_unique<DAC3RControl>(dacEnvironment);
    impl_->dacTimer = std::make_unique<RepeatingTimer>([impl = impl_.get()] { impl->dac->timerCallback(); });
    // LUMIVEX_SIMULATED_DAC_MIDI names a folder: the DAC's MIDI ports are
    // then the in-process simulated ones (machines without the DAC or a
    // MIDI sequencer).
    Dac3rMidiPorts* midi = &impl_->midiPorts;
    if (const char* folder = std::getenv("LUMIVEX_SIMULATED_DAC_MIDI"); folder != nullptr && *folder != 0) {
        impl_->simulatedMidi = std::make_unique<SimulatedDacMidiPorts>(folder);
        midi = impl_->simulatedMidi.get();
    }
    // Needs both dac and dacTimer in place, since startTimer uses dacTimer without a test.
    impl_->dac->attachToDevice(midi);
    juce::OwnedArray<juce::AudioIODeviceType> types;
    types.add(new ASIOXAudioIODeviceType());
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA()) types.add(alsa);
    // Added after the real cards, in line with the fallback below, which wants the simulated
    // output last.
    types.add(new SimulatedDeviceType());
    manager.initialise(std::move(types));
    // Comes before restoreSettings, so a device opened there finds its processor already set.
    manager.setProcessor(impl_.get());
    manager.restoreSettings(preferences);
    if (manager.getCurrentAudioDevice() == nullptr) {
        // A real card first, then the simulated output.
        for (const auto& type : manager.getAvailableDeviceTypes()) {
            // The type is chosen first because the names asked for next belong to the current
            // type.
            manager.setAudioDeviceType(type);
            const auto names = manager.getOutputDeviceNames();
            if (names.isEmpty()) continue;
            // An empty result means no error, but a device must also be open before the search
            // ends. If every type fails, the host is left without a device.
            if (manager.setAudioDevice(names[0], {}, 0, 0, 0, 0).isEmpty() && manager.getCurrentAudioDevice())
                break;
        }
    }
}

bool JuceHostDevice::isTwoChannelDacOutput() const { return getOutputDeviceName() == "VARN 2ch 1zar Audio Device"; }

void JuceHostDevice::sendRecordStatus(int status) {
    if (impl_->dac && isTwoChannelDacOutput()) impl_->dac->sendRecordStatus(status);
}

void JuceHostDevice::sendVolume(int step) {
    if (impl_->dac && isTwoChannelDacOutput()) impl_->dac->sendVolume(step);
}

// Sent whichever output is current, unlike the record status and the volume, which go out only
// while the two-channel DAC is the output.
void JuceHostDevice::sendInputType(int type) {
    if (impl_->dac) impl_->dac->sendInputType(type);
}

void JuceHostDevice::setDacReports(std::function<void(int)> volume, std::function<void(int)> inputType) {
    impl_->dacVolumeReport = std::move(volume);
    impl_->dacInputTypeReport = std::move(inputType);
}

void JuceHostDevice::setRateChangedListener(std::function<void()> listener) { impl_->rateChanged = std::move(listener); }

void JuceHostDevice::saveSettings(CLXPreferences& preferences) {
    // Without an open device nothing is written, so the settings saved earlier stay for the next
    // start.
    if (impl_->manager.getCurrentAudioDevice()) impl_->manager.saveSettings(preferences);
}

void JuceHostDevice::shutdown() {
    // Detached first, so no block reaches the processor while the manager shuts down. The timer
    // then goes before the DAC control its callback uses.
    impl_->manager.setProcessor(nullptr);
    impl_->manager.shutdown();
    impl_->dacTimer.reset();
    impl_->dac.reset();
}

bool JuceHostDevice::isShutDown() const { return impl_->manager.isShuttingDown(); }

bool JuceHostDevice::isRunning() const { return impl_->manager.isRunning(); }

double JuceHostDevice::getCurrentSampleRate() const { return impl_->manager.getCurrentSampleRate(); }

int JuceHostDevice::getCurrentBitDepth() const {
    const int depth = impl_->manager.getCurrentBitDepth();
    // A depth of zero or less is reported as 16, so callers always get a usable number.
    return depth > 0 ? depth : 16;
}

std::vector<double> JuceHostDevice::getSampleRates() const {
    std::vector<double> rates;
    for (double r : impl_->manager.getSampleRates()) rates.push_back(r);
    return rates;
}

std::string JuceHostDevice::getOutputDeviceName() const {
    return impl_->manager.getCurrentDeviceName(false).toStdString();
}

std::string JuceHostDevice::getDeviceTypeName() const {
    return impl_->manager.getCurrentDeviceTypeName().toStdString();
}

bool JuceHostDevice::canKeepSampleRate(double rate) const { return impl_->manager.canKeepSampleRate(rate); }

std::string JuceHostDevice::setSampleRate(double rate) {
    auto& manager = impl_->manager;
    if (!manager.getCurrentAudioDevice()) return "no audio device";
    // The listed rate nearest the one asked for.
    const std::vector<double> rates = getSampleRates();
    double best = rate;
    // With 44100 and 48000 listed, 50000 becomes 48000; at an equal distance, as for 46050, the
    // rate listed first wins. With an empty list the rate is passed on as asked.
    if (!rates.empty())
        best = *std::min_element(rates.begin(), rates.end(),
                                 [rate](double a, double b) { return std::abs(a - rate) < std::abs(b - rate); });
    return manager.setSampleRate(best, false).toStdString();
}

void JuceHostDevice::setProcessor(Processor* processor) {
    // The manager swaps its processor under the lock every callback holds, so
    // once the first call returns no callback is inside the old processor.
    auto& manager = impl_->manager;
    manager.setProcessor(nullptr);
    impl_->processor = processor;
    // During shutdown Impl stays detached. Otherwise it is attached again even for a null
    // processor, and then plays silence.
    if (!manager.isShuttingDown()) manager.setProcessor(impl_.get());
}

void JuceHostDevice::addListener(Listener* listener) {
    std::lock_guard lock(impl_->listenersLock);
    // A listener is kept once however often it is added, so it gets each event once.
    if (std::find(impl_->listeners.begin(), impl_->listeners.end(), listener) == impl_->listeners.end())
        impl_->listeners.push_back(listener);
}

void JuceHostDevice::removeListener(Listener* listener) {
    std::lock_guard lock(impl_->listenersLock);
    impl_->listeners.erase(std::remove(impl_->listeners.begin(), impl_->listeners.end(), listener),
                           impl_->listeners.end());
}

}  // namespace Lumivex
