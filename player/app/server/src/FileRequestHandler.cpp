#include <player/app/server/FileRequestHandler.h>

#include <player/app/params/LXParameterManager.h>

#include <player/app/server/MLogger.h>
#include <player/app/server/WebEditServer.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <png.h>

#include <cstdio>  // before jpeglib.h, which needs FILE
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>

#include <array>
#include <cstring>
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

// Whole decoding, not the signature alone, as a picture a browser shows must
// be one. libjpeg reports errors by calling error_exit, which must not return.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf failed;
    bool truncated;
};

bool decodesAsJpeg(const unsigned char* data, size_t size) {
    jpeg_decompress_struct jpeg{};
    JpegErrors errors{};
    jpeg.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = [](j_common_ptr info) {
        std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->failed, 1);
    };
    errors.manager.output_message = [](j_common_ptr) {};
    // Warnings about stray bytes are common in real cover art and harmless;
    // data that ends before the picture does is not a whole picture.
    errors.manager.emit_message = [](j_common_ptr info, int level) {
        if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegErrors*>(info->err)->truncated = true;
    };
    // Set before setjmp and not changed after it, so it survives the longjmp.
    std::vector<unsigned char> row;
    if (setjmp(errors.failed)) {
        jpeg_destroy_decompress(&jpeg);
        return false;
    }
    jpeg_create_decompress(&jpeg);
    jpeg_mem_src(&jpeg, data, static_cast<unsigned long>(size));
    jpeg_read_header(&jpeg, TRUE);
    jpeg_start_decompress(&jpeg);
    row.resize(static_cast<size_t>(jpeg.output_width) * jpeg.output_components);
    while (jpeg.output_scanline < jpeg.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&jpeg, rows, 1);
    }
    const bool whole = !errors.truncated;
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    return whole;
}

bool decodesAsPng(const unsigned char* data, size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return false;
    image.format = PNG_FORMAT_RGBA;
    // Cover art is small; a header that claims a huge picture is refused
    // before anything is allocated for it.
    if (static_cast<uint64_t>(image.width) * image.height > (64u << 20) / 4) {
        png_image_free(&image);
        return false;
    }
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok && (image.warning_or_error & PNG_IMAGE_ERROR) == 0;
}

// "image/jpeg" or "image/png" when the bytes carry that signature and decode
// as a whole picture; "" otherwise. A browser never sees anything else as the
// program's own page.
std::string pictureType(const void* data, size_t size) {
    static constexpr unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF};
    static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size >= sizeof kJpeg && std::memcmp(bytes, kJpeg, sizeof kJpeg) == 0)
        return decodesAsJpeg(bytes, size) ? "image/jpeg" : "";
    if (size >= sizeof kPng && std::memcmp(bytes, kPng, sizeof kPng) == 0)
        return decodesAsPng(bytes, size) ? "image/png" : "";
    return {};
}

}  // namespace

WebExFileProc& WebExFileProc::getInstance() {
    static WebExFileProc instance;
    return instance;
}

bool WebExFileProc::putFile(const std::string& path, const void* data, size_t size) {
    std::unique_ptr<Entry> entry;
    bool refused = false;
    if (data != nullptr) {
        std::string type = pictureType(data, size);
        if (type.empty()) {
            refused = true;
            MLogger::getInstance().logLine("Picture for " + path + " refused: not a JPEG or PNG picture");
        } else {
            const auto* bytes = static_cast<const char*>(data);
            entry = std::make_unique<Entry>(Entry{std::vector<char>(bytes, bytes + size), std::move(type)});
        }
    }
    std::lock_guard lock(filesLock_);
    files_[path] = std::move(entry);
    return !refused;
}

void WebExFileProc::putDataFile(const std::string& path, const std::vector<char>& bytes) {
    std::unique_ptr<Entry> entry;
    if (!bytes.empty()) entry = std::make_unique<Entry>(Entry{bytes, "application/octet-stream"});
    std::lock_guard lock(filesLock_);
    files_[path] = std::move(entry);
}

WebExFileProc::Lookup WebExFileProc::getFile(const std::string& path, std::vector<char>& out,
                                             std::string* type) const {
    std::lock_guard lock(filesLock_);
    const auto [entry, found] = findFile(path);
    if (!found) return Lookup::NotFound;
    if (type) type->clear();
    if (entry == nullptr) return Lookup::Empty;
    out.insert(out.end(), entry->bytes.begin(), entry->bytes.end());
    if (type) *type = entry->type;
    return Lookup::Found;
}

std::pair<const WebExFileProc::Entry*, bool> WebExFileProc::findFile(const std::string& path) const {
    const auto it = files_.find(path);
    if (it == files_.end()) return {nullptr, false};
    return {it->second.get(), true};
}

void FileRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    try {
        // No answer of ours is ever sniffed into another type, nor shown
        // inside a page of another site (which could lead the user's clicks).
        response.set("X-Content-Type-Options", "nosniff");
        response.set("Content-Security-Policy", "frame-ancestors 'none'");
        response.set("X-Frame-Options", "DENY");
        std::string shownPath = request.getURI();
        if (shownPath == "/") shownPath = "/index.html";
        const std::optional<std::string> path = normaliseRequestPath(request.getURI());
        if (!path) {
            sendNotFound(response, shownPath);
            return;
        }

        const auto refuse = [&response] {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
            response.setContentLength(0);
            response.send();
        };
        if (*path == kParameterNamesPath) {
            if (!authorised_) return refuse();
            // The names a client may register, one per line, for the console page.
            std::string names;
            const LXParameterManager::Use use;
            if (use.registry())
                for (const std::string& name : use.registry()->getNames()) names.append(name).append(1, '\n');
            response.setContentType("text/plain; charset=utf-8");
            response.sendBuffer(names.data(), names.size());
            return;
        }

        std::vector<char> memory;
        std::string memoryType;
        const WebExFileProc::Lookup made = WebExFileProc::getInstance().getFile(*path, memory, &memoryType);
        if (made != WebExFileProc::Lookup::NotFound && !authorised_) return refuse();
        switch (made) {
            case WebExFileProc::Lookup::Found:
                response.setContentType(memoryType);
                response.sendBuffer(memory.data(), memory.size());
                return;
            case WebExFileProc::Lookup::Empty: response.sendBuffer(nullptr, 0); return;
            case WebExFileProc::Lookup::NotFound: break;
        }

        const auto file = resolveInsideRoot(getDocumentRoot(), *path);
        if (!file) {
            sendNotFound(response, shownPath);
            return;
        }
        const std::string type = getMimeType(*path);
        response.sendFile(file->string(), type);
    } catch (const Poco::Exception& e) {
        MLogger::getInstance().logException(e);
    } catch (const std::exception& e) {
        MLogger::getInstance().logLine(e.what());
    }
}

}  // namespace Lumivex
