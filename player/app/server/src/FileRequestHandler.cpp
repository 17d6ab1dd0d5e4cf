#include <server/FileRequestHandler.h>

#include <server/MLogger.h>
#include <server/WebEditServer.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <array>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace Lumivex {

namespace {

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

void sendNotFound(Poco::Net::HTTPServerResponse& response, std::string_view shownPath) {
    const std::string body = "<html><head><title>Lumivex</title></head><body>File " + escapeHtml(shownPath) +
                             " not found.<br /></body></html>";
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
    response.setContentType("text/html");
    response.sendBuffer(body.data(), body.size());
}

// Inside the root after symbolic links are followed, and a regular file.
std::optional<fs::path> resolveInsideRoot(const std::string& root, const std::string& relative) {
    std::error_code ec;
    const fs::path canonicalRoot = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path target = fs::canonical(canonicalRoot / fs::path(relative).relative_path(), ec);
    if (ec) return std::nullopt;
    auto [rootEnd, targetIt] = std::mismatch(canonicalRoot.begin(), canonicalRoot.end(), target.begin(), target.end());
    if (rootEnd != canonicalRoot.end()) return std::nullopt;
    if (!fs::is_regular_file(target, ec)) return std::nullopt;
    return target;
}

}  // namespace

std::string getMimeType(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return std::string(kUnknownMimeType);
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& [ext, type] : kMimeTypes)
        if (ext == extension) return std::string(type);
    return std::string(kUnknownMimeType);
}

std::optional<std::string> normaliseRequestPath(std::string_view uri) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    std::string decoded;
    decoded.reserve(uri.size());
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%') {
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
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    if (segments.empty()) return std::nullopt;
    std::string normalised;
    for (auto s : segments) {
        normalised += '/';
        normalised += s;
    }
    return normalised;
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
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

WebExFileProc& WebExFileProc::getInstance() {
    static WebExFileProc instance;
    return instance;
}

void WebExFileProc::putFile(const std::string& path, const void* data, size_t size) {
    std::unique_ptr<std::vector<char>> content;
    if (data != nullptr) {
        const auto* bytes = static_cast<const char*>(data);
        content = std::make_unique<std::vector<char>>(bytes, bytes + size);
    }
    std::lock_guard lock(filesLock_);
    files_[path] = std::move(content);
}

WebExFileProc::Lookup WebExFileProc::getFile(const std::string& path, std::vector<char>& out) const {
    std::lock_guard lock(filesLock_);
    const auto it = files_.find(path);
    if (it == files_.end()) return Lookup::NotFound;
    if (!it->second) return Lookup::Empty;
    out.insert(out.end(), it->second->begin(), it->second->end());
    return Lookup::Found;
}

void FileRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    try {
        std::string shownPath = request.getURI();
        if (shownPath == "/") shownPath = "/index.html";
        const std::optional<std::string> path = normaliseRequestPath(request.getURI());
        if (!path) {
            sendNotFound(response, shownPath);
            return;
        }

        std::vector<char> memory;
        switch (WebExFileProc::getInstance().getFile(*path, memory)) {
            case WebExFileProc::Lookup::Found: response.sendBuffer(memory.data(), memory.size()); return;
            case WebExFileProc::Lookup::Empty: response.sendBuffer(nullptr, 0); return;
            case WebExFileProc::Lookup::NotFound: break;
        }

        const auto file = resolveInsideRoot(getDocumentRoot(), *path);
        if (!file) {
            sendNotFound(response, shownPath);
            return;
        }
        const std::string type = getMimeType(*path);
        // A type we do not know is never guessed by the browser.
        if (type == kUnknownMimeType) response.set("X-Content-Type-Options", "nosniff");
        response.sendFile(file->string(), type);
    } catch (const Poco::Exception& e) {
        MLogger::getInstance().logException(e);
    } catch (const std::exception& e) {
        MLogger::getInstance().logLine(e.what());
    }
}

}  // namespace Lumivex
