#include <player/export/ConverterThread.h>
#include <player/app/support/DiskHelpers.h>
#include <shared/audiofile/AudioHelpers.h>

#include <player/export/OutputNames.h>

#include <player/app/support/TimeParts.h>
#include <player/audiofile/formats/ExportFormats.h>
#include <player/audiofile/songedit/CQRProject.h>
#include <player/audiofile/songedit/CSongRead.h>
#include <player/audiofile/songedit/CSongWrite.h>
#include <player/engine/converters/FileConverters.h>
#include <player/library/LibraryTables.h>
#include <player/library/jobs/TrackInfo.h>
#include <platform/files/SafeFiles.h>
#include <shared/dsp/control/ReplayGainLevel.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <stdio.h>
#include <unistd.h>

namespace Lumivex {

namespace {

constexpr int kDsdOutputFrom = 2822400;

// Between the file converter and the song's writer: counts the samples that
// pass full scale on their way into an integer file (the file writers hold
// them at full scale, never wrap them). Float files keep their peaks.
class ClipCountingOutput : public CAudioRecorderOutput {
public:
    void Bind(CAudioRecorderOutput* target) { target_ = target; }
    // A song copied through unchanged holds only the source's own samples:
    // those at full scale were never clipped here.
    void SetCountIntegers(bool on) { countIntegers_ = on; }
    uint64_t TakeCount() { return std::exchange(count_, 0); }

    void Discard() override { target_->Discard(); }
    uint32_t GetSampleRate() override { return target_->GetSampleRate(); }
    uint16_t GetChannels() override { return target_->GetChannels(); }
    uint16_t GetBitsPerSample() override { return target_->GetBitsPerSample(); }
    bool IsFloat() override { return target_->IsFloat(); }
    bool IsLossless() override { return target_->IsLossless(); }
    uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override { return target_->WriteDsd(channels, bits); }
    uint32_t WriteFloat(float** channels, uint32_t frames) override {
        if (!target_->IsFloat())
            for (uint16_t c = 0, n = target_->GetChannels(); c < n; ++c)
                for (uint32_t i = 0; i < frames; ++i)
                    if (!(std::fabs(channels[c][i]) <= 1.0f)) ++count_;
        return target_->WriteFloat(channels, frames);
    }
    // Dithered integers arrive already held at the word length's largest
    // magnitude: those are the clipped ones.
    uint32_t WriteInt(int32_t** channels, uint32_t frames) override {
        const int bits = std::clamp<int>(target_->GetBitsPerSample(), 1, 32);
        const int32_t top = static_cast<int32_t>((int64_t{INT32_MAX} >> (32 - bits)) << (32 - bits));
        if (countIntegers_ && !target_->IsFloat())
            for (uint16_t c = 0, n = target_->GetChannels(); c < n; ++c)
                for (uint32_t i = 0; i < frames; ++i)
                    if (channels[c][i] >= top || channels[c][i] == INT32_MIN) ++count_;
        return target_->WriteInt(channels, frames);
    }
    std::vector<int64_t>& SetMarkers(const std::vector<int64_t>& list) override { return target_->SetMarkers(list); }
    // DSD passes uncounted, so a copy from file to file may go straight on.
    uint32_t CopyDsdFrom(CAudioPlayerInput& reader, uint32_t bytesPerChannel) override {
        return target_->CopyDsdFrom(reader, bytesPerChannel);
    }
    bool HasWriteError() const override { return target_->HasWriteError(); }

private:
    CAudioRecorderOutput* target_ = nullptr;
    uint64_t count_ = 0;
    bool countIntegers_ = true;
};

// The song reader as the converter sees it: every call goes to the song, and
// the position after each read is kept where the progress poller of another
// thread may read it without touching the song's readers.
class ProgressReader : public CAudioPlayerInput {
public:
    explicit ProgressReader(CSongRead& song) : song_(song) {}

