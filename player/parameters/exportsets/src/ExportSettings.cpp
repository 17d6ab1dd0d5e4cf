/*
 * Stateless helpers that turn an export item into list strings and an index, reorder a
 * recent-folder list and test a folder.
 */
#include <player/parameters/exportsets/ExportSettings.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace Lumivex {

std::string ExportItem::displayText() const {
    if (isText) return text;
    return selected >= 0 && selected < static_cast<int>(choices.size()) ? choices[selected] : std::string();
}

int ExportItem::selectedValue(int fallback) const {
    // Bounded by values, which may be shorter than choices: selected 2 with two values gives the
    // fallback.
    return !isText && selected >= 0 && selected < static_cast<int>(values.size()) ? values[selected] : fallback;
}

std::vector<std::string> formatChoiceItems(const std::vector<std::string>& texts, const std::vector<bool>& enabled) {
    std::vector<std::string> items;
    items.reserve(texts.size());
    // A text without a flag counts as disabled: two texts with enabled {true} give "1", then "0".
    for (size_t i = 0; i < texts.size(); ++i)
        items.push_back(std::string(i < enabled.size() && enabled[i] ? "1" : "0") + '\x1E' + texts[i]);
    return items;
}

std::vector<std::string> makeChoiceItems(const ExportItem& item) {
    if (item.isText) return {};
    return formatChoiceItems(item.choices, item.enabled);
}

int choiceListValue(const std::optional<ExportItem>& item) {
    if (!item) return 0;
    return item->isText ? -1 : item->selected;
}

void moveOrInsertAtFront(std::vector<std::string>& list, const std::string& entry) {
    if (std::find(list.begin(), list.end(), entry) == list.end()) {
        list.insert(list.begin(), entry);
        return;
    }
    // Stable, so the rest keep their order: {a, b, c} with c becomes {c, a, b}.
    std::stable_partition(list.begin(), list.end(), [&](const std::string& s) { return s == entry; });
}

bool isWritableFolder(const std::string& path) {
    if (path.empty()) return false;
    // Taking an error code makes a failed lookup return false instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return false;
    // Creating files in a directory needs search permission besides write.
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace Lumivex
