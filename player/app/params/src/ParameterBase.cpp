/*
 * Stores a parameter's value, bounds and list items and tells listeners what changed. A write goes
 * through the descriptor, by default the parameter's own clamp, is compared and stored under
 * lock_, and is announced by notify once that lock is released. notify calls a snapshot of the
 * listeners and records its thread in dispatchingThreads_, which removeListener waits on.
 * listenersMutex_ guards the listener lists and is never taken together with lock_.
 */
#include <player/app/params/ParameterBase.h>

#include <player/app/params/Utf8Text.h>

#include <algorithm>
#include <cstring>

namespace Lumivex {

char getTypeLetter(ParameterKind kind) noexcept {
    switch (kind) {
        case ParameterKind::Int: return 'i';
        case ParameterKind::Float: return 'f';
        case ParameterKind::String: return 's';
        case ParameterKind::TextSet: return 't';
        case ParameterKind::List: return 'l';
        case ParameterKind::OnOff: return 'o';
        case ParameterKind::Event: return 'e';
    }
    return 'i';
}

uint32_t parameterIdOf(std::string_view name) noexcept {
    uint32_t seed = 0;
    for (char ch : name) {
        // Going through signed char makes byte 0xC3 count as 0xFFFFFFC3 even where plain char is
        // unsigned, so ids agree across platforms.
        const auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ch)));
        // The sum wraps modulo 2^32. For "a" the seed goes from 0 to 0x61 + 0x9E3779B9 =
        // 0x9E377A1A; an empty name keeps 0.
        seed ^= (seed << 6) + (seed >> 2) + c + 0x9E3779B9u;
    }
    return seed;
}

ParameterBase::ParameterBase() : descriptor_(this) {
    minimum_.setInt(0);
    maximum_.setInt(0);
    value_.setInt(0);
}

ParameterBase::~ParameterBase() {
    // An owned listener must belong to one parameter only, or it would be deleted twice.
    for (Listener* l : ownedListeners_) delete l;
}

void ParameterBase::adjustValue(ParameterValue& value) {
    // Takes lock_ itself, so it must not be called by a thread that already holds it.
    std::shared_lock lock(lock_);
    if (value.getType() == ParameterValueType::Int) {
        // Bounds are read as int32 whatever they hold, and copied whole.
        const auto lo = static_cast<int32_t>(minimum_.rawBits());
        const auto hi = static_cast<int32_t>(maximum_.rawBits());
        // The minimum is checked first, which matters when the bounds cross: in an empty list (0
        // to -1) a written 5 becomes -1 and a written -4 becomes 0.
        if (value.asInt() < lo) value.assign(minimum_);
        else if (value.asInt() > hi) value.assign(maximum_);
    } else if (value.getType() == ParameterValueType::Float) {
        float lo, hi;
        const uint32_t loBits = minimum_.rawBits(), hiBits = maximum_.rawBits();
        // The bounds' bits are reinterpreted, not converted: an Int bound of 1 would read as about
        // 1.4e-45, so Float parameters need Float bounds.
        std::memcpy(&lo, &loBits, sizeof lo);
        std::memcpy(&hi, &hiBits, sizeof hi);
        // Both comparisons are false for a NaN, which is how it gets through.
        if (lo > value.asFloat()) value.assign(minimum_);
        else if (value.asFloat() > hi) value.assign(maximum_);
    }
}

void ParameterBase::initialise(ParameterKind kind, const ParameterValue& minimum, const ParameterValue& maximum,
                               const ParameterValue& value) {
    std::unique_lock lock(lock_);
    // kind_ is atomic because trigger and setList read it without lock_.
    kind_ = kind;
    minimum_.assign(minimum);
    maximum_.assign(maximum);
    value_.assign(value);
}

namespace {
thread_local bool t_reporting = false;
}  // namespace

// Saving the outer mark lets scopes nest: when an inner one ends, the thread is still reporting
// for the outer one.
ParameterBase::ReportScope::ReportScope() noexcept : outer_(t_reporting) { t_reporting = true; }
ParameterBase::ReportScope::~ReportScope() { t_reporting = outer_; }
bool ParameterBase::isReport() noexcept { return t_reporting; }

template <class Call> void ParameterBase::notify(Call&& call) {
    const auto self = std::this_thread::get_id();
    std::vector<Listener*> snapshot;
    {
        std::lock_guard lock(listenersMutex_);
        snapshot = listeners_;
        // Entered before any listener is checked or called: removeListener either sees this
        // dispatch and waits, or has already taken the listener out and the check below skips it.
        // Nested dispatches add one entry each.
        dispatchingThreads_.push_back(self);
    }
    // Runs even when a listener throws; an entry left behind would make removeListener on other
    // threads wait forever. It uses the parameter after the last call, so a listener must not
    // delete the parameter.
    struct DispatchEnd {
        ParameterBase& p;
        std::thread::id self;
        ~DispatchEnd() {
            std::lock_guard lock(p.listenersMutex_);
            auto it = std::find(p.dispatchingThreads_.begin(), p.dispatchingThreads_.end(), self);
            if (it != p.dispatchingThreads_.end()) p.dispatchingThreads_.erase(it);
            p.dispatchDone_.notify_all();
        }
    } end{*this, self};
    // Listeners added during this dispatch are not in the snapshot and are first called by the
    // next one.
    for (Listener* l : snapshot) {
        {
            // A listener removed by an earlier listener of this dispatch is skipped.
            std::lock_guard lock(listenersMutex_);
            if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
        }
        // No lock is held here, so a listener may add or remove listeners.
        call(*l);
    }
}

