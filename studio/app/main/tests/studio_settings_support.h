#pragma once
// The studio's settings as a user's last choices leave them, for the
// program tests that start it on a new project.
#include <juce_core/juce_core.h>
#include <platform/registry/Registry.h>

#include <gtest/gtest.h>

#include <string>

namespace studio_test {

// The settings of a user whose last new project had `tracks` tracks at the
// DSD rate on the multi-channel driver, in the folder given.
inline testing::AssertionResult chooseNewProject(const juce::File& folder, int tracks, int rate) {
    using namespace platform;
    RegKey prefs;
    if (reg::createKey(RegKey::currentUser(), "Software\\VARN\\LumivexStudio", prefs) != ERROR_SUCCESS ||
        reg::setStringUtf8(prefs, "AudioDevice", "VARN Ex ASIO Driver") != ERROR_SUCCESS ||
        reg::setStringUtf8(prefs, "AudioSampleRate", std::to_string(rate)) != ERROR_SUCCESS ||
        reg::setStringUtf8(prefs, "WorkingDirectory", folder.getFullPathName().toStdString()) != ERROR_SUCCESS ||
        reg::setDword(prefs, "NumberOfTracks", static_cast<uint32_t>(tracks)) != ERROR_SUCCESS)
        return testing::AssertionFailure() << "the settings could not be stored";
    return testing::AssertionSuccess();
}

}  // namespace studio_test
