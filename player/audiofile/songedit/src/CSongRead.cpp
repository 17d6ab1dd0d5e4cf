/*
 * Plays a song made of many audio files as one continuous stream. A song runs its sections one
 * after another, a section runs its tracks side by side as groups of channels, and a track runs
 * its file segments one after another. A read enters at the song, goes to the section at current_,
 * is spread over that section's tracks and ends in the file reader at each track's own current_.
 * Opening builds this tree from the top down and demands one common sample rate; an open that
 * fails leaves the object closed. The tree can also be written back as playlist objects, cut to a
 * range or divided at a time or at marks.
 */
#include <player/audiofile/songedit/CSongRead.h>

#include <player/audiofile/formats/ReadWriteFactory.h>

#include <shared/audiofile/AudioHelpers.h>

#include <algorithm>
#include <cmath>

namespace Lumivex {
namespace {

// Reported by an empty track, section or song, so that callers get a usable rate and not zero.
constexpr uint32_t kNoneRate = 44100;
constexpr uint16_t kNoneBits = 16;

template <class Child>
using Children = std::vector<std::unique_ptr<Child>>;

// The answer of the first child, or `none` without children.
template <class Child, class Query, class Value>
auto First(const Children<Child>& children, Query query, Value none) -> decltype(none) {
    return children.empty() ? none : query(*children.front());
}

// False without children; stops asking at the first child that says yes.
template <class Child, class Query>
bool Any(const Children<Child>& children, Query query) {
    return std::any_of(children.begin(), children.end(), [&](const auto& c) { return query(*c); });
}

// Zero without children, unlike the rate and the bit depth, which have a fallback.
template <class Child>
uint16_t LargestChannelCount(const Children<Child>& children) {
    uint16_t n = 0;
    for (const auto& c : children) n = std::max(n, c->GetChannels());
    return n;
}

template <class Child>
void CancelAll(const Children<Child>& children) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) (*it)->CancelBackgroundDecoding();
}

// Averages over the children that are still decoding. With one child finished and two at 0.5 and
// 0.7 the result is 0.6, so the value can drop when a child finishes and leaves the average.
template <class Child>
float MeanProgress(const Children<Child>& children) {
    float sum = 0.0f;
    int decoding = 0;
    for (const auto& c : children)
        if (c->IsBackgroundDecoding()) {
            sum += c->GetBackgroundDecodingProgress();
            ++decoding;
        }
    // Nothing decoding gives 0, not 1; a caller must ask IsBackgroundDecoding to tell "finished"
    // from "just begun".
    return decoding == 0 ? 0.0f : sum / static_cast<float>(decoding);
}

// ---- children played one after another -------------------------------------
template <class Child>
int64_t SequenceLength(const Children<Child>& children) {
    int64_t total = 0;
    for (const auto& c : children) total += c->GetLength();
    return total;
}

// Adds the full lengths of the children before `current` to the position inside it. `current` must
// be a valid index unless there are no children.
template <class Child>
int64_t SequencePosition(const Children<Child>& children, int32_t current) {
    if (children.empty()) return 0;
    int64_t before = 0;
    for (int32_t i = 0; i < current; ++i) before += children[static_cast<size_t>(i)]->GetLength();
    return before + children[static_cast<size_t>(current)]->GetPosition();
}

// A position at the very end of a child stays with that child; one past the
// whole sequence leaves the rest to the last child, whose reader clamps it.
template <class Child>
void SequenceSeek(const Children<Child>& children, int32_t& current, int64_t position) {
    if (children.empty()) return;
    size_t i = 0;
    // With children of 100 and 50 samples, position 100 stays in the first at 100, 101 becomes 1
    // in the second, and 170 becomes 70 in the second.
    while (position > children[i]->GetLength() && i + 1 < children.size()) {
        position -= children[i]->GetLength();
        ++i;
    }
    current = static_cast<int32_t>(i);
    children[i]->SetPosition(position);
    // SequenceRead steps into the next child without seeking, so the children after the current
    // one must already stand at their start. Without this, going back after playing further would
    // resume them where they were left.
    for (size_t j = i + 1; j < children.size(); ++j) children[j]->SetPosition(0);
}

