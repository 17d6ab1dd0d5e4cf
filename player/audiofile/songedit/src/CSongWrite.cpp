/*
 * Writes a song as audio files. A channel group spreads the channels over one or more files
 * written side by side, and the song above it cuts the recording into successive parts, each with
 * a group of its own. A sample write first passes CheckSplit, which closes a part that has grown
 * too big and opens the next, then goes through Spread to the file writers. The open part lies
 * under the plain base name, and parts of a split song move to numbered names when closed. Tags
 * and markers are handed over at closing, tags already at Finish. Closed names are remembered for
 * Discard.
 */
#include <player/audiofile/songedit/CSongWrite.h>

#include <player/app/support/DiskHelpers.h>
#include <player/audiofile/formats/ExportFormats.h>
#include <player/audiofile/formats/ReadWriteFactory.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace Lumivex {

namespace {

constexpr int64_t kMiB = 1048576;

// lstat does not follow links, so a symbolic link counts as taken even if its target is gone.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Three digits are a minimum: 7 gives ".007" and 1000 gives ".1000". The buffer holds any int32_t
// with its sign.
std::string Numbered(const std::string& base, int32_t number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", number);
    return base + suffix;
}

}  // namespace

// ---- channel group ----

CChannelGroupWrite::CChannelGroupWrite(std::string formatName, uint32_t sampleRate, uint16_t bitsPerSample,
                                       int32_t quality)
    : formatName_(std::move(formatName)), sampleRate_(sampleRate), bits_(bitsPerSample), quality_(quality) {}

CChannelGroupWrite::~CChannelGroupWrite() { Close(); }

std::string CChannelGroupWrite::MakeFileName(const std::string& base, const std::string& extension, int index,
                                             int files) {
    return MakeTrackFileName(base, extension, files, index);
}

bool CChannelGroupWrite::Open(const std::string& extension, const std::string& base, uint16_t channels,
                              uint16_t channelsPerFile) {
    Close();
    if (channelsPerFile == 0) return false;
    // The division rounds down and at least one file is made: 6 channels at 1 per file give 6
    // files, 2 at 2 give 1.
    const int files = std::max(1, channels / channelsPerFile);
    for (int i = 0; i < files; ++i) {
        if (!AddWriter(MakeFileName(base, extension, i, files), channelsPerFile)) {
            Discard();
            return false;
        }
        CAudioFileWriteBase& writer = *writers_.back();
        if (finished_) {
            *writer.GetMetadata() = tags;
            writer.Finish();
        }
        if (channelsPerFile == 1) writer.SetChannelId(i, channels);
    }
    return true;
}

// The share arrays grow by this file's channels, so they hold one pointer slot for each channel of
// the whole group. Spread depends on that size.
bool CChannelGroupWrite::AddWriter(const std::string& path, uint16_t channels) {
    std::unique_ptr<CAudioFileWriteBase> writer(CreateExtendedAudioFileWriteObject(
        path.c_str(), formatName_.c_str(), sampleRate_, bits_, channels, static_cast<uint32_t>(quality_)));
    if (!writer) return false;
    writers_.push_back(std::move(writer));
    paths_.push_back(path);
    dsdShare_.resize(dsdShare_.size() + channels);
    intShare_.resize(dsdShare_.size());
    floatShare_.resize(dsdShare_.size());
    return true;
}

// After Finish the writers already have their tags, so only the markers are still passed on. Must
// run before the writer is closed.
void CChannelGroupWrite::HandOver(CAudioFileWriteBase& writer) {
    writer.SetMarkers(markers);
    if (!finished_) *writer.GetMetadata() = tags;
}

// Closes every writer even after one has failed, and reports the failure at the end. An empty
// group closes with true. The object can be opened again afterwards.
bool CChannelGroupWrite::Close() {
    bool complete = true;
    for (auto& writer : writers_) {
        HandOver(*writer);
        if (writer->Close() != 0) complete = false;
    }
    writers_.clear();
    paths_.clear();
    dsdShare_.clear();
    intShare_.clear();
    floatShare_.clear();
    finished_ = false;
    return complete;
}

