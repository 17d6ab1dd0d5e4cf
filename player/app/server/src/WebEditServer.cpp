#include <player/app/server/WebEditServer.h>

#include <player/app/server/FileRequestHandler.h>
#include <player/app/server/MLogger.h>
#include <player/app/server/PeerUsers.h>
#include <player/app/server/WebSocketRequestHandler.h>

#include <player/app/params/ParameterJobManager.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/ThreadPool.h>

#include <fcntl.h>
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Lumivex {

namespace {

std::optional<std::string> g_configFilePath;
// Whether the running server holds [::1] as well: only then are "[::1]" and
// "localhost" its own names.
std::atomic<bool> g_servesIpv6{false};
std::mutex g_tokenMutex;
std::string g_accessToken;

// Answers a request that was refused before any handler looked at it.
class RefusalHandler final : public Poco::Net::HTTPRequestHandler {
public:
    explicit RefusalHandler(Poco::Net::HTTPResponse::HTTPStatus status) : status_(status) {}
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
        response.setStatusAndReason(status_);
        response.setContentLength(0);
        response.send();
    }

private:
    Poco::Net::HTTPResponse::HTTPStatus status_;
};

// One-time codes for the address the browser shell (or the user) opens; each
// is exchanged once for the session secret, within its lifetime.
struct OneTimeCode {
    std::string code;
    std::chrono::steady_clock::time_point expiry;
};
std::list<OneTimeCode> g_codes;
constexpr auto kCodeLifetime = std::chrono::minutes(10);

bool isOwnOrigin(const Poco::Net::HTTPServerRequest& request) {
    if (!request.has("Origin")) return true;  // not a browser page: the peer check decides
    const std::string& origin = request.get("Origin");
    const std::string_view scheme = "http://";
    return origin.compare(0, scheme.size(), scheme) == 0 &&
           isLoopbackAuthority(std::string_view(origin).substr(scheme.size()), request.serverAddress().port(),
                               g_servesIpv6);
}

std::atomic<uint64_t> g_peerUserLookups{0};

// True when the client end of the request's connection belongs to this
// process's user: the socket whose own end is the request's client address
// and port and whose other end is this server's, exactly. A client of
// another user on another loopback address with the same port is another
// socket, and gets nothing. Only a request with a valid code comes this far.
bool clientIsThisUser(const Poco::Net::HTTPServerRequest& request) {
    ++g_peerUserLookups;
    PeerUsers users;
    const auto uid = users.of(request.clientAddress(), request.serverAddress());
    return uid && *uid == static_cast<uint32_t>(::geteuid());
}

void setCloseOnExec(const Poco::Net::Socket& socket) {
    const int fd = socket.impl()->sockfd();
    if (fd >= 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Refused exchanges by peer address: past kMostRefusals within a window a
// peer's refusals are answered 429 and no longer logged. A valid code is
// looked at first and always goes through, as the user's own page shares
// 127.0.0.1 with everybody.
class RefusalCounter {
public:
    static constexpr int kMostRefusals = 20;
    static constexpr auto kWindow = std::chrono::seconds(10);
    static constexpr size_t kMostPeers = 1024;

    // Counts a refusal of peer; false when the peer is past its bound.
    bool count(const std::string& peer) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        if (peers_.size() >= kMostPeers)
            for (auto it = peers_.begin(); it != peers_.end();)
                it = now - it->second.start >= kWindow ? peers_.erase(it) : std::next(it);
        if (peers_.size() >= kMostPeers) return false;  // a flood from many addresses: all of it past the bound
        Window& w = peers_[peer];
        if (now - w.start >= kWindow) w = {now, 0};
        return ++w.refusals <= kMostRefusals;
    }

private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        int refusals = 0;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Window> peers_;
};

// POST /session with the one-time code in its header: the answer is the
// session secret, which the page keeps in its own origin's storage. The code
// is checked first, in constant time and without spending it; only a valid
// code has the peer's user looked up, and only then is it spent.
class SessionExchangeHandler final : public Poco::Net::HTTPRequestHandler {
public:
    explicit SessionExchangeHandler(RefusalCounter& refusals) : refusals_(refusals) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        response.set("Cache-Control", "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        const char* refusal = nullptr;
        auto status = Poco::Net::HTTPResponse::HTTP_FORBIDDEN;
        std::optional<std::string> secret;
        const std::string code = request.get(std::string(kOneTimeCodeHeader), "");
        if (request.getMethod() != Poco::Net::HTTPRequest::HTTP_POST) {
            refusal = "not a POST";
            status = Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED;
        } else if (!isOwnOrigin(request)) {
            refusal = "foreign Origin";
        } else if (!WebEditServer::isOpenOneTimeCode(code)) {
            refusal = "no valid code";
        } else if (!clientIsThisUser(request)) {
            refusal = "another user";
        } else if (!(secret = WebEditServer::redeemOneTimeCode(code))) {
            refusal = "no valid code";  // spent by another request meanwhile
        }
        if (refusal) {
            if (refusals_.count(request.clientAddress().host().toString())) {
                MLogger::getInstance().logLine(std::string("Session exchange refused: ") + refusal);
            } else {
                status = Poco::Net::HTTPResponse::HTTP_TOO_MANY_REQUESTS;
            }
            response.setStatusAndReason(status);
            response.setContentLength(0);
            response.send();
            return;
        }
        response.setContentType("text/plain; charset=utf-8");
        response.sendBuffer(secret->data(), secret->size());
    }

private:
    RefusalCounter& refusals_;
};

class RequestHandlerFactory final : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override {
        // Exactly "/ws", or "/ws" with the session secret as its only query;
        // any other query makes it a file request.
        const std::string& uri = request.getURI();
        const bool webSocket = uri == "/ws" || uri.rfind("/ws?t=", 0) == 0;
        // Every request names this server as its Host, so a page of another
        // site that a rebound DNS name points here reads nothing.
        const char* refusal = nullptr;
        auto status = Poco::Net::HTTPResponse::HTTP_FORBIDDEN;
        if (!request.has("Host")) {
            refusal = "no Host";
            status = Poco::Net::HTTPResponse::HTTP_BAD_REQUEST;
        } else if (!isLoopbackAuthority(request.getHost(), request.serverAddress().port(), g_servesIpv6)) {
            refusal = "foreign Host";
        }
        if (!refusal && uri == kSessionExchangePath) return new SessionExchangeHandler(refusals_);
        const std::string expected = WebEditServer::accessToken();
        const bool authorised =
            expected.empty() ||
            sameSecret(accessTokenOfRequest(uri, request.get(std::string(kAccessTokenHeader), "")), expected);
        if (!refusal && webSocket && !authorised) refusal = "no session secret";
        if (refusal) {
            MLogger::getInstance().logLine(std::string(webSocket ? "WebSocket handshake" : "Request") +
                                           " refused: " + refusal);
            return new RefusalHandler(status);
        }
        if (webSocket) return new WebSocketRequestHandler();
        // The page's own files are served to anyone who may reach the port;
        // what the program makes (names, pictures) only with the secret.
        return new FileRequestHandler(authorised);
    }

    // The server's refused code exchanges. Each server counts its own: a
    // server started after another in the same process starts with none.
    RefusalCounter& refusals() { return refusals_; }

    // Ends the connections being served, WebSockets included.
    void stopConnections() { serverStopped(this, true); }

private:
    RefusalCounter refusals_;
};

std::string currentDirectory() {
    std::error_code ec;
    std::string dir = std::filesystem::current_path(ec).string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

WebEditServerConfig& WebEditServerConfig::getInstance() {
    static WebEditServerConfig instance(g_configFilePath, currentDirectory());
    return instance;
}

WebEditServerConfig::WebEditServerConfig(const std::optional<std::string>& configFilePath, std::string baseDir)
    : values_{{"BaseDir", std::move(baseDir)},
              {"ServerRoot", "."},
              {"ServerPort", "49152"},
              {"TimeoutSecondSend", "0"},
              {"TimeoutSecondReceive", "3600"}} {
    readFile(configFilePath);
}

std::string& WebEditServerConfig::get(const std::string& key) { return values_[key]; }

void WebEditServerConfig::readFile(const std::optional<std::string>& path) {
    const std::string file = path ? *path : get("BaseDir") + "/webeditor.conf";
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::string line, key, value;
    // Lines end at LF only: a CR stays in the line (and in a value that ends it).
    while (std::getline(in, line, '\n'))
        if (parseConfigLine(line, key, value)) values_[key] = value;
}

std::string WebEditServerConfig::documentRoot() { return get("BaseDir") + "/" + get("ServerRoot"); }

void WebEditServerConfig::applyExecutableFolder(const std::string& executableFolder, bool configFileFound) {
    get("BaseDir") = executableFolder;
    if (!configFileFound) get("ServerRoot") = "html";
}

std::string getDocumentRoot() { return WebEditServerConfig::getInstance().documentRoot(); }

std::unique_ptr<WebEditServer> WebEditServer::createForExecutableFolder(const std::string& executableFolder) {
    const std::string file = executableFolder + "/webeditor.conf";
    std::error_code ec;
    const bool found = std::filesystem::exists(file, ec);
    auto server = std::make_unique<WebEditServer>(found ? std::optional<std::string>(file) : std::nullopt);
    WebEditServerConfig::getInstance().applyExecutableFolder(executableFolder, found);
    return server;
}

PortScanner& PortScanner::getInstance() {
    static PortScanner instance;
    return instance;
}

namespace {

// Whether this network namespace has an IPv6 loopback at all, asked once: a
// bind to [::1] on one fixed port. Only "no such address" or "no IPv6" says
// there is none; a port held by anybody (or any other failure) says nothing
// about the address. Port 0 is never asked for: with the system's whole
// range of ports held on [::1] such a bind searches it all before failing.
bool probeIpv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno != EAFNOSUPPORT;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(PortScanner::kFirstPort);
    const bool absent = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                        (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT);
    ::close(fd);
    return !absent;
}

// The loopback addresses the server holds its port on.
std::vector<Poco::Net::SocketAddress> loopbacks(uint16_t port) {
    std::vector<Poco::Net::SocketAddress> addresses{Poco::Net::SocketAddress("127.0.0.1", port)};
    if (WebEditServer::hasIpv6Loopback()) addresses.emplace_back("::1", port);
    return addresses;
}

std::mutex g_scanStopMutex;
std::function<bool()> g_scanStopped;  // guarded by g_scanStopMutex

// A listener on one loopback address, close-on-exec, without SO_REUSEPORT:
// no other process may share the port.
Poco::Net::ServerSocket listenOn(const Poco::Net::SocketAddress& address) {
    Poco::Net::ServerSocket listener;
    if (address.family() == Poco::Net::AddressFamily::IPv6) listener.bind6(address, true, false, true);
    else listener.bind(address, true, false);
    setCloseOnExec(listener);
    listener.listen(WebEditServer::kListenBacklog);
    return listener;
}

}  // namespace

void PortScanner::stopScansWhen(std::function<bool()> stopped) {
    std::lock_guard lock(g_scanStopMutex);
    g_scanStopped = std::move(stopped);
}

PortScanner::PortScanner(uint16_t firstPort, std::chrono::steady_clock::time_point until) {
    auto& log = MLogger::getInstance();
    const auto start = std::chrono::steady_clock::now();
    if (until == std::chrono::steady_clock::time_point()) until = start + kScanTime;
    std::function<bool()> stopped;
    {
        std::lock_guard lock(g_scanStopMutex);
        stopped = g_scanStopped;
    }
    // Another user may hold any number of ports, so a port is passed over on
    // its bind alone, which never waits: a connect to a listener whose accept
    // queue is full would wait seconds for an answer that never comes. The
    // lines for the ports passed over are capped, and the rest counted.
    size_t passedOver = 0;
    const auto passOver = [&](uint32_t p, const std::string& why) {
        if (++passedOver <= kLoggedPorts) log.logLine("Port " + std::to_string(p) + " is in use" + why);
    };
    // The connect test then asks whether somebody answers anyway (a listener
    // of this user's that shares the port through SO_REUSEPORT lets the bind
    // pass). On the loopback nobody refuses at once, so each connect gets a
    // short deadline and all of them together a short total; once that is
    // spent the bind alone decides.
    const auto connectsEnd = start + kConnectTestBudget;
    uint32_t p = firstPort;
    for (; p != 0 && p <= 65535; ++p) {
        if (stopped && stopped()) {
            outcome_ = Outcome::stopped;
            break;
        }
        if (std::chrono::steady_clock::now() >= until) {
            outcome_ = Outcome::outOfTime;
            break;
        }
        const auto addresses = loopbacks(static_cast<uint16_t>(p));
        // The port must be free on every loopback, as "localhost" may be either.
        try {
            std::vector<Poco::Net::ServerSocket> held;
            for (const auto& address : addresses) held.push_back(listenOn(address));
            for (auto& listener : held) listener.close();
        } catch (const Poco::Exception& e) {
            passOver(p, ": " + e.displayText());
            continue;
        }
        bool answered = false;
        for (const auto& address : addresses) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(connectsEnd - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            try {
                Poco::Net::StreamSocket probe;
                probe.connect(address, Poco::Timespan(std::min<Poco::Timespan::TimeDiff>(
                                           left.count(), std::chrono::microseconds(kConnectTimeout).count())));
                probe.close();
                answered = true;
            } catch (const Poco::TimeoutException&) {
                answered = true;  // somebody holds the port but does not answer
            } catch (const Poco::Exception&) {
                // Nobody answers: the port is free.
            }
            if (answered) break;
        }
        if (answered) {
            passOver(p, "");
            continue;
        }
        port_ = static_cast<uint16_t>(p);
        outcome_ = Outcome::found;
        break;
    }
    if (passedOver > kLoggedPorts)
        log.logLine("... and " + std::to_string(passedOver - kLoggedPorts) + " more ports in use");
    if (outcome_ == Outcome::outOfTime)
        log.logLine("Port scan ended at port " + std::to_string(p) + ": out of time");
    else if (outcome_ == Outcome::stopped)
        log.logLine("Port scan ended at port " + std::to_string(p) + ": the program is stopping");
}

const std::optional<std::string>& WebEditServer::configFilePath() { return g_configFilePath; }

void WebEditServer::setAccessToken(std::string token) {
    std::lock_guard lock(g_tokenMutex);
    g_accessToken = std::move(token);
}

std::string WebEditServer::accessToken() {
    std::lock_guard lock(g_tokenMutex);
    return g_accessToken;
}

std::string WebEditServer::issueOneTimeCode() {
    std::string code = makeAccessToken();
    std::lock_guard lock(g_tokenMutex);
    g_codes.push_back({code, std::chrono::steady_clock::now() + kCodeLifetime});
    while (g_codes.size() > WebEditServer::kMostOpenCodes) g_codes.pop_front();
    return code;
}

bool WebEditServer::isOpenOneTimeCode(const std::string& code) {
    std::lock_guard lock(g_tokenMutex);
    const auto now = std::chrono::steady_clock::now();
    // Every open code is compared whole, whichever matches.
    bool open = false;
    for (const OneTimeCode& c : g_codes) open |= sameSecret(c.code, code) && c.expiry > now;
    return open && !code.empty() && !g_accessToken.empty();
}

uint64_t WebEditServer::peerUserLookups() { return g_peerUserLookups; }

std::optional<std::string> WebEditServer::redeemOneTimeCode(const std::string& code) {
    std::lock_guard lock(g_tokenMutex);
    const auto now = std::chrono::steady_clock::now();
    g_codes.remove_if([now](const OneTimeCode& c) { return c.expiry <= now; });
    if (code.empty() || g_accessToken.empty()) return std::nullopt;
    for (auto it = g_codes.begin(); it != g_codes.end(); ++it)
        if (sameSecret(it->code, code)) {
            g_codes.erase(it);
            return g_accessToken;
        }
    return std::nullopt;
}

std::string WebEditServer::makeAccessToken() {
    std::random_device source;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        const uint32_t bits = source();
        for (int shift = 0; shift < 32; shift += 4) token += kDigits[(bits >> shift) & 0xF];
    }
    return token;
}

