/*
 * Builds the image of a DSD disc in a work folder and burns it as a data disc. The creator is used
 * in a fixed order: image folder, album, then for each track its start, its data and its finish,
 * and last the closing of the playlist; each start first closes what is still open. Errors while
 * writing set failed_, which stays set until the image is deleted, and Burn refuses such an image.
 * CDsdDiscBurn offers the creator through the burner interface shared with audio CDs.
 */
#include <player/export/disc/AudioDiscBurn.h>

#include <player/app/support/DiskHelpers.h>
#include <player/audiofile/songedit/CDsdDiscPlaylistWrite.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/dsp/helpers/AudioHelpers.h>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace Lumivex {

namespace {

// Cuts plain spaces only; a title of nothing but spaces becomes empty.
std::u16string trimRight(std::u16string text) {
    while (!text.empty() && text.back() == u' ') text.pop_back();
    return text;
}

}  // namespace

// ---- CDsdDiscImageCreator ----

CDsdDiscImageCreator::CDsdDiscImageCreator() = default;

// The image files go with the creator, so a write that still reads them has to be released first,
// as ~CDsdDiscBurn does.
CDsdDiscImageCreator::~CDsdDiscImageCreator() {
    FinishTrack(false);
    ClosePlaylist();
    DeleteImage();
}

// The earlier image is deleted even when the new path is empty and false is returned.
bool CDsdDiscImageCreator::SetImageFolder(const std::string& path) {
    FinishTrack(false);
    ClosePlaylist();
    DeleteImage();
    if (path.empty()) return false;
    imageFolder_ = path;
    // The paths below are joined as plain text, so the folder must end in a separator.
    if (imageFolder_.back() != '/' && imageFolder_.back() != '\\') imageFolder_ += '/';
    rootFolder_ = imageFolder_ + "DSD_DISC/";
    // Private like the image folder; a failure shows when the playlist cannot be made.
    ::mkdir(imageFolder_.c_str(), 0700);
    ::mkdir(rootFolder_.c_str(), 0700);
    return true;
}

bool CDsdDiscImageCreator::BeginAlbum(const std::u16string& title, const std::u16string& artist, uint32_t sampleRate,
                                      int channels) {
    FinishTrack(false);
    ClosePlaylist();
    if (rootFolder_.empty()) return false;
    if (channels < 1 || channels > 2) return false;  // the buffers hold two channels
    DsdDiscAlbum album;
    album.title = title;
    album.artist = artist;
    album.folderName = MakeDsdDiscAlbumName(static_cast<int>(albums_.size()) + 1, utf16ToUtf8(title));
    // The name decides the playlist's path, so a second album of the same name would write over
    // the first one's playlist.
    for (const auto& a : albums_)
        if (a.folderName == album.folderName) return false;
    // Tracks lie directly in DSD_DISC; folderName serves only to name the playlist, as in "AB
    // C.ddp" for the title "A/B: C?".
    album.folderPath = rootFolder_;
    album.playlistPath = rootFolder_ + album.folderName + ".ddp";
    auto playlist = std::make_unique<CDsdDiscPlaylistWrite>();
    if (playlist->Create(album.playlistPath) != 0) return false;
    playlist->SetBaseFolder("./");
    // Members change only after the playlist exists, so a refused album is not added to the list.
    playlist_ = std::move(playlist);
    albums_.push_back(album);
    sampleRate_ = sampleRate;
    channels_ = channels;
    return true;
}

// Needs an open album. The number in the file name is the count of tracks so far plus one, as in
// "01 Blue Train.dsf".
bool CDsdDiscImageCreator::BeginTrack(const std::u16string& title) {
    FinishTrack(false);
    if (!playlist_ || albums_.empty()) return false;
    auto& album = albums_.back();
    const std::string name = MakeDsdDiscTrackFileName(static_cast<int>(album.trackPaths.size()) + 1, utf16ToUtf8(title));
    const std::string path = album.folderPath + name;
    auto writer = std::make_unique<CDsfFileWrite>(DsdFileBuild::Lumivex);
    if (writer->Create(path.c_str(), sampleRate_, 1, static_cast<uint32_t>(channels_), 0) != audiofile::kFileOk) {
        writer->Discard();
        return false;
    }
    // Recorded only once the file exists, since DeleteImage deletes exactly the paths listed here.
    album.trackPaths.push_back(path);
    writer_ = std::move(writer);
    if (!playlist_->WriteEntry(name)) failed_ = true;
    return true;
}

