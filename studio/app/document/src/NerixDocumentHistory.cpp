#include <studio/app/document/NerixDocument.h>

#include <shared/support/CZRTResource.h>

juce::String NerixDocument::text(const char* key) const {
    CZRTResource* table = CZRTSingleton<CZRTResource>::getInstance();
    const juce::String t = table ? table->getString(key) : juce::String();
    CZRTSingleton<CZRTResource>::release();
    return t;
}

void NerixDocument::discardHistory() {
    history_.clear();
    current_ = 0;
}

bool NerixDocument::hasChanged() const {
    if (!root_) return false;
    return !saved_ || !root_->isEquivalentTo(saved_.get(), true);
}

void NerixDocument::pushSnapshot() {
    if (!root_) return;
    if (!history_.empty() && root_->isEquivalentTo(history_[current_].get(), true)) {
        rebuildSongs();
        return;
    }
    if (!history_.empty()) history_.resize(current_ + 1);  // the redo states are lost
    history_.push_back(std::make_unique<juce::XmlElement>(*root_));
    current_ = history_.size() - 1;
    rebuildSongs();
}

bool NerixDocument::canUndo() const { return root_ && history_.size() > 1 && current_ > 0; }

bool NerixDocument::canRedo() const { return root_ && history_.size() > 1 && current_ + 1 < history_.size(); }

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
    if (!root_->writeTo(file, format)) return false;
    saved_ = std::make_unique<juce::XmlElement>(*root_);
    discardHistory();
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

bool NerixDocument::rename(const juce::String& newName) {
    setFile(getDocumentDirectory(), newName.removeCharacters("\"\\/"), false);
    return save();
}

bool NerixDocument::confirmCreateFiles() {
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    const juce::String folder = getDocumentDirectory();
    auto noWriteAccess = [&](const juce::String& where) {
        if (!ui_) return;
        const juce::String t = text("Message_NotHaveWriteAccess");
        ui_->showMessage(text("Common_Language") == "ja" ? where + " " + t : t + where + ".");
    };
    auto cannotCreate = [&](const char* key, const juce::String& what) {
        if (ui_) ui_->showPathMessage(text(key), what);
    };
    if (path_.isNotEmpty() && cwd.getChildFile(path_).exists()) {
        const juce::File p = cwd.getChildFile(path_);
        if (p.isDirectory()) {
            cannotCreate("ErrMsg_CantCreateFile", path_);
            return false;
        }
        if (cwd.getChildFile(folder).hasWriteAccess()) return ui_ && ui_->askOkCancel(text("Warning_Overwrite"), path_);
        noWriteAccess(folder);
        return false;
    }
    if (folder.isNotEmpty() && cwd.getChildFile(folder).exists()) {
        const juce::File d = cwd.getChildFile(folder);
        if (!d.isDirectory()) {
            cannotCreate("ErrMsg_CantCreateDirectory", folder);
            return false;
        }
        if (!d.hasWriteAccess()) {
            noWriteAccess(folder);
            return false;
        }
    }
    return true;
}
