// Lumivex as a program with discs: started under Xvfb on the simulated
// device, driven over its WebSocket, its library read with sqlite3.
#include <player/app/testsupport/ProgramFixture.h>

#include <shared/support/CLXPreferences.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>
#include <suite_private_display.h>
#include <suite_test_paths.h>

namespace fs = std::filesystem;
using servertest::Program;
using servertest::readFile;
using servertest::runCommand;
using servertest::waitUntil;
using servertest::wide;

namespace {

class DiscApp : public servertest::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        useSimulatedOutput();
        drive = root.path() + "/drive";
        fs::create_directories(drive);
        CLXPreferences().setString("VirtualDiscDrive", wide(drive));
    }

    // The page's address the program gave its shell, its code exchanged for
    // the session secret; false when it does not come. The address is
    // forgotten, so that the next start's is waited for.
    bool waitForPage() {
        const bool ready = waitForShellAddress();
        fs::remove(root.path() + "/url");
        return ready;
    }

    std::string python(const std::string& script, const std::string& extra = "") {
        return runClient("import asyncio, sys, websockets\nfrom pageclient import *\n" + script, "'" + extra + "'");
    }

    // The library's database, where the test environment puts the settings.
    std::string sql(const std::string& statement) {
        const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
        const std::string folder = settings ? settings : root.path() + "/.config";
        return runCommand("sqlite3 '" + folder + "/Lumivex/Lumivex.db' \"" + statement + "\" 2>&1");
    }

    // Two tracks, "Morning" (2 s) and "Evening" (3 s), imported from a folder
    // holding a sheet over a WAVE file; the disc then moves into the virtual
    // drive, and one row has lost its drive altogether (as an earlier version
    // stored it).
    void importDiscThatMoves() {
        elsewhere = root.path() + "/elsewhere";
        fs::create_directories(elsewhere);
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + elsewhere + "/a.wav' synth 2 sine 330 vol 0.2 2>&1");
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + elsewhere + "/b.wav' synth 3 sine 550 vol 0.4 2>&1");
        runCommand("sox '" + elsewhere + "/a.wav' '" + elsewhere + "/b.wav' '" + elsewhere + "/disc.wav' 2>&1");
        fs::remove(elsewhere + "/a.wav");
        fs::remove(elsewhere + "/b.wav");
        std::ofstream(elsewhere + "/disc.cue") << "TITLE \"Moving Disc\"\nFILE \"disc.wav\" WAVE\n"
                                                  "  TRACK 01 AUDIO\n    TITLE \"Morning\"\n    INDEX 01 00:00:00\n"
                                                  "  TRACK 02 AUDIO\n    TITLE \"Evening\"\n    INDEX 01 00:02:00\n";
        const std::string first = root.path() + "/first.txt";
        {
            Program app({elsewhere}, first);
            ASSERT_TRUE(waitForPage()) << readFile(first);
            const std::string imported = python(R"PY(
async def main():
    async with connect() as ws:
        await register(ws, 'SongListControl/NumOfSong')
        await until(ws, value('SongListControl/NumOfSong', '2'))
        print('imported')
asyncio.run(main())
)PY");
            ASSERT_EQ(imported, "imported\n") << readFile(first);
            ASSERT_EQ(app.terminate(), 0) << readFile(first);
        }
        const std::string table = sql(".tables");
        ASSERT_NE(table.find("Library"), std::string::npos) << table;
        EXPECT_EQ(sql("select count(*) from Library where FilePaths like '%>" + elsewhere + "<%'"), "2\n");
        // "Evening" as an earlier version stored it: no drive, only the disc's identity.
        sql("update Library set FilePaths = replace(FilePaths, '>" + elsewhere + "<', '><') where Title = 'Evening'");
        ASSERT_EQ(sql("select count(*) from Library where FilePaths like '%><%'"), "1\n");
        // The disc moves into the drive, its sheet last; the folder it came from stays, empty.
        for (const char* name : {"disc.wav", "disc.cue"}) fs::rename(elsewhere + "/" + name, drive + "/" + name);
    }

    std::string drive, elsewhere;
};

}  // namespace

