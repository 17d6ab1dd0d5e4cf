#pragma once
// Software tracing of a driver-side component: a provider (its name and
// control GUID) and events at a level, written to the system logger
// (syslog) as "<provider>: <message>". A provider traces only between its
// registration and its unregistration.
#include <cstdarg>
#include <string>

namespace platform::driverinstall {

enum class TraceLevel { error, warning, information, verbose };

class TraceProvider {
public:
    TraceProvider(const char* name, const char* controlGuid);
    ~TraceProvider();  // unregisters
    TraceProvider(const TraceProvider&) = delete;
    TraceProvider& operator=(const TraceProvider&) = delete;

    void registerProvider();
    void unregisterProvider();
    bool registered() const { return registered_; }
    const char* name() const { return name_; }
    const char* controlGuid() const { return controlGuid_; }

    void trace(TraceLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

private:
    const char* name_;
    const char* controlGuid_;
    bool registered_ = false;
};

}  // namespace platform::driverinstall
