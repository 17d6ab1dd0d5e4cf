/*
 * Collects folder, tracks, songs, format and tags for an export and turns them into a job for the
 * ExportManager. setDocument() fills the dialog and has to come before an export. The execute
 * button leads to execute(), which checks the selection, lets prepareExport() store the tags in
 * the document and hand over the job, and then asks the manager about folder, sizes and output
 * files. result becomes 1 only after all of that has passed, and the window is then merely hidden.
 * The export itself is not started here.
 */
#include <studio/gui/ExportComponent.h>

#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/NerixComponent.h>
#include <studio/gui/Strings.h>
#include <studio/gui/TrackColour.h>
#include <studio/app/core/Preference.h>
#include <studio/app/document/NerixDocument.h>
#include <studio/app/export/ExportManager.h>

namespace Nerix {

namespace {

// An empty result from getString() counts as a missing text, and the English one takes its place.
juce::String textOf(const char* key, const char* english) {
    const juce::String t = getString(key);
    return t.isNotEmpty() ? t : juce::String(english);
}

void setUpLabel(juce::Component& parent, juce::Label& label, const juce::String& text) {
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(15.0f));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colour(0xffffffff));
    label.setColour(juce::TextEditor::textColourId, juce::Colour(0xff000000));
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    parent.addAndMakeVisible(label);
}

// Each box set up here takes the shared look, so it also has to appear in the destructor's list
// that clears it.
void setUpCombo(juce::Component& parent, juce::ComboBox& box, juce::ComboBox::Listener* listener) {
    box.setEditableText(false);
    box.setJustificationType(juce::Justification::centredLeft);
    box.setTextWhenNothingSelected({});
    box.setTextWhenNoChoicesAvailable("(no choices)");
    box.addListener(listener);
    box.setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
    parent.addAndMakeVisible(box);
}

// Single-line editor with the shared look; the destructor has to clear that look, as for the combo
// boxes.
void setUpEditor(juce::Component& parent, juce::TextEditor& editor) {
    editor.setMultiLine(false);
    editor.setReturnKeyStartsNewLine(false);
    editor.setReadOnly(false);
    editor.setScrollbarsShown(true);
    editor.setCaretVisible(true);
    editor.setPopupMenuEnabled(true);
    editor.setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
    parent.addAndMakeVisible(editor);
}

}  // namespace

// ---------------------------------------------------------------- artwork

ExportComponent::EditableArtworkComponent::EditableArtworkComponent(float noImageFontHeight)
    : ArtworkComponent(noImageFontHeight) {
    removeButton.addListener(this);
    // Starts hidden; mouseEnter() shows it when there is an image to remove.
    addChildComponent(removeButton);
}

ExportComponent::EditableArtworkComponent::~EditableArtworkComponent() { removeButton.removeListener(this); }

void ExportComponent::EditableArtworkComponent::resized() { removeButton.setBounds(getWidth() - 20, 0, 20, 20); }

void ExportComponent::EditableArtworkComponent::mouseEnter(const juce::MouseEvent&) {
    if (getArtworkFile().isNotEmpty()) removeButton.setVisible(true);
}

void ExportComponent::EditableArtworkComponent::mouseExit(const juce::MouseEvent& e) {
    // Moving onto the button also counts as leaving the artwork. Without the isMouseOver() test
    // the button would vanish just as the pointer reaches it.
    if (e.eventComponent == this && !removeButton.isMouseOver()) removeButton.setVisible(false);
}

// Counterpart to the artwork's mouseExit(): going from the button back to the image keeps the
// button, going outside hides it.
void ExportComponent::EditableArtworkComponent::RemoveButton::mouseExit(const juce::MouseEvent& e) {
    juce::TextButton::mouseExit(e);
    // Where the pointer went, not which component the framework still thinks it is over.
    const bool overArtwork = artwork_.getLocalBounds().contains(artwork_.getLocalPoint(nullptr, e.getScreenPosition()));
    if (e.eventComponent == this && !overArtwork) setVisible(false);
}

void ExportComponent::EditableArtworkComponent::mouseDown(const juce::MouseEvent&) {
    const juce::String path = NerixComponent::chooseFileToOpen("Select image file...", "*.jpg;*.jpeg;*.png");
    // An empty path means that no file was chosen, and the present image stays.
    if (path.isNotEmpty()) setArtworkFile(path);
}