// A CD row follows its disc: both rows play from the drive that holds the
// disc now, found by the disc's identity, and the library keeps that drive
// for them (sqlite3).
TEST_F(DiscApp, ACdRowPlaysFromTheDriveItsDiscMovedTo) {
    ASSERT_NO_FATAL_FAILURE(importDiscThatMoves());
    const std::string second = root.path() + "/second.txt";
    Program app({}, second);
    ASSERT_TRUE(waitForPage()) << readFile(second);
    const std::string output = python(R"PY(
async def main():
    async with connect() as ws:
        await register(ws, 'SongListControl/NumOfSong', 'SongListControl/NumOfDiskPlayList',
                       'SongListControl/SelectedSongList', 'SongListControl/CurrentSong',
                       'PlayerInformation/PlayerStatus', 'PlayerInformation/CurrentTime', 'Transport/PlayPause',
                       'SongInformation/Title', 'Alert/Message', 'Alert/ShowAlertWindow', 'SongListControl/WindowSize')
        told = []
        def watch(test):
            def seen(f):
                if value('Alert/Message')(f) and f[3]: told.append(f[3])
                return test(f)
            return seen
        # The disc is in the drive (its own playlist shows); the library is shown.
        await until(ws, watch(value('SongListControl/NumOfDiskPlayList', '1')), 60)
        await send(ws, 'setvalue', 'SongListControl/SelectedSongList', 'i', '0')
        await first_song_row(ws)
        for row, expected in (('0', 'Morning'), ('1', 'Evening')):
            await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', row)
            # The chosen row is the current song once the song information
            # has followed it (should it never, the title it shows after a
            # minute); the song waits paused at its start.
            for _ in range(600):
                await send(ws, 'getvalue', 'SongInformation/Title')
                title = (await until(ws, watch(value('SongInformation/Title'))))[3]
                if title == expected: break
                await asyncio.sleep(0.1)
            await send(ws, 'getvalue', 'PlayerInformation/PlayerStatus')
            await until(ws, watch(value('PlayerInformation/PlayerStatus', '1')))
            await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
            await until(ws, watch(value('PlayerInformation/PlayerStatus', '0')))
            times = set()
            while len(times) < 4:
                times.add((await until(ws, watch(value('PlayerInformation/CurrentTime'))))[3])
            await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
            await until(ws, watch(value('PlayerInformation/PlayerStatus', '1')))
            print(title, 'plays', min(times) < max(times))
        print('alerts', told)
asyncio.run(main())
)PY");
    EXPECT_EQ(output, "Morning plays True\nEvening plays True\nalerts []\n") << readFile(second);
    ASSERT_EQ(app.terminate(), 0) << readFile(second);
    // Both rows now name the drive that holds the disc.
    EXPECT_EQ(sql("select count(*) from Library where FilePaths like '%>" + drive + "<%'"), "2\n");
}

// The progress window that disc burning and exports show: from the start it
// offers the localised Cancel, and hiding it clears its title, message and
// progress, so the next one that opens shows nothing of the last.
TEST_F(DiscApp, AHiddenProgressWindowForgetsItsTextsAndProgress) {
    const std::string log = root.path() + "/log.txt";
    Program app({}, log);
    ASSERT_TRUE(waitForPage()) << readFile(log);
    const std::string output = python(R"PY(
NAMES = ('ProgressWindow/Title', 'ProgressWindow/Message', 'ProgressWindow/Progress',
         'ProgressWindow/ShowProgressWindow')
latest = {}
def keep(test):
    def seen(f):
        if f[0] == 'value' and f[1] in NAMES: latest[f[1]] = f[3]
        return test(f)
    return seen
def now(title, message, progress, shown):
    return lambda f: (latest.get(NAMES[0]) == title and latest.get(NAMES[1]) == message
                      and NAMES[2] in latest and float(latest[NAMES[2]]) == progress
                      and latest.get(NAMES[3]) == shown)
async def main():
    async with connect() as ws:
        await send(ws, 'registparam', 'ProgressWindow/ButtonText')
        f = await until(ws, lambda f: f[0] == 'type' and f[1] == 'ProgressWindow/ButtonText' and len(f) > 3)
        print('buttons', f[3:] == [text('Button_Cancel')])
        await register(ws, *NAMES)
        await send(ws, 'setvalue', NAMES[0], 's', 'Burning')
        await send(ws, 'setvalue', NAMES[1], 's', 'Track 1')
        await send(ws, 'setvalue', NAMES[2], 'f', '0.5')
        await send(ws, 'setvalue', NAMES[3], 'i', '1')
        await until(ws, keep(now('Burning', 'Track 1', 0.5, '1')))
        print('shown')
        await send(ws, 'setvalue', NAMES[3], 'i', '0')
        await until(ws, keep(now('', '', 0.0, '0')))
        print('cleared')
asyncio.run(main())
)PY");
    EXPECT_EQ(output, "buttons True\nshown\ncleared\n") << readFile(log);
    ASSERT_EQ(app.terminate(), 0) << readFile(log);
}

