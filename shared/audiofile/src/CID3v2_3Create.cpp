/*
 * Builds an ID3v2.3 tag in memory. BeginTag must come first, as it writes the 10-byte tag header
 * at offset 0; the Add methods then build frame bodies and hand them to AppendFrame, which updates
 * the tag size each time, so the buffer is a complete tag after every frame. Text is stored in one
 * byte per character where printable ASCII is enough, otherwise as little-endian UTF-16 with a
 * mark. The Add methods return the number of bytes added, or 0 if they wrote no frame.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CID3v2_3Create.h>

#include <cstring>
#include <string>

namespace {
constexpr size_t kMaxTextUnits = 511;

// True as soon as one unit lies outside printable ASCII, such as 0xE9 or a line break.
bool NeedsUtf16(const char16_t* text) {
    for (; *text; ++text)
        if (*text < 0x20 || *text > 0x7E) return true;
    return false;
}

// Cut to 511 units without leaving the first half of a surrogate pair behind.
std::u16string Bounded(const char16_t* text) {
    std::u16string s(text);
    if (s.size() > kMaxTextUnits) {
        s.resize(kMaxTextUnits);
        if (s.back() >= 0xD800 && s.back() <= 0xDBFF) s.pop_back();
    }
    return s;
}

// Writes the text and its terminator but no mark; in UTF-16 the caller adds FF FE first, which
// matches the low byte going out before the high one. The single-byte branch keeps only the low
// byte, so it needs text that NeedsUtf16 has turned down.
void AppendText(std::vector<uint8_t>& body, const std::u16string& text, bool utf16) {
    if (utf16) {
        for (char16_t c : text) {
            body.push_back(static_cast<uint8_t>(c));
            body.push_back(static_cast<uint8_t>(c >> 8));
        }
        body.push_back(0);
        body.push_back(0);
    } else {
        for (char16_t c : text) body.push_back(static_cast<uint8_t>(c));
        body.push_back(0);
    }
}
}  // namespace

// Spreads the low 28 bits over four bytes with the top bit clear: 257 becomes 00 00 02 01. Higher
// bits are lost, so sizes must stay below 1 << 28.
void CID3v2_3Create::EncodeSyncsafe(uint32_t v, uint8_t out[4]) {
    out[0] = static_cast<uint8_t>((v >> 21) & 0x7F);
    out[1] = static_cast<uint8_t>((v >> 14) & 0x7F);
    out[2] = static_cast<uint8_t>((v >> 7) & 0x7F);
    out[3] = static_cast<uint8_t>(v & 0x7F);
}

void CID3v2_3Create::BeginTag() {
    CBinaryFileWriteBuffer::Begin();
    static const uint8_t header[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    AppendBytes(header, 10);
}

// Sizes are patched in after the body is written. A body of 6 bytes (encoding, "Rock", zero) in a
// fresh tag makes a 16-byte frame that ends at 26.
uint32_t CID3v2_3Create::AppendFrame(const char id[4], uint8_t flag0, const std::vector<uint8_t>& body) {
    SetCursorToEnd();
    const uint32_t frameStart = GetCursor();
    AppendBytes(id, 4);
    AppendUInt(0, 4);  // placeholder, patched below
    const uint8_t flags[2] = {flag0, 0};
    AppendBytes(flags, 2);
    AppendBytes(body.data(), static_cast<uint32_t>(body.size()));
    const uint32_t end = GetCursor();
    SetCursor(frameStart + 4);
    AppendUInt(body.size(), 4);
    // Offset 6 is the size field of the tag header, which leaves out the header's own 10 bytes: an
    // end of 26 is stored as 16. Unlike the frame size above, it is syncsafe.
    SetCursor(6);
    uint8_t syncsafe[4];
    EncodeSyncsafe(end - 10, syncsafe);
    AppendBytes(syncsafe, 4);
    SetCursor(end);
    return end - frameStart;
}

uint32_t CID3v2_3Create::AddTextFrame(const char16_t* text, const char id[4]) {
    if (text == nullptr || *text == 0) return 0;
    const std::u16string s = Bounded(text);
    const bool utf16 = NeedsUtf16(s.c_str());
    std::vector<uint8_t> body;
    body.push_back(utf16 ? 1 : 0);
    if (utf16) {
        body.push_back(0xFF);
        body.push_back(0xFE);
    }
    AppendText(body, s, utf16);
    return AppendFrame(id, 0, body);
}

uint32_t CID3v2_3Create::AddUserTextFrame(const char16_t* value, const char id[4], const char16_t* description) {
    if (value == nullptr || *value == 0) return 0;
    const std::u16string v = Bounded(value);
    const std::u16string d = Bounded(description ? description : u"");
    // One encoding byte covers both texts, so a single wide character in either puts both into
    // UTF-16.
    const bool utf16 = NeedsUtf16(v.c_str()) || NeedsUtf16(d.c_str());
    std::vector<uint8_t> body;
    body.push_back(utf16 ? 1 : 0);
    if (utf16) {
        body.push_back(0xFF);
        body.push_back(0xFE);
    }
    AppendText(body, d, utf16);
    if (utf16) {  // each text carries its own mark in a UTF-16 frame
        body.push_back(0xFF);
        body.push_back(0xFE);
    }
    AppendText(body, v, utf16);
    // Discard the frame when the audio is altered: gains and peaks go stale.
    return AppendFrame(id, 0x40, body);
}

uint32_t CID3v2_3Create::AddUrlFrame(const char16_t* url) {
    // A URL frame has no encoding byte to announce UTF-16, so such a URL is refused rather than
    // altered.
    if (url == nullptr || *url == 0 || NeedsUtf16(url)) return 0;
    std::vector<uint8_t> body;
    AppendText(body, Bounded(url), false);
    return AppendFrame("WPUB", 0, body);
}

uint32_t CID3v2_3Create::AddPicture(const uint8_t* data, uint32_t bytes) {
    if (data == nullptr) return 0;
    const char* mime = nullptr;
    // The length is tested before the signature, so that a short buffer is not read past its end.
    if (bytes >= 10 && audiofile::IsJpegSignature(data)) mime = "image/jpeg";
    else if (bytes >= 4 && audiofile::IsPngSignature(data)) mime = "image/png";
    if (mime == nullptr) return 0;
    // The tag's own size field holds 28 bits.
    if (uint64_t{GetLength()} + 10 + 1 + std::strlen(mime) + 3 + bytes >= (1u << 28)) return 0;
    std::vector<uint8_t> body;
    // The fields ahead of the data take 14 bytes for JPEG and 13 for PNG, so 16 extra bytes spare
    // a second allocation.
    body.reserve(bytes + 16);
    body.push_back(0);
    // The + 1 copies the terminating zero along with the MIME type.
    body.insert(body.end(), mime, mime + std::strlen(mime) + 1);
    body.push_back(0);  // picture type: other
    body.push_back(0);  // empty description
    body.insert(body.end(), data, data + bytes);
    return AppendFrame("APIC", 0, body);
}

// Splits "1999-04-25" into a TYER frame "1999" and a TDAT frame "2504", day first. Parts left
// blank, as the reader's GetDate delivers them, get no frame.
uint32_t CID3v2_3Create::AddDate(const char16_t* date) {
    if (date == nullptr) return 0;
    const std::u16string d(date);
    uint32_t added = 0;
    if (d.size() > 3 && d.substr(0, 4) != u"    ") added += AddTextFrame(d.substr(0, 4).c_str(), "TYER");
    if (d.size() > 9 && d.substr(5, 5) != u"  -  ") {
        const std::u16string dayMonth = d.substr(8, 2) + d.substr(5, 2);
        added += AddTextFrame(dayMonth.c_str(), "TDAT");
    }
    return added;
}

// Stores "17:30:00" as "1730"; the seconds are dropped.
uint32_t CID3v2_3Create::AddTime(const char16_t* time) {
    if (time == nullptr) return 0;
    const std::u16string t(time);
    if (t.size() > 4 && t.substr(0, 5) != u"  :  ") {
        const std::u16string hm = t.substr(0, 2) + t.substr(3, 2);
        return AddTextFrame(hm.c_str(), "TIME");
    }
    return 0;
}