void ExportComponent::EditableArtworkComponent::buttonClicked(juce::Button*) {
    setArtworkFile({});
    // Hidden by hand, because the pointer is still over the button and no exit event has come yet.
    removeButton.setVisible(false);
}

bool ExportComponent::EditableArtworkComponent::isInterestedInFileDrag(const juce::StringArray& files) {
    if (!isEnabled()) return false;
    // Takes exactly one file; a group is refused even if all of them are images.
    return files.size() == 1 && isArtworkFile(files);
}

// JUCE delivers a drop only after isInterestedInFileDrag() has agreed, so the first file is
// normally the only one.
void ExportComponent::EditableArtworkComponent::filesDropped(const juce::StringArray& files, int, int) {
    setArtworkFile(files.isEmpty() ? juce::String() : files[0]);
}

// ---------------------------------------------------------------- dialog

ExportComponent::ExportComponent() {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    setUpLabel(*this, directoryLabel, textOf("ExportDirectory", "Export Directory"));
    addAndMakeVisible(directorySelector);
    directorySelector.setTypingAllowed(true);
    directorySelector.getEditor().addListener(this);
    setUpLabel(*this, trackLabel, textOf("ExportTrack", "Export Track(s)"));
    // All eight buttons exist for the whole life of the dialog; setDocument() just shows as many
    // as the document has tracks. The other methods rely on no entry being null.
    for (int i = 0; i < 8; ++i) {
        auto& b = trackButtons[size_t(i)];
        b = std::make_unique<ColourCheckBox>(juce::String(i + 1));
        b->setButtonText(juce::String(i + 1));
        b->setClickingTogglesState(true);
        b->setColours(getTrackColour(i), juce::Colour(0xff000000), juce::Colour(0xffb3b3b3));
        b->addListener(this);
        b->setLookAndFeel(&look);
        addAndMakeVisible(*b);
    }
    setUpLabel(*this, fileFormatLabel, textOf("FileFormat", "File Format"));
    setUpCombo(*this, formatCombo, this);
    // Ids are one above the zero-based values that prepareExport() passes on, because JUCE
    // reserves 0 for no selection: DSF has id 2 and goes out as 1. The layout box follows the same
    // scheme, so the order of entries matters.
    formatCombo.addItem("DSDIFF", 1);
    formatCombo.addItem("DSF", 2);
    formatCombo.addItem("WSD", 3);
    setUpCombo(*this, layoutCombo, this);
    layoutCombo.addItem(textOf("MultipleMonauralFiles", "Monaural file(s)"), 1);
    layoutCombo.addItem(textOf("MultipleStereoFiles", "Stereo file(s)"), 2);
    layoutCombo.addItem(textOf("MultipleChannelFile", "Multi-channel file(s)"), 3);
    setUpLabel(*this, formatLabel, textOf("Format", "Format"));
    setUpCombo(*this, sampleRateCombo, this);
    // The rate serves as its own id, so getSelectedId() returns it in hertz without a lookup.
    sampleRateCombo.addItem("2,822,400 Hz", 2822400);
    sampleRateCombo.addItem("5,644,800 Hz", 5644800);
    sampleRateCombo.addItem("11,289,600 Hz", 11289600);
    setUpCombo(*this, bitDepthCombo, this);
    bitDepthCombo.addItem(textOf("BitDepth1", "1 bit"), 1);
    addAndMakeVisible(songTable);
    setUpLabel(*this, albumLabel, textOf("Album", "Album"));
    setUpEditor(*this, albumEditor);
    setUpLabel(*this, albumArtistLabel, textOf("AlbumArtist", "Album Artist"));
    setUpEditor(*this, albumArtistEditor);
    addAndMakeVisible(artwork);
    for (auto* b : {&cancelButton, &executeButton}) {
        b->addListener(this);
        b->setLookAndFeel(&look);
        addAndMakeVisible(*b);
    }
    cancelButton.setButtonText(textOf("Cancel", "Cancel"));
    executeButton.setButtonText(textOf("Execute", "Execute"));
    // Calls resized(), which uses the track buttons, so this must stay after the loop that creates
    // them.
    setSize(870, 556);
    formatCombo.setSelectedId(1, juce::dontSendNotification);
    layoutCombo.setSelectedId(2, juce::dontSendNotification);
    sampleRateCombo.setSelectedId(2822400, juce::dontSendNotification);
    bitDepthCombo.setSelectedId(1, juce::dontSendNotification);
}

