#pragma once
// Fake Windows audio endpoints: the device enumerator, endpoints with their
// friendly names, and an audio client that can be initialised in shared mode.
// A test (or the simulated machine) lists the endpoints and decides how often
// an endpoint still refuses to be created, as one does for a moment after its
// device changed rate.
#include <platform/com/Unknown.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::coreaudio {

using com::HRESULT;
using com::IID;

enum EDataFlow : uint32_t { eRender = 0, eCapture = 1, eAll = 2 };
inline constexpr uint32_t DEVICE_STATE_ACTIVE = 0x1;
inline constexpr uint32_t DEVICE_STATE_UNPLUGGED = 0x8;
enum AUDCLNT_SHAREMODE : uint32_t { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };
inline constexpr HRESULT AUDCLNT_E_ENDPOINT_CREATE_FAILED = int32_t(0x8889000Fu);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = int32_t(0x88890008u);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = int32_t(0x88890002u);
inline constexpr uint32_t STGM_READ = 0;
inline constexpr uint16_t VT_EMPTY = 0;
inline constexpr uint16_t VT_LPWSTR = 31;
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

// {A95664D2-9614-4F35-A746-DE8DB63617E6}
inline constexpr IID IID_IMMDeviceEnumerator = com::makeGuid(0xA95664D2, 0x9614, 0x4F35, 0xA746, 0xDE8DB63617E6ull);
// {1CB9AD4C-DBFA-4C32-B178-C2F568A703B2}
inline constexpr IID IID_IAudioClient = com::makeGuid(0x1CB9AD4C, 0xDBFA, 0x4C32, 0xB178, 0xC2F568A703B2ull);

struct PROPERTYKEY {
    com::Guid fmtid;
    uint32_t pid;
};
// {026E516E-B814-414B-83CD-856D6FEF4822}, 2
inline constexpr PROPERTYKEY PKEY_DeviceInterface_FriendlyName{
    com::makeGuid(0x026E516E, 0xB814, 0x414B, 0x83CD, 0x856D6FEF4822ull), 2};

struct PROPVARIANT {
    uint16_t vt = VT_EMPTY;
    char16_t* pwszVal = nullptr;
};
HRESULT PropVariantClear(PROPVARIANT* value);

#pragma pack(push, 2)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
void CoTaskMemFree(void* memory);

class IPropertyStore : public com::IUnknown {
public:
    virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;

protected:
    ~IPropertyStore() = default;
};

class IAudioClient : public com::IUnknown {
public:
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE mode, uint32_t flags, int64_t bufferDuration, int64_t periodicity,
                               const WAVEFORMATEX* format, const com::Guid* session) = 0;
    // S_OK, or S_FALSE with the closest match (free it with CoTaskMemFree).
    virtual HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) = 0;

protected:
    ~IAudioClient() = default;
};

class IMMDevice : public com::IUnknown {
public:
    virtual HRESULT Activate(const IID& iid, uint32_t context, void* parameters, void** object) = 0;
    virtual HRESULT OpenPropertyStore(uint32_t access, IPropertyStore** store) = 0;

protected:
    ~IMMDevice() = default;
};

class IMMDeviceCollection : public com::IUnknown {
public:
    virtual HRESULT GetCount(uint32_t* count) = 0;
    virtual HRESULT Item(uint32_t index, IMMDevice** device) = 0;

protected:
    ~IMMDeviceCollection() = default;
};

class IMMDeviceEnumerator : public com::IUnknown {
public:
    virtual HRESULT EnumAudioEndpoints(EDataFlow flow, uint32_t stateMask, IMMDeviceCollection** devices) = 0;

protected:
    ~IMMDeviceEnumerator() = default;
};

// The enumerator that CoCreateInstance(CLSID_MMDeviceEnumerator) gives.
HRESULT createDeviceEnumerator(IMMDeviceEnumerator** enumerator);

// The endpoints the machine shows (process-wide).
struct Endpoint {
    std::u16string friendlyName;
    EDataFlow flow = eRender;
    uint32_t state = DEVICE_STATE_ACTIVE;
    uint16_t mixChannels = 2;     // the shared-mode mix format
    uint32_t mixRate = 48000;
    uint16_t mixBits = 32;
    uint32_t createFailures = 0;  // the next Initialize calls that fail with AUDCLNT_E_ENDPOINT_CREATE_FAILED
};
void setEndpoints(std::vector<Endpoint> endpoints);
// After Initialize calls: the formats shared-mode clients were initialised with.
std::vector<WAVEFORMATEX> initialisedFormats(const std::u16string& friendlyName);

}  // namespace platform::coreaudio