// Sizes are bytes per channel here but bits for the writer: a full block of 4096 bytes is 32768
// bits. A short write marks the whole image as failed.
bool CDsdDiscImageCreator::flush(uint32_t bytesPerChannel) {
    if (bytesPerChannel == 0) return true;
    uint8_t* channels[2] = {dsdBuffer_[0].data(), dsdBuffer_[1].data()};
    const uint32_t bits = bytesPerChannel * 8;
    if (writer_->WriteDsd(channels, bits) != bits) {
        failed_ = true;
        return false;
    }
    return true;
}

// Gathers the data into blocks of 4096 bytes per channel and returns the bits taken per channel;
// bits beyond a whole byte are dropped. Of 10000 bytes written to an empty buffer, two blocks go
// to the file and 1808 bytes wait.
uint32_t CDsdDiscImageCreator::WriteDsd(uint8_t* const* channels, uint32_t bits) {
    if (!writer_) return 0;
    const uint32_t bytes = bits / 8;
    const auto n = static_cast<uint16_t>(std::min<size_t>(writer_->GetChannels(), dsdBuffer_.size()));
    uint8_t* const buffers[2] = {dsdBuffer_[0].data(), dsdBuffer_[1].data()};
    uint32_t taken = 0;
    while (taken < bytes) {
        const uint32_t count = std::min<uint32_t>(bytes - taken, 4096 - buffered_);
        dsp::CopyChannelBytes(n, buffers, channels, count, taken, buffered_);
        buffered_ += count;
        taken += count;
        if (buffered_ == 4096) {
            // Reset before the flush, so a block that failed is not written again by FinishTrack.
            // The return value leaves out the last portion copied.
            buffered_ = 0;
            if (!flush(4096)) return (taken - count) * 8;
        }
    }
    return bytes * 8;
}

// With continuous set, the incomplete block stays in the buffer and opens the next file, so no
// padding falls between two songs. If 1808 bytes wait and the next song brings 10000, that file
// receives 11808.
void CDsdDiscImageCreator::FinishTrack(bool continuous) {
    if (!writer_) return;
    if (!continuous) {
        flush(buffered_);
        buffered_ = 0;
    }
    if (!albums_.empty()) {
        // The tags are set before Close, the last moment at which the writer can still store them.
        MetadataTag* tags = writer_->GetMetadata();
        tags->SetField(MetadataTag::kAlbum, trimRight(albums_.back().title), false);
        tags->SetField(MetadataTag::kAlbumArtist, trimRight(albums_.back().artist), false);
    }
    if (writer_->Close() != 0) failed_ = true;
    writer_.reset();
}

void CDsdDiscImageCreator::ClosePlaylist() {
    if (playlist_ && playlist_->Close() != 0) failed_ = true;
    playlist_.reset();
}

// Deletes only files this creator made, and the image folder itself stays; DiscBurnSession removes
// that one. Clearing failed_ and buffered_ lets the next image start fresh.
void CDsdDiscImageCreator::DeleteImage() {
    for (const auto& album : albums_) {
        for (const auto& track : album.trackPaths) (void)deleteFile(track);
        (void)deleteFile(album.playlistPath);
    }
    if (!rootFolder_.empty()) (void)removeDirectory(rootFolder_);  // only when empty
    imageFolder_.clear();
    rootFolder_.clear();
    albums_.clear();
    buffered_ = 0;
    failed_ = false;
}

// ---- CDsdDiscBurn ----

