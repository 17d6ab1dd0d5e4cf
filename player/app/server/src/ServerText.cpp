/*
 * Parses and checks the text the server receives: message fields, request paths, Host lines,
 * headers, access tokens and configuration lines; it also picks MIME types and escapes HTML. The
 * functions share no changing state, so threads may call them at once. The gate runs
 * hasExactHostLine and headerOfHead on a raw request head before a server thread reads it; the
 * handlers then use the authority, token and path functions. Some results are views into the
 * caller's text and live no longer than it does.
 */
#include <player/app/server/ServerText.h>

#include <vector>

#include <array>
#include <cctype>
#include <cstring>
#include <utility>

namespace Lumivex {

namespace {

// Extensions are compared case-sensitively, so "JPG" is unknown. The array size must equal the
// number of rows: a surplus element would be an empty pair, and its empty extension would match a
// name that ends in a dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kMimeTypes{{
    {"htm", "text/html"},
    {"html", "text/html"},
    {"css", "text/css"},
    {"js", "application/javascript"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"tsv", "text/tab-separated-values"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pdf", "application/pdf"},
    {"xdw", "application/vnd.fujixerox.docuworks"},
    {"hdml", "text/x-hdml"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"ai", "application/postscript"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/x-wav"},
    {"midi", "audio/midi"},
    {"mmf", "application/x-smaf"},
    {"mpeg", "video/mpeg"},
    {"wmv", "video/x-ms-wmv"},
    {"swf", "application/x-shockwave-flash"},
    {"3g2", "video/3gpp2"},
    {"zip", "application/zip"},
    {"lzh", "application/x-lzh"},
    {"tar", "application/x-tar"},
    {"tgz", "application/x-tar"},
    {"exe", "application/octet-stream"},
}};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Splits the text before the first NUL into views of the caller's buffer, which must outlive them.
// Empty fields between separators are kept: with "|" as separator, "a||b|" gives "a", "" and "b".
// Too many fields return false and leave the list empty, never a partial one.
bool splitMessageFields(std::string_view message, std::vector<std::string_view>& fields, size_t maxFields) {
    fields.clear();
    message = message.substr(0, message.find('\0'));
    if (message.empty()) return true;
    size_t start = 0;
    for (;;) {
        const size_t sep = message.find(kFieldSeparator, start);
        // A separator at the very end adds no field.
        if (sep == std::string_view::npos && start == message.size()) break;
        // Tested only once another field is certain, so exactly maxFields fields with a separator
        // after the last still pass.
        if (fields.size() == maxFields) {
            fields.clear();
            return false;
        }
        if (sep == std::string_view::npos) {
            fields.push_back(message.substr(start));
            break;
        }
        fields.push_back(message.substr(start, sep - start));
        start = sep + 1;
    }
    return true;
}

std::string getMimeType(std::string_view path) {
    const auto slash = path.find_last_of('/');
    // Only the last segment is searched for a dot, so a dot in a folder name, as in "/a.b/c",
    // gives no extension.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return std::string(kUnknownMimeType);
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& [ext, type] : kMimeTypes)
        if (ext == extension) return std::string(type);
    return std::string(kUnknownMimeType);
}

// Decodes the path once and then resolves its segments, so an encoded ".." or slash counts like a
// plain one: "/a/%2e%2e/b?x" becomes "/b". The result starts with a slash and has no empty, "." or
// ".." segment. Symbolic links are left to resolveInsideRoot.
std::optional<std::string> normaliseRequestPath(std::string_view uri) {
    // Cut before decoding, so that an encoded "?" or "#" stays part of the path.
    uri = uri.substr(0, uri.find_first_of("?#"));
    std::string decoded;
    decoded.reserve(uri.size());
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%') {
            // Both digits must be there: in "/%4" i is 1 and the size 3, so it is refused.
            if (i + 2 >= uri.size()) return std::nullopt;
            const int hi = hexDigit(uri[i + 1]), lo = hexDigit(uri[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            decoded.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            decoded.push_back(uri[i]);
        }
    }
    if (decoded.empty() || decoded[0] != '/') return std::nullopt;
    if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) return std::nullopt;
    if (decoded == "/") return std::string("/index.html");

    std::vector<std::string_view> segments;
    std::string_view rest(decoded);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // A path that climbs above the root is refused rather than held at the root.
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    // Reached by paths such as "//" or "/a/..": only a plain "/" stands for the index page.
    if (segments.empty()) return std::nullopt;
    std::string normalised;
    for (auto s : segments) {
        normalised += '/';
        normalised += s;
    }
    return normalised;
}

