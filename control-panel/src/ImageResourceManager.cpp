/*
 * Loads the controls' PNG pictures from the program's resources and keeps them by name in one
 * manager, created on first use.
 */
#include <controlpanel/ImageResourceManager.h>

#include <shared/support/CZRTResource.h>

namespace QoI {

ImageResourceManager* ImageResourceManager::getInstance() {
    if (instance_ == nullptr) instance_ = new ImageResourceManager();
    return instance_;
}

ImageResourceManager::~ImageResourceManager() {
    cache_.clear();
    instance_ = nullptr;
}

juce::Image ImageResourceManager::getImage(const juce::String& name) {
    // The string table reads the program's resources; it is never created here.
    CZRTResource* resources = CZRTSingleton<CZRTResource>::peekInstance();
    if (resources == nullptr) return {};
    if (const auto it = cache_.find(name); it != cache_.end()) return it->second;
    juce::Image image = resources->loadResourceData(name.toRawUTF8(), "png");
    // A failed load is not remembered, so the next request for that name tries the resources
    // again.
    if (image.isValid()) cache_.emplace(name, image);
    return image;
}

}  // namespace QoI
