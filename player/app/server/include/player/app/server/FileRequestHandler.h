#pragma once
// Static files of the browser user interface: an in-memory store looked at
// first (the artwork the application picks at run time, served with its
// picture type), then the document root on disk, then a 404 page. Every
// answer carries "X-Content-Type-Options: nosniff".

#include <player/app/server/ServerText.h>

#include <Poco/Net/HTTPRequestHandler.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Lumivex {

class WebExFileProc {
public:
    static WebExFileProc& getInstance();

    enum class Lookup { NotFound = 0, Empty = 1, Found = 2 };

    // Stores a copy of the bytes under the path when they decode as a JPEG or
    // PNG picture; anything else (and null data) makes an entry without content.
    // False when bytes were given but refused.
    bool putFile(const std::string& path, const void* data, size_t size);
    // Stores data the program made itself (the song's waveform overview),
    // served as "application/octet-stream"; no bytes make an entry without content.
    void putDataFile(const std::string& path, const std::vector<char>& bytes);
    // Appends the entry's content to out when it has any; type gets the
    // picture's MIME type ("" for an entry without content).
    Lookup getFile(const std::string& path, std::vector<char>& out, std::string* type = nullptr) const;

private:
    struct Entry {
        std::vector<char> bytes;
        std::string type;
    };
    // The entry's content (null for an entry without content) and whether
    // the path has an entry; filesLock_ held.
    std::pair<const Entry*, bool> findFile(const std::string& path) const;

    mutable std::mutex filesLock_;
    // Keyed by the path itself, so two paths never share an entry.
    std::map<std::string, std::unique_ptr<Entry>> files_;
};

// Every registered parameter name, one per line (text, served from the registry).
inline constexpr std::string_view kParameterNamesPath = "/parameter-names.txt";

// Artwork paths the application fills.
inline constexpr std::string_view kSongInformationArtworkPath = "/SongInformationArtwork.img";
inline constexpr std::string_view kInfoEditorArtworkPath = "/InfoEditorArtwork.img";
// The current song's waveform overview, one file per channel (1 and 2).
inline constexpr std::string_view kWaveformChannelPaths[2] = {"/WaveformCh1.data", "/WaveformCh2.data"};

class FileRequestHandler final : public Poco::Net::HTTPRequestHandler {
public:
    // authorised: the request carried the session secret; without it only
    // the files of the document root are served.
    explicit FileRequestHandler(bool authorised = true) : authorised_(authorised) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    bool authorised_;
};

}  // namespace Lumivex
