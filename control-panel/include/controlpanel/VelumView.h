#pragma once
// The "V.E.L.U.M." tab: processing on and off, the preset, input level and
// three EQ gains of the device's playback processing, bypass, setlists and a
// meter of the processed level. Disables itself while no device is listed and
// enables itself again one second after one is found. A device whose service
// does not run keeps the tab disabled under a notice that says so, until the
// service answers; without the device daemon a notice says that.
#include <controlpanel/Controls.h>
#include <controlpanel/LookAndFeel.h>
#include <controlpanel/PeakMeter.h>
#include <controlpanel/Setlists.h>
#include <controlpanel/VelumControl.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace QoI {

// A switch whose picture follows a flag the tab sets; clicking only tells the tab.
class QCPictureSwitch : public juce::TextButton {
public:
    QCPictureSwitch(const juce::String& name, juce::String onPicture, juce::String offPicture);
    void paintButton(juce::Graphics& g, bool, bool) override;
    bool on = false;

private:
    const juce::String onPicture_, offPicture_;
};

class QCVELUMSwitch : public QCPictureSwitch {
public:
    QCVELUMSwitch() : QCPictureSwitch("enableVelumButton", "VELUM_UI_SW_ON", "VELUM_UI_SW_OFF") {}
};

class QCBYPASSSwitch : public QCPictureSwitch {
public:
    QCBYPASSSwitch() : QCPictureSwitch({}, "BYPASS_UI_SW_ON", "BYPASS_UI_SW_OFF") {}
};

class VelumViewComponent : public juce::Component,
                           public juce::MultiTimer,
                           public juce::Button::Listener,
                           public juce::ComboBox::Listener,
                           public juce::Slider::Listener {
public:
    // The user EQ gains every built-in preset sets: a knob at 0 means the preset's own EQ.
    static constexpr float kEqLowOffset = 2.35f, kEqTone1Offset = -4.93f, kEqHighOffset = 2.27f;
    enum TimerId { kDeviceTimer = 0, kMeterTimer = 1, kAppearTimer = 2 };

    explicit VelumViewComponent(std::weak_ptr<VelumControl> control);
    ~VelumViewComponent() override;

    void timerCallback(int timerId) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void enablementChanged() override { repaint(); }
    void parentHierarchyChanged() override;
    void visibilityChanged() override;

    void sendAllParameters();
    void refreshFromDevice();
    void checkDevices();
    void updateMeter();
    void applyCurrentSetlist();

    // The setlist commands; each runs its dialogs modally.
    void createSetlistDialog(const juce::String& initialName);
    void deleteCurrentSetlistDialog();
    void deleteAllSetlistsDialog();

    // Called when the commands' states may have changed (device lost or found).
    std::function<void()> commandStatesChanged;

    SetlistStore& setlists() { return setlists_; }
    float heldLevel(int channel) const { return heldLevels_[channel]; }
    void setHeldLevels(float left, float right) { heldLevels_[0] = left, heldLevels_[1] = right; }
    bool processingShownOn();
    // The notice over the disabled tab while the device has no service (empty otherwise).
    juce::String serviceNotice() const { return serviceNoticeShown_ ? localised("Message_VelumServiceMissing") : juce::String(); }
    // Without a device machine (the device daemon does not run, or went
    // away) the tab says so over its disabled controls.
    juce::String machineNotice() const { return machineNoticeShown_ ? localised("Message_VelumNoDeviceDaemon") : juce::String(); }

    QCStereoPeakMeter stereoPeakMeter;
    QCVELUMSwitch enableSwitch;
    QCComboBox setlistCombo{"setlistComboBox"};
    QCSlider inputLevelSlider{"inputLevelSlider"};
    QCBYPASSSwitch bypassSwitch;
    QCComboBox presetCombo{"presetComboBox"};
    QCKnob eqLowKnob{"VELUM_knob_124X124_101", juce::Colours::white};
    QCKnob eqTone1Knob{"VELUM_knob_80X80_101", juce::Colours::white};
    QCKnob eqHighKnob{"VELUM_knob_124X124_101", juce::Colours::white};
    juce::GroupComponent levelMeterGroup{"levelMeterGroupComponent", "LEVEL METER"};

private:
    // The setlist file's problem, said in a box once the tab is on screen.
    void showSetlistProblemOnceShown();
    bool setlistProblemPending_ = false;

    bool deviceListed();
    void resetControls();
    void fillCombos();
    void cancelBypass();
    void showBypass(bool on);
    void sendKnob(juce::Slider* knob);
    void clearSetlistSelection();
    // Disables the tab under the notice, or takes the notice away.
    void showServiceMissing(bool missing);
    void showMachineMissing(bool missing);

    std::weak_ptr<VelumControl> control_;
    SetlistStore setlists_;
    juce::CriticalSection stateLock_;
    bool enabledFlag_ = false;
    bool serviceNoticeShown_ = false;
    bool machineNoticeShown_ = false;
    float heldLevels_[2] = {-200.0f, -200.0f};
};

}  // namespace QoI
