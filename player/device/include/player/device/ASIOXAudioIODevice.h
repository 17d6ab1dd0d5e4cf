#pragma once
// The main application's ASIO device type: the suite's ASIO device core with
// native DSD for the drivers of a DSD driver table. A listed driver is
// switched between PCM and DSD by an I/O format request on each open (the
// same driver object serves both); its rates come from the candidate list,
// asked in the format they belong to. In DSD mode the audio callback
// receives, per channel, n/8 raw DSD bytes (first sample in the most
// significant bit) at the start of each float buffer. Drivers not on the
// table are run as JUCE runs ASIO drivers, in PCM only.
#include <shared/asiodevice/AsioDeviceCore.h>

#include <platform/com/Guid.h>

#include <string>
#include <vector>

namespace Lumivex {

struct AsioDsdDriverEntry {
    platform::com::CLSID clsid;
    std::string name;  // compared case-sensitively with the device name
    bool acceptEveryRate = false;
};

inline constexpr platform::com::CLSID CLSID_UsbAudioDeviceDriver =
    platform::com::makeGuid(0xBAA5BAF9, 0x5C70, 0x4E4D, 0xBD9A, 0xB387ACB1BDAAull);
inline constexpr platform::com::CLSID CLSID_TwoChannelAsioDriver =
    platform::com::makeGuid(0xA18FFAB3, 0x0AB2, 0x40EF, 0x9686, 0x94271FDA1DB3ull);
inline constexpr platform::com::CLSID CLSID_ExAsioDriver =
    platform::com::makeGuid(0x815B0133, 0x3A2C, 0x49B5, 0xABFA, 0xF6A97C307BD5ull);

// The process-wide table devices are matched against when they are created.
// Empty at start, when every driver counts as listed.
void setAsioDsdDriverTable(std::vector<AsioDsdDriverEntry> rows);
// The maker's drivers, the table the audio device manager installs.
std::vector<AsioDsdDriverEntry> makerAsioDsdDriverTable();

class ASIOXAudioIODeviceType;

class ASIOXAudioIODevice final : public asiodevice::AsioDeviceCore {
public:
    // The module serves at most this many devices at a time.
    static constexpr int kMaxDevices = 3;

    ASIOXAudioIODevice(ASIOXAudioIODeviceType* owner, const juce::String& name,
                       const platform::asio::AsioDriverEntry& driver, int slot);
    ~ASIOXAudioIODevice() override;

    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                      double sampleRate, int bufferSizeSamples) override;

    // The driver matched a table row (or the table was empty) at construction.
    bool isOnDsdList() const { return driverOnDsdList; }
    bool isDsdMode() const { return dsdMode; }

    static int liveDevices();

private:
    void updateSampleRates() override;
    juce::String prepareDriverFormat(bool dsd) override;
    void chooseOpeningRate(double rate, bool dsd) override;
    void addBufferSizes(int32_t minSize, int32_t maxSize, int32_t preferredSize, int32_t granularity) override;
    platform::asio::AsioSampleFormat channelFormat(platform::asio::ASIOSampleType type) const override;
    void clearDriverBuffer(const platform::asio::AsioSampleFormat& format, void* buffer, int samples) const override;
    int fallbackBufferSize() const override;

    juce::String openUnlisted(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                              double sampleRate, int bufferSizeSamples);
    // Switches the driver to DSD or PCM (kAsioSetIoFormat); the driver's answer.
    platform::asio::ASIOError setIoFormat(bool dsd);
    // Whether the driver is on the DSD driver table, and with which rate rule.
    void findDsdDriverEntry(const platform::asio::AsioDriverEntry& driver);

    // Per device, decided at construction (the list) and by each open (the
    // mode); written only while the driver's callbacks are stopped.
    bool driverOnDsdList = true;
    bool acceptEveryRate = false;
    bool dsdMode = false;
};

class ASIOXAudioIODeviceType final : public asiodevice::AsioDeviceTypeCore {
public:
    // Null for a name not in the list or when kMaxDevices devices exist.
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

private:
    bool isOffered(const platform::asio::AsioDriverEntry& driver) const override;
};

}  // namespace Lumivex
