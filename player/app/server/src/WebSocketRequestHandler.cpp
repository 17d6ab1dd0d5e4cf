#include <server/WebSocketRequestHandler.h>

#include <server/MLogger.h>

#include <params/LXParameterManager.h>
#include <params/ParameterJobManager.h>

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include <set>

namespace Lumivex {

using Poco::Net::WebSocket;

namespace {

std::mutex g_connectionsMutex;
std::set<WebSocketRequestHandler*> g_connections;  // open connections (handshake completed)
std::function<void()> g_quitHook;
std::atomic<bool> g_serving{true};
constexpr int kFinal = static_cast<int>(WebSocket::FRAME_FLAG_FIN);

std::string joinFields(const std::vector<std::string>& fields) {
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) joined += kFieldSeparator;
        joined += fields[i];
    }
    return joined;
}

bool isLoopbackAuthority(std::string_view authority, uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    return authority == "127.0.0.1" + suffix || authority == "localhost" + suffix;
}

}  // namespace

// ---- binding of one parameter to one connection ----

WebSocketRequestHandler::WSParameterListenerAndParameter::WSParameterListenerAndParameter(
    std::string name, WebSocketRequestHandler& connection, ParameterBase& parameter)
    : name_(std::move(name)), connection_(connection), parameter_(parameter) {
    parameter_.addListener(this);
}

