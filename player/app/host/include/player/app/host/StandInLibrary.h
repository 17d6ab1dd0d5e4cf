#pragma once
// The song library's stand-in until the SQLite library is built in: one
// playlist (0) held in memory, filled by importing files that one of the
// audio-file readers opens. Each imported song is shown to the browser as a
// song-list row parameter ("SongListControl/SongLine<row>") and in
// "SongListControl/NumOfSong".

#include <player/app/host/SongCatalogue.h>

#include <player/app/params/LXParameterManager.h>

#include <mutex>
#include <string>
#include <vector>

namespace Lumivex {

class StandInLibrary final : public SongCatalogue {
public:
    explicit StandInLibrary(LXParameterManager& registry) : registry_(registry) {}

    // Adds the files that open as audio; returns how many were added.
    size_t importFiles(const std::vector<std::string>& paths);
    // Adds a song; one without a path plays as silence of this rate and length.
    int64_t addSong(SongRecord record, uint32_t rate = 44100, double seconds = 180.0);
    size_t size() const;
    // The key of the song at a row of the list, 0 when there is none.
    int64_t keyAt(int row) const;

    std::vector<int64_t> playOrder(int playlist) const override;
    std::optional<SongRecord> song(int playlist, int64_t key) const override;
    std::unique_ptr<CAudioPlayerInput> openSong(const SongRecord& record) override;
    void updateSong(int playlist, const SongRecord& record) override;

private:
    void publish();

    LXParameterManager& registry_;
    mutable std::mutex mutex_;
    struct Entry {
        SongRecord record;
        uint32_t rate;
        double seconds;
    };
    std::vector<Entry> songs_;
    int64_t nextKey_ = 1;
};

}  // namespace Lumivex