// Reads on into the next child only when the current one is at its end; a
// child that delivers less while it still has samples ends the read.
template <class Child, class Read>
uint32_t SequenceRead(const Children<Child>& children, int32_t& current, uint32_t count, uint32_t offset, Read read) {
    if (children.empty()) return 0;
    uint32_t written = read(*children[static_cast<size_t>(current)], count, offset);
    while (written < count) {
        if (children[static_cast<size_t>(current)]->GetRemaining() > 0) break;
        if (static_cast<size_t>(current) + 1 >= children.size()) break;
        ++current;
        // Asks for the missing part and places it behind what is already there: for 100 samples at
        // offset 0 with 30 left in the first child, the second is asked for 70 at offset 30. A
        // child of length zero delivers nothing and the loop goes on to the one after it.
        written += read(*children[static_cast<size_t>(current)], count - written, offset + written);
    }
    return written;
}

// `start` and `stop` count from the beginning of the file, not of the reader's range, so callers
// add GetRangeStart first. The media id is stored with the path because AddFile compares it when
// the segment is opened again.
void AddSegment(CPlaylistTrack& track, CAudioFileReadBase& reader, int64_t start, int64_t stop) {
    track.AddFile()->Set(reader.GetPath(), start, stop, reader.GetMediaUniqueId());
}

}  // namespace

// ===========================================================================
CTrackRead::~CTrackRead() { Close(); }

// All or nothing: one segment that can't be added closes the ones already opened. A track without
// files opens successfully and reports the fallback values.
bool CTrackRead::Open(const CPlaylistTrack& track) {
    Close();
    for (int32_t i = 0; i < track.GetFileCount(); ++i)
        if (!AddFile(*track.GetFile(i))) {
            Close();
            return false;
        }
    return true;
}

bool CTrackRead::AddFile(const CPlaylistFile& segment) {
    std::unique_ptr<CAudioFileReadBase> reader(CreateExtendedAudioFileReadObject(segment.GetPath().c_str(), 1));
    if (!reader) return false;
    // An id of 0 in the playlist means that none was recorded, and then whatever file is at the
    // path is accepted. Otherwise a different id means the path now leads to other media, and the
    // segment is refused.
    if (segment.GetMediaUniqueId() != 0 && segment.GetMediaUniqueId() != reader->GetMediaUniqueId()) return false;
    return AddReader(std::move(reader), segment.GetStartSample(), segment.GetStopSample());
}

// Takes ownership of the reader, also on failure, when it is destroyed on return. The first reader
// sets the sample rate and channel count for the track; the bit depth is not compared. A refusal
// leaves the readers already in the track as they were.
bool CTrackRead::AddReader(std::unique_ptr<CAudioFileReadBase> reader, int64_t start, int64_t stop) {
    if (!reader) return false;
    if (!files_.empty() && (reader->GetSampleRate() != files_.front()->GetSampleRate() ||
                            reader->GetChannels() != files_.front()->GetChannels()))
        return false;
    // The range comes first because CollectFileMarkers works with lengths, and a reader's length
    // is that of its range.
    reader->SetRange(start, stop);
    files_.push_back(std::move(reader));
    CollectFileMarkers();
    return true;
}

// Must run once, directly after a reader was appended, since it takes the last one as the new one.
void CTrackRead::CollectFileMarkers() {
    if (files_.empty()) return;
    CAudioFileReadBase& added = *files_.back();
    // GetLength already includes the new reader, so taking its length off gives the place where it
    // begins. With 100 samples before it and 50 of its own, start is 150 - 50 = 100, and its
    // marker at 10 is stored as 110.
    const int64_t start = GetLength() - added.GetLength();
    for (const int64_t marker : added.GetMarkers()) markers_.push_back(marker + start);
}

void CTrackRead::Close() {
    files_.clear();
    markers_.clear();
    // Back to the first index, so that a track filled again starts with its first file.
    current_ = 0;
}

// Describes the samples from `start` up to `end` as file segments in `track`, replacing what it
// held. An `end` below `start` means up to the end of this track. No audio is read; the result
// just names parts of the same files.
void CTrackRead::ExtractRange(CPlaylistTrack& track, int64_t start, int64_t end) {
    if (end < start) end = GetLength();
    track.RemoveAllFiles();
    for (const auto& f : files_) {
        if (end <= 0) break;
        // `v` is the length of this segment and `u` the place in the file where it begins. In the
        // loop `start` and `end` are relative to the segment at hand, and adding `u` turns them
        // into file positions.
        const int64_t v = f->GetLength(), u = f->GetRangeStart();
        if (start >= 0 && start < v)
            AddSegment(track, *f, start + u, std::min(end, v) + u);
        else if (start < 0)
            AddSegment(track, *f, u, std::min(end, v) + u);
        // Makes the range relative to the next segment. For segments of 100 and 50 samples and a
        // range of 80 to 120, the first gives 80 to 100; then start is -20 and end 20, so the
        // second gives its first 20 samples. A negative start thus means that the range began
        // earlier.
        start -= v;
        end -= v;
    }
}

