#include <player/app/testsupport/ServerTestSupport.h>

#include <player/app/server/PeerUsers.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <thread>

using namespace Lumivex;
using servertest::lines;
using servertest::ServerFixture;

TEST(ProtocolFields, Splitting) {
    using V = std::vector<std::string_view>;
    const auto split = [](std::string_view message, size_t maxFields = kMaxMessageFields) {
        V fields{"stale"};
        EXPECT_TRUE(splitMessageFields(message, fields, maxFields)) << message;
        return fields;
    };
    EXPECT_EQ(split(""), V{});
    EXPECT_EQ(split("one"), V{"one"});
    EXPECT_EQ(split("a\x1F"), V{"a"});
    EXPECT_EQ(split("a\x1F\x1F"), (V{"a", ""}));
    EXPECT_EQ(split("\x1F" "b\x1F\x1F" "d"), (V{"", "b", "", "d"}));
    EXPECT_EQ(split(std::string_view("a\x1F" "b\0c\x1F" "d", 7)), (V{"a", "b"}));
    // The field cap counts fields, not separators: a final separator adds none.
    EXPECT_EQ(split("a\x1F" "b\x1F", 2), (V{"a", "b"}));
    V fields;
    EXPECT_FALSE(splitMessageFields("a\x1F" "b\x1F" "c", fields, 2));
    EXPECT_TRUE(fields.empty());
    // A message of nothing but separators is refused before it costs a field each.
    EXPECT_FALSE(splitMessageFields(std::string(kMaxMessageFields + 1, kFieldSeparator), fields));
}

namespace {

// Keeps the last string set the client sent and hands it back when collected.
struct StringSetHolder : ParameterBase::Listener {
    std::mutex m;
    std::vector<std::string> held;
    int received = 0;
    int receivedCount() {
        std::lock_guard lock(m);
        return received;
    }
    void stringSetReceived(ParameterBase&, std::vector<std::string>& s) override {
        std::lock_guard lock(m);
        held = s;
        ++received;
    }
    void collectStringSet(ParameterBase&, std::vector<std::string>& out) override {
        std::lock_guard lock(m);
        out.insert(out.end(), held.begin(), held.end());
    }
};

// Replaces the items of another list parameter by the comma-separated value.
struct Relister : ParameterBase::Listener {
    ParameterBase* list = nullptr;
    void valueChanged(ParameterBase& p) override {
        std::vector<std::string> items;
        std::string text = p.getValue().asString();
        for (size_t start = 0; start <= text.size();) {
            const size_t comma = std::min(text.find(',', start), text.size());
            items.push_back(text.substr(start, comma - start));
            start = comma + 1;
        }
        list->setListItems(items);
    }
};

struct StopServing : ParameterBase::Listener {
    void triggered(ParameterBase&) override { WebSocketRequestHandler::setWebSocketServing(false); }
};

class Protocol : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        registry->createIntParameter("T/Int", 0, 10, 3);
        registry->createIntParameter("T/Mark", 0, 1 << 30, 0);  // the clients' settle()
        registry->createEventParameter("T/Event");
        registry->createBoolParameter("T/OnOff", false);
        auto* list = registry->createListParameter("T/List", 0, 1, 0, {"first", "second"});
        registry->createFloatParameter("T/Float", 0.0f, 1.0f, 0.5f);
        registry->createStringParameter("T/Str", "x");
        registry->createTextParameter("T/Set")->addListener(&setHolder);
        relister.list = list;
        registry->createStringParameter("T/Relist", "")->addListener(&relister);
        registry->createEventParameter("T/Stop")->addListener(&stopServing);
    }
    StringSetHolder setHolder;
    Relister relister;
    StopServing stopServing;
};

}  // namespace

TEST_F(Protocol, RegistrationRepliesAndPushes) {
    const std::string output = python(R"(
async def main(port):
    async with connect(port) as ws:
        steps = [
            [("registparam", "T/Int")],
            [("registparam", "T/Event")],
            [("registparam", "T/OnOff")],
            [("registparam", "T/List")],
            [("registparam", "T/Float")],
            [("registparam", "Nope/Unknown"), ("getvalue", "T/Str")],
            [("setvalue", "T/Str", "s", "y")],
            [("setvalue", "Nope/Unknown", "i", "1")],
            [("setvalue", "T/Set", "t", "refused")],
            [("registparam", "T/Int")],
            [("setvalue", "T/Int", "i", "7")],
            [("setvalue", "T/Int", "i", "12abc")],
            [("getvalue", "T/Int")],
            [("gettype", "T/Int"), ("getmin", "T/Int"), ("getmax", "T/Int")],
            [("registparam", "T/Str")],
            [("setvalue", "T/Str", "s")],
            [("registparam", "T/Set")],
            [("setvalue", "T/Set", "t")],
            [("setvalue", "T/Set", "t", "a", "b"), ("getvalue", "T/Set", "t")],
            [("setvalue", "T/Event", "e", "whatever")],
            [("registparam", "T/Relist")],
            [("setvalue", "T/Relist", "s", "x,y,z")],
            [("hello", "T/Int")],
        ]
        for step in steps:
            for message in step:
                await send(ws, *message)
            for f in await settle(ws):
                print(f)
            print("--")
run(main)
)");
    const std::vector<std::string> expected{
        "type|T/Int|i|0", "min|T/Int|i|0", "max|T/Int|i|10", "registered|T/Int|i|0", "value|T/Int|i|3", "--",
        "type|T/Event|e|0", "min|T/Event|e|0", "max|T/Event|e|1", "registered|T/Event|e|0", "--",
        "type|T/OnOff|o|off|on", "min|T/OnOff|o|0", "max|T/OnOff|o|1", "registered|T/OnOff|o|0", "value|T/OnOff|o|0",
        "--",
        "type|T/List|l|first|second", "min|T/List|l|0", "max|T/List|l|1", "registered|T/List|l|0", "value|T/List|l|0",
        "--",
        "type|T/Float|f|0", "min|T/Float|f|0.000000", "max|T/Float|f|1.000000", "registered|T/Float|f|0",
        "value|T/Float|f|0.500000", "--",
        "--",  // unknown and unregistered names get nothing, and change nothing
        // A write to a name this connection has not registered is answered
        // and changes nothing; an unknown name has the letter "i".
        "error|T/Str|s|not registered", "--",
        "error|Nope/Unknown|i|no parameter of this name", "--",
        "error|T/Set|t|not registered", "--",
        "type|T/Int|i|0", "min|T/Int|i|0", "max|T/Int|i|10", "registered|T/Int|i|0", "value|T/Int|i|3", "--",
        "value|T/Int|i|7", "--",  // one push despite two registrations
        // A text that is not a number is refused, and changes nothing.
        "error|T/Int|i|the text is not a number of its kind", "--",
        "value|T/Int|i|7", "--",
        "type|T/Int|i|0", "min|T/Int|i|0", "max|T/Int|i|10", "--",
        "type|T/Str|s|0", "min|T/Str|s|", "max|T/Str|s|", "registered|T/Str|s|0", "value|T/Str|s|x", "--",
        "value|T/Str|s|", "--",  // no value field: the empty text
        "type|T/Set|t|0", "min|T/Set|t|0", "max|T/Set|t|0", "registered|T/Set|t|0", "value|T/Set|t|0", "--",
        "--",
        "value|T/Set|t|a|b", "--",
        "value|T/Event|e|0", "--",
        "type|T/Relist|s|0", "min|T/Relist|s|", "max|T/Relist|s|", "registered|T/Relist|s|0", "value|T/Relist|s|",
        "--",
        "type|T/List|l|x|y|z", "min|T/List|l|0", "max|T/List|l|2", "value|T/List|l|0", "value|T/Relist|s|x,y,z",
        "--",
        "--",
    };
    EXPECT_EQ(lines(output), expected) << output;
    EXPECT_EQ(setHolder.receivedCount(), 2);
    EXPECT_EQ(registry->getParameter("T/Str")->getValue().asString(), "");
    EXPECT_TRUE(log.contains("receiveMsg hello"));
    // The silences are said in the log.
    EXPECT_TRUE(log.contains("registparam ignored: no parameter is named Nope/Unknown"));
    EXPECT_TRUE(log.contains("getvalue ignored: T/Str is not registered on this connection"));
    EXPECT_TRUE(log.contains("setvalue refused: T/Str is not registered on this connection"));
    EXPECT_TRUE(log.contains("setvalue refused: Nope/Unknown is not registered on this connection"));
    EXPECT_TRUE(log.contains("Parameter Job: a write to T/Int was refused: the text is not a number of its kind"));
    EXPECT_EQ(quitCallsOnceAtLeast(1), 1);
}

