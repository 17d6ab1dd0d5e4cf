// Lumivex's start as a process: a stop at any moment of it ends the program in
// order, and another local user's ports neither stop nor stall it.
#include <player/app/testsupport/ProgramFixture.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include <suite_test_paths.h>

namespace fs = std::filesystem;
using servertest::leftovers;
using servertest::Program;
using servertest::readFile;
using servertest::runCommand;
using servertest::waitUntil;

namespace {

class Start : public servertest::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        useSimulatedOutput();
    }

    // The address the program gave its browser shell, its one-time code
    // exchanged for the session secret as the page does (commands run with
    // `prefix`, in the program's network namespace); false when it does not come.
    bool waitForThePage(const std::string& prefix = "") {
        const std::string file = root.path() + "/url";
        if (!waitUntil([&] { return fs::exists(file); })) return false;
        std::smatch m;
        const std::string page = readFile(file);
        if (!servertest::findPageAddress(page, m)) return false;
        port = m[2];
        const std::string answer = runCommand(prefix + "curl -s --max-time 10 -w ' %{http_code}' -X POST -H "
                                              "'X-Lumivex-Code: " + m[3].str() + "' http://127.0.0.1:" + port +
                                              "/session");
        token = answer.size() == 36 && answer.substr(32) == " 200" ? answer.substr(0, 32) : "";
        return !token.empty();
    }
};

// Whether the system's loader of dynamically linked programs is mapped in
// the process (it runs before any code of such a program).
bool loaderMapped(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/ld-linux") != std::string::npos) return true;
    return false;
}

// SIGTERM, SIGINT (Ctrl-C) and the page's QuitRequest at spread moments of
// the start, counted from the process's start: while the shared libraries
// load, while they initialise, before the server, while the shell starts,
// right after the page's code exchange. Each ends the program with 0, and
// leaves none of its pages behind; a start before them was killed (-9) and
// left its socket and page, which are gone at the end.
TEST_F(Start, AStopAtAnyMomentOfTheStartEndsItInOrder) {
    {
        Program killed({}, root.path() + "/killed.txt");
        ASSERT_TRUE(waitForThePage()) << readFile(root.path() + "/killed.txt");
        killed.signal(SIGKILL);
        killed.exitCode();
    }
    ASSERT_TRUE(fs::exists(root.path() + "/run/Lumivex.socket"));
    struct Stop {
        const char* way;
        int signal;  // 0: the page's QuitRequest
    };
    for (const Stop stop : {Stop{"SIGTERM", SIGTERM}, Stop{"Ctrl-C", SIGINT}, Stop{"QuitRequest", 0}})
        for (const int ms : {0, 5, 20, 50, 100, 200, 400, 800, -1}) {
            if (stop.signal == 0 && ms >= 0) continue;  // a page exists only once the program serves
            SCOPED_TRACE(std::string(stop.way) + (ms < 0 ? " once the page has its session"
                                                         : " " + std::to_string(ms) + " ms after the start"));
            ASSERT_TRUE(servertest::forgetShellAddress(shell, root.path()));
            const std::string out = root.path() + "/start.txt";
            const auto started = std::chrono::steady_clock::now();
            Program app({}, out);
            ASSERT_TRUE(app.started());
            // No program holds a signal before its first instruction, and the
            // launcher's first instruction holds both; the system's loader,
            // which maps and initialises the program's libraries before any
            // of its code runs, must find them held already.
            bool held = true;
            if (ms >= 0) {
                std::this_thread::sleep_until(started + std::chrono::milliseconds(ms));
                if (!app.blocksSigterm()) {
                    EXPECT_FALSE(loaderMapped(app.pid()) && !app.blocksSigterm())
                        << "the loader runs with the signals not held";
                    held = waitUntil([&] { return app.blocksSigterm(); });
                }
            } else {
                ASSERT_TRUE(waitForThePage()) << readFile(out);
            }
            if (stop.signal != 0) {
                app.signal(stop.signal);
            } else {
                const std::string said = runCommand(
                    "PYTHONPATH='" + std::string(WSCLIENT_DIR) + "' /usr/bin/python3 - " + port + " " + token +
                    " 2>&1 <<'EOF'\n"
                    "import asyncio\nfrom pageclient import *\n"
                    "async def main():\n"
                    "    async with connect() as ws:\n"
                    "        await register(ws, 'ProcessControl/QuitReply', 'ProcessControl/QuitRequest')\n"
                    "        await send(ws, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')\n"
                    "        await until(ws, value('ProcessControl/QuitReply', '1'))\n"
                    "        print('answered')\n"
                    "asyncio.run(main())\nEOF");
                EXPECT_EQ(said, "answered\n") << readFile(out);
            }
            EXPECT_TRUE(held);
            // A slow start may meet the forced end, which also ends with 0
            // and removes what the run made.
            ASSERT_EQ(app.exitCode().value_or(-1), 0) << readFile(out);
            const std::string ownPage = "Lumivex-open-" + std::to_string(app.pid()) + "-";
            for (const auto& entry : fs::directory_iterator(root.path() + "/run"))
                EXPECT_NE(entry.path().filename().string().rfind(ownPage, 0), 0u) << "left " << entry.path();
        }
    // The killed start's socket and page went with the first start that came
    // far enough to take the socket; nothing else is left.
    EXPECT_EQ(leftovers(""), "");
}

