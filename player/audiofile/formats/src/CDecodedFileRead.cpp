/*
 * Decodes compressed audio files through FFmpeg into planar 32-bit integer samples and fills in
 * their format, length, tags and picture. ParseHeader has to succeed first: it opens the file
 * through Restart, accepts or rejects the container and codec, then settles the length. After that
 * SetRange and SetPosition choose the place, and ReadInt copies converted frames out of the
 * decoder's current block, with ReadFloat built on top of it. Decoding runs forward only, so going
 * back means reopening the file and decoding up to the target. The reading methods share
 * position_, counted from the start of the file, and the block cursor inside the Decoder; both
 * must advance by the same amount.
 */
#include <player/audiofile/formats/CDecodedFileRead.h>
#include <player/audiofile/formats/CID3v1FileRead.h>
#include <player/audiofile/formats/MetadataTag.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CID3v2Read.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>
#include <string_view>

namespace Lumivex {
namespace {
constexpr int kIoBufferBytes = 32768;

// FFmpeg's read callback must not return 0, so a read that brings no bytes is reported as end of
// file.
int ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* file = static_cast<CAbstractFile*>(opaque);
    const uint32_t got = size > 0 ? file->Read(buffer, static_cast<uint32_t>(size)) : 0;
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

// AVSEEK_SIZE is a question about the file size and must not move the file. AVSEEK_FORCE is a mere
// hint bit, removed so that Seek sees a plain origin value.
int64_t SeekFile(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<CAbstractFile*>(opaque);
    if (whence & AVSEEK_SIZE) return file->GetSize();
    whence &= ~AVSEEK_FORCE;
    const int64_t at = file->Seek(offset, whence);
    return at < 0 ? -1 : at;
}
}  // namespace

// One decoding pass over the file: demuxer, decoder and sample conversion,
// and the last block of converted frames.
class CDecodedFileRead::Decoder {
public:
    // A Block may hold no frames at all, because Convert accepts an empty frame; callers compare
    // blockIndex with blockFrames and ask again.
    enum class Next { Block, End, Error };

    ~Decoder() { Reset(); }