// Clears the shared look from each control that was given it, before the members are destroyed.
ExportComponent::~ExportComponent() {
    directorySelector.getEditor().removeListener(this);
    for (auto& b : trackButtons) b->setLookAndFeel(nullptr);
    for (auto* c : std::initializer_list<juce::Component*>{&formatCombo, &layoutCombo, &sampleRateCombo, &bitDepthCombo,
                                                           &albumEditor, &albumArtistEditor, &cancelButton,
                                                           &executeButton})
        c->setLookAndFeel(nullptr);
}

void ExportComponent::resized() {
    directoryLabel.setBounds(56, 8, 190, 24);
    directorySelector.setBounds(270, 8, 538, 24);
    trackLabel.setBounds(56, 48, 190, 24);
    // Buttons sit 50 pixels apart: the first at 270, the eighth at 270 + 350 = 620.
    for (int i = 0; i < 8; ++i) trackButtons[size_t(i)]->setBounds(270 + 50 * i, 48, 32, 32);
    fileFormatLabel.setBounds(56, 94, 190, 24);
    formatCombo.setBounds(270, 94, 178, 24);
    layoutCombo.setBounds(470, 94, 338, 24);
    formatLabel.setBounds(56, 134, 190, 24);
    sampleRateCombo.setBounds(270, 134, 178, 24);
    bitDepthCombo.setBounds(470, 134, 100, 24);
    songTable.setBounds(0, 174, 870, 244);
    albumLabel.setBounds(254, 426, 160, 24);
    albumEditor.setBounds(248, 454, 250, 24);
    albumArtistLabel.setBounds(522, 426, 160, 24);
    albumArtistEditor.setBounds(516, 454, 250, 24);
    artwork.setBounds(56, 435, 108, 108);
    cancelButton.setBounds(433, 520, 190, 24);
    executeButton.setBounds(657, 520, 190, 24);
}

void ExportComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

void ExportComponent::parentHierarchyChanged() {
    // Only a direct parent of this type counts. With any other parent, or none, the pointer is
    // null and closeWindow() does nothing.
    parentWindow_ = dynamic_cast<juce::DocumentWindow*>(getParentComponent());
}

// The stored folder may have been deleted or unmounted since, so it is tested at each call, with
// the documents folder as fallback.
juce::String ExportComponent::getExportDirectory() {
    const juce::String stored = Preference::getInstance().getString(Preference::kExportDirectory, {});
    if (stored.isNotEmpty() && juce::File(stored).isDirectory()) return stored;
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getFullPathName();
}

// execute() calls this only after its checks have passed, so a cancelled dialog leaves the stored
// folder as it was.
void ExportComponent::setExportDirectory(const juce::String& folder) {
    Preference::getInstance().setString(Preference::kExportDirectory, folder);
}

// Prepares the dialog for a new round. A null document is accepted and gives empty fields and no
// track buttons.
void ExportComponent::setDocument(NerixDocument* document, ExportManager* manager) {
    songTable.loadSongs(document);
    document_ = document;
    exportManager_ = manager;
    // Reset here, so a window closed in some other way than by the execute button does not report
    // the success of an earlier round.
    result = 0;
    const int tracks = document != nullptr ? document->getNumberOfTracks() : 0;
    for (int i = 0; i < 8; ++i) {
        trackButtons[size_t(i)]->setVisible(i < tracks);
        // Hidden buttons are switched on as well, which is why each query below tests visibility
        // along with the toggle state.
        trackButtons[size_t(i)]->setToggleState(true, juce::dontSendNotification);
    }
    if (document != nullptr) sampleRateCombo.setSelectedId(document->getAudioDeviceFS(), juce::dontSendNotification);
    directorySelector.getEditor().setText(getExportDirectory(), false);
    // Lets a folder that was warned about in an earlier round be warned about again.
    warnedPath_.clear();
    artwork.setArtworkFile(document != nullptr ? document->getExportArtworkPath() : juce::String());
    albumEditor.setText(document != nullptr ? document->getExportAlbum() : juce::String(), false);
    albumArtistEditor.setText(document != nullptr ? document->getExportAlbumArtist() : juce::String(), false);
    // The path was set without a change message, so the button state has to be worked out here.
    updateExecuteButton();
}

