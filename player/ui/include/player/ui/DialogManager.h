#pragma once
// The main application shows no native alert boxes and no native file
// choosers: the browser draws the one message box from the "Alert/*"
// parameters and its file choosers start in the folders of the
// "FileChooser/InitialPath/*" parameters. The dialog manager fills those
// parameters, waits for the answer and reads it back, and keeps the four
// start folders in the settings key across runs.
//
// Waiting never blocks the message thread: a caller on the message thread
// keeps serving its message loop until the answer comes, and a caller on
// another thread sleeps until the answer or until the manager goes away.
// One alert is open at a time and each stands alone: one asked for while
// another is open waits, and opens with its own texts once that one has
// closed. A question asked because of what the user does now (quitting
// while work runs), and one asked by the thread that waits for the open
// alert (it could not wait behind it), do not wait: the open alert closes
// first, and opens again with its own texts once the question is answered. Each answer counts
// only for the alert that is open when it arrives, and only from a browser
// connection that was shown it; a click while nothing waits is dropped.
//
// Never wait from the thread that applies the browser's parameter writes:
// the click would queue behind the waiting caller. Parameter listeners use
// showWarning or showWarningDeferred, which return at once.

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Lumivex {

class LXParameter;
class LXParameterManager;

class DialogManager {
public:
    enum IconType { NoIcon = 0, QuestionIcon = 1, WarningIcon = 2, InfoIcon = 3 };

    static constexpr std::array<std::string_view, 4> kFileChooserFolderParameters{
        "FileChooser/InitialPath/LXSL", "FileChooser/InitialPath/Audio", "FileChooser/InitialPath/Folder",
        "FileChooser/InitialPath/Image"};
    // The settings value of start folder i: "FileChooser_InitialPath_<i>".
    static juce::String fileChooserSettingName(int index);

    // The Alert group must be registered; the start folders are read from the
    // settings key (when one is open) and become parameters.
    explicit DialogManager(LXParameterManager& registry);
    // Stores the start folders, wakes every waiting caller (their alerts count
    // as cancelled) and lets go of the Alert parameters.
    ~DialogManager();
    DialogManager(const DialogManager&) = delete;
    DialogManager& operator=(const DialogManager&) = delete;

    // The manager of this process, or null.
    static DialogManager* getInstance() noexcept;

    // A warning nobody waits for; the click closes it.
    static void showWarning(const juce::String& title, const juce::String& message);
    // The same, for callers that hold the manager; returns before the click.
    static void showWarningDeferred(DialogManager& manager, const juce::String& title, const juce::String& message);
    // A message with any icon that nobody waits for; the click closes it.
    static void showNotice(int iconType, const juce::String& title, const juce::String& message);
    static void showAlertAndWait(int iconType, const juce::String& title, const juce::String& message,
                                 const juce::String& detail = {});
    // Check box shown unticked; read isAlertCheckBoxChecked afterwards.
    static void showAlertWithCheckBox(const juce::String& title, const juce::String& message,
                                      const juce::String& checkBoxText, const juce::String& buttonText = {});
    // True when the first (affirmative) button was clicked.
    static bool showConfirm(int iconType, const juce::String& title, const juce::String& message,
                            const juce::String& okText = {}, const juce::String& cancelText = {},
                            const juce::String& detail = {});
    // A question about what the user does now, shown at once even over an
    // open alert: that alert closes first and opens again once this is
    // answered, its waiter still waiting for its own click. True when the
    // first button was clicked: that ends what the alert put aside was about,
    // so it is not shown again and its wait returns as not answered.
    static bool showConfirmNow(int iconType, const juce::String& title, const juce::String& message,
                               const juce::String& okText = {}, const juce::String& cancelText = {});
    // A message about what the user does now, shown the same way; returns
    // after its click, and the alert put aside opens again.
    static void showAlertNow(int iconType, const juce::String& title, const juce::String& message);
    // Check box shown ticked.
    static bool showConfirmWithCheckBox(const juce::String& title, const juce::String& message,
                                        const juce::String& checkBoxText, const juce::String& okText = {},
                                        const juce::String& cancelText = {});
    static bool isAlertCheckBoxChecked();
    // Whether a caller waits for the answer to the open alert.
    static bool isAwaitingAnswer();

    // The browser clicked a button of the alert (the "Alert/ButtonClick"
    // listener). A click written by a connection that has not registered
    // "Alert/ShowAlertWindow" was not shown the alert and is ignored; so is
    // its change of "Alert/CheckBoxState", which is put back.
    static void alertButtonClicked();

    // Whether one of the browser's windows is open, by its "Show...Window" parameter.
    static bool isPreferencesWindowShowing();
    static bool isInfoEditorWindowShowing();
    static bool isDiscBurnWindowShowing();
    static bool isExportWindowShowing();
    static bool isAnyModalWindowShowing();
    // The "Show...Window" parameters of the modal windows.
    static std::span<const std::string_view> modalWindowParameters();

private:
    struct ClickListener;
    struct CheckBoxListener;
    enum class Closer { noWaiter, waiter };
    // In order: behind the open alert. Now: over it, which opens again next
    // (its serial in *displaced, unless it was answered already).
    enum class Turn { inOrder, now };
    struct Alert;
    static bool show(const Alert& alert, Closer closer, uint64_t* serial, Turn turn = Turn::inOrder,
                     uint64_t* displaced = nullptr);
    // Writes the window's parameters and opens it.
    static void publish(const Alert& alert);
    // Closes the alert of that serial, if it is the one open, and opens the
    // next one waiting, if any.
    static void closeAndShowNext(uint64_t serial);
    // A waiting alert is dropped; its wait returns as not answered.
    static void giveUp(uint64_t serial);
    // The button clicked, or none when the wait was given up.
    static std::optional<int> waitForAnswer(uint64_t serial);

    LXParameterManager& registry_;
    std::array<LXParameter*, 4> fileChooserFolders_{};
    ClickListener* clickListener_ = nullptr;
    LXParameter* buttonClick_ = nullptr;
    CheckBoxListener* checkBoxListener_ = nullptr;
    LXParameter* checkBoxState_ = nullptr;
};

}  // namespace Lumivex
