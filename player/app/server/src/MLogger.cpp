/*
 * Cuts each message to kMaxLineBytes, masks control characters other than tab, and hands it to the
 * installed sink or else to stderr. Exceptions and printf-style messages go through logLine too,
 * so one mutex keeps lines whole.
 */
#include <player/app/server/MLogger.h>

#include <Poco/Exception.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace Lumivex {

namespace {
std::mutex g_mutex;
MLogger::Sink g_sink;
}  // namespace

MLogger& MLogger::getInstance() {
    static MLogger instance;
    return instance;
}

void MLogger::setSink(Sink sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

void MLogger::logLine(std::string_view text) {
    std::string line(text.substr(0, kMaxLineBytes));
    for (char& c : line)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) c = '.';
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        // The sink runs with g_mutex held, so it must not log or call setSink itself: std::mutex
        // is not recursive.
        g_sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void MLogger::logException(const Poco::Exception& e) { logLine(e.displayText()); }

void MLogger::logFormat(const char* format, ...) {
    char buffer[kMaxLineBytes + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);  // cuts, never overruns
    va_end(args);
    logLine(buffer);
}

}  // namespace Lumivex
