#include <player/ui/DialogManager.h>
#include <player/ui/ProgressDialogs.h>
#include <player/ui/TextHelpers.h>

#include <player/app/testsupport/MessageThreadServerFixture.h>
#include <player/parameters/alerts/AlertParameter.h>
#include <player/parameters/names/ParameterTable.h>

#include <shared/support/CLXPreferences.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <suite_wait.h>

namespace Lumivex {
namespace {

using servertest::waitUntil;

class Dialogs : public servertest::MessageThreadServerFixture {
protected:
    void SetUp() override {
        // This thread serves the message loop while it waits for answers.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        MessageThreadServerFixture::SetUp();
        setUiTextLookup([](const juce::String& key) { return "<" + key + ">"; });
        registerFixedParameters(*registry);
        // The items the Alert group gives the icon list.
        registry->getParameter("Alert/IconType")->setListItems({"NoIcon", "QuestionIcon", "WarningIcon", "InfoIcon"});
        manager = std::make_unique<DialogManager>(*registry);
    }
    void TearDown() override {
        manager.reset();
        setUiTextLookup({});
        MessageThreadServerFixture::TearDown();
    }
    int value(std::string_view name) const { return registry->getParameter(name)->getValue().asInt(); }
    std::string text(std::string_view name) const { return registry->getParameter(name)->getValue().asString(); }
    std::vector<std::string> items(std::string_view name) const {
        std::vector<std::string> out;
        registry->getParameter(name)->getListItems(out);
        return out;
    }
    void set(std::string_view name, int v) { registry->getParameter(name)->setValue(ParameterValue::fromInt(v)); }
    bool alertOpen() const { return value("Alert/ShowAlertWindow") == 1; }

    // A browser stand-in: it shows each alert it is asked to open (printing
    // what it shows), answers it with the next click (and check-box state,
    // "-" to leave it), and ends once its last answer has closed the window.
    std::future<std::string> startClient(const std::vector<std::pair<const char*, const char*>>& answers) {
        std::string list = "[";
        for (const auto& [click, box] : answers) list += std::string("(\"") + click + "\", \"" + box + "\"),";
        list += "]";
        const std::string script = R"(
import asyncio
NAMES = ["Alert/IconType", "Alert/Title", "Alert/Message", "Alert/ButtonText", "Alert/CheckBoxText",
         "Alert/CheckBox/Visible", "Alert/CheckBoxState", "Alert/ButtonClick", "Alert/ShowAlertWindow"]
async def main(port):
    answers = )" + list + R"(
    values, buttons, answered = {}, "", False
    async with connect(port) as ws:
        for name in NAMES:
            await send(ws, "registparam", name)
        while True:
            f = show(await asyncio.wait_for(ws.recv(), 120)).split("|")
            if f[0] == "type" and f[1] == "Alert/ButtonText":
                buttons = ",".join(f[3:])
            if f[0] not in ("value", "registered") or len(f) < 4:
                continue
            values[f[1]] = f[3]
            if f[1] != "Alert/ShowAlertWindow":
                continue
            if f[3] == "1" and answers:
                click, box = answers.pop(0)
                print("shown", values["Alert/IconType"], values["Alert/Title"], repr(values["Alert/Message"]), buttons,
                      values["Alert/CheckBox/Visible"], repr(values["Alert/CheckBoxText"]), values["Alert/CheckBoxState"])
                if box != "-":
                    await send(ws, "setvalue", "Alert/CheckBoxState", "o", box)
                await send(ws, "setvalue", "Alert/ButtonClick", "i", click)
                answered = True
            elif f[3] == "0" and answered:
                print("closed")
                answered = False
                if not answers:
                    return
run(main)
)";
        return std::async(std::launch::async, [this, script] { return python(script); });
    }

