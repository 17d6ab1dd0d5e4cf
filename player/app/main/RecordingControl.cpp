#include "RecordingControl.h"

#include <player/app/startup/UnfinishedTakes.h>
#include <player/audiofile/formats/ExportFormats.h>
#include <player/device/CLXAudioDeviceManager.h>
#include <player/library/PlaylistManager.h>
#include <player/library/jobs/ImportManager.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/recsettings/RecSettingParameters.h>
#include <player/ui/TextHelpers.h>

#include <platform/files/SafeFiles.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

namespace Lumivex {

namespace N = ParameterName;
namespace fs = std::filesystem;

namespace {
constexpr double kDsdRateHz = 2822400.0;
constexpr const char* kRecordingPlaylist = kRecordingPlaylistName;

// One component of a file name: no separators, no control characters, not
// "." or ".."; an empty result is "Recording".
std::string safeNameComponent(const std::string& text) {
    std::string out;
    for (unsigned char ch : text)
        if (ch >= 0x20 && ch != 0x7F && ch != '/' && ch != '\\') out += static_cast<char>(ch);
    if (out == "." || out == "..") out.clear();
    if (out.size() > 200) out.resize(200);
    return out.empty() ? std::string(kRecordingPlaylist) : out;
}
}  // namespace

std::string makeTakeName(const std::string& prefix, const std::tm& t) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "_%d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return safeNameComponent(prefix) + stamp;
}

std::string firstFreeTakePath(const std::string& folder, const std::string& name, const std::string& extension,
                              std::string* chosenName) {
    std::string candidate = name;
    std::error_code ec;
    // Past that many takes of one second the name is left taken: the take's
    // exclusive create then refuses it.
    constexpr int kMostNumbers = 9999;
    for (int n = 1;; ++n) {
        const fs::path path = fs::path(folder) / (candidate + extension);
        if (!fs::exists(fs::symlink_status(path, ec)) || n > kMostNumbers) {
            if (chosenName) *chosenName = candidate;
            return path.string();
        }
        candidate = name + " - " + std::to_string(n);
    }
}

class RecordingControl::Listener final : public ParameterBase::Listener {
public:
    Listener(RecordingControl& owner, std::function<void(const ParameterValue&)> action)
        : owner_(owner), action_(std::move(action)) {}
    void valueChanged(ParameterBase& p) override { run(p); }
    void triggered(ParameterBase& p) override { run(p); }

private:
    void run(ParameterBase& p) {
        // The value as it was set; the work is the message thread's.
        owner_.c_.post([alive = owner_.alive_, action = action_, value = p.getValue()] {
            if (*alive) action(value);
        });
    }
    RecordingControl& owner_;
    std::function<void(const ParameterValue&)> action_;
};

RecordingControl::RecordingControl(Context context) : c_(std::move(context)) {
    attach(N::Transport::Rec, [this](const ParameterValue&) { onRec(); });
    attach(N::Transport::InputMonitor, [this](const ParameterValue&) { onInputMonitor(); });
    attach(N::RecoderInformation::RecorderStatus, [this](const ParameterValue& v) { onRecorderStatus(v.asInt()); });
}

RecordingControl::~RecordingControl() {
    *alive_ = false;
    for (auto& [parameter, listener] : listeners_) parameter->removeListener(listener.get());
    // A take still open at the end is finished (its file stays readable)
    // and keeps its marker: the imports have stopped by now, so the next
    // start makes it a song and says so, as for a take a crash cut off.
    c_.host.setRecorderStatus(0);
}

void RecordingControl::attach(std::string_view name, std::function<void(const ParameterValue&)> action) {
    LXParameter* p = c_.registry.getParameter(name);
    if (!p) return;
    auto listener = std::make_unique<Listener>(*this, std::move(action));
    p->addListener(listener.get());
    listeners_.emplace_back(p, std::move(listener));
}

std::string RecordingControl::stringValue(std::string_view name) const {
    const auto* p = c_.registry.getParameter(name);
    return p ? p->getValue().asString() : std::string();
}

int RecordingControl::recorderStatus() const { return c_.host.getRecorderStatus(); }

void RecordingControl::setRecorderStatus(int status) {
    if (auto* p = c_.registry.getParameter(N::RecoderInformation::RecorderStatus))
        p->setValue(ParameterValue::fromInt(status));
}

