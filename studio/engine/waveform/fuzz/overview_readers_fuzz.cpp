// libFuzzer target of the readers the track views feed on: the DSDIFF
// thumbnail reader's header parser and the waveform overview (".wvform")
// reader. The first input byte picks the reader, the rest is the file. With
// OVERVIEW_FUZZ_SEEDS=<dir> the run first writes a valid file of each kind
// into <dir>.
#include <studio/engine/filesets/DsdiffThumbLayout.h>
#include <studio/engine/waveform/WaveformFormat.h>
#include <studio/engine/waveform/WaveformOverview.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Nerix;

namespace {

// Most significant byte first, as DSDIFF stores its numbers: 2822400 in 4 bytes becomes 00 2B 11
// 00.
void PutBE(std::vector<uint8_t>& v, uint64_t x, int n) {
    for (int i = n - 1; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}
void PutLE(std::vector<uint8_t>& v, uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
// Builds one chunk: a four-character id, an 8-byte size, then the data. Odd data gets a pad byte
// that the size leaves out, so the 5-byte CMPR data takes 4 + 8 + 5 + 1 = 18 bytes. Because ids
// are read as exactly four characters, short ones carry trailing spaces.
std::vector<uint8_t> Wrap(const char* id, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> v(id, id + 4);
    PutBE(v, data.size(), 8);
    v.insert(v.end(), data.begin(), data.end());
    if (data.size() % 2) v.push_back(0);
    return v;
}

// Nests from the inside out, because each Wrap needs its finished contents to know the size: the
// property chunks go into PROP, and PROP goes into FRM8 beside the version and 64 bytes of sound.
std::vector<uint8_t> SeedDsdiff() {
    std::vector<uint8_t> snd = {'S', 'N', 'D', ' '}, d;
    auto add = [](std::vector<uint8_t>& to, const std::vector<uint8_t>& c) { to.insert(to.end(), c.begin(), c.end()); };
    PutBE(d, 2822400, 4);
    add(snd, Wrap("FS  ", d));
    d = {0, 1, 'C', '0', '0', '0'};
    add(snd, Wrap("CHNL", d));
    add(snd, Wrap("CMPR", {'D', 'S', 'D', ' ', 0}));
    std::vector<uint8_t> form = {'D', 'S', 'D', ' '};
    add(form, Wrap("FVER", {1, 5, 0, 0}));
    add(form, Wrap("PROP", snd));
    add(form, Wrap("DSD ", std::vector<uint8_t>(64, 0x96)));
    auto file = Wrap("FRM8", form);
    // The selector goes in last, outside the container; 0 is even and so leads to CheckDsdiff.
    file.insert(file.begin(), 0);
    return file;
}

// One channel with three points of 14112 samples, so both sample totals are 42336. The fields end
// at byte 36, the resize fills up to 52, and three 4-byte points make 64 bytes before the selector
// is added.
std::vector<uint8_t> SeedOverview() {
    std::vector<uint8_t> v(waveform::kMagic, waveform::kMagic + 4);
    PutLE(v, 14112, 4);
    PutLE(v, 3 * 14112, 8);
    PutLE(v, 3 * 14112, 8);
    PutLE(v, 3, 4);
    PutLE(v, 1, 4);
    PutLE(v, 2822400, 4);
    v.resize(waveform::kHeaderBytes, 0);
    // The low half is the minimum and the high half the maximum, so point 2 holds 0x2000 and
    // 0x4000.
    for (int i = 0; i < 3; ++i) PutLE(v, uint32_t(0x1000 * i) | (uint32_t(0x2000 * i) << 16), 4);
    v.insert(v.begin(), 1);
    return v;
}

void CheckDsdiff(const uint8_t* data, int64_t size) {
    const auto layout = parseDsdiffThumbLayout(
        [&](int64_t offset, void* destination, int64_t bytes) -> int64_t {
            if (offset < 0 || offset > size || bytes < 0) return 0;
            // Requests past the end are cut short, so the parser meets truncated chunks as it
            // would in a cut-off file.
            const int64_t n = std::min(bytes, size - offset);
            std::memcpy(destination, data + offset, size_t(n));
            return n;
        },
        size);
    // Rejecting the input is a valid outcome; only an accepted layout has to hold together.
    if (!layout) return;
    if (layout->dataStart < 16 || layout->dataStart >= layout->dataEnd || layout->dataEnd > size ||
        layout->sampleRate == 0 || layout->channels == 0)
        std::abort();
}

void CheckOverview(const uint8_t* data, int64_t size) {
    // Each reader shows just the first `available` bytes, which lets one input pose as a file at
    // different stages of growth.
    auto readerOf = [data](int64_t available) {
        return [data, available](int64_t offset, void* destination, uint32_t bytes) -> uint32_t {
            if (offset < 0 || offset >= available) return 0;
            const int64_t n = std::min<int64_t>(bytes, available - offset);
            std::memcpy(destination, data + offset, size_t(n));
            return uint32_t(n);
        };
    };
    WaveformOverview whole;
    whole.load(readerOf(size), size);
    // Points must come in full channel groups and fit behind the header: 64 bytes allow at most
    // (64 - 52) / 4 = 3.
    if (whole.channels && (whole.points.size() % whole.channels != 0 ||
                           int64_t(whole.points.size()) * 4 + waveform::kHeaderBytes > size))
        std::abort();
    // A file read while it grows ends with the points of one read at the end.
    WaveformOverview growing;
    // Below 104 bytes, half the input cannot hold the 52-byte header, so this load fails and the
    // next one starts from empty.
    growing.load(readerOf(size / 2), size / 2);
    growing.load(readerOf(size), size);
    if (growing.channels == whole.channels && growing.points.size() == whole.points.size() &&
        !std::equal(growing.points.begin(), growing.points.end(), whole.points.begin(),
                    [](const auto& a, const auto& b) { return a.minimum == b.minimum && a.maximum == b.maximum; }))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Runs once before the first input. The directory must already exist, since opening a stream
    // does not create it.
    if (const char* dir = std::getenv("OVERVIEW_FUZZ_SEEDS")) {
        for (const auto& [name, bytes] : {std::pair{"dsdiff", SeedDsdiff()}, std::pair{"wvform", SeedOverview()}}) {
            std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] % 2 == 0)
        CheckDsdiff(data + 1, int64_t(size - 1));
    else
        CheckOverview(data + 1, int64_t(size - 1));
    return 0;
}