    std::unique_ptr<DialogManager> manager;
};

// The export session asks on the message thread; the browser answers; the
// message loop went on serving meanwhile, and the session goes on.
TEST_F(Dialogs, QuestionsReachTheBrowserAndItsAnswersComeBack) {
    auto client = startClient({{"1", "-"}, {"0", "0"}, {"2", "-"}});
    int servedWhileWaiting = 0;
    juce::MessageManager::callAsync([&] { ++servedWhileWaiting; });

    EXPECT_TRUE(DialogManager::showConfirm(DialogManager::WarningIcon, "Overwrite", "It exists", {}, {}, "a.wav\nb.wav"));
    EXPECT_EQ(servedWhileWaiting, 1);
    EXPECT_FALSE(alertOpen());
    EXPECT_FALSE(DialogManager::showConfirmWithCheckBox("Erase", "Erase the disc?", "Quick erase", "Erase", {}));
    EXPECT_FALSE(DialogManager::isAlertCheckBoxChecked());
    DialogManager::showAlertAndWait(7, "Done", "Exported", {});

    ASSERT_EQ(client.wait_for(suite_test::kEventBound), std::future_status::ready);
    const auto shown = servertest::lines(client.get());
    const std::vector<std::string> expected{
        "shown 2 Overwrite 'It exists\\n\\na.wav\\nb.wav' <Button_Ok>,<Button_Cancel> 0 '' 0",
        "closed",
        "shown 1 Erase 'Erase the disc?' Erase,<Button_Cancel> 1 'Quick erase' 1",
        "closed",
        "shown 0 Done 'Exported' <Button_Ok> 0 '' 0",  // an unknown icon shows none
        "closed",
    };
    EXPECT_EQ(shown, expected);
}

TEST_F(Dialogs, AWorkerThreadWaitsUntilItsOwnAlertIsAnswered) {
    // Clicks while nothing waits (a double click's second half, a click on a
    // box long closed) are dropped, not kept for the next alert.
    set("Alert/ButtonClick", 1);
    set("Alert/ButtonClick", 1);
    auto worker = std::async(std::launch::async, [] {
        return DialogManager::showConfirm(DialogManager::QuestionIcon, "Erase?", "Erase the disc?");
    });
    ASSERT_TRUE(waitUntil([&] { return alertOpen(); }));
    EXPECT_EQ(worker.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "still waiting";
    set("Alert/ButtonClick", 0);  // Cancel
    ASSERT_EQ(worker.wait_for(suite_test::kEventBound), std::future_status::ready);
    EXPECT_FALSE(worker.get());
    EXPECT_FALSE(alertOpen());

    worker = std::async(std::launch::async, [] { return DialogManager::showConfirm(1, "Q", "Go on?"); });
    ASSERT_TRUE(waitUntil([&] { return alertOpen(); }));
    set("Alert/ButtonClick", 1);
    ASSERT_EQ(worker.wait_for(suite_test::kEventBound), std::future_status::ready);
    EXPECT_TRUE(worker.get());
}

TEST(AlertIcons, TypesOutsideTheListShowNoIcon) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {7, 0}, {-1, 0}};
    for (const auto& [type, item] : cases) EXPECT_EQ(AlertParameter::getIconTypeIndex(type), item) << type;
}

// Two pages are open; only one of them shows the alert. The other (it
// registered the click and the check box alone) unticks the box and clicks
// OK: neither counts. The answer of the page that was shown the alert does.
TEST_F(Dialogs, OnlyAConnectionThatWasShownTheAlertAnswersIt) {
    const std::string script = R"(
import asyncio
async def until(ws, prefix):
    while True:
        f = show(await asyncio.wait_for(ws.recv(), 120))
        if f.startswith(prefix):
            return f
async def main(port):
    async with connect(port) as page, connect(port) as other:
        await send(page, "registparam", "Alert/ButtonClick")
        await send(page, "registparam", "Alert/ShowAlertWindow")
        await send(other, "registparam", "Alert/ButtonClick")
        await send(other, "registparam", "Alert/CheckBoxState")
        await until(page, "value|Alert/ShowAlertWindow|o|1")
        print("page shown")
        await until(other, "value|Alert/ButtonClick|")
        await send(other, "setvalue", "Alert/CheckBoxState", "o", "0")
        await send(other, "setvalue", "Alert/ButtonClick", "i", "1")
        # Both writes are applied once the click's value comes back.
        await until(other, "value|Alert/ButtonClick|i|1")
        print("other clicked")
        await send(page, "setvalue", "Alert/ButtonClick", "i", "0")
        print(await until(page, "value|Alert/ShowAlertWindow|"))
run(main)
)";
    auto client = std::async(std::launch::async, [this, script] { return python(script); });
    const bool confirmed = DialogManager::showConfirmWithCheckBox("Erase", "Erase the disc?", "Quick erase");
    ASSERT_EQ(client.wait_for(suite_test::kEventBound), std::future_status::ready);
    const std::string output = client.get();
    EXPECT_FALSE(confirmed) << "the other page's OK was counted\n" << output;
    EXPECT_TRUE(DialogManager::isAlertCheckBoxChecked()) << "the other page's untick stayed";
    EXPECT_EQ(servertest::lines(output), (std::vector<std::string>{"page shown", "other clicked",
                                                                   "value|Alert/ShowAlertWindow|o|0"}));
    EXPECT_EQ(log.count("click from a connection that was not shown the alert was ignored"), 1u);
    EXPECT_EQ(log.count("check box change from a connection that was not shown the alert was undone"), 1u);
    EXPECT_FALSE(alertOpen());
}