    // A failure halfway leaves the parts already made in place; the next Reset, from here or the
    // destructor, releases them. ParseHeader relies on `stream` being 0 or more only once an audio
    // stream has been found.
    bool Open(CAbstractFile* file, const std::string& name) {
        Reset();
        // The decoders' remarks on streams they cope with are not ours to print.
        static const bool quiet = [] {
            // The log level belongs to the whole process, so the static initialiser sets it once
            // and not at every restart.
            av_log_set_level(AV_LOG_ERROR);
            return true;
        }();
        (void)quiet;
        // The same file object serves every pass, so it may stand anywhere when a new pass begins.
        if (file->Seek(0, 0) != 0) return false;
        // The buffer has to come from av_malloc, since libavformat may free it and put another in
        // its place.
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 0, file, ReadPacket, nullptr, SeekFile) : nullptr;
        if (io == nullptr) {
            av_free(buffer);
            return false;
        }
        format = avformat_alloc_context();
        if (format == nullptr) return false;
        format->pb = io;
        // With this flag avformat_close_input leaves pb alone, which is why Reset frees io itself.
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&format, name.c_str(), nullptr, nullptr) < 0) return false;  // frees format
        if (avformat_find_stream_info(format, nullptr) < 0) return false;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        return stream >= 0;
    }

    // Opens the decoder of the audio stream and the conversion to `out`.
    bool Start(AVSampleFormat out) {
        // Needs a successful Open before it, as it reads the parameters of the chosen stream.
        const AVCodecParameters* par = format->streams[stream]->codecpar;
        const AVCodec* codecType = avcodec_find_decoder(par->codec_id);
        if (codecType == nullptr) return false;
        codec = avcodec_alloc_context3(codecType);
        if (codec == nullptr || avcodec_parameters_to_context(codec, par) < 0 ||
            avcodec_open2(codec, codecType, nullptr) < 0)
            return false;
        // The output keeps the stream's first layout and rate for the whole
        // file; the input side follows every frame.
        if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&codec->ch_layout) == 0)
            av_channel_layout_default(&outLayout, codec->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&outLayout, &codec->ch_layout) < 0)
            return false;
        outRate = codec->sample_rate;
        outFormat = out;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        // The first converter has the same layout and rate on both sides, so at the start it
        // changes nothing but the sample format.
        return packet != nullptr && frame != nullptr && Configure(outLayout, codec->sample_fmt, outRate);
    }

    // Counts the frames a decoding pass delivers, from the packets alone:
    // their durations less the priming and padding the demuxer marks for
    // the decoder to drop. Negative when a packet has no duration.
    int64_t CountDeliveredFrames() {
        // This uses up the demuxer's packets, so the file must be restarted before anything is
        // decoded.
        int64_t total = 0;
        AVPacket* p = av_packet_alloc();
        if (p == nullptr) return -1;
        const AVRational timeBase = format->streams[stream]->time_base;
        const int rate = codec->sample_rate;
        while (av_read_frame(format, p) >= 0) {
            if (p->stream_index == stream) {
                // One packet without a duration spoils the whole sum; -1 makes ParseHeader decode
                // the file to measure it.
                if (p->duration <= 0) {
                    total = -1;
                    av_packet_unref(p);
                    break;
                }
                // Turns the duration from time base units into frames: 368640 units of 1/14112000
                // s at 44100 Hz are 1152 frames.
                int64_t frames = av_rescale_q(p->duration, timeBase, AVRational{1, rate});
                size_t sideBytes = 0;
                // The side data begins with two little-endian 32-bit counts, the frames to drop at
                // the front and at the back. A packet of 1152 frames marked 1105 and 0 adds 47 to
                // the total.
                if (const uint8_t* side = av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &sideBytes);
                    side != nullptr && sideBytes >= 8)
                    frames -= int64_t{AV_RL32(side)} + int64_t{AV_RL32(side + 4)};
                total += std::max<int64_t>(frames, 0);
            }
            av_packet_unref(p);
        }
        av_packet_free(&p);
        return total;
    }

    // Asks the decoder for a frame first and feeds it a packet only when it wants one, since one
    // packet may yield no frame or several. Whatever frame comes is converted into `block`.
    Next DecodeBlock() {
        // Emptied before any work, so that after End or Error the caller finds no stale frames
        // from the block before.
        blockFrames = blockIndex = 0;
        for (;;) {
            int r = avcodec_receive_frame(codec, frame);
            if (r == 0) return Convert() ? Next::Block : Next::Error;
            // The decoder is empty, but the resampler may still hold frames. They go out as one
            // more block; the call after that meets the same end of stream again and, with nothing
            // left to drain, returns End.
            if (r == AVERROR_EOF) return Drain() ? Next::Block : Next::End;
            // Once flushed the decoder can take no more input, so a further request for packets
            // cannot be met.
            if (r != AVERROR(EAGAIN) || flushed) return Next::Error;
            r = av_read_frame(format, packet);
            if (r == AVERROR_EOF) {
                // A null packet puts the decoder into draining mode, in which it hands out the
                // frames it has delayed. The loop goes on to collect them.
                flushed = true;
                if (avcodec_send_packet(codec, nullptr) < 0) return Next::End;
                continue;
            }
            if (r < 0) return Next::Error;
            if (packet->stream_index != stream) {
                // Packets of other streams, cover art among them, must give up their data before
                // `packet` is filled again.
                av_packet_unref(packet);
                continue;
            }
            r = avcodec_send_packet(codec, packet);
            // The decoder keeps its own reference to what it needs, so ours is dropped whether or
            // not the packet was accepted.
            av_packet_unref(packet);
            // A damaged packet is passed over, as players do.
            if (r < 0 && r != AVERROR_INVALIDDATA) return Next::Error;
        }
    }

    // Works on a half-opened decoder too, because the FFmpeg free functions accept null and set
    // the pointers back to null. The vectors keep their memory for the next pass.
    void Reset() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        // Freed after the demuxer, which reads through it. The buffer is taken from io and not
        // from the pointer allocated in Open, as libavformat may have exchanged it.
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        stream = -1;
        flushed = false;
        blockFrames = blockIndex = 0;
    }

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream = -1;
    // One plane for each channel. Two are enough because ParseHeader turns away files with more
    // channels before a block is decoded. The vectors can be longer than the valid data, which is
    // blockFrames long.
    std::array<std::vector<int32_t>, 2> block;
    // The Decoder sets blockIndex to 0 for a new block; SetPosition and ReadInt move it forward as
    // they use the frames up.
    uint32_t blockFrames = 0, blockIndex = 0;

