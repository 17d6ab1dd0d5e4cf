#include <player/ui/DialogManager.h>

#include <player/ui/TextHelpers.h>

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterJobManager.h>
#include <player/app/server/MLogger.h>
#include <player/app/server/WebSocketRequestHandler.h>
#include <player/app/support/WideText.h>
#include <player/parameters/alerts/AlertParameter.h>

#include <shared/support/CLXPreferences.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace Lumivex {

namespace {

// One alert window exists, so its state exists once.
struct AlertState {
    struct Asked {
        uint64_t serial = 0;
        std::function<void()> publish;  // writes its texts and opens the window
        int closer = 0;                 // DialogManager::Closer
        std::thread::id waiter;         // the thread that waits for its answer, if any
    };
    std::mutex lock;
    std::condition_variable changed;
    DialogManager* manager = nullptr;
    uint64_t lastSerial = 0;  // serial of the alert asked for last
    bool open = false;
    Asked shown;  // the alert open (or last open)
    // Serials of waiting alerts that were answered and whose waiter has not
    // taken the answer yet; and those whose wait was given up.
    std::map<uint64_t, int> answered;  // the button clicked
    std::set<uint64_t> givenUp;
    // Alerts asked for while another is open wait here, in order: each is
    // shown on its own once the one before it has closed.
    std::deque<Asked> waiting;
    // Held while the window's parameters are written, so that one alert's
    // texts, its opening and its closing never interleave with another's.
    std::recursive_mutex writing;
};

AlertState& state() {
    static AlertState s;
    return s;
}

constexpr std::string_view kShowAlertWindow = "Alert/ShowAlertWindow";
constexpr std::string_view kButtonClick = "Alert/ButtonClick";
constexpr std::string_view kCheckBoxState = "Alert/CheckBoxState";

LXParameter* parameter(std::string_view name) {
    auto* registry = LXParameterManager::getInstanceIfExists();
    return registry ? registry->getParameter(name) : nullptr;
}

void setInt(std::string_view name, int value) {
    if (auto* p = parameter(name)) p->setValue(ParameterValue::fromInt(value));
}

void setText(std::string_view name, const juce::String& text) {
    if (auto* p = parameter(name)) p->setValue(ParameterValue::fromString(text.toStdString()));
}

int intValue(std::string_view name) {
    auto* p = parameter(name);
    return p ? p->getValue().asInt() : 0;
}

// A write from a browser connection that was never shown the alert window.
bool writtenByAConnectionNotShown() {
    const uint64_t from = ParameterWriteSource::connection();
    return from != 0 && !WebSocketRequestHandler::isParameterRegisteredByConnection(from, kShowAlertWindow);
}

juce::String orDefault(const juce::String& text, const char* key) { return text.isNotEmpty() ? text : uiText(key); }

std::u16string utf16Of(const juce::String& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.toUTF16().getAddress()));
}

}  // namespace

struct DialogManager::Alert {
    int icon = NoIcon;
    juce::String title, message;
    juce::StringArray buttons;
    juce::String checkBoxText;
    bool checkBoxVisible = false;
    bool checkBoxState = false;
};

struct DialogManager::ClickListener final : ParameterBase::Listener {
    void valueChanged(ParameterBase&) override { DialogManager::alertButtonClicked(); }
};

// Keeps the check box as the program and the pages shown the alert left it.
struct DialogManager::CheckBoxListener final : ParameterBase::Listener {
    void valueChanged(ParameterBase& p) override {
        if (!writtenByAConnectionNotShown()) {
            accepted = p.getValue().asInt();
            return;
        }
        MLogger::getInstance().logLine("Alert: a check box change from a connection that was not shown the alert was undone");
        const ParameterWriteSource::Scope ours(0);
        p.setValue(ParameterValue::fromInt(accepted));
    }
    std::atomic<int> accepted{0};
};

juce::String DialogManager::fileChooserSettingName(int index) { return "FileChooser_InitialPath_" + juce::String(index); }

