/*
 * Talks to kernel-streaming audio devices through property requests that wait for their answer,
 * and opens and feeds their pins. A filter is opened by path first; enumeration then builds its
 * pins, which read their own descriptors through the filter's handle, and sorts them into views by
 * direction and communication. A format search compares a wave format with the stored data ranges;
 * the chosen pin writes the format into its connection request, which instantiation sends to the
 * driver. The filter's pin list owns pins and the views borrow them. Stream packets differ from
 * property requests: they return while still in flight.
 */
#include <asio/2ch/Ks.h>

#include <algorithm>
#include <cstring>

#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>

namespace varn::twoch {

using namespace platform::win32;
namespace com = platform::com;

// Built on the first call, so code that runs during static initialisation can trace too.
TraceProvider& trace() {
    static TraceProvider provider("VARN_TD_DAC_3R_ASIO");
    return provider;
}

namespace {

constexpr size_t kConnectBytes = sizeof(KSPIN_CONNECT);
constexpr size_t kDataFormatBytes = sizeof(KSDATAFORMAT);
// The base of the wave-format subformats: {tag-0000-0010-8000-00AA00389B71}.
constexpr Guid kWaveFormatBase = platform::com::makeGuid(0x00000000, 0x0000, 0x0010, 0x8000, 0x00AA00389B71ull);

bool isNull(const Guid& g) { return g == Guid{}; }

// Tag 1 gives 00000001-0000-0010-8000-00AA00389B71, the form in which a pin's data ranges name the
// same encoding.
Guid waveSubFormat(uint16_t tag) {
    Guid g = kWaveFormatBase;
    g.data1 = tag;
    return g;
}

// A 16-bit format tag in the wave-format base: everything but the first
// two bytes equals the base.
bool isWaveFormatCompatible(const Guid& g) {
    // On a little-endian machine the two skipped bytes are the low half of data1, so a data1 above
    // 0xFFFF does not match.
    return std::memcmp(reinterpret_cast<const std::byte*>(&g) + 2, reinterpret_cast<const std::byte*>(&kWaveFormatBase) + 2,
                       sizeof(Guid) - 2) == 0;
}

// Lays the fixed head and the caller's extra bytes end to end, since the driver takes a single
// input buffer. A null extra adds nothing even when extraSize is not zero; 4 extra bytes behind a
// 24-byte property give a 28-byte request.
std::vector<std::byte> request(const void* head, size_t headBytes, const void* extra, DWORD extraSize) {
    std::vector<std::byte> r(headBytes + (extra != nullptr ? extraSize : 0));
    std::memcpy(r.data(), head, headBytes);
    if (extra != nullptr && extraSize > 0) std::memcpy(r.data() + headBytes, extra, extraSize);
    return r;
}

std::vector<std::byte> propertyRequest(const Guid& set, DWORD id, DWORD flags, const void* extra, DWORD extraSize) {
    const KSPROPERTY property{set, id, flags};
    return request(&property, sizeof property, extra, extraSize);
}

// The topology flag tells the driver that a node id follows the property, so callers pass just the
// plain get or set flag.
std::vector<std::byte> nodeRequest(uint32_t node, const Guid& set, DWORD id, DWORD flags, const void* extra,
                                   DWORD extraSize) {
    const KSNODEPROPERTY property{{set, id, flags | KSPROPERTY_TYPE_TOPOLOGY}, node, 0};
    return request(&property, sizeof property, extra, extraSize);
}

// The node request is nested inside one that also carries the channel; extra bytes come after the
// channel, not after the node.
std::vector<std::byte> channelRequest(uint32_t node, uint32_t channel, const Guid& set, DWORD id, DWORD flags,
                                      const void* extra, DWORD extraSize) {
    const KSNODEPROPERTY_AUDIO_CHANNEL property{{{set, id, flags | KSPROPERTY_TYPE_TOPOLOGY}, node, 0}, channel, 0};
    return request(&property, sizeof property, extra, extraSize);
}

// Sets use this path as well: the value to write goes in the out buffer, because the input buffer
// carries the request.
HRESULT send(HANDLE h, const std::vector<std::byte>& r, void* out, DWORD outSize, DWORD* returned = nullptr) {
    return CKsIrpTarget::SyncIoctl(h, IOCTL_KS_PROPERTY, r.data(), DWORD(r.size()), out, outSize, returned);
}

}  // namespace

// ---- the target ----

bool CKsIrpTarget::SafeCloseHandle(HANDLE& h) {
    // An unset handle counts as closed, so a second close does nothing and succeeds.
    if (!IsValidHandle(h)) return true;
    const bool ok = CloseHandle(h) != FALSE;
    // Forgotten even when CloseHandle failed, so the same value is not closed again after the
    // system may have reused it.
    h = INVALID_HANDLE_VALUE;
    return ok;
}

// Sends a control code and waits without a time limit, so the calling thread blocks for as long as
// the driver holds the request. Driver errors come back as plain E_FAIL; the system's own code is
// not passed on. E_OUTOFMEMORY means that no event could be made.
HRESULT CKsIrpTarget::SyncIoctl(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                DWORD* returned) {
    if (!IsValidHandle(h)) return com::E_FAIL;
    // A fresh auto-reset event for this call, so that two threads using the same handle do not
    // wake on each other's completion.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return com::E_OUTOFMEMORY;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD local = 0;
    // Gives DeviceIoControl a real counter even when the caller wants none, and lets the branches
    // below write to it without a null test.
    DWORD* count = returned != nullptr ? returned : &local;
    HRESULT hr = com::S_OK;
    if (!DeviceIoControl(h, code, in, inSize, out, outSize, count, &overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            // The driver may return before it has finished. The overlapped record on this stack
            // and the caller's buffers must outlast the request, so the function cannot leave
            // before the event is set.
            hr = WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0 ? com::S_OK : com::E_FAIL;
            *count = 0;
        } else if ((error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_MORE_DATA) && code == IOCTL_KS_PROPERTY &&
                   outSize == 0) {
            hr = com::S_OK;  // a size query: *count holds the size needed
        } else {
            *count = 0;
            trace().verbose("control code failed");
            hr = com::E_FAIL;
        }
    }
    CloseHandle(event);
    return hr;
}

// No data comes back for this request: the answer is the result code alone.
HRESULT CKsIrpTarget::PropertySetSupport(const Guid& set) const {
    return send(handle_, propertyRequest(set, 0, KSPROPERTY_TYPE_SETSUPPORT, nullptr, 0), nullptr, 0);
}

HRESULT CKsIrpTarget::PropertyBasicSupport(const Guid& set, DWORD id, DWORD* access) const {
    return send(handle_, propertyRequest(set, id, KSPROPERTY_TYPE_BASICSUPPORT, nullptr, 0), access, sizeof(DWORD));
}

// The extra bytes follow the property in the request, for properties that need more than a set and
// an id to name their target.
HRESULT CKsIrpTarget::GetPropertySimple(const Guid& set, DWORD id, void* out, DWORD outSize, const void* extra,
                                        DWORD extraSize, DWORD* returned) const {
    return send(handle_, propertyRequest(set, id, KSPROPERTY_TYPE_GET, extra, extraSize), out, outSize, returned);
}

HRESULT CKsIrpTarget::SetPropertySimple(const Guid& set, DWORD id, void* value, DWORD valueSize, const void* extra,
                                        DWORD extraSize) const {
    return send(handle_, propertyRequest(set, id, KSPROPERTY_TYPE_SET, extra, extraSize), value, valueSize);
}

// Works in two calls: the first, with no output buffer, learns the size, and the second fetches
// that many bytes. A size of 0 leaves the result empty and succeeds without a second call. If the
// first call fails, the result keeps its old contents.
HRESULT CKsIrpTarget::GetPropertyMulti(const Guid& set, DWORD id, std::vector<std::byte>& result,
                                       const void* callerRequest, DWORD callerRequestSize) const {
    const auto sizeQuery = propertyRequest(set, id, KSPROPERTY_TYPE_GET, nullptr, 0);
    DWORD size = 0;
    HRESULT hr = send(handle_, sizeQuery, nullptr, 0, &size);
    if (com::failed(hr)) return hr;
    result.clear();
    if (size == 0) return com::S_OK;
    try {
        result.resize(size);
    } catch (const std::bad_alloc&) {
        return com::E_OUTOFMEMORY;
    }
    // The caller's own request, when given, replaces the plain one for the fetch; the size above
    // still came from the plain request.
    const void* in = callerRequest != nullptr ? callerRequest : sizeQuery.data();
    const DWORD inSize = callerRequest != nullptr ? callerRequestSize : DWORD(sizeQuery.size());
    return SyncIoctl(handle_, IOCTL_KS_PROPERTY, in, inSize, result.data(), size, nullptr);
}

HRESULT CKsIrpTarget::SetPropertyMulti(const Guid& set, DWORD id, std::vector<std::byte>& buffer) const {
    const auto r = propertyRequest(set, id, KSPROPERTY_TYPE_SET, nullptr, 0);
    DWORD size = 0;
    HRESULT hr = send(handle_, r, nullptr, 0, &size);
    if (com::failed(hr)) return hr;
    try {
        buffer.assign(size, std::byte{0});
    } catch (const std::bad_alloc&) {
        return com::E_FAIL;
    }
    return send(handle_, r, buffer.data(), DWORD(buffer.size()));
}

HRESULT CKsIrpTarget::GetNodePropertySimple(uint32_t node, const Guid& set, DWORD id, void* out, DWORD outSize,
                                            const void* extra, DWORD extraSize) const {
    return send(handle_, nodeRequest(node, set, id, KSPROPERTY_TYPE_GET, extra, extraSize), out, outSize);
}

HRESULT CKsIrpTarget::GetNodePropertyChannel(uint32_t node, uint32_t channel, const Guid& set, DWORD id, void* out,
                                             DWORD outSize, const void* extra, DWORD extraSize) const {
    return send(handle_, channelRequest(node, channel, set, id, KSPROPERTY_TYPE_GET, extra, extraSize), out, outSize);
}

HRESULT CKsIrpTarget::SetNodePropertySimple(uint32_t node, const Guid& set, DWORD id, void* value, DWORD valueSize,
                                            const void* extra, DWORD extraSize) const {
    return send(handle_, nodeRequest(node, set, id, KSPROPERTY_TYPE_SET, extra, extraSize), value, valueSize);
}

HRESULT CKsIrpTarget::SetNodePropertyChannel(uint32_t node, uint32_t channel, const Guid& set, DWORD id, void* value,
                                             DWORD valueSize, const void* extra, DWORD extraSize) const {
    return send(handle_, channelRequest(node, channel, set, id, KSPROPERTY_TYPE_SET, extra, extraSize), value,
                valueSize);
}

// ---- pins ----

CKsPin::CKsPin(CKsFilter* filter, uint32_t pinId, HRESULT* result) : filter_(filter), pinId_(pinId) {
    const HRESULT hr = Init();
    if (result != nullptr) *result = hr;
}

CKsPin::~CKsPin() { ClosePin(); }

// Reads the descriptor one property at a time and goes on after a failed read, so a driver that
// lacks a property still yields a pin. S_FALSE reports such a gap; it counts as success, so the
// filter's enumeration keeps the pin. The filter must already be open, because the reads go
// through its handle.
HRESULT CKsPin::Init() {
    bool anyFailed = false;
    auto note = [&](HRESULT hr, const char* what) {
        if (com::failed(hr)) {
            trace().error("pin " + std::to_string(pinId_) + ": " + what + " was not read");
            anyFailed = true;
        }
    };
    // A KSMULTIPLE_ITEM: its count, and its items when the buffer holds them.
    auto items = [](const std::vector<std::byte>& item, size_t itemBytes, uint32_t& count) -> const std::byte* {
        count = 0;
        if (item.size() < sizeof(KSMULTIPLE_ITEM)) return nullptr;
        KSMULTIPLE_ITEM head{};
        std::memcpy(&head, item.data(), sizeof head);
        // The device's count is capped by what the buffer holds. With 24-byte entries behind an
        // 8-byte head, a 56-byte item that claims 3 has room for (56 - 8) / 24 = 2, so 2 is
        // reported.
        const size_t room = (item.size() - sizeof head) / std::max<size_t>(itemBytes, 1);
        count = uint32_t(std::min<size_t>(head.Count, room));
        return item.data() + sizeof head;
    };
    uint32_t value = 0;
    note(filter_->GetPinPropertySimple(pinId_, KSPROPSETID_Pin, KSPROPERTY_PIN_COMMUNICATION, &value, 4),
         "communication");
    descriptor_.Communication = value;
    note(filter_->GetPinPropertyMulti(pinId_, KSPROPSETID_Pin, KSPROPERTY_PIN_INTERFACES, interfacesItem_),
         "interfaces");
    // The descriptor's pointers lead into the item vectors, so interfacesItem_, mediumsItem_ and
    // rangesItem_ must not be resized while the descriptor is in use.
    descriptor_.Interfaces = reinterpret_cast<const KSPROPERTY*>(
        items(interfacesItem_, sizeof(KSPROPERTY), descriptor_.InterfacesCount));
    note(filter_->GetPinPropertyMulti(pinId_, KSPROPSETID_Pin, KSPROPERTY_PIN_MEDIUMS, mediumsItem_), "mediums");
    descriptor_.Mediums =
        reinterpret_cast<const KSPROPERTY*>(items(mediumsItem_, sizeof(KSPROPERTY), descriptor_.MediumsCount));
    note(filter_->GetPinPropertyMulti(pinId_, KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, rangesItem_), "data ranges");
    // Data ranges differ in length, so no fixed item size fits them. The 1 merely gets the pointer
    // to the first range; the count it yields is replaced below by the device's own.
    descriptor_.DataRanges = reinterpret_cast<const KSDATAFORMAT*>(items(rangesItem_, 1, descriptor_.DataRangesCount));
    if (rangesItem_.size() >= sizeof(KSMULTIPLE_ITEM)) {
        KSMULTIPLE_ITEM head{};
        std::memcpy(&head, rangesItem_.data(), sizeof head);
        descriptor_.DataRangesCount = head.Count;  // each range is checked as it is walked
    }
    // Cleared so that a failed read of the flow does not leave the communication value in its
    // place.
    value = 0;
    note(filter_->GetPinPropertySimple(pinId_, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, &value, 4), "data flow");
    descriptor_.DataFlow = value;
    note(filter_->GetPinPropertySimple(pinId_, KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, &descriptor_.CInstances,
                                       sizeof descriptor_.CInstances),
         "instance counts");
    note(filter_->GetPinPropertySimple(pinId_, KSPROPSETID_Pin, KSPROPERTY_PIN_GLOBALCINSTANCES,
                                       &descriptor_.CInstancesGlobal, sizeof descriptor_.CInstancesGlobal),
         "global instance counts");
    note(filter_->GetPinPropertySimple(pinId_, KSPROPSETID_Pin, KSPROPERTY_PIN_CATEGORY, &descriptor_.Category,
                                       sizeof descriptor_.Category),
         "category");
    note(filter_->GetPinPropertySimple(pinId_, KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, name_, sizeof name_ - 1), "name");
    // Ends the name even when the device fills the buffer without a terminator.
    name_[259] = 0;
    return anyFailed ? com::S_FALSE : com::S_OK;
}

// Walks the ranges inside rangesItem_ and hands f a copy of the header and a pointer to the
// range's full bytes, until f returns false. The walk ends quietly at a range whose stated size is
// smaller than the header or runs past the buffer, because the start of the next one cannot be
// worked out from it.
template <class F>
void CKsPin::forEachRawRange(F f) const {
    if (rangesItem_.size() < sizeof(KSMULTIPLE_ITEM)) return;
    size_t at = sizeof(KSMULTIPLE_ITEM);
    for (uint32_t i = 0; i < descriptor_.DataRangesCount && at + kDataFormatBytes <= rangesItem_.size(); ++i) {
        KSDATAFORMAT range{};
        // Copied rather than cast, so the read does not depend on how the bytes are aligned.
        std::memcpy(&range, rangesItem_.data() + at, sizeof range);
        if (range.FormatSize < sizeof range || at + range.FormatSize > rangesItem_.size()) return;
        if (!f(range, rangesItem_.data() + at)) return;
        // An 84-byte range at offset 8 takes up 88 bytes, so the next one starts at 96. The size
        // check above uses the unpadded length, so the last range may end without padding.
        at += (size_t{range.FormatSize} + 7) & ~size_t{7};  // ranges start on 8-byte boundaries
    }
}

// Opens the pin with the stored connection request, so the format must be set beforehand. With an
// incomplete request, or on a pin that is already open, it returns success and changes nothing; a
// different looped value then has no effect until the pin has been closed.
HRESULT CKsPin::Instantiate(bool looped) {
    if (connect_.size() < kConnectBytes) return com::S_OK;
    if (instantiated()) return com::S_OK;
    KSPIN_CONNECT c{};
    std::memcpy(&c, connect_.data(), sizeof c);
    // The interface id is chosen at opening time, so the same stored request serves both looped
    // and plain streaming.
    c.Interface.Id = looped ? KSINTERFACE_STANDARD_LOOPED_STREAMING : KSINTERFACE_STANDARD_STREAMING;
    std::memcpy(connect_.data(), &c, sizeof c);
    looped_ = looped;
    HANDLE pin = nullptr;
    const DWORD error = KsCreatePin(filter_->GetHandle(), reinterpret_cast<const KSPIN_CONNECT*>(connect_.data()),
                                    GENERIC_READ | GENERIC_WRITE, &pin);
    if (error != ERROR_SUCCESS) {
        trace().error("KsCreatePin failed", error);
        return hresultFromWin32(error);
    }
    handle_ = pin;
    // A new pin starts in the stop state, so the local copy is set without asking the driver.
    state_ = KSSTATE_STOP;
    return com::S_OK;
}

// state_ follows once the driver has accepted the change; a refused change leaves the last known
// state.
HRESULT CKsPin::SetState(KSSTATE state) {
    uint32_t value = state;
    const HRESULT hr = SetPropertySimple(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &value, 4);
    if (com::succeeded(hr)) state_ = state;
    return hr;
}

// Asks the driver instead of answering from state_, and does not update state_ with the reply.
HRESULT CKsPin::GetState(KSSTATE* state) const {
    if (state == nullptr) return com::E_INVALIDARG;
    if (!instantiated()) return com::E_FAIL;
    uint32_t value = 0;
    const HRESULT hr = GetPropertySimple(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &value, 4);
    if (com::succeeded(hr)) *state = KSSTATE(value);
    return hr;
}

// A reset is a pair of begin and end. The end is sent even when the begin failed, and its result
// alone is returned; a failed begin shows up just in the trace.
HRESULT CKsPin::Reset() {
    uint32_t begin = KSRESET_BEGIN, end = KSRESET_END;
    if (com::failed(SyncIoctl(handle_, IOCTL_KS_RESET_STATE, &begin, 4, nullptr, 0, nullptr)))
        trace().error("the pin's reset did not begin");
    return SyncIoctl(handle_, IOCTL_KS_RESET_STATE, &end, 4, nullptr, 0, nullptr);
}

namespace {
// Queues a packet without waiting. S_OK means accepted, whether finished or still pending;
// completion shows through the overlapped record, so the header, its data and the record must stay
// valid until then. The header goes in the output buffer, with its own Size as the length, for
// writes and reads alike.
HRESULT stream(HANDLE pin, DWORD code, KSSTREAM_HEADER* header, OVERLAPPED* overlapped) {
    if (header == nullptr || overlapped == nullptr) return com::E_INVALIDARG;
    if (DeviceIoControl(pin, code, nullptr, 0, header, header->Size, nullptr, overlapped)) return com::S_OK;
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) return com::S_OK;
    trace().error("a stream packet was refused", error);
    return com::E_FAIL;
}
}  // namespace