private:
    // The converter from `layout`, `format` and `rate` to the output; an
    // unknown layout is the default one of its channel count.
    bool Configure(const AVChannelLayout& layout, int format, int rate) {
        swr_free(&swr);
        // `layout` must not refer to inLayout, which is emptied here before the copy is made.
        av_channel_layout_uninit(&inLayout);
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0)
            av_channel_layout_default(&inLayout, layout.nb_channels);
        else if (av_channel_layout_copy(&inLayout, &layout) < 0)
            return false;
        inFormat = format;
        inRate = rate;
        return inLayout.nb_channels > 0 && rate > 0 &&
               swr_alloc_set_opts2(&swr, &outLayout, outFormat, outRate, &inLayout,
                                   static_cast<AVSampleFormat>(format), rate, 0, nullptr) >= 0 &&
               swr_init(swr) >= 0;
    }

    // Two MP3s joined end to end change the layout (or rate) between frames:
    // the converter is made again for the frame it is given.
    bool FollowFrame() {
        if (frame->format == inFormat && frame->sample_rate == inRate &&
            av_channel_layout_compare(&frame->ch_layout, &inLayout) == 0)
            return true;
        // A layout without a channel order does not compare equal to the default layout Configure
        // put in its place. Without this test the converter would be rebuilt for every such frame.
        if (frame->ch_layout.nb_channels == inLayout.nb_channels && frame->format == inFormat &&
            frame->sample_rate == inRate && frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            return true;
        return Configure(frame->ch_layout, frame->format, frame->sample_rate);
    }

    // After a rate change the converter holds the last few frames back: they
    // are the end of the song too. True when it gave some.
    bool Drain() {
        // With equal rates there is no resampling, and so nothing held back.
        if (swr == nullptr || inRate == outRate) return false;
        // An upper bound for what the converter can still give, used to size the buffers; the true
        // number comes from swr_convert.
        const int held = swr_get_out_samples(swr, 0);
        if (held <= 0) return false;
        const int channels = std::min(outLayout.nb_channels, 2);
        std::array<uint8_t*, 2> out{};
        for (int c = 0; c < channels; ++c) {
            const auto k = static_cast<size_t>(c);
            block[k].resize(static_cast<size_t>(held));
            shorts[k].resize(static_cast<size_t>(held));
            out[k] = outFormat == AV_SAMPLE_FMT_S16P ? reinterpret_cast<uint8_t*>(shorts[k].data())
                                                     : reinterpret_cast<uint8_t*>(block[k].data());
        }
        // Null input tells the converter that no more will come, so it releases its tail.
        const int got = swr_convert(swr, out.data(), held, nullptr, 0);
        if (got <= 0) return false;
        // Moves 16-bit samples to the top of the 32-bit range: 32767 becomes 2147418112 and -32768
        // becomes -2147483648, which still fits.
        if (outFormat == AV_SAMPLE_FMT_S16P)
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < got; ++i)
                    block[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                        int32_t{shorts[static_cast<size_t>(c)][static_cast<size_t>(i)]} * 65536;
        blockFrames = static_cast<uint32_t>(got);
        return true;
    }

    bool Convert() {
        const int frames = frame->nb_samples;
        const int channels = std::min(outLayout.nb_channels, 2);
        // Success with blockFrames at 0: the caller sees an empty block and asks for the next one.
        if (frames <= 0) return true;
        if (!FollowFrame()) {
            av_frame_unref(frame);
            return false;
        }
        // A rate change may give more frames out than in.
        const int room = swr_get_out_samples(swr, frames);
        if (room < 0) {
            av_frame_unref(frame);
            return false;
        }
        // Going from 22050 to 44100 Hz, 1152 frames in may become about 2304 out, so the buffers
        // follow the larger of the two numbers.
        const int capacity = std::max(room, frames);
        // Resizing can move the data, so the pointers in `out` are taken afterwards.
        for (int c = 0; c < channels; ++c) block[static_cast<size_t>(c)].resize(static_cast<size_t>(capacity));
        std::array<uint8_t*, 2> out{};
        if (outFormat == AV_SAMPLE_FMT_S16P) {
            for (int c = 0; c < channels; ++c) {
                shorts[static_cast<size_t>(c)].resize(static_cast<size_t>(capacity));
                out[static_cast<size_t>(c)] = reinterpret_cast<uint8_t*>(shorts[static_cast<size_t>(c)].data());
            }
        } else {
            for (int c = 0; c < channels; ++c)
                out[static_cast<size_t>(c)] = reinterpret_cast<uint8_t*>(block[static_cast<size_t>(c)].data());
        }
        // For S32P output the converter writes straight into `block`; for S16P it writes into
        // `shorts`, and the samples are widened below.
        const int got = swr_convert(swr, out.data(), capacity, const_cast<const uint8_t**>(frame->extended_data), frames);
        av_frame_unref(frame);
        if (got < 0) return false;
        if (outFormat == AV_SAMPLE_FMT_S16P)
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < got; ++i)
                    block[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                        int32_t{shorts[static_cast<size_t>(c)][static_cast<size_t>(i)]} * 65536;
        blockFrames = static_cast<uint32_t>(got);
        return true;
    }

    AVIOContext* io = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVSampleFormat outFormat = AV_SAMPLE_FMT_S16P;
    AVChannelLayout outLayout{};
    int outRate = 0;
    AVChannelLayout inLayout{};
    int inFormat = -1;
    int inRate = 0;
    // Set when the null packet is sent; cleared only by Reset, since the decoder accepts no
    // packets after it.
    bool flushed = false;
    // Holds the converter's 16-bit output until it is widened into `block`.
    std::array<std::vector<int16_t>, 2> shorts;
};

