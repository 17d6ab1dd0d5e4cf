#pragma once
// Discs as songs: the DSD disc reader (the DSF files of a "DSD_DISC" folder),
// the audio CD track reader (libcdio: a drive by device path, or a CUE/TOC
// image), the disc open manager that finds such discs in the drives, and
// the disc loader that keeps one disc playlist per inserted disc.
//
// A "drive" is a path: an optical drive's mount point or device path, or a
// virtual drive folder standing for an inserted disc (a folder holding
// "DSD_DISC", or a CUE or TOC image at its root).
#include <player/library/jobs/TrackReaders.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class LumivexPlaylist;

namespace Lumivex {

class CAudioCDRead;
class PlaylistManager;
class WaveformRepository;

class DSDDiscReader : public TrackReader {
public:
    // `path` is the "DSD_DISC" folder itself (exact case) or a folder holding it.
    explicit DSDDiscReader(const std::string& path);
    bool hasNext() override { return index_ < files_.size(); }
    std::unique_ptr<TrackInfo> next() override;
    double getProgress() override;
    int getTrackCount() override { return static_cast<int>(files_.size()); }
    const std::vector<std::string>& getFiles() const { return files_; }

private:
    std::vector<std::string> files_;
    size_t index_ = 0;
};

class AudioCDTrackReader : public TrackReader {
public:
    explicit AudioCDTrackReader(const std::string& drive);
    ~AudioCDTrackReader() override;
    bool hasNext() override { return index_ < getTrackCount(); }
    std::unique_ptr<TrackInfo> next() override;
    double getProgress() override;
    int getTrackCount() override;
    // The disc's title from its CD-Text; empty when it has none.
    std::string getDiscTitle() const;
    // The disc's identity (the media id of its tracks); 0 when none opened.
    int32_t getDiscIdentity() const;
    double getTotalSeconds() const;
    // Why the disc or image could not be read, when that can be said.
    const std::string& getOpenError() const { return openError_; }

private:
    std::unique_ptr<CAudioCDRead> reader_;
    std::string openError_;
    int index_ = 0;
};

class DiscOpenManager {
public:
    struct DiscInfo {
        std::string discTypeKey;  // "DiscOpen_DiscType_AudioCD" or "DiscOpen_DiscType_DsdDisc"
        std::string drivePath;
        std::string name;
        int trackCount = 0;
        double totalSeconds = 0;
        std::vector<std::string> sourcePaths;
        // Not empty: a disc is there that cannot be played, and why.
        std::string refusal;
        // Changes whenever the disc's content does (another disc, or files
        // put in its place, even under the same names).
        std::string identity;
    };
    using DriveLister = std::function<std::vector<std::string>()>;

    // Without a lister: the optical drives libcdio finds, by their mount
    // point when the disc is mounted (a DSD disc is a data disc), else by device.
    explicit DiscOpenManager(DriveLister drives = {});
    std::vector<DiscInfo> listOpticalDrives() const;
    bool checkDisc(const std::string& drive, std::vector<DiscInfo>& out) const;
    bool checkDsdDisc(const std::string& drive, std::vector<DiscInfo>& out) const;
    bool checkAudioCd(const std::string& drive, std::vector<DiscInfo>& out) const;

    static std::vector<std::string> systemOpticalDrives();
    // The same drives, each with its device path.
    static std::vector<std::pair<std::string, std::string>> systemOpticalDrivesWithDevices();

private:
    DriveLister drives_;
};

// Which drive holds which audio CD, by the disc's identity (the CD reader's
// media id, which every CD track's source keeps): a track whose disc has
// moved to another drive is found there. Any thread.
class DiscTable {
public:
    // The drives to look in (the program's optical drives and its virtual
    // drive); without one, the optical drives libcdio finds.
    static void setDriveLister(DiscOpenManager::DriveLister drives);
    // Points each CD source of the song (a file entry with a media id) whose
    // drive does not hold its disc, an entry stored without a drive included,
    // at the drive that holds it now, keeping its range and identity. Looks
    // in the table first and, when that fails, reads every drive again.
    // True when an entry was moved and every such entry found its disc;
    // otherwise the song is left as it was.
    static bool relink(CPlaylistSong& song);
};

// Keeps one playlist of the disc group per inserted disc. A scan runs at
// start and whenever `mediaChanged` is called (by a test, or by the loader
// itself when udev reports a medium change of an optical drive, where udev
// runs); the playlists change on the message thread.
class DiscLoader : private juce::Thread, private juce::AsyncUpdater {
public:
    static constexpr int kIdleWaitMs = 4000;
    static constexpr int kRefusalSettleMs = 250;

