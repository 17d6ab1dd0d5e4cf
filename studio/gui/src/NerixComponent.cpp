#include <studio/gui/CommandIds.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixComponent.h>
#include <studio/gui/Strings.h>

namespace Nerix {

NerixComponent::NerixComponent(juce::ApplicationCommandManager* commands, MenuFiller* menuFiller,
                               RecentFiles* recentFiles)
    : commands_(commands), menuFiller_(menuFiller), recentFiles_(recentFiles) {
    setSize(1280, 800);
    if (commands_ != nullptr) commands_->registerAllCommandsForTarget(this);
}

NerixComponent::~NerixComponent() = default;

// ---------------------------------------------------------------- projects

juce::String NerixComponent::describeLoadError(NerixDocument::LoadError error) const {
    switch (error) {
        case NerixDocument::LoadError::unsafeBaseFilename: return getString("ErrMsg_ProjectUnsafeName");
        case NerixDocument::LoadError::badSampleRate: return getString("ErrMsg_ProjectBadRate");
        case NerixDocument::LoadError::badTrackCount: return getString("ErrMsg_ProjectBadTrackCount");
        case NerixDocument::LoadError::none:
        case NerixDocument::LoadError::notParsed: break;
    }
    return {};
}

bool NerixComponent::openProject(const juce::String& path) {
    if (!confirmCloseDocument(false)) return false;
    auto doc = std::make_unique<NerixDocument>(path);
    if (doc->trackFilesExist()) {
        setDocument(std::move(doc));
        return true;
    }
    showMessageBox(getString("ErrMsg_OpenFile"), describeLoadError(doc->getLoadError()));
    return false;
}

bool NerixComponent::openProjectWithChooser() {
    if (!confirmCloseDocument(false)) return false;
    juce::FileChooser chooser("Open", juce::File(), "*.lxprj");
    if (!chooser.browseForFileToOpen()) return false;
    return openProject(chooser.getResult().getFullPathName());
}

void NerixComponent::setDocument(std::unique_ptr<NerixDocument> document) {
    closeDocument();
    document_ = std::move(document);
    if (document_ == nullptr) return;
    document_->setUserInterface(&prompts_);
    if (recentFiles_ != nullptr) recentFiles_->add(document_->getFilePath());
    if (commands_ != nullptr) commands_->commandStatusChanged();
    repaint();
}

bool NerixComponent::confirmCloseDocument(bool close) {
    if (document_ == nullptr) return true;
    if (document_->isRecorded()) {
        if (document_->getRoot() == nullptr || !document_->hasChanged()) return true;
        const int answer = askYesNoCancel(getString("Message_ClosingDocument"),
                                          getString("Message_DoYouWantToSaveTheChanges"));
        if (answer < 0) return false;
        // A save that fails has told the user; leaving would lose the changes.
        if (answer == 1 && !document_->save()) return false;
    }
    if (close) closeDocument();
    return true;
}

void NerixComponent::closeDocument() {
    if (document_ == nullptr) return;
    // A project that was never recorded goes away with its own files only.
    if (document_->getRoot() != nullptr && !document_->isRecorded()) document_->deleteCreatedFiles();
    document_.reset();
    if (commands_ != nullptr) commands_->commandStatusChanged();
    repaint();
}

bool NerixComponent::stopAndCloseDocument() { return confirmCloseDocument(true); }

// ---------------------------------------------------------------- commands

bool NerixComponent::isBusy() const { return getModalDialogCount() > 0; }

void NerixComponent::getAllCommands(juce::Array<juce::CommandID>& commands) {
    commands.addArray({CommandIds::openProject, CommandIds::saveProject, CommandIds::undo, CommandIds::redo});
}

void NerixComponent::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) {
    const bool busy = isBusy();
    const bool project = document_ != nullptr;
    auto set = [&](const char* key, const char* description, const char* category, bool disabled) {
        info.setInfo(getString(key), description, category, disabled ? juce::ApplicationCommandInfo::isDisabled : 0);
    };
    const auto ctrl = juce::ModifierKeys::commandModifier;
    switch (id) {
        case CommandIds::openProject:
            set("Menu_OpenProject", "Open a project", "File", busy);
            info.addDefaultKeypress('o', ctrl);
            break;
        case CommandIds::saveProject:
            set("Menu_SaveProject", "Save a project", "File", busy || !project || !document_->hasChanged());
            info.addDefaultKeypress('s', ctrl);
            break;
        case CommandIds::undo:
            set("Menu_Undo", "Undo last edit", "Edit", busy || !project || !document_->canUndo());
            info.addDefaultKeypress('z', ctrl);
            break;
        case CommandIds::redo:
            set("Menu_Redo", "Redo last edit", "Edit", busy || !project || !document_->canRedo());
            info.addDefaultKeypress('z', ctrl | juce::ModifierKeys::shiftModifier);
            break;
        default: break;
    }
}

bool NerixComponent::performCommand(int id) {
    switch (id) {
        case CommandIds::openProject:
            if (!isBusy()) openProjectWithChooser();
            return true;
        case CommandIds::saveProject:
            if (document_ != nullptr) document_->save();
            break;
        case CommandIds::undo:
            if (document_ != nullptr) document_->undo();
            break;
        case CommandIds::redo:
            if (document_ != nullptr) document_->redo();
            break;
        default: return false;
    }
    if (commands_ != nullptr) commands_->commandStatusChanged();
    return true;
}

void NerixComponent::fillMenu(juce::PopupMenu& menu) {
    if (menuFiller_ != nullptr) menuFiller_->fillApplicationMenu(menu);
}

void NerixComponent::paint(juce::Graphics& g) {
    const int w = getWidth(), cx = w / 2;
    g.fillAll(juce::Colour(0xff3c3c3c));
    g.setColour(juce::Colour(0xff000000));
    g.fillRect(cx - 250, 14, 500, 70);
    g.fillRect(0, 94, w, 2);
}

}  // namespace Nerix