TEST_F(Protocol, ForeignPagesAreRefusedAndDoNotCount) {
    const std::string key = "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' -H 'Sec-WebSocket-Version: 13' "
                            "-H 'Connection: Upgrade' -H 'Upgrade: websocket' --max-time 0.5 -o /dev/null "
                            "-w '%{http_code}' ";
    const std::string own = "127.0.0.1:" + std::to_string(port);
    struct Case { std::string headers; const char* status; };
    const Case cases[] = {
        {"-H 'Host: evil.example:" + std::to_string(port) + "'", "403"},
        {"-H 'Host: 127.0.0.1:1'", "403"},
        {"-H 'Host:'", "400"},  // curl then sends no Host at all
        {"-H 'Origin: http://evil.example'", "403"},
        {"-H 'Origin: null'", "403"},
        {"-H 'Origin: https://" + own + "'", "403"},
        {"-H 'Origin: http://" + own + "'", "101"},
        {"-H 'Origin: http://localhost:" + std::to_string(port) + "'", "101"},
        {"", "101"},
    };
    int accepted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        EXPECT_EQ(curl(key + c.headers + " " + base() + "/ws"), c.status);
        // An accepted handshake's connection, once closed, was the last one;
        // a refused one never counted.
        if (std::string(c.status) == "101") {
            ++accepted;
            EXPECT_EQ(quitCallsOnceAtLeast(accepted), accepted);
        }
    }
    // A browser-like client with a foreign Origin cannot even open the socket.
    const std::string output = python(R"(
async def main(port):
    try:
        async with connect(port, origin="http://evil.example") as ws:
            print("opened")
    except Exception as e:
        print(type(e).__name__, getattr(e, "status_code", ""))
run(main)
)");
    EXPECT_EQ(output, "InvalidStatusCode 403\n");
    EXPECT_TRUE(log.contains("WebSocket handshake refused: foreign Origin"));
    EXPECT_TRUE(log.contains("WebSocket handshake refused: foreign Host"));
    EXPECT_EQ(quitCalls, 3);
}

