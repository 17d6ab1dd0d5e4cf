#pragma once
// Discovery of the 2-channel DAC among the kernel-streaming audio interfaces
// (by USB hardware id), one record per device with its pin limits, and the
// selection of one of them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/2ch/Ks.h>

namespace varn::twoch {

inline constexpr char16_t kDacHardwareId[] = u"USB\\VID_0E1B&PID_0312&MI_00";
inline constexpr char16_t kAudioCategory[] = u"{6994AD04-93EF-11D0-A3CC-00A0C9223196}";

struct DeviceRecord {
    std::u16string friendlyName;  // at most 127 characters
    std::u16string instanceId;    // at most 199 characters
    uint32_t selected = 0;
    RangeLimits render, capture;
    CKsAudFilter2* filter = nullptr;
};

class CDevInfo {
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
    size_t filterCount() const { return filters_.size(); }
    void DestroyLists();

private:
    std::vector<std::unique_ptr<CKsAudFilter2>> filters_;
    CKsAudFilter2* selected_ = nullptr;
    std::vector<DeviceRecord> records_;
};

bool equalsNoCase(const std::u16string& a, const std::u16string& b);

}  // namespace varn::twoch