    // On the worker, once the song is open.
    void begin() {
        rate_ = song_.GetSampleRate();
        length_ = song_.GetLength();
        position_ = 0;
    }
    uint32_t GetSampleRate() override { return song_.GetSampleRate(); }
    uint16_t GetBitsPerSample() override { return song_.GetBitsPerSample(); }
    uint16_t GetChannels() override { return song_.GetChannels(); }
    uint64_t GetBitRate() override { return song_.GetBitRate(); }
    bool IsLossless() override { return song_.IsLossless(); }
    bool IsCompressed() override { return song_.IsCompressed(); }
    bool IsVariableBitRate() override { return song_.IsVariableBitRate(); }
    bool IsFloat() override { return song_.IsFloat(); }
    int64_t GetLength() override { return song_.GetLength(); }
    int64_t GetPosition() override { return song_.GetPosition(); }
    int64_t SetPosition(int64_t position) override { return keep(song_.SetPosition(position)); }
    uint32_t ReadDsd(uint8_t** channels, uint32_t bits, uint32_t offset) override {
        return advanced(song_.ReadDsd(channels, bits, offset));
    }
    uint32_t ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) override {
        return advanced(song_.ReadInt(channels, frames, offset));
    }
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t offset) override {
        return advanced(song_.ReadFloat(channels, frames, offset));
    }
    // A copy from file to file moves the position on too.
    bool PeekFileSpan(uint64_t maxBytes, DsdFileSpan& span) override { return song_.PeekFileSpan(maxBytes, span); }
    void SkipFileSpan(const DsdFileSpan& span, uint64_t bytes) override {
        song_.SkipFileSpan(span, bytes);
        position_ = song_.GetPosition();
    }
    const std::vector<int64_t>& GetMarkers() override { return song_.GetMarkers(); }
    ::MetadataTag* GetMetadata() override { return song_.GetMetadata(); }
    bool IsEndOfData() override { return song_.IsEndOfData(); }
    bool HasDamage() override { return song_.HasDamage(); }
    bool IsBackgroundDecoding() override { return song_.IsBackgroundDecoding(); }
    void CancelBackgroundDecoding() override { song_.CancelBackgroundDecoding(); }
    float GetBackgroundDecodingProgress() override { return song_.GetBackgroundDecodingProgress(); }
    bool IsOnCdRom() override { return song_.IsOnCdRom(); }
    void Reopen() override { song_.Reopen(); }

    // Any thread.
    double GetPositionInSeconds() override {
        const uint32_t rate = rate_.load();
        return rate > 0 ? static_cast<double>(position_.load()) / rate : 0.0;
    }
    double GetProgressPercent() override {
        const int64_t length = length_.load();
        return length > 0 ? static_cast<double>(position_.load()) * 100.0 / static_cast<double>(length) : 0.0;
    }

private:
    int64_t keep(int64_t position) {
        position_ = position;
        return position;
    }
    uint32_t advanced(uint32_t n) {
        position_ = song_.GetPosition();
        return n;
    }

    CSongRead& song_;
    std::atomic<uint32_t> rate_{0};
    std::atomic<int64_t> length_{0}, position_{0};
};

}  // namespace

double replayGainOffsetForPeak(std::optional<float> gainDb, std::optional<float> peak, double songGainDb) {
    const auto widened = [](std::optional<float> v) { return v ? std::optional<double>(*v) : std::nullopt; };
    return ReplayGainLevel::OffsetDb(widened(gainDb), widened(peak), songGainDb);
}

void loadTrackInfoForConversion(TrackInfo& info, const LumivexPlaylistRecord& r, int replayGainMode) {
    info.loadFromRecord(r);
    info.replayGainEnabled = replayGainMode == 1 || replayGainMode == 2;
    info.replayGainOffset = static_cast<float>(
        replayGainMode == 1   ? replayGainOffsetForPeak(r.TitleReplayGain, r.TitlePeakLevel, info.gain)
        : replayGainMode == 2 ? replayGainOffsetForPeak(r.AlbumReplayGain, r.AlbumPeakLevel, info.gain)
                              : 0.0);
}

struct CLXConverterThread::Song {
    size_t index = 0;     // in the settings' song list
    size_t position = 0;  // in the list of songs whose rows were found
    uint64_t rowId = 0;
    LumivexPlaylistRecord record;
    // The song as its row describes it, for the join with its neighbours.
    std::unique_ptr<TrackInfo> info;
    CPlaylistSong source;
    bool readable = false;
    std::string name;  // reserved output name, empty when none could be found
    int files = 1;
    double seconds = 0.0;
    std::vector<std::string> written;
    bool damaged = false;  // its sources were found damaged while it was converted
};

