#pragma once
// The format-neutral record of song information: 27 UTF-16 fields by index.
// Fields 5 and 6 hold "    -  -  " and "  :  :  " when date and time are unknown.
#include <array>
#include <string>

class CID3v2Read;
class CID3v2_3Create;

class MetadataTag {
public:
    enum Field : int {
        kTitle = 0, kArtist, kAlbum, kGenre, kArchivalLocation, kDate, kTime, kPictureSource, kSoftware,
        kAlbumArtist, kAlbumSort, kTitleSort, kAlbumArtistSort, kArtistSort, kTrackNumber, kDiscNumber,
        kCompilation, kComposer, kComposerSort, kYear, kTrackGain, kTrackPeak, kAlbumGain, kAlbumPeak, kIsrc,
        kPublisher, kPublisherUrl, kFieldCount
    };
    static constexpr const char16_t* kDatePlaceholder = u"    -  -  ";
    static constexpr const char16_t* kTimePlaceholder = u"  :  :  ";

    MetadataTag() { Clear(); }
    virtual ~MetadataTag() = default;

    // Out-of-range indices are ignored (getters give an empty text).
    void SetField(int index, const std::u16string& text, bool trim);
    void SetFieldMultiByte(int index, const std::string& text, bool trim);
    const std::u16string& GetField(int index) const;
    std::string GetFieldMultiByte(int index) const;
    bool IsFieldPrintable(int index) const;
    void Clear();
    // True when field 5 holds at least 4 characters and does not start with a
    // negative number. The unknown-date form passes: readers take the file's
    // time only when this is false.
    bool HasDate() const;
    // HasDate, and the field holds more than blanks and separators: a date
    // worth writing into a file.
    bool HasKnownDate() const;

    void ReadFromID3(CID3v2Read& reader);
    void WriteToID3(CID3v2_3Create& builder) const;
    void WritePublisherUrl(CID3v2_3Create& builder) const;

private:
    std::array<std::u16string, kFieldCount> fields_;
};