void RecordingControl::onRec() {
    if (c_.host.getPlayerStatus() != 2 && c_.host.getCurrentSongKey() != 0 && c_.stopPlayback) c_.stopPlayback();
    static constexpr int kNext[] = {2, 0, 0, 2};
    const int status = recorderStatus();
    if (status >= 0 && status <= 3) setRecorderStatus(kNext[status]);
    if (c_.refreshSongInformation) c_.refreshSongInformation();
}

void RecordingControl::onInputMonitor() {
    if (c_.host.getPlayerStatus() != 2 && c_.host.getCurrentSongKey() != 0 && c_.stopPlayback) c_.stopPlayback();
    setRecorderStatus(recorderStatus() == 0 ? 3 : 0);
}

std::string RecordingControl::checkDevice() const {
    const auto& devices = c_.device.getDeviceManager();
    if (devices.getCurrentAudioDevice() == nullptr || devices.getActiveInputChannelCount() < 1)
        return "Recording_InvalidInputChannel";
    const double rate = c_.device.getCurrentSampleRate();
    if (!c_.device.setSampleRate(rate).empty() || c_.device.getCurrentSampleRate() != rate || rate <= 0)
        return "Recording_SetSampleRateFailed";
    auto& manager = c_.device.getDeviceManager();
    if (rate >= kDsdRateHz && manager.getCurrentDeviceName(true) != manager.getCurrentDeviceName(false))
        return "Recording_InvalidDevicePair";
    return {};
}

void RecordingControl::fail(const char* titleKey, const std::string& message) {
    setRecorderStatus(0);
    if (c_.showWarning) c_.showWarning(c_.text(titleKey), juce::String::fromUTF8(message.c_str()));
}

void RecordingControl::onRecorderStatus(int status) {
    const auto dac = [this](int s) {
        if (c_.sendRecordStatus) c_.sendRecordStatus(s);
    };
    const auto volumeMode = [this](bool software) {
        if (c_.setVolumeMode) c_.setVolumeMode(software);
    };
    switch (status) {
        case 0: endTake(); break;
        case 1:
            if (c_.host.isTransportBusy()) {
                c_.host.setRecorderStatus(1);
                dac(1);
            }
            break;
        case 2: {
            if (c_.host.isTransportBusy()) {
                c_.host.setRecorderStatus(2);
                dac(2);
                break;
            }
            if (const std::string error = startTake(); !error.empty()) {
                fail("Recording_Recording", error);
                break;
            }
            c_.host.setRecorderStatus(2);
            dac(2);
            volumeMode(false);
            break;
        }
        case 3: {
            if (const std::string error = checkDevice(); !error.empty()) {
                fail("Recording_InputMonitor", c_.text(error).toStdString());
                break;
            }
            // A take being recorded ends here and becomes a song first.
            if (!takePath_.empty()) endTake();
            c_.host.setRecorderStatus(3);
            volumeMode(false);
            break;
        }
        default: break;
    }
    if (c_.refreshSongInformation) c_.refreshSongInformation();
}

// The message of a take whose file could not be made: with the folder and
// the system's reason when no file can be made there.
std::string RecordingControl::cannotCreateTakeIn(const std::string& folder) const {
    const std::string why = folder.empty() ? std::string() : platform::files::whyNoFileCanBeMadeIn(folder);
    if (why.empty()) return c_.text("Recording_CreateOutputFileFailed").toStdString();
    return c_.text("Recording_CannotWriteFolder")
        .replace("%1", juce::String::fromUTF8(folder.c_str()))
        .replace("%2", juce::String::fromUTF8(why.c_str()))
        .toStdString();
}

