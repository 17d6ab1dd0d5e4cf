#pragma once
// Waveform overviews: for every audio file a song uses, one small file per
// channel (two at most) holding a signed-byte minimum and maximum for every
// 220 PCM samples or 14112 DSD samples, in JUCE's thumbnail layout. The list
// of files and their state is the table "AllWaveforms" of LumivexWaveform.db
// in the folder "waveform" of the library's data folder.
#include <set>
#include <player/library/jobs/ThreadPoolJobWithProgress.h>

#include <player/library/LibraryTables.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CAudioFileReadBase;

namespace Lumivex {

class ImportManager;
class TrackInfo;

class WaveformRepository {
public:
    enum Status : int32_t { kRegistered = 0, kGenerating = 1, kReady = 2 };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void waveformReady(uint64_t id) = 0;
    };
    // While one is alive, ready overviews are reported when it ends, in order.
    class ScopedNotificationBlocker {
    public:
        explicit ScopedNotificationBlocker(WaveformRepository& repository);
        ~ScopedNotificationBlocker();

    private:
        WaveformRepository& repository_;
    };

    // The repository of the application's data folder.
    static WaveformRepository& getInstance();
    explicit WaveformRepository(const std::string& dataFolder);
    // Writes the status changes still held back.
    ~WaveformRepository();

    // Rows for the song's files that have none yet; returns the new rows' Ids.
    std::vector<uint64_t> registerSongSources(const TrackInfo& info);
    // The same for many songs in one transaction; the Ids in song order.
    std::vector<uint64_t> registerSongSources(const std::vector<const TrackInfo*>& infos);
    // The rows of the paths that have one, by path, as this repository sees
    // them (status changes held back applied); one look-up for all.
    std::map<std::string, LumivexWaveformListRecord> findRows(const std::vector<std::string>& paths) const;
    uint64_t getWaveformId(const std::string& path) const;
    bool getRecordById(uint64_t id, LumivexWaveformListRecord& record) const;
    std::string getBaseName(uint64_t id) const;
    bool collectWaveformFiles(const std::string& path, std::vector<std::string>& files) const;
    // A status change of an existing row is held back and written with
    // others in one commit (at most kHeldStatusRows rows or kHeldStatusMs
    // old, and at every flushStatusWrites); reads through this repository see
    // it at once. A crash may lose held statuses only: such a row reads as
    // not ready again, and the resume job writes its overview once more.
    void updateRecord(const LumivexWaveformListRecord& record);
    void flushStatusWrites();
    std::vector<uint64_t> selectPendingRowIds();

    static constexpr size_t kHeldStatusRows = 1000;
    static constexpr int kHeldStatusMs = 2000;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    // Ready overviews are held back from the listeners until
    // flushNotifications tells them all, in order (ScopedNotificationBlocker
    // pairs the two).
    void blockNotifications();
    void flushNotifications();

    // Files under analysis are listed in the folder until their analysis
    // ends; what a run leaves listed crashed it (or was under way when it was
    // killed), and is never analysed again: a file that crashes the decoder
    // would otherwise crash every later start.
    void beginAnalysis(const std::vector<std::string>& paths);
    void endAnalysis(const std::vector<std::string>& paths);
    bool isAnalysisRefused(const std::string& path) const;
    // Ends the analysis of paths when it goes.
    class AnalysisScope {
    public:
        AnalysisScope(WaveformRepository* repository, std::vector<std::string> paths);
        ~AnalysisScope();
        AnalysisScope(const AnalysisScope&) = delete;
        AnalysisScope& operator=(const AnalysisScope&) = delete;

    private:
        WaveformRepository* repository_;
        std::vector<std::string> paths_;
    };

private:
    void writeAnalysingList();  // under analysisLock_
    mutable std::mutex analysisLock_;
    int analysingListFile_ = -1;
    std::multiset<std::string> analysing_;
    std::set<std::string> refused_;
    void writeHeldStatuses(std::map<uint64_t, LumivexWaveformListRecord> rows);

    std::string folder_;
    LumivexWaveformList list_;
    // Status changes not written yet, by row Id, and when the oldest was made.
    std::mutex writeLock_;  // taken before heldLock_
    mutable std::mutex heldLock_;
    std::map<uint64_t, LumivexWaveformListRecord> heldStatuses_;
    std::chrono::steady_clock::time_point heldSince_;
    mutable std::mutex lock_;
    // Held while listeners are called (taken before lock_); a listener may
    // remove itself from its own call.
    std::recursive_mutex notifyLock_;
    std::vector<Listener*> listeners_;
    bool blocked_ = false;
    std::vector<uint64_t> pendingReady_;
};

// Writes the overview files of one open audio file (not owned): one file
// per channel (the first two), a minimum and maximum byte per point.
class WaveformGeneratorBase {
public:
    virtual ~WaveformGeneratorBase() = default;
    // False when cancelled or a file could not be written.
    virtual bool run() = 0;
    // From any thread: run ends at its next block.
    virtual void cancel() { cancelled_.store(true); }
    float getProgress() const { return progress_.load(); }
    int32_t getSamplesPerPoint() const { return samplesPerPoint_; }

    // A level of -1 .. 1 as the signed byte stored: x 128 truncated toward
    // zero, and +1 (or more) kept at 127 instead of wrapping to -128.
    static int8_t levelByte(float level);

protected:
    WaveformGeneratorBase(std::string baseName, CAudioFileReadBase& reader, int32_t samplesPerPoint);
    // The channels given an overview: the reader's, two at most.
    uint32_t overviewChannels() const;
    bool writeFiles(const std::vector<std::vector<int8_t>>& points);

    std::string baseName_;
    CAudioFileReadBase& reader_;
    const int32_t samplesPerPoint_;
    std::atomic<float> progress_{0.0f};
    std::atomic<bool> cancelled_{false};
};

// A point per 220 float samples.
class WaveformGeneratorPcm final : public WaveformGeneratorBase {
public:
    static constexpr int32_t kSamplesPerPoint = 220;
    WaveformGeneratorPcm(std::string baseName, CAudioFileReadBase& reader);
    bool run() override;
};

// A point per 14112 one-bit samples, its levels from a DSD peak converter
// per channel.
class WaveformGeneratorDsd final : public WaveformGeneratorBase {
public:
    static constexpr int32_t kSamplesPerPoint = 14112;
    WaveformGeneratorDsd(std::string baseName, CAudioFileReadBase& reader);
    bool run() override;
};

class WaveformGenerateJob : public ThreadPoolJobWithProgress {
public:
    WaveformGenerateJob(WaveformRepository& repository, uint64_t rowId);
    double getTotal() const override { return 0.5; }
    double getDone() const override;
    JobStatus run() override;
    void cancel() override;

private:
    WaveformRepository& repository_;
    uint64_t rowId_;
    mutable std::mutex generatorLock_;
    WaveformGeneratorBase* generator_ = nullptr;
    bool cancelled_ = false;
};

// Queues the analysis that an interruption left undone: a waveform job for
// every overview not ready yet.
class ResumeJob : public ThreadPoolJobWithProgress {
public:
    explicit ResumeJob(ImportManager& manager);
    double getDone() const override { return 1.0; }
    JobStatus run() override;

private:
    ImportManager& manager_;
};

}  // namespace Lumivex
