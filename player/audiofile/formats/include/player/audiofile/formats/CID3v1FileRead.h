#pragma once
// ID3v1 tags: the last 128 bytes of a file, in the ID3v1.1 layout ("TAG",
// title 30, artist 30, album 30, year 4, comment 28, 0, track, genre).
#include <shared/audiofile/CBinaryFile64.h>

#include <array>
#include <cstdint>
#include <string>

namespace Lumivex {

class MetadataTag;

class CID3v1 {
public:
    CID3v1() { Clear(); }
    virtual ~CID3v1() = default;
    void Clear() { bytes_.fill(0); }
    std::array<uint8_t, 128>& Bytes() { return bytes_; }

    // Texts are the stored bytes up to the first 0, trailing spaces removed.
    std::string GetTitle() const { return Text(3, 30); }
    std::string GetArtist() const { return Text(33, 30); }
    std::string GetAlbum() const { return Text(63, 30); }
    std::string GetYear() const { return Text(93, 4); }
    // The year followed by "-  -  " when it has four characters, else the unknown-date form.
    std::string GetRecDate() const;
    // Decimal track number; empty when the track byte is 0.
    std::string GetTrackNumber() const;
    // The genre's name; empty for bytes above 125.
    std::string GetGenre() const;

private:
    std::string Text(size_t offset, size_t size) const;
    std::array<uint8_t, 128> bytes_;
};

class CID3v1FileRead : public CBinaryFile64 {
public:
    CID3v1FileRead() : CBinaryFile64(false) {}
    ~CID3v1FileRead() override = default;

    // 0 tag read (the file stays open until close), 2 cannot open, 4 no tag
    // (the file is closed again).
    int Open(const char* path) override;
    void close() { Close(); }
    const CID3v1& GetTag() const { return tag_; }

private:
    CID3v1 tag_;
};

// Fills album, artist, title, genre, date and track number from the file's
// ID3v1 tag, each only while that field is empty. False when there is no tag.
bool CompleteFromID3v1(MetadataTag& tag, const char* path);

}  // namespace Lumivex
