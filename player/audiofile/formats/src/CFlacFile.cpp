#include <player/audiofile/formats/CFlacFile.h>
#include "FloatBlockWrite.h"
#include <player/audiofile/formats/ReadWriteFactory.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CImageFileRead.h>

#include <FLAC++/decoder.h>
#include <FLAC++/encoder.h>
#include <FLAC/metadata.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace Lumivex {
namespace {

constexpr uint32_t kBlockHeaderBytes = 4;
constexpr uint8_t kStreamInfo = 0, kVorbisComment = 4, kPicture = 6, kInvalidBlock = 127;
constexpr uint32_t kStreamInfoBytes = 34;
constexpr size_t kMaxTextCharacters = 1024;
constexpr uint32_t kWriteChunkFrames = 4096;

bool SupportedFormat(uint32_t channels, uint32_t bits) {
    return (channels == 1 || channels == 2) && (bits == 16 || bits == 24);
}

// Vorbis comment names and the tag fields they carry, in the order they are written.
struct CommentRow {
    const char* name;
    int field;
};
constexpr CommentRow kComments[] = {
    {"TITLE", ::MetadataTag::kTitle},
    {"ARTIST", ::MetadataTag::kArtist},
    {"ALBUM", ::MetadataTag::kAlbum},
    {"ALBUMARTIST", ::MetadataTag::kAlbumArtist},
    {"GENRE", ::MetadataTag::kGenre},
    {"TRACKNUMBER", ::MetadataTag::kTrackNumber},
    {"DISCNUMBER", ::MetadataTag::kDiscNumber},
    {"LOCATION", ::MetadataTag::kArchivalLocation},
    {"COMMENT", ::MetadataTag::kSoftware},
    {"REPLAYGAIN_TRACK_GAIN", ::MetadataTag::kTrackGain},
    {"REPLAYGAIN_TRACK_PEAK", ::MetadataTag::kTrackPeak},
    {"REPLAYGAIN_ALBUM_GAIN", ::MetadataTag::kAlbumGain},
    {"REPLAYGAIN_ALBUM_PEAK", ::MetadataTag::kAlbumPeak},
};

std::u16string CutText(std::u16string text) {
    if (text.size() > kMaxTextCharacters) text.resize(kMaxTextCharacters);
    return text;
}

// JPEG or PNG: its MIME type and size in pixels from the header.
bool ProbePicture(const std::vector<uint8_t>& b, std::string& mime, uint32_t& width, uint32_t& height) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 24 && std::memcmp(b.data(), kPng, 8) == 0 && std::memcmp(b.data() + 12, "IHDR", 4) == 0) {
        mime = "image/png";
        width = static_cast<uint32_t>(audiofile::BytesToUIntBE(b.data() + 16, 4));
        height = static_cast<uint32_t>(audiofile::BytesToUIntBE(b.data() + 20, 4));
        return width != 0 && height != 0;
    }
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return false;
        const uint8_t marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;
        const size_t length = static_cast<size_t>(audiofile::BytesToUIntBE(b.data() + i + 2, 2));
        if (length < 2) return false;
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            if (length < 7 || i + 9 > b.size()) return false;
            mime = "image/jpeg";
            height = static_cast<uint32_t>(audiofile::BytesToUIntBE(b.data() + i + 5, 2));
            width = static_cast<uint32_t>(audiofile::BytesToUIntBE(b.data() + i + 7, 2));
            return width != 0 && height != 0;
        }
        i += 2 + length;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The stream decoder reads through the reader's file, so memory files decode
// as disk files do, and keeps the last decoded frame.
class CFlacFileRead::Decoder : public FLAC::Decoder::Stream {
public:
    Decoder(CAbstractFile* file, uint16_t channels, uint16_t bits) : file_(file), channels_(channels), bits_(bits) {}

    bool Contains(int64_t position) const {
        return blockStart >= 0 && position >= blockStart && position < blockStart + int64_t{blockFrames};
    }

