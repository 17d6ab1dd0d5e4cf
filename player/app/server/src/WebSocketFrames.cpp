/*
 * Cuts a client's byte stream into WebSocket frames, joins fragments into whole messages, and
 * builds the frames the server sends. The parse loop gathers header bytes until headerComplete
 * accepts them, unmasks the payload into message_ or control_, then asks frameComplete whether
 * there is an event to report. Progress is kept in members between calls, so a frame may arrive
 * split at any byte. From the two helpers, NeedMore tells the loop to carry on.
 */
#include <player/app/server/WebSocketFrames.h>

#include <player/app/params/Utf8Text.h>

namespace Lumivex {

namespace {

bool isControl(WebSocketOpcode op) { return static_cast<uint8_t>(op) >= 8; }

// Codes a peer may send in a close frame.
bool isValidCloseCode(uint16_t code) {
    // 1004 to 1006 fall between the two ranges below and are refused, as is anything from 1015 to
    // 2999.
    if (code >= 3000 && code <= 4999) return true;
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

}  // namespace

// The SIZE_MAX mark makes each later parse return Fail at once, with the code and reason kept from
// the first failure.
WebSocketFrameParser::Event WebSocketFrameParser::fail(uint16_t code, const char* why) {
    closeCode_ = code;
    failure_ = why;
    headerNeed_ = SIZE_MAX;  // stays failed
    return Event::Fail;
}

// Takes consumed bytes off the front of input and stops at the first event, so the caller calls
// again while input is not empty. The payload is a view into the parser's buffers: use it before
// the next call.
WebSocketFrameParser::Event WebSocketFrameParser::parse(std::string_view& input) {
    if (headerNeed_ == SIZE_MAX) return Event::Fail;
    // The clearing waits until now because the payload handed out last time still pointed into
    // message_.
    if (deliveredMessage_) {
        message_.clear();
        deliveredMessage_ = false;
    }
    payload_ = {};
    // A frame without payload is complete as soon as its header is, even if that header used up
    // the input; the second condition lets it finish now rather than with the next bytes.
    while (!input.empty() || (inPayload_ && payloadLeft_ == 0)) {
        if (!inPayload_) {
            const size_t take = std::min(headerNeed_ - headerHave_, input.size());
            for (size_t i = 0; i < take; ++i) header_[headerHave_++] = static_cast<uint8_t>(input[i]);
            input.remove_prefix(take);
            if (headerHave_ < headerNeed_) return Event::NeedMore;
            if (const Event e = headerComplete(); e != Event::NeedMore) return e;
            continue;
        }
        if (payloadLeft_ > 0) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(payloadLeft_, input.size()));
            std::string& target = isControl(opcode_) ? control_ : message_;
            const size_t at = target.size();
            target.append(input.data(), take);
            // The mask index counts from the start of the frame, not of this chunk: after 5 bytes
            // in an earlier call, the next one uses mask_[1].
            for (size_t i = 0; i < take; ++i) target[at + i] ^= static_cast<char>(mask_[(payloadDone_ + i) & 3]);
            input.remove_prefix(take);
            payloadLeft_ -= take;
            payloadDone_ += take;
            if (payloadLeft_ > 0) return Event::NeedMore;
        }
        // Reset before frameComplete, which may return an event; the next call then starts on a
        // fresh header.
        inPayload_ = false;
        headerHave_ = 0;
        headerNeed_ = 2;
        if (const Event e = frameComplete(); e != Event::NeedMore) return e;
    }
    return Event::NeedMore;
}

