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

// Runs on a change of the value, or only on a trigger.
class ValueOrTriggerListener : public ParameterBase::Listener {
public:
    explicit ValueOrTriggerListener(bool onTrigger) : onTrigger_(onTrigger) {}
    void valueChanged(ParameterBase& p) override {
        if (!onTrigger_) run(p);
    }
    void triggered(ParameterBase& p) override {
        if (onTrigger_) run(p);
    }

protected:
    virtual void run(ParameterBase& p) = 0;

private:
    bool onTrigger_;
};

template <class Owner>
class OwnerListener : public ValueOrTriggerListener {
public:
    using Work = std::function<void(Owner&, const ParameterValue&)>;
    OwnerListener(std::shared_ptr<std::atomic<Owner*>> owner, Work work, bool onTrigger)
        : ValueOrTriggerListener(onTrigger), owner_(std::move(owner)), work_(std::move(work)) {}

private:
    void run(ParameterBase& p) override {
        if (Owner* owner = owner_->load()) work_(*owner, p.getValue());
    }
    std::shared_ptr<std::atomic<Owner*>> owner_;
    Work work_;
};

// The same for a group whose work runs on another thread (the message
// thread, where the song library lives): `prepare` runs when the write
// arrives and reads what must be read then (a gate, a slider's drag state);
// it returns the work to post, or none to drop the write.
template <class Owner>
class PostingListener : public ValueOrTriggerListener {
public:
    using Job = std::function<void(Owner&)>;
    using Prepare = std::function<Job(Owner&, const ParameterValue&)>;
    using Post = std::function<void(std::function<void()>)>;
    PostingListener(std::shared_ptr<std::atomic<Owner*>> owner, Post post, Prepare prepare, bool onTrigger)
        : ValueOrTriggerListener(onTrigger), owner_(std::move(owner)), post_(std::move(post)), prepare_(std::move(prepare)) {}
    // Posts work(owner, value) for every write.
    static Prepare always(std::function<void(Owner&, const ParameterValue&)> work) {
        return [work = std::move(work)](Owner&, const ParameterValue& value) -> Job {
            return [work, value](Owner& owner) { work(owner, value); };
        };
    }

private:
    void run(ParameterBase& p) override {
        Owner* owner = owner_->load();
        if (owner == nullptr || !post_) return;
        Job job = prepare_(*owner, p.getValue());
        if (!job) return;
        post_([target = owner_, job = std::move(job)] {
            if (Owner* o = target->load()) job(*o);
        });
    }
    std::shared_ptr<std::atomic<Owner*>> owner_;
    Post post_;
    Prepare prepare_;
};

}  // namespace Lumivex
