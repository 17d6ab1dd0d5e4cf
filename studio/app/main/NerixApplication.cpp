#include "NerixApplication.h"

#include <memory>

#include <studio/gui/ApplicationMenu.h>
#include <studio/gui/CommandIds.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/Strings.h>
#include <studio/engine/asio/ASIOAudioIODevice.h>
#include <platform/registry/Registry.h>
#include <studio/app/core/CommandLineStringArray.h>
#include <studio/app/core/DesktopFileType.h>
#include <studio/app/core/PowerManager.h>
#include <studio/app/core/Preference.h>
#include <shared/support/CZRTResource.h>

#include <clocale>

namespace Nerix {

NerixApplication::MainMenuModel::MainMenuModel(NerixApplication& app) : app_(app) {
    setApplicationCommandManagerToWatch(NerixApplication::getCommandManager());
}

juce::PopupMenu NerixApplication::MainMenuModel::getMenuForIndex(int index, const juce::String& name) {
    return app_.getMenuForIndex(index, name);
}

NerixApplication::NerixApplication() = default;

// shutdown() has released everything; should it not have run, the members go
// in reverse order of declaration: window and menu model before the command
// manager they watch.
NerixApplication::~NerixApplication() = default;

NerixApplication* NerixApplication::getApp() { return dynamic_cast<NerixApplication*>(juce::JUCEApplication::getInstance()); }

juce::ApplicationCommandManager* NerixApplication::getCommandManager() {
    auto* app = getApp();
    return app != nullptr ? app->commandManager_.get() : nullptr;
}

namespace {
// How long a handed-over command line waits for the message thread.
constexpr int kHandOverWaitMs = 3000;
}  // namespace

// The joined command line JUCE passes loses quotes inside arguments: the
// arguments are read as the system gave them instead.
void NerixApplication::initialise(const juce::String&) {
    // One instance per user: a second start hands its command line over and ends.
    instanceChannel_ = std::make_unique<support::InstanceChannel>("LumivexStudio.socket");
    // Paths are resolved here, in this start's own working folder: the
    // running instance has another.
    juce::StringArray arguments = getCommandLineParameterArray();
    if (!arguments.isEmpty() && arguments[0].isNotEmpty())
        arguments.set(0, juce::File::getCurrentWorkingDirectory().getChildFile(arguments[0]).getFullPathName());

    if (!instanceChannel_->listen([](const std::string& line) {
            const juce::StringArray words = decodeArguments(line);
            // The sender hears that its line was taken once the message thread
            // has begun acting on it: whatever the sender (or its user) does
            // next comes after it. Bounded, so a busy or ending program still
            // answers.
            auto taken = std::make_shared<juce::WaitableEvent>(true);
            juce::MessageManager::callAsync([words, taken] {
                taken->signal();
                if (auto* app = getApp()) app->openFromArguments(words);
            });
            taken->wait(kHandOverWaitMs);
        })) {
        if (instanceChannel_->sendToRunningInstance(encodeArguments(arguments))) {
            instanceChannel_.reset();
            quit();
            return;
        }
        // Nobody answered and the name is taken: run without the channel.
    }

    std::setlocale(LC_CTYPE, "");
    holdsStringTable_ = CZRTSingleton<CZRTResource>::getInstance() != nullptr;
    setStringSource([](const juce::String& key) {
        auto* table = CZRTSingleton<CZRTResource>::peekInstance();
        return table != nullptr ? table->getString(key) : juce::String();
    });
    AudioSetting::initialiseDeviceLists(Preference::getInstance().isDeveloperMode());
    AudioSetting::openDeviceAtFirstStart = true;
    // The projects' devices: the ASIO drivers registered for this user.
    audioDevices_ = std::make_unique<juce::AudioDeviceManager>();
    {
        auto asio = std::make_unique<ASIOAudioIODeviceType>();
        asio->scanForDevices();
        audioDevices_->addAudioDeviceType(std::move(asio));
        audioDevices_->setCurrentAudioDeviceType("ASIO", false);
    }

    commandManager_ = std::make_unique<juce::ApplicationCommandManager>();
    commandManager_->registerAllCommandsForTarget(this);
    recentFiles_ = std::make_unique<RecentFiles>(".DocHistory");
    menuModel_ = std::make_unique<MainMenuModel>(*this);
    PowerManager::getInstance();  // keeps the system awake until the quit deletes it
    queuedInput_ = std::make_unique<platform::xsession::QueuedEventPump>();
    mainWindow_ = std::make_unique<NerixWindow>(getApplicationName(), commandManager_.get(), this, recentFiles_.get());
    mainWindow_->getMainComponent()->setAudioDeviceManager(audioDevices_.get());
    registerFileType();
    openFromArguments(arguments);
}

void NerixApplication::registerFileType() {
    namespace reg = platform::reg;
    const juce::String program = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    struct Row { const char* key; juce::String value; };
    const Row rows[] = {
        {"Software\\Classes\\.lxprj", "LumivexStudio.Document"},
        {"Software\\Classes\\LumivexStudio.Document", "Lumivex Studio"},
        {"Software\\Classes\\LumivexStudio.Document\\shell\\open\\command", program + " \"%1\""},
        {"Software\\Classes\\LumivexStudio.Document\\DefaultIcon", program + ",1"},
    };
    for (const auto& r : rows) {
        platform::RegKey key;
        if (reg::createKey(platform::RegKey::currentUser(), r.key, key) == platform::ERROR_SUCCESS)
            reg::setStringUtf8(key, "", r.value.toStdString());  // a failure is not reported
    }
    // The desktop's own registration, which file managers and xdg-open read.
    DesktopFileType::install(juce::File(program), DesktopFileType::dataHome());  // a failure is not reported
}

void NerixApplication::anotherInstanceStarted(const juce::String& commandLine) {
    openFromArguments(CommandLineStringArray(commandLine));
}

// A project handed over while a dialog is open (the launcher, a message)
// opens once the dialogs have closed, instead of being dropped.
void NerixApplication::openFromArguments(const juce::StringArray& words) {
    if (mainWindow_ == nullptr) return;
    if (words.size() >= 1 && words[0].isNotEmpty())
        if (auto* main = mainWindow_->getMainComponent()) main->openProjectWhenFree(words[0]);
}

std::string NerixApplication::encodeArguments(const juce::StringArray& arguments) {
    std::string message;
    for (const auto& a : arguments) {
        message += '\0';
        message += a.toStdString();
    }
    return message;
}

juce::StringArray NerixApplication::decodeArguments(const std::string& message) {
    auto utf8 = [](const std::string& bytes) {
        return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
    };
    if (message.empty() || message[0] != '\0') return CommandLineStringArray(utf8(message));
    juce::StringArray words;
    size_t start = 1;
    for (;;) {
        const size_t end = message.find('\0', start);
        words.add(utf8(message.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return words;
}

void NerixApplication::systemRequestedQuit() {
    if (mainWindow_ != nullptr)
        if (auto* main = mainWindow_->getMainComponent())
            if (!main->stopAndCloseDocument()) return;  // the user cancelled the save question
    if (getModalDialogCount() != 0) return;
    quit();
}

void NerixApplication::endSession() {
    // A quit under way that waits in its save question hears Cancel and
    // returns; the loops of nested dialogs end with the message loop.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    quit();
}

void NerixApplication::shutdown() {
    if (mainWindow_ != nullptr) {
        auto* main = mainWindow_->getMainComponent();
        // A quit has closed the project already. After a session's end it is
        // closed here as a quit closes it, minus the question: a take being
        // recorded is finished and kept, changes not saved stay unsaved.
        main->closeDocument();
    }
    mainWindow_.reset();
    queuedInput_.reset();
    audioDevices_.reset();
    PowerManager::deleteInstance();
    menuModel_.reset();
    commandManager_.reset();
    recentFiles_.reset();  // writes the history
    setStringSource(nullptr);
    if (holdsStringTable_) CZRTSingleton<CZRTResource>::release();
    holdsStringTable_ = false;
    instanceChannel_.reset();
}

juce::ApplicationCommandTarget* NerixApplication::getNextCommandTarget() { return mainWindow_.get(); }

void NerixApplication::getAllCommands(juce::Array<juce::CommandID>& commands) {
    commands.add(juce::StandardApplicationCommandIDs::quit);
    commands.add(CommandIds::applicationQuit);
}

void NerixApplication::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& result) {
    if (id == CommandIds::applicationQuit) {
        result.setInfo("Quit", "Quit Application", "File", 0);
        result.addDefaultKeypress('q', juce::ModifierKeys::commandModifier);
        return;
    }
    juce::JUCEApplication::getCommandInfo(id, result);
}

bool NerixApplication::perform(const InvocationInfo& info) {
    if (info.commandID == juce::StandardApplicationCommandIDs::quit) {
        systemRequestedQuit();
        return true;
    }
    // The application's own Quit is registered but does nothing: Ctrl+Q
    // reaches the standard quit command first.
    return info.commandID == CommandIds::applicationQuit;
}

juce::PopupMenu NerixApplication::getMenuForIndex(int, const juce::String&) {
    juce::PopupMenu menu;
    Nerix::fillApplicationMenu(menu, commandManager_.get());
    return menu;
}

}  // namespace Nerix
