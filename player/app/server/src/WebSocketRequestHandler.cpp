#include <player/app/server/WebSocketRequestHandler.h>

#include <player/app/server/MLogger.h>
#include <player/app/server/WebEditServer.h>
#include <player/app/server/WebSocketFrames.h>

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterJobManager.h>
#include <player/app/params/Utf8Text.h>

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/SHA1Engine.h>
#include <Poco/String.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace Lumivex {

namespace {

std::mutex g_connectionsMutex;
std::condition_variable g_connectionClosed;
std::set<WebSocketRequestHandler*> g_connections;  // open connections (handshake completed)
size_t g_reservedSlots = 0;                        // connections from the handshake on
std::function<void()> g_quitHook;
std::atomic<bool> g_serving{true};
std::atomic<uint64_t> g_lastConnectionId{0};

// A value or item never carries the field separator: it would forge fields.
std::string withoutFieldSeparator(std::string text) {
    std::replace(text.begin(), text.end(), kFieldSeparator, ' ');
    return text;
}

std::string joinFields(const std::vector<std::string>& fields) {
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) joined += kFieldSeparator;
        joined += withoutFieldSeparator(fields[i]);
    }
    return joined;
}

void refuse(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status) {
    response.setStatusAndReason(status);
    response.setContentLength(0);
    response.send();
}

std::string acceptKey(const std::string& key) {
    Poco::SHA1Engine sha1;
    sha1.update(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    const Poco::DigestEngine::Digest& digest = sha1.digest();
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.write(reinterpret_cast<const char*>(digest.data()), static_cast<std::streamsize>(digest.size()));
    encoder.close();
    return out.str();
}

// A comma-separated header value holds the token (case-insensitive).
bool hasToken(const std::string& value, const std::string& token) {
    std::istringstream in(value);
    std::string item;
    while (std::getline(in, item, ','))
        if (Poco::icompare(Poco::trim(item), token) == 0) return true;
    return false;
}

}  // namespace

// ---- the sender of one connection ----

class WebSocketRequestHandler::Outbox {
public:
    explicit Outbox(Poco::Net::StreamSocket socket) : socket_(std::move(socket)) {
        socket_.setSendTimeout(Poco::Timespan(kSendTimeoutSeconds, 0));
        thread_ = std::thread([this] { run(); });
    }
    ~Outbox() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Queues one frame; never waits on the socket. A frame with a key (a
    // pushed change of one parameter) is merged with the frames of that key
    // still waiting, so that what waits for a page that reads slower than
    // another client writes stays bounded by the parameters it shows:
    // - newest (steps false): it replaces the waiting one, at the back; the
    //   page gets the parameter's newest state;
    // - every step (steps true): it waits behind them, in order; only past
    //   kMaxWaitingSteps frames or kMaxWaitingStepBytes of one key (a page
    //   that far behind on one parameter) does it replace the newest of them.
    // A control frame (urgent: a pong) goes before every frame still waiting.
    // The sender pings the client every kPingEveryBytes or kPingEveryFrames
    // it sends and sends no more than kMaxUnansweredBytes or
    // kMaxUnansweredFrames beyond the last ping answered: the
    // rest waits here, merged, and not in the system's buffers or the
    // client's, where it would hold back the pong to the client's own ping.
    // Answers to the client's own requests (no key) are never merged: past
    // kMaxQueuedSendBytes of them unread (a client that asks and does not
    // read) the connection is aborted, which its reader then ends.
    void push(std::string frame, bool last = false, std::string key = {}, bool steps = false, bool urgent = false) {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || failed_) return;
            auto found = key.empty() ? waitingByKey_.end() : waitingByKey_.find(key);
            if (found != waitingByKey_.end()) {
                Waiting& waiting = found->second;
                if (!steps) {
                    frames_.erase(waiting.newest);
                    waitingByKey_.erase(found);
                    found = waitingByKey_.end();
                } else if (waiting.count >= kMaxWaitingSteps ||
                           waiting.bytes + frame.size() > kMaxWaitingStepBytes) {
                    waiting.bytes = waiting.bytes - waiting.newest->bytes.size() + frame.size();
                    waiting.newest->bytes = std::move(frame);
                    return;  // the sender is awake: a frame of this key waits
                }
            }
            // Pushes are bounded by the merging; what the client asked for
            // and leaves unread is not.
            const size_t size = frame.size();
            if (key.empty()) {
                if (answerBytes_ + size > kMaxQueuedSendBytes) {
                    overflow();
                    return;
                }
                answerBytes_ += size;
            }
            if (urgent) {
                frames_.push_front(Frame{std::move(frame), {}, true, true});
            } else {
                const bool answer = key.empty();
                frames_.push_back(Frame{std::move(frame), key, answer});
                if (!key.empty()) {
                    if (found == waitingByKey_.end()) found = waitingByKey_.emplace(std::move(key), Waiting{}).first;
                    found->second.newest = std::prev(frames_.end());
                    found->second.count += 1;
                    found->second.bytes += size;
                }
            }
            closed_ = last;
        }
        wake_.notify_all();
    }

    // The client answered a ping: what was sent before it has been read.
    void pong(std::string_view payload) {
        {
            std::lock_guard lock(mutex_);
            if (!pingWaiting_ || payload != std::to_string(pingAt_)) return;
            pingWaiting_ = false;
            answeredAt_ = pingAt_;
            answeredAtFrame_ = pingAtFrame_;
        }
        wake_.notify_all();
    }

    // Waits until every queued frame has been sent or sending failed.
    void drain() {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [this] { return failed_ || (frames_.empty() && !sending_); });
    }

    bool failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

    // This side ended the connection: its client did not read what it was sent.
    bool cut() const {
        std::lock_guard lock(mutex_);
        return cut_;
    }

    // The reader's receive returns; queued frames are still sent.
    void stopReceiving() {
        try {
            socket_.shutdownReceive();
        } catch (const Poco::Exception&) {
        }
    }

    // Ends the connection now: blocked sends and receives return.
    void abortSocket() {
        try {
            socket_.shutdown();
        } catch (const Poco::Exception&) {
        }
    }

