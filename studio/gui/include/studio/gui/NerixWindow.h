#pragma once
// The program's one top-level window: the main component under a drawn
// title bar that carries the menu button.
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MenuButton.h>
#include <studio/gui/NerixComponent.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Nerix {

// The key as the command table knows it. JUCE's X11 layer hands number-pad
// keys over as their main-keyboard twins (number-pad Enter as Return,
// number-pad digits as digits); the key that is down tells them apart again.
juce::KeyPress translateKeyPress(const juce::KeyPress& key);

// Hands the window's key presses to the command manager's key mappings after
// translateKeyPress.
class TranslatingKeyMappings : public juce::KeyListener {
public:
    explicit TranslatingKeyMappings(juce::KeyPressMappingSet* mappings) : mappings_(mappings) {}
    bool keyPressed(const juce::KeyPress& key, juce::Component* originator) override;
    bool keyStateChanged(bool isKeyDown, juce::Component* originator) override;

private:
    juce::KeyPressMappingSet* mappings_;
};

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
    std::unique_ptr<TranslatingKeyMappings> keys_;
};

}  // namespace Nerix
