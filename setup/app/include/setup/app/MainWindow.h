#pragma once
// The one window of Setup: the product picture, a product selector and one
// button per installer. Choosing a product hides the buttons that do not
// concern it; a button starts its installer or shows why it cannot.
#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include <setup/app/InstallerTable.h>
#include <setup/ui/Sablemere.h>

namespace platform::xsession {
class QueuedEventPump;
}

namespace VarnSetup {

inline constexpr const char* kApplicationName = "VARN Lumivex and USB Audio Device Setup";

// What the window needs from outside; tests give their own.
struct WindowServices {
    SetupEnvironment environment = SetupEnvironment::fromProcess();
    Launcher::Alert alert;        // the error box by default
    std::function<void()> quit;   // ends the application by default
};

// The error box: the localised title "Common_ErrorDialogTitle", the
// localised message of the key and one "Button_Close" button; modal.
void showErrorBox(const juce::String& key);

// JUCE unloads the X libraries at shutdown; what they still hold then (input
// method state) looks leaked to a leak checker. The sanitized builds keep
// them loaded, so the check at exit sees that memory as the libraries' own.
void keepXLibrariesLoaded();

// A localised text of the program's string table.
juce::String localised(const char* key);

class MainLayerComponent : public juce::Component, private juce::Button::Listener, private juce::ComboBox::Listener {
public:
    class FontSettableTextButton : public juce::TextButton, public Sablemere::FontSettable {
    public:
        using juce::TextButton::TextButton;
        void setFont(const juce::Font& font) { font_ = font; repaint(); }
        juce::Font getButtonFont() const override { return font_; }

    private:
        juce::Font font_;
    };

    explicit MainLayerComponent(WindowServices services = {});
    ~MainLayerComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    FontSettableTextButton lumivexButton{"Lumivex Install"};
    FontSettableTextButton studioButton{"Install Nerix"};
    FontSettableTextButton usbDacDriverButton{"install tddac driver"};
    FontSettableTextButton twoChannelDriverButton{"Install TDDAC3R driver"};
    FontSettableTextButton settingToolButton{"Install TDDAC3R setting tool"};
    FontSettableTextButton multiChannelDriverButton{"Install Qo I driver"};
    FontSettableTextButton exitButton{"quit"};
    juce::ComboBox productBox{"device combo box"};
    juce::Label productLabel{"combo box label"};

    const InstallerTable& installerTable() const { return *table_; }

private:
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;

    WindowServices services_;
    juce::Image picture_;
    std::unique_ptr<InstallerTable> table_;
    std::unique_ptr<Launcher> launcher_;
};

class MainComponent : public juce::Component {
public:
    explicit MainComponent(WindowServices services = {});
    void paint(juce::Graphics&) override;
    void resized() override;
    MainLayerComponent layer;
};

class MainWindow : public juce::DocumentWindow, private juce::Timer {
public:
    explicit MainWindow(WindowServices services = {});
    ~MainWindow() override;
    void closeButtonPressed() override;
    MainComponent* mainComponent() { return dynamic_cast<MainComponent*>(getContentComponent()); }

private:
    // A window manager that starts just after the window appears may take
    // it over at another size (128 by 128 in a corner): the window's own
    // size is put back while the session settles.
    void timerCallback() override;

    std::function<void()> quit_;
    // Input that Xlib read into its queue while the window waited for the
    // server goes to the window within 50 ms, not with the next key or click.
    std::unique_ptr<platform::xsession::QueuedEventPump> queuedInput_;
    juce::Rectangle<int> shownBounds_;
    int checksLeft_ = 20;
};

}  // namespace VarnSetup
