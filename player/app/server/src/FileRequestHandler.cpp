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
