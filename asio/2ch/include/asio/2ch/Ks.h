#pragma once
// The driver's kernel-streaming client: a target that owns one kernel handle
// and turns property requests into synchronous control codes; topology
// nodes; the pointer list these classes share; pins with their descriptor,
// states and stream packets; audio pins with their data ranges, formats and
// position; filters with their pins sorted into five views and their nodes;
// and the audio filters the driver opens (the DAC's, and render-only and
// capture-only ones).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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
// A WAVEFORMATEX (its first 18 bytes) or a WAVEFORMATEXTENSIBLE.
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

// Node property requests: a KSNODEPROPERTY, and one with an audio channel.
struct KSNODEPROPERTY_AUDIO_CHANNEL {
    w32::KSNODEPROPERTY NodeProperty;
    uint32_t Channel;
    uint32_t Reserved;
};
static_assert(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) == 40);

// One stream packet of IOCTL_KS_WRITE_STREAM and IOCTL_KS_READ_STREAM.
struct KSTIME {
    int64_t Time;
    uint32_t Numerator;
    uint32_t Denominator;
};
struct KSSTREAM_HEADER {
    uint32_t Size;
    uint32_t TypeSpecificFlags;
    KSTIME PresentationTime;
    int64_t Duration;
    uint32_t FrameExtent;
    uint32_t DataUsed;
    void* Data;
    uint32_t OptionsFlags;
    uint32_t Reserved;
};
static_assert(sizeof(KSSTREAM_HEADER) == 56);

// The topology node type GUIDs come as a KSMULTIPLE_ITEM of these.
inline constexpr uint32_t kCpuResourcesNotDetermined = 0x454E4F4E;  // "NONE"

// The doubly linked pointer list of pins, nodes, data ranges and filters.
// It never deletes its items: their owner does, before the list goes.
template <class T>
class CKsList {
public:
    struct Cell {
        Cell* next = nullptr;
        Cell* prev = nullptr;
        T* item = nullptr;
    };
    using Position = Cell*;

    CKsList() = default;
    CKsList(const CKsList&) = delete;
    CKsList& operator=(const CKsList&) = delete;
    ~CKsList() {
        while (head_ != nullptr) Remove(head_);
    }

    // The new cell, or none when it cannot be allocated.
    Position AddTail(T* item) {
        Cell* c = new (std::nothrow) Cell;
        if (c == nullptr) return nullptr;
        c->item = item;
        c->prev = tail_;
        if (tail_ != nullptr)
            tail_->next = c;
        else
            head_ = c;
        tail_ = c;
        ++count_;
        return c;
    }
    bool RemoveHead(T*& item) {
        if (head_ == nullptr) return false;
        item = head_->item;
        Remove(head_);
        return true;
    }
    Position GetHeadPosition() const { return head_; }
    // The item at pos, and pos moved to the next cell; false at the end.
    bool GetNext(Position& pos, T*& item) const {
        if (pos == nullptr) return false;
        item = pos->item;
        pos = pos->next;
        return true;
    }
    Position Find(const T* item) const {
        for (Cell* c = head_; c != nullptr; c = c->next)
            if (c->item == item) return c;
        return nullptr;
    }
    void Remove(Position pos) {
        if (pos == nullptr) return;
        (pos->prev != nullptr ? pos->prev->next : head_) = pos->next;
        (pos->next != nullptr ? pos->next->prev : tail_) = pos->prev;
        delete pos;
        --count_;
    }
    bool IsEmpty() const { return count_ == 0; }
    uint32_t GetCount() const { return count_; }

