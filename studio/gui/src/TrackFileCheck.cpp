#include <studio/gui/TrackFileCheck.h>
#include <studio/gui/Strings.h>

#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <algorithm>
#include <memory>

namespace Nerix {

namespace {
juce::String text(const char* key, const char* english) {
    const juce::String localised = getString(key);
    return localised.isNotEmpty() ? localised : juce::String(english);
}

// Where the project's last song mark lies, in the track file's own samples:
// a file that ends before it was cut short (its marks would pile up at its end).
int64_t songsEnd(const NerixDocument& document, CAudioFileReadBase& reader) {
    int64_t end = 0;
    for (const auto& song : document.getSongs()) end = std::max(end, song->start);
    const int projectRate = document.getAudioDeviceFS();
    const uint32_t fileRate = reader.GetSampleRate();
    if (end == 0 || projectRate <= 0 || fileRate == 0 || uint32_t(projectRate) == fileRate) return end;
    return int64_t(static_cast<long double>(end) * fileRate / projectRate);
}


// The message followed by the names, one a line; past eight names, "…".
juce::String withNames(const juce::String& message, const juce::StringArray& names) {
    constexpr int kMostNamed = 8;
    juce::String out = message;
    for (int i = 0; i < names.size() && i < kMostNamed; ++i) out << "\n" << names[i];
    if (names.size() > kMostNamed) out << "\n" << juce::String::fromUTF8("\xe2\x80\xa6");
    return out;
}
}  // namespace

juce::String describeTrackFileProblem(const NerixDocument& document) {
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    if (!document.trackFilesExist()) {
        // Each file that is not there, by name: the recordings first, then
        // the overviews; a project lacking only overviews is told so.
        juce::StringArray tracks, overviews;
        for (int i = 0; i < document.getNumberOfTracks(); ++i) {
            const auto missing = [&](const juce::String& path, juce::StringArray& list) {
                if (path.isEmpty()) list.add("(" + juce::String(i + 1) + ")");
                else if (!cwd.getChildFile(path).existsAsFile()) list.add(cwd.getChildFile(path).getFileName());
            };
            missing(document.getTrackAudioFilePath(i), tracks);
            missing(document.getTrackWaveformFilePath(i), overviews);
        }
        if (tracks.isEmpty() && !overviews.isEmpty())
            return withNames(text("ErrMsg_ProjectOverviewFilesMissing",
                                  "The project's track files are there, but these waveform overview files are missing:"),
                             overviews);
        tracks.addArray(overviews);
        return withNames(text("ErrMsg_ProjectTrackFilesMissing", "These files of the project are missing:"), tracks);
    }
    for (int i = 0; i < document.getNumberOfTracks(); ++i) {
        const juce::File file = cwd.getChildFile(document.getTrackAudioFilePath(i));
        std::unique_ptr<CAudioFileReadBase> reader(
            CimaroFileUtil::CreateAudioFileReadObject(file.getFullPathName().toRawUTF8()));
        const int64_t length = reader != nullptr ? reader->GetLength() : 0;
        if (length <= 0 || length < songsEnd(document, *reader))
            return text("ErrMsg_ProjectTrackFileDamaged", "A track file of the project is damaged or incomplete:") +
                   "\n" + file.getFileName();
    }
    return {};
}

}  // namespace Nerix
