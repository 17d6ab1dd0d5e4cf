// Exports one file through the main application's file export (the session,
// its converter thread and the song reader and writer), so that the whole
// process can be timed beside dd or ffmpeg on the same file. Not a user
// program: bench/export_dsd_copy.sh and bench/export_flac.sh drive it.
//
//   player_export_dsd_copy IN OUT_FOLDER FORMAT [RATE BITS]
//     FORMAT: DSF, DSDIFF or WSD at the input's own rate (no RATE and BITS),
//     or any export format (FLAC, WAV...) at RATE Hz and BITS bits
#include <player/export/FileExportSession.h>

#include <player/library/LibraryTables.h>
#include <player/library/jobs/TrackReaders.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using namespace Lumivex;

namespace {

struct OneSong : ExportSongSource {
    std::unique_ptr<LumivexPlaylist> table;
    std::vector<uint64_t> ids;
    LumivexPlaylist* collect(int, std::vector<uint64_t>& rowIds) override {
        rowIds = ids;
        return table.get();
    }
};

struct Done : ExportSessionListener {
    std::atomic<bool> finished{false}, aborted{false};
    void sessionFinished(ExportSession&, bool wasAborted) override {
        aborted = wasAborted;
        finished = true;
    }
};

int Fail(const char* what) {
    std::fprintf(stderr, "player_export_dsd_copy: %s\n", what);
    return 1;
}

int Run(const std::string& in, const std::string& out, const std::string& format, int rate, int bits) {
    std::string folder = "/tmp/player_export_dsd_copy_XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) return Fail("no temporary folder");
    OneSong source;
    source.table = std::make_unique<LumivexPlaylist>("Library");
    source.table->open((fs::path(folder) / "library.db").string());
    AudioFileReader reader(in);
    auto info = reader.next();
    if (!info) return Fail("cannot read the input");
    info->setPropertyValue(TrackInfo::kTitle, "Song");
    LumivexPlaylistRecord record;
    info->storeToRecord(record);
    std::vector<LumivexPlaylistRecord> rows{record};
    source.table->insertRecords(rows);
    source.ids.push_back(rows[0].Id);

    juce::MessageManager::getInstance();
    FileExportOptions o;
    o.source = 1;
    o.outputPath = out;
    o.formatName = format;
    o.sampleRate = rate > 0 ? rate : static_cast<int>(record.SampleRate);
    o.bitDepth = bits > 0 ? bits : 1;
    o.workers = 1;
    FileExportSession session(source, o);
    Done done;
    session.addListener(&done);
    if (!session.runChecks() || !session.start()) return Fail("the export did not start");
    while (!done.finished) juce::Thread::sleep(1);
    session.removeListener(&done);
    source.table.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return done.aborted ? Fail("the export failed") : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: player_export_dsd_copy IN OUT_FOLDER DSF|DSDIFF|WSD|FORMAT [RATE BITS]\n");
        return 2;
    }
    const int rate = argc == 6 ? std::atoi(argv[4]) : 0;
    const int bits = argc == 6 ? std::atoi(argv[5]) : 0;
    const int result = Run(argv[1], argv[2], argv[3], rate, bits);
    juce::MessageManager::deleteInstance();
    return result;
}
