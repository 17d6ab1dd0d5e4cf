/*
 * Gives tests a private scratch folder, whole-file reads and writes, and appenders that build
 * binary data byte by byte. A test fills a byte vector, writes it under a temporary name and hands
 * that path to the code it checks, or reads back what that code wrote. Equal names give the same
 * path within a process, so a later write replaces the earlier file.
 */
#pragma once
// Small helpers shared by the file-library tests: temporary files and byte builders.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace testfiles {

using Bytes = std::vector<uint8_t>;

// A fresh folder per process in its TMPDIR, removed with its files at exit.
inline std::string TempPath(const std::string& name) {
    // The folder is made on the first call and deleted by a static destructor, so a forked child
    // must leave with _exit or it would delete its parent's files.
    struct Folder {
        std::string path;
        Folder() {
            std::string templ = (std::filesystem::temp_directory_path() / "audiofile_test_XXXXXX").string();
            if (mkdtemp(templ.data()) != nullptr) path = templ;
        }
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    };
    static Folder folder;
    return folder.path + "/" + name;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void Append(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void AppendBE(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendLE(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Spreads the low 28 bits over four bytes of 7 bits each, highest first: 300 is 2 x 128 + 44 and
// gives 00 00 02 2C. Higher bits are dropped.
inline Bytes Syncsafe(uint32_t v) {
    return {static_cast<uint8_t>((v >> 21) & 0x7F), static_cast<uint8_t>((v >> 14) & 0x7F),
            static_cast<uint8_t>((v >> 7) & 0x7F), static_cast<uint8_t>(v & 0x7F)};
}

// A minimal JPEG-looking block: the signature and some payload.
inline Bytes FakeJpeg(size_t n = 64) {
    // An n below 10 still returns these 10 bytes.
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
    for (size_t i = b.size(); i < n; ++i) b.push_back(static_cast<uint8_t>(i * 7));
    return b;
}

inline bool HaveTool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline std::string RunCapture(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace testfiles
