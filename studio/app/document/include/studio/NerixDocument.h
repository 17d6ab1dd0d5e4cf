#pragma once
// The project in memory: the XML tree of the ".lxprj" file (the single source
// of truth, written back unchanged), the song list derived from it, the file
// path, the copy of the last saved tree and the whole-tree snapshots behind
// undo and redo.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Nerix {

namespace NerixDocumentData {
struct Song {
    virtual ~Song() = default;
    juce::String name;
    juce::String artist;
    int64_t start = 0;  // samples from the project start at the project's rate
};
}  // namespace NerixDocumentData

// The questions and messages the document needs from whoever shows dialogs.
// The application implements it with its modal dialogs; tests script it.
class DocumentPrompts {
public:
    virtual ~DocumentPrompts() = default;
    virtual void showNoWriteAccessMessage(const juce::String& folder) = 0;
    // folder: a file already has the folder's name; otherwise a folder has the file's name.
    virtual void showCannotCreateMessage(bool folder, const juce::String& path) = 0;
    virtual bool confirmOverwrite(const juce::String& path) = 0;
    // The file chosen in the "Save As" chooser; a default File when cancelled.
    virtual juce::File chooseSaveAsFile() = 0;
    virtual void showSaveFailedMessage(const juce::String& path) = 0;
};

// Why a project file was not taken.
enum class DocumentLoadError {
    none,
    unreadable,         // missing or not well-formed XML
    unsafeBaseFilename, // track files would not be plain names inside the project folder
    badSampleRate,      // AudioDeviceFS of 0 or less
    badTrackCount,      // NumberOfTracks below 0
};

class NerixDocument {
public:
    static constexpr const char* kExtension = ".lxprj";
    static constexpr int kDsdRateThreshold = 2822400;  // at and above: positions in multiples of 8

    NerixDocument();                                  // no file, no tree (see create)
    explicit NerixDocument(const juce::String& path);  // opens a project file
    virtual ~NerixDocument();

    NerixDocument(const NerixDocument&) = delete;
    NerixDocument& operator=(const NerixDocument&) = delete;

    // A new project from the built-in template in folder/name/name.lxprj.
    // False, with nothing changed on disk, when the cleaned name is not a
    // plain file name.
    bool create(const juce::String& folder, const juce::String& name, const juce::String& audioFormat,
                int trackCount, const juce::String& deviceName, int bufferSize, int sampleRate);

    DocumentLoadError getLoadError() const { return loadError_; }
    bool hasTree() const { return tree_ != nullptr; }
    const juce::XmlElement* getTree() const { return tree_.get(); }
    juce::XmlElement* getTree() { return tree_.get(); }

    void setPrompts(DocumentPrompts* prompts) { prompts_ = prompts; }

    // ---- file names ----
    static juce::String removeFileNameMarks(const juce::String& name);
    static juce::String sanitiseFileName(const juce::String& name);
    // A base name that yields track files inside the project folder: no
    // separators, no "..", no control characters.
    static bool isPlainBaseName(const juce::String& name);
    void setFile(const juce::String& folder, const juce::String& name, bool withSubfolder);
    const juce::String& getDocumentFilePath() const { return path_; }
    void setDocumentFilePath(const juce::String& path) { path_ = path; }
    juce::String getDocumentDirectory() const;
    juce::String getProjectName() const;
    juce::String getTrackAudioFileName(int track);
    juce::String getTrackWaveformFileName(int track);
    juce::String getTrackAudioFilePath(int track);
    juce::String getTrackWaveformFilePath(int track);
    bool trackFilesExist();

    // ---- time ----
    int64_t secondsToSamples(double seconds);

    // ---- accessors ----
    juce::String getExportArtworkPath();
    juce::String getExportAlbum();
    juce::String getExportAlbumArtist();
    void setExportArtworkPath(const juce::String& v);
    void setExportAlbum(const juce::String& v);
    void setExportAlbumArtist(const juce::String& v);

    double getGainValue();
    double getGainRangeBegin();
    double getGainRangeEnd();
    void setGainValue(double v);
    void setGainRangeBegin(double v);
    void setGainRangeEnd(double v);