HRESULT CKsPin::WriteData(KSSTREAM_HEADER* header, OVERLAPPED* overlapped) {
    return stream(handle_, IOCTL_KS_WRITE_STREAM, header, overlapped);
}

HRESULT CKsPin::ReadData(KSSTREAM_HEADER* header, OVERLAPPED* overlapped) {
    return stream(handle_, IOCTL_KS_READ_STREAM, header, overlapped);
}

// FormatSize covers the header and the wave format behind it, so both must lie in one block of
// memory. The cast is needed because a set passes its value through a mutable buffer pointer.
HRESULT CKsPin::SetFormat(const KSDATAFORMAT* format) {
    if (format == nullptr) return com::E_INVALIDARG;
    return SetPropertySimple(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, const_cast<KSDATAFORMAT*>(format),
                             format->FormatSize);
}

// Stops the pin before its handle goes away. The stop's result is dropped because the handle is
// closed either way. The destructor runs this too, and does nothing more if the pin was closed
// earlier.
void CKsPin::ClosePin() {
    if (!instantiated()) return;
    SetState(KSSTATE_STOP);
    Close();
}

HRESULT CKsPin::GetDataFlow(uint32_t* flow) const {
    if (flow == nullptr) return com::E_POINTER;
    *flow = descriptor_.DataFlow;
    return com::S_OK;
}

