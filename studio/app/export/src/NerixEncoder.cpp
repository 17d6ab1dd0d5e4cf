/*
 * Imports a DSD file by splitting its channels into the mono files of a new project. The
 * constructor opens the source and creates the project document, checkSpace can turn the import
 * down, and encode runs the copy on an EncodeThread and hands the document over. Files made on the
 * way are listed in createdFiles, so that a cancel or failure can remove them again. The thread
 * borrows the reader and both writers, so encode waits for its end before closing or destroying
 * them.
 */
#include <studio/app/export/NerixEncoder.h>

#include <studio/app/core/FileSystemInfo.h>
#include <studio/engine/dsdbuffer/CSimpleBufferDsd.h>
#include <studio/engine/filesets/MultipleMonoDsdiffFileWrite.h>
#include <studio/engine/waveform/DsdWaveformWriter.h>

#include <shared/audiofile/CimaroFileUtil.h>
#include <shared/support/CZRTResource.h>

namespace Nerix {

juce::String localText(const char* key) {
    CZRTResource* table = CZRTSingleton<CZRTResource>::getInstance();
    const juce::String t = table ? table->getString(key) : juce::String();
    // Pairs with getInstance above. The text has already been copied into t, so it stays valid
    // after the release.
    CZRTSingleton<CZRTResource>::release();
    return t.isNotEmpty() ? t : juce::String(key);
}

VolumeProbe VolumeProbe::system() {
    VolumeProbe v;
    v.isFat = [](const juce::String& folder) { return FileSystemInfo(folder.toStdString()).isFat(); };
    v.bytesFree = [](const juce::String& folder) { return juce::File(folder).getBytesFreeOnVolume(); };
    v.fileSize = [](const juce::String& file) { return juce::File(file).getSize(); };
    return v;
}

// ---- copy thread ----

EncodeThread::EncodeThread(CAudioPlayerInput* r, MultipleMonoDsdiffFileWrite* w, DsdWaveformWriter* ww)
    : juce::Thread("NerixEncoder Thread"), reader(r), writer(w), waveformWriter(ww) {}

// run does not look at the thread's exit signal, so without a cancel this waits until the whole
// source is copied.
EncodeThread::~EncodeThread() { stopThread(-1); }

// Copies block by block until the reader returns 0, a cancel comes or a write falls short. Each of
// these ends in sendFinished, which the runner waits for.
void EncodeThread::run() {
    sendMessage({});
    // 65536 samples of one bit each, so the buffer holds 8192 bytes per channel.
    constexpr uint32_t kBlockBits = 0x10000;
    const uint16_t channels = reader->GetChannels();
    CSimpleBufferDsd buffer(kBlockBits / 8, channels, false);
    auto** dsd = const_cast<uint8_t**>(buffer.channelPointers());
    const int64_t length = reader->GetLength();
    int64_t total = 0;
    uint32_t n = reader->ReadDsd(dsd, kBlockBits, 0);
    while (n != 0) {
        total += n;
        // Counts the block just read: with a length of 131072 the first block reports 50 percent.
        // An unknown length reports 100 and avoids dividing by zero.
        sendProgress(length > 0 ? static_cast<double>(total) / static_cast<double>(length) * 100.0 : 100.0);
        // Tested after the progress call, so a cancel made by a listener takes effect before this
        // block is written.
        if (cancelRequested) break;
        if (writer->WriteDsd(dsd, n) != n) {
            writeFailed = true;
            break;
        }
        // Reached only once the audio was written in full, so the overview never covers data the
        // track files lack.
        waveformWriter->process(dsd, n);
        n = reader->ReadDsd(dsd, kBlockBits, 0);
    }
    sendFinished();
}

// ---- import ----

NerixEncoder::NerixEncoder(const juce::String& source, const juce::String& loc, const juce::String& projectName,
                           const juce::String& deviceName, int bufferSize, NerixDocumentUi* u, VolumeProbe v)
    : sourcePath(source), location(loc), ui(u), volume(std::move(v)) {
    reader.reset(CimaroFileUtil::CreateAudioFileReadObject(sourcePath.toRawUTF8()));
    // Only DSD sources are copied; a PCM file would read as idle pattern.
    if (!reader || reader->GetBitsPerSample() != 1 || reader->GetChannels() == 0 || reader->GetSampleRate() == 0) {
        reader.reset();
        return;
    }
    const juce::String name = projectName.trim();
    auto doc = std::make_unique<NerixDocument>();
    doc->setUserInterface(ui);
    {
        // A throwaway document works out the project folder before create can make it. Whether it
        // existed beforehand decides if removeCreatedFiles may delete it.
        NerixDocument probe;
        probe.setFile(location, NerixDocument::removeFileNameMarks(name), true);
        folderExisted = juce::File::getCurrentWorkingDirectory().getChildFile(probe.getDocumentDirectory()).exists();
    }
    if (doc->create(location, name, "DSD", reader->GetChannels(), deviceName, bufferSize,
                    static_cast<int>(reader->GetSampleRate())) &&
        doc->confirmCreateFiles()) {
        document = std::move(doc);
    } else {
        if (!folderExisted) removeCreatedFiles();
        reader.reset();
    }
}

NerixEncoder::~NerixEncoder() = default;

void NerixEncoder::dropAll() {
    document.reset();
    reader.reset();
}

// When the source is not ready this returns false with both flags still true, which tells that
// case apart from a refused size. After a refusal the encoder is no longer ready, and encode
// returns null.
bool NerixEncoder::checkSpace(bool& enoughSpace, bool& sizeWithinLimit) {
    enoughSpace = true;
    sizeWithinLimit = true;
    if (!isReady()) return false;
    const int64_t sourceSize = volume.fileSize ? volume.fileSize(sourcePath) : 0;
    const int64_t channels = reader->GetChannels();
    // Each channel gets its own file, so the limit applies to the source size per channel. An 8
    // GiB stereo source gives 4 GiB per file and is refused on FAT.
    if (volume.isFat && volume.isFat(location)) sizeWithinLimit = channels <= 0 || sourceSize / channels < VolumeProbe::kFatFileLimit;
    const double freeBytes = volume.bytesFree ? static_cast<double>(volume.bytesFree(location)) : 0.0;
    // Asks for a tenth more than the source: 1000 MB needs over 1100 MB free.
    enoughSpace = freeBytes > static_cast<double>(sourceSize) * 1.1;
    if (enoughSpace && sizeWithinLimit) return true;
    // Must come before dropAll, as the folder's path is taken from the document.
    removeCreatedFiles();
    dropAll();
    return false;
}

void NerixEncoder::report(const juce::String& key, const juce::String& path) {
    if (ui) ui->showPathMessage(localText(key.toRawUTF8()), path);
}

void NerixEncoder::removeCreatedFiles() {
    for (const auto& p : createdFiles) juce::File(p).deleteFile();
    createdFiles.clear();
    // A folder that was there before the import stays, even when empty.
    if (folderExisted || !document) return;
    const juce::File dir = juce::File::getCurrentWorkingDirectory().getChildFile(document->getDocumentDirectory());
    if (dir.isDirectory() && dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories) == 0) dir.deleteFile();
}