    double getFadeInPosition();
    double getFadeOutPosition();
    void setFadeInPosition(double v);
    void setFadeOutPosition(double v);
    void resetFadeInPosition();
    void resetFadeOutPosition();
    double getFadeInLength();
    double getFadeOutLength();
    void setFadeInLength(double length);
    void setFadeOutLength(double length);

    int getNumberOfTracks();
    juce::String getAudioFormat();
    juce::String getBaseFilename();
    bool isRecorded();
    void setNumberOfTracks(int v);
    void setAudioFormat(const juce::String& v);
    bool setBaseFilename(const juce::String& v);  // false (nothing written) for a name that is not plain
    void setRecorded();
    void resetRecorded();

    int getAudioDeviceFS();
    int getAudioDeviceBufferSize();
    juce::String getAudioDeviceName();
    juce::String getAudioDeviceType();
    void setAudioDeviceFS(int v);
    void setAudioDeviceBufferSize(int v);
    void setAudioDeviceName(const juce::String& v);
    void setAudioDeviceType(const juce::String& v);

    double getActualDcOffset(int track);
    void setActualDcOffset(int track, double v);
    void setActualDcOffsets(const std::vector<float>& values);

    // ---- songs ----
    const std::vector<NerixDocumentData::Song>& getSongs() const { return songs_; }
    void setSongs(const std::vector<NerixDocumentData::Song>& songs);
    void setSongInfo(int index, const juce::String& name, const juce::String& artist);
    void resetSongs(int64_t totalLength);
    static juce::String makeFirstSongName();
    static std::unique_ptr<juce::XmlElement> makeSongElement(const juce::String& name, const juce::String& artist,
                                                             int64_t time);

    // ---- history and saving ----
    bool hasChanged() const;
    void pushSnapshot();
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    // Each returns true when the project file was written.
    bool save();
    bool saveAs();
    bool writeTo(const juce::File& file);
    bool rename(const juce::String& newName);
    bool confirmCreateFiles();
    // Deletes a never-recorded project's own files: the track files of every
    // track, the project file, and the project folder only when this document
    // made it and it is empty afterwards. Nothing is deleted recursively.
    void removeCreatedFiles();

    // The exact text that writeTo puts into the file.
    juce::String createDocumentText() const;

private:
    enum class Group { audio, recording, fade, gain, exportMeta, dcOffset, songList };

    void load();
    void createDefault();
    void documentLoaded();
    void addMissingAttributes();
    void upgradeProjectName();
    void normaliseFades();
    void rebuildSongs();
    void clearSongs() { songs_.clear(); }
    DocumentLoadError validate();
    void dropTree();
    void discardNewerSnapshots(int entry = -1);

    juce::XmlElement* getElement(Group g, bool create, bool withDefaults);
    juce::XmlElement* findGroup(Group g) const;
    void writeDefaults(Group g, juce::XmlElement& e, bool onlyMissing);
    juce::String readText(Group g, const char* attr);
    int readInt(Group g, const char* attr);
    double readDouble(Group g, const char* attr, double absent = 0.0);
    void writeText(Group g, const char* attr, const juce::String& v);
    void writeInt(Group g, const char* attr, int v);
    void writeDouble(Group g, const char* attr, double v);
    juce::String trackFilePath(const juce::String& fileName);

    juce::String path_;
    std::unique_ptr<juce::XmlElement> tree_;
    std::unique_ptr<juce::XmlElement> saved_;
    std::vector<std::unique_ptr<juce::XmlElement>> history_;
    int current_ = -1;
    std::vector<NerixDocumentData::Song> songs_;
    DocumentPrompts* prompts_ = nullptr;
    DocumentLoadError loadError_ = DocumentLoadError::none;
    juce::String createdFolder_;  // the project folder when create() made it
};

// Numbers as the project file writes them: decimals with 20 significant
// digits and no trailing zeros ("%.20g").
juce::String formatDecimal(double v);

}  // namespace Nerix
