// Setup: the product chooser that starts each product's installer.
#include <setup/app/MainWindow.h>
#include <setup/ui/Sablemere.h>
#include <shared/support/CZRTResource.h>
#include <shared/support/InstanceChannel.h>
#include <platform/threads/StopSignals.h>
#include <platform/xsession/DisplayCheck.h>
#include <platform/xsession/WindowManagerAtoms.h>
#include <shared/support/SessionEndRelay.h>

#include <chrono>
#include <clocale>

namespace VarnSetup {

namespace {

// The face the desktop uses for Japanese text: one with its glyphs, or none.
juce::String japaneseGuiFaceName() {
    const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    for (const char* face : {"IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "VL PGothic", "TakaoPGothic"})
        if (installed.contains(face)) return face;
    return {};
}

}  // namespace

class Application : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return kApplicationName; }
    const juce::String getApplicationVersion() override { return {}; }
    // One chooser per user: the instance channel keeps it (see initialise).
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override {
        // A second start finds the first one listening and ends without a
        // window. The channel lives in the user's own runtime folder; a lock
        // in a folder that every user of the machine shares would let one
        // user's chooser keep every other user's from starting.
        instanceChannel_ = std::make_unique<support::InstanceChannel>("LumivexSetup.socket");
        if (!instanceChannel_->listen(nullptr)) {
            if (instanceChannel_->sendToRunningInstance({})) {
                instanceChannel_.reset();
                quit();
                return;
            }
            // Nobody answered and the name is taken: run without the channel.
        }
        std::setlocale(LC_CTYPE, "");
        holdsStrings_ = CZRTSingleton<CZRTResource>::getInstance() != nullptr;
        // The fallback is the desktop's GUI face for the language: the
        // framework's sans-serif, or with the Japanese table a face with its
        // glyphs. Texts in the framework's default font (label, selector,
        // alerts) take that face too, since a face without a glyph draws a
        // box rather than falling back.
        auto& lookAndFeel = Sablemere::LookAndFeels::get().defaultLookAndFeel();
        const juce::String japaneseFace = isJapaneseUi() ? japaneseGuiFaceName() : juce::String();
        if (japaneseFace.isNotEmpty()) {
            juce::Font::setFallbackFontName(japaneseFace);
            lookAndFeel.setDefaultSansSerifTypefaceName(japaneseFace);
        } else {
            juce::Font::setFallbackFontName(juce::Font::getDefaultSansSerifFontName());
        }
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        mainWindow_ = std::make_unique<MainWindow>();
    }

    void shutdown() override {
        mainWindow_.reset();
        if (holdsStrings_) CZRTSingleton<CZRTResource>::release();
        holdsStrings_ = false;
        instanceChannel_.reset();
    }

    void systemRequestedQuit() override { quit(); }

    // SIGTERM or SIGINT: nothing to save, so whatever is open closes and the
    // chooser ends.
    void endSession() {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        quit();
    }

private:
    std::unique_ptr<support::InstanceChannel> instanceChannel_;
    std::unique_ptr<MainWindow> mainWindow_;
    bool holdsStrings_ = false;
};

}  // namespace VarnSetup

#if defined(__SANITIZE_ADDRESS__)
// The sanitized build checks for leaks at exit: the X libraries stay loaded.
namespace {
[[maybe_unused]] const bool xLibrariesKept = (VarnSetup::keepXLibrariesLoaded(), true);
}
#endif

namespace {

juce::JUCEApplicationBase* createApplication() {
    return new support::SessionEndApplication<VarnSetup::Application>();
}

}  // namespace

// The stop signals wait from the first code of the program (from the first
// instruction of its launcher, Setup beside it) for the watch in main.
PLATFORM_HOLD_STOP_SIGNALS_BEFORE_LIBRARIES();

int main(int argc, char* argv[]) {
    if (!platform::xsession::requireDisplay("Setup")) return platform::xsession::kNoDisplayExitCode;
    // SIGTERM (the end of the user's session) and SIGINT end the chooser in
    // whatever state it is; should anything hold the ending up, the watch
    // ends the process. Made before JUCE starts a thread, so that every
    // thread leaves the two signals to it.
    const platform::StopSignalWatch stop(std::chrono::milliseconds(4500), 0, {}, [] {
        support::sessionEndRelay<VarnSetup::Application>().request();
    });
    // Before JUCE's window layer looks up the window manager's atoms: a
    // window manager that starts with the session may not have made them yet.
    platform::xsession::createWindowManagerAtoms();
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
