/*
 * Finds discs in the optical drives, reads them as songs and keeps one playlist per playable disc.
 * A scan turns each drive into disc records holding either a track list or a refusal, plus an
 * identity string that tells one disc from another under the same path. A background thread scans
 * when woken by udev or by a caller, then hands the result to the message thread, where it is
 * compared with the maps of shown, refused and ejected discs. Those maps have no lock, so the
 * calls that touch them belong on that one thread. A separate, mutex-guarded table finds audio CDs
 * that moved to another drive.
 */
#include <player/library/jobs/Disc.h>

#include <player/library/jobs/ThreadPoolJobWithProgress.h>

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterBase.h>
#include <player/audiofile/formats/CAudioCDRead.h>
#include <player/library/PlaylistManager.h>
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CDsfFile.h>

#include <player/audiofile/formats/CdioLog.h>

#include <cdio/cdio.h>
#include <libudev.h>
#include <poll.h>
#include <sys/stat.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace Lumivex {

namespace {

// Equal names give false both ways round, as std::sort requires of its comparison.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
    return juce::String::fromUTF8(a.c_str()).compareIgnoreCase(juce::String::fromUTF8(b.c_str())) < 0;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception,
// so callers can probe paths that may not exist.
bool isFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Walks all levels below the folder. An error while opening or advancing the walk ends it without
// throwing, and the files found up to then are returned. The extension matches in either case, so
// "a.DSF" counts too.
std::vector<std::string> dsfFilesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file(error) &&
            juce::String(it->path().extension().string()).equalsIgnoreCase(".dsf"))
            files.push_back(it->path().string());
    // Directory order is unspecified, so the sort is what gives the songs a stable order.
    std::sort(files.begin(), files.end(), lessIgnoringCase);
    return files;
}

// Accepts the drive or the disc folder itself: "/media/x" becomes "/media/x/DSD_DISC", while
// "/media/x/DSD_DISC" stays as it is. The second form is what checkDsdDisc stores in sourcePaths
// and loadDisc passes back.
std::filesystem::path dsdDiscFolderOf(const std::string& path) {
    std::filesystem::path folder(path);
    if (folder.filename() != "DSD_DISC") folder /= "DSD_DISC";
    return folder;
}

// A name the parameter manager does not know is ignored.
void setParameter(std::string_view name, int value) {
    if (auto* parameter = LXParameterManager::getInstance().getParameter(name))
        parameter->setValue(ParameterValue::fromInt(value));
}

// An unknown name reads as 0, which callers cannot tell from a parameter that is really 0.
int getParameter(std::string_view name) {
    auto* parameter = LXParameterManager::getInstance().getParameter(name);
    return parameter ? parameter->getValue().asInt() : 0;
}

// Sends the text through a TrackInfo title and back, so that a disc name gets the same treatment
// as a song title.
std::string plainName(const std::string& text) {
    TrackInfo info;
    info.setPropertyValue(TrackInfo::kTitle, text);
    return info.getPropertyValue(TrackInfo::kTitle);
}

// The files a disc image's sheet (CUE or TOC) names, as it names them.
std::vector<std::string> filesNamedBySheet(const std::string& text) {
    // Duplicates are kept and names are not checked for existence; discContentIdentity does that
    // when it stats them.
    std::vector<std::string> named;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string keyword, name;
        words >> keyword;
        // The keyword is the first word of the line, so indentation does not matter, but its case
        // does.
        if (keyword != "FILE" && keyword != "CDTEXTFILE" && keyword != "AUDIOFILE" && keyword != "DATAFILE") continue;
        words >> std::ws;
        // A quoted name runs to the next quote and may hold spaces: FILE "My Disc.bin" BINARY
        // gives My Disc.bin. Without quotes the name ends at the first space, so FILE disc.bin
        // BINARY gives disc.bin.
        if (words.peek() == '"') {
            words.get();
            std::getline(words, name, '"');
        } else {
            words >> name;
        }
        if (!name.empty()) named.push_back(name);
    }
    return named;
}

