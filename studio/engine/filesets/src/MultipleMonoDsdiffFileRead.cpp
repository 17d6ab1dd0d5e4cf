/*
 * Keeps a list of open mono readers in step so that they act as one multichannel source. The first
 * reader answers for rate, length and position, which holds for the rest because addFile admits
 * only files that match it and SetPosition moves them all to the same place. Reads go to each
 * track in turn, directly into that channel's buffer.
 */
#include <studio/engine/filesets/MultipleMonoDsdiffFileRead.h>

#include <algorithm>

namespace Nerix {

MultipleMonoDsdiffFileRead::~MultipleMonoDsdiffFileRead() { closeAll(); }

int64_t MultipleMonoDsdiffFileRead::PlayLength(CDsdiffFileRead& reader) { return reader.GetLength(); }

bool MultipleMonoDsdiffFileRead::addFile(const char* path, float dcOffset) {
    // Direct mode: each mono track reads straight into the caller's buffer.
    auto reader = std::make_unique<CDsdiffFileRead>(0);
    reader->SetSkipTags(true);
    // The order matters: a null path never reaches Open, and the channel count is asked for only
    // once the file is open.
    if (path == nullptr || reader->Open(path) != 0 || reader->GetChannels() != 1) return false;
    if (!readers_.empty()) {
        CDsdiffFileRead& first = *readers_.front();
        if (reader->GetSampleRate() != first.GetSampleRate() || PlayLength(*reader) != PlayLength(first))
            return false;
    }
    readers_.push_back(std::move(reader));
    // Pushed together with the reader, so that one index serves both lists.
    dcOffsets_.push_back(dcOffset);
    return true;
}

void MultipleMonoDsdiffFileRead::closeAll() {
    while (!readers_.empty()) {
        readers_.back()->Close();
        readers_.pop_back();
    }
    dcOffsets_.clear();
}

uint32_t MultipleMonoDsdiffFileRead::GetSampleRate() {
    return readers_.empty() ? kEmptySetRate : readers_.front()->GetSampleRate();
}

int64_t MultipleMonoDsdiffFileRead::GetLength() { return readers_.empty() ? 0 : PlayLength(*readers_.front()); }

int64_t MultipleMonoDsdiffFileRead::GetPosition() {
    return readers_.empty() ? 0 : readers_.front()->GetPosition();
}

int64_t MultipleMonoDsdiffFileRead::SetPosition(int64_t position) {
    if (readers_.empty()) return 0;
    const int64_t reached = readers_.front()->SetPosition(position);
    // The others go to the place the first one reached, not to the one requested, so a clamped
    // seek leaves the tracks aligned.
    for (size_t i = 1; i < readers_.size(); ++i) readers_[i]->SetPosition(reached);
    return reached;
}

uint32_t MultipleMonoDsdiffFileRead::ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) {
    if (readers_.empty()) return 0;
    // Each track is asked for the full count even after another came up short: with 4096 wanted
    // and 4096 and 4000 delivered, the result is 4000.
    uint32_t smallest = bits;
    for (size_t i = 0; i < readers_.size(); ++i)
        smallest = std::min(smallest, readers_[i]->ReadDsd(channels + i, bits, bitOffset));
    return smallest;
}

uint32_t MultipleMonoDsdiffFileRead::ReadFloat(float** channels, uint32_t samples, uint32_t sampleOffset) {
    if (readers_.empty()) return 0;
    uint32_t smallest = samples;
    for (size_t i = 0; i < readers_.size(); ++i)
        smallest = std::min(smallest, readers_[i]->ReadFloat(channels + i, samples, sampleOffset));
    return smallest;
}

void MultipleMonoDsdiffFileRead::setReadRange(int64_t start, int64_t end) {
    // Applies to the tracks present now; one added later does not get this range.
    for (auto& r : readers_) r->SetRange(start, end);
}

float MultipleMonoDsdiffFileRead::getDcOffset(uint16_t channel) {
    return channel < dcOffsets_.size() ? dcOffsets_[channel] : 0.0f;
}

}  // namespace Nerix