ParameterValue ParameterBase::getValue() const {
    std::shared_lock lock(lock_);
    return value_;
}

ParameterValue ParameterBase::getMinimum() const {
    std::shared_lock lock(lock_);
    return minimum_;
}

ParameterValue ParameterBase::getMaximum() const {
    std::shared_lock lock(lock_);
    return maximum_;
}

void ParameterBase::setValue(ParameterValue value) {
    // Runs before lock_ is taken because the default descriptor locks it too.
    descriptor_->adjustValue(value);
    ParameterValue written;
    {
        std::unique_lock lock(lock_);
        // Compares the adjusted value: with maximum 10 and current value 10, a written 12 becomes
        // 10 and nobody is told unless notifyAlways_ is set.
        if (value == value_ && !notifyAlways_) return;
        value_.assign(value);
        written = value_;
    }
    notify([this, &written](Listener& l) { l.valueWritten(*this, written); });
}

void ParameterBase::trigger() {
    if (kind_ != ParameterKind::Event) return;
    notify([this](Listener& l) { l.triggered(*this); });
}

void ParameterBase::setMinimum(ParameterValue minimum) {
    {
        std::unique_lock lock(lock_);
        if (minimum == minimum_) return;
        // The current value is not clamped again: raising the minimum from 0 to 5 leaves a value
        // of 3 until the next setValue.
        minimum_.assign(minimum);
    }
    notify([this](Listener& l) { l.minimumChanged(*this); });
}

void ParameterBase::setMaximum(ParameterValue maximum) {
    {
        std::unique_lock lock(lock_);
        if (maximum == maximum_) return;
        maximum_.assign(maximum);
    }
    notify([this](Listener& l) { l.maximumChanged(*this); });
}

void ParameterBase::setList(const std::vector<std::string>& items, const ParameterValue& minimum,
                            const ParameterValue& maximum, const ParameterValue& value) {
    if (kind_ != ParameterKind::List) return;
    {
        // One exclusive lock covers all four, so adjustValue cannot clamp with a new minimum and
        // an old maximum. The value is stored without passing the descriptor.
        std::unique_lock lock(lock_);
        minimum_.assign(minimum);
        maximum_.assign(maximum);
        value_.assign(value);
        items_.clear();
        items_.reserve(items.size());
        for (const auto& item : items) items_.push_back(toValidUtf8(item));
    }
    notify([this](Listener& l) { l.listChanged(*this); });
}

void ParameterBase::setListItems(const std::vector<std::string>& items) {
    // The cast precedes the subtraction, so three items give 2 and an empty list gives -1 instead
    // of a wrapped size.
    setList(items, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int32_t>(items.size()) - 1),
            ParameterValue::fromInt(0));
}

void ParameterBase::getListItems(std::vector<std::string>& out) const {
    std::shared_lock lock(lock_);
    // Appends, so whatever out already holds stays in front.
    out.insert(out.end(), items_.begin(), items_.end());
}

void ParameterBase::addListener(Listener* listener) {
    if (!listener) return;
    std::lock_guard lock(listenersMutex_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void ParameterBase::addOwnedListener(Listener* listener) {
    if (!listener) return;
    // Called before the lock below, since addListener takes the same non-recursive mutex.
    addListener(listener);
    std::lock_guard lock(listenersMutex_);
    if (std::find(ownedListeners_.begin(), ownedListeners_.end(), listener) == ownedListeners_.end())
        ownedListeners_.push_back(listener);
}

// Leaves ownedListeners_ alone: an owned listener is still deleted with the parameter, so the
// caller must not delete it.
void ParameterBase::removeListener(Listener* listener) {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(listenersMutex_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) return;
    listeners_.erase(it);
    // Dispatches on this thread (a listener removing itself) cannot be waited for.
    dispatchDone_.wait(lock, [&] {
        // The wait covers dispatches on other threads even if they do not involve this listener,
        // so the caller must not hold a lock that a running listener needs.
        return std::all_of(dispatchingThreads_.begin(), dispatchingThreads_.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

void ParameterBase::receiveStringSet(std::vector<std::string>& strings) {
    // The set is changed in place and not stored; listeners get the same vector in turn, so each
    // sees the changes of those before it.
    descriptor_->adjustStringSet(strings);
    notify([&](Listener& l) { l.stringSetReceived(*this, strings); });
}

void ParameterBase::collectStringSet(std::vector<std::string>& out) {
    notify([&](Listener& l) { l.collectStringSet(*this, out); });
}

// id_ is declared before name_ and so is hashed before the name is moved from; swapping the
// members would break the id.
LXParameter::LXParameter(ParameterKind kind, const ParameterValue& minimum, const ParameterValue& maximum,
                         const ParameterValue& value, std::string name)
    : id_(parameterIdOf(name)), name_(std::move(name)) {
    initialise(kind, minimum, maximum, value);
}

// Delegating first sets the kind to List, without which setList would return at once.
LXParameter::LXParameter(const ParameterValue& minimum, const ParameterValue& maximum, const ParameterValue& value,
                         std::string name, const std::vector<std::string>& items)
    : LXParameter(ParameterKind::List, minimum, maximum, value, std::move(name)) {
    // No listener exists yet, so this stores the items without telling anyone.
    setList(items, minimum, maximum, value);
}

}  // namespace Lumivex