TEST_F(Protocol, HostileClientsEndOnlyTheirOwnConnection) {
    const std::string output = python(R"(
import asyncio
async def main(port):
    async with connect(port) as keeper:
        # A flood of half-open connections: some silent, some with half a handshake.
        flood = []
        for i in range(40):
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            if i % 2:
                writer.write(f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n".encode())
            flood.append(writer)
        # The open connection keeps working during the flood.
        print("keeper", len(await register(keeper, "T/Int")))
        # Closed, they give their server threads back; the next connection
        # waits in the server's queue until one is free.
        for w in flood:
            w.close()

        # 10 MiB in one message closes that connection with "message too big".
        async with connect(port) as big:
            try:
                await big.send("setvalue\x1fT/Str\x1fs\x1f" + "x" * (10 << 20))
                await big.recv()
            except Exception:
                pass
            print("big closed", big.close_code)

        # 1.5 MiB in small fragments is refused as well.
        async with connect(port) as frag:
            try:
                await frag.send(("y" * 65536 for _ in range(24)))
                await frag.recv()
            except Exception:
                pass
            print("fragmented closed", frag.close_code)

        # One field without a name is a protocol error for that connection.
        async with connect(port) as bad:
            await bad.send("hello")
            try:
                await bad.recv()
            except Exception:
                pass
            print("bad closed", bad.closed)

        await send(keeper, "setvalue", "T/Int", "i", "9")
        print(await settle(keeper))
run(main)
)");
    EXPECT_EQ(output,
              "keeper 5\n"
              "big closed 1009\n"
              "fragmented closed 1009\n"
              "bad closed True\n"
              "['value|T/Int|i|9']\n");
    EXPECT_EQ(registry->getParameter("T/Str")->getValue().asString(), "x");
    EXPECT_EQ(quitCallsOnceAtLeast(1), 1) << "only the keeper's close was the last one";
}

// Frames a browser or a WebSocket library never sends, written raw: each ends
// only its own connection with the code RFC 6455 gives, and nothing of it is
// stored or pushed to the browser that behaves.
TEST_F(Protocol, BrokenFramingAndInvalidUtf8AreRefused) {
    const std::string output = python(R"(
async def main(port):
    async with connect(port) as keeper:
        await register(keeper, "T/Str")
        bad = b"setvalue\x1fT/Str\x1fs\x1fbad\xff"
        cases = [
            ("unmasked", raw_frame(1, "getvalue\x1fT/Str", mask=False)),
            ("rsv1", raw_frame(1, "getvalue\x1fT/Str", rsv=4)),
            ("rsv3", raw_frame(1, "getvalue\x1fT/Str", rsv=1)),
            ("opcode 3", raw_frame(3, "x")),
            ("opcode 11", raw_frame(11, "x")),
            ("stray continuation", raw_frame(0, "x")),
            ("text inside fragments", raw_frame(1, "get", fin=False) + raw_frame(1, "value")),
            ("ping of 126", raw_frame(9, b"p" * 126)),
            ("fragmented ping", raw_frame(9, b"p", fin=False)),
            ("close of 1 byte", raw_frame(8, b"\x03")),
            ("close code 999", raw_frame(8, b"\x03\xe7")),
            ("length above 2^63", raw_frame(2, b"", length=1 << 63)),
            ("text not utf-8", raw_frame(1, bad)),
            ("binary not utf-8", raw_frame(2, bad)),
            ("utf-8 cut by the message end", raw_frame(1, "setvalue\x1fT/Str\x1fs\x1f\u00e9".encode()[:-1])),
            ("surrogate", raw_frame(1, b"setvalue\x1fT/Str\x1fs\x1f\xed\xa0\x80")),
            ("overlong", raw_frame(1, b"setvalue\x1fT/Str\x1fs\x1f\xc0\xaf")),
            ("close reason not utf-8", raw_frame(8, b"\x03\xe8\xff")),
        ]
        for name, data in cases:
            c = RawClient(port)
            c.send(raw_frame(1, "registparam\x1fT/Str"))
            c.send(data)
            print(name, c.close_code())
            c.close()
        # Valid text split inside a character, with a ping between the fragments.
        c = RawClient(port)
        word = "caf\u00e9".encode()
        c.send(raw_frame(1, "registparam\x1fT/Str"))
        c.send(raw_frame(1, b"setvalue\x1fT/Str\x1fs\x1f" + word[:-1], fin=False))
        c.send(raw_frame(9, b"hello"))
        c.send(raw_frame(0, word[-1:]))
        frames = []
        while True:
            f = c.frame()
            frames.append(f)
            if f[0] == 1 and f[1] == "value\x1fT/Str\x1fs\x1fcaf\u00e9".encode():
                break
        print("pong", (10, b"hello") in frames)
        c.send(raw_frame(8, b"\x03\xe8"))
        print("orderly close", c.close_code())
        print(await settle(keeper))
run(main)
)");
    EXPECT_EQ(output,
              "unmasked 1002\n"
              "rsv1 1002\n"
              "rsv3 1002\n"
              "opcode 3 1002\n"
              "opcode 11 1002\n"
              "stray continuation 1002\n"
              "text inside fragments 1002\n"
              "ping of 126 1002\n"
              "fragmented ping 1002\n"
              "close of 1 byte 1002\n"
              "close code 999 1002\n"
              "length above 2^63 1002\n"
              "text not utf-8 1007\n"
              "binary not utf-8 1007\n"
              "utf-8 cut by the message end 1007\n"
              "surrogate 1007\n"
              "overlong 1007\n"
              "close reason not utf-8 1007\n"
              "pong True\n"
              "orderly close 1000\n"
              "['value|T/Str|s|caf\u00e9']\n");
    EXPECT_EQ(registry->getParameter("T/Str")->getValue().asString(), "caf\u00e9");
    EXPECT_EQ(quitCallsOnceAtLeast(1), 1) << "only the keeper's close was the last one";
}

// Text that reaches a parameter from elsewhere (tags, file names) in another
// encoding is repaired before it is pushed: the browser (here Python's
// websockets, which checks as browsers do) would fail the whole connection on
// one text frame that is not UTF-8.
TEST_F(Protocol, PushedTextIsAlwaysUtf8) {
    registry->getParameter("T/Str")->setValue(ParameterValue::fromString("caf\xE9"));  // Latin-1
    registry->getParameter("T/List")->setListItems({"ok", "\xFF\xFE", "\xC3"});
    const std::string output = python(R"(
async def main(port):
    async with connect(port) as ws:
        for f in await register(ws, "T/Str", "T/List"):
            print(f)
        print("open", ws.close_code)
run(main)
)");
    EXPECT_EQ(output,
              "type|T/Str|s|0\nmin|T/Str|s|\nmax|T/Str|s|\nregistered|T/Str|s|0\nvalue|T/Str|s|caf\uFFFD\n"
              "type|T/List|l|ok|\uFFFD\uFFFD|\uFFFD\nmin|T/List|l|0\nmax|T/List|l|2\nregistered|T/List|l|0\n"
              "value|T/List|l|0\nopen None\n");
}

// A text that carries the field separator (a tag, a file name) never forges
// fields or list items: it arrives as one field, the separator a space.
TEST_F(Protocol, TheFieldSeparatorNeverForgesFields) {
    registry->getParameter("T/Str")->setValue(ParameterValue::fromString("a\x1F" "forged\x1F" "b"));
    registry->getParameter("T/List")->setListItems({"one\x1Ftwo", "three"});
    const std::string output = python(R"(
async def main(port):
    async with connect(port) as ws:
        for f in await register(ws, "T/Str", "T/List"):
            print(f)
run(main)
)");
    EXPECT_NE(output.find("value|T/Str|s|a forged b\n"), std::string::npos) << output;
    EXPECT_NE(output.find("type|T/List|l|one two|three\n"), std::string::npos) << output;
}

// A client that stops reading costs the thread that changes a parameter
// nothing, and a page that reads slower than the changes come is not cut:
// pushes wait one per parameter (the newest), so only the stalled client's
// own unread answers overflow its queue, which closes that client alone.
// Its end, which the program made, is no reason to quit.
TEST_F(Protocol, ClientThatStopsReadingIsClosedWithoutStallingPushes) {
    auto* str = registry->getParameter("T/Str");
    registry->createStringParameter("T/Big", std::string(64 * 1024, 'b'));
    auto client = std::async(std::launch::async, [this] {
        return python(R"(
import asyncio, os, socket
async def main(port):
    async with connect(port) as keeper:
        stalled = RawClient(port)
        stalled.send(raw_frame(1, "registparam\x1fT/Str"))
        stalled.send(raw_frame(1, "registparam\x1fT/Big"))
        await register(keeper, "T/Str")
        open(sys.argv[0] + ".ready", "w").close()
        # A slow page: each push costs it a little.
        last = None
        while last != "value|T/Str|s|last":
            last = show(await asyncio.wait_for(keeper.recv(), 120))
            await asyncio.sleep(0.002)
        print("keeper got the last push")
        # 40 MiB of answers the stalled client asks for and never reads.
        for _ in range(640):
            stalled.send(raw_frame(1, "getvalue\x1fT/Big"))
        # The keeper closes last, once the test has seen the stalled one go.
        open(sys.argv[0] + ".asked", "w").close()
        while not os.path.exists(sys.argv[0] + ".go"):
            await asyncio.sleep(0.02)
        print("stalled", stalled.close_code())
run(main)
)");
    });
    ASSERT_TRUE(servertest::waitUntil([this] { return std::filesystem::exists(root.path() + "/client.py.ready"); }));
    ASSERT_TRUE(servertest::waitUntil([] { return WebSocketRequestHandler::openConnectionCount() == 2; }));
    // 32 MiB of pushes, more than the socket buffers and the queue together,
    // as fast as they come: with a wait on the stalled socket per push, this
    // would take the send timeout many times over.
    auto pushes = std::async(std::launch::async, [str] {
        const std::string big(64 * 1024, 'v');
        for (int i = 0; i < 512; ++i) str->setValue(ParameterValue::fromString(big + std::to_string(i)));
        str->setValue(ParameterValue::fromString("last"));
    });
    ASSERT_EQ(pushes.wait_for(suite_test::kEventBound), std::future_status::ready);
    ASSERT_TRUE(servertest::waitUntil([this] { return std::filesystem::exists(root.path() + "/client.py.asked"); }));
    ASSERT_TRUE(servertest::waitUntil([] { return WebSocketRequestHandler::openConnectionCount() == 1; }));
    EXPECT_EQ(quitCalls, 0);
    std::ofstream(root.path() + "/client.py.go").close();
    EXPECT_EQ(client.get(), "keeper got the last push\nstalled no close\n");
    EXPECT_TRUE(log.contains("WebSocket client does not read; connection closed"));
    ASSERT_TRUE(servertest::waitUntil([] { return WebSocketRequestHandler::openConnectionCount() == 0; }));
    // The keeper's own close, the last, quits once; the cut one did not.
    EXPECT_EQ(quitCallsOnceAtLeast(1), 1);
}

// What a page that reads slower than the changes come is promised: every
// step of an event, of the alert window and of the progress window's texts,
// in order; of any other parameter its newest state. The page here first
// asks for more than the socket holds and leaves it unread, so that every
// change after it waits in the server.
TEST_F(Protocol, ASlowPageGetsEveryStepOfTheWindowsAndTheNewestOfTheRest) {
    registry->createStringParameter("T/Big", std::string(64 * 1024, 'b'));
    auto* title = registry->createStringParameter("Alert/Title", "");
    auto* shown = registry->createBoolParameter("Alert/ShowAlertWindow", false);
    auto* message = registry->createStringParameter("ProgressWindow/Message", "");
    auto* progress = registry->createFloatParameter("ProgressWindow/Progress", 0.0f, 1.0f, 0.0f);
    auto* plain = registry->getParameter("T/Int");
    auto* event = registry->getParameter("T/Event");
    auto* mark = registry->getParameter("T/Mark");
    auto client = std::async(std::launch::async, [this] {
        return python(R"(
import os, time
async def main(port):
    page = RawClient(port, timeout=60, receive_buffer=8192)
    for name in ["Alert/Title", "Alert/ShowAlertWindow", "ProgressWindow/Message", "ProgressWindow/Progress",
                 "T/Int", "T/Event", "T/Mark", "T/Big"]:
        page.send(raw_frame(1, "registparam\x1f" + name))
    # 6.4 MiB of answers, more than the socket's buffers hold.
    for _ in range(100):
        page.send(raw_frame(1, "getvalue\x1fT/Big"))
    page.send(raw_frame(1, "setvalue\x1fT/Mark\x1fi\x1f1"))
    while not os.path.exists(sys.argv[0] + ".go"):
        await asyncio.sleep(0.02)
    big = 0  # the registration's value, then the 100 answers
    while True:
        opcode, payload = page.frame()
        text = payload.decode()
        if text.startswith("value\x1fT/Big"):
            big += 1
        elif big == 101:
            print(show(text))
        if text == "value\x1fT/Mark\x1fi\x1f2":
            return
run(main)
)");
    });
    // The page's answers and its own write are queued once the write is applied.
    ASSERT_TRUE(servertest::waitUntil([mark] { return mark->getValue().asInt() == 1; }));
    for (int i = 1; i <= 2; ++i) {
        title->setValue(ParameterValue::fromString("alert " + std::to_string(i)));
        shown->setValue(ParameterValue::fromInt(1));
        shown->setValue(ParameterValue::fromInt(0));
    }
    for (int step = 0; step <= 2; ++step) {
        message->setValue(ParameterValue::fromString("step " + std::to_string(step)));
        progress->setValue(ParameterValue::fromFloat(static_cast<float>(step) / 2));
        plain->setValue(ParameterValue::fromInt(step + 4));
        event->trigger();
    }
    mark->setValue(ParameterValue::fromInt(2));
    std::ofstream(root.path() + "/client.py.go").close();
    ASSERT_EQ(client.wait_for(suite_test::kEventBound), std::future_status::ready);
    EXPECT_EQ(client.get(),
              "value|Alert/Title|s|alert 1\n"
              "value|Alert/ShowAlertWindow|o|1\n"
              "value|Alert/ShowAlertWindow|o|0\n"
              "value|Alert/Title|s|alert 2\n"
              "value|Alert/ShowAlertWindow|o|1\n"
              "value|Alert/ShowAlertWindow|o|0\n"
              "value|ProgressWindow/Message|s|step 0\n"
              "value|T/Event|e|0\n"
              "value|ProgressWindow/Message|s|step 1\n"
              "value|T/Event|e|0\n"
              "value|ProgressWindow/Message|s|step 2\n"
              "value|ProgressWindow/Progress|f|1.000000\n"
              "value|T/Int|i|6\n"
              "value|T/Event|e|0\n"
              "value|T/Mark|i|2\n");
    EXPECT_FALSE(log.contains("does not read"));
}

// A page that reads slowly while another client's writes storm: the server
// sends it no more than it may leave unread, in bytes (large values) and in
// frames (small ones, which a page reading a message at a time meets many
// of); the rest waits in the server, merged, so the pong to the page's ping
// comes after little whatever the system buffered, and the page, still
// connected, gets each newest value.
TEST_F(Protocol, ASlowPagesPingIsAnsweredAheadOfAStormAndItGetsTheNewestOfEach) {
    constexpr int kNames = 50;
    std::vector<ParameterBase*> texts;
    for (int i = 0; i < kNames; ++i)
        texts.push_back(registry->createStringParameter("T/Storm" + std::to_string(i), ""));
    auto* mark = registry->getParameter("T/Mark");
    for (const size_t paddingBytes : {size_t{4096}, size_t{0}}) {
        SCOPED_TRACE("padding " + std::to_string(paddingBytes));
        std::filesystem::remove(root.path() + "/client.py.go");
        mark->setValue(ParameterValue::fromInt(0));
        auto client = std::async(std::launch::async, [this] {
            return python(R"(
import time
async def main(port):
    page = RawClient(port, timeout=60)
    for i in range()" + std::to_string(kNames) + R"():
        page.send(raw_frame(1, "registparam\x1fT/Storm%d" % i))
    page.send(raw_frame(1, "registparam\x1fT/Mark"))
    page.send(raw_frame(1, "setvalue\x1fT/Mark\x1fi\x1f1"))
    newest = {}
    def keep(payload):
        f = payload.decode().split("\x1f")
        if f[0] == "value" and f[1].startswith("T/Storm"):
            newest[f[1]] = f[3][:3]
        return f
    # A page that draws what it is sent, in the middle of the storm.
    for _ in range(1500):
        keep(page.frame()[1])
        time.sleep(0.0005)
    page.send(raw_frame(9, "alive?"))
    unread = frames = 0
    while True:
        opcode, payload = page.frame()
        if opcode == 10:
            break
        unread += len(payload)
        frames += 1
        keep(payload)
    little = unread <= )" + std::to_string(WebSocketRequestHandler::kMaxUnansweredBytes + 16384) +
                      R"( and frames <= )" + std::to_string(WebSocketRequestHandler::kMaxUnansweredFrames + 16) + R"(
    print("pong after", "little" if little else (unread, frames))
    open(sys.argv[0] + ".go", "w").close()
    while keep(page.frame()[1])[:4] != ["value", "T/Mark", "i", "2"]:
        pass
    print("newest", sorted(set(newest.values())), len(newest))
run(main)
)");
        });
        ASSERT_TRUE(servertest::waitUntil([mark] { return mark->getValue().asInt() == 1; }));
        const std::string padding(paddingBytes, 'x');
        for (int round = 0; !std::filesystem::exists(root.path() + "/client.py.go"); ++round)
            for (auto* text : texts)
                text->setValue(ParameterValue::fromString(std::to_string(100 + round % 800) + padding));
        for (auto* text : texts) text->setValue(ParameterValue::fromString("end" + padding));
        mark->setValue(ParameterValue::fromInt(2));
        ASSERT_EQ(client.wait_for(suite_test::kEventBound), std::future_status::ready);
        EXPECT_EQ(client.get(), "pong after little\nnewest ['end'] " + std::to_string(kNames) + "\n");
    }
    EXPECT_FALSE(log.contains("does not read"));
}

