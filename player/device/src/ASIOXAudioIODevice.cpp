/*
 * Plays through an ASIO driver in PCM or DSD. The constructor matches the driver against a shared
 * table by class id and name, and the result decides nearly every branch below. For a listed
 * driver, open() derives the mode from the requested rate, puts the driver in that format, and
 * only then reads channels, buffer sizes and rates, which may depend on it. An unlisted driver
 * goes through openUnlisted() and is offered PCM rates only. The table must be set before a device
 * is constructed, since a device looks it up just once.
 */
#include <player/device/ASIOXAudioIODevice.h>

#include <platform/asio/AsioDsd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace Lumivex {

using namespace platform::asio;

namespace {

// Plain texts: nothing is left to destroy at exit while a device thread reads them.
constexpr const char* kUsbAudioDriver = "VARN USB Audio Device Driver";
constexpr const char* kTwoChannelDriver = "VARN 2ch 1zar Audio Device";

// The rates a listed driver is asked for, in this order; the first eight are
// the candidates of any other driver.
constexpr double kCandidateRates[] = {44100,  48000,  88200,  96000,   176400,  192000,
                                      352800, 384000, 2822400, 5644800, 11289600};
// Cuts the list after 384000, so the three rates from 2822400 up are never tried on an unlisted
// driver.
constexpr size_t kPcmCandidates = 8;

// Guards dsdDriverTable, which may be replaced while a device is being constructed on another
// thread.
std::mutex tableLock;
std::vector<AsioDsdDriverEntry> dsdDriverTable;

// Counts constructed devices, so that createDevice can hold them to kMaxDevices.
std::atomic<int> liveDeviceCount{0};

// Exact comparison is enough because whole-number rates have exact doubles; a driver reporting
// 44099.9 does not match.
bool isCandidateRate(double rate) {
    for (double r : kCandidateRates)
        if (r == rate) return true;
    return false;
}

}  // namespace

// Replaces the whole table. Devices that already exist keep the answer they looked up earlier.
void setAsioDsdDriverTable(std::vector<AsioDsdDriverEntry> rows) {
    std::lock_guard guard(tableLock);
    dsdDriverTable = std::move(rows);
}

// Several rows share one class id, so the name is needed to tell them apart. A true flag makes
// updateSampleRates list all eleven candidates without asking the driver.
std::vector<AsioDsdDriverEntry> makerAsioDsdDriverTable() {
    return {{CLSID_UsbAudioDeviceDriver, "VARN QR-44U ASIO Driver", false},
            {CLSID_UsbAudioDeviceDriver, "VARN HBDAC-A ASIO Driver", true},
            {CLSID_UsbAudioDeviceDriver, "VARN HBDAC-S ASIO Driver", true},
            {CLSID_UsbAudioDeviceDriver, "VARN USB Audio Device Driver", false},
            {CLSID_TwoChannelAsioDriver, "VARN 2ch 1zar Audio Device", false},
            {CLSID_ExAsioDriver, "VARN Ex ASIO Driver", false}};
}

ASIOXAudioIODevice::ASIOXAudioIODevice(ASIOXAudioIODeviceType* ownerType, const juce::String& devName,
                                       const AsioDriverEntry& driver, int slotNumber)
    : AsioDeviceCore(ownerType, devName, driver, slotNumber) {
    ++liveDeviceCount;
    // Must come before openDevice: the format, rate and buffer overrides of this class all branch
    // on driverOnDsdList.
    findDsdDriverEntry(driver);
    openDevice(0.0, dsdMode);
}

void ASIOXAudioIODevice::findDsdDriverEntry(const AsioDriverEntry& driver) {
    std::lock_guard guard(tableLock);
    if (dsdDriverTable.empty()) return;  // every driver streams DSD while nothing is listed
    driverOnDsdList = false;
    for (const auto& row : dsdDriverTable) {
        // Both class id and name have to match, and the first matching row wins.
        if (row.clsid != driver.clsid || getName() != juce::String::fromUTF8(row.name.c_str())) continue;
        driverOnDsdList = true;
        acceptEveryRate = row.acceptEveryRate;
        break;
    }
}

ASIOXAudioIODevice::~ASIOXAudioIODevice() {
    // Closed here, not only in the base: the driver's thread may be inside a
    // buffer switch on this object, which must be whole until that thread ends.
    close();
    --liveDeviceCount;
}

int ASIOXAudioIODevice::liveDevices() { return liveDeviceCount.load(); }

// driverInDsd becomes true only when a DSD request succeeds; a refused one, or any PCM request,
// clears it.
ASIOError ASIOXAudioIODevice::setIoFormat(bool dsd) {
    const auto answer = requestIoFormat(*asioObject, dsd ? kASIODSDFormat : kASIOPCMFormat);
    driverInDsd = dsd && answer == ASE_SUCCESS;
    return answer;
}

