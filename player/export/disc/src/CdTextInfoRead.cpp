/*
 * Reads album and track texts from the CD-Text packs of a disc or a cue-sheet image.
 * CCdTextInfoReadImpCdio obtains the raw packs, from the drive through libcdio or from a file
 * beside the cue sheet, and brings both to one layout with a 4-byte header. CdTextPackSet finds
 * the strings in them by type, language block and track. CCdTextInfoRead chooses the block by
 * language and falls back to English, and a small adapter offers the result as a CdTextSource.
 */
#include <player/export/disc/CdTextInfoRead.h>

#include <player/app/support/WideText.h>
#include <player/audiofile/formats/CAudioCDRead.h>
#include <player/audiofile/formats/CdioLog.h>

#include <platform/discburn/CdTextPacks.h>
#include <platform/discburn/DiscBurnTypes.h>
#include <shared/audiofile/AudioHelpers.h>

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <iconv.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace Lumivex {

namespace {

// Single bytes to UTF-16, bytes outside 32-126 and 160-255 becoming "_".
std::u16string latin1Text(const std::string& bytes) {
    std::u16string out(bytes.size() + 1, u'\0');
    out.resize(audiofile::NarrowToWide(bytes.c_str(), out.data(), out.size(), true));
    return out;
}

// Shift-JIS (MS-JIS) bytes to UTF-16 through iconv; "_" where it fails.
std::u16string fromShiftJis(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return latin1Text(bytes);
    // One CP932 byte becomes at most three bytes of UTF-8, so four per input byte leave enough
    // room.
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size(), outLeft = out.size();
    char* o = out.data();
    while (inLeft > 0) {
        // On an error iconv stops in front of the bad sequence. One byte is replaced and skipped,
        // then the conversion goes on: "A" followed by a lone lead byte gives "A_".
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
            if (outLeft == 0) break;
            *o++ = '_';
            --outLeft;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return utf8ToUtf16(out);
}

}  // namespace

CdTextPackSet::CdTextPackSet(std::vector<uint8_t> data, int lastTrack) : data_(std::move(data)), lastTrack_(lastTrack) {
    if (data_.size() < 4) {
        data_.clear();
        return;
    }
    // The big-endian length leaves out its own two bytes but counts the two after it. A length of
    // 38 means (38 - 2) / 18 = 2 packs; if the data holds only 22 bytes, (22 - 4) / 18 = 1 is
    // kept.
    const size_t length = static_cast<size_t>(data_[0]) << 8 | data_[1];
    // Packs the header claims but the data does not hold are not read.
    const size_t available = data_.size() - 4;
    packCount_ = std::min(length >= 2 ? (length - 2) / 18 : 0, available / 18);
}

// Returns one string of a type and block; entry 0 is the album and entry n is track n. The strings
// lie end to end over the 12 text bytes of successive packs, so they are counted from the first
// one. With "ABBA", a zero and "Hello w" in one pack and "orld" in the next, track 1 collects
// "Hello world". A track beyond the last one gives an empty text.
std::u16string CdTextPackSet::text(uint8_t type, int block, int track) const {
    size_t first = packCount_;
    for (size_t i = 0; i < packCount_; ++i)
        if (pack(i)[0] == type && ((pack(i)[3] >> 4) & 7) == block) {
            first = i;
            break;
        }
    if (first == packCount_ || track < 0) return {};
    const int entries = lastTrack_ + 1;
    const bool doubleByte = (pack(first)[3] & 0x80) != 0;
    const size_t terminator = doubleByte ? 2 : 1;
    std::string bytes;
    int j = 0;
    for (size_t i = first; i < packCount_ && j <= track && j < entries; ++i) {
        const uint8_t* p = pack(i);
        // The packs of one type and block lie together, so the first different one ends the
        // search.
        if (p[0] != type || ((p[3] >> 4) & 7) != block) break;
        const char* text = reinterpret_cast<const char*>(p + 4);
        size_t pos = 0;
        while (pos < 12 && j < entries) {
            const size_t len = strnlen(text + pos, 12 - pos);
            if (len > 0 && j == track) bytes.append(text + pos, len);
            // A string of exactly 12 bytes also ends up here. Its terminator opens the next pack,
            // where a length of 0 adds nothing and moves on to the next entry.
            if (pos + len >= 12) break;  // runs on into the next pack with the same entry
            // The string ended inside this pack: the next one is the next entry.
            pos += len + terminator;
            ++j;
            if (j > track) break;
        }
    }
    std::u16string result;
    const int code = characterCode();
    // Without a size-info pack the code is -1, and the text is read as Latin-1 by the last branch.
    if (block < 8 && (code == 0 || code == 1)) result = latin1Text(bytes);
    else if (code == 0x80) result = fromShiftJis(bytes);
    else result = latin1Text(bytes);
    // Padded with spaces on the disc: they go.
    std::u16string trimmed(result.size() + 1, u'\0');
    trimmed.resize(copyWideTrimRight(result.size(), trimmed.data(), trimmed.size(), result.c_str()));
    return trimmed;
}

int CdTextPackSet::firstSizeInfo() const {
    for (size_t i = 0; i < packCount_; ++i)
        if (pack(i)[0] == kCdTextSizeInfo && ((pack(i)[3] >> 4) & 7) == 0) return static_cast<int>(i);
    return -1;
}

// The size info spans three packs, and the third holds the language codes of blocks 0 to 7 in its
// bytes 8 to 15: block 3 is at byte 11. A missing third pack gives 0.
int CdTextPackSet::languageCode(int block) const {
    if (block < 0 || block >= 8) return 0;
    const int first = firstSizeInfo();
    if (first < 0 || static_cast<size_t>(first) + 2 >= packCount_) return 0;
    return pack(static_cast<size_t>(first) + 2)[4 + 4 + block];
}

int CdTextPackSet::characterCode() const {
    const int first = firstSizeInfo();
    return first < 0 ? -1 : pack(static_cast<size_t>(first))[4];
}

// ---- libcdio ----

int CCdTextInfoReadImpCdio::open(const std::string& path) {
    close();
    if (path.empty()) return 1;
    // Has to precede the first libcdio call, because the library's default log handler ends the
    // program on an error message.
    keepCdioFromEndingTheProcess();
    std::string cue;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        if (fs::exists(fs::path(path) / "disc.cue", ec)) cue = (fs::path(path) / "disc.cue").string();
        else
            for (const auto& e : fs::directory_iterator(path, ec))
                if (e.path().extension() == ".cue") {
                    cue = e.path().string();
                    break;
                }
        if (cue.empty()) return 1;
    } else if (fs::path(path).extension() == ".cue") {
        cue = path;
    }
    std::string packsName;
    if (!cue.empty() && !CueSheetNamesOnlyPlainFiles(cue, &packsName)) return 1;
    CdIo_t* cd = cue.empty() ? cdio_open(path.c_str(), DRIVER_DEVICE) : cdio_open_cue(cue.c_str());
    if (!cd) return 1;
    const track_t last = cdio_get_last_track_num(cd);
    std::vector<uint8_t> data;
    if (cue.empty()) {
        if (uint8_t* raw = cdio_get_cdtext_raw(cd)) {
            // libcdio hands the packs with the drive's 4-byte header.
            const size_t length = (static_cast<size_t>(raw[0]) << 8 | raw[1]) + 2;
            data.assign(raw, raw + length);
            std::free(raw);
        }
    } else {
        // The packs the image keeps beside its sheet (named by CDTEXTFILE).
        if (!packsName.empty() && packsName.find('/') == std::string::npos && packsName.find("..") == std::string::npos) {
            std::ifstream in(fs::path(cue).parent_path() / packsName, std::ios::binary);
            data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // Data with a header is 4 bytes more than a multiple of 18, so an exact multiple shows
            // that the header is absent. For 36 bytes of packs the length becomes 38, stored as
            // 0x00 0x26.
            if (!data.empty() && data.size() % 18 == 0) {
                // Packs without the drive's header: put one in front.
                const size_t length = data.size() + 2;
                data.insert(data.begin(), {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF), 0, 0});
            }
        }
    }
    cdio_destroy(cd);
    // The last track number limits the entries that text() counts, so the packs are of no use
    // without it. The data must hold the header and at least one pack.
    if (last == CDIO_INVALID_TRACK || data.size() < 4 + 18) return 1;
    packs_ = CdTextPackSet(std::move(data), last);
    return packs_.empty() ? 1 : 0;
}

