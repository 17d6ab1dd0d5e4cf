#pragma once
// Import of a DSD file into a new project: every channel of the source is
// copied bit for bit into the project's per-track DSDIFF files while the
// tracks' waveform overviews are written and their DC offsets measured. The
// copy runs on its own thread behind a progress runner that can cancel it.
#include <studio/app/document/NerixDocument.h>
#include <studio/app/export/ProgressBroadcaster.h>

#include <shared/audiofile/AudioFileBase.h>

#include <atomic>
#include <functional>
#include <memory>

namespace Nerix {

class MultipleMonoDsdiffFileWrite;
class DsdWaveformWriter;

// What the size and space checks ask of the volume of a folder; tests
// inject a FAT volume or a nearly full one.
struct VolumeProbe {
    std::function<bool(const juce::String& folder)> isFat;
    std::function<int64_t(const juce::String& folder)> bytesFree;
    // The size of a file (0 when unknown).
    std::function<int64_t(const juce::String& file)> fileSize;
    static VolumeProbe system();
    // Files on a FAT volume stay below this size (4 GiB less 1 MiB).
    static constexpr int64_t kFatFileLimit = 0xFFF00000LL;
};

class EncodeThread : public juce::Thread, public ProgressBroadcaster {
public:
    EncodeThread(CAudioPlayerInput* reader, MultipleMonoDsdiffFileWrite* writer, DsdWaveformWriter* waveformWriter);
    ~EncodeThread() override;  // waits for run to end

    void cancel() override { cancelRequested = true; }
    bool wasCancelled() const { return cancelRequested; }
    // A track or overview file refused data; the copy stopped there.
    bool hadWriteError() const { return writeFailed; }
    void run() override;

private:
    CAudioPlayerInput* reader;
    MultipleMonoDsdiffFileWrite* writer;
    DsdWaveformWriter* waveformWriter;
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> writeFailed{false};
};

class NerixEncoder {
public:
    // Why the last encode gave no document.
    enum class Outcome { done, nothingToImport, cancelled, cannotCreateFiles, writeFailed };

    NerixEncoder(const juce::String& sourcePath, const juce::String& location, const juce::String& projectName,
                 const juce::String& audioDeviceName, int audioDeviceBufferSize,
                 NerixDocumentUi* ui = nullptr, VolumeProbe volume = VolumeProbe::system());
    ~NerixEncoder();
    NerixEncoder(const NerixEncoder&) = delete;
    NerixEncoder& operator=(const NerixEncoder&) = delete;

    // True when the source opened and the project was accepted.
    bool isReady() const { return reader != nullptr && document != nullptr; }
    // False when the copy would not fit (the reader and document are dropped).
    bool checkSpace(bool& enoughSpace, bool& sizeWithinLimit);
    // Copies the source into the new project; the caller owns the result.
    // Null when there was nothing to import, on cancel, or when a file could
    // not be created or written: every file the import made is then removed
    // and, with a user interface, the failure is reported.
    std::unique_ptr<NerixDocument> encode(const ProgressRunner& runner);
    Outcome getOutcome() const { return outcome; }

private:
    void dropAll();
    // Removes the files this import created, and the project folder when it
    // made it and nothing else is left there.
    void removeCreatedFiles();
    void report(const juce::String& key, const juce::String& path);

    std::unique_ptr<CAudioFileReadBase> reader;
    std::unique_ptr<NerixDocument> document;
    juce::String sourcePath;
    juce::String location;
    NerixDocumentUi* ui;
    VolumeProbe volume;
    Outcome outcome = Outcome::nothingToImport;
    bool folderExisted = false;
    juce::StringArray createdFiles;
};

}  // namespace Nerix
