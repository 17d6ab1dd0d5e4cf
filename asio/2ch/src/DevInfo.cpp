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
    char16_t buffer[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, buffer, sizeof buffer - 4, nullptr))
        return false;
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

void CDevInfo::DestroyLists() {
    selected_ = nullptr;
    records_.clear();
    filters_.clear();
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
        if (platform::com::failed(filter->Instantiate()) || platform::com::failed(filter->EnumeratePins()) ||
            filter->renderSinkCount() + filter->captureSinkCount() == 0)
            continue;
        char16_t instance[201] = {};
        if (!SetupDiGetDeviceInstanceIdW(set, &device, instance, 201, nullptr)) continue;
        filter->instanceId = instance;
        filters_.push_back(std::move(filter));
    }
    SetupDiDestroyDeviceInfoList(set);
    return !filters_.empty();
}

void CDevInfo::Refresh() {
    records_.clear();
    Enumerate();
    for (const auto& f : filters_) {
        DeviceRecord r;
        r.friendlyName = f->friendlyName.substr(0, 127);
        r.instanceId = f->instanceId.substr(0, 199);
        f->GetDataRangeLimits(false, r.render);
        f->GetDataRangeLimits(true, r.capture);
        r.filter = f.get();
        records_.push_back(std::move(r));
    }
}

bool CDevInfo::Select(const std::u16string& instanceId) {
    if (instanceId.empty()) return false;
    selected_ = nullptr;
    for (const auto& f : filters_)
        if (equalsNoCase(f->instanceId, instanceId)) {
            selected_ = f.get();
            break;
        }
    for (auto& r : records_) r.selected = selected_ != nullptr && equalsNoCase(r.instanceId, instanceId) ? 1 : 0;
    return selected_ != nullptr;
}

bool CDevInfo::SelectRecordAt(size_t index) {
    return index < records_.size() && Select(records_[index].instanceId);
}

bool CDevInfo::SelectByInstanceId(const std::u16string& instanceId) {
    for (const auto& r : records_)
        if (r.instanceId == instanceId) return Select(r.instanceId);
    return false;
}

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