// `seconds` may be negative or past the end. A song passes such values for sections that lie
// wholly on one side of the cut, and then one of the two outputs stays empty.
void CTrackRead::DivideAt(CPlaylistTrack& before, CPlaylistTrack& after, double seconds) {
    before.RemoveAllFiles();
    after.RemoveAllFiles();
    auto p = static_cast<int64_t>(std::trunc(seconds * GetSampleRate()));
    // DSD is divided at whole bytes.
    if (GetBitsPerSample() == 1) p -= ((p % 8) + 8) % 8;
    for (const auto& f : files_) {
        const int64_t v = f->GetLength(), u = f->GetRangeStart();
        // A cut exactly at the end of a segment puts the whole segment into `before`; p is then 0
        // for the next one, which goes to `after`. So no empty segments arise at the joint.
        if (p < v) {
            if (p > 0) {
                AddSegment(before, *f, u, u + p);
                AddSegment(after, *f, u + p, u + v);
            } else {
                AddSegment(after, *f, u, u + v);
            }
        } else {
            AddSegment(before, *f, u, u + v);
        }
        p -= v;
    }
}

const char* CTrackRead::GetFormatName() {
    CAudioFileReadBase* first = GetFirstFileReader();
    return first != nullptr ? first->GetFormatName() : "";
}
CAudioFileReadBase* CTrackRead::GetFirstFileReader() const { return files_.empty() ? nullptr : files_.front().get(); }

uint32_t CTrackRead::GetSampleRate() { return First(files_, [](auto& c) { return c.GetSampleRate(); }, kNoneRate); }
uint16_t CTrackRead::GetBitsPerSample() {
    return First(files_, [](auto& c) { return c.GetBitsPerSample(); }, kNoneBits);
}
// AddReader lets in one channel count per track, so the largest is also the common one.
uint16_t CTrackRead::GetChannels() { return LargestChannelCount(files_); }
uint64_t CTrackRead::GetBitRate() {
    // The 64-bit cast also fixes the type of the result: First answers in the type of its
    // fallback, and a 32-bit product would narrow the reader's bit rate.
    return First(files_, [](auto& c) { return c.GetBitRate(); }, uint64_t{kNoneBits} * kNoneRate);
}
bool CTrackRead::IsLossless() { return First(files_, [](auto& c) { return c.IsLossless(); }, true); }
bool CTrackRead::IsCompressed() { return First(files_, [](auto& c) { return c.IsCompressed(); }, false); }
bool CTrackRead::IsVariableBitRate() { return First(files_, [](auto& c) { return c.IsVariableBitRate(); }, false); }
bool CTrackRead::IsFloat() { return First(files_, [](auto& c) { return c.IsFloat(); }, false); }
int64_t CTrackRead::GetLength() { return SequenceLength(files_); }
int64_t CTrackRead::GetPosition() { return SequencePosition(files_, current_); }
// Returns the position really reached, which can be lower than the one asked for when that lies
// past the end.
int64_t CTrackRead::SetPosition(int64_t position) {
    if (files_.empty()) return 0;
    SequenceSeek(files_, current_, position);
    return GetPosition();
}
// Amount and offset are in bits here and in frames for the other two reads. The channel pointers
// are handed on unchanged; the offset alone tells the next file where to go on writing.
uint32_t CTrackRead::ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) {
    return SequenceRead(files_, current_, bits, bitOffset,
                        [&](auto& f, uint32_t n, uint32_t at) { return f.ReadDsd(channels, n, at); });
}
uint32_t CTrackRead::ReadInt(int32_t** channels, uint32_t frames, uint32_t frameOffset) {
    return SequenceRead(files_, current_, frames, frameOffset,
                        [&](auto& f, uint32_t n, uint32_t at) { return f.ReadInt(channels, n, at); });
}
uint32_t CTrackRead::ReadFloat(float** channels, uint32_t frames, uint32_t frameOffset) {
    return SequenceRead(files_, current_, frames, frameOffset,
                        [&](auto& f, uint32_t n, uint32_t at) { return f.ReadFloat(channels, n, at); });
}
::MetadataTag* CTrackRead::GetMetadata() {
    return files_.empty() ? &metadata : files_.front()->GetMetadata();
}
bool CTrackRead::IsEndOfData() {
    return files_.empty() ? false : files_[static_cast<size_t>(current_)]->IsEndOfData();
}
bool CTrackRead::HasDamage() { return Any(files_, [](auto& c) { return c.HasDamage(); }); }
bool CTrackRead::IsBackgroundDecoding() { return Any(files_, [](auto& c) { return c.IsBackgroundDecoding(); }); }
void CTrackRead::CancelBackgroundDecoding() { CancelAll(files_); }
float CTrackRead::GetBackgroundDecodingProgress() { return MeanProgress(files_); }
bool CTrackRead::IsOnCdRom() { return Any(files_, [](auto& c) { return c.IsOnCdRom(); }); }
bool CTrackRead::GetAuxiliaryFlag() { return First(files_, [](auto& c) { return c.GetAuxiliaryFlag(); }, false); }
void CTrackRead::Reopen() {
    for (const auto& f : files_) f->Reopen();
}

