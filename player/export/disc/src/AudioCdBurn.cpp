/*
 * Collects stereo samples as one 44.1 kHz, 16-bit WAV file per track in a work folder, then hands
 * the finished track list to the drive code as an audio CD. The calls run in order: SetWorkFolder,
 * BeginDisc, then BeginTrack, tags and samples for each song, and at the end FinishTracks and
 * Burn. CAudioCDBurn turns gap lengths into sectors, while CAudioCDTempFileCreator cuts the
 * samples into sectors and owns the files. CAudioDiscBurnProxy holds the burner of the requested
 * disc type and builds it on demand.
 */
#include <player/export/disc/AudioDiscBurn.h>

#include <player/app/support/DiskHelpers.h>
#include <player/app/support/WideText.h>
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CWavFile.h>
#include <shared/dsp/helpers/AudioHelpers.h>
#include <shared/support/CLXPreferences.h>
#include <shared/support/CZRTSingleton.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace Lumivex {

namespace {
// A CD-Text field holds single bytes: a text they cannot hold whole is left
// out rather than garbled; the rest is Latin-1 of at most 511 bytes.
std::string cdTextOf(const std::u16string& text) {
    if (containsNonLatin1Printable(text.c_str())) return {};
    char bytes[512];
    return std::string(bytes, audiofile::WideToLatin1(text.c_str(), bytes, sizeof bytes));
}
}  // namespace

// ---- CAudioDiscBurnBase ----

CAudioDiscBurnBase::CAudioDiscBurnBase(std::unique_ptr<CDiscBurnImp> imp) : imp_(std::move(imp)) {}
CAudioDiscBurnBase::~CAudioDiscBurnBase() = default;

int CAudioDiscBurnBase::SelectDrive(int index) {
    std::lock_guard lock(lock_);
    return imp_->SelectDrive(index);
}

void CAudioDiscBurnBase::CloseDrive() {
    std::lock_guard lock(lock_);
    imp_->CloseDrive();
}

int CAudioDiscBurnBase::RefreshDiscInfo() {
    std::lock_guard lock(lock_);
    return imp_->RefreshDiscInfo();
}

int CAudioDiscBurnBase::GetDiscType() {
    std::lock_guard lock(lock_);
    return imp_->GetDiscType();
}

bool CAudioDiscBurnBase::IsDiscBlank() {
    std::lock_guard lock(lock_);
    return imp_->IsDiscBlank();
}

int CAudioDiscBurnBase::SetRequestedWriteSpeed(uint32_t kbps) {
    requestedWriteSpeed_ = kbps;
    return 0;
}

int CAudioDiscBurnBase::ApplyWriteSpeed() {
    uint32_t speed = requestedWriteSpeed_;
    const auto speeds = imp_->GetWriteSpeeds();
    // The clamp needs the speeds in ascending order. A request of 0 reaches the drive unchanged,
    // as does every request while the list is empty. With speeds from 1411 to 5645, a request of
    // 9000 becomes 5645.
    if (speed != 0 && !speeds.empty()) speed = std::clamp(speed, speeds.front(), speeds.back());
    return imp_->SetWriteSpeed(speed);
}

int CAudioDiscBurnBase::EraseDisc(bool quick) {
    if (ApplyWriteSpeed() != 0) return 1;
    return imp_->EraseDisc(quick);
}

// ---- CAudioCDTempFileCreator ----

CAudioCDTempFileCreator::CAudioCDTempFileCreator() = default;
CAudioCDTempFileCreator::~CAudioCDTempFileCreator() { Clear(); }

bool CAudioCDTempFileCreator::SetFolder(const std::string& path) {
    Clear();
    folder_.clear();
    if (path.empty()) return false;
    folder_ = path;
    // BeginTrack appends the file name directly, so "/tmp/cd" is stored as "/tmp/cd/".
    if (folder_.back() != '/' && folder_.back() != '\\') folder_ += '/';
    return true;
}

