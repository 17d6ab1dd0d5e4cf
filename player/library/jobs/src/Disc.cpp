#include <player/library/jobs/Disc.h>

#include <player/library/jobs/ThreadPoolJobWithProgress.h>

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterBase.h>
#include <player/audiofile/formats/CAudioCDRead.h>
#include <player/library/PlaylistManager.h>
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CDsfFile.h>

#include <cdio/cdio.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Lumivex {

namespace {

bool lessIgnoringCase(const std::string& a, const std::string& b) {
    return juce::String::fromUTF8(a.c_str()).compareIgnoreCase(juce::String::fromUTF8(b.c_str())) < 0;
}

bool isFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::vector<std::string> dsfFilesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file(error) &&
            juce::String(it->path().extension().string()).equalsIgnoreCase(".dsf"))
            files.push_back(it->path().string());
    std::sort(files.begin(), files.end(), lessIgnoringCase);
    return files;
}

std::filesystem::path dsdDiscFolderOf(const std::string& path) {
    std::filesystem::path folder(path);
    if (folder.filename() != "DSD_DISC") folder /= "DSD_DISC";
    return folder;
}

void setParameter(std::string_view name, int value) {
    if (auto* parameter = LXParameterManager::getInstance().getParameter(name))
        parameter->setValue(ParameterValue::fromInt(value));
}

int getParameter(std::string_view name) {
    auto* parameter = LXParameterManager::getInstance().getParameter(name);
    return parameter ? parameter->getValue().asInt() : 0;
}

std::string plainName(const std::string& text) {
    TrackInfo info;
    info.setPropertyValue(TrackInfo::kTitle, text);
    return info.getPropertyValue(TrackInfo::kTitle);
}

}  // namespace

// ---------------------------------------------------------------- DSD disc

DSDDiscReader::DSDDiscReader(const std::string& path) {
    const auto folder = dsdDiscFolderOf(path);
    if (isFolder(folder.string())) files_ = dsfFilesBelow(folder);
}

double DSDDiscReader::getProgress() {
    return hasNext() ? static_cast<double>(index_) / static_cast<double>(files_.size()) : 1.0;
}

std::unique_ptr<TrackInfo> DSDDiscReader::next() {
    while (hasNext()) {
        const std::string path = files_[index_++];
        CDsfFileRead reader;
        if (reader.Open(path.c_str()) != audiofile::kFileOk) continue;  // an unreadable file is passed over
        auto info = std::make_unique<TrackInfo>(reader);
        std::string name = juce::File::createLegalFileName(
                               juce::String::fromUTF8(info->getPropertyValue(TrackInfo::kTitle).c_str()))
                               .toStdString();
        if (name.empty()) name = std::filesystem::path(path).stem().string();
        info->setPropertyValue(TrackInfo::kSongName, name);
        return info;
    }
    return nullptr;
}

// ---------------------------------------------------------------- audio CD

std::string AudioCDTrackReader::cdPathOf(const std::string& drive) {
    if (!isFolder(drive)) return drive;
    std::vector<std::string> images;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(drive, error)) {
        const auto extension = juce::String(entry.path().extension().string());
        if (entry.is_regular_file(error) && (extension.equalsIgnoreCase(".cue") || extension.equalsIgnoreCase(".toc")))
            images.push_back(entry.path().string());
    }
    std::sort(images.begin(), images.end(), lessIgnoringCase);
    return images.empty() ? std::string() : images.front();
}

AudioCDTrackReader::AudioCDTrackReader(const std::string& drive) {
    const std::string path = cdPathOf(drive);
    if (path.empty()) return;
    auto reader = std::make_unique<CAudioCDRead>();
    if (reader->Open(path.c_str(), true) == 0) reader_ = std::move(reader);
}

AudioCDTrackReader::~AudioCDTrackReader() = default;

int AudioCDTrackReader::getTrackCount() { return reader_ ? reader_->GetAudioTrackCount() : 0; }

double AudioCDTrackReader::getProgress() {
    const int count = getTrackCount();
    return hasNext() ? static_cast<double>(index_) / count : 1.0;
}

