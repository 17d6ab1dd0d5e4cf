#pragma once
// RFC 6455 frames: the parser of what a client sends (every framing rule a
// server must enforce, checked before any payload is kept) and the encoder of
// what the server sends. Free of sockets so that it can be fuzzed on its own.

#include <cstdint>
#include <string>
#include <string_view>

namespace Lumivex {

namespace WebSocketClose {
inline constexpr uint16_t kNormal = 1000;
inline constexpr uint16_t kGoingAway = 1001;
inline constexpr uint16_t kProtocolError = 1002;
inline constexpr uint16_t kNoStatus = 1005;  // a close frame without a code (never sent)
inline constexpr uint16_t kInvalidData = 1007;
inline constexpr uint16_t kPolicyViolation = 1008;
inline constexpr uint16_t kTooBig = 1009;
inline constexpr uint16_t kInternalError = 1011;
}  // namespace WebSocketClose

enum class WebSocketOpcode : uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

class WebSocketFrameParser {
public:
    enum class Event {
        NeedMore,  // every byte given was taken; nothing complete yet
        Message,   // a whole text or binary message, valid UTF-8: payload()
        Ping,      // payload() to echo in a pong
        Pong,
        Close,     // the peer closes: closeCode() (kNoStatus without one)
        Fail,      // the client broke the protocol: close with closeCode(); failure() says why
    };

    explicit WebSocketFrameParser(size_t maxMessageBytes) : maxMessageBytes_(maxMessageBytes) {}

    // Takes bytes from the front of input until an event completes; call again
    // with the rest. After Fail every call answers Fail.
    Event parse(std::string_view& input);

    std::string_view payload() const noexcept { return payload_; }
    bool isTextMessage() const noexcept { return messageOpcode_ == WebSocketOpcode::Text; }
    uint16_t closeCode() const noexcept { return closeCode_; }
    const char* failure() const noexcept { return failure_; }

private:
    Event fail(uint16_t code, const char* why);
    Event headerComplete();
    Event frameComplete();

    size_t maxMessageBytes_;
    uint8_t header_[14] = {};
    size_t headerHave_ = 0;
    size_t headerNeed_ = 2;
    bool inPayload_ = false;
    bool final_ = false;
    WebSocketOpcode opcode_ = WebSocketOpcode::Continuation;
    uint8_t mask_[4] = {};
    uint64_t payloadLeft_ = 0;
    uint64_t payloadDone_ = 0;  // of the current frame, for the mask position
    bool inMessage_ = false;    // a fragmented message waits for its continuation
    WebSocketOpcode messageOpcode_ = WebSocketOpcode::Text;
    std::string message_;       // the data message being assembled
    std::string control_;       // the control frame being read
    std::string_view payload_;
    bool deliveredMessage_ = false;
    uint16_t closeCode_ = 0;
    const char* failure_ = "";
};

// One unmasked, final server frame (payload of a control frame at most 125 bytes).
std::string encodeWebSocketFrame(WebSocketOpcode opcode, std::string_view payload);
// A close frame with its code (and no reason).
std::string encodeWebSocketClose(uint16_t code);

}  // namespace Lumivex
