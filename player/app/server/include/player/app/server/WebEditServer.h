#pragma once
// The local server behind the browser user interface: the port scan, the
// settings file "webeditor.conf", and the HTTP server whose "/ws" path carries
// the parameter protocol while every other path serves static files.
// It listens on the loopback only: 127.0.0.1 and [::1] on the same port.

#include <player/app/server/ServerText.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Poco::Net { class TCPServerDispatcher; }
namespace Poco { class ThreadPool; }

namespace Lumivex {

class WebEditServerConfig {
public:
    // The process-wide configuration, read on first use from the path given to
    // the server (or "webeditor.conf" in the current directory).
    static WebEditServerConfig& getInstance();

    // Defaults ("BaseDir" = baseDir, "ServerRoot" ".", "ServerPort" "49152",
    // "TimeoutSecondSend" "0", "TimeoutSecondReceive" "3600"), then the file.
    WebEditServerConfig(const std::optional<std::string>& configFilePath, std::string baseDir);

    // The value of a key; an unknown key is entered with an empty value first.
    std::string& get(const std::string& key);
    // Reads a settings file over the current values; a missing file changes nothing.
    void readFile(const std::optional<std::string>& path);
    // "BaseDir" + "/" + "ServerRoot".
    std::string documentRoot();

    // Start-up: the document root is the executable's folder joined with the
    // file's "ServerRoot" (whatever "BaseDir" the file sets), or its "html"
    // folder when there is no settings file.
    void applyExecutableFolder(const std::string& executableFolder, bool configFileFound);

private:
    std::unordered_map<std::string, std::string> values_;
};

// "BaseDir" + "/" + "ServerRoot" of the process-wide configuration.
std::string getDocumentRoot();

class PortScanner {
public:
    static constexpr uint16_t kFirstPort = 49152;
    static PortScanner& getInstance();

    // Takes the first port from firstPort up on which listeners on 127.0.0.1
    // and [::1] can be opened (on 127.0.0.1 alone when the machine has no
    // IPv6 loopback) and nobody answers; 0 when none is left. A port that
    // cannot be bound is passed over without a connect; each connect waits
    // at most kConnectTimeout and all of them together kConnectTestBudget.
    // The whole scan ends by `until` (default: kScanTime from now) or as
    // soon as a stop is asked for (see stopScansWhen); it then has no port.
    explicit PortScanner(uint16_t firstPort = kFirstPort,
                         std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point());
    static constexpr std::chrono::milliseconds kConnectTimeout{100};
    static constexpr std::chrono::milliseconds kConnectTestBudget{500};
    static constexpr std::chrono::milliseconds kScanTime{2000};
    // Ports passed over that get a line of their own in the log.
    static constexpr size_t kLoggedPorts = 8;
    uint16_t getPort() const noexcept { return port_; }

    enum class Outcome { found, noneFree, outOfTime, stopped };
    Outcome outcome() const noexcept { return outcome_; }

    // Every scan from now on asks `stopped` before each port and ends when it
    // is true (the program's stop signal); empty: never.
    static void stopScansWhen(std::function<bool()> stopped);

private:
    uint16_t port_ = 0;
    Outcome outcome_ = Outcome::noneFree;
};

class WebEditServer {
public:
    // Start-up in the application: uses "webeditor.conf" beside the executable
    // when it exists and points the document root at the executable's folder.
    static std::unique_ptr<WebEditServer> createForExecutableFolder(const std::string& executableFolder);

