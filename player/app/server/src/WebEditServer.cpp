#include <player/app/server/WebEditServer.h>

#include <player/app/server/FileRequestHandler.h>
#include <player/app/server/MLogger.h>
#include <player/app/server/WebSocketRequestHandler.h>

#include <player/app/params/ParameterJobManager.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnectionFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/ThreadPool.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace Lumivex {

namespace {

std::optional<std::string> g_configFilePath;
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
constexpr size_t kMostOpenCodes = 8;

bool isOwnOrigin(const Poco::Net::HTTPServerRequest& request) {
    if (!request.has("Origin")) return true;  // not a browser page: the peer check decides
    const std::string& origin = request.get("Origin");
    const std::string_view scheme = "http://";
    return origin.compare(0, scheme.size(), scheme) == 0 &&
           isLoopbackAuthority(std::string_view(origin).substr(scheme.size()), request.serverAddress().port());
}

// True when the client end of the request's connection belongs to this
// process's user: another local user who read the code in a process list
// gets nothing for it.
bool clientIsThisUser(const Poco::Net::HTTPServerRequest& request) {
    std::ifstream in("/proc/net/tcp", std::ios::binary);
    const std::string table((std::istreambuf_iterator<char>(in)), {});
    const auto uid = loopbackClientUid(table, request.clientAddress().port(), request.serverAddress().port());
    return uid && *uid == static_cast<uint32_t>(::geteuid());
}

// POST /session with the one-time code in its header: the answer is the
// session secret, which the page keeps in its own origin's storage.
class SessionExchangeHandler final : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        response.set("Cache-Control", "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        const char* refusal = nullptr;
        auto status = Poco::Net::HTTPResponse::HTTP_FORBIDDEN;
        std::optional<std::string> secret;
        if (request.getMethod() != Poco::Net::HTTPRequest::HTTP_POST) {
            refusal = "not a POST";
            status = Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED;
        } else if (!isOwnOrigin(request)) {
            refusal = "foreign Origin";
        } else if (!clientIsThisUser(request)) {
            refusal = "another user";
        } else if (!(secret = WebEditServer::redeemOneTimeCode(request.get(std::string(kOneTimeCodeHeader), "")))) {
            refusal = "no valid code";
        }
        if (refusal) {
            MLogger::getInstance().logLine(std::string("Session exchange refused: ") + refusal);
            response.setStatusAndReason(status);
            response.setContentLength(0);
            response.send();
            return;
        }
        response.setContentType("text/plain; charset=utf-8");
        response.sendBuffer(secret->data(), secret->size());
    }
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
        } else if (!isLoopbackAuthority(request.getHost(), request.serverAddress().port())) {
            refusal = "foreign Host";
        }
        if (!refusal && uri == kSessionExchangePath) return new SessionExchangeHandler();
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
    // Ends the connections being served, WebSockets included.
    void stopConnections() { serverStopped(this, true); }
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

PortScanner::PortScanner(uint16_t firstPort) {
    auto& log = MLogger::getInstance();
    for (uint32_t p = firstPort; p <= 65535; ++p) {
        const Poco::Net::SocketAddress loopback("127.0.0.1", static_cast<uint16_t>(p));
        // Ask first whether somebody answers: a listener that shares the port
        // through SO_REUSEPORT would otherwise let the bind test pass.
        try {
            Poco::Net::StreamSocket probe;
            probe.connect(loopback, Poco::Timespan(1, 0));
            log.logLine("Port " + std::to_string(p) + " is in use");
            probe.close();
            continue;
        } catch (const Poco::Exception&) {
            // Nobody answers: try to listen there.
        }
        try {
            Poco::Net::ServerSocket listener;
            listener.bind(loopback, true, false);
            listener.listen(64);
            listener.close();
        } catch (const Poco::Exception& e) {
            log.logException(e);
            continue;
        }
        port_ = static_cast<uint16_t>(p);
        return;
    }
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
    while (g_codes.size() > kMostOpenCodes) g_codes.pop_front();
    return code;
}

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
// that is late or too long ends its connection.
class WebEditServer::Gate {
public:
    Gate(Poco::Net::ServerSocket listener, Poco::ThreadPool& threads, Poco::Net::HTTPServerParams::Ptr params)
        : listener_(std::move(listener)), factory_(new RequestHandlerFactory) {
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) throw Poco::IOException("eventfd");
        listener_.setBlocking(false);
        dispatcher_ = new Poco::Net::TCPServerDispatcher(
            new Poco::Net::HTTPServerConnectionFactory(params, factory_), threads, params);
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
        ::close(wakeFd_);
    }