// What tells one disc in a drive from another. A drive that is a folder (the
// virtual drive, a mounted data disc) holds its disc as files: each sheet at
// its root with its text and the files it names, and each file below
// "DSD_DISC", counts with its name, size, times and inode, so that another
// disc put in under the same names is another disc (other files beside them
// are not the disc's). `given` is what the reader knows of the disc (an
// audio CD's identity).
std::string discContentIdentity(const std::string& drive, const std::string& given) {
    // The string is compared for equality within one run. It contains a std::hash value, which the
    // standard does not promise to be the same in another run, so it must not be stored for later.
    std::ostringstream identity;
    identity << given;
    // For a device path the result is `given` unchanged, such as the decimal media id that
    // checkAudioCd fills in.
    if (!isFolder(drive)) return identity.str();
    const auto describe = [&](const std::filesystem::path& file) {
        struct stat st {};
        // A file that cannot be examined adds nothing. If a file named by a sheet appears later,
        // its new line changes the identity.
        if (::stat(file.c_str(), &st) != 0) return;
        identity << '\n' << file.lexically_relative(drive).string() << ' ' << st.st_size << ' ' << st.st_ino << ' '
                 << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << ' ' << st.st_ctim.tv_sec << '.'
                 << st.st_ctim.tv_nsec;
    };
    std::vector<std::filesystem::path> sheets, dsf;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(drive, error)) {
        const std::string extension = juce::String(entry.path().extension().string()).toLowerCase().toStdString();
        if ((extension == ".cue" || extension == ".toc") && entry.is_regular_file(error)) sheets.push_back(entry.path());
    }
    // Sorted because directory order is unspecified; the same disc could otherwise give two
    // different strings and be taken for a new one.
    std::sort(sheets.begin(), sheets.end());
    for (const auto& sheet : sheets) {
        describe(sheet);
        std::ifstream in(sheet, std::ios::binary);
        // At most 1 << 20 = 1048576 bytes of a sheet are hashed and searched for file names.
        // Beyond that, a change shows only through the size and times that describe() has added.
        std::string text(1 << 20, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // A shorter file ends the read early, so gcount tells how much of the buffer is text; the
        // padding must go before hashing.
        text.resize(static_cast<size_t>(in.gcount()));
        identity << ' ' << std::hash<std::string>{}(text);
        // Names are relative to the sheet's folder. An absolute name replaces that folder, as the
        // path operator / defines.
        for (const auto& name : filesNamedBySheet(text)) describe(sheet.parent_path() / name);
    }
    const auto folder = std::filesystem::path(drive) / "DSD_DISC";
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file(error)) dsf.push_back(it->path());
    std::sort(dsf.begin(), dsf.end());
    for (const auto& file : dsf) describe(file);
    return identity.str();
}

}  // namespace

// ---------------------------------------------------------------- DSD disc

DSDDiscReader::DSDDiscReader(const std::string& path) {
    // Without the folder files_ stays empty and the reader simply has no songs; construction does
    // not fail.
    const auto folder = dsdDiscFolderOf(path);
    if (isFolder(folder.string())) files_ = dsfFilesBelow(folder);
}

// Measures files consumed, including those next() passed over: with 4 files and index_ at 1 it
// gives 0.25. The hasNext() test also keeps an empty list from dividing by zero.
double DSDDiscReader::getProgress() {
    return hasNext() ? static_cast<double>(index_) / static_cast<double>(files_.size()) : 1.0;
}