DialogManager::DialogManager(LXParameterManager& registry) : registry_(registry) {
    auto* preferences = CZRTSingleton<CLXPreferences>::peekInstance();
    for (int i = 0; i < 4; ++i) {
        std::u16string stored;
        if (preferences && preferences->isOpen())
            stored = preferences->getString(fileChooserSettingName(i).toStdString(), u"");
        fileChooserFolders_[static_cast<size_t>(i)] =
            registry_.createStringParameter(std::string(kFileChooserFolderParameters[static_cast<size_t>(i)]), wideToUtf8(stored));
    }
    // A click with the same value as the one before is still a click.
    buttonClick_ = registry_.getParameter(kButtonClick);
    if (buttonClick_) {
        buttonClick_->setNotifyAlways(true);
        clickListener_ = new ClickListener;
        buttonClick_->addListener(clickListener_);
    }
    checkBoxState_ = registry_.getParameter(kCheckBoxState);
    if (checkBoxState_) {
        checkBoxListener_ = new CheckBoxListener;
        checkBoxListener_->accepted = checkBoxState_->getValue().asInt();
        checkBoxState_->addListener(checkBoxListener_);
    }
    auto& s = state();
    std::lock_guard hold(s.lock);
    s.manager = this;
    s.open = false;
    s.waiting.clear();
    s.answered.clear();
    s.givenUp.clear();
}

DialogManager::~DialogManager() {
    {
        auto& s = state();
        std::lock_guard hold(s.lock);
        if (s.manager == this) s.manager = nullptr;
        s.open = false;
        s.waiting.clear();
    }
    state().changed.notify_all();
    if (buttonClick_) buttonClick_->removeListener(clickListener_);
    delete clickListener_;
    if (checkBoxState_) checkBoxState_->removeListener(checkBoxListener_);
    delete checkBoxListener_;
    auto* preferences = CZRTSingleton<CLXPreferences>::peekInstance();
    if (preferences && preferences->isOpen()) {
        for (int i = 0; i < 4; ++i)
            if (auto* folder = fileChooserFolders_[static_cast<size_t>(i)])
                preferences->setString(fileChooserSettingName(i).toStdString(),
                                       utf16Of(juce::String::fromUTF8(folder->getValue().asString().c_str())));
    }
}

DialogManager* DialogManager::getInstance() noexcept {
    auto& s = state();
    std::lock_guard hold(s.lock);
    return s.manager;
}

void DialogManager::publish(const Alert& alert) {
    // The program's own writes, whoever's write led to them.
    const ParameterWriteSource::Scope ours(0);
    // The content first, so the browser has it before the request to open.
    setInt("Alert/IconType", AlertParameter::getIconTypeIndex(alert.icon));
    setText("Alert/Title", alert.title);
    setText("Alert/Message", alert.message);
    if (auto* buttons = parameter("Alert/ButtonText")) {
        std::vector<std::string> items;
        for (const auto& b : alert.buttons) items.push_back(b.toStdString());
        buttons->setListItems(items);
    }
    setText("Alert/CheckBoxText", alert.checkBoxVisible ? alert.checkBoxText : juce::String());
    setInt("Alert/CheckBox/Visible", alert.checkBoxVisible ? 1 : 0);
    setInt(kCheckBoxState, alert.checkBoxState ? 1 : 0);
    setInt(kShowAlertWindow, 1);
}

bool DialogManager::show(const Alert& alert, Closer closer, uint64_t* serial, Turn turn, uint64_t* displaced) {
    if (getInstance() == nullptr) return false;
    auto& s = state();
    std::lock_guard writing(s.writing);
    bool closeFirst = false;
    {
        std::lock_guard hold(s.lock);
        const uint64_t mine = ++s.lastSerial;
        if (serial) *serial = mine;
        AlertState::Asked asked{mine, [alert] { publish(alert); }, static_cast<int>(closer),
                                closer == Closer::waiter ? std::this_thread::get_id() : std::thread::id()};
        // Asked by the thread that waits for the open alert's answer: behind
        // that alert it would wait for ever, so it goes over it.
        if (s.open && closer == Closer::waiter && s.shown.waiter == std::this_thread::get_id()) turn = Turn::now;
        if (s.open && turn == Turn::inOrder) {
            // Never over the alert still open: this one waits its turn.
            s.waiting.push_back(std::move(asked));
            return true;
        }
        if (s.open) {
            // Closed first, so the page sees each alert alone; it opens again
            // next. One answered already is over: only its waiter's taking
            // of the answer is left.
            closeFirst = true;
            if (!s.answered.contains(s.shown.serial)) {
                if (displaced) *displaced = s.shown.serial;
                s.waiting.push_front(std::move(s.shown));
            }
        }
        s.open = true;
        s.shown = std::move(asked);
    }
    if (closeFirst) {
        const ParameterWriteSource::Scope ours(0);
        setInt(kShowAlertWindow, 0);
    }
    s.changed.notify_all();
    publish(alert);
    return true;
}