// Prepares and starts a take; the message of what went wrong, empty when it records.
std::string RecordingControl::startTake() {
    c_.settings.updateTotalRecTime();
    if (!c_.settings.hasEnoughDiskSpace()) return diskFullMessage();
    if (const std::string error = checkDevice(); !error.empty()) return c_.text(error).toStdString();
    auto& playlists = PlaylistManager::getInstance();
    if (LumivexPlaylist* recording = playlists.findPlaylist(kRecordingPlaylist)) playlists.selectPlaylist(recording);
    else if (c_.createPlaylist) c_.createPlaylist(kRecordingPlaylist);
    // Without a library that can be saved the take is still written; it only does not become a song.
    if (auto* imports = ImportManager::peekInstance(); imports && imports->isBusy()) imports->pause();

    const std::string folder = c_.settings.getSelectedOutputFolder();
    const std::string format = c_.settings.getRecordingFormatText();
    const std::string extension = GetExportFileExtension(format);
    std::error_code ec;
    if (extension.empty()) return c_.text("Recording_CreateOutputFileFailed").toStdString();
    if (folder.empty() || !fs::is_directory(folder, ec)) return cannotCreateTakeIn(folder);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The first name no file has yet; the settings then make the take's path of it.
    std::string name;
    firstFreeTakePath(folder, makeTakeName(stringValue(N::RecSetting::FileName), local), extension, &name);
    if (auto* p = c_.registry.getParameter(N::RecSetting::RecordingFileName))
        p->setValue(ParameterValue::fromString(name));
    const std::string path = c_.settings.getRecordingFilePath();
    // Marked before its file exists, so that a crash at any moment of the
    // take leaves it to be found at the next start.
    takeMarker_ = markTakeStarted(takeMarkerFolder(getApplicationDataFolder()), path);
    if (!c_.host.startRecording(path, format, c_.settings.getCurrentDeviceSampleRate(),
                                c_.settings.getRecordingBitDepth(), c_.settings.getTotalRecTimeSeconds())) {
        removeTakeMarker(std::exchange(takeMarker_, {}));
        return cannotCreateTakeIn(folder);
    }
    // The take's name in its folder reaches the disk, so that after a power
    // cut its marker still names a file.
    platform::files::syncFolder(fs::path(path).parent_path().string());
    takePath_ = path;
    tags_ = {name, {}, {}};
    const double limit = c_.settings.getTotalRecTimeSeconds();
    takeAtLongest_ = limit > 0 && static_cast<int64_t>(limit) >= c_.settings.getMaxRecTimeSeconds();
    endedAtLongest_ = false;
    return {};
}

void RecordingControl::endTake() {
    auto* imports = ImportManager::peekInstance();
    if (imports && imports->isPaused()) imports->resume();
    const std::string path = std::exchange(takePath_, {});
    // The marker goes once the take is a song: until then a crash leaves it
    // to the next start.
    const std::string marker = std::exchange(takeMarker_, {});
    c_.host.setRecorderStatus(0);  // finishes the file (none when nothing was recorded)
    if (c_.sendRecordStatus) c_.sendRecordStatus(0);
    if (c_.setVolumeMode) c_.setVolumeMode(true);
    if (!path.empty()) showFault();
    if (std::exchange(endedAtLongest_, false) && !path.empty() && c_.showWarning)
        c_.showWarning(c_.text("Recording_Recording"), c_.text("Recording_LongestTakeReached"));
    // Takes whose import this take's start stopped go again first, in order.
    for (auto& stopped : std::exchange(stoppedImports_, {}))
        if (!importTake(stopped.path, stopped.marker, stopped.tags)) removeTakeMarker(stopped.marker);
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) {
        removeTakeMarker(marker);
        selectCurrentSongAgain();
        return;
    }
    if (!importTake(path, marker, tags_)) {
        // The take stays on disk; the user can add it later.
        removeTakeMarker(marker);
        juce::Logger::writeToLog("The recorded file could not be added to the library: " +
                                 juce::String::fromUTF8(path.c_str()));
        selectCurrentSongAgain();
    }
}

bool RecordingControl::importTake(const std::string& path, const std::string& marker, const Tags& tags) {
    auto* imports = ImportManager::peekInstance();
    if (imports == nullptr) return false;
    ImportHooks hooks = takeImportHooks(marker, [post = c_.post, alive = alive_, path, marker, tags,
                                                 this](bool done, const std::vector<uint64_t>& ids) {
        // One that the next take's start stopped goes again when that take ends.
        post([alive, ids, path, marker, tags, done, this] {
            if (!*alive) return;
            if (!done && !takePath_.empty()) {
                stoppedImports_.push_back({path, marker, tags});
                return;
            }
            takeImported(ids, path, tags);
        });
    });
    return imports->importFiles({path}, std::move(hooks)) != 0;
}