    // Range-for over the items.
    struct Iterator {
        Cell* c;
        T* operator*() const { return c->item; }
        Iterator& operator++() {
            c = c->next;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return c != o.c; }
    };
    Iterator begin() const { return {head_}; }
    Iterator end() const { return {nullptr}; }

private:
    Cell* head_ = nullptr;
    Cell* tail_ = nullptr;
    uint32_t count_ = 0;
};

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
    // A KSMULTIPLE_ITEM result: the size first, then the read (with the
    // caller's own request when one is given).
    HRESULT GetPropertyMulti(const Guid& set, w32::DWORD id, std::vector<std::byte>& result,
                             const void* request = nullptr, w32::DWORD requestSize = 0) const;
    // The size a set asks for, then the same set with a zeroed buffer of it.
    HRESULT SetPropertyMulti(const Guid& set, w32::DWORD id, std::vector<std::byte>& buffer) const;
    HRESULT GetNodePropertySimple(uint32_t nodeId, const Guid& set, w32::DWORD id, void* out, w32::DWORD outSize,
                                  const void* extra = nullptr, w32::DWORD extraSize = 0) const;
    HRESULT GetNodePropertyChannel(uint32_t nodeId, uint32_t channel, const Guid& set, w32::DWORD id, void* out,
                                   w32::DWORD outSize, const void* extra = nullptr, w32::DWORD extraSize = 0) const;
    HRESULT SetNodePropertySimple(uint32_t nodeId, const Guid& set, w32::DWORD id, void* value, w32::DWORD valueSize,
                                  const void* extra = nullptr, w32::DWORD extraSize = 0) const;
    HRESULT SetNodePropertyChannel(uint32_t nodeId, uint32_t channel, const Guid& set, w32::DWORD id, void* value,
                                   w32::DWORD valueSize, const void* extra = nullptr, w32::DWORD extraSize = 0) const;

protected:
    w32::HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// One node of a filter's topology.
class CKsNode {
public:
    CKsNode() = default;
    CKsNode(uint32_t id, const Guid& type, HRESULT* result) : id_(id), type_(type) {
        if (result != nullptr) *result = platform::com::S_OK;
    }
    uint32_t GetId() const { return id_; }
    void GetType(Guid* type) const {
        if (type != nullptr) *type = type_;
    }
    uint32_t GetCpuResources() const { return cpuResources_; }

private:
    uint32_t id_ = 0;
    uint32_t cpuResources_ = kCpuResourcesNotDetermined;
    Guid type_{};
};

struct RangeLimits {
    uint32_t maxChannels = 0, minBits = 0, maxBits = 0, minRate = 0, maxRate = 0;
    bool operator==(const RangeLimits&) const = default;
};

class CKsFilter;

// What Init reads of a pin factory. The arrays point into the pin's own
// KSMULTIPLE_ITEM buffers; the data ranges follow one another, each
// advanced by its own FormatSize.
struct KsPinDescriptor {
    uint32_t InterfacesCount = 0;
    const w32::KSPROPERTY* Interfaces = nullptr;
    uint32_t MediumsCount = 0;
    const w32::KSPROPERTY* Mediums = nullptr;
    uint32_t DataRangesCount = 0;
    const w32::KSDATAFORMAT* DataRanges = nullptr;
    uint32_t DataFlow = 0;
    uint32_t Communication = 0;
    w32::KSPIN_CINSTANCES CInstances{};
    w32::KSPIN_CINSTANCES CInstancesGlobal{};
    Guid Category{};
};

enum PinType : uint32_t { PINTYPE_NONE = 0, PINTYPE_RENDER = 1, PINTYPE_CAPTURE = 2 };

class CKsPin : public CKsIrpTarget {
public:
    // Reads the pin factory's descriptor; *result is S_OK, or S_FALSE when
    // a property read failed (the pin still takes part).
    CKsPin(CKsFilter* filter, uint32_t pinId, HRESULT* result);
    virtual ~CKsPin();

    // Opens the kernel pin with the connection request (looped streaming
    // when asked); nothing without a request.
    virtual HRESULT Instantiate(bool looped = false);
    virtual HRESULT SetState(w32::KSSTATE state);
    HRESULT GetState(w32::KSSTATE* state) const;
    HRESULT Reset();
    // Queue one stream packet; the caller waits for the OVERLAPPED's event.
    HRESULT WriteData(KSSTREAM_HEADER* header, w32::OVERLAPPED* overlapped);
    HRESULT ReadData(KSSTREAM_HEADER* header, w32::OVERLAPPED* overlapped);
    // A new data format on the open pin.
    HRESULT SetFormat(const w32::KSDATAFORMAT* format);
    // Stops and closes the kernel pin; nothing for a pin never opened.
    void ClosePin();

