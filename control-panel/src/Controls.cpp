/*
 * Draws and operates a slider, a combo box and a picture knob on top of the JUCE widgets. The
 * slider and the combo box each own a look-and-feel object, attached on construction and detached
 * before it is destroyed. The slider's look computes the layout and remembers it, and the slider's
 * mouse handling reads it back, so such a look must serve one slider only. The knob draws itself
 * instead: it turns its value into a frame number and copies that frame from a strip of pictures.
 * Pictures come from the shared image manager, and one that fails to load is simply not drawn.
 */
#include <controlpanel/Controls.h>
#include <controlpanel/ImageResourceManager.h>

#include <cmath>

namespace QoI {

// ---- slider ----

juce::Slider::SliderLayout SliderLookAndFeel::getSliderLayout(juce::Slider& slider) {
    using S = juce::Slider;
    const int w = slider.getWidth(), h = slider.getHeight();
    const auto position = slider.getTextBoxPosition();
    const auto style = slider.getSliderStyle();
    const bool bar = style == S::LinearBar || style == S::LinearBarVertical;
    S::SliderLayout layout;
    if (position != S::NoTextBox) {
        if (bar)
            layout.textBoxBounds = {0, 0, w, h};
        else if (position == S::TextBoxLeft)
            layout.textBoxBounds = {0, (h - 20) / 2, 50, 20};
        else if (position == S::TextBoxRight)
            layout.textBoxBounds = {384, (h - 20) / 2, 50, 20};
        else if (position == S::TextBoxAbove)
            layout.textBoxBounds = {(w - 50) / 2, 0, 50, 20};
        else
            layout.textBoxBounds = {(w - 50) / 2, h - 20, 50, 20};
    }
    juce::Rectangle<int> bounds{0, 0, w, h};
    if (bar) {
        // A bar style has no separate track: its text box covers the whole slider and the bar only
        // leaves a one pixel rim.
        bounds = bounds.reduced(1);
    } else {
        if (position == S::TextBoxLeft) bounds.removeFromLeft(50);
        if (position == S::TextBoxRight) {
            bounds.removeFromRight(135);
            bounds.removeFromTop(10);
        }
        if (position == S::TextBoxAbove) bounds.removeFromTop(20);
        if (position == S::TextBoxBelow) bounds.removeFromBottom(20);
        const int radius = getSliderThumbRadius(slider);
        // The track is shortened by the thumb's radius at both ends, so that the thumb stays
        // inside the area at the minimum and maximum.
        if (style == S::LinearHorizontal || style == S::TwoValueHorizontal || style == S::ThreeValueHorizontal)
            bounds = bounds.reduced(radius, 0);
        else
            bounds = bounds.reduced(0, radius);
    }
    layout.sliderBounds = bounds;
    // Kept for QCSlider::mouseDown, which compares the press position with the end of this area.
    sliderBounds = bounds;
    textBoxBounds = layout.textBoxBounds;
    return layout;
}

void SliderLookAndFeel::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height,
                                                   float sliderPos, float, float, juce::Slider::SliderStyle,
                                                   juce::Slider& slider) {
    if (slider.isHorizontal()) {
        const int t = juce::jmin(height, 7);
        // Picture and filled part share one centre line. For a height of 100, d is 46: the 17
        // pixel picture spans y + 43 to y + 60 and the 7 pixel fill y + 48 to y + 55, both centred
        // on y + 51.5.
        const int d = height > 7 ? (height - 7) / 2 : 0;
        const auto track = ImageResourceManager::getInstance()->getImage("SLIDER329X17");
        if (track.isValid())
            g.drawImage(track, juce::Rectangle<float>(float(x - 4), float(y + d - 3), float(width + 2), 17.0f),
                        juce::RectanglePlacement::stretchToFit);
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF07B2FC), 0.0f, 0.0f, juce::Colour(0xFFB2FCFF),
                                               float(width), float(t), true));
        g.fillRoundedRectangle(float(x), float(y + d + 2), float(int(sliderPos)), float(t), 2.0f);
        return;
    }
    const int t = juce::jmin(width, 7);
    const float left = float(x + (width - t) / 2);
    g.setColour(juce::Colour(0xFF485052));
    g.fillRect(left, float(y), float(t), float(height));
    g.setColour(juce::Colour(0xFF07B2FC));
    // In a vertical slider the thumb position is a y coordinate and larger values lie higher, so
    // the fill runs from the thumb down to the bottom.
    g.fillRect(left, sliderPos, float(t), float(y + height) - sliderPos);
}