// Asks the current file alone and doesn't step into the next one. At a joint between files it
// takes a normal read or a seek to move current_ on.
bool CTrackRead::PeekFileSpan(uint64_t maxBytes, DsdFileSpan& span) {
    return !files_.empty() && files_[static_cast<size_t>(current_)]->PeekFileSpan(maxBytes, span);
}

// Goes to the file at current_, so it must follow its PeekFileSpan with no read or seek in
// between, or the bytes may be skipped in another file.
void CTrackRead::SkipFileSpan(const DsdFileSpan& span, uint64_t bytes) {
    if (!files_.empty()) files_[static_cast<size_t>(current_)]->SkipFileSpan(span, bytes);
}

// ===========================================================================
CChannelGroupRead::~CChannelGroupRead() { Close(); }

// Opens the tracks first and compares them afterwards. They must share the sample rate because
// they are read in step, with the same count; their lengths and channel counts may differ.
bool CChannelGroupRead::Open(const CPlaylistSection& section) {
    Close();
    for (int32_t i = 0; i < section.GetTrackCount(); ++i) {
        tracks_.push_back(std::make_unique<CTrackRead>());
        if (!tracks_.back()->Open(*section.GetTrack(i))) {
            Close();
            return false;
        }
    }
    for (const auto& t : tracks_)
        if (t->GetSampleRate() != tracks_.front()->GetSampleRate()) {
            Close();
            return false;
        }
    // The longest track gives the section its length and position. Starting at -1 lets a track of
    // length 0 qualify, and the strict comparison keeps the first of equally long tracks.
    int64_t longest = -1;
    for (size_t i = 0; i < tracks_.size(); ++i)
        if (tracks_[i]->GetLength() > longest) {
            longest = tracks_[i]->GetLength();
            reference_ = static_cast<int32_t>(i);
        }
    // ReadTracks fills one pointer array again for each track in turn, so it needs room for the
    // track with the most channels, not for their sum. Sizing it here also spares the reads an
    // allocation.
    const size_t pointers = LargestChannelCount(tracks_);
    dsdPointers_.assign(pointers, nullptr);
    intPointers_.assign(pointers, nullptr);
    floatPointers_.assign(pointers, nullptr);
    return true;
}

void CChannelGroupRead::Close() {
    tracks_.clear();
    dsdPointers_.clear();
    intPointers_.clear();
    floatPointers_.clear();
    reference_ = 0;
}

// The same range applies to each track, since they start together.
void CChannelGroupRead::ExtractRange(CPlaylistSection& section, int64_t start, int64_t end) {
    section.RemoveAllTracks();
    for (const auto& t : tracks_) {
        t->ExtractRange(*section.AddTrack(), start, end);
        // A track that ends before the range begins yields no files and is taken out again, so the
        // section holds no empty tracks.
        if (section.GetLastTrack()->GetFileCount() == 0) section.RemoveLastTrack();
    }
}

// Cuts the tracks at the same time. A short track may lie wholly in `before`, and then `after` has
// fewer tracks and so fewer channels.
void CChannelGroupRead::DivideAt(CPlaylistSection& before, CPlaylistSection& after, double seconds) {
    before.RemoveAllTracks();
    after.RemoveAllTracks();
    for (const auto& t : tracks_) {
        CPlaylistTrack* a = after.AddTrack();
        CPlaylistTrack* b = before.AddTrack();
        t->DivideAt(*b, *a, seconds);
        if (a->GetFileCount() == 0) after.RemoveLastTrack();
        if (b->GetFileCount() == 0) before.RemoveLastTrack();
    }
}