    uint32_t GetId() const { return pinId_; }
    PinType GetType() const { return type_; }
    const KsPinDescriptor& GetPinDescriptor() const { return descriptor_; }
    HRESULT GetDataFlow(uint32_t* flow) const;
    HRESULT GetCommunication(uint32_t* communication) const;
    HRESULT SetPinConnect(const void* connect, size_t bytes);
    bool HasDataRangeWithSpecifier(const Guid& specifier) const;
    const char16_t* GetFriendlyName() const { return name_; }
    bool instantiated() const { return IsValidHandle(handle_); }
    w32::KSSTATE state() const { return state_; }
    bool looped() const { return looped_; }
    const std::vector<std::byte>& connectRequest() const { return connect_; }

protected:
    HRESULT Init();
    // Calls f for each raw data range; stops when f gives false.
    template <class F>
    void forEachRawRange(F f) const;

    CKsFilter* filter_ = nullptr;
    uint32_t pinId_ = 0;
    std::vector<std::byte> connect_;  // KSPIN_CONNECT, KSDATAFORMAT, format; empty for a plain pin
    KsPinDescriptor descriptor_;
    std::vector<std::byte> interfacesItem_, mediumsItem_, rangesItem_;
    char16_t name_[260] = {};
    PinType type_ = PINTYPE_NONE;
    w32::KSSTATE state_ = w32::KSSTATE_STOP;
    bool looped_ = false;
};

class CKsAudPin : public CKsPin {
public:
    // *result: S_OK or S_FALSE when usable, E_FAIL without the standard
    // interface and medium or without a wave-format data range.
    CKsAudPin(CKsFilter* filter, uint32_t pinId, HRESULT* result);
    ~CKsAudPin() override;

    bool IsFormatSupported(const WaveFormatExtensible& format) const;
    // Puts the format into the connection request (no I/O).
    HRESULT SetFormat(const WaveFormatExtensible& format);
    // SetFormat, then the request's data format on the open pin.
    HRESULT SetFormatDynamic(const WaveFormatExtensible& format);
    HRESULT GetPosition(w32::KSAUDIO_POSITION* position) const;
    HRESULT SetPosition(w32::KSAUDIO_POSITION* position) const;
    CKsNode* GetNode(uint32_t nodeId) const;

    const CKsList<w32::KSDATARANGE_AUDIO>& dataRanges() const { return ranges_; }
    CKsList<CKsNode>& nodes() { return nodes_; }
    const std::vector<std::byte>& formatCopy() const { return formatCopy_; }

protected:
    HRESULT InitAudio();

private:
    CKsList<w32::KSDATARANGE_AUDIO> ranges_;
    CKsList<CKsNode> nodes_;
    std::vector<std::byte> formatCopy_;
};

class CKsAudRenPin : public CKsAudPin {
public:
    CKsAudRenPin(CKsFilter* filter, uint32_t pinId, HRESULT* result) : CKsAudPin(filter, pinId, result) {
        type_ = PINTYPE_RENDER;
    }
};

class CKsAudCapPin : public CKsAudPin {
public:
    CKsAudCapPin(CKsFilter* filter, uint32_t pinId, HRESULT* result) : CKsAudPin(filter, pinId, result) {
        type_ = PINTYPE_CAPTURE;
    }
};

enum FilterType : uint32_t { FILTERTYPE_NONE = 0, FILTERTYPE_RENDER = 1, FILTERTYPE_CAPTURE = 2 };

class CKsFilter : public CKsIrpTarget {
public:
    // The path is kept cut to 259 characters; a null path gives E_INVALIDARG.
    CKsFilter(const char16_t* path, HRESULT* result);
    virtual ~CKsFilter();

