#pragma once
// The export dialog: output folder, tracks, file format and layout, rate,
// the songs, album texts and artwork. Execute checks the choices, fills the
// export job and closes with result 1; the song titles, artists and album
// texts go back into the project on the way.
#include <studio/gui/ExportSongTable.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/controls/ArtworkComponent.h>
#include <studio/gui/controls/ColourCheckBox.h>
#include <studio/gui/controls/FileSelectorText.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class NerixDocument;

namespace Nerix {

class ExportManager;

class ExportComponent : public juce::Component,
                        public juce::TextEditor::Listener,
                        public juce::Button::Listener,
                        public juce::ComboBox::Listener,
                        public CCloseConfirmer {
public:
    // The artwork well: a click chooses a picture, a drop of one JPEG or PNG
    // file sets it, "-" removes it.
    class EditableArtworkComponent : public ArtworkComponent,
                                     public juce::Button::Listener,
                                     public juce::FileDragAndDropTarget {
    public:
        // "-": it hides itself when the pointer leaves it off the artwork.
        class RemoveButton : public juce::TextButton {
        public:
            explicit RemoveButton(EditableArtworkComponent& artwork) : juce::TextButton("-"), artwork_(artwork) {}
            void mouseExit(const juce::MouseEvent& e) override;

        private:
            EditableArtworkComponent& artwork_;
        };

        explicit EditableArtworkComponent(float noImageFontHeight);
        ~EditableArtworkComponent() override;
        void resized() override;
        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void mouseDown(const juce::MouseEvent&) override;
        void buttonClicked(juce::Button*) override;
        bool isInterestedInFileDrag(const juce::StringArray& files) override;
        void filesDropped(const juce::StringArray& files, int, int) override;
        RemoveButton removeButton{*this};
    };

    ExportComponent();
    ~ExportComponent() override;

    // Before every showing: the project's songs and tracks, the folder and the
    // album texts; format, layout and bit depth stay as last chosen.
    void setDocument(NerixDocument* document, ExportManager* manager);
    void updateExecuteButton();

    // Execute's checks, in order; each refusal tells the user and keeps the dialog.
    bool hasSelectedTracks() const;
    bool hasSelectedSongs() const;
    bool canExportStereo() const;
    void prepareExport();
    void execute();

    static juce::String getExportDirectory();
    static void setExportDirectory(const juce::String& folder);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox*) override {}
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;
    bool canClose() override { return true; }

    int result = 0;
    juce::Label directoryLabel, trackLabel, fileFormatLabel, formatLabel, albumLabel, albumArtistLabel;
    FileSelectorText directorySelector{true};
    std::array<std::unique_ptr<ColourCheckBox>, 8> trackButtons;
    juce::ComboBox formatCombo, layoutCombo, sampleRateCombo, bitDepthCombo;
    ExportSongTable songTable;
    juce::TextEditor albumEditor, albumArtistEditor;
    EditableArtworkComponent artwork{14.0f};
    juce::TextButton cancelButton, executeButton;

private:
    void closeWindow();
    // The write-protection warning for the folder in the field, once per path.
    void warnIfWriteProtected();
    juce::String warnedPath_;
    juce::DocumentWindow* parentWindow_ = nullptr;
    NerixDocument* document_ = nullptr;
    ExportManager* exportManager_ = nullptr;
};

}  // namespace Nerix