private:
    // Under mutex_. A close, and the end of the connection, wait for no pong.
    bool sendable() const {
        return !frames_.empty() && (frames_.front().control || closed_ || stopping_ ||
                                    (sent_ - answeredAt_ < kMaxUnansweredBytes &&
                                     sentFrames_ - answeredAtFrame_ < kMaxUnansweredFrames));
    }

    // Under mutex_.
    void overflow() {
        failed_ = true;
        cut_ = true;
        frames_.clear();
        waitingByKey_.clear();
        answerBytes_ = 0;
        abortSocket();
        MLogger::getInstance().logLine("WebSocket client does not read; connection closed");
        wake_.notify_all();
    }

    // Under mutex_. Frames wait past a bound and no ping is out that could
    // lift it (the last one answered came early, before most of what was
    // sent since): one is sent on its own.
    bool pingDue() const { return !pingWaiting_ && !frames_.empty() && !sendable(); }

    // Under mutex_. A ping of what has been sent so far; its payload, the
    // bytes sent, tells its pong from an earlier one's.
    std::string startPing() {
        pingWaiting_ = true;
        pingAt_ = sent_;
        pingAtFrame_ = sentFrames_;
        return encodeWebSocketFrame(WebSocketOpcode::Ping, std::to_string(pingAt_));
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || failed_ || sendable() || pingDue(); });
            if (failed_ || (stopping_ && frames_.empty())) break;
            std::string frame, ping;
            if (!sendable()) {
                ping = startPing();
            } else {
                frame = std::move(frames_.front().bytes);
                if (!frames_.front().control) {
                    sent_ += frame.size();
                    sentFrames_ += 1;
                    if (!pingWaiting_ &&
                        (sent_ - pingAt_ >= kPingEveryBytes || sentFrames_ - pingAtFrame_ >= kPingEveryFrames))
                        ping = startPing();
                }
                if (const std::string& key = frames_.front().key; !key.empty()) {
                    const auto found = waitingByKey_.find(key);
                    found->second.bytes -= frame.size();
                    if (--found->second.count == 0) waitingByKey_.erase(found);
                } else if (frames_.front().answer) {
                    answerBytes_ -= frame.size();
                }
                frames_.pop_front();
            }
            sending_ = true;
            lock.unlock();
            const bool sent = (frame.empty() || sendAll(frame)) && (ping.empty() || sendAll(ping));
            lock.lock();
            sending_ = false;
            if (!sent) {
                failed_ = true;
                cut_ = cut_ || timedOut_;
                frames_.clear();
                waitingByKey_.clear();
                answerBytes_ = 0;
            }
            drained_.notify_all();
        }
        drained_.notify_all();
    }

    bool sendAll(const std::string& frame) {
        try {
            for (size_t done = 0; done < frame.size();) {
                const int n = socket_.sendBytes(frame.data() + done, static_cast<int>(frame.size() - done));
                if (n <= 0) return false;
                done += static_cast<size_t>(n);
            }
            return true;
        } catch (const Poco::TimeoutException&) {
            MLogger::getInstance().logLine("WebSocket send timed out; connection closed");
            timedOut_ = true;
        } catch (const Poco::Exception&) {
        }
        abortSocket();
        return false;
    }

    struct Frame {
        std::string bytes;
        std::string key;      // empty: never replaced
        bool answer = false;  // counts in answerBytes_
        bool control = false;  // a pong: not counted against the pings
    };
    // The frames of one key still waiting.
    struct Waiting {
        std::list<Frame>::iterator newest;
        size_t count = 0;
        size_t bytes = 0;
    };

    Poco::Net::StreamSocket socket_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, drained_;
    std::list<Frame> frames_;
    std::unordered_map<std::string, Waiting> waitingByKey_;
    size_t answerBytes_ = 0;  // of the frames waiting that are no push
    // Bytes of frames sent; at the ping waiting for its pong (its payload);
    // at the last ping answered. The same in frames.
    uint64_t sent_ = 0, pingAt_ = 0, answeredAt_ = 0;
    uint64_t sentFrames_ = 0, pingAtFrame_ = 0, answeredAtFrame_ = 0;
    bool pingWaiting_ = false;
    bool timedOut_ = false;  // written by the sender thread only
    bool cut_ = false;
    bool sending_ = false;
    bool closed_ = false;  // the close frame is queued: nothing follows it
    bool failed_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// ---- binding of one parameter to one connection ----

