#pragma once
// Kernel streaming as a user-mode client sees it: the property request and
// pin records with their published layouts, the control codes that carry
// them, and KsCreatePin, which opens a pin on an open filter handle.
// All records are little-endian; sizes are checked below.
#include <platform/com/Guid.h>
#include <platform/win32/Types.h>

namespace platform::win32 {

using com::Guid;
using com::makeGuid;

inline constexpr DWORD FILE_DEVICE_KS = 0x2F;
inline constexpr DWORD METHOD_NEITHER = 3;
inline constexpr DWORD IOCTL_KS_PROPERTY = ctlCode(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_KS_WRITE_STREAM = ctlCode(FILE_DEVICE_KS, 0x004, METHOD_NEITHER, 2);
inline constexpr DWORD IOCTL_KS_READ_STREAM = ctlCode(FILE_DEVICE_KS, 0x005, METHOD_NEITHER, 1);
inline constexpr DWORD IOCTL_KS_RESET_STATE = ctlCode(FILE_DEVICE_KS, 0x006, METHOD_NEITHER, FILE_ANY_ACCESS);
static_assert(IOCTL_KS_PROPERTY == 0x2F0003 && IOCTL_KS_WRITE_STREAM == 0x2F8013 &&
              IOCTL_KS_READ_STREAM == 0x2F4017 && IOCTL_KS_RESET_STATE == 0x2F001B);

// Interface classes of kernel-streaming filters, in the braced text form the
// device enumeration takes: every audio filter, and those that play and
// that record (a filter is published in each class it belongs to).
inline constexpr char16_t KSCATEGORY_AUDIO[] = u"{6994AD04-93EF-11D0-A3CC-00A0C9223196}";
inline constexpr char16_t KSCATEGORY_RENDER[] = u"{65E8773E-8F56-11D0-A3B9-00A0C9223196}";
inline constexpr char16_t KSCATEGORY_CAPTURE[] = u"{65E8773D-8F56-11D0-A3B9-00A0C9223196}";

inline constexpr DWORD KSPROPERTY_TYPE_GET = 0x1;
inline constexpr DWORD KSPROPERTY_TYPE_SET = 0x2;
inline constexpr DWORD KSPROPERTY_TYPE_SETSUPPORT = 0x100;
inline constexpr DWORD KSPROPERTY_TYPE_BASICSUPPORT = 0x200;
inline constexpr DWORD KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

inline constexpr DWORD KSRESET_BEGIN = 0;
inline constexpr DWORD KSRESET_END = 1;

enum KSSTATE : uint32_t { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };
enum KSPIN_DATAFLOW : uint32_t { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };
enum KSPIN_COMMUNICATION : uint32_t {
    KSPIN_COMMUNICATION_NONE = 0,
    KSPIN_COMMUNICATION_SINK = 1,
    KSPIN_COMMUNICATION_SOURCE = 2,
    KSPIN_COMMUNICATION_BOTH = 3,
};

// Property sets and their ids.
inline constexpr Guid KSPROPSETID_Pin = makeGuid(0x8C134960, 0x51AD, 0x11CF, 0x878A, 0x94F801C10000ull);
inline constexpr DWORD KSPROPERTY_PIN_CINSTANCES = 0;
inline constexpr DWORD KSPROPERTY_PIN_CTYPES = 1;
inline constexpr DWORD KSPROPERTY_PIN_DATAFLOW = 2;
inline constexpr DWORD KSPROPERTY_PIN_DATARANGES = 3;
inline constexpr DWORD KSPROPERTY_PIN_INTERFACES = 5;
inline constexpr DWORD KSPROPERTY_PIN_MEDIUMS = 6;
inline constexpr DWORD KSPROPERTY_PIN_COMMUNICATION = 7;
inline constexpr DWORD KSPROPERTY_PIN_GLOBALCINSTANCES = 8;
inline constexpr DWORD KSPROPERTY_PIN_CATEGORY = 11;
inline constexpr DWORD KSPROPERTY_PIN_NAME = 12;
inline constexpr Guid KSPROPSETID_Connection = makeGuid(0x1D58C920, 0xAC9B, 0x11CF, 0xA5D6, 0x28DB04C10000ull);
inline constexpr DWORD KSPROPERTY_CONNECTION_STATE = 0;
inline constexpr DWORD KSPROPERTY_CONNECTION_DATAFORMAT = 2;
inline constexpr Guid KSPROPSETID_Topology = makeGuid(0x720D4AC0, 0x7533, 0x11D0, 0xA5D6, 0x28DB04C10000ull);
inline constexpr DWORD KSPROPERTY_TOPOLOGY_NODES = 1;
inline constexpr Guid KSPROPSETID_Audio = makeGuid(0x45FFAAA0, 0x6E1B, 0x11D0, 0xBCF2, 0x444553540000ull);
inline constexpr DWORD KSPROPERTY_AUDIO_POSITION = 5;

inline constexpr Guid KSINTERFACESETID_Standard = makeGuid(0x1A8766A0, 0x62CE, 0x11CF, 0xA5D6, 0x28DB04C10000ull);
inline constexpr DWORD KSINTERFACE_STANDARD_STREAMING = 0;
inline constexpr DWORD KSINTERFACE_STANDARD_LOOPED_STREAMING = 1;
inline constexpr Guid KSMEDIUMSETID_Standard = makeGuid(0x4747B320, 0x62CE, 0x11CF, 0xA5D6, 0x28DB04C10000ull);
inline constexpr Guid KSDATAFORMAT_TYPE_AUDIO = makeGuid(0x73647561, 0x0000, 0x0010, 0x8000, 0x00AA00389B71ull);
inline constexpr Guid KSDATAFORMAT_SUBTYPE_PCM = makeGuid(0x00000001, 0x0000, 0x0010, 0x8000, 0x00AA00389B71ull);
inline constexpr Guid KSDATAFORMAT_SPECIFIER_WAVEFORMATEX =
    makeGuid(0x05589F81, 0xC356, 0x11CE, 0xBF01, 0x00AA0055595Aull);
inline constexpr Guid KSNODETYPE_SPEAKER = makeGuid(0xDFF21CE1, 0xF70F, 0x11D0, 0xB917, 0x00A0C9223196ull);
inline constexpr Guid KSNODETYPE_MICROPHONE = makeGuid(0xDFF21BE1, 0xF70F, 0x11D0, 0xB917, 0x00A0C9223196ull);

inline constexpr uint32_t KSPRIORITY_NORMAL = 0x40000000;

struct KSPROPERTY {  // also KSIDENTIFIER, KSPIN_INTERFACE, KSPIN_MEDIUM
    Guid Set;
    uint32_t Id;
    uint32_t Flags;
};
struct KSP_PIN {
    KSPROPERTY Property;
    uint32_t PinId;
    uint32_t Reserved;
};
struct KSNODEPROPERTY {
    KSPROPERTY Property;
    uint32_t NodeId;
    uint32_t Reserved;
};
struct KSMULTIPLE_ITEM {
    uint32_t Size;   // of the whole result, this header included
    uint32_t Count;
};
struct KSPIN_CINSTANCES {
    uint32_t PossibleCount;
    uint32_t CurrentCount;
};
struct KSPRIORITY {
    uint32_t PriorityClass;
    uint32_t PrioritySubClass;
};
struct KSPIN_CONNECT {
    KSPROPERTY Interface;
    KSPROPERTY Medium;
    uint32_t PinId;
    HANDLE PinToHandle;
    KSPRIORITY Priority;
};
// Followed by the format-specific part (a WAVEFORMATEX for audio); FormatSize counts both.
struct alignas(8) KSDATAFORMAT {  // also KSDATARANGE (8-byte aligned, so a KSDATARANGE_AUDIO takes 88 bytes)
    uint32_t FormatSize;
    uint32_t Flags;
    uint32_t SampleSize;
    uint32_t Reserved;
    Guid MajorFormat;
    Guid SubFormat;
    Guid Specifier;
};
struct KSDATARANGE_AUDIO {
    KSDATAFORMAT DataRange;
    uint32_t MaximumChannels;
    uint32_t MinimumBitsPerSample;
    uint32_t MaximumBitsPerSample;
    uint32_t MinimumSampleFrequency;
    uint32_t MaximumSampleFrequency;
};
struct KSAUDIO_POSITION {
    uint64_t PlayOffset;
    uint64_t WriteOffset;
};
static_assert(sizeof(KSPROPERTY) == 24 && sizeof(KSP_PIN) == 32 && sizeof(KSNODEPROPERTY) == 32);
static_assert(sizeof(KSPIN_CONNECT) == 72 && sizeof(KSDATAFORMAT) == 64 && sizeof(KSDATARANGE_AUDIO) == 88);

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// The 18-byte wave format behind an audio KSDATAFORMAT, read field by field.
inline constexpr size_t kWaveFormatBytes = 18;
inline constexpr size_t kWaveFormatExtensibleBytes = 40;

// Opens a pin of the filter with the connection request (a KSPIN_CONNECT
// followed by its KSDATAFORMAT). The Win32 result: 0 with the pin handle, an
// error number otherwise. Pin handles are overlapped and closed with
// CloseHandle.
DWORD KsCreatePin(HANDLE filter, const KSPIN_CONNECT* connect, DWORD access, HANDLE* pin);

// While set, the pin-creation entry point is missing, as on a machine
// without it: every KsCreatePin gives ERROR_FILE_NOT_FOUND.
void setKsCreatePinMissing(bool missing);

}  // namespace platform::win32
