#include <player/library/jobs/ImportJob.h>

#include <player/library/jobs/Disc.h>
#include <player/library/jobs/TrackReaders.h>
#include <player/library/jobs/Waveform.h>

#include <player/library/PlaylistManager.h>

#include <player/audiofile/songedit/CQRProject.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

namespace Lumivex {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool lessAsciiIgnoringCase(const std::string& a, const std::string& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(upperAscii(a[i]));
        const auto y = static_cast<unsigned char>(upperAscii(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// JUCE's order ignoring case (it compares upper-case characters). A folder of
// 100,000 files is sorted with it, so plain ASCII names, by far the most, are
// compared in place instead of as two converted strings per comparison.
bool lessIgnoringCaseForImport(const std::string& a, const std::string& b) {
    if (isAscii(a) && isAscii(b)) return lessAsciiIgnoringCase(a, b);
    return juce::String::fromUTF8(a.c_str()).compareIgnoreCase(juce::String::fromUTF8(b.c_str())) < 0;
}

// A list of ASCII paths only (the usual case) is found so once, not at
// every comparison.
void sortIgnoringCase(std::vector<std::string>& paths) {
    if (std::all_of(paths.begin(), paths.end(), [](const std::string& path) { return isAscii(path); }))
        std::sort(paths.begin(), paths.end(), lessAsciiIgnoringCase);
    else
        std::sort(paths.begin(), paths.end(), lessIgnoringCaseForImport);
}

}  // namespace

void DiscLoader::collectFiles(const std::string& path, const std::vector<std::string>& excluded,
                              std::vector<std::string>& out, const std::function<bool()>& stop) {
    out.clear();
    const std::set<std::string> skip(excluded.begin(), excluded.end());
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) {
        if (skip.count(path) == 0) out.push_back(path);
        return;
    }
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator(path, options, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (stop && stop()) {
            out.clear();
            return;
        }
        const std::string name = it->path().filename().string();
        const bool hidden = !name.empty() && name[0] == '.' && name.rfind("._", 0) != 0;
        if (hidden) {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(error) && skip.count(it->path().string()) == 0) out.push_back(it->path().string());
    }
    sortIgnoringCase(out);
}

namespace {

// An ASCII ending against an ASCII tail is compared in place; other letters
// (some fold to ASCII ones) go through JUCE.
bool endsWithIgnoringCase(const std::string& text, std::string_view ending) {
    if (isAscii(ending) && text.size() >= ending.size() && isAscii(std::string_view(text).substr(text.size() - ending.size()))) {
        const auto tail = std::string_view(text).substr(text.size() - ending.size());
        for (size_t i = 0; i < ending.size(); ++i)
            if (upperAscii(tail[i]) != upperAscii(ending[i])) return false;
        return true;
    }
    return juce::String::fromUTF8(text.c_str()).endsWithIgnoreCase(juce::String(ending.data(), ending.size()));
}

bool isImportFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::string nameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool hasReplayGain(const LumivexPlaylistRecord& record) {
    return record.TitleReplayGain && record.TitlePeakLevel && record.AlbumReplayGain && record.AlbumPeakLevel;
}

}  // namespace

ImportJob::ImportJob(ImportManager& manager, std::string targetName, const std::vector<std::string>& paths,
                     ImportHooks hooks)
    : ThreadPoolJobWithProgress(juce::String::fromUTF8(localisedText("Songlist_AddAudioFiles").c_str())),
      manager_(manager),
      targetName_(std::move(targetName)),
      hooks_(std::move(hooks)) {
    for (const auto& path : paths) (isImportFolder(path) ? folders_ : files_).push_back(path);
    sortIgnoringCase(files_);
    sortIgnoringCase(folders_);
}

ImportJob::~ImportJob() { endBulkAddition(); }

// An import that the library fails under (a full disk among the causes: the
// stores it writes beside the songs throw) ends as one whose songs could not
// be written, and its report says so, instead of ending without a word.
juce::ThreadPoolJob::JobStatus ImportJob::run() {
    try {
        return importAll();
    } catch (const std::exception& error) {
        logLibraryError("importing", error);
    }
    report_.libraryWriteFailed = true;
    try {
        return finish();
    } catch (const std::exception& error) {
        logLibraryError("ending an import", error);
    }
    report_.stopped = shouldExit();
    manager_.setLastImportReport(report_);
    end_.tell(false);
    return jobHasFinished;
}

juce::ThreadPoolJob::JobStatus ImportJob::importAll() {
    const double total = 10.0 * static_cast<double>(folders_.size()) + static_cast<double>(files_.size());
    for (size_t i = 0; i < files_.size(); ++i) {
        if (shouldExit()) return finish();
        setProgressText(localisedText("Songlist_CheckFile"), nameOf(files_[i]));
        filesAhead_ = files_.size() - i - 1;
        importPath(files_[i], static_cast<double>(i) / total, 1.0 / total);
    }
    for (size_t j = 0; j < folders_.size() && !shouldExit(); ++j) {
        setProgressText(localisedText("Songlist_SearchDirectory"), nameOf(folders_[j]));
        // A folder may stand for a disc: an audio CD image, or a DSD disc.
        std::unique_ptr<TrackReader> disc = std::make_unique<AudioCDTrackReader>(folders_[j]);
        bool isDsdDisc = false;
        if (disc->getTrackCount() == 0) {
            disc = std::make_unique<DSDDiscReader>(folders_[j]);
            isDsdDisc = disc->getTrackCount() > 0;
        }
        std::vector<std::string> others;
        if (disc->getTrackCount() == 0 || isDsdDisc) {
            others = collectFolderFiles(folders_[j]);
            if (isDsdDisc) {
                // The disc's own DSF files come through the disc reader only.
                const auto& listed = static_cast<DSDDiscReader&>(*disc).getFiles();
                others.erase(std::remove_if(others.begin(), others.end(),
                                            [&](const std::string& path) {
                                                return std::find(listed.begin(), listed.end(), path) != listed.end();
                                            }),
                             others.end());
            }
        }
        const size_t items = static_cast<size_t>(disc->getTrackCount()) + others.size();
        if (items == 0) {
            report_.emptySources.emplace_back("Import_FolderEmpty", folders_[j]);
            continue;
        }
        const size_t readBefore = songsRead_;
        const bool isDisc = disc->getTrackCount() > 0;
        const double first = 10.0 * static_cast<double>(j) + static_cast<double>(files_.size());
        const double share = 10.0 / static_cast<double>(items);
        size_t n = 0;
        if (disc->getTrackCount() > 0) {
            std::vector<LumivexPlaylistRecord> records;
            while (disc->hasNext() && !shouldExit()) {
                ++n;
                setProgressText(localisedText("Songlist_CheckAudioCDTrack"),
                                localisedText("DiscOpen_SongNamePrefix") + std::to_string(n));
                waitWhilePlayerBusy();
                auto info = disc->next();
                waitWhilePlayerBusy();
                if (!info) break;
                records.emplace_back();
                ++songsRead_;
                info->storeToRecord(records.back());
                for (uint64_t id : manager_.waveforms().registerSongSources(*info)) manager_.queueWaveformJob(id);
                progress_.store((static_cast<double>(n) * share + first) / total);
            }
            writeReadyBatches();  // the songs read before the disc stay ahead of it
            if (!records.empty() && write(records)) manager_.queueReplayGainJob(records, true);
        }
        for (size_t k = 0; k < others.size() && !shouldExit(); ++k, ++n) {
            setProgressText(localisedText("Songlist_CheckFile"), nameOf(others[k]));
            filesAhead_ = others.size() - k - 1;
            importPath(others[k], (share * static_cast<double>(n) + first) / total, share / total);
        }
        if (songsRead_ == readBefore && !shouldExit())
            report_.emptySources.emplace_back(isDisc ? "Import_DiscUnreadable" : "Import_FolderEmpty", folders_[j]);
    }
    flushPending();
    writeReadyBatches();
    for (auto& [key, group] : albumGroups_)
        if (group.needsReplayGain) manager_.queueReplayGainJobForSongIds(std::move(group.songIds), true);
    albumGroups_.clear();
    return finish();
}

juce::ThreadPoolJob::JobStatus ImportJob::finish() {
    writeReadyBatches();  // what was read before a stop is kept
    endBulkAddition();
    report_.stopped = shouldExit();
    manager_.setLastImportReport(report_);
    end_.tell(!shouldExit());
    return jobHasFinished;
}

// As write chooses: the library when no playlist was named or it is gone.
bool ImportJob::writesIntoLibrary() const {
    return targetName_.empty() || manager_.library().findPlaylist(targetName_) == nullptr;
}

// Into the target playlist, or the library when there is none (any more).
bool ImportJob::write(std::vector<LumivexPlaylistRecord>& records) {
    std::vector<std::vector<LumivexPlaylistRecord>> batches{std::move(records)};
    const bool written = write(batches).front();
    records = std::move(batches.front());
    return written;
}

std::vector<bool> ImportJob::write(std::vector<std::vector<LumivexPlaylistRecord>>& batches) {
    auto& library = manager_.library();
    LumivexPlaylist* target = targetName_.empty() ? nullptr : library.findPlaylist(targetName_);
    std::vector<std::vector<uint64_t>> newSongIds;
    const auto written = library.addSongBatches(target, batches, &newSongIds);
    size_t songs = 0, newSongs = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
        if (!written[b]) {
            report_.libraryWriteFailed = true;
            continue;
        }
        report_.songsWritten += static_cast<int>(batches[b].size());
        songs += batches[b].size();
        newSongs += newSongIds[b].size();
        if (hooks_.songsAdded && !newSongIds[b].empty()) hooks_.songsAdded(newSongIds[b]);
    }
    considerBulkAddition(songs, newSongs);
    return written;
}

// Decided on what a commit really added: files imported again (in this run
// or before a restart) add no rows, and their import keeps the indexes.
void ImportJob::considerBulkAddition(size_t songs, size_t newSongs) {
    if (bulkAddition_ || newSongs == 0 || newSongs * 2 < songs) return;
    const size_t coming = newSongs + filesAhead_;
    if (coming < kBulkAdditionSongs) return;
    auto& library = manager_.library();
    const LumivexPlaylist* songTable = library.getLibraryGroupPlaylist(0);
    const uint64_t rows = songTable ? songTable->countRows() : 0;
    if (coming < rows - std::min<uint64_t>(rows, newSongs)) return;
    LumivexPlaylist* target = targetName_.empty() ? nullptr : library.findPlaylist(targetName_);
    library.beginBulkAddition(target);
    bulkAddition_ = true;  // balanced by the end even when nothing was set aside
}

void ImportJob::endBulkAddition() {
    if (!bulkAddition_) return;
    bulkAddition_ = false;
    manager_.library().endBulkAddition();
}

void ImportJob::importPath(const std::string& path, double start, double weight) {
    if (path.empty()) return;
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    // A resource-fork companion beside its file.
    if (name.rfind("._", 0) == 0) {
        std::error_code error;
        if (std::filesystem::is_regular_file(file.parent_path() / name.substr(2), error)) return;
    }
    std::unique_ptr<TrackReader> reader;
    LXSLReader* songList = nullptr;
    std::optional<ImportManager::FileStamp> stamp;
    if (endsWithIgnoringCase(path, ".lxsl") && !isImportFolder(path)) {
        auto list = std::make_unique<LXSLReader>(path);
        songList = list.get();
        reader = std::move(list);
    } else if (endsWithIgnoringCase(path, ".prj")) {
        reader = std::make_unique<QRProjectReader>(path);
    } else if ((endsWithIgnoringCase(path, ".cue") || endsWithIgnoringCase(path, ".toc")) && !isImportFolder(path)) {
        // A disc image's sheet gives the disc's tracks, as its folder does;
        // each track's source names the sheet.
        waitWhilePlayerBusy();
        reader = std::make_unique<AudioCDTrackReader>(path);
    } else {
        stamp = ImportManager::stampOf(path);
        if (stamp) {
            // Imported before and unchanged since: the library's row stands
            // for it, looked up with the rest of the batch.
            if (auto imported = manager_.findImportedFile(path, *stamp)) {
                PendingSong song;
                song.audioFilePath = path;
                song.stamp = stamp;
                song.imported = std::move(imported);
                ++songsRead_;
                addPending(std::move(song));
                progress_.store(start + weight);
                return;
            }
        }
        waitWhilePlayerBusy();
        reader = std::make_unique<AudioFileReader>(path);
    }
    bool any = false;
    const auto next = [&] {
        waitWhilePlayerBusy();
        auto info = reader->next();
        waitWhilePlayerBusy();
        return info;
    };
    for (auto info = next(); info && !shouldExit(); info = next()) {
        any = true;
        ++songsRead_;
        // A song list's share of the import grows with the songs read from it.
        progress_.store(start + weight * std::clamp(reader->getProgress(), 0.0, 1.0));
        PendingSong song;
        song.info = std::move(info);
        if (stamp) {
            song.audioFilePath = path;
            song.stamp = stamp;
        }
        addPending(std::move(song));
    }
    if (songList) {
        report_.skippedSongListTracks += songList->getSkippedCount();
        if (!songList->getErrorText().empty() && !any) report_.refusedFiles.push_back(path);
    } else if (!any) {
        report_.refusedFiles.push_back(path);
    }
    progress_.store(start + weight);
}

ImportJob::PendingSong::PendingSong() = default;
ImportJob::PendingSong::PendingSong(PendingSong&&) noexcept = default;
ImportJob::PendingSong& ImportJob::PendingSong::operator=(PendingSong&&) noexcept = default;
ImportJob::PendingSong::~PendingSong() = default;

void ImportJob::addPending(PendingSong song) {
    pending_.push_back(std::move(song));
    if (pending_.size() >= kBatchSongs) flushPending();
    // Slow sources still show their songs within about a second.
    if (!readyBatches_.empty() &&
        std::chrono::steady_clock::now() - readySince_ >= std::chrono::milliseconds(kGroupWaitMs))
        writeReadyBatches();
}

// The songs known by unchanged files take their library rows, all found with
// one prepared look-up; a file whose song has left the library is read again.
// Into the library, a song whose row holds its ReplayGain and whose files'
// overviews are made is done here: its row stays as it is and nothing is
// queued for it (it only joins its album, should another song of the album
// need measuring). An overview not made yet is queued again.
void ImportJob::resolveKnownSongs() {
    std::vector<uint64_t> songIds;
    for (const auto& song : pending_)
        if (!song.info) songIds.push_back(song.imported->songId);
    if (songIds.empty()) return;
    std::map<uint64_t, LumivexPlaylistRecord> rows;
    if (auto* songs = manager_.library().getLibraryGroupPlaylist(0)) {
        // One read transaction for the batch instead of one per look-up.
        Zentrix::Transaction transaction(*songs->connection());
        songs->selectFirst(songIds, rows);
        transaction.commit();
    }
    // The row must still be the very song stamped: another program (or an
    // older version) may have removed it, or given its SongID to another.
    std::map<uint64_t, uint64_t> digests;
    for (const auto& [songId, row] : rows) digests.emplace(songId, filePathsDigest(row.FilePaths));
    const auto rowOf = [&](const PendingSong& song) -> const LumivexPlaylistRecord* {
        const auto found = rows.find(song.imported->songId);
        if (found == rows.end() || digests.at(found->first) != song.imported->filePathsDigest) return nullptr;
        return &found->second;
    };
    std::vector<std::string> sources;
    for (const auto& song : pending_)
        if (!song.info && rowOf(song))
            sources.insert(sources.end(), song.imported->sourcePaths.begin(), song.imported->sourcePaths.end());
    const auto overviews = manager_.waveforms().findRows(sources);
    const bool intoLibrary = writesIntoLibrary();
    std::vector<uint64_t> overviewJobs;
    // The batch is compacted in place: a new list of these large entries at
    // every batch made the allocator give memory back and fault it in again.
    size_t kept = 0;
    for (auto& song : pending_) {
        if (!song.info) {
            if (const auto* row = rowOf(song)) {
                if (intoLibrary) ++report_.songsKnown;
                bool overviewsMade = true;
                for (const auto& source : song.imported->sourcePaths) {
                    const auto overview = overviews.find(source);
                    if (overview == overviews.end()) {
                        overviewsMade = false;  // registered with the batch
                    } else if (overview->second.WaveformFileStatus != WaveformRepository::kReady) {
                        overviewsMade = false;
                        overviewJobs.push_back(overview->second.Id);
                    }
                }
                song.analysed = overviewsMade && hasReplayGain(*row);
                if (song.analysed && intoLibrary) {
                    ++report_.songsWritten;
                    ++report_.songsUnchanged;
                    if (song.imported->hasAlbum)
                        albumGroups_[row->getAlbumKey(song.imported->firstSourceFolder)].songIds.push_back(
                            row->SongID);
                    continue;
                }
                // Only the sources are needed (for the overviews): the row is the song.
                song.info = std::make_unique<TrackInfo>();
                auto* track = song.info->song.AddSection()->AddTrack();
                for (const auto& source : song.imported->sourcePaths) track->AddFile()->Set(source, 0, 0, 0);
                song.knownRecord = *row;
            } else {
                song.imported.reset();
                waitWhilePlayerBusy();
                song.info = AudioFileReader(song.audioFilePath).next();
                waitWhilePlayerBusy();
                if (!song.info) {
                    report_.refusedFiles.push_back(song.audioFilePath);
                    continue;
                }
            }
        }
        if (&pending_[kept] != &song) pending_[kept] = std::move(song);
        ++kept;
    }
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(kept), pending_.end());
    for (uint64_t id : overviewJobs) manager_.queueWaveformJob(id);
}