CDsdDiscBurn::CDsdDiscBurn(std::shared_ptr<DiscDriveKitFactory> drives, std::u16string text)
    : CAudioDiscBurnBase(std::make_unique<CDiscBurnImpDataDisc>(std::move(drives))), text_(std::move(text)) {}

CDsdDiscBurn::~CDsdDiscBurn() {
    // The write lets go of its resources before the files it uses are closed and deleted.
    imp_->ReleaseWriteResources();
    creator_.FinishTrack(false);
    creator_.ClosePlaylist();
    creator_.DeleteImage();
}

// An open track answers for itself; between tracks the album's rate is given.
uint32_t CDsdDiscBurn::GetSampleRate() {
    auto* w = const_cast<CDsdDiscImageCreator&>(creator_).GetWriter();
    return w ? w->GetSampleRate() : creator_.GetSampleRate();
}

uint16_t CDsdDiscBurn::GetChannels() {
    auto* w = const_cast<CDsdDiscImageCreator&>(creator_).GetWriter();
    return w ? w->GetChannels() : static_cast<uint16_t>(creator_.GetChannels());
}

MetadataTag* CDsdDiscBurn::GetMetadata() {
    auto* w = creator_.GetWriter();
    // With no track open the caller gets a separate tag object, so the pointer is never null.
    return w ? w->GetMetadata() : &tags_;
}

int CDsdDiscBurn::SetWorkFolder(const std::string& folder) {
    Clear();
    return creator_.SetImageFolder(folder) ? 0 : 1;
}

void CDsdDiscBurn::Clear() {
    imp_->ReleaseWriteResources();
    creator_.FinishTrack(false);
    creator_.ClosePlaylist();
    creator_.DeleteImage();
}

int CDsdDiscBurn::BeginDisc(const std::u16string& title, const std::u16string& artist, uint32_t sampleRate, int,
                            int channels) {
    return creator_.BeginAlbum(title, artist, sampleRate, channels) ? 0 : 1;
}

int CDsdDiscBurn::BeginTrack(const std::u16string& title, bool continuous, bool, float, float) {
    // This must come before the creator's BeginTrack, which finishes an open track as not
    // continuous and would flush the waiting bytes into the old file. With the writer already
    // closed, that second finish does nothing.
    creator_.FinishTrack(continuous);
    return creator_.BeginTrack(title) ? 0 : 1;
}

// The title of the first album, or "DSD DISC" without one, is passed through a file list, so the
// label is returned as the list keeps it.
std::u16string CDsdDiscBurn::GetVolumeLabel() const {
    const auto& albums = creator_.GetAlbums();
    CUdfFileList list;
    list.SetName(!albums.empty() && !albums.front().title.empty() ? albums.front().title : u"DSD DISC");
    return list.GetName();
}

// Closing can itself fail, so the failure is asked for only after the track and playlist are
// closed.
int CDsdDiscBurn::FinishTracks() {
    creator_.FinishTrack(false);
    creator_.ClosePlaylist();
    return creator_.Failed() ? 1 : 0;
}

// Checks the disc again by itself and returns 1 without writing when it is unsuitable. For a
// further copy the two closing calls find nothing open, so the same image can be burnt again.
int CDsdDiscBurn::Burn() {
    if (RefreshDiscInfo() != 0 || !IsDiscBlank()) return 1;
    const int type = GetDiscType();
    const auto accepted = GetAcceptedDiscTypes();
    if (std::find(accepted.begin(), accepted.end(), type) == accepted.end()) return 1;
    if (ApplyWriteSpeed() != 0) return 1;
    creator_.FinishTrack(false);
    creator_.ClosePlaylist();
    // An image with a file that did not reach the disk is never burnt.
    if (creator_.Failed() || creator_.GetRootFolder().empty()) return 1;
    CUdfFileList list;
    // The folder itself is added, so the files appear under /DSD_DISC on the disc.
    list.AddPath(creator_.GetRootFolder());
    list.SetName(GetVolumeLabel());
    return imp_->WriteDataDisc(list);
}

}  // namespace Lumivex