// Another local user holds every port from 49152 on 127.0.0.1, the first
// hundred with a full accept queue (a connect to one of them waits seconds
// for an answer that never comes): the start passes them over without a
// connect, serves promptly on a port the system gives, and says which. The
// program runs in a network namespace of its own, so that the ports held
// there are nobody else's business.
TEST_F(Start, AnotherUsersPortsNeitherStopNorStallIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to act as a second user and make a network namespace";
    if (runCommand("unshare -n true 2>&1 && echo ok") != "ok\n") GTEST_SKIP() << "no network namespaces here";
    const std::string holder = root.path() + "/hold.py";
    std::ofstream(holder) << R"(import ctypes, os, signal, socket, sys
ctypes.CDLL(None).prctl(1, 9)  # ends with the program it was started for
first, full, ready = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
held = []
for port in range(first, 65536):
    s = socket.socket()
    try:
        s.bind(('127.0.0.1', port))
    except OSError:
        s.close()
        continue
    s.listen(0)
    held.append(s)
    if port < first + full:
        # Backlog 0 queues one connection; the next one gets no answer.
        for _ in range(2):
            c = socket.socket()
            c.setblocking(False)
            c.connect_ex(('127.0.0.1', port))
            held.append(c)
open(ready + '.part', 'w').write(str(len(held)))
os.rename(ready + '.part', ready)
while True:
    signal.pause()
)";
    // The other user reads its script and writes only its answer.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(holder, fs::perms::owner_all | fs::perms::others_read);
    const std::string answers = root.path() + "/nobody", ready = root.path() + "/held";
    fs::create_directories(answers);
    ASSERT_EQ(::chown(answers.c_str(), 65534, 65534), 0);
    const std::string script =
        "ip link set lo up || exit 1; ulimit -n \"$(ulimit -Hn)\"; "
        "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 '" + holder + "' 49152 100 '" +
        answers + "/held' & "
        "while [ ! -e '" + answers + "/held' ]; do sleep 0.05; done; touch '" + ready + "'; "
        "exec '" + std::string(LUMIVEX_PROGRAM) + "'";
    const std::string out = root.path() + "/out.txt";
    servertest::ProgramProcess app("/usr/bin/unshare", {"-n", "/bin/sh", "-c", script}, out);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(ready); })) << readFile(out);
    const auto held = std::chrono::steady_clock::now();
    const std::string inside = "nsenter --net=/proc/" + std::to_string(app.pid()) + "/ns/net ";
    ASSERT_TRUE(waitForThePage(inside)) << readFile(out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - held).count();
    RecordProperty("seconds_to_the_page", std::to_string(seconds));
    // A connect test on each full port would take over two seconds each.
    EXPECT_LT(seconds, 100.0) << readFile(out);
    const std::string said = readFile(out);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, std::regex(R"(no free port from 49152; serving on port (\d+), which the system gave)")))
        << said;
    EXPECT_EQ(m[1].str(), port);
    EXPECT_LT(std::stoi(port), 49152);
    EXPECT_NE(said.find("more ports in use"), std::string::npos) << said;
    EXPECT_EQ(runCommand(inside + "curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + port + "/"), "200");
    app.signal(SIGTERM);
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << said;
    EXPECT_EQ(leftovers(said), "") << said;
}

}  // namespace