const char* CChannelGroupRead::GetFormatName() {
    CTrackRead* first = GetFirstTrack();
    return first != nullptr ? first->GetFormatName() : "";
}
CTrackRead* CChannelGroupRead::GetFirstTrack() const { return tracks_.empty() ? nullptr : tracks_.front().get(); }

uint32_t CChannelGroupRead::GetSampleRate() {
    return First(tracks_, [](auto& c) { return c.GetSampleRate(); }, kNoneRate);
}
uint16_t CChannelGroupRead::GetBitsPerSample() {
    return First(tracks_, [](auto& c) { return c.GetBitsPerSample(); }, kNoneBits);
}
// Tracks lie side by side, so their channels add up: a stereo and a mono track make 3. This is the
// count of the source, which may differ from outputChannels_.
uint16_t CChannelGroupRead::GetChannels() {
    uint16_t n = 0;
    for (const auto& t : tracks_) n = static_cast<uint16_t>(n + t->GetChannels());
    return n;
}
uint64_t CChannelGroupRead::GetBitRate() {
    if (tracks_.empty()) return uint64_t{kNoneBits} * kNoneRate;
    // Summed because the tracks are read at the same time; a track or song, which plays its parts
    // in turn, reports its first part instead.
    uint64_t sum = 0;
    for (const auto& t : tracks_) sum += t->GetBitRate();
    return sum;
}
bool CChannelGroupRead::IsLossless() { return First(tracks_, [](auto& c) { return c.IsLossless(); }, true); }
bool CChannelGroupRead::IsCompressed() { return First(tracks_, [](auto& c) { return c.IsCompressed(); }, false); }
bool CChannelGroupRead::IsVariableBitRate() {
    return First(tracks_, [](auto& c) { return c.IsVariableBitRate(); }, false);
}
bool CChannelGroupRead::IsFloat() { return First(tracks_, [](auto& c) { return c.IsFloat(); }, false); }
int64_t CChannelGroupRead::GetLength() {
    return tracks_.empty() ? 0 : tracks_[static_cast<size_t>(reference_)]->GetLength();
}
int64_t CChannelGroupRead::GetPosition() {
    return tracks_.empty() ? 0 : tracks_[static_cast<size_t>(reference_)]->GetPosition();
}
// Moves the tracks together to keep them in step. A shorter track stops at its own end, while the
// answer comes from the longest.
int64_t CChannelGroupRead::SetPosition(int64_t position) {
    for (const auto& t : tracks_) t->SetPosition(position);
    return GetPosition();
}

// Each track reads into its share of the caller's buffers; channels past the
// output count are read into nothing. A single channel is duplicated into
// the second buffer, and any buffer still unfilled gets silence.
template <class Sample, class ReadTrack, class Silence, class Duplicate>
uint32_t CChannelGroupRead::ReadTracks(Sample** channels, std::vector<Sample*>& pointers, uint32_t count,
                                       uint32_t offset, ReadTrack read, Silence silence, Duplicate duplicate) {
    uint32_t produced = 0, result = 0;
    for (const auto& t : tracks_) {
        const uint16_t n = t->GetChannels();
        // `produced` runs on over the tracks while `k` starts again for each. With tracks of 2 and
        // 1 channels and 2 outputs, the first track gets buffers 0 and 1 and the second a null
        // pointer; it must still be read so that it keeps pace.
        for (uint16_t k = 0; k < n; ++k, ++produced) pointers[k] = produced < outputChannels_ ? channels[produced] : nullptr;
        // The largest answer counts, so a track that has ended early doesn't end the section.
        result = std::max(result, read(*t, pointers.data(), count, offset));
    }
    if (produced < outputChannels_) {
        // Applies when the whole section has one channel, not when one of several tracks is mono.
        // With 6 outputs, a mono section fills buffers 0 and 1 and the loop below silences 2 to 5.
        if (produced == 1 && outputChannels_ >= 2) {
            duplicate(channels[0], channels[1], count, offset);
            produced = 2;
        }
        for (uint32_t c = produced; c < outputChannels_; ++c) silence(channels[c], count, offset);
    }
    return result;
}

uint32_t CChannelGroupRead::ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) {
    return ReadTracks(
        channels, dsdPointers_, bits, bitOffset,
        [](CTrackRead& t, uint8_t** p, uint32_t n, uint32_t at) { return t.ReadDsd(p, n, at); },
        [](uint8_t* c, uint32_t n, uint32_t at) { audiofile::FillDsdIdle(1, &c, n / 8, at / 8); },
        [](uint8_t* from, uint8_t* to, uint32_t n, uint32_t at) {
            audiofile::CopyChannelBuffers(1, &to, &from, n / 8, at / 8, at / 8);
        });
}

