/*
 * Turns a tree of registry keys into one flat byte image and back, and holds the name comparison
 * that both the image and the lookups depend on. Writing walks the tree depth first into a
 * payload, then puts a 16-byte header with magic, version, length and checksum in front. Reading
 * checks the header first, then rebuilds the tree recursively through a bounds-checked cursor and
 * gives up at the first broken rule. Subkeys are kept in folded name order, which the binary
 * searches need and the reader enforces, while values keep their stored order.
 */
#include "StoreFormat.h"

#include <algorithm>
#include <unordered_set>
#include <array>
#include <cstring>

#include <platform/registry/Registry.h>

namespace platform::regstore {
namespace {

constexpr std::array<uint8_t, 4> kMagic{'L', 'X', 'R', 'G'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 16;
// Smallest records: a key with an empty name and no children, a value with
// an empty name and no data.
constexpr size_t kMinKeyBytes = 2 + 4 + 4;
// Name length (2), type (4) and data size (4). Both minimums turn the bytes left into an upper
// limit for a stored count.
constexpr size_t kMinValueBytes = 2 + 4 + 4;
constexpr size_t kMaxFileBytes = 256u << 20;

// Folds ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low byte first, independent of the host: 0x01020304 is stored as 04 03 02 01.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putName(std::vector<uint8_t>& out, const std::string& name) {
    putU16(out, static_cast<uint16_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
}

// Each count precedes its records, so the reader knows how many to expect without end markers.
// Subkeys are written in the order held; they must already be sorted by nameLess or readKey will
// refuse the result.
void putKey(std::vector<uint8_t>& out, const Key& key) {
    putName(out, key.name);
    putU32(out, static_cast<uint32_t>(key.values.size()));
    for (const Value& v : key.values) {
        putName(out, v.name);
        putU32(out, v.type);
        putU32(out, static_cast<uint32_t>(v.data.size()));
        out.insert(out.end(), v.data.begin(), v.data.end());
    }
    putU32(out, static_cast<uint32_t>(key.subKeys.size()));
    for (const Key& k : key.subKeys) putKey(out, k);
}

// Cursor over borrowed bytes, which must outlive it. A failed read may leave the position partly
// advanced, so callers drop the whole parse instead of retrying.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t left() const { return bytes_.size() - pos_; }
    bool u16(uint16_t& v) {
        if (left() < 2) return false;
        v = static_cast<uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (left() < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool name(std::string& s, size_t maxBytes) {
        uint16_t n = 0;
        // The length is tested against both limits before the bytes are touched.
        if (!u16(n) || n > maxBytes || n > left()) return false;
        s.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return s.find('\0') == std::string::npos;
    }
    bool data(std::vector<uint8_t>& d, size_t n) {
        // Comparing with what is left, not adding to the position first, keeps a huge n from
        // wrapping around.
        if (n > left()) return false;
        d.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// Key names are at most 255 characters, which is at most 3 x 255 UTF-8 bytes
// (no character of a key name needs four); value names at most 16383.
constexpr size_t kMaxKeyNameBytes = 3 * kRegMaxKeyNameChars;
// The largest length a 16-bit prefix can hold, so for value names only the bytes left limit the
// read.
constexpr size_t kMaxValueNameBytes = 0xFFFF;

// Hash and equality of names as namesEqual compares them.
struct FoldedHash {
    // Hashes folded characters, because names that compare equal must also hash equal.
    size_t operator()(std::string_view name) const {
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (char c : name) h = (h ^ static_cast<unsigned char>(fold(c))) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};
struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const { return namesEqual(a, b); }
};

// Mirrors putKey field by field. On false the key may be half filled and must be discarded.
bool readKey(Reader& r, Key& key, size_t depth, bool isRoot) {
    // Tested before anything is read, so nested input cannot recurse without bound. The root is
    // depth 0.
    if (depth > kRegMaxDepth) return false;
    if (!r.name(key.name, kMaxKeyNameBytes)) return false;
    if (!isRoot && key.name.empty()) return false;
    uint32_t valueCount = 0;
    // Checking the count before reserving ties the allocation to the real input size: with 25
    // bytes left, at most 25 / 10 = 2 values are accepted.
    if (!r.u32(valueCount) || valueCount > r.left() / kMinValueBytes) return false;
    key.values.reserve(valueCount);
    // Names seen so far, by hash, as views of the names already kept (the
    // values are reserved, so they stay where they are): a key of a hundred
    // thousand values loads in linear time, without a copy of each name.
    std::unordered_set<std::string_view, FoldedHash, FoldedEqual> seenNames;
    seenNames.reserve(valueCount);
    for (uint32_t i = 0; i < valueCount; ++i) {
        Value& v = key.values.emplace_back();
        uint32_t size = 0;
        if (!r.name(v.name, kMaxValueNameBytes) || !r.u32(v.type) || !r.u32(size)) return false;
        if (size > kRegMaxValueBytes || !r.data(v.data, size)) return false;
        // Names differing only in ASCII case count as duplicates and fail the load.
        if (!seenNames.insert(v.name).second) return false;
    }
    uint32_t subCount = 0;
    if (!r.u32(subCount) || subCount > r.left() / kMinKeyBytes) return false;
    key.subKeys.resize(subCount);
    for (uint32_t i = 0; i < subCount; ++i) {
        if (!readKey(r, key.subKeys[i], depth + 1, false)) return false;
        // Sorted and unique: the lookups rely on it.
        if (i > 0 && !nameLess(key.subKeys[i - 1].name, key.subKeys[i].name)) return false;
    }
    return true;
}

}  // namespace

std::string foldedName(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = fold(c);
    return out;
}

bool namesEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

// Compares as unsigned bytes, so UTF-8 bytes from 0x80 up sort after ASCII whether or not char is
// signed. Folding to upper case is part of the stored order: "ab" comes before "a_" because 'B' is
// 0x42 and '_' is 0x5F; folding to lower case would reverse them.
bool nameLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y));
    });
}

