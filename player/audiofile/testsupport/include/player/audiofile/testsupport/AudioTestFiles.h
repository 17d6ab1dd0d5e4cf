#pragma once
// Temporary files, outside tools (ffmpeg, sox, flac, metaflac) and PCM
// helpers for the main application's audio-file tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace audiotest {

// A fresh folder per process in its TMPDIR, removed with its files at exit.
// A case run again in the same process finds the files its last run left:
// copies into it replace them (kReplace).
inline std::string TempPath(const std::string& name) {
    struct Folder {
        std::string path;
        Folder() {
            std::string templ = (std::filesystem::temp_directory_path() / "player_audiofile_test_XXXXXX").string();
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

inline constexpr auto kReplace = std::filesystem::copy_options::overwrite_existing;

inline bool HaveTool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline std::string RunCapture(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (;;) {
            const size_t n = fread(buf, 1, sizeof buf, p);
            out.append(buf, n);
            if (n > 0) continue;
            // A signal that comes in the middle of a read ends nothing.
            if (!ferror(p) || errno != EINTR) break;
            clearerr(p);
        }
        pclose(p);
    }
    return out;
}

inline bool RunQuietly(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ffmpeg's decoding of a file as interleaved 32-bit samples (value in the top bits).
inline std::vector<int32_t> DecodeWithFfmpeg(const std::string& path) {
    const std::string raw = RunCapture("ffmpeg -v error -i '" + path + "' -f s32le -c:a pcm_s32le - 2>/dev/null");
    std::vector<int32_t> samples(raw.size() / 4);
    std::memcpy(samples.data(), raw.data(), samples.size() * 4);
    return samples;
}

// Interleaved 16-bit test signal: a different pseudo-random walk per channel and seed.
inline std::vector<int16_t> TestSignal16(uint32_t frames, uint16_t channels, uint32_t seed) {
    std::vector<int16_t> s(size_t{frames} * channels);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : s) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<int16_t>(x >> 17);
    }
    return s;
}

// Writes interleaved samples as a raw file and has ffmpeg make `out` from
// it with its own muxer: extra arguments choose codec and container options.
inline bool MakeWithFfmpeg(const std::string& out, const std::vector<int16_t>& interleaved, uint32_t rate,
                           uint16_t channels, const std::string& extra) {
    const std::string raw = out + ".raw";
    {
        std::ofstream f(raw, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(interleaved.data()),
                static_cast<std::streamsize>(interleaved.size() * 2));
    }
    const bool ok = RunQuietly("ffmpeg -v error -y -f s16le -ar " + std::to_string(rate) + " -ac " + std::to_string(channels) +
                        " -i '" + raw + "' " + extra + " '" + out + "'");
    std::remove(raw.c_str());
    return ok;
}

}  // namespace audiotest