HRESULT CKsPin::GetCommunication(uint32_t* communication) const {
    if (communication == nullptr) return com::E_POINTER;
    *communication = descriptor_.Communication;
    return com::S_OK;
}

// Replaces the whole connection request. It takes effect at the next Instantiate and does not
// touch a pin that is already open.
HRESULT CKsPin::SetPinConnect(const void* connect, size_t bytes) {
    if (connect == nullptr || bytes < kConnectBytes) return com::E_INVALIDARG;
    try {
        const auto* p = static_cast<const std::byte*>(connect);
        connect_.assign(p, p + bytes);
    } catch (const std::bad_alloc&) {
        return com::E_OUTOFMEMORY;
    }
    return com::S_OK;
}

bool CKsPin::HasDataRangeWithSpecifier(const Guid& specifier) const {
    bool found = false;
    forEachRawRange([&](const KSDATAFORMAT& range, const std::byte*) {
        found = range.Specifier == specifier;
        return !found;
    });
    return found;
}

// ---- audio pins ----

CKsAudPin::CKsAudPin(CKsFilter* filter, uint32_t pinId, HRESULT* result) : CKsPin(filter, pinId, result) {
    // The connection request: standard streaming interface and medium, this
    // pin, normal priority, and an audio data format with an 18-byte wave
    // format that SetFormat fills in.
    KSPIN_CONNECT c{};
    c.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    c.Medium = {KSMEDIUMSETID_Standard, 0, 0};
    c.PinId = pinId;
    c.PinToHandle = nullptr;
    c.Priority = {KSPRIORITY_NORMAL, 1};
    KSDATAFORMAT head{};
    // The size counts the header itself and the wave format behind it: 64 + 18 = 82 bytes.
    head.FormatSize = uint32_t(kDataFormatBytes + kWaveFormatBytes);
    head.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    head.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    head.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    try {
        connect_.assign(kConnectBytes + kDataFormatBytes + kWaveFormatBytes, std::byte{0});
    } catch (const std::bad_alloc&) {
        if (result != nullptr) *result = com::E_OUTOFMEMORY;
        return;
    }
    // The data format must directly follow the KSPIN_CONNECT, since KsCreatePin reads both from
    // one block.
    std::memcpy(connect_.data(), &c, sizeof c);
    std::memcpy(connect_.data() + kConnectBytes, &head, sizeof head);
    // A failure here replaces the result of the base constructor; a success leaves that result as
    // it was, possibly S_FALSE.
    const HRESULT hr = InitAudio();
    if (com::failed(hr) && result != nullptr) *result = hr;
}