    DiscLoader(PlaylistManager& library, DiscOpenManager discs = DiscOpenManager());
    ~DiscLoader() override;

    void start();
    // A medium arrived or left: scan again.
    void mediaChanged();
    // The scan and its application at once, on the calling (message) thread.
    void rescanNow();
    // The disc playlists and the drives they show.
    std::map<std::string, std::string> getDiscPlaylists() const;
    // Takes the disc out of the drive (message thread), a disc that cannot
    // be played too: an optical drive's tray opens through libcdio; the
    // disc's playlist goes at once, and a disc that stays (a virtual drive's)
    // is not loaded again until a scan finds another one there. False when
    // the drive shows no disc or the drive refuses to eject.
    bool eject(const std::string& drivePath);
    // The files below a folder (hidden ones and hidden folders skipped), or
    // the path itself when it is no folder, without those excluded (exact
    // text), sorted ignoring case. The import's folder walk; `stop` ends the
    // walk early (nothing is returned then).
    static void collectFiles(const std::string& path, const std::vector<std::string>& excluded,
                             std::vector<std::string>& out, const std::function<bool()>& stop = {});
    // eject of the drive the disc playlist shows; false when it shows none.
    bool ejectDiscOfPlaylist(const LumivexPlaylist* playlist);
    // Opens the tray of a drive of the program's own (a virtual drive)
    // before its disc is let go; false when the tray stays shut, and the
    // disc and its playlist stay. Optical drives open through libcdio.
    void setTrayOpener(std::function<bool(const std::string& drivePath)> opener) { trayOpener_ = std::move(opener); }
    // The drives holding a disc that gives no songs (said, no playlist).
    std::vector<std::string> unplayableDrives() const;
    // A disc playlist was renamed: it still shows the same drive.
    void playlistRenamed(const std::string& oldName, const std::string& newName);
    // Told (on the message thread) once per inserted disc that cannot be
    // played: its type and the reason (`refusal`).
    void setRefusalListener(std::function<void(const DiscOpenManager::DiscInfo& disc)> listener) {
        refusalListener_ = std::move(listener);
    }

private:
    void run() override;
    void handleAsyncUpdate() override;
    // The drives' discs, with a refusal kept only when it holds a moment later.
    std::vector<DiscOpenManager::DiscInfo> settledScan();
    void apply(std::vector<DiscOpenManager::DiscInfo> discs);
    // False when the disc gave no songs (no playlist is made then).
    bool loadDisc(const DiscOpenManager::DiscInfo& disc);
    void removeDiscPlaylist(const std::string& tableName);

    PlaylistManager& library_;
    DiscOpenManager discs_;
    juce::WaitableEvent wake_;
    juce::WaitableEvent takenOver_;
    mutable std::mutex scannedLock_;
    std::vector<DiscOpenManager::DiscInfo> scanned_;
    bool started_ = false;
    // Playlist table name to drive path.
    std::map<std::string, std::string> discPlaylists_;
    // Drives whose disc was ejected but was still found by the last scan,
    // with that disc's identity.
    std::map<std::string, std::string> ejected_;
    // The identity of the disc each shown drive's playlist was made of.
    std::map<std::string, std::string> shownIdentity_;
    // Drives whose unplayable disc has been reported: why, and the disc's
    // identity (until it leaves or another disc takes its place).
    std::map<std::string, std::pair<std::string, std::string>> refused_;
    std::function<void(const DiscOpenManager::DiscInfo&)> refusalListener_;
    std::function<bool(const std::string&)> trayOpener_;
};

}  // namespace Lumivex
