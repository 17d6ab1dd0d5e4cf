#include <studio/gui/MenuButton.h>

namespace Nerix {

MenuButton::MenuButton(Model* model, const juce::String& name) : juce::ComboBox(name), model_(model) {}

juce::PopupMenu MenuButton::createMenu() {
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    if (model_ != nullptr) model_->fillMenu(menu);
    return menu;
}

void MenuButton::showPopup() {
    juce::PopupMenu menu = createMenu();
    juce::Component::SafePointer<MenuButton> safe(this);
    menu.showMenuAsync(juce::PopupMenu::Options()
                           .withTargetComponent(this)
                           .withItemThatMustBeVisible(getSelectedId())
                           .withMinimumWidth(getWidth())
                           .withMaximumNumColumns(1)
                           .withStandardItemHeight(20),
                       [safe](int chosen) {
                           if (safe == nullptr) return;
                           if (safe->isPopupActive()) {
                               safe->hidePopup();
                               juce::PopupMenu::dismissAllActiveMenus();
                               safe->repaint();
                           }
                           if (chosen != 0) safe->setSelectedId(chosen, juce::sendNotificationAsync);
                       });
}

void MenuButton::paint(juce::Graphics& g) {
    // The three-bar menu icon, dimmed when disabled.
    const float alpha = isEnabled() ? 1.0f : 0.66f;
    g.setColour(juce::Colour(isMouseOver() ? 0xffffffff : 0xffb4b4b4).withMultipliedAlpha(alpha));
    const float x = 14.0f, w = 14.0f, top = (static_cast<float>(getHeight()) - 12.0f) / 2.0f;
    for (int i = 0; i < 3; ++i) g.fillRect(x, top + static_cast<float>(i) * 5.0f, w, 2.0f);
}

}  // namespace Nerix
