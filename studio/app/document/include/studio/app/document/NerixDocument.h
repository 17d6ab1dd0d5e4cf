#pragma once
// The open project of the studio application: the XML tree of its ".lxprj"
// file (the single source of truth, written back unchanged), the song list
// derived from it, the copy last saved and the snapshot history for undo and
// redo.
//
// A project is a folder holding the project file and, per track i, the mono
// recording <BaseFilename>_<i>.dff and the overview <BaseFilename>_<i>.wvform.
// Message thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

namespace NerixDocumentData {

class Song {
public:
    Song() = default;
    Song(juce::String n, juce::String a, int64_t s) : name(std::move(n)), artist(std::move(a)), start(s) {}
    virtual ~Song() = default;

    juce::String name;
    juce::String artist;
    int64_t start = 0;  // samples from the project's start at the project's rate
};

}  // namespace NerixDocumentData

// What the document asks of the user. The program answers with its modal
// dialogs; tests script the answers.
class NerixDocumentUi {
public:
    virtual ~NerixDocumentUi() = default;
    // An OK message with an empty title.
    virtual void showMessage(const juce::String& text) = 0;
    // An OK-only message: the text above, the path (shortened by the dialog) below.
    virtual void showPathMessage(const juce::String& text, const juce::String& path) = 0;
    // An OK/Cancel question about a path; true for OK.
    virtual bool askOkCancel(const juce::String& text, const juce::String& path) = 0;
    // A save-file chooser; an empty path when the user cancels.
    virtual juce::String chooseFileToSave(const juce::String& title, const juce::String& pattern) = 0;
};

class NerixDocument {
public:
    using Song = NerixDocumentData::Song;

    static constexpr const char* kExtension = ".lxprj";
    // Larger project files are refused unread (a project of thousands of
    // songs stays far below).
    static constexpr size_t kMaxFileBytes = size_t(16) << 20;

    // Why an opened file gave no project.
    enum class LoadError {
        none,
        notParsed,           // missing, unreadable, not UTF-8, too large or not XML
        unsafeBaseFilename,  // track files would not be plain names in the project folder
        badSampleRate,       // AudioDeviceFS missing, not a number, or 0 or less
        badTrackCount        // NumberOfTracks below 0
    };

    // A document without a file or tree, to be made with create.
    NerixDocument();
    // Opens the project file at path.
    explicit NerixDocument(const juce::String& path);
    virtual ~NerixDocument();
    NerixDocument(const NerixDocument&) = delete;
    NerixDocument& operator=(const NerixDocument&) = delete;

    // A new project in folder/<name>/<name>.lxprj (see setFile), from the
    // built-in template; the project folder is created when missing. False,
    // with nothing made, when the cleaned name could not name track files
    // (control characters, "." or ".."), as loading would refuse it.
    bool create(const juce::String& folder, const juce::String& name, const juce::String& audioFormat, int trackCount,
                const juce::String& deviceName, int bufferSize, int rate);

    void setUserInterface(NerixDocumentUi* ui) { ui_ = ui; }
    LoadError getLoadError() const { return loadError_; }
    // The tree (null when the file did not load); the transport engine reads it directly.
    juce::XmlElement* getRoot() const { return root_.get(); }

    // ---- file names ----
    static juce::String removeFileNameMarks(const juce::String& name);
    // The marks removeFileNameMarks takes out of a name (the name field's
    // filter drops them as they are typed).
    static constexpr const char* kFileNameMarks = "\"\\/*";
    static juce::String sanitiseFileName(const juce::String& name);
    // A base name that keeps every track file a plain name in the project folder.
    static bool isPlainBaseName(const juce::String& name);
    void setFile(const juce::String& folder, const juce::String& name, bool withSubfolder);
    const juce::String& getFilePath() const { return path_; }
    juce::String getDocumentDirectory() const;
    juce::String getProjectName() const;
    juce::String getTrackAudioFileName(int track) const;
    juce::String getTrackWaveformFileName(int track) const;
    juce::String getTrackAudioFilePath(int track) const;
    juce::String getTrackWaveformFilePath(int track) const;
    bool trackFilesExist() const;
    // Removes what the program makes in a project folder: the project file
    // and each track's recording and waveform file; then the folder itself
    // when nothing else is left in it. Never deletes a folder with other
    // content. False when something of it could not be removed.
    bool deleteCreatedFiles();

    int64_t secondsToSamples(double seconds) const;

