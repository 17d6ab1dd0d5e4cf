/*
 * Sends printf-style messages to syslog under the provider's name, but only between
 * registerProvider and unregisterProvider.
 */
#include <platform/driverinstall/Trace.h>

#include <syslog.h>

#include <cstdio>

namespace platform::driverinstall {

TraceProvider::TraceProvider(const char* name, const char* controlGuid) : name_(name), controlGuid_(controlGuid) {}

TraceProvider::~TraceProvider() { unregisterProvider(); }

void TraceProvider::registerProvider() { registered_ = true; }

void TraceProvider::unregisterProvider() { registered_ = false; }

void TraceProvider::trace(TraceLevel level, const char* format, ...) const {
    if (!registered_) return;
    // vsnprintf cuts a longer message to 1023 characters and the NUL.
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // The level's numeric value picks the entry, so this order must match TraceLevel's.
    static constexpr int kPriority[] = {LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG};
    ::syslog(LOG_USER | kPriority[static_cast<int>(level)], "%s: %s", name_, message);
}

}  // namespace platform::driverinstall
