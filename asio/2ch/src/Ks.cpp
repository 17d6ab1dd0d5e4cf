#include <asio/2ch/Ks.h>

#include <cstring>

#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>

namespace varn::twoch {

using namespace platform::win32;
namespace com = platform::com;

TraceProvider& trace() {
    static TraceProvider provider("VARN_TD_DAC_3R_ASIO");
    return provider;
}

bool CKsIrpTarget::SafeCloseHandle(HANDLE& h) {
    if (!IsValidHandle(h)) return true;
    const bool ok = CloseHandle(h) != FALSE;
    h = INVALID_HANDLE_VALUE;
    return ok;
}

HRESULT CKsIrpTarget::SyncIoctl(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                DWORD* returned) {
    if (!IsValidHandle(h)) return com::E_FAIL;
    DWORD local = 0;
    DWORD* count = returned != nullptr ? returned : &local;
    if (DeviceIoControl(h, code, in, inSize, out, outSize, count, nullptr)) return com::S_OK;
    const DWORD error = GetLastError();
    if ((error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_MORE_DATA) && code == IOCTL_KS_PROPERTY && outSize == 0)
        return com::S_OK;  // a size query: *count holds the size needed
    *count = 0;
    trace().verbose("control code failed");
    (void)error;
    return com::E_FAIL;
}

namespace {

std::vector<std::byte> request(const Guid& set, DWORD id, DWORD flags, const void* extra, DWORD extraSize) {
    const KSPROPERTY property{set, id, flags};
    std::vector<std::byte> r(sizeof property + extraSize);
    std::memcpy(r.data(), &property, sizeof property);
    if (extra != nullptr && extraSize > 0) std::memcpy(r.data() + sizeof property, extra, extraSize);
    return r;
}

}  // namespace

HRESULT CKsIrpTarget::PropertySetSupport(const Guid& set) const {
    const auto r = request(set, 0, KSPROPERTY_TYPE_SETSUPPORT, nullptr, 0);
    return SyncIoctl(handle_, IOCTL_KS_PROPERTY, r.data(), DWORD(r.size()), nullptr, 0, nullptr);
}

HRESULT CKsIrpTarget::PropertyBasicSupport(const Guid& set, DWORD id, DWORD* access) const {
    const auto r = request(set, id, KSPROPERTY_TYPE_BASICSUPPORT, nullptr, 0);
    return SyncIoctl(handle_, IOCTL_KS_PROPERTY, r.data(), DWORD(r.size()), access, sizeof(DWORD), nullptr);
}

HRESULT CKsIrpTarget::GetPropertySimple(const Guid& set, DWORD id, void* out, DWORD outSize, const void* extra,
                                        DWORD extraSize, DWORD* returned) const {
    const auto r = request(set, id, KSPROPERTY_TYPE_GET, extra, extraSize);
    return SyncIoctl(handle_, IOCTL_KS_PROPERTY, r.data(), DWORD(r.size()), out, outSize, returned);
}

HRESULT CKsIrpTarget::SetPropertySimple(const Guid& set, DWORD id, void* value, DWORD valueSize, const void* extra,
                                        DWORD extraSize) const {
    const auto r = request(set, id, KSPROPERTY_TYPE_SET, extra, extraSize);
    return SyncIoctl(handle_, IOCTL_KS_PROPERTY, r.data(), DWORD(r.size()), value, valueSize, nullptr);
}

HRESULT CKsIrpTarget::GetPropertyMulti(const Guid& set, DWORD id, std::vector<std::byte>& result,
                                       const void* callerRequest, DWORD callerRequestSize) const {
    const auto sizeQuery = request(set, id, KSPROPERTY_TYPE_GET, nullptr, 0);
    DWORD size = 0;
    HRESULT hr = SyncIoctl(handle_, IOCTL_KS_PROPERTY, sizeQuery.data(), DWORD(sizeQuery.size()), nullptr, 0, &size);
    if (com::failed(hr)) return hr;
    result.clear();
    if (size == 0) return com::S_OK;
    result.resize(size);
    const void* in = callerRequest != nullptr ? callerRequest : sizeQuery.data();
    const DWORD inSize = callerRequest != nullptr ? callerRequestSize : DWORD(sizeQuery.size());
    return SyncIoctl(handle_, IOCTL_KS_PROPERTY, in, inSize, result.data(), size, nullptr);
}

// ---- pins ----

namespace {

HRESULT pinProperty(HANDLE filter, uint32_t pin, DWORD id, void* out, DWORD outSize, DWORD* returned = nullptr) {
    const KSP_PIN r{{KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET}, pin, 0};
    return CKsIrpTarget::SyncIoctl(filter, IOCTL_KS_PROPERTY, &r, sizeof r, out, outSize, returned);
}

}  // namespace

HRESULT CKsPin::Init(HANDLE filter, uint32_t pinId) {
    filter_ = filter;
    pinId_ = pinId;
    HRESULT hr = pinProperty(filter, pinId, KSPROPERTY_PIN_COMMUNICATION, &communication_, 4);
    if (com::succeeded(hr)) hr = pinProperty(filter, pinId, KSPROPERTY_PIN_DATAFLOW, &dataFlow_, 4);
    if (com::failed(hr)) return hr;
    // The data ranges: a size query, then the KSMULTIPLE_ITEM.
    DWORD size = 0;
    hr = pinProperty(filter, pinId, KSPROPERTY_PIN_DATARANGES, nullptr, 0, &size);
    if (com::failed(hr) || size < sizeof(KSMULTIPLE_ITEM)) return com::succeeded(hr) ? com::S_OK : hr;
    std::vector<std::byte> bytes(size);
    hr = pinProperty(filter, pinId, KSPROPERTY_PIN_DATARANGES, bytes.data(), size);
    if (com::failed(hr)) return hr;
    KSMULTIPLE_ITEM head{};
    std::memcpy(&head, bytes.data(), sizeof head);
    size_t at = sizeof head;
    for (uint32_t i = 0; i < head.Count && at + sizeof(KSDATAFORMAT) <= bytes.size(); ++i) {
        KSDATAFORMAT range{};
        std::memcpy(&range, bytes.data() + at, sizeof range);
        if (range.FormatSize < sizeof range || at + range.FormatSize > bytes.size()) break;
        if (range.MajorFormat == KSDATAFORMAT_TYPE_AUDIO && range.FormatSize >= sizeof(KSDATARANGE_AUDIO)) {
            KSDATARANGE_AUDIO audio{};
            std::memcpy(&audio, bytes.data() + at, sizeof audio);
            ranges_.push_back(audio);
        }
        at += (range.FormatSize + 7) & ~size_t{7};
    }
    return com::S_OK;
}

bool CKsPin::IsFormatSupported(const WaveFormatExtensible& f) const {
    const bool pcm = f.wFormatTag == WAVE_FORMAT_PCM ||
                     (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
    if (!pcm) return false;
    for (const auto& r : ranges_) {
        if (r.DataRange.SubFormat != KSDATAFORMAT_SUBTYPE_PCM) continue;
        if (f.nChannels <= r.MaximumChannels && f.wBitsPerSample >= r.MinimumBitsPerSample &&
            f.wBitsPerSample <= r.MaximumBitsPerSample && f.nSamplesPerSec >= r.MinimumSampleFrequency &&
            f.nSamplesPerSec <= r.MaximumSampleFrequency)
            return true;
    }
    return false;
}

std::vector<std::byte> CKsPin::dataFormat(const WaveFormatExtensible& f) const {
    KSDATAFORMAT head{};
    head.FormatSize = sizeof head + sizeof f;
    head.SampleSize = f.nBlockAlign;
    head.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    head.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    head.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    std::vector<std::byte> bytes(head.FormatSize);
    std::memcpy(bytes.data(), &head, sizeof head);
    std::memcpy(bytes.data() + sizeof head, &f, sizeof f);
    return bytes;
}

HRESULT CKsPin::Instantiate() {
    if (instantiated()) return com::S_OK;
    const auto format = dataFormat(format_);
    std::vector<std::byte> connect(sizeof(KSPIN_CONNECT) + format.size());
    KSPIN_CONNECT c{};
    c.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    c.Medium = {KSMEDIUMSETID_Standard, 0, 0};
    c.PinId = pinId_;
    c.Priority = {KSPRIORITY_NORMAL, 1};
    std::memcpy(connect.data(), &c, sizeof c);
    std::memcpy(connect.data() + sizeof c, format.data(), format.size());
    HANDLE pin = nullptr;
    const DWORD error = KsCreatePin(filter_, reinterpret_cast<const KSPIN_CONNECT*>(connect.data()),
                                    GENERIC_READ | GENERIC_WRITE, &pin);
    if (error != ERROR_SUCCESS) {
        trace().error("KsCreatePin failed", error);
        return hresultFromWin32(error);
    }
    handle_ = pin;
    state_ = KSSTATE_STOP;
    return com::S_OK;
}

HRESULT CKsPin::SetFormatDynamic(const WaveFormatExtensible& format) {
    format_ = format;
    if (!instantiated()) return com::S_OK;
    auto bytes = dataFormat(format);
    return SetPropertySimple(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, bytes.data(),
                             DWORD(bytes.size()));
}

HRESULT CKsPin::SetState(KSSTATE state) {
    uint32_t value = state;
    const HRESULT hr = SetPropertySimple(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &value, 4);
    if (com::succeeded(hr)) state_ = state;
    return hr;
}

HRESULT CKsPin::GetState(KSSTATE* state) const {
    if (state == nullptr) return com::E_INVALIDARG;
    uint32_t value = 0;
    const HRESULT hr = GetPropertySimple(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &value, 4);
    if (com::succeeded(hr)) *state = KSSTATE(value);
    return hr;
}

void CKsPin::ClosePin() {
    if (!instantiated()) return;
    SetState(KSSTATE_STOP);
    Close();
}

// ---- the filter ----

CKsAudFilter2::CKsAudFilter2(std::u16string path) : path_(std::move(path)) {
    if (path_.size() > 259) path_.resize(259);
}

HRESULT CKsAudFilter2::Instantiate() {
    handle_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsValidHandle(handle_)) {
        trace().error("the filter does not open", GetLastError());
        return com::E_FAIL;
    }
    return com::S_OK;
}

HRESULT CKsAudFilter2::EnumeratePins() {
    pins_.clear();
    renderSink_.clear();
    captureSink_.clear();
    uint32_t count = 0;
    if (com::succeeded(pinProperty(handle_, 0, KSPROPERTY_PIN_CTYPES, &count, 4))) {
        for (uint32_t id = 0; id < count; ++id) {
            auto pin = std::make_unique<CKsPin>();
            if (com::failed(pin->Init(handle_, id))) continue;
            const uint32_t c = pin->communication();
            if (c != KSPIN_COMMUNICATION_SINK && c != KSPIN_COMMUNICATION_SOURCE && c != KSPIN_COMMUNICATION_BOTH)
                continue;
            if (c == KSPIN_COMMUNICATION_SINK || c == KSPIN_COMMUNICATION_BOTH)
                (pin->dataFlow() == KSPIN_DATAFLOW_IN ? renderSink_ : captureSink_).push_back(pin.get());
            pins_.push_back(std::move(pin));
        }
    }
    return pins_.empty() ? com::E_FAIL : com::S_OK;
}

CKsPin* CKsAudFilter2::FindViableRenPin(const WaveFormatExtensible& format) const {
    for (CKsPin* p : renderSink_)
        if (p->IsFormatSupported(format)) return p;
    return nullptr;
}

CKsPin* CKsAudFilter2::FindViableCapPin(const WaveFormatExtensible& format) const {
    for (CKsPin* p : captureSink_)
        if (p->IsFormatSupported(format)) return p;
    return nullptr;
}

namespace {
CKsPin* openPin(CKsPin* pin, const WaveFormatExtensible& format) {
    if (pin == nullptr) {
        trace().error("no pin takes the format");
        return nullptr;
    }
    pin->SetFormat(format);
    return com::succeeded(pin->Instantiate()) ? pin : nullptr;
}
}  // namespace

CKsPin* CKsAudFilter2::CreateRenderPin(const WaveFormatExtensible& format) {
    return openPin(FindViableRenPin(format), format);
}

CKsPin* CKsAudFilter2::CreateCapturePin(const WaveFormatExtensible& format) {
    return openPin(FindViableCapPin(format), format);
}

bool CKsAudFilter2::GetDataRangeLimits(bool capture, RangeLimits& limits) const {
    limits = {};
    bool seen = false;
    for (const CKsPin* p : capture ? captureSink_ : renderSink_)
        for (const auto& r : p->ranges()) {
            if (!seen) {
                limits = {r.MaximumChannels, r.MinimumBitsPerSample, r.MaximumBitsPerSample, r.MinimumSampleFrequency,
                          r.MaximumSampleFrequency};
                seen = true;
                continue;
            }
            limits.maxChannels = std::max(limits.maxChannels, r.MaximumChannels);
            limits.minBits = std::min(limits.minBits, r.MinimumBitsPerSample);
            limits.maxBits = std::max(limits.maxBits, r.MaximumBitsPerSample);
            limits.minRate = std::min(limits.minRate, r.MinimumSampleFrequency);
            limits.maxRate = std::max(limits.maxRate, r.MaximumSampleFrequency);
        }
    return seen;
}

}  // namespace varn::twoch