    std::array<std::vector<int32_t>, 2> block;
    int64_t blockStart = -1;
    uint32_t blockFrames = 0;

protected:
    ::FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override {
        if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        const uint32_t want = static_cast<uint32_t>(std::min<size_t>(*bytes, 1u << 20));
        *bytes = file_->Read(buffer, want);
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    ::FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 offset) override {
        if (offset > static_cast<FLAC__uint64>(file_->GetSize())) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        return file_->Seek(static_cast<int64_t>(offset), 0) < 0 ? FLAC__STREAM_DECODER_SEEK_STATUS_ERROR
                                                                : FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    ::FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* offset) override {
        const int64_t at = file_->Tell();
        if (at < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        *offset = static_cast<FLAC__uint64>(at);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    ::FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* length) override {
        *length = static_cast<FLAC__uint64>(file_->GetSize());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    bool eof_callback() override { return file_->Tell() >= file_->GetSize(); }

    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[]) override {
        // A frame of another layout than the stream header's is damage.
        if (frame->header.channels != channels_ || frame->header.bits_per_sample != bits_)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        const uint32_t frames = frame->header.blocksize;
        blockStart = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                         ? static_cast<int64_t>(frame->header.number.sample_number)
                         : static_cast<int64_t>(frame->header.number.frame_number) * frames;
        blockFrames = frames;
        const int shift = 32 - bits_;
        for (uint16_t c = 0; c < channels_; ++c) {
            block[c].resize(frames);
            for (uint32_t i = 0; i < frames; ++i)
                block[c][i] = static_cast<int32_t>(static_cast<uint32_t>(buffer[c][i]) << shift);
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    void error_callback(::FLAC__StreamDecoderErrorStatus) override {}

private:
    CAbstractFile* file_;
    uint16_t channels_, bits_;
};

CFlacFileRead::CFlacFileRead() = default;
CFlacFileRead::~CFlacFileRead() { CFlacFileRead::Close(); }

void CFlacFileRead::Close() {
    decoder_.reset();
    if (file && file->IsOpen()) file->Close();
    tags.Clear();
    sampleRate_ = 44100;
    bitsPerSample_ = 16;
    channels_ = 2;
    totalFrames_ = position_ = rangeStart_ = rangeEnd_ = 0;
    endOfData_ = false;
    pictureDataAt_ = 0;
    pictureBytes_ = 0;
}

audiofile::FileResult CFlacFileRead::ParseHeader() {
    decoder_.reset();
    tags.Clear();
    pictureBytes_ = 0;
    char magic[4] = {};
    if (Seek(0, 0) != 0 || Read(magic, 4) != 4 || std::memcmp(magic, "fLaC", 4) != 0) {
        Close();
        return audiofile::kFileNotThisFormat;
    }
    if (!ReadMetadataBlocks() || !SupportedFormat(channels_, bitsPerSample_) ||
        !audiofile::IsSupportedSampleRate(sampleRate_)) {
        Close();
        return audiofile::kFileBadFormat;
    }
    Seek(0, 0);
    decoder_ = std::make_unique<Decoder>(file, channels_, bitsPerSample_);
    decoder_->set_md5_checking(false);
    if (decoder_->init() != FLAC__STREAM_DECODER_INIT_STATUS_OK || !decoder_->process_until_end_of_metadata()) {
        Close();
        return audiofile::kFileBadFormat;
    }
    rangeStart_ = position_ = 0;
    rangeEnd_ = totalFrames_;
    endOfData_ = false;
    if (!skipTags && !tags.HasDate()) ReadFileDateIntoTags();
    return audiofile::kFileOk;
}

bool CFlacFileRead::ReadMetadataBlocks() {
    const int64_t size = GetSize();
    int64_t at = 4;
    bool haveInfo = false, last = false;
    while (!last) {
        uint8_t header[kBlockHeaderBytes];
        if (at + kBlockHeaderBytes > size || Seek(at, 0) != at || Read(header, kBlockHeaderBytes) != kBlockHeaderBytes)
            return false;
        last = (header[0] & 0x80) != 0;
        const uint8_t type = header[0] & 0x7F;
        const auto length = static_cast<uint32_t>(audiofile::BytesToUIntBE(header + 1, 3));
        const int64_t body = at + kBlockHeaderBytes;
        if (type == kInvalidBlock || body + length > size) return false;
        if (type == kStreamInfo && !haveInfo) {
            uint8_t info[kStreamInfoBytes];
            if (length < kStreamInfoBytes || Read(info, kStreamInfoBytes) != kStreamInfoBytes) return false;
            const uint64_t packed = audiofile::BytesToUIntBE(info + 10, 8);
            sampleRate_ = static_cast<uint32_t>(packed >> 44);
            channels_ = static_cast<uint16_t>(((packed >> 41) & 0x7) + 1);
            bitsPerSample_ = static_cast<uint16_t>(((packed >> 36) & 0x1F) + 1);
            totalFrames_ = static_cast<int64_t>(packed & 0xFFFFFFFFFull);
            haveInfo = true;
        } else if (type == kVorbisComment && !skipTags) {
            ReadVorbisComments(body, length);
        } else if (type == kPicture && pictureBytes_ == 0 && !skipTags) {
            FindPicture(body, length);
        }
        at = body + length;
    }
    return haveInfo;
}

void CFlacFileRead::ReadVorbisComments(int64_t start, uint32_t length) {
    // Lengths are little-endian and must stay inside the block.
    const int64_t end = start + length;
    auto u32 = [&](uint32_t& out) {
        if (Tell() + 4 > end) return false;
        out = static_cast<uint32_t>(file->ReadUIntLE(4));
        return true;
    };
    Seek(start, 0);
    uint32_t vendorBytes = 0, count = 0;
    if (!u32(vendorBytes) || vendorBytes > end - Tell()) return;
    Skip(vendorBytes);
    if (!u32(count)) return;
    std::string entry;
    // The totals have comments of their own (both spellings are in use); they
    // join their number as "n/m", the form the other formats' tags carry.
    std::u16string trackTotal, discTotal;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t bytes = 0;
        if (!u32(bytes) || bytes > end - Tell()) return;
        entry.resize(bytes);
        if (bytes != 0 && Read(entry.data(), bytes) != bytes) return;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string name = entry.substr(0, eq);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const std::u16string value = CutText(audiofile::ToWideString(std::string_view(entry).substr(eq + 1)));
        if (name == "DATE") {
            tags.SetField(::MetadataTag::kDate, value.substr(0, 4) + u"-  -  ", false);
            continue;
        }
        if (name == "TRACKTOTAL" || name == "TOTALTRACKS") trackTotal = value;
        if (name == "DISCTOTAL" || name == "TOTALDISCS") discTotal = value;
        for (const CommentRow& row : kComments)
            if (name == row.name) tags.SetField(row.field, value, true);
    }
    const auto joinTotal = [this](int field, const std::u16string& total) {
        const std::u16string number = tags.GetField(field);
        if (!total.empty() && !number.empty() && number.find(u'/') == std::u16string::npos)
            tags.SetField(field, number + u"/" + total, true);
    };
    joinTotal(::MetadataTag::kTrackNumber, trackTotal);
    joinTotal(::MetadataTag::kDiscNumber, discTotal);
}

void CFlacFileRead::FindPicture(int64_t start, uint32_t length) {
    const int64_t end = start + length;
    Seek(start, 0);
    auto skipCounted = [&]() {  // a 32-bit big-endian length and that many bytes
        if (Tell() + 4 > end) return false;
        const uint64_t bytes = ReadUInt(4);
        if (static_cast<int64_t>(bytes) > end - Tell()) return false;
        Skip(static_cast<int64_t>(bytes));
        return true;
    };
    if (Tell() + 4 > end) return;
    Skip(4);  // picture type
    if (!skipCounted() || !skipCounted() || Tell() + 20 > end) return;  // MIME type, description
    Skip(16);  // width, height, depth, colours
    const uint64_t bytes = ReadUInt(4);
    if (bytes == 0 || static_cast<int64_t>(bytes) > end - Tell()) return;
    pictureDataAt_ = Tell();
    pictureBytes_ = static_cast<uint32_t>(bytes);
    if (!GetPath().empty()) tags.SetFieldMultiByte(::MetadataTag::kPictureSource, GetPath(), false);
}

uint32_t CFlacFileRead::ReadAttachedPicture(void* buffer, uint32_t size) {
    if (buffer == nullptr) return pictureBytes_;
    if (size != 0) std::memset(buffer, 0, size);
    if (pictureBytes_ == 0 || size < pictureBytes_) return 0;
    const int64_t saved = Tell();
    Seek(pictureDataAt_, 0);
    const uint32_t got = Read(buffer, pictureBytes_);
    Seek(saved, 0);
    return got == pictureBytes_ ? got : 0;
}

void CFlacFileRead::SetRange(int64_t start, int64_t end) {
    start = std::clamp<int64_t>(start, 0, totalFrames_);
    if (end > totalFrames_ || end <= start) end = totalFrames_;
    rangeStart_ = start;
    rangeEnd_ = end;
    position_ = start;
    endOfData_ = false;
}

int64_t CFlacFileRead::SetPosition(int64_t frame) {
    position_ = std::min(rangeStart_ + std::max<int64_t>(frame, 0), rangeEnd_);
    endOfData_ = false;
    return GetPosition();
}

bool CFlacFileRead::DecodeAtPosition() {
    if (!decoder_) return false;
    Decoder& d = *decoder_;
    if (d.Contains(position_)) return true;
    // Reading on: the next frame; anything else is a seek.
    if (d.blockStart >= 0 && position_ == d.blockStart + int64_t{d.blockFrames}) {
        if (d.process_single() && d.Contains(position_)) return true;
    }
    if (d.seek_absolute(static_cast<FLAC__uint64>(position_)) && d.Contains(position_)) return true;
    if (d.get_state() == FLAC__STREAM_DECODER_SEEK_ERROR) d.flush();
    d.blockStart = -1;
    return false;
}

uint32_t CFlacFileRead::ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) {
    const auto wanted = static_cast<uint32_t>(std::min<int64_t>(frames, GetRemaining()));
    uint32_t got = 0;
    while (got < wanted) {
        if (!DecodeAtPosition()) {
            endOfData_ = true;
            break;
        }
        const Decoder& d = *decoder_;
        const auto index = static_cast<uint32_t>(position_ - d.blockStart);
        const uint32_t take = std::min(wanted - got, d.blockFrames - index);
        for (uint16_t c = 0; c < channels_; ++c)
            if (channels[c]) std::memcpy(channels[c] + offset + got, d.block[c].data() + index, take * sizeof(int32_t));
        got += take;
        position_ += take;
    }
    audiofile::ZeroInt32Channels(channels_, channels, frames - got, offset + got);
    return got;
}

uint32_t CFlacFileRead::ReadFloat(float** channels, uint32_t frames, uint32_t offset) {
    static_assert(sizeof(float) == sizeof(int32_t));
    std::array<int32_t*, 2> ints{};
    for (uint16_t c = 0; c < channels_; ++c) ints[c] = reinterpret_cast<int32_t*>(channels[c]);
    const uint32_t got = ReadInt(ints.data(), frames, offset);
    audiofile::Int32ToFloat(channels_, channels, ints.data(), got, offset, offset);
    return got;
}

// ---------------------------------------------------------------------------
// The stream encoder writes through the writer's own file.
class CFlacFileWrite::Encoder : public FLAC::Encoder::Stream {
public:
    explicit Encoder(CBinaryFile64Base& file) : file_(file) {}

protected:
    ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t bytes, uint32_t,
                                                    uint32_t) override {
        while (bytes > 0) {
            const auto part = static_cast<uint32_t>(std::min<size_t>(bytes, 1u << 30));
            if (file_.CBinaryFile64Base::Write(buffer, part) != part) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
            buffer += part;
            bytes -= part;
        }
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    ::FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 offset) override {
        return file_.CBinaryFile64Base::Seek(static_cast<int64_t>(offset), 0) < 0
                   ? FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR
                   : FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    ::FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* offset) override {
        const int64_t at = file_.CBinaryFile64Base::Tell();
        if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        *offset = static_cast<FLAC__uint64>(at);
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

private:
    CBinaryFile64Base& file_;
};

CFlacFileWrite::CFlacFileWrite() = default;
CFlacFileWrite::~CFlacFileWrite() { (void)CFlacFileWrite::Close(); }

audiofile::FileResult CFlacFileWrite::Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample,
                                             uint32_t channels, uint32_t) {
    if (IsOpen()) (void)Close();
    if (path == nullptr || !SupportedFormat(channels, bitsPerSample) || !audiofile::IsSupportedSampleRate(sampleRate))
        return audiofile::kFileCannotOpen;
    if (CBinaryFile64Base::Open(path) == -1) return audiofile::kFileCannotOpen;
    encoder_ = std::make_unique<Encoder>(*this);
    encoder_->set_channels(channels);
    encoder_->set_bits_per_sample(bitsPerSample);
    encoder_->set_sample_rate(sampleRate);
    encoder_->set_compression_level(5);
    if (encoder_->init() != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        encoder_.reset();
        (void)CBinaryFile64Base::Close();
        std::remove(path);
        return audiofile::kFileCannotOpen;
    }
    path_ = path;
    sampleRate_ = sampleRate;
    bitsPerSample_ = static_cast<uint16_t>(bitsPerSample);
    channels_ = static_cast<uint16_t>(channels);
    framesWritten_ = 0;
    failed_ = false;
    return audiofile::kFileOk;
}

