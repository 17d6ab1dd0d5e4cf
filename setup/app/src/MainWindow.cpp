/*
 * Builds the chooser window and connects its buttons to the launches. MainWindow owns a black
 * MainComponent, which holds the grey MainLayerComponent with the picture, selector and buttons;
 * that layer owns the installer table and the launcher. A click goes through buttonClicked to
 * Launcher::launch, and a failure comes back through the alert callback. One button table drives
 * both construction and layout, and the order of the product list decides which buttons a choice
 * shows.
 */
#include <setup/app/MainWindow.h>

#include <platform/resources/Resources.h>
#include <dlfcn.h>
#include <shared/support/CZRTResource.h>
#include <platform/xsession/QueuedEvents.h>
#include <platform/xsession/WindowManagerAtoms.h>

namespace VarnSetup {

juce::String localised(const char* key) {
    auto* strings = CZRTSingleton<CZRTResource>::peekInstance();
    // Without a string table the text is empty, not the key.
    return strings != nullptr ? strings->getString(key) : juce::String();
}

void keepXLibrariesLoaded() {
    // A library that cannot be loaded is passed over, as the result is ignored. RTLD_NODELETE
    // keeps a loaded one mapped even after its last dlclose.
    for (const char* library : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                                "libXrandr.so.2", "libXrender.so.1"})
        ::dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

void showErrorBox(const juce::String& key) {
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::NoIcon, localised("Common_ErrorDialogTitle"),
                                      localised(key.toRawUTF8()), localised("Button_Close"));
}

namespace {

void quitApplication() {
    if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
}

// The product picture, decoded once.
juce::Image productPicture() {
    const auto data = platform::findResource("SetupProductPicture", "png");
    // An invalid image is an accepted outcome: paint tests for it and leaves the area grey.
    if (data.empty()) return {};
    return juce::ImageCache::getFromMemory(data.data(), static_cast<int>(data.size()));
}

// The member pointer lets one constant table serve any layer object: this->*row.button picks that
// object's own button. y is the top edge within the layer.
struct ButtonRow {
    MainLayerComponent::FontSettableTextButton MainLayerComponent::*button;
    const char* key;
    int y;
};

// Tops are 40 apart and buttons 32 high, which leaves gaps of 8: the first ends at 65, the next
// starts at 73. A hidden button leaves its place empty.
constexpr ButtonRow kButtons[] = {
    {&MainLayerComponent::lumivexButton, "Setup_InstallLumivex", 33},
    {&MainLayerComponent::studioButton, "Setup_InstallNerix", 73},
    {&MainLayerComponent::usbDacDriverButton, "Setup_InstallTDDAC", 113},
    {&MainLayerComponent::twoChannelDriverButton, "Setup_InstallTDDAC3R", 153},
    {&MainLayerComponent::settingToolButton, "Setup_InstallTDDAC3RCntlPanel", 193},
    {&MainLayerComponent::multiChannelDriverButton, "Setup_InstallQoIDriver", 233},
    {&MainLayerComponent::exitButton, "Menu_Item_Exit", 273},
};

// comboBoxChanged depends on these positions: 0 and 1 stand alone, 2 to 4 form one group, and the
// last shows everything. Reordering or inserting needs the matching change there.
constexpr const char* kProducts[] = {"Qo I", "TD-DAC-3R", "TD-DAC-7", "TD-DAC-7m", "TD-DAC-3", "All"};

}  // namespace

MainLayerComponent::MainLayerComponent(WindowServices services) : services_(std::move(services)) {
    // The defaults must be set before the launcher is made below, since it takes its own copy of
    // the alert.
    if (!services_.alert) services_.alert = showErrorBox;
    if (!services_.quit) services_.quit = quitApplication;

    for (const auto& row : kButtons) {
        auto& button = this->*row.button;
        button.setButtonText(localised(row.key));
        button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xFF1A1A1A));
        button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xFF1A1A1A));
        button.addListener(this);
        addAndMakeVisible(button);
    }

    // Item ids start at 1 because JUCE keeps 0 for no selection; "Qo I" thus has id 1 but index 0.
    for (int i = 0; i < static_cast<int>(std::size(kProducts)); ++i) productBox.addItem(kProducts[i], i + 1);
    productBox.setEditableText(false);
    productBox.setJustificationType(juce::Justification::centredLeft);
    productBox.setTextWhenNothingSelected(localised("Setup_SelectProduct"));
    productBox.setTextWhenNoChoicesAvailable("(no choices)");
    productBox.addListener(this);
    addAndMakeVisible(productBox);

    productLabel.setText(localised("Setup_YourProduct"), juce::dontSendNotification);
    productLabel.setFont(juce::Font(13.0f));
    productLabel.setJustificationType(juce::Justification::centredLeft);
    productLabel.setEditable(false);
    addAndMakeVisible(productLabel);

    picture_ = productPicture();
    // The launcher keeps a reference to the table, so the table is made first. It is also declared
    // first, which destroys it after the launcher.
    table_ = std::make_unique<InstallerTable>(services_.environment);
    launcher_ = std::make_unique<Launcher>(*table_, services_.alert);
}

