#pragma once
// The listener list of a long job and the three calls it makes on it.
#include <studio/app/core/ProgressModule.h>

#include <functional>
#include <mutex>
#include <vector>

namespace Nerix {

class ProgressBroadcaster : public ProgressModule::Owner {
public:
    void addProgressListener(ProgressModule::Listener* listener) override;

protected:
    void sendProgress(double percent);
    void sendMessage(const juce::String& text);
    // The last call a job makes to its listeners.
    void sendFinished();

private:
    std::vector<ProgressModule::Listener*> snapshot();
    std::mutex lock_;
    std::vector<ProgressModule::Listener*> listeners_;
};

// Runs a job until it reports finished: registers its listener, calls start
// (which starts the job's thread), then waits; the GUI shows the progress
// dialog, tests wait without a window. The title and text name the job.
using ProgressRunner = std::function<void(ProgressModule::Owner& job, const std::function<void()>& start,
                                          const juce::String& title, const juce::String& text)>;

// A runner without a window: starts the job and waits at most timeoutMs for
// it to finish; on time-out it cancels the job, waits for its end and
// returns false.
// The string table's text of a key (the key itself when the table lacks it).
juce::String localText(const char* key);

bool waitForJob(ProgressModule::Owner& job, const std::function<void()>& start, int timeoutMs);

}  // namespace Nerix
