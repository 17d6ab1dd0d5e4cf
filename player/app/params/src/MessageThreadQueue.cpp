#include <player/app/params/MessageThreadQueue.h>

#include <player/app/params/ParameterJobManager.h>

#include <utility>

namespace Lumivex {

MessageThreadQueue& MessageThreadQueue::getInstance() {
    // Calls handed to the message loop may outlive every static: never deleted.
    static auto* instance = new MessageThreadQueue();
    return *instance;
}

void MessageThreadQueue::setPoster(Poster poster, std::function<void()> released) {
    std::unique_lock lock(mutex_);
    poster_ = std::move(poster);
    released_ = std::move(released);
    schedule(lock);
}

void MessageThreadQueue::post(Work work) { post(std::move(work), ParameterWriteSource::connection()); }

void MessageThreadQueue::post(Work work, uint64_t connection) { postMerged(nullptr, std::move(work), connection); }

void MessageThreadQueue::postMerged(const void* key, Work work) {
    postMerged(key, std::move(work), ParameterWriteSource::connection());
}

void MessageThreadQueue::postMerged(const void* key, Work work, uint64_t connection) {
    if (!work) return;
    Work replaced;  // destroyed outside the lock
    std::unique_lock lock(mutex_);
    auto& lane = lanes_[connection];
    if (lane.work.empty()) turns_.push_back(connection);
    if (key != nullptr) {
        if (auto found = lane.keyed.find(key); found != lane.keyed.end()) {
            replaced = std::move(found->second->work);
            lane.work.erase(found->second);
            lane.keyed.erase(found);
        }
    }
    lane.work.push_back(Piece{std::move(work), key});
    if (key != nullptr) lane.keyed.emplace(key, std::prev(lane.work.end()));
    schedule(lock);
}

size_t MessageThreadQueue::waiting(uint64_t connection) const {
    std::lock_guard lock(mutex_);
    const auto found = lanes_.find(connection);
    return found == lanes_.end() ? 0 : found->second.work.size();
}

bool MessageThreadQueue::holds(uint64_t connection) const {
    return connection != 0 && waiting(connection) >= kMaxWaitingPerConnection;
}

void MessageThreadQueue::discardAll() {
    std::map<uint64_t, Lane> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(lanes_);
        turns_.clear();
        poster_ = nullptr;
        released_ = nullptr;
        scheduled_ = false;
    }
    // The work is destroyed here, outside the lock: what it captured may post.
}

void MessageThreadQueue::schedule(std::unique_lock<std::mutex>& lock) {
    if (scheduled_ || turns_.empty() || !poster_) return;
    scheduled_ = true;
    Poster poster = poster_;
    lock.unlock();
    const bool handed = poster([this] { runOne(); });
    lock.lock();
    // A loop that has ended runs nothing more: the work waits, to be
    // discarded, and a later post tries again.
    if (!handed) scheduled_ = false;
}

void MessageThreadQueue::runOne() {
    Work work;
    bool letGo = false;
    std::function<void()> released;
    {
        std::unique_lock lock(mutex_);
        scheduled_ = false;
        if (turns_.empty()) return;
        const auto turn = turns_.begin();
        const uint64_t connection = *turn;
        auto& lane = lanes_[connection];
        letGo = connection != 0 && lane.work.size() == kMaxWaitingPerConnection;
        Piece& piece = lane.work.front();
        work = std::move(piece.work);
        if (piece.key != nullptr) lane.keyed.erase(piece.key);
        lane.work.pop_front();
        if (lane.work.empty()) {
            lanes_.erase(connection);
            turns_.erase(turn);
        } else {
            turns_.splice(turns_.end(), turns_, turn);
        }
        released = released_;
        // The next piece is handed over before this one runs, so the calls
        // this one makes to the loop come after it, as they would have.
        schedule(lock);
    }
    if (letGo && released) released();
    work();
}

}  // namespace Lumivex
