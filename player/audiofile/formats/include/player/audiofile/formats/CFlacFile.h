#pragma once
// FLAC: 1 or 2 channels of 16- or 24-bit PCM, decoded through libFLAC's
// stream decoder frame by frame (every frame at its own position, a frame that
// does not decode as silence of its length) and coded by JUCE's FLAC format,
// with Vorbis comments for the tag and a PICTURE block for the attached
// picture, which JUCE leaves to us. An ID3v2 tag may lead the file: its
// fields are read, and the stream's comments take them over. Samples cross as
// int32 with the value in the most significant bits, as every PCM file does.
#include <player/audiofile/formats/CJuceAudioFile.h>

#include <cstdint>
#include <string>

namespace Lumivex {

class CFlacFileRead : public CJuceAudioFileReadBase {
public:
    CFlacFileRead();
    ~CFlacFileRead() override;

    uint64_t ReadUInt(int n) override { return file ? file->ReadUIntBE(n) : 0; }
    bool IsCompressed() override { return true; }
    bool IsVariableBitRate() override { return true; }

    // Besides the base's results: 3 for a file that is not FLAC, whose
    // metadata blocks do not fit in it, or none of whose frames decodes. The
    // channels, bits and length are those of the frames.
    audiofile::FileResult ParseHeader() override;
    // The stream header disagrees with the frames, or a part of the audio
    // could not be decoded (it reads as silence).
    bool HasDamage() override;
    const char* GetFormatName() override { return "FLAC"; }
    // The first PICTURE block's data: without a buffer its size (and the
    // picture source field names this file); else 0 when there is none or
    // `size` is too small.
    uint32_t ReadAttachedPicture(void* buffer, uint32_t size) override;

protected:
    juce::AudioFormat* CreateFormat() override;
    // The Vorbis comments and the picture.
    void ReadMetadata() override;

private:
    void ReadVorbisComments(int64_t start, uint32_t length);
    // The picture data's offset and size from a PICTURE block; false when
    // the block is damaged or holds no data.
    bool FindPicture(int64_t start, uint32_t length, int64_t& dataAt, uint32_t& bytes);
};

class CFlacFileWrite : public CJuceAudioFileWriteBase {
public:
    CFlacFileWrite();
    ~CFlacFileWrite() override;

    const char* GetFormatName() override { return "FLAC"; }

protected:
    juce::AudioFormat* CreateFormat() override;
    // Adds the tag's Vorbis comments and picture; a file that cannot be
    // rewritten keeps the audio as JUCE wrote it.
    void FinishFile(const std::string& path) override;
};

}  // namespace Lumivex
