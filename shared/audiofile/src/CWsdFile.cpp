/*
 * Reads and writes WSD files, in which a header with fixed fields and texts is followed by 1-bit
 * audio in frames of one byte per channel. ParseHeader fills format_ from the header, works out
 * where the data ends and passes that range to BeginData. Create writes a header marked as still
 * recording, flushes refresh it when due, and Close clears the mark and writes the final sizes.
 * The reader uses that mark to choose between the stored size and the real one.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CBinaryFileWriteBuffer.h>
#include <shared/audiofile/CWsdFile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using audiofile::FourCCEquals;

namespace {
// Text fields: offset in the header and width.
struct TextField { size_t offset, width; int tagField; };
// Offsets count from the start of the file, while format_.text starts at byte 128. Users subtract
// kTextBase: the album at 640 is found at index 512.
constexpr TextField kTextFields[] = {
    {640, 128, MetadataTag::kAlbum}, {128, 128, MetadataTag::kTitle},  {512, 128, MetadataTag::kArtist},
    {768, 32, MetadataTag::kGenre},  {832, 32, MetadataTag::kArchivalLocation}, {864, 512, MetadataTag::kSoftware},
};
constexpr size_t kTextBase = 128;
constexpr size_t kDateTime = 800;

// Packs the last two decimal digits into one byte, so 47 becomes 0x47.
uint8_t Bcd(int64_t v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }
}  // namespace

void CWsdFormat::Reset() {
    audiofile::CopyFourCC(id, "1bit");
    recording = 0;
    fileSizeLow = 2048;
    fileSizeHigh = 0;
    textOffset = 128;
    dataOffset = 2048;
    std::memset(playTime, 0, sizeof playTime);
    samplingFrequency = 2822400;
    channelAssignment = 0;
    text.fill(' ');
    SetChannels(2);
    // Version comes last because it depends on the frequency, the channel count and the high word
    // of the size, all set above.
    UpdateVersion();
}

uint32_t CWsdFormat::AssignmentFor(uint8_t n) {
    switch (n) {
        case 2: return 0x00000044;
        case 4: return 0x44000044;
        case 5: return 0x44000054;
        case 6: return 0x44000055;
        // Other channel counts, mono included, have no fixed assignment here. SetChannelId can
        // supply one for mono.
        default: return 0;
    }
}

void CWsdFormat::UpdateVersion() {
    // Version 0x10 needs all three conditions: stereo at 2822400 Hz qualifies, but the same at
    // 5644800 Hz, or with a size of 4 GiB or more, becomes 0x11.
    const bool classic = (samplingFrequency == 1411200 || samplingFrequency == 2822400) &&
                         (channels == 2 || channels == 4) && fileSizeHigh == 0;
    version = classic ? 0x10 : 0x11;
}

void CWsdFormat::SetSampleRate(uint32_t hz) {
    samplingFrequency = hz;
    UpdateVersion();
}

void CWsdFormat::SetFileSize(uint32_t low, uint32_t high) {
    fileSizeLow = low;
    fileSizeHigh = high;
    UpdateVersion();
}

// Leaves the version alone, so a caller has to follow up with a method that updates it, as Reset
// and Create do.
void CWsdFormat::SetChannels(uint8_t n) {
    channels = n;
    channelAssignment = AssignmentFor(n);
}

int CWsdFormat::SetChannelId(int index, int layout) {
    // Meant for a file that holds one channel of a larger layout: index 0 gets 0x40, index 1 gets
    // 0x04, and other positions or a single-channel layout get 0.
    channelAssignment = layout >= 2 && index == 0 ? 0x40 : layout >= 2 && index == 1 ? 0x04 : 0;
    return index;
}

void CWsdFormat::SetPlayTime(int64_t samples) {
    // The count is samples of one channel. At 3725 seconds the bytes from index 1 on are 0x05,
    // 0x02 and 0x01: seconds, minutes, hours.
    const int64_t s = samplingFrequency ? samples / samplingFrequency : 0;
    playTime[0] = 0;
    playTime[1] = Bcd(s % 60);
    playTime[2] = Bcd((s / 60) % 60);
    playTime[3] = Bcd(std::min<int64_t>(s / 3600, 99));  // 100 hours and more do not fit: held at 99
}

// ---------------------------------------------------------------------------
CWsdFileRead::~CWsdFileRead() { Close(); }

void CWsdFileRead::Close() {
    if (file && file->IsOpen()) file->Close();
    format_.Reset();
    tags.Clear();
    ResetData();
}

bool CWsdFileRead::ReadGeneralInfo(const uint8_t* h) {
    if (!(FourCCEquals(reinterpret_cast<const char*>(h), "1bit") || FourCCEquals(reinterpret_cast<const char*>(h), "1zar"))) {
        return false;
    }
    std::memcpy(format_.id, h, 4);
    format_.version = h[8];
    format_.recording = h[9];
    // The low word of the size comes before the high word, although the bytes inside each word are
    // big-endian.
    format_.fileSizeLow = static_cast<uint32_t>(audiofile::BytesToUIntBE(h + 12, 4));
    format_.fileSizeHigh = static_cast<uint32_t>(audiofile::BytesToUIntBE(h + 16, 4));
    format_.textOffset = static_cast<uint32_t>(audiofile::BytesToUIntBE(h + 20, 4));
    format_.dataOffset = static_cast<uint32_t>(audiofile::BytesToUIntBE(h + 24, 4));
    return true;
}

bool CWsdFileRead::ReadDataSpec(const uint8_t* h) {
    std::memcpy(format_.playTime, h + 32, 4);
    format_.samplingFrequency = static_cast<uint32_t>(audiofile::BytesToUIntBE(h + 36, 4));
    format_.channels = h[44];
    // This field alone is read as little-endian; WriteDataSpec stores it the same way.
    format_.channelAssignment = static_cast<uint32_t>(audiofile::BytesToUIntLE(h + 48, 4));
    // A zero channel count must be refused here, because ParseHeader later divides by it.
    return format_.channels != 0 && format_.channels <= audiofile::MaxDsdChannels(build_) &&
           audiofile::IsSupportedSampleRate(format_.samplingFrequency);
}

void CWsdFileRead::ReadText(const uint8_t* h, uint32_t got) {
    // Usually the whole text block lies within the bytes already read and is copied from there.
    // Otherwise it is read from the file, with spaces set first so that a short read leaves
    // blanks. An offset beyond the header leaves the text untouched.
    if (format_.textOffset + format_.text.size() <= got) {
        std::memcpy(format_.text.data(), h + format_.textOffset, format_.text.size());
    } else if (format_.textOffset < CWsdFormat::kHeaderBytes) {
        Seek(format_.textOffset, 0);
        format_.text.fill(' ');
        Read(format_.text.data(), static_cast<uint32_t>(format_.text.size()));
    }
}

audiofile::FileResult CWsdFileRead::ParseHeader() {
    Seek(0, 0);
    uint8_t h[CWsdFormat::kHeaderBytes] = {};
    const uint32_t got = Read(h, sizeof h);
    // The fixed fields lie in the first 52 bytes and the text normally starts at 128, so a shorter
    // file cannot be a complete header.
    if (got < 128 || !ReadGeneralInfo(h)) {
        Close();
        return audiofile::kFileNotThisFormat;
    }
    if (!ReadDataSpec(h)) {
        Close();
        return audiofile::kFileBadFormat;
    }
    ReadText(h, got);
    const int64_t n = format_.channels;
    const int64_t fileSize = GetSize();
    dataStart_ = format_.dataOffset;
    // A recording that never reached Close runs to the end of the file.
    recovered_ = format_.recording == CWsdFormat::kRecordingMark;
    int64_t end = recovered_ ? fileSize : static_cast<int64_t>(std::min<uint64_t>(format_.GetFileSize(), INT64_MAX));
    // Never past the file, never before the data, whole frames only.
    end = std::min(end, fileSize);
    if (end < dataStart_) end = dataStart_;
    // With 2 channels, data from 2048 and an end at 2053, the 5 bytes are cut to 4 and the end
    // becomes 2052.
    end = dataStart_ + (end - dataStart_) / n * n;
    if (!skipTags) {
        ReadTextFields();
        if (!tags.HasDate()) ReadFileDateIntoTags();
    }
    BeginData(dataStart_, end, audiofile::DsdIoBufferBytes(static_cast<uint32_t>(n)));
    return audiofile::kFileOk;
}

std::string CWsdFileRead::ReadTextField(size_t offset, size_t width) const {
    std::string s(format_.text.data() + (offset - kTextBase), width);
    // A zero byte inside the field ends the text; without one the full width is kept.
    s.resize(strnlen(s.c_str(), width));
    return s;
}

void CWsdFileRead::ReadTextFields() {
    tags.Clear();
    for (const TextField& f : kTextFields) tags.SetFieldMultiByte(f.tagField, ReadTextField(f.offset, f.width), true);
    const char* dt = format_.text.data() + (kDateTime - kTextBase);
    // The header stores date and time as 14 characters without separators. Copying the parts into
    // these templates turns YYYYMMDD into YYYY-MM-DD and hhmmss into hh:mm:ss.
    std::string date = "    -  -  ";
    date.replace(0, 4, dt, 4);
    date.replace(5, 2, dt + 4, 2);
    date.replace(8, 2, dt + 6, 2);
    std::string time = "  :  :  ";
    time.replace(0, 2, dt + 8, 2);
    time.replace(3, 2, dt + 10, 2);
    time.replace(6, 2, dt + 12, 2);
    // Only printable text reaches the record (a damaged header holds anything).
    if (!audiofile::HasNonPrintable(std::string_view(date))) tags.SetFieldMultiByte(MetadataTag::kDate, date, true);
    if (!audiofile::HasNonPrintable(std::string_view(time))) tags.SetFieldMultiByte(MetadataTag::kTime, time, true);
}

// ---------------------------------------------------------------------------
CWsdFileWrite::~CWsdFileWrite() { (void)Close(); }  // a destructor has no one to report a failed close to

void CWsdFileWrite::WriteGeneralInfo(CBinaryFileWriteBufferBE& h, uint64_t fileSize) {
    // The size has to be set before anything is appended, because it can change the version
    // written a few lines below.
    format_.SetFileSize(static_cast<uint32_t>(fileSize), static_cast<uint32_t>(fileSize >> 32));
    h.AppendBytes(format_.id, 4);
    h.AppendUInt(0, 4);
    h.AppendUInt(format_.version, 1);
    h.AppendUInt(format_.recording, 1);
    h.AppendUInt(0, 2);
    h.AppendUInt(format_.fileSizeLow, 4);   // low word first,
    h.AppendUInt(format_.fileSizeHigh, 4);  // then the high word
    h.AppendUInt(format_.textOffset, 4);
    h.AppendUInt(format_.dataOffset, 4);
    h.AppendUInt(0, 4);
}

void CWsdFileWrite::WriteDataSpec(CBinaryFileWriteBufferBE& h) {
    const int64_t n = format_.channels;
    // Bytes per channel times 8 gives samples: 705600 bytes of stereo are 352800 per channel, or
    // 2822400 samples, one second at that rate. During Create both ends are 0, so the time is 0.
    format_.SetPlayTime((dataEnd_ - dataStart_) / n * 8);
    h.AppendBytes(format_.playTime, 4);
    h.AppendUInt(format_.samplingFrequency, 4);
    h.AppendUInt(0, 4);
    h.AppendUInt(format_.channels, 1);
    h.AppendUInt(0, 3);
    uint8_t assignment[4];
    audiofile::UIntToBytesLE(format_.channelAssignment, assignment, 4);
    h.AppendBytes(assignment, 4);
}

void CWsdFileWrite::SetTextField(size_t offset, size_t width, int tagField) {
    // Texts: printable ASCII only, space padded, never terminated.
    const std::string value = tags.GetFieldMultiByte(tagField);
    if (audiofile::HasNonPrintable(std::string_view(value))) return;
    audiofile::CopyNarrowPadded(format_.text.data() + (offset - kTextBase), width, value.data(), value.size(), false,
                                false, ' ');
}

void CWsdFileWrite::WriteText(CBinaryFileWriteBufferBE& h) {
    for (const TextField& f : kTextFields) SetTextField(f.offset, f.width, f.tagField);
    char* dt = format_.text.data() + (kDateTime - kTextBase);
    const std::string date = tags.GetFieldMultiByte(MetadataTag::kDate);
    const std::string time = tags.GetFieldMultiByte(MetadataTag::kTime);
    auto put = [](char* dst, const std::string& s, size_t from, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const char c = from + i < s.size() ? s[from + i] : ' ';
            dst[i] = (c >= 32 && c <= 126) ? c : ' ';
        }
    };
    // Each part is written only when the string is long enough to hold it, so a date with just a
    // year leaves the month and day in the header as they were.
    if (date.size() > 3) put(dt, date, 0, 4);
    if (date.size() > 6) put(dt + 4, date, 5, 2);
    if (date.size() > 9) put(dt + 6, date, 8, 2);
    if (time.size() > 1) put(dt + 8, time, 0, 2);
    if (time.size() > 4) put(dt + 10, time, 3, 2);
    if (time.size() > 7) put(dt + 12, time, 6, 2);
    // The fields above end at byte 52; the text block has its fixed place at 128, the offset that
    // Reset puts into textOffset.
    h.SetCursor(128);
    h.AppendBytes(format_.text.data(), static_cast<uint32_t>(format_.text.size()));
}

bool CWsdFileWrite::WriteWsdHeader(bool inPlace) {
    CBinaryFileWriteBufferBE h;
    // A refresh during recording takes the end of the data as the size; the first and the last
    // header ask the file itself.
    WriteGeneralInfo(h, inPlace ? static_cast<uint64_t>(dataEnd_) : static_cast<uint64_t>(CBinaryFile64Base::GetSize()));
    WriteDataSpec(h);
    WriteText(h);
    return WriteHeaderBytes(h.GetBytes().data(), h.GetLength(), inPlace);
}

audiofile::FileResult CWsdFileWrite::Create(const char* path, uint32_t sampleRate, uint32_t, uint32_t channels, uint32_t) {
    (void)Close();  // a file still open is finished first; asking how that went was the caller's part
    // The header keeps the channel count in a single byte, hence the bound of 255.
    if (channels == 0 || channels > std::min<uint32_t>(255, audiofile::MaxDsdChannels(build_)) || !audiofile::IsSupportedSampleRate(sampleRate)) return audiofile::kFileCannotOpen;
    if (Open(path) == -1) return audiofile::kFileCannotOpen;
    format_.SetChannels(static_cast<uint8_t>(channels));
    format_.SetSampleRate(sampleRate);
    // The mark stays in the file until Close clears it, so a recording that was interrupted can be
    // recognised and read to its real end.
    format_.recording = CWsdFormat::kRecordingMark;
    // WriteDataSpec computes the play time from these two, so they must be reset before the first
    // header is written.
    dataStart_ = dataEnd_ = 0;
    writeFailed_ = false;
    if (!WriteWsdHeader(false)) return AbandonCreate(path);
    BeginData(sampleRate, channels);
    SetWriteBufferBytes(audiofile::DsdIoBufferBytes(channels));
    bufferedBytes_ = 0;
    return audiofile::kFileOk;
}

bool CWsdFileWrite::FlushWriteBuffer(uint32_t bytes) {
    bufferedBytes_ = bytes;
    return Flush();
}

bool CWsdFileWrite::Flush() {
    if (bufferedBytes_ == 0) return true;
    const bool ok = WriteAll(writeBuffer_.data(), bufferedBytes_);
    // The count is cleared even if the write failed, so the same bytes are not sent a second time
    // by a later flush.
    bufferedBytes_ = 0;
    // A failed refresh does not change the result of this flush, whose data did reach the file. It
    // sets writeFailed_ instead, which makes WriteDsd refuse further samples and Close report an
    // error.
    if (ok && RefreshDue() && !WriteWsdHeader(true)) writeFailed_ = true;
    return ok;
}

bool CWsdFileWrite::AppendFileSpan(const DsdFileSpan& span) {
    const bool ok = CDsdFileWriteBase::AppendFileSpan(span);
    if (ok && RefreshDue() && !WriteWsdHeader(true)) writeFailed_ = true;
    return ok;
}

uint32_t CWsdFileWrite::WriteDsd(uint8_t** channels, uint32_t bits) {
    // Once a call has ended inside a byte nothing more is accepted, since further samples would
    // follow the filler bits instead of the last real sample.
    if (!IsOpen() || writeFailed_ || padBits_ != 0) return 0;
    const uint16_t n = format_.channels;
    for (uint16_t c = 0; c < n; ++c)
        if (channels[c] == nullptr) return 0;
    // Whole bytes: a last byte that the count fills only in part is kept as given.
    const uint32_t count = bits / 8 + (bits % 8 != 0);
    if (!BufferFrames(channels, count, n, [this] { return Flush(); })) return 0;
    padBits_ = count * 8 - bits;
    if (writeThrough_ && !Flush()) return 0;
    return bits;
}

int CWsdFileWrite::SetChannelId(int index, int layout) {
    // Only a mono file can be given a position, and it must lie within the layout: for a layout of
    // 2 that is 0 or 1.
    if (format_.channels != 1 || index < 0 || index >= layout) return -1;
    return format_.SetChannelId(index, layout);
}

int CWsdFileWrite::Close() {
    int result = 0;
    if (IsOpen()) {
        const int64_t n = format_.channels;
        if (!writeFailed_) Flush();
        bool ok = !writeFailed_;
        // An odd number of bytes per channel is evened out with one frame of idle bytes, one for
        // each channel.
        if (ok && ((dataEnd_ - dataStart_) / n) % 2) {
            const std::vector<uint8_t> idle(static_cast<size_t>(n), platform::kDsdIdleByte);
            ok = WriteAll(idle.data(), static_cast<uint32_t>(n));
        }
        // The cut comes before the header, which takes its size from the file.
        if (!ok && !CutToWholeFrames(n)) ok = false;
        // With the mark gone, a reader goes by the size stored in the header, so this must precede
        // the final write.
        format_.recording = 0;
        // Runs after a failure as well, so the samples that were stored get a header that matches
        // the file.
        ok &= WriteWsdHeader(false);
        result = FinishClose(ok);
    }
    format_.Reset();
    writeBuffer_.clear();
    bufferedBytes_ = 0;
    dataStart_ = dataEnd_ = 0;
    return result;
}