CKsAudPin::~CKsAudPin() {
    // The range copies and the nodes belong to the pin. The base destructor closes the handle
    // afterwards.
    w32::KSDATARANGE_AUDIO* range = nullptr;
    while (ranges_.RemoveHead(range)) delete range;
    CKsNode* node = nullptr;
    while (nodes_.RemoveHead(node)) delete node;
}

// Accepts a pin that offers the standard streaming interface, the standard medium and at least one
// usable subformat. The connection request names that interface and medium, so a pin without them
// could not be opened with it. E_FAIL makes the audio filter's enumeration drop the pin.
HRESULT CKsAudPin::InitAudio() {
    bool standardInterface = false, standardMedium = false;
    for (uint32_t i = 0; i < descriptor_.InterfacesCount; ++i) {
        KSPROPERTY k{};
        std::memcpy(&k, reinterpret_cast<const std::byte*>(descriptor_.Interfaces) + i * sizeof k, sizeof k);
        standardInterface |= k.Set == KSINTERFACESETID_Standard && k.Id == KSINTERFACE_STANDARD_STREAMING;
    }
    for (uint32_t i = 0; i < descriptor_.MediumsCount; ++i) {
        KSPROPERTY k{};
        std::memcpy(&k, reinterpret_cast<const std::byte*>(descriptor_.Mediums) + i * sizeof k, sizeof k);
        standardMedium |= k.Set == KSMEDIUMSETID_Standard && k.Id == 0;
    }
    if (!standardInterface || !standardMedium) return com::E_FAIL;
    HRESULT hr = com::S_OK;
    bool usable = false;
    forEachRawRange([&](const KSDATAFORMAT& range, const std::byte* bytes) {
        // A null subformat is a wildcard. The test runs until one range passes it; later audio
        // ranges are kept without it, and IsFormatSupported compares their subformats when a
        // format is looked up.
        if (!usable)
            usable = isWaveFormatCompatible(range.SubFormat) || range.SubFormat == KSDATAFORMAT_SUBTYPE_PCM ||
                     isNull(range.SubFormat);
        if (!usable || range.MajorFormat != KSDATAFORMAT_TYPE_AUDIO) return true;
        auto* copy = new (std::nothrow) KSDATARANGE_AUDIO{};
        if (copy == nullptr) {
            hr = com::E_OUTOFMEMORY;
            return true;
        }
        // The copy starts zeroed, so a range shorter than the audio record leaves zeros at its
        // end. A bare 64-byte header thus has a maximum of 0 channels and matches no format that
        // has channels.
        std::memcpy(copy, bytes, std::min<size_t>(range.FormatSize, sizeof *copy));
        if (ranges_.AddTail(copy) == nullptr) {
            delete copy;
            hr = com::E_OUTOFMEMORY;
        }
        return true;
    });
    if (!usable) return com::E_FAIL;
    return hr;
}