void DialogManager::closeAndShowNext(uint64_t serial) {
    auto& s = state();
    std::lock_guard writing(s.writing);
    {
        std::lock_guard hold(s.lock);
        if (!s.open || s.shown.serial != serial) return;  // put aside for a question meanwhile, or gone
    }
    {
        const ParameterWriteSource::Scope ours(0);
        setInt(kShowAlertWindow, 0);
    }
    std::function<void()> next;
    {
        std::lock_guard hold(s.lock);
        s.open = false;
        if (!s.waiting.empty() && s.manager != nullptr) {
            s.open = true;
            s.shown = std::move(s.waiting.front());
            s.waiting.pop_front();
            next = s.shown.publish;
        }
    }
    s.changed.notify_all();
    if (next) next();
}

void DialogManager::giveUp(uint64_t serial) {
    auto& s = state();
    {
        std::lock_guard hold(s.lock);
        for (auto it = s.waiting.begin(); it != s.waiting.end(); ++it) {
            if (it->serial != serial) continue;
            if (it->closer == static_cast<int>(Closer::waiter)) s.givenUp.insert(serial);
            s.waiting.erase(it);
            break;
        }
    }
    s.changed.notify_all();
}

std::optional<int> DialogManager::waitForAnswer(uint64_t serial) {
    auto& s = state();
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    const bool onMessageThread = messages != nullptr && messages->isThisTheMessageThread();
    std::unique_lock hold(s.lock);
    const auto over = [&] { return s.answered.contains(serial) || s.givenUp.contains(serial) || s.manager == nullptr; };
    if (onMessageThread) {
        // The message loop goes on serving timers and posted work meanwhile;
        // a quitting loop gives up the wait.
        while (!over()) {
            hold.unlock();
            if (messages->hasStopMessageBeenSent()) {
                hold.lock();
                break;
            }
            messages->runDispatchLoopUntil(10);
            hold.lock();
        }
    } else {
        s.changed.wait(hold, over);
    }
    s.givenUp.erase(serial);
    const auto answer = s.answered.find(serial);
    if (answer == s.answered.end()) return std::nullopt;
    const int click = answer->second;
    s.answered.erase(answer);
    return click;
}

void DialogManager::alertButtonClicked() {
    // A browser connection answers only an alert it was shown: one that never
    // registered the window's parameter cannot answer for the user.
    if (writtenByAConnectionNotShown()) {
        MLogger::getInstance().logLine("Alert: a button click from a connection that was not shown the alert was ignored");
        return;
    }
    auto& s = state();
    // No alert opens or is put aside between the click and its taking.
    std::lock_guard writing(s.writing);
    const int click = intValue(kButtonClick);
    uint64_t closing = 0;
    {
        std::lock_guard hold(s.lock);
        if (!s.open || s.answered.contains(s.shown.serial)) return;  // nobody asked: no stale answer for the next alert
        // Each answer is kept for its own alert: its waiter may take it
        // only after a question asked meanwhile has been answered.
        if (s.shown.closer == static_cast<int>(Closer::waiter)) s.answered.emplace(s.shown.serial, click);
        else closing = s.shown.serial;
    }
    if (closing != 0) closeAndShowNext(closing);
    else s.changed.notify_all();
}

void DialogManager::showWarning(const juce::String& title, const juce::String& message) {
    show({WarningIcon, title, message, {uiText("Button_Ok")}, {}, false, false}, Closer::noWaiter, nullptr);
}

void DialogManager::showWarningDeferred(DialogManager&, const juce::String& title, const juce::String& message) {
    // The click closes it; the message thread is never held meanwhile.
    show({WarningIcon, title, message, {uiText("Button_Ok")}, {}, false, false}, Closer::noWaiter, nullptr);
}

namespace {
juce::String withDetail(const juce::String& message, const juce::String& detail) {
    return detail.isEmpty() ? message : message + "\n\n" + detail;
}
}  // namespace

void DialogManager::showNotice(int iconType, const juce::String& title, const juce::String& message) {
    show({iconType, title, message, {uiText("Button_Ok")}, {}, false, false}, Closer::noWaiter, nullptr);
}

void DialogManager::showAlertAndWait(int iconType, const juce::String& title, const juce::String& message,
                                     const juce::String& detail) {
    uint64_t serial = 0;
    if (!show({iconType, title, withDetail(message, detail), {uiText("Button_Ok")}, {}, false, false}, Closer::waiter,
              &serial))
        return;
    if (waitForAnswer(serial)) closeAndShowNext(serial);
}

