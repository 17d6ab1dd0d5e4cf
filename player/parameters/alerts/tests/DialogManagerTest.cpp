// The message box: alerts shown one at a time, answered by the page's click
// (a scripted WebSocket client in the last test); a click with no alert
// waiting answers nothing later, and the message thread never waits.

#include <player/app/testsupport/ServerTestSupport.h>
#include <player/parameters/alerts/DialogManager.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>

#include <gtest/gtest.h>

#include <future>

using namespace Lumivex;
namespace A = ParameterName::Alert;

namespace {

// Drives a DialogManager on the fixture's registry with a message thread run by hand: the thread
// that runs SetUp counts as the message thread, and posted answers stay in a list until runPosted.
class Alerts : public servertest::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // Comes before the DialogManager, whose constructor adds its click listener only if
        // "Alert/ButtonClick" exists.
        registerFixedParameters(*registry);
        DialogManager::Hooks hooks;
        hooks.post = [this](std::function<void()> job) { posted.push_back(std::move(job)); };
        hooks.isMessageThread = [main = std::this_thread::get_id()] { return std::this_thread::get_id() == main; };
        dialogs = std::make_unique<DialogManager>(*registry, [](std::string_view key) { return std::string(key); },
                                                  hooks);
        get(A::ShowAlertWindow).addOwnedListener(new ShownListener(*this));
    }
    void TearDown() override {
        // The destructor still hides the box through its reference to the registry, so it runs
        // before the base fixture is torn down.
        dialogs.reset();
        ServerFixture::TearDown();
    }
    LXParameter& get(std::string_view name) { return *registry->getParameter(name); }
    int value(std::string_view name) { return get(name).getValue().asInt(); }
    void click(int button) { get(A::ButtonClick).setValue(ParameterValue::fromInt(button)); }
    void runPosted() {
        // The list is taken out first, so a job that posts another one does not change the vector
        // being walked; the new job waits for the next call.
        auto jobs = std::move(posted);
        posted.clear();
        for (auto& job : jobs) job();
    }
    // Waits (with an end) until the box shows an alert.
    bool waitShown() {
        std::unique_lock lock(shownMutex);
        // The value is tested before sleeping, so a box shown before this call counts too. Returns
        // false after 10 seconds, which fails the test instead of hanging it.
        return shownCv.wait_for(lock, std::chrono::seconds(10), [&] { return value(A::ShowAlertWindow) == 1; });
    }
    struct ShownListener : ParameterBase::Listener {
        explicit ShownListener(Alerts& t) : test(t) {}
        void valueChanged(ParameterBase&) override {
            // Taking the mutex keeps the notification from falling between the waiter's check of
            // the value and its sleep.
            std::lock_guard lock(test.shownMutex);
            test.shownCv.notify_all();
        }
        Alerts& test;
    };

    std::mutex shownMutex;
    std::condition_variable shownCv;
    std::unique_ptr<DialogManager> dialogs;
    std::vector<std::function<void()>> posted;
};

}  // namespace

// The warning takes the empty queue's front and is shown; the question stays behind it until the
// first click. That click posts no answer because a warning has no one waiting, and the second
// click answers the question with button 1 and the ticked box.
TEST_F(Alerts, WarningsAndQuestionsAreShownInTurn) {
    EXPECT_EQ(DialogManager::getIconTypeIndex(2), 2);
    EXPECT_EQ(DialogManager::getIconTypeIndex(7), 0);
    EXPECT_EQ(DialogManager::getIconTypeIndex(-1), 0);

    dialogs->showWarning("Title", "Message");
    DialogManager::Alert question;
    question.title = "Erase?";
    question.message = "The disc is erased.";
    question.detail = "All data is lost.";
    question.question = true;
    // Outside 0 to 3, so the box gets icon 0.
    question.icon = 7;
    std::vector<DialogManager::Answer> answers;
    dialogs->ask(question, [&](DialogManager::Answer a) { answers.push_back(a); });

    EXPECT_EQ(value(A::ShowAlertWindow), 1);
    EXPECT_EQ(get(A::Title).getValue().asString(), "Title");
    EXPECT_EQ(value(A::IconType), 2);
    click(1);  // closes the warning: nobody waits for it
    runPosted();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(get(A::Title).getValue().asString(), "Erase?");
    EXPECT_EQ(get(A::Message).getValue().asString(), "The disc is erased.\n\nAll data is lost.");
    EXPECT_EQ(value(A::IconType), 0);
    std::vector<std::string> buttons;
    get(A::ButtonText).getListItems(buttons);
    EXPECT_EQ(buttons, (std::vector<std::string>{"Button_Ok", "Button_Cancel"}));

    get(A::CheckBoxState).setValue(ParameterValue::fromInt(1));
    // The check box was ticked while the question was on show; ticked earlier, it would have been
    // reset when the question's fields were filled in.
    click(1);
    EXPECT_TRUE(answers.empty()) << "the answer reaches the message thread later";
    runPosted();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].answered);
    EXPECT_TRUE(answers[0].confirmed);
    EXPECT_TRUE(answers[0].checked);
    EXPECT_EQ(value(A::ShowAlertWindow), 0);
}