struct CLXConverterThread::Worker {
    std::mutex lock;  // converter, reader and writer while a song is opened or closed
    std::unique_ptr<CAudioFileConverterBase> converter;
    uint16_t converterChannels = 0;
    CSongRead reader;
    ProgressReader progress{reader};
    std::unique_ptr<CSongWrite> writer;
    ClipCountingOutput clipCounter;
    // The writer's files are made under a hidden temporary base and move to
    // the song's own name only once complete; a recorder project is made in
    // a hidden folder of its own.
    std::string temporaryBase, finalBase, temporaryFolder;
    Song* song = nullptr;
};

CLXConverterThread::CLXConverterThread(ConverterSettings settings)
    : juce::Thread("Converter"), settings_(std::move(settings)) {}

CLXConverterThread::~CLXConverterThread() {
    if (isThreadRunning()) {
        cancel();
        stopThread(10000);
    }
}

// The cores this process may run on (fewer than the machine's under taskset or a container's limit).
static int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int CLXConverterThread::getWorkerCount() const {
    if (settings_.trackWriter != nullptr) return 1;  // one stream of tracks, in order
    const int cores = settings_.workers > 0 ? settings_.workers : usableCores();
    return std::max(1, std::min<int>(cores, static_cast<int>(settings_.songIds.size())));
}

void CLXConverterThread::plan() {
    OutputNamePlanner names(settings_.outputFolder);
    const std::string extension = GetExportFileExtension(settings_.formatName);
    for (size_t k = 0; k < settings_.songIds.size(); ++k) {
        auto song = std::make_unique<Song>();
        song->index = k;
        song->rowId = settings_.songIds[k];
        if (settings_.songTable == nullptr || !settings_.songTable->selectById(song->record, song->rowId)) continue;
        // Whether its sources are there is found when the song is opened: a
        // CD song's disc may be in another drive, and a file may have gone
        // since the checks.
        loadFileInfoXml(song->source, song->record.FilePaths);
        if (settings_.trackWriter != nullptr) {
            song->info = std::make_unique<TrackInfo>();
            song->info->loadFromRecord(song->record);
            // A measured gain is the gain the song is written at.
            if (k < settings_.normalizedGains.size()) song->info->gain = settings_.normalizedGains[k];
        }
        song->readable = song->source.GetSectionCount() > 0;
        song->seconds = song->record.getTotalTimeSeconds();
        totalSeconds_ += song->seconds;
        const int channels = std::max<int>(1, song->record.NumChannels);
        song->files = std::max(1, settings_.fileType == 0 ? channels : channels / 2);
        if (song->readable && settings_.trackWriter == nullptr) {
            const std::string base =
                makeSafeFileComponent(song->record.Title, "Track " + std::to_string(k + 1));
            song->name = names.reserve(base, extension, song->files, settings_.fileType == 2);
        }
        song->position = songs_.size();
        songs_.push_back(std::move(song));
    }
}

void CLXConverterThread::run() {
    // What killed exports left behind goes before this one adds its own.
    if (settings_.trackWriter == nullptr && !settings_.outputFolder.empty())
        removeStalePartialOutputs(settings_.outputFolder);
    {
        std::lock_guard lock(lock_);
        plan();
        for (int i = 0, n = getWorkerCount(); i < n; ++i) workers_.push_back(std::make_unique<Worker>());
    }
    std::vector<std::thread> threads;
    for (auto& worker : workers_) threads.emplace_back([this, w = worker.get()] { work(*w); });
    for (auto& thread : threads) thread.join();
    finished_ = true;
}

void CLXConverterThread::work(Worker& worker) {
    for (;;) {
        if (threadShouldExit() || cancelRequested_) return;
        const size_t k = next_.fetch_add(1);
        if (k >= songs_.size()) return;
        Song& song = *songs_[k];
        if (!song.readable) continue;  // the checks have already dropped such songs
        if (!convert(worker, song)) {
            std::lock_guard lock(lock_);
            failed_.push_back(song.rowId);
        }
    }
}

