#pragma once
// The sound data of a DSDIFF file as a test reads it back, without the
// suite's own file readers: a take compared with what was recorded is then
// judged by code that did not write it.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace suite_test {

// The bytes of the "DSD " chunk; nullopt unless the file is whole: its
// form's size counts the file to its end, and the chunk fits.
inline std::optional<std::string> dsdiffSoundData(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto sizeAt = [&](size_t at) {
        uint64_t size = 0;
        for (int i = 0; i < 8; ++i) size = size << 8 | static_cast<uint8_t>(file[at + i]);
        return size;
    };
    if (file.size() < 16 || file.compare(0, 4, "FRM8") != 0 || sizeAt(4) + 12 != file.size()) return std::nullopt;
    size_t dsd = 16;  // the chunks of the form
    while (dsd + 12 <= file.size() && file.compare(dsd, 4, "DSD ") != 0) {
        const uint64_t size = sizeAt(dsd + 4);
        if (size > file.size() - dsd - 12) return std::nullopt;
        dsd += 12 + size + (size & 1);
    }
    if (dsd + 12 > file.size() || sizeAt(dsd + 4) > file.size() - dsd - 12) return std::nullopt;
    return file.substr(dsd + 12, sizeAt(dsd + 4));
}

}  // namespace suite_test
