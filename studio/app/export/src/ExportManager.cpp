/*
 * Writes the songs of a multitrack DSD project as DSDIFF, DSF or WSD files on a background thread.
 * setParameters hands over the song list and output format; checkOutputSizes and
 * confirmOutputFiles can then be asked before the thread starts, and both judge the same set of
 * files that run later makes. run opens the tracks once in a shared reader, and exportSong
 * converts one song after another from it through a single converter. That converter is shared
 * with cancel and the progress poller, so its creation, opening, detaching and removal happen
 * under converterLock.
 */
#include <studio/app/export/ExportManager.h>

#include <studio/app/export/SafeFileName.h>
#include <studio/engine/filesets/MultipleAudioRecorderOutput.h>
#include <studio/engine/filesets/MultipleMonoDsdiffFileRead.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CimaroFileUtil.h>
#include <shared/audiofile/MetadataTag.h>
#include <studio/app/export/CAudioFileConverterDsdOutput.h>

#include <algorithm>
#include <cmath>

namespace Nerix {

namespace {
// Indexed by formatIndex, so the order matters: songBounds relies on index 1 being DSF.
const char* const kFormatNames[] = {"dff", "dsf", "wsd"};

// Characters above 0xFFFF become a surrogate pair. U+1F3B5 less 0x10000 is 0xF3B5; its upper bits
// give 0xD83C and its lower ten bits 0xDFB5.
std::u16string toU16(const juce::String& s) {
    std::u16string out;
    for (auto c : s) {
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
    }
    return out;
}

// Only a JPEG or PNG file is embedded as artwork.
bool isPictureFile(const juce::String& path) {
    // The decision rests on the file's leading bytes, not its extension. Relative paths,
    // unreadable files and files shorter than 8 bytes count as no picture.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path)) return false;
    juce::FileInputStream in{juce::File(path)};
    if (!in.openedOk()) return false;
    uint8_t head[8] = {};
    if (in.read(head, 8) != 8) return false;
    const bool jpeg = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    const bool png = head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G' && head[4] == 0x0D &&
                     head[5] == 0x0A && head[6] == 0x1A && head[7] == 0x0A;
    return jpeg || png;
}
}  // namespace

// ---- song list ----

ExportManager::InputSong* ExportManager::InputSong::create() { return new InputSongImpl; }

// The order of the calls matters: a track's position in this list is its channel in the reader,
// while trackIndex (counted from 0) only names the output files.
void ExportManager::InputSongImpl::addTrack(unsigned trackIndex, const juce::String& path) {
    tracks.push_back({trackIndex, path});
}

void ExportManager::InputSongImpl::addSong(int number, const juce::String& title, const juce::String& artist,
                                           const juce::String& album, const juce::String& albumArtist,
                                           const juce::String& trackNumber, const juce::String& artworkPath,
                                           int64_t start, int64_t end, double fadeIn, double fadeOut,
                                           int continuesIntoNext) {
    songs.push_back({number, title, artist, album, albumArtist, trackNumber, artworkPath, start, end, fadeIn,
                     fadeOut, continuesIntoNext});
}

void ExportManager::InputSongImpl::addSong(int number, const juce::String& title, const juce::String& artist,
                                           const juce::String& album, const juce::String& albumArtist,
                                           const juce::String& trackNumber, const juce::String& artworkPath,
                                           int64_t start, int64_t end, int continuesIntoNext) {
    // Zero fade lengths make exportSong switch both fades off.
    addSong(number, title, artist, album, albumArtist, trackNumber, artworkPath, start, end, 0.0, 0.0,
            continuesIntoNext);
}

// ---- progress polling ----

class ExportManager::UpdateThread : public juce::Thread {
public:
    explicit UpdateThread(ExportManager& m) : juce::Thread("ExportManager::UpdateThread"), manager(m) {}
    // stopThread also wakes the wait in run, so the thread need not sit out its 100 ms.
    ~UpdateThread() override { stopThread(3000); }
    void run() override {
        while (running && !threadShouldExit()) {
            wait(100);
            double percent = 0.0;
            {
                // The lock keeps run from destroying the converter during the query. It is
                // released before sendProgress, because a listener that calls cancel from there
                // takes the same lock.
                std::lock_guard<std::mutex> hold(manager.converterLock);
                if (manager.converter) percent = manager.converter->GetProgressPercent();
            }
            manager.sendProgress(percent);
        }
    }
    std::atomic<bool> running{true};

private:
    ExportManager& manager;
};

// ---- manager ----

ExportManager::ExportManager() : juce::Thread("ExportManager") {}

// Waits without a time limit, since the thread works on members of this object.
ExportManager::~ExportManager() { stopThread(-1); }

void ExportManager::setParameters(InputSong* songs, int inRate, const juce::String& dir, int format, int layout,
                                  int outRate, int bits, double g) {
    // Takes ownership of the list. run drops it when it ends, so every export needs a new
    // setParameters call.
    inputSong.reset(songs);
    inputSampleRate = inRate;
    outputDirectory = dir;
    formatIndex = format;
    fileLayout = layout;
    outputSampleRate = outRate;
    bitsPerSample = bits;
    gain = g;
}

// Null when no list is set, which includes the time after an export has ended.
ExportManager::InputSongImpl* ExportManager::songList() const { return dynamic_cast<InputSongImpl*>(inputSong.get()); }

bool ExportManager::layoutUsable() const {
    const auto* list = songList();
    if (!list || list->tracks.empty()) return false;
    // Layout 1 pairs the tracks into stereo files, so an odd number such as 5 cannot be exported
    // that way.
    return !(fileLayout == 1 && list->tracks.size() % 2 != 0);
}

// Layout 1 gives stereo files, layout 2 one file with all tracks, and other values one mono file
// per track.
int ExportManager::channelsPerFile() const {
    const auto* list = songList();
    if (fileLayout == 1) return 2;
    if (fileLayout == 2) return list ? static_cast<int>(list->tracks.size()) : 0;
    return 1;
}

juce::String ExportManager::makeOutputFileName(const InputSongImpl::SongEntry& song, const juce::String& suffix) const {
    // The title is cleaned for use in a path. Song 3 titled "Blue" with suffix ".ch1-2" in DSF
    // becomes "03 Blue.ch1-2.dsf"; a format index out of range falls back to dff.
    const juce::String title = makeSafeFileComponent(song.title, "Song " + juce::String(song.number));
    const int f = (formatIndex >= 0 && formatIndex <= 2) ? formatIndex : 0;
    return juce::String::formatted("%02d ", song.number) + title + suffix + "." + kFormatNames[f];
}

void ExportManager::InputSongImpl::SongEntry::applyTo(MultipleAudioRecorderOutput& output) const {
    // The tags get the text as typed, not the cleaned form used in the file name.
    output.setMetadataText(MetadataTag::kTitle, toU16(title), true);
    output.setMetadataText(MetadataTag::kArtist, toU16(artist), true);
    output.setMetadataText(MetadataTag::kAlbum, toU16(album), true);
    output.setMetadataText(9, toU16(albumArtist), true);
    if (trackNumber.isNotEmpty()) output.setMetadataText(14, toU16(trackNumber), true);
    if (isPictureFile(artworkPath))
        output.setMetadataText(MetadataTag::kPictureSource, toU16(artworkPath), true);
    output.setMetadataText(MetadataTag::kSoftware, toU16(ExportManager::getSoftwareNameText()), true);
}

juce::String ExportManager::makeOutputFilePath(const InputSongImpl::SongEntry& song, const juce::String& suffix) const {
    return juce::File(outputDirectory).getChildFile(makeOutputFileName(song, suffix)).getFullPathName();
}

// Slots are positions in the track list, not track indexes. Taken file by file they run from 0 to
// n-1 without gaps, matching how the output assigns channels by position; keep that order when
// changing a layout.
std::vector<ExportManager::OutputFile> ExportManager::outputFilesOf(const InputSongImpl::SongEntry& song) const {
    std::vector<OutputFile> files;
    if (!layoutUsable()) return files;
    const auto& tracks = songList()->tracks;
    const size_t n = tracks.size();
    auto add = [&](const juce::String& suffix, std::vector<size_t> slots) {
        files.push_back({makeOutputFilePath(song, suffix), std::move(slots)});
    };
    if (fileLayout == 2) {
        std::vector<size_t> all(n);
        for (size_t i = 0; i < n; ++i) all[i] = i;
        add({}, all);
    } else if (fileLayout == 1) {
        // A single stereo file needs no channel suffix to be told apart.
        if (n == 2) {
            add({}, {0, 1});
        } else {
            // Track indexes 0, 1, 4 and 5 give ".ch1-2" with slots 0 and 1, and ".ch5-6" with
            // slots 2 and 3.
            for (size_t i = 0; i + 1 < n; i += 2)
                add(juce::String::formatted(".ch%d-%d", tracks[i].trackIndex + 1, tracks[i + 1].trackIndex + 1),
                    {i, i + 1});
        }
    } else {
        if (n == 1) {
            add({}, {0});
        } else {
            for (size_t i = 0; i < n; ++i) add(juce::String::formatted(".ch%d", tracks[i].trackIndex + 1), {i});
        }
    }
    return files;
}

bool ExportManager::checkOutputSizes(bool& enoughSpace, bool& sizeWithinLimit) {
    enoughSpace = true;
    sizeWithinLimit = true;
    // With an unusable layout no file would be written, so there is nothing to refuse. This also
    // keeps channels from being 0 in the division below.
    if (!layoutUsable()) return true;
    const int64_t channels = channelsPerFile();
    const int64_t filesPerSong = static_cast<int64_t>(songList()->tracks.size()) / channels;
    int64_t largest = 0;
    int64_t total = 0;
    for (const auto& song : songList()->songs) {
        // Multiplying before dividing keeps the rate ratio exact. One minute at 2822400 Hz is
        // 169344000 samples, or 21168000 after the shift; as 1-bit stereo at the same rate that
        // gives 42336000 bytes.
        int64_t bytes = ((song.end - song.start) >> 3) * (int64_t{bitsPerSample} * channels * outputSampleRate);
        // Without a known project rate the data is counted at the output rate.
        bytes /= inputSampleRate > 0 ? inputSampleRate : std::max(outputSampleRate, 1);
        bytes += 2048;
        // The picture is embedded in each file of the song, so it counts once per file.
        if (isPictureFile(song.artworkPath)) bytes += juce::File(song.artworkPath).getSize();
        largest = std::max(largest, bytes);
        total += filesPerSong * bytes;
    }
    // The FAT limit applies to a single file, so the largest one is compared, not the total.
    if (volume.isFat && volume.isFat(outputDirectory)) sizeWithinLimit = largest < VolumeProbe::kFatFileLimit;
    const int64_t freeBytes = volume.bytesFree ? volume.bytesFree(outputDirectory) : 0;
    // 0xA00000 bytes (10 MiB) must remain beyond the estimate. Without a bytesFree function the
    // free space counts as 0.
    enoughSpace = total + 0xA00000 < freeBytes;
    return enoughSpace && sizeWithinLimit;
}

bool ExportManager::makeOutputDirectory() {
    // A relative path is refused, as it would depend on the working directory. The folder is
    // looked at again after creation instead of relying on the result alone.
    if (juce::File::isAbsolutePath(outputDirectory)) {
        const juce::File folder(outputDirectory);
        if (folder.isDirectory()) return true;
        if (!folder.existsAsFile() && folder.createDirectory().wasOk() && folder.isDirectory()) return true;
    }
    if (showMessage)
        showMessage(localText("ErrMsgTitle_UnableExecExport"),
                    localText("ErrMsg_ExportDirectoryMissing") + "\n" + outputDirectory);
    return false;
}

// Goes through every file of every song before asking, so the user gets one question listing all
// files to be replaced. A path outside the folder or a directory of the same name refuses the
// export at once.
bool ExportManager::confirmOutputFiles() {
    if (!layoutUsable()) return true;
    juce::StringArray existing;
    for (const auto& song : songList()->songs) {
        for (const auto& file : outputFilesOf(song)) {
            const juce::File f(file.path);
            if (!staysInside(outputDirectory, file.path)) {
                if (showMessage) showMessage(localText("ErrMsgTitle_UnableExecExport"), f.getFileName());
                return false;
            }
            if (f.isDirectory()) {
                if (showMessage) showMessage(localText("ErrMsg_SameNameDirectoryExists"), f.getFileName());
                return false;
            }
            if (f.existsAsFile()) existing.add(f.getFileName());
        }
    }
    if (existing.isEmpty()) return true;
    // Without an askOverwrite function existing files are never replaced: the answer is no.
    return askOverwrite && askOverwrite(outputDirectory, existing);
}

void ExportManager::cancel() {
    // The flag is set before the lock is taken. If the converter does not exist yet, run finds the
    // flag right after creating it and aborts it there, so a cancel cannot fall between the two.
    cancelRequested = true;
    std::lock_guard<std::mutex> hold(converterLock);
    if (converter) converter->Abort();
}

// Call once per failed song, as each call adds one to failedSongs.
void ExportManager::fail(const juce::String& message, const juce::String& path) {
    ++failedSongs;
    if (showMessage) showMessage(localText("ErrMsgTitle_UnableExecExport"), message + "\n" + path);
}

juce::String ExportManager::getSoftwareNameText() {
    return "Lumivex Studio v1.0.1 (" + juce::SystemStats::getOperatingSystemName() +
           (juce::SystemStats::isOperatingSystem64Bit() ? " 64-bit" : " 32-bit") + ")";
}

ExportManager::SongBounds ExportManager::songBounds(const InputSongImpl::SongEntry& song, int64_t takeLength) const {
    // Marks outside the takes are pulled to their limits first. With takes of 5000 samples, a song
    // from 1000 to 9000 ends at 5000, and one from 1000 to 0 also runs to 5000.
    int64_t start = std::clamp<int64_t>(song.start, 0, takeLength);
    int64_t end = std::clamp<int64_t>(song.end, 0, takeLength);
    // As the takes' own range does: a song ending before it starts runs to the takes' end.
    if (end <= start) end = takeLength;
    // Marks fall on the project's samples; a file starts and ends on its own
    // format's steps. DSF counts samples, so only a lower output rate makes a
    // step (one output sample); DSDIFF and WSD hold whole bytes per channel,
    // 8 output samples. A mark then moves to the nearest step, the same way
    // for the song before it and the song after it, so songs still join.
    const int64_t in = inputSampleRate > 0 ? inputSampleRate : outputSampleRate;
    const int64_t out = outputSampleRate > 0 ? outputSampleRate : in;
    const int64_t outSamples = formatIndex == 1 ? 1 : 8;
    // At equal rates DSDIFF gets a step of 8 and DSF a step of 1. From 5644800 to 2822400 Hz they
    // are 16 and 2. A higher output rate can make the DSF quotient 0, hence the lower limit of 1.
    const int64_t step = std::max<int64_t>(outSamples * in / std::max<int64_t>(out, 1), 1);
    // With step 8, mark 1003 moves to 1000 and 1004 to 1008. The takes' end stays where it is even
    // off a step, so no samples at the end are lost.
    auto nearest = [&](int64_t x) { return x == takeLength ? x : (x + step / 2) / step * step; };
    start = std::min(nearest(start), takeLength);
    end = std::min(nearest(end), takeLength);
    // Two close marks can land on the same step; the song is then empty, never of negative length.
    return {start, std::max(end, start)};
}

// Creates the song's files, tags them, runs the shared converter over the song's range and closes
// them. Returns false on failure or abort; the failures go through fail, while an abort noticed
// after a successful Run is not counted. The reader must already be set to the song's range.
bool ExportManager::exportSong(MultipleMonoDsdiffFileRead& reader, const InputSongImpl::SongEntry& song, int place,
                               int count, bool runOn, const SongBounds& bounds) {
    const auto files = outputFilesOf(song);
    const int f = (formatIndex >= 0 && formatIndex <= 2) ? formatIndex : 0;
    const auto channels = static_cast<uint16_t>(channelsPerFile());
    auto output = std::make_unique<MultipleAudioRecorderOutput>(
        kFormatNames[f], static_cast<uint32_t>(outputSampleRate), static_cast<uint16_t>(bitsPerSample), channels,
        [](const char* path, const char* format, uint32_t rate, uint16_t bits, uint16_t ch, uint32_t flag) {
            return CimaroFileUtil::CreateAudioFileWriteObject(path, format, rate, bits, ch, flag);
        });
    for (const auto& file : files) {
        if (!output->addFile(file.path.toRawUTF8())) {
            // The output assigns channels by position: a missing file would
            // hand its channels to the next one. The song stops here instead.
            output->Discard();
            output.reset();
            for (const auto& made : files) {
                // Comparing addresses works because both loops walk the same vector. Only files
                // added before the failing one are deleted.
                if (&made == &file) break;
                juce::File(made.path).deleteFile();
            }
            fail(localText("ErrMsg_CantCreateFile"), file.path);
            return false;
        }
    }
    song.applyTo(*output);
    // Every format carries a date: DSDIFF stamps its file-history comment
    // with it, DSF writes it into the ID3 tag (year, day and time frames),
    // WSD into its date field. Without one the stamp would be all zeros or
    // the tag dateless, so the file is dated when it is made (what readers
    // fall back to anyway, the file's own time).
    {
        const juce::Time now = juce::Time::getCurrentTime();
        output->setMetadataText(MetadataTag::kDate, toU16(now.formatted("%Y-%m-%d")), true);
        output->setMetadataText(MetadataTag::kTime, toU16(now.formatted("%H:%M:%S")), true);
    }

    sendMessage(song.title + juce::String::formatted(" [%d/%d]", place, count));

    bool opened = false;
    {
        // Open changes the converter while cancel and the poller may be using it, hence the lock.
        std::lock_guard<std::mutex> hold(converterLock);
        opened = converter->Open(&reader, output.get(), runOn);
    }
    bool ok = false;
    if (opened) {
        auto& control = converter->GetControl();
        control.SetGainDb(audiofile::GainToDb(static_cast<float>(gain)));
        // The first and third arguments switch a fade on only when its length is above zero.
        control.SetFade(song.fadeInSeconds > 0.0 ? 1 : 0, static_cast<float>(song.fadeInSeconds),
                        song.fadeOutSeconds > 0.0 ? 1 : 0, static_cast<float>(song.fadeOutSeconds));
        // The callback lets the converter move the read range of the reader, which it otherwise
        // knows only as its input.
        converter->SetSongBounds(bounds.start, bounds.end,
                                 [&reader](int64_t begin, int64_t end) { reader.setReadRange(begin, end); });
        // Runs without the lock; holding it would block cancel and the progress display until the
        // song was finished.
        ok = converter->Run();
    }
    {
        std::lock_guard<std::mutex> hold(converterLock);
        // The converter outlives this song but output does not, so it must let go before output is
        // closed and destroyed.
        converter->Detach();
    }
    // A file whose last data, tag or header did not reach the disk is not made.
    const bool closed = output->close();
    output.reset();
    if (!opened || !ok) {
        fail(localText("ErrMsg_CantCreateFile"), files.front().path);
        return false;
    }
    if (converter->IsAborted()) return false;
    if (!closed) {
        fail(localText("ErrMsg_CantCreateFile"), files.front().path);
        return false;
    }
    return true;
}

// An export reaches sendFinished on both ways out, because whoever started the job waits for it. A
// missing folder counts every song as failed.
void ExportManager::run() {
    auto* list = songList();
    if (!layoutUsable() || !makeOutputDirectory()) {
        if (list != nullptr && layoutUsable()) failedSongs = static_cast<int>(list->songs.size());
        inputSong.reset();
        sendFinished();
        return;
    }
    {
        std::lock_guard<std::mutex> hold(converterLock);
        converter = std::make_unique<CAudioFileConverterDsdOutput>(static_cast<uint16_t>(list->tracks.size()));
        // Catches a cancel that came before the converter existed.
        if (cancelRequested) converter->Abort();
    }
    UpdateThread update(*this);
    update.startThread();

    MultipleMonoDsdiffFileRead reader;
    bool readable = true;
    // Tracks are opened in list order, which fixes their channel positions. One that cannot be
    // opened ends the whole export, since leaving it out would shift the channels after it.
    for (const auto& track : list->tracks) {
        if (cancelRequested) break;
        if (!reader.addFile(track.path.toRawUTF8(), 0.0f)) {
            readable = false;
            failedSongs = static_cast<int>(list->songs.size());
            if (showMessage)
                showMessage(localText("ErrMsgTitle_UnableExecExport"),
                            localText("ErrMsg_CantOpenFile") + "\n" + track.path);
            break;
        }
    }
    if (readable) {
        const int count = static_cast<int>(list->songs.size());
        const int64_t takeLength = reader.GetLength();
        // A cancel during the opening of tracks leaves readable true; this condition then keeps
        // any song from starting.
        for (int i = 0; i < count && !cancelRequested; ++i) {
            const auto& song = list->songs[static_cast<size_t>(i)];
            const SongBounds bounds = songBounds(song, takeLength);
            reader.setReadRange(bounds.start, bounds.end);
            // The last song has nothing to run into, whatever its flag says.
            const bool runOn = song.continuesIntoNext != 0 && i + 1 < count;
            exportSong(reader, song, i + 1, count, runOn, bounds);
        }
    }
    reader.closeAll();
    // The poller stops before the converter goes and before sendFinished, so no progress call
    // follows the last one.
    update.running = false;
    update.stopThread(3000);
    {
        std::lock_guard<std::mutex> hold(converterLock);
        converter.reset();
    }
    inputSong.reset();
    sendFinished();
}

}  // namespace Nerix