bool CLXConverterThread::convert(Worker& worker, Song& song) {
    if (listener_ != nullptr) listener_->songStarted(static_cast<int>(song.index), song.record.Title);
    const LumivexPlaylistRecord& r = song.record;
    const auto rate = static_cast<uint32_t>(settings_.sampleRate);
    bool opened = false;
    bool sourceMissing = false;
    {
        std::lock_guard lock(worker.lock);
        worker.writer.reset();
        worker.temporaryBase.clear();
        worker.finalBase.clear();
        worker.temporaryFolder.clear();
        CAudioRecorderOutput* output = nullptr;
        MetadataTag* tags = nullptr;
        bool joinNext = false;
        const std::string path = (std::filesystem::path(settings_.outputFolder) / song.name).string();
        if (settings_.trackWriter != nullptr) {
            // Neighbours are joined only when the writer allows it and the
            // later song continues the earlier one.
            const auto joinable = [this](size_t a, size_t b) {
                return settings_.trackWriterJoins && b < songs_.size() && songs_[a]->readable && songs_[b]->readable &&
                       songs_[a]->info->isCombinableWith(songs_[b]->info.get());
            };
            const bool joinPrevious = song.position > 0 && joinable(song.position - 1, song.position);
            joinNext = joinable(song.position, song.position + 1);
            if (settings_.beginTrack)
                tags = settings_.beginTrack(r.Title, joinPrevious, song.position + 1 == songs_.size());
            if (tags != nullptr) output = settings_.trackWriter;
        } else if (!song.name.empty() && settings_.fileType == 2) {
            std::unique_ptr<CQRProjectWrite> project;
            if (settings_.formatName == "DSF")
                project = std::make_unique<CQRProjectWriteDsd4096Align>(settings_.formatName, rate, settings_.bitDepth,
                                                                        settings_.qualityOption);
            else
                project = std::make_unique<CQRProjectWrite>(settings_.formatName, rate, settings_.bitDepth,
                                                            settings_.qualityOption);
            project->SetDataOffset(0x40000000);
            // The project is made inside a hidden folder and moves out whole once complete.
            const std::filesystem::path hidden = std::filesystem::path(settings_.outputFolder) / partialOutputName(song.name);
            if (::mkdir(hidden.c_str(), 0700) == 0 || errno == EEXIST) {
                worker.temporaryFolder = hidden.string();
                worker.temporaryBase = (hidden / song.name).string();
                worker.finalBase = (std::filesystem::path(settings_.outputFolder) / song.name).string();
                if (MakeQRProjectPaths(hidden.string(), song.name, *project)) worker.writer = std::move(project);
            }
        } else if (!song.name.empty() && (settings_.fileType == 0 || settings_.fileType == 1)) {
            // One file per channel, or one stereo file per pair of channels
            // (a mono song fills both channels of its one file).
            const uint16_t channels = settings_.fileType == 0
                                          ? std::max<uint16_t>(1, r.NumChannels)
                                          : static_cast<uint16_t>(std::max(2, r.NumChannels / 2 * 2));
            const uint16_t perFile = settings_.fileType == 0 ? 1 : 2;
            auto writer = settings_.makeWriter
                              ? settings_.makeWriter(settings_.formatName, rate, static_cast<uint16_t>(settings_.bitDepth),
                                                     channels, perFile, settings_.qualityOption)
                              : std::make_unique<CSongWrite>(settings_.formatName, rate, settings_.bitDepth, channels,
                                                             perFile, settings_.qualityOption);
            worker.finalBase = path;
            worker.temporaryBase = (std::filesystem::path(settings_.outputFolder) / partialOutputName(song.name)).string();
            if (writer->Open(worker.temporaryBase, GetExportFileExtension(settings_.formatName)))
                worker.writer = std::move(writer);
        }

        // One converter per worker, rebuilt when the song needs more channels.
        const uint16_t channels = std::max<uint16_t>(2, r.NumChannels);
        if (settings_.sampleRate >= kDsdOutputFrom) {
            if (!worker.converter || worker.converterChannels != channels) {
                worker.converter = std::make_unique<CAudioFileConverterDsdOutput>(channels);
                worker.converterChannels = channels;
            }
        } else if (!worker.converter || worker.converterChannels != channels) {
            auto pcm = std::make_unique<CAudioFileConverterPcmOutput>(channels);
            pcm->SetFilterType(settings_.dsdFilter);
            pcm->SetDitherType(settings_.ditherType);
            worker.converter = std::move(pcm);
            worker.converterChannels = channels;
        }
        worker.converter->SetQuality(settings_.converterQuality);

        TrackInfo info;
        loadTrackInfoForConversion(info, r, settings_.replayGainMode);
        CDynamicControl& chain = worker.converter->GetDynamicControl();
        info.applySoundSettings(chain, true);
        // Measured gains replace the song's own gain and its ReplayGain.
        if (song.index < settings_.normalizedGains.size()) chain.SetGainDb(settings_.normalizedGains[song.index]);

        if (worker.writer) {
            output = worker.writer.get();
            tags = worker.writer->GetMetadata();
        }
        // The song is opened as every use of it is, through its description:
        // a CD song plays from whichever drive holds its disc now.
        sourceMissing = output != nullptr && !info.readFromSong(worker.reader);
        if (output != nullptr && !sourceMissing) {
            info.storeToMetadataTag(*output, *tags, settings_.softwareId);
            if (worker.writer) worker.writer->Finish();  // formats whose tag leads the file write it now
            worker.progress.begin();
            worker.clipCounter.Bind(output);
            opened = worker.converter->Open(&worker.progress, &worker.clipCounter, joinNext);
            worker.clipCounter.SetCountIntegers(!worker.converter->IsCopyThrough());
        }
        worker.song = &song;
    }
    if (opened && !cancelRequested_) {
        // The run clears the converter's own pause request as it begins, so
        // a pause made before the song starts holds the song here.
        while (paused_ && !cancelRequested_ && !threadShouldExit())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!cancelRequested_) worker.converter->Run();
    }
    if (!opened) {
        cancelRequested_ = true;  // the list stops after this song
        if (sourceMissing) {
            std::lock_guard lock(lock_);
            missingSources_.push_back(song.rowId);
        }
        // Asked before anything of the song is deleted, which frees room again.
        if (settings_.trackWriter == nullptr && platform::files::fileSystemFull(settings_.outputFolder)) diskFull_ = true;
    }

    bool closed = true;
    {
        std::lock_guard lock(worker.lock);
        worker.converter->Close();
        worker.song = nullptr;
        if (worker.writer) {
            if (cancelRequested_) {
                worker.writer->Discard();  // the partial file goes
            } else {
                // A file that cannot be completed (a full disk at the last
                // write) is a failed song, not a written one.
                closed = worker.writer->Close(false);
                if (!closed && platform::files::fileSystemFull(settings_.outputFolder)) diskFull_ = true;
                if (closed) {
                    const std::vector<std::string> files = worker.writer->GetClosedFiles();
                    worker.writer->Reset();  // a recorder project writes its settings file here
                    closed = moveToFinalNames(worker, song, files);
                } else {
                    worker.writer->Discard();  // an incomplete file is not left behind
                }
            }
            worker.writer.reset();
        }
        if (!worker.temporaryFolder.empty()) (void)removeDirectory(worker.temporaryFolder);  // only when left empty
        song.damaged = opened && worker.reader.HasDamage();
        worker.reader.CloseTracks();
    }
    clipped_ += worker.clipCounter.TakeCount();
    if (opened && closed && !cancelRequested_ && song.damaged) {
        std::lock_guard doneLock(lock_);
        damaged_.emplace_back(song.index, song.rowId);
    }
    if (opened) {
        std::lock_guard doneLock(lock_);
        doneSeconds_ += song.seconds;
    }
    return opened && closed;
}

