#pragma once
// Sablemere: the package's dark look for JUCE controls. Colour sets give a
// control's colour for each state; the default look and feel draws buttons,
// tick boxes, title bars, scroll bars, combo boxes, menus and progress bars
// with them; two variants draw radio buttons and sliders. Title-bar buttons
// are drawn from icons of the icon store.
#include <array>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Sablemere {

// Six colours of a control: off-normal, off-mouse-over, off-pressed,
// on-normal, on-mouse-over, on-pressed. Off-mouse-over is always white.
class ControlColourSet : public juce::ChangeBroadcaster {
public:
    enum Slot { offNormal, offMouseOver, offPressed, onNormal, onMouseOver, onPressed };

    ControlColourSet(juce::Colour offNormal, juce::Colour offPressed, juce::Colour onNormal, juce::Colour onMouseOver,
                     juce::Colour onPressed);

    juce::Colour get(Slot slot) const { return colours_[static_cast<size_t>(slot)]; }

    // The half by the toggle state; within it pressed, else mouse-over, else
    // normal. A disabled control takes normal at opacity 0.66.
    juce::Colour stateColour(bool on, bool pressed, bool mouseOver, bool enabled) const;
    juce::Colour stateColour(const juce::Button& button, bool mouseOver, bool pressed) const;

private:
    std::array<juce::Colour, 6> colours_;
};

// A button that chooses its own font: the look and feel draws its text in it.
class FontSettable {
public:
    virtual ~FontSettable() = default;
    virtual juce::Font getButtonFont() const = 0;
};

class DefaultLookAndFeel : public juce::LookAndFeel_V4 {
public:
    DefaultLookAndFeel();

    // 0 blue, 1 pink, 2 silver.
    const ControlColourSet& colourSet(int index) const { return *colourSets_[static_cast<size_t>(index)]; }

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& background, bool mouseOver,
                              bool pressed) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool mouseOver, bool pressed) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool enabled,
                     bool mouseOver, bool pressed) override;

    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;
    void fillResizableWindowBackground(juce::Graphics&, int w, int h, const juce::BorderSize<int>&,
                                       juce::ResizableWindow&) override;

    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int w, int h, bool vertical, int thumbStart,
                       int thumbSize, bool mouseOver, bool pressed) override;
    void drawScrollbarButton(juce::Graphics&, juce::ScrollBar&, int w, int h, int direction, bool vertical,
                             bool mouseOver, bool pressed) override;
    int getDefaultScrollbarWidth() override { return 16; }
    int getScrollbarButtonSize(juce::ScrollBar&) override;

    void drawComboBox(juce::Graphics&, int w, int h, bool pressed, int buttonX, int buttonY, int buttonW, int buttonH,
                      juce::ComboBox&) override;

    void drawMenuBarBackground(juce::Graphics&, int w, int h, bool mouseOver, juce::MenuBarComponent&) override;
    void drawPopupMenuBackground(juce::Graphics&, int w, int h) override;
    juce::Font getPopupMenuFont() override { return juce::Font(14.0f); }
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool separator, bool active,
                           bool highlighted, bool ticked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcut, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;

    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int w, int h, double progress,
                         const juce::String& text) override;

private:
    std::array<std::unique_ptr<ControlColourSet>, 3> colourSets_;
};

class RadioButtonLookAndFeel : public DefaultLookAndFeel {
public:
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool enabled,
                     bool mouseOver, bool pressed) override;
};

class SliderLookAndFeel : public DefaultLookAndFeel {
public:
    void drawLinearSlider(juce::Graphics&, int x, int y, int w, int h, float position, float minPosition,
                          float maxPosition, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int w, int h, float position, float startAngle,
                          float endAngle, juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;
    juce::Button* createSliderButton(juce::Slider&, bool isIncrement) override;
};

// The three look and feels, one instance (created on first use). Deleting it
// first gives the application JUCE's own default look and feel back.
class LookAndFeels : public juce::DeletedAtShutdown {
public:
    static LookAndFeels& get();
    ~LookAndFeels() override;

    DefaultLookAndFeel& defaultLookAndFeel() { return *default_; }
    SliderLookAndFeel& sliderLookAndFeel() { return *slider_; }
    RadioButtonLookAndFeel& radioButtonLookAndFeel() { return *radioButton_; }

private:
    LookAndFeels();
    std::unique_ptr<DefaultLookAndFeel> default_;
    std::unique_ptr<SliderLookAndFeel> slider_;
    std::unique_ptr<RadioButtonLookAndFeel> radioButton_;
    static inline LookAndFeels* instance_ = nullptr;
};

// 97 icon slots, loaded on demand from the program's PNG resources by name.
class ImageResource : public juce::DeletedAtShutdown {
public:
    static constexpr int kIconCount = 97;
    enum Icon { arrow = 0, closeWindow = 4, comboClose = 6, comboOpen = 7, maximizeWindow = 37, minimizeWindow = 40 };

    static ImageResource& get();
    ~ImageResource() override;

    // The null image for an index outside 0..96; otherwise the slot's image,
    // loaded first when it is null (a failed load is tried again next time).
    juce::Image getIcon(int index);
    static const char* iconName(int index);

private:
    ImageResource() = default;
    std::array<juce::Image, kIconCount> slots_;
    static inline ImageResource* instance_ = nullptr;
};

// A button drawn as an icon's shape (or a plain fill without one) in a colour
// chosen from its state.
class ToggleImageButton : public juce::Button {
public:
    explicit ToggleImageButton(int iconIndex);

    void setBlinking(bool blinking);
    bool isBlinking() const { return blinking_; }
    void setUseColourSet(bool use) { useColourSet_ = use; repaint(); }
    const juce::Image& icon() const { return icon_; }

    // The colour the button paints in for the given mouse state.
    juce::Colour paintColour(bool mouseOver, bool pressed) const;

protected:
    void paintButton(juce::Graphics&, bool mouseOver, bool pressed) override;

private:
    bool blinking_ = false;
    bool useColourSet_ = false;
    const ControlColourSet& colourSet_;
    juce::Image icon_;
};

// Flips a blink state on each tick and repaints the components listed.
class BlinkTimer : public juce::Timer, public juce::DeletedAtShutdown {
public:
    static BlinkTimer& get();
    ~BlinkTimer() override;

    void add(juce::Component* component);
    void remove(juce::Component* component);
    bool blinkState() const { return state_; }
    void timerCallback() override;

private:
    BlinkTimer() = default;
    juce::Array<juce::Component::SafePointer<juce::Component>> components_;
    bool state_ = false;
    static inline BlinkTimer* instance_ = nullptr;
};

}  // namespace Sablemere
