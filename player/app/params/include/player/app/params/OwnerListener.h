#pragma once
// A parameter listener that hands the new value to one piece of work of a
// parameter group, on a change or on a trigger. The group is reached through
// a shared pointer that it clears when it goes, so a listener still held by
// a parameter (or a write already running on another thread) does nothing.
#include <player/app/params/ParameterBase.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace Lumivex {

template <class Owner>
class OwnerListener : public ParameterBase::Listener {
public:
    using Work = std::function<void(Owner&, const ParameterValue&)>;
    OwnerListener(std::shared_ptr<std::atomic<Owner*>> owner, Work work, bool onTrigger)
        : owner_(std::move(owner)), work_(std::move(work)), onTrigger_(onTrigger) {}
    void valueChanged(ParameterBase& p) override {
        if (!onTrigger_) run(p);
    }
    void triggered(ParameterBase& p) override {
        if (onTrigger_) run(p);
    }

private:
    void run(ParameterBase& p) {
        if (Owner* owner = owner_->load()) work_(*owner, p.getValue());
    }
    std::shared_ptr<std::atomic<Owner*>> owner_;
    Work work_;
    bool onTrigger_;
};

}  // namespace Lumivex
