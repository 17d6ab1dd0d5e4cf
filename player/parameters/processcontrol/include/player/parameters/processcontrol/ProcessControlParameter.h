#pragma once
// The orderly quit that the browser asks for: it fires
// "ProcessControl/QuitRequest"; the application runs its quit command, which
// closes the audio device and answers "ProcessControl/QuitReply" = 1; then it
// waits until no browser connection holds the answer any more (or at once
// when the browser shell started it) and quits.

#include <player/app/params/LXParameterManager.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Lumivex {

class ProcessControlParameter {
public:
    static constexpr int kQuitSafelyCommand = 8;
    static constexpr int kQuitCommand = 0x1001;

    struct Hooks {
        // Posts a command to the message thread (the command manager's invokeAsync).
        std::function<void(int commandId)> postCommand;
        // Saves the audio device's settings and closes it.
        std::function<void()> closeAudioDevice;
        // The browser shell started the application: quit without waiting.
        bool startedByShell = false;
    };

    static void setHooks(Hooks hooks);

    // Attaches the group's listeners to the registered "ProcessControl/" parameters.
    static void attachListeners(LXParameterManager& registry);

    // The answer to a quit the application has allowed.
    static void replyQuit();

    // Stops a running quit timer (shutdown, tests).
    static void stopQuitTimer();

    // The quit timer looks this often whether the pages have let go of the
    // reply; they are closed right after it, so this is soon.
    static constexpr int kQuitTimerIntervalMs = 100;
    // After the quit reply the program waits this long at most for the pages
    // to let go of it: a page that does not read its close does not hold the quit.
    static constexpr int kMostQuitReplyWaitMs = 1000;
};

// The one progress window of the browser user interface: the progress
// dialogs write its texts and fraction and listen to its button; hiding it
// clears what the last dialog showed.
class ProgressWindowParameter {
public:
    // The button's item is the text of "Button_Cancel"; hiding the window
    // clears the title, the message and the progress.
    static void attachListeners(LXParameterManager& registry, const std::function<std::string(std::string_view)>& lookup);
};

}  // namespace Lumivex
