#pragma once
// The device tab: one row per device number 0..3 with its number, firmware
// version, input source and input level, the level set with a slider. Its
// 50 ms tick keeps the MIDI ports open, sends the pending requests and moves
// the devices' replies onto the rows.
#include <controlpanel/Controls.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace QoI {

class QoIViewComponent;

class DeviceViewComponent : public juce::Component, public juce::Slider::Listener {
public:
    DeviceViewComponent(int index, QoIViewComponent& tab);
    ~DeviceViewComponent() override;

    void resetDisplay();
    void showDeviceNumber();
    void setFirmwareVersionText(const juce::String& text);
    void setInputSourceText(const juce::String& text);
    void setInputLevel(double decibels);
    void resumeDeviceUpdates();
    void sliderValueChanged(juce::Slider*) override;
    void paint(juce::Graphics&) override;
    void resized() override;

    const int index;
    bool acceptsDeviceLevel = true;
    double level = 0.0;
    juce::String inputSourceText, firmwareText;
    QCSlider slider{"input level"};
    juce::Label deviceId{"device id", "1"}, firmware{"firmware version number", "1.1.0-0D"},
        inputSource{"input source status", "PHONO IN [FLAT]"};

private:
    QoIViewComponent& tab_;
};

struct OneShotCountdown {
    bool enabled = false;
    bool oneShot = true;
    int periodMs = 200;
    int remainingMs = 0;
    std::function<void()> callback;
    void restart() {
        remainingMs = periodMs;
        enabled = true;
        oneShot = true;
    }
    void tick(int elapsedMs);
};

class QoIViewComponent : public juce::Component, public juce::Timer {
public:
    static constexpr int kTickMs = 50;
    QoIViewComponent();
    ~QoIViewComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void handleCommandMessage(int rowIndex) override;
    void timerCallback() override;

    DeviceViewComponent& row(int k) { return *rows_[size_t(k)]; }
    int portState = -1;  // -1 closed, 0 open
    std::array<bool, 4> statusRequested{};

private:
    void updateDeviceNumbers();
    void sendPendingStatusRequests();
    void updateInputLevels();
    void updateInputSources();
    void updateFirmwareVersions();

    std::array<std::unique_ptr<DeviceViewComponent>, 4> rows_;
    std::array<OneShotCountdown, 4> countdowns_;
};

}  // namespace QoI
