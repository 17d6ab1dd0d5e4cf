#pragma once
// The ASIO driver interface as the suite's hosts and drivers use it: result
// codes, sample types, records, host callbacks, selectors and IASIO itself.
// Values are the published ones, so traces and tests read as on the original
// platform. The interface's `long` is int32_t here (it is 32 bits there).
//
// A driver is an in-process server (see <platform/com/Unknown.h>); hosts ask
// its class factory for the interface whose identifier equals the driver's
// class identifier.
#include <cstdint>

#include <platform/com/Unknown.h>

namespace platform::asio {

using ASIOBool = int32_t;
inline constexpr ASIOBool ASIOFalse = 0;
inline constexpr ASIOBool ASIOTrue = 1;

using ASIOSampleRate = double;

using ASIOError = int32_t;
inline constexpr ASIOError ASE_OK = 0;
inline constexpr ASIOError ASE_SUCCESS = 0x3F4847A0;  // success of future() selectors
inline constexpr ASIOError ASE_NotPresent = -1000;
inline constexpr ASIOError ASE_HWMalfunction = -999;
inline constexpr ASIOError ASE_InvalidParameter = -998;
inline constexpr ASIOError ASE_InvalidMode = -997;
inline constexpr ASIOError ASE_SPNotAdvancing = -996;
inline constexpr ASIOError ASE_NoClock = -995;
inline constexpr ASIOError ASE_NoMemory = -994;

// Name of a result code for traces ("Unknown" for any other value).
const char* asioErrorName(ASIOError e) noexcept;

using ASIOSampleType = int32_t;
inline constexpr ASIOSampleType ASIOSTInt16MSB = 0;
inline constexpr ASIOSampleType ASIOSTInt24MSB = 1;
inline constexpr ASIOSampleType ASIOSTInt32MSB = 2;
inline constexpr ASIOSampleType ASIOSTFloat32MSB = 3;
inline constexpr ASIOSampleType ASIOSTFloat64MSB = 4;
inline constexpr ASIOSampleType ASIOSTInt32MSB16 = 8;
inline constexpr ASIOSampleType ASIOSTInt32MSB18 = 9;
inline constexpr ASIOSampleType ASIOSTInt32MSB20 = 10;
inline constexpr ASIOSampleType ASIOSTInt32MSB24 = 11;
inline constexpr ASIOSampleType ASIOSTInt16LSB = 16;
inline constexpr ASIOSampleType ASIOSTInt24LSB = 17;
inline constexpr ASIOSampleType ASIOSTInt32LSB = 18;
inline constexpr ASIOSampleType ASIOSTFloat32LSB = 19;
inline constexpr ASIOSampleType ASIOSTFloat64LSB = 20;
inline constexpr ASIOSampleType ASIOSTInt32LSB16 = 24;
inline constexpr ASIOSampleType ASIOSTInt32LSB18 = 25;
inline constexpr ASIOSampleType ASIOSTInt32LSB20 = 26;
inline constexpr ASIOSampleType ASIOSTInt32LSB24 = 27;
// 1-bit DSD, eight samples per byte.
inline constexpr ASIOSampleType ASIOSTDSDInt8LSB1 = 32;  // first sample in the least significant bit
inline constexpr ASIOSampleType ASIOSTDSDInt8MSB1 = 33;  // first sample in the most significant bit
inline constexpr ASIOSampleType ASIOSTDSDInt8NER8 = 40;  // one sample per byte

// 64-bit counts passed as two 32-bit halves, high first.
struct ASIOSamples {
    uint32_t hi = 0;
    uint32_t lo = 0;
};
struct ASIOTimeStamp {
    uint32_t hi = 0;
    uint32_t lo = 0;
};
inline uint64_t asioToUint64(uint32_t hi, uint32_t lo) { return uint64_t(hi) << 32 | lo; }

struct ASIOClockSource {
    int32_t index = 0;
    int32_t associatedChannel = 0;
    int32_t associatedGroup = 0;
    ASIOBool isCurrentSource = ASIOFalse;
    char name[32] = {};
};

struct ASIOChannelInfo {
    int32_t channel = 0;  // in
    ASIOBool isInput = ASIOFalse;  // in
    ASIOBool isActive = ASIOFalse;
    int32_t channelGroup = 0;
    ASIOSampleType type = 0;
    char name[32] = {};
};

struct ASIOBufferInfo {
    ASIOBool isInput = ASIOFalse;  // in
    int32_t channelNum = 0;  // in
    void* buffers[2] = {};  // out: the two halves of the double buffer
};

// Flags of ASIOTimeInfo.
inline constexpr uint32_t kSystemTimeValid = 1;
inline constexpr uint32_t kSamplePositionValid = 2;
inline constexpr uint32_t kSampleRateValid = 4;
inline constexpr uint32_t kSpeedValid = 8;
inline constexpr uint32_t kSampleRateChanged = 0x10;
inline constexpr uint32_t kClockSourceChanged = 0x20;

struct ASIOTimeInfo {
    double speed = 0;
    ASIOTimeStamp systemTime;  // nanoseconds
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate = 0;
    uint32_t flags = 0;
    char reserved[12] = {};
};

// Flags of ASIOTimeCode.
inline constexpr uint32_t kTcValid = 1;
inline constexpr uint32_t kTcRunning = 2;
inline constexpr uint32_t kTcReverse = 4;
inline constexpr uint32_t kTcOnspeed = 8;
inline constexpr uint32_t kTcStill = 0x10;
inline constexpr uint32_t kTcSpeedValid = 0x100;

struct ASIOTimeCode {
    double speed = 0;
    ASIOSamples timeCodeSamples;
    uint32_t flags = 0;
    char future[64] = {};
};

struct ASIOTime {
    int32_t reserved[4] = {};
    ASIOTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

// The host's callbacks, handed to createBuffers. They carry no context
// pointer: a host that serves several drivers tells them apart by giving each
// its own set of functions.
struct ASIOCallbacks {
    void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess) = nullptr;
    void (*sampleRateDidChange)(ASIOSampleRate sRate) = nullptr;
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt) = nullptr;
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex, ASIOBool directProcess) = nullptr;
};