bool CLXConverterThread::moveToFinalNames(Worker& worker, Song& song, const std::vector<std::string>& files) {
    std::vector<std::string> moved;
    if (!worker.temporaryFolder.empty()) {
        // A recorder project: its folder moves, its files keep their names inside.
        const std::string settings = worker.temporaryBase + "/" + song.name + ".prj";
        if (::renameat2(AT_FDCWD, worker.temporaryBase.c_str(), AT_FDCWD, worker.finalBase.c_str(), RENAME_NOREPLACE) !=
            0) {
            for (const std::string& left : files) (void)deleteFile(left);
            (void)deleteFile(settings);
            (void)removeDirectory(worker.temporaryBase);
            return false;
        }
        for (const std::string& from : files)
            moved.push_back(from.compare(0, worker.temporaryBase.size(), worker.temporaryBase) == 0
                                ? worker.finalBase + from.substr(worker.temporaryBase.size())
                                : from);
        song.written = moved;
        return true;
    }
    for (const std::string& from : files) {
        if (worker.temporaryBase.empty() || from.compare(0, worker.temporaryBase.size(), worker.temporaryBase) != 0) {
            moved.push_back(from);
            continue;
        }
        const std::string to = worker.finalBase + from.substr(worker.temporaryBase.size());
        // The name was free when planned; a file that appeared there since is never replaced.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            for (const std::string& done : moved) (void)deleteFile(done);
            for (const std::string& left : files) (void)deleteFile(left);
            return false;
        }
        moved.push_back(to);
    }
    song.written = moved;
    return true;
}

