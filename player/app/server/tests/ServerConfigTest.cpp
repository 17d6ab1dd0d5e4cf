/*
 * Tests how configuration lines and files become settings, how the document root is derived from
 * them, and how a port is chosen and held. The port tests use real sockets: a foreign listener
 * occupies a port, the scanner has to move past it, and the server has to start on the result or
 * refuse the taken one. Conditions the machine may not offer, such as a free first port, root
 * rights or IPv6 loopback, lead to a skip instead of a failure.
 */
#include <player/app/testsupport/ServerTestSupport.h>

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Lumivex;

TEST(ServerConfig, LineRules) {
    struct Case { const char* line; const char* key; const char* value; };  // null key: sets nothing
    // The first two words are key and value, and further words are dropped. A # cuts the line even
    // inside a word, so "Key#comment value" leaves a key without a value and sets nothing. A
    // carriage return counts as part of the value unless a comment removes it.
    const Case cases[] = {
        {"ServerRoot html # the pages", "ServerRoot", "html"},
        {"  # ServerRoot html", nullptr, nullptr},
        {"ServerRoot", nullptr, nullptr},
        {"ServerRoot html extra words", "ServerRoot", "html"},
        {"ServerRoot = html", "ServerRoot", "="},
        {"ServerRoot html\r", "ServerRoot", "html\r"},
        {"ServerRoot html # note\r", "ServerRoot", "html"},
        {"\tBaseDir\t\t/opt/ui", "BaseDir", "/opt/ui"},
        {"Key#comment value", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string key, value;
        const bool sets = parseConfigLine(c.line, key, value);
        EXPECT_EQ(sets, c.key != nullptr);
        if (c.key) {
            EXPECT_EQ(key, c.key);
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(ServerConfig, FileOverDefaults) {
    servertest::TempDir dir;
    // The last ServerRoot wins over the earlier one, and the commented-out ServerPort leaves the
    // default 49152 in force.
    dir.write("webeditor.conf", "ServerRoot ui\r\nServerRoot www # later wins\nCustomKey 1\n#ServerPort 1\n");
    // Without a path, webeditor.conf is looked up in the folder given as second argument, which
    // also becomes BaseDir as the file sets none.
    WebEditServerConfig fromBaseDir(std::nullopt, dir.path());
    EXPECT_EQ(fromBaseDir.get("ServerRoot"), "www");
    EXPECT_EQ(fromBaseDir.get("CustomKey"), "1");
    EXPECT_EQ(fromBaseDir.get("ServerPort"), "49152");
    EXPECT_EQ(fromBaseDir.get("TimeoutSecondReceive"), "3600");
    EXPECT_EQ(fromBaseDir.get("BaseDir"), dir.path());

    // An absent file is no error: defaults apply, and an unknown key reads as an empty string.
    WebEditServerConfig missing(dir.path() + "/absent.conf", "/base");
    EXPECT_EQ(missing.get("ServerRoot"), ".");
    EXPECT_EQ(missing.get("NoSuchKey"), "");
}

TEST(ServerConfig, DocumentRootFollowsTheExecutableFolder) {
    servertest::TempDir dir;
    dir.write("webeditor.conf", "BaseDir /elsewhere\nServerRoot www\n");
    WebEditServerConfig withFile(dir.path() + "/webeditor.conf", "/cwd");
    withFile.applyExecutableFolder("/opt/lumivex", true);
    EXPECT_EQ(withFile.documentRoot(), "/opt/lumivex/www");

    WebEditServerConfig defaultsOnly(dir.path() + "/absent.conf", "/cwd");
    defaultsOnly.applyExecutableFolder("/opt/lumivex", true);
    EXPECT_EQ(defaultsOnly.documentRoot(), "/opt/lumivex/.");

    WebEditServerConfig withoutFile(std::nullopt, "/cwd");
    // With false as second argument the root ends in html, not in the default "." seen above.
    withoutFile.applyExecutableFolder("/opt/lumivex", false);
    EXPECT_EQ(withoutFile.documentRoot(), "/opt/lumivex/html");
}

TEST(PortScan, SkipsAPortWhereSomebodyListens) {
    // Has to exist before the scanner, whose constructor already scans and logs.
    servertest::LogCapture log;
    // Another program's listener on loopback, on a port the system picked.
    Poco::Net::ServerSocket other(Poco::Net::SocketAddress("127.0.0.1", 0));
    const uint16_t taken = other.address().port();
    // Above 65535 there is no port left for the scan to move on to.
    ASSERT_LT(taken, 65535);
    PortScanner scanner(taken);
    EXPECT_TRUE(log.contains("Port " + std::to_string(taken) + " is in use"));
    // Not taken + 1, since the following ports may be busy too.
    EXPECT_GT(scanner.getPort(), taken);
    // The chosen port really is free to serve on.
    WebEditServer server;
    EXPECT_TRUE(server.startOnPort(scanner.getPort()));
    EXPECT_EQ(server.getPort(), scanner.getPort());
}

TEST(PortScan, FirstPortTakenByAnotherProgram) {
    servertest::LogCapture log;
    Poco::Net::ServerSocket other;
    try {
        // Both reuse options are off, so the bind fails if the port is already held, and the test
        // is skipped.
        other.bind(Poco::Net::SocketAddress("127.0.0.1", PortScanner::kFirstPort), false, false);
        other.listen();
    } catch (const Poco::Exception&) {
        GTEST_SKIP() << "port 49152 is busy on this machine";
    }
    PortScanner scanner;
    EXPECT_TRUE(log.contains("Port 49152 is in use"));
    EXPECT_GE(scanner.getPort(), 49153);
}

// The server holds its port on 127.0.0.1 and [::1] alike, so that no one
// else can answer "localhost" on it.
TEST(PortScan, ServerListensOnBothLoopbacksOnly) {
    WebEditServer server;
    // Port 0 lets the system pick; getPort then reports the real number.
    ASSERT_TRUE(server.startOnPort(0));
    const std::string port = std::to_string(server.getPort());
    const std::string listeners = servertest::runCommand("ss -Hltn 'sport = :" + port + "'");
    EXPECT_NE(listeners.find("127.0.0.1:" + port), std::string::npos) << listeners;
    if (WebEditServer::servesIpv6Loopback()) {
        EXPECT_NE(listeners.find("[::1]:" + port), std::string::npos) << listeners;
    }
    EXPECT_EQ(listeners.find("0.0.0.0:" + port), std::string::npos) << listeners;
    EXPECT_EQ(listeners.find("*:" + port), std::string::npos) << listeners;
    EXPECT_EQ(listeners.find("[::]:" + port), std::string::npos) << listeners;
}

// Another user who listens on [::1]:PORT ("localhost" for many browsers)
// neither fools the scan nor holds a port the server serves on: the scan
// passes the port over and the server does not start on it.
TEST(PortScan, AnotherUsersListenerOnIpv6LoopbackTakesThePort) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to act as a second user";
    // Error output is merged in, so a missing interpreter or a failed bind both differ from "ok"
    // and skip the test.
    if (servertest::runCommand("python3 -c 'import socket; s = socket.socket(socket.AF_INET6); s.bind((\"::1\", 0)); print(\"ok\")' 2>&1") != "ok\n")
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    servertest::TempDir folder;
    // The folder is opened to everyone next, because uid 65534 has to create this file in it.
    const std::string portFile = folder.path() + "/port";
    ::chmod(folder.path().c_str(), 0777);
    // The other user's listener: it writes its port, then waits to be ended.
    FILE* squatter = ::popen(("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '"
                              "import socket, sys, os\n"
                              "s = socket.socket(socket.AF_INET6)\n"
                              "s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
                              "s.bind((\"::1\", 0)); s.listen()\n"
                              "open(\"" + portFile + ".part\", \"w\").write(str(s.getsockname()[1]))\n"
                              "os.rename(\"" + portFile + ".part\", \"" + portFile + "\")\n"
                              "sys.stdin.read()'").c_str(), "w");
    ASSERT_NE(squatter, nullptr);
    // pclose closes the listener's standard input, which ends its read, and then waits for it to
    // exit. As a destructor this also runs when an assertion or skip leaves the test early, and
    // before the folder is removed.
    struct End { FILE* f; ~End() { ::pclose(f); } } end{squatter};
    // The listener writes under another name and renames the file afterwards, so once it exists it
    // holds the complete number.
    ASSERT_TRUE(servertest::waitUntil([&] { return std::filesystem::exists(portFile); }));
    std::ifstream in(portFile);
    int taken = 0;
    in >> taken;
    ASSERT_GT(taken, 0);
    const auto port = static_cast<uint16_t>(taken);
    try {
        Poco::Net::ServerSocket probe;
        probe.bind(Poco::Net::SocketAddress("127.0.0.1", port), false, false);
    } catch (const Poco::Exception&) {
        GTEST_SKIP() << "the same port is busy on 127.0.0.1";
    }
    servertest::LogCapture log;
    // On 65535 the scan has nowhere to go, so only the server is checked.
    if (port < 65535) {
        PortScanner scanner(port);
        EXPECT_TRUE(log.contains("Port " + std::to_string(port) + " is in use"));
        EXPECT_GT(scanner.getPort(), port);
    }
    WebEditServer server;
    EXPECT_FALSE(server.startOnPort(port));
    // A failed start leaves the reported port at 0.
    EXPECT_EQ(server.getPort(), 0);
}
