/*
 * Fixes the numbers and byte layouts that a sender and the simulated machine must agree on. A
 * request is a control code made by deviceCode, sent to one of the interfaces, with a packed
 * record or a plain value as its data. For streaming, the benchmark sends acquire, set rate, open
 * and start in that order. Since the values cross a process boundary, a change here needs both
 * sides rebuilt together.
 */
#pragma once
// The control codes of a multi-channel device's "\asio" interface and of its
// processor interfaces "\oaproc" and "\iaproc", with their wire records. One
// header for the kernel side (the simulated machine) and every sender.
// All values are little-endian.
#include <platform/win32/Types.h>

#include <cstdint>

namespace platform::devsim {

// Only the function number varies between codes. In the standard Windows layout it is shifted left
// by two bits, so 0x800 becomes 0x222000 and 0x801 becomes 0x222004.
constexpr win32::DWORD deviceCode(win32::DWORD function) {
    return win32::ctlCode(win32::FILE_DEVICE_UNKNOWN, function, win32::METHOD_BUFFERED, win32::FILE_ANY_ACCESS);
}

// "\asio"
inline constexpr win32::DWORD IOCTL_ASIO_GET_RATE_RANGE = deviceCode(0x800);
inline constexpr win32::DWORD IOCTL_ASIO_GET_RATE_INFO = deviceCode(0x801);
// Answers with the rate as a 32-bit number, the same four bytes that IOCTL_ASIO_SET_SAMPLE_RATE
// takes.
inline constexpr win32::DWORD IOCTL_ASIO_GET_SAMPLE_RATE = deviceCode(0x802);
inline constexpr win32::DWORD IOCTL_ASIO_SET_SAMPLE_RATE = deviceCode(0x803);
inline constexpr win32::DWORD IOCTL_ASIO_GET_DSD_SUPPORT = deviceCode(0x804);
inline constexpr win32::DWORD IOCTL_ASIO_GET_DEVICE_NAME = deviceCode(0x805);
inline constexpr win32::DWORD IOCTL_ASIO_GET_INFO_WORD = deviceCode(0x806);
inline constexpr win32::DWORD IOCTL_ASIO_ACQUIRE = deviceCode(0x810);
// Takes a StreamOpenRecord as its input.
inline constexpr win32::DWORD IOCTL_ASIO_OPEN_STREAM = deviceCode(0x811);
inline constexpr win32::DWORD IOCTL_ASIO_START_STREAM = deviceCode(0x812);
inline constexpr win32::DWORD IOCTL_ASIO_STOP_STREAM = deviceCode(0x813);
inline constexpr win32::DWORD IOCTL_ASIO_CLOSE_STREAM = deviceCode(0x814);
inline constexpr win32::DWORD IOCTL_ASIO_RELEASE = deviceCode(0x815);
inline constexpr win32::DWORD IOCTL_ASIO_GET_LATENCY_FACTOR = deviceCode(0x816);
inline constexpr win32::DWORD IOCTL_ASIO_CHECK_DEVICE = deviceCode(0x817);
inline constexpr win32::DWORD IOCTL_ASIO_GET_FAULT = deviceCode(0x818);
inline constexpr win32::DWORD IOCTL_ASIO_PREPARE_STREAM = deviceCode(0x819);
inline constexpr win32::DWORD IOCTL_ASIO_GET_SYNC_VALUE = deviceCode(0x81A);
inline constexpr win32::DWORD IOCTL_ASIO_SET_SYNC_VALUE = deviceCode(0x81B);
inline constexpr win32::DWORD IOCTL_ASIO_GET_PROCESSING_STATE = deviceCode(0x820);
inline constexpr win32::DWORD IOCTL_ASIO_PROCESSING_ON = deviceCode(0x821);
inline constexpr win32::DWORD IOCTL_ASIO_PROCESSING_OFF = deviceCode(0x822);
inline constexpr win32::DWORD IOCTL_ASIO_GET_OUTPUT_PARAMETER = deviceCode(0x823);
inline constexpr win32::DWORD IOCTL_ASIO_SET_OUTPUT_PARAMETER = deviceCode(0x824);
inline constexpr win32::DWORD IOCTL_ASIO_GET_INPUT_PARAMETER = deviceCode(0x825);
inline constexpr win32::DWORD IOCTL_ASIO_SET_INPUT_PARAMETER = deviceCode(0x826);

// "\oaproc" and "\iaproc" (the same numbers, other meanings)
inline constexpr win32::DWORD IOCTL_PROC_REGISTER_EVENT = deviceCode(0x800);
inline constexpr win32::DWORD IOCTL_PROC_UNREGISTER_EVENT = deviceCode(0x801);
// Equal to IOCTL_ASIO_GET_SAMPLE_RATE, both being function 0x802. A receiver has to decide by
// interface before it looks at the code, and one switch cannot hold both sets.
inline constexpr win32::DWORD IOCTL_PROC_GET_COMMAND = deviceCode(0x802);
inline constexpr win32::DWORD IOCTL_PROC_COMMAND_DONE = deviceCode(0x803);
inline constexpr win32::DWORD IOCTL_PROC_COMMAND_FAILED = deviceCode(0x804);
inline constexpr win32::DWORD IOCTL_PROC_ALIVE = deviceCode(0x805);
inline constexpr win32::DWORD IOCTL_PROC_GET_PREFERENCES = deviceCode(0x806);
inline constexpr win32::DWORD IOCTL_PROC_SET_PREFERENCES = deviceCode(0x807);
inline constexpr win32::DWORD IOCTL_PROC_GET_HOST_FORMAT = deviceCode(0x808);
inline constexpr win32::DWORD IOCTL_PROC_SET_DEVICE_FORMAT = deviceCode(0x809);
inline constexpr win32::DWORD IOCTL_PROC_GET_DEVICE_FORMAT = deviceCode(0x80A);
inline constexpr win32::DWORD IOCTL_PROC_SET_INPUT_FRAMES = deviceCode(0x80B);
inline constexpr win32::DWORD IOCTL_PROC_GET_PARAMETER_TO_SET = deviceCode(0x80C);
inline constexpr win32::DWORD IOCTL_PROC_GET_REQUEST_SIZE = deviceCode(0x80D);
inline constexpr win32::DWORD IOCTL_PROC_PUT_PARAMETER_ANSWER = deviceCode(0x80E);

// Processor commands the kernel posts to the service.
enum ProcessorCommand : uint32_t {
    // Zero is a real command, so a zeroed field cannot stand for "no command". The values are
    // written out because they are part of the protocol; new ones should not renumber these.
    kNegotiateFormat = 0,
    kConfigure = 1,
    kStart = 2,
    kReset = 3,
    kSetParameter = 4,
    kGetParameter = 5,
    kStop = 6,
    kSavePreferences = 7,
};

// Sixteen bits wide to fit sampleFormat in StreamOpenRecord. The two values are not consecutive,
// so they cannot serve as a count or a dense index.
inline constexpr uint16_t kSampleFormatPcm = 0;
inline constexpr uint16_t kSampleFormatDsd = 2;

#pragma pack(push, 1)
struct RateRange {
    uint32_t lowest;
    uint32_t highest;
};
struct RateInfo {
    uint32_t rate;
    uint32_t outputChannels;
    uint32_t outputBits;
    uint32_t inputChannels;
    uint32_t inputBits;
};
// Four 32-bit fields and one of 16 bits make 18 bytes. Without the packing the compiler would pad
// the record to 20, and the size would no longer match the wire.
struct StreamOpenRecord {
    uint32_t framesPerBuffer;
    uint32_t hasInput;
    uint32_t hasOutput;
    uint32_t bufferSizePercent;
    uint16_t sampleFormat;
};
// Packed to 14 bytes for the same reason; natural alignment would make it 16.
struct StreamFormat {
    uint32_t bitsPerSample;
    uint32_t channels;
    uint32_t sampleRate;
    uint16_t sampleType;
};
#pragma pack(pop)
// These checks catch a field added, removed or resized, but not two fields of equal size that
// trade places.
static_assert(sizeof(RateRange) == 8 && sizeof(RateInfo) == 20);
static_assert(sizeof(StreamOpenRecord) == 18 && sizeof(StreamFormat) == 14);

inline constexpr uint32_t kParameterRecordBytes = 12;    // the remastering library's parameter record
inline constexpr uint32_t kPreferencesRecordBytes = 36;  // its preferences record

// The device interface class every device publishes, and the driver service
// of the multi-channel family.
inline constexpr char16_t kAudioInterfaceClass[] = u"{6994AD04-93EF-11D0-A3CC-00A0C9223196}";
inline constexpr char16_t kMultiChannelService[] = u"VARN_EX_AUDIO_DEVICE";

}  // namespace platform::devsim
