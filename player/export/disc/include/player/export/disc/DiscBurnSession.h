#pragma once
// The disc burn and disc erase sessions of the export manager.
//
// A burn checks the drive, the songs, the temporary folder and the sizes,
// makes an image folder, then on its own thread waits for a suitable blank
// disc, has the songs converted into the burner's temporary files, writes
// the disc and offers further copies (or a retry after a failed write);
// every wait ends on a cancel. An erase blanks a rewritable disc, reporting
// progress on a 100 ms timer of the message thread.
#include <player/export/OutputExportSessionBase.h>
#include <player/export/disc/AudioDiscBurn.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LumivexPlaylist;

namespace Lumivex {

struct DiscBurnOptions {
    int format = 0;       // 0 audio CD, 1 DSD disc
    int drive = 0;        // index into the burner's drive list
    uint32_t writeSpeedKbps = 0;  // 0: the maximum
    std::u16string albumTitle, albumArtist;
    float gapSeconds = 0.0f;      // between the songs of an audio CD
    bool usePregap = false;
    int eraseMode = 0;            // 0 quick, 1 full
    std::string temporaryFolder;
    int dsdSampleRate = 2822400;  // of a DSD disc
    int normalizeMode = 0;        // 0 off, 1 each song, 2 one common gain: measured before the burn
    int dsdFilter = 0;            // of the measurement's conversion
};

// A song of a burn as the checks see it.
using DiscSong = ExportSong;

class DiscSongSource {
public:
    virtual ~DiscSongSource() = default;
    // The songs to burn, in disc order.
    virtual std::vector<DiscSong> collect() = 0;
    // The table their rows are read from (null: none to measure).
    virtual LumivexPlaylist* table() { return nullptr; }
    // The gains a normalised burn measured become the songs' Gain as one
    // undoable step; true when it was made.
    virtual bool applyNormalizedGains(LumivexPlaylist* /*table*/, const std::vector<uint64_t>& /*rowIds*/,
                                      const std::vector<float>& /*gainsDb*/) {
        return false;
    }
};

// The songs of an export source (current song or playlist) from the library.
class LibraryDiscSongSource final : public DiscSongSource {
public:
    LibraryDiscSongSource(ExportSongSource& songs, int source) : songs_(songs), source_(source) {}
    // The export source of the next burn.
    void setSource(int source) { source_ = source; }
    std::vector<DiscSong> collect() override;
    // The table of the last collect.
    LumivexPlaylist* table() override { return table_; }
    bool applyNormalizedGains(LumivexPlaylist* table, const std::vector<uint64_t>& rowIds,
                              const std::vector<float>& gainsDb) override {
        return songs_.applyNormalizedGains(table, rowIds, gainsDb);
    }

private:
    ExportSongSource& songs_;
    int source_;
    LumivexPlaylist* table_ = nullptr;
};

// Converts the songs into the burner (its BeginTrack, metadata and samples),
// on threads of its own.
class DiscTempFileMaker {
public:
    virtual ~DiscTempFileMaker() = default;
    virtual bool start(const std::vector<uint64_t>& songIds, CAudioDiscBurnBase& burner, int sampleRate,
                       float gapSeconds, bool usePregap) = 0;
    virtual bool isFinished() const = 0;
    virtual double getOverallProgress() const = 0;  // 0..100
    virtual std::vector<uint64_t> getFailedSongs() const = 0;
    // Of the failed songs, those whose sources could not be opened.
    virtual std::vector<uint64_t> getMissingSources() const { return {}; }
    virtual void cancel() = 0;
    // For the next start: the gains (dB, one per song) that replace the
    // songs' own; empty: their own.
    virtual void setNormalizedGains(std::vector<float>) {}
    // After a run: samples held at full scale in the disc's integer tracks.
    virtual uint64_t getClippedSamples() const { return 0; }
    // After a run: the songs whose sources turned out damaged.
    virtual std::vector<uint64_t> getDamagedSongs() const { return {}; }
};

class DiscBurnSession final : public OutputExportSessionBase {
public:
    DiscBurnSession(CAudioDiscBurnProxy& burners, DiscSongSource& songs, DiscTempFileMaker& maker,
                    DiscBurnOptions options);
    ~DiscBurnSession() override;

