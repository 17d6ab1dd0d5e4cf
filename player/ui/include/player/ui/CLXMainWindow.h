#pragma once
// The main application's native main window. Nobody ever sees it (the user
// works in the browser), so it is a message-only owner that needs no display:
// it hosts the first command target and the command manager's key mappings,
// owns the menu bar model, ends held winding when a menu opens or the keyboard
// focus moves, and turns a close request into the application's quit request.
// Having no place on the desktop it is never the active window, so every focus
// change counts as the focus leaving it.

#include <player/ui/CLXHostListener.h>
#include <player/ui/Layers.h>
#include <player/ui/MenuBarManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Lumivex {

// The container of the window's layers and of the song-index labels (the
// number typed through the digit commands and the song it names). Keys the
// command manager's key mappings do not use come here.
class MainComponent final : public juce::Component, private juce::ComponentListener {
public:
    static constexpr int kWidth = 699, kHeight = 533;

    // Without a host there are no layers: the keys that would go to the song
    // list are not used.
    explicit MainComponent(LayerHost* host);
    ~MainComponent() override;

    juce::Label songIndexLabel{"LabelSongIndex", {}};
    juce::Label songNameLabel{"LabelSongName", {}};
    CLXLayerTransport* getTransportLayer() const noexcept { return transport_.get(); }
    CLXLayerList* getListLayer() const noexcept { return list_.get(); }
    CLXLayerInfo* getInfoLayer() const noexcept { return info_.get(); }
    CLXLayerRight* getRightLayer() const noexcept { return right_.get(); }

    // Shows both labels while the index label has text, else hides them.
    void updateSongIndexLabels();

    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    void focusLost(FocusChangeType) override;

private:
    void componentVisibilityChanged(juce::Component& component) override;

    LayerHost* host_;
    std::unique_ptr<CLXLayerTransport> transport_;
    std::unique_ptr<CLXLayerList> list_;
    std::unique_ptr<CLXLayerInfo> info_;
    std::unique_ptr<CLXLayerRight> right_;
};

class CLXMainWindow final : public CLXHostListener, private juce::FocusChangeListener {
public:
    struct Hooks {
        // The host's player status (0 playing, 1 paused, 2 stopped).
        std::function<int()> playerStatus;
        // Ends a hold-down fast forward or rewind; empty when nothing winds.
        std::function<void()> releaseFastWind;
        // The application's quit request; JUCE's systemRequestedQuit when empty.
        std::function<void()> quitRequest;
        // What the layers follow and drive; no layers without one.
        LayerHost* layerHost = nullptr;
        // While the host exports, a focus change leaves the player's speed alone.
        std::function<bool()> isExporting;
    };

    // Registers the commands of firstTarget, then the application's, makes
    // firstTarget the command manager's first target and listens to its key
    // mappings. The main component takes the height the settings kept
    // ("MainWindowHeight"; the width is fixed), no less than its own and no
    // more than the tallest screen's work area.
    CLXMainWindow(juce::ApplicationCommandManager& commands, juce::ApplicationCommandTarget& firstTarget, Hooks hooks);
    // Clears the commands and their key mappings, and keeps the window's
    // size in the settings ("MainWindowWidth", "MainWindowHeight").
    ~CLXMainWindow();
    CLXMainWindow(const CLXMainWindow&) = delete;
    CLXMainWindow& operator=(const CLXMainWindow&) = delete;

    static constexpr const char* kTitle = "untitled.lxsl - Lumivex";

    MenuBarManager& getMenuBarModel() noexcept { return *menuBar_; }
    // The component the key mappings listen on (never on the desktop).
    MainComponent& getMainComponent() noexcept { return *main_; }

    // A key press as a window on the desktop would deliver it to the main
    // component: the command manager's key mappings first, then the main
    // component. True when something used the key.
    bool handleKeyPress(const juce::KeyPress& key);
    // A key the page sent, through handleKeyPress. The page sends whole
    // presses with no release to hand over later: a hold-down key winds one
    // step and is not left held.
    bool handlePageKey(const juce::KeyPress& key);

    // A close request (from the system or another program): asks the
    // application to quit unless a modal component keeps events from the window.
    void closeButtonPressed();
    // Before a menu opens: any hold-down winding ends.
    void menuAboutToOpen();
    // The keyboard focus moved (to a component of another window, or to
    // none): held cursor keys count as released and winding ends unless the
    // host exports.
    void globalFocusChanged(juce::Component* focused) override;

    // Whether a hold-down cursor key (commands 44 and 45) was pressed and its
    // release has not been seen.
    bool isWindKeyHeld() const noexcept { return heldRight_ || heldLeft_; }

    // The host's player status changed: the hold-down commands 44 and 45 are
    // registered again with the first target's information now, so that the
    // key mappings hand their keys up and down (a held wind) or as single
    // presses (a paused player's step) as the player is now.
    void playerStatusChanged(CLXHost& host, int status) override;

    static constexpr const char* kWidthSetting = "MainWindowWidth";
    static constexpr const char* kHeightSetting = "MainWindowHeight";

private:
    void restoreSize();
    // Hands the key-up of each held cursor key to its command (the key
    // mappings would on a window that sees key releases) and forgets them.
    void releaseHeldKeys();

    juce::ApplicationCommandManager& commands_;
    juce::ApplicationCommandTarget& firstTarget_;
    Hooks hooks_;
    std::unique_ptr<MainComponent> main_;
    std::unique_ptr<MenuBarManager> menuBar_;
    bool heldRight_ = false, heldLeft_ = false;
};

}  // namespace Lumivex