std::string AudioCDTrackReader::getDiscTitle() const {
    return reader_ ? reader_->GetMetadata()->GetFieldMultiByte(::MetadataTag::kAlbum) : std::string();
}

double AudioCDTrackReader::getTotalSeconds() const {
    if (!reader_) return 0;
    auto& reader = *reader_;
    return static_cast<double>(reader.GetLength()) / 44100.0;
}

std::unique_ptr<TrackInfo> AudioCDTrackReader::next() {
    if (!hasNext() || !reader_->SelectTrack(index_)) return nullptr;
    auto info = std::make_unique<TrackInfo>(*reader_);
    ++index_;
    std::string name = juce::File::createLegalFileName(
                           juce::String::fromUTF8(info->getPropertyValue(TrackInfo::kTitle).c_str()))
                           .substring(0, 128)
                           .toStdString();
    if (name.empty()) {
        char number[16];
        std::snprintf(number, sizeof number, " %02d", index_);
        name = localisedText("DiscOpen_SongNamePrefix") + number;
        info->setPropertyValue(TrackInfo::kTitle, name);
    }
    info->setPropertyValue(TrackInfo::kSongName, name);
    return info;
}

// ---------------------------------------------------------------- open manager

DiscOpenManager::DiscOpenManager(DriveLister drives) : drives_(std::move(drives)) {
    if (!drives_) drives_ = &DiscOpenManager::systemOpticalDrives;
}

std::vector<std::string> DiscOpenManager::systemOpticalDrives() {
    std::vector<std::string> drives;
    char** devices = cdio_get_devices(DRIVER_DEVICE);
    if (!devices) return drives;
    // A mounted data disc is read through its mount point.
    std::map<std::string, std::string> mounts;
    std::ifstream table("/proc/self/mounts");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string device, point;
        if (fields >> device >> point) mounts[device] = point;
    }
    for (char** device = devices; *device; ++device) {
        std::error_code error;
        const std::string path = *device;
        const std::string resolved = std::filesystem::weakly_canonical(path, error).string();
        if (auto found = mounts.find(path); found != mounts.end())
            drives.push_back(found->second);
        else if (auto canonical = mounts.find(resolved); canonical != mounts.end())
            drives.push_back(canonical->second);
        else
            drives.push_back(path);
    }
    cdio_free_device_list(devices);
    return drives;
}

std::vector<DiscOpenManager::DiscInfo> DiscOpenManager::listOpticalDrives() const {
    std::vector<DiscInfo> discs;
    for (const auto& drive : drives_()) checkDisc(drive, discs);
    return discs;
}

bool DiscOpenManager::checkDisc(const std::string& drive, std::vector<DiscInfo>& out) const {
    return checkDsdDisc(drive, out) || checkAudioCd(drive, out);
}

bool DiscOpenManager::checkDsdDisc(const std::string& drive, std::vector<DiscInfo>& out) const {
    const auto folder = std::filesystem::path(drive) / "DSD_DISC";
    if (!isFolder(folder.string())) return false;
    const auto files = dsfFilesBelow(folder);
    if (files.empty()) return false;
    DiscInfo disc;
    disc.discTypeKey = "DiscOpen_DiscType_DsdDisc";
    disc.drivePath = drive;
    // The volume label of a mounted disc is its mount point's name.
    std::string label = std::filesystem::path(drive).filename().string().substr(0, 64);
    disc.name = label.empty() ? localisedText(disc.discTypeKey) : plainName(label);
    disc.trackCount = static_cast<int>(files.size());
    for (const auto& file : files) {
        CDsfFileRead reader;
        if (reader.Open(file.c_str()) == audiofile::kFileOk) disc.totalSeconds += reader.GetLengthInSeconds();
    }
    disc.sourcePaths.push_back(folder.string());
    out.push_back(std::move(disc));
    return true;
}

bool DiscOpenManager::checkAudioCd(const std::string& drive, std::vector<DiscInfo>& out) const {
    AudioCDTrackReader reader(drive);
    if (reader.getTrackCount() == 0) return false;
    DiscInfo disc;
    disc.discTypeKey = "DiscOpen_DiscType_AudioCD";
    disc.drivePath = drive;
    const std::string title = reader.getDiscTitle();
    disc.name = plainName(title.empty() ? localisedText(disc.discTypeKey) : title);
    disc.trackCount = reader.getTrackCount();
    disc.totalSeconds = reader.getTotalSeconds();
    disc.sourcePaths.push_back(drive);
    out.push_back(std::move(disc));
    return true;
}

