#pragma once
// A simulated ASIO driver for tests and for running the applications without
// hardware: a loopback device whose input channel k returns, one buffer period
// later, what the host wrote to output channel k. It streams PCM and, after an
// I/O format request, 1-bit DSD at the DSD rates, in either DSD bit order.
//
// A program under test can have the inputs carry a signal instead: with
// LUMIVEX_SIM_INPUT_TONE=<hertz> in its environment, PCM input channel 0
// delivers a sine of that frequency and every other channel k a sine that
// starts there and rises by k hertz each second (so that no stretch of the
// stream repeats), at half of full scale (16-bit values, so that every
// sample converts exactly), continuous from the start of the stream; with LUMIVEX_SIM_INPUT_LOG=<file> as well, each
// delivered period is appended to that file as interleaved 32-bit
// little-endian samples, so that a test compares a take with what the device
// delivered.
//
// It is an in-process server like any real driver (DllGetClassObject, ...,
// class CLSID_SimAsioDriver). Tests reach its knobs through the control object
// that the same shared object exports as SimAsioGetControl: load the server
// with InprocModule (or dlopen) and look the symbol up.
#include <cstdint>

#include <platform/asio/Asio.h>
#include <platform/com/Guid.h>

namespace platform::asio_sim {

// {6C1E0D6B-3F52-4B8E-9A41-2D7C5E90B1F4}
inline constexpr com::CLSID CLSID_SimAsioDriver =
    com::makeGuid(0x6C1E0D6B, 0x3F52, 0x4B8E, 0x9A41, 0x2D7C5E90B1F4ull);

inline constexpr int kSimMaxChannels = 32;
inline constexpr int kSimMaxRates = 16;

struct SimAsioConfig {
    // What getDriverName reports and the name DllRegisterServer registers.
    char driverName[32] = "Lumivex Loopback";
    int32_t inputs = 2;
    int32_t outputs = 2;
    // Accepts the DSD I/O format; without it a DSD request is refused.
    bool supportsDsd = true;
    // When not empty, a DSD request is refused for now (ASE_InvalidMode) and
    // getErrorMessage gives this text, as a driver does whose device
    // processing keeps DSD out.
    char dsdRefusal[124] = "";
    asio::ASIOSampleType pcmSampleType = asio::ASIOSTInt32LSB;
    asio::ASIOSampleType dsdSampleType = asio::ASIOSTDSDInt8MSB1;
    // Rates canSampleRate accepts in each format (zero-terminated lists).
    double pcmRates[kSimMaxRates] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    double dsdRates[kSimMaxRates] = {2822400, 3072000, 5644800, 6144000, 11289600, 12288000};
    // The rate a freshly loaded device runs at.
    double initialRate = 44100;
    // getBufferSize answers, per format (DSD sizes in 1-bit samples).
    int32_t pcmMinSize = 64, pcmMaxSize = 8192, pcmPreferredSize = 512, pcmGranularity = -1;
    int32_t dsdMinSize = 1024, dsdMaxSize = 131072, dsdPreferredSize = 32768, dsdGranularity = -1;
    // Stepped: the clock advances only through SimAsioControl::step, on the
    // caller's thread. Otherwise a real-time thread switches buffers.
    bool stepped = false;
};

struct SimAsioStats {
    int32_t objectsCreated = 0;   // driver objects made since the last reset
    int32_t liveObjects = 0;
    int32_t dsdFormatRequests = 0;  // kAsioSetIoFormat with kASIODSDFormat
    int32_t pcmFormatRequests = 0;
    int32_t setRateCalls = 0;
    double lastSetRate = 0;
    int64_t bufferSwitches = 0;
    int32_t running = 0;
};

class SimAsioControl {
public:
    // Applies to driver objects created afterwards (and the device's rate).
    virtual void configure(const SimAsioConfig& config) = 0;
    virtual SimAsioConfig config() const = 0;
    virtual SimAsioStats stats() const = 0;
    virtual void resetStats() = 0;
    // The device's current rate and I/O format (those of the live object).
    virtual double deviceRate() const = 0;
    virtual asio::ASIOIoFormatType deviceFormat() const = 0;
    // Stepped mode: runs that many buffer periods now; false when the live
    // driver is not running (or not in stepped mode).
    virtual bool step(int periods) = 0;
    // Sends kAsioResetRequest to the host of the live driver; false without one.
    virtual bool requestReset() = 0;

protected:
    ~SimAsioControl() = default;
};

using SimAsioGetControlFn = SimAsioControl* (*)();
inline constexpr const char* kSimAsioGetControl = "SimAsioGetControl";

}  // namespace platform::asio_sim
