/*
 * Finds sound devices through the Windows SetupAPI and holds them as filter objects, one of which
 * can be selected. CKsEnumFilters owns the filters: what goes through keep is later deleted by
 * DestroyLists. CDevInfo narrows the search to the DAC, and Refresh turns the filters found into
 * records that point back at them. Selecting works on these filters and records, so Refresh comes
 * first; another Refresh deletes the filters and drops the selection.
 */
#include <asio/2ch/DevInfo.h>

#include <platform/win32/SetupApi.h>

namespace varn::twoch {

using namespace platform::win32;

namespace {

char16_t lowerChar(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

std::u16string lowered(std::u16string s) {
    for (auto& c : s) c = lowerChar(c);
    return s;
}

// The device's hardware ids (a list of texts) hold the DAC's id.
bool hasDacHardwareId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    // The call may fill 1020 of the 1024 bytes. The last two characters stay zero, so the walk
    // below meets an empty text even if the data lacks its terminators. A list too long for that
    // makes the call fail and counts as no match.
    char16_t buffer[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, buffer, sizeof buffer - 4, nullptr))
        return false;
    // Steps over a text and its terminator: after "AB" at offset 0 the next text starts at offset
    // 3.
    for (const char16_t* p = buffer; *p != 0; p += std::char_traits<char16_t>::length(p) + 1)
        if (equalsNoCase(p, kDacHardwareId)) return true;
    return false;
}

}  // namespace

bool equalsNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerChar(a[i]) != lowerChar(b[i])) return false;
    return true;
}

CKsEnumFilters::~CKsEnumFilters() { CKsEnumFilters::DestroyLists(); }

void CKsEnumFilters::DestroyLists() {
    for (CKsFilter* filter = nullptr; filters_.RemoveHead(filter);) delete filter;
}

// Takes ownership in either case: a filter the list cannot store is deleted here, so after a false
// the pointer is dead.
bool CKsEnumFilters::keep(CKsFilter* filter) {
    if (filters_.AddTail(filter) != nullptr) return true;
    delete filter;
    return false;
}

namespace {

// The filter of the type asked for on the path; none when it cannot be made.
std::unique_ptr<CKsFilter> makeFilter(FilterType type, const char16_t* path) {
    // The constructor reports through this value, which starts as a failure. A filter that reports
    // an error is dropped, so callers test for null alone, lack of memory included.
    HRESULT made = platform::com::E_FAIL;
    std::unique_ptr<CKsFilter> filter;
    switch (type) {
    case FILTERTYPE_RENDER: filter.reset(new (std::nothrow) CKsAudRenFilter(path, &made)); break;
    case FILTERTYPE_CAPTURE: filter.reset(new (std::nothrow) CKsAudCapFilter(path, &made)); break;
    default: filter.reset(new (std::nothrow) CKsFilter(path, &made)); break;
    }
    if (filter != nullptr && platform::com::failed(made)) filter.reset();
    return filter;
}

// Whether the device publishes the interface in the class too, enabled and
// not taken away.
bool hasLiveAlias(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA& data, GUID_TEXT category) {
    SP_DEVICE_INTERFACE_DATA alias;
    return SetupDiGetDeviceInterfaceAlias(set, &data, category, &alias) && alias.Flags != 0 &&
           (alias.Flags & SPINT_REMOVED) == 0;
}

}  // namespace

// Walks the interfaces of categories[0] and adds those that are live in the other classes too.
// Filters already listed stay, so the result says whether the list holds something, not whether
// this call found it.
bool CKsEnumFilters::EnumFilters(FilterType type, const GUID_TEXT* categories, uint32_t categoryCount,
                                 bool enumeratePins, bool enumerateNodes, bool instantiate) {
    if (categories == nullptr || categoryCount == 0) return !filters_.IsEmpty();
    HDEVINFO set = SetupDiGetClassDevsW(categories[0], nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == nullptr || set == INVALID_HANDLE_VALUE) return false;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, categories[0], index, &data)) break;
        bool inEveryClass = true;
        for (uint32_t i = 1; i < categoryCount && inEveryClass; ++i) inEveryClass = hasLiveAlias(set, data, categories[i]);
        if (!inEveryClass) continue;
        // SetupAPI wants cbSize to be the size of the structure's fixed part; the size of the
        // buffer goes in as an argument. A path that does not fit fails the call and the device is
        // skipped.
        alignas(8) unsigned char detailBuffer[528] = {};
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detailBuffer);
        detail->cbSize = kInterfaceDetailFixedSize;
        SP_DEVINFO_DATA device;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof detailBuffer, nullptr, &device)) continue;
        std::unique_ptr<CKsFilter> filter = makeFilter(type, detail->DevicePath);
        if (filter == nullptr) continue;
        filter->interfacePath = detail->DevicePath;
        // Two bytes are held back so the text ends in a zero even when full. A missing description
        // does not drop the filter, unlike in CDevInfo::Enumerate.
        char16_t text[260] = {};
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, nullptr, text, sizeof text - 2, nullptr))
            filter->friendlyName = text;
        char16_t instance[201] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &device, instance, 201, nullptr)) filter->instanceId = instance;
        using platform::com::failed;
        // Asking for pins or nodes implies instantiating first. On a failure the unique_ptr
        // deletes the filter and the walk goes on.
        if ((instantiate || enumeratePins || enumerateNodes) && failed(filter->Instantiate())) continue;
        if (enumerateNodes && failed(filter->EnumerateNodes())) continue;
        if (enumeratePins && failed(filter->EnumeratePins())) continue;
        keep(filter.release());
    }
    SetupDiDestroyDeviceInfoList(set);
    return !filters_.IsEmpty();
}