void SliderLookAndFeel::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height,
                                              float sliderPos, float, float, juce::Slider::SliderStyle style,
                                              juce::Slider& slider) {
    const float radius = float(getSliderThumbRadius(slider) - 1);
    const bool enabled = slider.isEnabled();
    auto base = slider.findColour(juce::Slider::thumbColourId)
                    .withMultipliedSaturation(slider.hasKeyboardFocus(false) ? 1.3f : 0.9f)
                    .withMultipliedAlpha(enabled ? 1.0f : 0.8f);
    // The pressed state is tested first, because isMouseOverOrDragging is also true during a press
    // and would hide the stronger contrast.
    if (slider.isMouseButtonDown() && enabled)
        base = base.contrasting(0.2f);
    else if (slider.isMouseOverOrDragging() && enabled)
        base = base.contrasting(0.1f);
    const float outline = enabled ? 0.8f : 0.3f;
    float cx, cy;
    if (style == juce::Slider::LinearVertical) {
        cx = float(x) + float(width) * 0.5f;
        cy = sliderPos;
    } else {
        cx = sliderPos + 1.0f;
        cy = float(y) + float(height) * 0.5f;
    }
    drawGlassSphere(g, cx - radius, cy - radius, radius * 2.0f, base, outline);
}

juce::Label* SliderLookAndFeel::createSliderTextBox(juce::Slider& slider) {
    auto* label = new MySliderLabelComp();
    label->setFont(juce::Font(20.0f));
    label->setJustificationType(juce::Justification::centred);
    label->setKeyboardType(juce::TextInputTarget::decimalKeyboard);
    label->setColour(juce::Label::textColourId, juce::Colours::white);
    label->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label->setColour(juce::TextEditor::textColourId, slider.findColour(juce::Slider::textBoxTextColourId));
    label->setColour(juce::TextEditor::outlineColourId, slider.findColour(juce::Slider::textBoxOutlineColourId));
    label->setColour(juce::TextEditor::highlightColourId, slider.findColour(juce::Slider::textBoxHighlightColourId));
    // The slider that asked for the label owns and deletes it; textBox merely refers to it and
    // must not free it.
    textBox = label;
    return label;
}

QCSlider::QCSlider(const juce::String& name) : juce::Slider(name), lookAndFeel_(std::make_unique<SliderLookAndFeel>()) {
    setLookAndFeel(lookAndFeel_.get());
}

// The look is a member and is destroyed before the juce::Slider base, which must not be left
// pointing at it.
QCSlider::~QCSlider() { setLookAndFeel(nullptr); }

void QCSlider::mouseDown(const juce::MouseEvent& e) {
    // Between the end of the track and the text box a press starts no drag.
    const auto& bounds = lookAndFeel_->sliderBounds;
    if (getTextBoxPosition() == TextBoxRight && e.x > bounds.getX() + bounds.getWidth()) return;
    juce::Slider::mouseDown(e);
}

// ---- combo box ----

void ComboBoxLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                                       int buttonW, int buttonH, juce::ComboBox& box) {
    auto* images = ImageResourceManager::getInstance();
    const auto frame = images->getImage("COMBO_W261");
    if (frame.isValid())
        g.drawImage(frame, juce::Rectangle<float>(0.0f, 0.0f, float(width), float(height)),
                    juce::RectanglePlacement::stretchToFit);
    const auto arrow = images->getImage("combo_arraw");
    if (arrow.isValid()) {
        g.setColour(juce::Colour(0xFF44B0D3).withAlpha(box.isEnabled() ? 1.0f : 0.4f));
        // The arrow is a mask: its alpha takes the current colour.
        g.drawImageWithin(arrow, buttonX + 3, buttonY + 3, buttonW - 6, buttonH - 6,
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, true);
    }
}

juce::Font ComboBoxLookAndFeel::getComboBoxFont(juce::ComboBox& box) {
    // The text takes 85 percent of the box height, up to 20: a box 20 high gets 17, one 38 high
    // gets the full 20.
    return juce::Font(juce::jmin(20.0f, float(box.getHeight()) * 0.85f));
}

