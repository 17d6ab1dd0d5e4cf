#pragma once
// A song's edit list read as one stream. CSongRead plays the sections one
// after another; CChannelGroupRead plays a section's tracks side by side,
// their channels laid out in track order; CTrackRead plays a track's file
// segments back to back, each through a reader from the factory limited to
// the segment. The same readers turn ranges of the open song back into edit
// lists, to divide songs at a time or at their markers.
//
// Positions and lengths are 64-bit sample frames (1-bit samples per channel
// for DSD). Reads never allocate: the channel pointer lists are sized when a
// section is opened. One thread at a time.
#include <player/audiofile/songedit/CPlaylist.h>

#include <shared/audiofile/AudioFileBase.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Lumivex {

class CTrackRead : public CAudioPlayerInput {
public:
    CTrackRead() = default;
    ~CTrackRead() override;

    // A failure leaves the reader closed. A track without files opens empty.
    bool Open(const CPlaylistTrack& track);
    // False when no reader opens the file, the medium is another one, or the
    // rate or channel count differs from the first file's.
    bool AddFile(const CPlaylistFile& segment);
    // The same for a reader opened elsewhere, limited to [start, stop) (a
    // stop of -1: to its end).
    bool AddReader(std::unique_ptr<CAudioFileReadBase> reader, int64_t start, int64_t stop);
    // Appends the last added file's markers, in track positions.
    void CollectFileMarkers();
    void Close();
    // Fills `track` with the segments of samples [start, end) of this track;
    // an end before the start means to the end of the track.
    void ExtractRange(CPlaylistTrack& track, int64_t start, int64_t end);
    void DivideAt(CPlaylistTrack& before, CPlaylistTrack& after, double seconds);
    const char* GetFormatName();
    CAudioFileReadBase* GetFirstFileReader() const;

    uint32_t GetSampleRate() override;
    uint16_t GetBitsPerSample() override;
    uint16_t GetChannels() override;
    uint64_t GetBitRate() override;
    bool IsLossless() override;
    bool IsCompressed() override;
    bool IsVariableBitRate() override;
    bool IsFloat() override;
    int64_t GetLength() override;
    int64_t GetPosition() override;
    int64_t SetPosition(int64_t position) override;
    uint32_t ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) override;
    uint32_t ReadInt(int32_t** channels, uint32_t frames, uint32_t frameOffset) override;
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t frameOffset) override;
    const std::vector<int64_t>& GetMarkers() override { return markers_; }
    ::MetadataTag* GetMetadata() override;
    bool IsEndOfData() override;
    // Any of its files found damaged so far.
    bool HasDamage() override;
    bool IsBackgroundDecoding() override;
    void CancelBackgroundDecoding() override;
    float GetBackgroundDecodingProgress() override;
    bool IsOnCdRom() override;
    void Reopen() override;
    bool GetAuxiliaryFlag() override;
    // The current file's span: a track hands its files' DSD on unchanged.
    bool PeekFileSpan(uint64_t maxBytes, DsdFileSpan& span) override;
    void SkipFileSpan(const DsdFileSpan& span, uint64_t bytes) override;

private:
    std::vector<std::unique_ptr<CAudioFileReadBase>> files_;
    std::vector<int64_t> markers_;
    int32_t current_ = 0;
};

class CChannelGroupRead : public CAudioPlayerInput {
public:
    CChannelGroupRead() = default;
    ~CChannelGroupRead() override;

    bool Open(const CPlaylistSection& section);
    void Close();
    void ExtractRange(CPlaylistSection& section, int64_t start, int64_t end);
    void DivideAt(CPlaylistSection& before, CPlaylistSection& after, double seconds);
    const char* GetFormatName();
    CTrackRead* GetFirstTrack() const;
    // The number of channel buffers every read fills (set by the song reader).
    void SetOutputChannels(uint16_t channels) { outputChannels_ = channels; }

