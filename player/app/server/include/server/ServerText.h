#pragma once
// The server's parsers of outside text, free of sockets so that they can be
// fuzzed on their own: protocol fields, request paths and settings lines.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumivex {

inline constexpr char kFieldSeparator = '\x1F';

// Fields of a message: cut at the first 0 byte, split at 0x1F; empty fields
// are kept except for one after a final separator; an empty text has none.
std::vector<std::string> splitMessageFields(std::string_view message);

// The type of a file by the extension of its last path segment (exact,
// case-sensitive); "application/octet-stream" for anything not in the table.
std::string getMimeType(std::string_view path);
inline constexpr std::string_view kUnknownMimeType = "application/octet-stream";

// The document-relative path of a request URI, or nothing when it cannot name a
// file inside the root: the query and fragment are dropped, percent escapes
// decoded, "." and ".." segments resolved (".." above the root refuses), and
// NUL bytes or backslashes refuse. "/" becomes "/index.html". The result starts with "/".
std::optional<std::string> normaliseRequestPath(std::string_view uri);

// Text made safe to place inside HTML.
std::string escapeHtml(std::string_view text);

// One line of "webeditor.conf": the text before the first "#" counts; its first
// two runs of non-blank bytes are key and value. False when the line sets nothing.
bool parseConfigLine(std::string_view line, std::string& key, std::string& value);

}  // namespace Lumivex
