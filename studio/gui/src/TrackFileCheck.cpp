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
}  // namespace

juce::String describeTrackFileProblem(const NerixDocument& document) {
    if (!document.trackFilesExist())
        return text("ErrMsg_ProjectTrackFilesMissing", "The project's track files are missing.");
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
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