// One range must take the whole format; limits of different ranges are not combined. A null type,
// subformat or specifier in a range matches anything. A range of 2 channels, 16 to 32 bits and
// 44100 to 192000 Hz takes 24-bit mono at 96000 Hz, because channels are tested against the
// maximum alone.
bool CKsAudPin::IsFormatSupported(const WaveFormatExtensible& f) const {
    const Guid wanted = f.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? f.SubFormat : waveSubFormat(f.wFormatTag);
    for (const KSDATARANGE_AUDIO* r : ranges_) {
        const KSDATAFORMAT& d = r->DataRange;
        if (d.MajorFormat != KSDATAFORMAT_TYPE_AUDIO && !isNull(d.MajorFormat)) continue;
        if (d.SubFormat != wanted && !isNull(d.SubFormat)) continue;
        if (d.Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX && !isNull(d.Specifier)) continue;
        if (r->MaximumChannels >= f.nChannels && r->MinimumBitsPerSample <= f.wBitsPerSample &&
            f.wBitsPerSample <= r->MaximumBitsPerSample && r->MinimumSampleFrequency <= f.nSamplesPerSec &&
            f.nSamplesPerSec <= r->MaximumSampleFrequency)
            return true;
    }
    return false;
}

// Changes just the stored connection request; the device sees the format when Instantiate or
// SetFormatDynamic sends it.
HRESULT CKsAudPin::SetFormat(const WaveFormatExtensible& f) {
    if (connect_.size() < kConnectBytes + kDataFormatBytes) return com::E_FAIL;
    // For the plain PCM tag cbSize is ignored, which leaves 18 bytes. An extensible format with a
    // cbSize of 22 gives 18 + 22 = 40.
    const size_t length = f.wFormatTag == WAVE_FORMAT_PCM ? kWaveFormatBytes : kWaveFormatBytes + f.cbSize;
    if (length > sizeof f) return com::E_INVALIDARG;  // more than the record holds
    const size_t wanted = kConnectBytes + kDataFormatBytes + length;
    // Resizing at the end keeps the KSPIN_CONNECT and the data format header in front of the wave
    // format, so just the header's sizes need to be rewritten below.
    if (connect_.size() != wanted) {
        try {
            connect_.resize(wanted);
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        }
    }
    KSDATAFORMAT head{};
    std::memcpy(&head, connect_.data() + kConnectBytes, sizeof head);
    head.FormatSize = uint32_t(kDataFormatBytes + length);
    // Bytes in one frame over all channels: 24 bits in 2 channels give 24 * 2 / 8 = 6.
    head.SampleSize = uint32_t(f.wBitsPerSample) * f.nChannels / 8;
    std::memcpy(connect_.data() + kConnectBytes, &head, sizeof head);
    std::memcpy(connect_.data() + kConnectBytes + kDataFormatBytes, &f, length);
    try {
        const auto* p = reinterpret_cast<const std::byte*>(&f);
        formatCopy_.assign(p, p + length);
    } catch (const std::bad_alloc&) {
        formatCopy_.clear();  // no copy is no error
    }
    return com::S_OK;
}

