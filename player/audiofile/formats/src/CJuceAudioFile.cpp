/*
 * Reads and writes audio files through JUCE's formats while the bytes travel through the library's
 * own file objects. Two small adapters present those file objects to JUCE as streams, and
 * CreateFormat supplies the format. On reading, Open and ParseHeader set up a JUCE reader and a
 * frame range that SetPosition, SetRange and ReadInt share; ReadFloat is ReadInt plus a
 * conversion. On writing, Create sets up the JUCE writer, WriteInt feeds it rounded blocks, and
 * Close has to finish the audio before FinishFile may add to the file.
 */
#include <player/audiofile/formats/CJuceAudioFile.h>
#include "FloatBlockWrite.h"

#include <player/app/support/DiskHelpers.h>
#include <shared/audiofile/AudioHelpers.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace Lumivex {
namespace {

// Frames in one round of WriteInt, and the length of each channel's part of scratch_: a stereo
// file uses 2 * 4096 = 8192 words.
constexpr uint32_t kChunkFrames = 4096;
// JUCE's reads and writes take an int count.
constexpr uint32_t kMaxJuceFrames = 1u << 30;

// A juce::File wants an absolute path.
juce::File MakeJuceFile(const char* path) {
    std::error_code error;
    // The error_code form reports a failed lookup instead of throwing; the path is then used as it
    // was given.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return juce::File(juce::String::fromUTF8(error ? path : absolute.c_str()));
}

// Reader and writer both refuse other layouts, which is why the pointer arrays in ReadInt,
// ReadFloat and WriteInt need just two entries.
bool SupportedLayout(uint32_t channels, uint32_t bits) {
    return (channels == 1 || channels == 2) && (bits == 16 || bits == 24);
}

// JUCE's decoder reads the reader's file from a position of its own, so a
// tag or picture read in between does not move it.
class FileInputStream final : public juce::InputStream {
public:
    explicit FileInputStream(CAbstractFile& file) : file_(file) {}

    juce::int64 getTotalLength() override { return file_.GetSize(); }
    bool isExhausted() override { return position_ >= file_.GetSize(); }
    int read(void* buffer, int bytes) override {
        // A failed seek counts as nothing read, and position_ stays where it was.
        if (bytes <= 0 || file_.Seek(position_, 0) != position_) return 0;
        const uint32_t got = file_.Read(buffer, static_cast<uint32_t>(bytes));
        position_ += got;
        return static_cast<int>(got);
    }
    juce::int64 getPosition() override { return position_; }
    bool setPosition(juce::int64 position) override {
        if (position < 0) return false;
        // A position past the end is pulled back to it, after which isExhausted is true.
        position_ = std::min<juce::int64>(position, file_.GetSize());
        return true;
    }

private:
    CAbstractFile& file_;
    juce::int64 position_ = 0;
};

// JUCE's encoder writes through the writer's own file; any short write or
// failed seek marks the file as failed.
class FileOutputStream final : public juce::OutputStream {
public:
    FileOutputStream(CBinaryFile64Base& file, bool& failed) : file_(file), failed_(failed) {}

    void flush() override {}
    bool setPosition(juce::int64 position) override {
        // The qualified name calls the base class's Seek directly, so an override in the writer is
        // not run; Tell and Write below are called the same way.
        const bool ok = file_.CBinaryFile64Base::Seek(position, 0) == position;
        if (!ok) failed_ = true;
        return ok;
    }
    juce::int64 getPosition() override { return file_.CBinaryFile64Base::Tell(); }
    bool write(const void* data, size_t bytes) override {
        const auto* at = static_cast<const char*>(data);
        while (bytes > 0) {
            // Write takes a 32-bit count, so a larger block is split: 2.5 GiB goes out as 1 + 1 +
            // 0.5 GiB.
            const auto part = static_cast<uint32_t>(std::min<size_t>(bytes, 1u << 30));
            if (file_.CBinaryFile64Base::Write(at, part) != part) {
                failed_ = true;
                return false;
            }
            at += part;
            bytes -= part;
        }
        return true;
    }

private:
    CBinaryFile64Base& file_;
    bool& failed_;
};

}  // namespace

