/*
 * Passes formatted trace lines from one process-wide sink to its listeners, on the thread that
 * traces. trace checks the flag, expands the format, has formatLine add time and source, then
 * calls the listeners in the order they were added. NerixLogger attaches itself for its lifetime
 * and writes the lines to a file.
 */
#include <studio/app/core/VLogger.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace Nerix {

void VLogger::IF::removeListener(Listener* l) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
}

VLogger::DebugIF* VLogger::getInstance() {
    // Not deleted at exit, so a logger destroyed that late can still detach from it.
    static DebugIF* sink = new DebugIF();  // lives until the process ends
    return sink;
}

juce::String VLogger::DebugIF::formatLine(const juce::Time& when, const juce::String& message, const char* sourceFile,
                                          int line) {
    char stamp[64];
    // getMonth counts from 0, so January prints as 01.
    std::snprintf(stamp, sizeof stamp, "%4d %02d %02d %02d:%02d:%02d ", when.getYear(), when.getMonth() + 1,
                  when.getDayOfMonth(), when.getHours(), when.getMinutes(), when.getSeconds());
    juce::String text = juce::String(stamp) + message;
    // Trailing blanks and newlines go, so that the source suffix stays on the message's line.
    int end = text.length();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n')) --end;
    text = text.substring(0, end);
    const juce::String path = juce::String::fromUTF8(sourceFile != nullptr ? sourceFile : "");
    // Without a separator the whole path is kept, so a bare Main.cpp stays as it is.
    const juce::String name = path.containsChar('\\') ? path.fromLastOccurrenceOf("\\", false, false)
                                                      : path.fromLastOccurrenceOf("/", false, false);
    return text + ", " + name + " Line " + juce::String(line);
}

void VLogger::DebugIF::trace(int level, const char* sourceFile, int line, const char* format, ...) {
    if (!isEnabled()) return;
    char message[2048];  // longer messages are cut at 2047 characters
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    const juce::String text = formatLine(juce::Time::getCurrentTime(), juce::String::fromUTF8(message), sourceFile, line);
    for (auto* l : listeners_) l->traceLine(level, text);
}

NerixLogger::NerixLogger(const juce::File& file) : stream_(file.getFullPathName().toStdString(), std::ios::trunc) {
    VLogger::getInstance()->addListener(this);
}

NerixLogger::~NerixLogger() {
    // Detached before the stream closes, so that no later line is sent to a closed file.
    VLogger::getInstance()->removeListener(this);
    stream_.flush();
    stream_.close();
}

void NerixLogger::traceLine(int, const juce::String& line) {
    stream_ << line.toStdString() << "\n";
    stream_.flush();
}

}  // namespace Nerix