// An empty string means success. Only a refused DSD request is an error; the answer to a PCM
// request is not checked.
juce::String ASIOXAudioIODevice::prepareDriverFormat(bool dsd) {
    if (!driverOnDsdList) return {};
    if (dsd) {
        if (setIoFormat(true) != ASE_SUCCESS) return "DSD not supported";
    } else {
        setIoFormat(false);
    }
    // Read again after the switch, because a driver may offer different channel counts in each
    // format.
    asioObject->getChannels(&totalNumInputChans, &totalNumOutputChans);
    return {};
}

// Ignores the requested rate and keeps the driver's current one if it is usable. At 352800, a
// listed driver is left alone, while an unlisted one is above the 192001 limit and is set to
// 44100. The rate is then read back, so currentSampleRate holds what the driver reports rather
// than what was asked.
void ASIOXAudioIODevice::chooseOpeningRate(double, bool dsd) {
    double current = readDriverSampleRate();
    if (driverOnDsdList ? !isCandidateRate(current) : (current == 0 || current > 192001)) {
        asioObject->setSampleRate(driverOnDsdList && dsd ? 352800.0 : 44100.0);
        current = readDriverSampleRate();
    }
    currentSampleRate = current;
}

void ASIOXAudioIODevice::updateSampleRates() {
    if (!driverOnDsdList) {
        collectSampleRates(std::span(kCandidateRates, kPcmCandidates));
        return;
    }
    sampleRates.clear();
    // This driver gets a fixed list and is not probed.
    if (getName() == kUsbAudioDriver) {
        sampleRates = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 2822400.0, 5644800.0};
        return;
    }
    for (double rate : kCandidateRates) {
        if (acceptEveryRate) {
            sampleRates.add(rate);
            continue;
        }
        if (!asioObject) continue;
        const bool dsdRate = isDsdRate(rate);
        if (dsdRate != dsdMode) {
            // Asked in the format the rate belongs to, then back.
            const bool switched = requestIoFormat(*asioObject, dsdRate ? kASIODSDFormat : kASIOPCMFormat) == ASE_SUCCESS;
            if (switched && asioObject->canSampleRate(rate) == ASE_OK) sampleRates.add(rate);
            requestIoFormat(*asioObject, dsdMode ? kASIODSDFormat : kASIOPCMFormat);
        } else if (asioObject->canSampleRate(rate) == ASE_OK) {
            sampleRates.add(rate);
        }
    }
    // Dropped for this driver even if it accepted the rate when asked.
    if (getName() == kTwoChannelDriver) sampleRates.removeFirstMatchingValue(352800.0);
    // When no candidate was accepted, the driver's current rate becomes the only entry, giving
    // open() something to choose. If that cannot be read either, the list stays empty and open()
    // ends at 44100.
    if (sampleRates.isEmpty()) {
        double current = 0;
        if (asioObject && asioObject->getSampleRate(&current) == ASE_OK && current > 0) sampleRates.add(current);
    }
}

// For a listed driver with negative granularity, adds the powers of two within the limits: 64 to
// 1024 gives 64, 128, 256, 512 and 1024.
void ASIOXAudioIODevice::addBufferSizes(int32_t minSize, int32_t maxSize, int32_t preferredSize,
                                        int32_t granularity) {
    if (!driverOnDsdList) {
        AsioDeviceCore::addBufferSizes(minSize, maxSize, preferredSize, granularity);
        return;
    }
    // A driver with a granularity offers its preferred size only.
    if (granularity < 0)
        for (int i = 0; i < 18; ++i)
            if (const int s = 1 << i; s >= minSize && s <= maxSize) bufferSizes.add(s);
    // Goes to the front unless already present, so a preferred 300 would precede 64.
    if (preferredSize > 0 && !bufferSizes.contains(preferredSize)) bufferSizes.insert(0, preferredSize);
}

// In DSD mode on a listed driver only the two one-bit sample types are carried; others are marked
// with kUncarriedBitDepth.
AsioSampleFormat ASIOXAudioIODevice::channelFormat(ASIOSampleType type) const {
    if (!driverOnDsdList || !dsdMode) return AsioSampleFormat(type);
    if (type == ASIOSTDSDInt8LSB1 || type == ASIOSTDSDInt8MSB1) return AsioSampleFormat(type);
    AsioSampleFormat uncarried;
    uncarried.bitDepth = kUncarriedBitDepth;
    return uncarried;
}

// DSD packs eight one-bit samples into a byte, so 65536 samples fill 8192 bytes.
void ASIOXAudioIODevice::clearDriverBuffer(const AsioSampleFormat& format, void* buffer, int samples) const {
    if (buffer == nullptr) return;
    if (driverOnDsdList && dsdMode)
        std::memset(buffer, platform::kDsdIdleByte, size_t(samples) / 8);
    else
        format.clear(buffer, samples);
}

int ASIOXAudioIODevice::fallbackBufferSize() const { return driverOnDsdList && dsdMode ? 65536 : 1024; }

