#include <player/audiofile/songedit/CDsdDiscPlaylistWrite.h>

#include <string_view>

namespace Lumivex {

int CDsdDiscPlaylistWrite::Open(const std::string& path) {
    Close();
    failed_ = false;
    file_ = std::fopen(path.c_str(), "wb");
    return file_ != nullptr ? 0 : 2;
}

int CDsdDiscPlaylistWrite::Close() {
    if (file_ == nullptr) return 0;
    const bool ok = std::fclose(file_) == 0 && !failed_;
    file_ = nullptr;
    return ok ? 0 : -1;
}

bool CDsdDiscPlaylistWrite::WriteEntry(const std::string& fileName) {
    if (file_ == nullptr) return false;
    const std::string line = baseFolder_ + fileName + "\r\n";
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) failed_ = true;
    return !failed_;
}

std::string MakeDsdDiscName(const std::string& text) {
    // At most 120 characters (UTF-8 sequences count once).
    size_t end = 0;
    for (size_t n = 0; end < text.size() && n < 120; ++n) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    std::string s = text.substr(0, end);
    auto trim = [&s] {
        while (!s.empty() && s.back() == ' ') s.pop_back();
    };
    trim();
    constexpr std::string_view kRemoved = "\"#*,/:;<>?@\\^|";
    std::string kept;
    for (char c : s)
        if (kRemoved.find(c) == std::string_view::npos) kept.push_back(c);
    s = kept;
    trim();
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u > 126) return {};
    }
    return s;
}

std::string MakeDsdDiscTrackFileName(int number, const std::string& title) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d", number);
    const std::string usable = MakeDsdDiscName(title);
    return std::string(prefix) + (usable.empty() ? "" : " " + usable) + ".dsf";
}

std::string MakeDsdDiscAlbumName(int number, const std::string& album) {
    const std::string usable = MakeDsdDiscName(album);
    if (!usable.empty()) return usable;
    char name[32];
    std::snprintf(name, sizeof name, "Album %02d", number);
    return name;
}

}  // namespace Lumivex