std::u16string CCdTextInfoReadImpCdio::getTitle(int block, int track) { return packs_.text(kCdTextTitle, block, track); }

std::u16string CCdTextInfoReadImpCdio::getPerformer(int block, int track) {
    return packs_.text(kCdTextPerformer, block, track);
}

// ---- CCdTextInfoRead ----

CCdTextInfoRead::CCdTextInfoRead(std::unique_ptr<CCdTextInfoReadImp> imp) : imp_(std::move(imp)) {
    if (!imp_) imp_ = std::make_unique<CCdTextInfoReadImpCdio>();
    // A null locale only queries the current setting. Unless the program has set a Japanese one by
    // now, English is preferred.
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    preferredLanguage_ = locale && std::strncmp(locale, "ja", 2) == 0 ? kCdTextLanguageJapanese : kCdTextLanguageEnglish;
}

CCdTextInfoRead::~CCdTextInfoRead() { close(); }

int CCdTextInfoRead::open(const std::string& path) {
    imp_->close();
    preferredBlock_ = englishBlock_ = 0;
    if (const int result = imp_->open(path); result != 0) return result;
    // Running downwards lets the lowest block win when a language occurs twice. With English in
    // block 0 and Japanese in block 1, a Japanese reader gets preferredBlock_ = 1 and
    // englishBlock_ = 0. A language not found leaves its block at 0.
    for (int block = 7; block >= 0; --block) {
        const int code = imp_->getLanguageCode(block);
        if (code == preferredLanguage_) preferredBlock_ = block;
        if (code == kCdTextLanguageEnglish) englishBlock_ = block;
    }
    return 0;
}

void CCdTextInfoRead::close() {
    imp_->close();
    preferredBlock_ = englishBlock_ = 0;
}

template <class Get>
std::u16string CCdTextInfoRead::read(Get get, int track) {
    std::u16string text = get(preferredBlock_, track);
    // The fallback works per text: a title missing in the preferred language is taken from the
    // English block even if other titles are present.
    if (text.empty() && englishBlock_ != preferredBlock_) text = get(englishBlock_, track);
    return text.substr(0, 1023);
}

std::u16string CCdTextInfoRead::getTitle(int track) {
    return read([this](int block, int t) { return imp_->getTitle(block, t); }, track);
}

std::u16string CCdTextInfoRead::getPerformer(int track) {
    return read([this](int block, int t) { return imp_->getPerformer(block, t); }, track);
}

namespace {
class CdTextInfoSource final : public CdTextSource {
public:
    bool open(const std::string& path) override { return reader_.open(path) == 0; }
    std::u16string title(int track) override { return reader_.getTitle(track); }
    std::u16string performer(int track) override { return reader_.getPerformer(track); }

private:
    CCdTextInfoRead reader_;
};
}  // namespace

std::unique_ptr<CdTextSource> makeCdTextInfoSource() { return std::make_unique<CdTextInfoSource>(); }

}  // namespace Lumivex
