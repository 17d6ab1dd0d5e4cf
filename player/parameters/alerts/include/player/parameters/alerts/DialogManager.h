#pragma once
// The one message box of the browser user interface. An alert fills the
// "Alert/" parameters and shows the box; the page writes the pressed button
// to "Alert/ButtonClick". Alerts are shown one at a time in the order asked.
//
// A click answers only the alert that is waiting when the click is applied:
// a click that arrives while no alert waits is dropped, never kept for the
// next question. The message thread never waits for an answer: it asks with
// a callback; other threads may wait, until the alert is answered or the
// manager closes.

#include <player/app/params/LXParameterManager.h>
#include <player/parameters/names/ParameterTable.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Lumivex {

class DialogManager {
public:
    enum Icon { NoIcon = 0, QuestionIcon = 1, WarningIcon = 2, InfoIcon = 3 };

    struct Alert {
        int icon = NoIcon;
        std::string title, message, detail;
        // Empty: "Button_Ok" (and "Button_Cancel" for a question).
        std::vector<std::string> buttons;
        bool question = false;
        bool checkBoxVisible = false;
        std::string checkBoxText;
        bool checkBoxState = false;
    };
    struct Answer {
        bool answered = false;   // false: the manager closed before a click
        bool confirmed = false;  // a non-zero button
        bool checked = false;
    };
    struct Hooks {
        // Runs a job later on the message thread (answers to asynchronous questions).
        std::function<void(std::function<void()>)> post;
        std::function<bool()> isMessageThread;
    };

    DialogManager(LXParameterManager& registry, TextLookup lookup, Hooks hooks);
    // Closes: every alert still waiting is answered as not answered.
    ~DialogManager();
    DialogManager(const DialogManager&) = delete;
    DialogManager& operator=(const DialogManager&) = delete;

    // The "Alert/IconType" item of an icon type; 0 ("NoIcon") for an unknown one.
    static int getIconTypeIndex(int iconType);

    // A warning nobody waits for: any click closes it.
    void showWarning(const std::string& title, const std::string& message);
    // Asks and returns at once; onAnswer runs on the message thread.
    void ask(Alert alert, std::function<void(Answer)> onAnswer);
    // Waits for the answer. Never on the message thread: there the alert is
    // not shown and the answer is "not answered".
    Answer showAndWait(Alert alert);
    bool showConfirm(const std::string& title, const std::string& message, int icon = QuestionIcon);

    // Answers every waiting alert as not answered and closes the box.
    void closeAll();
    // The page's click, from the listener of "Alert/ButtonClick".
    void buttonClicked();

private:
    struct Waiting;
    void showHead();
    void deliver(const std::shared_ptr<Waiting>& waiting, Answer answer);
    void setInt(std::string_view name, int value);
    void setText(std::string_view name, const std::string& text);

    LXParameterManager& registry_;
    TextLookup lookup_;
    Hooks hooks_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::deque<std::shared_ptr<Waiting>> queue_;  // the front one is shown
    bool closed_ = false;
    std::shared_ptr<std::atomic<DialogManager*>> self_;
};

}  // namespace Lumivex