bool CAudioCDTempFileCreator::BeginDisc(const std::u16string& title, const std::u16string& performer) {
    if (folder_.empty()) return false;
    // Must come before the texts and ready_ are set, because Clear resets them along with the
    // earlier disc.
    Clear();
    disc_.albumTitle = cdTextOf(title);
    disc_.albumPerformer = cdTextOf(performer);
    ready_ = true;
    return true;
}

bool CAudioCDTempFileCreator::BeginTrack(int16_t pregapSectors, uint32_t afterSectors) {
    if (writer_) FinishTrack(false);
    if (!ready_) return false;
    if (disc_.tracks.size() >= 99) return false;  // an audio CD holds 99 tracks
    AudioCdTrackInfo track;
    char name[32];
    std::snprintf(name, sizeof name, "Track %02d.wav", static_cast<int>(disc_.tracks.size() + 1));
    track.path = folder_ + name;
    track.pregapSectors = disc_.tracks.empty() ? kFirstPregapSectors : pregapSectors;
    auto writer = std::make_unique<CWavFileWrite>();
    if (writer->Create(track.path.c_str(), 44100, 16, 2, 0) != audiofile::kFileOk) {
        writer->Discard();
        return false;
    }
    // A track is listed only once its file exists. An open writer_ therefore belongs to
    // tracks.back(), which FinishTrack relies on.
    disc_.tracks.push_back(track);
    writer_ = std::move(writer);
    trackFrames_ = 0;
    trailingSilenceSectors_ = afterSectors;
    return true;
}

// Counts what the file really took. After a short write failed_ stays set until Clear, and
// FinishTracks and Burn then refuse the disc.
bool CAudioCDTempFileCreator::writeSector(const int32_t* left, const int32_t* right, uint32_t frames) {
    int32_t* channels[2] = {const_cast<int32_t*>(left), const_cast<int32_t*>(right)};
    const uint32_t written = writer_->WriteInt(channels, frames);
    trackFrames_ += written;
    if (written != frames) failed_ = true;
    return written == frames;
}

bool CAudioCDTempFileCreator::writeSilence(uint32_t frames) {
    static const std::array<int32_t, kCdSectorFrames> kZero{};
    while (frames > 0) {
        const uint32_t n = std::min(frames, kCdSectorFrames);
        if (!writeSector(kZero.data(), kZero.data(), n)) return false;
        frames -= n;
    }
    return true;
}

// Gathers samples in sectors_ and passes them on in whole sectors. The rest waits for the next
// call, or becomes the start of the next track if the two are joined. At 588 frames per sector,
// 1000 frames write 588 and keep 412.
uint32_t CAudioCDTempFileCreator::WriteInt(int32_t* const* channels, uint32_t frames) {
    if (!writer_) return 0;
    uint32_t taken = 0;
    while (taken < frames) {
        const uint32_t n = std::min(frames - taken, kCdSectorFrames - bufferedFrames_);
        std::copy_n(channels[0] + taken, n, sectors_[0].data() + bufferedFrames_);
        std::copy_n(channels[1] + taken, n, sectors_[1].data() + bufferedFrames_);
        bufferedFrames_ += n;
        taken += n;
        if (bufferedFrames_ == kCdSectorFrames) {
            bufferedFrames_ = 0;
            if (!writeSector(sectors_[0].data(), sectors_[1].data(), kCdSectorFrames)) return taken - n;
        }
    }
    return frames;
}