// Closes the files under new names and returns, in writer order, where each one really ended: the
// new name if the move succeeded, else the old path. Writers beyond the end of the names keep
// their path and are closed by Close, which also empties paths_, so the result is gathered before
// that call.
std::vector<std::string> CChannelGroupWrite::CloseAs(const std::vector<std::string>& names, bool& complete) {
    complete = true;
    std::vector<std::string> ended;
    const size_t named = std::min(names.size(), writers_.size());
    for (size_t i = 0; i < named; ++i) {
        HandOver(*writers_[i]);
        bool moved = false;
        if (writers_[i]->CloseAndMoveTo(names[i], moved) != 0) complete = false;
        ended.push_back(moved ? names[i] : paths_[i]);
    }
    for (size_t i = named; i < writers_.size(); ++i) ended.push_back(paths_[i]);
    if (!Close()) complete = false;
    return ended;
}

std::vector<std::string> CChannelGroupWrite::CloseNumbered(const std::string& extension,
                                                           const std::string& numberedBase, bool& complete) {
    const int files = static_cast<int>(writers_.size());
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) names.push_back(MakeFileName(numberedBase, extension, i, files));
    return CloseAs(names, complete);
}

void CChannelGroupWrite::DeleteFiles(uint16_t channelsPerFile, const std::string& base, const std::string& extension,
                                     uint16_t channels) {
    if (channelsPerFile == 0) return;
    // Must count files just as Open does, since the names are worked out again from the count and
    // not taken from any writer.
    const int files = std::max(1, channels / channelsPerFile);
    for (int i = 0; i < files; ++i) (void)deleteFile(MakeFileName(base, extension, i, files));
}

void CChannelGroupWrite::Discard() {
    for (auto& writer : writers_) writer->Discard();
    // The writers go first, so that Close finds none to close and only resets the remaining state.
    writers_.clear();
    Close();
}

// The first file stands for the group, as all of them are given the same number of frames. The
// size is thus that of one file, not the sum.
int64_t CChannelGroupWrite::GetFileSize() { return writers_.empty() ? 0 : writers_[0]->GetFileSize(); }
int64_t CChannelGroupWrite::GetWrittenLength() { return writers_.empty() ? 0 : writers_[0]->GetWrittenLength(); }
uint32_t CChannelGroupWrite::GetSampleRate() { return writers_.empty() ? sampleRate_ : writers_[0]->GetSampleRate(); }
uint16_t CChannelGroupWrite::GetBitsPerSample() { return writers_.empty() ? bits_ : writers_[0]->GetBitsPerSample(); }
bool CChannelGroupWrite::IsFloat() { return !writers_.empty() && writers_[0]->IsFloat(); }

uint16_t CChannelGroupWrite::GetChannels() {
    uint16_t sum = 0;
    for (auto& writer : writers_) sum = static_cast<uint16_t>(sum + writer->GetChannels());
    return sum;
}

// Gives each writer the next run of channel pointers: with two stereo writers the second gets
// slots 2 and 3. The pointers are copied to the share array, so the caller's own array stays as it
// was whatever a writer does with its share. The result is the largest count any writer returned.
template <typename T, typename Write>
uint32_t CChannelGroupWrite::Spread(T** channels, std::vector<T*>& share, Write write) {
    uint32_t most = 0;
    size_t next = 0;
    for (auto& writer : writers_) {
        const uint16_t n = writer->GetChannels();
        if (next + n > share.size()) break;
        for (uint16_t c = 0; c < n; ++c) share[next + c] = channels[next + c];
        most = std::max(most, write(*writer, share.data() + next));
        next += n;
    }
    return most;
}

uint32_t CChannelGroupWrite::WriteDsd(uint8_t** channels, uint32_t bits) {
    return Spread(channels, dsdShare_, [bits](CAudioFileWriteBase& w, uint8_t** share) { return w.WriteDsd(share, bits); });
}

uint32_t CChannelGroupWrite::WriteInt(int32_t** channels, uint32_t frames) {
    return Spread(channels, intShare_, [frames](CAudioFileWriteBase& w, int32_t** share) { return w.WriteInt(share, frames); });
}

uint32_t CChannelGroupWrite::WriteFloat(float** channels, uint32_t frames) {
    return Spread(channels, floatShare_, [frames](CAudioFileWriteBase& w, float** share) { return w.WriteFloat(share, frames); });
}

