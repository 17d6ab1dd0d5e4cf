#pragma once
// The holder of the export option sets: it owns the sets, publishes each
// change of an item to the named parameters of the windows that show it, and
// runs the jobs the export and disc-burn windows ask for (file export, disc
// burn, disc erase, the warning about an audio CD's gaps) through the export
// manager, storing the sets once a session runs.
//
// The sets are changed by the parameter job thread (the window's listeners)
// and by the message thread (the holder's jobs); the holder's lock keeps them
// to one thread at a time. The sets read the library (the song sources, the
// album texts) and the library's listeners read the sets, so the holder's
// lock takes the library's first: one order on every thread.
#include <player/export/ExportSession.h>
#include <player/parameters/export/ExportParameters.h>
#include <player/parameters/exportsets/ExportSettings.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

namespace Lumivex {

class BurnerDiscDrives;
class ConverterDiscTempFileMaker;
class DiscBurnWindowBackend;
class ExportManager;
class ExportSongSource;
class LibraryDiscSongSource;
struct DiscBurnOptions;
struct FileExportOptions;
class ExportWindowParameter;

class ExportParameterHolder : public ExportSettings,
                              private ExportParameterListener,
                              private ExportSessionListener,
                              private juce::Thread,
                              private juce::MultiTimer {
public:
    // sources: whether source 0 (a current song) and 1 (a playlist with songs)
    // may be chosen. drives: the disc burner's drives; none: those of the
    // manager's burner owner, and without that there is no disc burn set.
    // discShown: whether the song list shows the disc group (source 1 is
    // then the selected disc).
    ExportParameterHolder(ExportManager& manager, ExportSongSource& songs, ExportTextLookup lookup = {},
                          CommonExportParameter::SourceCheck sources = {}, DiscBurnDrives* drives = nullptr,
                          CommonExportParameter::DiscShown discShown = {});
    ~ExportParameterHolder() override;

    // The library's lock, then the sets' own (both recursive).
    class SetsLock {
    public:
        explicit SetsLock(ExportSongSource& songs) : songs_(songs) {}
        void lock();
        void unlock();

    private:
        ExportSongSource& songs_;
        std::recursive_mutex sets_;
    };
    // Every access to the sets holds this lock.
    SetsLock& lock() { return lock_; }
    CommonExportParameter& common() { return common_; }
    FileExportParameter& file() { return file_; }
    RecordingParameter& recording() { return recording_; }
    // Created on first use; null without a disc burner.
    DiscBurnParameter* getDiscBurnParameter();
    // The named parameters that show an item of a set, in publication order
    // (the shared items of the export and disc-burn windows in both).
    std::vector<std::string> getAffectedParameterNames(const ExportParameter& set, int item);
    // The windows other than the export window (recording settings, disc
    // burn, preferences) publish a changed item by its parameter name; true
    // when they did. Each is given every name of the changed item, at once
    // and under lock(). Returns an id for removeRefresher.
    int addRefresher(std::function<bool(std::string_view name)> refresher);
    void removeRefresher(int id);
    // What the song list shows changed (its playlist, its songs, the current
    // song): the song-source items of the windows and the export window's
    // Enable follow at once, while they are open.
    void songSourceChanged();

    // ExportSettings: the sets as the settings windows see them.
    std::optional<ExportItem> item(ExportSet set, int index) const override;
    void setItemText(ExportSet set, int index, const std::string& text) override;
    void selectChoice(ExportSet set, int index, int choice) override;
    std::vector<std::string> temporaryFolders() const override;
    void setTemporaryFolders(std::vector<std::string> folders) override;
    std::vector<std::string> outputFolders() const override;
    void setOutputFolders(std::vector<std::string> folders) override;
    void loadFromRegistry(ExportSet set) override;
    void saveToRegistry(ExportSet set) override;
    ExportSongSource& songs() { return songs_; }
    ExportManager& manager() { return manager_; }
    void setWindow(ExportWindowParameter* window) { window_ = window; }
    // Says on the page why an export, a burn or an erase was not started
    // (the title key of the job, "Export_Title", "DiscBurn_Title" or
    // "DiscErase_Title", and the key of the reason); checks that fail say
    // their own.
    std::function<void(const char* titleKey, const std::string& key)> refused;
    // Asks the user (icon as ExportSessionDialogs::Icon, title, message, OK
    // and cancel texts); true: OK. Without it no other disc is burnt.
    std::function<bool(int icon, const std::string& title, const std::string& message, const std::string& ok,
                       const std::string& cancel)>
        confirm;
    // A typed output folder that does not exist: the program asks whether to
    // create it and calls `answered` with true once it exists, with false when
    // it was not made (the output folder then stays as it was).
    std::function<void(const std::string& folder, std::function<void(bool made)> answered)> missingFolder;
    // While a folder question is open, an Ok waits for its answer: after a
    // "Yes" the export goes into the new folder, after a "No" the Ok is
    // dropped and the window stays open on the folder that stayed. An Ok
    // belongs to the question of the folder typed last before it; questions
    // may overlap (a folder typed while the last answer is still being
    // handled), and each answer decides only its own Oks. Begin gives the
    // question's number for its end.
    int beginFolderQuestion();
    void endFolderQuestion(int question, bool made);

    bool setItemText(ExportParameter& set, int item, const std::string& text);
    // Copies of the file export set's output folders and the common set's
    // temporary folders, most recent first.
    std::vector<std::string> getOutputFolderList() const;
    std::vector<std::string> getTempFolderList() const;

    // Null when the chosen song source can give songs now (its choice is
    // enabled). Otherwise the key of the text that says why nothing is taken
    // from it, for an export or (burn) a disc burn: "…_PlaylistEmpty" when
    // the shown playlist holds no song, else "…_SourceNotAvailable" (no song
    // is current, or the library or no playlist is shown). The choice can
    // have become disabled after it was made (the song list changed), or no
    // choice could be made at all.
    const char* whyNoSongsFromSource(bool burn);

    // 100 ms later on the message thread: unless a session is running (then
    // `refused` says so and the window stays), closes the window and starts
    // the export; with no songs from the chosen source the window closes and
    // `refused` says why, as the export's own checks do. Requests made
    // meanwhile are queued, never dropped. While an alert waits for its
    // answer, or a session has just been answered and not yet shown whether
    // it goes on or ends, they wait.
    void requestFileExport();
    // The export itself (message thread): a session from copies of the sets,
    // checked and started by the manager; the sets are stored once it runs.
    bool startFileExport();
    static FileExportOptions makeOptions(const CommonExportParameter& common, const FileExportParameter& file);

    // The jobs run on the message thread 100 ms after their request, by the
    // timer of their id; requests of one job within that time come to one.
    enum Job : int { kFileExportJob = 0, kDiscBurnJob = 1, kDiscEraseJob = 2, kDiscStatusJob = 3, kGapWarningJob = 4 };
    // The disc-burn window's Burn and Erase: the job waits like an export's
    // Ok for open alerts and answered sessions; a running session refuses it
    // (the window stays); otherwise the window closes and the job starts.
    void requestDiscBurn();
    void requestDiscErase();
    // The warning that the drive may not write the gaps between an audio
    // CD's songs as set; requests while it is pending or shown come to one.
    void requestGapWarning();
    // The disc-burn window is shown, an audio CD chosen on a drive whose gaps
    // may fail and whose warning the user did not hide.
    bool shouldShowGapWarning();
    // Null when the burn started (or its own checks said why not); else the
    // key of why it did not. The sets are stored once the burn runs.
    const char* startDiscBurn();
    // Checks the disc, asks whether and how (quick or full) to erase it and
    // erases it; null or the key of why it did not start.
    const char* eraseDisc();
    // Shows the warning about gaps again only if it still applies; a ticked
    // box hides it for the drive.
    void showGapWarning();
    // The drive polling of the disc-burn window (the "Disc Reload Thread"):
    // every 500 ms it reads the inserted disc through the window's backend
    // and, when its text changed, publishes it to "DiscBurn/IsBlancDisc" on
    // the message thread. The window starts it when shown and stops it when
    // cancelled; every session stops it while it runs, and it starts again
    // after the session while the window is shown. force: a burn or an erase
    // takes the drive (the thread ends after its current disc query either
    // way: it is waited for, never killed).
    void setDiscBurnBackend(DiscBurnWindowBackend* backend);
    void startDiscPolling();
    void stopDiscPolling(bool force);
    // The last disc status text the polling saw.
    std::string getDiscStatusText() const;
    // Drops the pending jobs, stops the polling and stops listening to the
    // manager's sessions; the program calls it as it ends, before the
    // running session is cancelled (the holder outlives it).
    void shutDown();

private:
    void itemChanged(ExportParameter& set, int item) override;
    void timerCallback(int id) override;
    void run() override;
    void sessionStarting(ExportSession& session) override;
    void sessionFinished(ExportSession& session, bool aborted) override;
    // After a burn: burn another disc (it succeeded), or retry (it failed)?
    bool anotherDiscRequested(ExportSession& session) override;
    // once: one disc reading (after a disc session while the window is closed).
    void startPolling(bool once);
    void publishDiscStatus();
    void stopJobs();
    void runFileExports();
    void runDiscJob(int id);
    // Whether an alert waits for its answer, or a session was answered and
    // has not yet shown whether it goes on: jobs wait for that.
    bool waitingForAnswers() const;
    DiscBurnOptions makeDiscBurnOptions(int& source);
    const char* sessionNotStarted() const;
    ExportParameter* setOf(ExportSet set) const;

    ExportManager& manager_;
    ExportSongSource& songs_;
    ExportTextLookup lookup_;
    std::unique_ptr<BurnerDiscDrives> burnerDrives_;
    DiscBurnDrives* drives_;
    mutable SetsLock lock_;
    CommonExportParameter common_;
    FileExportParameter file_;
    RecordingParameter recording_;
    std::unique_ptr<DiscBurnParameter> disc_;
    ExportWindowParameter* window_ = nullptr;
    std::vector<std::pair<int, std::function<bool(std::string_view)>>> refreshers_;
    int nextRefresher_ = 1;
    // Under jobsLock_: the pending Oks, each with the folder question it
    // waits for (0: none), and the questions still open.
    struct PendingExport {
        int question = 0;
        std::function<void()> run;
    };
    std::mutex jobsLock_;
    std::deque<PendingExport> jobs_;
    std::set<int> openQuestions_;
    int lastQuestion_ = 0;
    DiscBurnWindowBackend* discBackend_ = nullptr;
    // The window (parameter job thread) and the sessions and jobs (message
    // thread) start and stop the polling: one at a time.
    std::recursive_mutex pollControlLock_;
    std::atomic<bool> pollFlag_{false};
    std::atomic<bool> pollOnce_{false};
    bool listening_ = true;
    // Written by the polling thread, read by timer 3 on the message thread.
    mutable std::mutex discStatusLock_;
    std::string discStatus_;
    // What a burn reads its songs from and converts them with; they outlive
    // the session only while the holder does (see stopJobs).
    std::unique_ptr<LibraryDiscSongSource> discSongs_;
    std::unique_ptr<ConverterDiscTempFileMaker> discTempFiles_;
    std::atomic<bool> gapWarningDue_{false};
};

}  // namespace Lumivex
