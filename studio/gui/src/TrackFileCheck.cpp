#include <studio/gui/TrackFileCheck.h>
#include <studio/gui/Strings.h>

#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CimaroFileUtil.h>
#include <studio/engine/dsdbuffer/CSimpleBufferDsd.h>
#include <studio/engine/waveform/DsdWaveformWriter.h>
#include <studio/engine/waveform/WaveformFormat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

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
std::unique_ptr<CAudioFileReadBase> openTrack(const juce::File& file) {
    return std::unique_ptr<CAudioFileReadBase>(CimaroFileUtil::CreateAudioFileReadObject(file.getFullPathName().toRawUTF8()));
}

// A DSDIFF file, by its first chunk: "FRM8", a size, and the form "DSD ".
bool isDsdiff(const juce::File& file) {
    juce::FileInputStream in(file);
    char head[16] = {};
    return in.openedOk() && in.read(head, 16) == 16 && std::memcmp(head, "FRM8", 4) == 0 &&
           std::memcmp(head + 12, "DSD ", 4) == 0;
}

// Measures a mono track again into its overview file; false when the track
// cannot be read or the overview not written.
bool rebuildOverview(const juce::File& track, const juce::File& overview, float& dcOffset) {
    auto reader = openTrack(track);
    if (reader == nullptr || reader->GetChannels() != 1 || reader->GetSampleRate() == 0) return false;
    DsdWaveformWriter writer(1, 250);
    writer.setSampleRate(reader->GetSampleRate());
    writer.reset();
    if (!writer.openFiles({overview.getFullPathName().toStdString()}) || !writer.start()) return false;
    constexpr uint32_t kBlockBits = 0x10000;
    CSimpleBufferDsd buffer(kBlockBits / 8, 1, false);
    auto** dsd = const_cast<uint8_t**>(buffer.channelPointers());
    for (uint32_t n = reader->ReadDsd(dsd, kBlockBits, 0); n != 0; n = reader->ReadDsd(dsd, kBlockBits, 0))
        writer.process(dsd, n);
    bool ok = writer.stop();
    ok = writer.closeFiles() && ok;
    writer.getDcOffsets(&dcOffset);
    return ok;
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

juce::String takeUpUnfinishedTake(NerixDocument& document) {
    if (document.getRoot() == nullptr || document.isRecorded()) return {};
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    const int tracks = document.getNumberOfTracks();
    // Per track: the audio length, kMissing for no file, kForeign for a file
    // that is no audio file of ours (it is never removed).
    constexpr int64_t kMissing = -1, kForeign = -2;
    std::vector<int64_t> lengths;
    bool anyFile = false, anyAudio = false;
    for (int i = 0; i < tracks; ++i) {
        const juce::File file = cwd.getChildFile(document.getTrackAudioFilePath(i));
        if (document.getTrackAudioFilePath(i).isEmpty() || !file.existsAsFile()) {
            lengths.push_back(kMissing);
            continue;
        }
        auto reader = openTrack(file);
        lengths.push_back(reader != nullptr  ? std::max<int64_t>(reader->GetLength(), 0)
                          : isDsdiff(file) ? 0  // ours, with no audio: our reader takes none
                                           : kForeign);
        anyFile = true;
        anyAudio = anyAudio || lengths.back() > 0;
    }
    if (!anyFile) return {};
    if (!anyAudio) {
        for (int i = 0; i < tracks; ++i) {
            if (lengths[size_t(i)] != 0) continue;
            cwd.getChildFile(document.getTrackAudioFilePath(i)).deleteFile();
            cwd.getChildFile(document.getTrackWaveformFilePath(i)).deleteFile();
        }
        return {};
    }
    const int rate = document.getAudioDeviceFS();
    const int64_t samplesPerPoint = std::max<int64_t>(waveform::SamplesPerPoint(uint32_t(std::max(rate, 0))), 1);
    std::vector<float> offsets(size_t(tracks), 0.0f);
    int64_t take = -1;
    for (int i = 0; i < tracks; ++i) {
        const int64_t length = lengths[size_t(i)];
        if (length <= 0) continue;
        take = take < 0 ? length : std::min(take, length);
        const juce::File overview = cwd.getChildFile(document.getTrackWaveformFilePath(i));
        const int64_t wanted = int64_t(waveform::kHeaderBytes) + length / samplesPerPoint * 4;
        if (overview.getSize() < wanted)
            rebuildOverview(cwd.getChildFile(document.getTrackAudioFilePath(i)), overview, offsets[size_t(i)]);
    }
    document.setRecorded();
    // A file missing or without audio beside the others: the take cannot be played.
    if (const juce::String problem = describeTrackFileProblem(document); problem.isNotEmpty()) {
        document.resetRecorded();
        return problem;
    }
    document.resetSongs(take);
    document.setFadeInPosition(0.0);
    document.setFadeOutPosition(double(document.getSongs().back()->start));
    document.setActualDcOffsets(offsets);
    // Written now, while the take's files are known to be whole; a save that
    // fails leaves the project to the save question.
    document.save();
    return {};
}

juce::String checkTrackFilesToOpen(NerixDocument& document) {
    return document.isRecorded() ? describeTrackFileProblem(document) : takeUpUnfinishedTake(document);
}

}  // namespace Nerix
