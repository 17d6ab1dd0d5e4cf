#pragma once
// The server's parsers of outside text, free of sockets so that they can be
// fuzzed on their own: protocol fields, request paths and settings lines.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumivex {

inline constexpr char kFieldSeparator = '\x1F';

// A message may hold at most this many fields; a message of nothing but
// separators would otherwise cost far more memory than its bytes.
inline constexpr size_t kMaxMessageFields = 65536;

// Fields of a message, as views into it: cut at the first 0 byte, split at
// 0x1F; empty fields are kept except for one after a final separator; an
// empty text has none. False (fields cleared) when there are more than maxFields.
bool splitMessageFields(std::string_view message, std::vector<std::string_view>& fields,
                        size_t maxFields = kMaxMessageFields);

// The type of a file by the extension of its last path segment (exact,
// case-sensitive); "application/octet-stream" for anything not in the table.
std::string getMimeType(std::string_view path);
inline constexpr std::string_view kUnknownMimeType = "application/octet-stream";

// The document-relative path of a request URI, or nothing when it cannot name a
// file inside the root: the query and fragment are dropped, percent escapes
// decoded, "." and ".." segments resolved (".." above the root refuses), and
// NUL bytes or backslashes refuse. "/" becomes "/index.html". The result starts with "/".
std::optional<std::string> normaliseRequestPath(std::string_view uri);

// "127.0.0.1:PORT" of this server, and "[::1]:PORT" or "localhost:PORT" when
// it holds [::1] too: the only Host (and Origin authority) the local page
// uses. Exact: no blanks, no other spelling.
bool isLoopbackAuthority(std::string_view authority, uint16_t port, bool servesIpv6Loopback);

// False when a raw request head (request line and header lines, CRLF-ended)
// has more than one Host line, or one whose value holds blanks or control
// characters after the separator's leading blanks (a trailing space
// included), or is folded onto the next line. A head without a Host is left
// to the request's own check.
bool hasExactHostLine(std::string_view head);

// The value of the first header line of a raw request head whose name is
// `name` (compared ignoring case), without the blanks around it; nullopt
// when the head has no such line.
std::optional<std::string_view> headerOfHead(std::string_view head, std::string_view name);

// The session secret as a request carries it: the query parameter "t" of
// the URI (the page's WebSocket and pictures), else the header
// kAccessTokenHeader (the page's other requests). Never a cookie: cookies
// are not bound to a port, so every other server on 127.0.0.1 would get it.
// Empty when it carries none.
inline constexpr std::string_view kAccessTokenHeader = "X-Lumivex-Token";
std::string accessTokenOfRequest(std::string_view uri, std::string_view tokenHeader);

// The one-time code the browser shell's address carries ("?c=CODE"), sent
// back in this header to the exchange path for the session secret.
inline constexpr std::string_view kOneTimeCodeHeader = "X-Lumivex-Code";
inline constexpr std::string_view kSessionExchangePath = "/session";

// Equal texts, compared in a time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b) noexcept;

// Text made safe to place inside HTML.
std::string escapeHtml(std::string_view text);

// One line of "webeditor.conf": the text before the first "#" counts; its first
// two runs of non-blank bytes are key and value. False when the line sets nothing.
bool parseConfigLine(std::string_view line, std::string& key, std::string& value);

}  // namespace Lumivex
