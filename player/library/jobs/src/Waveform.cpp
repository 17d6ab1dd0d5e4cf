#include <player/library/jobs/Waveform.h>

#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/TrackInfo.h>

#include <player/app/support/DiskHelpers.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/library/PlaylistManager.h>
#include <shared/audiofile/AudioFileBase.h>
#include <shared/dsp/eq/CDsdPeakValue.h>

#include <platform/files/SafeFiles.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumivex {

namespace {

bool writeWhole(int fd, const char* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

namespace {
constexpr const char* kAnalysingList = "analysing.txt";
constexpr const char* kRefusedList = "analysis-refused.txt";
}  // namespace

namespace {

void putLittle(std::vector<char>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// ---------------------------------------------------------------- repository

WaveformRepository& WaveformRepository::getInstance() {
    static WaveformRepository instance(getApplicationDataFolder());
    return instance;
}

WaveformRepository::WaveformRepository(const std::string& dataFolder)
    : folder_((std::filesystem::path(dataFolder) / "waveform").string()) {
    std::filesystem::create_directories(folder_);
    Zentrix::makePrivateFolder(folder_);
    list_.open((std::filesystem::path(folder_) / "LumivexWaveform.db").string());
    // What the last run left under analysis joins the refused files.
    const auto folder = std::filesystem::path(folder_);
    for (const char* name : {kRefusedList, kAnalysingList}) {
        std::ifstream in(folder / name);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) refused_.insert(line);
    }
    std::error_code ignored;
    if (std::filesystem::exists(folder / kAnalysingList, ignored)) {
        std::string text;
        for (const auto& path : refused_) text += path + '\n';
        const int fd = platform::files::openPrivateFile((folder / kRefusedList).string(), O_TRUNC | O_NOFOLLOW);
        const bool written = fd >= 0 && writeWhole(fd, text.data(), text.size());
        if (fd >= 0 && ::close(fd) == 0 && written) (void)deleteFile((folder / kAnalysingList).string());
    }
}

// The list changes twice for every file analysed. It is one file rewritten in
// place: a new file (written beside and renamed over the list) for every
// change cost a block and a directory entry each time, while a block that is
// changed again before it reaches the disk costs nothing more. What matters
// is the process crashing in an analysis, and by then the list is written;
// a crash between writing and cutting the list to its length could leave
// the end of an older, longer list (whole names of files analysed before, or
// a cut name that matches no file).
void WaveformRepository::writeAnalysingList() {
    std::string text;
    for (const auto& path : analysing_) text += path + '\n';
    if (analysingListFile_ < 0) {
        const auto path = std::filesystem::path(folder_) / kAnalysingList;
        // Non-blocking so that a FIFO put in its place cannot hold the job;
        // anything but a regular file is left alone.
        analysingListFile_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (analysingListFile_ < 0) return;
        struct stat info {};
        if (::fstat(analysingListFile_, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(analysingListFile_);
            analysingListFile_ = -1;
            return;
        }
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::pwrite(analysingListFile_, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<size_t>(wrote);
    }
    if (::ftruncate(analysingListFile_, static_cast<off_t>(text.size())) != 0) return;
}

void WaveformRepository::beginAnalysis(const std::vector<std::string>& paths) {
    std::lock_guard lock(analysisLock_);
    for (const auto& path : paths)
        if (path.find('\n') == std::string::npos) analysing_.insert(path);
    writeAnalysingList();
}

void WaveformRepository::endAnalysis(const std::vector<std::string>& paths) {
    std::lock_guard lock(analysisLock_);
    for (const auto& path : paths)
        if (const auto at = analysing_.find(path); at != analysing_.end()) analysing_.erase(at);
    writeAnalysingList();
}

bool WaveformRepository::isAnalysisRefused(const std::string& path) const {
    std::lock_guard lock(analysisLock_);
    return refused_.count(path) != 0;
}

WaveformRepository::AnalysisScope::AnalysisScope(WaveformRepository* repository, std::vector<std::string> paths)
    : repository_(repository), paths_(std::move(paths)) {
    if (repository_) repository_->beginAnalysis(paths_);
}

WaveformRepository::AnalysisScope::~AnalysisScope() {
    if (repository_) repository_->endAnalysis(paths_);
}

std::vector<uint64_t> WaveformRepository::registerSongSources(const std::vector<const TrackInfo*>& infos) {
    // One look-up statement and one commit for a whole import batch instead
    // of one of each per song.
    std::vector<std::string> paths;
    for (const auto* info : infos)
        for (auto& path : info->collectFilePaths())
            if (!path.empty()) paths.push_back(std::move(path));
    if (paths.empty()) return {};
    Zentrix::Transaction transaction(*list_.connection());
    std::set<std::string> seen = list_.selectKnownPaths(paths);
    std::vector<LumivexWaveformListRecord> added;
    for (auto& path : paths) {
        if (!seen.insert(path).second) continue;
        LumivexWaveformListRecord row;
        row.AudioFilePath = std::move(path);
        row.WaveformFileStatus = kRegistered;
        added.push_back(std::move(row));
    }
    list_.insertRecords(added);
    transaction.commit();
    std::vector<uint64_t> ids;
    for (const auto& row : added) ids.push_back(row.Id);
    return ids;
}

std::vector<uint64_t> WaveformRepository::registerSongSources(const TrackInfo& info) {
    return registerSongSources(std::vector<const TrackInfo*>{&info});
}

WaveformRepository::~WaveformRepository() {
    try {
        flushStatusWrites();
    } catch (...) {
        // Rows left behind read as not ready; the next resume regenerates them.
    }
    std::lock_guard lock(analysisLock_);
    if (analysingListFile_ >= 0) ::close(analysingListFile_);
    // A list left with names in it still holds them for the next run.
    if (analysing_.empty()) (void)deleteFile((std::filesystem::path(folder_) / kAnalysingList).string());
}

std::map<std::string, LumivexWaveformListRecord> WaveformRepository::findRows(
    const std::vector<std::string>& paths) const {
    std::map<std::string, LumivexWaveformListRecord> rows;
    if (paths.empty()) return rows;
    {
        // One read transaction for all the look-ups instead of one each.
        Zentrix::Transaction transaction(*list_.connection());
        rows = list_.selectByPaths(paths);
        transaction.commit();
    }
    std::lock_guard lock(heldLock_);
    for (auto& [path, row] : rows)
        if (auto held = heldStatuses_.find(row.Id); held != heldStatuses_.end() && held->second.AudioFilePath == path)
            row.WaveformFileStatus = held->second.WaveformFileStatus;
    return rows;
}

uint64_t WaveformRepository::getWaveformId(const std::string& path) const {
    LumivexWaveformListRecord row;
    return list_.selectByPath(row, path) ? row.Id : 0;
}

bool WaveformRepository::getRecordById(uint64_t id, LumivexWaveformListRecord& record) const {
    if (!list_.selectById(record, id)) return false;
    std::lock_guard lock(heldLock_);
    if (auto held = heldStatuses_.find(id); held != heldStatuses_.end() && held->second.AudioFilePath == record.AudioFilePath)
        record.WaveformFileStatus = held->second.WaveformFileStatus;
    return true;
}

std::string WaveformRepository::getBaseName(uint64_t id) const {
    return (std::filesystem::path(folder_) / std::to_string(id)).string();
}

bool WaveformRepository::collectWaveformFiles(const std::string& path, std::vector<std::string>& files) const {
    const uint64_t id = getWaveformId(path);
    if (id == 0) return false;
    bool any = false;
    for (int channel = 1;; ++channel) {
        const std::string name = getBaseName(id) + ".ch" + std::to_string(channel) + ".waveform";
        std::error_code error;
        if (!std::filesystem::is_regular_file(name, error)) break;
        files.push_back(name);
        any = true;
    }
    return any;
}

// Every overview job changes its row's status twice. Written one commit each,
// those changes made the waveform database's log many times the size of the
// database in a large import (a page or more per commit); held back and
// written together, a batch of them touches a few pages once.
void WaveformRepository::updateRecord(const LumivexWaveformListRecord& record) {
    if (record.Id == 0) {
        list_.store({record});
    } else {
        bool due = false;
        {
            std::lock_guard lock(heldLock_);
            const auto now = std::chrono::steady_clock::now();
            if (heldStatuses_.empty()) heldSince_ = now;
            heldStatuses_[record.Id] = record;
            due = heldStatuses_.size() >= kHeldStatusRows || now - heldSince_ >= std::chrono::milliseconds(kHeldStatusMs);
        }
        if (due) flushStatusWrites();
    }
    if (record.WaveformFileStatus != kReady) return;
    const std::lock_guard telling(notifyLock_);
    std::vector<Listener*> listeners;
    {
        std::lock_guard lock(lock_);
        if (blocked_) {
            pendingReady_.push_back(record.Id);
            return;
        }
        listeners = listeners_;
    }
    for (auto* listener : listeners) listener->waveformReady(record.Id);
}

// One writer at a time, so that a row's older state never lands after a newer one.
void WaveformRepository::flushStatusWrites() {
    std::lock_guard writing(writeLock_);
    std::map<uint64_t, LumivexWaveformListRecord> due;
    {
        std::lock_guard lock(heldLock_);
        due.swap(heldStatuses_);
    }
    if (!due.empty()) writeHeldStatuses(std::move(due));
}

// In one transaction: a status change is an in-place update; a row that is
// gone (or names another file now) is written whole, as a single change was.
void WaveformRepository::writeHeldStatuses(std::map<uint64_t, LumivexWaveformListRecord> rows) {
    try {
        Zentrix::Transaction transaction(*list_.connection());
        for (const auto& [id, row] : rows)
            if (!list_.updateStatus(row)) list_.store({row});
        transaction.commit();
    } catch (...) {
        // Not written: keep them (newer changes of the same rows win) for the next try.
        std::lock_guard lock(heldLock_);
        if (heldStatuses_.empty()) heldSince_ = std::chrono::steady_clock::now();
        heldStatuses_.merge(rows);
        throw;
    }
}

std::vector<uint64_t> WaveformRepository::selectPendingRowIds() {
    flushStatusWrites();
    std::vector<uint64_t> ids;
    list_.selectPendingRowIds(ids);
    return ids;
}

void WaveformRepository::addListener(Listener* listener) {
    std::lock_guard lock(lock_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void WaveformRepository::removeListener(Listener* listener) {
    // A listener that goes after this returns is never called again: a
    // notification under way on another thread ends first.
    const std::lock_guard telling(notifyLock_);
    std::lock_guard lock(lock_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

WaveformRepository::ScopedNotificationBlocker::ScopedNotificationBlocker(WaveformRepository& repository)
    : repository_(repository) {
    repository_.blockNotifications();
}

void WaveformRepository::blockNotifications() {
    std::lock_guard lock(lock_);
    blocked_ = true;
}

WaveformRepository::ScopedNotificationBlocker::~ScopedNotificationBlocker() { repository_.flushNotifications(); }

void WaveformRepository::flushNotifications() {
    const std::lock_guard telling(notifyLock_);
    std::vector<uint64_t> ready;
    std::vector<Listener*> listeners;
    {
        std::lock_guard lock(lock_);
        ready.swap(pendingReady_);
        listeners = listeners_;
        blocked_ = false;
    }
    for (uint64_t id : ready)
        for (auto* listener : listeners) listener->waveformReady(id);
}

// ---------------------------------------------------------------- generator

WaveformGeneratorBase::WaveformGeneratorBase(std::string baseName, CAudioFileReadBase& reader, int32_t samplesPerPoint)
    : baseName_(std::move(baseName)), reader_(reader), samplesPerPoint_(samplesPerPoint) {}

uint32_t WaveformGeneratorBase::overviewChannels() const {
    const uint32_t channels = reader_.GetChannels();
    return channels < 3 ? channels : 2;
}

WaveformGeneratorPcm::WaveformGeneratorPcm(std::string baseName, CAudioFileReadBase& reader)
    : WaveformGeneratorBase(std::move(baseName), reader, kSamplesPerPoint) {}

WaveformGeneratorDsd::WaveformGeneratorDsd(std::string baseName, CAudioFileReadBase& reader)
    : WaveformGeneratorBase(std::move(baseName), reader, kSamplesPerPoint) {}

int8_t WaveformGeneratorBase::levelByte(float level) {
    const float scaled = std::trunc(level * 128.0f);
    return static_cast<int8_t>(std::clamp(scaled, -128.0f, 127.0f));
}

bool WaveformGeneratorPcm::run() {
    constexpr uint32_t kBlockFrames = 4096;
    const uint32_t readerChannels = reader_.GetChannels();
    const uint32_t channels = overviewChannels();
    if (channels == 0) return false;
    std::vector<std::vector<float>> buffers(std::max<uint32_t>(readerChannels, 1), std::vector<float>(kBlockFrames));
    std::vector<float*> pointers;
    for (auto& buffer : buffers) pointers.push_back(buffer.data());
    std::vector<std::vector<int8_t>> points(channels);
    std::vector<float> low(channels, 0.0f), high(channels, 0.0f);
    int32_t inPoint = 0;
    const double total = std::max<double>(1.0, static_cast<double>(reader_.GetLength()));
    double done = 0;
    reader_.SetPosition(0);
    while (!cancelled_.load()) {
        const uint32_t got = reader_.ReadFloat(pointers.data(), kBlockFrames, 0);
        if (got == 0) break;
        for (uint32_t i = 0; i < got; ++i) {
            for (uint32_t c = 0; c < channels; ++c) {
                low[c] = std::min(low[c], buffers[c][i]);
                high[c] = std::max(high[c], buffers[c][i]);
            }
            if (++inPoint == samplesPerPoint_) {
                for (uint32_t c = 0; c < channels; ++c) {
                    points[c].push_back(levelByte(low[c]));
                    points[c].push_back(levelByte(high[c]));
                    low[c] = high[c] = 0.0f;
                }
                inPoint = 0;
            }
        }
        done += got;
        progress_.store(static_cast<float>(std::min(1.0, done / total)));
    }
    return !cancelled_.load() && writeFiles(points);
}

bool WaveformGeneratorDsd::run() {
    constexpr uint32_t kBlockBits = 32768;
    const uint32_t readerChannels = reader_.GetChannels();
    const uint32_t channels = overviewChannels();
    if (channels == 0) return false;
    std::vector<std::vector<uint8_t>> buffers(readerChannels, std::vector<uint8_t>(kBlockBits / 8));
    std::vector<uint8_t*> pointers;
    for (auto& buffer : buffers) pointers.push_back(buffer.data());
    std::vector<CDsdToWaveformPeakValue> converters(channels);
    std::vector<std::vector<int8_t>> points(channels);
    uint32_t inPoint = 0;  // bits of the current point fed so far
    const double total = std::max<double>(1.0, static_cast<double>(reader_.GetLength()));
    double done = 0;
    reader_.SetPosition(0);
    while (!cancelled_.load()) {
        const uint32_t got = reader_.ReadDsd(pointers.data(), kBlockBits, 0);
        if (got == 0) break;
        uint32_t at = 0;
        while (at < got) {
            const uint32_t piece = std::min(got - at, static_cast<uint32_t>(samplesPerPoint_) - inPoint);
            for (uint32_t c = 0; c < channels; ++c)
                converters[c].Process(buffers[c].data() + at / 8, static_cast<int32_t>(piece));
            at += piece;
            inPoint += piece;
            if (inPoint == static_cast<uint32_t>(samplesPerPoint_)) {
                for (uint32_t c = 0; c < channels; ++c) {
                    float largest = 0, smallest = 0;
                    converters[c].GetMinMax(largest, smallest);
                    points[c].push_back(levelByte(std::min(smallest, 0.0f)));
                    points[c].push_back(levelByte(std::max(largest, 0.0f)));
                }
                inPoint = 0;
            }
        }
        done += got;
        progress_.store(static_cast<float>(std::min(1.0, done / total)));
    }
    return !cancelled_.load() && writeFiles(points);
}

bool WaveformGeneratorBase::writeFiles(const std::vector<std::vector<int8_t>>& points) {
    for (size_t c = 0; c < points.size(); ++c) {
        const std::filesystem::path path = baseName_ + ".ch" + std::to_string(c + 1) + ".waveform";
        (void)deleteFile(path.string());
        platform::files::makePrivateFolder(path.parent_path().string());
        const auto count = static_cast<uint64_t>(points[c].size() / 2);
        const uint64_t samples = count * static_cast<uint64_t>(samplesPerPoint_);
        std::vector<char> header;
        header.insert(header.end(), {'j', 'a', 't', 'm'});
        putLittle(header, static_cast<uint32_t>(samplesPerPoint_), 4);
        putLittle(header, samples, 8);
        putLittle(header, samples, 8);
        putLittle(header, count, 4);
        putLittle(header, 1, 4);
        putLittle(header, reader_.GetSampleRate(), 4);
        header.resize(52, 0);
        // Private to the user whatever the umask, as the library is.
        const int fd = platform::files::openPrivateFile(path.string(), O_TRUNC | O_NOFOLLOW);
        bool written = fd >= 0 && writeWhole(fd, header.data(), header.size()) &&
                       writeWhole(fd, reinterpret_cast<const char*>(points[c].data()), count * 2);
        written = fd >= 0 && ::close(fd) == 0 && written;  // the last bytes reach the file here: a failure shows now
        if (!written) {
            (void)deleteFile(path.string());  // no truncated overview is left to be read
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- jobs

WaveformGenerateJob::WaveformGenerateJob(WaveformRepository& repository, uint64_t rowId)
    : ThreadPoolJobWithProgress("Waveform:" + juce::String(static_cast<juce::int64>(rowId))),
      repository_(repository),
      rowId_(rowId) {}

double WaveformGenerateJob::getDone() const {
    std::lock_guard lock(generatorLock_);
    return generator_ ? generator_->getProgress() * getTotal() : 0.0;
}

juce::ThreadPoolJob::JobStatus WaveformGenerateJob::run() {
    LumivexWaveformListRecord row;
    if (!repository_.getRecordById(rowId_, row) || row.WaveformFileStatus == WaveformRepository::kReady)
        return jobHasFinished;
    if (repository_.isAnalysisRefused(row.AudioFilePath)) return jobHasFinished;
    row.WaveformFileStatus = WaveformRepository::kGenerating;
    repository_.updateRecord(row);
    const WaveformRepository::AnalysisScope analysing(&repository_, {row.AudioFilePath});
    waitWhilePlayerBusy();
    std::unique_ptr<CAudioFileReadBase> reader(CreateExtendedAudioFileReadObject(row.AudioFilePath.c_str(), 0));
    waitWhilePlayerBusy();
    if (!reader) return jobHasFinished;  // the row stays at "being generated" and is tried again on resume
    setProgressText(localisedText("Songlist_AnalyzeAudioData"),
                    std::filesystem::path(row.AudioFilePath).filename().string());
    // One-bit samples are DSD.
    std::unique_ptr<WaveformGeneratorBase> generator;
    if (reader->GetBitsPerSample() == 1)
        generator = std::make_unique<WaveformGeneratorDsd>(repository_.getBaseName(rowId_), *reader);
    else
        generator = std::make_unique<WaveformGeneratorPcm>(repository_.getBaseName(rowId_), *reader);
    {
        std::lock_guard lock(generatorLock_);
        if (cancelled_) return jobHasFinished;
        generator_ = generator.get();
    }
    const bool written = generator->run();
    {
        std::lock_guard lock(generatorLock_);
        generator_ = nullptr;
        if (cancelled_ || !written) return jobHasFinished;
    }
    row.WaveformFileStatus = WaveformRepository::kReady;
    repository_.updateRecord(row);
    return jobHasFinished;
}

void WaveformGenerateJob::cancel() {
    std::lock_guard lock(generatorLock_);
    cancelled_ = true;
    if (generator_) generator_->cancel();
}

ResumeJob::ResumeJob(ImportManager& manager) : ThreadPoolJobWithProgress("Resume"), manager_(manager) {}

juce::ThreadPoolJob::JobStatus ResumeJob::run() {
    for (uint64_t id : manager_.waveforms().selectPendingRowIds()) {
        if (shouldExit()) return jobHasFinished;
        manager_.queueWaveformJob(id);
    }
    // Songs still without ReplayGain values: one job per album, one per song
    // without an album.
    std::vector<LumivexPlaylistRecord> missing;
    if (LumivexPlaylist* songs = manager_.library().getLibraryGroupPlaylist(0)) songs->selectMissingReplayGain(missing);
    std::map<std::string, std::vector<uint64_t>> albums;
    for (const auto& row : missing) {
        if (shouldExit()) return jobHasFinished;
        if (row.Album.empty())
            manager_.queueReplayGainForSongId(row.SongID);
        else
            albums[row.getAlbumKey()].push_back(row.SongID);
    }
    for (auto& [key, songIds] : albums) {
        if (shouldExit()) return jobHasFinished;
        manager_.queueReplayGainJobForSongIds(std::move(songIds), true);
    }
    return jobHasFinished;
}

}  // namespace Lumivex
