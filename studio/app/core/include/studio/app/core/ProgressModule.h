#pragma once
// The seam between a long job (import, export) and whoever shows its
// progress. The job calls its listeners from its own thread.
#include <juce_core/juce_core.h>

namespace Nerix {

class ProgressModule {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void progressChanged(double percent) = 0;
        virtual void messageChanged(const juce::String& text) = 0;
        virtual void finished() = 0;
    };

    class Owner {
    public:
        virtual ~Owner() = default;
        // Listeners are added before the job's thread starts.
        virtual void addProgressListener(Listener* listener) = 0;
        // Asks the job to stop; it still reports finished when it has.
        virtual void cancel() = 0;
    };
};

}  // namespace Nerix
