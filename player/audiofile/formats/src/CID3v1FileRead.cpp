/*
 * Reads the 128-byte ID3v1 tag at the end of a file and uses it to fill gaps in a MetadataTag.
 * Open loads the raw bytes, the getters decode them on demand, and CompleteFromID3v1 copies the
 * results only into fields still empty.
 */
#include <player/audiofile/formats/CID3v1FileRead.h>
#include <player/audiofile/formats/MetadataTag.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CID3v2Read.h>

#include <cstring>

namespace Lumivex {

std::string CID3v1::Text(size_t offset, size_t size) const {
    // The field may fill its whole width with no terminator; the string's own NUL bounds strlen.
    // "Abc", NUL, "xy" gives "Abc", and trailing spaces go next.
    std::string s(reinterpret_cast<const char*>(bytes_.data() + offset), size);
    s.resize(std::strlen(s.c_str()));
    const size_t last = s.find_last_not_of(' ');
    s.resize(last == std::string::npos ? 0 : last + 1);
    return s;
}

std::string CID3v1::GetRecDate() const {
    const std::string year = GetYear();
    // "1999" becomes "1999-  -  "; a year of another length gives the blank form, not an empty
    // string.
    return year.size() == 4 ? year + "-  -  " : std::string("    -  -  ");
}

std::string CID3v1::GetTrackNumber() const { return bytes_[126] == 0 ? std::string() : std::to_string(bytes_[126]); }

std::string CID3v1::GetGenre() const {
    const uint8_t genre = bytes_[127];
    // An index past the table yields no genre.
    return genre < std::size(CID3v2Read::kGenres) ? std::string(CID3v2Read::kGenres[genre]).substr(0, 31)
                                                   : std::string();
}

int CID3v1FileRead::Open(const char* path) {
    close();
    tag_.Clear();
    if (CBinaryFile64::Open(path) == -1) return 2;
    auto& bytes = tag_.Bytes();
    if (GetSize() < 128 || Seek(-128, 2) < 0 || Read(bytes.data(), 128) != 128 ||
        std::memcmp(bytes.data(), "TAG", 3) != 0) {
        // The read went straight into the tag, so rejected bytes must be wiped.
        tag_.Clear();
        close();
        return 4;
    }
    return 0;
}

bool CompleteFromID3v1(MetadataTag& tag, const char* path) {
    CID3v1FileRead file;
    if (file.Open(path) != 0) return false;
    const CID3v1& v1 = file.GetTag();
    auto fill = [&](int field, const std::string& text) {
        if (tag.GetField(field).empty()) tag.SetFieldMultiByte(field, text);
    };
    fill(MetadataTag::kAlbum, v1.GetAlbum());
    fill(MetadataTag::kArtist, v1.GetArtist());
    fill(MetadataTag::kTitle, v1.GetTitle());
    fill(MetadataTag::kGenre, v1.GetGenre());
    // The date keeps its "-  -  " tail: trimmed, it would no longer be a date form.
    if (tag.GetField(MetadataTag::kDate).empty())
        tag.setField(MetadataTag::kDate, audiofile::ToWideString(v1.GetRecDate()), false);
    fill(MetadataTag::kTrackNumber, v1.GetTrackNumber());
    return true;
}

}  // namespace Lumivex