void CLXConverterThread::updateProgress() {
    std::unique_lock listLock(lock_, std::try_to_lock);
    if (!listLock.owns_lock()) return;
    double running = 0.0;
    bool first = true;
    for (auto& worker : workers_) {
        std::unique_lock lock(worker->lock, std::try_to_lock);
        if (!lock.owns_lock() || worker->song == nullptr || !worker->converter) continue;
        // A request that reached the converter just before its run began was
        // cleared by the run: repeat it.
        if (cancelRequested_) worker->converter->Abort();
        else if (paused_) worker->converter->Pause();
        const double percent = worker->converter->GetProgressPercent();
        running += percent / 100.0 * worker->song->seconds;
        if (first) {
            first = false;
            songProgress_ = percent;
            int h = 0, m = 0;
            float s = 0.0f;
            worker->converter->GetPositionHms(h, m, s);
            positionSeconds_ = audiofile::HmsToSeconds(h, m, s);
        }
    }
    const double total = std::max(totalSeconds_, 1e-9);
    overallProgress_ = std::clamp((doneSeconds_ + running) / total * 100.0, 0.0, 100.0);
}

void CLXConverterThread::getPeakLevels(float* levels2, int& overload) {
    std::unique_lock listLock(lock_, std::try_to_lock);
    if (listLock.owns_lock()) {
        float peaks[2] = {-200.0f, -200.0f};
        int over = 0;
        bool any = false;
        for (auto& worker : workers_) {
            std::unique_lock lock(worker->lock, std::try_to_lock);
            if (!lock.owns_lock() || worker->song == nullptr || !worker->converter) continue;
            float levels[CDynamicControl::kMaxChannels] = {-200.0f, -200.0f, -200.0f, -200.0f};
            int o = 0;
            worker->converter->GetLevels(levels, &o);
            peaks[0] = std::max(peaks[0], levels[0]);
            peaks[1] = std::max(peaks[1], levels[1]);
            over = std::max(over, o);
            any = true;
        }
        if (any) {
            peaks_[0] = peaks[0];
            peaks_[1] = peaks[1];
            overload_ = over;
        }
    }
    levels2[0] = peaks_[0];
    levels2[1] = peaks_[1];
    overload = overload_;
}

void CLXConverterThread::getCurrentTime(int& hours, int& minutes, float& seconds) const {
    secondsToHourMinuteSecond(positionSeconds_.load(), hours, minutes, seconds);
}

std::vector<uint64_t> CLXConverterThread::getFailedSongs() const {
    std::lock_guard lock(lock_);
    return failed_;
}

std::vector<uint64_t> CLXConverterThread::getDamagedSongs() const {
    std::lock_guard lock(lock_);
    auto order = damaged_;
    std::sort(order.begin(), order.end());
    std::vector<uint64_t> ids;
    for (const auto& song : order) ids.push_back(song.second);
    return ids;
}

std::vector<uint64_t> CLXConverterThread::getMissingSources() const {
    std::lock_guard lock(lock_);
    return missingSources_;
}

std::vector<std::string> CLXConverterThread::getWrittenFiles() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> files;
    if (!finished_) return files;
    for (const auto& song : songs_) files.insert(files.end(), song->written.begin(), song->written.end());
    return files;
}

void CLXConverterThread::cancel() {
    cancelRequested_ = true;
    paused_ = false;
    std::lock_guard listLock(lock_);
    for (auto& worker : workers_) {
        std::lock_guard lock(worker->lock);
        if (worker->converter) worker->converter->Abort();
    }
}

void CLXConverterThread::pause() {
    paused_ = true;
    std::lock_guard listLock(lock_);
    for (auto& worker : workers_) {
        std::lock_guard lock(worker->lock);
        if (worker->converter) worker->converter->Pause();
    }
}

void CLXConverterThread::resume() {
    paused_ = false;
    std::lock_guard listLock(lock_);
    for (auto& worker : workers_) {
        std::lock_guard lock(worker->lock);
        if (worker->converter) worker->converter->Resume();
    }
}

bool CLXConverterThread::isPaused() const { return paused_.load(); }

}  // namespace Lumivex
