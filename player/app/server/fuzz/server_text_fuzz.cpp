// libFuzzer entry for the server's parsers of outside text. The first byte
// picks the parser; each run also checks the promises the server relies on.
#include <player/app/server/ServerText.h>
#include <player/app/server/WebSocketFrames.h>

#include <player/app/params/Utf8Text.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Aborts instead of using assert, which vanishes when NDEBUG is defined; libFuzzer records the
// abort as a crash and keeps the input.
void require(bool condition) {
    if (!condition) std::abort();
}

void checkPath(std::string_view uri) {
    const auto path = Lumivex::normaliseRequestPath(uri);
    // Refusing a path is a valid outcome; the rules below bind only accepted ones.
    if (!path) return;
    // What reaches the file system stays below the root.
    require(!path->empty() && (*path)[0] == '/');
    // A NUL would cut the name short in C file calls.
    require(path->find('\0') == std::string::npos && path->find('\\') == std::string::npos);
    require(path->find("/../") == std::string::npos && path->find("/./") == std::string::npos);
    // A final "/.." has no slash after it, so the search above misses it. The size test keeps the
    // subtraction from wrapping on paths such as "/a".
    require(path->size() < 3 || path->compare(path->size() - 3, 3, "/..") != 0);
    require(path->find("//") == std::string::npos);
    const std::string escaped = Lumivex::escapeHtml(uri);
    require(escaped.find('<') == std::string::npos && escaped.find('"') == std::string::npos);
    (void)Lumivex::getMimeType(*path);
}

void checkFields(std::string_view message) {
    size_t total = 0;
    std::vector<std::string_view> fields;
    if (!Lumivex::splitMessageFields(message, fields, 64)) {
        // A refused message must not leave some of its fields behind.
        require(fields.empty());
        return;
    }
    for (const auto& field : fields) {
        require(field.find(Lumivex::kFieldSeparator) == std::string::npos);
        require(field.find('\0') == std::string::npos);
        total += field.size();
    }
    // The fields are views into the message, so a larger sum would mean that some overlap.
    require(total <= message.size());
}

void checkConfigLine(std::string_view line) {
    std::string key, value;
    if (!Lumivex::parseConfigLine(line, key, value)) return;
    require(!key.empty() && !value.empty());
    require(key.find_first_of(" \t#") == std::string::npos && value.find_first_of(" \t#") == std::string::npos);
}

// Client bytes through the frame parser, split at an arbitrary point: whatever
// it delivers is within the size cap and valid UTF-8.
void checkFrames(std::string_view bytes) {
    Lumivex::WebSocketFrameParser parser(256);
    // Ten bytes are split into 3 and 7, so a frame may be cut anywhere and the parser has to
    // resume from its own state.
    std::string_view first = bytes.substr(0, bytes.size() / 3), rest = bytes.substr(bytes.size() / 3);
    for (std::string_view* input : {&first, &rest}) {
        for (;;) {
            const auto event = parser.parse(*input);
            if (event == Lumivex::WebSocketFrameParser::Event::NeedMore) {
                // The parser advances the view it is given. Bytes still unread here would be lost,
                // because the loop moves on to the next piece.
                require(input->empty());
                break;
            }
            if (event == Lumivex::WebSocketFrameParser::Event::Fail) {
                const uint16_t code = parser.closeCode();
                // In RFC 6455 these mean protocol error, invalid payload data and message too big.
                require(code == 1002 || code == 1007 || code == 1009);
                return;
            }
            if (event == Lumivex::WebSocketFrameParser::Event::Message) {
                require(parser.payload().size() <= 256);
                require(Lumivex::isValidUtf8(parser.payload()));
            } else {
                // RFC 6455 limits control frames to 125 bytes of payload.
                require(parser.payload().size() <= 125);
            }
        }
    }
    const std::string repaired = Lumivex::toValidUtf8(bytes);
    require(Lumivex::isValidUtf8(repaired));
    // Holds both ways: valid text is returned unchanged, and invalid text must come back
    // different.
    require(Lumivex::isValidUtf8(bytes) == (repaired == bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The selector byte must exist; with just that byte, the parser gets empty text.
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0: checkPath(text); break;
        case 1: checkFields(text); break;
        case 3: checkFrames(text); break;
        default:
            // Remainder 2 lands here. Only the config line has promises to check; the other two
            // calls just have to return without crashing.
            checkConfigLine(text);
            (void)Lumivex::hasExactHostLine(text);
            (void)Lumivex::accessTokenOfRequest(text, text);
            break;
    }
    return 0;
}
