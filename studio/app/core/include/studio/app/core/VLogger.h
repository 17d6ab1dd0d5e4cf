#pragma once
// The studio's trace facility: a process-wide sink, disabled until someone
// enables it, that formats trace lines ("<time> <message>, <file> Line <n>")
// and hands them to its listeners. Trace points cost one test of the flag
// while tracing is off.
#include <juce_core/juce_core.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

namespace Nerix {

class VLogger {
public:
    class IF {
    public:
        class Listener {
        public:
            virtual ~Listener() = default;
            virtual void traceLine(int level, const juce::String& line) = 0;
        };
        virtual ~IF() = default;
        // Message thread, while no other thread traces.
        void addListener(Listener* l) { listeners_.push_back(l); }
        void removeListener(Listener* l);

    protected:
        std::vector<Listener*> listeners_;
    };

    class DebugIF : public IF {
    public:
        bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
        void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
        std::thread::id getCreatorThread() const { return creator_; }
        // Builds one line from the printf-style format and hands it to each
        // listener in order; nothing while disabled.
        void trace(int level, const char* sourceFile, int line, const char* format, ...)
            __attribute__((format(printf, 5, 6)));
        // The line for a message at a given local time (what trace writes).
        static juce::String formatLine(const juce::Time& when, const juce::String& message, const char* sourceFile,
                                       int line);

    private:
        std::atomic<bool> enabled_{false};
        std::thread::id creator_ = std::this_thread::get_id();
    };

    static DebugIF* getInstance();
};

// Writes each trace line to a text file and flushes it; write errors are ignored.
class NerixLogger : public VLogger::IF::Listener {
public:
    // Opens (truncates) the file and attaches to the sink.
    explicit NerixLogger(const juce::File& file);
    ~NerixLogger() override;
    void traceLine(int level, const juce::String& line) override;

    static constexpr const char* kFileName = "nerix.log";

private:
    std::ofstream stream_;
};

}  // namespace Nerix

// A trace point: "<name> bgn" / "<name> end" by convention.
#define NERIX_TRACE(message)                                                         \
    do {                                                                             \
        if (::Nerix::VLogger::getInstance()->isEnabled())                            \
            ::Nerix::VLogger::getInstance()->trace(0, __FILE__, __LINE__, "%s", message); \
    } while (false)
