/*
 * Shows and updates a progress window by writing named parameters. A dialog looks its parameters
 * up once, on construction; one that is not found stays null and its writes are skipped. The
 * export dialog also listens to the button-click parameter and runs the cancel callback while its
 * button mode is 1. Its destructor still uses that parameter, so the registry's parameters must
 * outlive the dialog.
 */
#include <player/ui/ProgressDialogs.h>

#include <player/ui/TextHelpers.h>

#include <player/app/params/LXParameterManager.h>

namespace Lumivex {

CommonProgressDialog::CommonProgressDialog(LXParameterManager& registry)
    : showWindow(registry.getParameter("ProgressWindow/ShowProgressWindow")),
      title(registry.getParameter("ProgressWindow/Title")),
      message(registry.getParameter("ProgressWindow/Message")),
      progress(registry.getParameter("ProgressWindow/Progress")),
      buttonText(registry.getParameter("ProgressWindow/ButtonText")) {}

void CommonProgressDialog::show(const std::string& titleUtf8) {
    if (buttonText) buttonText->setListItems({});
    if (title) title->setValue(ParameterValue::fromString(titleUtf8));
    if (showWindow) showWindow->setValue(ParameterValue::fromInt(1));
}

void setParameterStringValue(CommonProgressDialog& dialog, const std::string& textUtf8) {
    if (dialog.message) dialog.message->setValue(ParameterValue::fromString(textUtf8));
}

struct ExportProgressDialog::OnProgressButtonClicked final : ParameterBase::Listener {
    explicit OnProgressButtonClicked(ExportProgressDialog& d) : dialog(d) {}
    // The clicked value itself does not matter: any click is Cancel.
    void valueChanged(ParameterBase&) override {
        // A click counts as Cancel in mode 1 alone; in other modes, or with an empty callback, it
        // is ignored.
        if (buttonMode_.load() == 1 && dialog.cancel_) dialog.cancel_();
    }
    ExportProgressDialog& dialog;
};

ExportProgressDialog::ExportProgressDialog(LXParameterManager& registry, CancelCurrentSession cancel)
    : CommonProgressDialog(registry), buttonClick(registry.getParameter("ProgressWindow/ButtonClick")),
      cancel_(std::move(cancel)) {
    if (buttonClick) {
        // A second click with the same value is still a click.
        buttonClick->setNotifyAlways(true);
        clickListener_ = new OnProgressButtonClicked(*this);
        buttonClick->addListener(clickListener_);
    }
    setButtons(1);
}

ExportProgressDialog::~ExportProgressDialog() {
    // Taken off the parameter before it is deleted, or the next click would call a dead object.
    if (buttonClick) buttonClick->removeListener(clickListener_);
    delete clickListener_;
}

// Modes other than 0 and 1 are stored but leave the button text as it was.
void ExportProgressDialog::setButtons(int mode) {
    if (buttonText) {
        if (mode == 0) buttonText->setListItems({});
        else if (mode == 1) buttonText->setListItems({uiText("Button_Cancel").toStdString()});
    }
    buttonMode_.store(mode);
}

void ExportProgressDialog::show(const std::string& titleUtf8) {
    // Writes the button text again, because CommonProgressDialog::show() on the same parameters
    // empties it.
    setButtons(buttonMode_.load());
    if (title) title->setValue(ParameterValue::fromString(titleUtf8));
    if (showWindow) showWindow->setValue(ParameterValue::fromInt(1));
}

}  // namespace Lumivex
