#include <player/audiofile/songedit/CSongWrite.h>

#include <player/audiofile/formats/CMp3FileWrite.h>
#include <player/audiofile/formats/ReadWriteFactory.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumivex {

namespace {

constexpr int64_t kMiB = 1048576;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Moves without replacing: false when `to` exists or the move fails.
bool MoveNoReplace(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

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
    return files > 1 ? base + ".trk" + std::to_string(index + 1) + extension : base + extension;
}

bool CChannelGroupWrite::Open(const std::string& extension, const std::string& base, uint16_t channels,
                              uint16_t channelsPerFile) {
    Close();
    if (channelsPerFile == 0) return false;
    const int files = std::max(1, channels / channelsPerFile);
    for (int i = 0; i < files; ++i) {
        const std::string path = MakeFileName(base, extension, i, files);
        std::unique_ptr<CAudioFileWriteBase> writer(CreateExtendedAudioFileWriteObject(
            path.c_str(), formatName_.c_str(), sampleRate_, bits_, channelsPerFile, static_cast<uint32_t>(quality_)));
        if (!writer) {
            Discard();
            return false;
        }
        if (finished_) {
            *writer->GetMetadata() = tag_;
            if (auto* mp3 = dynamic_cast<CMp3FileWrite*>(writer.get())) mp3->Finish();
        }
        if (channelsPerFile == 1) writer->SetChannelId(i, channels);
        writers_.push_back(std::move(writer));
        paths_.push_back(path);
        dsdShare_.resize(dsdShare_.size() + channelsPerFile);
        intShare_.resize(dsdShare_.size());
        floatShare_.resize(dsdShare_.size());
    }
    return true;
}

void CChannelGroupWrite::HandOver(CAudioFileWriteBase& writer) {
    writer.SetMarkers(markers);
    if (!finished_) *writer.GetMetadata() = tag_;
}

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

std::vector<std::string> CChannelGroupWrite::CloseAs(const std::string& extension, const std::string& numberedBase,
                                                     bool& complete) {
    complete = true;
    std::vector<std::string> ended;
    const int files = static_cast<int>(writers_.size());
    for (int i = 0; i < files; ++i) {
        HandOver(*writers_[i]);
        if (writers_[i]->Close() != 0) complete = false;
        const std::string to = MakeFileName(numberedBase, extension, i, files);
        ended.push_back(MoveNoReplace(paths_[i], to) ? to : paths_[i]);
    }
    writers_.clear();
    Close();
    return ended;
}

void CChannelGroupWrite::Discard() {
    for (auto& writer : writers_) writer->Discard();
    writers_.clear();
    Close();
}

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
    return writers_.size() == 1 ? writers_.front()->CopyDsdFrom(reader, bytesPerChannel) : 0;
}

bool CChannelGroupWrite::HasWriteError() const {
    return std::any_of(writers_.begin(), writers_.end(), [](const auto& w) { return w->HasWriteError(); });
}

void CChannelGroupWrite::Finish() {
    finished_ = true;
    for (auto& writer : writers_) {
        *writer->GetMetadata() = tag_;
        if (auto* mp3 = dynamic_cast<CMp3FileWrite*>(writer.get())) mp3->Finish();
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

CSongWrite::~CSongWrite() { CSongWrite::Reset(); }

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
    Close(false);
    partCount_ = 0;
    lastNumber_ = 0;
    group_.reset();
    samplesBefore_ = 0;
    finished_ = false;
    basePath_.clear();
    extension_.clear();
    closedFiles_.clear();
}

bool CSongWrite::CreateGroupWriter() {
    group_.reset();
    auto group = std::make_unique<CChannelGroupWrite>(formatName_, sampleRate_, bits_, quality_);
    if (!group->Open(extension_, basePath_, channels_, channelsPerFile_)) return false;
    group_ = std::move(group);
    ++partCount_;
    if (finished_) {
        *group_->GetMetadata() = tag_;
        group_->Finish();
    }
    return true;
}

bool CSongWrite::Close(bool numbered) {
    if (!group_) return false;
    const int64_t written = group_->GetWrittenLength();
    std::vector<int64_t> partMarkers;
    for (int64_t m : markers) {
        const int64_t at = m - samplesBefore_;
        if (at >= 0 && at < written) partMarkers.push_back(at);
    }
    group_->SetMarkers(partMarkers);
    if (!finished_) *group_->GetMetadata() = tag_;
    samplesBefore_ += written;

    bool complete = true;
    if (numbered || partCount_ > 1) {
        // The next number whose names are all free, never below the part's own.
        const int files = static_cast<int>(group_->GetWriterCount());
        int32_t number = std::max(partCount_, lastNumber_ + 1);
        auto taken = [&](int32_t n) {
            for (int i = 0; i < files; ++i)
                if (Exists(CChannelGroupWrite::MakeFileName(Numbered(basePath_, n), extension_, i, files))) return true;
            return false;
        };
        while (taken(number)) ++number;
        lastNumber_ = number;
        for (auto& path : group_->CloseAs(extension_, Numbered(basePath_, number), complete)) closedFiles_.push_back(path);
    } else {
        for (const auto& path : group_->GetPaths()) closedFiles_.push_back(path);
        complete = group_->Close();
    }
    group_.reset();
    return complete;
}

void CSongWrite::Discard() {
    Close(false);
    for (const auto& path : closedFiles_) std::remove(path.c_str());
    closedFiles_.clear();
    partCount_ = 0;
    lastNumber_ = 0;
    basePath_.clear();
    extension_.clear();
}

uint32_t CSongWrite::GetSampleRate() { return group_ ? group_->GetSampleRate() : sampleRate_; }
uint16_t CSongWrite::GetChannels() { return group_ ? group_->GetChannels() : channels_; }
uint16_t CSongWrite::GetBitsPerSample() { return group_ ? group_->GetBitsPerSample() : bits_; }
bool CSongWrite::IsFloat() { return group_ && group_->IsFloat(); }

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
    return group_ && splitSize_ < 0 ? group_->CopyDsdFrom(reader, bytesPerChannel) : 0;
}

bool CSongWrite::HasWriteError() const { return group_ && group_->HasWriteError(); }

void CSongWrite::Finish() {
    finished_ = true;
    if (group_) {
        *group_->GetMetadata() = tag_;
        group_->Finish();
    }
}

}  // namespace Lumivex
