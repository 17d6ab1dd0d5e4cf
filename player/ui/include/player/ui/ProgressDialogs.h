#pragma once
// The browser draws the application's one progress window from the
// "ProgressWindow/*" parameters. A common progress dialog is a handle on the
// display parameters; the export progress dialog adds the Cancel button and
// relays a click on it to the running export session.
//
// Owners: optionally set the message (setParameterStringValue) and progress 0, show with the title,
// update progress and message while working, and close by setting
// "ProgressWindow/ShowProgressWindow" to 0.

#include <atomic>
#include <functional>
#include <string>

namespace Lumivex {

class LXParameter;
class LXParameterManager;

class CommonProgressDialog {
public:
    explicit CommonProgressDialog(LXParameterManager& registry);
    virtual ~CommonProgressDialog() = default;

    // Removes every button, sets the title and opens the window.
    virtual void show(const std::string& titleUtf8);

    // The parameters belong to the registry; owners write them directly.
    LXParameter* showWindow = nullptr;
    LXParameter* title = nullptr;
    LXParameter* message = nullptr;
    LXParameter* progress = nullptr;
    LXParameter* buttonText = nullptr;
};

// The dialog's message line ("ProgressWindow/Message") := the text.
void setParameterStringValue(CommonProgressDialog& dialog, const std::string& textUtf8);

class ExportProgressDialog : public CommonProgressDialog {
public:
    // Cancels the export manager's current session; false when there is none.
    using CancelCurrentSession = std::function<bool()>;

    ExportProgressDialog(LXParameterManager& registry, CancelCurrentSession cancel);
    ~ExportProgressDialog() override;

    // 0: no button; 1: one Cancel button; any other mode keeps the buttons.
    void setButtons(int mode);
    // Shows the buttons of the current mode again, then as the common dialog.
    void show(const std::string& titleUtf8) override;

    // Shared by every export progress dialog (the program has one).
    static int getButtonMode() noexcept { return buttonMode_.load(); }

    LXParameter* buttonClick = nullptr;

private:
    struct OnProgressButtonClicked;
    static inline std::atomic<int> buttonMode_{1};
    CancelCurrentSession cancel_;
    OnProgressButtonClicked* clickListener_ = nullptr;
};

}  // namespace Lumivex