namespace {
// The container's own entry comes before the stream's. The key is matched without regard to case,
// and a missing entry gives an empty string.
std::string MetaText(const AVFormatContext* format, int stream, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(format->metadata, key, nullptr, 0);
    if (e == nullptr && stream >= 0) e = av_dict_get(format->streams[stream]->metadata, key, nullptr, 0);
    return e ? std::string(e->value) : std::string();
}

// FFmpeg presents cover art as a stream of its own, which must not be counted as a track.
bool IsAttachedPicture(const AVStream* s) { return (s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

// How a stream's bit rate goes, as the file says it.
enum class BitRateMode { unknown, variable, constant };

// An MP3's first frame after its ID3v2 tag: a Xing or VBRI header marks a
// variable bit rate, an Info header (what LAME writes for a constant one) a
// constant one; no such header says nothing.
BitRateMode Mp3BitRateMode(const std::string& path) {
    // Opens the file a second time by its path, so the position the demuxer relies on is not
    // disturbed.
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(64 * 1024);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // Cut to what was really read: a short file keeps its few bytes, and one that could not be
    // opened leaves an empty buffer and an unknown mode.
    head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    size_t at = 0;
    if (head.size() >= 10 && std::memcmp(head.data(), "ID3", 3) == 0) {
        // The tag size has 7 bits in each byte: 0, 0, 2, 1 means 2 * 128 + 1 = 257. With the
        // 10-byte header the audio then starts at 267, or at 277 when the flag bit announces a
        // footer.
        const size_t tagBytes = (size_t{head[6]} << 21) | (size_t{head[7]} << 14) | (size_t{head[8]} << 7) | head[9];
        at = 10 + tagBytes + ((head[5] & 0x10) != 0 ? 10 : 0);
        if (at >= head.size()) {  // a tag larger than what was read: read past it
            // If the first read hit the end of the file, the stream is in a failed state and would
            // refuse to seek.
            in.clear();
            in.seekg(static_cast<std::streamoff>(at));
            head.assign(64 * 1024, 0);
            in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
            head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
            at = 0;
        }
    }
    for (; at + 4 <= head.size(); ++at) {
        // A frame header starts with eleven set bits. Bytes that do not fit are stepped over one
        // at a time, which also passes padding after the tag.
        if (head[at] != 0xFF || (head[at + 1] & 0xE0) != 0xE0) continue;
        const int version = (head[at + 1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const int layer = (head[at + 1] >> 1) & 3;    // 1 layer III
        if (version == 1 || layer != 1) continue;
        const bool mono = (head[at + 3] >> 6) == 3;
        // Xing and Info come after the 4-byte header and the side information, whose size depends
        // on version and channels: at 36 for MPEG-1 stereo, at 21 for MPEG-1 mono. VBRI is at 36
        // in every case.
        const size_t sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const auto tagAt = [&](size_t offset, const char* tag) {
            return at + offset + 4 <= head.size() && std::memcmp(head.data() + at + offset, tag, 4) == 0;
        };
        if (tagAt(4 + sideInfo, "Xing") || tagAt(36, "VBRI")) return BitRateMode::variable;
        if (tagAt(4 + sideInfo, "Info")) return BitRateMode::constant;
        // The first header that passes the tests decides; later frames are not searched.
        return BitRateMode::unknown;
    }
    return BitRateMode::unknown;
}
}  // namespace

// Asks about the demuxers alone. A missing decoder shows up later, when Start fails.
bool CQuickTimeFileRead::IsAvailable() {
    return av_find_input_format("mov") != nullptr && av_find_input_format("aac") != nullptr &&
           av_find_input_format("mp3") != nullptr;
}

CDecodedFileRead::CDecodedFileRead(Kind kind) : kind_(kind) {}
CDecodedFileRead::~CDecodedFileRead() { CDecodedFileRead::Close(); }

void CDecodedFileRead::Close() {
    // The decoder goes first because its I/O context reads through `file`.
    decoder_.reset();
    if (file && file->IsOpen()) file->Close();
    tags.Clear();
    formatName_.clear();
    sampleRate_ = 44100;
    bitsPerSample_ = 16;
    channels_ = 2;
    bitRate_ = 0;
    lossless_ = false;
    variableBitRate_ = false;
    length_ = position_ = rangeStart_ = rangeEnd_ = 0;
    endOfData_ = false;
    pictureBytes_ = 0;
    pictureFromId3_ = false;
    containerPicture_.clear();
}

// Brings the decoder to the first frame of the file, reusing the Decoder object. position_ is left
// as it is, so a caller that seeks must set it to 0 itself.
bool CDecodedFileRead::Restart() {
    if (!decoder_) decoder_ = std::make_unique<Decoder>();
    Decoder& d = *decoder_;
    if (!d.Open(file, GetPath())) return false;
    const AVCodecParameters* par = d.format->streams[d.stream]->codecpar;
    AVSampleFormat out = AV_SAMPLE_FMT_S32P;
    // This kind gets 16-bit output unless the stream has more than 16 bits in 32-bit samples; the
    // other kind gets 32-bit output throughout.
    if (kind_ == Kind::WindowsMedia) {
        const bool wide = par->bits_per_raw_sample > 16 &&
                          (par->format == AV_SAMPLE_FMT_S32 || par->format == AV_SAMPLE_FMT_S32P);
        if (!wide) out = AV_SAMPLE_FMT_S16P;
    }
    return d.Start(out);
}

audiofile::FileResult CDecodedFileRead::ParseHeader() {
    const std::string path = GetPath();
    // Every rejection goes through here, so a refused file is closed and the fields are back at
    // their defaults.
    auto fail = [this](audiofile::FileResult r) {
        Close();
        return r;
    };
    if (!Restart()) {
        // A decoder that exists but does not start is a codec we cannot take.
        const bool found = decoder_ && decoder_->stream >= 0;
        if (!found) return fail(audiofile::kFileCannotOpen);
        return fail(kind_ == Kind::WindowsMedia ? audiofile::kFileNotThisFormat : audiofile::kFileBadFormat);
    }
    const Decoder& d = *decoder_;
    // `st` and `par` point into the open demuxer and die at the Restart calls below, so they must
    // be used before those. `d` stays good, as Restart keeps the same Decoder object.
    const AVStream* st = d.format->streams[d.stream];
    const AVCodecParameters* par = st->codecpar;
    const std::string_view container = d.format->iformat->name;
    const AVCodecID id = par->codec_id;
    const bool wma = id == AV_CODEC_ID_WMAV1 || id == AV_CODEC_ID_WMAV2 || id == AV_CODEC_ID_WMAPRO ||
                     id == AV_CODEC_ID_WMALOSSLESS;
    const int channels = d.codec->ch_layout.nb_channels;
    if (kind_ == Kind::WindowsMedia) {
        if (container == "mp3" && id == AV_CODEC_ID_MP3)
            formatName_ = "MP3";
        else if (container == "asf" && wma)
            formatName_ = "WMA";
        else
            return fail(container == "mp3" || container == "asf" ? audiofile::kFileNotThisFormat
                                                                 : audiofile::kFileCannotOpen);
        if (channels < 1 || channels > 2) return fail(audiofile::kFileNotThisFormat);
        bitsPerSample_ = d.codec->sample_fmt == AV_SAMPLE_FMT_S32 || d.codec->sample_fmt == AV_SAMPLE_FMT_S32P
                             ? (par->bits_per_raw_sample > 16 ? 24 : 16)
                             : 16;
    } else {
        // The demuxer's name is a comma-separated list of formats, hence a search within it and
        // not a comparison.
        const bool mov = container.find("mp4") != std::string_view::npos;
        if (!mov && container != "aac" && container != "mp3") return fail(audiofile::kFileCannotOpen);
        unsigned tracks = 0;
        for (unsigned i = 0; i < d.format->nb_streams; ++i)
            if (!IsAttachedPicture(d.format->streams[i])) ++tracks;
        // Exactly one real track is accepted: a film with sound is refused, a song with cover art
        // is not.
        if (tracks != 1) return fail(audiofile::kFileCannotOpen);
        if (id == AV_CODEC_ID_ALAC)
            formatName_ = "ALAC";
        else if (id == AV_CODEC_ID_MP3)
            formatName_ = "MP3";
        else if (id == AV_CODEC_ID_AAC)
            formatName_ = "AAC";
        else if (wma)
            formatName_ = "WMA";
        else
            return fail(audiofile::kFileBadFormat);
        if (channels < 1 || channels > 2) return fail(audiofile::kFileBadFormat);
        // ALAC reports the depth of its source; the other codecs report 32, the width of the
        // samples this kind delivers.
        bitsPerSample_ = id == AV_CODEC_ID_ALAC && par->bits_per_raw_sample > 0
                             ? static_cast<uint16_t>(par->bits_per_raw_sample)
                             : 32;
    }
    channels_ = static_cast<uint16_t>(channels);
    sampleRate_ = d.codec->sample_rate > 0 ? static_cast<uint32_t>(d.codec->sample_rate) : 44100;
    lossless_ = id == AV_CODEC_ID_ALAC || id == AV_CODEC_ID_WMALOSSLESS;
    bitRate_ = par->bit_rate > 0 ? static_cast<uint64_t>(par->bit_rate)
                                 : static_cast<uint64_t>(std::max<int64_t>(d.format->bit_rate, 0));
    if (lossless_) {
        variableBitRate_ = true;
    } else if (kind_ == Kind::QuickTime) {
        variableBitRate_ = !(wma && channels == 1);
    } else {
        BitRateMode mode = BitRateMode::unknown;
        // The file's own declaration comes first, the MP3 header is looked at only without one,
        // and the comparison of rates is the last resort.
        const std::string declared = MetaText(d.format, d.stream, "IsVBR");
        if (declared == "1" || declared == "true") mode = BitRateMode::variable;
        else if (declared == "0" || declared == "false") mode = BitRateMode::constant;
        else if (formatName_ == "MP3") mode = Mp3BitRateMode(path);
        // The stream's declared rate against the rate its decoder runs at.
        const int64_t nominal = par->bit_rate, current = d.codec->bit_rate;
        variableBitRate_ = mode == BitRateMode::variable ||
                           (mode == BitRateMode::unknown && nominal > 0 && current > 0 && nominal != current);
    }
    // The stream's duration is preferred; the container's is in microseconds, so 2500000 at 44100
    // Hz gives 110250 frames.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        length_ = av_rescale_q(st->duration, st->time_base, AVRational{1, static_cast<int>(sampleRate_)});
    else if (d.format->duration > 0)
        length_ = av_rescale(d.format->duration, sampleRate_, AV_TIME_BASE);
    rangeStart_ = position_ = 0;
    rangeEnd_ = length_;
    if (!skipTags) {
        for (unsigned i = 0; i < d.format->nb_streams; ++i) {
            const AVStream* s = d.format->streams[i];
            if (IsAttachedPicture(s) && s->attached_pic.size > 0) {
                // Copied, because the picture's bytes belong to the demuxer and go away when it is
                // closed or restarted.
                containerPicture_.assign(s->attached_pic.data, s->attached_pic.data + s->attached_pic.size);
                break;
            }
        }
        if (kind_ == Kind::WindowsMedia)
            ReadWindowsMediaTags();
        else
            ReadQuickTimeTags();
    }
    // The containers' lengths of MP3 and WMA include the encoder's priming
    // and padding, which the decoder drops: the length is what a pass
    // delivers. MP3 packets carry their durations and the frames to drop;
    // WMA's do not, so a WMA file is decoded once.
    if (formatName_ == "MP3" || formatName_ == "WMA") {
        int64_t delivered = formatName_ == "MP3" ? decoder_->CountDeliveredFrames() : -1;
        // Counting has read the packets to the end, so decoding needs a fresh start.
        if (!Restart()) return fail(audiofile::kFileCannotOpen);
        if (delivered < 0) {
            delivered = 0;
            // Ends on an error as well as at the end, so the length of a damaged file covers the
            // frames before the damage.
            for (Decoder::Next next; (next = decoder_->DecodeBlock()) == Decoder::Next::Block;)
                delivered += decoder_->blockFrames;
            // Leaves the decoder at frame 0, in step with position_, for the first read.
            if (!Restart()) return fail(audiofile::kFileCannotOpen);
        }
        length_ = rangeEnd_ = delivered;
    }
    return audiofile::kFileOk;
}

// An ID3v2 tag some encoders put in front of the container wins over the
// container's own fields, its picture included. False when there is none.
bool CDecodedFileRead::ReadID3v2Tags(MetadataTag& t) {
    const std::string& path = GetPath();
    const std::unique_ptr<CID3v2Read> id3(CimaroFileUtil::CreateID3v2ReadObject(path.c_str(), 0));
    if (!id3) return false;
    t.readFromID3v2(*id3);
    t.readID3v2_3Extra(*id3);
    // Called with no buffer, GetPicture gives the size, which is kept so that ReadAttachedPicture
    // can answer without opening the tag again.
    if (const uint32_t size = id3->GetPicture(nullptr, 0, -1); size != 0) {
        t.SetFieldMultiByte(MetadataTag::kPictureSource, path);
        pictureBytes_ = size;
        pictureFromId3_ = true;
    }
    return true;
}

// Without a tag picture, the container's attached picture stands for the song.
void CDecodedFileRead::TakeContainerPicture(MetadataTag& t) {
    // A picture source set by the tags has priority. When the container's picture is taken,
    // pictureFromId3_ is still false, which sends ReadAttachedPicture to the copy in memory.
    if (!t.GetField(MetadataTag::kPictureSource).empty() || containerPicture_.empty()) return;
    t.SetFieldMultiByte(MetadataTag::kPictureSource, GetPath());
    pictureBytes_ = static_cast<uint32_t>(containerPicture_.size());
}

void CDecodedFileRead::ReadWindowsMediaTags() {
    const Decoder& d = *decoder_;
    const std::string& path = GetPath();
    MetadataTag t;
    auto take = [&](int field, const char* key) { t.SetFieldMultiByte(field, MetaText(d.format, d.stream, key)); };
    take(MetadataTag::kAlbum, "album");
    take(MetadataTag::kTitle, "title");
    take(MetadataTag::kAlbumArtist, "album_artist");
    take(MetadataTag::kGenre, "genre");
    take(MetadataTag::kArtist, "artist");
    take(MetadataTag::kEquipment, "encoder");
    take(MetadataTag::kTrackNumber, "track");
    // Runs after the container's fields are stored, so that the tag's values can replace them.
    ReadID3v2Tags(t);
    CompleteFromID3v1(t, path.c_str());
    if (t.GetField(MetadataTag::kDate).empty()) {
        std::string year = MetaText(d.format, d.stream, "WM/Year");
        if (year.empty()) year = MetaText(d.format, d.stream, "date");
        t.SetFieldMultiByte(MetadataTag::kDate, year);
    }
    TakeContainerPicture(t);
    tags = t.ToLibrary();
    // When none of the tags gave a date, the file's date stands in.
    if (!tags.HasDate()) ReadFileDateIntoTags();
}

void CDecodedFileRead::ReadQuickTimeTags() {
    const Decoder& d = *decoder_;
    const std::string& path = GetPath();
    MetadataTag t;
    auto take = [&](int field, const char* key) { t.SetFieldMultiByte(field, MetaText(d.format, d.stream, key)); };
    take(MetadataTag::kAlbum, "album");
    take(MetadataTag::kTitle, "title");
    take(MetadataTag::kArtist, "artist");
    take(MetadataTag::kEquipment, "encoder");
    take(MetadataTag::kGenre, "genre");
    // ID3v1 is consulted only when there is no ID3v2 tag, unlike in ReadWindowsMediaTags, where it
    // follows in either case.
    if (!ReadID3v2Tags(t)) CompleteFromID3v1(t, path.c_str());
    // Only a date field emptied by the tags above takes the container's date;
    // the unknown-date form keeps it.
    if (t.GetField(MetadataTag::kDate).empty()) {
        const std::u16string day = audiofile::ToWideString(MetaText(d.format, d.stream, "date"));
        // A full timestamp such as 2021-03-04T05:06:07Z has 20 characters and splits into
        // 2021-03-04 and 05:06:07. Anything shorter, such as a bare year, is stored whole as the
        // date.
        if (day.size() >= 20) {
            t.setField(MetadataTag::kDate, day.substr(0, 10));
            t.setField(MetadataTag::kTime, day.substr(11, 8));
        } else {
            t.setField(MetadataTag::kDate, day);
        }
    }
    TakeContainerPicture(t);
    tags = t.ToLibrary();
}

// Call it with a null buffer for the size, then with a buffer at least that large. A buffer too
// small gets nothing, not a part of the picture.
uint32_t CDecodedFileRead::ReadAttachedPicture(void* buffer, uint32_t size) {
    if (buffer == nullptr) return pictureBytes_;
    if (pictureBytes_ == 0 || size < pictureBytes_) return 0;
    if (!pictureFromId3_) {
        std::memcpy(buffer, containerPicture_.data(), pictureBytes_);
        return pictureBytes_;
    }
    // A picture from the ID3v2 tag is not kept in memory, only its size, so it is read from the
    // file again.
    const std::unique_ptr<CID3v2Read> id3(CimaroFileUtil::CreateID3v2ReadObject(GetPath().c_str(), 0));
    return id3 ? id3->GetPicture(buffer, size, -1) : 0;
}

void CDecodedFileRead::SetRange(int64_t start, int64_t end) {
    start = std::clamp<int64_t>(start, 0, length_);
    // An end that lies past the file or not after the start means the end of the file: with a
    // length of 1000, the range 200 to 100 becomes 200 to 1000.
    if (end > length_ || end <= start) end = length_;
    rangeStart_ = start;
    rangeEnd_ = end;
    SetPosition(0);
}

int64_t CDecodedFileRead::SetPosition(int64_t frame) {
    if (!decoder_) return 0;
    // `frame` counts from the start of the range, while target and position_ count from the start
    // of the file.
    const int64_t target = rangeStart_ + std::clamp<int64_t>(frame, 0, GetLength());
    // Going back from 5000 to 3000 starts again at 0. With blocks of 1152 frames, two are dropped
    // whole, 696 frames of the third are skipped, and its other 456 are left for the next read.
    if (target < position_) {
        if (!Restart()) {
            endOfData_ = true;
            return GetPosition();
        }
        position_ = 0;
    }
    // A new position lifts the stop that an earlier decoding error put on reading.
    endOfData_ = false;
    Decoder& d = *decoder_;
    while (position_ < target) {
        if (d.blockIndex < d.blockFrames) {
            const auto skip = static_cast<uint32_t>(std::min<int64_t>(d.blockFrames - d.blockIndex, target - position_));
            d.blockIndex += skip;
            position_ += skip;
            continue;
        }
        const Decoder::Next next = d.DecodeBlock();
        if (next == Decoder::Next::Block) continue;
        // The stream ended before the target, so the length was too high; it and the range are cut
        // to what really exists.
        if (next == Decoder::Next::End) {
            length_ = position_;
            rangeEnd_ = std::min(rangeEnd_, position_);
        } else {
            endOfData_ = true;
        }
        break;
    }
    return GetPosition();
}

uint32_t CDecodedFileRead::ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) {
    uint32_t got = 0;
    while (decoder_ && got < frames && !endOfData_) {
        Decoder& d = *decoder_;
        if (d.blockIndex < d.blockFrames) {
            // Limited by what is left in the block, in the request and in the range, so that a
            // read does not run past rangeEnd_.
            const auto n = static_cast<uint32_t>(
                std::min<int64_t>({d.blockFrames - d.blockIndex, frames - got, rangeEnd_ - position_}));
            // A null channel pointer is skipped, but its samples still count as read, which keeps
            // the channels in step.
            for (uint16_t c = 0; c < channels_; ++c)
                if (channels[c])
                    std::memcpy(channels[c] + offset + got, d.block[c].data() + d.blockIndex, n * sizeof(int32_t));
            d.blockIndex += n;
            position_ += n;
            got += n;
        }
        // Checked before decoding more, so a finished request or range does not cost another
        // block.
        if (got == frames || position_ >= rangeEnd_) break;
        if (d.blockIndex < d.blockFrames) continue;
        const Decoder::Next next = d.DecodeBlock();
        if (next == Decoder::Next::End) {
            length_ = position_;
            rangeEnd_ = std::min(rangeEnd_, position_);
            break;
        }
        // Ends this loop and makes later reads return 0 until SetPosition clears it.
        if (next == Decoder::Next::Error) endOfData_ = true;
    }
    // The caller's buffer is filled out to the full request: 1000 frames asked with 300 left gives
    // 300 frames, then 700 of silence, and returns 300.
    audiofile::ZeroInt32Channels(channels_, channels, frames - got, offset + got);
    return got;
}

uint32_t CDecodedFileRead::ReadFloat(float** channels, uint32_t frames, uint32_t offset) {
    static_assert(sizeof(float) == sizeof(int32_t));
    std::array<int32_t*, 2> ints{};
    // The integers are read into the caller's float buffers and converted in place, which works
    // because both types have the same size.
    for (uint16_t c = 0; c < channels_; ++c) ints[c] = reinterpret_cast<int32_t*>(channels[c]);
    const uint32_t got = ReadInt(ints.data(), frames, offset);
    // Only the frames delivered are converted. The zeros ReadInt put after them are already 0.0
    // when seen as floats.
    audiofile::Int32ToFloat(channels_, channels, ints.data(), got, offset, offset);
    return got;
}

}  // namespace Lumivex