// One alert is open at a time and each keeps its own texts: an alert asked
// for while a warning is open waits behind it, opens once the warning's click
// has closed it, and is answered by a click of its own.
TEST_F(Dialogs, AnAlertAskedForWhileAnotherIsOpenOpensAloneAfterIt) {
    DialogManager::showWarning("W", "careful");
    ASSERT_TRUE(alertOpen());
    auto worker = std::async(std::launch::async, [] { DialogManager::showAlertAndWait(3, "I", "info"); });
    ASSERT_TRUE(waitUntil([] { return DialogManager::isAwaitingAnswer(); }));
    EXPECT_EQ(text("Alert/Title"), "W");
    EXPECT_EQ(text("Alert/Message"), "careful");

    set("Alert/ButtonClick", 1);  // closes the warning; the waiting alert opens in its place
    EXPECT_TRUE(alertOpen());
    EXPECT_EQ(text("Alert/Title"), "I");
    EXPECT_EQ(text("Alert/Message"), "info");
    EXPECT_EQ(value("Alert/IconType"), 3);
    EXPECT_EQ(worker.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "answered by the warning's click";

    set("Alert/ButtonClick", 1);
    ASSERT_EQ(worker.wait_for(suite_test::kEventBound), std::future_status::ready);
    EXPECT_FALSE(alertOpen());
    EXPECT_FALSE(DialogManager::isAwaitingAnswer());
}

// A question asked on the thread that waits for the open alert (a Ctrl-C
// while the message thread waits) cannot wait behind it: it takes the
// alert's place, and the alert comes back for its own answer after it.
TEST_F(Dialogs, AQuestionAskedWhileItsThreadWaitsTakesTheWindowAndTheAlertComesBack) {
    bool quit = true;
    juce::MessageManager::callAsync([&] { quit = DialogManager::showConfirm(1, "Quit?", "Cancel it and quit?"); });
    auto user = std::async(std::launch::async, [this] {
        if (!waitUntil([&] { return text("Alert/Title") == "Quit?"; })) return false;
        set("Alert/ButtonClick", 0);
        if (!waitUntil([&] { return text("Alert/Title") == "Burn" && alertOpen(); })) return false;
        set("Alert/ButtonClick", 1);
        return true;
    });
    EXPECT_TRUE(DialogManager::showConfirm(2, "Burn", "Samples were clipped."));
    EXPECT_FALSE(quit);
    EXPECT_FALSE(alertOpen());
    ASSERT_EQ(user.wait_for(suite_test::kEventBound), std::future_status::ready);
    EXPECT_TRUE(user.get());
}

// A quit question does not queue: the page sees the open alert close, the
// question alone, and after its No the alert again with its own texts. The
// alert's waiter is answered by its own click only.
TEST_F(Dialogs, AQuestionAskedNowTakesTheOpenAlertsPlaceUntilAnswered) {
    auto burn = std::async(std::launch::async, [] {
        return DialogManager::showConfirm(DialogManager::WarningIcon, "Burn", "clipped", "Burn", "Stop");
    });
    ASSERT_TRUE(waitUntil([] { return DialogManager::isAwaitingAnswer(); }));
    // The page signals through the about window: 1 once it sees the alert, 0 to have it clicked.
    const std::string script = R"(
import asyncio
NAMES = ["Alert/Title", "Alert/Message", "Alert/ShowAlertWindow", "Alert/ButtonClick", "AboutWindow/ShowAboutWindow"]
async def main(port):
    async with connect(port) as ws:
        for name in NAMES:
            await send(ws, "registparam", name)
        shown = 0
        while True:
            f = show(await asyncio.wait_for(ws.recv(), 120)).split("|")
            if len(f) < 4 or f[0] != "value": continue
            if f[1] == "AboutWindow/ShowAboutWindow":
                if f[3] == "0" and shown == 3: await send(ws, "setvalue", "Alert/ButtonClick", "i", "1")
                continue
            if f[1] == "Alert/ButtonClick": continue
            print(f[1].split("/")[1], f[3])
            if f[1] != "Alert/ShowAlertWindow": continue
            if f[3] == "1":
                shown += 1
                if shown == 1: await send(ws, "setvalue", "AboutWindow/ShowAboutWindow", "i", "1")
                if shown == 2: await send(ws, "setvalue", "Alert/ButtonClick", "i", "0")
            elif shown == 3:
                return
run(main)
)";
    auto page = std::async(std::launch::async, [this, script] { return python(script); });
    ASSERT_TRUE(waitUntil([&] { return value("AboutWindow/ShowAboutWindow") == 1; }));

    EXPECT_FALSE(DialogManager::showConfirmNow(DialogManager::WarningIcon, "Quit", "quit?", "Yes", "No"));
    EXPECT_TRUE(alertOpen());
    EXPECT_EQ(text("Alert/Message"), "clipped");
    EXPECT_EQ(items("Alert/ButtonText"), (std::vector<std::string>{"Burn", "Stop"}));
    EXPECT_TRUE(DialogManager::isAwaitingAnswer());
    EXPECT_EQ(burn.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "answered by the question's No";

    set("AboutWindow/ShowAboutWindow", 0);
    ASSERT_EQ(burn.wait_for(suite_test::kEventBound), std::future_status::ready);
    EXPECT_TRUE(burn.get()) << "took the question's No";
    ASSERT_EQ(page.wait_for(suite_test::kEventBound), std::future_status::ready);
    const std::vector<std::string> expected{
        "Title Burn", "Message clipped", "ShowAlertWindow 1",  // the values it registered
        "ShowAlertWindow 0",                                   // the alert closes
        "Title Quit", "Message quit?", "ShowAlertWindow 1",     // the question alone
        "ShowAlertWindow 0",
        "Title Burn", "Message clipped", "ShowAlertWindow 1",  // the alert again, as it was
        "ShowAlertWindow 0"};
    EXPECT_EQ(servertest::lines(page.get()), expected);
    EXPECT_FALSE(alertOpen());
}

// Yes ends what the alert put aside was about: its wait gives up at once
// (nothing holds the quit up) and it is not shown again. Alerts asked for
// in order still queue behind the question.
TEST_F(Dialogs, AYesToAQuestionAskedNowReleasesTheAlertItPutAside) {
    auto burn = std::async(std::launch::async, [] { DialogManager::showAlertAndWait(2, "Burn", "clipped"); });
    ASSERT_TRUE(waitUntil([] { return DialogManager::isAwaitingAnswer(); }));
    auto quit = std::async(std::launch::async, [] { return DialogManager::showConfirmNow(2, "Quit", "quit?"); });
    ASSERT_TRUE(waitUntil([&] { return text("Alert/Title") == "Quit"; }));
    DialogManager::showWarning("Later", "queued");
    EXPECT_EQ(text("Alert/Title"), "Quit");

    set("Alert/ButtonClick", 1);
    ASSERT_EQ(quit.wait_for(suite_test::kEventBound), std::future_status::ready);
    EXPECT_TRUE(quit.get());
    ASSERT_EQ(burn.wait_for(suite_test::kEventBound), std::future_status::ready);
    EXPECT_EQ(text("Alert/Title"), "Later");
    set("Alert/ButtonClick", 1);
    EXPECT_FALSE(alertOpen());
    EXPECT_FALSE(DialogManager::isAwaitingAnswer());
}

TEST_F(Dialogs, WarningsReturnAtOnceAndTheClickClosesThem) {
    DialogManager::showWarningDeferred(*manager, "Gap", "Gaps are not written");
    EXPECT_TRUE(alertOpen());
    EXPECT_EQ(items("Alert/ButtonText"), std::vector<std::string>{"<Button_Ok>"});
    EXPECT_EQ(value("Alert/IconType"), 2);
    set("Alert/ButtonClick", 1);
    EXPECT_FALSE(alertOpen());


    auto worker = std::async(std::launch::async, [] {
        DialogManager::showAlertWithCheckBox("Gap", "Gaps are not written", "Do not warn again");
        return DialogManager::isAlertCheckBoxChecked();
    });
    ASSERT_TRUE(waitUntil([&] { return alertOpen(); }));
    EXPECT_EQ(value("Alert/CheckBox/Visible"), 1);
    EXPECT_EQ(value("Alert/CheckBoxState"), 0);
    EXPECT_EQ(text("Alert/CheckBoxText"), "Do not warn again");
    set("Alert/CheckBoxState", 1);
    set("Alert/ButtonClick", 1);
    ASSERT_EQ(worker.wait_for(suite_test::kEventBound), std::future_status::ready);
    EXPECT_TRUE(worker.get());
}

TEST_F(Dialogs, AWaitIsGivenUpWhenTheManagerGoes) {
    auto worker = std::async(std::launch::async, [] { return DialogManager::showConfirm(1, "Q", "quit?"); });
    ASSERT_TRUE(waitUntil([&] { return alertOpen(); }));
    manager.reset();
    ASSERT_EQ(worker.wait_for(suite_test::kEventBound), std::future_status::ready);
    EXPECT_FALSE(worker.get());
}

TEST_F(Dialogs, WindowQueries) {
    EXPECT_FALSE(DialogManager::isAnyModalWindowShowing());
    for (std::string_view name : {"AboutWindow/ShowAboutWindow", "ProgressWindow/ShowProgressWindow",
                                  "ShortcutKey/ShowListOfShortcutKeysWindow"}) {
        set(name, 1);
        EXPECT_TRUE(DialogManager::isAnyModalWindowShowing()) << name;
        set(name, 0);
    }
    set("Export/ShowExportWindow", 1);
    EXPECT_TRUE(DialogManager::isExportWindowShowing());
    EXPECT_FALSE(DialogManager::isPreferencesWindowShowing());
}

TEST_F(Dialogs, StartFoldersOutliveTheRun) {
    auto* preferences = CLXPreferences::getInstance();
    manager.reset();
    manager = std::make_unique<DialogManager>(*registry);
    EXPECT_EQ(text("FileChooser/InitialPath/Folder"), "");
    registry->getParameter("FileChooser/InitialPath/Folder")
        ->setValue(ParameterValue::fromString("/home/u/M\xc3\xbcsik"));
    manager.reset();
    EXPECT_EQ(preferences->getString("FileChooser_InitialPath_2", u"-"), u"/home/u/M\u00fcsik");
    EXPECT_EQ(preferences->getString("FileChooser_InitialPath_0", u"-"), u"");
    manager = std::make_unique<DialogManager>(*registry);
    EXPECT_EQ(text("FileChooser/InitialPath/Folder"), "/home/u/M\xc3\xbcsik");
    CLXPreferences::release();
}

TEST_F(Dialogs, ExportProgressCancelRelay) {
    int cancels = 0;
    bool sessionExists = true;
    ExportProgressDialog dialog(*registry, [&] {
        if (!sessionExists) return false;
        ++cancels;
        return true;
    });
    setParameterStringValue(dialog, "Converting...\nsong 1");
    EXPECT_EQ(text("ProgressWindow/Message"), "Converting...\nsong 1");
    dialog.show("Export");
    EXPECT_EQ(value("ProgressWindow/ShowProgressWindow"), 1);
    EXPECT_EQ(text("ProgressWindow/Title"), "Export");
    EXPECT_EQ(items("ProgressWindow/ButtonText"), std::vector<std::string>{"<Button_Cancel>"});
    set("ProgressWindow/ButtonClick", 1);
    set("ProgressWindow/ButtonClick", 1);  // the same value again is another click
    EXPECT_EQ(cancels, 2);

    dialog.setButtons(0);  // a burn that is cancelling
    EXPECT_TRUE(items("ProgressWindow/ButtonText").empty());
    set("ProgressWindow/ButtonClick", 1);
    EXPECT_EQ(cancels, 2);
    dialog.setButtons(2);
    EXPECT_EQ(ExportProgressDialog::getButtonMode(), 2);
    EXPECT_TRUE(items("ProgressWindow/ButtonText").empty());
    set("ProgressWindow/ButtonClick", 1);
    EXPECT_EQ(cancels, 2);

    dialog.setButtons(1);
    CommonProgressDialog common(*registry);
    common.show("Removing");
    EXPECT_TRUE(items("ProgressWindow/ButtonText").empty());
    dialog.show("Export again");
    EXPECT_EQ(items("ProgressWindow/ButtonText"), std::vector<std::string>{"<Button_Cancel>"});
    sessionExists = false;
    set("ProgressWindow/ButtonClick", 2);
    EXPECT_EQ(cancels, 2);
}

}  // namespace
}  // namespace Lumivex
