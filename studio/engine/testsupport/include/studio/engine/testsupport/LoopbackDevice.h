#pragma once
// Needs studio_engine_asio and JUCE (juce::static_modules) in the including target.
#include <studio/engine/asio/ASIOAudioIODevice.h>

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace enginetest {

// The name the simulated loopback driver is registered under.
inline constexpr const char* kLoopbackDeviceName = "Lumivex Loopback";

// Opens the loopback driver through a JUCE device manager with `channels`
// inputs and outputs at `rate`, `callback` attached; JUCE's error text, or ""
// when the device opened.
inline juce::String openLoopbackDevice(juce::AudioDeviceManager& dm, juce::AudioIODeviceCallback& callback,
                                       int channels, double rate, int bufferSize) {
    auto type = std::make_unique<Nerix::ASIOAudioIODeviceType>();
    type->scanForDevices();
    dm.addAudioDeviceType(std::move(type));
    dm.setCurrentAudioDeviceType("ASIO", false);
    dm.addAudioCallback(&callback);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = setup.inputDeviceName = kLoopbackDeviceName;
    setup.sampleRate = rate;
    setup.bufferSize = bufferSize;
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange(0, channels, true);
    setup.outputChannels.setRange(0, channels, true);
    return dm.setAudioDeviceSetup(setup, false);
}

}  // namespace enginetest