uint32_t CChannelGroupRead::ReadInt(int32_t** channels, uint32_t frames, uint32_t frameOffset) {
    return ReadTracks(
        channels, intPointers_, frames, frameOffset,
        [](CTrackRead& t, int32_t** p, uint32_t n, uint32_t at) { return t.ReadInt(p, n, at); },
        [](int32_t* c, uint32_t n, uint32_t at) { audiofile::ZeroInt32Channels(1, &c, n, at); },
        [](int32_t* from, int32_t* to, uint32_t n, uint32_t at) {
            // Either buffer may be null, and std::copy would dereference it.
            if (from && to) std::copy(from + at, from + at + n, to + at);
        });
}

uint32_t CChannelGroupRead::ReadFloat(float** channels, uint32_t frames, uint32_t frameOffset) {
    return ReadTracks(
        channels, floatPointers_, frames, frameOffset,
        [](CTrackRead& t, float** p, uint32_t n, uint32_t at) { return t.ReadFloat(p, n, at); },
        [](float* c, uint32_t n, uint32_t at) { audiofile::ZeroFloatChannels(1, &c, n, at); },
        [](float* from, float* to, uint32_t n, uint32_t at) {
            audiofile::CopyFloatChannels(1, &to, &from, n, at, at);
        });
}

// Markers of the first track stand for the section; those of the tracks beside it are not merged
// in.
const std::vector<int64_t>& CChannelGroupRead::GetMarkers() {
    return tracks_.empty() ? CAudioPlayerInput::GetMarkers() : tracks_.front()->GetMarkers();
}
::MetadataTag* CChannelGroupRead::GetMetadata() {
    return tracks_.empty() ? &metadata : tracks_.front()->GetMetadata();
}
bool CChannelGroupRead::IsEndOfData() { return Any(tracks_, [](auto& c) { return c.IsEndOfData(); }); }
bool CChannelGroupRead::HasDamage() { return Any(tracks_, [](auto& c) { return c.HasDamage(); }); }
bool CChannelGroupRead::IsBackgroundDecoding() { return Any(tracks_, [](auto& c) { return c.IsBackgroundDecoding(); }); }
void CChannelGroupRead::CancelBackgroundDecoding() { CancelAll(tracks_); }
float CChannelGroupRead::GetBackgroundDecodingProgress() { return MeanProgress(tracks_); }
bool CChannelGroupRead::IsOnCdRom() { return Any(tracks_, [](auto& c) { return c.IsOnCdRom(); }); }
bool CChannelGroupRead::GetAuxiliaryFlag() {
    return First(tracks_, [](auto& c) { return c.GetAuxiliaryFlag(); }, false);
}
void CChannelGroupRead::Reopen() {
    for (const auto& t : tracks_) t->Reopen();
}

bool CChannelGroupRead::PeekFileSpan(uint64_t maxBytes, DsdFileSpan& span) {
    // Several tracks are laid side by side, and fewer or more channels than
    // the output's are filled up or dropped: those reads make new data.
    return tracks_.size() == 1 && tracks_.front()->GetChannels() == outputChannels_ &&
           tracks_.front()->PeekFileSpan(maxBytes, span);
}

void CChannelGroupRead::SkipFileSpan(const DsdFileSpan& span, uint64_t bytes) {
    // The same condition on the number of tracks as in PeekFileSpan: with several tracks no span
    // was handed out, so there is nothing to skip.
    if (tracks_.size() == 1) tracks_.front()->SkipFileSpan(span, bytes);
}

// ===========================================================================
CSongRead::~CSongRead() { CloseTracks(); }

// Sections must agree in sample rate but not in channels; the output channel count evens that out.
bool CSongRead::OpenSong(const CPlaylistSong& song) {
    CloseTracks();
    for (int32_t i = 0; i < song.GetSectionCount(); ++i) {
        sections_.push_back(std::make_unique<CChannelGroupRead>());
        if (!sections_.back()->Open(*song.GetSection(i))) {
            CloseTracks();
            return false;
        }
    }
    for (const auto& s : sections_)
        if (s->GetSampleRate() != sections_.front()->GetSampleRate()) {
            CloseTracks();
            return false;
        }
    // Comes after the last section is open, because without a fixed count the output follows the
    // section with the most channels. Sections of 2 and 6 channels both play to 6 buffers, the
    // first with silence in the remaining four.
    const uint16_t output = OutputChannels();
    for (const auto& s : sections_) s->SetOutputChannels(output);
    // The song's own marks are taken, not the markers found in its files. They count samples from
    // the start of the song.
    markers_ = song.markers;
    return true;
}

