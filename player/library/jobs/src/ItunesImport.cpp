/*
 * Imports the songs of an iTunes library file into a playlist or the whole library. The job picks
 * the target and calls the importer, which parses the property list, skips tracks whose Persistent
 * ID is already held, opens the remaining audio files and writes their records in batches. What
 * happened to the tracks is kept in the importer's counters and lists, which the job turns into a
 * report after the import returns. The track name, index and count are shared with whoever asks
 * for the progress message, so they are atomic or guarded by a lock.
 */
#include <player/library/jobs/ItunesImport.h>

#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/ImportRestriction.h>
#include <player/library/jobs/TrackInfo.h>
#include <player/library/jobs/TrackReaders.h>
#include <player/library/jobs/Waveform.h>

#include <player/app/support/RecDateTime.h>
#include <player/audiofile/formats/ReadWriteFactory.h>
#include <player/library/PlayerWait.h>
#include <player/library/PlaylistManager.h>
#include <platform/files/SafeFiles.h>
#include <shared/audiofile/AudioFileBase.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>

namespace Lumivex {

namespace {

// 250 new songs are written as 100, 100 and, after the loop, 50.
constexpr size_t kBatchSongs = 100;
// The files an import that added nothing names: enough to see what is wrong.
constexpr size_t kMostRefusedNamed = 200;
// An iTunes library of a quarter of a million songs stays far below this.
constexpr std::uintmax_t kMostLibraryBytes = 1024u << 20;

// Only a regular file under the limit is read: a folder, a pipe or a device
// named as the library reads as nothing, without blocking.
std::string readWholeFile(const std::string& path) {
    std::string text;
    (void)platform::files::readRegularFile(path, kMostLibraryBytes, text);
    return text;
}

// Text without leading digits gives 0, while a value that does not fit 16 bits gives none: "12"
// becomes 12, "70000" and "-1" become nullopt.
std::optional<uint16_t> number(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 0 || value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

// The second name is returned without testing that it exists, so the result may name no file.
std::string CLXItunesLibraryImporter::findLibraryFile() {
    const auto folder =
        juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile("iTunes");
    const auto first = folder.getChildFile("iTunes Library.xml");
    return (first.existsAsFile() ? first : folder.getChildFile("iTunes Music Library.xml"))
        .getFullPathName()
        .toStdString();
}

CLXItunesLibraryImporter::CLXItunesLibraryImporter(std::string libraryFile) : libraryFile_(std::move(libraryFile)) {}

// An index below zero means that no track has been reached, and the message is empty. The stored
// index counts from zero: index 4 of 120 tracks shows as "5/120" after the name.
std::string CLXItunesLibraryImporter::getMessage() const {
    const int index = currentIndex_.load();
    if (index < 0) return {};
    std::lock_guard lock(nameLock_);
    return currentTrackName_ + " " + std::to_string(index + 1) + "/" + std::to_string(trackCount_.load());
}

// An empty targetName, or one that no playlist has, leaves the target null. The outcome is read
// afterwards through the getters, so everything they return is reset first. songsAdded, if set, is
// called after a successful batch with the IDs the library reported as new.
void CLXItunesLibraryImporter::importLibrary(ImportManager& manager, const std::string& targetName,
                                             std::atomic<double>& progress,
                                             const std::function<void(const std::vector<uint64_t>&)>& songsAdded) {
    progress.store(0.0);
    songsWritten_ = 0;
    emptyReason_.clear();
    refusedFiles_.clear();
    writeFailed_ = false;
    stopped_ = false;
    // Waits for the player end when the job running this is told to stop.
    const std::function<bool()> stopping = [] {
        // Outside a thread pool there is no current job, and the waits are then never cut short by
        // this function.
        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        return job != nullptr && job->shouldExit();
    };
    PlayerWait::waitWhilePlayerBusy(stopping);
    // A file that is no property list with a track list is said to be one.
    emptyReason_ = "Import_ItunesLibraryDamaged";
    auto root = parseUntrustedXml(readWholeFile(libraryFile_));
    PlayerWait::waitWhilePlayerBusy(stopping);
    // The test for a first child also protects the loop below, which uses it directly.
    if (!root || !root->hasTagName("plist") || !root->getFirstChildElement()) return;
    const juce::XmlElement* tracks = nullptr;
    for (auto* element : root->getFirstChildElement()->getChildIterator())
        if (element->hasTagName("key") && element->getAllSubText() == "Tracks") {
            // In a property list a value is the sibling that follows its key, so the track list is
            // the element after the "Tracks" key.
            tracks = element->getNextElement();
            break;
        }
    // A key with nothing after it gives null here; the reason set above then stands.
    if (!tracks || !tracks->hasTagName("dict")) return;
    emptyReason_.clear();
    int knownTracks = 0;

    auto& library = manager.library();
    LumivexPlaylist* target = targetName.empty() ? nullptr : library.findPlaylist(targetName);
    // Without a target, the library group's own playlist answers which songs are known.
    LumivexPlaylist* holder = target ? target : library.getLibraryGroupPlaylist(0);
    // Which of the tracks' Persistent IDs the target already holds, asked
    // once for all of them; the IDs this run adds join them as it goes.
    std::set<std::string> known;
    if (holder) {
        std::vector<std::string> persistentIds;
        for (auto* track : tracks->getChildIterator())
            if (track->hasTagName("dict"))
                for (auto* key : track->getChildIterator())
                    if (key->hasTagName("key") && key->getAllSubText() == "Persistent ID")
                        if (auto* value = key->getNextElement())
                            persistentIds.push_back(value->getAllSubText().toStdString());
        known = holder->existsItunesSong(persistentIds);
    }

    // The list alternates keys and track dictionaries, so 240 children make 120 tracks. The
    // minimum of 1 keeps the progress division away from zero.
    trackCount_.store(std::max(1, tracks->getNumChildElements() / 2));
    // Keeps getMessage empty until the first track has its name.
    currentIndex_.store(-1);
    const auto& restriction = ImportRestriction::getInstance();
    std::vector<LumivexPlaylistRecord> batch;
    batch.reserve(kBatchSongs);
    // Hands the collected records to the library and empties the batch whether or not that worked.
    // A failed batch is only flagged, and later ones are still tried.
    auto write = [&] {
        std::vector<uint64_t> newSongIds;
        if (batch.empty()) return;
        if (library.addSongs(target, batch, &newSongIds)) {
            songsWritten_ += static_cast<int>(batch.size());
            if (songsAdded && !newSongIds.empty()) songsAdded(newSongIds);
        } else {
            writeFailed_ = true;
        }
        batch.clear();
    };
    for (auto* track : tracks->getChildIterator()) {
        // Leaving the loop here still reaches the write below it, so songs collected before the
        // stop are stored.
        if (cancelled_.load()) {
            stopped_ = true;
            break;
        }
        // Passes over the keys that stand between the track dictionaries.
        if (!track->hasTagName("dict")) continue;
        std::map<std::string, std::string> values;
        for (auto* key : track->getChildIterator())
            if (key->hasTagName("key"))
                if (auto* value = key->getNextElement())
                    if (auto text = value->getAllSubText().toStdString(); !text.empty())
                        values[key->getAllSubText().toStdString()] = text;
        const int index = currentIndex_.load() + 1;
        {
            // The name is a string that getMessage reads under the same lock.
            std::lock_guard lock(nameLock_);
            currentTrackName_ = values["Name"];
        }
        currentIndex_.store(index);
        // Known and refused tracks count as well, since the index moves before either test: index
        // 30 of 120 gives 0.25.
        progress.store(static_cast<double>(index) / trackCount_.load());

        // A track without a Persistent ID cannot be recognised again: it is
        // imported, and the library's own check of the source keeps it single.
        const std::string persistentId = values["Persistent ID"];
        // Tested before the file is opened, so importing the same library again opens no file for
        // these tracks.
        if (!persistentId.empty() && known.count(persistentId)) {
            ++knownTracks;
            continue;
        }
        const std::string path = fileUrlToPath(values["Location"]);
        PlayerWait::waitWhilePlayerBusy(stopping);
        std::unique_ptr<CAudioFileReadBase> reader(CreateExtendedAudioFileReadObject(path.c_str(), 0));
        PlayerWait::waitWhilePlayerBusy(stopping);
        if (!reader || !restriction.isReaderAccepted(reader.get())) {
            // A track without a usable location is listed by its name instead. Past the limit,
            // refused tracks are skipped without being listed.
            if (refusedFiles_.size() < kMostRefusedNamed) refusedFiles_.push_back(path.empty() ? values["Name"] : path);
            continue;
        }

        TrackInfo info(*reader);
        LumivexPlaylistRecord record;
        // Must come before the iTunes values are applied, because those replace what the record
        // holds.
        info.storeToRecord(record);
        static constexpr std::pair<const char*, std::string LumivexPlaylistRecord::*> kTexts[] = {
            {"Name", &LumivexPlaylistRecord::Title},
            {"Sort Name", &LumivexPlaylistRecord::SortTitle},
            {"Artist", &LumivexPlaylistRecord::Artist},
            {"Sort Artist", &LumivexPlaylistRecord::SortArtist},
            {"Album", &LumivexPlaylistRecord::Album},
            {"Sort Album", &LumivexPlaylistRecord::SortAlbum},
            {"Album Artist", &LumivexPlaylistRecord::AlbumArtist},
            {"Sort Album Artist", &LumivexPlaylistRecord::SortAlbumArtist},
            {"Genre", &LumivexPlaylistRecord::Genre}};
        for (auto [key, field] : kTexts)
            if (auto found = values.find(key); found != values.end()) record.*field = found->second;
        static constexpr std::pair<const char*, std::optional<uint16_t> LumivexPlaylistRecord::*> kNumbers[] = {
            {"Track Number", &LumivexPlaylistRecord::TrackNumber},
            {"Track Count", &LumivexPlaylistRecord::TotalTracks},
            {"Disc Number", &LumivexPlaylistRecord::DiscNumber},
            {"Disc Count", &LumivexPlaylistRecord::TotalDiscs}};
        // A number that does not fit clears the field instead of leaving the earlier value.
        for (auto [key, field] : kNumbers)
            if (auto found = values.find(key); found != values.end()) record.*field = number(found->second);
        record.iTunesPersistentID = persistentId;
        // A picture file is kept only when its bytes are a JPEG or PNG picture.
        if (ImportRestriction::hasExtension(record.AttachedPicturePath, restriction.imageExtensions()) &&
            !isJpegOrPngFile(record.AttachedPicturePath))
            record.AttachedPicturePath.clear();
        // Added before the batch is written, so a second track with the same ID counts as known
        // even within one batch.
        if (!persistentId.empty()) known.insert(persistentId);
        batch.push_back(std::move(record));
        if (batch.size() >= kBatchSongs) write();
        // Works from info because record has already been moved into the batch.
        for (uint64_t id : manager.waveforms().registerSongSources(info)) manager.queueWaveformJob(id);
    }
    // Writes the last, partly filled batch.
    write();
    // A reason is given only when neither refused files nor a failed write explains the empty
    // result. If 40 tracks were all held already, it says they are known.
    if (songsWritten_ == 0 && refusedFiles_.empty() && !writeFailed_)
        emptyReason_ = knownTracks > 0 ? "Import_ItunesSongsKnown" : "Import_ItunesLibraryEmpty";
    // The stop remains readable in stopped_ after the flag is cleared.
    cancelled_.store(false);
}

ItunesImportJob::ItunesImportJob(ImportManager& manager, std::string libraryFile, ImportHooks hooks)
    : ThreadPoolJobWithProgress("iTunesImport"),
      manager_(manager),
      importer_(std::move(libraryFile)),
      hooks_(std::move(hooks)) {
    setProgressText(localisedText("Menu_Item_ImportItunesSongs"), {});
}

// While a disc group is current, nothing is imported and the end is told at once.
juce::ThreadPoolJob::JobStatus ItunesImportJob::run() {
    auto& library = manager_.library();
    if (library.isDiscGroupCurrent()) {
        end_.tell(true);
        return jobHasFinished;
    }
    std::string target;
    LumivexPlaylist* current = library.getCurrentPlaylist();
    // The target stays empty when the library group's own playlist is current, which importLibrary
    // takes as no particular playlist.
    if (current && current != library.getLibraryGroupPlaylist(0)) target = current->getTableName();
    importer_.importLibrary(manager_, target, progress_, hooks_.songsAdded);
    ImportReport report;
    report.songsWritten = importer_.getSongsWritten();
    report.refusedFiles = importer_.getRefusedFiles();
    report.libraryWriteFailed = importer_.libraryWriteFailed();
    // A stop may come from the thread pool or from the importer's own flag, and either one marks
    // the report.
    report.stopped = shouldExit() || importer_.wasStopped();
    if (report.songsWritten == 0 && !importer_.getEmptyReason().empty())
        report.emptySources.emplace_back(importer_.getEmptyReason(), importer_.libraryFile());
    // Stored before the end is told, so whoever is told can already fetch the report.
    manager_.setLastImportReport(report);
    end_.tell(!shouldExit());
    return jobHasFinished;
}

}  // namespace Lumivex
