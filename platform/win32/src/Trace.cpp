/*
 * Writes one text line per trace event to a replaceable sink, or to stderr when none is set. A
 * provider takes its starting level from LUMIVEX_TRACE when it is built, and setLevel can change
 * level and flags later. Each write checks them first, so a disabled event builds no string. The
 * sink and its mutex are process-wide and shared by all providers.
 */
#include <platform/win32/Trace.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace platform::win32 {
namespace {

std::mutex& sinkLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::function<void(const std::string&)>& sink() {
    static auto* s = new std::function<void(const std::string&)>;
    return *s;
}

// The level LUMIVEX_TRACE names for a provider, or 0.
uint8_t levelFromEnvironment(const std::string& name) {
    // In "A=3,B=9", A gets 3 and B gets 5 after the clamp. Entries without '=' are skipped, the
    // first match wins, and text that atoi cannot read counts as 0.
    const char* text = std::getenv("LUMIVEX_TRACE");
    if (text == nullptr) return 0;
    std::stringstream ss(text);
    for (std::string item; std::getline(ss, item, ',');) {
        const auto eq = item.find('=');
        if (eq == std::string::npos || item.substr(0, eq) != name) continue;
        const int level = std::atoi(item.c_str() + eq + 1);
        return static_cast<uint8_t>(level < 0 ? 0 : level > 5 ? 5 : level);
    }
    return 0;
}

const char* levelName(TraceLevel level) {
    switch (level) {
    case TraceLevel::Critical: return "critical";
    case TraceLevel::Error: return "error";
    case TraceLevel::Warning: return "warning";
    case TraceLevel::Information: return "info";
    case TraceLevel::Verbose: return "verbose";
    }
    return "?";
}

}  // namespace

TraceProvider::TraceProvider(std::string name) : name_(std::move(name)) {
    level_ = levelFromEnvironment(name_);
    flags_ = level_ > 0 ? 1 : 0;
}

void TraceProvider::setLevel(uint8_t level, uint32_t flags) {
    level_ = level;
    flags_ = flags;
}

bool TraceProvider::enabled(TraceLevel level) const {
    return (flags_ & 1) != 0 && static_cast<uint8_t>(level) <= level_;
}

void TraceProvider::write(TraceLevel level, std::string_view message, uint32_t win32Error) const {
    if (!enabled(level)) return;
    std::string line = name_ + " [" + levelName(level) + "] " + std::string(message);
    if (win32Error != 0) line += " (error " + std::to_string(win32Error) + ")";
    // The sink runs while this lock is held, and std::mutex is not recursive, so a sink must not
    // write an enabled event or call setTraceSink.
    std::lock_guard lock(sinkLock());
    if (sink())
        sink()(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

void setTraceSink(std::function<void(const std::string&)> s) {
    std::lock_guard lock(sinkLock());
    sink() = std::move(s);
}

}  // namespace platform::win32
