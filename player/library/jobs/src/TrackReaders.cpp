/*
 * Turns four kinds of import source into TrackInfo objects: a single audio file, an XML song list
 * and a recorder project, plus a check that a picture file really is JPEG or PNG. Each reader
 * opens its source in the constructor, and a source that fails to open leaves a reader whose
 * hasNext() is false rather than throwing from here. The caller then loops on next() until it
 * returns null, while getProgress() can be polled. Audio files and song list entries also pass
 * through ImportRestriction; project songs are handed on without that check.
 */
#include <player/library/jobs/TrackReaders.h>

#include <player/library/jobs/ImportRestriction.h>
#include <player/library/jobs/ThreadPoolJobWithProgress.h>

#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/audiofile/songedit/CQRProject.h>
#include <shared/audiofile/AudioFileBase.h>

#include <platform/files/SafeFiles.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include <unistd.h>

namespace Lumivex {

namespace {

constexpr uint32_t kNewestSongListVersion = 2u << 24;

// At most this much of a song list is read: a list of many thousand songs
// stays far below it.
constexpr std::uintmax_t kMostSongListBytes = 64u << 20;

// Only a regular file under the limit is read: a folder, a pipe or a device
// named as a song list reads as nothing, without blocking.
std::string readWholeTrackFile(const std::string& path) {
    std::string text;
    (void)platform::files::readRegularFile(path, kMostSongListBytes, text);
    return text;
}

}  // namespace

bool isJpegOrPngFile(const std::string& path) {
    // The path comes from a song list: a pipe or a device there must not block.
    platform::files::FileRefusal why{};
    // The largest possible size limit means a picture is not turned down for being big; only its
    // first bytes are read.
    const int fd = platform::files::openRegularFile(path, std::numeric_limits<uint64_t>::max(), &why);
    if (fd < 0) return false;
    unsigned char head[8] = {};
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    // A file shorter than eight bytes fails here, before the comparison could look at the zero
    // padding in head.
    if (got != static_cast<ssize_t>(sizeof head)) return false;
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) || std::equal(head, head + 8, png);
}

// ---------------------------------------------------------------- audio file

AudioFileReader::AudioFileReader(const std::string& path) : path_(path) {
    reader_.reset(CreateExtendedAudioFileReadObject(path.c_str(), 0));
    // refused_ keeps a file turned away by the restriction apart from one that could not be
    // opened; both leave reader_ null.
    if (reader_ && !ImportRestriction::getInstance().isReaderAccepted(reader_.get())) {
        reader_.reset();
        refused_ = true;
    }
}

AudioFileReader::~AudioFileReader() = default;

bool AudioFileReader::hasNext() { return reader_ && !done_; }

std::unique_ptr<TrackInfo> AudioFileReader::next() {
    if (!hasNext()) return nullptr;
    auto info = std::make_unique<TrackInfo>(*reader_);
    const std::filesystem::path file(path_);
    // The stem is the default name, so "01 Intro.wav" becomes "01 Intro". Only a file directly
    // inside the disc folder can take its title instead; one in a subfolder keeps its stem.
    std::string name = file.stem().string();
    // The songs of a DSD disc folder are known by their titles.
    if (file.parent_path().filename() == "DSD_DISC" && info->format == "DSF" &&
        !info->getPropertyValue(TrackInfo::kTitle).empty())
        name = info->getPropertyValue(TrackInfo::kTitle);
    info->setPropertyValue(TrackInfo::kSongName, name);
    done_ = true;
    return info;
}

// The reader is kept after next() has handed out the track, because preparation is still asked of
// it here. Before next() the answer is false.
bool AudioFileReader::isPreparing() { return done_ && reader_ && reader_->IsPreparing(); }

double AudioFileReader::getProgress() {
    if (!isPreparing()) return 1.0;
    return std::clamp(static_cast<double>(reader_->GetPreparingProgress()) / 100.0, 0.0, 1.0);
}

// ---------------------------------------------------------------- song list

