#pragma once
// Helpers the studio's window and program tests share: a private temporary
// folder and a recorded project with its track files, ready to open.
#include <studio/app/document/NerixDocument.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

// A recorded two-track project parent/<name>/<name>.lxprj with its track files.
inline juce::String makeRecordedProject(const juce::File& parent, const juce::String& name) {
    NerixDocument doc;
    doc.create(parent.getFullPathName(), name, "DSD", 2, "", 0, 2822400);
    doc.setRecorded();
    doc.save();
    for (int i = 0; i < 2; ++i) {
        juce::File(doc.getTrackAudioFilePath(i)).create();
        juce::File(doc.getTrackWaveformFilePath(i)).create();
    }
    return doc.getFilePath();
}

}  // namespace studio_test
