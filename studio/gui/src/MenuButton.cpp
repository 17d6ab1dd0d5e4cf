/*
 * Shows a combo box whose menu is filled by a model each time it opens; the chosen id arrives
 * asynchronously and becomes the box's selection.
 */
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
    // The callback runs after this method has returned, when the button may already be deleted;
    // the safe pointer then reads null.
    juce::Component::SafePointer<MenuButton> safe(this);
    menu.showMenuAsync(juce::PopupMenu::Options()
                           .withTargetComponent(this)
                           .withItemThatMustBeVisible(getSelectedId())
                           .withMinimumWidth(getWidth())
                           .withMaximumNumColumns(1)
                           .withStandardItemHeight(20),
                       [safe](int chosen) {
                           if (safe == nullptr) return;
                           // hidePopup clears the combo box's active mark; while that stays set, a
                           // click would not open the menu again.
                           if (safe->isPopupActive()) {
                               safe->hidePopup();
                               juce::PopupMenu::dismissAllActiveMenus();
                               safe->repaint();
                           }
                           // 0 means the menu was dismissed without a choice, so the selection
                           // stays.
                           if (chosen != 0) safe->setSelectedId(chosen, juce::sendNotificationAsync);
                       });
}

void MenuButton::paint(juce::Graphics& g) {
    // The look draws the button: the title bar's look its three-line symbol.
    getLookAndFeel().drawComboBox(g, getWidth(), getHeight(), false, 0, (getHeight() - 34) / 2, getWidth(), getHeight(),
                                  *this);
}

}  // namespace Nerix