// A batch of at most 100 songs is complete: its known songs are resolved
// now; it is written with the batches ready before it once they hold enough
// songs or the first has waited long enough.
void ImportJob::flushPending() {
    resolveKnownSongs();
    if (!pending_.empty()) {
        if (readyBatches_.empty()) readySince_ = std::chrono::steady_clock::now();
        readySongs_ += pending_.size();
        readyBatches_.push_back(std::move(pending_));
        pending_.clear();
    }
    if (readySongs_ >= kGroupSongs ||
        (!readyBatches_.empty() &&
         std::chrono::steady_clock::now() - readySince_ >= std::chrono::milliseconds(kGroupWaitMs)))
        writeReadyBatches();
}

// Each ready batch is one addition to the playlist, as when written alone;
// their overview rows and songs are committed once for all of them.
void ImportJob::writeReadyBatches() {
    if (readyBatches_.empty()) return;
    auto batches = std::move(readyBatches_);
    readyBatches_.clear();
    readySongs_ = 0;
    std::vector<std::vector<LumivexPlaylistRecord>> records(batches.size());
    std::vector<std::vector<bool>> hasAlbum(batches.size());
    std::vector<const TrackInfo*> infos;
    for (size_t b = 0; b < batches.size(); ++b) {
        records[b].resize(batches[b].size());
        hasAlbum[b].resize(batches[b].size());
        for (size_t i = 0; i < batches[b].size(); ++i) {
            auto& song = batches[b][i];
            if (song.knownRecord) {
                records[b][i] = *song.knownRecord;
                hasAlbum[b][i] = song.imported->hasAlbum;
            } else {
                song.info->storeToRecord(records[b][i]);
                hasAlbum[b][i] = !song.info->getPropertyValue(TrackInfo::kAlbum).empty();
            }
            if (!song.analysed) infos.push_back(song.info.get());
        }
    }
    for (uint64_t id : manager_.waveforms().registerSongSources(infos)) manager_.queueWaveformJob(id);
    const auto written = write(records);
    std::vector<std::pair<std::string, ImportManager::ImportedFile>> committedFiles;
    for (size_t b = 0; b < batches.size(); ++b) {
        if (!written[b]) continue;
        for (size_t i = 0; i < records[b].size(); ++i) {
            auto& song = batches[b][i];
            auto& record = records[b][i];
            // The folder part of the album key is read from the FilePaths
            // text once per file, not again at every import of it.
            std::string folder;
            if (song.knownRecord && song.knownRecord->FilePaths == record.FilePaths)
                folder = song.imported->firstSourceFolder;
            else if (hasAlbum[b][i] || song.stamp)
                folder = record.getFirstSourceFolder();
            if (song.stamp && !song.knownRecord)
                committedFiles.emplace_back(song.audioFilePath,
                                            ImportManager::ImportedFile{*song.stamp, record.SongID, filePathsDigest(record.FilePaths),
                                                                        song.info->collectFilePaths(), hasAlbum[b][i],
                                                                        folder});
            // The record is the library's row: a song it already knew
            // keeps the values measured then.
            const bool needsReplayGain = !hasReplayGain(record);
            if (hasAlbum[b][i]) {
                // A song new to the library is grouped by what was read of it;
                // one it knew by its row, which keeps the values of then.
                auto& group = albumGroups_[song.knownRecord ? record.getAlbumKey(folder) : song.info->getAlbumKey()];
                group.songIds.push_back(record.SongID);
                group.needsReplayGain = group.needsReplayGain || needsReplayGain;
            } else if (needsReplayGain) {
                manager_.queueReplayGainForRecord(record);
            }
        }
    }
    manager_.rememberFiles(std::move(committedFiles));
}

std::vector<std::string> ImportJob::collectFolderFiles(const std::string& folder) {
    std::vector<std::string> out;
    DiscLoader::collectFiles(folder, {}, out, [this] { return shouldExit(); });
    if (shouldExit()) return {};
    // The take files of a recorder project in the folder come in through the
    // project only.
    std::set<std::string> takes;
    for (const auto& path : out) {
        if (!endsWithIgnoringCase(path, "prj")) continue;
        CQRProjectFileRead project;
        if (project.Open(path) != 0) continue;
        for (int32_t i = 0; i < project.GetPlaylist().GetSongCount(); ++i) {
            TrackInfo paths;
            paths.song.CopyFrom(*project.GetPlaylist().GetSong(i));
            for (const auto& take : paths.collectFilePaths()) {
                takes.insert(take);
                takes.insert(toNFC(take));
            }
        }
    }
    if (!takes.empty())
        out.erase(std::remove_if(out.begin(), out.end(), [&](const std::string& path) { return takes.count(path) != 0; }),
                  out.end());
    return out;
}

}  // namespace Lumivex
