#pragma once
// The log of the browser server and its WebSocket protocol: one line at a time
// to standard error (or to a sink a test installs), serialised across threads.

#include <functional>
#include <string>
#include <string_view>

namespace Poco { class Exception; }

namespace Lumivex {

class MLogger {
public:
    using Sink = std::function<void(const std::string& line)>;

    static MLogger& getInstance();

    // Lines longer than kMaxLineBytes are cut; control bytes other than tab are
    // shown as '.', so client text cannot forge log lines.
    static constexpr size_t kMaxLineBytes = 1023;

    void logLine(std::string_view text);
    void logException(const Poco::Exception& e);
    void logFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Replaces standard error as the destination; an empty sink restores it.
    void setSink(Sink sink);

private:
    MLogger() = default;
};

}  // namespace Lumivex
