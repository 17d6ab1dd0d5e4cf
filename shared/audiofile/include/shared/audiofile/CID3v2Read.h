#pragma once
// ID3v2 tag readers (versions 2.2, 2.3, 2.4). A reader opens the audio file a
// second time by path and answers one frame at a time; every getter positions
// the file itself. Getters fill a UTF-16 buffer of `size` units (terminated,
// cut to fit) and return the units written, 0 when the frame is absent.
// Every size taken from the tag is checked against the tag's end and the file.
#include <shared/audiofile/CBinaryFile64.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CID3v2Read : public CBinaryFile64 {
public:
    CID3v2Read() : CBinaryFile64(false) {}
    ~CID3v2Read() override = default;

    // 0, or 2 when the path cannot be opened or holds no tag at `offset`.
    int OpenTag(const char* path, int64_t offset);
    void ResetTag();

    virtual uint32_t GetAlbum(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TAL", "TALB")); }
    virtual uint32_t GetAlbumArtist(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TP2", "TPE2")); }
    virtual uint32_t GetTitle(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TT2", "TIT2")); }
    virtual uint32_t GetArtist(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TP1", "TPE1")); }
    virtual uint32_t GetComposer(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TCM", "TCOM")); }
    virtual uint32_t GetGuitarist(char16_t* buf, uint32_t size) { return GetUserText(buf, size, "guitarist"); }
    virtual uint32_t GetGuitaristSort(char16_t* buf, uint32_t size) {
        return GetUserText(buf, size, "sort guitarist");
    }
    virtual uint32_t GetEncoder(char16_t* buf, uint32_t size);
    virtual uint32_t GetBpm(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TBP", "TBPM")); }
    virtual uint32_t GetContentGroup(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TT1", "TIT1")); }
    virtual uint32_t GetTrack(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TRK", "TRCK")); }
    virtual uint32_t GetDisc(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TPA", "TPOS")); }
    virtual uint32_t GetCompilation(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TCP", "TCMP")); }
    virtual uint32_t GetLyrics(char16_t* buf, uint32_t size) { return ReadLyricsFrame(buf, size); }
    virtual uint32_t GetArtistSort(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TSP", "TSOP")); }
    virtual uint32_t GetAlbumSort(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TSA", "TSOA")); }
    virtual uint32_t GetAlbumArtistSort(char16_t* buf, uint32_t size) {
        return GetText(buf, size, Id("TS2", "TSO2"));
    }
    virtual uint32_t GetTitleSort(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TST", "TSOT")); }
    virtual uint32_t GetComposerSort(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TSC", "TSOC")); }
    virtual uint32_t GetGenre(char16_t* buf, uint32_t size);
    virtual uint32_t GetYear(char16_t* buf, uint32_t size);
    virtual uint32_t GetDayMonth(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TDA", "TDAT")); }
    virtual uint32_t GetTimeOfDay(char16_t* buf, uint32_t size) { return GetText(buf, size, Id("TIM", "TIME")); }
    virtual uint32_t GetDate(char16_t* buf, uint32_t size);
    virtual uint32_t GetTime(char16_t* buf, uint32_t size);
    virtual uint32_t GetTrackGain(char16_t* buf, uint32_t size) {
        return GetUserText(buf, size, "REPLAYGAIN_TRACK_GAIN");
    }
    virtual uint32_t GetAlbumGain(char16_t* buf, uint32_t size) {
        return GetUserText(buf, size, "REPLAYGAIN_ALBUM_GAIN");
    }
    virtual uint32_t GetTrackPeak(char16_t* buf, uint32_t size) {
        return GetUserText(buf, size, "REPLAYGAIN_TRACK_PEAK");
    }
    virtual uint32_t GetAlbumPeak(char16_t* buf, uint32_t size) {
        return GetUserText(buf, size, "REPLAYGAIN_ALBUM_PEAK");
    }
    virtual bool ReadTagHeader();
    // Once the frames are read (at the first frame lookup) the reader works on
    // its copy of the frame area: these serve positions inside it.
    uint32_t Read(void* buffer, uint32_t bytes) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Tell() override;
    virtual uint32_t GetText(char16_t* buf, uint32_t size, const char* id);
    uint32_t GetUserText(char16_t* buf, uint32_t size, const char* description) {
        return GetUserText(buf, size, Id("TXX", "TXXX"), description);
    }
    virtual uint32_t GetUserText(char16_t* buf, uint32_t size, const char* id, const char* description);
    // Null buffer: the picture's size in bytes. pictureType -1 accepts any type.
    virtual uint32_t GetPicture(void* buffer, uint32_t bytes, int pictureType);
    // Null buffer: the lyrics' size in bytes.
    virtual uint32_t ReadLyricsFrame(char16_t* buf, uint32_t size);
    virtual bool FindFrame(const char* id, bool fromStart);
    // Versions 2.3 and 2.4 only (0 in version 2.2).
    virtual uint32_t GetPublisher(char16_t* buf, uint32_t size);
    virtual uint32_t GetIsrc(char16_t* buf, uint32_t size);
    virtual uint32_t GetFileUrl(char16_t* buf, uint32_t size) { return GetUrl(buf, size, "WOAF"); }
    virtual uint32_t GetArtistUrl(char16_t* buf, uint32_t size) { return GetUrl(buf, size, "WOAR"); }
    virtual uint32_t GetPublisherUrl(char16_t* buf, uint32_t size) { return GetUrl(buf, size, "WPUB"); }

    uint16_t GetTagVersion() const { return tagVersion_; }
    uint8_t GetTagFlags() const { return tagFlags_; }
    uint32_t GetTagSize() const { return tagSize_; }
    int64_t GetFramesStart() const { return framesStart_; }
    int64_t GetFramesEnd() const { return framesEnd_; }
    void SetTagOffset(int64_t offset) { tagOffset_ = offset; }
    // 2 for version 2.2 (3-character ids), 3 and 4 for the later versions.
    virtual int MajorVersion() const { return 2; }

    static const char* const kGenres[126];

protected:
    struct FrameHeader {
        char id[5] = {};
        uint32_t size = 0;
        uint8_t formatFlags = 0;
        int64_t bodyStart = 0;
        int64_t bodyEnd = 0;
    };
    const char* Id(const char* v22, const char* v23) const { return MajorVersion() == 2 ? v22 : v23; }
    int IdLength() const { return MajorVersion() == 2 ? 3 : 4; }
    // Reads the frame header at the current position; false when it does not
    // fit in the frame area or has size 0. A body that runs past the area is
    // cut at its end (header.size then counts the bytes that are there).
    bool ReadFrameHeader(FrameHeader& header);
    // Positions at the next frame with `id` from the current position.
    bool NextFrame(const char* id, FrameHeader& header);
    // Reads the frame area in one piece and indexes its frames, once per tag:
    // every lookup after that is a search in memory.
    void LoadFrames();
    uint32_t DecodeText(char16_t* buf, uint32_t size, int64_t frameEnd);
    uint32_t GetUrl(char16_t* buf, uint32_t size, const char* id);
    // Skips a 0-terminated text of the encoding's unit size, never past `end`.
    bool SkipTerminatedText(int encoding, int64_t end);
    static uint32_t ResolveGenre(char16_t* buf, uint32_t size, uint32_t length);

    int64_t tagOffset_ = 0;
    uint16_t tagVersion_ = 0;
    uint8_t tagFlags_ = 0;
    uint32_t tagSize_ = 0;
    int64_t framesStart_ = 0;
    int64_t framesEnd_ = 0;
    bool headerRead_ = false;

private:
    bool loaded_ = false;
    std::vector<uint8_t> area_;  // the bytes from framesStart_ to framesEnd_
    int64_t position_ = 0;       // file position while the area is loaded
    std::map<std::string, std::vector<FrameHeader>> frames_;  // by id, in file order
};

class CID3v2_3Read : public CID3v2Read {
public:
    int MajorVersion() const override { return 3; }
    bool ReadTagHeader() override;
};

class CID3v2_4Read : public CID3v2_3Read {
public:
    int MajorVersion() const override { return 4; }
    bool ReadTagHeader() override;
    uint32_t GetDate(char16_t* buf, uint32_t size) override;
    uint32_t GetTime(char16_t* buf, uint32_t size) override;
};

namespace CimaroFileUtil {
// An opened reader of the class the tag's version asks for, or null when the
// file cannot be opened or holds no tag at `offset`. The caller deletes it.
CID3v2Read* CreateID3v2ReadObject(const char* path, int64_t offset);
}  // namespace CimaroFileUtil