WebEditServer::WebEditServer(std::optional<std::string> configFilePath) {
    // Client writes that fail are reported in the server's own log.
    ParameterJobManager::setLogSink([](const std::string& line) { MLogger::getInstance().logLine(line); });
    PortScanner::getInstance();
    g_configFilePath = std::move(configFilePath);
}

// Accepts connections and holds each one, without a thread, until its whole
// request head has arrived; only then does a server thread read it. A head
// that is late or too long ends its connection. Another user's connection
// comes back once it has been answered and stays, under the same bound,
// until its client closes it (see resetQuietly).
class WebEditServer::Gate {
public:
    Gate(std::vector<Poco::Net::ServerSocket> listeners, Poco::ThreadPool& threads,
         Poco::Net::HTTPServerParams::Ptr params)
        : listeners_(std::move(listeners)), factory_(new RequestHandlerFactory) {
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) throw Poco::IOException("eventfd");
        for (auto& listener : listeners_) {
            listener.setBlocking(false);
            listenerAddresses_.push_back(listener.address());
        }
        dispatcher_ = new Poco::Net::TCPServerDispatcher(new ConnectionFactory(*this, params, factory_), threads, params);
        thread_ = std::thread([this] { run(); });
    }

    // Stops accepting, then ends the connections being served; the server's
    // threads can be joined afterwards.
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
        WebSocketRequestHandler::closeAllConnections();
        factory_->stopConnections();
        dispatcher_->stop();
    }

    // After the server's threads have been joined.
    ~Gate() {
        stop();
        dispatcher_->release();
        for (auto& f : finished_) resetQuietly(f.socket);
        ::close(wakeFd_);
    }

