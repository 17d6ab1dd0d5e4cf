// The look and feel and icon store, the installer table, and launches on
// fixture package folders.
#include <gtest/gtest.h>

#include <setup/app/InstallerTable.h>
#include <setup/app/MainWindow.h>
#include <setup/ui/Sablemere.h>

#include "setup_fixture.h"

#include <vector>

using namespace VarnSetup;
using setup_test::PackageFolder;
using setup_test::ran;
using setup_test::StringTable;

namespace {

// Builds the environment by hand instead of through SetupEnvironment::fromProcess, so the table
// searches the fixture's folder and neither LC_ALL nor LUMIVEX_SETUP_32BIT can change the result.
// The defaults stand for a 64-bit system with English texts.
SetupEnvironment environmentFor(const PackageFolder& package, bool is64Bit = true, bool japanese = false) {
    SetupEnvironment e;
    e.baseFolder = package.dir;
    e.is64Bit = is64Bit;
    e.japaneseUi = japanese;
    return e;
}

// Stands in for the alert box: a launcher given recorder() appends string keys here in the order
// they are raised, so a test can compare the whole sequence, count included. The returned function
// holds this object's address, so the object must stay in place and outlive every launcher that
// uses it.
struct Alerts {
    std::vector<juce::String> keys;
    Launcher::Alert recorder() {
        return [this](const juce::String& key) { keys.push_back(key); };
    }
};

}  // namespace

// ---- look and feel ----

