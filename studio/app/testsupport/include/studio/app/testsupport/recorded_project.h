#pragma once
// Helpers the studio's window and program tests share: a private temporary
// folder and a recorded project with its track files, ready to open.
#include <studio/app/document/NerixDocument.h>
#include <shared/audiofile/CDsdiffFile.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace studio_test {

// A private temporary folder, removed with everything in it.
struct TempFolder {
    juce::File dir;
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumivex-studio-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) dir = juce::File(pattern);
    }
    ~TempFolder() { dir.deleteRecursively(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// A mono DSDIFF track of DSD silence at DSD64, 32768 samples (4096 bytes)
// unless longer: a track file without audio, or one that ends before the
// project's last song mark, is a damaged one, and the program refuses to
// open its project.
inline bool writeSilentTrack(const juce::String& path, int64_t samples = 32768) {
    std::vector<uint8_t> silence(65536, 0x69);
    CDsdiffFileWrite track;
    if (track.Create(path.toRawUTF8(), 2822400, 1, 1, 0) != audiofile::kFileOk) return false;
    uint8_t* channels[] = {silence.data()};
    bool written = true;
    for (int64_t left = samples / 8 * 8; written && left > 0;) {
        const uint32_t bits = uint32_t(std::min<int64_t>(left, int64_t(silence.size()) * 8));
        written = track.WriteDsd(channels, bits) == bits;
        left -= bits;
    }
    return track.Close() == 0 && written;
}

// A recorded two-track project parent/<name>/<name>.lxprj with its track files.
inline juce::String makeRecordedProject(const juce::File& parent, const juce::String& name) {
    NerixDocument doc;
    doc.create(parent.getFullPathName(), name, "DSD", 2, "", 0, 2822400);
    doc.setRecorded();
    doc.save();
    for (int i = 0; i < 2; ++i) {
        writeSilentTrack(doc.getTrackAudioFilePath(i));
        juce::File(doc.getTrackWaveformFilePath(i)).create();
    }
    return doc.getFilePath();
}

}  // namespace studio_test
