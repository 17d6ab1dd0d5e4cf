#pragma once
// The parameter protocol of the browser user interface: one WebSocket per
// client on "/ws", text frames of fields separated by the byte 0x1F.
// A client registers each parameter it shows and then receives every change of
// its value, bounds or list; when the last connection closes, the application quits.
//
// Only the local page may connect: the handshake needs the loopback Host of
// this server, and an Origin, when sent, must be this server's own. Framing
// follows RFC 6455 strictly; a client that breaks it is closed with 1002, and
// one that sends text that is not UTF-8 with 1007.

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterBase.h>
#include <player/app/server/ServerText.h>

#include <Poco/Net/HTTPRequestHandler.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Poco::Net { class StreamSocket; class HTTPServerRequest; }

namespace Lumivex {

class WebSocketRequestHandler final : public Poco::Net::HTTPRequestHandler {
public:
    // One message (all fragments together) may hold at most this many bytes;
    // a longer one closes its connection only.
    static constexpr size_t kMaxMessageBytes = 1 << 20;
    // Open connections; clients without an Origin (not a browser page) get
    // one fewer, so the local page can always connect.
    static constexpr size_t kMaxConnections = 8;
    // A send that makes no progress for this long closes its connection.
    static constexpr int kSendTimeoutSeconds = 10;
    // Every this many bytes or frames sent, the server pings the client, and
    // it sends at most kMaxUnansweredBytes and kMaxUnansweredFrames beyond
    // the last ping the client answered. A slow page then holds little the
    // server has sent it and not yet read: the changes for it wait in the
    // server, merged, and the pong to the page's own keep-alive ping reaches
    // it in the time it takes to read that much, however much another client
    // writes. The frames count as well as the bytes: a client that reads a
    // message at a time (at 100 a second, say) meets many small frames
    // before the pong far sooner than 256 KiB of them.
    static constexpr uint64_t kPingEveryBytes = 64 << 10;
    static constexpr uint64_t kMaxUnansweredBytes = 256 << 10;
    static constexpr uint64_t kPingEveryFrames = 128;
    static constexpr uint64_t kMaxUnansweredFrames = 512;
    // Bytes waiting for one connection's sender; a client that stops reading
    // and lets more pile up is closed. Pushed changes wait merged per
    // parameter and kind of frame (pushesEveryStep), so only a client's own
    // unread answers fill this.
    static constexpr size_t kMaxQueuedSendBytes = 8 << 20;
    // The steps of one parameter's frame kind that wait for a page, at most:
    // past either bound the newest step waiting takes the next one's place.
    static constexpr size_t kMaxWaitingSteps = 64;
    static constexpr size_t kMaxWaitingStepBytes = 256 << 10;
    // What the protocol promises a page that reads slower than the changes
    // come: true, every change pushed of this name (its value, bounds and
    // list) reaches it in order: events, the alert window and the progress
    // window's texts and flag; false, the newest state of each, the frames
    // still waiting being replaced by a newer one.
    static bool pushesEveryStep(std::string_view name, char letter);
    // A "setvalue" for a name this connection has not registered changes
    // nothing and is answered ("error", name, its kind letter, this text)
    // and logged; a name no parameter has gets the letter "i" (the letter of
    // no kind) and the second text.
    static constexpr std::string_view kNotRegisteredError = "not registered";
    static constexpr std::string_view kUnknownNameError = "no parameter of this name";
    // A registered write that fails where it is applied (a text that is not
    // a number of its kind, a listener that throws) is answered the same
    // way, with why it was refused, on the connection it came from.
    static void answerRefusedWrite(uint64_t connection, const std::string& name, const std::string& why);

    class WSParameterListenerAndParameter final : public ParameterBase::Listener {
    public:
        WSParameterListenerAndParameter(std::string name, WebSocketRequestHandler& connection, ParameterBase& parameter);
        ~WSParameterListenerAndParameter() override;
        void valueChanged(ParameterBase& p) override;
        void minimumChanged(ParameterBase& p) override;
        void maximumChanged(ParameterBase& p) override;
        void listChanged(ParameterBase& p) override;
        void triggered(ParameterBase& p) override;
        ParameterBase& parameter() const noexcept { return parameter_; }