uint32_t CFlacFileWrite::WriteInt(int32_t** channels, uint32_t frames) {
    if (!encoder_ || failed_) return 0;
    const int shift = 32 - bitsPerSample_;
    const int64_t high = (int64_t{1} << (bitsPerSample_ - 1)) - 1, low = -high - 1;
    scratch_.resize(size_t{kWriteChunkFrames} * channels_);
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min(kWriteChunkFrames, frames - done);
        // Interleaved, rounded to the file's bits and clipped.
        for (uint32_t i = 0; i < n; ++i)
            for (uint16_t c = 0; c < channels_; ++c) {
                const int64_t s = channels[c] ? channels[c][done + i] : 0;
                scratch_[size_t{i} * channels_ + c] =
                    static_cast<int32_t>(std::clamp((s + (int64_t{1} << (shift - 1))) >> shift, low, high));
            }
        if (!encoder_->process_interleaved(scratch_.data(), n)) {
            failed_ = true;
            break;
        }
        done += n;
        framesWritten_ += n;
    }
    return done;
}

uint32_t CFlacFileWrite::WriteFloat(float** channels, uint32_t frames) {
    return audiofile::WriteFloatAsInt(channels_, channels, frames, kWriteChunkFrames,
                                      [this](int32_t** ints, uint32_t n) { return WriteInt(ints, n); });
}