// Leaves fixedOutputChannels_ alone, so the chosen output outlives the song and applies to the
// next one opened.
void CSongRead::CloseTracks() {
    sections_.clear();
    markers_.clear();
    current_ = 0;
}

// Sections hold their own copy of the output count, so those already open must be told as well;
// later ones get it in OpenSong.
void CSongRead::ResetMode() {
    fixedOutputChannels_ = 2;
    for (const auto& s : sections_) s->SetOutputChannels(2);
}

// Zero means no fixed count: the output then follows the song. The read methods need this many
// channel buffers from the caller, not GetChannels many.
uint16_t CSongRead::OutputChannels() { return fixedOutputChannels_ != 0 ? fixedOutputChannels_ : GetChannels(); }

const char* CSongRead::GetFirstFileFormatName() { return sections_.empty() ? "" : sections_.front()->GetFormatName(); }

bool CSongRead::HasDividingMarks() {
    const int64_t length = GetLength();
    // A mark at 0 or at the end or beyond has nothing on one side, so it doesn't divide the song.
    return std::any_of(markers_.begin(), markers_.end(), [&](int64_t m) { return m != 0 && m < length; });
}

void CSongRead::ExtractRange(CPlaylistSong& song, int64_t start, int64_t end) {
    song.RemoveAllSections();
    for (const auto& s : sections_) {
        // An end of exactly 0 passes, but the tracks then add no files, and the section is removed
        // again below.
        if (end < 0) break;
        s->ExtractRange(*song.AddSection(), start, end);
        if (song.GetLastSection()->GetTrackCount() == 0) song.RemoveLastSection();
        const int64_t length = s->GetLength();
        // Shifts the range to the next section's own count. For sections of 1000 and 500 samples
        // and a range of 900 to 1200, the first is cut from 900 to 1000 and the second is asked
        // for -100 to 200, which gives its first 200.
        start -= length;
        end -= length;
    }
}

// Turns each stretch between two marks into a song of its own. This relies on the marks being in
// ascending order.
void CSongRead::DivideAtMarks(CPlaylist& playlist) {
    playlist.RemoveAllSongs();
    int64_t previous = 0;
    for (const int64_t marker : markers_) {
        // A mark at 0 or a repeated one makes no empty song: with marks 0, 300 and 300 in 1000
        // samples, the songs are 0 to 300 and 300 to 1000.
        if (marker > previous) ExtractRange(*playlist.AddSong(), previous, marker);
        previous = marker;
    }
    const int64_t length = GetLength();
    // The rest after the last mark; without marks this is the whole song.
    if (length > previous) ExtractRange(*playlist.AddSong(), previous, length);
}

void CSongRead::DivideAt(CPlaylistSong& before, CPlaylistSong& after, double seconds) {
    before.RemoveAllSections();
    after.RemoveAllSections();
    double s = seconds;
    for (const auto& section : sections_) {
        CPlaylistSection* a = after.AddSection();
        CPlaylistSection* b = before.AddSection();
        section->DivideAt(*b, *a, s);
        // The next section counts from its own start. With sections of 10 and 5 seconds and a cut
        // at 12, the first goes wholly to `before` and the second is cut at 2. Past the cut `s` is
        // negative, which sends the remaining sections to `after`.
        s -= section->GetLengthInSeconds();
        if (a->GetTrackCount() == 0) after.RemoveLastSection();
        if (b->GetTrackCount() == 0) before.RemoveLastSection();
    }
    const auto p = static_cast<int64_t>(std::trunc(seconds * GetSampleRate()));
    // Finds the first mark at or after the cut and treats those behind it alike, which needs the
    // marks in ascending order.
    const auto split = std::find_if(markers_.begin(), markers_.end(), [&](int64_t m) { return m >= p; });
    before.markers.assign(markers_.begin(), split);
    // Marks in the second part count from its start: with the cut at sample 1000, a mark at 1500
    // becomes 500 and one at 1000 becomes 0.
    for (auto it = split; it != markers_.end(); ++it) after.markers.push_back(*it - p);
}