TEST(SablemereLook, StateColoursFollowToggleMouseAndEnabledState) {
    // Declared before the look and feel so that it is destroyed after it; JUCE objects need the
    // initialiser alive for their whole life.
    juce::ScopedJuceInitialiser_GUI gui;
    Sablemere::DefaultLookAndFeel lf;
    const auto& blue = lf.colourSet(0);
    struct Case {
        bool on, pressed, over, enabled;
        juce::uint32 argb;
    };
    // Each row gives on, pressed, over, enabled, then the expected ARGB. Pressed wins over the
    // mouse being over: off with both set gives 0xFF333333, not the white of mouse-over alone.
    // Disabled wins over both, and its alpha is 0.66 * 255 = 168.3, cut to 168, which is 0xA8.
    const Case cases[] = {
        {false, false, false, true, 0xFF808080}, {false, false, true, true, 0xFFFFFFFF},
        {false, true, true, true, 0xFF333333},   {true, false, false, true, 0xFF5AC4F1},
        {true, false, true, true, 0xFFBCE4F9},   {true, true, false, true, 0xFF00A1E9},
        // Disabled: normal at 0.66, whatever the mouse does.
        {false, true, true, false, 0xA8808080},  {true, false, true, false, 0xA85AC4F1},
    };
    for (const auto& c : cases) {
        // The expected colours differ from row to row, so the colour in hex is enough to tell
        // which row failed.
        SCOPED_TRACE(juce::String::toHexString(static_cast<juce::int64>(c.argb)).toStdString());
        EXPECT_EQ(blue.stateColour(c.on, c.pressed, c.over, c.enabled).getARGB(), c.argb);
    }
    // Sets 1 and 2 are checked where they part from set 0: set 1 has its own on-pressed colour,
    // and set 2 stays at the normal grey when pressed while off, where set 0 darkens to
    // 0xFF333333.
    EXPECT_EQ(lf.colourSet(1).get(Sablemere::ControlColourSet::onPressed).getARGB(), 0xFFE50082u);
    EXPECT_EQ(lf.colourSet(2).get(Sablemere::ControlColourSet::offPressed).getARGB(), 0xFF808080u);
    EXPECT_EQ(lf.colourSet(2).get(Sablemere::ControlColourSet::offMouseOver).getARGB(), 0xFFFFFFFFu);

    EXPECT_EQ(lf.findColour(juce::TextButton::buttonColourId).getARGB(), 0xFF1A1A1Au);
    EXPECT_EQ(lf.findColour(juce::AlertWindow::backgroundColourId).getARGB(), 0xFF535353u);
    EXPECT_EQ(lf.findColour(juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xFF606060u);
    EXPECT_EQ(lf.findColour(juce::GroupComponent::outlineColourId).getARGB(), 0x66FFFFFFu);
    EXPECT_EQ(lf.findColour(0x1003240).getARGB(), 0xFFA0A0A0u);
    EXPECT_EQ(lf.getDefaultScrollbarWidth(), 16);
    EXPECT_EQ(lf.getPopupMenuFont().getHeight(), 14.0f);
}

// The button's text as drawn: the most opaque pixel carries the text colour.
TEST(SablemereLook, ButtonTextIsDrawnInItsStateColour) {
    juce::ScopedJuceInitialiser_GUI gui;
    Sablemere::DefaultLookAndFeel lf;
    juce::TextButton button("Install");
    button.setButtonText("Install Lumivex");
    button.setBounds(0, 0, 300, 32);
    button.setLookAndFeel(&lf);
    // Draws only the text, on a fresh transparent image, so any opacity comes from the glyphs.
    // Edge pixels are partly covered, and the one with the highest alpha is the closest to the
    // pure text colour. The arguments run enabled, over, pressed, which is not the order
    // stateColour takes.
    auto strongest = [&](bool enabled, bool over, bool pressed) {
        button.setEnabled(enabled);
        juce::Image image(juce::Image::ARGB, 300, 32, true);
        {
            // The Graphics lives in its own block so that drawing has ended before the pixels are
            // read.
            juce::Graphics g(image);
            lf.drawButtonText(g, button, over, pressed);
        }
        juce::Colour best = juce::Colours::transparentBlack;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 300; ++x)
                if (image.getPixelAt(x, y).getAlpha() > best.getAlpha()) best = image.getPixelAt(x, y);
        return best;
    };
    // Mouse-over and pressed are both passed as true to show that a disabled button ignores them
    // and keeps the normal grey at reduced alpha.
    const juce::Colour disabled = strongest(false, true, true);
    EXPECT_NEAR(disabled.getAlpha(), 168, 2);  // 0.66
    // The image stores colours multiplied by alpha, so a channel may come back one off: 128 * 168
    // / 255 is stored as 84, and 84 * 255 / 168 gives 127.5.
    for (int channel : {disabled.getRed(), disabled.getGreen(), disabled.getBlue()})
        EXPECT_NEAR(channel, 0x80, 1);  // undoing the premultiplication rounds
    EXPECT_EQ(strongest(true, true, false).getARGB(), 0xFFFFFFFFu);
    EXPECT_EQ(strongest(true, true, true).getARGB(), 0xFF333333u);
    EXPECT_EQ(strongest(true, false, false).getARGB(), 0xFF808080u);
    button.setLookAndFeel(nullptr);
}