// Linear scan, since values are not sorted. The pointer lasts only until key.values is reallocated
// or the value is moved or removed.
Value* findValue(Key& key, std::string_view name) {
    for (Value& v : key.values)
        if (namesEqual(v.name, name)) return &v;
    return nullptr;
}

Key* findSubKey(Key& key, std::string_view name) {
    auto it = std::lower_bound(key.subKeys.begin(), key.subKeys.end(), name,
                               [](const Key& k, std::string_view n) { return nameLess(k.name, n); });
    // lower_bound yields the first subkey not less than the name, which may be a different key or
    // the end, hence the equality test.
    return (it != key.subKeys.end() && namesEqual(it->name, name)) ? &*it : nullptr;
}

// Inserts at the sorted position without looking for an equal name, so the caller must know that
// none exists. Later changes to key.subKeys can invalidate the returned reference, as well as
// pointers from findSubKey.
Key& insertSubKey(Key& key, std::string name) {
    auto it = std::lower_bound(key.subKeys.begin(), key.subKeys.end(), name,
                               [](const Key& k, std::string_view n) { return nameLess(k.name, n); });
    it = key.subKeys.insert(it, Key{});
    it->name = std::move(name);
    return *it;
}

// Reflected CRC-32, one table lookup per byte; the table is built once, on first use. Empty input
// gives 0, as the initial and final inversions cancel out.
uint32_t crc32(std::span<const uint8_t> bytes) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The payload is built first because its length and checksum go in front of it. An unnamed root
// with no values or subkeys takes 10 bytes, making a 26-byte file.
std::vector<uint8_t> serialize(const Key& root) {
    std::vector<uint8_t> payload;
    putKey(payload, root);
    std::vector<uint8_t> out(kMagic.begin(), kMagic.end());
    putU32(out, kVersion);
    putU32(out, static_cast<uint32_t>(payload.size()));
    putU32(out, crc32(payload));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<Key> parse(std::span<const uint8_t> file) {
    // The lower bound must come first: it makes the fixed header offsets valid and keeps the size
    // subtraction below from wrapping.
    if (file.size() < kHeaderBytes || file.size() > kMaxFileBytes) return std::nullopt;
    if (!std::equal(kMagic.begin(), kMagic.end(), file.begin())) return std::nullopt;
    Reader header(file.subspan(4, 12));
    uint32_t version = 0, payloadBytes = 0, crc = 0;
    // These three reads consume exactly the 12 bytes of the subspan, so their results need no
    // check.
    header.u32(version);
    header.u32(payloadBytes);
    header.u32(crc);
    if (version != kVersion || payloadBytes != file.size() - kHeaderBytes) return std::nullopt;
    auto payload = file.subspan(kHeaderBytes);
    if (crc32(payload) != crc) return std::nullopt;
    Reader r(payload);
    Key root;
    // Bytes left over after the root also fail the parse, even when the checksum matches.
    if (!readKey(r, root, 0, true) || r.left() != 0) return std::nullopt;
    return root;
}

}  // namespace platform::regstore
