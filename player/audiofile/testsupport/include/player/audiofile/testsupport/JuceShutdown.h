#pragma once
// Needs JUCE (juce::static_modules) in the including target. Include it from
// one file of a test program; the environment registers itself.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace playertest {

// Frees JUCE's singletons (the device's timers among them) after the last
// test, before the process ends, so LeakSanitizer sees none.
class JuceShutdown : public ::testing::Environment {
public:
    void TearDown() override {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

[[maybe_unused]] inline const auto* const juceShutdown = ::testing::AddGlobalTestEnvironment(new JuceShutdown);

}  // namespace playertest
