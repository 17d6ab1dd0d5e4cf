#pragma once
// The panel's picture cache: every picture is a PNG resource of the program,
// decoded on its first request and kept (shared) for the rest of the run. A
// picture that cannot be had is not remembered and is tried again.
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <map>

namespace QoI {

class ImageResourceManager : public juce::DeletedAtShutdown {
public:
    static ImageResourceManager* getInstance();
    ~ImageResourceManager() override;

    // The null image when the string table (which also reads the program's
    // resources) has not been created, or the picture is missing.
    juce::Image getImage(const juce::String& name);
    size_t cachedCount() const { return cache_.size(); }

private:
    ImageResourceManager() = default;
    std::map<juce::String, juce::Image> cache_;
    static inline ImageResourceManager* instance_ = nullptr;
};

}  // namespace QoI
