/*
 * Queues alerts from several threads and shows the front one through the registry's "Alert/"
 * parameters. A new alert reaches the parameters at once only if the queue was empty; otherwise it
 * stays queued until buttonClicked has removed those before it. Answers leave through deliver,
 * either as a job handed to hooks_.post or by marking the entry done and waking the thread blocked
 * in showAndWait. mutex_ guards the queue and closed_ together with the parameter writes that
 * follow from them, and it is released before deliver, which locks it again. After closeAll no
 * further alert is queued.
 */
#include <player/parameters/alerts/DialogManager.h>

#include <player/parameters/names/ParameterNames.h>

#include <juce_core/juce_core.h>

namespace Lumivex {

namespace N = ParameterName::Alert;

// Shared by the queue and a thread blocked in showAndWait, so the answer can still be read after
// the entry has left the queue.
struct DialogManager::Waiting {
    Alert alert;
    bool waits = false;                    // a caller waits (or a callback) for the answer
    std::function<void(Answer)> callback;  // asked from the message thread
    bool done = false;
    Answer answer;
};

namespace {
// Reaches the manager through a shared atomic pointer, not directly, because the parameter may
// keep the listener longer than the manager lives; once the pointer is null a click does nothing.
struct ClickListener final : ParameterBase::Listener {
    explicit ClickListener(std::shared_ptr<std::atomic<DialogManager*>> self) : self_(std::move(self)) {}
    void valueChanged(ParameterBase&) override {
        if (auto* manager = self_->load()) manager->buttonClicked();
    }
    std::shared_ptr<std::atomic<DialogManager*>> self_;
};
}  // namespace

// "Alert/ButtonClick" must already be registered: without it no listener is added and clicks never
// get here.
DialogManager::DialogManager(LXParameterManager& registry, TextLookup lookup, Hooks hooks)
    : registry_(registry), lookup_(std::move(lookup)), hooks_(std::move(hooks)),
      self_(std::make_shared<std::atomic<DialogManager*>>(this)) {
    if (auto* p = registry_.getParameter(N::ButtonClick)) p->addOwnedListener(new ClickListener(self_));
}

// The pointer is cleared first, so a click that arrives from then on finds no manager.
DialogManager::~DialogManager() {
    self_->store(nullptr);
    closeAll();
}

int DialogManager::getIconTypeIndex(int iconType) { return iconType >= 0 && iconType <= 3 ? iconType : 0; }

void DialogManager::setInt(std::string_view name, int value) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromInt(value));
}

void DialogManager::setText(std::string_view name, const std::string& text) {
    if (auto* p = registry_.getParameter(name)) p->setValue(ParameterValue::fromString(text));
}

// Fills the box from the front alert and shows it; hides it when none is left. Under mutex_.
void DialogManager::showHead() {
    if (queue_.empty()) {
        setInt(N::ShowAlertWindow, 0);
        return;
    }
    const Alert& alert = queue_.front()->alert;
    // Without a lookup the key itself becomes the label.
    auto text = [this](const char* key) { return lookup_ ? lookup_(key) : std::string(key); };
    setInt(N::IconType, getIconTypeIndex(alert.icon));
    setText(N::Title, alert.title);
    setText(N::Message, alert.detail.empty() ? alert.message : alert.message + "\n\n" + alert.detail);
    // A copy, because the default labels are only for display and the queued alert stays as it was
    // asked.
    std::vector<std::string> buttons = alert.buttons;
    if (buttons.empty()) {
        buttons.push_back(text("Button_Ok"));
        if (alert.question) buttons.push_back(text("Button_Cancel"));
    }
    if (auto* p = registry_.getParameter(N::ButtonText)) p->setListItems(buttons);
    setText(N::CheckBoxText, alert.checkBoxText);
    setInt(N::CheckBox_Visible, alert.checkBoxVisible ? 1 : 0);
    setInt(N::CheckBoxState, alert.checkBoxState ? 1 : 0);
    // Set last, so a listener of this parameter finds the texts, buttons and check box of this
    // alert already filled in.
    setInt(N::ShowAlertWindow, 1);
}

