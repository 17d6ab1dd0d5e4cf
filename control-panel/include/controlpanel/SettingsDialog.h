#pragma once
// Edit -> Settings: the V.E.L.U.M. output sample-rate family (the device's DSD
// rate shift 0, 1 or 2). Read from the device when the dialog opens, written
// on OK with processing switched off and on around the change.
#include <controlpanel/VelumControl.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace QoI {

class QCSettingComponent : public juce::Component, public juce::ComboBox::Listener, public juce::Button::Listener {
public:
    explicit QCSettingComponent(std::weak_ptr<VelumControl> control);
    ~QCSettingComponent() override;

    void refreshOutputRates();
    void loadSettings();
    void applySettings(const juce::var& json, juce::NotificationType notification);
    void saveSettings();
    void comboBoxChanged(juce::ComboBox*) override {}
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF8C8C8C)); }
    void resized() override;

    // Set when OK or Cancel asked the dialog to close.
    bool closeRequested = false;

    juce::Label label{"velumOutputSampleRateLabel", "V.E.L.U.M. Output Sample Rate"};
    juce::ComboBox rateBox{"velumOutputSampleRateComboBox"};
    juce::TextButton okButton{"okButton"};
    juce::TextButton cancelButton{"cancelButton"};

private:
    juce::var settingsJson() const;
    void closeDialog();

    std::weak_ptr<VelumControl> control_;
    std::vector<juce::ComboBox*> persisted_;  // none: the stored object stays empty
    juce::String snapshotText_;
    int snapshotIndex_ = -1;
    juce::var snapshotJson_;
};

}  // namespace QoI
