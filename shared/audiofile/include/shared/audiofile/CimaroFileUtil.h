#pragma once
// Opening any supported file by path and creating any writer by format name;
// picture lookups for the files and tags a path names. Every function returns
// null on any failure; the caller owns and deletes what it gets.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CID3v2Read.h>
#include <shared/audiofile/CImageFileRead.h>

#include <memory>

namespace CimaroFileUtil {

class CreateMethod {
public:
    virtual ~CreateMethod() = default;
    // kFileOk when the reader opened its file.
    virtual audiofile::FileResult OpenReader(CAudioFileReadBase* reader) const = 0;
};

// Chooses the reader by the lower-case extension; a path without one tries
// every reader in turn. Readers come back with their tags skipped.
CAudioFileReadBase* CreateAudioFileReadObject(const char* path, bool unused = false);
CAudioFileReadBase* CreateAudioFileReadObjectByMethod(const CreateMethod& method, const char* path);
// Names: "bwf", "wav"/"wave", "aiff"/"aif", "dsdiff"/"dff", "dsf", "wsd" (any case).
CAudioFileWriteBase* CreateAudioFileWriteObject(const char* path, const char* formatName, uint32_t sampleRate,
                                                uint32_t bitsPerSample, uint32_t channels, uint32_t option);
// AIFF, DSF or DSDIFF opened with their tags.
CAudioFileReadBase* CreateTaggedAudioFileReadObject(const char* path);
// The picture of an audio file's tag, or a JPEG or PNG file.
CImageFileReadBase* CreateImageFileReadObject(const char* path);

}  // namespace CimaroFileUtil

// The picture embedded in an audio file's tag, through the picture-reader interface.
class CAudioFileAttachedPictureRead : public CImageFileReadBase {
public:
    ~CAudioFileAttachedPictureRead() override = default;
    int Open(const char* path) override;
    void Close() override;
    uint32_t GetSize() override;
    uint32_t Load() override;
    void SetReader(CAudioFileReadBase* reader) { reader_.reset(reader); }
    bool HasReader() const { return reader_ != nullptr; }

private:
    std::unique_ptr<CAudioFileReadBase> reader_;
};