// The stored request changes before the device is asked. If an open pin refuses the format, the
// request still holds the new one, and the next opening will use it.
HRESULT CKsAudPin::SetFormatDynamic(const WaveFormatExtensible& f) {
    const HRESULT hr = SetFormat(f);
    if (com::failed(hr)) return hr;
    // A pin that is not open takes the format when it is instantiated: a
    // rate change between stop and start must not fail on the closed pin.
    if (!instantiated()) return com::S_OK;
    return CKsPin::SetFormat(reinterpret_cast<const KSDATAFORMAT*>(connect_.data() + kConnectBytes));
}

HRESULT CKsAudPin::GetPosition(KSAUDIO_POSITION* position) const {
    if (position == nullptr) return com::E_INVALIDARG;
    return GetPropertySimple(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, position, sizeof *position);
}

HRESULT CKsAudPin::SetPosition(KSAUDIO_POSITION* position) const {
    if (position == nullptr) return com::E_INVALIDARG;
    return SetPropertySimple(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, position, sizeof *position);
}

// The node stays the pin's property; null means that no node has this id.
CKsNode* CKsAudPin::GetNode(uint32_t nodeId) const {
    for (CKsNode* n : nodes_)
        if (n->GetId() == nodeId) return n;
    return nullptr;
}

// ---- filters ----

CKsFilter::CKsFilter(const char16_t* path, HRESULT* result) {
    // The constructor stores the path and opens nothing, so S_OK here does not mean that the
    // device exists. Instantiate finds that out.
    if (path == nullptr) {
        if (result != nullptr) *result = com::E_INVALIDARG;
        return;
    }
    path_ = path;
    if (path_.size() > 259) path_.resize(259);
    if (result != nullptr) *result = com::S_OK;
}

CKsFilter::~CKsFilter() {
    // Pins go before the filter's handle, so each can stop and close while its filter is still
    // open. The qualified name picks this class's version, since derived parts are already gone in
    // this destructor.
    CKsFilter::DestroyLists();
    Close();
}

HRESULT CKsFilter::Instantiate() {
    // A share mode of 0 asks for sole use of the device. The overlapped flag goes with the
    // event-bearing record that SyncIoctl passes on this handle.
    handle_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsValidHandle(handle_)) {
        handle_ = INVALID_HANDLE_VALUE;
        trace().error("the filter does not open", GetLastError());
        return com::E_FAIL;
    }
    return com::S_OK;
}

// The views borrow their pins, so they are emptied without deleting anything; the pins stay in
// pins_.
void CKsFilter::emptyViews() {
    for (auto* view : {&renderSink_, &captureSource_, &captureSink_, &renderSource_, &noCommunication_}) {
        CKsPin* pin = nullptr;
        while (view->RemoveHead(pin)) {
        }
    }
}

HRESULT CKsFilter::DestroyLists() {
    // The views go first, or they would hold pointers to deleted pins.
    emptyViews();
    CKsPin* pin = nullptr;
    while (pins_.RemoveHead(pin)) delete pin;
    CKsNode* node = nullptr;
    while (nodes_.RemoveHead(node)) delete node;
    return com::S_OK;
}

// Takes the pin out of the owning list and out of the views. A pin whose communication is both
// sits in two views, and the inner loop also clears repeated entries. Afterwards the caller owns
// the pin and must delete it or hand it on.
void CKsFilter::unlist(CKsPin* pin) {
    for (auto* list : {&pins_, &renderSink_, &captureSource_, &captureSink_, &renderSource_, &noCommunication_})
        while (auto position = list->Find(pin)) list->Remove(position);
}

HRESULT CKsFilter::GetPinPropertySimple(uint32_t pinId, const Guid& set, DWORD id, void* out, DWORD outSize,
                                        DWORD* returned) const {
    const KSP_PIN r{{set, id, KSPROPERTY_TYPE_GET}, pinId, 0};
    return SyncIoctl(handle_, IOCTL_KS_PROPERTY, &r, sizeof r, out, outSize, returned);
}

// A size query and then a fetch, as in GetPropertyMulti, but with the pin id in both requests. If
// the size query fails, the result is not touched.
HRESULT CKsFilter::GetPinPropertyMulti(uint32_t pinId, const Guid& set, DWORD id, std::vector<std::byte>& result) const {
    const KSP_PIN r{{set, id, KSPROPERTY_TYPE_GET}, pinId, 0};
    DWORD size = 0;
    HRESULT hr = SyncIoctl(handle_, IOCTL_KS_PROPERTY, &r, sizeof r, nullptr, 0, &size);
    if (com::failed(hr)) return hr;
    try {
        // The zeros matter when the fetch fails: a pin's Init goes on with this buffer and then
        // reads a count of 0 from it.
        result.assign(size, std::byte{0});
    } catch (const std::bad_alloc&) {
        return com::E_OUTOFMEMORY;
    }
    if (size == 0) return com::S_OK;
    return SyncIoctl(handle_, IOCTL_KS_PROPERTY, &r, sizeof r, result.data(), size, nullptr);
}

