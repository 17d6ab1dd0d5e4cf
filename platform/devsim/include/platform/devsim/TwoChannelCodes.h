#pragma once
// The 2-channel DAC's private interface: the property set its USB audio
// driver serves on the audio filter and pins, the two control codes of its
// "\asio" control path, and their wire records. One header for the kernel
// side (the simulated machine) and every sender. All values little-endian.
#include <platform/devsim/AsioCodes.h>
#include <platform/win32/Ks.h>

#include <cstdint>

namespace platform::devsim {

inline constexpr win32::Guid KSPROPSETID_TwoChannelPrivate =
    win32::makeGuid(0xDF63878C, 0xCBB4, 0x47E1, 0x94E6, 0x9BF55F7BD0F7ull);
inline constexpr win32::DWORD KSPROPERTY_TWOCH_CHANNEL_BUFFERS = 0;   // filter: set allocates, get lists
inline constexpr win32::DWORD KSPROPERTY_TWOCH_BUFFER_EVENT = 1;      // pin: the event set once per half
inline constexpr win32::DWORD KSPROPERTY_TWOCH_OUTPUT_READY = 3;      // render pin
inline constexpr win32::DWORD KSPROPERTY_TWOCH_BUFFER_SIZE_CODE = 4;  // render pin
inline constexpr win32::DWORD KSPROPERTY_TWOCH_DEVICE_RATE = 5;       // filter, 16 bytes
inline constexpr win32::DWORD KSPROPERTY_TWOCH_DSD_MODE = 0x100;      // filter, 16-bit value

// "\asio" of the DAC (the numbers the multi-channel family uses otherwise).
inline constexpr win32::DWORD IOCTL_2CH_SET_DIRECTION = deviceCode(0x800);
inline constexpr win32::DWORD IOCTL_2CH_QUERY = deviceCode(0x801);
static_assert(IOCTL_2CH_SET_DIRECTION == 0x222000 && IOCTL_2CH_QUERY == 0x222004);

inline constexpr uint8_t kDirectionOutput = 0;
inline constexpr uint8_t kDirectionInput = 1;

#pragma pack(push, 1)
// Extra input of a channel-buffer set: this header, then one entry per channel.
struct ChannelBufferRequest {
    uint8_t direction;
    uint32_t channels;
    uint32_t doubleBufferSize;  // both halves: frames in PCM, bytes per channel in DSD
};
struct ChannelBufferEntry {
    uint32_t sampleType;  // the host's sample type of the channel
    uint32_t channel;
};
// One channel's buffers as the get answers them.
struct ChannelBufferRecord {
    uint32_t channel;
    uint32_t sampleType;
    uint32_t halfBytes;
    uint8_t reserved[16];
    uint64_t half[2];  // addresses in the host process
};
// Kept by the device right in front of half 0 of the first channel.
struct SharedBufferStatus {
    uint32_t halfInUse;      // the half the device plays or records now
    uint32_t periods;        // counted since the host last cleared it
    uint32_t outputFault;    // output direction: nonzero after a device fault
    uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(ChannelBufferRequest) == 9 && sizeof(ChannelBufferEntry) == 8);
static_assert(sizeof(ChannelBufferRecord) == 44 && sizeof(SharedBufferStatus) == 16);
// A request is sent with this many bytes per channel (a release with one such length).
inline constexpr uint32_t kChannelBufferRequestStride = 17;

// Host sample types the DAC's buffers take, and the bytes of one sample.
inline constexpr uint32_t kSampleInt16 = 16;
inline constexpr uint32_t kSampleInt24 = 17;
inline constexpr uint32_t kSampleInt32 = 18;
inline constexpr uint32_t kSampleDsdLsb1 = 32;
inline constexpr uint32_t kSampleDsdMsb1 = 33;

inline constexpr char16_t kTwoChannelHardwareId[] = u"USB\\VID_0E1B&PID_0312&MI_00";
inline constexpr char16_t kTwoChannelService[] = u"VARN_2CH_USB_AUDIO";

}  // namespace platform::devsim