// ---------------------------------------------------------------- loader

DiscLoader::DiscLoader(PlaylistManager& library, DiscOpenManager discs)
    : juce::Thread("Disc Reload Thread"), library_(library), discs_(std::move(discs)) {}

DiscLoader::~DiscLoader() {
    cancelPendingUpdate();
    signalThreadShouldExit();
    wake_.signal();
    takenOver_.signal();
    stopThread(8000);
}

void DiscLoader::start() {
    if (isThreadRunning()) {
        signalThreadShouldExit();
        wake_.signal();
        takenOver_.signal();
        stopThread(2000);
    }
    started_ = true;
    wake_.signal();
    startThread();
}

void DiscLoader::mediaChanged() { wake_.signal(); }

void DiscLoader::run() {
    while (!threadShouldExit()) {
        if (!wake_.wait(kIdleWaitMs)) continue;
        if (threadShouldExit()) break;
        auto discs = discs_.listOpticalDrives();
        {
            std::lock_guard lock(scannedLock_);
            scanned_ = std::move(discs);
        }
        takenOver_.reset();
        triggerAsyncUpdate();
        while (!threadShouldExit() && !takenOver_.wait(kIdleWaitMs)) {
        }
    }
}

void DiscLoader::handleAsyncUpdate() {
    std::vector<DiscOpenManager::DiscInfo> discs;
    {
        std::lock_guard lock(scannedLock_);
        discs = scanned_;
    }
    takenOver_.signal();
    apply(std::move(discs));
}

void DiscLoader::rescanNow() { apply(discs_.listOpticalDrives()); }

std::map<std::string, std::string> DiscLoader::getDiscPlaylists() const { return discPlaylists_; }

void DiscLoader::apply(std::vector<DiscOpenManager::DiscInfo> discs) {
    PlaylistGroup* group = library_.getDiscGroup();
    if (!group) return;
    // Discs taken out.
    for (auto it = discPlaylists_.begin(); it != discPlaylists_.end();) {
        const bool present = std::any_of(discs.begin(), discs.end(),
                                         [&](const auto& d) { return d.drivePath == it->second; });
        if (present) {
            ++it;
            continue;
        }
        if (group->findPlaylistIndex(it->first) >= 0) {
            group->removePlaylist(it->first);
            setParameter("SongListControl/NumOfDiskPlayList", group->getNumPlaylists());
        }
        it = discPlaylists_.erase(it);
    }
    // Discs put in.
    for (const auto& disc : discs) {
        const bool known = std::any_of(discPlaylists_.begin(), discPlaylists_.end(),
                                       [&](const auto& entry) { return entry.second == disc.drivePath; });
        if (known) continue;
        loadDisc(disc);
        if (getParameter("SideBar/ShowSideBar") == 0) setParameter("SideBar/ShowSideBar", 1);
    }
    if (discs.empty() && getParameter("SongListControl/IsDiskPlayList") == 1)
        setParameter("SongListControl/SelectedSongList", 0);
}

void DiscLoader::loadDisc(const DiscOpenManager::DiscInfo& disc) {
    LumivexPlaylist* playlist = library_.getDiscGroup()->createPlaylist(disc.name);
    if (!playlist) return;
    const std::string name = playlist->getTableName();
    discPlaylists_[name] = disc.drivePath;
    for (const auto& path : disc.sourcePaths) {
        std::unique_ptr<TrackReader> reader = std::make_unique<AudioCDTrackReader>(path);
        if (reader->getTrackCount() == 0) reader = std::make_unique<DSDDiscReader>(path);
        std::vector<LumivexPlaylistRecord> records;
        while (auto info = reader->next()) {
            records.emplace_back();
            info->storeToRecord(records.back());
        }
        if (!records.empty()) library_.addSongs(playlist, records);
    }
    setParameter("SongListControl/NumOfDiskPlayList", library_.getDiscGroup()->getNumPlaylists());
}

}  // namespace Lumivex
