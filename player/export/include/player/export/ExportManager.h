#pragma once
// The one place that starts an export session, keeps it as the current
// session and hands every event of it to the interested parts of the program
// on the message thread. One session runs at a time; a running session is
// never replaced or deleted.
#include <player/export/ExportSession.h>

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>

namespace Lumivex {

class CAudioDiscBurnProxy;

class ExportManager : public ExportSessionListener, private juce::MessageListener {
public:
    // discBurners: the owner of the disc burners that disc burn and erase
    // sessions and the disc-burn settings use; none where nothing is burnt.
    explicit ExportManager(std::shared_ptr<CAudioDiscBurnProxy> discBurners = {});
    // Cancels a running session and waits for its end (at most 30 s when
    // called on the message thread, which then keeps serving its events).
    ~ExportManager() override;

    // Runs the session's checks with the manager listening; false (nothing
    // done) while a session runs. The caller keeps the session.
    bool prepareSession(ExportSession& session);
    // Takes the session and starts it (its checks first unless they passed).
    // While another runs: false, and the caller keeps it. Failing checks or
    // start: false, and the session is deleted.
    bool startSession(std::unique_ptr<ExportSession>& session);
    bool isSessionRunning() const;
    // A session runs and its work is not over yet (see ExportSession::isWorkDone).
    bool isSessionWorking() const;
    // 0 none, 1 file export, 2 disc burn, 3 disc erase, 4 normalise.
    int getRunningSessionKind() const;
    // The current session (a finished one stays current until the next starts).
    ExportSession* getCurrentSession() const;
    // The owner of the disc burners; null when the manager was given none.
    CAudioDiscBurnProxy* getDiscBurnProxy() const { return discBurners_.get(); }
    // Whether a session waits for the user's answer to one of its errors or
    // questions, or was answered and has not yet shown whether it goes on
    // (its next progress) or ends (its end has been told): a request to start
    // another session made meanwhile waits for that, instead of being refused
    // for a session that is about to end. Message thread.
    bool isWaitingForUser() const { return answersAwaited_ > 0 || answeredUntilNextEvent_; }

    void addListener(ExportSessionListener* listener);
    void removeListener(ExportSessionListener* listener);

    // Relays from the session (called on the session's threads).
    void sessionStarting(ExportSession& session) override;
    void sessionStarted(ExportSession& session) override;
    void sessionFinished(ExportSession& session, bool aborted) override;
    void errorReported(ExportSession& session, const char* key, const ExportSongIds& songs,
                       const ExportArguments& arguments) override;
    bool confirmationRequested(ExportSession& session, const char* key, const ExportSongIds& songs,
                               const ExportArguments& arguments) override;
    void progressReported(ExportSession& session, double percent, const char* key,
                          const ExportArguments& arguments) override;
    bool anotherDiscRequested(ExportSession& session) override;

private:
    struct ProgressMessage;
    void handleMessage(const juce::Message& message) override;
    template <class Fn>
    void onMessageThread(Fn&& fn);
    template <class Fn>
    void callListeners(Fn&& fn);

    // The user's answer is awaited by a relay (nested: a question inside an
    // error's wait), or was given to a running session.
    template <class Fn>
    void awaitingAnswer(ExportSession& session, Fn&& fn);
    int answersAwaited_ = 0;              // message thread only
    bool answeredUntilNextEvent_ = false;  // message thread only

    // Outlives the current session, which may burn on it.
    std::shared_ptr<CAudioDiscBurnProxy> discBurners_;
    mutable std::mutex currentLock_;
    std::unique_ptr<ExportSession> current_;
    CZRTListenerOwner<ExportSessionListener> listeners_;  // message thread only
};

}  // namespace Lumivex