// Handshakes that arrive together take at most the free slots, and every
// slot is free again once its connection has closed.
TEST_F(Protocol, SimultaneousHandshakesNeverExceedTheLimit) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A client reads the close frame before the server has let its
        // connection go: the next round starts once all have gone.
        ASSERT_TRUE(servertest::waitUntil([] { return WebSocketRequestHandler::openConnectionCount() == 0; }));
        const std::string output = python(R"(
import concurrent.futures
def handshake(port):
    try:
        return RawClient(port, origin=f"http://127.0.0.1:{port}")
    except Exception:
        return None
def main(port):
    with concurrent.futures.ThreadPoolExecutor(24) as pool:
        clients = [c for c in pool.map(lambda _: handshake(port), range(24)) if c]
    print(sorted(c.status for c in clients).count(101))
    for c in clients:
        c.send(raw_frame(8, b"\x03\xe8"))
        c.close_code()
        c.close()
main(int(sys.argv[1]))
)");
        EXPECT_EQ(output, "8\n");
    }
}

// A megabyte of field separators is refused as a whole, and a large string
// set is logged in one line, not one per string.
TEST_F(Protocol, ManyFieldsCostOneRefusalAndOneLogLine) {
    const size_t linesBefore = log.size();
    const std::string output = python(R"(
import asyncio
async def main(port):
    async with connect(port) as ws:
        await register(ws, "T/Set")
        await ws.send("setvalue\x1fT/Set\x1ft" + "\x1f" * ((1 << 20) - 20))
        await ws.send("setvalue\x1fT/Set\x1ft" + "\x1fs" * 60000)
        await send(ws, "getvalue", "T/Set", "t")
        frames = await settle(ws)
        print(len(frames), frames[0].count("|s"))
run(main)
)");
    EXPECT_EQ(output, "1 60000\n");
    EXPECT_EQ(setHolder.receivedCount(), 1);
    EXPECT_TRUE(log.contains("WebSocket message of more than 65536 fields refused"));
    EXPECT_LT(log.size() - linesBefore, 20u);
}

