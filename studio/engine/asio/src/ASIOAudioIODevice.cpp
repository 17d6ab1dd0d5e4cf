#include <studio/engine/asio/ASIOAudioIODevice.h>

#include <platform/asio/AsioDsd.h>

namespace Nerix {

using namespace platform::asio;

namespace {

const juce::String kVarnUsbDriver = "VARN USB Audio Device Driver";
const juce::String kVarn2chDriver = "VARN 2ch 1zar Audio Device";
const juce::String kVarnExDriver = "VARN Ex ASIO Driver";

// Every rate the device may offer, in the order the driver is asked.
constexpr double kCandidateRates[] = {44100,   48000,   88200,   96000,    176400,   192000,   352800,
                                      384000,  2822400, 3072000, 5644800, 6144000,  11289600, 12288000};

constexpr int kMinDsdBufferSize = 512, kMaxDsdBufferSize = 1048576;
constexpr int kMinPcmBufferSize = 8, kMaxPcmBufferSize = 16384;

}  // namespace

ASIOAudioIODevice::ASIOAudioIODevice(ASIOAudioIODeviceType* ownerType, const juce::String& devName,
                                     const AsioDriverEntry& driver, int slotNumber)
    : AsioDeviceCore(ownerType, devName, driver, slotNumber) {
    // Probe at once, in DSD: drivers of the suite's own devices get their
    // DSD rates as presets; another maker's driver keeps whatever DSD rates it
    // accepted offered later in PCM mode. Errors of the probe are not kept.
    if (devName == kVarnUsbDriver || devName == kVarn2chDriver) {
        presetRates = {2822400.0, 5644800.0};
        openDevice(2822400.0, true);
    } else if (devName == kVarnExDriver) {
        presetRates = {2822400.0, 3072000.0, 5644800.0, 6144000.0, 11289600.0, 12288000.0};
        openDevice(2822400.0, true);
    } else if (!devName.contains("ASIO Chord")) {
        openDevice(0.0, true);
        for (auto r : sampleRates) presetRates.addIfNotAlreadyThere(r);
    }
    // A probe the driver refused (DSD not available for now) still offers the
    // presets: the device manager then asks for a DSD rate, and the opening
    // gives the driver's reason instead of running at a PCM rate.
    for (auto r : presetRates) sampleRates.addIfNotAlreadyThere(r);
    sampleRates.sort();
    error.clear();
}

void ASIOAudioIODevice::updateSampleRates() {
    collectSampleRates(kCandidateRates);
    for (auto r : presetRates) sampleRates.addIfNotAlreadyThere(r);
    sampleRates.sort();
}

juce::String ASIOAudioIODevice::prepareDriverFormat(bool dsd) {
    if (dsd) {
        // A driver that does not know the request shows whether it streams
        // DSD in the rates it accepts afterwards; one that refuses DSD for
        // now (ASE_InvalidMode) says why, and the opening ends there.
        if (requestIoFormat(*asioObject, kASIODSDFormat) == ASE_InvalidMode) return refusal(2822400.0);
        driverInDsd = true;
        asioObject->getChannels(&totalNumInputChans, &totalNumOutputChans);
    }
    return {};
}

juce::String ASIOAudioIODevice::refusal(double rate) const {
    const juce::String reason = getLastDriverError().trim();
    if (reason.isNotEmpty()) return reason;
    return "The driver refused the rate " + juce::String(int64_t(rate)) + " Hz.";
}

void ASIOAudioIODevice::chooseOpeningRate(double rate, bool dsd) {
    double currentRate = readDriverSampleRate();
    if (rate > 0) {
        asioObject->setSampleRate(rate);
        currentRate = readDriverSampleRate();
    } else if (!dsd && isDsdRate(currentRate)) {
        asioObject->setSampleRate(44100.0);
        currentRate = readDriverSampleRate();
    }
    currentSampleRate = currentRate;
}

void ASIOAudioIODevice::beforeResetReopen() {
    // A driver in DSD is created again, so that reopening asks for DSD anew.
    if (driverInDsd) removeCurrentDriver();
}

juce::String ASIOAudioIODevice::open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                     double sr, int bufferSizeSamples) {
    if (isOpen()) close();

    const bool dsd = isDsdRate(sr);
    if (dsd ? (bufferSizeSamples < kMinDsdBufferSize || bufferSizeSamples > kMaxDsdBufferSize)
            : (bufferSizeSamples < kMinPcmBufferSize || bufferSizeSamples > kMaxPcmBufferSize))
        shouldUsePreferredSize = true;

    // A driver is switched between PCM and DSD by creating it afresh. The mode
    // is the driver's format, not the rate it last ran at: a driver probed in
    // DSD may still report a PCM rate, and opening it for PCM must not leave
    // it streaming DSD.
    if (!asioObject || driverInDsd != dsd) {
        auto openingError = openDevice(sr, dsd);
        if (!asioObject) return openingError;
    } else if (getName() == "ASIO MADIface USB") {
        auto openingError = openDevice(0.0, dsd);
        if (!asioObject) return openingError;
    } else {
        reloadChannelNames();
    }

    isStarted = false;
    asioObject->getChannels(&totalNumInputChans, &totalNumOutputChans);
    // A driver's buffer size may follow its rate: the rate asked for is set
    // before the sizes are read, or the buffers would be made in the size of
    // the rate it ran at before, which the driver may refuse to start.
    if (sr > 0 && readDriverSampleRate() != sr && asioObject->canSampleRate(sr) == ASE_OK)
        asioObject->setSampleRate(sr);
    currentBlockSizeSamples = bufferSizeSamples = readBufferSizes(bufferSizeSamples);
    currentSampleRate = sr;
    currentChansOut.clear();
    currentChansIn.clear();
    updateSampleRates();

    double sampleRate = sr;
    if (sr == 0 || !(sampleRates.isEmpty() || sampleRates.contains(sr)))
        sampleRate = sampleRates.isEmpty() ? 0.0 : sampleRates[0];
    if (sampleRate == 0) sampleRate = dsd ? 2822400.0 : 44100.0;

    updateClockSources();
    currentSampleRate = readDriverSampleRate();
    error.clear();
    // Buffers at a rate the driver kept in place of the one asked for would
    // stream another format than the caller's: a refused switch ends the
    // opening with the driver's reason.
    if (setSampleRate(sampleRate) != ASE_OK && readDriverSampleRate() != sampleRate) {
        error = refusal(sampleRate);
        removeCurrentDriver();
        return error;
    }

    return createBuffersAndStart(inputChannels, outputChannels, isDsdRate(readDriverSampleRate()) ? 1 : 16);
}

juce::AudioIODevice* ASIOAudioIODeviceType::createDevice(const juce::String& outputDeviceName,
                                                         const juce::String& inputDeviceName) {
    const auto* driver = findDriver(outputDeviceName, inputDeviceName);
    if (driver == nullptr) return nullptr;
    const int slot = asiodevice::AsioDeviceCore::findFreeSlot();
    if (slot < 0) return nullptr;  // every slot is in use
    const auto name = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;
    return new ASIOAudioIODevice(this, name, *driver, slot);
}

}  // namespace Nerix
