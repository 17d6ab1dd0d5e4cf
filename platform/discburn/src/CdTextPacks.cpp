#include <platform/discburn/CdTextPacks.h>

#include <algorithm>

namespace Lumivex {

uint16_t cdTextCrc(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

namespace {

class PackBuilder {
public:
    explicit PackBuilder(std::vector<CdTextPack>& out) : out_(out) {}

    // The entries' texts one after another, each with its terminator, cut
    // into packs of 12 text bytes; a text may run on into the next pack.
    void add(uint8_t type, const std::vector<std::string>& texts) {
        int track = 0;
        int charPos = 0;
        std::array<uint8_t, 12> text{};
        size_t used = 0;
        int packTrack = 0, packCharPos = 0;
        auto flush = [&] {
            CdTextPack p{};
            p[0] = type;
            p[1] = static_cast<uint8_t>(packTrack);
            p[2] = static_cast<uint8_t>(out_.size());
            p[3] = static_cast<uint8_t>(std::min(packCharPos, 15));  // block 0, single bytes
            std::copy(text.begin(), text.end(), p.begin() + 4);
            finish(p);
            ++counts_[type & 0x0F];
            text.fill(0);
            used = 0;
        };
        for (const auto& s : texts) {
            charPos = 0;
            const std::string withEnd = s + '\0';
            for (char c : withEnd) {
                if (used == 0) {
                    packTrack = track;
                    packCharPos = charPos;
                }
                text[used++] = static_cast<uint8_t>(c);
                ++charPos;
                if (used == text.size()) flush();
            }
            ++track;
        }
        if (used > 0) flush();
    }

    // Three packs of size information for block 0: single-byte code,
    // track range, pack counts per type, last sequence number, languages.
    void addSizeInfo(int lastTrack) {
        std::array<uint8_t, 36> info{};
        info[0] = 0x00;  // ISO 8859-1
        info[1] = 1;
        info[2] = static_cast<uint8_t>(lastTrack);
        info[3] = 0;     // no copy protection flags
        counts_[0x0F] = 3;
        for (int i = 0; i < 16; ++i) info[4 + i] = static_cast<uint8_t>(counts_[i]);
        info[20] = static_cast<uint8_t>(out_.size() + 2);  // last sequence number of block 0
        info[28] = kCdTextLanguageEnglish;
        for (int n = 0; n < 3; ++n) {
            CdTextPack p{};
            p[0] = kCdTextSizeInfo;
            p[1] = static_cast<uint8_t>(n);
            p[2] = static_cast<uint8_t>(out_.size());
            p[3] = 0;
            std::copy(info.begin() + n * 12, info.begin() + n * 12 + 12, p.begin() + 4);
            finish(p);
        }
    }

private:
    void finish(CdTextPack& p) {
        const uint16_t crc = cdTextCrc(p.data(), 16);
        p[16] = static_cast<uint8_t>(crc >> 8);
        p[17] = static_cast<uint8_t>(crc & 0xFF);
        out_.push_back(p);
    }
    std::vector<CdTextPack>& out_;
    int counts_[16] = {};
};

}  // namespace

std::vector<CdTextPack> buildCdTextPacks(const std::vector<std::string>& titles,
                                         const std::vector<std::string>& performers) {
    const auto anyText = [](const std::vector<std::string>& v) {
        return std::any_of(v.begin(), v.end(), [](const std::string& s) { return !s.empty(); });
    };
    std::vector<CdTextPack> packs;
    if (!anyText(titles) && !anyText(performers)) return packs;
    PackBuilder builder(packs);
    const size_t entries = std::max(titles.size(), performers.size());
    auto padded = [entries](std::vector<std::string> v) {
        v.resize(entries);
        return v;
    };
    std::vector<std::string> t = padded(titles), p = padded(performers);
    // Readers keep one field in a buffer of their own (libcdio refuses the
    // whole CD-Text when a field passes 253 bytes): every field is cut to
    // the 160 bytes CD-Text allows an item. The texts are single bytes, so
    // any cut falls between characters.
    for (auto* list : {&t, &p})
        for (auto& text : *list)
            if (text.size() > kCdTextFieldBytes) text.resize(kCdTextFieldBytes);
    // One block holds 256 packs, 3 of them the size information: long texts
    // (99 titles of hundreds of characters) are cut, the longest first,
    // until the rest fits, so the sequence numbers never wrap.
    const auto packsOf = [](const std::vector<std::string>& texts) {
        size_t bytes = 0;
        for (const auto& text : texts) bytes += text.size() + 1;
        return (bytes + 11) / 12;
    };
    while (packsOf(t) + packsOf(p) > 253 - 3) {
        std::string* longest = nullptr;
        for (auto* list : {&t, &p})
            for (auto& text : *list)
                if (longest == nullptr || text.size() > longest->size()) longest = &text;
        if (longest == nullptr || longest->empty()) break;
        longest->resize(longest->size() - std::min<size_t>(longest->size(), 12));
    }
    builder.add(kCdTextTitle, t);
    builder.add(kCdTextPerformer, p);
    builder.addSizeInfo(static_cast<int>(entries) - 1);
    return packs;
}

std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace Lumivex