WebSocketRequestHandler::WSParameterListenerAndParameter::~WSParameterListenerAndParameter() {
    // After the registry's teardown the parameter is gone.
    if (LXParameterManager::getInstanceIfExists()) parameter_.removeListener(this);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::valueChanged(ParameterBase& p) {
    connection_.sendValue(name_, p);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::minimumChanged(ParameterBase& p) {
    connection_.sendMinimum(name_, p);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::maximumChanged(ParameterBase& p) {
    connection_.sendMaximum(name_, p);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::listChanged(ParameterBase& p) {
    if (p.getKind() != ParameterKind::List) return;
    connection_.sendType(name_, p);
    connection_.sendMinimum(name_, p);
    connection_.sendMaximum(name_, p);
    connection_.sendValue(name_, p);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::triggered(ParameterBase& p) {
    if (p.getKind() == ParameterKind::Event) connection_.sendValue(name_, p);
}

// ---- process-wide state ----

void WebSocketRequestHandler::setQuitHook(std::function<void()> hook) {
    std::lock_guard lock(g_connectionsMutex);
    g_quitHook = std::move(hook);
}

void WebSocketRequestHandler::setWebSocketServing(bool serving) noexcept { g_serving = serving; }
bool WebSocketRequestHandler::isWebSocketServing() noexcept { return g_serving; }

size_t WebSocketRequestHandler::openConnectionCount() {
    std::lock_guard lock(g_connectionsMutex);
    return g_connections.size();
}

bool WebSocketRequestHandler::isParameterRegisteredByAnyClient(std::string_view name) {
    const std::string key(name);
    std::lock_guard lock(g_connectionsMutex);
    for (const WebSocketRequestHandler* c : g_connections) {
        std::lock_guard bindingsLock(c->bindingsMutex_);
        if (c->bindings_.count(key)) return true;
    }
    return false;
}

bool WebSocketRequestHandler::areSortParametersRegistered() {
    static constexpr std::string_view kSortNames[] = {
        "SongListControl/SortByPlayOrder", "SongListControl/SortByTitle", "SongListControl/SortByArtist",
        "SongListControl/SortByAlbum",     "SongListControl/SortByTime",  "SongListControl/SortByGenre",
        "SongListControl/SortByFormat"};
    for (auto name : kSortNames)
        if (!isParameterRegisteredByAnyClient(name)) return false;
    return true;
}

// ---- one connection ----

WebSocketRequestHandler::WebSocketRequestHandler() = default;

WebSocketRequestHandler::~WebSocketRequestHandler() { closeConnection(); }

bool WebSocketRequestHandler::checkHandshakeOrigin(Poco::Net::HTTPServerRequest& request,
                                                   Poco::Net::HTTPServerResponse& response) {
    const uint16_t port = request.serverAddress().port();
    std::string refusal;
    if (!isLoopbackAuthority(request.getHost(), port)) {
        refusal = "Host";
    } else if (request.has("Origin")) {
        const std::string& origin = request.get("Origin");
        const std::string_view scheme = "http://";
        if (origin.compare(0, scheme.size(), scheme) != 0 ||
            !isLoopbackAuthority(std::string_view(origin).substr(scheme.size()), port))
            refusal = "Origin";
    }
    if (refusal.empty()) return true;
    MLogger::getInstance().logLine("WebSocket handshake refused: foreign " + refusal);
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
    response.setContentLength(0);
    response.send();
    return false;
}

void WebSocketRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response) {
    auto& log = MLogger::getInstance();
    if (!checkHandshakeOrigin(request, response)) return;
    if (openConnectionCount() >= kMaxConnections) {
        log.logLine("WebSocket connection refused: too many connections");
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
        response.setContentLength(0);
        response.send();
        return;
    }
    try {
        auto socket = std::make_unique<WebSocket>(request, response);
        socket->setMaxPayloadSize(static_cast<int>(kMaxMessageBytes));
        socket->setReceiveTimeout(Poco::Timespan(0));
        // A client that stops reading must not hold up the threads that push to it.
        socket->setSendTimeout(Poco::Timespan(kSendTimeoutSeconds, 0));
        {
            std::lock_guard lock(sendMutex_);
            socket_ = std::move(socket);
        }
    } catch (const Poco::Net::WebSocketException& e) {
        log.logException(e);
        switch (e.code()) {
            case WebSocket::WS_ERR_HANDSHAKE_UNSUPPORTED_VERSION:
                response.set("Sec-WebSocket-Version", WebSocket::WEBSOCKET_VERSION);
                [[fallthrough]];
            case WebSocket::WS_ERR_NO_HANDSHAKE:
            case WebSocket::WS_ERR_HANDSHAKE_NO_VERSION:
            case WebSocket::WS_ERR_HANDSHAKE_NO_KEY:
                response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
                response.setContentLength(0);
                response.send();
                break;
            default: break;
        }
        return;
    } catch (const Poco::Exception& e) {
        log.logException(e);
        return;
    }
    {
        std::lock_guard lock(g_connectionsMutex);
        g_connections.insert(this);
        counted_ = true;
    }
    log.logLine("WebSocket connection established.");
    serve();
    closeConnection();
}

void WebSocketRequestHandler::serve() {
    auto& log = MLogger::getInstance();
    Poco::Buffer<char> buffer(0);
    try {
        for (;;) {
            buffer.resize(0);
            bool closeReceived = false;
            for (;;) {
                const size_t before = buffer.size();
                int flags = 0;
                const int n = socket_->receiveFrame(buffer, flags);
                if (n == 0 && flags == 0) return;  // the peer went away
                const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
                if (opcode == WebSocket::FRAME_OP_CLOSE) {
                    closeReceived = true;
                    break;
                }
                if (opcode == WebSocket::FRAME_OP_PING || opcode == WebSocket::FRAME_OP_PONG) {
                    if (opcode == WebSocket::FRAME_OP_PING) {
                        std::lock_guard lock(sendMutex_);
                        socket_->sendFrame(buffer.begin() + before, static_cast<int>(buffer.size() - before),
                                           kFinal | WebSocket::FRAME_OP_PONG);
                    }
                    buffer.resize(before);
                    continue;
                }
                if (buffer.size() > kMaxMessageBytes) {
                    log.logLine("WebSocket message too long; connection closed");
                    std::lock_guard lock(sendMutex_);
                    socket_->shutdown(WebSocket::WS_PAYLOAD_TOO_BIG);
                    return;
                }
                if (flags & WebSocket::FRAME_FLAG_FIN) break;
            }
            if (closeReceived) return;
            if (!processMessage(std::string_view(buffer.begin(), buffer.size()))) return;
            if (!g_serving) {
                std::lock_guard lock(sendMutex_);
                socket_->shutdown(WebSocket::WS_NORMAL_CLOSE);
                return;
            }
        }
    } catch (const Poco::Net::WebSocketException& e) {
        log.logException(e);
        if (e.code() == WebSocket::WS_ERR_PAYLOAD_TOO_BIG) {
            try {
                std::lock_guard lock(sendMutex_);
                socket_->shutdown(WebSocket::WS_PAYLOAD_TOO_BIG);
            } catch (const Poco::Exception&) {
            }
        }
    } catch (const Poco::Net::ConnectionResetException&) {
        // The peer vanished: end quietly.
    } catch (const Poco::Exception& e) {
        log.logException(e);
    }
}

void WebSocketRequestHandler::closeConnection() {
    bool wasLast = false;
    std::function<void()> quit;
    {
        std::lock_guard lock(g_connectionsMutex);
        if (counted_) {
            g_connections.erase(this);
            wasLast = g_connections.empty();
            quit = g_quitHook;
            counted_ = false;
        }
    }
    decltype(bindings_) bindings;
    {
        std::lock_guard lock(bindingsMutex_);
        bindings.swap(bindings_);
    }
    bindings.clear();  // each binding leaves its parameter; pushes have ended when this returns
    {
        std::lock_guard lock(sendMutex_);
        if (socket_) {
            try {
                socket_->sendFrame(nullptr, 0, kFinal | WebSocket::FRAME_OP_CLOSE);
            } catch (const Poco::Exception&) {
            }
            try {
                socket_->close();
            } catch (const Poco::Exception&) {
            }
            socket_.reset();
            MLogger::getInstance().logLine("WebSocket connection closed.");
        }
    }
    if (wasLast && quit) quit();
}

// ---- messages ----

bool WebSocketRequestHandler::processMessage(std::string_view message) {
    std::vector<std::string> fields = splitMessageFields(message);
    if (fields.empty()) return true;
    if (fields.size() == 1) return false;  // no name: a protocol error ends the connection
    const std::string& command = fields[0];
    const std::string& name = fields[1];
    const std::string letter = fields.size() > 2 ? fields[2] : std::string();
    try {
        if (command == "registparam") {
            registerParameter(name);
        } else if (command == "setvalue") {
            if (letter == "t") {
                std::vector<std::string> strings(fields.begin() + 3, fields.end());
                receiveStringSetFromClient(name, strings);
            } else {
                setValueFromClient(name, fields.size() > 3 ? fields[3] : std::string());
            }
        } else if (command == "getvalue") {
            if (ParameterBase* p = boundParameter(name)) {
                if (letter == "t") sendStringSetValue(name, *p);
                else sendValue(name, *p);
            }
        } else if (command == "gettype") {
            if (ParameterBase* p = boundParameter(name)) sendType(name, *p);
        } else if (command == "getmin") {
            if (ParameterBase* p = boundParameter(name)) sendMinimum(name, *p);
        } else if (command == "getmax") {
            if (ParameterBase* p = boundParameter(name)) sendMaximum(name, *p);
        } else {
            MLogger::getInstance().logLine("receiveMsg " + std::string(message.substr(0, message.find('\0'))));
        }
    } catch (const std::exception& e) {
        // A listener that fails on a client's string set must not end the server.
        MLogger::getInstance().logLine("WebSocket command " + command + " on " + name + " failed: " + e.what());
    } catch (...) {
        MLogger::getInstance().logLine("WebSocket command " + command + " on " + name + " failed");
    }
    return true;
}

void WebSocketRequestHandler::registerParameter(const std::string& name) {
    LXParameterManager* registry = LXParameterManager::getInstanceIfExists();
    if (!registry) return;
    LXParameter* p = registry->getParameter(name);
    if (!p) return;
    {
        std::lock_guard lock(bindingsMutex_);
        if (!bindings_.count(name))
            bindings_.emplace(name, std::make_unique<WSParameterListenerAndParameter>(name, *this, *p));
    }
    sendType(name, *p);
    sendMinimum(name, *p);
    sendMaximum(name, *p);
    sendMessage("registered", name, parameterKindLetter(p->getKind()), "0");
    if (p->getKind() != ParameterKind::Event) sendValue(name, *p);
}

ParameterBase* WebSocketRequestHandler::boundParameter(const std::string& name) const {
    if (!LXParameterManager::getInstanceIfExists()) return nullptr;
    std::lock_guard lock(bindingsMutex_);
    const auto it = bindings_.find(name);
    return it == bindings_.end() ? nullptr : &it->second->parameter();
}

void WebSocketRequestHandler::setValueFromClient(const std::string& name, const std::string& text) {
    if (ParameterBase* p = boundParameter(name)) ParameterJobManager::getInstance().enqueue(p, name, text);
}

void WebSocketRequestHandler::receiveStringSetFromClient(const std::string& name, std::vector<std::string>& strings) {
    auto& log = MLogger::getInstance();
    log.logLine("receiveStringSetFromClient: pname = " + name);
    for (const auto& s : strings) log.logLine("\t" + s);
    if (ParameterBase* p = boundParameter(name)) p->receiveStringSet(strings);
}

void WebSocketRequestHandler::sendType(const std::string& name, ParameterBase& p) {
    std::string text = "0";
    if (p.getKind() == ParameterKind::List) {
        std::vector<std::string> items;
        p.getListItems(items);
        text = joinFields(items);
    } else if (p.getKind() == ParameterKind::OnOff) {
        text = std::string("off") + kFieldSeparator + "on";
    }
    sendMessage("type", name, parameterKindLetter(p.getKind()), text);
}

void WebSocketRequestHandler::sendValue(const std::string& name, ParameterBase& p) {
    sendMessage("value", name, parameterKindLetter(p.getKind()), p.getValue().toString());
}

void WebSocketRequestHandler::sendMinimum(const std::string& name, ParameterBase& p) {
    sendMessage("min", name, parameterKindLetter(p.getKind()), p.getMinimum().toString());
}

void WebSocketRequestHandler::sendMaximum(const std::string& name, ParameterBase& p) {
    sendMessage("max", name, parameterKindLetter(p.getKind()), p.getMaximum().toString());
}

void WebSocketRequestHandler::sendStringSetValue(const std::string& name, ParameterBase& p) {
    std::vector<std::string> strings;
    p.collectStringSet(strings);
    sendMessage("value", name, parameterKindLetter(p.getKind()), joinFields(strings));
}

void WebSocketRequestHandler::sendMessage(std::string_view reply, std::string_view name, char letter,
                                          std::string_view text) {
    std::string message;
    message.reserve(reply.size() + name.size() + text.size() + 4);
    message.append(reply).append(1, kFieldSeparator).append(name).append(1, kFieldSeparator);
    message.append(1, letter).append(1, kFieldSeparator).append(text);
    sendText(message);
}

void WebSocketRequestHandler::sendText(const std::string& text) {
    std::lock_guard lock(sendMutex_);
    if (!socket_) return;
    try {
        socket_->sendFrame(text.data(), static_cast<int>(text.size()), WebSocket::FRAME_TEXT);
    } catch (const Poco::Exception&) {
        // A push to a connection that failed is lost; its own thread ends it.
    }
}

}  // namespace Lumivex