uint32_t CSongRead::GetSampleRate() {
    return First(sections_, [](auto& c) { return c.GetSampleRate(); }, kNoneRate);
}
uint16_t CSongRead::GetBitsPerSample() {
    return First(sections_, [](auto& c) { return c.GetBitsPerSample(); }, kNoneBits);
}
// The widest section decides, as sections play in turn and don't add up.
uint16_t CSongRead::GetChannels() { return LargestChannelCount(sections_); }
uint64_t CSongRead::GetBitRate() {
    return First(sections_, [](auto& c) { return c.GetBitRate(); }, uint64_t{kNoneBits} * kNoneRate);
}
bool CSongRead::IsLossless() { return First(sections_, [](auto& c) { return c.IsLossless(); }, true); }
bool CSongRead::IsCompressed() { return First(sections_, [](auto& c) { return c.IsCompressed(); }, false); }
bool CSongRead::IsVariableBitRate() {
    return First(sections_, [](auto& c) { return c.IsVariableBitRate(); }, false);
}
bool CSongRead::IsFloat() { return First(sections_, [](auto& c) { return c.IsFloat(); }, false); }
int64_t CSongRead::GetLength() { return SequenceLength(sections_); }
int64_t CSongRead::GetPosition() { return SequencePosition(sections_, current_); }
int64_t CSongRead::SetPosition(int64_t position) {
    if (sections_.empty()) return 0;
    SequenceSeek(sections_, current_, position);
    return GetPosition();
}

uint32_t CSongRead::ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) {
    if (sections_.empty()) {
        // Without sections the buffers still get silence, so a caller that plays them regardless
        // of the result of 0 doesn't repeat old data.
        audiofile::FillDsdIdle(OutputChannels(), channels, bits / 8, bitOffset / 8);
        return 0;
    }
    return SequenceRead(sections_, current_, bits, bitOffset,
                        [&](auto& s, uint32_t n, uint32_t at) { return s.ReadDsd(channels, n, at); });
}
uint32_t CSongRead::ReadInt(int32_t** channels, uint32_t frames, uint32_t frameOffset) {
    if (sections_.empty()) {
        audiofile::ZeroInt32Channels(OutputChannels(), channels, frames, frameOffset);
        return 0;
    }
    return SequenceRead(sections_, current_, frames, frameOffset,
                        [&](auto& s, uint32_t n, uint32_t at) { return s.ReadInt(channels, n, at); });
}
uint32_t CSongRead::ReadFloat(float** channels, uint32_t frames, uint32_t frameOffset) {
    if (sections_.empty()) {
        audiofile::ZeroFloatChannels(OutputChannels(), channels, frames, frameOffset);
        return 0;
    }
    return SequenceRead(sections_, current_, frames, frameOffset,
                        [&](auto& s, uint32_t n, uint32_t at) { return s.ReadFloat(channels, n, at); });
}

::MetadataTag* CSongRead::GetMetadata() {
    return sections_.empty() ? &metadata : sections_.front()->GetMetadata();
}
bool CSongRead::IsEndOfData() {
    return sections_.empty() ? false : sections_[static_cast<size_t>(current_)]->IsEndOfData();
}
bool CSongRead::HasDamage() { return Any(sections_, [](auto& c) { return c.HasDamage(); }); }
bool CSongRead::IsBackgroundDecoding() { return Any(sections_, [](auto& c) { return c.IsBackgroundDecoding(); }); }
void CSongRead::CancelBackgroundDecoding() { CancelAll(sections_); }
float CSongRead::GetBackgroundDecodingProgress() { return MeanProgress(sections_); }
bool CSongRead::IsOnCdRom() { return Any(sections_, [](auto& c) { return c.IsOnCdRom(); }); }
bool CSongRead::GetAuxiliaryFlag() {
    return First(sections_, [](auto& c) { return c.GetAuxiliaryFlag(); }, false);
}
void CSongRead::Reopen() {
    for (const auto& s : sections_) s->Reopen();
}

// The section decides whether its file data can pass unchanged to the output; a refusal leaves the
// caller with ReadDsd, which also moves on to the next section.
bool CSongRead::PeekFileSpan(uint64_t maxBytes, DsdFileSpan& span) {
    return !sections_.empty() && sections_[static_cast<size_t>(current_)]->PeekFileSpan(maxBytes, span);
}

void CSongRead::SkipFileSpan(const DsdFileSpan& span, uint64_t bytes) {
    // Relies on current_ being the same as at the PeekFileSpan that gave the span.
    if (!sections_.empty()) sections_[static_cast<size_t>(current_)]->SkipFileSpan(span, bytes);
}

}  // namespace Lumivex