// Rebuilds the views from pins_, so it can run again after that list has changed. A sink pin with
// data flowing in is a render sink, and one with data flowing out a capture sink; source pins
// split the same way. A pin that is both goes into two views.
HRESULT CKsFilter::ClassifyPins() {
    emptyViews();
    for (CKsPin* pin : pins_) {
        uint32_t flow = 0, communication = 0;
        pin->GetDataFlow(&flow);
        pin->GetCommunication(&communication);
        const bool in = flow == KSPIN_DATAFLOW_IN;
        CKsList<CKsPin>& sink = in ? renderSink_ : captureSink_;
        CKsList<CKsPin>& source = in ? renderSource_ : captureSource_;
        bool ok = true;
        switch (communication) {
        case KSPIN_COMMUNICATION_NONE: ok = noCommunication_.AddTail(pin) != nullptr; break;
        case KSPIN_COMMUNICATION_SINK: ok = sink.AddTail(pin) != nullptr; break;
        case KSPIN_COMMUNICATION_SOURCE: ok = source.AddTail(pin) != nullptr; break;
        case KSPIN_COMMUNICATION_BOTH: ok = sink.AddTail(pin) != nullptr && source.AddTail(pin) != nullptr; break;
        default: trace().warning("a pin of unknown communication is left out"); break;
        }
        // Stopping here leaves the views partly filled, while pins_ still holds the whole set.
        if (!ok) return com::E_OUTOFMEMORY;
    }
    return com::S_OK;
}

// A pin that cannot be built or listed is skipped, so it does not hide the others. E_FAIL means
// that no pin reached a view, which is also the outcome when the pin count cannot be read and no
// pins were listed before.
HRESULT CKsFilter::EnumeratePins() {
    uint32_t count = 0;
    if (com::succeeded(GetPinPropertySimple(0, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, &count, 4))) {
        for (uint32_t id = 0; id < count; ++id) {
            HRESULT hr = com::S_OK;
            auto* pin = new (std::nothrow) CKsPin(this, id, &hr);
            if (pin == nullptr) continue;
            if (com::failed(hr) || pins_.AddTail(pin) == nullptr) delete pin;
        }
    }
    const HRESULT hr = ClassifyPins();
    const bool none = renderSink_.IsEmpty() && captureSource_.IsEmpty() && captureSink_.IsEmpty() &&
                      renderSource_.IsEmpty() && noCommunication_.IsEmpty();
    return none ? com::E_FAIL : hr;
}

// Rebuilds the node list as a whole or not at all. A node's id is its index in the device's table,
// so the order of the items must be kept.
HRESULT CKsFilter::EnumerateNodes() {
    CKsNode* old = nullptr;
    while (nodes_.RemoveHead(old)) delete old;
    std::vector<std::byte> item;
    HRESULT hr = GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, item);
    if (com::failed(hr)) {
        trace().error("the topology's nodes were not read");
        return hr;
    }
    KSMULTIPLE_ITEM head{};
    if (item.size() >= sizeof head) std::memcpy(&head, item.data(), sizeof head);
    // A 40-byte item has room for (40 - 8) / 16 = 2 nodes. If its head claims 3, the loop makes 2
    // and the count test below rejects the list.
    const size_t room = item.size() >= sizeof head ? (item.size() - sizeof head) / sizeof(Guid) : 0;
    hr = com::S_OK;
    for (uint32_t i = 0; i < head.Count && i < room; ++i) {
        Guid type{};
        std::memcpy(&type, item.data() + sizeof head + i * sizeof type, sizeof type);
        HRESULT made = com::S_OK;
        auto* node = new (std::nothrow) CKsNode(i, type, &made);
        if (node == nullptr || nodes_.AddTail(node) == nullptr) {
            delete node;
            hr = com::E_OUTOFMEMORY;
        }
    }
    // With a partial list some node ids could not be found, so it is thrown away. An item too
    // small to hold a head counts as 0 nodes and succeeds with an empty list.
    if (nodes_.GetCount() != head.Count) {
        while (nodes_.RemoveHead(old)) delete old;
        return com::E_FAIL;
    }
    return hr;
}

// Reads communication and flow before building a pin, because they decide its class. A pin whose
// values cannot be read is passed over, but a failed allocation, unlike in CKsFilter, also drops
// the pins and nodes already listed.
HRESULT CKsAudFilter::EnumeratePins() {
    uint32_t count = 0;
    if (com::succeeded(GetPinPropertySimple(0, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, &count, 4))) {
        for (uint32_t id = 0; id < count; ++id) {
            uint32_t communication = 0, flow = 0;
            if (com::failed(GetPinPropertySimple(id, KSPROPSETID_Pin, KSPROPERTY_PIN_COMMUNICATION, &communication, 4)) ||
                com::failed(GetPinPropertySimple(id, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, &flow, 4)))
                continue;
            if (communication != KSPIN_COMMUNICATION_SINK && communication != KSPIN_COMMUNICATION_SOURCE &&
                communication != KSPIN_COMMUNICATION_BOTH)
                continue;
            HRESULT hr = com::S_OK;
            CKsAudPin* pin = nullptr;
            // A sink with data flowing in plays and one with data flowing out records. Source pins
            // and pins that are both get the general audio class.
            if (communication == KSPIN_COMMUNICATION_SINK && flow == KSPIN_DATAFLOW_IN)
                pin = new (std::nothrow) CKsAudRenPin(this, id, &hr);
            else if (communication == KSPIN_COMMUNICATION_SINK && flow == KSPIN_DATAFLOW_OUT)
                pin = new (std::nothrow) CKsAudCapPin(this, id, &hr);
            else
                pin = new (std::nothrow) CKsAudPin(this, id, &hr);
            // InitAudio turns down pins without the standard interface and medium or without a
            // usable range. They are left out and the loop goes on, so a filter with some
            // unsuitable pins still works.
            if (pin != nullptr && com::failed(hr)) {
                delete pin;
                continue;
            }
            if (pin == nullptr || pins_.AddTail(pin) == nullptr) {
                delete pin;
                DestroyLists();
                return com::E_OUTOFMEMORY;
            }
        }
    }
    ClassifyPins();
    // Pins without communication were passed over above, so noCommunication_ has no part in this
    // test.
    const bool none =
        renderSink_.IsEmpty() && captureSource_.IsEmpty() && captureSink_.IsEmpty() && renderSource_.IsEmpty();
    return none ? com::E_FAIL : com::S_OK;
}