    // The free bytes of the volume holding a folder; the file system's by default.
    void setFreeSpaceQuery(std::function<int64_t(const std::string&)> query) { freeSpace_ = std::move(query); }
    // The pause between two looks at the drive (200 ms).
    void setPollInterval(int milliseconds) { pollMs_ = milliseconds; }

    const char* getTitleKey() const override { return kDiscBurnTitle; }
    bool runChecks() override;
    bool start() override;
    int getOutputSampleRate() const override { return options_.format == 0 ? 44100 : options_.dsdSampleRate; }
    double getProgressPercent() const override { return progress_.load(); }
    bool isConverting() const override { return converting_.load(); }

    // The last write: started and reported good by the burner.
    bool succeeded() const override;
    // Why it failed, when the burner said; else empty (show "DiscBurn_Failed").
    std::string getFailureText() const override;
    static constexpr const char* kFailedKey = "DiscBurn_Failed";

    const std::string& getImageFolder() const { return imageFolder_; }
    int64_t getRequiredDiscSpace() const { return requiredBytes_; }
    bool needsDiscReplacement() const { return needReplaceDisc_; }
    // The last disc state found and its argument texts (null: the disc suits).
    const char* getDiscStateKey() const { return discKey_; }

private:
    std::vector<ExportSong> findSongs(LumivexPlaylist*& table) override;
    bool keepNormalizedGains(LumivexPlaylist* table, const ExportSongIds& songs,
                             const std::vector<float>& gainsDb) override;
    void onCancel() override;
    void run();
    bool checkDisc();
    bool waitForDisc();
    bool createTempFiles();
    bool measureGains();
    bool burnOnce();
    bool checkSizes();
    bool createImageFolder();

    CAudioDiscBurnProxy& burners_;
    DiscSongSource& songs_;
    DiscTempFileMaker& maker_;
    DiscBurnOptions options_;
    CAudioDiscBurnBase* burner_ = nullptr;
    DiscDriveRecord driveRecord_;
    std::function<int64_t(const std::string&)> freeSpace_;
    int pollMs_ = 200;
    std::string imageFolder_;
    int64_t requiredBytes_ = 0;
    bool needReplaceDisc_ = false;
    std::atomic<bool> abortBurn_{false}, converting_{false};
    std::atomic<double> progress_{0.0};
    const char* discKey_ = nullptr;
    ExportArguments discArguments_;
    std::atomic<bool> burnRefused_{false};
    // Once the run has ended the burner is no longer this session's: the
    // owner replaces it when the next burn chooses the other disc type,
    // while this session is still kept (and later deleted) as the last one.
    // Its outcome is kept here instead.
    std::atomic<bool> ended_{false};
    bool endedSucceeded_ = false;
    std::string endedFailureText_;
    std::thread thread_;
};

class DiscEraseSession final : public ExportSession, private juce::Timer {
public:
    DiscEraseSession(CAudioDiscBurnBase& burner, DiscBurnOptions options);
    ~DiscEraseSession() override;

    const char* getTitleKey() const override { return kDiscEraseTitle; }
    bool runChecks() override;
    bool start() override;
    void cancel() override {}  // an erase cannot be stopped
    double getProgressPercent() const override { return progress_; }
    // The erase ran and the burner reported it good.
    bool succeeded() const override;
    std::string getFailureText() const override;
    static constexpr const char* kFailedKey = "DiscErase_Failed";

    // Null when the disc can be erased; else "DiscBurn_DiscNotFound" or "DiscErase_NotErasableDisc".
    static const char* checkDisc(CAudioDiscBurnBase& burner);

private:
    void timerCallback() override;

    CAudioDiscBurnBase& burner_;
    DiscBurnOptions options_;
    bool eraseStarted_ = false;
    double progress_ = 0.0;
};

}  // namespace Lumivex
