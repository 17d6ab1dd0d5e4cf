#include <player/audiofile/formats/CFlacFile.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include "FlacFrameReader.h"

#include <player/app/support/DiskHelpers.h>
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CImageFileRead.h>
#include <shared/audiofile/CimaroFileUtil.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/metadata.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumivex {
namespace {

constexpr uint32_t kBlockHeaderBytes = 4;
constexpr uint8_t kStreamInfo = 0, kVorbisComment = 4, kPicture = 6, kInvalidBlock = 127;
constexpr uint32_t kStreamInfoBytes = 34;
constexpr size_t kMaxTextCharacters = 1024;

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
namespace {
// Where the stream begins: after the ID3v2 tags that may lead the file, as
// other FLAC readers find it; 0 when none does.
int64_t StreamStart(IAbstractFilePeer& f) {
    const int64_t size = f.GetSize();
    int64_t at = 0;
    for (;;) {
        uint8_t header[10];
        if (at + 10 > size || f.Seek(at, 0) != at || f.Read(header, 10) != 10) return at;
        if (std::memcmp(header, "ID3", 3) != 0 || header[3] == 0xFF || header[4] == 0xFF ||
            ((header[6] | header[7] | header[8] | header[9]) & 0x80) != 0)
            return at;
        const int64_t body = (int64_t{header[6]} << 21) | (int64_t{header[7]} << 14) | (int64_t{header[8]} << 7) | header[9];
        at += 10 + body + ((header[5] & 0x10) != 0 ? 10 : 0);  // a footer follows when flagged
    }
}

// Walks the metadata blocks after the "fLaC" magic, handing each block's type,
// body offset and length to `visit` (which returns false to stop). False when
// the file is not FLAC, a block does not fit in the file, or the first block
// is not a whole stream header.
bool WalkBlocks(IAbstractFilePeer& f, const std::function<bool(uint8_t, int64_t, uint32_t)>& visit) {
    const int64_t start = StreamStart(f);
    char magic[4] = {};
    if (f.Seek(start, 0) != start || f.Read(magic, 4) != 4 || std::memcmp(magic, "fLaC", 4) != 0) return false;
    const int64_t size = f.GetSize();
    int64_t at = start + 4;
    bool first = true, last = false, visiting = true;
    while (!last) {
        uint8_t header[kBlockHeaderBytes];
        if (at + kBlockHeaderBytes > size || f.Seek(at, 0) != at || f.Read(header, kBlockHeaderBytes) != kBlockHeaderBytes)
            return false;
        last = (header[0] & 0x80) != 0;
        const uint8_t type = header[0] & 0x7F;
        const auto length = static_cast<uint32_t>(audiofile::BytesToUIntBE(header + 1, 3));
        const int64_t body = at + kBlockHeaderBytes;
        if (type == kInvalidBlock || body + length > size) return false;
        if (first && (type != kStreamInfo || length < kStreamInfoBytes)) return false;
        first = false;
        if (visiting) visiting = visit(type, body, length);
        at = body + length;
    }
    return true;
}

// FLAC through libFLAC's stream decoder, frame by frame (JUCE's own FLAC
// reader believes the stream header's length and channels, and moves every
// frame after a lost one forward into its place); JUCE's FLAC writer stays.
class FlacFrameFormat final : public juce::FlacAudioFormat {
public:
    juce::AudioFormatReader* createReaderFor(juce::InputStream* in, bool deleteStreamIfOpeningFails) override {
        auto reader = std::make_unique<FlacFrameReader>(in);
        if (reader->isOpen()) return reader.release();
        if (!deleteStreamIfOpeningFails) reader->input = nullptr;  // back to its owner
        return nullptr;
    }
};
}  // namespace

CFlacFileRead::CFlacFileRead() = default;
CFlacFileRead::~CFlacFileRead() = default;

juce::AudioFormat* CFlacFileRead::CreateFormat() { return new FlacFrameFormat(); }

audiofile::FileResult CFlacFileRead::ParseHeader() {
    // A file whose blocks run past its end is damaged, not silence.
    if (file == nullptr || !WalkBlocks(*this, [](uint8_t, int64_t, uint32_t) { return false; })) {
        Close();
        return audiofile::kFileBadFormat;
    }
    return CJuceAudioFileReadBase::ParseHeader();
}

bool CFlacFileRead::HasDamage() {
    const auto* reader = dynamic_cast<const FlacFrameReader*>(GetJuceReader());
    return reader != nullptr && reader->hasDamage();
}

void CFlacFileRead::ReadMetadata() {
    // An ID3v2 tag before the stream is read first, and the stream's own
    // comments take its fields over.
    if (StreamStart(*this) > 0 && !GetPath().empty()) {
        std::unique_ptr<CID3v2Read> id3(CimaroFileUtil::CreateID3v2ReadObject(GetPath().c_str(), 0));
        if (id3) tags.ReadFromID3(*id3);
    }
    (void)WalkBlocks(*this, [this](uint8_t type, int64_t body, uint32_t length) {
        if (type == kVorbisComment) ReadVorbisComments(body, length);
        return true;
    });
    pictureSize = ReadAttachedPicture(nullptr, 0);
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

bool CFlacFileRead::FindPicture(int64_t start, uint32_t length, int64_t& dataAt, uint32_t& bytes) {
    const int64_t end = start + length;
    Seek(start, 0);
    auto skipCounted = [&]() {  // a 32-bit big-endian length and that many bytes
        if (Tell() + 4 > end) return false;
        const uint64_t n = ReadUInt(4);
        if (static_cast<int64_t>(n) > end - Tell()) return false;
        Skip(static_cast<int64_t>(n));
        return true;
    };
    if (Tell() + 4 > end) return false;
    Skip(4);  // picture type
    if (!skipCounted() || !skipCounted() || Tell() + 20 > end) return false;  // MIME type, description
    Skip(16);  // width, height, depth, colours
    const uint64_t n = ReadUInt(4);
    if (n == 0 || static_cast<int64_t>(n) > end - Tell()) return false;
    dataAt = Tell();
    bytes = static_cast<uint32_t>(n);
    return true;
}

uint32_t CFlacFileRead::ReadAttachedPicture(void* buffer, uint32_t size) {
    if (buffer != nullptr && size != 0) std::memset(buffer, 0, size);
    if (file == nullptr || !file->IsOpen()) return 0;
    int64_t dataAt = 0;
    uint32_t bytes = 0;
    bool found = false;
    (void)WalkBlocks(*this, [&](uint8_t type, int64_t body, uint32_t length) {
        if (type != kPicture) return true;
        found = FindPicture(body, length, dataAt, bytes);
        return false;  // only the first picture counts
    });
    if (!found) {
        // Else the picture of an ID3v2 tag before the stream.
        if (StreamStart(*this) == 0 || GetPath().empty()) return 0;
        std::unique_ptr<CID3v2Read> id3(CimaroFileUtil::CreateID3v2ReadObject(GetPath().c_str(), 0));
        const uint32_t tagged = id3 ? id3->GetPicture(nullptr, 0, -1) : 0;
        if (tagged == 0) return 0;
        tags.SetFieldMultiByte(::MetadataTag::kPictureSource, GetPath(), false);
        if (buffer == nullptr) return tagged;
        return size < tagged ? 0 : id3->GetPicture(buffer, size, -1);
    }
    if (!GetPath().empty()) tags.SetFieldMultiByte(::MetadataTag::kPictureSource, GetPath(), false);
    if (buffer == nullptr) return bytes;
    if (size < bytes || Seek(dataAt, 0) != dataAt || Read(buffer, bytes) != bytes) return 0;
    return bytes;
}

// ---------------------------------------------------------------------------
namespace {
size_t StdioRead(void* bytes, size_t size, size_t count, FLAC__IOHandle file) {
    return std::fread(bytes, size, count, static_cast<FILE*>(file));
}
size_t StdioWrite(const void* bytes, size_t size, size_t count, FLAC__IOHandle file) {
    return std::fwrite(bytes, size, count, static_cast<FILE*>(file));
}
int StdioSeek(FLAC__IOHandle file, FLAC__int64 offset, int whence) {
    return ::fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), whence);
}
FLAC__int64 StdioTell(FLAC__IOHandle file) { return ::ftello(static_cast<FILE*>(file)); }
int StdioEof(FLAC__IOHandle file) { return std::feof(static_cast<FILE*>(file)); }
constexpr FLAC__IOCallbacks kStdio{StdioRead, StdioWrite, StdioSeek, StdioTell, StdioEof, nullptr};

// Writes the chain back into `file` (open at `path`): in place when its
// blocks fit, else into a new file beside it that then takes its place.
// That file's name is short and our own (libFLAC's adds to the file's name,
// for which a name near the file system's limit has no room) and marks it as
// this process's partial output, which a later start removes if it stays.
bool WriteChain(FLAC__Metadata_Chain* chain, FILE* file, const std::string& path) {
    if (!FLAC__metadata_chain_check_if_tempfile_needed(chain, true))
        return FLAC__metadata_chain_write_with_callbacks(chain, true, file, kStdio) && std::fflush(file) == 0;
    const size_t slash = path.find_last_of('/');
    std::string temporary = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/.flac.partial-" +
                            std::to_string(::getpid()) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(::fileno(file), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
    FILE* out = ::fdopen(fd, "w+b");
    if (out == nullptr) {
        ::close(fd);
        (void)deleteFile(temporary);
        return false;
    }
    bool ok = FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain, true, file, kStdio, out, kStdio) &&
              std::fflush(out) == 0;
    ok = std::fclose(out) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) (void)deleteFile(temporary);
    return ok;
}
}  // namespace

CFlacFileWrite::CFlacFileWrite() = default;
// Closed here, while FinishFile is still this class's.
CFlacFileWrite::~CFlacFileWrite() { (void)Close(); }

juce::AudioFormat* CFlacFileWrite::CreateFormat() { return new juce::FlacAudioFormat(); }

void CFlacFileWrite::FinishFile(const std::string& path) {
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    FILE* file = std::fopen(path.c_str(), "r+be");
    bool ok = chain != nullptr && it != nullptr && file != nullptr &&
              FLAC__metadata_chain_read_with_callbacks(chain, file, kStdio);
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
        // A file that cannot be rewritten keeps the audio as JUCE wrote it.
        if (changed) (void)WriteChain(chain, file, path);
    }
    if (file) std::fclose(file);
    if (it) FLAC__metadata_iterator_delete(it);
    if (chain) FLAC__metadata_chain_delete(chain);
}

}  // namespace Lumivex