// ---------------------------------------------------------------------------
CJuceAudioFileReadBase::CJuceAudioFileReadBase() = default;
CJuceAudioFileReadBase::~CJuceAudioFileReadBase() { CJuceAudioFileReadBase::Close(); }

audiofile::FileResult CJuceAudioFileReadBase::Open(const char* path) {
    Close();
    if (path == nullptr || *path == '\0') return audiofile::kFileMissing;
    juceFile_ = std::make_unique<juce::File>(MakeJuceFile(path));
    // Asked before the base class opens the path, so that a missing file or a folder gives
    // kFileMissing and not another result.
    if (!juceFile_->existsAsFile()) {
        Close();
        return audiofile::kFileMissing;
    }
    const audiofile::FileResult result = CPcmFileReadBase::Open(path);
    if (result != audiofile::kFileOk) Close();
    return result;
}

audiofile::FileResult CJuceAudioFileReadBase::Open(const char* path, bool readMetadata) {
    // Has to come before Open, because the choice must stand when ParseHeader decides whether to
    // read tags.
    SetSkipTags(!readMetadata);
    return Open(path);
}

audiofile::FileResult CJuceAudioFileReadBase::ParseHeader() {
    // The old reader owns a stream that refers to the file, so it goes before a new stream is put
    // on that file.
    reader_.reset();
    format_.reset();
    stream_ = nullptr;
    tags.Clear();
    pictureSize = 0;
    if (file == nullptr) return audiofile::kFileCannotOpen;
    format_.reset(CreateFormat());
    auto stream = std::make_unique<FileInputStream>(*file);
    stream_ = stream.get();
    // With true, JUCE deletes the stream itself if it refuses the data, so ownership is given up
    // whatever the outcome.
    if (format_) reader_.reset(format_->createReaderFor(stream.release(), true));
    if (!reader_ || !SupportedLayout(reader_->numChannels, static_cast<uint32_t>(reader_->bitsPerSample)) ||
        !audiofile::IsSupportedSampleRate(static_cast<uint32_t>(reader_->sampleRate)) || reader_->lengthInSamples < 0) {
        if (!reader_) stream_ = nullptr;  // deleted by JUCE's refusal
        Close();
        return audiofile::kFileBadFormat;
    }
    // Until SetRange narrows it, the range is the whole file.
    rangeStart_ = position_ = 0;
    rangeEnd_ = reader_->lengthInSamples;
    if (!skipTags) {
        ReadMetadata();
        // The file's own date is a fallback: it is asked for only when the tags brought none.
        if (!tags.HasDate()) ReadFileDateIntoTags();
    }
    return audiofile::kFileOk;
}

// The reader goes first because its stream still refers to the file that is closed further down.
// May be called repeatedly or with nothing open.
void CJuceAudioFileReadBase::Close() {
    reader_.reset();  // deletes the stream
    stream_ = nullptr;
    format_.reset();
    juceFile_.reset();
    if (file && file->IsOpen()) file->Close();
    tags.Clear();
    pictureSize = 0;
    position_ = rangeStart_ = rangeEnd_ = 0;
}

// With no reader, this and the next two getters answer 44100 Hz, 16 bits and 2 channels.
uint32_t CJuceAudioFileReadBase::GetSampleRate() {
    return reader_ ? static_cast<uint32_t>(reader_->sampleRate) : 44100;
}
uint16_t CJuceAudioFileReadBase::GetBitsPerSample() {
    return reader_ ? static_cast<uint16_t>(reader_->bitsPerSample) : 16;
}
uint16_t CJuceAudioFileReadBase::GetChannels() { return reader_ ? static_cast<uint16_t>(reader_->numChannels) : 2; }

int64_t CJuceAudioFileReadBase::SetPosition(int64_t frame) {
    // The frame counts from the range's start, while position_ counts from the file's. In a range
    // of 1000 to 5000, frame 500 becomes 1500 and frame 4500 stops at 5000.
    position_ = std::min(rangeStart_ + std::max<int64_t>(frame, 0), rangeEnd_);
    return GetPosition();
}