private:
    struct Waiting {
        Poco::Net::StreamSocket socket;
        std::string peer;   // the client's address
        std::string group;  // whose connections share a bound: its user's, else its address's
        bool own;           // a connection of this process's user
        std::chrono::steady_clock::time_point deadline;
        bool answered = false;  // the server is done with it; its client has yet to close it
        bool refusalDue = false;  // a refused exchange whose answer goes out at the deadline
    };

    // Serves a connection on a server thread. Another user's connection is
    // held open by a second descriptor meanwhile, so that the server's close
    // of it ends only the server's part, and is handed back to the gate.
    class Connection final : public Poco::Net::TCPServerConnection {
    public:
        Connection(Gate& gate, const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                   Poco::SharedPtr<RequestHandlerFactory> factory)
            : TCPServerConnection(socket), gate_(gate), params_(std::move(params)), factory_(std::move(factory)) {}

        void run() override {
            const int fd = socket().impl()->sockfd();
            std::optional<Waiting> other = gate_.takeDispatched(fd);
            const int kept = other ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
            {
                Poco::Net::HTTPServerConnection served(socket(), params_, factory_);
                served.run();
            }
            socket().close();
            if (kept >= 0) {
                other->socket = Poco::Net::StreamSocket(new Poco::Net::StreamSocketImpl(kept));
                gate_.answered(std::move(*other));
            }
            // The gate lets go of its reference to the socket under this lock.
            // Debian's Poco is not instrumented, so its own release of the
            // socket after this returns orders nothing for ThreadSanitizer;
            // the lock orders this thread's use of the socket before the
            // gate's release, which may be the last.
            std::lock_guard lock(gate_.handOverMutex_);
        }

    private:
        Gate& gate_;
        Poco::Net::HTTPServerParams::Ptr params_;
        Poco::SharedPtr<RequestHandlerFactory> factory_;
    };

    class ConnectionFactory final : public Poco::Net::TCPServerConnectionFactory {
    public:
        ConnectionFactory(Gate& gate, Poco::Net::HTTPServerParams::Ptr params,
                          Poco::SharedPtr<RequestHandlerFactory> factory)
            : gate_(gate), params_(std::move(params)), factory_(std::move(factory)) {}
        Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
            return new Connection(gate_, socket, params_, factory_);
        }

    private:
        Gate& gate_;
        Poco::Net::HTTPServerParams::Ptr params_;
        Poco::SharedPtr<RequestHandlerFactory> factory_;
    };

    // Another user's connection as it was handed to a server thread; nullopt
    // for this user's own. Every dispatch sets or clears the entry for its
    // descriptor, so an entry left by a connection the dispatcher dropped
    // never passes to a later connection of the same number.
    std::optional<Waiting> takeDispatched(int fd) {
        std::lock_guard lock(handOverMutex_);
        const auto found = dispatched_.find(fd);
        if (found == dispatched_.end()) return std::nullopt;
        std::optional<Waiting> other = std::move(found->second);
        dispatched_.erase(found);
        return other;
    }

    // From a server thread: another user's connection that has been answered.
    void answered(Waiting connection) {
        {
            std::lock_guard lock(handOverMutex_);
            finished_.push_back(std::move(connection));
        }
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }

    // Holds an answered connection of another user until its client closes
    // it: the server's end is shut for writing, which tells the client that
    // the answer is whole.
    void holdAnswered(Waiting connection, std::list<Waiting>& waiting, std::chrono::steady_clock::time_point now) {
        const int fd = connection.socket.impl()->sockfd();
        ::shutdown(fd, SHUT_WR);
        setLowWater(fd, 1);
        connection.answered = true;
        connection.refusalDue = false;
        connection.deadline = now + std::chrono::seconds(kClientCloseSeconds);
        admit(std::move(connection), waiting);
    }

    void run() {
        std::list<Waiting> waiting;  // in arrival order
        std::vector<pollfd> fds;
        std::vector<char> head(kMaxHeadBytes);
        std::vector<Waiting> answeredHere;  // held once the pass over the waiting ones is done
        while (!stopping_) {
            fds.clear();
            fds.push_back({wakeFd_, POLLIN, 0});
            for (const auto& listener : listeners_) fds.push_back({listener.impl()->sockfd(), POLLIN, 0});
            auto now = std::chrono::steady_clock::now();
            int timeout = -1;
            for (const auto& w : waiting) {
                // A refusal that waits for its time has read its request: only the client's close counts.
                fds.push_back({w.socket.impl()->sockfd(), static_cast<short>(w.refusalDue ? POLLRDHUP : POLLIN | POLLRDHUP), 0});
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count();
                const int ms = static_cast<int>(std::max<long long>(0, left)) + 1;
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
            if (stopping_) break;
            now = std::chrono::steady_clock::now();
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
            }
            size_t index = 1 + listeners_.size();
            for (auto it = waiting.begin(); it != waiting.end(); ++index) {
                const short events = fds[index].revents;
                bool done = false, handedOver = false, answered = false;
                if (events & (POLLERR | POLLHUP | POLLNVAL)) {
                    done = true;
                } else if (it->refusalDue) {
                    // Its client gave up (its close is answered by a reset), or its time has come.
                    done = (events & POLLRDHUP) != 0;
                    if (!done && now >= it->deadline) {
                        sendRefusal(it->socket.impl()->sockfd(), false);
                        answered = done = true;
                    }
                } else if (it->answered) {
                    // Whatever its client still sends is dropped; its close
                    // ends the connection in order.
                    if (events & (POLLIN | POLLRDHUP)) {
                        const ssize_t n = ::recv(it->socket.impl()->sockfd(), head.data(), head.size(), MSG_DONTWAIT);
                        answered = done = n == 0 || (events & POLLRDHUP) ||
                                          (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                    }
                } else if (events & POLLIN) {
                    done = true;
                    const int fd = it->socket.impl()->sockfd();
                    const ssize_t n = ::recv(fd, head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
                    if (n > 0) {
                        const std::string_view seen(head.data(), static_cast<size_t>(n));
                        if (const size_t end = seen.find("\r\n\r\n"); end != std::string_view::npos) {
                            setLowWater(fd, 1);
                            // The parser trims what it reads; the Host must be exact as sent.
                            if (hasExactHostLine(seen.substr(0, end + 2))) {
                                const Refusal refusal = refusedExchange(seen.substr(0, end + 2), *it);
                                if (refusal == Refusal::none) {
                                    dispatch(*it);
                                    handedOver = true;
                                } else {
                                    (void)::recv(fd, head.data(), end + 4, MSG_DONTWAIT);
                                    answered = refusal == Refusal::answered;
                                    if (refusal == Refusal::later) {
                                        done = false;
                                        it->refusalDue = true;
                                        it->deadline = now + kLateRefusal;
                                    }
                                }
                            } else {
                                MLogger::getInstance().logLine("Request refused: Host not exact");
                                static constexpr std::string_view kBadRequest =
                                    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                                (void)::send(fd, kBadRequest.data(), kBadRequest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                                answered = true;
                                // Read, so that the close ends the connection in order
                                // rather than resetting it before the answer is read.
                                (void)::recv(fd, head.data(), end + 4, MSG_DONTWAIT);
                            }
                        } else if (static_cast<size_t>(n) < head.size() && !(events & POLLRDHUP)) {
                            // Wake again only when more of the head has arrived.
                            setLowWater(fd, static_cast<int>(n) + 1);
                            done = false;
                        }
                    }
                }
                if (!done && now >= it->deadline) {
                    if (!it->answered)
                        MLogger::getInstance().logLine("Request head from " + it->peer +
                                                       " too slow; connection closed");
                    done = true;
                }
                if (done && !handedOver && answered && !it->own && !it->answered) {
                    // Answered here: held like one answered by a server thread.
                    answeredHere.push_back(std::move(*it));
                    it = waiting.erase(it);
                    continue;
                }
                if (handedOver) {
                    std::lock_guard lock(handOverMutex_);  // see Connection::run
                    it = waiting.erase(it);
                    continue;
                }
                if (done) answered ? closeQuietly(it->socket) : resetQuietly(it->socket);
                it = done ? waiting.erase(it) : std::next(it);
            }
            {
                std::lock_guard lock(handOverMutex_);
                for (auto& connection : finished_) answeredHere.push_back(std::move(connection));
                finished_.clear();
            }
            for (auto& connection : answeredHere) holdAnswered(std::move(connection), waiting, now);
            answeredHere.clear();
            // Every connection the system has queued, so that a flood of
            // them never fills the queue that the owner's page waits in.
            for (size_t i = 0; i < listeners_.size(); ++i)
                if (fds[1 + i].revents & POLLIN)
                    for (int n = 0; n < kMostAcceptsAtOnce && accept(i, waiting, now); ++n) {
                    }
        }
        for (auto& w : waiting) resetQuietly(w.socket);
        for (auto& listener : listeners_) closeQuietly(listener);
    }

    // Accepts one queued connection; false when none is queued.
    bool accept(size_t listener, std::list<Waiting>& waiting, std::chrono::steady_clock::time_point now) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int fd;
        do {
            length = sizeof address;
            fd = ::accept4(listeners_[listener].impl()->sockfd(), reinterpret_cast<sockaddr*>(&address), &length,
                           SOCK_CLOEXEC);
        } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));  // gone before it was accepted
        if (fd < 0) return false;  // none left
        Poco::Net::StreamSocket socket(new Poco::Net::StreamSocketImpl(fd));
        std::optional<uint32_t> uid;
        std::string peer;
        try {
            const Poco::Net::SocketAddress client(reinterpret_cast<const sockaddr*>(&address), length);
            peer = client.host().toString();
            // Connections are bounded by their user: another user's flood of
            // silent connections (from any address of 127/8) makes only its own
            // connections give way, never one of this user's (the owner's page).
            uid = peerUsers_.of(client, listenerAddresses_[listener]);
        } catch (const Poco::Exception&) {
            resetQuietly(socket);  // not a loopback client the server can name
            return true;
        }
        const bool own = uid && *uid == static_cast<uint32_t>(::geteuid());
        std::string group = uid ? "user " + std::to_string(*uid) : peer;
        admit({socket, peer, std::move(group), own, now + std::chrono::seconds(kRequestHeadSeconds)}, waiting);
        return true;
    }

    // Adds a connection to those held, within the bounds of its group and
    // of all other users together.
    static void admit(Waiting connection, std::list<Waiting>& waiting) {
        const std::string& group = connection.group;
        const bool own = connection.own;
        const size_t most = own ? kMaxWaiting : kMaxWaitingPerPeer;
        size_t fromGroup = 0, others = 0;
        auto silent = waiting.end(), oldest = waiting.end();
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            others += !it->own;
            if (it->group != group) continue;
            if (fromGroup++ == 0) oldest = it;
            if (silent == waiting.end() && sentNothing(it->socket)) silent = it;
        }
        // The total of other users' connections is bounded as well. The one
        // that gives way is the oldest that has sent nothing, so that silent
        // connections never end one whose head has arrived but not yet been
        // looked at.
        if (fromGroup < most && !own && others >= kMaxWaiting) {
            oldest = std::find_if(waiting.begin(), waiting.end(), [](const Waiting& w) { return !w.own; });
            silent = std::find_if(waiting.begin(), waiting.end(),
                                  [](const Waiting& w) { return !w.own && sentNothing(w.socket); });
            fromGroup = most;
        }
        if (fromGroup >= most) {
            const auto goes = silent != waiting.end() ? silent : oldest;
            resetQuietly(goes->socket);
            waiting.erase(goes);
        }
        waiting.push_back(std::move(connection));
    }

    static bool sentNothing(const Poco::Net::StreamSocket& socket) {
        int pending = 0;
        return ::ioctl(socket.impl()->sockfd(), FIONREAD, &pending) == 0 && pending == 0;
    }

    // A code exchange whose code is not open is answered here, without a
    // server thread, as the exchange's own handler would answer it: a flood
    // of wrong codes then never holds a thread that the owner's page needs.
    // Past its bound, another user's refusal is answered kLateRefusal later:
    // a client that waits for each answer (as any that wants to read one
    // must) then sends a few a second at most, whatever it tries, and a
    // flood of them no longer takes the machine's time from the owner's page.
    enum class Refusal { none, answered, later };
    Refusal refusedExchange(std::string_view head, const Waiting& connection) {
        const std::string_view requestLine = head.substr(0, head.find("\r\n"));
        const std::string expected = "POST " + std::string(kSessionExchangePath) + " ";
        if (requestLine.rfind(expected, 0) != 0) return Refusal::none;
        const auto code = headerOfHead(head, kOneTimeCodeHeader);
        if (WebEditServer::isOpenOneTimeCode(code ? std::string(*code) : std::string())) return Refusal::none;
        // Another user's are counted by user where the system tells it, so
        // that neither its many addresses of 127/8 widen its bound nor its
        // refusals bring this user's own to theirs.
        const bool logged = factory_->refusals().count(connection.own ? connection.peer : connection.group);
        if (logged) MLogger::getInstance().logLine("Session exchange refused: no valid code");
        if (!logged && !connection.own) return Refusal::later;
        sendRefusal(connection.socket.impl()->sockfd(), logged);
        return Refusal::answered;
    }

    // 403 for a refusal within its peer's bound, 429 past it.
    static void sendRefusal(int fd, bool withinBound) {
        const std::string answer = std::string("HTTP/1.1 ") +
                                   (withinBound ? "403 Forbidden" : "429 Too Many Requests") +
                                   "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                                   "Content-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    void dispatch(const Waiting& connection) {
        const int fd = connection.socket.impl()->sockfd();
        {
            std::lock_guard lock(handOverMutex_);
            if (connection.own) {
                dispatched_.erase(fd);
            } else {
                // Without the socket: a connection the dispatcher drops is closed.
                Waiting entry = connection;
                entry.socket = Poco::Net::StreamSocket();
                dispatched_.insert_or_assign(fd, std::move(entry));
            }
        }
        try {
            dispatcher_->enqueue(connection.socket);
        } catch (const Poco::Exception& e) {
            MLogger::getInstance().logException(e);
        }
    }

    static void setLowWater(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes); }

    // Ends a connection that gets no answer with a reset rather than an
    // orderly close. An orderly close leaves the client's end open until the
    // client closes it, holding its local port: a flood of connections that
    // are closed here but held by their client would take every port the
    // system gives for connecting to this server, and the owner's page could
    // connect no more. A reset frees the client's port at once.
    static void resetQuietly(Poco::Net::Socket& socket) {
        const linger abort{1, 0};
        ::setsockopt(socket.impl()->sockfd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        closeQuietly(socket);
    }

    static void closeQuietly(Poco::Net::Socket& socket) {
        try {
            socket.close();
        } catch (const Poco::Exception&) {
        }
    }

    std::vector<Poco::Net::ServerSocket> listeners_;
    std::vector<Poco::Net::SocketAddress> listenerAddresses_;
    PeerUsers peerUsers_;
    std::mutex handOverMutex_;
    std::unordered_map<int, Waiting> dispatched_;  // by descriptor, until a server thread takes it
    std::vector<Waiting> finished_;                // answered by server threads, for the gate
    Poco::SharedPtr<RequestHandlerFactory> factory_;
    Poco::Net::TCPServerDispatcher* dispatcher_ = nullptr;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

WebEditServer::~WebEditServer() { stop(); }

void WebEditServer::start() { startOnPort(PortScanner::getInstance().getPort()); }

bool WebEditServer::startOnPort(uint16_t port) {
    auto& log = MLogger::getInstance();
    try {
        stop();
        auto params = Poco::makeAuto<Poco::Net::HTTPServerParams>();
        params->setMaxThreads(kMaxServerThreads);
        params->setMaxQueued(kMaxQueuedConnections);
        params->setTimeout(Poco::Timespan(kRequestTimeoutSeconds, 0));
        // One request per connection: every head passes the gate.
        params->setKeepAlive(false);
        // Loopback only, 127.0.0.1 and [::1] alike: "localhost" names either,
        // and another user's listener on the one we left free would be
        // taken for this program by the user's own browser.
        std::vector<Poco::Net::ServerSocket> listeners;
        for (int attempt = 1; listeners.empty(); ++attempt) {
            listeners.push_back(listenOn(Poco::Net::SocketAddress("127.0.0.1", port)));
            const auto addresses = loopbacks(listeners.front().address().port());
            try {
                for (size_t i = 1; i < addresses.size(); ++i) listeners.push_back(listenOn(addresses[i]));
            } catch (const Poco::Exception& e) {
                if (port != 0) {
                    for (auto& listener : listeners) listener.close();
                    throw;
                }
                // A port the system picked may be taken on [::1]: pick
                // again. Another program may hold every port the system
                // gives on [::1]; then 127.0.0.1 alone, which the caller says.
                if (attempt >= kSystemPortTries) {
                    log.logLine("Port " + std::to_string(listeners.front().address().port()) +
                                " is in use on [::1]: " + e.displayText() + "; serving on 127.0.0.1 alone");
                    break;
                }
                for (auto& listener : listeners) listener.close();
                listeners.clear();
            }
        }
        const uint16_t bound = listeners.front().address().port();
        g_servesIpv6 = listeners.size() > 1;
        threads_ = std::make_unique<Poco::ThreadPool>(2, kMaxServerThreads, 60);
        gate_ = std::make_unique<Gate>(std::move(listeners), *threads_, params);
        servingPort_ = bound;
        return true;
    } catch (const Poco::Exception& e) {
        log.logException(e);
    } catch (const std::exception& e) {
        log.logLine(e.what());
    } catch (...) {
        log.logLine("system exception");
    }
    stop();
    return false;
}

void WebEditServer::stop() {
    if (gate_) gate_->stop();
    if (threads_) threads_->joinAll();
    gate_.reset();
    threads_.reset();
    servingPort_ = 0;
}

bool WebEditServer::servesIpv6Loopback() { return g_servesIpv6; }

bool WebEditServer::hasIpv6Loopback() {
    static const bool exists = probeIpv6Loopback();
    return exists;
}

std::string WebEditServer::pageUrl() const { return "http://127.0.0.1:" + std::to_string(servingPort_) + "/"; }

}  // namespace Lumivex
