#pragma once
// The program's one top-level window: the main component under a drawn
// title bar that carries the menu button.
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MenuButton.h>
#include <studio/gui/NerixComponent.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Nerix {

class NerixWindow : public juce::DocumentWindow, public juce::ApplicationCommandTarget {
public:
    static constexpr int kMinWidth = 1200;
    static constexpr int kMinHeight = 640;
    static constexpr int kTitleBarHeight = 31;

    NerixWindow(const juce::String& title, juce::ApplicationCommandManager* commands,
                NerixComponent::MenuFiller* menuFiller, RecentFiles* recentFiles);
    ~NerixWindow() override;

    void resized() override;
    void closeButtonPressed() override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return component_; }
    void getAllCommands(juce::Array<juce::CommandID>&) override {}
    void getCommandInfo(juce::CommandID, juce::ApplicationCommandInfo&) override {}
    bool perform(const InvocationInfo&) override { return false; }

    NerixComponent* getMainComponent() const { return component_; }
    MenuButton* getMenuButton() const { return menuButton_.get(); }

private:
    NerixComponent* component_ = nullptr;  // owned as the window's content
    std::unique_ptr<TitleBarMenuButtonLookAndFeel> menuButtonLook_;
    std::unique_ptr<MenuButton> menuButton_;
};

}  // namespace Nerix