    // ---- values ----
    juce::String getExportArtworkPath() const;
    juce::String getExportAlbum() const;
    juce::String getExportAlbumArtist() const;
    void setExportArtworkPath(const juce::String& v);
    void setExportAlbum(const juce::String& v);
    void setExportAlbumArtist(const juce::String& v);

    double getGainValue() const;
    // The project has been normalized: its stored gain is above 0 (the gain
    // reads as 1 before).
    bool isNormalized() const;
    double getGainRangeBegin() const;
    double getGainRangeEnd() const;
    void setGainValue(double v);
    void setGainRangeBegin(double v);
    void setGainRangeEnd(double v);

    double getFadeInPosition() const;
    double getFadeOutPosition() const;
    void setFadeInPosition(double v);
    void setFadeOutPosition(double v);
    void resetFadeInPosition();
    void resetFadeOutPosition();
    double getFadeInLength() const;
    double getFadeOutLength() const;
    void setFadeInLength(double length);
    void setFadeOutLength(double length);

    int getNumberOfTracks() const;
    juce::String getAudioFormat() const;
    juce::String getBaseFilename() const;
    bool isRecorded() const;
    void setNumberOfTracks(int v);
    void setAudioFormat(const juce::String& v);
    void setBaseFilename(const juce::String& v);
    void setRecorded();
    void resetRecorded();

    int getAudioDeviceFS() const;
    int getAudioDeviceBufferSize() const;
    juce::String getAudioDeviceName() const;
    juce::String getAudioDeviceType() const;
    void setAudioDeviceFS(int v);
    void setAudioDeviceBufferSize(int v);
    void setAudioDeviceName(const juce::String& v);
    void setAudioDeviceType(const juce::String& v);

    double getActualDcOffset(int track) const;
    void setActualDcOffset(int track, double value);
    void setActualDcOffsets(const std::vector<float>& values);

    // ---- songs (n songs are n + 1 entries: the last one marks the end) ----
    const std::vector<std::unique_ptr<Song>>& getSongs() const { return songs_; }
    void setSongs(const std::vector<Song>& songs);
    void setSongInfo(int index, const juce::String& name, const juce::String& artist);
    void resetSongs(int64_t totalLength);
    static juce::String makeFirstSongName();
    static std::unique_ptr<juce::XmlElement> makeSongElement(const juce::String& name, const juce::String& artist, int64_t time);

    // ---- history and saving ----
    bool hasChanged() const;
    void pushSnapshot();
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    // Writes the project file; false (and a message) when it could not be
    // written, the project then stays unsaved.
    bool save();
    bool saveAs();
    // Writes the tree to file; on success the saved copy and the history
    // start again from it. False when nothing could be written.
    bool writeTo(const juce::File& file);
    bool rename(const juce::String& newName);
    bool confirmCreateFiles();

private:
    enum class Group { audio, recording, fade, gain, exportMeta, dcOffset };

    void load();
    void createDefault();
    void documentLoaded();
    void addMissingAttributes();
    void upgradeProjectName();
    void normaliseFades();
    void rebuildSongs();
    void checkLoaded(bool rateStated);
    // Without an entry every snapshot goes; given one, those newer than it
    // (the redo states) go.
    void discardNewerSnapshots(std::optional<size_t> entry = std::nullopt);

    juce::XmlElement* getElement(Group g, bool create, bool withDefaults) const;
    juce::XmlElement* findElement(Group g) const;
    juce::String getText(Group g, const char* attribute) const;
    void setText(Group g, const char* attribute, const juce::String& value);
    void setDecimal(Group g, const char* attribute, double value);
    void setInteger(Group g, const char* attribute, int64_t value);
    double getDecimal(Group g, const char* attribute) const;
    int64_t getInteger(Group g, const char* attribute) const;
    bool hasAttribute(Group g, const char* attribute) const;
    void showSaveFailed(const juce::String& path);
    // The three answers of confirmCreateFiles; key names the folder or the
    // file form of the cannot-create message.
    void showNoWriteAccessMessage(const juce::String& folder);
    void showCannotCreateMessage(const char* key, const juce::String& path);
    bool confirmOverwrite(const juce::String& path);
    juce::String text(const char* key) const;

    juce::String path_;
    std::unique_ptr<juce::XmlElement> root_;
    std::unique_ptr<juce::XmlElement> saved_;
    std::vector<std::unique_ptr<juce::XmlElement>> history_;
    size_t current_ = 0;
    std::vector<std::unique_ptr<Song>> songs_;
    LoadError loadError_ = LoadError::none;
    NerixDocumentUi* ui_ = nullptr;
};
