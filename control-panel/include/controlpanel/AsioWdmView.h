#pragma once
// The "ASIO/WDM" tab: the buffer size and sample rate of the multi-channel
// device family. Both live in the driver-settings key the ASIO driver reads;
// each write wakes a running driver's settings watcher, and a chosen rate is
// also sent to every device. The tab polls every 50 ms and greys itself out
// while no device is present.
#include <controlpanel/Controls.h>
#include <controlpanel/VelumControl.h>

#include <asio/ex/Settings.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace QoI {

// The driver-settings store as the panel writes it: each successful write
// sets SettingsChangedEvent when a driver's SettingsWatcherEvent exists.
class CCplRegUtil : public varn_asio::ex::CmnRegUtil {
public:
    int write(int32_t id, const void* data, uint32_t length) override;
    uint32_t readDword(int32_t id);  // 0 when it cannot be read
    int writeDword(int32_t id, uint32_t value) { return write(id, &value, sizeof value); }
};

class AsioWdmViewComponent : public juce::Component,
                             public juce::Slider::Listener,
                             public juce::ComboBox::Listener,
                             public juce::Timer {
public:
    explicit AsioWdmViewComponent(std::weak_ptr<VelumControl> control);
    ~AsioWdmViewComponent() override;

    void broughtToFront() override { refreshDevicePresence(); }
    void timerCallback() override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    void refreshDevicePresence();
    void readDeviceRates();
    void updateBufferSizeRange();

    uint32_t currentRate() const { return currentRate_; }
    int bufferIndex() const { return bufferIndex_; }
    const std::vector<uint32_t>& listedRates() const { return rates_; }

    QCSlider bufferSlider{"Buffer Size"};
    juce::Label bufferValueLabel{"Buffer Size", "--------"};
    juce::Label samplesLabel{"Samples", "SAMPLES"};
    QCComboBox rateCombo{"Sample Rate"};

private:
    struct Range {
        uint32_t lowest = 0, highest = 0;
    };
    void fillSampleRateList(uint32_t rate, Range range, bool dsdSupported, bool pcmMode);
    void selectSampleRate(uint32_t rate);
    void applySampleRate(uint32_t rate, bool keepOnFailure);
    void showBufferSize(bool present, int index);
    uint32_t sizeOfIndex(int index) const;
    bool devicesListed();

    std::weak_ptr<VelumControl> control_;
    CCplRegUtil settings_;
    int deviceIndex_ = 0;
    uint32_t currentRate_ = 0;
    int bufferIndex_ = 0;
    std::vector<uint32_t> rates_;  // item id = position + 1
    bool devicePresent_ = false;
};

}  // namespace QoI