// Selection and records point at filters, so they go before the filters are deleted.
void CDevInfo::DestroyLists() {
    selected_ = nullptr;
    records_.clear();
    CKsEnumFilters::DestroyLists();
}

bool CDevInfo::Enumerate() {
    DestroyLists();
    HDEVINFO set = SetupDiGetClassDevsW(GUID_TEXT{kAudioCategory}, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == nullptr || set == INVALID_HANDLE_VALUE) return false;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, GUID_TEXT{kAudioCategory}, index, &data)) break;
        alignas(8) unsigned char detailBuffer[528] = {};
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detailBuffer);
        detail->cbSize = kInterfaceDetailFixedSize;
        SP_DEVINFO_DATA device;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof detailBuffer, nullptr, &device)) continue;
        const std::u16string path(detail->DevicePath);
        // Lower case lets "\wave" be found however the path is spelled. What stands before it
        // becomes the prefix of the control path, so a path ending in "\Wave" yields one ending in
        // "\asio".
        std::u16string low = lowered(path.substr(0, 260));
        const size_t wave = low.find(u"\\wave");
        if (!hasDacHardwareId(set, device) || wave == std::u16string::npos) continue;
        char16_t description[260] = {};
        if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, nullptr, description,
                                               sizeof description - 2, nullptr))
            continue;
        auto filter = std::make_unique<CKsAudFilter2>(path);
        filter->interfacePath = path;
        filter->friendlyName = description;
        filter->controlPath = low.substr(0, wave) + u"\\asio";
        // The sink counts are read after EnumeratePins has run; a device with neither a render nor
        // a capture sink is left out.
        if (platform::com::failed(filter->Instantiate()) || platform::com::failed(filter->EnumeratePins()) ||
            filter->renderSinkCount() + filter->captureSinkCount() == 0)
            continue;
        char16_t instance[201] = {};
        if (!SetupDiGetDeviceInstanceIdW(set, &device, instance, 201, nullptr)) continue;
        filter->instanceId = instance;
        keep(filter.release());
    }
    SetupDiDestroyDeviceInfoList(set);
    return !filters_.IsEmpty();
}

// If Enumerate fails there are no filters and so no records. A record borrows its filter, which
// lives until the lists are next destroyed, and Select has to be called again afterwards.
void CDevInfo::Refresh() {
    records_.clear();
    Enumerate();
    for (CKsFilter* listed : filters_) {
        auto* f = dynamic_cast<CKsAudFilter2*>(listed);
        if (f == nullptr) continue;
        DeviceRecord r;
        r.friendlyName = f->friendlyName.substr(0, 127);
        r.instanceId = f->instanceId.substr(0, 199);
        f->GetDataRangeLimits(false, r.render);
        f->GetDataRangeLimits(true, r.capture);
        r.filter = f;
        records_.push_back(std::move(r));
    }
}

// An empty id leaves the present selection alone, whereas an unknown id clears it along with the
// flags in the records.
bool CDevInfo::Select(const std::u16string& instanceId) {
    if (instanceId.empty()) return false;
    selected_ = nullptr;
    for (CKsFilter* listed : filters_) {
        auto* f = dynamic_cast<CKsAudFilter2*>(listed);
        if (f != nullptr && equalsNoCase(f->instanceId, instanceId)) {
            selected_ = f;
            break;
        }
    }
    for (auto& r : records_) r.selected = selected_ != nullptr && equalsNoCase(r.instanceId, instanceId) ? 1 : 0;
    return selected_ != nullptr;
}

bool CDevInfo::SelectRecordAt(size_t index) {
    return index < records_.size() && Select(records_[index].instanceId);
}

// Compares exactly, case included, and leaves the selection as it is when no record matches;
// Select ignores case and clears on a miss.
bool CDevInfo::SelectByInstanceId(const std::u16string& instanceId) {
    for (const auto& r : records_)
        if (r.instanceId == instanceId) return Select(r.instanceId);
    return false;
}

// An empty answer means the device is not listed. A listed but unselected device gives an optional
// holding 0, which still tests true.
std::optional<uint32_t> CDevInfo::FindRecord(const std::u16string& instanceId) const {
    for (const auto& r : records_)
        if (r.instanceId == instanceId) return r.selected;
    return std::nullopt;
}

std::optional<size_t> CDevInfo::FirstSelectedIndex() const {
    for (size_t i = 0; i < records_.size(); ++i)
        if (records_[i].selected != 0) return i;
    return std::nullopt;
}

}  // namespace varn::twoch