    virtual HRESULT Instantiate();
    virtual HRESULT EnumerateNodes();
    virtual HRESULT EnumeratePins();
    virtual HRESULT DestroyLists();
    HRESULT ClassifyPins();
    HRESULT GetPinPropertySimple(uint32_t pinId, const Guid& set, w32::DWORD id, void* out, w32::DWORD outSize,
                                 w32::DWORD* returned = nullptr) const;
    HRESULT GetPinPropertyMulti(uint32_t pinId, const Guid& set, w32::DWORD id, std::vector<std::byte>& result) const;

    const std::u16string& path() const { return path_; }
    FilterType GetType() const { return type_; }
    CKsList<CKsNode>& nodes() { return nodes_; }
    CKsList<CKsPin>& pins() { return pins_; }
    // The five views on the pins (not owning).
    CKsList<CKsPin>& renderSinkPins() { return renderSink_; }
    CKsList<CKsPin>& captureSourcePins() { return captureSource_; }
    CKsList<CKsPin>& captureSinkPins() { return captureSink_; }
    CKsList<CKsPin>& renderSourcePins() { return renderSource_; }
    CKsList<CKsPin>& noCommunicationPins() { return noCommunication_; }
    size_t renderSinkCount() const { return renderSink_.GetCount(); }
    size_t captureSinkCount() const { return captureSink_.GetCount(); }

    // Identification kept by discovery.
    std::u16string friendlyName, instanceId, interfacePath, controlPath;

protected:
    // Takes the pin out of the pins list and every view.
    void unlist(CKsPin* pin);
    void emptyViews();

    CKsList<CKsNode> nodes_;
    CKsList<CKsPin> pins_;
    CKsList<CKsPin> renderSink_, captureSource_, captureSink_, renderSource_, noCommunication_;
    FilterType type_ = FILTERTYPE_NONE;
    std::u16string path_;
};

class CKsAudFilter : public CKsFilter {
public:
    using CKsFilter::CKsFilter;
    // Audio pins only: render sinks and capture sinks become render and
    // capture pins, other pins with communication plain audio pins.
    HRESULT EnumeratePins() override;
    // The bounds of every data range of the render or capture sink pins;
    // false and zeroes without any range.
    bool GetDataRangeLimits(bool capture, RangeLimits& limits);
};

// The filter the 2-channel driver works with: pins found and created for a
// wave format stay the filter's.
class CKsAudFilter2 : public CKsAudFilter {
public:
    explicit CKsAudFilter2(const std::u16string& path, HRESULT* result = nullptr)
        : CKsAudFilter(path.c_str(), result) {}
    CKsAudPin* FindViableRenPin(const WaveFormatExtensible& format);
    CKsAudPin* FindViableCapPin(const WaveFormatExtensible& format);
    CKsAudPin* CreateRenderPin(const WaveFormatExtensible& format);
    CKsAudPin* CreateCapturePin(const WaveFormatExtensible& format);
};

class CKsAudRenFilter : public CKsAudFilter {
public:
    CKsAudRenFilter(const char16_t* path, HRESULT* result) : CKsAudFilter(path, result) { type_ = FILTERTYPE_RENDER; }
    CKsAudPin* FindViablePin(const WaveFormatExtensible& format);
    bool CanCreateRenderPin(const WaveFormatExtensible& format) { return FindViablePin(format) != nullptr; }
    // The pin leaves the filter and belongs to the caller.
    std::unique_ptr<CKsAudPin> CreateRenderPin(const WaveFormatExtensible& format, bool looped);
};

class CKsAudCapFilter : public CKsAudFilter {
public:
    CKsAudCapFilter(const char16_t* path, HRESULT* result) : CKsAudFilter(path, result) { type_ = FILTERTYPE_CAPTURE; }
    CKsAudPin* FindViablePin(const WaveFormatExtensible& format);
    // The pin stays the filter's; a pin that fails is taken out and deleted.
    CKsAudPin* CreateCapturePin(const WaveFormatExtensible& format, bool looped);
    HRESULT GetCapturePin(CKsPin** pin);
};

}  // namespace varn::twoch