// Gives the outer bounds over the ranges of the view's audio pins, not a promise for the values
// between them. Ranges of 44100 to 48000 and 88200 to 96000 Hz give 44100 to 96000, yet neither
// takes 60000, so a format still needs IsFormatSupported. False means that no range was found and
// the limits are zero.
bool CKsAudFilter::GetDataRangeLimits(bool capture, RangeLimits& limits) {
    limits = {};
    bool seen = false;
    for (CKsPin* p : capture ? captureSink_ : renderSink_) {
        auto* audio = dynamic_cast<CKsAudPin*>(p);
        if (audio == nullptr) continue;
        for (const KSDATARANGE_AUDIO* r : audio->dataRanges()) {
            // The first range seeds the limits; starting from the zeros set above, the minimums
            // would stay at 0.
            if (!seen) {
                limits = {r->MaximumChannels, r->MinimumBitsPerSample, r->MaximumBitsPerSample,
                          r->MinimumSampleFrequency, r->MaximumSampleFrequency};
                seen = true;
                continue;
            }
            limits.maxChannels = std::max(limits.maxChannels, r->MaximumChannels);
            limits.minBits = std::min(limits.minBits, r->MinimumBitsPerSample);
            limits.maxBits = std::max(limits.maxBits, r->MaximumBitsPerSample);
            limits.minRate = std::min(limits.minRate, r->MinimumSampleFrequency);
            limits.maxRate = std::max(limits.maxRate, r->MaximumSampleFrequency);
        }
    }
    return seen;
}

namespace {

// The views keep the order of enumeration, so the lowest pin id that takes the format wins. The
// test reads the stored ranges and does not ask the device whether an instance is free.
CKsAudPin* firstViable(CKsList<CKsPin>& view, const WaveFormatExtensible& format) {
    for (CKsPin* p : view)
        if (auto* audio = dynamic_cast<CKsAudPin*>(p); audio != nullptr && audio->IsFormatSupported(format))
            return audio;
    return nullptr;
}

// SetFormat and Instantiate (not looped) of a viable pin, which stays the filter's.
CKsAudPin* openPin(CKsAudPin* pin, const WaveFormatExtensible& format) {
    if (pin == nullptr) {
        trace().error("no pin takes the format");
        return nullptr;
    }
    // SetFormat comes first because Instantiate sends the request that it fills. After a failure
    // the pin stays in the filter's lists, so a later call finds the same one again.
    if (com::failed(pin->SetFormat(format)) || com::failed(pin->Instantiate(false))) return nullptr;
    return pin;
}

}  // namespace

CKsAudPin* CKsAudFilter2::FindViableRenPin(const WaveFormatExtensible& format) {
    return firstViable(renderSink_, format);
}

CKsAudPin* CKsAudFilter2::FindViableCapPin(const WaveFormatExtensible& format) {
    return firstViable(captureSink_, format);
}

// Tries one candidate, the first viable pin, with no fallback to another. The result still belongs
// to the filter, so the caller must not delete it.
CKsAudPin* CKsAudFilter2::CreateRenderPin(const WaveFormatExtensible& format) {
    return openPin(FindViableRenPin(format), format);
}

CKsAudPin* CKsAudFilter2::CreateCapturePin(const WaveFormatExtensible& format) {
    return openPin(FindViableCapPin(format), format);
}

CKsAudPin* CKsAudRenFilter::FindViablePin(const WaveFormatExtensible& format) {
    return firstViable(renderSink_, format);
}

// Tries the first viable pin and then falls back to the other render sinks. Unlike the version in
// CKsAudFilter2, it passes ownership to the caller.
std::unique_ptr<CKsAudPin> CKsAudRenFilter::CreateRenderPin(const WaveFormatExtensible& format, bool looped) {
    auto opens = [&](CKsAudPin* p) {
        return p != nullptr && com::succeeded(p->SetFormat(format)) && com::succeeded(p->Instantiate(looped));
    };
    CKsAudPin* pin = FindViablePin(format);
    if (!opens(pin)) {
        pin = nullptr;
        // This pass ignores the advertised ranges and lets the driver decide by trying to open
        // each render sink in turn. The pin that has just failed may be tried once more.
        for (CKsPin* p : renderSink_)
            if (auto* audio = dynamic_cast<CKsAudPin*>(p); opens(audio)) {
                pin = audio;
                break;
            }
    }
    if (pin == nullptr) return nullptr;
    // The pin must leave the filter's lists before the unique_ptr takes it, or DestroyLists would
    // delete it a second time. It still refers to the filter, whose handle it needs if it is
    // closed and instantiated again, so the filter should outlive it.
    unlist(pin);
    return std::unique_ptr<CKsAudPin>(pin);
}

CKsAudPin* CKsAudCapFilter::FindViablePin(const WaveFormatExtensible& format) {
    return firstViable(captureSink_, format);
}

// A pin that opens stays in the filter's lists and remains the filter's, unlike a render pin from
// CKsAudRenFilter.
CKsAudPin* CKsAudCapFilter::CreateCapturePin(const WaveFormatExtensible& format, bool looped) {
    CKsAudPin* pin = FindViablePin(format);
    if (pin == nullptr) return nullptr;
    if (com::succeeded(pin->SetFormat(format)) && com::succeeded(pin->Instantiate(looped))) return pin;
    // A pin that does not open is removed for good, so the next call moves on to the next viable
    // one. Pointers to it that were handed out earlier are no longer valid.
    unlist(pin);
    delete pin;
    return nullptr;
}

HRESULT CKsAudCapFilter::GetCapturePin(CKsPin** pin) {
    if (pin == nullptr) return com::E_POINTER;
    // Hands out the first pin in enumeration order, which stays the filter's. An empty list gives
    // E_FAIL and leaves the caller's pointer as it was.
    CKsList<CKsPin>::Position position = pins_.GetHeadPosition();
    CKsPin* first = nullptr;
    if (!pins_.GetNext(position, first)) return com::E_FAIL;
    *pin = first;
    return com::S_OK;
}

}  // namespace varn::twoch