// Both early clicks find an empty queue and are dropped, though "Alert/ButtonClick" was written.
// The question asked afterwards must therefore still be open after 50 ms, and only the click with
// 0 ends it, as not confirmed.
TEST_F(Alerts, AStaleClickNeverAnswersALaterQuestion) {
    click(1);  // a double click's second half, or a click on a box long closed
    click(1);
    // Asked from another thread, because showConfirm returns false at once on the test's own
    // thread.
    auto confirmed = std::async(std::launch::async, [&] { return dialogs->showConfirm("Erase?", "Erase the disc?"); });
    ASSERT_TRUE(waitShown());
    EXPECT_EQ(confirmed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "still waiting";
    click(0);  // Cancel
    EXPECT_FALSE(confirmed.get());
    // Holds as soon as the answer is there, since buttonClicked hides the box before it wakes the
    // waiting thread.
    EXPECT_EQ(value(A::ShowAlertWindow), 0);
}

// A call on the message thread returns the default answer without queueing anything. For a thread
// that does wait, closeAll takes the place of a click and gives not confirmed.
TEST_F(Alerts, TheMessageThreadNeverWaits) {
    EXPECT_FALSE(dialogs->showAndWait({}).answered);
    EXPECT_EQ(value(A::ShowAlertWindow), 0) << "not shown";

    auto waiting = std::async(std::launch::async, [&] { return dialogs->showConfirm("Q", "?"); });
    // Makes sure the question is queued before closing; otherwise showConfirm could return false
    // through the closed_ check without ever having waited.
    ASSERT_TRUE(waitShown());
    dialogs->closeAll();  // shutdown: the waiting thread goes on
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(value(A::ShowAlertWindow), 0);
}

TEST_F(Alerts, AnsweredByAWebSocketClient) {
    // The page: shows each box it is sent, presses OK on the first and Cancel on the second.
    const std::string script = R"(
async def main(port):
    async with connect(port) as ws:
        for name in ("Alert/ShowAlertWindow", "Alert/Message", "Alert/ButtonClick"):
            await send(ws, "registparam", name)
        await send(ws, "registparam", "Alert/Title")
        for button in ("1", "0"):
            while True:
                frame = show(await asyncio.wait_for(ws.recv(), 20))
                if frame.startswith("value|Alert/Message|"):
                    print(frame)
                if frame.startswith("value|Alert/ShowAlertWindow|") and frame.endswith("|1"):
                    break
            await send(ws, "setvalue", "Alert/ButtonClick", "i", button)
        await drain(ws)
run(main)
)";
    // The client runs beside the asking thread, since each needs the other to go on: the questions
    // wait for its clicks, and it waits for the box to be shown.
    auto client = std::async(std::launch::async, [&] { return python(script); });
    auto answers = std::async(std::launch::async, [&] {
        // Both questions come from one thread, so the second is asked only after the first is
        // answered; clicks 1 and 0 give true and false in that order.
        const bool first = dialogs->showConfirm("Burn", "Burn the disc?");
        const bool second = dialogs->showConfirm("Erase", "Erase the disc?");
        return std::make_pair(first, second);
    });
    // The client's output is fetched here only on failure, when the assertion also leaves the
    // test. That matters because a future's get may be called once, and the passing path calls it
    // below.
    ASSERT_EQ(answers.wait_for(std::chrono::seconds(30)), std::future_status::ready) << client.get();
    const auto [first, second] = answers.get();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    const std::string output = client.get();
    EXPECT_NE(output.find("Burn the disc?"), std::string::npos) << output;
    EXPECT_NE(output.find("Erase the disc?"), std::string::npos) << output;
}
