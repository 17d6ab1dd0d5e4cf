#pragma once
// The parameter protocol of the browser user interface: one WebSocket per
// client on "/ws", text frames of fields separated by the byte 0x1F.
// A client registers each parameter it shows and then receives every change of
// its value, bounds or list; when the last connection closes, the application quits.
//
// Only the local page may connect: the handshake needs the loopback Host of
// this server, and an Origin, when sent, must be this server's own.

#include <params/ParameterBase.h>
#include <server/ServerText.h>

#include <Poco/Net/HTTPRequestHandler.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Poco::Net { class WebSocket; class HTTPServerRequest; }

namespace Lumivex {

class WebSocketRequestHandler final : public Poco::Net::HTTPRequestHandler {
public:
    // One message (all fragments together) may hold at most this many bytes;
    // a longer one closes its connection only.
    static constexpr size_t kMaxMessageBytes = 1 << 20;
    static constexpr size_t kMaxConnections = 8;
    static constexpr int kSendTimeoutSeconds = 10;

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
    // All seven song-list sort parameters are registered by some client.
    static bool areSortParametersRegistered();

    // Called when the last open connection has closed (the application posts its
    // quit command here). Only connections whose handshake completed count.
    static void setQuitHook(std::function<void()> hook);
    // Cleared by the orderly quit: each connection then closes after its next message.
    static void setWebSocketServing(bool serving) noexcept;
    static bool isWebSocketServing() noexcept;
    static size_t openConnectionCount();

private:
    friend class WSParameterListenerAndParameter;

    bool checkHandshakeOrigin(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void serve();
    void closeConnection();

    void registerParameter(const std::string& name);
    ParameterBase* boundParameter(const std::string& name) const;
    void setValueFromClient(const std::string& name, const std::string& text);
    void receiveStringSetFromClient(const std::string& name, std::vector<std::string>& strings);

    void sendType(const std::string& name, ParameterBase& p);
    void sendValue(const std::string& name, ParameterBase& p);
    void sendMinimum(const std::string& name, ParameterBase& p);
    void sendMaximum(const std::string& name, ParameterBase& p);
    void sendStringSetValue(const std::string& name, ParameterBase& p);
    void sendMessage(std::string_view reply, std::string_view name, char letter, std::string_view text);
    void sendText(const std::string& text);

    std::unique_ptr<Poco::Net::WebSocket> socket_;
    std::mutex sendMutex_;
    mutable std::mutex bindingsMutex_;
    std::unordered_map<std::string, std::unique_ptr<WSParameterListenerAndParameter>> bindings_;
    bool counted_ = false;
};

}  // namespace Lumivex
