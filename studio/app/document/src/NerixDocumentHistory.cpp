/*
 * Tracks changes to the project by whole copies of its XML tree and writes it to disk, asking the
 * user through ui_ where needed. history_ holds the snapshots and current_ the index of the one
 * last pushed or restored; saved_ is the tree as last loaded or written. An edit becomes undoable
 * once pushSnapshot() runs after it, and a successful save starts the history afresh.
 */
#include <studio/app/document/NerixDocument.h>

#include <shared/support/CZRTResource.h>

juce::String NerixDocument::text(const char* key) const {
    CZRTResource* table = CZRTSingleton<CZRTResource>::getInstance();
    const juce::String t = table ? table->getString(key) : juce::String();
    CZRTSingleton<CZRTResource>::release();
    return t;
}

// Without an entry the whole history goes. With one, it stays as the last: entry 1 of four leaves
// two.
void NerixDocument::discardNewerSnapshots(std::optional<size_t> entry) {
    if (!entry || history_.empty()) {
        history_.clear();
        current_ = 0;
        return;
    }
    if (*entry + 1 < history_.size()) history_.resize(*entry + 1);
}

bool NerixDocument::hasChanged() const {
    if (!root_) return false;
    return !saved_ || !root_->isEquivalentTo(saved_.get(), true);
}

// A tree equal to the current snapshot adds none, so redo states survive. Otherwise, with four
// snapshots and current_ 1, the last two are dropped and the new one gets index 2.
void NerixDocument::pushSnapshot() {
    if (!root_) return;
    if (!history_.empty() && root_->isEquivalentTo(history_[current_].get(), true)) {
        rebuildSongs();
        return;
    }
    if (!history_.empty()) discardNewerSnapshots(current_);  // the redo states are lost
    history_.push_back(std::make_unique<juce::XmlElement>(*root_));
    current_ = history_.size() - 1;
    rebuildSongs();
}

bool NerixDocument::canUndo() const { return root_ && history_.size() > 1 && current_ > 0; }

bool NerixDocument::canRedo() const { return root_ && history_.size() > 1 && current_ + 1 < history_.size(); }

// Edits made since the last pushSnapshot() are lost. root_ becomes a copy, so later edits leave
// the snapshot intact, but pointers into the old tree become invalid.
void NerixDocument::undo() {
    if (!canUndo()) return;
    --current_;
    root_ = std::make_unique<juce::XmlElement>(*history_[current_]);
    rebuildSongs();
}

void NerixDocument::redo() {
    if (!canRedo()) return;
    ++current_;
    root_ = std::make_unique<juce::XmlElement>(*history_[current_]);
    rebuildSongs();
}

bool NerixDocument::writeTo(const juce::File& file) {
    if (!root_) return false;
    // Header, blank line, two spaces per level, attributes wrapped at 60
    // columns, CR LF; written through a temporary file beside the target.
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    // A failed write returns before saved_ and the history change, so the document still counts as
    // unsaved.
    if (!root_->writeTo(file, format)) return false;
    saved_ = std::make_unique<juce::XmlElement>(*root_);
    discardNewerSnapshots();
    pushSnapshot();
    return true;
}

void NerixDocument::showSaveFailed(const juce::String& path) {
    if (ui_) ui_->showPathMessage(text("ErrMsg_CantSaveProject"), path);
}

bool NerixDocument::save() {
    if (path_.isEmpty()) return saveAs();
    if (writeTo(juce::File::getCurrentWorkingDirectory().getChildFile(path_))) return true;
    showSaveFailed(path_);
    return false;
}

bool NerixDocument::saveAs() {
    if (!ui_) return false;
    juce::String chosen = ui_->chooseFileToSave("Save As", "*.lxprj");
    if (chosen.isEmpty()) return false;
    if (!chosen.endsWith(kExtension)) chosen += kExtension;
    path_ = chosen;
    if (writeTo(juce::File::getCurrentWorkingDirectory().getChildFile(path_))) return true;
    showSaveFailed(path_);
    return false;
}

// Writes the project under the new name in the same folder. The old file stays, and BaseFilename
// is unchanged, so the track files are still found.
bool NerixDocument::rename(const juce::String& newName) {
    setFile(getDocumentDirectory(), newName.removeCharacters("\"\\/"), false);
    return save();
}

void NerixDocument::showNoWriteAccessMessage(const juce::String& folder) {
    if (!ui_) return;
    const juce::String t = text("Message_NotHaveWriteAccess");
    ui_->showMessage(text("Common_Language") == "ja" ? folder + " " + t : t + folder + ".");
}

void NerixDocument::showCannotCreateMessage(const char* key, const juce::String& path) {
    if (ui_) ui_->showPathMessage(text(key), path);
}

// Without a ui_ nobody can agree, so the answer is no.
bool NerixDocument::confirmOverwrite(const juce::String& path) {
    return ui_ && ui_->askOkCancel(text("Warning_Overwrite"), path);
}

// A missing folder is no obstacle, as create() makes it. Write access is tested before the
// overwrite question, so the user is not asked in vain.
bool NerixDocument::confirmCreateFiles() {
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    const juce::String folder = getDocumentDirectory();
    if (path_.isNotEmpty() && cwd.getChildFile(path_).exists()) {
        const juce::File p = cwd.getChildFile(path_);
        if (p.isDirectory()) {
            showCannotCreateMessage("ErrMsg_CantCreateFile", path_);
            return false;
        }
        if (cwd.getChildFile(folder).hasWriteAccess()) return confirmOverwrite(path_);
        showNoWriteAccessMessage(folder);
        return false;
    }
    if (folder.isNotEmpty() && cwd.getChildFile(folder).exists()) {
        const juce::File d = cwd.getChildFile(folder);
        if (!d.isDirectory()) {
            showCannotCreateMessage("ErrMsg_CantCreateDirectory", folder);
            return false;
        }
        if (!d.hasWriteAccess()) {
            showNoWriteAccessMessage(folder);
            return false;
        }
    }
    return true;
}
