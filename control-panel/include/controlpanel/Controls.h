/*
 * Gives JUCE's slider and combo box the panel's own drawing, while the JUCE base classes keep
 * values and listeners. Slider and combo box each own a look object, which JUCE calls to create
 * the text box and to paint, so the layout kept in a look belongs to one widget. The knob owns no
 * look and overrides painting, mouse, keys and value mapping itself.
 */
#pragma once
// The panel's slider (track picture, glass thumb), combo box (box and arrow
// pictures, its own popup) and film-strip knob, each with its own look.
#include <controlpanel/Tables.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace QoI {

class SliderLookAndFeel : public juce::LookAndFeel_V3 {
public:
    class MySliderLabelComp : public juce::Label {
    public:
        // juce::Component's version hands the wheel on to the parent, so without this empty
        // override a wheel turn over the value text would reach the slider.
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    };

    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                                    juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                               juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override { return 13; }
    // The slider takes ownership of the returned label and asks for another when its look changes,
    // so each call must return a new object, and an earlier textBox pointer is then stale.
    juce::Label* createSliderTextBox(juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

    juce::Rectangle<int> sliderBounds, textBoxBounds;
    MySliderLabelComp* textBox = nullptr;  // not owned
};

class QCSlider : public juce::Slider {
public:
    explicit QCSlider(const juce::String& name);
    ~QCSlider() override;
    void mouseDown(const juce::MouseEvent&) override;
    SliderLookAndFeel& look() { return *lookAndFeel_; }

private:
    // Destroyed before the juce::Slider base, so the slider must have let go of it
    // (setLookAndFeel(nullptr)) by the end of the destructor's body.
    std::unique_ptr<SliderLookAndFeel> lookAndFeel_;
};

class ComboBoxLookAndFeel : public juce::LookAndFeel_V3 {
public:
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox&) override;
    // In the box's own text colour (the look's default is dark on the dark box).
    void drawComboBoxTextWhenNothingSelected(juce::Graphics&, juce::ComboBox&, juce::Label&) override;
    juce::Label* textBox = nullptr;  // not owned
};

class QCComboBox : public juce::ComboBox {
public:
    explicit QCComboBox(const juce::String& name);
    ~QCComboBox() override;
    void paint(juce::Graphics&) override;
    void showPopup() override;
    bool highlightText = false;

private:
    std::unique_ptr<ComboBoxLookAndFeel> lookAndFeel_;
};

class QCKnob : public juce::Slider, public juce::ChangeListener, public juce::Slider::Listener {
public:
    QCKnob(const juce::String& pictureName, juce::Colour highlightColour);
    virtual void setKnobValue(double value, juce::NotificationType notification);

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    bool keyPressed(const juce::KeyPress&) override;
    // Maps a position from 0 to 1 to a value; valueToProportionOfLength must stay its inverse, or
    // a value changes on its way there and back.
    double proportionOfLengthToValue(double proportion) override;
    double valueToProportionOfLength(double value) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override {}
    void sliderValueChanged(juce::Slider*) override {}

    // The film-strip frame the knob shows for its current value.
    int frameIndex();

    const juce::String imageName;
    // Can be empty, so test it before use. Members initialise in declaration order, so imageName
    // is already set when this one is made.
    const std::optional<KnobFilmStrip> filmStrip;
    const juce::Colour highlightColour;
    double pendingValue = 0.0;
};

}  // namespace QoI
