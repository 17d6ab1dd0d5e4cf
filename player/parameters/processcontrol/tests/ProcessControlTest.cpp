/*
 * Exercises the orderly quit, once through a Python WebSocket client and once by a direct trigger,
 * and checks the progress window's parameters. The fixture registers the parameters, attaches the
 * quit listeners and records the commands that the hooks receive. Its hook answers the safe-quit
 * command itself, so no dialog is involved. The final quit command may come after the triggering
 * call has returned, so tests poll for it before they look at the list.
 */
#include <player/app/testsupport/ServerTestSupport.h>

#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>
#include <player/parameters/processcontrol/ProcessControlParameter.h>

using namespace Lumivex;

namespace {

class OrderlyQuit : public servertest::ServerFixture {
protected:
    // The parameters must be in the registry before listeners are attached to them.
    void SetUp() override {
        ServerFixture::SetUp();
        registerFixedParameters(*registry);
        ProcessControlParameter::attachListeners(*registry);
    }
    void TearDown() override {
        // The timer stops first and the hooks go next, because the hooks capture this fixture and
        // must not be called once it is gone.
        ProcessControlParameter::stopQuitTimer();
        ProcessControlParameter::setHooks({});
        ServerFixture::TearDown();
    }
    // The quit command allows the quit at once, as with nothing to confirm.
    void installHooks(bool startedByShell) {
        ProcessControlParameter::setHooks({
            [this](int command) {
                std::lock_guard lock(mutex);
                commands.push_back(command);
                // The reply is given from inside the command, with the mutex still held: a command
                // posted synchronously from replyQuit would lock the same non-recursive mutex
                // again.
                if (command == ProcessControlParameter::kQuitSafelyCommand) ProcessControlParameter::replyQuit();
            },
            [this] { ++deviceClosed; },
            startedByShell,
        });
    }
    std::vector<int> postedCommands() {
        // Returns a copy taken under the lock, so callers can search or compare it while further
        // commands arrive.
        std::lock_guard lock(mutex);
        return commands;
    }
    bool waitForQuitCommand() {
        return servertest::waitUntil([this] {
            auto c = postedCommands();
            return std::find(c.begin(), c.end(), ProcessControlParameter::kQuitCommand) != c.end();
        });
    }

    std::mutex mutex;
    std::vector<int> commands;
    std::atomic<int> deviceClosed{0};
};

}  // namespace

// The page that asked gets the reply, then at once a normal close: the quit
// does not wait for it to go, and once it has gone the quit follows.
TEST_F(OrderlyQuit, TheReplyReachesThePageWhichIsThenClosed) {
    installHooks(false);
    const std::string output = python(R"(
import asyncio
async def main(port):
    async with connect(port) as ws:
        await register(ws, "ProcessControl/QuitReply", "ProcessControl/QuitRequest")
        await send(ws, "setvalue", "ProcessControl/QuitRequest", "e")
        print("closed", await print_until_closed(ws))
run(main)
)");
    EXPECT_EQ(output,
              // The quit command ran inside the request's first listener: the
              // close follows the reply, before the push of the request.
              "value|ProcessControl/QuitReply|i|1\n"
              "closed 1000\n");
    EXPECT_EQ(deviceClosed, 1);
    ASSERT_TRUE(waitForQuitCommand());
    // The comparison covers the whole list, so an extra, repeated or swapped command fails the
    // test too.
    EXPECT_EQ(postedCommands(), (std::vector<int>{ProcessControlParameter::kQuitSafelyCommand,
                                                  ProcessControlParameter::kQuitCommand}));
}

TEST_F(OrderlyQuit, StartedByTheShellQuitsAtTheFirstTick) {
    installHooks(true);
    // No page is connected here; the request is triggered in-process, and serving must already
    // have ended when trigger() returns.
    registry->getParameter(ParameterName::ProcessControl::QuitRequest)->trigger();
    EXPECT_FALSE(WebSocketRequestHandler::isWebSocketServing());
    EXPECT_EQ(registry->getParameter(ParameterName::ProcessControl::QuitReply)->getValue().asInt(), 1);
    ASSERT_TRUE(waitForQuitCommand());
}

TEST_F(OrderlyQuit, HidingTheProgressWindowClearsItAndEveryClickReachesTheDialogs) {
    namespace P = ParameterName::ProgressWindow;
    ProgressWindowParameter::attachListeners(*registry, [](std::string_view) { return std::string("Cancel"); });
    auto& get = *registry;
    std::vector<std::string> items;
    get.getParameter(P::ButtonText)->getListItems(items);
    EXPECT_EQ(items, std::vector<std::string>{"Cancel"});

    struct Clicks : ParameterBase::Listener {
        int n = 0;
        void valueChanged(ParameterBase&) override { ++n; }
    } clicks;
    get.getParameter(P::ButtonClick)->addListener(&clicks);
    // The same value is written twice on purpose: the second write changes nothing, yet it must
    // count as a click, so the expected total is 2.
    get.getParameter(P::ButtonClick)->setValue(ParameterValue::fromInt(1));
    get.getParameter(P::ButtonClick)->setValue(ParameterValue::fromInt(1));
    EXPECT_EQ(clicks.n, 2);
    // The listener is a local object, so it has to leave the parameter before the test's scope
    // ends.
    get.getParameter(P::ButtonClick)->removeListener(&clicks);

    // Each field gets a value that differs from its cleared state, so the checks below can only
    // pass if hiding the window reset them.
    get.getParameter(P::ShowProgressWindow)->setValue(ParameterValue::fromInt(1));
    get.getParameter(P::Title)->setValue(ParameterValue::fromString("Burning"));
    get.getParameter(P::Message)->setValue(ParameterValue::fromString("Track 3"));
    get.getParameter(P::Progress)->setValue(ParameterValue::fromFloat(0.5f));
    get.getParameter(P::ShowProgressWindow)->setValue(ParameterValue::fromInt(0));
    EXPECT_EQ(get.getParameter(P::Title)->getValue().asString(), "");
    EXPECT_EQ(get.getParameter(P::Message)->getValue().asString(), "");
    EXPECT_EQ(get.getParameter(P::Progress)->getValue().asFloat(), 0.0f);
}