ImportHooks takeImportHooks(std::string marker,
                            std::function<void(bool done, const std::vector<uint64_t>& songIds)> ended) {
    struct Added {
        std::mutex lock;
        std::vector<uint64_t> ids;
    };
    auto added = std::make_shared<Added>();
    ImportHooks hooks;
    hooks.songsAdded = [added](const std::vector<uint64_t>& ids) {
        std::lock_guard guard(added->lock);
        added->ids.insert(added->ids.end(), ids.begin(), ids.end());
    };
    hooks.finished = [added, marker = std::move(marker), ended = std::move(ended)](bool ranToEnd) {
        std::vector<uint64_t> ids;
        {
            std::lock_guard guard(added->lock);
            ids = added->ids;
        }
        const bool done = ranToEnd || !ids.empty();
        if (done) removeTakeMarker(marker);
        ended(done, ids);
    };
    return hooks;
}

void RecordingControl::takeImported(const std::vector<uint64_t>& songIds, const std::string& path, const Tags& tags) {
    auto& playlists = PlaylistManager::getInstance();
    LumivexPlaylist* playlist = playlists.getCurrentPlaylist();
    if (playlist == nullptr) return;
    std::vector<LumivexPlaylistRecord> rows;
    playlist->selectAllRecords(rows);
    const std::set<uint64_t> ids(songIds.begin(), songIds.end());
    const std::string fileName = fs::path(path).filename().string();
    const LumivexPlaylistRecord* found = nullptr;
    for (const auto& row : rows)
        if (ids.count(row.SongID) != 0 || (ids.empty() && row.FilePaths.find(fileName) != std::string::npos))
            found = &row;
    const bool newerTakeRecords = !takePath_.empty();
    if (found == nullptr) {
        if (!newerTakeRecords) selectCurrentSongAgain();
        return;
    }
    LumivexPlaylistRecord song = *found;
    song.Title = tags.title.empty() ? fs::path(path).stem().string() : tags.title;
    song.Artist = tags.artist;
    song.Album = tags.album;
    if (const auto* phono = c_.registry.getParameter(N::RecSetting::PhonoEQType))
        song.PhonoEQType = static_cast<uint8_t>(std::max(0, phono->getValue().asInt()));
    playlists.updateSong(playlist, song, true);
    if (newerTakeRecords) return;
    c_.host.setCurrentSong(c_.library.numberOf(playlist), static_cast<int64_t>(song.Id), false);
    if (c_.refreshSongInformation) c_.refreshSongInformation();
}

void RecordingControl::selectCurrentSongAgain() {
    c_.host.setCurrentSong(c_.host.getCurrentPlaylist(), c_.host.getCurrentSongKey(), false);
}

void RecordingControl::rememberTags() {
    // The page shows the take's information while it records; the song
    // panel shows another song's once the take has ended.
    if (recorderStatus() == 0) return;
    tags_ = {stringValue(N::SongInformation::Title), stringValue(N::SongInformation::Artist),
             stringValue(N::SongInformation::Album)};
}

void RecordingControl::showFault() {
    const CLXHost::TakeFault fault = c_.host.getTakeFault();
    if (fault == CLXHost::kNoFault) return;
    c_.host.clearTakeFault();
    std::string message;
    if (fault == CLXHost::kDeviceLost) message = c_.text("Recording_DeviceLost").toStdString();
    else if (!c_.settings.hasEnoughDiskSpace()) message = diskFullMessage();
    else message = c_.text("Recording_WriteFailed").toStdString();
    if (c_.showWarning) c_.showWarning(c_.text("Recording_Recording"), juce::String::fromUTF8(message.c_str()));
}

std::string RecordingControl::diskFullMessage() const {
    std::string message = c_.text("Export_DiskFull").toStdString();
    const std::string size = formatByteSize(RecSettingParameters::kEnoughSpaceBytes, false).toStdString();
    if (const auto at = message.find("%1"); at != std::string::npos) message.replace(at, 2, size);
    return message;
}

void RecordingControl::tick() {
    if (takePath_.empty()) return;
    rememberTags();
    // A take that cannot go on ends; what reached the disk becomes a song
    // all the same, and the alert says why.
    if (c_.host.getTakeFault() != CLXHost::kNoFault) {
        setRecorderStatus(0);
        return;
    }
    if (c_.host.isTransportBusy()) {
        const double limit = c_.settings.getTotalRecTimeSeconds();
        if (limit > 0 && limit <= c_.host.getCurrentPosition()) {
            endedAtLongest_ = takeAtLongest_;
            setRecorderStatus(0);
        }
    }
}

}  // namespace Lumivex