TEST_F(Protocol, ConnectionLimitAndOrderlyClose) {
    const std::string output = python(R"(
import asyncio
async def main(port):
    page = f"http://127.0.0.1:{port}"
    # Clients that are not a page take all but the last slot.
    sockets = [await connect(port).__aenter__() for _ in range(7)]
    for origin in (None, page):
        try:
            sockets.append(await connect(port, origin=origin).__aenter__())
            print("eighth opened with", origin and "the page's Origin")
        except Exception as e:
            print("eighth without Origin", getattr(e, "status_code", e))
    try:
        async with connect(port, origin=page) as extra:
            print("ninth opened")
    except Exception as e:
        print("ninth", getattr(e, "status_code", e))
    ws = sockets[0]
    await register(ws, "T/Stop")
    await send(ws, "setvalue", "T/Stop", "e")
    # The stop runs on the parameter job thread, so the server closes after
    # the message that finds it stopped: this one or the next.
    frames = []
    try:
        while True:
            frames.append(show(await asyncio.wait_for(ws.recv(), 0.15 * QUIET_SCALE)))
    except asyncio.TimeoutError:
        try:
            await send(ws, "getvalue", "T/Stop")
        except Exception:
            pass
    except Exception:
        pass
    try:
        async for message in ws:
            frames.append(show(message))
    except Exception:
        pass
    print("only the value pushed:", set(frames) <= {"value|T/Stop|e|0"})
    print("closed after serving stopped", ws.close_code)
    for s in sockets:
        await s.close()
run(main)
)");
    EXPECT_EQ(output,
              "eighth without Origin 503\neighth opened with the page's Origin\nninth 503\n"
              "only the value pushed: True\nclosed after serving stopped 1000\n");
    EXPECT_EQ(quitCallsOnceAtLeast(1), 1);
}