// Exporting CD rows follows their disc as playing does, through the same
// open: a playlist of both rows, exported to WAV before either has been
// chosen, holds the disc's own samples (ffmpeg); with the disc then in no
// drive, the export says that the songs' sources cannot be opened and names
// them, rather than blaming its output.
TEST_F(DiscApp, CdRowsExportFromTheDriveTheirDiscMovedToAndAMissingDiscIsSaid) {
    ASSERT_NO_FATAL_FAILURE(importDiscThatMoves());
    const std::string out = root.path() + "/exports";
    fs::create_directories(out);
    const std::string log = root.path() + "/second.txt";
    Program app({}, log);
    ASSERT_TRUE(waitForPage()) << readFile(log);
    const std::string output = python(R"PY(
import os
OUT, DRIVE, AWAY = sys.argv[3].split('|')
STATE = {'progress': '0', 'alert': '0'}
def seen(f):
    if value('ProgressWindow/ShowProgressWindow')(f):
        STATE['progress'] = f[3]
        if f[3] == '1': STATE['ran'] = True
    if value('Alert/ShowAlertWindow')(f): STATE['alert'] = f[3]
    if value('Alert/Message')(f): STATE['message'] = f[3]
    return f
def alert_shown(f):
    return value('Alert/ShowAlertWindow', '1')(seen(f))
async def export(ws):
    await send(ws, 'setvalue', 'Export/ShowExportWindow', 'i', '1')
    await until(ws, value('Export/ShowExportWindow', '1'))
    await send(ws, 'setvalue', 'Export/Source', 'i', '1')
    await send(ws, 'setvalue', 'Export/SelectedOutputFolder', 's', OUT)
    await send(ws, 'setvalue', 'Export/FileFormat', 'i', '0')
    await settled(ws)
    STATE['ran'] = False
    await send(ws, 'setvalue', 'Export/Ok', 'e', '')
    await until(ws, alert_shown, 120)
    told = [STATE['message']]
    # Every alert answered with its first button (go on, OK) until the
    # session has run and ended and no alert is left.
    while True:
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
        f = await until(ws, lambda f: alert_shown(f) or
                        (STATE['alert'] == '0' and STATE['progress'] == '0' and STATE['ran']), 60)
        if not alert_shown(f): return told
        told.append(STATE['message'])
async def main():
    async with connect() as ws:
        await register(ws, 'SongListControl/NumOfSong', 'SongListControl/NumOfDiskPlayList',
                       'SongListControl/SelectedSongList', 'SongListControl/WindowSize',
                       'SongContextMenu/SelectAllSongs', 'SongContextMenu/CreatePlaylist',
                       'SongListControl/NumOfSongList', 'Export/ShowExportWindow', 'Export/Enable',
                       'Export/Source', 'Export/SelectedOutputFolder', 'Export/FileFormat', 'Export/Ok',
                       'ProgressWindow/ShowProgressWindow', 'Alert/Message', 'Alert/ShowAlertWindow',
                       'Alert/ButtonClick')
        await until(ws, value('SongListControl/NumOfDiskPlayList', '1'), 60)
        # Both library rows in a playlist of their own, which is shown; no row is chosen.
        await send(ws, 'setvalue', 'SongListControl/SelectedSongList', 'i', '0')
        await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '10')
        await until(ws, value('SongListControl/NumOfSong', '2'))
        await send(ws, 'setvalue', 'SongContextMenu/SelectAllSongs', 'e', '')
        await settled(ws)
        await send(ws, 'setvalue', 'SongContextMenu/CreatePlaylist', 'e', '')
        await until(ws, value('SongListControl/NumOfSongList', '2'))
        await send(ws, 'setvalue', 'SongListControl/SelectedSongList', 'i', '1')
        await settled(ws)
        print('export:', await export(ws), sorted(os.listdir(OUT)))
        for name in os.listdir(OUT): os.rename(OUT + '/' + name, AWAY + '/' + name)
        # The disc leaves the drive: no drive holds it.
        for name in ('disc.wav', 'disc.cue'): os.rename(DRIVE + '/' + name, AWAY + '/' + name)
        print('without the disc:', await export(ws), sorted(os.listdir(OUT)))
asyncio.run(main())
)PY",
                                      out + "|" + drive + "|" + root.path());
    const std::string missing = "The sources of the following songs cannot be opened";
    EXPECT_EQ(output.substr(0, output.find('\n') + 1), "export: ['Export completed.'] ['Evening.wav', 'Morning.wav']\n")
        << output << readFile(log);
    const size_t second = output.find("without the disc: ");
    ASSERT_NE(second, std::string::npos) << output << readFile(log);
    EXPECT_NE(output.find(missing, second), std::string::npos) << output;
    EXPECT_NE(output.find("Morning", second), std::string::npos) << output;
    EXPECT_EQ(output.substr(output.rfind(' ') + 1), "[]\n") << output;
    ASSERT_EQ(app.terminate(), 0) << readFile(log);
    // The exports are the disc's samples: 0-2 s and 2-5 s of its WAVE file.
    const auto md5 = [this](const std::string& file, const std::string& filter) {
        return runCommand("ffmpeg -v error -i '" + file + "' -af '" + filter + "' -f s16le - | md5sum");
    };
    const std::string disc = root.path() + "/disc.wav";
    EXPECT_EQ(md5(root.path() + "/Morning.wav", "anull"), md5(disc, "atrim=end_sample=88200"));
    EXPECT_EQ(md5(root.path() + "/Evening.wav", "anull"), md5(disc, "atrim=start_sample=88200"));
}