uint32_t CChannelGroupWrite::CopyDsdFrom(CAudioPlayerInput& reader, uint32_t bytesPerChannel) {
    // The reader's data goes to a writer unsplit, so this works only when one file takes all
    // channels. 0 tells the caller that nothing was copied.
    return writers_.size() == 1 ? writers_.front()->CopyDsdFrom(reader, bytesPerChannel) : 0;
}

bool CChannelGroupWrite::HasWriteError() const {
    return std::any_of(writers_.begin(), writers_.end(), [](const auto& w) { return w->HasWriteError(); });
}

void CChannelGroupWrite::Finish() {
    finished_ = true;
    for (auto& writer : writers_) {
        *writer->GetMetadata() = tags;
        writer->Finish();
    }
}

// ---- song ----

CSongWrite::CSongWrite(std::string formatName, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels,
                       uint16_t channelsPerFile, int32_t quality)
    : formatName_(std::move(formatName)),
      sampleRate_(sampleRate),
      bits_(bitsPerSample),
      channels_(channels),
      quality_(quality),
      channelsPerFile_(channelsPerFile) {}

// During destruction an override in a derived class is out of reach, so the qualified name states
// which Reset runs.
CSongWrite::~CSongWrite() { CSongWrite::Reset(); }

// Keeps 1 MiB below the wanted size, because CheckSplit looks before a write and a part can pass
// the limit by one block. 10 MiB becomes 9 MiB; 2 MiB or less, also 0, becomes 1 MiB. A negative
// splitSize_ means no splitting, and this method does not set one.
void CSongWrite::SetSplitSize(int64_t bytes) {
    splitSize_ = bytes - kMiB;
    if (splitSize_ <= kMiB) splitSize_ = kMiB;
}

bool CSongWrite::Open(const std::string& basePath, const std::string& extension) {
    Reset();
    basePath_ = basePath;
    extension_ = extension;
    return CreateGroupWriter();
}

void CSongWrite::Reset() {
    // Must come first: closing still needs the base name, the extension and the counters cleared
    // below.
    Close(false);
    partCount_ = 0;
    lastNumber_ = 0;
    group_.reset();
    samplesBefore_ = 0;
    finished_ = false;
    basePath_.clear();
    extension_.clear();
    closedFiles_.clear();
    closedBases_.clear();
    strayFiles_.clear();
}

// Each part is opened under the same plain base name, which is free again once the part before it
// has moved to its numbered name. On failure group_ stays null, so later writes return 0, and the
// part is not counted.
bool CSongWrite::CreateGroupWriter() {
    group_.reset();
    auto group = std::make_unique<CChannelGroupWrite>(formatName_, sampleRate_, bits_, quality_);
    if (!group->Open(extension_, basePath_, channels_, channelsPerFile_)) return false;
    group_ = std::move(group);
    ++partCount_;
    if (finished_) {
        *group_->GetMetadata() = tags;
        group_->Finish();
    }
    return true;
}

