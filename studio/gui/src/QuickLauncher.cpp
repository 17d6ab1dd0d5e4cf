/*
 * Lets the user start from a new recording project, an existing audio file or a recent project,
 * one tab for each. The tabs share the launcher's OK button, and each enables it only while it is
 * the current tab and its own conditions hold. On OK the launcher asks the current tab for a
 * document; null means the launcher stays open. A document that results replaces the open project
 * and is handed to the main component from behind a "Loading" dialog. Audio processing is off and
 * typed keys are held while this goes on, and both must be released again on every path.
 */
#include <studio/gui/QuickLauncher.h>
#include <studio/gui/CommandIds.h>
#include <studio/gui/ImportExportDialogs.h>
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/NerixComponent.h>
#include <studio/gui/Strings.h>
#include <studio/gui/TextFormat.h>
#include <studio/gui/TrackFileCheck.h>

#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CimaroFileUtil.h>
#include <studio/app/core/FileSystemInfo.h>
#include <studio/app/core/Preference.h>
#include <studio/app/export/NerixEncoder.h>
#include <studio/engine/manager/TransportManager.h>

#include <stdlib.h>
#include <unistd.h>

namespace Nerix {

namespace {

void hideWindowOf(juce::Component& c) {
    if (auto* window = dynamic_cast<juce::DocumentWindow*>(c.getParentComponent())) window->setVisible(false);
}

// The English text is set first and replaced only if a translation exists, so a missing one still
// leaves a readable label.
void setUpTitle(juce::Component& parent, juce::Label& label, const char* literal, const char* key) {
    label.setText(literal, juce::dontSendNotification);
    const juce::String localised = getString(key);
    if (localised.isNotEmpty()) label.setText(localised, juce::dontSendNotification);
    label.setFont(juce::Font(12.0f));
    label.setColour(juce::Label::textColourId, juce::Colour(0xff999999));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    parent.addAndMakeVisible(label);
}

void setUpCaption(juce::Component& parent, juce::Label& label, const char* literal, const char* key) {
    // Borrows the text, position and parent setup from setUpTitle, then overrides its font and
    // colour; the calls below therefore have to come after it.
    setUpTitle(parent, label, literal, key);
    label.setFont(juce::Font(15.0f));
    label.setColour(juce::Label::textColourId, juce::Colours::white);
}

// Whether files can be made in the folder (for one not made yet, in the
// nearest folder above it). Tried rather than judged from the mode bits,
// which the administrator, read-only mounts and /proc do not go by.
bool canCreateFilesIn(juce::File folder) {
    while (!folder.exists() && folder.getParentDirectory() != folder) folder = folder.getParentDirectory();
    // The search upwards can stop at a plain file: /a/notes.txt/new stops at /a/notes.txt if that
    // is a file, and nothing can be made beneath it.
    if (!folder.isDirectory()) return false;
    // mkstemp replaces the six X characters in place, so it needs a writable buffer and not a
    // constant string. The finished name is used again to remove the probe file.
    std::string probe = (folder.getFullPathName() + "/.lumivex-write-XXXXXX").toStdString();
    const int fd = ::mkstemp(probe.data());
    // A failed mkstemp leaves no file and no descriptor, so there is nothing to clean up on this
    // path.
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

juce::String writeProtectedText() {
    const juce::String text = getString("Message_DirNotHaveWriteAccess");
    return text.isNotEmpty() ? text : juce::String("This directory is write protected.");
}

// The messages a new location may call for; neither blocks the choice.
void warnAboutLocation(const juce::String& location, const char* fatMessageKey) {
    // The two checks are independent, so a FAT volume that is also write protected brings both
    // messages. The caller picks the FAT text, as recording and importing word it differently.
    if (FileSystemInfo(location.toStdString()).isFat()) showMessageBox({}, getString(fatMessageKey));
    if (!canCreateFilesIn(juce::File(location))) showMessageBox({}, writeProtectedText());
}

// OK needs a location files can be made in; the panel says so under the
// location field for as long as it cannot.
bool checkLocation(AudioSettingSlaveComponent& panel) {
    // Each call creates and removes a probe file in the folder, or in the nearest one that exists.
    // It is therefore real disk work every time the OK state is worked out.
    const bool writable = canCreateFilesIn(juce::File(panel.getWorkingDirectory()));
    panel.showLocationProblem(writable ? juce::String() : writeProtectedText());
    return writable;
}

}  // namespace

// Tries the plain name, then numbers from 2 upwards: if "New Project" and "New Project 2" exist,
// the answer is "New Project 3". A location that is not an absolute path cannot be searched and
// gets the plain name. At 9999 the search ends and that name is returned even if taken.
juce::String QLNewComponent::freeProjectName(const juce::String& location) {
    // A project is a folder of its name holding <name>.lxprj: a name whose
    // folder (or anything else of that name) exists would ask to overwrite it.
    const juce::File folder(location);
    const juce::String base = englishOrJapanese("QL_DefaultProjectName", "New Project");
    if (!juce::File::isAbsolutePath(location)) return base;
    for (int n = 1;; ++n) {
        const juce::String name = n == 1 ? base : base + " " + juce::String(n);
        if (!folder.getChildFile(name).exists() || n >= 9999) return name;
    }
}

void QLNewComponent::offerFreeName() {
    auto& editor = panel.getProjectNameEditor();
    // A name the user typed stays; only the one offered here follows the location.
    if (editor.getText() != offeredName_) return;
    // The offer is remembered even when the text stays the same, because the next call recognises
    // an untouched name by comparing with it.
    offeredName_ = freeProjectName(panel.getWorkingDirectory());
    if (editor.getText() == offeredName_) return;
    editor.setText(offeredName_, true);
    editor.selectAll();
}

// ---------------------------------------------------------------- new project

QLNewComponent::QLNewComponent(QuickLauncherComponent* launcher)
    : IQLContents(launcher), panel(this, &Preference::getInstance()) {
    setUpTitle(*this, title, "Create a new project for recording.", "QL_Tab0_Title");
    addAndMakeVisible(panel);
    offeredName_ = freeProjectName(panel.getWorkingDirectory());
    panel.getProjectNameEditor().setText(offeredName_, true);
    panel.getProjectNameEditor().selectAll();
    panel.getProjectNameEditor().addListener(this);
    // Item ids are half the track count, so id 1 means 2 tracks. It stands until setAudioSetting
    // finds a remembered count the device can provide.
    panel.getTrackCountBox().setSelectedId(1, juce::sendNotificationAsync);
    // The launcher is registered here, not this tab, so the destructor has to remove the launcher.
    // The tab is known to the panel through the constructor.
    panel.addListener(launcher);
    setSize(700, 340);
}

QLNewComponent::~QLNewComponent() {
    panel.removeListener(launcher_);
    panel.getProjectNameEditor().removeListener(this);
}

// Runs when the tab is brought to the front. The working directory is read again first, because
// the free name and the OK check both depend on it.
void QLNewComponent::activate() {
    panel.loadWorkingDirectory();
    offerFreeName();
    updateOkButton();
}

bool QLNewComponent::setAudioSetting(AudioSetting* setting, int32_t fixedSampleRate) {
    const bool set = panel.setAudioSetting(setting, fixedSampleRate);
    // The count is offered again when this device has as many inputs.
    const int remembered = Preference::getInstance().getInt(Preference::kNumberOfTracks, 0);
    auto& box = panel.getTrackCountBox();
    // A remembered count of 8 means item id 4, selected only if the box holds it. This has to
    // follow the panel's own setup above, so that the lookup sees the items for this device. A
    // value below 2, such as the default 0, means nothing is remembered.
    if (remembered >= 2 && box.indexOfItemId(remembered / 2) >= 0 && box.getSelectedId() != remembered / 2)
        box.setSelectedId(remembered / 2, juce::sendNotificationAsync);
    return set;
}

void QLNewComponent::updateOkButton() {
    auto* setting = panel.getAudioSetting();
    // Checked on its own line and not inside the condition, so the note under the location field
    // is brought up to date even when the name is empty or no device is open.
    const bool writable = checkLocation(panel);
    launcher_->okButton.setEnabled(panel.getProjectNameEditor().getText().isNotEmpty() && setting != nullptr &&
                                   setting->hasOpenDevice() && writable);
}

void QLNewComponent::audioSettingSlaveChanged(AudioSettingSlaveComponent&) {
    // Reports also arrive while another tab is in front. Without the index test this tab would
    // overwrite the OK state of the one the user sees.
    if (launcher_->getCurrentTabIndex() == 0) updateOkButton();
}

// The name is offered again before OK is worked out, since a name that was free in the old folder
// may be taken in the new one.
void QLNewComponent::workingDirectoryChanged(AudioSettingSlaveComponent&) {
    warnAboutLocation(panel.getWorkingDirectory(), "Message_FileSizeLimitedRec");
    offerFreeName();
    updateOkButton();
}

// 2822400 Hz is the lowest DSD rate, 64 times 44100. So 192000 gives PCM, and 2822400 itself
// already gives DSD.
juce::String QLNewComponent::getAudioFormatName(int deviceRate) { return deviceRate < 2822400 ? "PCM" : "DSD"; }

// Returns null whenever the project is refused; the half-made document is then destroyed on the
// way out and the launcher stays open.
std::unique_ptr<NerixDocument> QLNewComponent::createDocument() {
    auto* setting = panel.getAudioSetting();
    auto* device = setting != nullptr ? setting->getCurrentDevice() : nullptr;
    // Without any AudioSetting the rate is taken as 2822400; with one but no current device it is
    // 0.
    const int rate = setting == nullptr ? 2822400 : device != nullptr ? static_cast<int>(device->getCurrentSampleRate()) : 0;
    // Turns the item id back into tracks: id 4 is 8 tracks. With nothing selected this is 0, the
    // project then gets 2 tracks and the remembered count is left alone.
    const int chosen = panel.getTrackCountBox().getSelectedId() * 2;
    auto doc = std::make_unique<NerixDocument>();
    doc->setUserInterface(&prompts_);
    // A name the project's files could not carry as typed (a separator, "."
    // or "..") is refused, not quietly made into another name.
    const juce::String name = panel.getProjectNameEditor().getText();
    if (name.containsAnyOf("/\\") ||
        !doc->create(panel.getWorkingDirectory(), name, getAudioFormatName(rate),
                     chosen > 0 ? chosen : 2, panel.getDeviceName(),
                     device != nullptr ? device->getCurrentBufferSizeSamples() : 0, rate)) {
        showMessageBox(getString("ErrMsg_OpenProject"), getString("ErrMsg_ProjectUnsafeName"));
        return nullptr;
    }
    // The project folder must exist now and take files: a project that
    // cannot be saved is not opened (it would wait, armed to record, for a
    // take that has nowhere to go).
    if (!canCreateFilesIn(juce::File(doc->getDocumentDirectory())) ||
        !juce::File(doc->getDocumentDirectory()).isDirectory()) {
        // The folder may have changed since OK was enabled, so the note under the location field
        // is refreshed along with the message.
        checkLocation(panel);
        showMessageBox(getString("ErrMsgTitle_UnableCreateProject"), writeProtectedText());
        return nullptr;
    }
    if (!doc->confirmCreateFiles()) return nullptr;
    // The prompts belong to this tab, while the document goes on to the main component and can
    // outlive it. The pointer must not travel with it.
    doc->setUserInterface(nullptr);
    if (chosen > 0) Preference::getInstance().setInt(Preference::kNumberOfTracks, chosen);
    return doc;
}

void QLNewComponent::resized() {
    title.setBounds(24, 16, 656, 24);
    panel.setBounds(16, 48, 632, 240);
}

// ---------------------------------------------------------------- project from an audio file

QLAudioFileComponent::QLAudioFileComponent(QuickLauncherComponent* launcher)
    : IQLContents(launcher), panel(this, &Preference::getInstance()) {
    setUpTitle(*this, title, "Create a new project for editing/playback from the existing audio file.",
               "QL_Tab1_Title");
    setUpCaption(*this, fileCaption, "Audio File", "QL_Tab1_AudioFile");
    addAndMakeVisible(fileField);
    fileField.setTypingAllowed(true);
    addAndMakeVisible(panel);
    // The file decides rate and tracks: values stand where the choosers were.
    for (juce::Component* c : {static_cast<juce::Component*>(&panel.getSampleRateBox()),
                               static_cast<juce::Component*>(&panel.getTrackCountBox())}) {
        // The boxes stay inside the panel but are hidden; rateValue and tracksValue are laid over
        // their rows.
        c->setEnabled(false);
        c->setVisible(false);
    }
    for (auto* value : {&rateValue, &tracksValue}) {
        value->setEnabled(false);
        addAndMakeVisible(*value);
    }
    panel.getProjectNameEditor().addListener(this);
    fileField.getEditor().addListener(this);
    if (launcher->getCurrentTabIndex() == 1) updateOkButton();
    clearSourceFormat();
    setSize(700, 340);
}

QLAudioFileComponent::~QLAudioFileComponent() {
    panel.getProjectNameEditor().removeListener(this);
    fileField.getEditor().removeListener(this);
}

// The other tabs may have changed the stored working directory, so it is read again before OK is
// judged.
void QLAudioFileComponent::activate() {
    panel.loadWorkingDirectory();
    updateOkButton();
}

void QLAudioFileComponent::textEditorTextChanged(juce::TextEditor& editor) {
    // Both the file path and the project name report here. Only a new path touches the name and
    // the source; either one leads to a new look at OK.
    if (&editor == &fileField.getEditor()) {
        const juce::String path = fileField.getPath();
        // An empty name, or the one an earlier path gave (the path may be
        // typed), follows the file; a name of the user's own stays.
        const juce::String shown = panel.getProjectNameEditor().getText();
        if (shown.isEmpty() || shown == nameFromFile_) {
            // Keeps what follows the last slash or backslash, then drops the last extension:
            // /music/Song.live.wav gives "Song.live".
            juce::String name = path.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
            if (name.containsChar('.')) name = name.upToLastOccurrenceOf(".", false, false);
            nameFromFile_ = name.trim();
            // Set without a notification, as this already runs inside a text change and
            // updateOkButton follows at the end.
            panel.getProjectNameEditor().setText(nameFromFile_, false);
        }
        // Runs for every change of the path, so a half-typed one drops the earlier reader and
        // leaves source_ null, which keeps OK off. The absolute path test comes first because
        // juce::File expects one.
        source_.reset(juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile()
                          ? CimaroFileUtil::CreateAudioFileReadObject(path.toRawUTF8())
                          : nullptr);
        if (source_ != nullptr) {
            panel.setSampleRate(static_cast<int32_t>(source_->GetSampleRate()));
            showSourceFormat();
        }
    }
    updateOkButton();
}

void QLAudioFileComponent::showSourceFormat() {
    if (source_ == nullptr) return;
    rateValue.setText(formatSampleRate(static_cast<int32_t>(source_->GetSampleRate()), true));
    tracksValue.setText(formatTrackCount(source_->GetChannels()));
}

void QLAudioFileComponent::clearSourceFormat() {
    rateValue.setText({});
    tracksValue.setText({});
}

void QLAudioFileComponent::audioSettingSlaveChanged(AudioSettingSlaveComponent&) {
    if (launcher_->getCurrentTabIndex() == 1) updateOkButton();
    // The format is refreshed even when another tab is in front, since these fields belong to this
    // tab alone, unlike the OK button.
    if (source_ != nullptr)
        showSourceFormat();
    else
        clearSourceFormat();
}

void QLAudioFileComponent::workingDirectoryChanged(AudioSettingSlaveComponent&) {
    warnAboutLocation(panel.getWorkingDirectory(), "Message_FileSizeLimitedImpt");
    updateOkButton();
}

// The null tests come before the uses of source_ and setting. The device must offer the file's own
// rate: a 96000 Hz file with a device limited to 44100 and 48000 keeps OK off. The location is
// probed last, only once everything else holds.
void QLAudioFileComponent::updateOkButton() {
    auto* setting = panel.getAudioSetting();
    launcher_->okButton.setEnabled(
        source_ != nullptr && setting != nullptr && setting->hasOpenDevice() &&
        panel.getAvailableSampleRates().contains(static_cast<int32_t>(source_->GetSampleRate())) &&
        panel.getProjectNameEditor().getText().isNotEmpty() && fileField.getPath().isNotEmpty() &&
        checkLocation(panel));
}

// Null at any step stops the import. The space check comes before the encoding, so a target that
// is too small is reported before the long work starts.
std::unique_ptr<NerixDocument> QLAudioFileComponent::createDocument() {
    auto* setting = panel.getAudioSetting();
    auto* device = setting != nullptr ? setting->getCurrentDevice() : nullptr;
    NerixEncoder encoder(fileField.getPath(), panel.getWorkingDirectory(), panel.getProjectNameEditor().getText().trim(),
                         panel.getDeviceName(), device != nullptr ? device->getCurrentBufferSizeSamples() : 0,
                         &prompts_);
    if (!encoder.isReady()) return nullptr;
    bool enoughSpace = true, withinLimit = true;
    if (!encoder.checkSpace(enoughSpace, withinLimit)) {
        // Both flags start as true and the check clears the one that failed. If both are cleared,
        // the file size limit is the one reported, since freeing space would not help with it.
        showMessageBox(getString("ErrMsgTitle_UnableCreateProject"),
                       getString(!withinLimit ? "ErrMsg_FileSizeExceededExpt" : "ErrMsg_InsufficientDiskSpage"));
        return nullptr;
    }
    auto doc = encoder.encode(makeProgressDialogRunner());
    if (doc == nullptr) return nullptr;
    // The audio is already there, so the project has to count as recorded. performOk treats an
    // unrecorded one as holding no take and closes it early. The mark is set before saving, so the
    // save comes with it in place.
    doc->setRecorded();
    doc->save();
    return doc;
}

void QLAudioFileComponent::resized() {
    title.setBounds(24, 16, 656, 24);
    fileCaption.setBounds(24, 56, 128, 24);
    fileField.setBounds(160, 56, 480, 24);
    panel.setBounds(16, 88, 632, 240);
    // These follow the panel's rows: with the panel at y = 88 they sit 168 and 208 below its top,
    // the same offsets the project settings dialog uses.
    rateValue.setBounds(160, 256, 480, 24);
    tracksValue.setBounds(160, 296, 480, 24);
}

// ---------------------------------------------------------------- recent projects

QLRecentComponent::QLRecentComponent(QuickLauncherComponent* launcher, const juce::StringArray& recent,
                                     const juce::String& openPath)
    : IQLContents(launcher), table(this, &Preference::getInstance()) {
    setUpTitle(*this, title, "Open an existing project for editing/playback.", "QL_Tab2_Title");
    setUpCaption(*this, caption, "Recent Recording", "QL_Tab2_RecentRecording");
    addAndMakeVisible(table);
    otherButton.setButtonText("Other Project");
    if (getString("OtherProject").isNotEmpty()) otherButton.setButtonText(getString("OtherProject"));
    otherButton.setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
    otherButton.addListener(this);
    addAndMakeVisible(otherButton);
    table.loadRecentProjects(recent, openPath);
    setSize(700, 340);
}

// The table answers with a negative row when nothing is selected, and then there is no project to
// open.
void QLRecentComponent::updateOkButton() { launcher_->okButton.setEnabled(table.getSelectedRow() >= 0); }

// Takes the same route as the OK button, so key holding, closing the old project and loading are
// not repeated here.
void QLRecentComponent::recentRowDoubleClicked() { launcher_->performOk(); }

void QLRecentComponent::buttonClicked(juce::Button* button) {
    if (button == &otherButton) launcher_->performOtherProjects();
}

// Reads the project and checks its track files before performOk closes a recorded project that is
// open, so a damaged choice does not cost the user that one. An empty path returns without a
// message.
std::unique_ptr<NerixDocument> QLRecentComponent::createDocument() {
    const juce::String path = table.getSelectedProjectPath();
    if (path.isEmpty()) return nullptr;
    auto doc = std::make_unique<NerixDocument>(path);
    // A project not yet recorded has no track files: its take makes them.
    if (doc->getRoot() == nullptr) {
        showMessageBox(getString("ErrMsg_OpenFile"), {});
        return nullptr;
    }
    if (const juce::String problem = checkTrackFilesToOpen(*doc);
        problem.isNotEmpty()) {
        // The path is added to the text because the list may hold several projects, possibly with
        // the same name in different folders.
        showMessageBox(getString("ErrMsg_OpenProject"), problem + "\n" + path);
        return nullptr;
    }
    return doc;
}

void QLRecentComponent::resized() {
    title.setBounds(24, 16, 656, 24);
    caption.setBounds(24, 46, 656, 24);
    table.setBounds(0, 80, 700, 216);
    otherButton.setBounds(465, 306, 208, 24);
}

// ---------------------------------------------------------------- "Loading"

SetDocumentComponent::SetDocumentComponent(NerixComponent* main, std::unique_ptr<NerixDocument> document,
                                           bool createdByThisProgram)
    : main_(main), pending_(std::move(document)), created_(createdByThisProgram) {
    label.setText(getString("Message_Loading"), juce::dontSendNotification);
    label.setFont(juce::Font(17.4f));
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setJustificationType(juce::Justification::centred);
    label.setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
    addAndMakeVisible(label);
    setSize(400, 100);
}

SetDocumentComponent::~SetDocumentComponent() {
    // An update may still be queued, and it must not reach an object that is being destroyed.
    cancelPendingUpdate();
    label.setLookAndFeel(nullptr);
}

void SetDocumentComponent::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff303030));
    // Starting from paint means the hand-over is not requested until the dialog has been asked to
    // draw itself. It runs later from the message loop, not inside paint, and repeated requests
    // before then merge into one.
    if (pending_ != nullptr) triggerAsyncUpdate();
}

