#pragma once
// A levelled logger in the manner of the drivers' software-trace providers:
// each provider has a name, a level (1 critical .. 5 verbose) and flag bits;
// a message is written when its level is at or below the provider's and the
// provider's first flag is on. Lines go to standard error, or to a sink a
// test installs. LUMIVEX_TRACE="NAME=LEVEL,..." sets levels at start-up
// (the flag is on whenever a level is set).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform::win32 {

enum class TraceLevel : uint8_t { Critical = 1, Error = 2, Warning = 3, Information = 4, Verbose = 5 };

class TraceProvider {
public:
    explicit TraceProvider(std::string name);
    const std::string& name() const { return name_; }
    void setLevel(uint8_t level, uint32_t flags = 1);
    bool enabled(TraceLevel level) const;
    void write(TraceLevel level, std::string_view message, uint32_t win32Error = 0) const;
    void error(std::string_view message, uint32_t win32Error = 0) const { write(TraceLevel::Error, message, win32Error); }
    void warning(std::string_view message) const { write(TraceLevel::Warning, message); }
    void info(std::string_view message) const { write(TraceLevel::Information, message); }
    void verbose(std::string_view message) const { write(TraceLevel::Verbose, message); }

private:
    std::string name_;
    uint8_t level_ = 0;  // nothing is written until a level is set
    uint32_t flags_ = 0;
};

// Receives every written line (null: standard error again).
void setTraceSink(std::function<void(const std::string& line)> sink);

}  // namespace platform::win32
