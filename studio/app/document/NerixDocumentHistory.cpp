// Saved copy, undo/redo snapshots, writing the project file and the checks
// that run before a new project's files are created.
#include <studio/NerixDocument.h>

namespace Nerix {

// Tracks edits to the project tree by comparing and copying whole XML trees, and ties that to
// saving. A snapshot drops the redo states beyond the current one and adds a copy of the tree,
// while undo and redo replace the tree with a copy of a neighbouring snapshot; each rebuilds the
// song list. A successful write makes the tree the saved copy that change checks compare against,
// ignoring attribute order, and restarts the history from it.
bool NerixDocument::hasChanged() const {
    if (!tree_) return false;
    return !saved_ || !tree_->isEquivalentTo(saved_.get(), true);
}

// A negative entry, the default, empties the history and resets current_. Otherwise current_ is
// left as it is, and pushSnapshot sets it afterwards.
void NerixDocument::discardNewerSnapshots(int entry) {
    if (entry < 0) {
        history_.clear();
        current_ = -1;
        return;
    }
    // With 5 snapshots and entry 2, the size becomes 3: indexes 0 to 2 stay, 3 and 4 are freed.
    if (entry + 1 < static_cast<int>(history_.size())) history_.resize(static_cast<size_t>(entry + 1));
}

void NerixDocument::pushSnapshot() {
    if (!tree_) return;
    // An unchanged tree adds no undo step and keeps the redo states; only the songs are derived
    // again.
    if (!history_.empty() && current_ >= 0 && tree_->isEquivalentTo(history_[static_cast<size_t>(current_)].get(), true)) {
        rebuildSongs();
        return;
    }
    discardNewerSnapshots(current_);
    history_.push_back(std::make_unique<juce::XmlElement>(*tree_));
    current_ = static_cast<int>(history_.size()) - 1;
    rebuildSongs();
}

bool NerixDocument::canUndo() const { return tree_ && history_.size() > 1 && current_ > 0; }

bool NerixDocument::canRedo() const {
    return tree_ && history_.size() > 1 && current_ < static_cast<int>(history_.size()) - 1;
}

void NerixDocument::undo() {
    if (!canUndo()) return;
    --current_;
    // Copying keeps the snapshot intact under later edits. The old tree is destroyed, so pointers
    // taken from getTree() before this are no longer valid.
    tree_ = std::make_unique<juce::XmlElement>(*history_[static_cast<size_t>(current_)]);
    rebuildSongs();
}

void NerixDocument::redo() {
    if (!canRedo()) return;
    ++current_;
    tree_ = std::make_unique<juce::XmlElement>(*history_[static_cast<size_t>(current_)]);
    rebuildSongs();
}

juce::String NerixDocument::createDocumentText() const {
    if (!tree_) return {};
    juce::XmlElement::TextFormat format;  // header, blank line, 2-space indent, 60-column wrap, CR LF
    return tree_->toString(format);
}

bool NerixDocument::writeTo(const juce::File& file) {
    if (!tree_) return false;
    juce::XmlElement::TextFormat format;
    // Replaces the file through a temporary file beside it, so a failed write
    // leaves the previous project file whole.
    if (!tree_->writeTo(file, format)) return false;  // still unsaved: hasChanged stays true
    saved_ = std::make_unique<juce::XmlElement>(*tree_);
    // Must come before pushSnapshot, which would otherwise find the tree equal to the current
    // snapshot and keep the old history. Afterwards one snapshot remains, so there is nothing to
    // undo.
    discardNewerSnapshots();
    pushSnapshot();
    return true;
}

bool NerixDocument::save() {
    if (path_.isEmpty()) return saveAs();
    // A relative path counts as a failed save and is reported like one.
    const bool ok = juce::File::isAbsolutePath(path_) && writeTo(juce::File(path_));
    if (!ok && prompts_) prompts_->showSaveFailedMessage(path_);
    return ok;
}

bool NerixDocument::saveAs() {
    if (!prompts_) return false;
    const juce::File chosen = prompts_->chooseSaveAsFile();
    // Cancelling leaves path_ as it was and shows no message.
    if (chosen == juce::File()) return false;
    juce::String path = chosen.getFullPathName();
    if (!path.endsWith(kExtension)) path += kExtension;  // exact letters: "x.LXPRJ" becomes "x.LXPRJ.lxprj"
    path_ = path;
    const bool ok = writeTo(juce::File(path_));
    if (!ok) prompts_->showSaveFailedMessage(path_);
    return ok;
}

bool NerixDocument::rename(const juce::String& newName) {
    // "/" goes too: it is this platform's separator, and the name must stay in the folder.
    const juce::String name = newName.removeCharacters("\"\\/");
    if (name.isEmpty()) return false;
    setFile(getDocumentDirectory(), name, false);
    return save();
}

bool NerixDocument::confirmCreateFiles() {
    const juce::String dirPath = getDocumentDirectory();
    // Empty or relative paths become a default File, which both checks below skip.
    auto fileOf = [](const juce::String& p) { return juce::File::isAbsolutePath(p) ? juce::File(p) : juce::File(); };
    const juce::File p = fileOf(path_);
    const juce::File d = fileOf(dirPath);

    if (path_.isNotEmpty() && p != juce::File() && p.exists()) {
        if (p.isDirectory()) {
            if (prompts_) prompts_->showCannotCreateMessage(false, path_);
            return false;
        }
        // Without prompts nobody can agree to overwrite, so the answer is no.
        if (d.hasWriteAccess()) return prompts_ ? prompts_->confirmOverwrite(path_) : false;
        if (prompts_) prompts_->showNoWriteAccessMessage(dirPath);
        return false;
    }
    if (dirPath.isNotEmpty() && d != juce::File() && d.exists()) {
        if (!d.isDirectory()) {
            if (prompts_) prompts_->showCannotCreateMessage(true, dirPath);
            return false;
        }
        if (!d.hasWriteAccess()) {
            if (prompts_) prompts_->showNoWriteAccessMessage(dirPath);
            return false;
        }
    }
    return true;
}

}  // namespace Nerix
