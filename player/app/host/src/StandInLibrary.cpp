/*
 * Keeps a song list in memory and offers it as the single playlist 0, with the same kind of calls
 * the real catalogue answers. Songs come from files or are added with just a rate and a length,
 * and each addition publishes titles and count to the song list parameters. The list is guarded by
 * mutex_, which is released before parameters are set.
 */
#include <player/app/host/StandInLibrary.h>

#include <player/engine/standin/StandInPlayer.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>

#include <shared/audiofile/CimaroFileUtil.h>

#include <filesystem>

namespace Lumivex {

size_t StandInLibrary::importFiles(const std::vector<std::string>& paths) {
    size_t added = 0;
    for (const std::string& path : paths) {
        // The reader serves only to find out whether the file can be opened and is dropped again;
        // files that give none are skipped and not counted.
        std::unique_ptr<CAudioFileReadBase> reader(CimaroFileUtil::CreateAudioFileReadObject(path.c_str()));
        if (!reader) continue;
        SongRecord record;
        record.path = path;
        // "/music/tune.wav" gets the title "tune".
        record.title = std::filesystem::path(path).stem().string();
        addSong(std::move(record));
        ++added;
    }
    return added;
}

int64_t StandInLibrary::addSong(SongRecord record, uint32_t rate, double seconds) {
    int64_t key;
    {
        std::lock_guard lock(mutex_);
        // Keys come from a counter, so they do not depend on the row. A record without a locator
        // is located by its key.
        key = record.key = nextKey_++;
        if (record.locator == 0) record.locator = key;
        songs_.push_back({std::move(record), rate, seconds});
    }
    // Must stay outside the block above, because publish locks mutex_ itself.
    publish();
    return key;
}

size_t StandInLibrary::size() const {
    std::lock_guard lock(mutex_);
    return songs_.size();
}

int64_t StandInLibrary::keyAt(int row) const {
    std::lock_guard lock(mutex_);
    return row >= 0 && static_cast<size_t>(row) < songs_.size() ? songs_[static_cast<size_t>(row)].record.key : 0;
}

// Copies the titles under the lock and sets the parameters without it, so a listener that calls
// back into this library does not meet a held lock. Rows are set before the count, so the count
// does not announce rows still to be created.
void StandInLibrary::publish() {
    std::vector<std::string> titles;
    {
        std::lock_guard lock(mutex_);
        for (const auto& s : songs_) titles.push_back(s.record.title);
    }
    for (size_t row = 0; row < titles.size(); ++row)
        ensureSongListRowParameter(registry_, SongListRows::SongLine, static_cast<uint32_t>(row))
            ->setValue(ParameterValue::fromString(titles[row]));
    if (auto* count = registry_.getParameter(ParameterName::SongListControl::NumOfSong))
        count->setValue(ParameterValue::fromInt(static_cast<int32_t>(titles.size())));
}

std::vector<int64_t> StandInLibrary::playOrder(int playlist) const {
    std::vector<int64_t> keys;
    if (playlist != 0) return keys;
    std::lock_guard lock(mutex_);
    for (const auto& s : songs_) keys.push_back(s.record.key);
    return keys;
}

std::optional<SongRecord> StandInLibrary::song(int playlist, int64_t key) const {
    if (playlist != 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (const auto& s : songs_)
        if (s.record.key == key) return s.record;
    return std::nullopt;
}

std::unique_ptr<CAudioPlayerInput> StandInLibrary::openSong(const SongRecord& record) {
    // A record without a path has no file behind it; a generated source with the stored rate and
    // length stands in. An unknown key gives null.
    if (record.path.empty()) {
        std::lock_guard lock(mutex_);
        for (const auto& s : songs_)
            if (s.record.key == record.key) return std::make_unique<StandInSongSource>(s.rate, 2, s.seconds);
        return nullptr;
    }
    return std::unique_ptr<CAudioPlayerInput>(CimaroFileUtil::CreateAudioFileReadObject(record.path.c_str()));
}

void StandInLibrary::updateSong(int playlist, const SongRecord& record) {
    if (playlist != 0) return;
    std::lock_guard lock(mutex_);
    for (auto& s : songs_)
        if (s.record.key == record.key) s.record = record;
}

}  // namespace Lumivex
