// Lumivex's start as a process: a stop at any moment of it ends the program in
// order, and another local user's ports neither stop nor stall it.
#include <player/app/testsupport/ProgramFixture.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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
// leaves none of its pages behind (one taken before the program serves
// prints no address and starts no browser); a start before them was killed (-9) and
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
            fs::remove(root.path() + "/argument");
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
            // The program says when it takes a stop; one taken before it
            // serves ends the start with nothing served: no address is
            // printed after it, and no browser shell runs.
            if (stop.signal != 0) {
                const std::string said = readFile(out);
                const size_t stopAt = said.find(stop.signal == SIGTERM ? "SIGTERM received" : "Ctrl-C received");
                ASSERT_NE(stopAt, std::string::npos) << said;
                EXPECT_EQ(said.find("serving on", stopAt), std::string::npos) << said;
                EXPECT_EQ(said.find("Open ", stopAt), std::string::npos) << said;
                if (said.find("serving on") == std::string::npos) {
                    EXPECT_TRUE(servertest::forgetShellAddress(shell, root.path()));
                    EXPECT_FALSE(fs::exists(root.path() + "/argument")) << "the browser shell was started";
                }
            }
            const std::string ownPage = "Lumivex-open-" + std::to_string(app.pid()) + "-";
            for (const auto& entry : fs::directory_iterator(root.path() + "/run"))
                EXPECT_NE(entry.path().filename().string().rfind(ownPage, 0), 0u) << "left " << entry.path();
        }
    // The killed start's socket and page went with the first start that came
    // far enough to take the socket; nothing else is left.
    EXPECT_EQ(leftovers(""), "");
}

// Another local user's listeners, held in a network namespace of the test's
// own (so that the ports held there are nobody else's business): each range
// runs from `first` to `last` on `address`, the first `full` of them with a
// full accept queue (a connect to one of them waits seconds for an answer
// that never comes).
struct HeldPorts {
    const char* address;
    int first, last, full;
};

// The other user's script, one process per range: it holds what it can bind
// of its range, says so, and once told a port in `release`, lets go of all
// but that one (as one would who wants to answer there in the program's
// place) and says that too.
constexpr const char* kPortHolder = R"(import ctypes, os, signal, socket, sys, time
ctypes.CDLL(None).prctl(1, 9)  # ends with the program it was started for
said, release, address = sys.argv[1], sys.argv[2], sys.argv[3]
first, last, full = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
family = socket.AF_INET6 if ':' in address else socket.AF_INET
def say(what):
    open(said + '.part', 'w').write(what)
    os.rename(said + '.part', said)
held, waiting = {}, []
for port in range(first, last + 1):
    s = socket.socket(family)
    try:
        s.bind((address, port))
    except OSError:
        s.close()
        continue
    s.listen(0)
    held[port] = s
    if port < first + full:
        # Backlog 0 queues one connection; the next one gets no answer.
        for _ in range(2):
            c = socket.socket(family)
            c.setblocking(False)
            c.connect_ex((address, port))
            waiting.append(c)
say('held %d' % len(held))
while not os.path.exists(release):
    time.sleep(0.02)
kept = int(open(release).read())
for port, s in held.items():
    if port != kept:
        s.close()
for c in waiting:
    c.close()
say('released')
while True:
    signal.pause()
)";

class AmongHeldPorts : public Start {
protected:
    // Starts Lumivex in a network namespace of its own once another user
    // holds `held` there; `range` (when not empty) is the namespace's range
    // of ports the system gives. The program cannot read the system's socket
    // tables there (its /proc/net is an empty folder): the page's user is
    // told by the kernel alone.
    std::unique_ptr<servertest::ProgramProcess> start(const std::vector<HeldPorts>& held, const std::string& range) {
        // The other user reads its script and writes only its answers.
        fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        const std::string holder = root.path() + "/hold.py";
        std::ofstream(holder) << kPortHolder;
        fs::permissions(holder, fs::perms::owner_all | fs::perms::others_read);
        answers = root.path() + "/nobody";
        fs::create_directories(answers);
        EXPECT_EQ(::chown(answers.c_str(), 65534, 65534), 0);
        holders = held.size();
        std::string script = "ip link set lo up || exit 1; ulimit -n \"$(ulimit -Hn)\"; ";
        if (!range.empty()) script += "echo '" + range + "' > /proc/sys/net/ipv4/ip_local_port_range || exit 1; ";
        for (size_t i = 0; i < held.size(); ++i)
            script += "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 '" + holder + "' '" +
                      said(i) + "' '" + root.path() + "/release' " + held[i].address + " " +
                      std::to_string(held[i].first) + " " + std::to_string(held[i].last) + " " +
                      std::to_string(held[i].full) + " & while [ ! -e '" + said(i) + "' ]; do sleep 0.05; done; ";
        script += "touch '" + root.path() + "/held'; mount -t tmpfs none /proc/$$/net || exit 1; exec '" +
                  std::string(LUMIVEX_PROGRAM) + "'";
        out = root.path() + "/out.txt";
        auto app = std::make_unique<servertest::ProgramProcess>("/usr/bin/unshare", std::vector<std::string>{"-n", "-m", "/bin/sh", "-c", script}, out);
        inside = "nsenter --net=/proc/" + std::to_string(app->pid()) + "/ns/net ";
        return app;
    }