// Closes the open track. When joined to the next, it gets no padding and its leftover samples stay
// buffered, so the sound runs on without a gap. Requested silence or a length below the minimum
// forces the padding all the same.
void CAudioCDTempFileCreator::FinishTrack(bool continuous) {
    if (!writer_) {
        trailingSilenceSectors_ = 0;
        return;
    }
    const bool pad = !continuous || trailingSilenceSectors_ > 0 || trackFrames_ < static_cast<int64_t>(kMinimumTrackFrames);
    if (pad) {
        if (bufferedFrames_ > 0) {
            writeSector(sectors_[0].data(), sectors_[1].data(), bufferedFrames_);
            sectors_[0].fill(0);
            sectors_[1].fill(0);
            bufferedFrames_ = 0;
        }
        // The flushed rest may end inside a sector: 412 frames get 176 zeros to reach 588. One
        // full sector of silence and the requested silence follow.
        const auto partial = static_cast<uint32_t>(trackFrames_ % kCdSectorFrames);
        if (partial != 0) writeSilence(kCdSectorFrames - partial);
        writeSilence(kCdSectorFrames);
        writeSilence(trailingSilenceSectors_ * kCdSectorFrames);
        if (trackFrames_ < static_cast<int64_t>(kMinimumTrackFrames))
            writeSilence(static_cast<uint32_t>(kMinimumTrackFrames - trackFrames_));
    }
    auto& track = disc_.tracks.back();
    // The tags belong to the writer, so they are read before it is closed and destroyed.
    const MetadataTag* tags = writer_->GetMetadata();
    track.title = cdTextOf(tags->GetField(MetadataTag::kTitle));
    track.performer = cdTextOf(tags->GetField(MetadataTag::kArtist));
    track.frames = trackFrames_;
    if (writer_->Close() != 0) failed_ = true;
    writer_.reset();
    trailingSilenceSectors_ = 0;
}

MetadataTag* CAudioCDTempFileCreator::GetTrackMetadata() { return writer_ ? writer_->GetMetadata() : nullptr; }

void CAudioCDTempFileCreator::Clear() {
    // Finishing closes the file before the loop deletes it. A failure flag raised here is reset
    // below with the rest, while folder_ stays for the next disc.
    FinishTrack(false);
    for (const auto& t : disc_.tracks) (void)deleteFile(t.path);
    disc_ = AudioCdDiscInfo();
    sectors_[0].fill(0);
    sectors_[1].fill(0);
    bufferedFrames_ = 0;
    ready_ = false;
    failed_ = false;
}

// ---- CAudioCDBurn ----

CAudioCDBurn::CAudioCDBurn(std::shared_ptr<DiscDriveKitFactory> drives)
    : CAudioDiscBurnBase(std::make_unique<CDiscBurnImpAudioCD>(std::move(drives))) {}

CAudioCDBurn::~CAudioCDBurn() { Clear(); }

uint32_t CAudioCDBurn::WriteInt(int32_t** channels, uint32_t frames) { return creator_.WriteInt(channels, frames); }

uint32_t CAudioCDBurn::WriteFloat(float** channels, uint32_t frames) {
    for (auto& c : converted_) c.resize(frames);
    int32_t* dst[2] = {converted_[0].data(), converted_[1].data()};
    dsp::FloatToInt32Channels(2, dst, channels, frames);
    return creator_.WriteInt(dst, frames);
}

MetadataTag* CAudioCDBurn::GetMetadata() {
    MetadataTag* track = creator_.GetTrackMetadata();
    return track ? track : &tags_;
}

int CAudioCDBurn::SetWorkFolder(const std::string& folder) {
    Clear();
    return creator_.SetFolder(folder) ? 0 : 1;
}

void CAudioCDBurn::Clear() {
    creator_.Clear();
    // The empty path makes the creator forget its folder, so BeginDisc fails until SetWorkFolder
    // names one.
    creator_.SetFolder({});
}

int CAudioCDBurn::BeginDisc(const std::u16string& title, const std::u16string& artist, uint32_t, int, int) {
    return creator_.BeginDisc(title, artist) ? 0 : 1;
}

