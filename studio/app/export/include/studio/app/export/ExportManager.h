#pragma once
// Song export: each song of a project leaves the studio as DSDIFF, DSF or WSD
// files (one multi-channel file, one file per pair of tracks or one per
// track), with the project's gain, the fades of the first and last song,
// the song's tags and artwork, converted to the chosen DSD rate.
#include <studio/app/export/NerixEncoder.h>
#include <studio/app/export/ProgressBroadcaster.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

template <class Control>
class BasicAudioFileConverterDsdOutput;

namespace Nerix {

class CDynamicControl;
class MultipleMonoDsdiffFileRead;
class MultipleAudioRecorderOutput;
// The converter over the studio's own chain (CAudioFileConverterDsdOutput.h).
using CAudioFileConverterDsdOutput = ::BasicAudioFileConverterDsdOutput<CDynamicControl>;

class ExportManager : public juce::Thread, public ProgressBroadcaster {
public:
    class InputSong {
    public:
        virtual ~InputSong() = default;
        virtual void addTrack(unsigned trackIndex, const juce::String& path) = 0;
        virtual void addSong(int number, const juce::String& title, const juce::String& artist,
                             const juce::String& album, const juce::String& albumArtist,
                             const juce::String& trackNumber, const juce::String& artworkPath, int64_t start,
                             int64_t end, double fadeInSeconds, double fadeOutSeconds, int continuesIntoNext) = 0;
        virtual void addSong(int number, const juce::String& title, const juce::String& artist,
                             const juce::String& album, const juce::String& albumArtist,
                             const juce::String& trackNumber, const juce::String& artworkPath, int64_t start,
                             int64_t end, int continuesIntoNext) = 0;
        static InputSong* create();
    };

    class InputSongImpl : public InputSong {
    public:
        struct TrackEntry {
            unsigned trackIndex = 0;
            juce::String path;
        };
        struct SongEntry {
            int number = 0;
            juce::String title, artist, album, albumArtist, trackNumber, artworkPath;
            int64_t start = 0, end = 0;
            double fadeInSeconds = 0.0, fadeOutSeconds = 0.0;
            int continuesIntoNext = 0;
            // Sets the song's tags (and the encoding software) on every
            // writer of its output.
            void applyTo(MultipleAudioRecorderOutput& output) const;
        };
        void addTrack(unsigned trackIndex, const juce::String& path) override;
        void addSong(int number, const juce::String& title, const juce::String& artist, const juce::String& album,
                     const juce::String& albumArtist, const juce::String& trackNumber,
                     const juce::String& artworkPath, int64_t start, int64_t end, double fadeInSeconds,
                     double fadeOutSeconds, int continuesIntoNext) override;
        void addSong(int number, const juce::String& title, const juce::String& artist, const juce::String& album,
                     const juce::String& albumArtist, const juce::String& trackNumber,
                     const juce::String& artworkPath, int64_t start, int64_t end, int continuesIntoNext) override;
        std::vector<TrackEntry> tracks;
        std::vector<SongEntry> songs;
    };

    // The output files of one song: the full path and the tracks it carries.
    struct OutputFile {
        juce::String path;
        std::vector<size_t> trackSlots;  // positions in the track list
    };

    // Asks before files are overwritten; true lets the export go on. The GUI
    // shows the overwrite dialog, tests answer directly.
    using OverwriteQuestion = std::function<bool(const juce::String& folder, const juce::StringArray& names)>;
    // Shows a message with a title.
    using MessageSink = std::function<void(const juce::String& title, const juce::String& message)>;

    ExportManager();
    ~ExportManager() override;

    void setParameters(InputSong* songs, int inputSampleRate, const juce::String& outputDirectory,
                       int formatIndex, int fileLayout, int outputSampleRate, int bitsPerSample, double gain);
    void setVolumeProbe(VolumeProbe probe) { volume = std::move(probe); }
    void setOverwriteQuestion(OverwriteQuestion q) { askOverwrite = std::move(q); }
    void setMessageSink(MessageSink sink) { showMessage = std::move(sink); }

    // Makes the output folder when it is not there yet (a new user's
    // Documents): every writer would fail in a missing one. False, after
    // saying so, when it cannot be made. Runs before the two checks.
    bool makeOutputDirectory();
    bool checkOutputSizes(bool& enoughSpace, bool& sizeWithinLimit);
    bool confirmOutputFiles();

    void cancel() override;
    void run() override;

    // Files of a song in the order they are written; empty when the track
    // list cannot be laid out (no tracks, or an odd count in stereo files).
    std::vector<OutputFile> outputFilesOf(const InputSongImpl::SongEntry& song) const;
    juce::String makeOutputFileName(const InputSongImpl::SongEntry& song, const juce::String& suffix) const;
    // The output directory joined with makeOutputFileName.
    juce::String makeOutputFilePath(const InputSongImpl::SongEntry& song, const juce::String& suffix) const;
    int channelsPerFile() const;
    // Songs that did not finish normally (a file could not be read, created
    // or written); each was reported through the message sink.
    int getFailedSongCount() const { return failedSongs; }
    bool wasCancelled() const { return cancelRequested; }

    // Where a song's files start and end, in the project's samples: the
    // marks exactly where the format counts single samples (DSF), else moved
    // to the format's nearest step.
    struct SongBounds {
        int64_t start = 0, end = 0;
    };
    SongBounds songBounds(const InputSongImpl::SongEntry& song, int64_t takeLength) const;

    static juce::String getSoftwareNameText();

    // Fields the export dialog sets directly.
    std::unique_ptr<InputSong> inputSong;
    int inputSampleRate = 5644800;
    juce::String outputDirectory;
    int formatIndex = 0;
    int fileLayout = 1;
    int outputSampleRate = 5644800;
    int bitsPerSample = 1;
    double gain = 1.0;

private:
    class UpdateThread;
    InputSongImpl* songList() const;
    bool layoutUsable() const;
    // Exports one song; false when it did not finish normally.
    bool exportSong(MultipleMonoDsdiffFileRead& reader, const InputSongImpl::SongEntry& song, int place, int count,
                    bool runOn, const SongBounds& bounds);
    void fail(const juce::String& message, const juce::String& path);

    std::unique_ptr<CAudioFileConverterDsdOutput> converter;
    std::mutex converterLock;  // converter's lifetime against the update thread
    std::atomic<bool> cancelRequested{false};
    VolumeProbe volume = VolumeProbe::system();
    OverwriteQuestion askOverwrite;
    MessageSink showMessage;
    std::atomic<int> failedSongs{0};
    friend class UpdateThread;
};

}  // namespace Nerix
