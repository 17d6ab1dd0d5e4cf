#pragma once
// An ordered list of listeners it does not own, safe against listeners that
// add or remove listeners while being notified: during a pass an addition is
// held back until the outermost pass ends, and a removal blanks the entry,
// which the pass skips and the outermost pass's end removes.
// One thread (the message thread) uses a list at a time.
#include <algorithm>
#include <vector>

template <class Listener>
class CZRTListenerOwner {
public:
    void addListener(Listener* listener) {
        if (!listener || contains(listeners_, listener)) return;
        if (depth_ > 0) {
            if (!contains(pending_, listener)) pending_.push_back(listener);
        } else {
            listeners_.push_back(listener);
        }
    }

    void removeListener(Listener* listener) {
        if (!listener) return;
        pending_.erase(std::remove(pending_.begin(), pending_.end(), listener), pending_.end());
        auto it = std::find(listeners_.begin(), listeners_.end(), listener);
        if (it == listeners_.end()) return;
        if (depth_ > 0)
            *it = nullptr;
        else
            listeners_.erase(it);
    }

    bool isListening(const Listener* listener) const {
        return listener && (contains(listeners_, listener) || contains(pending_, listener));
    }

    int getNumListeners() const {
        return static_cast<int>(std::count_if(listeners_.begin(), listeners_.end(), [](Listener* l) { return l != nullptr; }) +
                                pending_.size());
    }

    // Calls fn(listener&) for every listener in order, in one notification pass.
    template <class Fn>
    void callListeners(Fn&& fn) {
        Pass pass(*this);
        // By index: entries may be blanked meanwhile, but none is added or
        // moved until the outermost pass ends.
        for (size_t i = 0; i < listeners_.size(); ++i)
            if (Listener* l = listeners_[i]) fn(*l);
    }

    // Ends a notification pass: the outermost one drops the removed entries
    // and appends the listeners added meanwhile.
    void endCall() {
        if (depth_ > 0 && --depth_ == 0) settle();
    }

private:
    struct Pass {
        explicit Pass(CZRTListenerOwner& o) : owner(o) { ++owner.depth_; }
        ~Pass() { owner.endCall(); }
        CZRTListenerOwner& owner;
    };

    template <class V, class P>
    static bool contains(const V& v, P* p) {
        return std::find(v.begin(), v.end(), p) != v.end();
    }

    void settle() {
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), nullptr), listeners_.end());
        for (Listener* l : pending_)
            if (!contains(listeners_, l)) listeners_.push_back(l);
        pending_.clear();
    }

    std::vector<Listener*> listeners_;
    std::vector<Listener*> pending_;
    int depth_ = 0;
};