// Runs in a fixed order: the store is asked before a string table exists, then with one, and then
// the title bar button is made, whose picture depends on the table being there. The table
// therefore has to stay in scope to the end of the test.
TEST(SablemereLook, IconsComeFromTheProgramsPicturesAndTitleBarButtonsUseThem) {
    juce::ScopedJuceInitialiser_GUI gui;  // deletes the icon store and look and feels at its end
    auto& icons = Sablemere::ImageResource::get();
    // Without the string table nothing can be read; the slot stays empty and
    // is tried again.
    EXPECT_TRUE(icons.getIcon(Sablemere::ImageResource::closeWindow).isNull());
    StringTable strings("en_US.UTF-8");
    // Numbers outside the list give a null image instead of failing. Number 96 shows that having a
    // name does not mean having a picture, so callers must check the image they get.
    EXPECT_TRUE(icons.getIcon(97).isNull());
    EXPECT_TRUE(icons.getIcon(-1).isNull());
    EXPECT_TRUE(icons.getIcon(96).isNull());  // "Wallpaper": Setup does not carry it
    EXPECT_STREQ(Sablemere::ImageResource::iconName(96), "Wallpaper");
    EXPECT_STREQ(Sablemere::ImageResource::iconName(40), "minimizeWindow");
    const juce::Image close = icons.getIcon(Sablemere::ImageResource::closeWindow);
    ASSERT_TRUE(close.isValid());
    EXPECT_EQ(close.getWidth(), 17);
    EXPECT_EQ(icons.getIcon(Sablemere::ImageResource::comboOpen).getWidth(), 16);

    auto& lf = Sablemere::LookAndFeels::get().defaultLookAndFeel();
    // The look and feel hands over a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<juce::Button> closeButton(lf.createDocumentWindowButton(juce::DocumentWindow::closeButton));
    auto* image = dynamic_cast<Sablemere::ToggleImageButton*>(closeButton.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->icon().getWidth(), 17);
    // The arguments are over, then pressed. The results match the off colours of colour set 0 that
    // stateColour gives in the first test.
    EXPECT_EQ(image->paintColour(false, false).getARGB(), 0xFF808080u);
    EXPECT_EQ(image->paintColour(true, false).getARGB(), 0xFFFFFFFFu);
    EXPECT_EQ(image->paintColour(true, true).getARGB(), 0xFF333333u);
    image->setUseColourSet(true);
    EXPECT_EQ(image->paintColour(true, true).getARGB(), 0xFF5AC4F1u);  // on-normal while pressed
    // The colour set is still in use here, yet the button that is not pressed takes the off grey,
    // now at 0.66 alpha. Using the set changes the pressed look, not the resting one.
    image->setEnabled(false);
    EXPECT_EQ(image->paintColour(false, false).getARGB(), 0xA8808080u);

    // Its picture is drawn in that colour, centred on the button.
    image->setEnabled(true);
    // Undoes the two settings above; otherwise the picture would not be drawn in the plain, opaque
    // grey that the pixel loop expects.
    image->setUseColourSet(false);
    // An odd size gives the button a true middle column, 20. A picture 17 wide then starts at (41
    // - 17) / 2 = 12 and ends at 28.
    image->setBounds(0, 0, 41, 41);
    juce::Image shot(juce::Image::ARGB, 41, 41, true);
    {
        juce::Graphics g(shot);
        image->paintEntireComponent(g, false);
    }
    // Only fully opaque pixels are counted below, as partly covered edge pixels need not hold the
    // exact colour. left and right start outside the image so that the first hit replaces both.
    int painted = 0, left = 41, right = -1;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x)
            if (shot.getPixelAt(x, y).getAlpha() == 255) {
                ++painted;
                EXPECT_EQ(shot.getPixelAt(x, y).getARGB(), 0xFF808080u);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // Needed for the next check to mean anything: with nothing painted, left and right keep their
    // starting values, and 41 + -1 is also 40.
    EXPECT_GT(painted, 0);
    EXPECT_EQ(left + right, 40);  // symmetric about the centre
    // Deletes the button that image points to, so image must not be used from here on.
    closeButton.reset();
    // allButtons is the sum of the three button flags, so one more matches no known button. The
    // look and feel still returns a button, named "arrow", and not null, which makes the
    // dereference below valid.
    std::unique_ptr<juce::Button> other(lf.createDocumentWindowButton(juce::DocumentWindow::allButtons + 1));
    EXPECT_EQ(other->getName(), "arrow");
}

TEST(SablemereLook, TitleBarAndWindowFills) {
    juce::ScopedJuceInitialiser_GUI gui;
    Sablemere::DefaultLookAndFeel lf;
    // The last argument keeps the window off the desktop, so it has no native window and cannot be
    // the active one. That is why the bar is expected in its inactive colour.
    juce::DocumentWindow window("Title", juce::Colours::black, juce::DocumentWindow::closeButton, false);
    juce::Image bar(juce::Image::RGB, 506, 18, true);
    {
        juce::Graphics g(bar);
        lf.drawDocumentWindowTitleBar(window, g, 506, 18, 0, 480, nullptr, false);
    }
    EXPECT_EQ(bar.getPixelAt(2, 2).getARGB(), 0xFF404040u);  // not the active window
    juce::Image background(juce::Image::RGB, 8, 8, true);
    {
        juce::Graphics g(background);
        // The image starts out black, which is also the window's background colour. Painting it
        // white first makes the black pixel below evidence that the fill was drawn.
        g.fillAll(juce::Colours::white);
        lf.fillResizableWindowBackground(g, 8, 8, {}, window);
    }
    EXPECT_EQ(background.getPixelAt(4, 4).getARGB(), 0xFF000000u);
}

