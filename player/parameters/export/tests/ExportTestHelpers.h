#pragma once
// What the option set tests share.
#include <player/parameters/export/ExportParameters.h>

#include <vector>

namespace exporttest {

// The values of an item's choices that may be selected now, in list order.
inline std::vector<int> enabledValues(const Lumivex::ExportParameter& set, int item) {
    std::vector<int> out;
    const auto values = set.getChoiceValues(item);
    const uint64_t enabled = set.getEnabledChoices(item);
    for (size_t i = 0; i < values.size(); ++i)
        if ((enabled >> i) & 1u) out.push_back(values[i]);
    return out;
}

}  // namespace exporttest
