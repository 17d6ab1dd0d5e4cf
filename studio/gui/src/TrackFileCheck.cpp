#include <studio/gui/TrackFileCheck.h>
#include <studio/gui/Strings.h>

#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <memory>

namespace Nerix {

namespace {
juce::String text(const char* key, const char* english) {
    const juce::String localised = getString(key);
    return localised.isNotEmpty() ? localised : juce::String(english);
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
        if (length <= 0)
            return text("ErrMsg_ProjectTrackFileDamaged", "A track file of the project is damaged or incomplete:") +
                   "\n" + file.getFileName();
    }
    return {};
}

}  // namespace Nerix