// Ends the open part and records its files. Returns false when no part is open or when one of its
// files was not closed whole.
bool CSongWrite::Close(bool numbered) {
    if (!group_) return false;
    const int64_t written = group_->GetWrittenLength();
    std::vector<int64_t> partMarkers;
    for (int64_t m : markers) {
        // Markers count from the start of the song, a part's from its own start. After a first
        // part of 1000 samples, a marker at 1200 becomes 200 in the second, and one at exactly
        // 1000 becomes 0 there. Markers past the written end go to no file.
        const int64_t at = m - samplesBefore_;
        if (at >= 0 && at < written) partMarkers.push_back(at);
    }
    group_->SetMarkers(partMarkers);
    if (!finished_) *group_->GetMetadata() = tags;
    samplesBefore_ += written;

    bool complete = true;
    // A song that was never split keeps the plain name. Once there is a second part, the last one
    // is numbered too, even when closed with false.
    if (numbered || partCount_ > 1) {
        // The next number whose names are all free, never below the part's own.
        const int files = static_cast<int>(group_->GetWriterCount());
        // Numbers keep rising even where one was skipped: if 001 is taken, part 1 becomes 002 and
        // part 2 becomes 003.
        int32_t number = std::max(partCount_, lastNumber_ + 1);
        auto taken = [&](int32_t n) {
            // One taken name rules out the number for the whole group, so that the files of a part
            // share a number.
            for (int i = 0; i < files; ++i)
                if (Exists(CChannelGroupWrite::MakeFileName(Numbered(basePath_, n), extension_, i, files))) return true;
            return false;
        };
        while (taken(number)) ++number;
        lastNumber_ = number;
        const std::string numberedBase = Numbered(basePath_, number);
        const std::vector<std::string> ended = group_->CloseNumbered(extension_, numberedBase, complete);
        bool allMoved = true;
        for (int i = 0; i < files; ++i)
            if (ended[i] != CChannelGroupWrite::MakeFileName(numberedBase, extension_, i, files)) allMoved = false;
        // Discard rebuilds names from a base, which works only if every file reached its new name.
        // Otherwise the actual paths are kept one by one.
        if (allMoved) closedBases_.push_back(numberedBase);
        else strayFiles_.insert(strayFiles_.end(), ended.begin(), ended.end());
        closedFiles_.insert(closedFiles_.end(), ended.begin(), ended.end());
    } else {
        // The paths are read before Close, which clears them.
        for (const auto& path : group_->GetPaths()) closedFiles_.push_back(path);
        closedBases_.push_back(basePath_);
        complete = group_->Close();
    }
    group_.reset();
    return complete;
}

// The open part is closed in the normal way first, which adds it to the lists, and then goes with
// the earlier ones. Reset empties those lists, so a Discard after Reset deletes nothing.
void CSongWrite::Discard() {
    Close(false);
    // Only what this writer made goes: a numbered name another file held was
    // skipped when the part was closed, so it is not among these.
    for (const auto& base : closedBases_) CChannelGroupWrite::DeleteFiles(channelsPerFile_, base, extension_, channels_);
    for (const auto& path : strayFiles_) (void)deleteFile(path);
    closedFiles_.clear();
    closedBases_.clear();
    strayFiles_.clear();
    partCount_ = 0;
    lastNumber_ = 0;
    basePath_.clear();
    extension_.clear();
}

uint32_t CSongWrite::GetSampleRate() { return group_ ? group_->GetSampleRate() : sampleRate_; }
uint16_t CSongWrite::GetChannels() { return group_ ? group_->GetChannels() : channels_; }
uint16_t CSongWrite::GetBitsPerSample() { return group_ ? group_->GetBitsPerSample() : bits_; }
bool CSongWrite::IsFloat() { return group_ && group_->IsFloat(); }

// Runs before each block, so a part ends between two writes and never inside one. True guarantees
// an open group.
bool CSongWrite::CheckSplit() {
    if (!group_) return false;
    if (splitSize_ >= 0 && group_->GetFileSize() > splitSize_) {
        // A part that did not reach the disk whole fails the write that follows.
        if (!Close(true)) return false;
        return CreateGroupWriter();
    }
    return true;
}

uint32_t CSongWrite::WriteDsd(uint8_t** channels, uint32_t bits) {
    return CheckSplit() ? group_->WriteDsd(channels, bits) : 0;
}

uint32_t CSongWrite::WriteInt(int32_t** channels, uint32_t frames) {
    return CheckSplit() ? group_->WriteInt(channels, frames) : 0;
}

uint32_t CSongWrite::WriteFloat(float** channels, uint32_t frames) {
    return CheckSplit() ? group_->WriteFloat(channels, frames) : 0;
}

uint32_t CSongWrite::CopyDsdFrom(CAudioPlayerInput& reader, uint32_t bytesPerChannel) {
    // This path does not go through CheckSplit, so it is refused as soon as a split size is set.
    return group_ && splitSize_ < 0 ? group_->CopyDsdFrom(reader, bytesPerChannel) : 0;
}

bool CSongWrite::HasWriteError() const { return group_ && group_->HasWriteError(); }

void CSongWrite::Finish() {
    // Parts opened later see this flag and get their tags right at the start.
    finished_ = true;
    if (group_) {
        *group_->GetMetadata() = tags;
        group_->Finish();
    }
}

}  // namespace Lumivex