void CJuceAudioFileReadBase::SetRange(int64_t start, int64_t end) {
    const int64_t length = reader_ ? reader_->lengthInSamples : 0;
    start = std::clamp<int64_t>(start, 0, length);
    // An end that is too large or not after the start means "to the end of the file": with 10000
    // frames, (2000, 0) gives 2000 to 10000. A start at or beyond the length leaves an empty
    // range.
    if (end > length || end <= start) end = length;
    rangeStart_ = start;
    rangeEnd_ = end;
    position_ = start;
}

// Fills exactly the frames asked for: what the range or the decoder does not deliver becomes
// silence. With 1000 frames left, a call for 4096 at offset 512 decodes into 512 to 1511, clears
// 1512 to 4607 and returns 1000. Without a reader two channels are cleared, so both pointers must
// exist.
uint32_t CJuceAudioFileReadBase::ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) {
    const uint16_t n = GetChannels();
    uint32_t got = 0;
    if (reader_) {
        const auto wanted = static_cast<uint32_t>(std::min<int64_t>(frames, GetRemaining()));
        std::array<int*, 2> at{};
        while (got < wanted) {
            const uint32_t take = std::min(wanted - got, kMaxJuceFrames);
            // A null channel stays null, which JUCE takes as a channel to leave out.
            for (uint16_t c = 0; c < n; ++c) at[c] = channels[c] ? channels[c] + offset + got : nullptr;
            if (!reader_->read(at.data(), n, position_, static_cast<int>(take), true)) break;
            got += take;
            position_ += take;
        }
    }
    audiofile::ZeroInt32Channels(n, channels, frames - got, offset + got);
    return got;
}

uint32_t CJuceAudioFileReadBase::ReadFloat(float** channels, uint32_t frames, uint32_t offset) {
    static_assert(sizeof(float) == sizeof(int32_t));
    const uint16_t n = GetChannels();
    std::array<int32_t*, 2> ints{};
    // The integers are decoded straight into the caller's float buffers and converted there, which
    // needs no second buffer.
    for (uint16_t c = 0; c < n; ++c) ints[c] = reinterpret_cast<int32_t*>(channels[c]);
    const uint32_t got = ReadInt(ints.data(), frames, offset);
    // Only the decoded frames are converted: the cleared rest is already right, as integer 0 and
    // 0.0f have the same bits.
    audiofile::Int32ToFloat(n, channels, ints.data(), got, offset, offset);
    return got;
}

// ---------------------------------------------------------------------------
CJuceAudioFileWriteBase::CJuceAudioFileWriteBase() = default;
CJuceAudioFileWriteBase::~CJuceAudioFileWriteBase() { (void)CJuceAudioFileWriteBase::Close(); }

audiofile::FileResult CJuceAudioFileWriteBase::Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample,
                                                      uint32_t channels, uint32_t option) {
    (void)Close();
    // The option reaches JUCE as an int, hence the upper bound.
    if (path == nullptr || *path == '\0' || !SupportedLayout(channels, bitsPerSample) ||
        !audiofile::IsSupportedSampleRate(sampleRate) || option > INT_MAX)
        return audiofile::kFileCannotOpen;
    juceFile_ = std::make_unique<juce::File>(MakeJuceFile(path));
    // A folder of that name is not replaced (JUCE would delete an empty one).
    const bool folder = juceFile_->isDirectory();
    if (!folder) (void)juceFile_->deleteFile();
    // Whatever fails from here on leaves no file behind.
    const auto fail = [this, path, folder] {
        (void)Close();
        if (!folder) (void)deleteFile(path);
        return audiofile::kFileCannotOpen;
    };
    if (folder) return fail();
    format_.reset(CreateFormat());
    if (!format_ || !format_->getPossibleBitDepths().contains(static_cast<int>(bitsPerSample)) ||
        juceFile_->create().failed() || CBinaryFile64Base::Open(path) == -1)
        return fail();
    // Cleared before the stream exists, because the stream keeps a reference to this flag and may
    // set it while the header is written.
    failed_ = false;
    auto stream = std::make_unique<FileOutputStream>(*this, failed_);
    stream_ = stream.get();
    writer_.reset(format_->createWriterFor(stream.get(), sampleRate, channels, static_cast<int>(bitsPerSample), {},
                                           static_cast<int>(option)));
    if (!writer_) {
        stream_ = nullptr;  // JUCE hands a refused stream back to its owner
        return fail();
    }
    (void)stream.release();  // the writer's now
    // Set only on success; Close needs it for FinishFile.
    path_ = path;
    framesWritten_ = 0;
    return audiofile::kFileOk;
}