std::unique_ptr<NerixDocument> NerixEncoder::encode(const ProgressRunner& runner) {
    outcome = Outcome::nothingToImport;
    if (!isReady()) return nullptr;
    const uint16_t channels = reader->GetChannels();
    const uint32_t rate = reader->GetSampleRate();

    auto writer = std::make_unique<MultipleMonoDsdiffFileWrite>(rate);
    auto waveform = std::make_unique<DsdWaveformWriter>(channels, 250);
    waveform->setSampleRate(rate);
    waveform->reset();

    // Every file is checked as it is made; the first failure undoes the rest.
    auto fail = [&](Outcome why, const char* key, const juce::String& path) {
        writer->Discard();
        (void)waveform->closeFiles();
        writer.reset();
        waveform.reset();
        removeCreatedFiles();
        dropAll();
        outcome = why;
        if (key) report(key, path);
        return nullptr;
    };
    std::vector<std::string> waveformPaths;
    for (int i = 0; i < channels; ++i) {
        const juce::String audio = document->getTrackAudioFilePath(i);
        const juce::String wave = document->getTrackWaveformFilePath(i);
        waveformPaths.push_back(wave.toStdString());
        if (!writer->addFile(audio.toRawUTF8())) return fail(Outcome::cannotCreateFiles, "ErrMsg_CantCreateFile", audio);
        // Listed only after addFile succeeded, so a path that could not be created is not deleted.
        createdFiles.add(audio);
    }
    // Must run before openFiles, after which new and older overviews could not be told apart.
    // Those already there are not listed and survive a clean-up.
    for (const auto& w : waveformPaths)
        if (!juce::File(w).exists()) createdFiles.add(w);
    if (!waveform->openFiles(waveformPaths) || !waveform->start())
        return fail(Outcome::cannotCreateFiles, "ErrMsg_CantCreateFile", waveformPaths.front());

    bool cancelled = false;
    bool writeError = false;
    {
        EncodeThread thread(reader.get(), writer.get(), waveform.get());
        // Starting is left to the runner so that it can register its listener first.
        runner(thread, [&] { thread.startThread(); }, localText("EncodeAudioFile"), localText("Encoding"));
        // The flags below are final only once the thread has ended.
        thread.stopThread(-1);
        cancelled = thread.wasCancelled();
        writeError = thread.hadWriteError();
    }
    // All three results are collected before any is judged, so one failure does not leave the
    // other files open.
    const bool stopped = waveform->stop();
    const bool closed = writer->closeAll();
    const bool wavesClosed = waveform->closeFiles();
    std::vector<float> offsets(channels, 0.0f);
    waveform->getDcOffsets(offsets.data());
    writer.reset();
    waveform.reset();

    // A cancel takes precedence over a write error and is not reported as a failure.
    if (cancelled) {
        removeCreatedFiles();
        dropAll();
        outcome = Outcome::cancelled;
        return nullptr;
    }
    if (writeError || !stopped || !closed || !wavesClosed) {
        removeCreatedFiles();
        // Copied first, because dropAll destroys the document that knows the path.
        const juce::String where = document->getDocumentDirectory();
        dropAll();
        outcome = Outcome::writeFailed;
        report("ErrMsg_CantCreateFile", where);
        return nullptr;
    }
    document->resetSongs(reader->GetLength());
    document->setActualDcOffsets(offsets);
    createdFiles.clear();  // they belong to the project now
    outcome = Outcome::done;
    // Leaves the encoder without a document, so a second encode returns null with nothingToImport.
    return std::move(document);
}

}  // namespace Nerix