    std::string said(size_t holder) const { return answers + "/said" + std::to_string(holder); }

    // The other user lets go of every port it holds but `kept`.
    bool releaseAllBut(const std::string& kept) {
        std::ofstream(root.path() + "/release.part") << kept;
        fs::rename(root.path() + "/release.part", root.path() + "/release");
        for (size_t i = 0; i < holders; ++i)
            if (!waitUntil([&] { return readFile(said(i)) == "released"; })) return false;
        return true;
    }

    // The listeners on the port served in the namespace, one line each:
    // "ADDRESS:PORT" and "program" when it is Lumivex's, "other" when not.
    std::string listeners(pid_t program) const {
        const std::string table = runCommand(inside + "ss -Hltnp 'sport = :" + port + "'");
        std::string found;
        const std::regex line(R"(\S+\s+\d+\s+\d+\s+(\S+)\s+\S+\s*(.*))");
        for (auto it = std::sregex_iterator(table.begin(), table.end(), line); it != std::sregex_iterator(); ++it)
            found += (*it)[1].str() + ((*it)[2].str().find("pid=" + std::to_string(program) + ",") != std::string::npos
                                           ? " program\n" : " other\n");
        return found;
    }

    std::string answers, out, inside;
    size_t holders = 0;
};

bool canUseNamespaces() { return runCommand("unshare -n -m true 2>&1 && echo ok") == "ok\n"; }