bool isLoopbackAuthority(std::string_view authority, uint16_t port, bool servesIpv6Loopback) {
    // Appended rather than concatenated: gcc 12's release build flags the
    // concatenation with a false -Wrestrict.
    std::string suffix(1, ':');
    suffix += std::to_string(port);
    if (authority == "127.0.0.1" + suffix) return true;
    return servesIpv6Loopback && (authority == "[::1]" + suffix || authority == "localhost" + suffix);
}

// Checks the Host line as sent, before a parser can trim it. A head with no Host line passes here;
// RequestHandlerFactory refuses it later. A second Host line, or a blank or control character in
// or after the value, fails.
bool hasExactHostLine(std::string_view head) {
    size_t hosts = 0;
    bool first = true;
    while (!head.empty()) {
        const size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
        if (first) {  // the request line
            first = false;
            continue;
        }
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon != 4) continue;
        std::string_view name = line.substr(0, 4);
        // Setting bit 0x20 folds ASCII capitals to small letters, so "HOST" matches as well.
        if (!((name[0] | 0x20) == 'h' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 's' && (name[3] | 0x20) == 't'))
            continue;
        if (++hosts > 1) return false;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        for (char c : value)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
        // A folded continuation line would add to the value.
        if (!head.empty() && (head.front() == ' ' || head.front() == '\t')) return false;
    }
    return true;
}

// Returns the first header of that name, in any case, as a view into head without the blanks
// around its value. Continuation lines are not joined to it.
std::optional<std::string_view> headerOfHead(std::string_view head, std::string_view name) {
    const auto sameName = [name](std::string_view field) {
        if (field.size() != name.size()) return false;
        for (size_t i = 0; i < field.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(field[i])) != std::tolower(static_cast<unsigned char>(name[i])))
                return false;
        return true;
    };
    // Past the request line.
    size_t at = head.find("\r\n");
    while (at != std::string_view::npos) {
        head.remove_prefix(at + 2);
        // Moved on before any continue, so each pass takes the next line; a last line without CRLF
        // is still looked at.
        at = head.find("\r\n");
        const std::string_view line = head.substr(0, at);
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !sameName(line.substr(0, colon))) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        return value;
    }
    return std::nullopt;
}

// A token in the query wins over the header, even an empty one: "/ws?x=1&t=ab#z" gives "ab", and
// "/ws?t=" gives "" whatever the header says. The query value is not percent-decoded.
std::string accessTokenOfRequest(std::string_view uri, std::string_view tokenHeader) {
    std::string_view query;
    if (const size_t q = uri.find('?'); q != std::string_view::npos) {
        query = uri.substr(q + 1);
        query = query.substr(0, query.find('#'));
    }
    // The first "t" of the query counts.
    while (!query.empty()) {
        const size_t end = query.find('&');
        const std::string_view item = query.substr(0, end);
        if (item.size() >= 2 && item[0] == 't' && item[1] == '=') return std::string(item.substr(2));
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    while (!tokenHeader.empty() && tokenHeader.front() == ' ') tokenHeader.remove_prefix(1);
    while (!tokenHeader.empty() && tokenHeader.back() == ' ') tokenHeader.remove_suffix(1);
    return std::string(tokenHeader);
}

// Goes through all of a even after a difference, so the time taken does not show where the first
// one lies. Two empty texts count as equal, so callers must rule out an empty secret themselves.
bool sameSecret(std::string_view a, std::string_view b) noexcept {
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    // The remainder keeps the index inside a shorter b, and the empty case avoids dividing by
    // zero; unequal lengths have already set the difference.
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i]) ^
                                                        static_cast<unsigned char>(b.empty() ? 0 : b[i % b.size()]);
    return difference == 0;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input character is replaced once, so the "&" of a written entity is not escaped again.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c; break;
        }
    }
    return out;
}

// Takes the first two words of a line as key and value and ignores further ones: "ServerPort 80
// 90" gives "80". Neither can contain a blank or "#". On false both outputs keep their earlier
// contents.
bool parseConfigLine(std::string_view line, std::string& key, std::string& value) {
    // Only the text before the first "#" counts, without its leading blanks.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    size_t pos = 0;
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    const size_t keyStart = pos;
    while (pos < line.size() && !isBlank(line[pos])) ++pos;
    if (pos == keyStart) return false;
    const size_t keyEnd = pos;
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    const size_t valueStart = pos;
    while (pos < line.size() && !isBlank(line[pos])) ++pos;
    if (pos == valueStart) return false;
    key.assign(line.substr(keyStart, keyEnd - keyStart));
    value.assign(line.substr(valueStart, pos - valueStart));
    return true;
}

}  // namespace Lumivex