uint32_t CJuceAudioFileWriteBase::GetSampleRate() { return writer_ ? static_cast<uint32_t>(writer_->getSampleRate()) : 44100; }
uint16_t CJuceAudioFileWriteBase::GetChannels() { return writer_ ? static_cast<uint16_t>(writer_->getNumChannels()) : 2; }
uint16_t CJuceAudioFileWriteBase::GetBitsPerSample() {
    return writer_ ? static_cast<uint16_t>(writer_->getBitsPerSample()) : 16;
}

int64_t CJuceAudioFileWriteBase::GetFileSize() { return juceFile_ ? juceFile_->getSize() : 0; }

uint32_t CJuceAudioFileWriteBase::WriteInt(int32_t** channels, uint32_t frames) {
    if (!writer_ || failed_) return 0;
    const uint16_t n = GetChannels();
    const int bits = GetBitsPerSample();
    scratch_.resize(size_t{kChunkFrames} * n);
    std::array<const int*, 2> planes{};
    // Taken after the resize, which may move the buffer. Channel 1 starts at word 4096.
    for (uint16_t c = 0; c < n; ++c) planes[c] = scratch_.data() + size_t{c} * kChunkFrames;
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t count = std::min(kChunkFrames, frames - done);
        // Rounded to the file's bits and clipped as the library's packers do;
        // JUCE takes the word's upper bits (it alone would truncate).
        for (uint16_t c = 0; c < n; ++c) {
            int32_t* out = scratch_.data() + size_t{c} * kChunkFrames;
            // A missing channel is written as silence.
            const int32_t* in = channels[c] ? channels[c] + done : nullptr;
            for (uint32_t i = 0; i < count; ++i)
                out[i] = in ? static_cast<int32_t>(audiofile::RoundForPacking(in[i], bits)) : 0;
        }
        // The flag is checked too, since the stream may have failed below JUCE. A failed block is
        // not counted, and later calls return 0 until the next Create.
        if (!writer_->write(planes.data(), static_cast<int>(count)) || failed_) {
            failed_ = true;
            break;
        }
        done += count;
        framesWritten_ += count;
    }
    return done;
}

uint32_t CJuceAudioFileWriteBase::WriteFloat(float** channels, uint32_t frames) {
    // Each converted block goes through WriteInt, so rounding, clipping and failure handling are
    // the same for both sample types.
    return audiofile::WriteFloatAsInt(GetChannels(), channels, frames, kChunkFrames,
                                      [this](int32_t** ints, uint32_t count) { return WriteInt(ints, count); });
}

int CJuceAudioFileWriteBase::Close() {
    const bool wasWriting = writer_ != nullptr;
    // Must precede the closing of the file, as JUCE still writes through it here. That can fail as
    // well, so failed_ is read only afterwards.
    writer_.reset();  // finishes the stream and deletes it
    stream_ = nullptr;
    format_.reset();
    bool ok = !failed_;
    if (IsOpen() && CBinaryFile64Base::Close() != 0) ok = false;
    juceFile_.reset();
    pictureResult = PictureResult::None;
    // What FinishFile adds goes to a complete file; when that fails the
    // audio stays as it was written, so only the audio decides the result.
    if (wasWriting && ok && !path_.empty()) FinishFile(path_);
    path_.clear();
    framesWritten_ = 0;
    failed_ = false;
    // Closing when nothing was being written is a success, whatever failed_ held.
    return !wasWriting || ok ? 0 : -1;
}

}  // namespace Lumivex