MainLayerComponent::~MainLayerComponent() = default;

void MainLayerComponent::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xFF333333));
    if (picture_.isValid())
        g.drawImage(picture_, juce::Rectangle<int>(20, 21, 140, 140).toFloat(), juce::RectanglePlacement::centred);
}

void MainLayerComponent::resized() {
    for (const auto& row : kButtons) {
        auto& button = this->*row.button;
        button.setBounds(180, row.y, 300, 32);
        // The font size follows the height set just above: 0.55 of 32 is 17.6, and 0.5 with the
        // Japanese texts is 16.
        const float share = services_.environment.japaneseUi ? 0.5f : 0.55f;
        button.setFont(juce::Font("Arial", share * static_cast<float>(button.getHeight()), juce::Font::plain));
    }
    productBox.setBounds(20, 240, 132, 24);
    productLabel.setBounds(20, 216, 140, 16);
}

void MainLayerComponent::buttonClicked(juce::Button* button) {
    if (button == &exitButton) return services_.quit();
    // The result of launch is not needed here, since the launcher has already raised the alert on
    // failure.
    if (button == &lumivexButton) launcher_->launch(Launch::mainApplication);
    if (button == &studioButton) launcher_->launch(Launch::studioApplication);
    if (button == &usbDacDriverButton) launcher_->launch(Launch::usbDacDriver);
    if (button == &twoChannelDriverButton) launcher_->launch(Launch::twoChannelDriver);
    if (button == &settingToolButton) launcher_->launch(Launch::settingTool);
    if (button == &multiChannelDriverButton) launcher_->launch(Launch::multiChannelDriver);
}

void MainLayerComponent::comboBoxChanged(juce::ComboBox*) {
    // The position of the chosen item; a text that matches none counts as none.
    const int chosen = productBox.getSelectedItemIndex();
    // Index 3 ("TD-DAC-7m") sets usbDac, so of the installer buttons just the main one and the USB
    // DAC driver stay. Index 5 ("All") and -1 (no choice) match none of the three and show
    // everything. lumivexButton and exitButton are not touched.
    const bool qoI = chosen == 0, tdDac3R = chosen == 1, usbDac = chosen >= 2 && chosen <= 4;
    const bool all = !qoI && !tdDac3R && !usbDac;
    studioButton.setVisible(all || qoI || tdDac3R);
    usbDacDriverButton.setVisible(all || usbDac);
    twoChannelDriverButton.setVisible(all || tdDac3R);
    settingToolButton.setVisible(all || tdDac3R);
    multiChannelDriverButton.setVisible(all || qoI);
}

MainComponent::MainComponent(WindowServices services) : layer(std::move(services)) {
    addAndMakeVisible(layer);
    setSize(506, 340);
}

void MainComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xFF000000)); }

// Within 506 by 340 this leaves a black edge of 5 at the left and right, 1 above and 3 below.
void MainComponent::resized() { layer.setBounds(5, 1, 496, 336); }

MainWindow::MainWindow(WindowServices services)
    : juce::DocumentWindow(kApplicationName, juce::Colours::black,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      quit_(services.quit ? services.quit : quitApplication),
      queuedInput_(std::make_unique<platform::xsession::QueuedEventPump>()) {
    setComponentID("MainWindow");
    setUsingNativeTitleBar(false);
    setTitleBarHeight(18);
    setResizable(false, false);
    // Passing true fits the window to the content, which has set its own size in its constructor.
    // quit_ was copied in the initialiser list, before services is moved from here.
    setContentOwned(new MainComponent(std::move(services)), true);
    centreWithSize(getWidth(), getHeight());
    // Taken before the window is shown, so it holds the intended size and not one a window manager
    // gave.
    shownBounds_ = getBounds();
    setVisible(true);
    startTimer(500);
}

void MainWindow::timerCallback() {
    // Only the size is compared, so a window that was merely moved stays where it is; a resized
    // one is centred again.
    if (getWidth() != shownBounds_.getWidth() || getHeight() != shownBounds_.getHeight())
        centreWithSize(shownBounds_.getWidth(), shownBounds_.getHeight());
    // A map request that a starting window manager dropped left the window
    // unmapped (and a second start would then hand over to an invisible
    // first one): it is mapped again.
    if (auto* peer = getPeer(); peer != nullptr && isVisible() &&
                                !platform::xsession::isWindowMapped(
                                    static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())))) {
        // The component already counts as visible, so setVisible(true) alone would change nothing;
        // hiding it first makes the second call map the window.
        setVisible(false);
        setVisible(true);
    }
    // Twenty checks at 500 ms end after about 10 seconds; later changes of size are left alone.
    if (--checksLeft_ <= 0) stopTimer();
}

// Defined here because the header only forward-declares QueuedEventPump, and unique_ptr needs the
// complete type to delete it.
MainWindow::~MainWindow() = default;

void MainWindow::closeButtonPressed() { quit_(); }

}  // namespace VarnSetup