// Selectors of the host's asioMessage.
inline constexpr int32_t kAsioSelectorSupported = 1;
inline constexpr int32_t kAsioEngineVersion = 2;
inline constexpr int32_t kAsioResetRequest = 3;
inline constexpr int32_t kAsioBufferSizeChange = 4;
inline constexpr int32_t kAsioResyncRequest = 5;
inline constexpr int32_t kAsioLatenciesChanged = 6;
inline constexpr int32_t kAsioSupportsTimeInfo = 7;
inline constexpr int32_t kAsioSupportsTimeCode = 8;
inline constexpr int32_t kAsioMMCCommand = 9;
inline constexpr int32_t kAsioSupportsInputMonitor = 10;
inline constexpr int32_t kAsioSupportsInputGain = 11;
inline constexpr int32_t kAsioSupportsInputMeter = 12;
inline constexpr int32_t kAsioSupportsOutputGain = 13;
inline constexpr int32_t kAsioSupportsOutputMeter = 14;
inline constexpr int32_t kAsioOverload = 15;

// Selectors of the driver's future().
inline constexpr int32_t kAsioEnableTimeCodeRead = 1;
inline constexpr int32_t kAsioDisableTimeCodeRead = 2;
inline constexpr int32_t kAsioSetInputMonitor = 3;
inline constexpr int32_t kAsioTransport = 4;
inline constexpr int32_t kAsioSetInputGain = 5;
inline constexpr int32_t kAsioGetInputMeter = 6;
inline constexpr int32_t kAsioSetOutputGain = 7;
inline constexpr int32_t kAsioGetOutputMeter = 8;
inline constexpr int32_t kAsioCanInputMonitor = 9;
inline constexpr int32_t kAsioCanTimeInfo = 10;
inline constexpr int32_t kAsioCanTimeCode = 11;
inline constexpr int32_t kAsioCanTransport = 12;
inline constexpr int32_t kAsioCanInputGain = 13;
inline constexpr int32_t kAsioCanInputMeter = 14;
inline constexpr int32_t kAsioCanOutputGain = 15;
inline constexpr int32_t kAsioCanOutputMeter = 16;
inline constexpr int32_t kAsioOptionalOne = 17;
inline constexpr int32_t kAsioSetIoFormat = 0x23111961;
inline constexpr int32_t kAsioGetIoFormat = 0x23111983;
inline constexpr int32_t kAsioCanDoIoFormat = 0x23112004;
inline constexpr int32_t kAsioCanReportOverload = 0x24042012;

// The record of the I/O format selectors: a format type and 508 reserved bytes.
using ASIOIoFormatType = int32_t;
inline constexpr ASIOIoFormatType kASIOFormatInvalid = -1;
inline constexpr ASIOIoFormatType kASIOPCMFormat = 0;
inline constexpr ASIOIoFormatType kASIODSDFormat = 1;

struct ASIOIoFormat {
    ASIOIoFormatType FormatType = kASIOPCMFormat;
    char future[512 - sizeof(ASIOIoFormatType)] = {};
};
static_assert(sizeof(ASIOIoFormat) == 512);

// The driver interface, in slot order after IUnknown's three.
class IASIO : public com::IUnknown {
public:
    virtual ASIOBool init(void* sysHandle) = 0;
    virtual void getDriverName(char* name) = 0;  // at most 32 bytes with the terminator
    virtual int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char* string) = 0;  // at most 124 bytes with the terminator
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) = 0;
    virtual ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) = 0;
    virtual ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) = 0;
    virtual ASIOError setClockSource(int32_t reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                    ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(int32_t selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    ~IASIO() = default;
};

}  // namespace platform::asio
