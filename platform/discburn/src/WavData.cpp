/*
 * Walks the chunks of a RIFF/WAVE file up to its data chunk and reports where the samples start,
 * giving true only if an accepted fmt chunk came before it.
 */
#include "WavData.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace Lumivex {

bool findCdWavData(const std::string& path, int64_t& offset, int64_t& bytes) {
    // Only plain files: opening a FIFO or a device node would block or read without end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return false;
    uint8_t riff[12];
    if (std::fread(riff, 1, 12, f.get()) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return false;
    bool formatOk = false;
    int64_t position = 12;
    // The cap of 64 chunks ends the scan of a malformed file; a seek past the end shows up as a
    // short header read.
    for (int chunks = 0; chunks < 64; ++chunks) {
        uint8_t header[8];
        if (std::fseek(f.get(), static_cast<long>(position), SEEK_SET) != 0 || std::fread(header, 1, 8, f.get()) != 8)
            return false;
        const uint32_t size = header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            uint8_t fmt[16];
            if (size < 16 || std::fread(fmt, 1, 16, f.get()) != 16) return false;
            const int tag = fmt[0] | fmt[1] << 8, channels = fmt[2] | fmt[3] << 8, bits = fmt[14] | fmt[15] << 8;
            const uint32_t rate = fmt[4] | fmt[5] << 8 | fmt[6] << 16 | static_cast<uint32_t>(fmt[7]) << 24;
            formatOk = tag == 1 && channels == 2 && bits == 16 && rate == 44100;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // Both outputs are set even when the format was not accepted, so use them only after
            // true.
            offset = position + 8;
            bytes = size;
            return formatOk;
        }
        // Odd-sized chunks carry a pad byte: size 5 advances 8 + 5 + 1 = 14 bytes.
        position += 8 + size + (size & 1);
    }
    return false;
}

}  // namespace Lumivex