int CAudioCDBurn::BeginTrack(const std::u16string&, bool continuous, bool usePregap, float gapSeconds,
                             float silenceSeconds) {
    // The previous track ends with the silence stored by its own BeginTrack, so it is finished
    // before the new value replaces that.
    creator_.FinishTrack(continuous);
    const auto sectors = [](float seconds) {
        // Rounds down to whole sectors; zero and negative lengths give 0. At 588 frames per
        // sector, 2 seconds are 88200 frames or 150 sectors.
        return seconds <= 0.0f ? 0 : static_cast<int64_t>(std::floor(std::floor(seconds * 44100.0) / kCdSectorFrames));
    };
    // Capped because the creator takes the pre-gap as int16_t.
    int64_t pregap = std::min<int64_t>(sectors(gapSeconds), 32767);
    int64_t after = sectors(silenceSeconds);
    if (!imp_->IsTrackAtOnceOnly() && !usePregap) {
        // Without a pre-gap the pause becomes silence at the end of this track's file: a gap of
        // 150 sectors and a silence of 75 give after = 225 and pregap = 0. A drive limited to
        // track-at-once keeps its pre-gap whatever the caller asked.
        after += pregap;
        pregap = 0;
    }
    return creator_.BeginTrack(static_cast<int16_t>(pregap), static_cast<uint32_t>(after)) ? 0 : 1;
}

int CAudioCDBurn::FinishTracks() {
    creator_.FinishTrack(false);
    return creator_.Failed() ? 1 : 0;
}

int CAudioCDBurn::Burn() {
    if (RefreshDiscInfo() != 0 || !IsDiscBlank()) return 1;
    const int type = GetDiscType();
    const auto accepted = GetAcceptedDiscTypes();
    if (std::find(accepted.begin(), accepted.end(), type) == accepted.end()) return 1;
    if (ApplyWriteSpeed() != 0) return 1;
    // A track still open gets its length and texts only here, and the drive needs both in the
    // list.
    creator_.FinishTrack(false);
    // Tracks that could not be written completely are never burnt.
    if (creator_.Failed() || creator_.GetDisc().tracks.empty()) return 1;
    return imp_->WriteAudioCd(creator_.GetDisc());
}

// ---- CAudioDiscBurnProxy ----

std::shared_ptr<DiscDriveKitFactory> makeDiscDrivesFromPreferences() {
    std::string folder;
    if (const auto* preferences = CZRTSingleton<CLXPreferences>::peekInstance())
        folder = utf16ToUtf8(preferences->getString(kVirtualDiscDriveSetting, u""));
    return makeDiscDriveKitFactory(folder.empty() ? std::vector<std::string>{} : std::vector<std::string>{folder}, true);
}

CAudioDiscBurnProxy::CAudioDiscBurnProxy(std::u16string text, std::shared_ptr<DiscDriveKitFactory> drives)
    : drives_(std::move(drives)), text_(std::move(text)) {}

CAudioDiscBurnProxy::~CAudioDiscBurnProxy() = default;

bool CAudioDiscBurnProxy::setDiscType(int type) {
    std::lock_guard lock(lock_);
    if (type == requestedType_ || type < 0 || type > 1) return false;
    requestedType_ = type;
    // Compared with the type of the existing burner: switching away and back before the next
    // getDiscBurn keeps that burner and its temporary files.
    dirty_ = currentType_ != type;
    return true;
}

int CAudioDiscBurnProxy::getRequestedType() const {
    std::lock_guard lock(lock_);
    return requestedType_;
}

// Builds the burner on first use and after a change of type. The old one is destroyed first, and a
// CAudioCDBurn deletes its temporary tracks as it goes. The proxy keeps ownership, so a pointer
// from an earlier call is invalid once a changed type has been built.
CAudioDiscBurnBase* CAudioDiscBurnProxy::getDiscBurn() {
    std::lock_guard lock(lock_);
    if (dirty_ || !burner_) {
        burner_.reset();
        if (requestedType_ == kAudioCd) burner_ = std::make_unique<CAudioCDBurn>(drives_);
        else burner_ = std::make_unique<CDsdDiscBurn>(drives_, text_);
        currentType_ = requestedType_;
        dirty_ = false;
    }
    return burner_.get();
}

}  // namespace Lumivex