void ComboBoxLookAndFeel::drawComboBoxTextWhenNothingSelected(juce::Graphics& g, juce::ComboBox& box,
                                                              juce::Label& label) {
    g.setColour(box.findColour(juce::ComboBox::textColourId).withMultipliedAlpha(box.isEnabled() ? 1.0f : 0.4f));
    const juce::Font font = getComboBoxFont(box);
    g.setFont(font);
    const auto area = getLabelBorderSize(label).subtractedFrom(label.getBounds());
    // As many lines as fit are allowed, but at least one: an area 36 high with a font of 20 gives
    // 1.
    g.drawFittedText(box.getTextWhenNothingSelected(), area, label.getJustificationType(),
                     juce::jmax(1, int(float(area.getHeight()) / font.getHeight())), label.getMinimumHorizontalScale());
}

juce::Label* ComboBoxLookAndFeel::createComboBoxTextBox(juce::ComboBox&) {
    textBox = new juce::Label(juce::String(), juce::String());
    return textBox;
}

QCComboBox::QCComboBox(const juce::String& name)
    : juce::ComboBox(name), lookAndFeel_(std::make_unique<ComboBoxLookAndFeel>()) {
    setLookAndFeel(lookAndFeel_.get());
}

QCComboBox::~QCComboBox() { setLookAndFeel(nullptr); }

void QCComboBox::paint(juce::Graphics& g) {
    // Set before the base class paints, so the text uses it at once. It replaces any text colour
    // set from outside. JUCE reacts only to a changed colour, so repeated painting settles.
    setColour(textColourId, highlightText ? juce::Colour(0xFFA4E0EF) : juce::Colours::white);
    juce::ComboBox::paint(g);
}

void QCComboBox::showPopup() {
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    for (int i = 0; i < getNumItems(); ++i) {
        const int id = getItemId(i);
        menu.addItem(id, getItemText(i), isItemEnabled(id), id == getSelectedId());
    }
    // The menu answers later, when the box may already be deleted; the safe pointer then reads as
    // null.
    juce::Component::SafePointer<QCComboBox> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options()
                           .withTargetComponent(this)
                           .withItemThatMustBeVisible(getSelectedId())
                           .withMinimumWidth(getWidth())
                           .withMaximumNumColumns(6)
                           .withStandardItemHeight(24),
                       [self](int result) {
                           if (self == nullptr) return;
                           // Clears the base class's record of an open menu, without which the box
                           // would not open again. A result of 0 means the menu was dismissed, and
                           // the selection stays.
                           self->hidePopup();
                           if (result != 0) self->setSelectedId(result, juce::sendNotificationAsync);
                       });
}

// ---- knob ----

QCKnob::QCKnob(const juce::String& pictureName, juce::Colour highlight)
    : juce::Slider("QCKnob"),
      imageName(pictureName.isEmpty() ? juce::String("VXminiKnob") : pictureName),
      filmStrip(findKnobFilmStrip(imageName.toStdString())),
      highlightColour(highlight) {
    // imageName has to be declared before filmStrip in the class, since the strip is looked up
    // from it and members are initialised in declaration order.
    setSliderStyle(Rotary);
    setTextBoxStyle(NoTextBox, false, 60, 24);
    setRange(0.0, 100.0, 1.0);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    setSize(64, 64);
    // Must follow setRange, because the value is limited to the range in force.
    setKnobValue(0.0, juce::sendNotificationAsync);
    setComponentEffect(nullptr);
}

void QCKnob::setKnobValue(double value, juce::NotificationType notification) {
    // Holds the value after limiting but before setValue rounds it to the interval, so it can
    // differ from getValue().
    pendingValue = juce::jlimit(getMinimum(), getMaximum(), value);
    setValue(pendingValue, notification);
}