    // Limits a local user interface never reaches; they bound what a hostile
    // local client can take.
    static constexpr int kMaxServerThreads = 16;
    static constexpr int kMaxQueuedConnections = 64;
    static constexpr int kRequestTimeoutSeconds = 10;
    // A connection waits without a thread until its whole request head has
    // arrived; a head must arrive within this time and fit in kMaxHeadBytes.
    static constexpr int kRequestHeadSeconds = 10;
    static constexpr size_t kMaxHeadBytes = 16 * 1024;
    // Heads still arriving from one other user (or, when the system cannot
    // tell the user, one peer address), and from all of them together; a
    // new connection beyond either ends the oldest silent one of them, so
    // silent connections never shut out a new one. This user's own
    // connections (its page) never give way to another user's; kMaxWaiting
    // bounds them on their own.
    // Another user's connection that has been answered counts among them
    // too until its client closes it, at most kClientCloseSeconds: each one
    // a client keeps open holds a port of the system's, and a user holding
    // them all would leave none for the owner's page to connect from.
    static constexpr size_t kMaxWaitingPerPeer = 32;
    static constexpr size_t kMaxWaiting = 256;
    static constexpr int kClientCloseSeconds = 10;
    // Another user's wrong one-time codes past their bound (20 within 10 s)
    // are answered 429 this much later, so that a client that waits for
    // its answers sends a few a second at most.
    static constexpr std::chrono::milliseconds kLateRefusal{1000};
    // Connections the system may queue for the server before it refuses
    // more (the system caps it at net.core.somaxconn), and how many the
    // server takes from the queue at one wake.
    static constexpr int kListenBacklog = 1024;
    static constexpr int kMostAcceptsAtOnce = 256;

    // Runs the port scan (once per process) and remembers the settings file path.
    explicit WebEditServer(std::optional<std::string> configFilePath = std::nullopt);
    ~WebEditServer();
    WebEditServer(const WebEditServer&) = delete;
    WebEditServer& operator=(const WebEditServer&) = delete;

    // Serves on the scanned port; failures are logged.
    void start();
    // Serves on the given port of 127.0.0.1 and [::1] (0: one the system
    // picks). Returns false when the server could not be started, also when
    // another program holds the port on [::1]. With port 0, when each of
    // kSystemPortTries ports the system gives is held on [::1] by another
    // program, it serves on 127.0.0.1 alone (servesIpv6Loopback() is then
    // false, which the caller says).
    bool startOnPort(uint16_t port);
    static constexpr int kSystemPortTries = 16;
    void stop();
    // The port being served, 0 when not serving.
    uint16_t getPort() const noexcept { return servingPort_; }
    // The address the browser shell opens: always the IPv4 loopback.
    std::string pageUrl() const;
    // True while the server holds [::1] as well as 127.0.0.1: only then are
    // "[::1]" and "localhost" its names in a Host or Origin.
    static bool servesIpv6Loopback();
    // Whether this machine (its network namespace) has an IPv6 loopback,
    // decided once per process. Where it has one, the server serves on
    // 127.0.0.1 alone only when no port is free on both (see startOnPort).
    static bool hasIpv6Loopback();

    static const std::optional<std::string>& configFilePath();

    // The session secret that the WebSocket handshake and every request for
    // what the program makes must carry (query parameter "t" or the header
    // "X-Lumivex-Token"), so that neither another local user's process nor
    // a page of another site or port can drive the program. It never goes on
    // a command line or into a cookie: the page gets it once for a one-time
    // code. Empty (the default) asks for none. Set it before start.
    static void setAccessToken(std::string token);
    static std::string accessToken();
    // A fresh one-time code for an address ("?c=CODE"): exchanged once, within
    // ten minutes, for the session secret at POST /session by this user's
    // own page. At most eight codes are open; the oldest gives way.
    static std::string issueOneTimeCode();
    static constexpr size_t kMostOpenCodes = 8;
    // Whether code is open, in constant time; it stays open.
    static bool isOpenOneTimeCode(const std::string& code);
    // The session secret for a code that is open, which it closes.
    static std::optional<std::string> redeemOneTimeCode(const std::string& code);
    // How often an exchange has asked the system for its peer's user (only
    // exchanges with a valid code do).
    static uint64_t peerUserLookups();
    // 32 hexadecimal digits from the system's random source.
    static std::string makeAccessToken();

private:
    class Gate;
    std::unique_ptr<Poco::ThreadPool> threads_;
    std::unique_ptr<Gate> gate_;
    uint16_t servingPort_ = 0;
};

}  // namespace Lumivex
