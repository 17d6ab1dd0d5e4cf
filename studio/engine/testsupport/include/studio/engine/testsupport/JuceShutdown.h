#pragma once
// Needs JUCE (juce::static_modules) in the including target.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace enginetest {

// Frees JUCE's singletons after the last test, so LeakSanitizer sees none.
class JuceShutdown : public ::testing::Environment {
public:
    void TearDown() override {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

}  // namespace enginetest