TEST_F(Protocol, FailedHandshakesAnswer400AndDoNotCount) {
    // Plain GET of "/ws": no upgrade at all.
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + base() + "/ws"), "400");
    const std::string headers =
        curl("-D - -o /dev/null -H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 8' "
             "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' " + base() + "/ws");
    EXPECT_NE(headers.find("400"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Sec-WebSocket-Version: 13"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Length: 0"), std::string::npos) << headers;
    EXPECT_EQ(quitCalls, 0);
    EXPECT_EQ(WebSocketRequestHandler::openConnectionCount(), 0u);
}

TEST_F(Protocol, StoppingTheServerEndsOpenConnections) {
    auto client = std::async(std::launch::async, [this] {
        return python(R"(
import asyncio
async def main(port):
    async with connect(port) as ws:
        try:
            await register(ws, "T/Int")
            await asyncio.wait_for(ws.recv(), 120)
        except Exception as e:
            print("ended", type(e).__name__, ws.close_code)
run(main)
)");
    });
    servertest::waitUntil([] { return WebSocketRequestHandler::isParameterRegisteredByAnyClient("T/Int"); });
    ASSERT_EQ(WebSocketRequestHandler::openConnectionCount(), 1u);
    const auto started = std::chrono::steady_clock::now();
    server.stop();
    // Far less than the hour an open connection's read may wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, suite_test::kEventBound);
    EXPECT_EQ(WebSocketRequestHandler::openConnectionCount(), 0u);
    // The client is told the server goes away.
    EXPECT_EQ(client.get(), "ended ConnectionClosedOK 1001\n");
    // The binding left its parameter: a later change reaches nobody.
    registry->getParameter("T/Int")->setValue(ParameterValue::fromInt(5));
}

TEST_F(Protocol, NothingIsBuiltAfterTheRegistryIsTornDown) {
    auto client = std::async(std::launch::async, [this] {
        return python(R"(
import asyncio
async def main(port):
    async with connect(port) as ws:
        print(len(await register(ws, "T/Int")))
        import os
        while not os.path.exists(sys.argv[0] + ".gone"):
            await asyncio.sleep(0.05)
        for m in (("getvalue", "T/Int"), ("gettype", "T/Int"), ("registparam", "T/Str"), ("setvalue", "T/Int", "i", "4")):
            await send(ws, *m)
        print(await drain(ws))
run(main)
)");
    });
    servertest::waitUntil([] { return WebSocketRequestHandler::isParameterRegisteredByAnyClient("T/Int"); });
    ASSERT_TRUE(WebSocketRequestHandler::isParameterRegisteredByAnyClient("T/Int"));
    LXParameterManager::deleteInstance();
    registry = nullptr;
    std::ofstream(root.path() + "/client.py.gone") << "";
    EXPECT_EQ(client.get(), "5\n[]\n");
}

// Connections that bind and read parameters while the registry is torn down:
// teardown must wait for every message in flight, and nothing may touch a
// parameter afterwards (ASan reports the use after free otherwise).
TEST(ProtocolTeardown, RegistryTeardownRacesMessagesInFlight) {
    for (int round = 0; round < 150; ++round) {
        auto& registry = LXParameterManager::getInstance();
        std::vector<std::string> names;
        for (int i = 0; i < 16; ++i) {
            names.push_back("R/" + std::to_string(i));
            registry.createListParameter(names.back(), 0, 2, 1, {"a", "b", "c"});
        }
        auto handler = std::make_unique<WebSocketRequestHandler>();  // no socket: replies go nowhere
        std::atomic<int> messages{0};
        std::atomic<bool> done{false};
        std::thread client([&] {
            while (!done) {
                for (const auto& name : names) {
                    handler->processMessage("registparam\x1F" + name);
                    handler->processMessage("gettype\x1F" + name);
                    ++messages;
                }
            }
        });
        while (messages < 1 + round % 7) std::this_thread::yield();
        LXParameterManager::deleteInstance();
        done = true;
        client.join();
        handler.reset();
    }
}

TEST(AccessToken, FoundInQueryOrHeaderNeverInACookie) {
    struct Case { const char* uri; const char* header; const char* token; };
    const Case cases[] = {
        {"/?t=abc", "", "abc"},
        {"/index.html?x=1&t=abc#top", "", "abc"},
        {"/ws?t=", "", ""},
        {"/ws", " abc ", "abc"},
        {"/ws?tt=abc", "", ""},
        {"/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(accessTokenOfRequest(c.uri, c.header), c.token);
    }
    EXPECT_TRUE(sameSecret("abc", "abc"));
    EXPECT_FALSE(sameSecret("abc", "abd"));
    EXPECT_FALSE(sameSecret("abc", "ab"));
    EXPECT_FALSE(sameSecret("", "ab"));
    const std::string token = WebEditServer::makeAccessToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, WebEditServer::makeAccessToken());
}