void DialogManager::showAlertWithCheckBox(const juce::String& title, const juce::String& message,
                                          const juce::String& checkBoxText, const juce::String& buttonText) {
    uint64_t serial = 0;
    if (!show({WarningIcon, title, message, {orDefault(buttonText, "Button_Ok")}, checkBoxText, true, false},
              Closer::waiter, &serial))
        return;
    if (waitForAnswer(serial)) closeAndShowNext(serial);
}

bool DialogManager::showConfirm(int iconType, const juce::String& title, const juce::String& message,
                                const juce::String& okText, const juce::String& cancelText, const juce::String& detail) {
    uint64_t serial = 0;
    if (!show({iconType, title, withDetail(message, detail),
               {orDefault(okText, "Button_Ok"), orDefault(cancelText, "Button_Cancel")}, {}, false, false},
              Closer::waiter, &serial))
        return false;
    const auto click = waitForAnswer(serial);
    if (!click) return false;
    closeAndShowNext(serial);
    return *click != 0;
}

bool DialogManager::showConfirmNow(int iconType, const juce::String& title, const juce::String& message,
                                   const juce::String& okText, const juce::String& cancelText) {
    uint64_t serial = 0, displaced = 0;
    if (!show({iconType, title, message, {orDefault(okText, "Button_Ok"), orDefault(cancelText, "Button_Cancel")}, {},
               false, false},
              Closer::waiter, &serial, Turn::now, &displaced))
        return false;
    const auto click = waitForAnswer(serial);
    if (!click) return false;
    const bool confirmed = *click != 0;
    // Yes ends what the alert put aside was about: it is not shown again and
    // its wait returns unanswered, so nothing holds up the ending.
    if (confirmed && displaced != 0) giveUp(displaced);
    closeAndShowNext(serial);
    return confirmed;
}

void DialogManager::showAlertNow(int iconType, const juce::String& title, const juce::String& message) {
    uint64_t serial = 0;
    if (!show({iconType, title, message, {uiText("Button_Ok")}, {}, false, false}, Closer::waiter, &serial, Turn::now))
        return;
    if (waitForAnswer(serial)) closeAndShowNext(serial);
}

bool DialogManager::showConfirmWithCheckBox(const juce::String& title, const juce::String& message,
                                            const juce::String& checkBoxText, const juce::String& okText,
                                            const juce::String& cancelText) {
    uint64_t serial = 0;
    if (!show({QuestionIcon, title, message, {orDefault(okText, "Button_Ok"), orDefault(cancelText, "Button_Cancel")},
               checkBoxText, true, true},
              Closer::waiter, &serial))
        return false;
    const auto click = waitForAnswer(serial);
    if (!click) return false;
    closeAndShowNext(serial);
    return *click != 0;
}

bool DialogManager::isAlertCheckBoxChecked() { return intValue(kCheckBoxState) == 1; }

bool DialogManager::isAwaitingAnswer() {
    auto& s = state();
    std::lock_guard hold(s.lock);
    if (s.manager == nullptr) return false;
    if (s.open && s.shown.closer == static_cast<int>(Closer::waiter) && !s.answered.contains(s.shown.serial)) return true;
    for (const auto& asked : s.waiting)
        if (asked.closer == static_cast<int>(Closer::waiter)) return true;
    return false;
}

bool DialogManager::isPreferencesWindowShowing() { return intValue("Preferences/ShowPreferencesWindow") != 0; }
bool DialogManager::isInfoEditorWindowShowing() { return intValue("InfoEditor/ShowInfoEditorWindow") != 0; }
bool DialogManager::isDiscBurnWindowShowing() { return intValue("DiscBurn/ShowDiscBurnWindow") != 0; }
bool DialogManager::isExportWindowShowing() { return intValue("Export/ShowExportWindow") != 0; }

std::span<const std::string_view> DialogManager::modalWindowParameters() {
    static constexpr std::string_view kNames[] = {
        "AboutWindow/ShowAboutWindow",     "Alert/ShowAlertWindow",           "DiscBurn/ShowDiscBurnWindow",
        "Export/ShowExportWindow",         "InfoEditor/ShowInfoEditorWindow", "Preferences/ShowPreferencesWindow",
        "ProgressWindow/ShowProgressWindow", "ShortcutKey/ShowListOfShortcutKeysWindow"};
    return kNames;
}

bool DialogManager::isAnyModalWindowShowing() {
    for (std::string_view name : modalWindowParameters())
        if (intValue(name) != 0) return true;
    return false;
}

}  // namespace Lumivex