    uint32_t GetSampleRate() override;
    uint16_t GetBitsPerSample() override;
    uint16_t GetChannels() override;
    uint64_t GetBitRate() override;
    bool IsLossless() override;
    bool IsCompressed() override;
    bool IsVariableBitRate() override;
    bool IsFloat() override;
    int64_t GetLength() override;
    int64_t GetPosition() override;
    int64_t SetPosition(int64_t position) override;
    uint32_t ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) override;
    uint32_t ReadInt(int32_t** channels, uint32_t frames, uint32_t frameOffset) override;
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t frameOffset) override;
    const std::vector<int64_t>& GetMarkers() override;
    ::MetadataTag* GetMetadata() override;
    bool IsEndOfData() override;
    // Any of its files found damaged so far.
    bool HasDamage() override;
    bool IsBackgroundDecoding() override;
    void CancelBackgroundDecoding() override;
    float GetBackgroundDecodingProgress() override;
    bool IsOnCdRom() override;
    void Reopen() override;
    bool GetAuxiliaryFlag() override;
    // Only a section of one track that fills exactly the output channels
    // hands that track's DSD on unchanged.
    bool PeekFileSpan(uint64_t maxBytes, DsdFileSpan& span) override;
    void SkipFileSpan(const DsdFileSpan& span, uint64_t bytes) override;

private:
    template <class Sample, class ReadTrack, class Silence, class Duplicate>
    uint32_t ReadTracks(Sample** channels, std::vector<Sample*>& pointers, uint32_t count, uint32_t offset,
                        ReadTrack read, Silence silence, Duplicate duplicate);

    std::vector<std::unique_ptr<CTrackRead>> tracks_;
    std::vector<uint8_t*> dsdPointers_;
    std::vector<int32_t*> intPointers_;
    std::vector<float*> floatPointers_;
    uint16_t outputChannels_ = 2;
    int32_t reference_ = 0;
};

class CSongRead : public CAudioPlayerInput {
public:
    CSongRead() = default;
    ~CSongRead() override;

    // False (and the reader empty) when a file cannot be opened or rates or
    // channel counts do not match; a song without sections opens empty.
    bool OpenSong(const CPlaylistSong& song);
    void CloseTracks();
    // Reads fill as many channel buffers as the song has channels (the most
    // of any section: a mono section of a stereo song fills both), as every
    // reader does, so a caller that hands GetChannels() buffers gets each one
    // filled and no more. ResetMode fixes the count at 2 on every section, as
    // the players take it: a mono song then reads as the same signal on both
    // channels and the channels past the second are read into nothing.
    void ResetMode();
    // The first section's first file's format name ("WAV", "DSDIFF", ...);
    // "" when there is none. GetFormatName is the same answer.
    const char* GetFirstFileFormatName();
    const char* GetFormatName() { return GetFirstFileFormatName(); }
    // True when a marker lies inside the song (not at 0, not at or past the end).
    bool HasDividingMarks();
    // One new song per stretch between markers (markers at 0 make none).
    void DivideAtMarks(CPlaylist& playlist);
    // The song up to `seconds` into `before`, the rest into `after`, markers split with them.
    void DivideAt(CPlaylistSong& before, CPlaylistSong& after, double seconds);
    // `song` becomes the edit list of samples [start, end) of the open song.
    void ExtractRange(CPlaylistSong& song, int64_t start, int64_t end);

    uint32_t GetSampleRate() override;
    uint16_t GetBitsPerSample() override;
    uint16_t GetChannels() override;
    uint64_t GetBitRate() override;
    bool IsLossless() override;
    bool IsCompressed() override;
    bool IsVariableBitRate() override;
    bool IsFloat() override;
    int64_t GetLength() override;
    int64_t GetPosition() override;
    int64_t SetPosition(int64_t position) override;
    uint32_t ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) override;
    uint32_t ReadInt(int32_t** channels, uint32_t frames, uint32_t frameOffset) override;
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t frameOffset) override;
    const std::vector<int64_t>& GetMarkers() override { return markers_; }
    ::MetadataTag* GetMetadata() override;
    bool IsEndOfData() override;
    // Any of its files found damaged so far.
    bool HasDamage() override;
    bool IsBackgroundDecoding() override;
    void CancelBackgroundDecoding() override;
    float GetBackgroundDecodingProgress() override;
    bool IsOnCdRom() override;
    void Reopen() override;
    bool GetAuxiliaryFlag() override;
    // The current section's span; a section at its end gives none, and the
    // read that follows moves on to the next.
    bool PeekFileSpan(uint64_t maxBytes, DsdFileSpan& span) override;
    void SkipFileSpan(const DsdFileSpan& span, uint64_t bytes) override;

private:
    uint16_t OutputChannels();

    std::vector<std::unique_ptr<CChannelGroupRead>> sections_;
    std::vector<int64_t> markers_;
    int32_t current_ = 0;
    uint16_t fixedOutputChannels_ = 0;  // 0: the song's own count
};

}  // namespace Lumivex
