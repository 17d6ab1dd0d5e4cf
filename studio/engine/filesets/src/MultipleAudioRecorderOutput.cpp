/*
 * Spreads one block of channels over a list of writers, in the order in which they were added, and
 * owns those writers until close, Discard or destruction. Samples take one of two ways: the Write
 * calls hand each writer its slice of the channel pointers, while CopyDsdFrom pairs writer k with
 * track k of a set of mono takes. A copy that got out of step stays failed for the life of the
 * object.
 */
#include <studio/engine/filesets/MultipleAudioRecorderOutput.h>

#include <studio/engine/filesets/MultipleMonoDsdiffFileRead.h>

#include <algorithm>
#include <cstring>

namespace Nerix {

MultipleAudioRecorderOutput::MultipleAudioRecorderOutput(const char* formatName, uint32_t sampleRate,
                                                         uint16_t bitsPerSample, uint16_t channelsPerFile,
                                                         WriterFactory factory)
    : sampleRate_(sampleRate),
      bitsPerSample_(bitsPerSample),
      channelsPerFile_(channelsPerFile),
      factory_(std::move(factory)) {
    // Copies at most 7 characters; the zeroed array supplies the terminator.
    if (formatName) std::strncpy(formatName_, formatName, sizeof formatName_ - 1);
}

MultipleAudioRecorderOutput::~MultipleAudioRecorderOutput() {
    while (!writers_.empty()) writers_.pop_back();
}

bool MultipleAudioRecorderOutput::addFile(const char* path) {
    if (!factory_ || path == nullptr) return false;
    CAudioFileWriteBase* w = factory_(path, formatName_, sampleRate_, bitsPerSample_, channelsPerFile_, createFlag_);
    if (w == nullptr) return false;
    // The list takes ownership of the factory's raw pointer, and the position in it decides which
    // channels the file gets.
    writers_.emplace_back(w);
    return true;
}

bool MultipleAudioRecorderOutput::close() {
    bool ok = true;
    // A failure does not stop the loop, so the remaining files are still completed.
    for (auto& w : writers_)
        if (w->Close() != 0) ok = false;
    writers_.clear();
    return ok;
}

void MultipleAudioRecorderOutput::Discard() {
    while (!writers_.empty()) {
        writers_.back()->Discard();
        writers_.pop_back();
    }
}

uint16_t MultipleAudioRecorderOutput::GetChannels() {
    uint32_t n = 0;
    for (auto& w : writers_) n += w->GetChannels();
    return static_cast<uint16_t>(n);
}

template <typename Sample, typename Call>
uint32_t MultipleAudioRecorderOutput::Fan(Sample** channels, uint32_t count, Call call) {
    // Two stereo writers, 1000 wanted: if the first accepts 800, the second gets channels 2 and 3
    // and is asked for 800. Without writers the count comes back unchanged.
    uint32_t offset = 0;
    for (auto& w : writers_) {
        count = call(*w, channels + offset, count);
        offset += w->GetChannels();
    }
    return count;
}

uint32_t MultipleAudioRecorderOutput::WriteDsd(uint8_t** channels, uint32_t count) {
    return Fan(channels, count, [](CAudioFileWriteBase& w, uint8_t** c, uint32_t n) { return w.WriteDsd(c, n); });
}

uint32_t MultipleAudioRecorderOutput::WriteInt(int32_t** channels, uint32_t count) {
    return Fan(channels, count, [](CAudioFileWriteBase& w, int32_t** c, uint32_t n) { return w.WriteInt(c, n); });
}

uint32_t MultipleAudioRecorderOutput::WriteFloat(float** channels, uint32_t count) {
    return Fan(channels, count, [](CAudioFileWriteBase& w, float** c, uint32_t n) { return w.WriteFloat(c, n); });
}

uint32_t MultipleAudioRecorderOutput::CopyDsdFrom(CAudioPlayerInput& reader, uint32_t bytesPerChannel) {
    // Only a set of mono takes can hand out a reader per track; for another kind of reader the
    // result is 0 and nothing is moved.
    auto* takes = dynamic_cast<MultipleMonoDsdiffFileRead*>(&reader);
    if (takes == nullptr || copyFailed_ || writers_.empty() || writers_.size() != takes->GetChannels()) return 0;
    for (auto& w : writers_)
        if (w->GetChannels() != 1) return 0;
    // The takes share rate, length and range: a count one file takes, the
    // others take too. Any difference would shift the files against each
    // other, so it fails the copy.
    uint32_t moved = 0;
    for (uint16_t c = 0; c < writers_.size(); ++c) {
        const uint32_t bits = writers_[c]->CopyDsdFrom(takes->track(c), bytesPerChannel);
        // Nothing has moved in any file yet, so they are still level and the copy is not marked as
        // failed.
        if (c == 0 && bits == 0) return 0;
        if (c == 0) moved = bits;
        if (bits != moved) {
            // Later copies return 0 at once, and HasWriteError reports the failure even if no
            // single writer has an error.
            copyFailed_ = true;
            return 0;
        }
        // The other files are asked for exactly what the first one moved: 16000 bits become 2000
        // bytes.
        bytesPerChannel = moved / 8;
    }
    return moved;
}

bool MultipleAudioRecorderOutput::HasWriteError() const {
    return copyFailed_ ||
           std::any_of(writers_.begin(), writers_.end(), [](const auto& w) { return w->HasWriteError(); });
}

void MultipleAudioRecorderOutput::setMetadataTextNarrow(int field, const char* text, bool trim) {
    // Reaches only the files added so far; a null text is passed on as an empty one.
    for (auto& w : writers_) w->GetMetadata()->SetFieldMultiByte(field, text ? text : "", trim);
}

void MultipleAudioRecorderOutput::setMetadataText(int field, const std::u16string& text, bool trim) {
    for (auto& w : writers_) w->GetMetadata()->SetField(field, text, trim);
}

}  // namespace Nerix