int QCKnob::frameIndex() {
    if (!filmStrip) return 0;
    const int frames = filmStrip->frames;
    int frame;
    const auto style = getSliderStyle();
    if (style == Rotary || style == RotaryHorizontalDrag || style == RotaryVerticalDrag ||
        style == RotaryHorizontalVerticalDrag) {
        // With 10 frames and an unskewed range of 0 to 100, 55 gives frame 5. The maximum gives
        // 10, one past the end, which the final limit brings back to 9.
        frame = int(std::floor(double(frames) * valueToProportionOfLength(getValue())));
    } else {
        const double interval = getInterval();
        const double v = juce::jlimit(getMinimum(), getMaximum(), getValue());
        // n is the number of steps in the range. Without an interval there are none, and the first
        // frame is used instead of dividing by 0.
        const double n = interval > 0 ? (getMaximum() - getMinimum()) / interval : 0.0;
        frame = n == 0.0 ? 0 : int(std::floor(std::floor((v - getMinimum()) / interval * frames) / n));
    }
    return juce::jlimit(0, frames - 1, frame);
}

void QCKnob::paint(juce::Graphics& g) {
    if (!isVisible() || !filmStrip) return;
    const int frame = frameIndex();
    const auto picture = ImageResourceManager::getInstance()->getImage(filmStrip->pictureName);
    if (!picture.isValid()) return;
    // The frames are stacked vertically, so the frame number times the frame height is the top of
    // the part to copy; it is scaled to the drawn size.
    g.drawImage(picture, 0, 0, filmStrip->drawnWidth, filmStrip->drawnHeight, 0, frame * filmStrip->frameHeight,
                filmStrip->frameWidth, filmStrip->frameHeight);
}

void QCKnob::resized() { juce::Slider::resized(); }

void QCKnob::mouseDown(const juce::MouseEvent& e) {
    juce::Slider::mouseDown(e);
    grabKeyboardFocus();
}

void QCKnob::mouseDrag(const juce::MouseEvent& e) {
    if (isEnabled()) juce::Slider::mouseDrag(e);
}

void QCKnob::mouseUp(const juce::MouseEvent& e) { juce::Slider::mouseUp(e); }

bool QCKnob::keyPressed(const juce::KeyPress& key) {
    if (!hasKeyboardFocus(true)) return false;
    // Steps are multiples of the interval and stop at the limits: with a step of 1 and a maximum
    // of 100, page up from 95 gives 100. With an interval of 0 the arrow and page keys leave the
    // value alone.
    const double v = getValue(), step = getInterval(), lo = getMinimum(), hi = getMaximum();
    double next = v;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::pageUpKey)
        next = juce::jmin(hi, v + 10.0 * step);
    else if (code == juce::KeyPress::pageDownKey)
        next = juce::jmax(lo, v - 10.0 * step);
    else if (code == juce::KeyPress::upKey)
        next = juce::jmin(hi, v + step);
    else if (code == juce::KeyPress::downKey)
        next = juce::jmax(lo, v - step);
    else if (code == juce::KeyPress::homeKey)
        next = lo;
    else if (code == juce::KeyPress::endKey)
        next = hi;
    else if (code != juce::KeyPress::leftKey && code != juce::KeyPress::rightKey)
        return false;
    // Left and right arrive here with the value unchanged: they are consumed, so the parent does
    // not get them, but do not turn the knob.
    setKnobValue(next, juce::sendNotificationAsync);
    return true;
}

double QCKnob::valueToProportionOfLength(double value) {
    // The skew acts symmetrically about the middle of the range, where c is 0. In 0 to 100 with a
    // skew of 2, 75 gives c = 0.5, squared 0.25, and a proportion of 0.625. The maximum must
    // exceed the minimum.
    const double n = (value - getMinimum()) / (getMaximum() - getMinimum());
    const double c = 2.0 * n - 1.0;
    const double sign = c < 0.0 ? -1.0 : 1.0;
    return (1.0 + std::pow(std::abs(c), getSkewFactor()) * sign) / 2.0;
}

double QCKnob::proportionOfLengthToValue(double proportion) {
    double c = 2.0 * proportion - 1.0;
    const double skew = getSkewFactor();
    // Exact inverse of valueToProportionOfLength, and both must change together: 0.625 with a skew
    // of 2 gives c = 0.25, root 0.5, and 75 again. The middle is left out because the logarithm of
    // 0 is not finite.
    if (skew != 1.0 && c != 0.0) c = (c < 0.0 ? -1.0 : 1.0) * std::exp(std::log(std::abs(c)) / skew);
    return getMinimum() + (getMaximum() - getMinimum()) * (c + 1.0) / 2.0;
}

}  // namespace QoI
