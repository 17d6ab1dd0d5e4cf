/*
 * Writes Windows Media Audio files with FFmpeg's WMA encoder and ASF muxer. Create has a profile
 * text built, reads the stream's settings back out of it and starts the Encoder, whose output goes
 * through the writer's own file. WriteInt rounds samples to the input depth and passes them as
 * floats to the Encoder, which gathers them into codec frames. Close finishes the stream and
 * closes the file; only then does WriteAttributes build the tag descriptors, which
 * InsertContentObject puts into the finished file's header by rewriting it.
 */
#include <player/audiofile/formats/CWmaFileWrite.h>
#include "FloatBlockWrite.h"
#include <player/audiofile/formats/MetadataTag.h>
#include <player/audiofile/formats/ReadWriteFactory.h>

#include <player/app/support/DiskHelpers.h>
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CImageFileRead.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace Lumivex {
namespace {
// Bytes that FFmpeg gathers before it calls WritePacket.
constexpr int kWriteIoBufferBytes = 32768;

int WritePacket(void* opaque, uint8_t* buffer, int size) {
    // The pointer went in as a CBinaryFile64Base* and must come out as that very type; the address
    // of a derived object could differ.
    auto* file = static_cast<CBinaryFile64Base*>(opaque);
    if (size <= 0) return 0;
    return file->CBinaryFile64Base::Write(buffer, static_cast<uint32_t>(size)) == static_cast<uint32_t>(size)
               ? size
               : AVERROR(EIO);
}

int64_t SeekOutput(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<CBinaryFile64Base*>(opaque);
    // With this flag FFmpeg asks for the size and wants no seek.
    if (whence & AVSEEK_SIZE) return file->CBinaryFile64Base::GetSize();
    // The force flag is only a hint and is removed, so that Seek sees a plain origin.
    const int64_t at = file->CBinaryFile64Base::Seek(offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? -1 : at;
}

// ASF object identifiers as they lie in the file.
constexpr uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kExtendedContent[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                          0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};

// Reads n bytes, at most 8, with the lowest first: 1E 01 gives 0x011E = 286. The caller makes sure
// that at + n lies within the buffer.
uint64_t GetLE(const std::vector<uint8_t>& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}
// Overwrites in place and never grows the buffer; AppendLE is the variant that adds bytes at the
// end.
void PutLE(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void AppendLE(std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Characters beyond the basic plane go out as their two surrogate units. The terminator adds two
// bytes even to an empty string.
void AppendUtf16z(std::vector<uint8_t>& b, const std::u16string& s) {
    for (char16_t c : s) AppendLE(b, c, 2);
    AppendLE(b, 0, 2);
}
}  // namespace

// Encoder and muxer, writing through the writer's own file.
class CWindowsMediaFileWriteBase::Encoder {
public:
    ~Encoder() { Free(); }

    // May stop halfway: the members set so far stay, and Free, run by the destructor, releases
    // them.
    bool Open(CBinaryFile64Base& file, uint32_t rate, uint16_t channels, uint32_t bitRate) {
        const AVCodec* wma = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
        if (wma == nullptr || avformat_alloc_output_context2(&out, nullptr, "asf", nullptr) < 0) return false;
        // Exact: the muxer adds no attributes of its own; ours come at close.
        out->flags |= AVFMT_FLAG_BITEXACT;
        // Has to come from av_malloc, because FFmpeg may replace the buffer with another one; Free
        // therefore releases the one the context holds at the end.
        auto* buffer = static_cast<uint8_t*>(av_malloc(kWriteIoBufferBytes));
        if (buffer == nullptr) return false;
        out->pb = avio_alloc_context(buffer, kWriteIoBufferBytes, 1, &file, nullptr, WritePacket, SeekOutput);
        // The context did not take the buffer over, so it has to be freed here.
        if (out->pb == nullptr) {
            av_free(buffer);
            return false;
        }
        codec = avcodec_alloc_context3(wma);
        stream = avformat_new_stream(out, nullptr);
        if (codec == nullptr || stream == nullptr) return false;
        codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec->sample_rate = static_cast<int>(rate);
        av_channel_layout_default(&codec->ch_layout, channels);
        codec->bit_rate = bitRate;
        // One tick is one sample, which lets EncodeFrom count timestamps in samples.
        codec->time_base = AVRational{1, static_cast<int>(rate)};
        // Has to be set before the codec is opened, because that is when the codec data for the
        // header is made.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(codec, wma, nullptr) < 0 || avcodec_parameters_from_context(stream->codecpar, codec) < 0)
            return false;
        stream->time_base = codec->time_base;
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (frame == nullptr || packet == nullptr) return false;
        // The encoder sets frame_size when it is opened. Sample count, format and channel layout
        // must all be in place before av_frame_get_buffer, which works out the buffer size from
        // them.
        frame->nb_samples = codec->frame_size;
        frame->format = codec->sample_fmt;
        if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
            return false;
        channels_ = channels;
        if (avformat_write_header(out, nullptr) < 0) return false;
        // From here on Finish owes the file a trailer.
        headerWritten = true;
        return true;
    }

    // Samples in [-1, 1): whole codec frames are encoded at once.
    bool Push(const std::array<std::vector<float>, 2>& samples, size_t count) {
        for (uint16_t c = 0; c < channels_; ++c)
            pending[c].insert(pending[c].end(), samples[c].begin(), samples[c].begin() + static_cast<ptrdiff_t>(count));
        const auto size = static_cast<size_t>(codec->frame_size);
        size_t used = 0;
        // All channels hold the same number of samples, so the first speaks for both. With frames
        // of 2048, a push of 3000 encodes one and keeps 952; a second push of 3000 makes 3952,
        // encodes one more and keeps 1904.
        while (!failed && pending[0].size() - used >= size) {
            failed = !EncodeFrom(used, size);
            used += size;
        }
        // Removed once after the loop, not after each frame, so the remaining samples are moved
        // only one time.
        for (uint16_t c = 0; c < channels_; ++c)
            pending[c].erase(pending[c].begin(), pending[c].begin() + static_cast<ptrdiff_t>(used));
        return !failed;
    }

    // The last frame is filled up with silence, and one frame of silence
    // follows: the encoder's overlapping blocks hold back the end of the
    // audio until the next frame, and draining does not release it.
    bool Finish() {
        if (!headerWritten) return false;
        const auto size = static_cast<size_t>(codec->frame_size);
        if (!failed && !pending[0].empty()) {
            // Push leaves less than one whole frame behind, so this only lengthens the data.
            for (uint16_t c = 0; c < channels_; ++c) pending[c].resize(size, 0.0f);
            failed = !EncodeFrom(0, size);
        }
        if (!failed) {
            for (uint16_t c = 0; c < channels_; ++c) pending[c].assign(size, 0.0f);
            failed = !EncodeFrom(0, size);
        }
        // A null frame tells the encoder that the input is over, and Send then collects its last
        // packets.
        if (!failed) failed = !Send(nullptr);
        // Called even after a failure, because a header was written. The muxer goes back here to
        // complete the header, which is why the output must be seekable.
        const bool trailer = av_write_trailer(out) == 0;
        // Up to a buffer of data may still be in memory. Errors of the write callback stay in
        // pb->error, so that is read after the flush.
        avio_flush(out->pb);
        headerWritten = false;
        return !failed && trailer && out->pb->error == 0;
    }

    // Copes with a half-finished Open and with a second call: FFmpeg's free functions accept null
    // and clear the pointers they are given.
    void Free() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (out != nullptr) {
            // The I/O context was made by Open, so avformat_free_context does not release it; it
            // has to go while out still exists.
            if (out->pb != nullptr) {
                av_freep(&out->pb->buffer);
                avio_context_free(&out->pb);
            }
            avformat_free_context(out);
            out = nullptr;
        }
    }

private:
    bool EncodeFrom(size_t at, size_t count) {
        // The encoder may still hold a reference to the previous frame's samples. This gives the
        // frame a buffer of its own in that case, so the copy below does not change them.
        if (av_frame_make_writable(frame) < 0) return false;
        for (uint16_t c = 0; c < channels_; ++c)
            std::memcpy(frame->data[c], pending[c].data() + at, count * sizeof(float));
        frame->nb_samples = static_cast<int>(count);
        frame->pts = pts;
        // Counts the silence added by Finish as well, so timestamps go up without a gap.
        pts += static_cast<int64_t>(count);
        return Send(frame);
    }

    // One frame may give no packet or several, so packets are fetched until the encoder wants more
    // input (EAGAIN) or is drained (EOF).
    bool Send(const AVFrame* f) {
        if (avcodec_send_frame(codec, f) < 0) return false;
        for (;;) {
            const int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            // The muxer may have replaced the stream's time base when it wrote the header. Where
            // that counts milliseconds, sample 2048 at 44100 Hz becomes 46.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves it blank, ready for the next round.
            if (av_interleaved_write_frame(out, packet) < 0) return false;
        }
    }

    AVFormatContext* out = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    uint16_t channels_ = 2;
    int64_t pts = 0;
    bool headerWritten = false;
    // Stays set once a frame has failed: Push and Finish then encode nothing more and return
    // false.
    bool failed = false;
    // Samples per channel that do not yet fill a codec frame.
    std::array<std::vector<float>, 2> pending;
};

CWindowsMediaFileWriteBase::CWindowsMediaFileWriteBase() = default;
CWindowsMediaFileWriteBase::~CWindowsMediaFileWriteBase() { (void)CWindowsMediaFileWriteBase::Close(); }
CWma9_2FileWrite::~CWma9_2FileWrite() = default;
CWma9_2LosslessFileWrite::~CWma9_2LosslessFileWrite() = default;
CWma10ProFileWrite::~CWma10ProFileWrite() = default;

namespace {

// The value of an attribute of the profile text (the first element that has it).
std::string ProfileAttribute(const std::string& text, const std::string& name) {
    // The leading space and the closing =" keep to whole names: "type" does not match the end of
    // majortype, nor "bitrate" the start of bitratemax.
    const std::string key = " " + name + "=\"";
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const size_t begin = at + key.size();
    const size_t end = text.find('"', begin);
    return end == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

uint32_t ProfileNumber(const std::string& text, const std::string& name) {
    const std::string value = ProfileAttribute(text, name);
    // Ten digits are enough for the largest 32-bit number, 4294967295, and keep stoull from
    // throwing. Whatever is not a plain number in that range gives 0, which SetProfile refuses.
    if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos) return 0;
    const uint64_t n = std::stoull(value);
    return n > UINT32_MAX ? 0 : static_cast<uint32_t>(n);
}

constexpr const char* kWma9_2Subtype = "{00000161-0000-0010-8000-00AA00389B71}";
constexpr const char* kWma10ProSubtype = "{00000162-0000-0010-8000-00AA00389B71}";
constexpr const char* kWmaLosslessSubtype = "{00000163-0000-0010-8000-00AA00389B71}";

}  // namespace

// Puts the values into a fixed XML text. The strings go in unescaped, and the numbers are plain
// decimals because SetProfile reads them back with ProfileNumber.
std::string CWindowsMediaFileWriteBase::MakeProfileText(const ProfileValues& v) {
    std::string text = "<profile version=\"589824\" storageformat=\"1\" name=\"\" description=\"Streams: 1 audio\" > ";
    text += "<streamconfig majortype=\"{73647561-0000-0010-8000-00AA00389B71}\" streamnumber=\"1\" "
            "streamname=\"Audio1\" inputname=\"\" bitrate=\"" +
            std::to_string(v.bitRate) +
            "\" bufferwindow=\"3000\" reliabletransport=\"0\" decodercomplexity=\"\" rfc1766langid=\"en\" ";
    // Only the lossless profile is marked as variable bit rate; only the others end in an extra
    // space.
    if (v.lossless) text += "vbrenabled=\"1\" bitratemax=\"0\" bufferwindowmax=\"0\" ";
    text += "> ";
    text += std::string("<wmmediatype subtype=\"") + v.subtype +
            "\"  bfixedsizesamples=\"1\" btemporalcompression=\"0\" lsamplesize=\"0\" > ";
    text += "<waveformatex wFormatTag=\"" + std::to_string(v.formatTag) + "\" nChannels=\"" +
            std::to_string(v.channels) + "\" nSamplesPerSec=\"" + std::to_string(v.samplesPerSec) +
            "\" nAvgBytesPerSec=\"" + std::to_string(v.avgBytesPerSec) + "\" nBlockAlign=\"" +
            std::to_string(v.blockAlign) + "\" wBitsPerSample=\"" + std::to_string(v.bits) + "\" codecdata=\"" +
            v.codecData + "\" /> ";
    text += "</wmmediatype></streamconfig></profile>";
    if (!v.lossless) text += " ";
    return text;
}

std::string CWma9_2FileWrite::MakeProfile(uint32_t sampleRate, uint32_t, uint32_t channels, uint32_t bitRate) const {
    // Guards the division below. The empty text has no subtype, so SetProfile refuses it.
    if (sampleRate == 0) return {};
    ProfileValues v;
    v.bitRate = bitRate;
    v.subtype = kWma9_2Subtype;
    v.formatTag = 353;
    v.channels = channels;
    v.samplesPerSec = sampleRate;
    v.avgBytesPerSec = bitRate / 8;
    // Bytes in 2048 samples, times eight: 128000 bit/s at 44100 Hz gives 262144000 / 44100 = 5944.
    // The product is formed in 64 bits, as it passes 32 bits from 2097152 bit/s on.
    v.blockAlign = static_cast<uint32_t>(uint64_t{bitRate} * 2048 / sampleRate);
    v.bits = 16;
    // The limits themselves belong to the upper group: stereo at 64000 takes the second string, at
    // 63999 the first.
    const bool low = (channels == 1 && bitRate < 32000) || (channels == 2 && bitRate < 64000);
    v.codecData = low ? "008800001F0000000000" : "008800000F0000000000";
    return MakeProfileText(v);
}

std::string CWma9_2LosslessFileWrite::MakeProfile(uint32_t sampleRate, uint32_t bitsPerSample, uint32_t,
                                                  uint32_t) const {
    ProfileValues v;
    v.bitRate = 128016;
    v.lossless = true;
    v.subtype = kWmaLosslessSubtype;
    v.formatTag = 355;
    v.channels = 2;
    // Unlisted rates fall back to 44100 and depths other than 16 to 24, so this method never
    // returns an empty text. The stream is always stereo, whatever was asked for.
    v.samplesPerSec = sampleRate == 48000 || sampleRate == 88200 || sampleRate == 96000 ? sampleRate : 44100;
    v.avgBytesPerSec = 2147483492u;
    v.blockAlign = v.samplesPerSec == 48000 || v.samplesPerSec == 96000 ? 12288 : 13375;
    v.bits = bitsPerSample == 16 ? 16 : 24;
    v.codecData = v.bits == 16 ? "1000030000000000000000000000A1010000" : "1800030000000000000000000000A1010000";
    return MakeProfileText(v);
}

std::string CWma10ProFileWrite::MakeProfile(uint32_t sampleRate, uint32_t bitsPerSample, uint32_t,
                                            uint32_t bitRate) const {
    if (sampleRate == 0 || (bitsPerSample != 16 && bitsPerSample != 24)) return {};
    ProfileValues v;
    v.bitRate = bitRate;
    v.subtype = kWma10ProSubtype;
    v.formatTag = 354;
    v.channels = 2;
    v.samplesPerSec = sampleRate;
    v.avgBytesPerSec = bitRate / 8;
    // The block covers 4096 samples from 88200 Hz on and 2048 below, so 192000 bit/s gives 8192 at
    // 48000 Hz as well as at 96000 Hz.
    v.blockAlign = static_cast<uint32_t>(uint64_t{bitRate} * (sampleRate < 88200 ? 2048 : 4096) / sampleRate);
    v.bits = bitsPerSample;
    // The bit rate matters only at 16 bits; at 24 bits one string serves all rates.
    if (bitsPerSample == 24)
        v.codecData = "1800030000000000000000000000E0000000";
    else if (bitRate < 64000)
        v.codecData = "1000030000000000000000000000600042C0";
    else if (bitRate < 128000)
        v.codecData = "1000030000000000000000000000E00042C0";
    else
        v.codecData = "1000030000000000000000000000E0000000";
    return MakeProfileText(v);
}

bool CWindowsMediaFileWriteBase::SetProfile(uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                                            uint32_t bitRate) {
    profileText_ = MakeProfile(sampleRate, bitsPerSample, channels, bitRate);
    // Cleared before the checks, so a refused profile leaves zeros here, while its text stays in
    // profileText_.
    profileChannels_ = profileRate_ = profileBitRate_ = 0;
    // The stream the profile describes: only the WMA 9.2 codec has an
    // encoder here, at its rates and channel counts.
    if (ProfileAttribute(profileText_, "subtype") != kWma9_2Subtype) return false;
    const uint32_t profileChannels = ProfileNumber(profileText_, "nChannels");
    const uint32_t rate = ProfileNumber(profileText_, "nSamplesPerSec");
    const uint32_t rateOfStream = ProfileNumber(profileText_, "bitrate");
    if ((profileChannels != 1 && profileChannels != 2) || (rate != 44100 && rate != 48000) || rateOfStream == 0)
        return false;
    profileChannels_ = profileChannels;
    profileRate_ = rate;
    profileBitRate_ = rateOfStream;
    return true;
}

audiofile::FileResult CWindowsMediaFileWriteBase::Create(const char* path, uint32_t sampleRate,
                                                         uint32_t bitsPerSample, uint32_t channels, uint32_t bitRate) {
    if (IsOpen()) (void)Close();
    // The PCM handed over is what the profile's stream takes.
    if (path == nullptr || (bitsPerSample != 16 && bitsPerSample != 24) ||
        !SetProfile(sampleRate, bitsPerSample, channels, bitRate) || profileChannels_ != channels ||
        profileRate_ != sampleRate)
        return audiofile::kFileCannotOpen;
    // Opened only after the settings have passed, so a refused profile does not touch a file at
    // that path.
    if (CBinaryFile64Base::Open(path) == -1) return audiofile::kFileCannotOpen;
    encoder_ = std::make_unique<Encoder>();
    const bool ok = encoder_->Open(*this, profileRate_, static_cast<uint16_t>(profileChannels_), profileBitRate_);
    if (!ok) {
        // The encoder holds a pointer to this file, so it goes first; then the unfinished file is
        // closed and removed.
        encoder_.reset();
        (void)CBinaryFile64Base::Close();
        (void)deleteFile(path);
        return audiofile::kFileCannotOpen;
    }
    // Close needs the path to open the finished file again for the attributes.
    path_ = path;
    sampleRate_ = sampleRate;
    bitsPerSample_ = static_cast<uint16_t>(bitsPerSample);
    channels_ = static_cast<uint16_t>(channels);
    framesWritten_ = 0;
    return audiofile::kFileOk;
}

uint32_t CWindowsMediaFileWriteBase::WriteInt(int32_t** channels, uint32_t frames) {
    if (!encoder_) return 0;
    // Rounded and clipped to the input depth first, as PCM handed over would be.
    const int shift = 32 - bitsPerSample_;
    // For 16 bits the range is -32768 to 32767 and the scale 1/32768, so the lowest value becomes
    // exactly -1.0 and the highest stays just below 1.0.
    const int64_t high = (int64_t{1} << (bitsPerSample_ - 1)) - 1, low = -high - 1;
    const float scale = 1.0f / static_cast<float>(high + 1);
    std::array<std::vector<float>, 2> samples;
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min(frames - done, 4096u);
        for (uint16_t c = 0; c < channels_; ++c) {
            samples[c].resize(n);
            for (uint32_t i = 0; i < n; ++i) {
                const int64_t s = channels[c] ? channels[c][done + i] : 0;
                // Adding half a step before the shift rounds to the nearest: at 24 bits, 384 is
                // 1.5 steps and becomes (384 + 128) >> 8 = 2. The 64-bit sum cannot overflow at
                // full scale, and a null channel gives silence.
                samples[c][i] = static_cast<float>(std::clamp((s + (int64_t{1} << (shift - 1))) >> shift, low, high)) * scale;
            }
        }
        // A refused block is not counted. The encoder remembers the failure, so later calls take
        // nothing and Close returns -1.
        if (!encoder_->Push(samples, n)) break;
        done += n;
    }
    framesWritten_ += done;
    return done;
}

uint32_t CWindowsMediaFileWriteBase::WriteFloat(float** channels, uint32_t frames) {
    return audiofile::WriteFloatAsInt(channels_, channels, frames, 4096u,
                                      [this](int32_t** ints, uint32_t n) { return WriteInt(ints, n); });
}

// The order matters: Finish still writes through the file, the encoder must be gone before the
// file closes, and WriteAttributes opens the path anew. Attributes that cannot be added do not
// change the result; the audio alone decides it.
int CWindowsMediaFileWriteBase::Close() {
    if (!encoder_) return 0;
    bool ok = encoder_->Finish();
    encoder_.reset();
    if (CBinaryFile64Base::Close() != 0) ok = false;
    pictureResult = PictureResult::None;
    if (ok) WriteAttributes();
    path_.clear();
    sampleRate_ = 44100;
    bitsPerSample_ = 16;
    channels_ = 2;
    return ok ? 0 : -1;
}

void CWindowsMediaFileWriteBase::WriteAttributes() {
    const MetadataTag tag = MetadataTag::FromLibrary(tags);
    std::vector<uint8_t> descriptors;
    uint16_t count = 0;
    // Appends one descriptor: name length, name, type, value length, value. Lengths are in bytes
    // and include the terminator, so "Title" counts (5 + 1) * 2 = 12. They are 16 bits wide, so
    // callers must keep each value within 65535 bytes.
    auto add = [&](const std::u16string& name, uint16_t type, const std::vector<uint8_t>& value) {
        AppendLE(descriptors, (name.size() + 1) * 2, 2);
        AppendUtf16z(descriptors, name);
        AppendLE(descriptors, type, 2);
        AppendLE(descriptors, value.size(), 2);
        descriptors.insert(descriptors.end(), value.begin(), value.end());
        ++count;
    };
    auto text = [&](int field, const char16_t* name, size_t characters = std::u16string::npos) {
        // At most 4096 characters, or 8194 bytes with the terminator, which fits the length field.
        // Empty fields get no descriptor.
        const std::u16string value = tag.GetField(field).substr(0, std::min<size_t>(characters, 4096));
        if (value.empty()) return;
        std::vector<uint8_t> bytes;
        AppendUtf16z(bytes, value);
        add(name, 0, bytes);
    };
    text(MetadataTag::kAlbum, u"WM/AlbumTitle");
    text(MetadataTag::kTitle, u"Title");
    text(MetadataTag::kAlbumArtist, u"WM/AlbumArtist");
    text(MetadataTag::kArtist, u"Author");
    text(MetadataTag::kGenre, u"WM/Genre");
    text(MetadataTag::kTrackNumber, u"WM/TrackNumber");
    // An unknown date writes no year (not four blanks).
    if (tag.hasKnownRecDate()) text(MetadataTag::kDate, u"WM/Year", 4);
    text(MetadataTag::kEquipment, u"WM/EncodingSettings");

    const std::u16string& source = tag.GetField(MetadataTag::kPictureSource);
    if (!source.empty()) {
        // Stands until the picture has been added below; an image that cannot be loaded, is of
        // another type or is too large keeps it.
        pictureResult = PictureResult::Refused;
        std::unique_ptr<CImageFileReadBase> image(CreateImageFileReadObject(audiofile::ToMultiByteString(source).c_str()));
        std::vector<uint8_t> bytes;
        if (image && image->GetSize() != 0) {
            const uint32_t n = image->Load();
            bytes.assign(image->GetData(), image->GetData() + n);
        }
        const char16_t* mime = nullptr;
        // The type is told from the data itself, not from the file's name: a JPEG start followed
        // by an E0 or E1 marker, or the letters PNG after the first byte.
        if (bytes.size() >= 10 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF &&
            (bytes[3] == 0xE0 || bytes[3] == 0xE1))
            mime = u"image/jpeg";
        else if (bytes.size() >= 4 && std::memcmp(bytes.data() + 1, "PNG", 3) == 0)
            mime = u"image/png";
        // The record: picture type, data length, MIME type, empty description, data.
        std::vector<uint8_t> record;
        // For JPEG the fields before the data take 1 + 4 + 22 + 2 = 29 bytes, so with the limit
        // below a picture may have up to 65506 bytes.
        if (mime != nullptr) {
            AppendLE(record, 3, 1);  // front cover
            AppendLE(record, bytes.size(), 4);
            AppendUtf16z(record, mime);
            AppendUtf16z(record, u"");
            record.insert(record.end(), bytes.begin(), bytes.end());
        }
        // A content attribute holds at most 64 KiB.
        if (mime != nullptr && record.size() <= 0xFFFF) {
            add(u"WM/Picture", 1, record);
            pictureResult = PictureResult::Embedded;
        }
    }
    // If the object does not get into the file, the picture is not there either, so Embedded is
    // taken back.
    if (count != 0 && !InsertContentObject(descriptors, count)) pictureResult = PictureResult::Refused;
}

// Reads the whole closed file into memory, adds one object at the end of its header and writes
// everything back. Each check that fails returns before the file is opened for writing, so it then
// stays as it was.
bool CWindowsMediaFileWriteBase::InsertContentObject(const std::vector<uint8_t>& descriptors, uint16_t count) {
    std::vector<uint8_t> file;
    {
        std::ifstream in(path_, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The header object starts with a 16-byte identifier, its size in 8 bytes, the number of
    // objects in 4 and 2 more bytes; the first inner object therefore begins at 30.
    if (file.size() < 30 || std::memcmp(file.data(), kHeaderObject, 16) != 0) return false;
    const uint64_t headerSize = GetLE(file, 16, 8);
    if (headerSize < 30 || headerSize > file.size()) return false;
    size_t filePropertiesAt = 0;
    for (size_t at = 30; at + 24 <= headerSize;) {
        const uint64_t size = GetLE(file, at + 16, 8);
        // An object has at least its identifier and size, 24 bytes. A smaller figure, zero above
        // all, would keep the walk from moving on properly.
        if (size < 24 || at + size > headerSize) return false;
        if (std::memcmp(file.data() + at, kFileProperties, 16) == 0) filePropertiesAt = at;
        // The muxer was asked for no attributes of its own.
        if (std::memcmp(file.data() + at, kExtendedContent, 16) == 0) return false;
        at += size;
    }
    // The file size lies 40 bytes into this object, after identifier, size and file ID, and takes
    // 8, hence the minimum of 48. Offset 0 means not found, as the objects start at 30.
    if (filePropertiesAt == 0 || GetLE(file, filePropertiesAt + 16, 8) < 48) return false;
    // The new object goes last in the header, which grows by its size; so
    // does the file size the file properties state.
    std::vector<uint8_t> object(kExtendedContent, kExtendedContent + 16);
    // Identifier and size take 24 bytes and the count 2, so 100 bytes of descriptors make an
    // object of 126 bytes; a header of 600 then grows to 726.
    AppendLE(object, 24 + 2 + descriptors.size(), 8);
    AppendLE(object, count, 2);
    object.insert(object.end(), descriptors.begin(), descriptors.end());
    // One more object in the header. The three numbers changed here all lie in front of the
    // insertion point, so their offsets hold.
    PutLE(file, 24, GetLE(file, 24, 4) + 1, 4);
    PutLE(file, 16, headerSize + object.size(), 8);
    PutLE(file, filePropertiesAt + 40, GetLE(file, filePropertiesAt + 40, 8) + object.size(), 8);
    // The old header size is the offset just behind the header; the audio data after it moves back
    // by the object's size.
    file.insert(file.begin() + static_cast<ptrdiff_t>(headerSize), object.begin(), object.end());
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

}  // namespace Lumivex
