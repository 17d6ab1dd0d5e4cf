// libFuzzer target of the store file parser. Each input is tried as a whole
// file and, wrapped in a valid header, as a payload, so that the checksum does
// not stop the fuzzer from reaching the record parser. Whatever parses must
// serialise back to a file that parses to the same bytes.
#include "../src/StoreFormat.h"
#include "../tool/RegText.h"

#include <cstdlib>
#include <vector>

using namespace platform::regstore;

namespace {

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void check(std::span<const uint8_t> file) {
    auto tree = parse(file);
    if (!tree) return;
    const std::vector<uint8_t> again = serialize(*tree);
    auto reparsed = parse(again);
    if (!reparsed || serialize(*reparsed) != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check({data, size});
    // The same bytes as an export file for the settings tool's import.
    (void)platform::regtext::parseExport(
        platform::regtext::decodeFileText({reinterpret_cast<const char*>(data), size}));
    std::vector<uint8_t> wrapped{'L', 'X', 'R', 'G'};
    putU32(wrapped, 1);
    putU32(wrapped, static_cast<uint32_t>(size));
    putU32(wrapped, crc32({data, size}));
    wrapped.insert(wrapped.end(), data, data + size);
    check(wrapped);
    return 0;
}
