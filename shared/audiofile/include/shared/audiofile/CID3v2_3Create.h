/*
 * Collects the frames of a tag in a growing write buffer, ready to be written out as one block.
 * The adders named after a tag field only pick a frame id, or a description, and pass the text to
 * one of the general adders. Frames share the one buffer, so a tag is built by starting it, adding
 * frames and then asking GetTagBytes whether there is anything to write.
 */
#pragma once
// Builds an ID3v2.3 tag in memory; the header's size is right after every
// frame added. Adders refuse silently (0, nothing added).
#include <shared/audiofile/CBinaryFileWriteBuffer.h>

#include <cstdint>

class CID3v2_3Create : public CBinaryFileWriteBufferBE {
public:
    // A virtual call in a constructor runs this class's BeginTag, even when the object being built
    // is of a derived class that overrides it.
    CID3v2_3Create() { BeginTag(); }
    ~CID3v2_3Create() override = default;

    // Begin forwards here, so restarting through the base interface also starts a new tag; an
    // override of this method changes both paths.
    virtual void BeginTag();
    void Begin() override { BeginTag(); }

    // The parameter is really a pointer, so the compiler does not check the id's length: pass four
    // characters.
    uint32_t AddTextFrame(const char16_t* text, const char id[4]);
    uint32_t AddUserTextFrame(const char16_t* value, const char id[4], const char16_t* description);
    // Takes no id, unlike the text adders, so the caller cannot choose the kind of link.
    uint32_t AddUrlFrame(const char16_t* url);
    uint32_t AddPicture(const uint8_t* data, uint32_t bytes);
    uint32_t AddDate(const char16_t* date);
    uint32_t AddTime(const char16_t* time);

    uint32_t AddAlbum(const char16_t* t) { return AddTextFrame(t, "TALB"); }
    uint32_t AddArtist(const char16_t* t) { return AddTextFrame(t, "TPE1"); }
    uint32_t AddAlbumArtist(const char16_t* t) { return AddTextFrame(t, "TPE2"); }
    uint32_t AddTitle(const char16_t* t) { return AddTextFrame(t, "TIT2"); }
    uint32_t AddGenre(const char16_t* t) { return AddTextFrame(t, "TCON"); }
    uint32_t AddEncoder(const char16_t* t) { return AddTextFrame(t, "TSSE"); }
    uint32_t AddTrack(const char16_t* t) { return AddTextFrame(t, "TRCK"); }
    uint32_t AddDisc(const char16_t* t) { return AddTextFrame(t, "TPOS"); }
    uint32_t AddAlbumSort(const char16_t* t) { return AddTextFrame(t, "TSOA"); }
    uint32_t AddTitleSort(const char16_t* t) { return AddTextFrame(t, "TSOT"); }
    uint32_t AddAlbumArtistSort(const char16_t* t) { return AddTextFrame(t, "TSO2"); }
    uint32_t AddArtistSort(const char16_t* t) { return AddTextFrame(t, "TSOP"); }
    uint32_t AddIsrc(const char16_t* t) { return AddTextFrame(t, "TSRC"); }
    uint32_t AddPublisher(const char16_t* t) { return AddTextFrame(t, "TPUB"); }
    // These four share one frame id and differ only in the description, which must stay the same
    // as the one CID3v2Read searches for.
    uint32_t AddTrackGain(const char16_t* v) { return AddUserTextFrame(v, "TXXX", u"REPLAYGAIN_TRACK_GAIN"); }
    uint32_t AddTrackPeak(const char16_t* v) { return AddUserTextFrame(v, "TXXX", u"REPLAYGAIN_TRACK_PEAK"); }
    uint32_t AddAlbumGain(const char16_t* v) { return AddUserTextFrame(v, "TXXX", u"REPLAYGAIN_ALBUM_GAIN"); }
    uint32_t AddAlbumPeak(const char16_t* v) { return AddUserTextFrame(v, "TXXX", u"REPLAYGAIN_ALBUM_PEAK"); }
    uint32_t AddPublisherUrl(const char16_t* url) { return AddUrlFrame(url); }

    // The tag's length when it holds at least one frame, else 0.
    uint32_t GetTagBytes() const { return GetLength() > 10 ? GetLength() : 0; }

    // Syncsafe numbers carry seven bits per byte, highest first, with the top bit clear: 257
    // becomes 00 00 02 01. Four bytes hold at most 28 bits, so 268435455 is the largest value.
    static void EncodeSyncsafe(uint32_t value, uint8_t out[4]);

private:
    // Appends a frame header and body, then patches the frame and tag sizes.
    uint32_t AppendFrame(const char id[4], uint8_t flag0, const std::vector<uint8_t>& body);
};
