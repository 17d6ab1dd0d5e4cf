/*
 * Holds the process-wide registry of named parameters, from lookup to teardown. The create
 * functions build an LXParameter and hand it to registerParameter, which files it under its hashed
 * id; entries sharing an id are told apart by name. g_instanceMutex serialises creation and
 * deletion of the registry, while mapLock_ guards its map. A Use holds g_useMutex shared, which
 * keeps deleteInstance waiting until that Use ends.
 */
#include <player/app/params/LXParameterManager.h>

#include <atomic>
#include <mutex>

namespace Lumivex {

namespace {
std::atomic<LXParameterManager*> g_instance{nullptr};
std::mutex g_instanceMutex;
std::shared_mutex g_useMutex;  // shared by each Use, exclusive for the teardown
}  // namespace

// lock_ has to be declared ahead of registry_, since members initialise in declaration order: a
// pointer read before the lock is held could be deleted in between. registry_ is null when no
// registry exists.
LXParameterManager::Use::Use() : lock_(g_useMutex), registry_(g_instance.load(std::memory_order_acquire)) {}

LXParameterManager& LXParameterManager::getInstance() {
    if (auto* p = g_instance.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(g_instanceMutex);
    // Looks again under the mutex, as another thread may have created the registry while this one
    // waited.
    if (auto* p = g_instance.load(std::memory_order_acquire)) return *p;
    auto* created = new LXParameterManager();
    // The release store pairs with the acquire loads, so a thread that sees the pointer also sees
    // the finished object.
    g_instance.store(created, std::memory_order_release);
    return *created;
}

// Takes no lock and creates nothing. The pointer stays usable only while something keeps
// deleteInstance out, such as a live Use.
LXParameterManager* LXParameterManager::getInstanceIfExists() noexcept {
    return g_instance.load(std::memory_order_acquire);
}

void LXParameterManager::deleteInstance() {
    // Waits for each live Use to end, so a thread must not call this while it holds one itself.
    std::unique_lock useLock(g_useMutex);
    std::lock_guard lock(g_instanceMutex);
    // The pointer is cleared before the destructor runs, so lookups during the teardown get null.
    // Deleting null does nothing.
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

LXParameterManager::~LXParameterManager() {
    LXParameterManager* self = this;
    // Clears the pointer only if it still names this object; after deleteInstance it is already
    // null and stays so.
    g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

LXParameter* LXParameterManager::getParameter(std::string_view name) const {
    // Ids are cast to int32_t wherever the map is touched, so 0xFFFFFFFF is looked up as -1, just
    // as it was filed.
    const auto key = static_cast<int32_t>(parameterIdOf(name));
    std::shared_lock lock(mapLock_);
    auto [first, last] = parameters_.equal_range(key);
    for (auto it = first; it != last; ++it)
        if (it->second->getName() == name) return it->second.get();
    return nullptr;
}

LXParameter* LXParameterManager::getParameter(uint32_t id) const {
    std::shared_lock lock(mapLock_);
    auto [first, last] = parameters_.equal_range(static_cast<int32_t>(id));
    // Equal keys keep their insertion order, so the parameter registered last wins when several
    // names share the id.
    return first == last ? nullptr : std::prev(last)->second.get();
}

LXParameter* LXParameterManager::registerParameter(std::unique_ptr<LXParameter> parameter) {
    if (!parameter) return nullptr;
    LXParameter* raw = parameter.get();
    const auto key = static_cast<int32_t>(raw->getId());
    std::unique_lock lock(mapLock_);
    auto [first, last] = parameters_.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (it->second->getName() == raw->getName()) {
            // A parameter replaced by one of the same name is kept, not destroyed, so raw pointers
            // handed out earlier still point at a live object.
            replaced_.push_back(std::move(it->second));
            parameters_.erase(it);
            // Each registration removes its predecessor, so a name has at most one entry; the loop
            // must also end here because the erase invalidated the iterator.
            break;
        }
    }
    parameters_.emplace(key, std::move(parameter));
    return raw;
}

LXParameter* LXParameterManager::createEventParameter(std::string name) {
    return registerParameter(std::make_unique<LXParameter>(ParameterKind::Event, ParameterValue::fromInt(0),
                                                           ParameterValue::fromInt(1), ParameterValue::fromInt(0),
                                                           std::move(name)));
}

LXParameter* LXParameterManager::createBoolParameter(std::string name, bool initial) {
    return registerParameter(std::make_unique<LXParameter>(ParameterKind::OnOff, ParameterValue::fromInt(0),
                                                           ParameterValue::fromInt(1),
                                                           ParameterValue::fromInt(initial ? 1 : 0), std::move(name)));
}

// With both bounds at 0 the default clamp turns a written 3 back into 0. The strings themselves
// travel through receiveStringSet and collectStringSet.
LXParameter* LXParameterManager::createTextParameter(std::string name) {
    return registerParameter(std::make_unique<LXParameter>(ParameterKind::TextSet, ParameterValue::fromInt(0),
                                                           ParameterValue::fromInt(0), ParameterValue::fromInt(0),
                                                           std::move(name)));
}

LXParameter* LXParameterManager::createStringParameter(std::string name, std::string_view text) {
    return registerParameter(std::make_unique<LXParameter>(ParameterKind::String, ParameterValue::fromString(""),
                                                           ParameterValue::fromString(""),
                                                           ParameterValue::fromString(text), std::move(name)));
}

// The initial value is not clamped: bounds 0 and 1 with value 2 start at 2, and only a later
// setValue applies the bounds.
LXParameter* LXParameterManager::createFloatParameter(std::string name, float minimum, float maximum, float value) {
    return registerParameter(std::make_unique<LXParameter>(ParameterKind::Float, ParameterValue::fromFloat(minimum),
                                                           ParameterValue::fromFloat(maximum),
                                                           ParameterValue::fromFloat(value), std::move(name)));
}

LXParameter* LXParameterManager::createIntParameter(std::string name, int32_t minimum, int32_t maximum, int32_t value) {
    return registerParameter(std::make_unique<LXParameter>(ParameterKind::Int, ParameterValue::fromInt(minimum),
                                                           ParameterValue::fromInt(maximum),
                                                           ParameterValue::fromInt(value), std::move(name)));
}

// The bounds are the caller's and are not derived from the number of items, unlike in
// setListItems.
LXParameter* LXParameterManager::createListParameter(std::string name, int32_t minimum, int32_t maximum, int32_t value,
                                                     const std::vector<std::string>& items) {
    return registerParameter(std::make_unique<LXParameter>(ParameterValue::fromInt(minimum),
                                                           ParameterValue::fromInt(maximum),
                                                           ParameterValue::fromInt(value), std::move(name), items));
}

size_t LXParameterManager::size() const {
    std::shared_lock lock(mapLock_);
    return parameters_.size();
}

std::vector<std::string> LXParameterManager::getNames() const {
    std::shared_lock lock(mapLock_);
    std::vector<std::string> names;
    names.reserve(parameters_.size());
    for (const auto& [id, p] : parameters_) names.push_back(p->getName());
    return names;
}

}  // namespace Lumivex