void SetDocumentComponent::handleAsyncUpdate() {
    if (pending_ == nullptr) return;
    // Forgotten before it is handed over: the main component may run
    // dialogs of its own, whose repaints of this one must not hand it again.
    auto document = std::move(pending_);
    // With no main component the document is simply destroyed at the end of this method.
    if (main_ != nullptr) main_->setDocument(std::move(document), created_);
    // Hidden only after the hand-over returns, so performOk finds the result in place when the
    // modal dialog ends.
    hideWindowOf(*this);
}

// ---------------------------------------------------------------- the launcher

void QuickLauncherComponent::QLTabbedComponent::currentTabChanged(int index, const juce::String&) {
    // The pointer is set at the end of the launcher's constructor and cleared in its destructor.
    // Tab changes caused by adding or clearing tabs in between are ignored, so no tab is activated
    // in a half-built launcher.
    if (launcher == nullptr) return;
    if (auto* contents = dynamic_cast<IQLContents*>(getTabContentComponent(index))) contents->activate();
}

QuickLauncherComponent::QuickLauncherComponent(NerixComponent* main, bool noProjectChosenAtStart)
    : noProjectChosen(noProjectChosenAtStart), main_(main) {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    tabs.setLookAndFeel(&look);
    tabs.setTabBarDepth(24);
    addAndMakeVisible(tabs);
    okButton.setButtonText("OK");
    if (getString("SelectOK").isNotEmpty()) okButton.setButtonText(getString("SelectOK"));
    cancelButton.setButtonText(getString("Cancel"));
    for (auto* b : {&okButton, &cancelButton}) {
        b->setLookAndFeel(&look);
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    newTab = new QLNewComponent(this);
    audioFileTab = new QLAudioFileComponent(this);
    juce::StringArray recent;
    juce::String openPath;
    if (main_ != nullptr) {
        if (auto* files = main_->getRecentFiles())
            for (const auto& p : files->getEntries()) recent.add(p);
        if (auto* doc = main_->getDocument()) openPath = doc->getFilePath();
    }
    recentTab = new QLRecentComponent(this, recent, openPath);
    const juce::Colour background(0xff3c3c3c);
    // The true gives the tabs ownership of the contents, so the three pointers must not be deleted
    // elsewhere. The order matters: the contents compare the current index with 0 for a new
    // project and 1 for an audio file.
    tabs.addTab("new recording", background, newTab, true);
    tabs.addTab("audio file", background, audioFileTab, true);
    tabs.addTab("existing project", background, recentTab, true);
    tabs.setTabName(0, getString("QLTab_NewProject"));
    tabs.setTabName(1, getString("QLTab_AudioFile"));
    tabs.setTabName(2, getString("QLTab_ExistingProject"));
    tabs.setCurrentTabIndex(0);
    setSize(700, 430);
    tabs.launcher = this;
}

QuickLauncherComponent::~QuickLauncherComponent() {
    // The keys held during a successful opening are let go here, with true so that they are
    // handled and not dropped.
    if (holdsKeys_ && main_ != nullptr) main_->stopHoldingKeys(true);
    tabs.launcher = nullptr;
    // Destroys the contents while the launcher is still whole, because their destructors call back
    // through launcher_, for instance to remove it as a listener.
    tabs.clearTabs();
    for (juce::Component* c : std::initializer_list<juce::Component*>{&tabs, &okButton, &cancelButton})
        c->setLookAndFeel(nullptr);
}

// Passes the setting to each tab that takes one, with 0 for no fixed rate, and stops at the first
// that refuses it. The pointer is kept even then, as OK and Cancel need it to save or restore.
bool QuickLauncherComponent::setAudioSetting(AudioSetting* setting) {
    if (setting == nullptr) return false;
    bool all = true;
    for (int i = 0; i < tabs.getNumTabs() && all; ++i)
        if (auto* holder = dynamic_cast<IAudioSettingSlaveHolder*>(tabs.getTabContentComponent(i)))
            all = holder->setAudioSetting(setting, 0);
    setting_ = setting;
    return all;
}

void QuickLauncherComponent::performOk() {
    auto* contents = dynamic_cast<IQLContents*>(tabs.getCurrentContentComponent());
    if (contents == nullptr) return;
    // The device hears only idle while the project is replaced, and the
    // engine runs again afterwards whatever came of it.
    TransportManager* transport = main_ != nullptr ? &main_->getTransportManager() : nullptr;
    // There is no early return below this line, so processing and the held keys are always
    // released at the end. Keep it that way when adding steps.
    if (transport != nullptr) transport->setProcessingEnabled(false);
    // Keys typed from here on belong to the project that opens.
    if (main_ != nullptr) main_->startHoldingKeys();
    bool opened = false;
    // The open project stays open unless a new document results: a tab that
    // makes none (a refused name, a failed import) leaves the user where
    // they were. Once there is one, the old project is released before the
    // hand-over begins.
    // A project never recorded holds no take and closing it removes its
    // files: it goes first, so a new project may take its name and place
    // without its files vanishing under the new one.
    if (main_ != nullptr && main_->getDocument() != nullptr && !main_->getDocument()->isRecorded())
        main_->closeDocument();
    if (auto document = contents->createDocument()) {
        if (main_ != nullptr) main_->closeDocument();
        // Lives on the stack, which works because showModalDialog returns only when the dialog is
        // done.
        SetDocumentComponent loading(main_, std::move(document), contents->makesNewProject());
        showModalDialog({}, &loading, nullptr, juce::Colour(kDialogBackground), true);
        noProjectChosen = false;
        if (setting_ != nullptr) setting_->saveSettings();
        // Success is judged by what the main component holds, not by the document made above,
        // since the hand-over itself may fail.
        opened = main_ != nullptr && main_->getDocument() != nullptr;
        hideWindow();
    }
    keepHeldKeys(opened);
    if (transport != nullptr) transport->setProcessingEnabled(true);
}

// Settles one startHoldingKeys call. The first success sets holdsKeys_ and leaves the release to
// the destructor; a failure, or another success while keys are already held, is released at once.
void QuickLauncherComponent::keepHeldKeys(bool opened) {
    if (main_ == nullptr) return;
    // An opening that failed leaves the user in the launcher: its keys go.
    // Those of one that succeeded are handled once the launcher has closed.
    if (opened && !holdsKeys_) holdsKeys_ = true;
    else main_->stopHoldingKeys(false);
}

void QuickLauncherComponent::numberOfTracksChanged(int tracks) {
    if (main_ != nullptr) main_->setInputMeterChannelCount(tracks);
}

// The counterpart of the saving in performOk: device settings tried out in the tabs are put back.
// noProjectChosen stays as it was.
void QuickLauncherComponent::performCancel() {
    if (setting_ != nullptr) setting_->restoreSnapshot();
    hideWindow();
}

// The main component chooses and opens the project itself, so no tab's createDocument is involved.
// If the user backs out, the launcher stays open.
void QuickLauncherComponent::performOtherProjects() {
    if (main_ == nullptr) return;
    main_->startHoldingKeys();
    const bool opened = main_->openProjectWithChooser();
    if (opened) {
        noProjectChosen = false;
        hideWindow();
    }
    keepHeldKeys(opened);
}

void QuickLauncherComponent::audioDeviceClosed() {
    // Recording or playback cannot go on without its device, so the transport is stopped through
    // the ordinary command.
    if (main_ != nullptr) main_->performCommand(CommandIds::stop);
}

void QuickLauncherComponent::buttonClicked(juce::Button* button) {
    if (button == &okButton)
        performOk();
    else if (button == &cancelButton)
        performCancel();
}

void QuickLauncherComponent::hideWindow() { hideWindowOf(*this); }

void QuickLauncherComponent::resized() {
    // The tab bar takes 24 of the 370, leaving 346 for contents that are 340 high; the strip below
    // holds the shared buttons.
    tabs.setBounds(0, 0, 700, 370);
    cancelButton.setBounds(358, 390, 140, 24);
    okButton.setBounds(534, 390, 140, 24);
}

}  // namespace Nerix
