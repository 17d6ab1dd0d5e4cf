/*
 * Serves the settings windows' requests by taking the lock, finding the parameter object behind
 * the set and passing the request on. A set without an object reads as empty and drops changes
 * silently. Requests that name a set go through of(), while the folder lists go straight to the
 * common and file sets.
 */
#include <player/app/settings/ExportSetsView.h>

namespace Lumivex {

// Takes no lock itself: a caller must hold lock_ before the call and for as long as it uses the
// pointer.
ExportParameter* ExportSetsView::of(ExportSet set) const {
    switch (set) {
        case ExportSet::Common: return sets_.common;
        case ExportSet::FileExport: return sets_.file;
        case ExportSet::Recording: return sets_.recording;
        case ExportSet::DiscBurn: return sets_.discBurn;
    }
    return nullptr;
}

std::optional<ExportItem> ExportSetsView::item(ExportSet set, int index) const {
    std::lock_guard lock(lock_);
    const ExportParameter* p = of(set);
    if (p == nullptr || index < 0 || index >= p->getItemCount()) return std::nullopt;
    const int kind = p->getItemKind(index);
    if (kind == ExportParameter::kNoItem) return std::nullopt;
    ExportItem item;
    if (kind == ExportParameter::kText) {
        item.isText = true;
        item.text = p->getSelectedText(index);
        return item;
    }
    item.choices = p->getChoiceTexts(index);
    item.values = p->getChoiceValues(index);
    const uint64_t enabled = p->getEnabledChoices(index);
    // Bit i of the mask stands for choice i: a mask of 5 with three choices gives true, false,
    // true. The i < 64 test comes first because shifting a 64-bit value by 64 or more is
    // undefined, so choices from 64 on are listed as disabled.
    for (size_t i = 0; i < item.choices.size(); ++i) item.enabled.push_back(i < 64 && ((enabled >> i) & 1u) != 0);
    item.selected = p->getSelectedChoice(index);
    return item;
}

void ExportSetsView::setItemText(ExportSet set, int index, const std::string& text) {
    std::lock_guard lock(lock_);
    if (ExportParameter* p = of(set)) p->setText(index, text);
}

void ExportSetsView::selectChoice(ExportSet set, int index, int choice) {
    std::lock_guard lock(lock_);
    if (ExportParameter* p = of(set)) p->setChoice(index, choice);
}

std::vector<std::string> ExportSetsView::temporaryFolders() const {
    std::lock_guard lock(lock_);
    // The result is built before the lock is released, so the caller reads its own list without
    // holding it.
    return sets_.common != nullptr ? sets_.common->copyList() : std::vector<std::string>{};
}

void ExportSetsView::setTemporaryFolders(std::vector<std::string> folders) {
    std::lock_guard lock(lock_);
    if (sets_.common != nullptr) sets_.common->setTempFolders(std::move(folders));
}

std::vector<std::string> ExportSetsView::outputFolders() const {
    std::lock_guard lock(lock_);
    return sets_.file != nullptr ? sets_.file->copyList() : std::vector<std::string>{};
}

void ExportSetsView::setOutputFolders(std::vector<std::string> folders) {
    std::lock_guard lock(lock_);
    if (sets_.file != nullptr) sets_.file->setOutputPaths(std::move(folders));
}

void ExportSetsView::loadFromRegistry(ExportSet set) {
    std::lock_guard lock(lock_);
    if (ExportParameter* p = of(set)) p->loadFromRegistry();
}

void ExportSetsView::saveToRegistry(ExportSet set) {
    std::lock_guard lock(lock_);
    if (ExportParameter* p = of(set)) p->saveAll();
}

}  // namespace Lumivex