int64_t CFlacFileWrite::GetFileSize() {
    struct stat st {};
    return !path_.empty() && ::stat(path_.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

int CFlacFileWrite::Close() {
    if (!encoder_) return 0;
    bool ok = encoder_->finish() && !failed_;
    encoder_.reset();
    if (CBinaryFile64Base::Close() != 0) ok = false;
    pictureResult = PictureResult::None;
    // The tag is added to a complete file; when that fails the audio stays
    // as it was written, so only the audio decides the result.
    if (ok) WriteTags(path_);
    path_.clear();
    failed_ = false;
    return ok ? 0 : -1;
}

bool CFlacFileWrite::WriteTags(const std::string& path) {
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    bool ok = chain != nullptr && it != nullptr && FLAC__metadata_chain_read(chain, path.c_str());
    bool changed = false;
    if (ok) {
        FLAC__metadata_iterator_init(it, chain);
        FLAC__StreamMetadata* comments = nullptr;
        do {
            if (FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
                comments = FLAC__metadata_iterator_get_block(it);
                break;
            }
        } while (FLAC__metadata_iterator_next(it));
        const bool newComments = comments == nullptr;
        if (newComments) comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        bool added = false;
        auto add = [&](const std::string& name, const std::u16string& value) {
            const std::string entry = name + "=" + audiofile::ToMultiByteString(CutText(value));
            if (!FLAC__format_vorbiscomment_entry_is_legal(reinterpret_cast<const FLAC__byte*>(entry.data()),
                                                           static_cast<uint32_t>(entry.size())))
                return;
            FLAC__StreamMetadata_VorbisComment_Entry e{static_cast<FLAC__uint32>(entry.size()),
                                                       reinterpret_cast<FLAC__byte*>(const_cast<char*>(entry.data()))};
            if (FLAC__metadata_object_vorbiscomment_append_comment(comments, e, true)) added = true;
        };
        for (const CommentRow& row : kComments)
            if (!tags.GetField(row.field).empty()) add(row.name, tags.GetField(row.field));
        // A song without a date gets no DATE comment at all.
        if (tags.HasKnownDate()) {
            char year[16];
            std::snprintf(year, sizeof year, "%04d", std::atoi(tags.GetFieldMultiByte(::MetadataTag::kDate).c_str()));
            add("DATE", audiofile::ToWideString(year));
        }
        auto appendBlock = [&](FLAC__StreamMetadata* block) {
            while (FLAC__metadata_iterator_next(it)) {}
            return FLAC__metadata_iterator_insert_block_after(it, block) != 0;
        };
        if (newComments) {
            if (!(added && appendBlock(comments))) FLAC__metadata_object_delete(comments);
        }
        changed = added;

        const std::u16string& source = tags.GetField(::MetadataTag::kPictureSource);
        if (!source.empty()) {
            pictureResult = PictureResult::Refused;
            std::vector<uint8_t> bytes;
            std::unique_ptr<CImageFileReadBase> image(
                CreateImageFileReadObject(audiofile::ToMultiByteString(source).c_str()));
            if (image && image->GetSize() != 0) {
                const uint32_t n = image->Load();
                bytes.assign(image->GetData(), image->GetData() + n);
            }
            std::string mime;
            uint32_t width = 0, height = 0;
            if (!bytes.empty() && ProbePicture(bytes, mime, width, height)) {
                FLAC__StreamMetadata* picture = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
                picture->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
                picture->data.picture.width = width;
                picture->data.picture.height = height;
                if (FLAC__metadata_object_picture_set_mime_type(picture, mime.data(), true) &&
                    FLAC__metadata_object_picture_set_data(picture, bytes.data(),
                                                           static_cast<FLAC__uint32>(bytes.size()), true) &&
                    appendBlock(picture)) {
                    changed = true;
                    pictureResult = PictureResult::Embedded;
                } else {
                    FLAC__metadata_object_delete(picture);
                }
            }
        }
        if (changed) ok = FLAC__metadata_chain_write(chain, true, false) != 0;
    }
    if (it) FLAC__metadata_iterator_delete(it);
    if (chain) FLAC__metadata_chain_delete(chain);
    return ok;
}

}  // namespace Lumivex
