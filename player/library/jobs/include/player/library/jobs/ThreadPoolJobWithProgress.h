#pragma once
// The base of every background job of the song library: a juce pool job with
// a title, a status message, an amount of work and listeners told when the
// job starts, changes its texts or progress, and finishes.
#include <juce_core/juce_core.h>

#include <mutex>
#include <string>
#include <vector>

namespace Lumivex {

class ThreadPoolJobWithProgress : public juce::ThreadPoolJob {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void jobStarted(ThreadPoolJobWithProgress&) {}
        virtual void progressChanged(ThreadPoolJobWithProgress&, float) {}
        virtual void messageChanged(ThreadPoolJobWithProgress&, const std::string& /*title*/,
                                    const std::string& /*message*/) {}
        virtual void jobFinished(ThreadPoolJobWithProgress&) {}
    };

    explicit ThreadPoolJobWithProgress(const juce::String& name);
    ~ThreadPoolJobWithProgress() override;

    // Listeners are called outside the list's lock, in the order they were added.
    JobStatus runJob() final;

    virtual std::string getTitle() const;
    virtual std::string getMessage() const;
    // The amount of work this job stands for, and the part of it done.
    virtual double getTotal() const { return 1.0; }
    virtual double getDone() const { return 0.0; }
    // The work; any exception counts as finished.
    virtual JobStatus run() = 0;
    // Asks the job to give up early (the pool's exit signal is given as well).
    virtual void cancel() {}

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

protected:
    void setProgressText(const std::string& title, const std::string& message);
    // Waits while playback needs the disk (the player reads ahead), unless
    // this job is told to stop: jobs call it before opening a file and before
    // and after reading each song.
    void waitWhilePlayerBusy();

private:
    template <class Call>
    void forEachListener(Call&& call);

    mutable std::mutex lock_;
    std::vector<Listener*> listeners_;
    std::string title_;
    std::string message_;
};

// The localised text of a key of the string table (published as a string
// parameter named by the key); the key itself when the table lacks it.
std::string localisedText(std::string_view key);

}  // namespace Lumivex
