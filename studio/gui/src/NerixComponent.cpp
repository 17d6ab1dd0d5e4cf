#include <studio/gui/CommandIds.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixComponent.h>
#include <studio/gui/Strings.h>
#include <studio/app/core/PowerManager.h>
#include <studio/engine/manager/TransportManager.h>

#include <filesystem>
#include <system_error>

namespace Nerix {

// The open project as the engine reads and updates it.
class NerixComponent::TransportDocument : public ITransportDocument {
public:
    explicit TransportDocument(NerixDocument& document) : doc_(document) {}
    bool isRecorded() const override { return doc_.isRecorded(); }
    int getNumberOfTracks() const override { return doc_.getNumberOfTracks(); }
    std::string getDocumentDirectory() const override { return doc_.getDocumentDirectory().toStdString(); }
    std::string getTrackAudioFilePath(int track) const override {
        return doc_.getTrackAudioFilePath(track).toStdString();
    }
    std::string getTrackWaveformFilePath(int track) const override {
        return doc_.getTrackWaveformFilePath(track).toStdString();
    }
    // Read without the document's getter, which adds the element when it is
    // missing: opening a project for playback is not a change to save.
    double getActualDcOffset(int track) const override {
        const juce::XmlElement* root = doc_.getRoot();
        const juce::XmlElement* offsets = root != nullptr ? root->getChildByName("ACTUALDCOFFSET") : nullptr;
        return offsets != nullptr ? offsets->getStringAttribute("Track" + juce::String(track)).getDoubleValue() : 0.0;
    }
    void setActualDcOffsets(const std::vector<float>& offsets) override { doc_.setActualDcOffsets(offsets); }
    void setRecorded() override { doc_.setRecorded(); }
    float getGainValue() const override { return static_cast<float>(doc_.getGainValue()); }

private:
    NerixDocument& doc_;
};

// The component as the engine sees it. postRequest and addRecDropPosition
// come from other threads: they only set bits and wake the message thread.
class NerixComponent::TransportOwner : public ITransportOwner {
public:
    explicit TransportOwner(NerixComponent& owner) : owner_(owner) {}
    void postRequest(int bits) override { owner_.postTransportRequest(bits); }
    void addRecDropPosition(int64_t samplePosition) override {
        lastDropPosition_.store(samplePosition);
        postRequest(ComponentRequest::kDataDropMark);
    }
    void commandStatusChanged() override { owner_.transportStateChanged(); }
    void recordingFinished(int64_t) override { owner_.transportStateChanged(); }

private:
    NerixComponent& owner_;
    std::atomic<int64_t> lastDropPosition_{0};
};

NerixComponent::NerixComponent(juce::ApplicationCommandManager* commands, MenuFiller* menuFiller,
                               RecentFiles* recentFiles)
    : commands_(commands), menuFiller_(menuFiller), recentFiles_(recentFiles) {
    transportOwner_ = std::make_unique<TransportOwner>(*this);
    transport_ = std::make_unique<TransportManager>(transportOwner_.get());
    setSize(1280, 800);
    if (commands_ != nullptr) commands_->registerAllCommandsForTarget(this);
}

NerixComponent::~NerixComponent() {
    // The engine may still post: it goes before what it reports to.
    cancelPendingUpdate();
    if (document_ != nullptr) transport_->stop(true);
    closeAudioDevice();
    transport_->setDocument(nullptr);
    transport_.reset();
    if (power_ != nullptr) power_->setBusy(false);
}

void NerixComponent::setPowerManager(PowerManager* power) {
    if (power_ != nullptr && power_ != power) power_->setBusy(false);
    power_ = power;
    transportStateChanged();
}

void NerixComponent::transportStateChanged() {
    if (power_ != nullptr) power_->setBusy(transport_->isRecording() || transport_->isPlaying());
    if (commands_ != nullptr) commands_->commandStatusChanged();
    repaint();
}

void NerixComponent::postTransportRequest(int bits) {
    requests_.fetch_or(bits);
    triggerAsyncUpdate();
}

void NerixComponent::handleAsyncUpdate() {
    const int bits = requests_.exchange(0);
    if (bits & ComponentRequest::kRecordingFinishing) finishingShown_ = transport_->isFinishingRecording();
    if (bits & (ComponentRequest::kTransportStopped | ComponentRequest::kTransportFinished)) finishingShown_ = false;
    transportStateChanged();
    for (const auto& row : kRequestMessages)
        if (bits & row.componentBit)
            showMessageBox(getString(juce::String(row.titleKey.data(), row.titleKey.size())),
                           getString(juce::String(row.messageKey.data(), row.messageKey.size())));
}

// ---------------------------------------------------------------- projects

juce::String NerixComponent::describeLoadError(NerixDocument::LoadError error) const {
    switch (error) {
        case NerixDocument::LoadError::unsafeBaseFilename: return getString("ErrMsg_ProjectUnsafeName");
        case NerixDocument::LoadError::badSampleRate: return getString("ErrMsg_ProjectBadRate");
        case NerixDocument::LoadError::badTrackCount: return getString("ErrMsg_ProjectBadTrackCount");
        case NerixDocument::LoadError::none:
        case NerixDocument::LoadError::notParsed: break;
    }
    return getString("ErrMsg_ProjectNotParsed");
}

void NerixComponent::showOpenFailure(const juce::String& path, const juce::String& reason) {
    showMessageBox(getString("ErrMsg_OpenProject"), reason + "\n" + path);
}

bool NerixComponent::openProject(const juce::String& path) {
    if (!confirmCloseDocument(false)) return false;
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    const juce::String full = file.getFullPathName();
    // Only a regular file is read: a pipe or device would block the reader.
    std::error_code error;
    const auto status = std::filesystem::status(full.toStdString(), error);
    if (!std::filesystem::exists(status)) {
        showOpenFailure(full, getString("ErrMsg_ProjectNotFound"));
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        showOpenFailure(full, getString("ErrMsg_ProjectNotAFile"));
        return false;
    }
    if (juce::FileInputStream stream(file); !stream.openedOk()) {
        showOpenFailure(full, getString("ErrMsg_ProjectUnreadable"));
        return false;
    }
    auto doc = std::make_unique<NerixDocument>(full);
    if (doc->getRoot() == nullptr) {
        showOpenFailure(full, describeLoadError(doc->getLoadError()));
        return false;
    }
    // A project not yet recorded has no track files: its take makes them.
    if (doc->isRecorded() && !doc->trackFilesExist()) {
        showOpenFailure(full, getString("ErrMsg_ProjectTrackFilesMissing"));
        return false;
    }
    setDocument(std::move(doc), false);
    return true;
}

bool NerixComponent::openProjectWithChooser() {
    if (!confirmCloseDocument(false)) return false;
    juce::FileChooser chooser("Open", juce::File(), "*.lxprj");
    if (!chooser.browseForFileToOpen()) return false;
    return openProject(chooser.getResult().getFullPathName());
}

void NerixComponent::setDocument(std::unique_ptr<NerixDocument> document, bool createdByThisProgram) {
    closeDocument();
    document_ = std::move(document);
    ownsProjectFiles_ = createdByThisProgram;
    if (document_ == nullptr) return;
    document_->setUserInterface(&prompts_);
    transportDocument_ = std::make_unique<TransportDocument>(*document_);
    transport_->setDocument(transportDocument_.get());
    // A starting device prepares the transport itself, a recorder's files
    // at the device's rate; they are made once (a take never overwrites a
    // track). Playback files are opened afresh for this project.
    if (!openAudioDevice() || document_->isRecorded()) transport_->prepareTransport(nullptr, true);
    transportStateChanged();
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
    transport_->stop(true);
    closeAudioDevice();
    const bool recorded = document_->isRecorded();
    if (!recorded) transport_->releaseRecorder();
    transport_->setDocument(nullptr);
    transportDocument_.reset();
    // A project this run made and never recorded goes away with its own
    // files only; a project opened from disk stays, whatever it says.
    if (ownsProjectFiles_ && document_->getRoot() != nullptr && !recorded) document_->deleteCreatedFiles();
    document_.reset();
    ownsProjectFiles_ = false;
    finishingShown_ = false;
    transportStateChanged();
}

bool NerixComponent::openAudioDevice() {
    // A project that names no device (one never set up) has none to open.
    if (devices_ == nullptr || document_ == nullptr || document_->getAudioDeviceName().isEmpty()) return false;
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = setup.outputDeviceName = document_->getAudioDeviceName();
    setup.sampleRate = document_->getAudioDeviceFS();
    setup.bufferSize = document_->getAudioDeviceBufferSize();
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    const int tracks = juce::jmax(0, document_->getNumberOfTracks());
    setup.inputChannels.setRange(0, tracks, true);
    setup.outputChannels.setRange(0, tracks, true);
    devices_->addAudioCallback(transport_.get());
    deviceAttached_ = true;
    const juce::String error = devices_->setAudioDeviceSetup(setup, false);
    auto* device = devices_->getCurrentAudioDevice();
    if (error.isEmpty() && device != nullptr && device->isPlaying()) return true;
    showMessageBox(getString("ErrMsg_OpenFile"), error.isNotEmpty() ? error : setup.outputDeviceName);
    return false;
}

void NerixComponent::closeAudioDevice() {
    if (devices_ == nullptr || !deviceAttached_) return;
    devices_->removeAudioCallback(transport_.get());
    devices_->closeAudioDevice();
    deviceAttached_ = false;
}

bool NerixComponent::stopAndCloseDocument() { return confirmCloseDocument(true); }

// ---------------------------------------------------------------- commands

bool NerixComponent::isBusy() const { return getModalDialogCount() > 0; }

void NerixComponent::getAllCommands(juce::Array<juce::CommandID>& commands) {
    commands.addArray({CommandIds::openProject, CommandIds::saveProject, CommandIds::undo, CommandIds::redo,
                       CommandIds::startStop, CommandIds::stop, CommandIds::recordStart});
}

void NerixComponent::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) {
    const bool busy = isBusy();
    const bool project = document_ != nullptr;
    auto set = [&](const char* key, const char* description, const char* category, bool disabled) {
        info.setInfo(getString(key), description, category, disabled ? juce::ApplicationCommandInfo::isDisabled : 0);
    };
    // Keys-only commands carry their untranslated name.
    auto literal = [&](const char* name, bool disabled) {
        info.setInfo(name, name, "Edit", disabled ? juce::ApplicationCommandInfo::isDisabled : 0);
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
        case CommandIds::startStop:
            literal("startstop", busy);
            info.addDefaultKeypress(juce::KeyPress::spaceKey, 0);
            info.addDefaultKeypress(juce::KeyPress::numberPad0, 0);
            return;
        case CommandIds::stop:
            literal("stop", busy);
            return;
        case CommandIds::recordStart:
            literal("recstart", busy);
            info.addDefaultKeypress(juce::KeyPress::spaceKey, ctrl);
            info.addDefaultKeypress(juce::KeyPress::numberPad3, 0);
            return;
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
        case CommandIds::startStop:
            if (document_ != nullptr) transport_->startStop();
            break;
        case CommandIds::stop:
            if (document_ != nullptr) transport_->stop(false);
            break;
        case CommandIds::recordStart:
            if (document_ != nullptr) transport_->record();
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
    if (finishingShown_) {
        g.setColour(juce::Colours::white);
        g.drawText("Writing the end of the recording...", cx - 250, 14, 500, 70, juce::Justification::centred);
    }
}

}  // namespace Nerix
