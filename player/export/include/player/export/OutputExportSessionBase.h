#pragma once
// What the sessions that write songs out (file export, disc burn) share:
// where the songs come from and how the checks collect them, the optional
// normalisation pass before the songs are written, the gains it measured
// (offered to the user afterwards, never written into the library by the
// session itself), cancel and pause, and the progress line of a song.
#include <player/export/ConverterThread.h>
#include <player/export/ExportSession.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LumivexPlaylist;

namespace Lumivex {

class NormalizeGainDetectThread;
class PlaylistManager;

// Where the songs of an export come from, what the player does meanwhile,
// and where measured gains go when the user keeps them.
class ExportSongSource {
public:
    virtual ~ExportSongSource() = default;
    // Source 0: the current song; 1: every song of the current playlist in
    // its order. The table the rows are read from (null when there is none).
    virtual LumivexPlaylist* collect(int source, std::vector<uint64_t>& rowIds) = 0;
    // The lock of the library the songs are read from (recursive). Whoever
    // keeps a lock of its own while it reads songs takes this one first, so
    // that a thread already holding the library (its listeners run under it)
    // never waits on that other lock in the opposite order.
    virtual void lockLibrary() {}
    virtual void unlockLibrary() {}
    // Playback stops before songs are measured.
    virtual void stopPlayback() {}
    // The gains become the songs' Gain as one undoable step; true when it was made.
    virtual bool applyNormalizedGains(LumivexPlaylist* /*table*/, const std::vector<uint64_t>& /*rowIds*/,
                                      const std::vector<float>& /*gainsDb*/) {
        return false;
    }
};

// The songs of the library's current playlist and its host's current song.
class PlaylistManagerSongSource : public ExportSongSource {
public:
    using GainApplier = std::function<bool(LumivexPlaylist*, const std::vector<uint64_t>&, const std::vector<float>&)>;
    explicit PlaylistManagerSongSource(PlaylistManager& library) : library_(library) {}
    LumivexPlaylist* collect(int source, std::vector<uint64_t>& rowIds) override;
    void lockLibrary() override;
    void unlockLibrary() override;
    bool applyNormalizedGains(LumivexPlaylist* table, const std::vector<uint64_t>& rowIds,
                              const std::vector<float>& gainsDb) override {
        return gainApplier && gainApplier(table, rowIds, gainsDb);
    }
    // The undoable edit that keeps gains (the program's command manager).
    GainApplier gainApplier;

private:
    PlaylistManager& library_;
};

// A song of an export as the checks see it.
struct ExportSong {
    uint64_t id = 0;
    bool sourceExists = true;  // its sources can be opened
    int totalSeconds = 0;
    std::vector<std::string> sourcePaths;
    std::string picturePath;
    int64_t pictureBytes = 0;
};

// The songs of an export source read from the library, in order (ids
// without a row are left out); returns the table they come from.
LumivexPlaylist* readExportSongs(ExportSongSource& songs, int source, std::vector<ExportSong>& out);

class OutputExportSessionBase : public ExportSession, protected CLXConverterThread::Listener {
public:
    ~OutputExportSessionBase() override;

    // Stops every pass (the subclass's own part in onCancel). Any thread.
    void cancel() final;
    void pause() override;
    void resume() override;
    bool isPaused() const override;
    bool hasNormalizeMode() const override { return normalizeMode_ != 0; }
    // After a run that wrote everything: one measured gain for every song.
    bool hasNormalizedGains() const override;
    // The measured gains become the songs' gains as one undoable step.
    void applyNormalizedGains() override;
    // The songs keep the gains they had: the session never wrote them, so
    // only the offer goes.
    void restoreSavedGains() override;
    ExportSongIds getSongIds() const override;
    void getCurrentTime(int& hours, int& minutes, float& seconds) const override;
    double getProgressPercent() const override;
    void getPeakLevels(float* levels2, int& overload) const override;
    bool isConverting() const override;

    // The gains the normalisation pass measured (one per song; empty
    // without one).
    std::vector<float> getNormalizedGains() const;

protected:
    OutputExportSessionBase(int normalizeMode, int dsdFilter);

    // The songs to write, in order, and the table they come from.
    virtual std::vector<ExportSong> findSongs(LumivexPlaylist*& table) = 0;
    // Hands kept gains to the program (the songs' source).
    virtual bool keepNormalizedGains(LumivexPlaylist* table, const ExportSongIds& songs,
                                     const std::vector<float>& gainsDb) = 0;
    virtual void stopPlayback() {}
    // The subclass's own step of cancel.
    virtual void onCancel() {}

    // The checks' song step: songs whose sources are gone are asked about
    // (missingKey) or, when no song is left, reported (noSongKey; emptyKey
    // when there was no song at all). The songs kept are the song ids.
    bool collectSongs(const char* noSongKey, const char* missingKey, const char* emptyKey,
                      std::vector<ExportSong>* kept = nullptr);
    // The normalisation pass at the output rate, on the session's thread;
    // false when cancelled.
    bool normalizeBeforeExport(int sampleRate);
    // Waits up to the time or until a cancel wakes it; false once cancelled.
    bool waitFor(int milliseconds);
    // The converter thread begins a song: "Export_ConvertSong" with its
    // line (and its normalised gain).
    void songStarted(int index, const std::string& title) override;
    // The song's line under a progress message: its title and place.
    std::string songLine(const std::string& title, size_t index) const;
    // Sets the converter thread that writes the songs, under the converter lock.
    void setConverter(std::unique_ptr<CLXConverterThread> converter);
    CLXConverterThread* converter() const;

    LumivexPlaylist* table_ = nullptr;
    ExportSongIds songIds_;
    std::atomic<bool> cancelled_{false}, paused_{false};
    mutable std::mutex lock_;  // the converter and normalisation threads, the gains

private:
    const int normalizeMode_;  // 0 off, 1 each song, 2 one common gain
    const int dsdFilter_;
    std::unique_ptr<NormalizeGainDetectThread> normalizer_;
    std::unique_ptr<CLXConverterThread> converter_;
    std::vector<float> normalizedGains_;
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool woken_ = false;
};

}  // namespace Lumivex
