#pragma once
// The driver's kernel-streaming client: a target that owns one kernel handle
// and turns property requests into synchronous control codes, pins with their
// data ranges and formats, and the audio filter of the DAC with its render
// and capture sink pins.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <platform/com/Unknown.h>
#include <platform/win32/Ks.h>
#include <platform/win32/Trace.h>

namespace varn::twoch {

namespace w32 = platform::win32;
using platform::com::Guid;
using platform::com::HRESULT;

// The driver's trace provider.
w32::TraceProvider& trace();

constexpr HRESULT hresultFromWin32(uint32_t code) {
    return int32_t(code) <= 0 ? int32_t(code) : int32_t(0x80070000u | (code & 0xFFFF));
}

#pragma pack(push, 1)
struct WaveFormatExtensible {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
    uint16_t wValidBitsPerSample;
    uint32_t dwChannelMask;
    Guid SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatExtensible) == w32::kWaveFormatExtensibleBytes);

class CKsIrpTarget {
public:
    CKsIrpTarget() = default;
    CKsIrpTarget(const CKsIrpTarget&) = delete;
    CKsIrpTarget& operator=(const CKsIrpTarget&) = delete;
    ~CKsIrpTarget() { Close(); }

    w32::HANDLE GetHandle() const { return handle_; }
    static bool IsValidHandle(w32::HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static bool SafeCloseHandle(w32::HANDLE& h);
    bool Close() { return SafeCloseHandle(handle_); }

    // One synchronous control code; a property size query (no output)
    // answered with "more data" succeeds with the needed size in *returned.
    static HRESULT SyncIoctl(w32::HANDLE h, w32::DWORD code, const void* in, w32::DWORD inSize, void* out,
                             w32::DWORD outSize, w32::DWORD* returned);

    HRESULT PropertySetSupport(const Guid& set) const;
    HRESULT PropertyBasicSupport(const Guid& set, w32::DWORD id, w32::DWORD* access) const;
    HRESULT GetPropertySimple(const Guid& set, w32::DWORD id, void* out, w32::DWORD outSize, const void* extra = nullptr,
                              w32::DWORD extraSize = 0, w32::DWORD* returned = nullptr) const;
    // The value travels in the output buffer, as kernel streaming takes a set.
    HRESULT SetPropertySimple(const Guid& set, w32::DWORD id, void* value, w32::DWORD valueSize,
                              const void* extra = nullptr, w32::DWORD extraSize = 0) const;
    // A KSMULTIPLE_ITEM result: the size first, then the read.
    HRESULT GetPropertyMulti(const Guid& set, w32::DWORD id, std::vector<std::byte>& result,
                             const void* request = nullptr, w32::DWORD requestSize = 0) const;

protected:
    w32::HANDLE handle_ = INVALID_HANDLE_VALUE;
};

struct RangeLimits {
    uint32_t maxChannels = 0, minBits = 0, maxBits = 0, minRate = 0, maxRate = 0;
    bool operator==(const RangeLimits&) const = default;
};

class CKsPin : public CKsIrpTarget {
public:
    // Reads the pin factory's communication, data flow and audio data ranges.
    HRESULT Init(w32::HANDLE filter, uint32_t pinId);
    ~CKsPin() { ClosePin(); }

    uint32_t id() const { return pinId_; }
    uint32_t dataFlow() const { return dataFlow_; }
    uint32_t communication() const { return communication_; }
    const std::vector<w32::KSDATARANGE_AUDIO>& ranges() const { return ranges_; }

    // Whether one of the pin's PCM data ranges admits the format.
    bool IsFormatSupported(const WaveFormatExtensible& format) const;
    void SetFormat(const WaveFormatExtensible& format) { format_ = format; }
    // Opens the kernel pin with the format set (KsCreatePin's error converted).
    HRESULT Instantiate();
    // A new format on the open pin (set first, so a later Instantiate uses it).
    HRESULT SetFormatDynamic(const WaveFormatExtensible& format);
    HRESULT SetState(w32::KSSTATE state);
    HRESULT GetState(w32::KSSTATE* state) const;
    bool instantiated() const { return IsValidHandle(handle_); }
    // Stops and closes the kernel pin; nothing for a pin never opened.
    void ClosePin();

private:
    std::vector<std::byte> dataFormat(const WaveFormatExtensible& format) const;
    w32::HANDLE filter_ = nullptr;
    uint32_t pinId_ = 0, dataFlow_ = 0, communication_ = 0;
    std::vector<w32::KSDATARANGE_AUDIO> ranges_;
    WaveFormatExtensible format_{};
    w32::KSSTATE state_ = w32::KSSTATE_STOP;
};

class CKsAudFilter2 : public CKsIrpTarget {
public:
    explicit CKsAudFilter2(std::u16string path);
    const std::u16string& path() const { return path_; }

    HRESULT Instantiate();
    // The audio pins: sinks with data flow in render, sinks with data flow
    // out capture; pins without communication are left out.
    HRESULT EnumeratePins();
    size_t renderSinkCount() const { return renderSink_.size(); }
    size_t captureSinkCount() const { return captureSink_.size(); }

    CKsPin* FindViableRenPin(const WaveFormatExtensible& format) const;
    CKsPin* FindViableCapPin(const WaveFormatExtensible& format) const;
    // SetFormat and Instantiate of the viable pin; the pin stays the filter's.
    CKsPin* CreateRenderPin(const WaveFormatExtensible& format);
    CKsPin* CreateCapturePin(const WaveFormatExtensible& format);
    // The bounds of every data range of the render or capture sink pins;
    // false and zeroes without any range.
    bool GetDataRangeLimits(bool capture, RangeLimits& limits) const;

    // Identification kept by discovery.
    std::u16string friendlyName, instanceId, interfacePath, controlPath;

private:
    std::u16string path_;
    std::vector<std::unique_ptr<CKsPin>> pins_;
    std::vector<CKsPin*> renderSink_, captureSink_;
};

}  // namespace varn::twoch