std::unique_ptr<TrackInfo> DSDDiscReader::next() {
    while (hasNext()) {
        // The index moves on before the file is opened, so a file that is passed over is not tried
        // again and the loop ends.
        const std::string path = files_[index_++];
        CDsfFileRead reader;
        // An unreadable file, or one too short to hold any sound, is passed over.
        if (reader.Open(path.c_str()) != audiofile::kFileOk || reader.GetLength() <= 0) continue;
        auto info = std::make_unique<TrackInfo>(reader);
        // The song name is made from the title with characters illegal in file names removed; the
        // title itself stays as read. If nothing is left, the file's stem serves, so "01
        // Intro.dsf" gives "01 Intro".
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

AudioCDTrackReader::AudioCDTrackReader(const std::string& drive) {
    // Opened on the drive itself (a folder finds its image), so that every
    // track's source names the drive, as the player and exports open it.
    auto reader = std::make_unique<CAudioCDRead>();
    // Open returns 0 on success. Otherwise reader_ stays null, which the other methods test for,
    // and the reason is kept so that checkAudioCd can tell a refused disc from an absent one.
    if (reader->Open(drive.c_str(), true) == 0) reader_ = std::move(reader);
    else openError_ = reader->GetOpenError();
}

// Defined here, where CAudioCDRead is a complete type, as destroying the reader needs.
AudioCDTrackReader::~AudioCDTrackReader() = default;

// 0 stands both for a drive that did not open and for a disc without audio tracks; loadDisc takes
// either as the cue to try the DSD reader.
int AudioCDTrackReader::getTrackCount() { return reader_ ? reader_->GetAudioTrackCount() : 0; }

double AudioCDTrackReader::getProgress() {
    const int count = getTrackCount();
    // count is above zero whenever there is a next track, so the division holds; with no reader
    // the result is 1.0.
    return hasNext() ? static_cast<double>(index_) / count : 1.0;
}

int32_t AudioCDTrackReader::getDiscIdentity() const { return reader_ ? reader_->GetMediaUniqueId() : 0; }

std::string AudioCDTrackReader::getDiscTitle() const {
    return reader_ ? reader_->GetMetadata()->GetFieldMultiByte(::MetadataTag::kAlbum) : std::string();
}

double AudioCDTrackReader::getTotalSeconds() const {
    if (!reader_) return 0;
    auto& reader = *reader_;
    // Length is in sample frames at the CD rate of 44100 per second: 13230000 frames give 300
    // seconds.
    return static_cast<double>(reader.GetLength()) / 44100.0;
}

std::unique_ptr<TrackInfo> AudioCDTrackReader::next() {
    // A track that cannot be selected ends the sequence: index_ does not advance and the caller's
    // loop stops on null, whereas the DSD reader goes on to its next file.
    if (!hasNext() || !reader_->SelectTrack(index_)) return nullptr;
    auto info = std::make_unique<TrackInfo>(*reader_);
    // Selection counts from 0 but the fallback name counts from 1, so the increment comes before
    // the name is built: the first track gets " 01" after the prefix.
    ++index_;
    // Only the song name is cleaned and cut to 128 characters. The title keeps its full text
    // unless the cleaned name is empty, in which case both take the numbered name.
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
    // An empty lister would throw when called, so it is replaced by the system's drives.
    if (!drives_) drives_ = &DiscOpenManager::systemOpticalDrives;
}

std::vector<std::string> DiscOpenManager::systemOpticalDrives() {
    std::vector<std::string> drives;
    for (const auto& [drive, device] : systemOpticalDrivesWithDevices()) drives.push_back(drive);
    return drives;
}

// Each pair is the path to read the disc through and the device behind it. With /dev/sr0 mounted
// at /media/disc the pair is ("/media/disc", "/dev/sr0"); unmounted, both parts are "/dev/sr0".
// eject() needs the second part to reach the hardware.
std::vector<std::pair<std::string, std::string>> DiscOpenManager::systemOpticalDrivesWithDevices() {
    std::vector<std::pair<std::string, std::string>> drives;
    const std::vector<std::string> devices = cdioDriveDevices();
    if (devices.empty()) return drives;
    // A mounted data disc is read through its mount point.
    std::map<std::string, std::string> mounts;
    std::ifstream table("/proc/self/mounts");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string device, point;
        // The first two fields of a line are the device and the mount point. If a device is
        // mounted more than once, the last line wins.
        if (fields >> device >> point) mounts[device] = point;
    }
    for (const std::string& path : devices) {
        std::error_code error;
        // The device may be listed through a symbolic link such as /dev/cdrom while the mount
        // table names its target, so both the given and the resolved path are looked up.
        const std::string resolved = std::filesystem::weakly_canonical(path, error).string();
        if (auto found = mounts.find(path); found != mounts.end())
            drives.emplace_back(found->second, path);
        else if (auto canonical = mounts.find(resolved); canonical != mounts.end())
            drives.emplace_back(canonical->second, path);
        else
            drives.emplace_back(path, path);
    }
    return drives;
}

std::vector<DiscOpenManager::DiscInfo> DiscOpenManager::listOpticalDrives() const {
    std::vector<DiscInfo> discs;
    for (const auto& drive : drives_()) checkDisc(drive, discs);
    return discs;
}

bool DiscOpenManager::checkDisc(const std::string& drive, std::vector<DiscInfo>& out) const {
    // Marks where this drive's entries begin, so that the identity step at the end leaves entries
    // of earlier drives alone.
    const size_t before = out.size();
    // DSD is tried first, and the audio CD test runs only when no DSF file was found. Each check
    // returns true when it has added an entry, even a refused one, so a refused DSD disc is not
    // tried again as a CD.
    if (!checkDsdDisc(drive, out) && !checkAudioCd(drive, out)) {
        // A "DSD_DISC" folder without DSF files makes no DSD disc, and no
        // audio CD was found either: the disc gives nothing, and that is said.
        const auto folder = std::filesystem::path(drive) / "DSD_DISC";
        if (!isFolder(folder.string())) return false;
        std::error_code error;
        DiscInfo refused;
        refused.discTypeKey = "DiscOpen_DiscType_DsdDisc";
        refused.drivePath = drive;
        refused.refusal = std::filesystem::is_empty(folder, error) ? "its folder \"DSD_DISC\" is empty"
                                                                   : "its folder \"DSD_DISC\" holds no DSF file";
        out.push_back(std::move(refused));
    }
    // Refused entries get an identity too, since the loader uses it to decide whether a refusal is
    // still about the same disc.
    for (size_t i = before; i < out.size(); ++i)
        out[i].identity = discContentIdentity(drive, out[i].identity);
    return true;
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
    // The label is empty when the drive path ends in a slash or is the root; the localised disc
    // type is then the name.
    disc.name = label.empty() ? localisedText(disc.discTypeKey) : plainName(label);
    // Counts all DSF files found, whereas totalSeconds adds up only those that open and hold
    // sound.
    disc.trackCount = static_cast<int>(files.size());
    int readable = 0, silent = 0;
    for (const auto& file : files) {
        CDsfFileRead reader;
        if (reader.Open(file.c_str()) != audiofile::kFileOk) continue;
        // A file cut short of its first block of sound gives no song.
        if (reader.GetLength() <= 0) {
            ++silent;
            continue;
        }
        disc.totalSeconds += reader.GetLengthInSeconds();
        ++readable;
    }
    // Unreadable files are passed over; a disc of nothing else gives no songs.
    if (readable == 0) {
        // Taken relative to the folder's parent, so the message shows "DSD_DISC/a.dsf" and not the
        // full mount path.
        const std::string first =
            std::filesystem::path(files[0]).lexically_relative(folder.parent_path()).generic_string();
        if (files.size() == 1)
            disc.refusal = "its DSF file \"" + first + "\" " +
                           (silent == 1 ? "is too short to hold any sound" : "cannot be read");
        else if (silent == static_cast<int>(files.size()))
            disc.refusal = "none of the " + std::to_string(files.size()) +
                           " DSF files in its folder \"DSD_DISC\" is long enough to hold any sound";
        else
            disc.refusal = "none of the " + std::to_string(files.size()) +
                           " DSF files in its folder \"DSD_DISC\" can be read";
    }
    disc.sourcePaths.push_back(folder.string());
    out.push_back(std::move(disc));
    return true;
}

bool DiscOpenManager::checkAudioCd(const std::string& drive, std::vector<DiscInfo>& out) const {
    AudioCDTrackReader reader(drive);
    // No tracks and no open error means there is nothing to report, so the drive is left out. An
    // open error becomes a refused entry that carries the reader's own text.
    if (reader.getTrackCount() == 0) {
        if (reader.getOpenError().empty()) return false;
        DiscInfo refused;
        refused.discTypeKey = "DiscOpen_DiscType_AudioCD";
        refused.drivePath = drive;
        refused.refusal = reader.getOpenError();
        out.push_back(std::move(refused));
        return true;
    }
    DiscInfo disc;
    disc.discTypeKey = "DiscOpen_DiscType_AudioCD";
    disc.drivePath = drive;
    const std::string title = reader.getDiscTitle();
    disc.name = plainName(title.empty() ? localisedText(disc.discTypeKey) : title);
    disc.trackCount = reader.getTrackCount();
    disc.totalSeconds = reader.getTotalSeconds();
    // Only the disc's own id at this point; checkDisc extends it with file details when the drive
    // is a folder.
    disc.identity = std::to_string(reader.getDiscIdentity());
    disc.sourcePaths.push_back(drive);
    out.push_back(std::move(disc));
    return true;
}

// ---------------------------------------------------------------- disc table

namespace {

// Guards both the lister and the entries below. relink() holds it while it opens drives, so a
// concurrent setDriveLister() waits until that is done.
std::mutex discTableLock;
DiscOpenManager::DriveLister& discTableDrives() {
    static DiscOpenManager::DriveLister drives = &DiscOpenManager::systemOpticalDrives;
    return drives;
}
// (disc identity, drive) of the audio CDs found when the table was last read.
std::vector<std::pair<int32_t, std::string>>& discTableEntries() {
    static std::vector<std::pair<int32_t, std::string>> entries;
    return entries;
}

// The identity of the audio CD in the drive (or image); 0 when none opens.
int32_t discIdentityIn(const std::string& drive) {
    // An empty path counts as having no disc, without opening a reader.
    if (drive.empty()) return 0;
    CAudioCDRead reader(false);
    return reader.Open(drive.c_str(), true) == 0 ? reader.GetMediaUniqueId() : 0;
}

}  // namespace

void DiscTable::setDriveLister(DiscOpenManager::DriveLister drives) {
    std::lock_guard lock(discTableLock);
    discTableDrives() = drives ? std::move(drives) : &DiscOpenManager::systemOpticalDrives;
    // The entries came from the old lister; emptying them makes the next relink() that needs the
    // table read the new drives.
    discTableEntries().clear();
}

// Points the song's CD files at the drives that now hold their discs. It is all or nothing: paths
// change only when every lost file has found its disc. The result is false both when nothing was
// lost and when a disc is missing.
bool DiscTable::relink(CPlaylistSong& song) {
    std::lock_guard lock(discTableLock);
    std::vector<CPlaylistFile*> lost;
    for (int32_t s = 0; s < song.GetSectionCount(); ++s)
        for (int32_t t = 0; t < song.GetSection(s)->GetTrackCount(); ++t) {
            auto* track = song.GetSection(s)->GetTrack(t);
            for (int32_t f = 0; f < track->GetFileCount(); ++f) {
                CPlaylistFile* file = track->GetFile(f);
                // A media id of 0 marks a file that is not tied to a disc and is skipped.
                // Otherwise the file is lost when the disc at its path has another id, or none
                // opens there.
                if (file->GetMediaUniqueId() != 0 && discIdentityIn(file->GetPath()) != file->GetMediaUniqueId())
                    lost.push_back(file);
            }
        }
    if (lost.empty()) return false;
    auto& entries = discTableEntries();
    // A filled table is tried as it stands first, and the drives are read again only if that
    // fails. With an empty table round 0 reads the drives, so round 1 would merely repeat it and
    // is left out.
    bool readAgain = entries.empty();
    for (int round = 0; round < 2; ++round) {
        if (round == 1 && readAgain) break;  // the drives were read just now
        if (round == 1 || readAgain) {
            entries.clear();
            for (const auto& drive : discTableDrives()())
                if (const int32_t identity = discIdentityIn(drive); identity != 0) entries.emplace_back(identity, drive);
        }
        // Every lost source must find its disc, still in the drive the table names.
        std::vector<std::string> drives;
        for (const CPlaylistFile* file : lost) {
            const auto entry = std::find_if(entries.begin(), entries.end(),
                                            [&](const auto& e) { return e.first == file->GetMediaUniqueId(); });
            // The table may be out of date, so the named drive is opened again to confirm that it
            // still holds the disc.
            if (entry == entries.end() || discIdentityIn(entry->second) != entry->first) break;
            drives.push_back(entry->second);
        }
        // A shorter list means the search above stopped at a file without a disc, so no path is
        // written in this round.
        if (drives.size() != lost.size()) continue;
        for (size_t i = 0; i < lost.size(); ++i) lost[i]->FilePath = drives[i];
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- loader

DiscLoader::DiscLoader(PlaylistManager& library, DiscOpenManager discs)
    : juce::Thread("Disc Reload Thread"), library_(library), discs_(std::move(discs)) {}

DiscLoader::~DiscLoader() {
    cancelPendingUpdate();
    // The thread may be waiting on either event, so both are signalled after the exit flag is set;
    // it then sees the flag at once instead of sleeping out its wait.
    signalThreadShouldExit();
    wake_.signal();
    takenOver_.signal();
    stopThread(8000);
}

void DiscLoader::start() {
    // A second start() ends the running thread first, waking it from whichever event it waits on.
    if (isThreadRunning()) {
        signalThreadShouldExit();
        wake_.signal();
        takenOver_.signal();
        stopThread(2000);
    }
    started_ = true;
    // Signalled before the thread starts, so its first pass scans at once and discs already
    // inserted are found without a media event.
    wake_.signal();
    startThread();
}

// Only wakes the thread; the scan runs there and its result arrives later through
// handleAsyncUpdate().
void DiscLoader::mediaChanged() { wake_.signal(); }

namespace {

// Medium changes of optical drives from udev, when a udev daemon feeds the
// kernel's events to the netlink group; without one the monitor stays silent
// and scans come from mediaChanged only.
class MediaChangeMonitor {
public:
    MediaChangeMonitor() {
        udev_ = udev_new();
        // On each failure here monitor_ ends up null, isActive() returns false and run() waits on
        // its event alone.
        if (!udev_) return;
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_) return;
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", "disk") < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    }
    ~MediaChangeMonitor() {
        // The monitor goes before the udev context it was made from.
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
    }
    // A copy would hold the same handles and release them twice.
    MediaChangeMonitor(const MediaChangeMonitor&) = delete;
    MediaChangeMonitor& operator=(const MediaChangeMonitor&) = delete;

    bool isActive() const { return monitor_ != nullptr; }

    // Waits up to timeoutMs for events; true when one of them was an
    // optical drive's medium arriving or leaving.
    bool waitForChange(int timeoutMs) {
        if (!monitor_) return false;
        pollfd descriptor{udev_monitor_get_fd(monitor_), POLLIN, 0};
        // A timeout and a poll error both count as no change.
        if (::poll(&descriptor, 1, timeoutMs) <= 0) return false;
        bool changed = false;
        // One poll can cover several queued events, so the queue is emptied before returning; the
        // socket is non-blocking and gives null once nothing is left.
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            const char* cdrom = udev_device_get_property_value(device, "ID_CDROM");
            const char* media = udev_device_get_property_value(device, "DISK_MEDIA_CHANGE");
            const char* eject = udev_device_get_property_value(device, "DISK_EJECT_REQUEST");
            // Needs an optical drive plus a non-empty media change or eject property; other disks'
            // events are read and dropped.
            if (cdrom && std::strcmp(cdrom, "1") == 0 && ((media && *media) || (eject && *eject))) changed = true;
            udev_device_unref(device);
        }
        return changed;
    }

private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

// The interval at which the loader looks at udev and its own wake-up.
constexpr int kMonitorStepMs = 250;

}  // namespace

void DiscLoader::run() {
    MediaChangeMonitor monitor;
    while (!threadShouldExit()) {
        if (monitor.isActive()) {
            // A udev event and mediaChanged() feed the same event object. The poll is the pause in
            // this branch, and wait(0) merely tests the event, so a call to mediaChanged() is
            // noticed within about 250 ms.
            if (monitor.waitForChange(kMonitorStepMs)) wake_.signal();
            if (!wake_.wait(0)) continue;
        } else if (!wake_.wait(kIdleWaitMs)) {
            continue;
        }
        // The destructor and start() also signal wake_, so the exit flag is checked before a scan
        // that may take long.
        if (threadShouldExit()) break;
        auto discs = settledScan();
        {
            std::lock_guard lock(scannedLock_);
            scanned_ = std::move(discs);
        }
        // Must come before triggerAsyncUpdate(): the handler could otherwise signal first and have
        // its signal wiped, leaving the loop below waiting.
        takenOver_.reset();
        triggerAsyncUpdate();
        // No new scan begins until the handler has copied this one, so scanned_ is not overwritten
        // unseen. The wait is cut into steps so that the exit flag is looked at again.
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
    // Signalled once the copy is made and before apply(), so the scanning thread need not wait for
    // playlists to be built.
    takenOver_.signal();
    apply(std::move(discs));
}

// Scans and applies on the calling thread, including the settling pause when a refusal turns up.
void DiscLoader::rescanNow() { apply(settledScan()); }

std::vector<DiscOpenManager::DiscInfo> DiscLoader::settledScan() {
    std::vector<DiscOpenManager::DiscInfo> first = discs_.listOpticalDrives();
    const auto refused = [](const DiscOpenManager::DiscInfo& d) { return !d.refusal.empty(); };
    // With nothing refused the first look is final, so the usual case has no delay.
    if (std::none_of(first.begin(), first.end(), refused)) return first;
    // A disc caught while it is written or taken out (a burn ends by
    // ejecting, file by file) reads as unplayable for an instant: a refusal
    // stands only when a second look a moment later finds the same.
    juce::Thread::sleep(kRefusalSettleMs);
    std::vector<DiscOpenManager::DiscInfo> second = discs_.listOpticalDrives();
    // Playable discs of the second look stay whatever the first one said. A refusal stays only if
    // drive, text and identity all match the first look: "is empty" followed by "holds no DSF
    // file" is dropped, and a later scan decides.
    second.erase(std::remove_if(second.begin(), second.end(),
                                [&](const DiscOpenManager::DiscInfo& d) {
                                    return refused(d) && std::none_of(first.begin(), first.end(), [&](const auto& f) {
                                               return f.drivePath == d.drivePath && f.refusal == d.refusal &&
                                                      f.identity == d.identity;
                                           });
                                }),
                 second.end());
    return second;
}

std::map<std::string, std::string> DiscLoader::getDiscPlaylists() const { return discPlaylists_; }

std::vector<std::string> DiscLoader::unplayableDrives() const {
    std::vector<std::string> drives;
    for (const auto& [drive, refusal] : refused_) drives.push_back(drive);
    return drives;
}

void DiscLoader::playlistRenamed(const std::string& oldName, const std::string& newName) {
    const auto entry = discPlaylists_.find(oldName);
    // Equal names must return here, because the erase below would otherwise remove the entry just
    // written.
    if (entry == discPlaylists_.end() || oldName == newName) return;
    // Only the key changes. shownIdentity_ is keyed by drive, so a renamed playlist still belongs
    // to its disc.
    discPlaylists_[newName] = entry->second;
    discPlaylists_.erase(oldName);
}

void DiscLoader::removeDiscPlaylist(const std::string& tableName) {
    PlaylistGroup* group = library_.getDiscGroup();
    // The playlist may already be gone from the group; the count parameter is then left alone.
    if (group && group->findPlaylistIndex(tableName) >= 0) {
        group->removePlaylist(tableName);
        setParameter("SongListControl/NumOfDiskPlayList", group->getNumPlaylists());
    }
}

// Opens the tray first and changes the maps afterwards, so a failure leaves the disc shown or
// refused as before. Drives that are neither shown nor refused give false.
bool DiscLoader::eject(const std::string& drivePath) {
    auto shown = std::find_if(discPlaylists_.begin(), discPlaylists_.end(),
                              [&](const auto& entry) { return entry.second == drivePath; });
    const auto refused = refused_.find(drivePath);
    if (shown == discPlaylists_.end() && refused == refused_.end()) return false;
    // The opener is optional; when it is set and returns false, the eject stops here.
    if (trayOpener_ && !trayOpener_(drivePath)) return false;
    // A real drive: its device, or the device mounted at the path.
    std::string device;
    // Accepts the mount point or the device. A folder serving as a virtual drive matches neither,
    // so device stays empty and the hardware call is skipped.
    for (const auto& candidate : DiscOpenManager::systemOpticalDrivesWithDevices())
        if (candidate.first == drivePath || candidate.second == drivePath) device = candidate.second;
    // libcdio's default log handler can exit the process on an error, so this comes before the
    // eject call.
    keepCdioFromEndingTheProcess();
    if (!device.empty() && cdio_eject_media_drive(device.c_str()) != DRIVER_OP_SUCCESS) return false;
    if (refused != refused_.end()) {
        // The identity is remembered so that apply() keeps this disc out while it still lies in
        // the drive. refused_ holds (refusal, identity) pairs, hence second.second.
        ejected_[drivePath] = refused->second.second;
        refused_.erase(refused);
    }
    if (shown != discPlaylists_.end()) {
        ejected_[drivePath] = shownIdentity_[drivePath];
        shownIdentity_.erase(drivePath);
        removeDiscPlaylist(shown->first);
        discPlaylists_.erase(shown);
    }
    // With the last disc playlist gone, a selection that was on a disc playlist falls back to list
    // 0.
    if (discPlaylists_.empty() && getParameter("SongListControl/IsDiskPlayList") == 1)
        setParameter("SongListControl/SelectedSongList", 0);
    return true;
}

bool DiscLoader::ejectDiscOfPlaylist(const LumivexPlaylist* playlist) {
    if (playlist == nullptr) return false;
    const auto shown = discPlaylists_.find(playlist->getTableName());
    // Passes a copy of the path, since eject() erases the map entry that holds the original.
    return shown != discPlaylists_.end() && eject(std::string(shown->second));
}

// Brings the maps and playlists in line with a scan. The order matters: ejected discs are filtered
// out first, then stale playlists and refusals are dropped, and only then are new discs loaded, so
// a swapped disc loses its old playlist before its drive is checked as known.
void DiscLoader::apply(std::vector<DiscOpenManager::DiscInfo> discs) {
    PlaylistGroup* group = library_.getDiscGroup();
    if (!group) return;
    // An ejected disc that is still there stays out; one that left (or
    // another disc in its place) is forgotten.
    const auto stillThere = [&](const std::string& drive, const std::string& identity) {
        return std::any_of(discs.begin(), discs.end(),
                           [&](const auto& d) { return d.drivePath == drive && d.identity == identity; });
    };
    // If drive D was ejected with identity A, the entry lasts while scans report A in D. Once D is
    // empty or reports B it is dropped, and putting A back in shows it again.
    for (auto it = ejected_.begin(); it != ejected_.end();)
        it = stillThere(it->first, it->second) ? std::next(it) : ejected_.erase(it);
    discs.erase(std::remove_if(discs.begin(), discs.end(),
                               [&](const auto& d) {
                                   const auto ejected = ejected_.find(d.drivePath);
                                   return ejected != ejected_.end() && ejected->second == d.identity;
                               }),
                discs.end());
    // Discs taken out, or that cannot be played any more, or another disc
    // put in before a scan saw the drive empty.
    for (auto it = discPlaylists_.begin(); it != discPlaylists_.end();) {
        const bool present = std::any_of(discs.begin(), discs.end(), [&](const auto& d) {
            return d.drivePath == it->second && d.refusal.empty() && d.identity == shownIdentity_[it->second];
        });
        if (present) {
            ++it;
            continue;
        }
        // The identity goes first because the drive path used as its key is in the map entry
        // erased below.
        shownIdentity_.erase(it->second);
        removeDiscPlaylist(it->first);
        it = discPlaylists_.erase(it);
    }
    // A disc that cannot be played is said once, until it leaves or another
    // disc takes its place (also one that cannot be played for the same
    // reason, or one put in under the same names).
    for (auto it = refused_.begin(); it != refused_.end();) {
        const bool present = std::any_of(discs.begin(), discs.end(), [&](const auto& d) {
            return d.drivePath == it->first && d.refusal == it->second.first && d.identity == it->second.second;
        });
        it = present ? std::next(it) : refused_.erase(it);
    }
    // emplace succeeds only for a drive not yet in refused_, so the listener hears of each refusal
    // once. The entry is recorded even when no listener is set, which keeps unplayableDrives()
    // complete.
    for (const auto& disc : discs)
        if (!disc.refusal.empty() &&
            refused_.emplace(disc.drivePath, std::make_pair(disc.refusal, disc.identity)).second && refusalListener_)
            refusalListener_(disc);
    discs.erase(std::remove_if(discs.begin(), discs.end(), [](const auto& d) { return !d.refusal.empty(); }),
                discs.end());
    // Discs put in.
    for (const auto& disc : discs) {
        // Playlists whose disc had changed were removed above, so a drive that still has one holds
        // the same disc and is not loaded twice.
        const bool known = std::any_of(discPlaylists_.begin(), discPlaylists_.end(),
                                       [&](const auto& entry) { return entry.second == disc.drivePath; });
        if (known) continue;
        if (loadDisc(disc) && getParameter("SideBar/ShowSideBar") == 0) setParameter("SideBar/ShowSideBar", 1);
    }
    // discs now holds only the playable ones, so an empty list means no disc playlist is left to
    // be selected.
    if (discs.empty() && getParameter("SongListControl/IsDiskPlayList") == 1)
        setParameter("SongListControl/SelectedSongList", 0);
}

// Reads the songs before creating the playlist, so a disc that yields nothing leaves no trace in
// the library or the maps.
bool DiscLoader::loadDisc(const DiscOpenManager::DiscInfo& disc) {
    std::vector<LumivexPlaylistRecord> records;
    for (const auto& path : disc.sourcePaths) {
        std::unique_ptr<TrackReader> reader = std::make_unique<AudioCDTrackReader>(path);
        // A source path is a drive or a DSD_DISC folder; whatever has no audio CD tracks is read
        // as DSD.
        if (reader->getTrackCount() == 0) reader = std::make_unique<DSDDiscReader>(path);
        while (auto info = reader->next()) {
            records.emplace_back();
            info->storeToRecord(records.back());
        }
    }
    // A disc that changed since the scan and gives no songs now makes no
    // empty playlist; it is looked at again at the next scan.
    if (records.empty()) return false;
    LumivexPlaylist* playlist = library_.getDiscGroup()->createPlaylist(disc.name);
    if (!playlist) return false;
    // Keyed by the playlist's table name and not by disc.name, because removal and
    // ejectDiscOfPlaylist() look it up by that name.
    discPlaylists_[playlist->getTableName()] = disc.drivePath;
    // This is the identity from the scan; the next apply() compares it with a fresh one to notice
    // a changed disc.
    shownIdentity_[disc.drivePath] = disc.identity;
    library_.addSongs(playlist, records);
    setParameter("SongListControl/NumOfDiskPlayList", library_.getDiscGroup()->getNumPlaylists());
    return true;
}

}  // namespace Lumivex
