/*
 * Writes MP3 files at a constant bit rate with LAME. WriteInt rounds samples to 16 bits and
 * collects them in source_; EncodeBuffer encodes each full block and WriteOut appends the result
 * to the file. Finish puts the ID3 tag in front, so it takes effect only before the first block is
 * encoded, and audioWritten_ keeps that order. Close encodes the rest and flushes the encoder, and
 * it reports any failure that failed_ has kept since Create.
 */
#include <player/audiofile/formats/CMp3FileWriteAcm.h>
#include "FloatBlockWrite.h"
#include <player/audiofile/formats/MetadataTag.h>
#include <player/audiofile/formats/ReadWriteFactory.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CID3v2_3Create.h>
#include <shared/audiofile/CImageFileRead.h>

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <memory>

namespace Lumivex {
namespace {
// Frames per channel in one block. The output buffer below comes to 1152 * 5 / 4 + 7200 = 8640
// bytes.
constexpr uint32_t kLayer3Frames = 1152;
constexpr uint32_t kDefaultBitRate = 128000;
// LAME's own bound for the output of n frames: 1.25 n + 7200 bytes.
constexpr size_t kEncodedBytes = kLayer3Frames * 5 / 4 + 7200;
}  // namespace

CMp3FileWriteAcm::~CMp3FileWriteAcm() { (void)CMp3FileWriteAcm::Close(); }

audiofile::FileResult CMp3FileWriteAcm::Create(const char* path, uint32_t sampleRate, uint32_t, uint32_t channels,
                                            uint32_t bitRate) {
    // An unfinished file is completed first, so that its encoder is not lost when lame_ is
    // replaced.
    if (IsOpen() || lame_ != nullptr) (void)Close();
    if (path == nullptr || (channels != 1 && channels != 2) || (sampleRate != 44100 && sampleRate != 48000))
        return audiofile::kFileCannotOpen;
    if (bitRate == 0) bitRate = kDefaultBitRate;
    lame_ = lame_init();
    if (lame_ == nullptr) return audiofile::kFileCannotOpen;
    lame_set_in_samplerate(lame_, static_cast<int>(sampleRate));
    lame_set_out_samplerate(lame_, static_cast<int>(sampleRate));
    lame_set_num_channels(lame_, static_cast<int>(channels));
    lame_set_mode(lame_, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(lame_, vbr_off);
    // LAME counts in kbit/s: 128000 becomes 128.
    lame_set_brate(lame_, static_cast<int>(bitRate / 1000));
    // The tag may come first, so the encoder's own header frame (written at
    // its start) has no place to go.
    lame_set_bWriteVbrTag(lame_, 0);
    // A bit rate that LAME did not keep is refused instead of being written under a wrong figure.
    // The file is opened last, so refused settings leave an existing file untouched.
    if (lame_init_params(lame_) < 0 || lame_get_brate(lame_) != static_cast<int>(bitRate / 1000) ||
        CBinaryFile64Base::Open(path) == -1) {
        lame_close(lame_);
        lame_ = nullptr;
        return audiofile::kFileCannotOpen;
    }
    sampleRate_ = sampleRate;
    channels_ = static_cast<uint16_t>(channels);
    // Interleaved: frame i of channel c lies at i * channels + c.
    source_.assign(size_t{kLayer3Frames} * channels, 0);
    encoded_.assign(kEncodedBytes, 0);
    fill_ = 0;
    framesWritten_ = 0;
    audioWritten_ = failed_ = false;
    return audiofile::kFileOk;
}

bool CMp3FileWriteAcm::WriteOut(int bytes) {
    // LAME reports its errors as negative byte counts. Zero is normal, because it may hold audio
    // back for a later call.
    if (bytes < 0) return false;
    const auto n = static_cast<uint32_t>(bytes);
    return n == 0 || CBinaryFile64Base::Write(encoded_.data(), n) == n;
}

// Encodes the fill_ frames at hand, a full block from WriteInt or a shorter last one from Close.
// On failure fill_ stays as it is, and the callers give up.
bool CMp3FileWriteAcm::EncodeBuffer() {
    const int bytes = channels_ == 1
                          ? lame_encode_buffer(lame_, source_.data(), nullptr, static_cast<int>(fill_),
                                               encoded_.data(), static_cast<int>(encoded_.size()))
                          : lame_encode_buffer_interleaved(lame_, source_.data(), static_cast<int>(fill_),
                                                           encoded_.data(), static_cast<int>(encoded_.size()));
    if (!WriteOut(bytes)) return false;
    fill_ = 0;
    audioWritten_ = true;
    return true;
}

uint32_t CMp3FileWriteAcm::WriteInt(int32_t** channels, uint32_t frames) {
    if (lame_ == nullptr || failed_) return 0;
    uint32_t delivered = 0;
    while (delivered < frames) {
        // Takes what the block still has room for. With 1000 frames waiting, a call with 500 first
        // adds 152, encodes the block, and then keeps 348 for later.
        const uint32_t n = std::min(kLayer3Frames - fill_, frames - delivered);
        for (uint32_t i = 0; i < n; ++i)
            for (uint16_t c = 0; c < channels_; ++c) {
                const int64_t s = channels[c] ? channels[c][delivered + i] : 0;
                // Rounds to the nearest 16-bit step: 0x00018000 (1.5 steps) becomes 2. The sum is
                // 64 bits wide so that 0x7FFFFFFF cannot overflow; it gives 32768, which is
                // clipped to 32767.
                source_[size_t{fill_ + i} * channels_ + c] =
                    static_cast<int16_t>(std::clamp<int64_t>((s + 0x8000) >> 16, -32768, 32767));
            }
        fill_ += n;
        // A conversion that fails gives up the write (it is not tried again
        // without end): this call's frames of the failed block and everything
        // after are not taken, and Close reports the loss.
        if (fill_ == kLayer3Frames && !EncodeBuffer()) {
            failed_ = true;
            break;
        }
        delivered += n;
    }
    framesWritten_ += delivered;
    return delivered;
}

uint32_t CMp3FileWriteAcm::WriteFloat(float** channels, uint32_t frames) {
    return audiofile::WriteFloatAsInt(channels_, channels, frames, 4096u,
                                      [this](int32_t** ints, uint32_t n) { return WriteInt(ints, n); });
}

void CMp3FileWriteAcm::Finish() {
    // Frames still waiting in source_ do not count as written, so a tag can go in front of them.
    // Once a block has been encoded, it is too late and nothing happens.
    if (lame_ == nullptr || audioWritten_) return;
    CID3v2_3Create id3;
    const MetadataTag ours = MetadataTag::FromLibrary(tags);
    ours.writeID3v2Frames(id3);
    const std::u16string& url = ours.GetField(MetadataTag::kPublisherUrl);
    if (!url.empty()) id3.AddPublisherUrl(url.c_str());
    const std::u16string& source = ours.GetField(MetadataTag::kPictureSource);
    if (!source.empty()) {
        // Stands until the picture is really in the tag, so an unreadable or rejected image is
        // reported.
        pictureResult = PictureResult::Refused;
        std::unique_ptr<CImageFileReadBase> image(CreateImageFileReadObject(audiofile::ToMultiByteString(source).c_str()));
        if (image && image->GetSize() != 0) {
            const uint32_t n = image->Load();
            if (n != 0 && id3.AddPicture(image->GetData(), n) != 0) pictureResult = PictureResult::Embedded;
        }
    }
    const uint32_t bytes = id3.GetTagBytes();
    // An ID3v2 header alone takes 10 bytes, so a smaller count means there are no frames to write.
    // A failed write also stops the audio: WriteInt then takes nothing and Close returns -1.
    if (bytes >= 11 && CBinaryFile64Base::Write(id3.GetBytes().data(), bytes) != bytes) failed_ = true;
    // Also set when there was nothing to write, so a second call adds no tag.
    audioWritten_ = true;
}

int CMp3FileWriteAcm::Close() {
    if (lame_ == nullptr) return 0;
    bool ok = !failed_;
    // After a failure nothing more is encoded, but the file and the encoder are still released
    // below.
    if (ok && IsOpen()) {
        if (fill_ != 0) ok = EncodeBuffer();
        // One flush drains the encoder: it never asks to be called again.
        if (ok) ok = WriteOut(lame_encode_flush(lame_, encoded_.data(), static_cast<int>(encoded_.size())));
    }
    if (IsOpen() && CBinaryFile64Base::Close() != 0) ok = false;
    lame_close(lame_);
    lame_ = nullptr;
    source_.clear();
    encoded_.clear();
    fill_ = 0;
    audioWritten_ = failed_ = false;
    sampleRate_ = 44100;
    channels_ = 2;
    return ok ? 0 : -1;
}

}  // namespace Lumivex
