#pragma once
// The main application's tag record: 23 UTF-16 fields by index. Fields 5 and
// 6 hold "    -  -  " and "  :  :  " when date and time are unknown.
//
// The file library's readers and writers carry the wider record of the
// library (::MetadataTag); FromLibrary and ToLibrary move the fields both
// records have between the two, by meaning.
#include <shared/audiofile/MetadataTag.h>

#include <array>
#include <string>

class CID3v2Read;
class CID3v2_3Create;

namespace Lumivex {

class MetadataTag {
public:
    enum Field : int {
        kTitle = 0, kArtist, kAlbum, kGenre, kLocation, kDate, kTime, kPictureSource, kEquipment,
        kAlbumArtist, kAlbumSort, kTitleSort, kAlbumArtistSort, kArtistSort, kTrackNumber, kDiscNumber,
        kTrackGain, kTrackPeak, kAlbumGain, kAlbumPeak, kIsrc, kPublisher, kPublisherUrl, kFieldCount
    };

    MetadataTag() { clear(); }
    virtual ~MetadataTag() = default;

    // Out-of-range indices are ignored (getters give an empty text).
    void setField(int index, const std::u16string& text, bool trim = false);
    // UTF-8 in; trailing spaces are removed.
    void SetFieldMultiByte(int index, const std::string& text);
    const std::u16string& GetField(int index) const;
    std::string GetFieldMultiByte(int index) const;
    void clear();
    // True when the date field has at least 4 characters and does not start
    // with a negative number; the unknown-date form passes, so readers keep it
    // instead of taking the file's time.
    bool hasRecDate() const;
    // hasRecDate, and the field holds more than the unknown-date form.
    bool hasKnownRecDate() const;

    // The frames of an ID3v2 tag but the publisher URL; fields whose frame is
    // absent keep their value.
    void readFromID3v2(CID3v2Read& reader);
    // The publisher URL (WPUB) of an ID3v2.3 or 2.4 tag, when it has one;
    // read after readFromID3v2.
    void readID3v2_3Extra(CID3v2Read& reader);
    // ID3v2.3 frames for every field that is set but the publisher URL; an
    // unknown date or time writes no TYER, TDAT or TIME frame.
    void writeID3v2Frames(CID3v2_3Create& builder) const;

    static MetadataTag FromLibrary(const ::MetadataTag& tag);
    ::MetadataTag ToLibrary() const;

private:
    std::array<std::u16string, kFieldCount> fields_;
};

}  // namespace Lumivex