private:
    struct Waiting {
        Poco::Net::StreamSocket socket;
        std::string peer;
        std::chrono::steady_clock::time_point deadline;
    };

    void run() {
        std::list<Waiting> waiting;  // in arrival order
        std::vector<pollfd> fds;
        std::vector<char> head(kMaxHeadBytes);
        while (!stopping_) {
            fds.clear();
            fds.push_back({wakeFd_, POLLIN, 0});
            fds.push_back({listener_.impl()->sockfd(), POLLIN, 0});
            auto now = std::chrono::steady_clock::now();
            int timeout = -1;
            for (const auto& w : waiting) {
                fds.push_back({w.socket.impl()->sockfd(), POLLIN | POLLRDHUP, 0});
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count();
                const int ms = static_cast<int>(std::max<long long>(0, left)) + 1;
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
            if (stopping_) break;
            now = std::chrono::steady_clock::now();
            size_t index = 2;
            for (auto it = waiting.begin(); it != waiting.end(); ++index) {
                const short events = fds[index].revents;
                bool done = false, handedOver = false;
                if (events & (POLLERR | POLLHUP | POLLNVAL)) {
                    done = true;
                } else if (events & POLLIN) {
                    done = true;
                    const int fd = it->socket.impl()->sockfd();
                    const ssize_t n = ::recv(fd, head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
                    if (n > 0) {
                        const std::string_view seen(head.data(), static_cast<size_t>(n));
                        if (seen.find("\r\n\r\n") != std::string_view::npos) {
                            setLowWater(fd, 1);
                            dispatch(it->socket);
                            handedOver = true;
                        } else if (static_cast<size_t>(n) < head.size() && !(events & POLLRDHUP)) {
                            // Wake again only when more of the head has arrived.
                            setLowWater(fd, static_cast<int>(n) + 1);
                            done = false;
                        }
                    }
                }
                if (!done && now >= it->deadline) {
                    MLogger::getInstance().logLine("Request head from " + it->peer + " too slow; connection closed");
                    done = true;
                }
                if (done && !handedOver) closeQuietly(it->socket);
                it = done ? waiting.erase(it) : std::next(it);
            }
            if (fds[1].revents & POLLIN) accept(waiting, now);
        }
        for (auto& w : waiting) closeQuietly(w.socket);
        closeQuietly(listener_);
    }

    void accept(std::list<Waiting>& waiting, std::chrono::steady_clock::time_point now) {
        Poco::Net::SocketAddress client;
        Poco::Net::StreamSocket socket;
        try {
            socket = listener_.acceptConnection(client);
        } catch (const Poco::Exception&) {
            return;  // gone before it was accepted
        }
        const std::string peer = client.host().toString();
        size_t fromPeer = 0;
        auto oldest = waiting.end();
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (it->peer != peer) continue;
            if (fromPeer++ == 0) oldest = it;
        }
        // Every address in 127/8 is a peer of its own: bound the total as well.
        if (fromPeer >= kMaxWaitingPerPeer || waiting.size() >= kMaxWaiting) {
            if (fromPeer < kMaxWaitingPerPeer) oldest = waiting.begin();
            closeQuietly(oldest->socket);
            waiting.erase(oldest);
        }
        waiting.push_back({socket, peer, now + std::chrono::seconds(kRequestHeadSeconds)});
    }

    void dispatch(const Poco::Net::StreamSocket& socket) {
        try {
            dispatcher_->enqueue(socket);
        } catch (const Poco::Exception& e) {
            MLogger::getInstance().logException(e);
        }
    }

    static void setLowWater(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes); }

    static void closeQuietly(Poco::Net::Socket& socket) {
        try {
            socket.close();
        } catch (const Poco::Exception&) {
        }
    }

    Poco::Net::ServerSocket listener_;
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
        Poco::Net::ServerSocket socket;
        // Loopback only, and no SO_REUSEPORT: no other process may share the port.
        socket.bind(Poco::Net::SocketAddress("127.0.0.1", port), true, false);
        socket.listen(64);
        const uint16_t bound = socket.address().port();
        threads_ = std::make_unique<Poco::ThreadPool>(2, kMaxServerThreads, 60);
        gate_ = std::make_unique<Gate>(socket, *threads_, params);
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

std::string WebEditServer::pageUrl() const { return "http://127.0.0.1:" + std::to_string(servingPort_) + "/"; }

}  // namespace Lumivex
