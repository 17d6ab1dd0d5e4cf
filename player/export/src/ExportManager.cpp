/*
 * Keeps one current export session and passes its events on to the listeners registered here. The
 * manager adds itself as a listener to the session, so events raised on the session's thread
 * arrive here first. Starts, ends, errors and questions are run on the message thread while the
 * session waits; progress is posted and delivered later by handleMessage. currentLock_ guards
 * current_, and answersAwaited_ with answeredUntilNextEvent_ tracks whether an answer is pending
 * or has only just been given.
 */
#include <player/export/ExportManager.h>

#include <cstring>
#include <functional>
#include <utility>

namespace Lumivex {

struct ExportManager::ProgressMessage : juce::Message {
    ProgressMessage(ExportSession& s, double p, const char* k, ExportArguments a)
        : session(s), percent(p), key(k), arguments(std::move(a)) {}
    ExportSession& session;  // an identity only: the session may be gone
    double percent;
    // Only the pointer is kept, so the text must still exist when the message is delivered.
    const char* key;
    ExportArguments arguments;
};

ExportManager::ExportManager(std::shared_ptr<CAudioDiscBurnProxy> discBurners) : discBurners_(std::move(discBurners)) {}

ExportManager::~ExportManager() {
    ExportSession* session = getCurrentSession();
    if (session != nullptr && session->isRunning()) {
        session->cancel();
        // Looks the message manager up without creating one during teardown; if there is none, the
        // wait below simply sleeps.
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        const bool onMessageThread = mm != nullptr && mm->isThisTheMessageThread();
        // Waits at most 3000 rounds of 10 ms, about 30 seconds. On the message thread the wait has
        // to dispatch messages, because the session's thread may itself be blocked in
        // runOnMessageThread; sleeping there would leave each waiting for the other until the
        // rounds ran out.
        for (int i = 0; i < 3000 && session->isRunning(); ++i) {
            if (onMessageThread) mm->runDispatchLoopUntil(10);
            else juce::Thread::sleep(10);
        }
    }
    std::lock_guard lock(currentLock_);
    current_.reset();
}

// Runs the checks before the session is handed over, listening only meanwhile so that their errors
// and questions reach the listeners. The result stays in checksPassed, which lets startSession
// skip checks that have passed.
bool ExportManager::prepareSession(ExportSession& session) {
    if (isSessionRunning()) return false;
    session.addListener(this);
    session.checksPassed = session.runChecks();
    session.removeListener(this);
    answeredUntilNextEvent_ = false;  // the checks' answers are all in
    return session.checksPassed;
}

// When this refuses a null session or finds another one running, the caller's pointer is left
// untouched. Past that point the manager owns the session, and a failed check or start destroys
// it, so the caller's pointer is empty even when false is returned.
bool ExportManager::startSession(std::unique_ptr<ExportSession>& session) {
    if (!session || isSessionRunning()) return false;
    // The move below empties the caller's pointer, so the rest works through this one.
    ExportSession* started = session.get();
    {
        std::lock_guard lock(currentLock_);
        current_ = std::move(session);  // the previous one has finished
    }
    started->addListener(this);
    if (!started->checksPassed) started->checksPassed = started->runChecks();
    const bool checked = started->checksPassed;
    if (!checked) answeredUntilNextEvent_ = false;  // the checks' answers are all in
    if (checked && started->start()) return true;
    answeredUntilNextEvent_ = false;
    std::lock_guard lock(currentLock_);
    current_.reset();
    return false;
}

bool ExportManager::isSessionRunning() const {
    std::lock_guard lock(currentLock_);
    return current_ && current_->isRunning();
}

// Narrower than isSessionRunning: a session whose work is done but which has not yet ended is
// running, not working.
bool ExportManager::isSessionWorking() const {
    std::lock_guard lock(currentLock_);
    return current_ && current_->isRunning() && !current_->isWorkDone();
}

int ExportManager::getRunningSessionKind() const {
    std::lock_guard lock(currentLock_);
    if (!current_ || !current_->isRunning()) return 0;
    // Titles are compared by content, not by address. A running session titled kDiscBurnTitle
    // gives 2; an unknown title gives 0, the same as no running session.
    const char* key = current_->getTitleKey();
    if (std::strcmp(key, ExportSession::kExportTitle) == 0) return 1;
    if (std::strcmp(key, ExportSession::kDiscBurnTitle) == 0) return 2;
    if (std::strcmp(key, ExportSession::kDiscEraseTitle) == 0) return 3;
    if (std::strcmp(key, ExportSession::kNormalizeTitle) == 0) return 4;
    return 0;
}

// The lock covers only the reading of the pointer; the session can be replaced or destroyed once
// this returns.
ExportSession* ExportManager::getCurrentSession() const {
    std::lock_guard lock(currentLock_);
    return current_.get();
}

void ExportManager::addListener(ExportSessionListener* listener) { listeners_.addListener(listener); }
void ExportManager::removeListener(ExportSessionListener* listener) { listeners_.removeListener(listener); }

template <class Fn>
void ExportManager::callListeners(Fn&& fn) {
    listeners_.callListeners(fn);
}

template <class Fn>
void ExportManager::onMessageThread(Fn&& fn) {
    runOnMessageThread(std::function<void()>(std::forward<Fn>(fn)));
}

template <class Fn>
void ExportManager::awaitingAnswer(ExportSession& session, Fn&& fn) {
    // A count rather than a flag, so that a request nested inside another takes it from 1 to 2 and
    // back to 1, still pending until the outer one returns.
    ++answersAwaited_;
    answeredUntilNextEvent_ = false;
    fn();
    --answersAwaited_;
    // A running session goes on or ends after the answer: until it shows
    // which, a new session's request waits.
    answeredUntilNextEvent_ = session.isRunning();
}

void ExportManager::sessionStarting(ExportSession& session) {
    onMessageThread([&] { callListeners([&](ExportSessionListener& l) { l.sessionStarting(session); }); });
}

void ExportManager::sessionStarted(ExportSession& session) {
    onMessageThread([&] { callListeners([&](ExportSessionListener& l) { l.sessionStarted(session); }); });
}

void ExportManager::sessionFinished(ExportSession& session, bool aborted) {
    onMessageThread([&] {
        callListeners([&](ExportSessionListener& l) { l.sessionFinished(session, aborted); });
        // The program has been told (its "Export completed." is up): the
        // session stops running here, on the message thread, so that an
        // export asked for right after that is never refused as "running"
        // while the session's own thread has yet to return.
        session.running_.store(false);
        answeredUntilNextEvent_ = false;
    });
}

void ExportManager::errorReported(ExportSession& session, const char* key, const ExportSongIds& songs,
                                  const ExportArguments& arguments) {
    onMessageThread([&] {
        awaitingAnswer(session, [&] {
            callListeners([&](ExportSessionListener& l) { l.errorReported(session, key, songs, arguments); });
        });
    });
}

// One refusal is enough for a no, and with no listeners the answer is yes. The lambdas may write
// to the local answer because onMessageThread returns only after they have run.
bool ExportManager::confirmationRequested(ExportSession& session, const char* key, const ExportSongIds& songs,
                                          const ExportArguments& arguments) {
    bool answer = true;
    onMessageThread([&] {
        awaitingAnswer(session, [&] {
            callListeners([&](ExportSessionListener& l) {
                // The listener's call stands left of &&, so later listeners are still asked after
                // a refusal: no then yes gives false.
                answer = l.confirmationRequested(session, key, songs, arguments) && answer;
            });
        });
    });
    return answer;
}

// The opposite rule to confirmationRequested: one yes is enough, and with no listeners the answer
// is no.
bool ExportManager::anotherDiscRequested(ExportSession& session) {
    bool answer = false;
    onMessageThread([&] {
        awaitingAnswer(session, [&] {
            callListeners([&](ExportSessionListener& l) { answer = l.anotherDiscRequested(session) || answer; });
        });
    });
    return answer;
}

// Posted rather than run in place, so the session's thread does not wait for the listeners to show
// the progress.
void ExportManager::progressReported(ExportSession& session, double percent, const char* key,
                                     const ExportArguments& arguments) {
    postMessage(new ProgressMessage(session, percent, key, arguments));
}

void ExportManager::handleMessage(const juce::Message& message) {
    const auto* progress = dynamic_cast<const ProgressMessage*>(&message);
    // The answered session goes on: what waited for it can be decided now.
    if (progress != nullptr && !answersAwaited_) answeredUntilNextEvent_ = false;
    if (progress != nullptr)
        callListeners([&](ExportSessionListener& l) {
            l.progressReported(progress->session, progress->percent, progress->key, progress->arguments);
        });
}

}  // namespace Lumivex