// Another local user holds ports on either loopback. The start passes held
// ports over on their bind alone, without a connect; it asks once whether
// [::1] exists, never by a bind that would search the system's whole range,
// and ends its scan within a bounded time. It serves on 127.0.0.1 and [::1]
// alike, or, when no port is free on both, says on its terminal that it
// serves on 127.0.0.1 alone, so that nobody else's listener on [::1] is taken
// for it silently. The page's code is exchanged without the socket tables.
TEST_F(AmongHeldPorts, NeitherStallNorSplitTheStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to act as a second user and make a network namespace";
    if (!canUseNamespaces()) GTEST_SKIP() << "no network namespaces here";
    // The system gives ports from 40000 to 45999 in the namespace, a small
    // range that another user can hold whole as cheaply as the real one.
    const std::string range = "40000 45999";
    const HeldPorts fromFirstPort{"127.0.0.1", 49152, 65535, 100}, wholeRangeOnIpv6{"::1", 40000, 45999, 0};
    struct Case {
        const char* what;
        std::vector<HeldPorts> held;
        std::string range;
        bool systemPort, bothLoopbacks;
    };
    const Case cases[] = {
        {"every port from 49152 on 127.0.0.1", {fromFirstPort}, "", true, true},
        {"and the system's whole range on [::1]", {fromFirstPort, wholeRangeOnIpv6}, range, true, false},
        {"the system's whole range on [::1]", {wholeRangeOnIpv6}, range, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(servertest::forgetShellAddress(shell, root.path()));
        fs::remove(root.path() + "/held");
        fs::remove(root.path() + "/release");
        auto app = start(c.held, c.range);
        ASSERT_TRUE(waitUntil([&] { return fs::exists(root.path() + "/held"); })) << readFile(out);
        const auto held = std::chrono::steady_clock::now();
        // The scan's first port passed over, then the address: the scan ends
        // itself within two seconds; without that bound it took minutes.
        std::optional<std::chrono::steady_clock::time_point> scanning;
        ASSERT_TRUE(waitUntil([&] {
            const std::string said = readFile(out);
            if (!scanning && said.find("Port 49152 is in use") != std::string::npos)
                scanning = std::chrono::steady_clock::now();
            return said.find("Lumivex: serving on") != std::string::npos;
        })) << readFile(out);
        const auto served = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitForShellAddress(false)) << readFile(out);
        const double seconds = std::chrono::duration<double>(served - held).count();
        RecordProperty(std::string("seconds_to_serve_") + std::to_string(&c - cases), std::to_string(seconds));
        EXPECT_LT(seconds, 100.0) << readFile(out);
        if (scanning) {
            EXPECT_LT(std::chrono::duration<double>(served - *scanning).count(), 10.0) << readFile(out);
        }
        // The other user lets go of all but the port served, to answer there.
        ASSERT_TRUE(releaseAllBut(port));
        const std::string said = readFile(out);
        std::smatch m;
        const bool systemPort = std::regex_search(
            said, m, std::regex(R"(no free port from 49152( found within \d+ s)?; serving on port (\d+), which the system gave)"));
        EXPECT_EQ(systemPort, c.systemPort) << said;
        if (systemPort) {
            EXPECT_EQ(m[2].str(), port);
            EXPECT_LT(std::stoi(port), 49152);
            EXPECT_NE(said.find("more ports in use"), std::string::npos) << said;
        } else {
            EXPECT_EQ(port, "49152");
        }
        const std::string alone = "serving on 127.0.0.1 alone: another program holds port " + port + " on [::1]";
        EXPECT_EQ(said.find(alone) == std::string::npos, c.bothLoopbacks) << said;
        const std::string listening = listeners(app->pid());
        EXPECT_NE(listening.find("127.0.0.1:" + port + " program\n"), std::string::npos) << listening;
        EXPECT_NE(listening.find("[::1]:" + port + (c.bothLoopbacks ? " program\n" : " other\n")), std::string::npos)
            << listening;
        const std::string answer = runCommand(inside + "curl -s --max-time 10 -w ' %{http_code}' -X POST -H "
                                              "'X-Lumivex-Code: " + code + "' http://127.0.0.1:" + port + "/session");
        EXPECT_TRUE(answer.size() == 36 && answer.substr(32) == " 200") << answer << "\n" << readFile(out);
        EXPECT_EQ(runCommand(inside + "curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + port + "/"), "200");
        EXPECT_EQ(app->terminate(), 0) << said;
        EXPECT_EQ(leftovers(readFile(out)), "") << readFile(out);
    }
}

// A stop while the start passes held ports over ends the program in order,
// well before the forced end: the scan stops at once.
TEST_F(AmongHeldPorts, AStopDuringThePortScanEndsItInOrder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to act as a second user and make a network namespace";
    if (!canUseNamespaces()) GTEST_SKIP() << "no network namespaces here";
    auto app = start({{"127.0.0.1", 49152, 65535, 100}, {"::1", 40000, 45999, 0}}, "40000 45999");
    ASSERT_TRUE(waitUntil([&] { return readFile(out).find("Port 49152 is in use") != std::string::npos; }))
        << readFile(out);
    app->signal(SIGTERM);
    EXPECT_EQ(app->exitCode().value_or(-1), 0) << readFile(out);
    EXPECT_EQ(leftovers(readFile(out)), "") << readFile(out);
}

// Another local user who may write to the folder above the runtime folder
// (mode 777, not sticky) could rename the program's folder away, make one of
// its own there and plant the page the browser shell reads (its name holds
// the program's process id, which anybody can see). The program refuses such
// a folder, says why, and keeps its page in the next private one.
TEST_F(Start, ARuntimeFolderUnderAFolderOthersMayWriteIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to act as a second user";
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec);
    const std::string loose = root.path() + "/loose", named = loose + "/run";
    fs::create_directories(named);
    fs::permissions(named, fs::perms::owner_all);
    fs::permissions(loose, fs::perms::all);
    ::setenv("LUMIVEX_RUNTIME_DIR", named.c_str(), 1);
    // The browser shell reads its page only once the other user has had its go.
    const std::string f = "'" + root.path();
    std::ofstream(shell) << "#!/bin/sh\nprintf '%s' \"$1\" > " << f << "/argument.part'\nmv " << f
                         << "/argument.part' " << f << "/argument'\nwhile [ ! -e " << f
                         << "/swapped' ]; do sleep 0.02; done\ncase \"$1\" in file://*) cat \"${1#file://}\" ;; *) "
                            "printf '%s' \"$1\" ;; esac > " << f << "/url.part'\nmv " << f << "/url.part' " << f
                         << "/url'\n";
    Program app({}, root.path() + "/out.txt");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(root.path() + "/argument"); })) << readFile(root.path() + "/out.txt");
    const std::string page = "Lumivex-open-" + std::to_string(app.pid()) + "-1.html";
    EXPECT_EQ(runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c \"mv '" + named + "' '" + loose +
                         "/gone' && mkdir -m 755 '" + named + "' && printf planted > '" + named + "/" + page +
                         "' && echo swapped\""),
              "swapped\n");
    std::ofstream(root.path() + "/swapped") << "";
    EXPECT_TRUE(waitForShellAddress()) << readFile(root.path() + "/url");
    const std::string said = readFile(root.path() + "/out.txt");
    EXPECT_NE(said.find("the runtime folder " + named + " is refused: the folder " + loose +
                        " above it can be written by other users and is not sticky (mode 777)"),
              std::string::npos)
        << said;
    EXPECT_EQ(readFile(root.path() + "/argument"), "file://" + root.path() + "/run/" + page);
    EXPECT_EQ(app.terminate(), 0);
    ::setenv("LUMIVEX_RUNTIME_DIR", (root.path() + "/run").c_str(), 1);
    EXPECT_EQ(leftovers(readFile(root.path() + "/out.txt")), "");
}

}  // namespace
