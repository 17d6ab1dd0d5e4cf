#include <player/app/testsupport/ServerTestSupport.h>

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>

using namespace Lumivex;

TEST(ServerConfig, LineRules) {
    struct Case { const char* line; const char* key; const char* value; };  // null key: sets nothing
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
    dir.write("webeditor.conf", "ServerRoot ui\r\nServerRoot www # later wins\nCustomKey 1\n#ServerPort 1\n");
    WebEditServerConfig fromBaseDir(std::nullopt, dir.path());
    EXPECT_EQ(fromBaseDir.get("ServerRoot"), "www");
    EXPECT_EQ(fromBaseDir.get("CustomKey"), "1");
    EXPECT_EQ(fromBaseDir.get("ServerPort"), "49152");
    EXPECT_EQ(fromBaseDir.get("TimeoutSecondReceive"), "3600");
    EXPECT_EQ(fromBaseDir.get("BaseDir"), dir.path());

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
    withoutFile.applyExecutableFolder("/opt/lumivex", false);
    EXPECT_EQ(withoutFile.documentRoot(), "/opt/lumivex/html");
}

TEST(PortScan, SkipsAPortWhereSomebodyListens) {
    servertest::LogCapture log;
    // Another program's listener on loopback, on a port the system picked.
    Poco::Net::ServerSocket other(Poco::Net::SocketAddress("127.0.0.1", 0));
    const uint16_t taken = other.address().port();
    ASSERT_LT(taken, 65535);
    PortScanner scanner(taken);
    EXPECT_TRUE(log.contains("Port " + std::to_string(taken) + " is in use"));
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
        other.bind(Poco::Net::SocketAddress("127.0.0.1", PortScanner::kFirstPort), false, false);
        other.listen();
    } catch (const Poco::Exception&) {
        GTEST_SKIP() << "port 49152 is busy on this machine";
    }
    PortScanner scanner;
    EXPECT_TRUE(log.contains("Port 49152 is in use"));
    EXPECT_GE(scanner.getPort(), 49153);
}

TEST(PortScan, ServerListensOnLoopbackOnly) {
    WebEditServer server;
    ASSERT_TRUE(server.startOnPort(0));
    const std::string listeners = servertest::runCommand("ss -Hltn 'sport = :" + std::to_string(server.getPort()) + "'");
    EXPECT_NE(listeners.find("127.0.0.1:" + std::to_string(server.getPort())), std::string::npos) << listeners;
    EXPECT_EQ(listeners.find("0.0.0.0:" + std::to_string(server.getPort())), std::string::npos) << listeners;
    EXPECT_EQ(listeners.find("*:" + std::to_string(server.getPort())), std::string::npos) << listeners;
}

// Another program that listens on [::1]:PORT ("localhost" for many clients)
// neither fools the scan nor receives the page: the scan and the address the
// browser shell opens are the IPv4 loopback.
TEST(PortScan, AListenerOnIpv6LoopbackIsNotOurs) {
    Poco::Net::ServerSocket other;
    try {
        other.bind6(Poco::Net::SocketAddress("::1", 0), true, false, true);
        other.listen();
    } catch (const Poco::Exception&) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    const uint16_t port = other.address().port();
    try {
        Poco::Net::ServerSocket probe;
        probe.bind(Poco::Net::SocketAddress("127.0.0.1", port), false, false);
    } catch (const Poco::Exception&) {
        GTEST_SKIP() << "the same port is busy on 127.0.0.1";
    }
    PortScanner scanner(port);
    EXPECT_EQ(scanner.getPort(), port);
    WebEditServer server;
    ASSERT_TRUE(server.startOnPort(scanner.getPort()));
    EXPECT_EQ(server.pageUrl(), "http://127.0.0.1:" + std::to_string(port) + "/");
    // The page address reaches this server (a 404 page of ours), not the other listener.
    const std::string answer = servertest::runCommand("curl -s --max-time 5 '" + server.pageUrl() + "nothing.html'");
    EXPECT_NE(answer.find("<title>Lumivex</title>"), std::string::npos) << answer;
}