void DialogManager::showWarning(const std::string& title, const std::string& message) {
    auto waiting = std::make_shared<Waiting>();
    waiting->alert.icon = WarningIcon;
    waiting->alert.title = title;
    waiting->alert.message = message;
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(waiting);
    // With a longer queue an earlier alert is on show and must not be overwritten; buttonClicked
    // shows this one when its turn comes.
    if (queue_.size() == 1) showHead();
}

void DialogManager::ask(Alert alert, std::function<void(Answer)> onAnswer) {
    auto waiting = std::make_shared<Waiting>();
    waiting->alert = std::move(alert);
    waiting->waits = true;
    waiting->callback = std::move(onAnswer);
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            queue_.push_back(waiting);
            if (queue_.size() == 1) showHead();
            return;
        }
    }
    // Reached only after closing, with the default answer (answered is false), so the callback is
    // still posted once instead of being lost.
    deliver(waiting, {});
}

DialogManager::Answer DialogManager::showAndWait(Alert alert) {
    if (hooks_.isMessageThread && hooks_.isMessageThread()) {
        juce::Logger::writeToLog("DialogManager: an alert that waits was asked on the message thread; not shown: " +
                                 juce::String::fromUTF8(alert.title.c_str()));
        return {};
    }
    auto waiting = std::make_shared<Waiting>();
    waiting->alert = std::move(alert);
    waiting->waits = true;
    std::unique_lock lock(mutex_);
    if (closed_) return {};
    queue_.push_back(waiting);
    if (queue_.size() == 1) showHead();
    // notify_all wakes every waiting thread, so each checks the done flag of its own entry and
    // sleeps on if another alert was answered.
    answered_.wait(lock, [&] { return waiting->done; });
    return waiting->answer;
}

// False means a zero button, but also a closed manager or a call on the message thread; use
// showAndWait to tell them apart.
bool DialogManager::showConfirm(const std::string& title, const std::string& message, int icon) {
    Alert alert;
    alert.icon = icon;
    alert.title = title;
    alert.message = message;
    alert.question = true;
    return showAndWait(std::move(alert)).confirmed;
}

// Call without mutex_ held: the path for a blocked thread locks it, and it is not recursive.
void DialogManager::deliver(const std::shared_ptr<Waiting>& waiting, Answer answer) {
    if (waiting->callback) {
        auto callback = std::move(waiting->callback);
        if (hooks_.post) hooks_.post([callback = std::move(callback), answer] { callback(answer); });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        waiting->answer = answer;
        waiting->done = true;
    }
    answered_.notify_all();
}

void DialogManager::buttonClicked() {
    std::shared_ptr<Waiting> head;
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            juce::Logger::writeToLog("DialogManager: a button click with no alert shown was dropped");
            return;
        }
        head = queue_.front();
        queue_.pop_front();
        if (head->waits) {
            const auto* click = registry_.getParameter(N::ButtonClick);
            // Read before showHead below, which overwrites the check box state with that of the
            // next alert.
            const auto* box = registry_.getParameter(N::CheckBoxState);
            answer.answered = true;
            answer.confirmed = click && click->getValue().asInt() != 0;
            answer.checked = box && box->getValue().asInt() == 1;
        }
        showHead();
    }
    if (head->waits) deliver(head, answer);
}

// closed_ is set and the queue emptied under one lock, so an alert is either in pending and
// answered here or refused by the closed_ check. A second call finds nothing pending.
void DialogManager::closeAll() {
    std::deque<std::shared_ptr<Waiting>> pending;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        pending.swap(queue_);
        showHead();
    }
    for (auto& waiting : pending)
        if (waiting->waits) deliver(waiting, {});
}

}  // namespace Lumivex