// The owner of a connection's client end, as the kernel tells it: by both
// addresses and ports, so that a socket on another loopback address with
// the same port is another socket.
TEST(AccessToken, ClientUserFromTheKernelByTheExactAddressPair) {
    PeerUsers users;
    const auto at = [](const char* host, uint16_t port) { return Poco::Net::SocketAddress(host, port); };
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    const uint16_t serverPort = listener.address().port();
    Poco::Net::StreamSocket client(listener.address());
    const uint16_t clientPort = client.address().port();
    EXPECT_EQ(users.of(at("127.0.0.1", clientPort), at("127.0.0.1", serverPort)), std::optional<uint32_t>(::geteuid()));
    EXPECT_EQ(users.of(at("127.0.0.1", clientPort), at("127.0.0.1", serverPort == 65535 ? 1 : serverPort + 1)),
              std::nullopt);
    // A client bound to 127.0.0.2.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    address.sin_addr.s_addr = htonl(0x7F000001);
    address.sin_port = htons(serverPort);
    ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t otherPort = ntohs(address.sin_port);
    EXPECT_EQ(users.of(at("127.0.0.1", otherPort), at("127.0.0.1", serverPort)), std::nullopt);
    EXPECT_EQ(users.of(at("127.0.0.2", otherPort), at("127.0.0.1", serverPort)), std::optional<uint32_t>(::geteuid()));
    ::close(other);
    // A dual-stack client of an IPv4 server (its socket is an IPv6 one).
    const int mapped = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address6.sin6_addr), 1);
    address6.sin6_port = htons(serverPort);
    ASSERT_EQ(::connect(mapped, reinterpret_cast<sockaddr*>(&address6), sizeof address6), 0);
    length = sizeof address6;
    ASSERT_EQ(::getsockname(mapped, reinterpret_cast<sockaddr*>(&address6), &length), 0);
    EXPECT_EQ(users.of(at("127.0.0.1", ntohs(address6.sin6_port)), at("127.0.0.1", serverPort)),
              std::optional<uint32_t>(::geteuid()));
    ::close(mapped);
    try {
        Poco::Net::ServerSocket listener6;
        listener6.bind6(Poco::Net::SocketAddress("::1", 0), true, false, true);
        listener6.listen();
        Poco::Net::StreamSocket client6(listener6.address());
        EXPECT_EQ(users.of(at("::1", client6.address().port()), at("::1", listener6.address().port())),
                  std::optional<uint32_t>(::geteuid()));
        EXPECT_EQ(users.of(at("::1", client6.address().port()), at("127.0.0.1", listener6.address().port())),
                  std::nullopt);
    } catch (const Poco::Exception&) {
        // No IPv6 loopback on this machine.
    }
}

// Another local user who has the one-time code gets nothing for it: not
// from 127.0.0.2 on the port of the user's own open connection, nor over
// [::1]; the user's own page then exchanges the same code.
TEST_F(Protocol, AnotherUserGetsNothingForACodeFromAnyLoopbackAddress) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to act as a second user";
    const std::string secret = "00112233445566778899aabbccddeeff";
    WebEditServer::setAccessToken(secret);
    struct Reset { ~Reset() { WebEditServer::setAccessToken({}); } } reset;
    const std::string code = WebEditServer::issueOneTimeCode();
    // The user's own connection, open while the other user tries.
    Poco::Net::StreamSocket own(Poco::Net::SocketAddress("127.0.0.1", port));
    const std::string refused = "HTTP/1.1 403 Forbidden nothing\n";
    EXPECT_EQ(servertest::exchangeAsAnotherUser(port, "4", code, "127.0.0.2", own.address().port()), refused);
    EXPECT_EQ(servertest::exchangeAsAnotherUser(port, "4", code), refused);
    if (WebEditServer::servesIpv6Loopback()) {
        EXPECT_EQ(servertest::exchangeAsAnotherUser(port, "6", code), refused);
    }
    EXPECT_EQ(log.count("Session exchange refused: another user"), WebEditServer::servesIpv6Loopback() ? 3u : 2u);
    // The code is still open for the user's own page.
    EXPECT_EQ(curl("-X POST -H 'X-Lumivex-Code: " + code + "' -H 'Origin: http://127.0.0.1:" + std::to_string(port) +
                   "' '" + base() + "/session'"),
              secret);
}