WebSocketRequestHandler::WSParameterListenerAndParameter::WSParameterListenerAndParameter(
    std::string name, WebSocketRequestHandler& connection, ParameterBase& parameter)
    : name_(std::move(name)), connection_(connection), parameter_(parameter) {
    parameter_.addListener(this);
}

WebSocketRequestHandler::WSParameterListenerAndParameter::~WSParameterListenerAndParameter() {
    // After the registry's teardown the parameter is gone; the Use keeps the
    // teardown from starting while the listener leaves.
    const LXParameterManager::Use use;
    if (use.registry()) parameter_.removeListener(this);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::valueChanged(ParameterBase& p) {
    connection_.sendValueOf(name_, p, true);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::minimumChanged(ParameterBase& p) {
    connection_.sendMinimumOf(name_, p, true);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::maximumChanged(ParameterBase& p) {
    connection_.sendMaximumOf(name_, p, true);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::listChanged(ParameterBase& p) {
    if (p.getKind() != ParameterKind::List) return;
    connection_.sendType(name_, p, true);
    connection_.sendMinimumOf(name_, p, true);
    connection_.sendMaximumOf(name_, p, true);
    connection_.sendValueOf(name_, p, true);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::triggered(ParameterBase& p) {
    if (p.getKind() == ParameterKind::Event) connection_.sendValueOf(name_, p, true);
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

bool WebSocketRequestHandler::isParameterRegisteredByConnection(uint64_t connection, std::string_view name) {
    const std::string key(name);
    std::lock_guard lock(g_connectionsMutex);
    for (const WebSocketRequestHandler* c : g_connections) {
        if (c->connectionId_ != connection) continue;
        std::lock_guard bindingsLock(c->bindingsMutex_);
        return c->bindings_.count(key) != 0;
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

WebSocketRequestHandler::WebSocketRequestHandler() : connectionId_(++g_lastConnectionId) {
    // A client's write that fails wherever it is applied is answered to it.
    static std::once_flag answering;
    std::call_once(answering, [] { ParameterWriteSource::setRefusalSink(&answerRefusedWrite); });
}

void WebSocketRequestHandler::answerRefusedWrite(uint64_t connection, const std::string& name, const std::string& why) {
    const LXParameterManager::Use use;
    const LXParameter* known = use.registry() ? use.registry()->getParameter(name) : nullptr;
    const char letter = known ? getTypeLetter(known->getKind()) : 'i';
    std::lock_guard lock(g_connectionsMutex);
    for (WebSocketRequestHandler* c : g_connections)
        if (c->connectionId_ == connection && !c->closing_) c->sendMessage("error", name, letter, why);
}

WebSocketRequestHandler::~WebSocketRequestHandler() { closeConnection(); }

bool WebSocketRequestHandler::checkHandshake(Poco::Net::HTTPServerRequest& request,
                                             Poco::Net::HTTPServerResponse& response) {
    auto& log = MLogger::getInstance();
    // Host was checked for every request before this handler was chosen.
    if (request.has("Origin")) {
        const std::string& origin = request.get("Origin");
        const std::string_view scheme = "http://";
        if (origin.compare(0, scheme.size(), scheme) != 0 ||
            !isLoopbackAuthority(std::string_view(origin).substr(scheme.size()), request.serverAddress().port(),
                                 WebEditServer::servesIpv6Loopback())) {
            log.logLine("WebSocket handshake refused: foreign Origin");
            refuse(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
            return false;
        }
    }
    if (!hasToken(request.get("Connection", ""), "upgrade") || Poco::icompare(request.get("Upgrade", ""), "websocket") != 0 ||
        request.getMethod() != Poco::Net::HTTPRequest::HTTP_GET) {
        log.logLine("WebSocket handshake refused: no upgrade");
        refuse(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        return false;
    }
    if (request.get("Sec-WebSocket-Version", "") != "13") {
        log.logLine("WebSocket handshake refused: unsupported version");
        response.set("Sec-WebSocket-Version", "13");
        refuse(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        return false;
    }
    if (request.get("Sec-WebSocket-Key", "").empty()) {
        log.logLine("WebSocket handshake refused: no key");
        refuse(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        return false;
    }
    return true;
}

void WebSocketRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response) {
    auto& log = MLogger::getInstance();
    if (!checkHandshake(request, response)) return;
    {
        // The slot is taken before the handshake completes, so two handshakes
        // that arrive together cannot both take the last one. The last slot is
        // kept for the local page: a browser always sends its Origin (checked
        // above to be this server's own), other clients need not.
        const size_t slots = request.has("Origin") ? kMaxConnections : kMaxConnections - 1;
        std::lock_guard lock(g_connectionsMutex);
        if (g_reservedSlots < slots) {
            ++g_reservedSlots;
            reserved_ = true;
        }
    }
    if (!reserved_) {
        log.logLine("WebSocket connection refused: too many connections");
        refuse(response, Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
        return;
    }
    std::string pending;
    Poco::Net::StreamSocket socket;
    try {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_SWITCHING_PROTOCOLS);
        response.set("Upgrade", "websocket");
        response.set("Connection", "Upgrade");
        response.set("Sec-WebSocket-Accept", acceptKey(request.get("Sec-WebSocket-Key")));
        response.setContentLength(0);
        response.send().flush();
        auto& impl = static_cast<Poco::Net::HTTPServerRequestImpl&>(request);
        // Bytes the client sent right after its handshake wait in the session.
        Poco::Buffer<char> buffered(0);
        impl.session().drainBuffer(buffered);
        pending.assign(buffered.begin(), buffered.size());
        socket = impl.detachSocket();
        socket.setReceiveTimeout(Poco::Timespan(0));
        outbox_ = std::make_unique<Outbox>(socket);
    } catch (const Poco::Exception& e) {
        log.logException(e);
        closeConnection();
        return;
    }
    {
        std::lock_guard lock(g_connectionsMutex);
        g_connections.insert(this);
        counted_ = true;
    }
    log.logLine("WebSocket connection established.");
    serve(socket, std::move(pending));
    closeConnection();
}

void WebSocketRequestHandler::serve(Poco::Net::StreamSocket& socket, std::string pending) {
    auto& log = MLogger::getInstance();
    WebSocketFrameParser parser(kMaxMessageBytes);
    std::vector<char> buffer(64 * 1024);
    std::string_view input(pending);
    // Ends the connection after a close frame: the client may still answer it.
    const auto closeWith = [&](std::string closeFrame) {
        outbox_->push(std::move(closeFrame), true);
        outbox_->drain();
        if (outbox_->failed()) return;
        try {
            socket.shutdownSend();
            // A client that keeps sending gets no more than this.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - now).count();
                socket.setReceiveTimeout(Poco::Timespan(std::max<long long>(left, 1)));
                if (socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size())) <= 0) break;
            }
        } catch (const Poco::Exception&) {
        }
    };
    try {
        for (;;) {
            if (input.empty()) {
                const int n = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
                if (n <= 0) return;  // the peer went away
                input = std::string_view(buffer.data(), static_cast<size_t>(n));
            }
            switch (parser.parse(input)) {
                case WebSocketFrameParser::Event::NeedMore: break;
                case WebSocketFrameParser::Event::Ping:
                    // Answered before the pushes still waiting: a client that
                    // pings a slow page's connection to see it alive is told
                    // so in the time the frame being sent takes.
                    outbox_->push(encodeWebSocketFrame(WebSocketOpcode::Pong, parser.payload()), false, {}, false, true);
                    break;
                case WebSocketFrameParser::Event::Pong: outbox_->pong(parser.payload()); break;
                case WebSocketFrameParser::Event::Close:
                    closeWith(parser.closeCode() == WebSocketClose::kNoStatus
                                  ? encodeWebSocketFrame(WebSocketOpcode::Close, {})
                                  : encodeWebSocketClose(parser.closeCode()));
                    return;
                case WebSocketFrameParser::Event::Fail:
                    log.logLine(std::string("WebSocket client failed the protocol (") + parser.failure() +
                                "); connection closed");
                    closeWith(encodeWebSocketClose(parser.closeCode()));
                    return;
                case WebSocketFrameParser::Event::Message:
                    if (!processMessage(parser.payload())) {
                        closeWith(encodeWebSocketFrame(WebSocketOpcode::Close, {}));
                        return;
                    }
                    if (!g_serving) {
                        closeWith(encodeWebSocketClose(WebSocketClose::kNormal));
                        return;
                    }
                    break;
            }
        }
    } catch (const Poco::Net::ConnectionResetException&) {
        // The peer vanished: end quietly.
    } catch (const Poco::Exception& e) {
        log.logException(e);
    }
}

void WebSocketRequestHandler::closeConnection() {
    decltype(bindings_) bindings;
    {
        std::lock_guard lock(bindingsMutex_);
        bindings.swap(bindings_);
    }
    bindings.clear();  // each binding leaves its parameter; pushes have ended when this returns
    {
        // Nobody queues a close behind the outbox while it ends.
        std::lock_guard lock(g_connectionsMutex);
        closing_ = true;
    }
    // A connection this side cut (its client did not read) was not closed by
    // its user: its end is no reason to quit, the page comes back on its own.
    bool cut = false;
    if (outbox_) {
        cut = outbox_->cut();
        outbox_.reset();  // sends what is queued (a close frame among it), for at most the send timeout
        MLogger::getInstance().logLine("WebSocket connection closed.");
    }
    // The connection counts until its queued frames are sent: a server that
    // stops once every connection is gone (the quit) would otherwise cut the
    // socket under the quit reply and the close that the page is owed.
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
        if (reserved_) {
            --g_reservedSlots;
            reserved_ = false;
        }
    }
    g_connectionClosed.notify_all();
    if (wasLast && quit && !cut) quit();
}

void WebSocketRequestHandler::closeAfterQueued(uint16_t code) {
    outbox_->push(encodeWebSocketClose(code), true);
    outbox_->stopReceiving();
}

void WebSocketRequestHandler::closeAllConnectionsAfterQuit() {
    std::lock_guard lock(g_connectionsMutex);
    for (WebSocketRequestHandler* c : g_connections)
        if (!c->closing_) c->closeAfterQueued(WebSocketClose::kNormal);
}

void WebSocketRequestHandler::closeAllConnections() {
    std::unique_lock lock(g_connectionsMutex);
    for (WebSocketRequestHandler* c : g_connections)
        if (!c->closing_) c->closeAfterQueued(WebSocketClose::kGoingAway);
    g_connectionClosed.wait_for(lock, std::chrono::seconds(kSendTimeoutSeconds + 1),
                                [] { return g_connections.empty(); });
}

// ---- messages ----

bool WebSocketRequestHandler::processMessage(std::string_view message) {
    std::vector<std::string_view> fields;
    if (!splitMessageFields(message, fields)) {
        MLogger::getInstance().logFormat("WebSocket message of more than %zu fields refused", kMaxMessageFields);
        return true;
    }
    if (fields.empty()) return true;
    if (fields.size() == 1) return false;  // no name: a protocol error ends the connection
    const std::string_view command = fields[0];
    const std::string name(fields[1]);
    const std::string_view letter = fields.size() > 2 ? fields[2] : std::string_view();
    // The registry cannot be torn down while this message uses its parameters.
    const LXParameterManager::Use use;
    if (!use.registry()) return true;
    try {
        if (command == "registparam") {
            registerParameter(*use.registry(), name);
        } else if (command == "setvalue") {
            if (letter == "t")
                receiveStringSetFromClient(*use.registry(), name,
                                           std::vector<std::string>(fields.begin() + 3, fields.end()));
            else
                setValueFromClient(*use.registry(), name, std::string(fields.size() > 3 ? fields[3] : ""));
        } else if (command == "getvalue" || command == "gettype" || command == "getmin" || command == "getmax") {
            // A read of a name this connection has not registered is
            // answered by silence, as the page's protocol has it; the log
            // says why.
            ParameterBase* p = boundParameter(name);
            if (!p)
                MLogger::getInstance().logFormat("%.*s ignored: %.200s is not registered on this connection",
                                                 static_cast<int>(command.size()), command.data(), name.c_str());
            else if (command == "gettype") sendType(name, *p);
            else if (command == "getmin") sendMinimumOf(name, *p);
            else if (command == "getmax") sendMaximumOf(name, *p);
            else if (letter == "t") sendStringSetValue(name, *p);
            else sendValueOf(name, *p);
        } else {
            MLogger::getInstance().logLine("receiveMsg " + std::string(message.substr(0, message.find('\0'))));
        }
    } catch (const std::exception& e) {
        // A listener that fails on a client's string set must not end the server.
        MLogger::getInstance().logLine("WebSocket command " + std::string(command) + " on " + name +
                                       " failed: " + e.what());
    } catch (...) {
        MLogger::getInstance().logLine("WebSocket command " + std::string(command) + " on " + name + " failed");
    }
    return true;
}

void WebSocketRequestHandler::setValueFromClient(LXParameterManager& registry, const std::string& name,
                                                 std::string text) {
    // Applied on the parameter job's thread, in this connection's turn.
    if (ParameterBase* p = boundParameter(name))
        ParameterJobManager::getInstance().enqueue(p, name, std::move(text), connectionId_);
    else
        refuseUnregisteredWrite(registry, name);
}

void WebSocketRequestHandler::receiveStringSetFromClient(LXParameterManager& registry, const std::string& name,
                                                         std::vector<std::string> strings) {
    MLogger::getInstance().logFormat("receiveStringSetFromClient: pname = %.200s, %zu strings", name.c_str(),
                                     strings.size());
    ParameterBase* p = boundParameter(name);
    if (!p) {
        refuseUnregisteredWrite(registry, name);
        return;
    }
    const ParameterWriteSource::Scope source(connectionId_);
    p->receiveStringSet(strings);
}

void WebSocketRequestHandler::registerParameter(LXParameterManager& registry, const std::string& name) {
    LXParameter* p = registry.getParameter(name);
    if (!p) {
        // Silence, as the page's protocol has it; the log says why.
        MLogger::getInstance().logFormat("registparam ignored: no parameter is named %.200s", name.c_str());
        return;
    }
    {
        std::lock_guard lock(bindingsMutex_);
        if (!bindings_.count(name))
            bindings_.emplace(name, std::make_unique<WSParameterListenerAndParameter>(name, *this, *p));
    }
    sendType(name, *p);
    sendMinimumOf(name, *p);
    sendMaximumOf(name, *p);
    sendMessage("registered", name, getTypeLetter(p->getKind()), "0");
    if (p->getKind() != ParameterKind::Event) sendValueOf(name, *p);
}

void WebSocketRequestHandler::refuseUnregisteredWrite(LXParameterManager& registry, const std::string& name) {
    // The write would be lost without a word: a client that skipped (or
    // mistyped) the registration learns it, and so does the log.
    MLogger::getInstance().logFormat("setvalue refused: %.200s is not registered on this connection", name.c_str());
    const LXParameter* known = registry.getParameter(name);
    sendMessage("error", name, known ? getTypeLetter(known->getKind()) : 'i', known ? kNotRegisteredError : kUnknownNameError);
}

ParameterBase* WebSocketRequestHandler::boundParameter(const std::string& name) const {
    std::lock_guard lock(bindingsMutex_);
    const auto it = bindings_.find(name);
    return it == bindings_.end() ? nullptr : &it->second->parameter();
}

void WebSocketRequestHandler::sendType(const std::string& name, ParameterBase& p, bool push) {
    std::string text = "0";
    if (p.getKind() == ParameterKind::List) {
        std::vector<std::string> items;
        p.getListItems(items);
        text = joinFields(items);
    } else if (p.getKind() == ParameterKind::OnOff) {
        text = std::string("off") + kFieldSeparator + "on";
    }
    sendMessage("type", name, getTypeLetter(p.getKind()), text, push);
}

void WebSocketRequestHandler::sendValueOf(const std::string& name, ParameterBase& p, bool push) {
    sendMessage("value", name, getTypeLetter(p.getKind()), withoutFieldSeparator(p.getValue().toString()), push);
}

void WebSocketRequestHandler::sendMinimumOf(const std::string& name, ParameterBase& p, bool push) {
    sendMessage("min", name, getTypeLetter(p.getKind()), p.getMinimum().toString(), push);
}

void WebSocketRequestHandler::sendMaximumOf(const std::string& name, ParameterBase& p, bool push) {
    sendMessage("max", name, getTypeLetter(p.getKind()), p.getMaximum().toString(), push);
}

void WebSocketRequestHandler::sendStringSetValue(const std::string& name, ParameterBase& p) {
    std::vector<std::string> strings;
    p.collectStringSet(strings);
    sendMessage("value", name, getTypeLetter(p.getKind()), joinFields(strings));
}

void WebSocketRequestHandler::sendMessage(std::string_view reply, std::string_view name, char letter,
                                          std::string_view text, bool push) {
    if (!outbox_) return;
    std::string message;
    message.reserve(reply.size() + name.size() + text.size() + 4);
    message.append(reply).append(1, kFieldSeparator).append(name).append(1, kFieldSeparator);
    message.append(1, letter).append(1, kFieldSeparator).append(text);
    // A browser fails the whole connection on a text frame that is not UTF-8;
    // string sets come from listeners, so check every message.
    if (!isValidUtf8(message)) message = toValidUtf8(message);
    // What a page is promised of the changes pushed to it: the newest state
    // of a parameter, or every step of it (pushesEveryStep); every answer to
    // the client's own request is sent as it is (a client that asks and does
    // not read is the one that is cut).
    std::string key;
    if (push) key.append(reply).append(1, kFieldSeparator).append(name);
    const bool steps = push && pushesEveryStep(name, letter);
    sendText(message, std::move(key), steps);
}

void WebSocketRequestHandler::sendText(std::string_view text, std::string key, bool steps) {
    if (outbox_) outbox_->push(encodeWebSocketFrame(WebSocketOpcode::Text, text), false, std::move(key), steps);
}

bool WebSocketRequestHandler::pushesEveryStep(std::string_view name, char letter) {
    // Each trigger of an event is its own news. The alert window shows one
    // message after the other, each opened and closed; the progress window
    // opens and closes with each task and says what each step does. Of these
    // a user would miss a step that was skipped; of any other parameter the
    // state shown last is the one that counts (a progress bar's too).
    if (letter == 'e') return true;
    if (name.starts_with("Alert/")) return true;
    return name.starts_with("ProgressWindow/") && name != "ProgressWindow/Progress";
}

}  // namespace Lumivex
