/*
 * Reads ID3v2 tags of versions 2.2, 2.3 and 2.4 and delivers their texts, dates, genre, lyrics,
 * URLs and pictures to caller buffers. OpenTag checks the tag header and sets the bounds
 * framesStart_ and framesEnd_; the first frame lookup then copies that area into memory and
 * indexes its frames by id. From then on Read, Seek and Tell work on the copy, but still in file
 * offsets. The getters share this one cursor: NextFrame puts it on a frame body and the getter
 * reads on from there. CreateID3v2ReadObject picks the reader class from the version in the
 * header.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CID3v2Read.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using audiofile::NarrowToWide;
using audiofile::Utf8ToWide;

// The position in the table is the genre number stored in the tag, so entries must keep their
// order. ResolveGenre checks against 125, the last index; a change of length has to change that
// bound too.
const char* const CID3v2Read::kGenres[126] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel",
    "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music",
    "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo",
    "Acapella", "Euro-House", "Dance Hall"};

namespace {
// Also sets the size of the stack buffers in DecodeText and GetUserText, so reads there must stay
// clamped to it.
constexpr uint32_t kMaxTextBytes = 511;
constexpr uint32_t kMaxUrlBytes = 1023;

// Joins four bytes of 7 useful bits each into a 28-bit number, ignoring the top bit of each byte.
// The bytes 00 00 02 01 give 2 * 128 + 1 = 257.
uint32_t DecodeSyncsafe(uint32_t raw) {
    return ((raw >> 24) & 0x7F) << 21 | ((raw >> 16) & 0x7F) << 14 | ((raw >> 8) & 0x7F) << 7 | (raw & 0x7F);
}

// Copies at most size - 1 units and terminates.
uint32_t Deliver(const std::u16string& text, char16_t* buf, uint32_t size) {
    // With no room even for the terminator nothing is written. This test also keeps size - 1 below
    // from wrapping round.
    if (buf == nullptr || size == 0) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(text.size(), size - 1));
    std::copy(text.begin(), text.begin() + n, buf);
    buf[n] = 0;
    return n;
}

// The bytes come from a frame and need not end in a zero, so they are copied into a string first,
// which supplies the terminator that c_str() promises. The output starts at n + 1 units and is
// then cut to the converted length.
std::u16string WidenStrict(const uint8_t* bytes, size_t n) {
    std::string narrow(reinterpret_cast<const char*>(bytes), n);
    std::u16string out(n + 1, u'\0');
    const size_t len = NarrowToWide(narrow.c_str(), out.data(), out.size(), true);
    out.resize(len);
    return out;
}

// UTF-16 units, little-endian unless `bigEndian`; ends at a 0 unit.
std::u16string Utf16Units(const uint8_t* bytes, size_t n, bool bigEndian) {
    std::u16string out;
    // Testing i + 1 drops an odd last byte instead of reading past the end.
    for (size_t i = 0; i + 1 < n; i += 2) {
        const char16_t u = bigEndian ? static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1])
                                     : static_cast<char16_t>(bytes[i + 1] << 8 | bytes[i]);
        if (u == 0) break;
        out.push_back(u);
    }
    return out;
}

// UTF-8 never needs more UTF-16 units than it has bytes (4 bytes become 2 units at most), so n + 1
// units have room for the text and a terminator. The result is cut at its first zero unit, as
// Utf16Units does.
std::u16string FromUtf8(const uint8_t* bytes, size_t n) {
    std::u16string out(n + 1, u'\0');
    const size_t len = Utf8ToWide(out.data(), out.size(), reinterpret_cast<const char*>(bytes), n);
    out.resize(len);
    const size_t nul = out.find(u'\0');
    if (nul != std::u16string::npos) out.resize(nul);
    return out;
}

// Decodes text of an ID3 encoding; the mark of encoding 1 is part of `bytes`.
std::u16string DecodeEncoded(int encoding, const uint8_t* bytes, size_t n, bool strict) {
    switch (encoding) {
        case 0:
            if (strict) return WidenStrict(bytes, n);
            {
                std::string narrow(reinterpret_cast<const char*>(bytes), n);
                std::u16string out(n + 1, u'\0');
                out.resize(NarrowToWide(narrow.c_str(), out.data(), out.size(), false));
                return out;
            }
        case 1: {
            if (n < 2) return {};
            // The mark FE FF selects big-endian; every other value is taken as little-endian. The
            // two bytes are skipped in either case and never become part of the text.
            const uint16_t mark = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
            return Utf16Units(bytes + 2, n - 2, mark == 0xFEFF);
        }
        case 2: return Utf16Units(bytes, n, true);
        case 3: return FromUtf8(bytes, n);
        default: return {};
    }
}
}  // namespace

// Returns 0 on success and 2 when the file does not open or holds no tag at the offset. The offset
// is stored only after ResetTag, which sets it to 0.
int CID3v2Read::OpenTag(const char* path, int64_t offset) {
    ResetTag();
    if (Open(path) == -1) return 2;
    tagOffset_ = offset;
    if (!ReadTagHeader()) {
        ResetTag();
        return 2;
    }
    return 0;
}

void CID3v2Read::ResetTag() {
    Close();
    // Sends Read, Seek and Tell back to the file itself; the header of the next tag has to be read
    // from there and not from the old copy.
    loaded_ = false;
    area_.clear();
    area_.shrink_to_fit();
    frames_.clear();
    position_ = 0;
    tagOffset_ = 0;
    tagVersion_ = 0;
    tagFlags_ = 0;
    tagSize_ = 0;
    framesStart_ = framesEnd_ = 0;
    headerRead_ = false;
}

// Must run while loaded_ is false, since it reads the file directly. On success the file cursor
// stands just behind the 10 header bytes, where the overrides for 2.3 and 2.4 go on to read the
// extended header.
bool CID3v2Read::ReadTagHeader() {
    headerRead_ = false;
    if (!IsOpen() || tagOffset_ < 0 || Seek(tagOffset_, 0) != tagOffset_) return false;
    uint8_t h[10];
    if (Read(h, 10) != 10 || std::memcmp(h, "ID3", 3) != 0) return false;
    // Major version in the high byte, revision in the low one: version 2.3.0 becomes 0x0300.
    tagVersion_ = static_cast<uint16_t>(h[3] << 8 | h[4]);
    tagFlags_ = h[5];
    // The stored size leaves out the 10 header bytes. With a size of 257 at offset 0 the frames
    // run from 10 to 267, or to 200 if the file ends there.
    tagSize_ = DecodeSyncsafe(static_cast<uint32_t>(audiofile::BytesToUIntBE(h + 6, 4)));
    framesStart_ = tagOffset_ + 10;
    // A tag cannot reach past the end of its file.
    framesEnd_ = std::min<int64_t>(framesStart_ + tagSize_, GetSize());
    headerRead_ = true;
    return true;
}

bool CID3v2_3Read::ReadTagHeader() {
    if (!CID3v2Read::ReadTagHeader()) return false;
    if (tagFlags_ & 0x40) {
        // In version 2.3 this is a plain number that does not count its own 4 bytes, hence the
        // extra 4 below: a size of 6 moves the first frame from 10 to 20. The limit framesEnd_
        // keeps a damaged size from pushing the start past the end.
        const uint32_t extended = static_cast<uint32_t>(ReadUIntBE(4));
        framesStart_ = std::min<int64_t>(framesStart_ + 4 + int64_t{extended}, framesEnd_);
    }
    return true;
}

bool CID3v2_4Read::ReadTagHeader() {
    if (!CID3v2Read::ReadTagHeader()) return false;
    if (tagFlags_ & 0x40) {
        // In version 2.4 the size is syncsafe and counts its own 4 bytes, so nothing is added: a
        // size of 6 moves the first frame from 10 to 16.
        const uint32_t extended = DecodeSyncsafe(static_cast<uint32_t>(ReadUIntBE(4)));
        framesStart_ = std::min<int64_t>(framesStart_ + int64_t{extended}, framesEnd_);
    }
    // A footer (flag 0x10) follows the size the header gives: frames run to the end of that size.
    return true;
}

// Expects the cursor on the first byte of a frame header and leaves it on the body. Fails when the
// header does not fit between framesStart_ and framesEnd_, which ends the walk in LoadFrames.
bool CID3v2Read::ReadFrameHeader(FrameHeader& header) {
    const int idLength = IdLength();
    const int headerLength = MajorVersion() == 2 ? 6 : 10;
    const int64_t pos = Tell();
    if (pos < framesStart_ || pos + headerLength > framesEnd_) return false;
    uint8_t h[10] = {};
    if (Read(h, static_cast<uint32_t>(headerLength)) != static_cast<uint32_t>(headerLength)) return false;
    // Clearing first leaves zeros behind an id shorter than the field, so that strnlen finds its
    // end when the index key is built.
    std::memset(header.id, 0, sizeof header.id);
    std::memcpy(header.id, h, static_cast<size_t>(idLength));
    if (MajorVersion() == 2) {
        header.size = static_cast<uint32_t>(audiofile::BytesToUIntBE(h + 3, 3));
        header.formatFlags = 0;
    } else {
        header.size = static_cast<uint32_t>(audiofile::BytesToUIntBE(h + 4, 4));
        // Only version 2.4 stores frame sizes syncsafe; in 2.3 all 32 bits count.
        if (MajorVersion() == 4) header.size = DecodeSyncsafe(header.size);
        // The second flag byte, which says how the body is stored. The getters pass over or refuse
        // a frame where it is not 0, because they read bodies as plain bytes.
        header.formatFlags = h[9];
    }
    if (header.size == 0) return false;  // the padding after the last frame
    header.bodyStart = pos + headerLength;
    // A size that runs past the tag (damaged, or 0xFFFFFFFF) still names its
    // frame: the body ends with the tag, and no frame can follow it.
    header.bodyEnd = std::min<int64_t>(header.bodyStart + header.size, framesEnd_);
    header.size = static_cast<uint32_t>(header.bodyEnd - header.bodyStart);
    return true;
}

// Serves the copy once it is loaded. position_ is a file offset, so framesStart_ is subtracted to
// index area_. A request past the end is cut short, and one that starts beyond it gives 0 bytes.
uint32_t CID3v2Read::Read(void* buffer, uint32_t bytes) {
    if (!loaded_) return CBinaryFile64::Read(buffer, bytes);
    if (buffer == nullptr || position_ < framesStart_) return 0;
    const int64_t at = position_ - framesStart_;
    const auto n = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int64_t>(area_.size()) - at, 0, bytes));
    if (n != 0) std::memcpy(buffer, area_.data() + at, n);
    position_ += n;
    return n;
}

// Follows the file's convention: origin 0 is the start, 1 the cursor, 2 the end, and anything else
// or a negative target gives -1 and leaves the cursor alone. A target beyond the copy is accepted;
// reading there returns 0 bytes.
int64_t CID3v2Read::Seek(int64_t offset, int origin) {
    if (!loaded_) return CBinaryFile64::Seek(offset, origin);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : origin == 2 ? GetSize() : -1;
    if (base < 0 || base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
}

int64_t CID3v2Read::Tell() { return loaded_ ? position_ : CBinaryFile64::Tell(); }

// Fills the copy and the index once per opened tag. The base class is called by name for file
// access, and the cursor ends up wherever the walk stopped, so a caller that needs its old
// position has to save it first.
void CID3v2Read::LoadFrames() {
    if (loaded_) return;
    // framesEnd_ never lies past the end of the file, so the copy is bounded by it.
    area_.assign(static_cast<size_t>(std::max<int64_t>(framesEnd_ - framesStart_, 0)), 0);
    if (CBinaryFile64::Seek(framesStart_, 0) != framesStart_) area_.clear();
    area_.resize(CBinaryFile64::Read(area_.data(), static_cast<uint32_t>(area_.size())));
    // After a short read or a failed seek the end moves back to what was really read, so no frame
    // can claim bytes the copy lacks.
    framesEnd_ = framesStart_ + static_cast<int64_t>(area_.size());
    // Must be set before the walk: ReadFrameHeader and Seek below are meant to use the copy and
    // position_.
    loaded_ = true;
    position_ = framesStart_;
    // The frames up to the first that does not parse (padding or damage), as a
    // walk from the first frame finds them.
    const size_t idLength = static_cast<size_t>(IdLength());
    FrameHeader header;
    while (Tell() < framesEnd_ && ReadFrameHeader(header)) {
        // Frames are added in file order, so each list is sorted by bodyStart. The binary search
        // in NextFrame depends on that.
        frames_[std::string(header.id, strnlen(header.id, idLength))].push_back(header);
        Seek(header.bodyEnd, 0);
    }
}

// Finds the first frame with this id whose header starts at or after the cursor, and leaves the
// cursor on its body. With such frames at 10 and 300, a cursor at 50 gives the one at 300. As the
// body lies behind the header, a repeated call moves on to the next frame and a loop over it comes
// to an end.
bool CID3v2Read::NextFrame(const char* id, FrameHeader& header) {
    if (!IsOpen() || !headerRead_) return false;
    if (tagFlags_ & 0x80) return false;                          // unsynchronised: not read
    if (MajorVersion() == 2 && (tagFlags_ & 0x40)) return false;  // compressed version 2.2 tag
    // Taken before LoadFrames, which moves the cursor on its first run.
    const int64_t from = Tell();
    LoadFrames();
    const auto found = frames_.find(std::string(id, strnlen(id, static_cast<size_t>(IdLength()))));
    if (found == frames_.end()) return false;
    const int64_t headerLength = MajorVersion() == 2 ? 6 : 10;
    const auto& list = found->second;
    const auto next = std::lower_bound(list.begin(), list.end(), from, [&](const FrameHeader& h, int64_t at) {
        return h.bodyStart - headerLength < at;
    });
    if (next == list.end()) return false;
    header = *next;
    Seek(header.bodyStart, 0);
    return true;
}

// Unlike NextFrame, leaves the cursor on the frame header, so that the caller can read it again
// with ReadFrameHeader. Without fromStart the search begins at the current cursor.
bool CID3v2Read::FindFrame(const char* id, bool fromStart) {
    if (fromStart) Seek(framesStart_, 0);
    FrameHeader header;
    if (!NextFrame(id, header)) return false;
    Seek(header.bodyStart - (MajorVersion() == 2 ? 6 : 10), 0);
    return true;
}

// Expects the cursor on the encoding byte that opens a text body. An unknown encoding or an empty
// body delivers an empty string.
uint32_t CID3v2Read::DecodeText(char16_t* buf, uint32_t size, int64_t frameEnd) {
    uint8_t encoding = 0;
    if (Read(&encoding, 1) != 1) return Deliver({}, buf, size);
    const int64_t n = frameEnd - Tell();
    if (n <= 0) return Deliver({}, buf, size);
    // Encoding 1 carries a 2-byte mark ahead of its (bounded) text.
    const uint32_t take = static_cast<uint32_t>(std::min<int64_t>(n, encoding == 1 ? kMaxTextBytes + 2 : kMaxTextBytes));
    // Has room for the mark plus 511 bytes of text. That is up to 511 characters in encoding 0 but
    // 255 units in UTF-16, where the odd last byte is dropped.
    uint8_t bytes[kMaxTextBytes + 2];
    const uint32_t got = Read(bytes, take);
    return Deliver(DecodeEncoded(encoding, bytes, got, true), buf, size);
}

// Empties the buffer first, so each early return leaves a terminated empty string if there is room
// for one. A result of 0 means a missing frame, an unreadable one or an empty text alike.
uint32_t CID3v2Read::GetText(char16_t* buf, uint32_t size, const char* id) {
    Deliver({}, buf, size);
    if (!FindFrame(id, true)) return 0;
    FrameHeader header;
    if (!ReadFrameHeader(header)) return 0;
    if (MajorVersion() >= 3 && header.formatFlags != 0) return 0;
    return DecodeText(buf, size, header.bodyEnd);
}

uint32_t CID3v2Read::GetEncoder(char16_t* buf, uint32_t size) {
    const uint32_t n = GetText(buf, size, Id("TSS", "TSSE"));
    return n != 0 ? n : GetText(buf, size, Id("TEN", "TENC"));
}

// The fallback TDRC may hold a whole timestamp, and as much of it as fits is delivered. GetDate
// passes 5 units and so gets just the year.
uint32_t CID3v2Read::GetYear(char16_t* buf, uint32_t size) {
    const uint32_t n = GetText(buf, size, Id("TYE", "TYER"));
    return n != 0 || MajorVersion() == 2 ? n : GetText(buf, size, "TDRC");
}

uint32_t CID3v2Read::GetPublisher(char16_t* buf, uint32_t size) {
    return MajorVersion() == 2 ? Deliver({}, buf, size) : GetText(buf, size, "TPUB");
}

uint32_t CID3v2Read::GetIsrc(char16_t* buf, uint32_t size) {
    return MajorVersion() == 2 ? Deliver({}, buf, size) : GetText(buf, size, "TSRC");
}

// Several frames can share the id, so the description picks one and the first match wins. A body
// of 00, "album", 00, "-7.2" has the description "album" and delivers "-7.2".
uint32_t CID3v2Read::GetUserText(char16_t* buf, uint32_t size, const char* id, const char* description) {
    Deliver({}, buf, size);
    Seek(framesStart_, 0);
    FrameHeader header;
    const std::u16string wanted = audiofile::ToWideString(description ? description : "");
    while (NextFrame(id, header)) {
        if (MajorVersion() >= 3 && header.formatFlags != 0) {
            Seek(header.bodyEnd, 0);
            continue;
        }
        uint8_t bytes[kMaxTextBytes + 1] = {};
        uint8_t encoding = 0xFF;
        Read(&encoding, 1);
        const uint32_t take = static_cast<uint32_t>(std::clamp<int64_t>(header.bodyEnd - Tell(), 0, kMaxTextBytes));
        const uint32_t got = Read(bytes, take);
        // Moves on before the checks below, so that each of them can simply continue with the next
        // frame.
        Seek(header.bodyEnd, 0);
        if (encoding != 0) continue;  // only ISO-8859-1 user texts are understood
        const uint8_t* end = bytes + got;
        const uint8_t* nul = std::find(static_cast<const uint8_t*>(bytes), end, uint8_t{0});
        if (nul == end) continue;  // no terminated description: nothing to match
        // At most 127 bytes of the description take part in the comparison.
        std::u16string desc = WidenStrict(bytes, static_cast<size_t>(std::min<ptrdiff_t>(nul - bytes, 127)));
        if (desc != wanted) continue;
        return Deliver(WidenStrict(nul + 1, static_cast<size_t>(end - nul - 1)), buf, size);
    }
    return 0;
}

// Moves the cursor just past the terminator, which is two zero bytes for the UTF-16 encodings 1
// and 2 and one otherwise. When there is none it moves to `end`, so callers can go straight on to
// the next frame.
bool CID3v2Read::SkipTerminatedText(int encoding, int64_t end) {
    const int unit = (encoding == 1 || encoding == 2) ? 2 : 1;
    int64_t pos = Tell();
    uint8_t chunk[256];
    while (pos + unit <= end) {
        // Rounded down to whole units: 255 bytes left in UTF-16 give a read of 254, so no unit is
        // split between two chunks.
        const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(sizeof chunk, end - pos) / unit * unit);
        const uint32_t got = Read(chunk, want);
        if (got < static_cast<uint32_t>(unit)) break;
        // Steps by whole units, since zeros from two neighbours do not end a text: 41 00 00 42 is
        // two little-endian units, although its middle bytes are both 0.
        for (uint32_t i = 0; i + unit <= got; i += static_cast<uint32_t>(unit)) {
            if (chunk[i] == 0 && (unit == 1 || chunk[i + 1] == 0)) {
                Seek(pos + i + unit, 0);
                return true;
            }
        }
        pos += got;
    }
    Seek(end, 0);
    return false;  // unterminated: the text runs to the end of the frame
}

// Returns the size of the first matching picture; a pictureType of -1 accepts any type. A null
// buffer asks for the size alone, so a caller can allocate and call again. A buffer that is too
// small gives 0 and stays zeroed. In a 1000-byte APIC body with "image/jpeg" and no description, 1
// + 11 + 1 + 1 bytes precede the data and 986 is returned.
uint32_t CID3v2Read::GetPicture(void* buffer, uint32_t bytes, int pictureType) {
    if (buffer && bytes) std::memset(buffer, 0, bytes);
    Seek(framesStart_, 0);
    FrameHeader header;
    const char* id = Id("PIC", "APIC");
    while (NextFrame(id, header)) {
        if (MajorVersion() >= 3 && header.formatFlags != 0) {
            Seek(header.bodyEnd, 0);
            continue;
        }
        uint8_t encoding = 0xFF;
        if (Read(&encoding, 1) != 1) return 0;
        // Version 2.2 names the format with three fixed letters, where later versions have a
        // zero-terminated MIME type.
        if (MajorVersion() == 2) {
            char format[3] = {};
            if (Read(format, 3) != 3) return 0;
            if (std::memcmp(format, "JPG", 3) != 0 && std::memcmp(format, "PNG", 3) != 0) {
                Seek(header.bodyEnd, 0);
                continue;
            }
        } else if (!SkipTerminatedText(0, header.bodyEnd)) {  // MIME type
            continue;
        }
        uint8_t type = 0;
        // Read stops at the end of the tag, not of the frame, so the position is checked first;
        // otherwise the type could be taken from the next frame's header.
        if (Tell() >= header.bodyEnd || Read(&type, 1) != 1) {
            Seek(header.bodyEnd, 0);
            continue;
        }
        if (pictureType != -1 && type != pictureType) {
            Seek(header.bodyEnd, 0);
            continue;
        }
        if (encoding > 3) return 0;
        if (!SkipTerminatedText(encoding, header.bodyEnd)) continue;  // damaged description
        const int64_t dataSize = header.bodyEnd - Tell();
        if (dataSize <= 0) {
            Seek(header.bodyEnd, 0);
            continue;
        }
        const auto size = static_cast<uint32_t>(dataSize);
        if (buffer == nullptr) return size;
        if (bytes < size) return 0;
        if (Read(buffer, size) != size) {
            std::memset(buffer, 0, bytes);
            return 0;
        }
        return size;
    }
    return 0;
}

// Uses the first lyrics frame with no format flags. With a null buffer it returns the number of
// text bytes, including a mark, and not the number of units.
uint32_t CID3v2Read::ReadLyricsFrame(char16_t* buf, uint32_t size) {
    Deliver({}, buf, size);
    Seek(framesStart_, 0);
    FrameHeader header;
    const char* id = Id("ULT", "USLT");
    bool found = false;
    while (NextFrame(id, header)) {
        if (MajorVersion() >= 3 && header.formatFlags != 0) {
            Seek(header.bodyEnd, 0);
            continue;
        }
        found = true;
        break;
    }
    if (!found) return 0;
    // The encoding byte and a three-letter language code; the language is not used.
    uint8_t head[4];
    if (header.size < 4 || Read(head, 4) != 4) return 0;
    const int encoding = head[0];
    if (encoding > 3) return 0;
    // The result can be ignored: an unterminated description puts the cursor at the end of the
    // frame, which leaves no text bytes and returns 0 below.
    SkipTerminatedText(encoding, header.bodyEnd);
    const int64_t textBytes = header.bodyEnd - Tell();
    if (textBytes <= 0) return 0;
    if (buf == nullptr) return static_cast<uint32_t>(textBytes);
    if (size == 0) return 0;
    // Enough bytes for `size` units in any encoding (plus a mark).
    const uint32_t take = static_cast<uint32_t>(std::min<int64_t>(textBytes, int64_t{size} * 4 + 2));
    std::vector<uint8_t> bytes(take);
    const uint32_t got = Read(bytes.data(), take);
    return Deliver(DecodeEncoded(encoding, bytes.data(), got, false), buf, size);
}

// A URL body has no encoding byte, so it is read as single-byte text from its first byte on.
// Version 2.2 tags give an empty string.
uint32_t CID3v2Read::GetUrl(char16_t* buf, uint32_t size, const char* id) {
    Deliver({}, buf, size);
    if (MajorVersion() == 2 || !FindFrame(id, true)) return 0;
    FrameHeader header;
    if (!ReadFrameHeader(header) || header.formatFlags != 0) return 0;
    uint8_t bytes[kMaxUrlBytes];
    const uint32_t got = Read(bytes, std::min<uint32_t>(header.size, kMaxUrlBytes));
    return Deliver(WidenStrict(bytes, got), buf, size);
}

// Replaces a leading genre reference in place and returns the new length. "(17)" and "(17)Rock"
// both become "Rock", entry 17 of the table. Text without a leading "(", a literal "((" and
// numbers outside the table stay as they are.
uint32_t CID3v2Read::ResolveGenre(char16_t* buf, uint32_t size, uint32_t length) {
    if (length <= 2 || buf[0] != u'(' || buf[1] == u'(') return length;
    if (buf[1] == u'R' && buf[2] == u'X') return Deliver(u"Remix", buf, size);
    if (buf[1] == u'C' && buf[2] == u'R') return Deliver(u"Cover", buf, size);
    // A decimal number after "(": at least one digit, as "(abc)" names no genre.
    uint32_t i = 1;
    bool negative = false;
    while (i < length && (buf[i] == u' ' || buf[i] == u'\t')) ++i;
    if (i < length && (buf[i] == u'+' || buf[i] == u'-')) negative = buf[i++] == u'-';
    if (i >= length || buf[i] < u'0' || buf[i] > u'9') return length;
    long value = 0;
    // Stopping once the value reaches 1000 keeps long digit runs from overflowing: "(99999)" ends
    // at 9999, which the range check then rejects.
    for (; i < length && buf[i] >= u'0' && buf[i] <= u'9' && value < 1000; ++i) value = value * 10 + (buf[i] - u'0');
    if (negative || value > 125) return length;
    return Deliver(audiofile::ToWideString(kGenres[value]), buf, size);
}

uint32_t CID3v2Read::GetGenre(char16_t* buf, uint32_t size) {
    const uint32_t n = GetText(buf, size, Id("TCO", "TCON"));
    return n == 0 ? 0 : ResolveGenre(buf, size, n);
}

// Fills a fixed "year-month-day" pattern and leaves blanks where a part is missing, so the result
// keeps its length of 10 even with no date frames. CID3v2_3Create::AddDate recognises the same
// blanks.
uint32_t CID3v2Read::GetDate(char16_t* buf, uint32_t size) {
    std::u16string date = u"    -  -  ";
    char16_t year[5];
    const uint32_t y = GetYear(year, 5);
    for (uint32_t i = 0; i < std::min<uint32_t>(y, 4); ++i) date[i] = year[i];
    char16_t dm[8];
    const uint32_t d = GetDayMonth(dm, 8);
    // The frame text has the day first: "2504" with the year 1999 gives "1999-04-25".
    if (d >= 4) {
        date[5] = dm[2];
        date[6] = dm[3];
        date[8] = dm[0];
        date[9] = dm[1];
    }
    return Deliver(date, buf, size);
}

// The source has hours and minutes only, so "1730" becomes "17:30:00". With no time the blanks
// remain, seconds included.
uint32_t CID3v2Read::GetTime(char16_t* buf, uint32_t size) {
    std::u16string time = u"  :  :  ";
    char16_t hm[8];
    if (GetTimeOfDay(hm, 8) >= 4) {
        time[0] = hm[0];
        time[1] = hm[1];
        time[3] = hm[2];
        time[4] = hm[3];
        time[6] = u'0';
        time[7] = u'0';
    }
    return Deliver(time, buf, size);
}

// Version 2.4 keeps date and time in one TDRC text such as "2004-05-06T17:30:00", which may stop
// after any part. Each part is copied only if the text reaches its last character: "2004-05" has 7
// units and gives "2004-05-  ".
uint32_t CID3v2_4Read::GetDate(char16_t* buf, uint32_t size) {
    std::u16string date = u"    -  -  ";
    char16_t t[24];
    const uint32_t n = GetText(t, 24, "TDRC");
    if (n > 3) std::copy(t, t + 4, date.begin());
    if (n > 6) std::copy(t + 5, t + 7, date.begin() + 5);
    if (n > 9) std::copy(t + 8, t + 10, date.begin() + 8);
    return Deliver(date, buf, size);
}

// Takes the time from the same TDRC text, where the hours start at index 11. "2004-05-06T17:30"
// has 16 units, so the seconds stay blank.
uint32_t CID3v2_4Read::GetTime(char16_t* buf, uint32_t size) {
    std::u16string time = u"  :  :  ";
    char16_t t[24];
    const uint32_t n = GetText(t, 24, "TDRC");
    if (n > 12) std::copy(t + 11, t + 13, time.begin());
    if (n > 15) std::copy(t + 14, t + 16, time.begin() + 3);
    if (n > 18) std::copy(t + 17, t + 19, time.begin() + 6);
    return Deliver(time, buf, size);
}

// Returns a reader that the caller has to delete, or null if no tag can be opened at the offset.
// The first 10 bytes have the same layout in each version, so the 2.4 reader can serve as a probe
// for the version number.
CID3v2Read* CimaroFileUtil::CreateID3v2ReadObject(const char* path, int64_t offset) {
    auto* probe = new CID3v2_4Read();
    if (probe->OpenTag(path, offset) != 0) {
        delete probe;
        return nullptr;
    }
    const uint16_t version = probe->GetTagVersion();
    if (version != 0x0200 && version != 0x0300) return probe;
    delete probe;
    // The tag is opened again with the new class, because the start of the frames depends on how
    // that class treats the extended header.
    CID3v2Read* reader = version == 0x0200 ? new CID3v2Read() : new CID3v2_3Read();
    if (reader->OpenTag(path, offset) != 0) {
        delete reader;
        return nullptr;
    }
    return reader;
}
