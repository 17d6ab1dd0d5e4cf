/*
 * Picks a reader or writer class for a path and returns it already opened, or nullptr. Readers
 * come from ordered tables keyed by lower-cased extension, and opening is the real test: a class
 * that refuses the file is deleted and the next match gets its turn. Writers are picked by format
 * name instead. Pictures inside audio files use the same lookup, with the audio reader wrapped as
 * an image source. The caller owns what the create functions return.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CAiffFile.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CWavFile.h>
#include <shared/audiofile/CWsdFile.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

namespace {
std::string Lower(std::string s) {
    audiofile::ToLowerCopy(s.c_str(), s.data());
    return s;
}

class OpenMethod : public CimaroFileUtil::CreateMethod {
public:
    // Keeps only the pointer, so the path must outlive this object. CreateAudioFileReadObject uses
    // it as a temporary within a single call.
    explicit OpenMethod(const char* path) : path_(path) {}
    audiofile::FileResult OpenReader(CAudioFileReadBase* reader) const override { return reader->Open(path_); }

private:
    const char* path_;
};

struct Candidate {
    std::vector<std::string> extensions;  // "" stands for a path without extension
    std::function<CAudioFileReadBase*()> make;
};

// Candidates are tried in table order, and ext must already be lower case because the comparison
// is exact. An extension found in no row returns nullptr without opening anything.
CAudioFileReadBase* TryCandidates(const std::vector<Candidate>& candidates, const std::string& ext,
                                  const std::function<audiofile::FileResult(CAudioFileReadBase*)>& open) {
    for (const Candidate& c : candidates) {
        if (std::find(c.extensions.begin(), c.extensions.end(), ext) == c.extensions.end()) continue;
        std::unique_ptr<CAudioFileReadBase> reader(c.make());
        if (open(reader.get()) == audiofile::kFileOk) return reader.release();
    }
    return nullptr;
}
}  // namespace

CAudioFileReadBase* CimaroFileUtil::CreateAudioFileReadObject(const char* path, bool) {
    if (path == nullptr) return nullptr;
    return CreateAudioFileReadObjectByMethod(OpenMethod(path), path);
}

CAudioFileReadBase* CimaroFileUtil::CreateAudioFileReadObjectByMethod(const CreateMethod& method, const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    // CBwfFileRead stands before CWavFileRead, so a "wav" path reaches the second only after the
    // first has refused it. A path without extension may run through all six rows.
    static const std::vector<Candidate> candidates = {
        {{"wav", "bwf", ""}, [] { return new CBwfFileRead(); }},
        {{"wav", ""}, [] { return new CWavFileRead(); }},
        {{"aif", "aiff", ""}, [] { return new CAiffFileRead(); }},
        {{"dsf", ""}, [] { return new CDsfFileRead(); }},
        {{"wsd", ""}, [] { return new CWsdFileRead(); }},
        {{"dff", ""}, [] { return new CDsdiffFileRead(4096); }},
    };
    return TryCandidates(candidates, Lower(audiofile::GetExtension(path)), [&](CAudioFileReadBase* r) {
        // Must come before OpenReader, so that the setting is in place while the file is being
        // opened.
        r->SetSkipTags(true);
        return method.OpenReader(r);
    });
}

// The format name alone decides the class; the extension of path is not looked at. No name stands
// in two rows, so a failed Create ends in nullptr without a second writer being tried.
CAudioFileWriteBase* CimaroFileUtil::CreateAudioFileWriteObject(const char* path, const char* formatName,
                                                                uint32_t sampleRate, uint32_t bitsPerSample,
                                                                uint32_t channels, uint32_t option) {
    if (path == nullptr || formatName == nullptr) return nullptr;
    struct Writer { std::vector<std::string> names; std::function<CAudioFileWriteBase*()> make; };
    static const std::vector<Writer> writers = {
        {{"bwf"}, [] { return new CBwfFileWrite(); }},
        {{"wav", "wave"}, [] { return new CWavFileWrite(); }},
        {{"aiff", "aif"}, [] { return new CAiffFileWrite(); }},
        {{"dsdiff", "dff"}, [] { return new CDsdiffFileWrite(4096); }},
        {{"dsf"}, [] { return new CDsfFileWrite(); }},
        {{"wsd"}, [] { return new CWsdFileWrite(); }},
    };
    const std::string name = Lower(formatName);
    for (const Writer& w : writers) {
        if (std::find(w.names.begin(), w.names.end(), name) == w.names.end()) continue;
        std::unique_ptr<CAudioFileWriteBase> writer(w.make());
        if (writer->Create(path, sampleRate, bitsPerSample, channels, option) == 0) return writer.release();
    }
    return nullptr;
}

// Leaves SetSkipTags uncalled, unlike the general reader path, and has no row for "wav" or "wsd",
// so such paths give nullptr.
CAudioFileReadBase* CimaroFileUtil::CreateTaggedAudioFileReadObject(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    static const std::vector<Candidate> candidates = {
        {{"aif", "aiff", ""}, [] { return new CAiffFileRead(); }},
        {{"dsf", ""}, [] { return new CDsfFileRead(); }},
        {{"dff", ""}, [] { return new CDsdiffFileRead(4096); }},
    };
    return TryCandidates(candidates, Lower(audiofile::GetExtension(path)),
                         [&](CAudioFileReadBase* r) { return r->Open(path); });
}

CImageFileReadBase* CimaroFileUtil::CreateImageFileReadObject(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    const std::string ext = Lower(audiofile::GetExtension(path));
    // The wrapper is returned as soon as a tagged reader opens, without asking whether there is a
    // picture; GetSize answers that later.
    if (CAudioFileReadBase* reader = CreateTaggedAudioFileReadObject(path)) {
        auto* picture = new CAudioFileAttachedPictureRead();
        picture->SetReader(reader);
        return picture;
    }
    if (ext == "jpg" || ext == "jpeg" || ext.empty()) {
        auto jpeg = std::make_unique<CJpegFileRead>();
        if (jpeg->Open(path) == 0) return jpeg.release();
    }
    if (ext == "png" || ext.empty()) {
        auto png = std::make_unique<CPngFileRead>();
        if (png->Open(path) == 0) return png.release();
    }
    return nullptr;
}

int CAudioFileAttachedPictureRead::Open(const char* path) {
    Close();
    reader_.reset(CimaroFileUtil::CreateTaggedAudioFileReadObject(path));
    return reader_ ? 0 : 2;
}

void CAudioFileAttachedPictureRead::Close() {
    reader_.reset();
    CImageFileReadBase::Close();
}

uint32_t CAudioFileAttachedPictureRead::GetSize() {
    if (!reader_) return 0;
    // A size above kMaxPictureBytes is reported as 0, which also keeps Load from allocating a
    // buffer for it.
    const uint32_t size = reader_->GetAttachedPictureSize();
    return size <= kMaxPictureBytes ? size : 0;
}

uint32_t CAudioFileAttachedPictureRead::Load() {
    // Closes the base part only. This class's own Close would drop reader_ too, and GetSize would
    // then return 0.
    CImageFileReadBase::Close();
    const uint32_t size = GetSize();
    if (size == 0) return 0;
    data.resize(size);
    const uint32_t got = reader_->ReadAttachedPicture(data.data(), size);
    data.resize(got);
    return got;
}