uint32_t LXSLReader::parseVersion(const std::string& text) {
    // Other characters are dropped first, then up to four parts fill the bytes from the top:
    // "v1.2.3" gives 0x01020300. Missing parts count as zero, and text without digits gives 0.
    std::string kept;
    for (char c : text)
        if ((c >= '0' && c <= '9') || c == '.') kept += c;
    uint32_t version = 0;
    int part = 0;
    size_t start = 0;
    while (part < 4 && start <= kept.size()) {
        // Without a further dot, find() returns npos and min() cuts it to the length; start then
        // passes the end and the loop stops.
        const size_t end = std::min(kept.find('.', start), kept.size());
        const uint32_t value = static_cast<uint32_t>(std::strtoul(kept.substr(start, end - start).c_str(), nullptr, 10));
        version |= value << (24 - 8 * part);
        ++part;
        start = end + 1;
    }
    return version;
}

LXSLReader::LXSLReader(const std::string& path) {
    folder_ = std::filesystem::path(path).parent_path().string();
    document_ = parseUntrustedXml(readWholeTrackFile(path));
    if (!document_ || !document_->getTagName().equalsIgnoreCase("LumivexProject")) {
        error_ = localisedText("Songlist_Invalid");
        document_.reset();
        return;
    }
    if (parseVersion(document_->getStringAttribute("version").toStdString()) > kNewestSongListVersion) {
        error_ = localisedText("Songlist_NewerVersion");
        document_.reset();
        return;
    }
    // These pointers belong to document_, which must therefore outlive tracks_ and stay unchanged.
    for (auto* element : document_->getChildIterator())
        if (element->getTagName().equalsIgnoreCase("Track")) tracks_.push_back(element);
}

LXSLReader::~LXSLReader() = default;

bool LXSLReader::hasNext() { return index_ < tracks_.size(); }

double LXSLReader::getProgress() {
    // Skipped entries count as well: with four tracks, 0.25 after the first whether or not it was
    // accepted.
    return hasNext() ? static_cast<double>(index_) / static_cast<double>(tracks_.size()) : 1.0;
}

// May return null although hasNext() was true, when the remaining entries are all unparsable or
// not accepted.
std::unique_ptr<TrackInfo> LXSLReader::next() {
    const auto& restriction = ImportRestriction::getInstance();
    while (hasNext()) {
        auto info = std::make_unique<TrackInfo>();
        // The index moves on before the outcome is known, so a bad entry is counted in skipped_
        // and not tried again.
        const bool parsed = readSongListTrack(*info, *tracks_[index_++], error_, folder_);
        if (parsed && restriction.isAccepted(static_cast<uint32_t>(std::lround(info->sampleRate)),
                                             static_cast<uint32_t>(info->numChannels), info->format)) {
            // A picture file named by the list is kept only when it is one.
            const auto& picture = info->attachedPicturePath;
            // A path that does not exist is left in place, and a cleared picture does not cost the
            // song its import.
            if (ImportRestriction::hasExtension(picture, restriction.imageExtensions()) &&
                std::filesystem::exists(picture) && !isJpegOrPngFile(picture))
                info->attachedPicturePath.clear();
            return info;
        }
        ++skipped_;
    }
    return nullptr;
}

// ---------------------------------------------------------------- recorder project

QRProjectReader::QRProjectReader(const std::string& path) : project_(std::make_unique<CQRProjectFileRead>()) {
    // Open() reports success as 0. Dropping the project otherwise makes the count 0, which keeps
    // next() from touching a null pointer.
    if (project_->Open(path) != 0) project_.reset();
}

QRProjectReader::~QRProjectReader() = default;

int QRProjectReader::getTrackCount() { return project_ ? project_->GetPlaylist().GetSongCount() : 0; }

bool QRProjectReader::hasNext() { return index_ < getTrackCount(); }

double QRProjectReader::getProgress() {
    // hasNext() being true implies a count above zero, so the division is defined.
    return hasNext() ? static_cast<double>(index_) / getTrackCount() : 1.0;
}

std::unique_ptr<TrackInfo> QRProjectReader::next() {
    if (!hasNext()) return nullptr;
    return std::make_unique<TrackInfo>(*project_->GetPlaylist().GetSong(index_++));
}

}  // namespace Lumivex