    private:
        std::string name_;
        WebSocketRequestHandler& connection_;
        ParameterBase& parameter_;
    };

    WebSocketRequestHandler();
    ~WebSocketRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // Splits and dispatches one message; false when it ends the connection (one field).
    bool processMessage(std::string_view message);

    // Some open connection has registered this name.
    static bool isParameterRegisteredByAnyClient(std::string_view name);
    // The open connection of that id (ParameterWriteSource::connection) has
    // registered this name, and so has been sent its values.
    static bool isParameterRegisteredByConnection(uint64_t connection, std::string_view name);
    // This connection's id: unique in the process, never 0. The writes it sends
    // are applied as this connection's.
    uint64_t connectionId() const noexcept { return connectionId_; }
    // All seven song-list sort parameters are registered by some client.
    static bool areSortParametersRegistered();

    // Called when the last open connection has closed (the application posts its
    // quit command here). Only connections whose handshake completed count.
    static void setQuitHook(std::function<void()> hook);
    // Cleared by the orderly quit: each connection then closes after its next message.
    static void setWebSocketServing(bool serving) noexcept;
    static bool isWebSocketServing() noexcept;
    static size_t openConnectionCount();
    // The orderly quit: every open connection is sent what waits for it (the
    // quit reply among it), then a normal close (1000), and reads no more;
    // returns at once.
    static void closeAllConnectionsAfterQuit();
    // Server stop: every open connection is closed with 1001 (going away);
    // returns when they have ended (a client that does not read holds this
    // up for at most the send timeout).
    static void closeAllConnections();

private:
    friend class WSParameterListenerAndParameter;
    class Outbox;

    bool checkHandshake(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void serve(Poco::Net::StreamSocket& socket, std::string pending);
    void closeConnection();
    // Queues a close with code behind what waits to be sent and ends the reading.
    void closeAfterQueued(uint16_t code);

    void registerParameter(LXParameterManager& registry, const std::string& name);
    // A client's "setvalue": a bound parameter's write is queued for the
    // parameter job; an unbound name is refused with an error reply.
    void setValueFromClient(LXParameterManager& registry, const std::string& name, std::string text);
    // A client's string set ("setvalue" with the letter t), applied at once.
    void receiveStringSetFromClient(LXParameterManager& registry, const std::string& name,
                                    std::vector<std::string> strings);
    ParameterBase* boundParameter(const std::string& name) const;
    void refuseUnregisteredWrite(LXParameterManager& registry, const std::string& name);

    // push: a change pushed by a binding, merged with the same frame of the
    // same name still waiting to be sent; else an answer to the client.
    void sendType(const std::string& name, ParameterBase& p, bool push = false);
    void sendValueOf(const std::string& name, ParameterBase& p, bool push = false);
    void sendMinimumOf(const std::string& name, ParameterBase& p, bool push = false);
    void sendMaximumOf(const std::string& name, ParameterBase& p, bool push = false);
    void sendStringSetValue(const std::string& name, ParameterBase& p);
    void sendMessage(std::string_view reply, std::string_view name, char letter, std::string_view text,
                     bool push = false);
    // One text frame with the whole text; a frame of a non-empty key is
    // merged with the ones of that key still waiting (steps: pushesEveryStep).
    void sendText(std::string_view text, std::string key = {}, bool steps = false);

    // Frames wait here for the connection's own sender thread: nobody who
    // pushes a change ever waits on the socket.
    std::unique_ptr<Outbox> outbox_;
    mutable std::mutex bindingsMutex_;
    std::unordered_map<std::string, std::unique_ptr<WSParameterListenerAndParameter>> bindings_;
    const uint64_t connectionId_;
    bool reserved_ = false;  // holds one of the kMaxConnections slots
    bool counted_ = false;   // handshake completed: counts for quit-on-last-close
    bool closing_ = false;   // its outbox is ending (under the connections' lock)
};

}  // namespace Lumivex
