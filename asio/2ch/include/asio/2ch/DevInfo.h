#pragma once
// Discovery of the 2-channel DAC among the kernel-streaming audio interfaces
// (by USB hardware id), one record per device with its pin limits, and the
// selection of one of them; beside it the general enumeration of the
// filters of a list of interface classes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/2ch/Ks.h>
#include <platform/win32/SetupApi.h>

namespace varn::twoch {

inline constexpr char16_t kDacHardwareId[] = u"USB\\VID_0E1B&PID_0312&MI_00";
inline constexpr const char16_t* kAudioCategory = w32::KSCATEGORY_AUDIO;

struct DeviceRecord {
    std::u16string friendlyName;  // at most 127 characters
    std::u16string instanceId;    // at most 199 characters
    uint32_t selected = 0;
    RangeLimits render, capture;
    CKsAudFilter2* filter = nullptr;
};

// A list of filters it owns, and the general way of filling it.
class CKsEnumFilters {
public:
    CKsEnumFilters() = default;
    CKsEnumFilters(const CKsEnumFilters&) = delete;
    CKsEnumFilters& operator=(const CKsEnumFilters&) = delete;
    virtual ~CKsEnumFilters();
    // Takes every filter off the list and deletes it.
    virtual void DestroyLists();

    // Every enabled interface of the first class whose device also publishes
    // it, enabled and not taken away, in each further class becomes a filter
    // of the type asked for: a CKsAudRenFilter (render), a CKsAudCapFilter
    // (capture) or a plain CKsFilter. With any of the three flags the filter
    // is opened, then its nodes and pins are enumerated as asked; one that
    // fails a step is dropped, the others join the list. True when the list
    // holds a filter.
    bool EnumFilters(FilterType type, const w32::GUID_TEXT* categories, uint32_t categoryCount, bool enumeratePins,
                     bool enumerateNodes, bool instantiate);

    CKsList<CKsFilter>& filters() { return filters_; }
    size_t filterCount() const { return filters_.GetCount(); }

protected:
    // Appends the filter; deletes it when it cannot be listed.
    bool keep(CKsFilter* filter);

    CKsList<CKsFilter> filters_;
};

class CDevInfo : public CKsEnumFilters {
public:
    // Every present DAC interface whose path has "\wave" and whose filter
    // opens with at least one render or capture sink pin.
    bool Enumerate();
    // Enumerate, then one record per filter in list order.
    void Refresh();
    // Case-insensitive; every record's flag follows. False when none matches
    // (all flags cleared) or no id is given.
    bool Select(const std::u16string& instanceId);
    bool SelectRecordAt(size_t index);
    bool SelectByInstanceId(const std::u16string& instanceId);  // exact case
    std::optional<uint32_t> FindRecord(const std::u16string& instanceId) const;  // its selected flag

    CKsAudFilter2* SelectedFilter() const { return selected_; }
    std::optional<size_t> FirstSelectedIndex() const;
    DeviceRecord* RecordAt(size_t index) { return index < records_.size() ? &records_[index] : nullptr; }
    size_t recordCount() const { return records_.size(); }
    // The filters, the selection and the records that point into them.
    void DestroyLists() override;

private:
    CKsAudFilter2* selected_ = nullptr;
    std::vector<DeviceRecord> records_;
};

bool equalsNoCase(const std::u16string& a, const std::u16string& b);

}  // namespace varn::twoch
