#pragma once
// The title-bar button that pops up the program's menu.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Nerix {

class MenuButton : public juce::ComboBox {
public:
    class Model {
    public:
        virtual ~Model() = default;
        virtual void fillMenu(juce::PopupMenu& menu) = 0;
    };

    MenuButton(Model* model, const juce::String& name);
    void showPopup() override;
    void paint(juce::Graphics& g) override;

    // The menu as the next click would show it.
    juce::PopupMenu createMenu();

private:
    Model* model_;
};

}  // namespace Nerix