// The absolute test comes first because juce::File expects a full path. For a folder that does not
// exist yet, hasWriteAccess() looks at the parent, so a new folder below a writable one enables
// the button; execute() has it created.
void ExportComponent::updateExecuteButton() {
    const juce::String path = directorySelector.getPath();
    executeButton.setEnabled(juce::File::isAbsolutePath(path) && juce::File(path).hasWriteAccess());
}

void ExportComponent::textEditorTextChanged(juce::TextEditor& editor) {
    if (&editor != &directorySelector.getEditor()) return;
    // While the user types, each step is a folder on the way to the one
    // meant: the warning waits until the typing ends.
    if (!editor.hasKeyboardFocus(true)) warnIfWriteProtected();
    // Unlike the warning, the button follows each keystroke.
    updateExecuteButton();
}

void ExportComponent::textEditorReturnKeyPressed(juce::TextEditor& editor) {
    if (&editor == &directorySelector.getEditor()) warnIfWriteProtected();
}

void ExportComponent::textEditorFocusLost(juce::TextEditor& editor) {
    if (&editor == &directorySelector.getEditor()) warnIfWriteProtected();
}

// Warns once per path: leaving the editor repeatedly with the same text stays quiet, while another
// path in between makes the warning possible again.
void ExportComponent::warnIfWriteProtected() {
    const juce::String path = directorySelector.getPath();
    if (path == warnedPath_) return;
    // Stored before the message appears. The box can take the focus from the editor, and
    // textEditorFocusLost() would then come back here with the same path.
    warnedPath_ = path;
    if (!juce::File::isAbsolutePath(path)) return;
    const juce::File folder(path);
    // A folder that does not exist yet gets no warning.
    if (folder.isDirectory() && !folder.hasWriteAccess())
        showMessageBox({}, textOf("Message_DirNotHaveWriteAccess", "This directory is write protected."));
}

bool ExportComponent::hasSelectedTracks() const {
    for (const auto& b : trackButtons)
        if (b->isVisible() && b->getToggleState()) return true;
    return false;
}

bool ExportComponent::hasSelectedSongs() const {
    for (const auto& s : songTable.songs)
        if (s->isIncluded()) return true;
    return false;
}

// Only layout 2, stereo files, needs tracks in pairs. Three selected tracks leave 3 % 2 = 1 and
// fail, four pass. None would pass too, so execute() asks hasSelectedTracks() first.
bool ExportComponent::canExportStereo() const {
    if (layoutCombo.getSelectedId() != 2) return true;
    int on = 0;
    for (const auto& b : trackButtons)
        if (b->isVisible() && b->getToggleState()) ++on;
    return on % 2 == 0;
}

