#pragma once
// The base of every long export operation of the main application (file
// export, normalisation): the listener interface through which a session
// reports, the session base with its notifications, and the time texts the
// export and song-information parameters share.
//
// A session notifies from its own threads. Notifications of one session are
// serialised by the session, so its listeners see one event at a time.
#include <shared/support/CZRTListenerOwner.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class LumivexPlaylist;

namespace Lumivex {

class ExportSession;
using ExportSongIds = std::vector<uint64_t>;
using ExportArguments = std::vector<std::string>;

class ExportSessionListener {
public:
    virtual ~ExportSessionListener() = default;
    virtual void sessionStarting(ExportSession&) {}
    virtual void sessionStarted(ExportSession&) {}
    virtual void sessionFinished(ExportSession&, bool /*aborted*/) {}
    // key: a key of the localised string table; songs: the songs the message is about.
    virtual void errorReported(ExportSession&, const char* /*key*/, const ExportSongIds&, const ExportArguments&) {}
    // True: go on.
    virtual bool confirmationRequested(ExportSession&, const char* /*key*/, const ExportSongIds&,
                                       const ExportArguments&) {
        return true;
    }
    // percent 0 to 100; key null leaves the message as it was.
    virtual void progressReported(ExportSession&, double /*percent*/, const char* /*key*/, const ExportArguments&) {}
    // A disc burn asks whether to write one more disc (after a failed write: a retry).
    virtual bool anotherDiscRequested(ExportSession&) { return false; }
};

class ExportSession {
public:
    // The title keys, which also name the kind of session.
    static constexpr const char* kExportTitle = "Export_Title";
    static constexpr const char* kNormalizeTitle = "Export_Normalize";
    static constexpr const char* kDiscBurnTitle = "DiscBurn_Title";
    static constexpr const char* kDiscEraseTitle = "DiscErase_Title";

    ExportSession() = default;
    virtual ~ExportSession() = default;
    ExportSession(const ExportSession&) = delete;
    ExportSession& operator=(const ExportSession&) = delete;

    virtual const char* getTitleKey() const = 0;
    // Starts the work on the session's own thread; false when it cannot.
    virtual bool start() = 0;
    virtual void cancel() = 0;
    virtual void pause() {}
    virtual void resume() {}
    virtual bool hasNormalizeMode() const { return false; }
    // After the run: gains were measured for the songs that the user may
    // keep (applyNormalizedGains) or leave (restoreSavedGains).
    virtual bool hasNormalizedGains() const { return false; }
    virtual void applyNormalizedGains() {}
    virtual void restoreSavedGains() {}
    virtual ExportSongIds getSongIds() const { return {}; }
    virtual int getOutputSampleRate() const { return 0; }
    virtual bool isPaused() const { return false; }
    virtual void getCurrentTime(int& /*hours*/, int& /*minutes*/, float& /*seconds*/) const {}
    virtual double getProgressPercent() const { return 0.0; }
    virtual void getPeakLevels(float* /*levels2*/, int& /*overload*/) const {}
    virtual bool isConverting() const { return false; }
    // Every error and question goes to the listeners before this returns false.
    virtual bool runChecks() = 0;
    // After the run: the work was done as asked (a session that can fail says so).
    virtual bool succeeded() const { return true; }
    // After a failed run: why, when the device said; else empty.
    virtual std::string getFailureText() const { return {}; }

    // Started and not yet finished: the running state of the export
    // subsystem, which only the session itself (and the manager that relays
    // its end to the program) changes.
    bool isRunning() const { return running_.load(); }
    // Running, with its work over: it only tells its outcome (its last
    // errors, its end, a burn's "another disc?") and may wait for the user
    // to read it. Nothing is in progress that a quit would lose.
    bool isWorkDone() const { return workDone_.load(); }
    bool checksPassed = false;

    void addListener(ExportSessionListener* listener);
    void removeListener(ExportSessionListener* listener);

protected:
    // start() sets it before the work begins; notifyFinished clears it after
    // every listener has been told.
    void setRunning() {
        workDone_.store(false);
        running_.store(true);
    }
    void setWorkDone(bool done) { workDone_.store(done); }
    void notifyStarting();
    void notifyStarted();
    void notifyFinished(bool aborted);
    void notifyError(const char* key, const ExportSongIds& songs = {}, const ExportArguments& arguments = {});
    void notifyProgress(double percent, const char* key, const ExportArguments& arguments = {});
    // The AND of every listener's answer (true without listeners).
    bool askConfirmation(const char* key, const ExportSongIds& songs = {}, const ExportArguments& arguments = {});
    // The OR of every listener's answer (false without listeners).
    bool askAnotherDisc();

private:
    friend class ExportManager;
    template <class Fn>
    void callListeners(Fn&& fn);

    std::recursive_mutex listenerLock_;
    CZRTListenerOwner<ExportSessionListener> listeners_;
    std::atomic<bool> running_{false};
    std::atomic<bool> workDone_{false};
};

// Runs fn on the message thread and waits for it (at once when called there):
// how a session thread hands an event to the listeners of the program.
void runOnMessageThread(const std::function<void()>& fn);

}  // namespace Lumivex
