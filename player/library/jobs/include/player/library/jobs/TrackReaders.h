#pragma once
// Readers that turn one source into songs for the library, one TrackInfo
// per song: an audio file, a song-list file (".lxsl"), or a recorder
// project (".prj").
#include <player/library/jobs/TrackInfo.h>

#include <memory>
#include <string>
#include <vector>

namespace juce {
class XmlElement;
}

namespace Lumivex {

class TrackReader {
public:
    virtual ~TrackReader() = default;
    virtual bool hasNext() = 0;
    // A new song owned by the caller, or null when nothing more can be yielded.
    virtual std::unique_ptr<TrackInfo> next() = 0;
    virtual double getProgress() = 0;
    // The source of the song last yielded is still being prepared in the
    // background (a reader that decodes a whole file before it can deliver).
    virtual bool isPreparing() { return false; }
    virtual int getTrackCount() { return 0; }
};

// Exactly one song from an audio file the factory opens and the import
// restriction accepts; nothing otherwise (`wasRefused` tells which).
class AudioFileReader : public TrackReader {
public:
    explicit AudioFileReader(const std::string& path);
    ~AudioFileReader() override;
    bool hasNext() override;
    std::unique_ptr<TrackInfo> next() override;
    // 1, but while the yielded song's file is still being prepared, how far
    // that has come.
    double getProgress() override;
    bool isPreparing() override;
    // The file opened but its format, rate or channel count is not accepted.
    bool wasRefused() const { return refused_; }

private:
    std::string path_;
    std::unique_ptr<CAudioFileReadBase> reader_;
    bool done_ = false;
    bool refused_ = false;
};

// The songs of a song-list file, one per "Track" element that parses and
// passes the import restriction. Nothing in this system writes such files.
class LXSLReader : public TrackReader {
public:
    explicit LXSLReader(const std::string& path);
    ~LXSLReader() override;
    bool hasNext() override;
    std::unique_ptr<TrackInfo> next() override;
    double getProgress() override;
    int getTrackCount() override { return static_cast<int>(tracks_.size()); }
    // The localised refusal of the whole file, or the missing parts of the
    // last track that was tried.
    const std::string& getErrorText() const { return error_; }
    // Tracks passed over so far (missing parts or a refused format).
    int getSkippedCount() const { return skipped_; }

    // The version number of the root's "version" text: four parts shifted
    // by 24, 16, 8 and 0 bits and joined by "or".
    static uint32_t parseVersion(const std::string& text);

private:
    std::unique_ptr<juce::XmlElement> document_;
    std::vector<const juce::XmlElement*> tracks_;
    size_t index_ = 0;
    std::string folder_;
    std::string error_;
    int skipped_ = 0;
};

class CQRProjectFileRead;

// The songs of a recorder project, in project order; nothing when the
// project does not open.
class QRProjectReader : public TrackReader {
public:
    explicit QRProjectReader(const std::string& path);
    ~QRProjectReader() override;
    bool hasNext() override;
    std::unique_ptr<TrackInfo> next() override;
    double getProgress() override;
    int getTrackCount() override;

private:
    std::unique_ptr<CQRProjectFileRead> project_;
    int index_ = 0;
};

// True when the file's first bytes are a JPEG or PNG signature.
bool isJpegOrPngFile(const std::string& path);

}  // namespace Lumivex