juce::String ASIOXAudioIODevice::open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                      double sr, int bufferSizeSamples) {
    if (isOpen()) close();
    // Set before anything else, since the format, rate and buffer steps below all read it.
    dsdMode = isDsdRate(sr);
    if (!driverOnDsdList) return openUnlisted(inputChannels, outputChannels, sr, bufferSizeSamples);

    // A driver that asked for a reset is loaded afresh, in the format asked for.
    if (needToReset) removeCurrentDriver();
    if (asioObject) {
        // Without buffers, so that the driver takes the format at once.
        asioObject->disposeBuffers();
        // A driver that refuses the format is loaded afresh, which tells why.
        if (setIoFormat(dsdMode) != ASE_SUCCESS) removeCurrentDriver();
    }
    // Reached when no driver was loaded or when one was removed just above. Here any error text
    // ends the opening, even if a driver object exists.
    if (!asioObject) {
        auto openingError = openDevice(0.0, dsdMode);
        if (!asioObject || openingError.isNotEmpty()) return openingError;
        asioObject->disposeBuffers();
    }

    isStarted = false;
    asioObject->getChannels(&totalNumInputChans, &totalNumOutputChans);
    if (bufferSizeSamples < 1) shouldUsePreferredSize = true;
    currentBlockSizeSamples = bufferSizeSamples = readBufferSizes(bufferSizeSamples);
    currentChansOut.clear();
    currentChansIn.clear();
    updateSampleRates();

    // Rounded because the list is searched for an exact match. A rate of 0 means the driver's
    // current one, and a rate not listed falls back to the first entry, so 50000 typically becomes
    // 44100.
    double rate = std::round(sr);
    if (rate == 0) rate = readDriverSampleRate();
    if (rate <= 0 || (!sampleRates.isEmpty() && !sampleRates.contains(rate)))
        rate = sampleRates.isEmpty() ? 0.0 : sampleRates[0];
    if (rate <= 0) rate = 44100.0;

    updateClockSources();
    currentSampleRate = readDriverSampleRate();
    error.clear();
    if (setSampleRate(rate) != ASE_OK) {
        // The text is assigned to error after close(), so closing cannot wipe it.
        const auto failure = "Can't set sample rate: " + juce::String(int64_t(rate));
        close();
        return error = failure;
    }
    int32_t lo = 0, hi = 0, preferred = 0, granularity = 0;
    // Asked again because the limits may change with the rate just set. On success the driver's
    // preferred size replaces the one requested.
    if (asioObject->getBufferSize(&lo, &hi, &preferred, &granularity) == ASE_OK) {
        refreshBufferSizes();
        currentBlockSizeSamples = int(preferredBufferSize);
    }
    return createBuffersAndStart(inputChannels, outputChannels, dsdMode ? 1 : 16);
}

// The PCM-only path: no format request is made and the rate is not rounded.
juce::String ASIOXAudioIODevice::openUnlisted(const juce::BigInteger& inputChannels,
                                              const juce::BigInteger& outputChannels, double sr,
                                              int bufferSizeSamples) {
    if (!asioObject) {
        auto openingError = openDevice(0.0, false);
        if (!asioObject) return openingError;
    }
    isStarted = false;
    asioObject->getChannels(&totalNumInputChans, &totalNumOutputChans);
    currentBlockSizeSamples = bufferSizeSamples = readBufferSizes(bufferSizeSamples);
    currentChansOut.clear();
    currentChansIn.clear();
    updateSampleRates();

    double rate = sr;
    // Unlike the listed path, a rate of 0 selects the first listed rate, not the driver's current
    // one.
    if (rate == 0 || (!sampleRates.isEmpty() && !sampleRates.contains(rate)))
        rate = sampleRates.isEmpty() ? 0.0 : sampleRates[0];
    if (rate == 0) rate = 44100.0;

    updateClockSources();
    currentSampleRate = readDriverSampleRate();
    error.clear();
    setSampleRate(rate);
    return createBuffersAndStart(inputChannels, outputChannels, 16);
}

bool ASIOXAudioIODeviceType::isOffered(const AsioDriverEntry& driver) const {
    return driver.name != "ASIO Digidesign Driver";
}

// Returns null when no driver matches, kMaxDevices are alive or no slot is free. The caller owns
// the returned device.
juce::AudioIODevice* ASIOXAudioIODeviceType::createDevice(const juce::String& outputDeviceName,
                                                          const juce::String& inputDeviceName) {
    const auto* driver = findDriver(outputDeviceName, inputDeviceName);
    if (driver == nullptr || ASIOXAudioIODevice::liveDevices() >= ASIOXAudioIODevice::kMaxDevices) return nullptr;
    const int slot = asiodevice::AsioDeviceCore::findFreeSlot();
    if (slot < 0) return nullptr;
    // The output name is preferred; the input name serves when it is empty. It also becomes the
    // name compared with the table rows.
    const auto name = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;
    return new ASIOXAudioIODevice(this, name, *driver, slot);
}

}  // namespace Lumivex