TEST(SablemereLook, DeletingTheLookAndFeelsGivesTheDefaultBack) {
    juce::ScopedJuceInitialiser_GUI gui;
    auto* ours = &Sablemere::LookAndFeels::get().defaultLookAndFeel();
    juce::LookAndFeel::setDefaultLookAndFeel(ours);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), ours);
    // JUCE keeps a pointer to the default look and feel, so deleting ours has to clear that
    // pointer first. Afterwards ours dangles; the next line asks JUCE for its default and checks
    // that it is of another type.
    delete &Sablemere::LookAndFeels::get();
    EXPECT_EQ(dynamic_cast<Sablemere::DefaultLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

// ---- installer table ----

TEST(InstallerTable, FindsTheNewestSingleDigitVersion) {
    struct Case {
        const char* name;
        std::vector<const char*> folders;
        const char* expected;  // relative to the package, or "" for none
    };
    // A version is three single digits, from 1_0_0 to 9_9_9, compared from the left. 2.1.0 beats
    // 2.0.9 because the middle digit decides before the last one is looked at. 10.0.0 has a
    // two-digit part and 0.9.9 starts below 1, so neither is found.
    const Case cases[] = {
        {"2.1.0 beats 2.0.9", {"VARN_Lumivex_2_0_9", "VARN_Lumivex_2_1_0"}, "VARN_Lumivex_2_1_0"},
        {"10.0.0 and 0.9.9 are never found", {"VARN_Lumivex_10_0_0", "VARN_Lumivex_0_9_9"}, ""},
        {"9.9.9 is the newest there can be", {"VARN_Lumivex_9_9_9", "VARN_Lumivex_1_0_0"}, "VARN_Lumivex_9_9_9"},
        {"1.0.0 is the oldest there can be", {"VARN_Lumivex_1_0_0"}, "VARN_Lumivex_1_0_0"},
        {"nothing beside Setup", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new package for each case, so that folders from the case before cannot be found.
        PackageFolder package;
        for (const char* f : c.folders) package.folder(f);
        // The folder entries are filled in when the table is built, so the version folders have to
        // exist before this line.
        InstallerTable table(environmentFor(package));
        const juce::String expected =
            *c.expected ? package.dir.getChildFile(c.expected).getFullPathName() : juce::String();
        EXPECT_EQ(table[InstallerTable::mainApplicationFolder], expected);
    }
}

TEST(InstallerTable, BuildsEachProductsEntries) {
    PackageFolder package;
    // The two installers after this one are decoys: an older file inside the newest folder, and a
    // complete older version beside it. The entry has to pick the newest folder and then the
    // newest file in it.
    const juce::File lumivex = package.installer("VARN_Lumivex_2_1_0/Lumivex_2_1_0.exe");
    package.installer("VARN_Lumivex_2_1_0/Lumivex_2_0_9.exe");
    package.installer("VARN_Lumivex_2_0_9/Lumivex_2_0_9.exe");
    const juce::File studio = package.installer("VARN_LumivexStudio_1_2_3/LumivexStudio_1_2_3.exe");
    package.folder("VARN_TDDAC_DRIVER_1_0_0");
    package.installer("VARN_2vi1rudAruvoDarero_3_0_0/VARN2vi1rudAruvoDarero_x64.exe");
    package.installer("VARN_2vi1rudAruvoDarero_3_0_0/VARN2vi1rudAruvoDarero_x86.exe");
    package.installer("VARN_TDDAC3R/En/setup.exe");
    package.installer("VARN_TDDAC3R/Jpn/setup.exe");
    package.folder("VARN_VarnExAsioDriver_4_0_1");
    const auto path = [&](const char* relative) { return package.dir.getChildFile(relative).getFullPathName(); };

    InstallerTable table(environmentFor(package));
    using E = InstallerTable;
    EXPECT_EQ(table[E::mainApplicationInstaller], lumivex.getFullPathName());
    EXPECT_EQ(table[E::studioApplicationInstaller], studio.getFullPathName());
    EXPECT_EQ(table[E::usbDacDriverFolder], path("VARN_TDDAC_DRIVER_1_0_0"));
    EXPECT_EQ(table[E::multiChannelDriverFolder], path("VARN_VarnExAsioDriver_4_0_1"));
    EXPECT_EQ(table[E::settingToolFolder], path("VARN_TDDAC3R"));
    EXPECT_EQ(table[E::settingToolInstaller], path("VARN_TDDAC3R/En/setup.exe"));
    EXPECT_EQ(table[E::twoChannelDriverInstaller],
              path("VARN_2vi1rudAruvoDarero_3_0_0/VARN2vi1rudAruvoDarero_x64.exe"));

    // Same package, other environment. Both driver builds and both languages of the setting tool
    // are present, so the choice can come only from the two flags and not from which files exist.
    InstallerTable thirtyTwo(environmentFor(package, false, true));
    EXPECT_EQ(thirtyTwo[E::twoChannelDriverInstaller],
              path("VARN_2vi1rudAruvoDarero_3_0_0/VARN2vi1rudAruvoDarero_x86.exe"));
    EXPECT_EQ(thirtyTwo[E::settingToolInstaller], path("VARN_TDDAC3R/Jpn/setup.exe"));

    // Entries built from a folder that is not there are empty; the setting
    // tool's folder is named whether it exists or not.
    PackageFolder empty;
    InstallerTable none(environmentFor(empty));
    for (auto entry : {E::mainApplicationFolder, E::usbDacDriverFolder, E::twoChannelDriverFolder,
                       E::studioApplicationFolder, E::multiChannelDriverFolder, E::mainApplicationInstaller,
                       E::twoChannelDriverInstaller, E::settingToolInstaller, E::studioApplicationInstaller})
        EXPECT_TRUE(none[entry].isEmpty()) << entry;
    EXPECT_EQ(none[E::settingToolFolder], empty.dir.getChildFile("VARN_TDDAC3R").getFullPathName());
}

// Each string table lives in its own block, so it is released and LC_ALL is put back before the
// next language is set. The fixture sets LC_ALL before it fetches the table, and the answers here
// follow the table.
TEST(InstallerTable, TheStringTablesLanguageDecidesJapaneseAndTheSwitchDecides32Bit) {
    {
        StringTable japanese("ja_JP.UTF-8");
        EXPECT_TRUE(isJapaneseUi());
        EXPECT_TRUE(SetupEnvironment::fromProcess().japaneseUi);
        EXPECT_EQ(japanese->getString("Setup_InstallLumivex"), juce::String::fromUTF8("Lumivex をインストール"));
    }
    {
        StringTable english("en_US.UTF-8");
        EXPECT_FALSE(isJapaneseUi());
    }
    // Without a table the answer is false whatever the locale, so the table has to be loaded
    // before the environment is read from the process, or Setup would pick the English setting
    // tool.
    EXPECT_FALSE(isJapaneseUi());  // no table
    ::unsetenv("LUMIVEX_SETUP_32BIT");
    EXPECT_TRUE(isWow64());
    ::setenv("LUMIVEX_SETUP_32BIT", "1", 1);
    // Setting the variable turns the 64-bit answer off, and fromProcess follows it. It is unset
    // again below so that later tests see the default.
    EXPECT_FALSE(isWow64());
    EXPECT_FALSE(SetupEnvironment::fromProcess().is64Bit);
    ::unsetenv("LUMIVEX_SETUP_32BIT");
}

// Every alert a launch can show, and the window's texts, exist in both tables.
TEST(InstallerTable, BothStringTablesCarryEveryKeySetupUses) {
    // The fixed texts of the window. The loop below adds the two alert keys of each launch row, so
    // a new row is covered only once it is named in that loop.
    std::vector<const char*> keys = {"Common_Language", "Common_LanguageName", "Common_ApplicationName",
                                     "Common_ErrorDialogTitle", "Button_Close", "Menu_Item_Exit",
                                     "Setup_InstallLumivex", "Setup_InstallNerix", "Setup_InstallTDDAC",
                                     "Setup_InstallTDDAC3R", "Setup_InstallTDDAC3RCntlPanel",
                                     "Setup_InstallQoIDriver", "Setup_SelectProduct", "Setup_YourProduct"};
    for (auto launch : {Launch::mainApplication, Launch::usbDacDriver, Launch::studioApplication,
                        Launch::multiChannelDriver, Launch::twoChannelDriver, Launch::settingTool}) {
        keys.push_back(launchRow(launch).missingKey);
        keys.push_back(launchRow(launch).startFailureKey);
    }
    for (const char* locale : {"en_US.UTF-8", "ja_JP.UTF-8"}) {
        // Made inside the loop so that one language's table is released before the next one is
        // loaded.
        StringTable strings(locale);
        for (const char* key : keys) EXPECT_TRUE(strings->getString(key).isNotEmpty()) << locale << " " << key;
        // The tables' name of the program is the one the window and the single-instance check use.
        EXPECT_EQ(strings->getString("Common_ApplicationName"), kApplicationName) << locale;
    }
    StringTable english("en_US.UTF-8");
    EXPECT_EQ(english->getString(launchRow(Launch::studioApplication).startFailureKey),
              "Cannot startup the Lumivex Studio installer.");
    EXPECT_EQ(english->getString(launchRow(Launch::settingTool).missingKey),
              "The TD-DAC-3R Setting Tool installer cannot be found.");
    // Pins the key letter for letter. The launch row and both string tables have to use the same
    // spelling, so a change in one place alone would leave the alert without its text.
    EXPECT_STREQ(launchRow(Launch::studioApplication).startFailureKey, "Setup_CannotStartupLumivexStudiInstaller");
}

// ---- launches ----

TEST(Launch, StartsEachRowsInstallerWithoutArguments) {
    PackageFolder package;
    const juce::File lumivex = package.installer("VARN_Lumivex_2_1_0/Lumivex_2_1_0.exe");
    const juce::File studio = package.installer("VARN_LumivexStudio_1_0_0/LumivexStudio_1_0_0.exe");
    // This folder name contains spaces, so the installer starts only if its path is passed on
    // whole and not split into words.
    const juce::File usbDac = package.installer("VARN_TDDAC_DRIVER_1_0_0/VARN USB Audio Device Driver/setup.exe");
    const juce::File x64 = package.installer("VARN_2vi1rudAruvoDarero_1_0_0/VARN2vi1rudAruvoDarero_x64.exe");
    const juce::File x86 = package.installer("VARN_2vi1rudAruvoDarero_1_0_0/VARN2vi1rudAruvoDarero_x86.exe");
    const juce::File english = package.installer("VARN_TDDAC3R/En/setup.exe");
    const juce::File japanese = package.installer("VARN_TDDAC3R/Jpn/setup.exe");
    const juce::File qoI = package.installer("VARN_VarnExAsioDriver_1_0_0/VarnExAsioDriver_1_0_0.exe");

    Alerts alerts;
    InstallerTable table(environmentFor(package));
    Launcher launcher(table, alerts.recorder());
    const std::pair<Launch, juce::File> rows[] = {
        {Launch::mainApplication, lumivex}, {Launch::studioApplication, studio}, {Launch::usbDacDriver, usbDac},
        {Launch::twoChannelDriver, x64},    {Launch::settingTool, english},     {Launch::multiChannelDriver, qoI},
    };
    // launch returns once the installer has been started, and the marker may appear later, which
    // is why ran() waits for it. The marker holds the shell's $#, which leaves out the program's
    // own name, so "0" means that no argument was passed.
    for (const auto& [launch, installer] : rows) {
        SCOPED_TRACE(installer.getFullPathName().toStdString());
        EXPECT_TRUE(launcher.launch(launch));
        ASSERT_TRUE(ran(installer));
        EXPECT_EQ(juce::File(installer.getFullPathName() + ".ran").loadFileAsString().trim(), "0");
    }
    EXPECT_TRUE(alerts.keys.empty());

    // Markers stay in the package, so ran() is meaningful only for an installer that has not run
    // before. The loop above started the x64 driver and the English tool, which leaves the x86
    // driver and the Japanese tool unused until here.
    InstallerTable japanese32(environmentFor(package, false, true));
    Launcher other(japanese32, alerts.recorder());
    EXPECT_TRUE(other.launch(Launch::twoChannelDriver));
    EXPECT_TRUE(ran(x86));
    EXPECT_TRUE(other.launch(Launch::settingTool));
    EXPECT_TRUE(ran(japanese));
}

TEST(Launch, AMissingInstallerShowsItsRowsAlert) {
    PackageFolder package;
    package.folder("VARN_TDDAC_DRIVER_1_0_0");  // without its setup.exe
    package.folder("VARN_TDDAC3R/En/setup.exe");  // a folder: "is a file" fails
    Alerts alerts;
    InstallerTable table(environmentFor(package));
    Launcher launcher(table, alerts.recorder());
    // The expected keys below follow the order of this list, one alert for each failed launch.
    for (auto launch : {Launch::mainApplication, Launch::usbDacDriver, Launch::studioApplication,
                        Launch::multiChannelDriver, Launch::twoChannelDriver, Launch::settingTool})
        EXPECT_FALSE(launcher.launch(launch));
    EXPECT_EQ(alerts.keys, (std::vector<juce::String>{
                               "Setup_LumivexInstallerNotFound", "Setup_TDDACInstallerNotFound",
                               "Setup_LumivexStudioInstallerNotFound", "Setup_Qo1DriverInstallerNotFound",
                               "Setup_TDDAC3RInstallerNotFound", "Setup_TDDAC3RSettingToolInstallerNotFound"}));
    // Loaded only now: the launcher passes on keys, not texts, so the launches above work without
    // a table. keys[1] belongs to the USB DAC driver, the second launch in the list.
    StringTable english("en_US.UTF-8");
    EXPECT_EQ(english->getString(alerts.keys[1]), "The TD-DAC Driver Installer cannot be found.");
}

TEST(Launch, OnlyACheckedInstallerInsideThePackageIsStarted) {
    PackageFolder package;
    PackageFolder elsewhere;
    // This stub has the normal mode 0755 and would run, so its place outside the package is the
    // only reason to refuse it, and its marker would show that the link had been followed.
    const juce::File outside = elsewhere.installer("Lumivex_2_0_0.exe");
    struct Case {
        const char* name;
        // Puts one kind of unsuitable item at the exact path where the table will look for the
        // installer.
        std::function<void(const juce::File& installerPath)> make;
    };
    // The fixture's usual 0755 is accepted, and each mode here differs from it in one respect:
    // 0644 lacks the execute bits, 0775 adds write for the group (020) and 0757 adds write for
    // others (002). The fixture sets them with chmod, so the umask does not alter them.
    const Case cases[] = {
        {"not executable", [&](const juce::File& f) { package.installer(f.getRelativePathFrom(package.dir), 0644); }},
        {"writable by the group", [&](const juce::File& f) { package.installer(f.getRelativePathFrom(package.dir), 0775); }},
        {"writable by others", [&](const juce::File& f) { package.installer(f.getRelativePathFrom(package.dir), 0757); }},
        {"a folder", [&](const juce::File& f) { f.createDirectory(); }},
        {"a link leading out of the package", [&](const juce::File& f) { outside.createSymbolicLink(f, true); }},
        {"a link to nowhere", [&](const juce::File& f) { package.dir.getChildFile("gone").createSymbolicLink(f, true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::File folder = package.dir.getChildFile("VARN_Lumivex_1_0_0");
        // Every case uses the same path, so what the previous one left there is removed first.
        folder.deleteRecursively();
        folder.createDirectory();
        const juce::File installer = folder.getChildFile("Lumivex_1_0_0.exe");
        c.make(installer);
        Alerts alerts;
        InstallerTable table(environmentFor(package));
        Launcher launcher(table, alerts.recorder());
        EXPECT_FALSE(launcher.launch(Launch::mainApplication));
        // A link to nowhere counts as not found, because following it leads to no file. The other
        // items exist and are refused at the start, hence the other key. A folder counts as found
        // here, unlike for the setting tool, where a folder in the installer's place gives the
        // not-found alert.
        const juce::String expected = std::string(c.name) == "a link to nowhere" ? "Setup_LumivexInstallerNotFound"
                                                                               : "Setup_CannotStartupLumivexInstaller";
        EXPECT_EQ(alerts.keys, std::vector<juce::String>{expected});
    }
    EXPECT_FALSE(juce::File(outside.getFullPathName() + ".ran").exists());

    // A link that stays inside the package is followed.
    const juce::File real = package.installer("VARN_Lumivex_1_0_0/real.exe");
    package.dir.getChildFile("VARN_Lumivex_1_0_0/Lumivex_1_0_0.exe").deleteRecursively();
    // createSymbolicLink is called on the target and takes the link's path as its argument.
    real.createSymbolicLink(package.dir.getChildFile("VARN_Lumivex_1_0_0/Lumivex_1_0_0.exe"), true);
    Alerts alerts;
    InstallerTable table(environmentFor(package));
    EXPECT_TRUE(Launcher(table, alerts.recorder()).launch(Launch::mainApplication));
    // The stub names its marker after the path it was started by, so a marker beside real.exe
    // shows that the launcher started the resolved file and not the link.
    EXPECT_TRUE(ran(real));

    // Owned by another user (only root can give a file away).
    if (::geteuid() == 0) {
        // The mode is the usual 0755, which leaves the owner as the only thing wrong with this
        // file.
        const juce::File theirs = package.installer("VARN_LumivexStudio_1_0_0/LumivexStudio_1_0_0.exe");
        ASSERT_EQ(::chown(theirs.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        // A second table is needed because the first was built before the Studio folder existed.
        InstallerTable again(environmentFor(package));
        EXPECT_FALSE(Launcher(again, alerts.recorder()).launch(Launch::studioApplication));
        // alerts is the same object the followed link used, so this single key also shows that the
        // earlier launch raised none.
        EXPECT_EQ(alerts.keys, std::vector<juce::String>{"Setup_CannotStartupLumivexStudiInstaller"});
    }
}

TEST(Launch, TheMultiChannelDriverIsSearchedAtEachClickWithinTheFolderFoundAtStart) {
    PackageFolder package;
    package.folder("VARN_VarnExAsioDriver_1_0_0");
    Alerts alerts;
    // The folder is already there but holds no installer, so the table fixes the folder now and
    // the first launch below fails.
    InstallerTable table(environmentFor(package));
    Launcher launcher(table, alerts.recorder());
    EXPECT_FALSE(launcher.launch(Launch::multiChannelDriver));
    // Its version, 1_0_1, differs from the folder's 1_0_0: the file is searched for by its own
    // version, and the same table finds it on the next launch.
    const juce::File installer = package.installer("VARN_VarnExAsioDriver_1_0_0/VarnExAsioDriver_1_0_1.exe");
    // A newer version folder added now is not seen: the table is not rebuilt.
    package.installer("VARN_VarnExAsioDriver_2_0_0/VarnExAsioDriver_2_0_0.exe");
    EXPECT_TRUE(launcher.launch(Launch::multiChannelDriver));
    EXPECT_TRUE(ran(installer));
    // One key in all, from the first launch; the second found its installer and added nothing.
    EXPECT_EQ(alerts.keys, std::vector<juce::String>{"Setup_Qo1DriverInstallerNotFound"});
}
