/*
 * Runs an ASIO driver as a JUCE audio device and lists the registered drivers as a device type.
 * openDevice() loads and probes the driver and leaves it loaded but not running;
 * createBuffersAndStart() then creates the real buffers and starts it, so it needs a loaded
 * driver. From then on the driver's thread enters through a slot's static functions, reaches
 * callback() and processBuffer(), and exchanges samples with the client callback. start(), stop()
 * and close() take callbackLock to change what processBuffer() reads while holding the same lock.
 * A reset request only arms a timer, whose callback closes and reopens the device.
 */
#include <shared/asiodevice/AsioDeviceCore.h>

#include <algorithm>
#include <cstring>

#include <platform/asio/AsioDsd.h>

namespace asiodevice {

using namespace platform::asio;

namespace {

// Drivers' callbacks carry no context, so each device slot has its own set of
// functions that finds its device here.
std::array<std::atomic<AsioDeviceCore*>, AsioDeviceCore::kMaxDevices> currentASIODev{};

// maxLength bounds the scan because a name that fills its whole array has no terminator to stop
// at.
juce::String convertASIOString(const char* text, int maxLength) {
    const int length = int(strnlen(text, size_t(maxLength)));
    if (juce::CharPointer_UTF8::isValidString(text, length)) return juce::String::fromUTF8(text, length);
    // An older driver's 8-bit text: show its bytes as Latin-1 rather than nothing.
    juce::String latin1;
    // The step through uint8_t keeps bytes above 127 positive: 0xE9 becomes character 233, where a
    // signed char would turn into a huge or negative code.
    for (int i = 0; i < length; ++i) latin1 += juce::juce_wchar(uint8_t(text[i]));
    return latin1;
}

}  // namespace

// Generates one set of static driver callbacks per slot at compile time. Each set has its slot
// number built in as deviceIndex and loads the device pointer afresh on each call, so a call that
// finds an emptied slot does nothing. It is a friend of AsioDeviceCore because the functions call
// its private driver-thread methods.
struct AsioCallbackTable {
    template <int deviceIndex>
    struct Functions {
        static ASIOTime* bufferSwitchTimeInfo(ASIOTime*, int32_t index, ASIOBool) {
            if (auto* d = currentASIODev[deviceIndex].load()) d->callback(index);
            return nullptr;
        }
        static void bufferSwitch(int32_t index, ASIOBool) {
            if (auto* d = currentASIODev[deviceIndex].load()) d->callback(index);
        }
        static int32_t asioMessage(int32_t selector, int32_t value, void*, double*) {
            if (auto* d = currentASIODev[deviceIndex].load()) return d->asioMessagesCallback(selector, value);
            return 0;
        }
        static void sampleRateChanged(ASIOSampleRate) {
            // A rate change reported by the driver takes the same path as a reset request: a
            // delayed full reopen, or nothing at all when the device is not started.
            if (auto* d = currentASIODev[deviceIndex].load()) d->resetRequest();
        }
        // Turns the run-time slot into one of the compile-time sets by recursion: slot 3 passes
        // through Functions<0>, <1> and <2>, then Functions<3> stores its own addresses. A slot
        // outside the table leaves the callbacks as they were.
        static void set(ASIOCallbacks& callbacks, int slot) noexcept {
            // Ends the recursion: Functions<kMaxDevices> has an empty set(), so no further set is
            // instantiated.
            if constexpr (deviceIndex < AsioDeviceCore::kMaxDevices) {
                if (slot == deviceIndex) {
                    callbacks.bufferSwitch = &bufferSwitch;
                    callbacks.asioMessage = &asioMessage;
                    callbacks.bufferSwitchTimeInfo = &bufferSwitchTimeInfo;
                    callbacks.sampleRateDidChange = &sampleRateChanged;
                } else {
                    Functions<deviceIndex + 1>::set(callbacks, slot);
                }
            }
        }
    };
};

//==============================================================================
int AsioDeviceCore::findFreeSlot() noexcept {
    // This only looks for a slot and reserves nothing; the constructor takes it. Two devices must
    // therefore not be built from the same answer.
    for (int slot = 0; slot < kMaxDevices; ++slot)
        if (currentASIODev[size_t(slot)].load() == nullptr) return slot;
    return -1;
}

AsioDeviceCore::AsioDeviceCore(AsioDeviceTypeCore* ownerType, const juce::String& devName,
                               const AsioDriverEntry& driver, int slotNumber)
    : AudioIODevice(devName, "ASIO"), driverEntry(driver), owner(ownerType), slot(slotNumber) {
    // Four null entries keep data() usable before a driver has told its channel count;
    // openDevice() and createBuffersAndStart() size these again.
    inBuffers.assign(4, nullptr);
    outBuffers.assign(4, nullptr);
    jassert(slot >= 0 && slot < kMaxDevices);
    jassert(currentASIODev[size_t(slot)].load() == nullptr);
    // From here on, driver callbacks for this slot reach this object.
    currentASIODev[size_t(slot)] = this;
}

AsioDeviceCore::~AsioDeviceCore() {
    // The slot is emptied before the driver is stopped, so driver calls that look it up afterwards
    // find null. The compare-and-exchange clears only entries that hold this object and leaves
    // other devices' slots alone.
    for (auto& d : currentASIODev) {
        AsioDeviceCore* self = this;
        d.compare_exchange_strong(self, nullptr);
    }
    close();
    removeCurrentDriver();
}

// Without a loaded driver no candidate is asked and the fallback rate reads as 0, so the list ends
// up empty.
void AsioDeviceCore::collectSampleRates(std::span<const double> candidates) {
    juce::Array<double> newRates;
    if (asioObject)
        for (double rate : candidates)
            if (asioObject->canSampleRate(rate) == ASE_OK) newRates.add(rate);

    if (newRates.isEmpty()) {
        const double cr = readDriverSampleRate();
        // The fallback drops any fraction: a driver running at 44100.5 is listed as 44100.
        if (cr > 0) newRates.add(double(int64_t(cr)));
    }
    if (sampleRates != newRates) sampleRates.swapWith(newRates);
}

int AsioDeviceCore::getCurrentBufferSizeSamples() {
    // A size outside the driver's current limits is reported as the preferred one. With limits 64
    // to 1024 and a preferred size of 256, a current size of 0 gives 256.
    if (currentBlockSizeSamples < minBufferSize || currentBlockSizeSamples > maxBufferSize)
        return int(preferredBufferSize);
    return currentBlockSizeSamples;
}

// The member error must be empty on entry: the check at the end reads it, not a local result, so a
// text left from earlier would close a device that started well.
juce::String AsioDeviceCore::createBuffersAndStart(const juce::BigInteger& inputChannels,
                                                   const juce::BigInteger& outputChannels, int startBitDepth) {
    buffersCreated = false;
    // (again: a rate change may change the channel count)
    asioObject->getChannels(&totalNumInputChans, &totalNumOutputChans);
    // -1 marks a driver that cannot report overloads, as opposed to 0, which means none have been
    // counted yet.
    if (asioObject->future(kAsioCanReportOverload, nullptr) != ASE_OK) xruns = -1;

    inBuffers.assign(size_t(std::max(0, int(totalNumInputChans)) + 8), nullptr);
    outBuffers.assign(size_t(std::max(0, int(totalNumOutputChans)) + 8), nullptr);
    const size_t infoCount = size_t(std::max(0, int(totalNumInputChans + totalNumOutputChans)) + 4);
    if (bufferInfos.size() < infoCount) bufferInfos.resize(infoCount);
    if (inputFormat.size() < infoCount) inputFormat.resize(infoCount);
    if (outputFormat.size() < infoCount) outputFormat.resize(infoCount);

    // Set by timerCallback() before it calls open(). openDevice() clears it, so the driver is
    // reloaded here only when the reopen did not already go through openDevice().
    if (needToReset) {
        removeCurrentDriver();
        loadDriver();
        initDriver();
        setSampleRate(readDriverSampleRate());
        needToReset = false;
    }
    if (!asioObject) return error = "No Driver";

    const int totalBuffers = resetBuffers(inputChannels, outputChannels);
    setCallbackFunctions();
    // The driver is called directly because buffersCreated is false here, which would make the
    // member disposeBuffers() do nothing. This drops the dummy buffers openDevice() left in the
    // driver.
    asioObject->disposeBuffers();
    ASIOError err = asioObject->createBuffers(bufferInfos.data(), totalBuffers, currentBlockSizeSamples, &callbacks);
    if (err != ASE_OK) {
        currentBlockSizeSamples = int(preferredBufferSize);
        asioObject->disposeBuffers();
        err = asioObject->createBuffers(bufferInfos.data(), totalBuffers, currentBlockSizeSamples, &callbacks);
    }

    if (err == ASE_OK) {
        buffersCreated = true;
        // Sized only now, because the retry above may have changed the block size. Active inputs
        // come first, then active outputs: with 2 inputs, 2 outputs and 256 samples, the inputs
        // start at 0 and 256, the outputs at 512 and 768, and the total is 4 * 256 + 32 = 1056
        // floats.
        ioBufferSpace.assign(size_t(totalBuffers) * size_t(std::max(0, currentBlockSizeSamples)) + 32, 0.0f);

        // The reported depth is the largest of startBitDepth and the active channels' depths: a
        // start of 16 with one 24-bit channel gives 24.
        currentBitDepth = startBitDepth;
        int n = 0;
        for (int i = 0; i < totalNumInputChans; ++i) {
            // n counts active channels and i counts the driver's. With only channels 1 and 3
            // enabled, they take entries 0 and 1 of the buffers and formats, the same order
            // resetBuffers() gives bufferInfos.
            if (!inputChannels[i]) continue;
            inBuffers[size_t(n)] = ioBufferSpace.data() + size_t(currentBlockSizeSamples) * size_t(n);
            ASIOChannelInfo info{};
            info.channel = i;
            info.isInput = ASIOTrue;
            asioObject->getChannelInfo(&info);
            inputFormat[size_t(n)] = channelFormat(info.type);
            currentBitDepth = std::max(currentBitDepth, inputFormat[size_t(n)].bitDepth);
            ++n;
        }
        n = 0;
        for (int i = 0; i < totalNumOutputChans; ++i) {
            if (!outputChannels[i]) continue;
            outBuffers[size_t(n)] =
                ioBufferSpace.data() + size_t(currentBlockSizeSamples) * size_t(numActiveInputChans + n);
            ASIOChannelInfo info{};
            info.channel = i;
            info.isInput = ASIOFalse;
            asioObject->getChannelInfo(&info);
            outputFormat[size_t(n)] = channelFormat(info.type);
            currentBitDepth = std::max(currentBitDepth, outputFormat[size_t(n)].bitDepth);
            ++n;
        }
        // Both halves of each output are silenced before start(), because the periods before
        // isStarted is set write no audio and would otherwise play whatever the buffers held.
        for (int i = 0; i < numActiveOutputChans; ++i)
            for (void* half : bufferInfos[size_t(numActiveInputChans + i)].buffers)
                clearDriverBuffer(outputFormat[size_t(i)], half, currentBlockSizeSamples);

        readLatencies();
        refreshBufferSizes();
        deviceIsOpen = true;
        // Must be cleared before start(): the first buffer switch can arrive while start() is
        // still running, and clearing the flag afterwards would lose it.
        calledback = false;
        err = asioObject->start();
        if (err != ASE_OK) {
            deviceIsOpen = false;
            juce::Thread::sleep(10);
            asioObject->stop();
            error = "Can't start device";
            juce::Thread::sleep(10);
        } else {
            // The loop sleeps at most 299 times 10 ms, so a driver has about 3 seconds to deliver
            // its first period.
            int count = 300;
            while (--count > 0 && !calledback) juce::Thread::sleep(10);
            // Raised only after the wait, so periods before this point just set calledback and
            // signal outputReady, and reset requests are ignored. After a timeout the error path
            // below lowers it again.
            isStarted = true;
            if (!calledback) {
                error = "Device didn't start correctly";
                asioObject->stop();
            }
        }
    } else {
        error = "Can't create i/o buffers";
    }

    if (error.isNotEmpty()) {
        // The driver has already been stopped, or never ran, so the buffers can go at once. With
        // deviceIsOpen lowered, close() skips its own stop-and-dispose sequence.
        disposeBuffers();
        juce::Thread::sleep(20);
        isStarted = false;
        deviceIsOpen = false;
        const auto errorCopy = error;
        close();  // (clears the error)
        error = errorCopy;
    }
    needToReset = false;
    return error;
}

// Cancels a pending reopen first, then detaches the client through stop() before the driver itself
// is stopped. Calling it on a closed device only clears the error and detaches any callback. The
// driver object stays loaded.
void AsioDeviceCore::close() {
    error.clear();
    stopTimer();
    stop();

    if (asioObject && deviceIsOpen) {
        {
            const juce::ScopedLock sl(callbackLock);
            // Holding the lock means no period is inside processBuffer(); one still waiting for it
            // will see isStarted false and return before touching the buffers that are disposed of
            // below.
            deviceIsOpen = false;
            isStarted = false;
            needToReset = false;
        }
        // The driver is stopped outside the callback lock: a driver waits for
        // its buffer-switch thread, which may be waiting for that lock.
        juce::Thread::sleep(20);
        asioObject->stop();
        juce::Thread::sleep(10);
        // Only after stop(): bufferInfos still holds the driver's buffer addresses, which a
        // running period would use.
        disposeBuffers();
        juce::Thread::sleep(10);
    }
}

void AsioDeviceCore::start(juce::AudioIODeviceCallback* callback) {
    if (callback != nullptr) {
        // The client prepares itself before the lock is taken and the pointer is stored, so its
        // first audio block cannot come before audioDeviceAboutToStart has returned.
        callback->audioDeviceAboutToStart(this);
        const juce::ScopedLock sl(callbackLock);
        currentCallback = callback;
    }
}

void AsioDeviceCore::stop() {
    auto* lastCallback = currentCallback;
    {
        // Taking the lock waits for a period in progress, so audioDeviceStopped below runs after
        // the client's last audio block. It is called outside the lock so that client code does
        // not hold up the driver's thread.
        const juce::ScopedLock sl(callbackLock);
        currentCallback = nullptr;
    }
    if (lastCallback != nullptr) lastCallback->audioDeviceStopped();
}

bool AsioDeviceCore::showControlPanel() {
    bool done = false;
    // While this is set, isOpen() answers true and timerCallback() keeps putting off the reopen,
    // so the driver is not closed underneath its own panel.
    insideControlPanelModalLoop = true;
    const auto started = juce::Time::getMillisecondCounter();
    if (asioObject) {
        asioObject->controlPanel();
        // A panel that kept the call busy for more than 300 ms is taken as one the user worked in:
        // the next readBufferSizes() then adopts the driver's preferred size, and true is
        // returned. A quicker return changes nothing.
        if (int(juce::Time::getMillisecondCounter() - started) > 300) {
            shouldUsePreferredSize = true;
            done = true;
        }
    }
    insideControlPanelModalLoop = false;
    return done;
}

void AsioDeviceCore::timerCallback() {
    if (insideControlPanelModalLoop) {
        // The panel is still open, so look again every 100 ms instead of reopening now.
        startTimer(100);
        return;
    }
    stopTimer();
    // Saved before close(), whose stop() sets currentCallback to null.
    auto* oldCallback = currentCallback;
    close();
    needToReset = true;
    beforeResetReopen();
    // The channel sets are passed as copies because resetBuffers() clears currentChansIn and
    // currentChansOut before it reads its arguments; references to the members would arrive empty.
    const juce::String reopenError = open(juce::BigInteger(currentChansIn), juce::BigInteger(currentChansOut),
                                          currentSampleRate, currentBlockSizeSamples);
    reloadChannelNames();
    // A device that did not open again (its driver lost the hardware for
    // good, for now) is left closed: the callback hears no start from a
    // device that will never call it, and the owner sees it closed.
    if (oldCallback != nullptr && reopenError.isEmpty() && isOpen()) start(oldCallback);
    if (owner != nullptr) owner->sendDeviceChangeToListeners();
}

//==============================================================================
juce::String AsioDeviceCore::getChannelName(int index, bool isInput) const {
    ASIOChannelInfo info{};
    // The driver reads channel and isInput to know which channel is meant, so both are filled in
    // before the call.
    info.channel = index;
    info.isInput = isInput ? ASIOTrue : ASIOFalse;
    asioObject->getChannelInfo(&info);
    return convertASIOString(info.name, int(sizeof info.name));
}

void AsioDeviceCore::reloadChannelNames() {
    int32_t ins = 0, outs = 0;
    // When the driver cannot tell its channels, the earlier names and counts are kept.
    if (asioObject && asioObject->getChannels(&ins, &outs) == ASE_OK) {
        totalNumInputChans = ins;
        totalNumOutputChans = outs;
        inputChannelNames.clear();
        outputChannelNames.clear();
        for (int i = 0; i < totalNumInputChans; ++i) inputChannelNames.add(getChannelName(i, true));
        for (int i = 0; i < totalNumOutputChans; ++i) outputChannelNames.add(getChannelName(i, false));
        // Trimming comes before numbering so that "Out " and "Out" count as duplicates. Two
        // channels named "Out" become "Out (1)" and "Out (2)"; the first is numbered too.
        outputChannelNames.trim();
        inputChannelNames.trim();
        outputChannelNames.appendNumbersToDuplicates(false, true);
        inputChannelNames.appendNumbersToDuplicates(false, true);
    }
}

int32_t AsioDeviceCore::refreshBufferSizes() {
    // The limits are written straight into the members; the list of sizes is rebuilt only if the
    // call succeeds.
    const auto err = asioObject->getBufferSize(&minBufferSize, &maxBufferSize, &preferredBufferSize, &bufferGranularity);
    if (err == ASE_OK) {
        bufferSizes.clear();
        addBufferSizes(minBufferSize, maxBufferSize, preferredBufferSize, bufferGranularity);
    }
    return err;
}

// Returns the size to open with and leaves storing it to the caller. The requested size is kept
// unless it lies outside the limits, the driver's preferred size has changed, the control panel
// was used or the driver is one that must not be resized. If the preferred size went from 512 to
// 256, a request for 512 returns 256.
int AsioDeviceCore::readBufferSizes(int bufferSizeSamples) {
    minBufferSize = 0;
    maxBufferSize = 0;
    bufferGranularity = 0;
    int32_t newPreferredSize = 0;
    if (asioObject->getBufferSize(&minBufferSize, &maxBufferSize, &newPreferredSize, &bufferGranularity) == ASE_OK) {
        // Compared before preferredBufferSize is overwritten below. A zero on either side means
        // the size is unknown, not changed.
        if (preferredBufferSize != 0 && newPreferredSize != 0 && newPreferredSize != preferredBufferSize)
            shouldUsePreferredSize = true;
        if (bufferSizeSamples < minBufferSize || bufferSizeSamples > maxBufferSize) shouldUsePreferredSize = true;
        preferredBufferSize = newPreferredSize;
    }
    // Some drivers crash on dynamic buffer size changes.
    shouldUsePreferredSize = shouldUsePreferredSize || getName().containsIgnoreCase("Digidesign");
    if (shouldUsePreferredSize) {
        bufferSizeSamples = refreshBufferSizes() == ASE_OK ? int(preferredBufferSize) : fallbackBufferSize();
        // The flag holds for one open only; the next request is judged afresh.
        shouldUsePreferredSize = false;
    }
    return bufferSizeSamples;
}

// Packs the enabled channels into bufferInfos without gaps, inputs first: input 1 with outputs 0
// and 2 gives three entries and returns 3. The n-th active output is therefore found at
// numActiveInputChans + n throughout. bufferInfos must already be large enough, and the arguments
// must not be currentChansIn or currentChansOut, which are cleared first.
int AsioDeviceCore::resetBuffers(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels) {
    numActiveInputChans = 0;
    numActiveOutputChans = 0;
    currentChansIn.clear();
    currentChansOut.clear();
    size_t k = 0;
    for (int i = 0; i < totalNumInputChans; ++i) {
        if (!inputChannels[i]) continue;
        currentChansIn.setBit(i);
        bufferInfos[k++] = ASIOBufferInfo{ASIOTrue, i, {nullptr, nullptr}};
        ++numActiveInputChans;
    }
    for (int i = 0; i < totalNumOutputChans; ++i) {
        if (!outputChannels[i]) continue;
        currentChansOut.setBit(i);
        bufferInfos[k++] = ASIOBufferInfo{ASIOFalse, i, {nullptr, nullptr}};
        ++numActiveOutputChans;
    }
    return numActiveInputChans + numActiveOutputChans;
}

void AsioDeviceCore::addBufferSizes(int32_t minSize, int32_t maxSize, int32_t preferredSize, int32_t granularity) {
    if (granularity >= 0) {
        // Steps are at least 16 samples, which also keeps a granularity of 0 from looping for
        // ever. Limits of 64 to 256 with granularity 64 give 64, 128, 192 and 256; this branch
        // lists nothing above 6400 itself.
        granularity = std::max<int32_t>(16, granularity);
        for (int i = std::max(int((minSize + 15) & ~15), int(granularity)); i <= std::min(6400, int(maxSize));
             i += granularity)
            bufferSizes.addIfNotAlreadyThere(granularity * (i / granularity));
    } else {
        // A negative granularity means powers of two only: limits of 64 to 1024 give 64, 128, 256,
        // 512 and 1024. The largest size tried is 1 << 17, or 131072.
        for (int i = 0; i < 18; ++i) {
            const int s = 1 << i;
            if (s >= minSize && s <= maxSize) bufferSizes.add(s);
        }
    }
    // The preferred size is offered even when it does not fall on a step.
    bufferSizes.addIfNotAlreadyThere(preferredSize);
    bufferSizes.sort();
}

double AsioDeviceCore::readDriverSampleRate() const {
    double cr = 0;
    if (asioObject) asioObject->getSampleRate(&cr);
    return cr;
}

ASIOError AsioDeviceCore::setSampleRate(double newRate) {
    // A rate equal to the stored one returns at once, without a driver call or the sleeps.
    if (currentSampleRate == newRate) return ASE_OK;
    auto err = asioObject->setSampleRate(newRate);
    juce::Thread::sleep(10);
    if (err == ASE_NoClock && numClockSources > 0) {
        asioObject->setClockSource(clocks[0].index);
        juce::Thread::sleep(10);
        err = asioObject->setSampleRate(newRate);
        juce::Thread::sleep(10);
    }
    // A rate the driver refuses leaves its current rate in force.
    if (err == ASE_OK) currentSampleRate = newRate;
    return err;
}

void AsioDeviceCore::updateClockSources() {
    clocks = {};
    // Goes in as the room in clocks and comes back as the number of sources; the clamp keeps later
    // loops inside the array even if a driver reports more than 32.
    int32_t numSources = int32_t(clocks.size());
    asioObject->getClockSources(clocks.data(), &numSources);
    numClockSources = std::clamp(int(numSources), 0, int(clocks.size()));
    bool isSourceSet = false;
    for (int i = 0; i < numClockSources; ++i)
        if (clocks[size_t(i)].isCurrentSource) isSourceSet = true;
    // With several sources and none marked current, the first is selected; a single source is left
    // as it is.
    if (numClockSources > 1 && !isSourceSet) {
        asioObject->setClockSource(clocks[0].index);
        juce::Thread::sleep(20);
    }
}

void AsioDeviceCore::readLatencies() {
    inputLatency = outputLatency = 0;
    if (asioObject->getLatencies(&inputLatency, &outputLatency) != ASE_OK) inputLatency = outputLatency = 0;
}

// Creates buffers for up to two inputs and two outputs, then reads channels, rates and names
// again, as the driver may answer differently once it has buffers. buffersCreated is not set, so
// the member disposeBuffers() does not cover these. bufferInfos must already be sized.
void AsioDeviceCore::createDummyBuffers(int32_t preferredSize) {
    numActiveInputChans = 0;
    numActiveOutputChans = 0;
    size_t k = 0;
    int numChans = 0;
    for (int i = 0; i < std::min(2, int(totalNumInputChans)); ++i, ++numChans)
        bufferInfos[k++] = ASIOBufferInfo{ASIOTrue, i, {nullptr, nullptr}};
    // Outputs follow the inputs, so this is 2 with two or more inputs, 1 with one and 0 with none.
    const int outputBufferIndex = numChans;
    for (int i = 0; i < std::min(2, int(totalNumOutputChans)); ++i, ++numChans)
        bufferInfos[k++] = ASIOBufferInfo{ASIOFalse, i, {nullptr, nullptr}};

    setCallbackFunctions();
    const bool created =
        preferredSize > 0 && asioObject->createBuffers(bufferInfos.data(), numChans, preferredSize, &callbacks) == ASE_OK;

    int32_t newIns = 0, newOuts = 0;
    asioObject->getChannels(&newIns, &newOuts);
    totalNumInputChans = newIns;
    totalNumOutputChans = newOuts;

    updateSampleRates();
    reloadChannelNames();

    // Here outputFormat is indexed by the driver's channel number; createBuffersAndStart() later
    // refills it by active channel.
    if (outputFormat.size() < size_t(std::max(0, int(totalNumOutputChans)))) outputFormat.resize(size_t(totalNumOutputChans));
    for (int i = 0; i < totalNumOutputChans; ++i) {
        ASIOChannelInfo info{};
        info.channel = i;
        info.isInput = ASIOFalse;
        asioObject->getChannelInfo(&info);
        outputFormat[size_t(i)] = channelFormat(info.type);
        // clear the channels used by the dummy buffers (DSD ones with the idle pattern)
        if (created && i < 2)
            for (void* half : bufferInfos[size_t(outputBufferIndex + i)].buffers)
                if (half != nullptr) clearDriverBuffer(outputFormat[size_t(i)], half, preferredBufferSize);
    }
}

bool AsioDeviceCore::removeCurrentDriver() {
    asioObject.reset();
    driverInDsd = false;
    return true;
}

bool AsioDeviceCore::loadDriver() {
    // The old driver object is released before the new one is created, so the two never exist side
    // by side in this device.
    removeCurrentDriver();
    return platform::com::succeeded(createAsioDriver(driverEntry, asioObject)) && asioObject;
}

juce::String AsioDeviceCore::getLastDriverError() const {
    char buffer[512] = {};
    asioObject->getErrorMessage(buffer);
    return convertASIOString(buffer, int(sizeof buffer));
}

juce::String AsioDeviceCore::initDriver() {
    // An empty return means success, so each failure has to produce some text, even when the
    // driver offers none.
    if (!asioObject) return "No Driver";
    const bool initOk = asioObject->init(nullptr) > 0;
    juce::String driverError;
    // A Denon driver reports success from a failed init; ask for its message anyway.
    if (!initOk || getName().containsIgnoreCase("denon dj asio")) driverError = getLastDriverError();
    if (!initOk && driverError.isEmpty()) driverError = "Driver failed to initialise";
    if (driverError.isEmpty()) {
        char buffer[512] = {};
        asioObject->getDriverName(buffer);  // some drivers expect the call
    }
    return driverError;
}

// Resets the device's state and probes the driver. On success the driver stays loaded with
// deviceIsOpen still false, since only createBuffersAndStart() makes the device open; on failure
// the driver is released.
juce::String AsioDeviceCore::openDevice(double rate, bool dsd) {
    needToReset = false;
    outputChannelNames.clear();
    inputChannelNames.clear();
    bufferSizes.clear();
    sampleRates.clear();
    deviceIsOpen = false;
    totalNumInputChans = 0;
    totalNumOutputChans = 0;
    numActiveInputChans = 0;
    numActiveOutputChans = 0;
    xruns = 0;
    currentCallback = nullptr;
    error.clear();

    if (getName().isEmpty()) return error;

    if (loadDriver()) {
        if ((error = initDriver()).isEmpty()) {
            if (asioObject->getChannels(&totalNumInputChans, &totalNumOutputChans) == ASE_OK) {
                error = prepareDriverFormat(dsd);
                if (error.isEmpty()) {
                    const size_t chansToAllocate =
                        size_t(std::max(0, int(totalNumInputChans)) + std::max(0, int(totalNumOutputChans)) + 4);
                    // Sized for all the driver's channels plus 4 spare, because
                    // createDummyBuffers() and resetBuffers() write entries without checking the
                    // size.
                    bufferInfos.assign(chansToAllocate, ASIOBufferInfo{});
                    inBuffers.assign(chansToAllocate, nullptr);
                    outBuffers.assign(chansToAllocate, nullptr);
                    inputFormat.assign(chansToAllocate, AsioSampleFormat{});
                    outputFormat.assign(chansToAllocate, AsioSampleFormat{});

                    if (refreshBufferSizes() == ASE_OK) {
                        chooseOpeningRate(rate, dsd);
                        // Asked once here: a driver that does not support outputReady is not
                        // called with it again on each period.
                        postOutput = asioObject->outputReady() == ASE_OK;

                        updateSampleRates();
                        readLatencies();
                        createDummyBuffers(preferredBufferSize);  // some drivers fail without this step at start-up
                        // Read again because latencies can depend on the buffers that have just
                        // been created.
                        readLatencies();

                        // A short start and stop, as some drivers expect.
                        asioObject->start();
                        // Buffer switches during these 80 ms find isStarted false, so callback()
                        // runs no client code.
                        juce::Thread::sleep(80);
                        asioObject->stop();
                    } else {
                        error = "Can't detect buffer sizes";
                    }
                }
            } else {
                error = "Can't detect asio channels";
            }
        }
    } else {
        error = "No such device";
    }

    if (error.isNotEmpty()) {
        disposeBuffers();
        removeCurrentDriver();
    }
    deviceIsOpen = false;
    needToReset = false;
    stopTimer();
    return error;
}

void AsioDeviceCore::disposeBuffers() {
    // The flag makes a second call harmless and limits this to buffers made by
    // createBuffersAndStart().
    if (asioObject && buffersCreated) {
        buffersCreated = false;
        asioObject->disposeBuffers();
    }
}

void AsioDeviceCore::setCallbackFunctions() noexcept { AsioCallbackTable::Functions<0>::set(callbacks, slot); }

//==============================================================================
void AsioDeviceCore::callback(int32_t index) {
    // Before isStarted is set, a period is only acknowledged to the driver. This is the state
    // during openDevice()'s short run and while createBuffersAndStart() waits for calledback.
    if (isStarted)
        processBuffer(index);
    else if (postOutput && asioObject)
        asioObject->outputReady();
    calledback = true;
}

void AsioDeviceCore::processBuffer(int32_t bufferIndex) {
    // Held for the whole period, client callback included, so that stop() and close() can wait for
    // it to end.
    const juce::ScopedLock sl(callbackLock);
    if (!isStarted) return;  // closed while this period waited for the lock

    if (bufferIndex >= 0) {
        const int samps = currentBlockSizeSamples;
        if (currentCallback != nullptr) {
            for (int i = 0; i < numActiveInputChans; ++i)
                if (inputFormat[size_t(i)].bitDepth != kUncarriedBitDepth)
                    inputFormat[size_t(i)].convertToFloat(bufferInfos[size_t(i)].buffers[bufferIndex],
                                                          inBuffers[size_t(i)], samps);
            currentCallback->audioDeviceIOCallbackWithContext(inBuffers.data(), numActiveInputChans, outBuffers.data(),
                                                              numActiveOutputChans, samps, {});
            for (int i = 0; i < numActiveOutputChans; ++i)
                if (outputFormat[size_t(i)].bitDepth != kUncarriedBitDepth)
                    outputFormat[size_t(i)].convertFromFloat(
                        outBuffers[size_t(i)], bufferInfos[size_t(numActiveInputChans + i)].buffers[bufferIndex],
                        samps);
        } else {
            // Without a client the driver would keep repeating old buffer contents, so each period
            // is filled with silence.
            for (int i = 0; i < numActiveOutputChans; ++i)
                clearDriverBuffer(outputFormat[size_t(i)],
                                  bufferInfos[size_t(numActiveInputChans + i)].buffers[bufferIndex], samps);
        }
    }
    // Signalled last, when the output half for this period has been written.
    if (postOutput) asioObject->outputReady();
}

int32_t AsioDeviceCore::asioMessagesCallback(int32_t selector, int32_t value) {
    switch (selector) {
        case kAsioSelectorSupported:
            return (value == kAsioResetRequest || value == kAsioEngineVersion || value == kAsioResyncRequest ||
                    value == kAsioLatenciesChanged || value == kAsioSupportsInputMonitor || value == kAsioOverload)
                       ? 1
                       : 0;
        case kAsioBufferSizeChange:
        case kAsioResetRequest:
        case kAsioResyncRequest:
            // These messages arrive from the driver, so nothing is reopened here: the timer does
            // it once this call has returned. Repeated requests restart the 500 ms and end in one
            // reopen.
            resetRequest();
            return 1;
        case kAsioLatenciesChanged: return 1;
        case kAsioEngineVersion: return 2;
        // Answering 0 tells the driver to use plain bufferSwitch rather than the variant with time
        // info.
        case kAsioSupportsTimeInfo:
        case kAsioSupportsTimeCode: return 0;
        case kAsioOverload: ++xruns; return 1;
        default: return 0;
    }
}

//==============================================================================
void AsioDeviceTypeCore::scanForDevices() {
    hasScanned = true;
    drivers.clear();
    deviceNames.clear();
    for (auto& d : scanAsioDrivers()) {
        if (!isOffered(d)) continue;
        // Names and drivers are added in step, so an index into deviceNames is also the index into
        // drivers; findDriver() relies on this. The name is copied before the entry is moved away.
        deviceNames.add(juce::String::fromUTF8(d.name.c_str()));
        drivers.push_back(std::move(d));
    }
}

juce::StringArray AsioDeviceTypeCore::getDeviceNames(bool) const {
    jassert(hasScanned);
    return deviceNames;
}

int AsioDeviceTypeCore::getDefaultDeviceIndex(bool) const {
    jassert(hasScanned);
    for (int i = deviceNames.size(); --i >= 0;)
        if (deviceNames[i].containsIgnoreCase("asio4all")) return i;
    // An empty list also gives 0, so this is not proof that a device exists.
    return 0;
}

int AsioDeviceTypeCore::getIndexOfDevice(juce::AudioIODevice* d, bool) const {
    jassert(hasScanned);
    // The device is matched by name; -1 means null or a name that is not in the last scan.
    return d == nullptr ? -1 : deviceNames.indexOf(d->getName());
}

const AsioDriverEntry* AsioDeviceTypeCore::findDriver(const juce::String& outputDeviceName,
                                                      const juce::String& inputDeviceName) const {
    jassert(inputDeviceName == outputDeviceName || outputDeviceName.isEmpty() || inputDeviceName.isEmpty());
    jassert(hasScanned);
    const auto deviceName = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;
    const int index = deviceNames.indexOf(deviceName);
    // The pointer refers into drivers and is valid only until the next scanForDevices().
    return index < 0 ? nullptr : &drivers[size_t(index)];
}

}  // namespace asiodevice