// With a session secret set, the page's own files are served to anyone, but
// what the program makes and the WebSocket only with the secret; the secret
// is had once for a one-time code, never through a cookie.
TEST_F(Protocol, TheSessionSecretGuardsTheProgramAndIsHadOnceForACode) {
    root.write("html/index.html", "<p>page</p>");
    const std::string good = "0123456789abcdef0123456789abcdef";
    WebEditServer::setAccessToken(good);
    struct Reset { ~Reset() { WebEditServer::setAccessToken({}); } } reset;
    const std::string upgrade = "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' -H 'Sec-WebSocket-Version: 13' "
                                "-H 'Connection: Upgrade' -H 'Upgrade: websocket' --max-time 0.5 ";
    const std::string names = "'" + base() + "/parameter-names.txt";
    struct Case { std::string arguments; const char* status; };
    const Case cases[] = {
        {"'" + base() + "/'", "200"},
        {"'" + base() + "/index.html?t=wrong'", "200"},
        {names + "'", "403"},
        {names + "?t=0123456789abcdef0123456789abcdee'", "403"},
        {names + "?t=" + good + "'", "200"},
        {"-H 'X-Lumivex-Token: " + good + "' " + names + "'", "200"},
        {"-H 'Cookie: lumivex_token=" + good + "' " + names + "'", "403"},
        {upgrade + "'" + base() + "/ws'", "403"},
        {upgrade + "-H 'Cookie: lumivex_token=" + good + "' '" + base() + "/ws'", "403"},
        {upgrade + "'" + base() + "/ws?t=" + good + "'", "101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + c.arguments), c.status);
    }
    EXPECT_EQ(curl("-D - -o /dev/null '" + base() + "/'").find("Set-Cookie"), std::string::npos);

    const auto exchange = [&](const std::string& code, const std::string& extra = "") {
        return curl("-s -w ' %{http_code}' -X POST -H 'X-Lumivex-Code: " + code + "' " + extra + " '" + base() +
                    "/session'");
    };
    const std::string code = WebEditServer::issueOneTimeCode();
    EXPECT_NE(code, good);
    // A page of another port (or site) gets nothing, and the code stays open.
    const std::string otherPort = std::to_string(port == 65535 ? 65534 : port + 1);
    EXPECT_EQ(exchange(code, "-H 'Origin: http://127.0.0.1:" + otherPort + "'"), " 403");
    EXPECT_EQ(exchange(code, "-H 'Origin: http://evil.example'"), " 403");
    EXPECT_EQ(curl("-s -o /dev/null -w '%{http_code}' -H 'X-Lumivex-Code: " + code + "' '" + base() + "/session'"),
              "405");
    // The page's own origin gets the secret, once.
    EXPECT_EQ(exchange(code, "-H 'Origin: http://127.0.0.1:" + std::to_string(port) + "'"), good + " 200");
    EXPECT_EQ(exchange(code), " 403");
    EXPECT_EQ(exchange(""), " 403");
    EXPECT_EQ(exchange(WebEditServer::issueOneTimeCode()), good + " 200");
    EXPECT_TRUE(log.contains("Session exchange refused: foreign Origin"));
    EXPECT_TRUE(log.contains("Session exchange refused: no valid code"));
    EXPECT_TRUE(log.contains("WebSocket handshake refused: no session secret"));
    EXPECT_EQ(quitCallsOnceAtLeast(1), 1);
}

// A wrong code is refused on its own, before the exchange looks the peer's
// user up, however often. A peer that keeps trying is answered 429 past its
// bound and no longer fills the log, yet the right code from that same
// address still works (the user's page shares 127.0.0.1 with everybody),
// with one look-up of its user.
TEST_F(Protocol, AWrongCodeIsRefusedFirstAndAPeerThatKeepsTryingIsBounded) {
    const std::string secret = "00112233445566778899aabbccddeeff";
    WebEditServer::setAccessToken(secret);
    struct Reset { ~Reset() { WebEditServer::setAccessToken({}); } } reset;
    const std::string code = WebEditServer::issueOneTimeCode();
    // POST /session from 127.0.0.9 (a peer of this test alone): the status
    // and the body of the answer.
    const auto exchange = [&](const std::string& tried) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7F000009);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        address.sin_addr.s_addr = htonl(0x7F000001);
        address.sin_port = htons(port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string request = "POST /session HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nX-Lumivex-Code: " + tried + "\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string answer;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        const size_t body = answer.find("\r\n\r\n");
        return std::make_pair(answer.substr(9, 3), body == std::string::npos ? std::string() : answer.substr(body + 4));
    };
    const uint64_t reads = WebEditServer::peerUserLookups();
    std::map<std::string, int> statuses;
    for (int i = 0; i < 400; ++i) {
        std::string wrong = code;
        wrong[static_cast<size_t>(i) % wrong.size()] = wrong[static_cast<size_t>(i) % wrong.size()] == '0' ? '1' : '0';
        ++statuses[exchange(i % 50 == 0 ? std::string() : wrong).first];
    }
    EXPECT_EQ(WebEditServer::peerUserLookups(), reads);
    EXPECT_EQ(statuses, (std::map<std::string, int>{{"403", 20}, {"429", 380}}));
    EXPECT_EQ(log.count("Session exchange refused: no valid code"), 20u);
    EXPECT_EQ(exchange(code), std::make_pair(std::string("200"), secret));
    EXPECT_EQ(WebEditServer::peerUserLookups(), reads + 1);
    EXPECT_EQ(exchange(code).first, "429");  // spent, and past the bound
}

// Another user who floods the exchange with wrong codes from many threads,
// each waiting for its answer as a client that wants to read one must, is
// answered a few times a second past its bound, however fast it asks: its
// flood no longer takes the machine from the owner's page. Meanwhile the
// owner's page loads and the owner's own wrong code is answered at once.
TEST_F(Protocol, AnotherUsersWrongCodesAreAnsweredAFewASecond) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to act as a second user";
    root.write("html/index.html", "<p>page</p>");
    WebEditServer::setAccessToken("00112233445566778899aabbccddeeff");
    struct Reset { ~Reset() { WebEditServer::setAccessToken({}); } } reset;
    const std::string code = WebEditServer::issueOneTimeCode();
    constexpr int kThreads = 8;
    constexpr double kSeconds = 3;
    std::future<std::string> flood = std::async(std::launch::async, [&] {
        return servertest::runCommand(
            "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 - " + std::to_string(port) + " " +
            std::to_string(kThreads) + " " + std::to_string(kSeconds) + " 2>&1 <<'EOF'\n"
            "import socket, sys, threading, time\n"
            "port, threads, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])\n"
            "request = ('POST /session HTTP/1.1\\r\\nHost: 127.0.0.1:%d\\r\\nX-Lumivex-Code: %s\\r\\n'\n"
            "           'Content-Length: 0\\r\\n\\r\\n' % (port, '0' * 32)).encode()\n"
            "counts, lock, end = {}, threading.Lock(), time.monotonic() + seconds\n"
            "def ask():\n"
            "    while time.monotonic() < end:\n"
            "        s = socket.create_connection(('127.0.0.1', port), timeout=30)\n"
            "        s.sendall(request)\n"
            "        status = s.recv(64).split(b' ')[1].decode()\n"
            "        s.close()\n"
            "        with lock: counts[status] = counts.get(status, 0) + 1\n"
            "running = [threading.Thread(target=ask) for _ in range(threads)]\n"
            "for t in running: t.start()\n"
            "for t in running: t.join()\n"
            "print(' '.join('%s:%d' % kv for kv in sorted(counts.items())))\n"
            "EOF");
    });
    // The flood is past its bound once its first 20 refusals have been logged.
    ASSERT_TRUE(servertest::waitUntil([&] { return log.count("Session exchange refused: no valid code") >= 20; }));
    EXPECT_EQ(curl("-s -o /dev/null -w '%{http_code}' '" + base() + "/'"), "200");
    EXPECT_EQ(curl("-s -o /dev/null -w '%{http_code}' -X POST -H 'X-Lumivex-Code: wrong' '" + base() + "/session'"),
              "403");
    const std::string counts = flood.get();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(counts, m, std::regex(R"(403:(\d+) 429:(\d+)\n)"))) << counts;
    EXPECT_EQ(std::stoi(m[1]), 20);
    // Each thread's answers past the bound come a second apart: at most one
    // a second each, and one more that was on its way at the end.
    EXPECT_LE(std::stoi(m[2]), kThreads * (static_cast<int>(kSeconds) + 1)) << counts;
    EXPECT_GT(std::stoi(m[2]), 0) << counts;
    // The owner's page still exchanges its code.
    EXPECT_EQ(curl("-s -o /dev/null -w '%{http_code}' -X POST -H 'X-Lumivex-Code: " + code + "' '" + base() +
                   "/session'"),
              "200");
}