WebSocketFrameParser::Event WebSocketFrameParser::headerComplete() {
    const uint8_t first = header_[0], second = header_[1];
    // Runs only on the first two bytes. The full header is at least 6 bytes, so the second pass
    // skips these checks.
    if (headerNeed_ == 2) {
        if (first & 0x70) return fail(WebSocketClose::kProtocolError, "reserved bits set");
        const uint8_t op = first & 0x0F;
        if (op > 2 && op != 8 && op != 9 && op != 10) return fail(WebSocketClose::kProtocolError, "reserved opcode");
        if (!(second & 0x80)) return fail(WebSocketClose::kProtocolError, "unmasked client frame");
        opcode_ = static_cast<WebSocketOpcode>(op);
        final_ = (first & 0x80) != 0;
        const uint8_t length = second & 0x7F;
        if (isControl(opcode_)) {
            if (!final_) return fail(WebSocketClose::kProtocolError, "fragmented control frame");
            if (length > 125) return fail(WebSocketClose::kProtocolError, "control frame over 125 bytes");
        } else if (opcode_ == WebSocketOpcode::Continuation) {
            if (!inMessage_) return fail(WebSocketClose::kProtocolError, "continuation without a message");
        } else if (inMessage_) {
            return fail(WebSocketClose::kProtocolError, "new message inside a fragmented one");
        }
        // Length field, then 4 mask bytes: a 7-bit length of 5 needs 6 bytes in all, 126 needs 8
        // and 127 needs 14.
        headerNeed_ = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
        if (headerHave_ < headerNeed_) return Event::NeedMore;
    }
    uint64_t length = second & 0x7F;
    size_t pos = 2;
    if (length == 126) {
        length = (uint64_t{header_[2]} << 8) | header_[3];
        pos = 4;
    } else if (length == 127) {
        length = 0;
        for (size_t i = 0; i < 8; ++i) length = (length << 8) | header_[2 + i];
        if (length >> 63) return fail(WebSocketClose::kProtocolError, "frame length above 2^63");
        pos = 10;
    }
    for (size_t i = 0; i < 4; ++i) mask_[i] = header_[pos + i];
    // The limit covers the whole message, not one frame: with a limit of 1000 and 900 bytes held,
    // a fragment of 101 is refused. Subtracting, rather than adding length, cannot overflow.
    if (!isControl(opcode_)) {
        // Refused before a byte of the payload is kept.
        if (length > maxMessageBytes_ - std::min(maxMessageBytes_, message_.size()))
            return fail(WebSocketClose::kTooBig, "message too long");
        if (opcode_ != WebSocketOpcode::Continuation) messageOpcode_ = opcode_;
        inMessage_ = true;
    } else {
        // Control frames have their own buffer, so a ping between two fragments leaves message_
        // intact.
        control_.clear();
    }
    payloadLeft_ = length;
    payloadDone_ = 0;
    inPayload_ = true;
    return Event::NeedMore;
}

WebSocketFrameParser::Event WebSocketFrameParser::frameComplete() {
    switch (opcode_) {
        case WebSocketOpcode::Ping: payload_ = control_; return Event::Ping;
        case WebSocketOpcode::Pong: payload_ = control_; return Event::Pong;
        case WebSocketOpcode::Close: {
            if (control_.empty()) {
                closeCode_ = WebSocketClose::kNoStatus;
                return Event::Close;
            }
            if (control_.size() == 1) return fail(WebSocketClose::kProtocolError, "close frame of one byte");
            // High byte first: 0x03 0xE8 gives 1000. The uint8_t casts keep a negative char from
            // spreading its sign bits.
            const auto code = static_cast<uint16_t>((static_cast<uint8_t>(control_[0]) << 8) |
                                                    static_cast<uint8_t>(control_[1]));
            if (!isValidCloseCode(code)) return fail(WebSocketClose::kProtocolError, "invalid close code");
            if (!isValidUtf8(std::string_view(control_).substr(2)))
                return fail(WebSocketClose::kInvalidData, "close reason is not UTF-8");
            closeCode_ = code;
            payload_ = std::string_view(control_).substr(2);
            return Event::Close;
        }
        default: break;
    }
    // message_ keeps growing until the final fragment. UTF-8 is checked only then, since a
    // character may be split between fragments.
    if (!final_) return Event::NeedMore;
    inMessage_ = false;
    // Both text and binary messages carry protocol text, which must be UTF-8.
    if (!isValidUtf8(message_)) return fail(WebSocketClose::kInvalidData, "message is not UTF-8");
    payload_ = message_;
    deliveredMessage_ = true;
    return Event::Message;
}

std::string encodeWebSocketFrame(WebSocketOpcode opcode, std::string_view payload) {
    std::string frame;
    // 10 is the longest header: two bytes plus an 8-byte length, with no mask.
    frame.reserve(payload.size() + 10);
    frame.push_back(static_cast<char>(0x80 | static_cast<uint8_t>(opcode)));
    const uint64_t n = payload.size();
    // The shortest length form that fits is used: 300 becomes 126, 0x01, 0x2C.
    if (n < 126) {
        frame.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        frame.push_back(126);
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n));
    } else {
        frame.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(n >> shift));
    }
    frame.append(payload);
    return frame;
}

std::string encodeWebSocketClose(uint16_t code) {
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
    return encodeWebSocketFrame(WebSocketOpcode::Close, std::string_view(payload, 2));
}

}  // namespace Lumivex