// Does more than read the dialog: album, artist, artwork and song texts are written back to the
// document before the job goes to the manager. Without a document or manager nothing happens.
void ExportComponent::prepareExport() {
    if (document_ == nullptr || exportManager_ == nullptr) return;
    auto* list = ExportManager::InputSong::create();
    for (int i = 0; i < 8; ++i)
        if (trackButtons[size_t(i)]->isVisible() && trackButtons[size_t(i)]->getToggleState())
            list->addTrack(unsigned(i), document_->getTrackAudioFilePath(i));

    const juce::String album = albumEditor.getText(), albumArtist = albumArtistEditor.getText();
    const juce::String artworkPath = artwork.getArtworkFile();
    // Each setter is called only for a value that differs.
    if (document_->getExportArtworkPath() != artworkPath) document_->setExportArtworkPath(artworkPath);
    if (document_->getExportAlbum() != album) document_->setExportAlbum(album);
    if (document_->getExportAlbumArtist() != albumArtist) document_->setExportAlbumArtist(albumArtist);

    const int rate = document_->getAudioDeviceFS();
    // Guards the divisions below against a rate of 0, and leaves the fades at 0 when track files
    // are missing.
    const bool timed = rate > 0 && document_->trackFilesExist();
    const auto& songs = songTable.songs;
    for (size_t i = 0; i < songs.size(); ++i) {
        const auto& song = *songs[i];
        // Comes before the skip, so edited titles of excluded songs are kept in the document too.
        document_->setSongInfo(int(i), song.getTitle(), song.getArtist());
        if (!song.isIncluded()) continue;
        juce::String number;
        // Negative values mean "not given". Number 3 with total 12 gives "3/12", number 3 alone
        // gives "3", and a total without a number is dropped.
        if (song.getTrackNumber() >= 0) {
            number = juce::String(song.getTrackNumber());
            if (song.getTrackTotal() >= 0) number << "/" << juce::String(song.getTrackTotal());
        }
        // Is 1 when the very next row is exported too. With songs 1 and 2 included and 3 not, song
        // 1 gets 1 and song 2 gets 0.
        const int continues = i + 1 < songs.size() && songs[i + 1]->isIncluded() ? 1 : 0;
        // Fades go by place in the whole table: the first row takes the fade-in, the last the
        // fade-out, and an excluded row does not pass its fade on. A length of 5644800 at a rate
        // of 2822400 gives 2.0 seconds.
        const double fadeIn =
            i == 0 && timed ? double(int64_t(document_->getFadeInLength())) / rate : 0.0;
        const double fadeOut =
            i + 1 == songs.size() && timed ? double(int64_t(document_->getFadeOutLength())) / rate : 0.0;
        // The number is the row's place in the table counted from 1, so excluded songs leave gaps.
        list->addSong(int(i) + 1, song.getTitle(), song.getArtist(), album, albumArtist, number, artworkPath,
                      song.getStartPosition(), song.getEndPosition(), fadeIn, fadeOut, continues);
    }
    // Taken after the writes above, so that the snapshot includes them.
    document_->pushSnapshot();
    const double gain = document_->getGainValue();
    // The two ids are reduced by 1 to zero-based values, while rate and bit depth are passed as
    // they are. A gain of 0 or below is replaced by 1.0, which leaves the level unchanged.
    exportManager_->setParameters(list, rate, directorySelector.getPath(), formatCombo.getSelectedId() - 1,
                                  layoutCombo.getSelectedId() - 1, sampleRateCombo.getSelectedId(),
                                  bitDepthCombo.getSelectedId(), gain > 0.0 ? gain : 1.0);
}

// The three selection checks run before prepareExport(), so a refused selection leaves the
// document untouched. Each early return keeps the dialog open for another try.
void ExportComponent::execute() {
    if (!hasSelectedTracks()) {
        showMessageBox({}, textOf("ErrMsg_OutputTrackIsNotSelected", "The output track is not selected."));
        return;
    }
    if (!hasSelectedSongs()) {
        showMessageBox({}, textOf("ErrMsg_OutputSongIsNotSelected", "The output song is not selected."));
        return;
    }
    if (!canExportStereo()) {
        showMessageBox({}, textOf("ErrMsg_CantExportStereo",
                                  "Cannot export as a stereo file. The odd number of output tracks are selected."));
        return;
    }
    // Has to come before the manager calls below, since it gives the manager the parameters they
    // work with.
    prepareExport();
    if (exportManager_ == nullptr) return;
    if (!exportManager_->makeOutputDirectory()) return;
    bool enoughSpace = true, withinLimit = true;
    if (!exportManager_->checkOutputSizes(enoughSpace, withinLimit)) {
        const juce::String title = textOf("ErrMsgTitle_UnableExecExport", "File export can not be executed");
        // If both flags are false, only the limit message appears.
        if (!withinLimit)
            showMessageBox(title, textOf("ErrMsg_FileSizeExceededExpt",
                                         "The file size may exceed the limit of the file system."));
        else if (!enoughSpace)
            showMessageBox(title, textOf("ErrMsg_InsufficientDiskSpage", "Insufficient disk space."));
        return;
    }
    // Stopping here leaves the export folder preference as it was, but the tags are already stored
    // in the document.
    if (!exportManager_->confirmOutputFiles()) return;
    setExportDirectory(directorySelector.getPath());
    // Set before the window is hidden, so the value is in place by the time the window disappears.
    result = 1;
    closeWindow();
}

// Hides the window without deleting it, so the dialog can be filled again through setDocument().
void ExportComponent::closeWindow() {
    if (parentWindow_ != nullptr) parentWindow_->setVisible(false);
}

void ExportComponent::buttonClicked(juce::Button* button) {
    if (button == &cancelButton) {
        // Also clears a 1 left from an earlier export.
        result = 0;
        closeWindow();
    } else if (button == &executeButton) {
        execute();
    }
}

}  // namespace Nerix
