/*
 * Completes the headers of WAV, AIFF, DSF and DSDIFF recordings whose writer stopped before
 * closing them. RepairUnfinishedRecording opens the file, picks the format by its identifiers and
 * hands the open file to that format's function. WAV and AIFF chunks are walked here, while for
 * DSF and DSDIFF the library's reader decides whether the header is unfinished. Each function then
 * cuts the file to whole frames or block groups, writes the sizes and syncs. The cut comes first
 * because the outer sizes depend on the new length. A complete file is reported without a write.
 */
#include <shared/audiofile/RecordingRepair.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CDsfFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace audiofile {
namespace {

// The file opened for the repair: a regular file only, never through a link,
// never blocking on a pipe.
class RepairFile {
public:
    explicit RepairFile(const char* path) {
        // Asking for write access at the open refuses a read-only file before anything is changed.
        // O_NOCTTY keeps a terminal from becoming the controlling one before the type check below
        // turns it away.
        fd_ = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) size_ = st.st_size;
    }
    ~RepairFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    RepairFile(const RepairFile&) = delete;
    RepairFile& operator=(const RepairFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int64_t size() const { return size_; }
    bool read(int64_t at, void* bytes, size_t count) const {
        return at >= 0 && at + static_cast<int64_t>(count) <= size_ &&
               ::pread(fd_, bytes, count, at) == static_cast<ssize_t>(count);
    }
    // n may be at most 8, the size of b. An empty result means the field could not be read, which
    // callers must tell from a stored 0, the sign of an unfinished header.
    std::optional<uint64_t> le(int64_t at, int n) const {
        uint8_t b[8];
        if (!read(at, b, static_cast<size_t>(n))) return std::nullopt;
        return BytesToUIntLE(b, n);
    }
    std::optional<uint64_t> be(int64_t at, int n) const {
        uint8_t b[8];
        if (!read(at, b, static_cast<size_t>(n))) return std::nullopt;
        return BytesToUIntBE(b, n);
    }
    bool id(int64_t at, const char* fourcc) const {
        char b[4];
        return read(at, b, 4) && std::memcmp(b, fourcc, 4) == 0;
    }
    bool write(int64_t at, const void* bytes, size_t count) {
        return ::pwrite(fd_, bytes, count, at) == static_cast<ssize_t>(count);
    }
    bool writeLE(int64_t at, uint64_t value, int n) {
        uint8_t b[8];
        UIntToBytesLE(value, b, n);
        return write(at, b, static_cast<size_t>(n));
    }
    bool writeBE(int64_t at, uint64_t value, int n) {
        uint8_t b[8];
        UIntToBytesBE(value, b, n);
        return write(at, b, static_cast<size_t>(n));
    }
    // The file ends after `dataEnd`, with a zero pad byte when `pad`: what a
    // torn write left past the data goes.
    bool endAfter(int64_t dataEnd, bool pad) {
        // Growing a file fills it with zeros, so cutting first and then adding one byte gives a
        // zero pad even where an old byte stood. With dataEnd 101 the file goes to 101, then to
        // 102.
        if (::ftruncate(fd_, dataEnd) != 0 || (pad && ::ftruncate(fd_, dataEnd + 1) != 0)) return false;
        size_ = dataEnd + (pad ? 1 : 0);
        return true;
    }
    // The repaired header reaches the disk before anyone reads the file as final.
    bool sync() { return ::fsync(fd_) == 0; }

private:
    int fd_ = -1;
    int64_t size_ = 0;
};

RecordingRepair finish(RepairFile& file, bool ok) { return ok && file.sync() ? RecordingRepair::repaired : RecordingRepair::refused; }

// WAV (and broadcast wave): the writer's first header says "data" holds 0
// bytes and RIFF 36 (or the bext header's size); a closed file's RIFF size
// covers the whole file.
RecordingRepair repairWav(RepairFile& file) {
    const auto riff = file.le(4, 4);
    if (!riff) return RecordingRepair::refused;
    int64_t at = 12;
    uint64_t blockAlign = 0;
    while (at + 8 <= file.size()) {
        const auto chunk = file.le(at + 4, 4);
        if (!chunk) return RecordingRepair::refused;
        if (file.id(at, "fmt ")) {
            const auto align = file.le(at + 8 + 12, 2);
            if (!align) return RecordingRepair::refused;
            blockAlign = *align;
        } else if (file.id(at, "data")) {
            if (blockAlign == 0) return RecordingRepair::refused;
            const int64_t dataStart = at + 8;
            // Either a stored data size or a RIFF size reaching the end marks a closed file. An
            // empty but closed file of 44 bytes has 36 + 8 = 44 and is complete; 1044 bytes with
            // the same header are unfinished.
            if (*chunk != 0 || static_cast<int64_t>(*riff) + 8 >= file.size()) return RecordingRepair::complete;
            const auto data = static_cast<uint64_t>(file.size() - dataStart) / blockAlign * blockAlign;
            // Leaves room for the header and a pad byte, so that both 32-bit sizes written below
            // fit.
            if (data == 0 || data > 0xFFFFFFFFull - 1 - static_cast<uint64_t>(dataStart)) return RecordingRepair::refused;
            bool ok = file.endAfter(dataStart + static_cast<int64_t>(data), data & 1);
            // size() already includes the pad byte here. With 999 data bytes from offset 44 the
            // file has 1044 bytes, RIFF gets 1036 and "data" keeps the unpadded 999.
            ok = ok && file.writeLE(at + 4, data, 4) && file.writeLE(4, static_cast<uint64_t>(file.size() - 8), 4);
            return finish(file, ok);
        }
        // An odd chunk is followed by a pad byte that its size leaves out: size 35 moves on by 8 +
        // 36 = 44.
        at += 8 + static_cast<int64_t>(*chunk + (*chunk & 1));
    }
    return RecordingRepair::refused;
}

// AIFF: the first header says COMM holds 0 frames and SSND 8 bytes.
RecordingRepair repairAiff(RepairFile& file) {
    const auto form = file.be(4, 4);
    if (!form) return RecordingRepair::refused;
    int64_t at = 12;
    int64_t comm = 0;
    uint64_t blockAlign = 0;
    while (at + 8 <= file.size()) {
        const auto chunk = file.be(at + 4, 4);
        if (!chunk) return RecordingRepair::refused;
        if (file.id(at, "COMM")) {
            const auto channels = file.be(at + 8, 2), bits = file.be(at + 14, 2);
            if (!channels || !bits) return RecordingRepair::refused;
            comm = at;
            // Samples take whole bytes: 20 bits need 3, so a stereo frame is 6 bytes.
            blockAlign = *channels * ((*bits + 7) / 8);
        } else if (file.id(at, "SSND")) {
            const auto frames = comm ? file.be(comm + 10, 4) : std::nullopt;
            const auto offset = file.be(at + 8, 4);
            if (!frames || !offset || blockAlign == 0) return RecordingRepair::refused;
            if (*frames != 0 || *chunk != 8 || static_cast<int64_t>(*form) + 8 >= file.size())
                return RecordingRepair::complete;
            const int64_t dataStart = at + 16 + static_cast<int64_t>(*offset);
            if (dataStart >= file.size()) return RecordingRepair::refused;
            const auto data = static_cast<uint64_t>(file.size() - dataStart) / blockAlign * blockAlign;
            const uint64_t frameCount = data / blockAlign;
            if (data == 0 || frameCount > 0xFFFFFFFFull || data + 8 + *offset > 0xFFFFFFFFull - 64)
                return RecordingRepair::refused;
            bool ok = file.endAfter(dataStart + static_cast<int64_t>(data), data & 1);
            // SSND's size counts its 8 bytes of offset and block size fields as well: 1200 bytes
            // in 6-byte frames with offset 0 give 200 frames and a size of 1208.
            ok = ok && file.writeBE(comm + 10, frameCount, 4) && file.writeBE(at + 4, data + 8 + *offset, 4) &&
                 file.writeBE(4, static_cast<uint64_t>(file.size() - 8), 4);
            return finish(file, ok);
        }
        at += 8 + static_cast<int64_t>(*chunk + (*chunk & 1));
    }
    return RecordingRepair::refused;
}

// DSF: our reader recognises the header of an unfinished recording; the
// sizes then follow the whole block groups on disk.
RecordingRepair repairDsf(RepairFile& file, const char* path) {
    CDsfFileRead reader(DsdFileBuild::Studio);
    reader.SetSkipTags(true);
    if (reader.Open(path) != kFileOk) return RecordingRepair::refused;
    if (!reader.WasRecovered()) return RecordingRepair::complete;
    const uint64_t channels = reader.GetChannels();
    reader.Close();
    constexpr int64_t kDataStart = 92;
    const auto group = static_cast<int64_t>(channels * CDsfFileRead::kBlock);
    const int64_t data = (file.size() - kDataStart) / group * group;
    if (channels == 0 || data <= 0) return RecordingRepair::refused;
    // One byte holds eight one-bit samples and the count is per channel: 81920 bytes in two
    // channels give 40960 each, so 327680 samples.
    const auto samples = static_cast<uint64_t>(data) / channels * 8;
    bool ok = file.endAfter(kDataStart + data, false);
    // The fields are the whole file's length, the samples per channel and the "data" chunk's size,
    // which includes its own 12-byte header.
    ok = ok && file.writeLE(12, static_cast<uint64_t>(kDataStart + data), 8) && file.writeLE(64, samples, 8) &&
         file.writeLE(84, static_cast<uint64_t>(data) + 12, 8);
    return finish(file, ok);
}

// DSDIFF: an unfinished recording keeps the form size -12, and its "DSD "
// sound data runs to the end of the file.
RecordingRepair repairDsdiff(RepairFile& file, const char* path) {
    CDsdiffFileRead reader(4096, DsdFileBuild::Studio);
    reader.SetSkipTags(true);
    if (reader.Open(path) != kFileOk) return RecordingRepair::refused;
    if (!reader.WasRecovered()) return RecordingRepair::complete;
    const uint64_t channels = reader.GetChannels();
    reader.Close();
    // The chunks before the sound data, as the reader walked them.
    int64_t at = 16;
    while (at + 12 <= file.size() && !file.id(at, "DSD ")) {
        const auto chunk = file.be(at + 4, 8);
        if (!chunk || *chunk == 0 || *chunk > static_cast<uint64_t>(file.size())) return RecordingRepair::refused;
        at += 12 + static_cast<int64_t>((*chunk + 1) & ~uint64_t{1});
    }
    const int64_t dataStart = at + 12;
    // When the walk ran off the end without finding "DSD ", dataStart is past the file size and
    // the file is refused here.
    if (channels == 0 || dataStart > file.size()) return RecordingRepair::refused;
    const auto data = static_cast<uint64_t>(file.size() - dataStart) / channels * channels;
    if (data == 0) return RecordingRepair::refused;
    bool ok = file.endAfter(dataStart + static_cast<int64_t>(data), data & 1);
    ok = ok && file.writeBE(at + 4, data, 8) && file.writeBE(4, static_cast<uint64_t>(file.size() - 12), 8);
    return finish(file, ok);
}

}  // namespace

RecordingRepair RepairUnfinishedRecording(const char* path) {
    if (path == nullptr || *path == '\0') return RecordingRepair::refused;
    RepairFile file(path);
    if (!file.isOpen()) return RecordingRepair::refused;
    if (file.id(0, "RIFF") && file.id(8, "WAVE")) return repairWav(file);
    if (file.id(0, "FORM") && file.id(8, "AIFF")) return repairAiff(file);
    if (file.id(0, "DSD ")) return repairDsf(file, path);
    // "DSD " at 0 is a DSF file's own identifier; in DSDIFF the same four letters are the form
    // type at 12, after "FRM8" and an 8-byte size.
    if (file.id(0, "FRM8") && file.id(12, "DSD ")) return repairDsdiff(file, path);
    return RecordingRepair::refused;
}

}  // namespace audiofile
