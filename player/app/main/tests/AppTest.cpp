// Lumivex as a program: started under Xvfb on the simulated device, driven by
// an outside WebSocket client and by its console page in headless Chromium.
#include <player/app/testsupport/ProgramFixture.h>
#include <player/parameters/levelmeter/LevelMeterParameters.h>

#include <shared/support/CLXPreferences.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <suite_private_display.h>
#include <suite_test_paths.h>

namespace fs = std::filesystem;
using servertest::leftovers;
using servertest::Program;
using servertest::readFile;
using servertest::runCommand;
using servertest::waitUntil;
using servertest::wide;

namespace {

// The path of a file of this name anywhere below `folder` (a written disc is
// in the drive's tray or among its ejected ones; the last one found), or "".
std::string findBelow(const std::string& folder, const std::string& name) {
    // An empty result means that no entry bore the name, and callers test for exactly that: some
    // assert that the path is not empty before using it, others compare it with "" to show that no
    // disc was written.
    std::string found;
    // The iterator throws when the folder does not exist, so the folder has to be made before the
    // call; GoogleTest then reports the exception as the test's failure. Directory order is
    // unspecified, so with two entries of the same name, such as a disc in the tray and an ejected
    // one, a caller must not rely on which of them it gets.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename() == name) found = entry.path().string();
    // This is the full path, not the bare name, because callers build sibling paths from it:
    // disc.bin is reached by replacing the file name of disc.cue, and the other way round.
    return found;
}

// Fixture shared by the tests below. It adds to ProgramFixture one silent song, a folder for
// exports, an optional long-lived program and python(), which runs a test's script as an outside
// client. The address that the program hands out is kept as state of the fixture (port, code,
// token, url): waiting for an address or reading a printed one overwrites it, and the next
// python() or exchangeCode() works with what was stored last. A test that runs two programs must
// therefore wait for the address of the one it wants to talk to just before it does so.
class App : public servertest::ProgramFixture {
protected:
    // The base set-up comes first, because the song is written below its root folder. The
    // simulated output is chosen here, before a test body can start a program.
    void SetUp() override {
        ProgramFixture::SetUp();
        useSimulatedOutput();
        // Both the folder and the file name hold a space, so each shell command that takes this
        // path has to quote it. The program lists the song under the file name without its
        // extension, which is why the scripts look for the title "first song".
        song = root.path() + "/music dir/first song.wav";
        fs::create_directories(root.path() + "/music dir");
        // With -n as its input, sox generates silence, so this is thirty seconds of 16-bit stereo
        // without any level. Tests that look at meters, peaks or gains make their own tone
        // instead. The error output is joined to the command's output by 2>&1 and dropped here; if
        // sox fails, the test notices it later through the missing song.
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + song + "' trim 0 30 2>&1");
    }

    // The address the program printed (or answered a second start with) in output.
    std::string printedAddress(const std::string& output) {
        // Besides returning the address, this overwrites the fixture's port and code, so a test
        // that still needs the earlier code has to copy it first. When no address is found, both
        // stay as they were and an empty string comes back, which lets waitUntil poll this method
        // until the program has printed its line.
        std::smatch m;
        // The match object keeps iterators into the searched text, so the text needs a variable of
        // its own that lives until the groups have been copied out below.
        const std::string text = readFile(output);
        if (!std::regex_search(text, m, std::regex(R"(Open (http://127\.0\.0\.1:(\d+)/\?c=([0-9a-f]{32})) in a browser)")))
            return {};
        // Group 1 is the whole address, group 2 its port and group 3 the code of 32 hexadecimal
        // digits. The search stops at the first address in the output, so a file in which two
        // programs wrote one after the other yields the earlier one.
        port = m[2];
        code = m[3];
        return m[1];
    }

    // Runs a script as a separate client process and returns what it printed; tests compare that
    // text as a whole. The helpers below are pasted in front of it, so a script may use them
    // without importing them. The extra text is wrapped in single quotes and arrives as
    // sys.argv[3]. A caller passes several arguments by closing and opening the quotes itself: a'
    // 'b becomes argv[3] = a and argv[4] = b. Others join values with "|" and split them in the
    // script, so such values must hold neither a quote nor that bar.
    std::string python(const std::string& script, const std::string& extra = "") {
        // The shared opening (connect, send, until, first_song_row, text, ...) of
        // pageclient.py, then the test's own steps.
        return runClient("import asyncio, sys, websockets\nfrom pageclient import *\n"
                         "# The page's own steps before an export: the first song current, the window open.\n"
                         "EXPORT_WINDOW = ['SongListControl/NumOfSong', 'SongListControl/SongLine0',\n"
                         "                 'SongListControl/CurrentSong', 'SongListControl/WindowSize',\n"
                         "                 'PlayerInformation/PlayerStatus', 'Export/ShowExportWindow', 'Export/Enable',\n"
                         "                 'Export/FileFormat', 'Export/SelectedOutputFolder', 'Export/Ok']\n"
                         "async def open_export_window(ws):\n"
                         "    await first_song_row(ws)\n"
                         "    await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')\n"
                         "    await until(ws, value('PlayerInformation/PlayerStatus', '1'))\n"
                         "    await send(ws, 'setvalue', 'Export/ShowExportWindow', 'i', '1')\n"
                         "    await until(ws, value('Export/Enable', '1'))\n"
                         "# Every song of the list (`count` of them) put in a new playlist, which is shown.\n"
                         "async def playlist_of_every_song(ws, count):\n"
                         "    await register(ws, 'SongListControl/NumOfSong', 'SongListControl/SelectedSongList',\n"
                         "                   'SongContextMenu/SelectAllSongs', 'SongContextMenu/CreatePlaylist',\n"
                         "                   'SongListControl/NumOfSongList', 'SongListControl/WindowSize')\n"
                         "    await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '10')\n"
                         "    await until(ws, value('SongListControl/NumOfSong', count))\n"
                         "    await send(ws, 'setvalue', 'SongContextMenu/SelectAllSongs', 'e', '')\n"
                         "    await settled(ws)\n"
                         "    await send(ws, 'setvalue', 'SongContextMenu/CreatePlaylist', 'e', '')\n"
                         "    await until(ws, value('SongListControl/NumOfSongList', '2'))\n"
                         "    # The new playlist is shown already and its count pushed: the choice\n"
                         "    # made again is waited for, and the count it left is asked for.\n"
                         "    await send(ws, 'setvalue', 'SongListControl/SelectedSongList', 'i', '1')\n"
                         "    await settled(ws)\n"
                         "    await send(ws, 'getvalue', 'SongListControl/NumOfSong')\n"
                         "    await until(ws, value('SongListControl/NumOfSong', count))\n"
                         "# An alert shown (its message kept in TOLD['m'], its title, when asked for,\n"
                         "# in TOLD['t']), and one answered.\n"
                         "TOLD = {}\n"
                         "def alert_shown(f):\n"
                         "    if f[0] == 'value' and f[1] == 'Alert/Message': TOLD['m'] = f[3]\n"
                         "    if f[0] == 'value' and f[1] == 'Alert/Title': TOLD['t'] = f[3]\n"
                         "    return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1'\n"
                         "async def answer_alert(ws, button, limit=10):\n"
                         "    await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', button)\n"
                         "    await until(ws, value('Alert/ShowAlertWindow', '0'), limit)\n"
                         "# Answers until the running session ends: each click answers the alert\n"
                         "# open, and one that waited behind it opens next.\n"
                         "async def answer_until_session_ends(ws, button, limit):\n"
                         "    while True:\n"
                         "        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', button)\n"
                         "        f = await until(ws, lambda f: value('ProgressWindow/ShowProgressWindow', '0')(f) or\n"
                         "                        value('Alert/ShowAlertWindow', '1')(f), limit)\n"
                         "        if f[1] == 'ProgressWindow/ShowProgressWindow':\n"
                         "            return\n"
                         "# The disc-burn window open on an audio CD of the current playlist: its drive list.\n"
                         "async def open_audio_cd_burn(ws):\n"
                         "    await send(ws, 'setvalue', 'DiscBurn/ShowDiscBurnWindow', 'i', '1')\n"
                         "    f = await until(ws, lambda f: f[0] == 'type' and f[1] == 'DiscBurn/DiscDrive' and len(f) > 3)\n"
                         "    await send(ws, 'setvalue', 'DiscBurn/DiscType', 'i', '0')\n"
                         "    await send(ws, 'setvalue', 'DiscBurn/Source', 'i', '1')\n"
                         "    return f\n"
                         "# The current playlist burnt as an audio CD on a blank CD-R in the virtual\n"
                         "# drive, then as a DSD disc on a blank DVD-R; each end's message printed as\n"
                         "# 'burn 0: ...' and 'burn 1: ...' (songs too short for a CD get their silence).\n"
                         "async def burn_audio_cd_and_dsd_disc(ws, drive):\n"
                         "    for disc, medium in (('0', 'type 2\\nerasable 0\\nsectors 333000\\n'),\n"
                         "                         ('1', 'type 5\\nerasable 0\\nsectors 2298496\\n')):\n"
                         "        open(drive + '/medium', 'w').write(medium)\n"
                         "        await send(ws, 'setvalue', 'DiscBurn/ShowDiscBurnWindow', 'i', '1')\n"
                         "        await until(ws, lambda f: f[0] == 'type' and f[1] == 'DiscBurn/DiscDrive' and len(f) > 3)\n"
                         "        await send(ws, 'setvalue', 'DiscBurn/DiscType', 'i', disc)\n"
                         "        await send(ws, 'setvalue', 'DiscBurn/Source', 'i', '1')\n"
                         "        await settled(ws)\n"
                         "        await send(ws, 'setvalue', 'DiscBurn/Burn', 'e', '')\n"
                         "        await until(ws, alert_shown, 120)\n"
                         "        if 'too short' in TOLD['m']:\n"
                         "            await answer_alert(ws, '1')\n"
                         "            await until(ws, alert_shown, 120)\n"
                         "        print('burn', disc + ':', TOLD['m'])\n"
                         "        await answer_alert(ws, '0')\n"
                         "# The value the program shows for a parameter now.\n"
                         "async def shown_now(ws, name):\n"
                         "    await send(ws, 'getvalue', name)\n"
                         "    return (await until(ws, value(name)))[3]\n"
                         "# FLAC (format 8) into this folder: settled, the window shows both choices.\n"
                         "async def export_flac_into(ws, folder):\n"
                         "    await send(ws, 'setvalue', 'Export/SelectedOutputFolder', 's', folder)\n"
                         "    await send(ws, 'setvalue', 'Export/FileFormat', 'i', '8')\n"
                         "    await settled(ws)\n"
                         "    chosen = (await shown_now(ws, 'Export/SelectedOutputFolder'), await shown_now(ws, 'Export/FileFormat'))\n"
                         "    if chosen != (folder, '8'): raise RuntimeError('the export window shows ' + repr(chosen))\n"
                         + script,
                         "'" + extra + "'");
    }

    // A sine at half scale of this length in the music folder, an empty
    // "exports" folder beside it, and the program started on the tone: false
    // when its page's address does not come.
    bool startOnTone(const std::string& name, int seconds) {
        // The tone is written before the program starts and is named on its command line, so it
        // comes in through the start's own import. The path is built from root and a name that the
        // caller chooses, which must not hold a single quote.
        const std::string tone = root.path() + "/music dir/" + name;
        // A sine at volume 0.5 peaks at 20 log10(0.5) = -6.02 dBFS. Several tests count on this
        // number: normalising it to -0.25 dBFS takes about 5.8 dB, and raising it by 12 dB pushes
        // it roughly 6 dB past full scale, where 16-bit output clips.
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + tone + "' synth " + std::to_string(seconds) +
                   " sine 440 vol 0.5 2>&1");
        // Kept in the fixture, since the test needs the path both for its script and for looking
        // at the written files afterwards. The folder must exist before an export is sent into it:
        // a missing one makes the program ask a question first.
        exports = root.path() + "/exports";
        fs::create_directories(exports);
        // The program is held in the fixture's member and not in a local variable, because it has
        // to outlive this function. A test that needs it later takes a reference to *program.
        program.emplace(std::vector<std::string>{tone}, root.path() + "/out.txt");
        // On success the port and the session secret are stored as well, so python() can connect
        // at once. Callers wrap the call in ASSERT_TRUE and print the program's output when it
        // fails.
        return waitForShellAddress();
    }

    // The virtual disc drive in this test's folder "drive" (with `medium` in
    // its tray, when given) and its "temp" folder for a burn's files: the drive.
    std::string useVirtualDrive(const std::string& medium = "") {
        // Both the drive and the folder for temporary files are announced through the settings,
        // and each caller does this before it starts its program. The returned path is what tests
        // use to put discs in and to look for written ones.
        const std::string drive = root.path() + "/drive";
        fs::create_directories(drive);
        // The file named medium stands for the disc in the tray: one line each for its type,
        // whether it can be erased and its number of sectors. With no argument the file is not
        // written, which the tests use as an empty tray; a script can then put a disc in later by
        // creating the file.
        if (!medium.empty()) std::ofstream(drive + "/medium") << medium;
        fs::create_directories(root.path() + "/temp");
        // The settings are written by the test process and read by the program it starts. Paths go
        // through wide() first, as setString takes wide text here.
        CLXPreferences preferences;
        preferences.setString("VirtualDiscDrive", wide(drive));
        preferences.setString("Export_Disc_TempDirectory", wide(root.path() + "/temp"));
        return drive;
    }

    // Three five-second tones, alpha, beta and gamma, in the music folder.
    std::vector<std::string> threeTones() {
        // The returned paths are in the order alpha, beta, gamma. Tests rely on it when they
        // expect track 1 to be alpha and track 3 to be gamma, or when the first row of the library
        // is alpha.
        std::vector<std::string> songs;
        // The pitches differ, so the files are not copies of each other, while the level is the
        // same in all three: volume 0.3 is 20 log10(0.3) = -10.46 dBFS, the starting point of the
        // normalised burn further down. Each lasts five seconds, which is 375 CD sectors of 1/75
        // s.
        for (const auto& [name, hz] : {std::pair{"alpha", 440}, {"beta", 550}, {"gamma", 660}}) {
            songs.push_back(root.path() + "/music dir/" + name + ".wav");
            runCommand("sox -n -r 44100 -c 2 -b 16 '" + songs.back() + "' synth 5 sine " + std::to_string(hz) +
                       " vol 0.3 2>&1");
        }
        return songs;
    }

    // Starts the program, runs `fault` (a shell command without single
    // quotes, given the library's folder as $0) once the page has settled, imports the three tones and
    // returns the alert the import shows, its lines joined by " | " and the
    // folder written as "L".
    std::string alertOfAnImportAfter(const std::string& library, const std::string& fault) {
        // The tones are made before the program starts but are not given to it, so the library is
        // still empty of them when the fault strikes. The import that follows is then the first
        // write that meets the fault.
        const auto tones = threeTones();
        Program app({}, root.path() + "/out.txt");
        // This helper returns text and cannot use ASSERT, so a missing page is reported as a
        // string that no caller expects. The comparison in the test then fails and shows the
        // program's output with it.
        if (!waitForShellAddress()) return "no page: " + readFile(root.path() + "/out.txt");
        // The script first waits until the program has settled, then runs the fault with
        // check=True, so a fault command that ends with an error stops the script. In "sh -c
        // command folder" the word after the command becomes $0, which is how the fault finds the
        // library. The three tones go out in a single write, each as a field of its own. Line
        // breaks are turned into " | " so that the whole alert can be compared as one line.
        const std::string output = python(R"(
import subprocess
async def main():
    async with connect() as ws:
        await register(ws, 'Alert/Message', 'Alert/ShowAlertWindow', 'Import/FilePath', 'SongListControl/NumOfSong')
        await settled(ws)
        subprocess.run(['sh', '-c', sys.argv[4], sys.argv[3]], check=True)
        await send(ws, 'setvalue', 'Import/FilePath', 't', *sys.argv[5:])
        await until(ws, alert_shown, 30)
        print(TOLD['m'].replace(sys.argv[3], 'L').replace(chr(10), ' | '))
asyncio.run(main())
)",
                                          library + "' '" + fault + "' '" + tones[0] + "' '" + tones[1] + "' '" + tones[2]);
        // The program has to end with status 0 even after the fault. EXPECT is used here because
        // the alert's text must still be returned, so that the test reports both results.
        EXPECT_EQ(app.terminate(), 0);
        return output;
    }

    // A value that was never written comes back as -1, which differs from both 0 and 1. A test
    // waiting for the run marker can so tell "not written yet" from either state. A new settings
    // object is made at each call, which suits polling through waitUntil while another process
    // writes.
    int32_t registryValue(const char* name) {
        CLXPreferences preferences;
        return preferences.getDword(name, -1);
    }

    // The song is set by SetUp for each test; exports stays empty until startOnTone or the test
    // itself fills it.
    std::string song, exports;
    // Members of this class are destroyed before the base class, which is what makes the order
    // hold: the program is ended while its folders still exist.
    std::optional<Program> program;  // started by startOnTone; ends before root goes
};

}  // namespace

// The basic round trip through one program: it starts with a song, serves its page, lets a client
// play and pause, answers a quit request and ends with status 0. The run marker is followed along
// the way: 0 once the start has gone far enough and 1 after the shutdown, which a later start can
// use to tell a crash from an orderly end.
TEST_F(App, StartsPlaysFromTheBrowserAndQuitsInOrder) {
    // The output file collects what the program prints. It is attached to most failures below,
    // because the reason of a failed step is usually found there and not in the client's text.
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The run marker is set once the start has passed its shell step.
    EXPECT_TRUE(waitUntil([&] { return registryValue("AppHasNormallyQuit") == 0; }));
    // Without the session secret only the page's own files are served.
    EXPECT_EQ(runCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + port + "/"), "200");
    // A resource other than the page's own needs the session secret: the same request is refused
    // with 403 without it and answered with 200 when the header carries it. The pair shows that
    // the refusal depends on the secret and not on the path.
    EXPECT_EQ(runCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + port + "/parameter-names.txt"),
              "403");
    EXPECT_EQ(runCommand("curl -s -o /dev/null -w '%{http_code}' -H 'X-Lumivex-Token: " + token +
                         "' http://127.0.0.1:" + port + "/parameter-names.txt"),
              "200");
    // The player's status is 0 while it plays and 1 while it is paused, and choosing a song leaves
    // it paused at its start. The script therefore waits for 1 after the choice, for 0 after the
    // first PlayPause and for 1 after the second. It waits for each status before it sends the
    // next command, since PlayPause is a toggle and two of them sent blindly would not show which
    // state was reached. Four different time texts have to arrive while it plays.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        for name in ['SongListControl/NumOfSong', 'SongListControl/SongLine0', 'PlayerInformation/PlayerStatus',
                     'PlayerInformation/CurrentTime', 'SongListControl/CurrentSong', 'Transport/PlayPause',
                     'ProcessControl/LumivexPID', 'ProcessControl/QuitRequest', 'SongListControl/WindowSize']:
            await send(ws, 'registparam', name)
        f = await first_song_row(ws)
        print('song', f[3].split('\x1e')[4])
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'PlayerInformation/PlayerStatus' and f[3] == '1')
        await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'PlayerInformation/PlayerStatus' and f[3] == '0')
        times = set()
        while len(times) < 4:
            f = await until(ws, lambda f: f[0] == 'value' and f[1] == 'PlayerInformation/CurrentTime')
            times.add(f[3])
        print('time advances', min(times) < max(times))
        await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'PlayerInformation/PlayerStatus' and f[3] == '1')
        print('paused')
        await send(ws, 'registparam', 'ProcessControl/QuitReply')
        await send(ws, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'ProcessControl/QuitReply' and f[3] == '1')
        print('quit answered')
asyncio.run(main())
)");
    // The fifth field of a song row is its title, taken from the file name as the song has no
    // tags. The last line can only be printed once the reply to the quit request has been pushed.
    EXPECT_EQ(output, "song first song\ntime advances True\npaused\nquit answered\n");
    // The client has gone: the quit runs.
    const auto code = app.exitCode();
    // An empty result means that the program did not end within the allowed time. It is checked
    // first, as reading the code of a program that still runs would be an error.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << readFile(root.path() + "/out.txt");
    // The shutdown puts the marker back to 1. The wait above saw it at 0 during the run, so the
    // value cannot be one that was simply never changed.
    EXPECT_EQ(registryValue("AppHasNormallyQuit"), 1);
    CLXPreferences preferences;
    // The output type chosen by the fixture is still in the settings after the run, so the program
    // kept the simulated device and did not replace it by one of the machine's.
    EXPECT_EQ(preferences.getString("AudioDriverTypeName", u""), u"Simulated");
}

// The export window is there from the start: the current song exported to
// FLAC through it, read back by ffprobe; then Normalize Current Song sets the
// song's gain as the song information shows it.
TEST_F(App, ExportsTheCurrentSongFromTheExportWindowAndNormalisesIt) {
    // Two seconds are enough, as the script waits for events and not for a length of time. If the
    // address never comes, the assertion ends the test before the client tries to connect.
    ASSERT_TRUE(startOnTone("tone.wav", 2)) << readFile(root.path() + "/out.txt");
    const std::string& out = exports;
    // The progress window must open before the alert that tells the end, so the script waits for
    // the two in that order. ws.watch sees each message, also those passed over while waiting, and
    // collects the player's statuses during the export; it is removed before they are judged. The
    // new gain is found by comparing: the first value pushed after the registration is the old
    // one, and the loop goes on until a different one arrives.
    const std::string output = python(R"(
import os
OUT = sys.argv[3]
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'SongInformation/GaindB', 'SongInformation/SetNormalizedGain')
        await open_export_window(ws)
        print('export window open')
        await export_flac_into(ws, OUT)
        await send(ws, 'registparam', 'ProgressWindow/ShowProgressWindow')
        for name in ['Alert/Title', 'Alert/Message', 'Alert/ButtonClick', 'Alert/ShowAlertWindow']:
            await send(ws, 'registparam', name)
        statuses = []
        ws.watch = lambda f: value('PlayerInformation/PlayerStatus')(f) and statuses.append(f[3])
        await send(ws, 'setvalue', 'Export/Ok', 'e', '')
        # The progress window shows while the export runs; its end is told in an alert.
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'ProgressWindow/ShowProgressWindow' and f[3] == '1')
        told = {}
        def alert(f):
            if f[0] == 'value' and f[1] in ('Alert/Title', 'Alert/Message'): told[f[1]] = f[3]
            return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1'
        await until(ws, alert)
        print('told', told.get('Alert/Title'), '/', told.get('Alert/Message'))
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0')
        del ws.watch
        # Stopped for the export, paused on the song again after it. The
        # status is pushed only when it changes and a page that reads late
        # gets only its newest value: the stop shows as pushes that end
        # paused again, the stop itself among them or merged into the pause.
        print('player', statuses[-1:] == ['1'] and set(statuses) <= {'1', '2'})
        print('exported', os.path.exists(os.path.join(OUT, 'tone.flac')))
        gains = []
        async def gain():
            while True:
                f = (await ws.recv()).split(SEP)
                if f[0] == 'value' and f[1] == 'SongInformation/GaindB':
                    gains.append(f[3])
                    if len(gains) > 1 and f[3] != gains[0]:
                        return f[3]
        await send(ws, 'registparam', 'SongInformation/GaindB')
        await send(ws, 'setvalue', 'SongInformation/SetNormalizedGain', 'e', '')
        print('normalised to', await asyncio.wait_for(gain(), 120))
asyncio.run(main())
)", out);
    // The gain is a number with a tolerance, so the text is split: what precedes it is compared
    // exactly and the number is looked at below. If the script never got that far, rfind finds
    // nothing, the whole output is compared and the difference shows where it stopped.
    EXPECT_EQ(output.substr(0, output.rfind("normalised to")),
              "export window open\ntold Export / Export completed.\nplayer True\nexported True\n")
        << output;
    // 0.5 is -6.02 dBFS: the gain that brings the song to -0.25 dBFS.
    const auto at = output.find("normalised to ");
    // This must hold before the number is read: without the label, at + 14 would point nowhere
    // useful. The label "normalised to " is 14 characters long, its final space included.
    ASSERT_NE(at, std::string::npos) << output << readFile(root.path() + "/out.txt");
    // The expected gain follows from the levels: -0.25 - (-6.02) = 5.77 dB. The tolerance of 0.15
    // dB around 5.8 leaves room for the rounding of the samples and of the shown text.
    EXPECT_NEAR(std::stod(output.substr(at + 14)), 5.8, 0.15) << output;
    // The exported file is judged by another program's reader and not by Lumivex itself. The rate
    // and the number of channels must be those of the source, as the script asked for no
    // conversion.
    EXPECT_EQ(runCommand("ffprobe -v error -show_entries stream=sample_rate,channels -of default=nw=1 '" + out +
                         "/tone.flac'"),
              "sample_rate=44100\nchannels=2\n");
    // The client's connection was the last one, and its closing makes the program quit; no signal
    // is sent here.
    const auto code = program->exitCode();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << readFile(root.path() + "/out.txt");
    // The choices of the export are kept for the next start.
    CLXPreferences preferences;
    // The page chose position 8 of its format list, while the setting holds 3: the stored number
    // is not the position in the list. A change to the list's order must leave the meaning of the
    // stored values alone.
    EXPECT_EQ(preferences.getDword("Export_File_Format", -1), 3);
}

// A normalised song (its peak raised to -0.25 dBFS) whose ReplayGain would
// take it far past full scale (Song) or turns it down (Album) plays at the
// level of its export: the level meter's step while it plays is the step of
// the peak that SoX reads in the export, and no clip is shown.
TEST_F(App, ReplayGainPlaysANormalisedSongAtTheLevelOfItsExport) {
    // This local path hides the fixture's song. The tone is at 0.25, which is -12.04 dBFS, so
    // normalising it to -0.25 dBFS needs about 11.8 dB.
    const std::string song = root.path() + "/music dir/tagged.flac";
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + song + "' synth 10 sine 440 vol 0.25 2>&1");
    // The tags are written after the file is made, as sox is not asked to set them. The song's own
    // gain of +9 dB on top of a normalised peak of -0.25 dBFS would reach about +8.75 dBFS,
    // whereas the album's -4 dB takes it down to about -4.25 dBFS. The first case needs a limit
    // and the second does not, and both must sound as they are exported.
    runCommand("metaflac --set-tag='REPLAYGAIN_TRACK_GAIN=+9.00 dB' --set-tag=REPLAYGAIN_TRACK_PEAK=0.250000 "
               "--set-tag='REPLAYGAIN_ALBUM_GAIN=-4.00 dB' --set-tag=REPLAYGAIN_ALBUM_PEAK=0.500000 '" +
               song + "' 2>&1");
    // Both exports bear the name of the song, tagged.flac, so each mode gets a folder of its own.
    // The folders exist beforehand, which keeps the question about a missing folder out of the
    // way.
    for (const char* mode : {"Song", "Album"}) fs::create_directories(root.path() + "/exports/" + mode);
    program.emplace(std::vector<std::string>{song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // A meter step counts downwards: 21 is the bottom at rest and a smaller number is louder, so
    // min() keeps the loudest step seen and max() keeps a clip that showed even once. becomes()
    // asks for the present value before it waits, because a value that was reached already is not
    // pushed again. For each mode the script exports first, waits until the meter is back at rest,
    // and only then plays for two seconds of the song's own time.
    const std::string output = python(R"PY(
OUT = sys.argv[3]
L, R, CLIP = 'LevelMeter/LevelMeterValueLch', 'LevelMeter/LevelMeterValueRch', 'LevelMeter/ClipStatus'
def seconds(text):
    h, m, s = text.split(':')
    return int(h) * 3600 + int(m) * 60 + float(s)
async def now(ws, name):
    await send(ws, 'getvalue', name)
    return (await until(ws, value(name)))[3]
async def becomes(ws, name, v):
    if await now(ws, name) != v: await until(ws, value(name, v))
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'SongInformation/GaindB', 'SongInformation/SetNormalizedGain',
                       'Preferences/ReplayGain', 'Transport/PlayPause', 'PlayerInformation/CurrentTime', L, R, CLIP,
                       'Alert/Message', 'Alert/ShowAlertWindow', 'Alert/ButtonClick')
        await open_export_window(ws)
        gain = await now(ws, 'SongInformation/GaindB')
        await send(ws, 'setvalue', 'SongInformation/SetNormalizedGain', 'e', '')
        await until(ws, lambda f: value('SongInformation/GaindB')(f) and f[3] != gain)
        for mode, choice in (('Song', '1'), ('Album', '2')):
            await send(ws, 'setvalue', 'Preferences/ReplayGain', 'i', choice)
            await becomes(ws, 'Preferences/ReplayGain', choice)
            await export_flac_into(ws, OUT + '/' + mode)
            await send(ws, 'setvalue', 'Export/Ok', 'e', '')
            await until(ws, alert_shown)
            await answer_alert(ws, '1')
            # Paused on the song again, the meter at rest, then played for 2 s.
            await becomes(ws, 'PlayerInformation/PlayerStatus', '1')
            await becomes(ws, L, '21')
            await becomes(ws, CLIP, '0')
            await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
            await until(ws, value('PlayerInformation/PlayerStatus', '0'))
            seen = {L: 21, R: 21, CLIP: 0, 'start': None}
            def playing(f):
                if f[0] != 'value': return False
                if f[1] in (L, R): seen[f[1]] = min(seen[f[1]], int(f[3]))
                if f[1] == CLIP: seen[CLIP] = max(seen[CLIP], int(f[3]))
                if f[1] != 'PlayerInformation/CurrentTime': return False
                if seen['start'] is None: seen['start'] = seconds(f[3])
                return seconds(f[3]) - seen['start'] >= 2.0
            await until(ws, playing, 60)
            await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
            await until(ws, value('PlayerInformation/PlayerStatus', '1'))
            print(mode, TOLD.get('m'), seen[L], seen[R], seen[CLIP])
asyncio.run(main())
)PY",
                                      root.path() + "/exports");
    // Each mode printed one line such as "Song Export completed. 1 1 0". Reading with >> splits it
    // at the spaces, so the message takes two words and the three numbers follow.
    std::istringstream lines(output);
    for (const char* mode : {"Song", "Album"}) {
        SCOPED_TRACE(mode);
        std::string name, told, completed;
        // The numbers start at -1, which is no valid step; a line that is too short is caught by
        // the assertion on its words.
        int left = -1, right = -1, clip = -1;
        lines >> name >> told >> completed >> left >> right >> clip;
        ASSERT_EQ(name + " " + told + " " + completed, std::string(mode) + " Export completed.") << output;
        // SoX measures the peak in the exported file, so the expected value comes from outside the
        // program. The grep leaves one line, whose first number is the peak over both channels.
        const std::string stats =
            runCommand("sox '" + root.path() + "/exports/" + mode + "/tagged.flac' -n stats 2>&1 | grep 'Pk lev dB'");
        ASSERT_EQ(stats.rfind("Pk lev dB", 0), 0u) << stats;
        // The label "Pk lev dB" takes nine characters; stof then skips the blanks and stops after
        // the first number. The assertion above made sure that the line begins with that label.
        const float exported = std::stof(stats.substr(9));
        EXPECT_LT(exported, 0.0f);
        // The program's own table turns the measured decibels into a meter step, and the step seen
        // during playback must be the same. Had playback applied the +9 dB in full, or left out
        // the album's -4 dB, the steps would differ from the export's.
        EXPECT_EQ(left, Lumivex::LevelMeterParameters::levelToIndex(exported)) << "export peak " << exported << " dB";
        EXPECT_EQ(right, left);
        // Clipping would show if the song gain had taken the tone past full scale. The status is
        // the highest one seen during the two seconds, so a short flash would count as well.
        EXPECT_EQ(clip, 0);
    }
    EXPECT_EQ(program->terminate(), 0) << readFile(root.path() + "/out.txt");
}

// Quit during an export asks first: "No" lets the export go on, "Yes"
// cancels it (nothing is left under its name) and the program quits.
// While an export runs, the meters show what it converts and the time
// display and time bar follow its place in the song; a quit asks first.
TEST_F(App, DuringAnExportTheMetersAndTimeFollowItAndAQuitAsksFirst) {
    // Four minutes of sound, which are also converted to another rate, keep the export busy long
    // enough for both questions to be asked while it still runs.
    ASSERT_TRUE(startOnTone("long.wav", 240)) << readFile(root.path() + "/out.txt");
    const std::string& out = exports;
    Program& app = *program;
    // The script checks that the rate it set was taken before it presses OK. follows() then needs
    // three signs from the running export: a meter step below the resting 21, a time bar past zero
    // and two different times. Should the progress window close first, it raises an error, so a
    // machine that is too quick is reported as such. The quit is then asked for twice: answer 0 is
    // No and lets the export go on, answer 1 is Yes and leads to the quit reply.
    const std::string output = python(R"(
OUT = sys.argv[3]
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'Export/SampleRate', 'ProgressWindow/ShowProgressWindow',
                       'ProcessControl/QuitRequest', 'ProcessControl/QuitReply', 'Alert/Message', 'Alert/ButtonClick',
                       'Alert/ShowAlertWindow', 'LevelMeter/LevelMeterValueLch', 'PlayerInformation/CurrentTime',
                       'PlayerInformation/CurrentTimeBarPosition')
        await open_export_window(ws)
        await export_flac_into(ws, OUT)
        # A rate conversion of four minutes: the export is still running when the quit comes.
        await send(ws, 'setvalue', 'Export/SampleRate', 'i', '5')
        await settled(ws)
        assert await shown_now(ws, 'Export/SampleRate') == '5'
        await send(ws, 'setvalue', 'Export/Ok', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'ProgressWindow/ShowProgressWindow' and f[3] == '1')
        # The tone at half scale lifts the left meter off its bottom step (21);
        # the time and the time bar move on from the song's start.
        seen = {'times': set()}
        def follows(f):
            if f[0] != 'value': return False
            if f[1] == 'LevelMeter/LevelMeterValueLch' and int(f[3]) < 21: seen['meter'] = True
            if f[1] == 'PlayerInformation/CurrentTime' and f[3] != '00:00:00.000': seen['times'].add(f[3])
            if f[1] == 'PlayerInformation/CurrentTimeBarPosition' and float(f[3]) > 0: seen['bar'] = True
            if f[1] == 'ProgressWindow/ShowProgressWindow' and f[3] == '0': raise RuntimeError('the export ended first')
            return seen.get('meter') and seen.get('bar') and len(seen['times']) >= 2
        await until(ws, follows)
        print('the meter, the time and the bar follow the export')
        told = {}
        def alert(f):
            if f[0] == 'value' and f[1] == 'Alert/Message': told['message'] = f[3]
            return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1'
        for answer in ['0', '1']:
            await send(ws, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')
            await until(ws, alert)
            print('asked', told['message'])
            await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', answer)
            await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'ProcessControl/QuitReply' and f[3] == '1')
        print('quit answered')
asyncio.run(main())
)", out);
    // The question must come twice with the same words. The second one shows that No put an end
    // only to the question and that the export was still running when the quit was asked for
    // again.
    EXPECT_EQ(output, "the meter, the time and the bar follow the export\n"
                      "asked Export is in progress.\nCancel it and quit Lumivex?\nasked Export is in progress.\nCancel it and quit Lumivex?\nquit answered\n")
        << readFile(root.path() + "/out.txt");
    // After Yes the program ends by itself. The cancelled export is no failure, so the status is
    // 0.
    const auto code = app.exitCode();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(fs::is_empty(out));  // the cancelled export left nothing, not even its temporary file
}

// Closing the last page never drops an export nor answers its question: the
// program outlives the page's grace time with the quit question open; a page
// that comes back answers "No", and when it closes too the program ends once
// the export has ended, with the export whole. A second export asked for
// meanwhile is refused with the reason on the page.
TEST_F(App, TheLastPageClosingDuringAnExportNeitherEndsItNorAnswersForTheUser) {
    // Ten minutes of sound make the export outlast the eight seconds without a page as well as the
    // second client. A shorter tone could finish in between, and the program would then be free to
    // quit.
    ASSERT_TRUE(startOnTone("long.wav", 600)) << readFile(root.path() + "/out.txt");
    const std::string& out = exports;
    Program& app = *program;
    // Both clients need the same names and the same two tests for an alert that opens and one that
    // closes, so they share this opening text. Each python() call is a process of its own and
    // keeps nothing from the one before.
    const std::string prelude = R"(
ALERTS = ['Alert/Message', 'Alert/ButtonClick', 'Alert/ShowAlertWindow', 'ProcessControl/QuitRequest',
          'ProcessControl/QuitReply', 'ProgressWindow/ShowProgressWindow']
def shown(f): return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1'
def closed(f): return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0'
)";
    // The second OK is refused at once and its alert is answered, so that the quit question that
    // follows is the one left open. The script then ends while that question shows, and its
    // connection closes with it. The message is remembered as it passes, because the alert's text
    // is pushed separately from the flag that opens the window.
    std::string output = python(prelude + R"(
OUT = sys.argv[3]
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'Export/SampleRate', *ALERTS)
        await open_export_window(ws)
        await export_flac_into(ws, OUT)
        # A rate conversion of ten minutes: the export outlasts what follows.
        await send(ws, 'setvalue', 'Export/SampleRate', 'i', '5')
        await settled(ws)
        assert await shown_now(ws, 'Export/SampleRate') == '5'
        await send(ws, 'setvalue', 'Export/Ok', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'ProgressWindow/ShowProgressWindow' and f[3] == '1')
        # Another export is refused while this one runs, and the page says why.
        told = {}
        def message(f):
            if f[0] == 'value' and f[1] == 'Alert/Message': told['m'] = f[3]
            return shown(f)
        await send(ws, 'setvalue', 'Export/Ok', 'e', '')
        await until(ws, message)
        print('refused:', told.get('m', '').split(chr(10))[0])
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
        await until(ws, closed)
        await send(ws, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')
        await until(ws, lambda f: message(f) and 'quit' in told.get('m', ''))
        print('asked; the page closes')
asyncio.run(main())
)",
                                out);
    // An assertion, since the steps below make sense only if the question is open and the page has
    // gone.
    ASSERT_EQ(output, "refused: An export, disc burn, disc erase or normalisation is running.\nasked; the page closes\n")
        << readFile(root.path() + "/out.txt");
    // Twice the page's grace time for a reload: the question is still open.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    // A limit of zero asks for the present state without waiting. A value here would mean that
    // closing the page had ended the program together with the running export.
    ASSERT_FALSE(app.exitCode(std::chrono::milliseconds(0)).has_value()) << readFile(root.path() + "/out.txt");
    // A new page sees the question that the first one left: it registers and waits for the
    // window's flag to read as shown. Answering 0 keeps the export, and the end of the script is
    // once more the closing of the last page.
    output = python(prelude + R"(
async def main():
    async with connect() as ws:
        for name in ALERTS: await send(ws, 'registparam', name)
        await until(ws, shown)
        # No (the second button, 0): the export goes on; then this page closes too.
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '0')
        await until(ws, closed)
        print('the page came back and answered')
asyncio.run(main())
)");
    ASSERT_EQ(output, "the page came back and answered\n") << readFile(root.path() + "/out.txt");
    // With no page, the program ends once the export has: the export is whole.
    const auto code = app.exitCode();
    // Nothing asks the program to quit now. It has to remember that its last page has gone and to
    // end by itself once the export is done.
    ASSERT_TRUE(code.has_value()) << readFile(root.path() + "/out.txt");
    EXPECT_EQ(*code, 0);
    // Exactly one file may be there: the finished export without a temporary partner, and nothing
    // from the second export that was refused.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    const std::string duration =
        runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + files[0] + "'");
    // The length proves that the export was not cut short by the page's closing: 600 seconds went
    // in and 600 must come out, within a tenth of a second.
    EXPECT_NEAR(std::atof(duration.c_str()), 600.0, 0.1) << duration;
}

// A typed output folder that does not exist is made after asking, or kept
// out with a word on the page, never swapped for another folder. A second
// export while the first one's "Export completed." is still open runs (the
// new alert takes the old one's place).
TEST_F(App, AMissingOutputFolderIsMadeAfterAskingAndANewExportRunsWhileTheLastOnesAlertIsOpen) {
    // A short tone, as the export has to run twice to its end here.
    ASSERT_TRUE(startOnTone("tone.wav", 2)) << readFile(root.path() + "/out.txt");
    const std::string& out = exports;
    // In the first part each folder leads to a question; No is followed by a notice that nothing
    // was made, and Yes is followed by the folder itself a moment later, for which the script
    // polls up to five seconds. In the second part ran() collects what the progress window did.
    // The first round also waits for "Export completed." so that its alert is open when the second
    // OK is sent; the second round ends with the window's 1 and 0 alone. Another message ends the
    // wait at once and is printed.
    const std::string output = python(R"(
import os
OUT = sys.argv[3]
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'ProgressWindow/ShowProgressWindow', 'Alert/Message',
                       'Alert/ShowAlertWindow', 'Alert/ButtonClick')
        await open_export_window(ws)
        told = {}
        def message(f):
            if f[0] == 'value' and f[1] == 'Alert/Message': told['m'] = f[3]
            return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1'
        # Button 1 is the first one ("Yes"), 0 the second ("No").
        for folder, answer in ((OUT + '/not made', '0'), (OUT + '/made here', '1')):
            await send(ws, 'setvalue', 'Export/SelectedOutputFolder', 's', folder)
            await until(ws, lambda f: message(f) and 'does not exist' in told['m'])
            await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', answer)
            if answer == '0':
                await until(ws, lambda f: message(f) and 'was not created' in told['m'])
                await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
                await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0')
            else:
                await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0')
                # The answer closes the window first and makes the folder right after.
                for _ in range(100):
                    if os.path.isdir(folder): break
                    await asyncio.sleep(0.05)
            print(os.path.basename(folder), os.path.isdir(folder))
        await send(ws, 'setvalue', 'Export/FileFormat', 'i', '8')
        await settled(ws)
        assert await shown_now(ws, 'Export/FileFormat') == '8'
        for n in (1, 2):
            seen = {'progress': []}
            def ran(f):
                if f[0] == 'value' and f[1] == 'ProgressWindow/ShowProgressWindow': seen['progress'].append(f[3])
                if f[0] == 'value' and f[1] == 'Alert/Message':
                    if f[3] == 'Export completed.': seen['told'] = True
                    else: seen['other'] = f[3]  # a refusal or a fault, said at once
                return 'other' in seen or seen['progress'][-2:] == ['1', '0'] and (n == 2 or seen.get('told'))
            # The second Ok comes while the first export's alert is still open.
            await send(ws, 'setvalue', 'Export/Ok', 'e', '')
            await until(ws, ran)
            print('export', n, 'ran' if 'other' not in seen else 'told: ' + seen['other'])
        print('exported there', os.path.exists(OUT + '/made here/tone.flac'))
asyncio.run(main())
)",
                                      out);
    // The refused folder must not exist and the accepted one must. Both rounds write to the same
    // folder and the same name, so the file's presence shows where the exports went, and the two
    // "ran" lines show that both took place.
    EXPECT_EQ(output, "not made False\nmade here True\nexport 1 ran\nexport 2 ran\nexported there True\n")
        << output << readFile(root.path() + "/out.txt");
}

namespace {

// The first whole characters of a title that fit in `bytes`.
std::string titleStart(const std::string& title, size_t bytes) {
    // UTF-8 marks each byte inside a character by its top bits 10, so the loop steps back until
    // the cut falls before a first byte. With three-byte characters and a limit of 4, position 4
    // lies inside the second character, and the end moves back to 3. A title that is short enough
    // is kept whole, as the loop does not start when the end is the title's own length. A limit
    // that falls exactly between two characters, as 60 does for three-byte ones, is left alone.
    size_t end = std::min(bytes, title.size());
    while (end > 0 && end < title.size() && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
    // The result is never longer than the limit but may be up to three bytes shorter, so it is a
    // true beginning of the title and can be compared with the start of a file name.
    return title.substr(0, end);
}

// The file names of a UDF image, read from its File Identifier Descriptors
// (genisoimage writes them in CS0, 8 or 16 bits a character).
constexpr const char* kUdfNames = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
for at in range(0, len(data) - 40, 4):
    if data[at:at + 2] != b'\x01\x01': continue
    tag = data[at:at + 16]
    if (sum(tag[:4]) + sum(tag[5:16])) & 0xFF != tag[4]: continue
    lfi, liu = data[at + 19], struct.unpack_from('<H', data, at + 36)[0]
    ident = data[at + 38 + liu:at + 38 + liu + lfi]
    if ident and ident[0] in (8, 16):
        print(ident[1:].decode('latin-1' if ident[0] == 8 else 'utf-16-be'))
)PY";

}  // namespace

// Titles of any length and script: exported, burnt as an audio CD and as a
// DSD disc, each within a bound and with names that keep the title's first
// characters (a name too long for the file system once hung the export).
TEST_F(App, TitlesOfAnyLengthAndScriptExportAndBurnWithTheirNames) {
    // The titles are built by repetition, which makes their lengths easy to check: five characters
    // of three bytes repeated 16 times are 80 characters and 240 bytes.
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // The lengths lie on both sides of the 255 bytes that common Linux file systems allow for a
    // name. The first title with ".flac" is 245 bytes and fits; the second, at 270 bytes, does not
    // fit although it has only 90 characters. A limit counted in characters would therefore let it
    // through. None of the titles holds a single quote, as they are passed through the shell.
    const std::vector<std::string> titles = {
        repeat("日本語の歌", 16),                                  // 80 characters, 240 bytes
        repeat("あいうえおかきくけこ", 9),                          // 90 characters, 270 bytes
        repeat("春夏秋冬", 75),                                    // 300 characters
        repeat("Long English Title ", 15) + repeat("x", 15),       // 300 characters
        repeat("Mixed Ελληνικά Русский 日本語 한국어 العربية ", 4),  // mixed scripts
    };
    std::vector<std::string> songs;
    // The long text is only in the title tag, while the files have short names. The names of the
    // exports and of the disc's files can then come from nowhere but the tag. The pitch rises by
    // 110 Hz from song to song.
    for (size_t i = 0; i < titles.size(); ++i) {
        songs.push_back(root.path() + "/music dir/song" + std::to_string(i) + ".flac");
        runCommand("ffmpeg -v error -f lavfi -i sine=frequency=" + std::to_string(440 + 110 * i) +
                   ":duration=0.5 -ar 44100 -ac 2 -metadata title='" + titles[i] + "' '" + songs.back() + "' 2>&1");
    }
    // No disc is in the tray yet: the burn helper puts in a blank CD-R and later a blank DVD-R by
    // writing the medium file itself.
    const std::string drive = useVirtualDrive();
    exports = root.path() + "/exports";
    fs::create_directories(exports);
    // The five songs are named on the command line, and the script waits until the library counts
    // 5 before it makes the playlist that is exported and burnt.
    Program app(songs, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The two folders arrive joined by a bar, as python() takes one argument. The export takes the
    // playlist as its source (choice 1), so a single OK writes five files. Each wait has a limit,
    // which turns an endless export into a failed test.
    const std::string output = python(R"(
OUT, DRIVE = sys.argv[3].split('|')
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'Export/Source', 'Alert/Message', 'Alert/ButtonClick',
                       'Alert/ShowAlertWindow', 'DiscBurn/ShowDiscBurnWindow', 'DiscBurn/DiscDrive',
                       'DiscBurn/Source', 'DiscBurn/DiscType', 'DiscBurn/Burn')
        await playlist_of_every_song(ws, '5')
        await open_export_window(ws)
        await send(ws, 'setvalue', 'Export/Source', 'i', '1')
        await export_flac_into(ws, OUT)
        await send(ws, 'setvalue', 'Export/Ok', 'e', '')
        await until(ws, alert_shown)
        print('export:', TOLD['m'])
        await answer_alert(ws, '1')
        # An audio CD on a blank CD-R, then a DSD disc on a blank DVD-R.
        await burn_audio_cd_and_dsd_disc(ws, DRIVE)
asyncio.run(main())
)",
                                      exports + "|" + drive);
    // A burn of half-second songs first raises an alert about their length, which the helper
    // answers with 1 and does not print. The lines here are therefore the final messages of the
    // two burns.
    ASSERT_EQ(output, "export: Export completed.\nburn 0: Burn completed.\nburn 1: Burn completed.\n")
        << readFile(root.path() + "/out.txt");
    // Every export is a file that ffprobe reads, named after its title's start.
    std::vector<std::string> exported;
    for (const auto& e : fs::directory_iterator(exports)) exported.push_back(e.path().filename().string());
    // One file for each title: had two shortened names collided, there would be fewer, and a
    // leftover partial file would make more.
    ASSERT_EQ(exported.size(), titles.size());
    for (const auto& title : titles) {
        // rfind with the position 0 asks whether the name begins with the given text. At least the
        // first 60 bytes of a title must survive in the name, whatever way the rest is shortened.
        const auto found = std::find_if(exported.begin(), exported.end(), [&](const std::string& name) {
            return name.rfind(titleStart(title, 60), 0) == 0;
        });
        ASSERT_NE(found, exported.end()) << title;
        // The limit is in bytes, and size() counts bytes, so this is the file system's own
        // measure.
        EXPECT_LE(found->size(), 255u);
        const std::string duration =
            runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + exports + "/" + *found + "'");
        // Half a second went in. The name being right would not show that the sound was written,
        // so the length is read back as well.
        EXPECT_NEAR(std::atof(duration.c_str()), 0.5, 0.05) << *found;
    }
    // The audio CD holds the five songs.
    const std::string cue = findBelow(drive, "disc.cue");
    ASSERT_FALSE(cue.empty());
    // The sheet of the written image is read by cd-info. Five songs must give the tracks 1 to 5,
    // although each is much shorter than a CD track has to be and was filled up with silence.
    const std::string info = runCommand("cd-info --no-header --no-device-info --cue-file '" + cue + "' 2>&1");
    EXPECT_NE(info.find("CD-ROM Track List (1 - 5)"), std::string::npos) << info;
    // The DSD disc keeps the titles in its Rock Ridge and UDF names alike.
    const std::string iso = findBelow(drive, "disc.iso");
    ASSERT_FALSE(iso.empty());
    // The listing script is written to a file and run by python3, because the Rock Ridge tools do
    // not show the UDF names. It is a reader of its own, so the names are not checked with the
    // program's code.
    std::ofstream(root.path() + "/udfnames.py") << kUdfNames;
    // The image carries two directory trees over the same files. This one is the ISO 9660 tree
    // with Rock Ridge names, and the other one is read by the script in the line below.
    const std::string rockRidge = runCommand("xorriso -indev '" + iso + "' -ls /DSD_DISC 2>/dev/null");
    const std::string udf = runCommand("python3 '" + root.path() + "/udfnames.py' '" + iso + "'");
    for (const auto& title : titles) {
        // The expected name is a track number of two digits, a blank, the title's first 60 bytes,
        // whatever is left of the title, and .dsf. The title goes into a regular expression, so
        // its special characters get a backslash first: $& in the replacement stands for the
        // character found. The open middle part excludes line breaks and quotes, which keeps the
        // match inside one name of the listing.
        const std::regex name("(\\d\\d " + std::regex_replace(titleStart(title, 60), std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                               R"(\$&)") +
                              "[^\n']*\\.dsf)");
        std::smatch inRockRidge, inUdf;
        ASSERT_TRUE(std::regex_search(rockRidge, inRockRidge, name)) << title << "\n" << rockRidge;
        ASSERT_TRUE(std::regex_search(udf, inUdf, name)) << title << "\n" << udf;
        // Both listings must hold the same whole name, not just the same beginning: a disc read
        // through either tree shows the user the same titles.
        EXPECT_EQ(inRockRidge[1], inUdf[1]);
    }
    // Its DSF files read back, each exactly as long as its half-second song
    // (ffmpeg's DSD64 frames are 8 bits a channel: 176400 of them).
    const std::string unpacked = root.path() + "/unpacked";
    // The files are taken out of the image so that they can be checked one by one. Rock Ridge
    // reading is switched on, which keeps the long names.
    runCommand("xorriso -osirrox on -indev '" + iso + "' -extract /DSD_DISC '" + unpacked + "' 2>&1");
    int dsf = 0;
    for (const auto& e : fs::directory_iterator(unpacked)) {
        if (e.path().extension() != ".dsf") continue;
        ++dsf;
        // The reader counts DSD in bytes: 352800 a second for each channel, times 8 bits, is the
        // 2822400 Hz of DSD64.
        EXPECT_EQ(runCommand("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate -of default=nw=1 '" +
                             e.path().string() + "'"),
                  "codec_name=dsd_lsbf_planar\nsample_rate=352800\nchannels=2\n")
            << e.path();
        // Decoding the whole file and counting the bytes gives its true length, where a header
        // could promise more. Half a second at 352800 frames a second is 176400 frames; with two
        // channels of four bytes each that makes 1411200 bytes.
        EXPECT_EQ(runCommand("ffmpeg -v error -i '" + e.path().string() + "' -f f32le -acodec pcm_f32le - | wc -c"),
                  std::to_string(176400 * 2 * 4) + "\n")
            << e.path();
    }
    // Counting the files makes sure that the loop did not pass over an empty folder without a
    // single check.
    EXPECT_EQ(dsf, 5);
    // The disc holds one file besides the five songs, so the UDF tree counts six.
    EXPECT_NE(runCommand("udfinfo '" + iso + "' 2>&1").find("numfiles=6"), std::string::npos);
}

// A mono song exported as WAV, AIFF, DSF and FLAC and burnt as an audio CD
// and a DSD disc: each is a stereo file with the song on both channels, as
// ffprobe and sox read them (the song's one channel was once read into two
// buffers where the converter had made one).
TEST_F(App, AMonoSongExportsToEveryFormatAndBurnsToBothDiscsOnBothChannels) {
    // One channel only, at volume 0.5, which is -6.02 dBFS. After the export, the same level is
    // looked for on the left and on the right.
    const std::string mono = root.path() + "/music dir/mono.wav";
    runCommand("sox -n -r 44100 -c 1 -b 16 '" + mono + "' synth 2 sine 440 vol 0.5 2>&1");
    // The tray is empty at first; the burn helper writes the medium for each of the two discs.
    const std::string drive = useVirtualDrive();
    exports = root.path() + "/exports";
    fs::create_directories(exports);
    Program app({mono}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The numbers are positions in the window's format list: 0 for WAV, 2 for AIFF, 4 for DSF and
    // 8 for FLAC. The script lets the program settle after each choice, since OK takes the format
    // that is set at that moment. Each alert is answered before the next export starts, and the
    // burns come last with the same playlist.
    const std::string output = python(R"(
OUT, DRIVE = sys.argv[3].split('|')
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'Alert/Message', 'Alert/ButtonClick', 'Alert/ShowAlertWindow',
                       'DiscBurn/ShowDiscBurnWindow', 'DiscBurn/DiscDrive', 'DiscBurn/Source', 'DiscBurn/DiscType',
                       'DiscBurn/Burn')
        await playlist_of_every_song(ws, '1')
        await open_export_window(ws)
        await send(ws, 'setvalue', 'Export/SelectedOutputFolder', 's', OUT)
        for name, position in (('WAV', '0'), ('AIFF', '2'), ('DSF', '4'), ('FLAC', '8')):
            await send(ws, 'setvalue', 'Export/FileFormat', 'i', position)
            await settled(ws)
            await send(ws, 'setvalue', 'Export/Ok', 'e', '')
            await until(ws, alert_shown, 120)
            print(name + ':', TOLD['m'])
            await answer_alert(ws, '1')
        await burn_audio_cd_and_dsd_disc(ws, DRIVE)
asyncio.run(main())
)",
                                      exports + "|" + drive);
    // The script prints one line for each of the six results, so a format that fails is named in
    // the difference.
    ASSERT_EQ(output, "WAV: Export completed.\nAIFF: Export completed.\nDSF: Export completed.\nFLAC: Export completed.\n"
                      "burn 0: Burn completed.\nburn 1: Burn completed.\n")
        << readFile(root.path() + "/out.txt");
    // Both channels at the song's -6 dBFS; a DSD file through ffmpeg's
    // low-pass 6 dB below it (full scale is made a 50 % modulation).
    const auto bothChannels = [&](const std::string& path, const std::string& soxInput, double peakDb = -6.0) {
        // Two separate checks are needed: the file must have two channels, and both must carry the
        // song. A stereo file with one silent side would pass the first check alone.
        EXPECT_EQ(runCommand("ffprobe -v error -show_entries stream=channels -of default=nw=1 '" + path + "'"),
                  "channels=2\n")
            << path;
        for (const char* channel : {"1", "2"}) {
            // remix with a single number passes on just that channel, so the peak belongs to it
            // alone. The input is a piece of a command, either sox with a file name or ffmpeg
            // feeding a pipe, since the DSD files have to be turned into ordinary samples first.
            const std::string stats = runCommand(soxInput + " -n remix " + channel + " stats 2>&1");
            const auto at = stats.find("Pk lev dB");
            ASSERT_NE(at, std::string::npos) << path << stats;
            // The number begins after the nine characters of the label. A silent channel has a
            // peak of -inf and a doubled one would be 6 dB higher, so the tolerance of 0.6 dB
            // separates both from the right result.
            EXPECT_NEAR(std::stod(stats.substr(at + 9)), peakDb, 0.6) << path << " channel " << channel;
        }
    };
    // The song on both sides must keep its level of -6 dBFS: the one channel is copied and not
    // split into two halves.
    for (const char* name : {"mono.wav", "mono.aif", "mono.flac"})
        bothChannels(exports + "/" + name, "sox '" + exports + "/" + name + "'");
    // ffmpeg decodes the DSD stream down to 44.1 kHz and hands it to sox through a pipe. The
    // expected peak is 6 dB below that of the other formats, as the file's level and the decoding
    // make it.
    bothChannels(exports + "/mono.dsf", "ffmpeg -v error -i '" + exports + "/mono.dsf' -ar 44100 -f wav - | sox -t wav -",
                 -12.0);
    // The audio CD's one track, from its 16-bit stereo image.
    const std::string cue = findBelow(drive, "disc.cue");
    ASSERT_FALSE(cue.empty());
    // A single song makes a single track, so the list runs from 1 to 1.
    EXPECT_NE(runCommand("cd-info --no-header --no-device-info --cue-file '" + cue + "' 2>&1").find("CD-ROM Track List (1 - 1)"),
              std::string::npos);
    // The sheet and the image lie in the same folder, wherever the disc was found: in the tray or
    // among the ejected ones.
    const std::string bin = fs::path(cue).replace_filename("disc.bin").string();
    for (const char* channel : {"1", "2"}) {
        // The image has no header, so the rate, the sample type, the byte order and the channels
        // must be spelled out. These are the properties of audio CD samples: 44.1 kHz, 16 bits,
        // signed, little-endian, stereo.
        const std::string stats =
            runCommand("sox -t raw -r 44100 -e signed-integer -b 16 -c 2 -L '" + bin + "' -n remix " + channel + " stats 2>&1");
        const auto at = stats.find("Pk lev dB");
        ASSERT_NE(at, std::string::npos) << stats;
        // The tolerance is narrower than for the files above, since CD samples are read as they
        // are, without any decoding.
        EXPECT_NEAR(std::stod(stats.substr(at + 9)), -6.0, 0.1) << "CD channel " << channel;
    }
    // The DSD disc's one DSF file.
    const std::string iso = findBelow(drive, "disc.iso");
    ASSERT_FALSE(iso.empty());
    const std::string unpacked = root.path() + "/unpacked";
    runCommand("xorriso -osirrox on -indev '" + iso + "' -extract /DSD_DISC '" + unpacked + "' 2>&1");
    // Files on the DSD disc are named with their track number first. If the image could not be
    // unpacked, the folder is missing and the search itself throws.
    const std::string dsf = findBelow(unpacked, "01 mono.dsf");
    ASSERT_FALSE(dsf.empty()) << runCommand("ls -R '" + unpacked + "'");
    bothChannels(dsf, "ffmpeg -v error -i '" + dsf + "' -ar 44100 -f wav - | sox -t wav -", -12.0);
    // The last client has gone by now, so the program ends without being asked. value_or turns a
    // program that is still running into -1, which cannot be mistaken for a status of 0.
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
}

// Ok pressed right after typing a folder that does not exist waits for the
// folder question: "No" drops it (the window stays open on the old folder),
// "Yes" makes the folder and the export lands there.
TEST_F(App, OkWhileTheFolderQuestionIsOpenWaitsForItsAnswer) {
    // One second of sound is enough: the test looks at the order of questions and exports, not at
    // a long run.
    ASSERT_TRUE(startOnTone("tone.wav", 1)) << readFile(root.path() + "/out.txt");
    // The folder and OK are sent one right after the other, without waiting for the question
    // between them. The script then waits a second and a half for a progress window and takes the
    // timeout as the good outcome. After the answer comes one more alert in either case: the
    // notice that the folder was not made, or the end of the export. The folder's name is replaced
    // by F in the printed text, so both rounds can be compared with fixed words.
    const std::string output = python(R"(
import os
OUT = sys.argv[3]
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'ProgressWindow/ShowProgressWindow', 'Alert/Message',
                       'Alert/ShowAlertWindow', 'Alert/ButtonClick')
        await open_export_window(ws)
        await send(ws, 'setvalue', 'Export/FileFormat', 'i', '8')
        await settled(ws)
        assert await shown_now(ws, 'Export/FileFormat') == '8'
        for folder, answer in ((OUT + '/kept out', '0'), (OUT + '/made now', '1')):
            await send(ws, 'setvalue', 'Export/SelectedOutputFolder', 's', folder)
            await send(ws, 'setvalue', 'Export/Ok', 'e', '')
            await until(ws, alert_shown)
            print('asked', TOLD['m'].replace(folder, 'F'))
            # Nothing starts while the question waits.
            try:
                await until(ws, value('ProgressWindow/ShowProgressWindow', '1'), 1.5)
                print('an export started')
            except asyncio.TimeoutError:
                pass
            await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', answer)
            await until(ws, alert_shown)
            print('told', TOLD['m'].replace(folder, 'F'))
            await answer_alert(ws, '1')
        print('exported', sorted(os.listdir(OUT)), os.listdir(OUT + '/made now'))
asyncio.run(main())
)",
                                      exports);
    // The question mentions the export, as it was OK that waited for it. The last line lists the
    // whole output folder: the refused folder is missing, nothing was written beside the new one,
    // and the file lies inside it.
    EXPECT_EQ(output,
              "asked The folder F does not exist.\nCreate it and export into it?\n"
              "told The folder F was not created. The export folder was not changed.\n"
              "asked The folder F does not exist.\nCreate it and export into it?\n"
              "told Export completed.\n"
              "exported ['made now'] ['tone.flac']\n")
        << readFile(root.path() + "/out.txt");
}

// An Ok given while the last export's alert is open (its clipped samples)
// waits for the answer: the alert stays as it was, nothing is refused, and
// once it is answered that export ends ("Export completed.") and the new one
// runs (and clips as well) and writes its file, which ffprobe reads.
TEST_F(App, AnOkWhileTheLastExportsAlertIsOpenExportsOnceItIsAnswered) {
    // The tone peaks at half scale, which the script then raises on purpose so that the export has
    // something to tell.
    ASSERT_TRUE(startOnTone("tone.wav", 2)) << readFile(root.path() + "/out.txt");
    // A gain of 12 dB lifts -6 dBFS to about +6 dBFS, so the samples clip in the 16-bit WAV and
    // the alert says so. With this alert open, the second OK is sent for FLAC, and for two seconds
    // no other message may take the alert's place. From the answer on, the progress window is
    // watched: it has to close for the first export and to open for the second. The remaining
    // alerts are answered one at a time until the session ends.
    const std::string output = python(R"(
import os
OUT = sys.argv[3]
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'SongInformation/GaindB', 'ProgressWindow/ShowProgressWindow',
                       'Alert/Message', 'Alert/ShowAlertWindow', 'Alert/ButtonClick')
        await open_export_window(ws)
        # 12 dB up: the half-scale tone passes full scale, which a 16-bit WAV clips.
        await send(ws, 'setvalue', 'SongInformation/GaindB', 'f', '12')
        await send(ws, 'setvalue', 'Export/SelectedOutputFolder', 's', OUT)
        await send(ws, 'setvalue', 'Export/FileFormat', 'i', '0')
        await settled(ws)
        assert (await shown_now(ws, 'Export/SelectedOutputFolder'), await shown_now(ws, 'Export/FileFormat')) == (OUT, '0')
        await send(ws, 'setvalue', 'Export/Ok', 'e', '')
        await until(ws, lambda f: alert_shown(f) and 'clipped' in TOLD['m'])
        clipped = TOLD['m']
        await export_flac_into(ws, OUT)
        await send(ws, 'setvalue', 'Export/Ok', 'e', '')
        # Nothing replaces the open alert meanwhile.
        try:
            f = await until(ws, lambda f: value('Alert/Message')(f) and f[3] != clipped, 2)
            print('replaced by', f[3])
        except asyncio.TimeoutError:
            print('the alert stays')
        # The first export ends; the second runs and clips as well.
        progress = []
        ws.watch = lambda f: value('ProgressWindow/ShowProgressWindow')(f) and progress.append(f[3])
        await answer_alert(ws, '1')
        await until(ws, alert_shown, 60)
        told = TOLD['m']
        # The second export's alert opens once the first one's "completed" notice is answered.
        await answer_alert(ws, '1')
        await until(ws, alert_shown, 60)
        print('told', told, 'then', 'clipped' in TOLD['m'], 'ran', progress)
        await answer_until_session_ends(ws, '1', 60)
        print('written', sorted(os.listdir(OUT)))
asyncio.run(main())
)",
                                      exports);
    // The window's values '0', '1' in that order show one export ending before the next begins.
    // The list must hold both formats: the WAV of the first OK and the FLAC that was asked for
    // while the alert was open.
    EXPECT_EQ(output,
              "the alert stays\ntold Export completed. then True ran ['0', '1']\nwritten ['tone.flac', 'tone.wav']\n")
        << readFile(root.path() + "/out.txt");
    // The second file is read back, since its name alone would not show that the export reached
    // its end.
    EXPECT_EQ(runCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate -of default=nw=1 '" + exports +
                         "/tone.flac'"),
              "codec_name=flac\nsample_rate=44100\n");
    // The program is still running a while after the last client, as it waits for a page to
    // return; terminate() ends it without that wait.
    EXPECT_EQ(program->terminate(), 0) << readFile(root.path() + "/out.txt");
}

// A Burn refused while a burn runs (it waits for a blank disc) keeps its
// refusal on the page until it is answered: the running burn's question,
// asked once a disc is in, opens after it, alone.
TEST_F(App, ARefusedBurnStaysOnThePageUntilAnsweredAndTheRunningBurnsQuestionFollowsIt) {
    const std::string drive = useVirtualDrive();  // an empty tray
    // The library's one silent song becomes the playlist that is burnt.
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The first Burn waits because the tray is empty, and the second one is refused because a burn
    // is under way. The blank disc is then written under another name and renamed, so the drive
    // never shows half of its description. The script learns from the sheet on the disc that the
    // burn has gone on, asks for the alert's text again and expects the refusal to be still there.
    // Only after its answer may the running burn put its own question.
    const std::string output = python(R"(
DRIVE = sys.argv[3]
async def main():
    async with connect() as ws:
        await register(ws, 'DiscBurn/ShowDiscBurnWindow', 'DiscBurn/DiscDrive', 'DiscBurn/Source', 'DiscBurn/DiscType',
                       'DiscBurn/Burn', 'ProgressWindow/ShowProgressWindow', 'ProgressWindow/Message',
                       'Alert/Message', 'Alert/ButtonClick', 'Alert/ShowAlertWindow')
        await playlist_of_every_song(ws, '1')
        await open_audio_cd_burn(ws)
        await settled(ws)
        await send(ws, 'setvalue', 'DiscBurn/Burn', 'e', '')
        await until(ws, value('ProgressWindow/Message', text('DiscBurn_WaitForBlankDisc')))
        await open_audio_cd_burn(ws)
        await settled(ws)
        await send(ws, 'setvalue', 'DiscBurn/Burn', 'e', '')
        await until(ws, alert_shown)
        print('refused', TOLD['m'] == text('Export_SessionRunning'))
        # A blank CD-R goes in; the refusal is not answered.
        with open(DRIVE + '/medium.part', 'w') as medium:
            medium.write('type 2\nerasable 0\nsectors 333000\n')
        os.rename(DRIVE + '/medium.part', DRIVE + '/medium')
        # The burn writes the disc and asks whether to burn another meanwhile.
        while not glob.glob(DRIVE + '/**/disc.cue', recursive=True):
            await asyncio.sleep(0.05)
        await send(ws, 'getvalue', 'Alert/Message')
        f = await until(ws, value('Alert/Message'))
        print('refusal still shown', f[3] == text('Export_SessionRunning'))
        await answer_alert(ws, '1')
        await until(ws, alert_shown, 120)
        print('asked alone', TOLD['m'] == text('DiscBurn_Completed'))
        await answer_until_session_ends(ws, '0', 120)
        print('burnt')
import glob, os
asyncio.run(main())
)",
                                      drive);
    // Each text is compared with the program's table through text(), so the test does not depend
    // on the wording.
    EXPECT_EQ(output, "refused True\nrefusal still shown True\nasked alone True\nburnt\n")
        << readFile(root.path() + "/out.txt");
    // The disc was really written while the refusal stayed open: an unanswered alert held up the
    // question but not the burn.
    EXPECT_FALSE(findBelow(drive, "disc.cue").empty());
    EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
}

// The recording-settings window offers only the bit depths it takes, after
// every change: WAV at 96 kHz offers 16, 24 and 32 bits; made a recorder
// project, only 24 at once (and 24 is chosen); a 16 asked for then stays 24.
TEST_F(App, TheRecordingSettingsOfferOnlyTheBitDepthsTheyTake) {
    // No songs are needed, as the test concerns the recording settings alone.
    Program app({}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // Each item of a list begins with its enabled flag, and flags() joins them into a string such
    // as 0111: the first depth cannot be taken and the next three can. kept() stores the lists and
    // values as they pass and then applies the given test, so both are judged in the state they
    // have together. The rate and the format are set before the type changes, because the offered
    // depths depend on all three. Asking for 16 bits afterwards writes a position whose flag is 0.
    const std::string output = python(R"(
NAMES = ('RecSetting/FileFormat', 'RecSetting/FileType', 'RecSetting/SampleRate', 'RecSetting/BitDepth')
items, values = {}, {}
def kept(test):
    def seen(f):
        if f[0] == 'type' and f[1] in NAMES and len(f) > 3: items[f[1]] = f[3:]
        if f[0] == 'value' and f[1] in NAMES: values[f[1]] = f[3]
        return test(f)
    return seen
def flags(name): return ''.join(i[0] for i in items[name])
def index_of(name, text): return str([i.split('\x1e')[1] for i in items[name]].index(text))
def depths(expected, chosen):
    return kept(lambda f: flags('RecSetting/BitDepth') == expected and values.get('RecSetting/BitDepth') == chosen
                if 'RecSetting/BitDepth' in items else False)
async def main():
    async with connect() as ws:
        await register(ws, *NAMES)
        await until(ws, kept(lambda f: len(items) == len(NAMES) and len(values) == len(NAMES)))
        await send(ws, 'setvalue', 'RecSetting/FileFormat', 'i', index_of('RecSetting/FileFormat', 'WAV'))
        await send(ws, 'setvalue', 'RecSetting/FileType', 'i', '1')
        await send(ws, 'setvalue', 'RecSetting/SampleRate', 'i', index_of('RecSetting/SampleRate', '96.0 kHz'))
        depth24 = index_of('RecSetting/BitDepth', '24 bit')
        await send(ws, 'setvalue', 'RecSetting/BitDepth', 'i', depth24)
        await until(ws, depths('0111', depth24))
        print('stereo', flags('RecSetting/BitDepth'))
        await send(ws, 'setvalue', 'RecSetting/FileType', 'i', '2')
        try:
            await until(ws, depths('0010', depth24))
        except asyncio.TimeoutError:
            pass
        print('project', flags('RecSetting/BitDepth'), values['RecSetting/BitDepth'] == depth24)
        await send(ws, 'setvalue', 'RecSetting/BitDepth', 'i', index_of('RecSetting/BitDepth', '16 bit'))
        await settled(ws)
        await send(ws, 'getvalue', 'RecSetting/BitDepth')
        await until(ws, kept(value('RecSetting/BitDepth')))
        print('16 asked', flags('RecSetting/BitDepth'), values['RecSetting/BitDepth'] == depth24)
asyncio.run(main())
)");
    // The string 0010 leaves a single depth, and the chosen value is that one already when the
    // type changes. The last line shows that writing a position shown as disabled changes nothing.
    EXPECT_EQ(output, "stereo 0111\nproject 0010 True\n16 asked 0010 True\n") << readFile(root.path() + "/out.txt");
    EXPECT_EQ(app.terminate(), 0);
}

// Every import that adds nothing says why: a damaged iTunes library, a
// damaged song list, an empty folder and a disc whose songs cannot be read.
TEST_F(App, EveryImportThatAddsNothingSaysWhy) {
    // Text that begins like markup but is not well formed. The same bytes serve as the song list
    // and as the iTunes library, so both readers have to refuse the content and not a missing
    // file.
    const std::string damaged = "<A><<!DOCTYPE x>?x?>b";
    fs::create_directories(root.path() + "/Music/iTunes");
    // The library lies where the iTunes import looks for it in this test's home, so the menu
    // command finds a file and must then say that it cannot be read.
    const std::string library = root.path() + "/Music/iTunes/iTunes Library.xml";
    std::ofstream(library) << damaged;
    std::ofstream(root.path() + "/list.lxsl") << damaged;
    fs::create_directories(root.path() + "/empty folder");
    fs::create_directories(root.path() + "/disc/DSD_DISC");
    // The folder DSD_DISC makes the parent look like a DSD disc, and the file in it begins with
    // the right letters but holds no sound.
    std::ofstream(root.path() + "/disc/DSD_DISC/01 Broken.dsf") << "DSD and nothing else";
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // Five ways to import are tried after the library counts its one song: the list, the empty
    // folder, the disc, the song that is there already, and last the iTunes command, for which the
    // empty path stands. Each must bring an alert, or the script prints which one stayed silent
    // and goes on. The test's folder is written as R, so the texts can be compared.
    const std::string output = python(R"(
ROOT = sys.argv[3]
async def main():
    async with connect() as ws:
        await register(ws, 'Alert/Message', 'Alert/ShowAlertWindow', 'Alert/ButtonClick', 'Import/FilePath',
                       'FileMenu/ImportItunesSong', 'SongListControl/NumOfSong')
        await until(ws, value('SongListControl/NumOfSong', '1'))
        for path in [ROOT + '/list.lxsl', ROOT + '/empty folder', ROOT + '/disc', sys.argv[4], '']:
            if path: await send(ws, 'setvalue', 'Import/FilePath', 't', path)
            else: await send(ws, 'setvalue', 'FileMenu/ImportItunesSong', 'e', '')
            try:
                await until(ws, alert_shown)
            except asyncio.TimeoutError:
                print('no alert for', path or 'iTunes')
                continue
            print(TOLD['m'].replace(ROOT, 'R'))
            await answer_alert(ws, '1')
asyncio.run(main())
)",
                                      root.path() + "' '" + song);
    // Each source has its own words. The song that was added before is told as known and not as
    // damaged, and the damaged list is told in the way of refused files, with its path below the
    // sentence.
    EXPECT_EQ(output,
              "The following files were not added: they are damaged, empty or of a type Lumivex cannot play.\n\n"
              "R/list.lxsl\n"
              "No songs were added.\n\nR/empty folder holds no files that Lumivex can add.\n"
              "No songs were added.\n\nThe songs of the disc R/disc cannot be read.\n"
              "The songs are in the library already: nothing was added.\n"
              "No songs were added.\n\nThe iTunes library file R/Music/iTunes/iTunes Library.xml cannot be read: it is "
              "damaged or it is not an iTunes library.\n")
        << readFile(root.path() + "/out.txt");
}

// A burn of an empty playlist says the playlist is empty; after an erase the
// burn window's disc state follows at once.
TEST_F(App, AnEmptyPlaylistBurnSaysSoAndTheDiscStateFollowsAnErase) {
    // A rewritable disc that holds something: the medium says that it can be erased, and the image
    // file beside it makes the disc a used one.
    const std::string drive = useVirtualDrive("type 3\nerasable 1\nsectors 333000\n");
    std::ofstream(drive + "/disc.iso") << "used";
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The disc's state is pushed whenever it changes, at times that the script cannot foresee, so
    // note() records each one while the script waits for something else. state_becomes() then
    // looks at the last state first and waits only if it is not the wanted one. The new playlist
    // holds no song, so Burn must be refused. For the erase, the box is cleared and button 1
    // pressed, and the notice must be followed by the new state although the window is closed.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'Alert/Message', 'Alert/ShowAlertWindow', 'Alert/ButtonClick', 'Alert/CheckBoxState',
                       'SongListControl/NumOfSong', 'SongListControl/NumOfSongList', 'SongListControl/SelectedSongList',
                       'SideBar/CreatePlaylist', 'DiscBurn/ShowDiscBurnWindow', 'DiscBurn/DiscDrive', 'DiscBurn/Source',
                       'DiscBurn/DiscType', 'DiscBurn/Burn', 'DiscBurn/Erase', 'DiscBurn/IsBlancDisc')
        # Every disc state the window shows, whatever is waited for.
        states = []
        def note(test):
            def check(f):
                if f[0] == 'value' and f[1] == 'DiscBurn/IsBlancDisc' and f[3] != '': states.append(f[3])
                return test(f)
            return check
        async def state_becomes(text, limit=120):
            if not states or states[-1] != text:
                await until(ws, note(lambda f: states and states[-1] == text), limit)
            return states[-1]
        await until(ws, value('SongListControl/NumOfSong', '1'))
        await send(ws, 'setvalue', 'SideBar/CreatePlaylist', 'e', '')
        await until(ws, value('SongListControl/NumOfSongList', '2'))
        await send(ws, 'setvalue', 'SongListControl/SelectedSongList', 'i', '1')
        await until(ws, value('SongListControl/NumOfSong', '0'))
        async def open_window():
            await send(ws, 'setvalue', 'DiscBurn/ShowDiscBurnWindow', 'i', '1')
            await until(ws, note(lambda f: f[0] == 'type' and f[1] == 'DiscBurn/DiscDrive' and len(f) > 3))
            await send(ws, 'setvalue', 'DiscBurn/DiscType', 'i', '0')
            await send(ws, 'setvalue', 'DiscBurn/DiscDrive', 'i', '0')
            await send(ws, 'setvalue', 'DiscBurn/Source', 'i', '1')
        await open_window()
        print('state', await state_becomes('CD-RW Used disc'))
        await settled(ws)
        await send(ws, 'setvalue', 'DiscBurn/Burn', 'e', '')
        await until(ws, note(alert_shown))
        print('burn', TOLD['m'])
        await answer_alert(ws, '1')
        await open_window()
        await send(ws, 'setvalue', 'DiscBurn/Erase', 'e', '')
        await until(ws, note(alert_shown))
        await send(ws, 'setvalue', 'Alert/CheckBoxState', 'o', '0')
        await answer_alert(ws, '1')
        await until(ws, note(lambda f: alert_shown(f) and 'Erase' in TOLD['m']))
        print('erase', TOLD['m'])
        # The window is closed: only the end of the erase can have told it.
        print('state', await state_becomes('CD-RW Blank disc', 10))
asyncio.run(main())
)");
    // The burn with the empty playlist came first and left the disc as it was; only the erase
    // turns "Used" into "Blank".
    EXPECT_EQ(output,
              "state CD-RW Used disc\n"
              "burn There are no songs to burn: the playlist is empty.\n"
              "erase Erase completed.\n"
              "state CD-RW Blank disc\n")
        << readFile(root.path() + "/out.txt");
}

// The song source of the export and disc-burn windows: a choice the window
// shows disabled is not taken (the page gets the window's own choice back),
// and an OK or Burn with no songs from the chosen source says why, "the
// playlist is empty" only where the song list shows none: never for the
// library's songs with no song current, nor by burning the library's songs
// for a "Selected Playlist" chosen on a playlist that is no longer shown.
TEST_F(App, ADisabledSongSourceIsNotTakenAndAnOkWithoutSongsSaysWhy) {
    ::unsetenv("LC_ALL");  // the texts of the English table
    useVirtualDrive("type 2\nerasable 0\nsectors 333000\n");
    // The three songs are in the library, yet none of them is current, which is the starting point
    // of the first cases.
    Program app(threeTones(), root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The flags are read as two digits, current song first and playlist second. With the library
    // shown and no song current they are 00, and the choice comes back as -1, that is none. With a
    // playlist shown but no current song they are 01; with the library shown and a current song
    // they are 10, and a write of 1 comes back as 0. The case in between chooses the playlist,
    // goes back to the library and presses Burn: nothing may be burnt then, as the chosen source
    // is no longer there.
    EXPECT_EQ(python(R"PY(
WINDOWS = {'export': ('Export/ShowExportWindow', 'Export/Source', 'Export/Ok', 'Export/Cancel'),
           'burn': ('DiscBurn/ShowDiscBurnWindow', 'DiscBurn/Source', 'DiscBurn/Burn', 'DiscBurn/Cancel')}
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'Export/Source', 'Export/Cancel', 'DiscBurn/ShowDiscBurnWindow',
                       'DiscBurn/Source', 'DiscBurn/Burn', 'DiscBurn/Cancel', 'Alert/Message',
                       'Alert/ShowAlertWindow', 'Alert/ButtonClick')
        # The window opened: its source items' enabled flags.
        async def open_window(name):
            window, source = WINDOWS[name][:2]
            await send(ws, 'setvalue', window, 'i', '1')
            f = await until(ws, lambda f: f[0] == 'type' and f[1] == source and len(f) == 5)
            return ''.join(i.split('\x1e')[0] for i in f[3:])
        # OK or Burn after "Selected Playlist" was chosen (the page's writes
        # are taken in order): what is said, whether the window is still
        # shown, and the choice the page was given back.
        async def choose_playlist_and_start(name):
            window, source, ok, _ = WINDOWS[name]
            await send(ws, 'setvalue', source, 'i', '1')
            await send(ws, 'setvalue', ok, 'e', '')
            await until(ws, alert_shown)
            said = TOLD['m']
            await answer_alert(ws, '1')
            return said, await current(window), await current(source)
        async def current(name):
            await send(ws, 'getvalue', name)
            return (await until(ws, value(name)))[3]
        def key(said):
            for k in ('Export_SourceNotAvailable', 'DiscBurn_SourceNotAvailable', 'Export_PlaylistEmpty',
                      'DiscBurn_PlaylistEmpty'):
                if said == text(k): return k
            return said
        await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '10')
        await until(ws, value('SongListControl/NumOfSong', '3'))
        # The library shown, no song current: neither source can be chosen.
        for name in ('export', 'burn'):
            flags = await open_window(name)
            said, shown, back = await choose_playlist_and_start(name)
            print(name, 'library', flags, back, key(said), shown)
        # A playlist of every song shown: "Selected Playlist" is taken; the
        # library shown afterwards, the burn takes none of its songs.
        await playlist_of_every_song(ws, '3')
        flags = await open_window('burn')
        await send(ws, 'setvalue', 'DiscBurn/Source', 'i', '1')
        await send(ws, 'setvalue', 'SongListControl/SelectedSongList', 'i', '0')
        await send(ws, 'setvalue', 'DiscBurn/Burn', 'e', '')
        await until(ws, alert_shown)
        print('burn playlist then library', flags, key(TOLD['m']))
        await answer_alert(ws, '1')
        # A song current: "Selected Playlist" in the library moves to it.
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        await until(ws, value('PlayerInformation/PlayerStatus', '1'))
        for name in ('export', 'burn'):
            window, source, _, cancel = WINDOWS[name]
            flags = await open_window(name)
            await send(ws, 'setvalue', source, 'i', '1')
            await send(ws, 'setvalue', cancel, 'e', '')
            await until(ws, value(window, '0'))
            print(name, 'current song', flags, await current(source))
asyncio.run(main())
)PY"),
              "export library 00 -1 Export_SourceNotAvailable 0\n"
              "burn library 00 -1 DiscBurn_SourceNotAvailable 0\n"
              "burn playlist then library 01 DiscBurn_SourceNotAvailable\n"
              "export current song 10 0\n"
              "burn current song 10 0\n")
        << readFile(root.path() + "/out.txt");
    // The client has closed and opened several windows by now; an orderly end shows that none of
    // them was left in a state that holds up the shutdown.
    EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
}

// The song source names what the song list shows: "Selected Disc" while it
// shows a disc, "Selected Playlist" otherwise, in the export and disc-burn
// windows alike. The disc-burn window shows each change of its settings at
// once: the song source chosen in the export window while both are shown,
// and an audio CD chosen after a DSD disc on a drive whose gaps may fail,
// which is warned of as it is chosen.
TEST_F(App, TheSourceNamesTheShownDiscAndTheBurnWindowShowsEachChangeOfItsSettings) {
    ::unsetenv("LC_ALL");  // the texts of the English table
    // The blank disc is described here, and the same folder gets a sheet with sound below. The
    // drive then shows an audio disc to play as well as the medium for the burn window.
    const std::string drive = useVirtualDrive("type 2\nerasable 0\nsectors 333000\n");
    std::ofstream(drive + "/drive") << "modes -SP-\n";  // no raw disc-at-once: the gaps may fail
    CLXPreferences().setDword("Export_Disc_Format", 1);  // a DSD disc was burnt last
    // A disc of two tracks: a sheet over a WAVE file in the drive.
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + drive + "/disc.wav' synth 4 sine 330 vol 0.2 2>&1");
    // Index times are minutes, seconds and frames, so 00:02:00 lies two seconds into the file. The
    // four-second file becomes two tracks of two seconds, and the disc's song list counts 2.
    std::ofstream(drive + "/disc.cue") << "TITLE \"Sheet Album\"\nFILE \"disc.wav\" WAVE\n"
                                          "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                          "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n";
    // The three tones form the playlist with which the disc is compared: the same window names its
    // second source after whichever of the two lists is shown.
    Program app(threeTones(), root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The script opens the export window twice, first over the playlist and then over the disc,
    // and reads the names of its choices. Then the burn window is left open under the export
    // window, where the disc is chosen as the source, and the burn window's own source must follow
    // to 1. Writes are applied a moment after they are sent, so comes_to() asks again every tenth
    // of a second, for at most 600 rounds. Choosing an audio CD at the end must raise the warning
    // at once, before Burn is pressed.
    EXPECT_EQ(python(R"PY(
async def main():
    async with connect() as ws:
        await register(ws, 'Export/ShowExportWindow', 'Export/Source', 'Export/Cancel', 'DiscBurn/ShowDiscBurnWindow',
                       'DiscBurn/Source', 'DiscBurn/DiscType', 'DiscBurn/Cancel', 'SongListControl/NumOfDiskPlayList',
                       'SongListControl/SelectedDiskPlayList', 'SongListControl/CurrentSong',
                       'PlayerInformation/PlayerStatus', 'Alert/Message', 'Alert/ShowAlertWindow', 'Alert/ButtonClick')
        await playlist_of_every_song(ws, '3')
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        await until(ws, value('PlayerInformation/PlayerStatus', '1'))
        # A window opened: the names of its source choices.
        async def open_window(window, source):
            await send(ws, 'setvalue', window, 'i', '1')
            f = await until(ws, lambda f: f[0] == 'type' and f[1] == source and len(f) == 5)
            return ' / '.join(i.split('\x1e')[1] for i in f[3:])
        async def close_window(window, cancel):
            await send(ws, 'setvalue', cancel, 'e', '')
            await until(ws, value(window, '0'))
        # The value a parameter comes to (the page's writes are applied in
        # order, a moment later), or the one it still shows after a minute.
        async def comes_to(name, wanted):
            for _ in range(600):
                await send(ws, 'getvalue', name)
                got = (await until(ws, value(name)))[3]
                if got == wanted: break
                await asyncio.sleep(0.1)
            return got
        print('playlist shown, export:', await open_window('Export/ShowExportWindow', 'Export/Source'))
        await close_window('Export/ShowExportWindow', 'Export/Cancel')
        # The disc in the drive shown (the drive is looked at every second).
        for _ in range(600):
            await send(ws, 'getvalue', 'SongListControl/NumOfDiskPlayList')
            if (await until(ws, value('SongListControl/NumOfDiskPlayList')))[3] == '1': break
            await asyncio.sleep(0.1)
        await send(ws, 'setvalue', 'SongListControl/SelectedDiskPlayList', 'i', '0')
        await until(ws, value('SongListControl/NumOfSong', '2'))
        print('disc shown, export:', await open_window('Export/ShowExportWindow', 'Export/Source'))
        await close_window('Export/ShowExportWindow', 'Export/Cancel')
        print('disc shown, burn:', await open_window('DiscBurn/ShowDiscBurnWindow', 'DiscBurn/Source'))
        # The export window opened over it takes the disc as the source.
        await open_window('Export/ShowExportWindow', 'Export/Source')
        await send(ws, 'setvalue', 'Export/Source', 'i', '1')
        print('burn source after the export window took the disc:', await comes_to('DiscBurn/Source', '1'))
        await close_window('Export/ShowExportWindow', 'Export/Cancel')
        await send(ws, 'setvalue', 'DiscBurn/DiscType', 'i', '0')
        await until(ws, alert_shown, 60)
        print('audio CD chosen, warned:', TOLD['m'] == text('DiscBurn_AudioCdGapSettingsMayFail'))
        await answer_alert(ws, '1')
        await close_window('DiscBurn/ShowDiscBurnWindow', 'DiscBurn/Cancel')
asyncio.run(main())
)PY"),
              "playlist shown, export: Current Song / Selected Playlist\n"
              "disc shown, export: Current Song / Selected Disc\n"
              "disc shown, burn: Current Song / Selected Disc\n"
              "burn source after the export window took the disc: 1\n"
              "audio CD chosen, warned: True\n")
        << readFile(root.path() + "/out.txt");
    // Both windows are closed by the script, and the drive still holds the disc when the program
    // ends.
    EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
}

// One program serves the user however often it is started: a second start passes its files on and
// ends, and the first imports them. The test also drops a file on the page and then lets the last
// connection close, which has to end the program and set the run marker.
TEST_F(App, SecondStartHandsItsFilesToTheFirstAndTheLastCloseQuits) {
    Program first({}, root.path() + "/first.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/first.txt");
    {
        // The second name does not exist. It must not stop the hand-over of the first, and it must
        // not be counted as a song, since the client below expects the library to hold exactly 1.
        Program second({song, "relative.wav"}, root.path() + "/second.txt");
        const auto code = second.exitCode();
        ASSERT_TRUE(code.has_value());
        // Handing over is the whole task of the second start, so it ends with 0 although it never
        // served a page itself.
        EXPECT_EQ(*code, 0);
    }
    // The drop names another file: the library holds each file once.
    const std::string dropped = root.path() + "/music dir/second song.wav";
    // A file that the library does not know yet, since a second import of the first song would
    // leave the count unchanged and the script could not see whether the drop had worked.
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + dropped + "' trim 0 5 2>&1");
    // The count goes from 1 to 2 in two separate steps, each waited for, so the script tells the
    // hand-over from the drop. The path goes out as text to Import/FilePath, which is how the page
    // sends dropped files.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await send(ws, 'registparam', 'SongListControl/NumOfSong')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong' and f[3] == '1')
        print('imported')
        # A file dropped on the page.
        await send(ws, 'registparam', 'Import/FilePath')
        await send(ws, 'setvalue', 'Import/FilePath', 't', sys.argv[3])
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong' and f[3] == '2')
        print('dropped')
asyncio.run(main())
)", dropped);
    // The first line depends on the second program alone, as the first one was started without any
    // file.
    EXPECT_EQ(output, "imported\ndropped\n");
    // That was the last connection: the program quits.
    const auto code = first.exitCode();
    // The time until the end includes the wait in which the program looks out for a page that
    // returns; only after it does the quit begin.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << readFile(root.path() + "/first.txt");
    // Quitting because the last page has gone counts as an orderly end, the same as a quit that
    // was asked for.
    EXPECT_EQ(registryValue("AppHasNormallyQuit"), 1);
}

// A folder named on the command line goes through the library's import: its
// audio files become songs in the library database, the rest is passed over.
TEST_F(App, ImportsAFolderFromTheCommandLineIntoTheLibraryDatabase) {
    // The folder has a subfolder, so the import has to go down into it. The names are kept
    // different, as the titles come from them.
    const std::string album = root.path() + "/album";
    fs::create_directories(album + "/disc 2");
    // Three songs of one second: two at the top and one below. The loop's third name contains the
    // subfolder, which was made above.
    for (const std::string name : {"one", "two", "disc 2/three"})
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + album + "/" + name + ".wav' trim 0 1 2>&1");
    // This one has the extension of a sound file but holds none, as the companion files of another
    // system do. The text file beside it has no music extension at all. Neither may become a song.
    std::ofstream(album + "/._one.wav") << "resource fork";
    std::ofstream(album + "/notes.txt") << "not audio";
    Program app({album}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // Waiting for 3 shows that the import got this far. Whether something more came in afterwards
    // is settled by the database query below, which lists each row.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await send(ws, 'registparam', 'SongListControl/NumOfSong')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong' and f[3] == '3')
        print('three songs')
asyncio.run(main())
)");
    EXPECT_EQ(output, "three songs\n");
    // The signal ends the program without the wait for a page to return. The database is read only
    // after the exit, when the library has been closed.
    app.signal(SIGTERM);
    const auto code = app.exitCode();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << readFile(root.path() + "/out.txt");
    // The library lives in the settings folder every test process gets.
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    // Streaming or adding a null pointer to a string would crash the test, so the variable is
    // checked before the path is built.
    ASSERT_NE(settings, nullptr);
    const std::string database = std::string(settings) + "/Lumivex/Lumivex.db";
    // The table is read with the sqlite3 tool and not through the program. Its columns come out
    // separated by bars, and sorting by title gives a fixed order, whichever song was imported
    // first.
    EXPECT_EQ(runCommand("sqlite3 '" + database + "' 'SELECT Title, SampleRate, NumChannels FROM Library ORDER BY Title'"),
              "one|44100|2\nthree|44100|2\ntwo|44100|2\n");
}

// Names the file system allows but that are not plain UTF-8 text: bytes that
// are not UTF-8, a newline, and U+2215 (which looks like a slash). Each is
// imported from a folder on the command line, and the non-UTF-8 one plays and
// exports; the export is read back by ffprobe.
TEST_F(App, SongsWhoseNamesAreNotPlainUtf8ImportPlayAndExport) {
    // The export folder is a neighbour of the song folder and not inside it, so the exported file
    // cannot be taken for one of the imported songs.
    const std::string folder = root.path() + "/odd names", out = root.path() + "/exports";
    fs::create_directories(folder);
    fs::create_directories(out);
    // Each name breaks a different assumption: the first is not valid UTF-8, the second has two
    // lines, and the third holds a character that only looks like the path separator. All three
    // are legal names on Linux, where just the slash and the zero byte are excluded.
    for (const std::string& name : {std::string("bad\xff\xfe") + "name.wav", std::string("new\nline.wav"),
                                   std::string("a\u2215b.wav")}) {
        // Inside single quotes the shell passes the bytes on unchanged, the line break included.
        // The next line makes sure that the file really bears the name, or the test would examine
        // something else.
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + folder + "/" + name + "' synth 2 sine 440 vol 0.5 2>&1");
        ASSERT_TRUE(fs::exists(folder + "/" + name)) << name;
    }
    // The folder is named and not the files, so the names reach the program as directory entries
    // and not as arguments.
    Program app({folder}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The row of the first song is looked up by its title, as the test does not assume an order.
    // That song is played and paused. Then the others are made current one after the other, and
    // this one last, and the file field is read each time it differs from the value before. The
    // assertion before the export checks that the folder and the format have been taken. The
    // listing is read as bytes, so Python does not decode the names on its own.
    const std::string output = python(R"(
import os
OUT, FOLDER = sys.argv[3].split('|')
async def main():
    async with connect() as ws:
        for name in ['SongListControl/NumOfSong', 'SongListControl/CurrentSong', 'SongListControl/WindowSize',
                     'PlayerInformation/PlayerStatus', 'Transport/PlayPause', 'Export/ShowExportWindow',
                     'Export/Enable', 'Export/FileFormat', 'Export/SelectedOutputFolder', 'Export/Ok',
                     'Alert/Title', 'Alert/Message', 'Alert/ButtonClick', 'Alert/ShowAlertWindow',
                     'SongInformation/FilePath', 'SongListControl/SetSelectedSong', 'InfoEditor/ShowInfoEditorWindow',
                     'InfoEditor/File/FilePath']:
            await send(ws, 'registparam', name)
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong' and f[3] == '3')
        print('three songs')
        await first_song_row(ws)
        titles = []
        for i in range(3):
            await send(ws, 'registparam', f'SongListControl/SongLine{i}')
            f = await until(ws, lambda f: f[0] == 'value' and f[1] == f'SongListControl/SongLine{i}' and f[3] != '')
            titles.append(f[3].split('\x1e')[4])
        row = next(i for i, t in enumerate(titles) if t.startswith('bad'))
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', str(row))
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'PlayerInformation/PlayerStatus' and f[3] == '1')
        await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'PlayerInformation/PlayerStatus' and f[3] == '0')
        print('playing')
        await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'PlayerInformation/PlayerStatus' and f[3] == '1')
        # The song's File field and the information editor's name the file as
        # the file system does (the page's text is UTF-8: bytes that are not
        # show as U+FFFD).
        async def shown(name, unlike):
            while True:
                await send(ws, 'getvalue', name)
                f = await until(ws, lambda f: f[0] == 'value' and f[1] == name)
                if f[3] != unlike: return f[3]
                await asyncio.sleep(0.2)
        def relative(path):
            return repr(path[len(FOLDER) + 1:]) if path.startswith(FOLDER + '/') else 'elsewhere: ' + repr(path)
        files, last = [], await shown('SongInformation/FilePath', '')
        for i in [i for i in range(3) if i != row] + [row]:
            await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', str(i))
            last = await shown('SongInformation/FilePath', last)
            files.append(relative(last))
        await send(ws, 'setvalue', 'SongListControl/SetSelectedSong', 'i', str(row))
        await send(ws, 'setvalue', 'InfoEditor/ShowInfoEditorWindow', 'i', '1')
        print('file fields', ' '.join(sorted(files)))
        print('editor', relative(await shown('InfoEditor/File/FilePath', '')))
        await send(ws, 'setvalue', 'InfoEditor/ShowInfoEditorWindow', 'i', '0')
        await send(ws, 'setvalue', 'Export/ShowExportWindow', 'i', '1')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'Export/Enable' and f[3] == '1')
        await send(ws, 'setvalue', 'Export/SelectedOutputFolder', 's', OUT)
        await send(ws, 'setvalue', 'Export/FileFormat', 'i', '0')
        await settled(ws)
        assert (await shown_now(ws, 'Export/SelectedOutputFolder'), await shown_now(ws, 'Export/FileFormat')) == (OUT, '0')
        await send(ws, 'setvalue', 'Export/Ok', 'e', '')
        told = {}
        def alert(f):
            if f[0] == 'value' and f[1] in ('Alert/Title', 'Alert/Message'): told[f[1]] = f[3]
            return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1'
        await until(ws, alert)
        print('told', told.get('Alert/Message'))
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0')
        for name in sorted(os.listdir(OUT.encode())):
            print('exported', name)
asyncio.run(main())
)", out + "|" + folder);
    // Two bytes that are not UTF-8 show as two U+FFFD, one for each. The exported file is named
    // after the shown title, so its name holds the UTF-8 form of that character, EF BF BD, twice,
    // and is a valid text, unlike the name of the source.
    EXPECT_EQ(output, "three songs\nplaying\n"
                      "file fields 'a\u2215b.wav' 'bad\uFFFD\uFFFDname.wav' 'new\\nline.wav'\n"
                      "editor 'bad\uFFFD\uFFFDname.wav'\n"
                      "told Export completed.\nexported b'bad\\xef\\xbf\\xbd\\xef\\xbf\\xbdname.wav'\n")
        << output << readFile(root.path() + "/out.txt");
    // Two seconds of sound are in the export, so the source could be opened by its true name
    // although that name cannot be shown.
    EXPECT_EQ(runCommand("ffprobe -v error -show_entries stream=sample_rate,channels,duration -of default=nw=1 '" + out +
                         "/bad\uFFFD\uFFFDname.wav'"),
              "sample_rate=44100\nchannels=2\nduration=2.000000\n");
    app.signal(SIGTERM);
    const auto code = app.exitCode();
    ASSERT_TRUE(code.has_value());
    // An orderly end after the signal: the odd names have not upset the saving of the library or
    // of the settings either.
    EXPECT_EQ(*code, 0) << readFile(root.path() + "/out.txt");
}

// Every song plays when it is chosen on the page by the row the page shows
// it on: names that are not UTF-8, with a line break, a division slash or a
// long name among plain ones, the list sorted by title, and songs imported
// while one is current (they interleave with the songs listed before).
// The page draws the current song's waveform from the overview the program
// serves: once the overview of the song's file is made (the song may be
// chosen before), both channels are the song's own, a point for every 220
// samples, each spanning the whole swing of a half-scale sine.
TEST_F(App, ThePageReadsTheCurrentSongsWaveformOverview) {
    // Twenty seconds at 44100 frames are 882000 frames, which gives the number of points checked
    // below.
    ASSERT_TRUE(startOnTone("tone.wav", 20)) << readFile(root.path() + "/out.txt");
    // The data are fetched over HTTP with the session secret, outside the WebSocket. Two
    // little-endian numbers of the header are read: the frames for each point at byte 4 and the
    // number of points at byte 24. The points begin at byte 52 with two signed bytes each, low
    // then high. An empty answer means that the overview is not ready, so the script waits for the
    // next change and asks again.
    const std::string output = python(R"(
import struct, urllib.request
def served(n):
    return urllib.request.urlopen(f'http://127.0.0.1:{PORT}/WaveformCh{n}.data?t={TOKEN}', timeout=5).read()
async def main():
    async with connect() as ws:
        await register(ws, 'WaveForm/WaveFormChanged', 'SongListControl/CurrentSong', 'SongListControl/WindowSize')
        await first_song_row(ws)
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        # Each change is told once its data is served; an empty overview is one not made yet.
        while True:
            await until(ws, value('WaveForm/WaveFormChanged'))
            channels = [served(1), served(2)]
            if channels[0] and channels[1]: break
        for data in channels:
            per_point, count = struct.unpack_from('<I', data, 4)[0], struct.unpack_from('<I', data, 24)[0]
            points = struct.unpack_from(f'<{2 * count}b', data, 52)
            print(per_point, count, len(data) == 52 + 2 * count,
                  all(low <= -60 for low in points[0::2]), all(high >= 60 for high in points[1::2]))
asyncio.run(main())
)");
    // 882000 / 220 = 4009.09, so there are 4009 whole points. One period of 440 Hz lasts about 100
    // frames, and 220 frames always hold a full swing: the low value must lie near -64 and the
    // high value near +64, half of what a signed byte can hold. The limit of 60 leaves room for
    // rounding.
    EXPECT_EQ(output, "220 4009 True True True\n220 4009 True True True\n") << readFile(root.path() + "/out.txt");
}

// A FLAC file of 2 s whose stream header claims 2^36 - 1 frames and one of
// whose frames is damaged: its overview holds its 2 s, choosing it says once
// that it is damaged, it plays its 2 s, and its export is said to be of a
// damaged song beside "Export completed.".
TEST_F(App, ADamagedFlacHasItsOwnLengthEverywhereAndIsSaidToBeDamaged) {
    // The undamaged WAV lies outside the music folder, and only the FLAC made from it is given to
    // the program.
    const std::string flac = root.path() + "/music dir/damaged.flac";
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + root.path() + "/damaged.wav' synth 2 sine 440 vol 0.5 2>&1");
    runCommand("flac -s -f --no-padding -o '" + flac + "' '" + root.path() + "/damaged.wav' 2>&1");
    {
        std::fstream f(flac, std::ios::in | std::ios::out | std::ios::binary);
        // Seeks before it writes: a file stream needs a seek between reading and writing, and this
        // small helper always provides it. The block around it closes the stream, so the changes
        // are on the disk before the program starts.
        const auto put = [&f](std::streamoff at, char byte) {
            f.seekp(at);
            f.put(byte);
        };
        put(21, '\x0F');  // the frame count's top bits, then the rest: 2^36 - 1
        for (int at = 22; at < 26; ++at) put(at, '\xFF');
        f.seekg(0, std::ios::end);
        // The middle of the file lies far behind the header, so the byte changed there belongs to
        // the sound.
        const std::streamoff middle = f.tellg() / 2;
        f.seekg(middle);
        const char byte = static_cast<char>(f.get());
        // Reading has moved the position on by one, and put() goes back to the same place. A byte
        // combined by exclusive or with a mask that is not zero always differs from what it was,
        // so the damage is certain, whatever the encoder wrote there.
        put(middle, static_cast<char>(byte ^ 0x55));
    }
    exports = root.path() + "/exports";
    fs::create_directories(exports);
    // The damaged file comes in through the ordinary import, so the program has to list it in
    // spite of its header.
    Program app({flac}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // Three things may come in any order after the song is chosen: the pause at its start, the
    // overview and the alert. ready() collects them and ends when it has all three. The song then
    // plays until the status becomes 2, the stop at its end, and the latest time seen must lie
    // within 50 ms of two seconds. The export brings two alerts, of which the damage is told first
    // and the completion second.
    const std::string output = python(R"(
import struct, urllib.request
OUT = sys.argv[3]
def served(n):
    return urllib.request.urlopen(f'http://127.0.0.1:{PORT}/WaveformCh{n}.data?t={TOKEN}', timeout=5).read()
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'WaveForm/WaveFormChanged', 'PlayerInformation/CurrentTime',
                       'Transport/PlayPause', 'Transport/Stop', 'Alert/Title', 'Alert/Message',
                       'Alert/ButtonClick',
                       'Alert/ShowAlertWindow')
        await first_song_row(ws)
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        # The song paused at its start, its overview served (an empty one is
        # not made yet), and the damage its header shows told.
        seen = {}
        def ready(f):
            if value('PlayerInformation/PlayerStatus', '1')(f): seen['paused'] = True
            if value('WaveForm/WaveFormChanged')(f):
                data = served(1)
                if data: seen['overview'] = data
            if alert_shown(f): seen['told'] = TOLD['m']
            return len(seen) == 3
        await until(ws, ready)
        print('overview points', struct.unpack_from('<I', seen['overview'], 24)[0])
        print('told', seen['told'] == text('Player_SongDamaged').replace('%1', 'damaged'))
        await answer_alert(ws, '1')
        await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
        # It plays to its end at 2 s and stops there.
        latest = ''
        def ended(f):
            nonlocal latest
            if f[0] == 'value' and f[1] == 'PlayerInformation/CurrentTime': latest = max(latest, f[3])
            return value('PlayerInformation/PlayerStatus', '2')(f)
        await until(ws, ended)
        print('played within its length', '00:00:01.950' <= latest <= '00:00:02.050')
        await send(ws, 'setvalue', 'Export/ShowExportWindow', 'i', '1')
        await until(ws, value('Export/Enable', '1'))
        await send(ws, 'setvalue', 'Export/SelectedOutputFolder', 's', OUT)
        await settled(ws)
        await send(ws, 'setvalue', 'Export/Ok', 'e', '')
        said = []
        while len(said) < 2:
            await until(ws, alert_shown)
            said.append((TOLD['t'], TOLD['m']))
            await answer_alert(ws, '1')
        # The damaged song's unreadable part was written as silence and the
        # export went on: told as a warning.
        print('export', said[0][0], said[0][1].startswith(text('Export_SongsDamaged')), said[1][1])
asyncio.run(main())
)",
                                      exports);
    // Two seconds are 88200 frames, and 88200 / 220 = 400.9, so the overview has 400 points. Had
    // the count in the header been believed, the number would be far larger.
    EXPECT_EQ(output, "overview points 400\ntold True\nplayed within its length True\nexport Warning True Export completed.\n")
        << readFile(root.path() + "/out.txt");
    // The exported file has the full two seconds: the unreadable part was replaced and not left
    // out, so what follows it keeps its place in time. The script chose no format, and the
    // window's own choice wrote a WAV.
    EXPECT_EQ(runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + exports + "/damaged.wav'"),
              "2.000000\n");
}

// Each song must play when the page chooses its row, with odd names among plain ones, in a list
// that is sorted and that has grown while one of its songs was current. The test uses the real
// console page in Chromium, which reads rows and writes values as a user does. A row that pointed
// to the wrong song would show in the printed pairs of title and file.
TEST_F(App, EverySongPlaysChosenByItsRowOnThePage) {
    // The page needs a browser. A machine without one skips the test, which the report shows as
    // skipped and not as passed.
    if (runCommand("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed";
    // Two folders split the songs: one is given at the start, the other is imported while the page
    // is in use.
    const std::string first = root.path() + "/first", later = root.path() + "/later";
    fs::create_directories(first);
    fs::create_directories(later);
    // 200 characters and the extension stay below the 255 bytes of a file name, yet the name is
    // far longer than what the page's other rows hold.
    const std::string longName(200, 'L');
    // The leading numbers spread the second folder's songs among the first one's: 01 and 03 fall
    // between or before 02, 05 and 08, while 09, 10 and the long name come after them. The import
    // therefore changes the rows of songs that were listed already.
    const std::vector<std::pair<std::string, std::string>> files{
        {first, "02 second.wav"}, {first, std::string("08 bad\xff\xfe") + "name.wav"}, {first, "05 fifth.wav"},
        {later, "01 first.wav"},  {later, "09 new\nline.wav"},                          {later, "10 a\u2215b.wav"},
        {later, longName + ".wav"}, {later, "03 third.wav"}};
    // Two seconds each, in different folders but with the same sound. The assertion makes sure
    // that the odd names exist as written.
    for (const auto& [folder, name] : files) {
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + folder + "/" + name + "' synth 2 sine 440 vol 0.3 2>&1");
        ASSERT_TRUE(fs::exists(folder + "/" + name)) << name;
    }
    Program app({first}, root.path() + "/out.txt");
    // With false the code in the address stays unspent. The page opened in Chromium exchanges it
    // itself, which it can do only once.
    ASSERT_TRUE(waitForShellAddress(false)) << readFile(root.path() + "/out.txt");
    token = "-";  // the page gets the secret itself
    // The page is driven by filling in its rows and pressing their buttons. A second connection
    // with the page's secret starts the later import. The script waits until eight rows show eight
    // different titles, because the rows are filled one after another and could still show old
    // ones. It then compares the marked row with the number of the current song. Each of the eight
    // songs is chosen by its row, played past 0.3 s and paused, and its title and file are read in
    // one step so that they belong together.
    const std::string output = python(R"PY(
import json
from headless import HeadlessPage
CODE_URL, LATER, ROOT = sys.argv[3].split('|')
async def main():
    async with HeadlessPage('1100,800') as page:
        js, wait = page.js, page.wait
        def cell(name):
            return f'document.querySelector(\'tr[data-name="{name}"] td.value\').textContent'
        async def shows(name, v):
            await wait(cell(name) + ' === ' + json.dumps(v))
        async def set_in_page(name, v):
            await wait(f'document.querySelector(\'tr[data-name="{name}"] td.kind\').textContent !== ""')
            await js(f"""(() => {{ const r = document.querySelector('tr[data-name="{name}"]');
                r.querySelector('input').value = {json.dumps(v)}; r.querySelector('button').click(); return true; }})()""")
        def parts_of_rows(n):  # the n-th field of the first 8 rows ('' where there is none)
            return ('[...Array(8).keys()].map(i => { const e = document.querySelector('
                    f'`tr[data-name="SongListControl/SongLine${{i}}"] td.value span.part:nth-child({n})`); '
                    "return e ? e.textContent : ''; })")
        async def title_on_row(i):
            name = f'SongListControl/SongLine{i}'
            await wait(f'document.querySelector(\'tr[data-name="{name}"] td.value span.part:nth-child(5)\') !== null')
            return await js(f'document.querySelector(\'tr[data-name="{name}"] td.value span.part:nth-child(5)\').textContent')
        await page.call('Page.navigate', url=CODE_URL)
        await wait("document.getElementById('status') && document.getElementById('status').dataset.state === 'connected'")
        await shows('SongListControl/NumOfSong', '3')
        await set_in_page('SongListControl/WindowSize', '20')
        await set_in_page('SongListControl/SortByTitle', '1')  # by title, last first
        # Each song repeats until it is paused: on a busy machine the pause can
        # reach the player after a 2 s song has ended, and the player would
        # then have gone on to the next row's song.
        await set_in_page('PlayerInformation/Repeat', '2')
        await shows('PlayerInformation/Repeat', '2')
        await set_in_page('SongListControl/CurrentSong', '0')
        await shows('PlayerInformation/PlayerStatus', '1')
        # More songs come in while one is current; the sort places them among the others.
        secret = await js('sessionStorage.getItem("lumivex-session")')
        observer = await websockets.connect(f'ws://127.0.0.1:{PORT}/ws?t={secret}', max_size=None, ping_interval=None)
        await send(observer, 'registparam', 'Import/FilePath')
        await send(observer, 'setvalue', 'Import/FilePath', 't', LATER)
        await shows('SongListControl/NumOfSong', '8')
        # The rows follow the count: each of the 8 shows its own song. The
        # current song keeps its place in the new order: its row is marked, and
        # the current row names it.
        titles = parts_of_rows(5)
        await wait(f"{titles}.every(t => t !== '') && new Set({titles}).size === 8")
        marked = parts_of_rows(2) + ".indexOf('1')"
        try:
            await wait(f"String({marked}) === {cell('SongListControl/CurrentSong')}", 10)
        except RuntimeError:
            pass
        row = await js(marked)
        print('current after the import', await js(cell('SongListControl/CurrentSong')), row,
              repr((await title_on_row(row))[:6]) if row >= 0 else 'none')
        played = []
        for i in range(8):
            title = await title_on_row(i)
            await set_in_page('SongListControl/CurrentSong', str(i))
            await shows('SongInformation/Title', title)
            await shows('SongListControl/CurrentSong', str(i))
            await shows('PlayerInformation/PlayerStatus', '1')
            await set_in_page('Transport/PlayPause', '')
            await shows('PlayerInformation/PlayerStatus', '0')
            await wait(cell('PlayerInformation/CurrentTime') + " > '00:00:00.300'")
            await set_in_page('Transport/PlayPause', '')
            await shows('PlayerInformation/PlayerStatus', '1')
            # The title and the file as the page shows them together.
            shown, path = json.loads(await js(f"JSON.stringify([{cell('SongInformation/Title')}, "
                                              f"{cell('SongInformation/FilePath')}])"))
            path = path[len(ROOT) + 1:] if path.startswith(ROOT + '/') else 'elsewhere: ' + path
            played.append((title, path, shown))
        print('rows by title', [t for t, _, _ in played] == sorted((t for t, _, _ in played), reverse=True))
        for title, path, shown in sorted(played):
            print('played', repr(title[:20]), repr(path[:30]) + ('' if shown == title else f' shown as {shown[:20]!r}'))
        await observer.close()
asyncio.run(main())
)PY", url + "|" + later + "|" + root.path());
    // Sorted from the last title to the first, the list begins with the long name, 10, 09 and 08.
    // The song "08 bad" was row 0 of the first three and must be row 3 of the eight. The title of
    // the file with a line break shows a blank in its place, while the path keeps the break.
    EXPECT_EQ(output, "current after the import 3 3 '08 bad'\n"
                      "rows by title True\n"
                      "played '01 first' 'later/01 first.wav'\n"
                      "played '02 second' 'first/02 second.wav'\n"
                      "played '03 third' 'later/03 third.wav'\n"
                      "played '05 fifth' 'first/05 fifth.wav'\n"
                      "played '08 bad\uFFFD\uFFFDname' 'first/08 bad\uFFFD\uFFFDname.wav'\n"
                      "played '09 new line' 'later/09 new\\nline.wav'\n"
                      "played '10 a\u2215b' 'later/10 a\u2215b.wav'\n"
                      "played 'LLLLLLLLLLLLLLLLLLLL' 'later/LLLLLLLLLLLLLLLLLLLLLLLL'\n")
        << output << readFile(root.path() + "/out.txt");
    // The browser and the second connection are closed by the script, and with the last of them
    // the program ends by itself.
    const auto code = app.exitCode();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << readFile(root.path() + "/out.txt");
}

// A start that finds the run marker at 0 follows a crash: the leftovers of discs and temporary
// files have to go, and files that merely look similar must stay. The program is started here as a
// browser shell starts it, with that shell's marker as the first argument, and so it must not
// start a shell of its own.
TEST_F(App, AfterACrashTheLeftoversGoAndTheShellIsNotStartedForItself) {
    const std::string images = root.path() + "/images", temp = root.path() + "/temp";
    // Two folders differ only in the digits behind the common name: fourteen of them as the
    // program writes them, and four that it would not. The same idea is used for the two files
    // below, with three digits and four.
    fs::create_directories(images + "/LumivexDiscImage_20261213101010");
    fs::create_directories(images + "/LumivexDiscImage_1234");
    fs::create_directories(temp);
    std::ofstream(temp + "/LumivexTempFile.001.tmp") << "x";
    std::ofstream(temp + "/LumivexTempFile.0001.tmp") << "x";
    {
        // The settings object lives in a block of its own, so it is gone before the program starts
        // and reads the same settings.
        CLXPreferences preferences;
        preferences.setDword("AppHasNormallyQuit", 0);  // the last run never reached its shutdown
        // The folders to be cleaned are found through the settings: the present one, and an
        // earlier one under the same name with a number behind it. One leftover lies in each, so
        // both settings have to be followed.
        preferences.setString("Export_Disc_TempDirectory", wide(images));
        preferences.setString("Export_Disc_TempDirectory0", wide(temp));
    }
    Program app({"LumivexBrowser", song}, root.path() + "/out.txt");
    // The cleaning is done during the start and not at a moment that a client could wait for, so
    // the file itself is watched until it disappears.
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(temp + "/LumivexTempFile.001.tmp"); }))
        << readFile(root.path() + "/out.txt");
    // These checks prove the limits of the cleaning. A pattern that was too wide would have
    // removed the file with four digits or the folder with the short number.
    EXPECT_TRUE(fs::exists(temp + "/LumivexTempFile.0001.tmp"));
    EXPECT_FALSE(fs::exists(images + "/LumivexDiscImage_20261213101010"));
    EXPECT_TRUE(fs::exists(images + "/LumivexDiscImage_1234"));
    // The new run has taken the marker over: it stays at 0 while the program is running and
    // becomes 1 only with the shutdown checked below.
    EXPECT_EQ(registryValue("AppHasNormallyQuit"), 0);
    // A termination request is an orderly quit.
    app.signal(SIGTERM);
    const auto code = app.exitCode();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(registryValue("AppHasNormallyQuit"), 1);
    EXPECT_FALSE(fs::exists(root.path() + "/url"));  // the shell started the program: none was launched
    // Without a shell of its own, the program has to say where it can be reached. This line on its
    // output is what a shell that started it can read.
    EXPECT_NE(readFile(root.path() + "/out.txt").find("Lumivex: serving on http://127.0.0.1:"), std::string::npos);
}

// Exports killed on their way leave hidden partial outputs; the next start
// removes those of processes that no longer run from the folders the
// settings name for exports (the output folder, the recent ones, the Music
// folder), and nothing else.
TEST_F(App, AtStartTheHiddenPartialsOfEndedExportsGo) {
    // Three folders are known to the settings or belong to the home, and the fourth is known to
    // neither. It gets a file of the same kind, which must stay.
    const std::string output = root.path() + "/exports", recent = root.path() + "/older exports",
                      music = root.path() + "/Music", elsewhere = root.path() + "/elsewhere";
    for (const auto& folder : {output, recent, music, elsewhere}) fs::create_directories(folder);
    ::unsetenv("XDG_MUSIC_DIR");  // the Music folder of this test's home
    // A child that ends at once provides the number of a process that ran and is over. Waiting for
    // it below collects it, so the number no longer names anything when the program looks. The
    // child leaves through _exit, which runs none of the test program's clean-up.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended);
    {
        CLXPreferences preferences;
        preferences.setString("Export_File_OutputPath", wide(output));
        // The present folder is also the first of the recent ones, as happens in ordinary use.
        // Cleaning the same folder twice must do no harm.
        preferences.setString("Export_File_OutputPath0", wide(output));
        preferences.setString("Export_File_OutputPath1", wide(recent));
    }
    // Three shapes of name have to be recognised: a plain one, one that has a track in it and a
    // number behind the process, and one that lies in the Music folder. In each of them the
    // process number stands between ".partial-" and the extension.
    const std::vector<std::string> gone = {output + "/.Song.partial-" + dead + ".dsf",
                                           recent + "/.Live.trk1.partial-" + dead + "_2.wav",
                                           music + "/.Old.partial-" + dead + ".flac"};
    // A running process's partial (pid 1), a user's files that only look alike,
    // and a folder no setting names.
    const std::vector<std::string> kept = {output + "/.Song.partial-1.dsf", output + "/Song.partial-" + dead + ".dsf",
                                           output + "/.Song.partial-.dsf", elsewhere + "/.Song.partial-" + dead + ".dsf"};
    // The files are written after the list of both kinds is complete and before the program
    // starts, so the start finds them as leftovers.
    for (const auto& path : gone) std::ofstream(path) << "x";
    for (const auto& path : kept) std::ofstream(path) << "x";
    Program app({"LumivexBrowser"}, root.path() + "/out.txt");
    // The folders are cleaned one after another: every partial goes.
    const auto allGone = [&] {
        // Waiting for the whole list matters, since the folders are handled in turn and the first
        // files go while the later ones are still there.
        return std::none_of(gone.begin(), gone.end(), [](const std::string& path) { return fs::exists(path); });
    };
    ASSERT_TRUE(waitUntil(allGone)) << readFile(root.path() + "/out.txt");
    // Looked at only after the unwanted files have gone, so the cleaning has been through the
    // named folders and these were left on purpose.
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    app.signal(SIGTERM);
    // An optional compares equal to 0 only when it holds a value, so a program that did not end in
    // time fails here as well.
    EXPECT_EQ(app.exitCode(), 0);
}

// An export killed on its way (as a crash ends it) into a folder typed on the
// page just before: the next start removes its hidden partial file, also
// while the killed process still waits for its parent to collect it.
TEST_F(App, TheNextStartRemovesThePartialOfAnExportKilledOnItsWay) {
    // Half a minute of sound in the slow DSF conversion gives the script the time to find the
    // partial file and to kill the program before it is done.
    ASSERT_TRUE(startOnTone("long.wav", 30)) << readFile(root.path() + "/out.txt");
    const std::string typed = root.path() + "/typed folder";
    fs::create_directories(typed);
    // The script learns the process number from the program itself. It waits until the hidden file
    // appears in the typed folder, prints the listing and sends SIGKILL, which the program cannot
    // catch, so no clean-up of its own takes place.
    const std::string output = python(R"(
import os, signal
OUT = sys.argv[3]
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'ProcessControl/LumivexPID', 'ProgressWindow/ShowProgressWindow')
        await send(ws, 'getvalue', 'ProcessControl/LumivexPID')
        pid = int((await until(ws, value('ProcessControl/LumivexPID')))[3])
        await open_export_window(ws)
        await send(ws, 'setvalue', 'Export/SelectedOutputFolder', 's', OUT)
        await send(ws, 'setvalue', 'Export/FileFormat', 'i', '4')  # DSF: a slow conversion
        await settled(ws)
        await send(ws, 'setvalue', 'Export/Ok', 'e', '')
        await until(ws, value('ProgressWindow/ShowProgressWindow', '1'))
        for _ in range(1200):
            if any(name.startswith('.long.partial-') for name in os.listdir(OUT)): break
            await asyncio.sleep(0.05)
        print('partial', sorted(os.listdir(OUT)))
        os.kill(pid, signal.SIGKILL)
asyncio.run(main())
)",
                                      typed);
    // The listing proves that there was something to remove. Otherwise the empty folder further
    // down would say nothing.
    ASSERT_NE(output.find("partial ['.long.partial-"), std::string::npos) << output;
    // The killed program is still an uncollected child of this test when the next one starts, so
    // its number is listed by the system although it no longer runs. The new start has to see that
    // and must not take the file for one in use.
    Program again({"LumivexBrowser"}, root.path() + "/again.txt");
    // The new start learns of this folder from the settings alone, so the choice typed on the page
    // must have been saved before the program was killed.
    ASSERT_TRUE(waitUntil([&] { return fs::is_empty(typed); })) << runCommand("ls -a '" + typed + "'");
    again.signal(SIGTERM);
    EXPECT_EQ(again.exitCode(), 0);
    // Collects the killed program at last. Its status is ignored, since it ended by the signal
    // that the script sent.
    program->exitCode();
}

// The settings and status windows are part of the running program: each
// group answers a client over the real WebSocket.
// A playlist of three songs burnt as an audio CD into the virtual drive from
// the disc-burn window; cd-info reads the image back: three audio tracks with
// the songs' titles as CD-Text and the album title typed in the window.
TEST_F(App, BurnsThePlaylistAsAnAudioCdIntoTheVirtualDrive) {
    // A blank CD-R in the tray.
    const std::string drive = useVirtualDrive("type 2\nerasable 0\nsectors 333000\n");
    // The program's working files for a burn go here. The folder is looked at again after the burn
    // and must be empty.
    const std::string temp = root.path() + "/temp";
    const std::vector<std::string> songs = threeTones();
    Program app(songs, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The burn is started from the window with an album title typed in. The alert's names are
    // registered only after the progress window has opened, so the question they bring belongs to
    // this burn. Answer 0 refuses another disc and ends the session.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'DiscBurn/ShowDiscBurnWindow', 'DiscBurn/DiscDrive', 'DiscBurn/Source', 'DiscBurn/DiscType',
                       'DiscBurn/AlbumTitle', 'DiscBurn/Burn', 'ProgressWindow/ShowProgressWindow')
        await playlist_of_every_song(ws, '3')
        print('playlist current')
        f = await open_audio_cd_burn(ws)
        print('drives', len(f) - 3)
        await send(ws, 'setvalue', 'DiscBurn/AlbumTitle', 's', 'Trio')
        await settled(ws)
        await send(ws, 'setvalue', 'DiscBurn/Burn', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'ProgressWindow/ShowProgressWindow' and f[3] == '1')
        for name in ['Alert/Message', 'Alert/ButtonClick', 'Alert/ShowAlertWindow']:
            await send(ws, 'registparam', name)
        told = {}
        def alert(f):
            if f[0] == 'value' and f[1] == 'Alert/Message': told['message'] = f[3]
            return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1'
        # A written disc: asked whether to burn another one; no.
        await until(ws, alert, 120)
        print('asked', told.get('message'))
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '0')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0', 120)
        print('burnt')
asyncio.run(main())
)");
    // The question after a written disc carries the message that the burn is completed. One drive
    // is listed, the virtual one.
    EXPECT_EQ(output, "playlist current\ndrives 1\nasked Burn completed.\nburnt\n")
        << readFile(root.path() + "/out.txt");
    // The written disc, in the tray or among the ejected ones.
    const std::string cue = findBelow(drive, "disc.cue");
    ASSERT_FALSE(cue.empty()) << readFile(root.path() + "/out.txt");
    const std::string info = runCommand("cd-info --no-header --no-device-info --cue-file '" + cue + "' 2>&1");
    EXPECT_NE(info.find("CD-ROM Track List (1 - 3)"), std::string::npos) << info;
    // The title typed in the window stands in the disc's own part of the CD-Text, apart from those
    // of the tracks. The image is read by cd-info, so the text went through the real encoding and
    // not just through the program's own files.
    EXPECT_NE(info.find("CD-TEXT for Disc:\n\tTITLE: Trio"), std::string::npos) << info;
    // The tracks must come in the order of the playlist, each with its title taken from the file
    // name.
    for (const char* track : {"1:\n\tTITLE: alpha", "2:\n\tTITLE: beta", "3:\n\tTITLE: gamma"})
        EXPECT_NE(info.find(std::string("CD-TEXT for Track  ") + track), std::string::npos) << info;
    // Every track is 5 s (375 sectors) after the first pre-gap of 2 s; the
    // songs are separate files, so each track ends with a sector of silence.
    EXPECT_NE(info.find("2: 00:07:01  000376 audio"), std::string::npos) << info;
    // A CD counts 75 sectors a second, and address 0 lies at 00:02:00. Each song fills 375 sectors
    // and one sector of silence follows it, so track 2 begins at 376, which is (7 x 75 + 1) - 150.
    // Track 3 begins another 376 later, at 752, or 12 seconds and 2 sectors.
    EXPECT_NE(info.find("3: 00:12:02  000752 audio"), std::string::npos) << info;
    // The temporary tracks and their image folder are gone.
    EXPECT_TRUE(fs::is_empty(temp)) << readFile(root.path() + "/out.txt");
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
}

// With Normalize on, a burn measures its songs first and burns them at the
// measured gains: three songs at -10.5 dBFS reach the disc at -0.25 dBFS. The
// gains are then offered; not keeping them leaves the library as it was.
TEST_F(App, ANormalisedBurnIsMeasuredFirstAndBurntAtTheMeasuredGains) {
    // The disc is the same as in the plain burn, but here the level of the samples is judged and
    // not their places.
    const std::string drive = useVirtualDrive("type 2\nerasable 0\nsectors 333000\n");
    const std::vector<std::string> songs = threeTones();
    Program app(songs, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // With Normalize chosen, the progress window must name the measuring at some moment, which the
    // script notes in passing. Two questions follow: whether to burn another disc, and whether to
    // keep the gains. Both are answered with 0, and the messages are printed in their order.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'DiscBurn/ShowDiscBurnWindow', 'DiscBurn/DiscDrive', 'DiscBurn/Source', 'DiscBurn/DiscType',
                       'DiscBurn/Normalize', 'DiscBurn/Burn', 'ProgressWindow/ShowProgressWindow',
                       'ProgressWindow/Message', 'Alert/Message', 'Alert/ButtonClick', 'Alert/ShowAlertWindow')
        await playlist_of_every_song(ws, '3')
        await open_audio_cd_burn(ws)
        await send(ws, 'setvalue', 'DiscBurn/Normalize', 'i', '1')
        await settled(ws)
        await send(ws, 'setvalue', 'DiscBurn/Burn', 'e', '')
        seen = {'measured': False}
        asked = []
        def question(f):
            if f[0] == 'value' and f[1] == 'ProgressWindow/Message' and 'Detecting gain for Normalization' in f[3]:
                seen['measured'] = True
            if f[0] == 'value' and f[1] == 'Alert/Message': seen['message'] = f[3]
            return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1'
        for answer in ['0', '0']:  # no other disc; do not keep the gains
            await until(ws, question, 120)
            asked.append(seen['message'])
            await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', answer)
            await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0')
        print('measured', seen['measured'])
        print('asked', ' / '.join(asked))
asyncio.run(main())
)");
    // The first text shows that the gains were measured in this run. The question about keeping
    // them comes after the disc has been written, so the burn used them in either case.
    EXPECT_EQ(output, "measured True\nasked Burn completed. / Do you want to apply the normalized gains to the songs?\n")
        << readFile(root.path() + "/out.txt");
    const std::string bin = findBelow(drive, "disc.bin");
    ASSERT_FALSE(bin.empty()) << readFile(root.path() + "/out.txt");
    // Taken over the whole image and both channels: the loudest sample of the three songs decides.
    // Raw data need their format spelled out, as the image has no header.
    const std::string stats =
        runCommand("sox -t raw -r 44100 -e signed-integer -b 16 -c 2 -L '" + bin + "' -n stats 2>&1");
    const auto at = stats.find("Pk lev dB");
    ASSERT_NE(at, std::string::npos) << stats;
    // Without the gains the peak would be at -10.46 dBFS, far outside the tolerance of 0.3 dB
    // around the target.
    EXPECT_NEAR(std::stod(stats.substr(at + 9)), -0.25, 0.3) << stats;  // the songs were at -10.46 dBFS
    const std::string cue = fs::path(bin).replace_filename("disc.cue").string();
    // The measuring pass must not change the contents of the disc: there are still three tracks.
    EXPECT_NE(runCommand("cd-info --no-header --no-device-info --cue-file '" + cue + "' 2>&1").find("CD-ROM Track List (1 - 3)"),
              std::string::npos);
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
}

// A used rewritable disc: the window shows its state; an erase asks first,
// with the quick-erase box ticked; Cancel leaves the disc alone, Erase with
// the box cleared erases fully, keeps that choice and tells the end. The
// erase offers no Cancel; the export after it, not normalising, does.
TEST_F(App, EraseAsksFirstTheDiscStatusShowsAndTheNextExportCanBeCancelled) {
    // The drive is set up by hand here, without a setting for the folder of temporary files. The
    // test erases a disc and exports a file, but it burns nothing.
    const std::string drive = root.path() + "/drive";
    fs::create_directories(drive);
    // A rewritable medium with an image on it is a used disc. Whether disc.iso still exists is how
    // the script sees if an erase took place.
    std::ofstream(drive + "/medium") << "type 3\nerasable 1\nsectors 333000\n";
    std::ofstream(drive + "/disc.iso") << "used";
    fs::create_directories(root.path() + "/exports");
    {
        CLXPreferences preferences;
        preferences.setString("VirtualDiscDrive", wide(drive));
    }
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The first erase is cancelled with 0, and after half a second the image must still be there.
    // For the second one the box is cleared before button 1 is pressed. The script empties its
    // stored message so that the next alert cannot be confused with the question. Each time the
    // progress window opens, its buttons are noted. The export at the end is there for comparison:
    // its window must offer Cancel again.
    const std::string output = python(R"(
ALERT = ['Alert/Title', 'Alert/Message', 'Alert/CheckBoxText', 'Alert/CheckBoxState', 'Alert/ButtonClick',
         'Alert/ShowAlertWindow']
async def main():
    async with connect() as ws:
        for name in ['DiscBurn/ShowDiscBurnWindow', 'DiscBurn/DiscDrive', 'DiscBurn/DiscType', 'DiscBurn/Erase',
                     'DiscBurn/IsBlancDisc', 'ProgressWindow/ButtonText', 'ProgressWindow/ShowProgressWindow'] + ALERT:
            await send(ws, 'registparam', name)
        values = {}
        # The buttons the progress window offered each time it opened.
        offered = []
        def alert(f):
            if f[0] in ('value', 'registered') and len(f) > 3: values[f[1]] = f[3]
            if f[0] == 'type' and f[1] == 'ProgressWindow/ButtonText': values['buttons'] = f[3:]
            if value('ProgressWindow/ShowProgressWindow', '1')(f): offered.append(values['buttons'])
            return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1'
        async def open_window():
            await send(ws, 'setvalue', 'DiscBurn/ShowDiscBurnWindow', 'i', '1')
            await until(ws, lambda f: f[0] == 'type' and f[1] == 'DiscBurn/DiscDrive' and len(f) > 3)
            await send(ws, 'setvalue', 'DiscBurn/DiscType', 'i', '0')
            await send(ws, 'setvalue', 'DiscBurn/DiscDrive', 'i', '0')
        await open_window()
        f = await until(ws, lambda f: f[0] == 'value' and f[1] == 'DiscBurn/IsBlancDisc' and f[3] != '')
        print('status', f[3])
        await send(ws, 'setvalue', 'DiscBurn/Erase', 'e', '')
        await until(ws, alert)
        print('asked', values['Alert/Title'], values['Alert/Message'], values['Alert/CheckBoxText'],
              values['Alert/CheckBoxState'])
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '0')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0')
        await asyncio.sleep(0.5)
        print('kept', os.path.exists(sys.argv[3] + '/disc.iso'))
        await open_window()
        await send(ws, 'setvalue', 'DiscBurn/Erase', 'e', '')
        await until(ws, alert)
        await send(ws, 'setvalue', 'Alert/CheckBoxState', 'o', '0')
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0')
        values['Alert/Message'] = ''
        await until(ws, alert)
        print('told', values['Alert/Title'], values['Alert/Message'])
        print('offered', offered)
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0')
        print('erased', not os.path.exists(sys.argv[3] + '/disc.iso'))
        # An export after the erase, without normalising, can be cancelled again.
        await register(ws, *EXPORT_WINDOW)
        await open_export_window(ws)
        await export_flac_into(ws, os.path.normpath(sys.argv[3] + '/../exports'))
        await send(ws, 'setvalue', 'Export/Ok', 'e', '')
        await until(ws, alert)
        print('export offered', offered[-1] == [text('Button_Cancel')], values['Alert/Message'])
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0')
import os
asyncio.run(main())
)", drive);
    // The question comes with its box ticked, shown as "Quick 1". The erase offered a single
    // button without a text, so there was nothing to cancel it with. The list is printed before
    // the export starts and therefore holds one entry.
    EXPECT_EQ(output,
              "status CD-RW Used disc\n"
              "asked Erase Disc All data on the disc will be erased.\nDo you want to continue? Quick 1\n"
              "kept True\n"
              "told Erase Disc Erase completed.\n"
              "offered [['']]\n"
              "erased True\n"
              "export offered True Export completed.\n")
        << readFile(root.path() + "/out.txt");
    // The choice of the box is saved with the settings: after it was cleared, the stored mode is
    // 1.
    EXPECT_EQ(registryValue("Export_Disc_EraseMode"), 1);
}

// While a burn waits for a blank disc, the burn window's Burn and Erase are
// refused, each with its window's title and the reason from the program's
// table, and the window stays open; the waiting burn goes on until it is
// cancelled.
TEST_F(App, ABurnOrEraseWhileABurnWaitsForADiscIsRefusedWithTheReason) {
    // The virtual drive without a medium keeps the first burn waiting, which is the state that
    // both refused commands need.
    useVirtualDrive();  // an empty tray
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // After the first Burn has asked for a blank disc, the window is opened a second time and both
    // commands are tried. The title and the message are compared with the program's table, as the
    // title differs between the two while the reason is the same. After each refusal the script
    // asks for the window's flag anew. At last it checks that the first burn is still waiting and
    // cancels it with button 0 of the progress window.
    const std::string output = python(R"(
# The command pressed in the burn window, and the title of its refusal.
REFUSED = [('DiscBurn/Burn', 'DiscBurn_Title'), ('DiscBurn/Erase', 'DiscErase_Title')]
async def main():
    async with connect() as ws:
        await register(ws, 'DiscBurn/ShowDiscBurnWindow', 'DiscBurn/DiscDrive', 'DiscBurn/Source', 'DiscBurn/DiscType',
                       'DiscBurn/Burn', 'DiscBurn/Erase', 'ProgressWindow/ShowProgressWindow', 'ProgressWindow/Message',
                       'ProgressWindow/ButtonClick', 'Alert/Title', 'Alert/Message', 'Alert/ButtonClick',
                       'Alert/ShowAlertWindow')
        await playlist_of_every_song(ws, '1')
        async def open_window():
            await send(ws, 'setvalue', 'DiscBurn/ShowDiscBurnWindow', 'i', '1')
            await until(ws, lambda f: f[0] == 'type' and f[1] == 'DiscBurn/DiscDrive' and len(f) > 3)
            await send(ws, 'setvalue', 'DiscBurn/DiscType', 'i', '0')
            await send(ws, 'setvalue', 'DiscBurn/DiscDrive', 'i', '0')
            await send(ws, 'setvalue', 'DiscBurn/Source', 'i', '1')
            await settled(ws)
        await open_window()
        await send(ws, 'setvalue', 'DiscBurn/Burn', 'e', '')
        await until(ws, value('ProgressWindow/Message', text('DiscBurn_WaitForBlankDisc')))
        print('the burn waits for a disc')
        await open_window()
        for command, title in REFUSED:
            await send(ws, 'setvalue', command, 'e', '')
            told = {}
            def alert(f):
                if f[0] == 'value' and f[1] in ('Alert/Title', 'Alert/Message'): told[f[1]] = f[3]
                return value('Alert/ShowAlertWindow', '1')(f)
            await until(ws, alert)
            said = (told.get('Alert/Title'), told.get('Alert/Message'))
            print(command, 'refused', 'as the table says' if said == (text(title), text('Export_SessionRunning')) else said)
            await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
            await until(ws, value('Alert/ShowAlertWindow', '0'))
            await send(ws, 'getvalue', 'DiscBurn/ShowDiscBurnWindow')
            f = await until(ws, value('DiscBurn/ShowDiscBurnWindow'))
            print('window kept', f[3])
        await send(ws, 'getvalue', 'ProgressWindow/ShowProgressWindow')
        f = await until(ws, value('ProgressWindow/ShowProgressWindow'))
        print('still waiting', f[3])
        await send(ws, 'setvalue', 'ProgressWindow/ButtonClick', 'i', '0')
        await until(ws, value('ProgressWindow/ShowProgressWindow', '0'))
asyncio.run(main())
)");
    // The value 1 after "window kept" means that the window still shows, so the user can try again
    // later without setting it up anew. The refusals did not end the waiting burn either.
    EXPECT_EQ(output,
              "the burn waits for a disc\n"
              "DiscBurn/Burn refused as the table says\n"
              "window kept 1\n"
              "DiscBurn/Erase refused as the table says\n"
              "window kept 1\n"
              "still waiting 1\n")
        << readFile(root.path() + "/out.txt");
    // The burn was cancelled before the client left, so nothing is left that could hold up the
    // end.
    EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
}

// Discs in the virtual drive, as a user puts them in: a CUE sheet over a file
// type the loader cannot play is said with that type, in the program's words,
// and so is a DSD disc whose file cannot be read (it makes no playlist); a
// sheet over a WAVE file becomes a disc playlist; a tray that stays shut at
// Eject Disc is said and keeps the disc and its playlist, and the next Eject
// takes it out.
TEST_F(App, DiscsInTheVirtualDriveThatCannotBePlayedOrEjectedAreSaid) {
    // Only the drive is set here. The discs are put in by the script while the program runs, so
    // that the program has to notice each change on its own.
    const std::string drive = root.path() + "/drive";
    fs::create_directories(drive);
    {
        CLXPreferences preferences;
        preferences.setString("VirtualDiscDrive", wide(drive));
    }
    // The sound file is made outside the drive and copied in by the script, under the name that
    // each case needs. A file still being written in the drive could be found half done.
    const std::string staged = root.path() + "/staged";
    fs::create_directories(staged);
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + staged + "/disc.wav' synth 3 sine 440 vol 0.3 2>&1");
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // put_in() writes the sheet last, since it is the file that makes the folder a disc; the sound
    // and the medium are then in place. The first disc names a type that cannot be played, the
    // second has a DSD file without sound, and the third is a good one in a drive whose tray
    // refuses to open once. After the refused eject, the script waits for two looks at the drive
    // before it checks that the disc and its playlist are still there. The second eject must work.
    const std::string output = python(R"PY(
import os, shutil
DRIVE, STAGED = sys.argv[3].split('|')
SHEET = 'FILE "disc.{}" {}\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
def put_in(name, sheet, drive_setting=''):
    shutil.copy(os.path.join(STAGED, 'disc.wav'), os.path.join(DRIVE, name))
    with open(os.path.join(DRIVE, 'drive'), 'w') as f: f.write(drive_setting)
    with open(os.path.join(DRIVE, 'medium'), 'w') as f: f.write('type 1\nerasable 0\nsectors 0\n')
    with open(os.path.join(DRIVE, 'disc.cue'), 'w') as f: f.write(sheet)
async def main():
    async with connect() as ws:
        for name in ['SongListControl/NumOfSong', 'SongListControl/NumOfDiskPlayList', 'SongListControl/IsDiskPlayList',
                     'SongListControl/SelectedDiskPlayList', 'ControlMenu/EjectDisc', 'Alert/Title', 'Alert/Message',
                     'Alert/ButtonClick', 'Alert/ShowAlertWindow']:
            await send(ws, 'registparam', name)
        await until(ws, value('SongListControl/NumOfSong', '1'))
        told = {}
        def alert(f):
            if f[0] == 'value' and f[1] in ('Alert/Title', 'Alert/Message'): told[f[1]] = f[3]
            return value('Alert/ShowAlertWindow', '1')(f)
        async def answer():
            await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
            await until(ws, value('Alert/ShowAlertWindow', '0'))
        # A sheet over an MP3 file: the alert names the file and its type.
        put_in('disc.mp3', SHEET.format('mp3', 'MP3'))
        await until(ws, alert)
        head, tail = text('DiscOpen_CannotPlay').split('%1')
        message = told.get('Alert/Message', '')
        said = told.get('Alert/Title') == text('DiscOpen_DiscType_AudioCD') and message.startswith(head) and \
            message.endswith(tail) and 'MP3' in message and '"disc.mp3"' in message
        print('cannot play', 'said with its file and type' if said else told)
        await answer()
        for name in ['disc.cue', 'disc.mp3']: os.remove(os.path.join(DRIVE, name))
        # A DSD disc whose only file cannot be read: said with its type, no playlist.
        os.makedirs(os.path.join(DRIVE, 'DSD_DISC'))
        with open(os.path.join(DRIVE, 'DSD_DISC', '01 Broken.dsf'), 'w') as f: f.write('DSD and nothing else')
        told.clear()
        await until(ws, alert)
        said = (told.get('Alert/Title'), told.get('Alert/Message'))
        print('DSD disc', 'said with its file' if said == (text('DiscOpen_DiscType_DsdDisc'), text('DiscOpen_CannotPlay')
              .replace('%1', 'its DSF file "DSD_DISC/01 Broken.dsf" cannot be read')) else said)
        await answer()
        await send(ws, 'getvalue', 'SongListControl/NumOfDiskPlayList')
        f = await until(ws, value('SongListControl/NumOfDiskPlayList'))
        print('disc playlists', f[3])
        shutil.rmtree(os.path.join(DRIVE, 'DSD_DISC'))
        # A sheet over a WAVE file, in a drive whose tray stays shut once.
        put_in('disc.wav', SHEET.format('wav', 'WAVE'), 'fail eject\n')
        await until(ws, value('SongListControl/NumOfDiskPlayList', '1'))
        await send(ws, 'setvalue', 'SongListControl/SelectedDiskPlayList', 'i', '0')
        await until(ws, value('SongListControl/IsDiskPlayList', '1'))
        await send(ws, 'getvalue', 'SongListControl/NumOfSong')
        f = await until(ws, value('SongListControl/NumOfSong'))
        print('WAVE disc playlist with tracks', f[3])
        await send(ws, 'setvalue', 'ControlMenu/EjectDisc', 'e', '')
        told.clear()
        await until(ws, alert)
        said = (told.get('Alert/Title'), told.get('Alert/Message'))
        print('eject refused', 'as the table says' if said == (text('Menu_Item_EjectDisc'), text('DiscEject_Failed')) else said)
        await answer()
        await asyncio.sleep(1.5)  # two polls of the drive
        await send(ws, 'getvalue', 'SongListControl/NumOfDiskPlayList')
        f = await until(ws, value('SongListControl/NumOfDiskPlayList'))
        print('kept', f[3], os.path.exists(os.path.join(DRIVE, 'disc.cue')))
        await send(ws, 'setvalue', 'ControlMenu/EjectDisc', 'e', '')
        await until(ws, value('SongListControl/NumOfDiskPlayList', '0'))
        print('ejected', not os.path.exists(os.path.join(DRIVE, 'disc.cue')))
asyncio.run(main())
)PY", drive + "|" + staged);
    // Each alert is checked for its title and for the details that fill its text. The DSD disc
    // leaves 0 playlists, the WAVE sheet gives one with a single track, and the playlist
    // disappears only with the eject that worked.
    EXPECT_EQ(output,
              "cannot play said with its file and type\n"
              "DSD disc said with its file\n"
              "disc playlists 0\n"
              "WAVE disc playlist with tracks 1\n"
              "eject refused as the table says\n"
              "kept 1 True\n"
              "ejected True\n")
        << readFile(root.path() + "/out.txt");
    // The program ends with an empty drive. Three kinds of disc have been through it without a
    // restart.
    EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
}

// CD tracks play as files do: a CUE sheet over a WAVE file and a disc the
// program burnt itself, each put into the virtual drive, become a disc
// playlist named from its sheet or its CD-Text; a track plays (the time
// advances) and pauses, and a sheet's track exports to FLAC with its own
// length and samples (ffprobe, sox).
TEST_F(App, CdTracksOfASheetOverAWaveFileAndOfABurntDiscPlayAndExport) {
    // A blank CD-R in the tray; the sheet's disc lies on it until it is taken out.
    const std::string drive = useVirtualDrive("type 2\nerasable 0\nsectors 333000\n");
    // The files of the sheet's disc are prepared here and moved into the drive by the script at
    // the moment when the disc is to go in.
    const std::string staged = root.path() + "/staged";
    fs::create_directories(staged);
    // Two tracks of 2 and 3 s in one WAVE file, the second a louder tone.
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + staged + "/a.wav' synth 2 sine 330 vol 0.2 2>&1");
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + staged + "/b.wav' synth 3 sine 550 vol 0.4 2>&1");
    // sox joins its inputs one after the other, so the file holds 2 s and then 3 s. The two parts
    // are kept as files of their own, because the second one is compared with the export below.
    runCommand("sox '" + staged + "/a.wav' '" + staged + "/b.wav' '" + staged + "/disc.wav' 2>&1");
    // Track 2 begins at 00:02:00, which is just where b.wav was joined on. The titles differ from
    // those of the library's songs, so the script can tell which list a shown title comes from.
    std::ofstream(staged + "/disc.cue") << "PERFORMER \"Sheet Band\"\nTITLE \"Sheet Album\"\nFILE \"disc.wav\" WAVE\n"
                                           "  TRACK 01 AUDIO\n    TITLE \"Morning\"\n    INDEX 01 00:00:00\n"
                                           "  TRACK 02 AUDIO\n    TITLE \"Evening\"\n    INDEX 01 00:02:00\n";
    fs::create_directories(root.path() + "/exports");
    // The three tones are imported at the start and become the playlist that is burnt in the
    // second half.
    Program app(threeTones(), root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The steps depend on the drive being looked at about once a second. The script waits for the
    // disc's list to be counted, then shows it, then chooses its first row, as a row chosen too
    // early would belong to the list shown before. The song's file must read as the drive's
    // folder, which tells a CD track from a library song of the same title. For the burn, the
    // sheet's disc is taken out and the script waits until the list has gone back to the library.
    // The written disc is put back with its sheet last and must play as well.
    const std::string output = python(R"PY(
import glob, os, shutil
DRIVE, STAGED, OUT = sys.argv[3].split('|')
async def main():
    async with connect() as ws:
        await register(ws, 'DiscBurn/ShowDiscBurnWindow', 'DiscBurn/DiscDrive', 'DiscBurn/Source', 'DiscBurn/DiscType',
                       'DiscBurn/AlbumTitle', 'DiscBurn/Burn', 'ProgressWindow/ShowProgressWindow', 'Alert/Title',
                       'Alert/Message', 'Alert/ButtonClick', 'Alert/ShowAlertWindow', 'SongListControl/NumOfDiskPlayList',
                       'SongListControl/SelectedDiskPlayList', 'SongListControl/CurrentSong',
                       'PlayerInformation/PlayerStatus', 'PlayerInformation/CurrentTime', 'Transport/PlayPause',
                       'Export/ShowExportWindow', 'Export/Enable', 'Export/FileFormat', 'Export/SelectedOutputFolder',
                       'Export/Ok', 'SongInformation/Title', 'SongInformation/FilePath',
                       'SongListControl/IsDiskPlayList')
        await playlist_of_every_song(ws, '3')
        told = {}
        def alert(f):
            if f[0] == 'value' and f[1] in ('Alert/Title', 'Alert/Message'): told[f[1]] = f[3]
            return value('Alert/ShowAlertWindow', '1')(f)
        # A value as the program has it now, asked until it is the one
        # expected (or, should it never come, the one it has after a minute).
        async def value_now(name, expected):
            got = None
            for _ in range(600):
                await send(ws, 'getvalue', name)
                got = (await until(ws, value(name)))[3]
                if got == expected: break
                await asyncio.sleep(0.1)
            return got
        # The title the song information shows once it has followed the
        # current song to the one expected (or, should it never come, the
        # title it shows after a minute).
        async def title_of_current_song(expected):
            return await value_now('SongInformation/Title', expected)
        async def play_first_track_of_disc(label, expected):
            await value_now('SongListControl/NumOfDiskPlayList', '1')  # the drive is looked at every second
            # The disc's list is shown before its first row is chosen: a row
            # chosen before would be a row of the list shown until then.
            await send(ws, 'setvalue', 'SongListControl/SelectedDiskPlayList', 'i', '0')
            await value_now('SongListControl/IsDiskPlayList', '1')
            await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
            # The chosen track is the current song: the song information
            # shows it, read from the drive (a song of the library before it
            # may have the same title), and it waits paused at its start.
            path = await value_now('SongInformation/FilePath', DRIVE)
            title = await title_of_current_song(expected)
            await send(ws, 'getvalue', 'PlayerInformation/PlayerStatus')
            await until(ws, value('PlayerInformation/PlayerStatus', '1'))
            await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
            await until(ws, value('PlayerInformation/PlayerStatus', '0'))
            times = set()
            while len(times) < 4:
                f = await until(ws, value('PlayerInformation/CurrentTime'))
                times.add(f[3])
            await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
            await until(ws, value('PlayerInformation/PlayerStatus', '1'))
            print(label, title, 'from the drive' if path == DRIVE else 'from ' + path, 'time advances',
                  min(times) < max(times), 'paused')
        # A sheet over a WAVE file put into the drive whole, its sheet last,
        # as a disc goes in. (A sheet copied in place changes once more after
        # its text is written, when the copy sets its mode: a look at the
        # drive in between finds another disc a second later and loads it
        # again, in place of the list the test chose from.)
        for name in ['disc.wav', 'disc.cue']: shutil.move(os.path.join(STAGED, name), DRIVE)
        await play_first_track_of_disc('sheet over a WAVE file', 'Morning')
        # Its second track exported to FLAC.
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '1')
        print('second track', await title_of_current_song('Evening'))
        await send(ws, 'setvalue', 'Export/ShowExportWindow', 'i', '1')
        await until(ws, value('Export/Enable', '1'))
        await export_flac_into(ws, OUT)
        await send(ws, 'setvalue', 'Export/Ok', 'e', '')
        await until(ws, alert, 120)
        print('export', told.get('Alert/Message'))
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
        await until(ws, value('Alert/ShowAlertWindow', '0'))
        # Taken out by hand; the playlist of every song is burnt onto the blank
        # disc under it.
        for name in ['disc.cue', 'disc.wav']: os.remove(os.path.join(DRIVE, name))
        # The disc's playlist goes and the list it showed goes back to the
        # library; only then is the playlist chosen (a choice made before
        # would be undone by that step).
        gone = {}
        def disc_gone(f):
            if f[0] == 'value' and f[1] in ('SongListControl/NumOfDiskPlayList', 'SongListControl/SelectedSongList'):
                gone[f[1]] = f[3]
            return gone.get('SongListControl/NumOfDiskPlayList') == '0' and gone.get('SongListControl/SelectedSongList') == '0'
        await until(ws, disc_gone, 60)
        await send(ws, 'setvalue', 'SongListControl/SelectedSongList', 'i', '1')
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        print('library song', await title_of_current_song('alpha'))
        await open_audio_cd_burn(ws)
        await send(ws, 'setvalue', 'DiscBurn/AlbumTitle', 's', 'Trio')
        await settled(ws)
        await send(ws, 'setvalue', 'DiscBurn/Burn', 'e', '')
        told.clear()
        await until(ws, alert, 120)
        print('burn', told.get('Alert/Message'))
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '0')  # no other disc
        await until(ws, value('Alert/ShowAlertWindow', '0'))
        # The burner ejects the written disc; the user puts it back, its sheet
        # last (the drive is looked at every second, and a sheet found before
        # its CD-Text file gives tracks without their titles).
        if not os.path.exists(os.path.join(DRIVE, 'disc.cue')):
            # A look at the drive during the burn may have shown the written
            # disc: its list goes before the disc comes back, or the list
            # chosen below could be that one, dropped a moment later.
            await value_now('SongListControl/NumOfDiskPlayList', '0')
            ejected = sorted(glob.glob(os.path.join(DRIVE, 'ejected', '*')))[-1]
            for name in sorted(os.listdir(ejected), key=lambda n: n == 'disc.cue'):
                shutil.move(os.path.join(ejected, name), DRIVE)
        await play_first_track_of_disc('burnt disc', 'alpha')
asyncio.run(main())
)PY", drive + "|" + staged + "|" + root.path() + "/exports");
    // The first and the last line come from the same helper, so both discs are judged alike: a
    // title, the drive as the source, a time that moves on and a pause. The burnt disc has the
    // title "alpha" from its CD-Text, since its sheet's files carry no song names.
    EXPECT_EQ(output,
              "sheet over a WAVE file Morning from the drive time advances True paused\n"
              "second track Evening\n"
              "export Export completed.\n"
              "library song alpha\n"
              "burn Burn completed.\n"
              "burnt disc alpha from the drive time advances True paused\n")
        << readFile(root.path() + "/out.txt");
    // The export holds exactly the second track: 3 s, the samples of b.wav.
    std::string flac;
    // One export was made, so the folder holds one file, and the loop just picks up its path.
    for (const auto& entry : fs::directory_iterator(root.path() + "/exports")) flac = entry.path().string();
    EXPECT_NE(flac.find("Evening"), std::string::npos) << flac;
    // The length is counted in samples and so is exact: 3 x 44100 = 132300. One sector too many or
    // too few would be a difference of 588 samples.
    EXPECT_EQ(runCommand("ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts -of default=nw=1 '" +
                         flac + "'"),
              "sample_rate=44100\nchannels=2\nduration_ts=132300\n");
    // Mixing the export with the second part at a volume of -1 subtracts one from the other. Only
    // if each sample is equal does nothing remain, and sox then gives the peak as -inf. A shift by
    // a single sample would leave a clear rest of the 550 Hz tone.
    const std::string difference =
        runCommand("sox -m -v 1 '" + flac + "' -v -1 '" + staged + "/b.wav' -n stats 2>&1 | grep 'Pk lev dB'");
    EXPECT_NE(difference.find("-inf"), std::string::npos) << difference;
    EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
}

// Each button of each question, pressed on the console page in Chromium: the
// number the page shows beside a button is the one it writes, and the program
// does what the button says. Cancel keeps a used disc and Erase erases it
// (its notice closes with OK); after a burn, Burn asks for the next disc and
// burns it, Don't Burn ends the session.
TEST_F(App, EachAlertButtonOnThePageDoesWhatItSays) {
    // The buttons are pressed on the real page, which needs the browser. Without it, the test is
    // skipped.
    if (runCommand("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed";
    // The used CD-RW serves the erase questions first and, once erased, takes the first burn.
    const std::string drive = useVirtualDrive("type 3\nerasable 1\nsectors 333000\n");
    std::ofstream(drive + "/disc.iso") << "used";
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    std::string shot = CONSOLE_SCREENSHOT;
    // The last four characters are the extension, which gives way to a suffix and the extension
    // again. The picture so gets a name of its own beside the console's.
    shot.replace(shot.size() - 4, 4, "-alert-buttons.png");
    // A picture left by an earlier run would satisfy the check at the end, so it is removed first.
    fs::remove(shot);
    // press() waits until a button with the wanted text shows, notes all the buttons, presses the
    // one named and waits until the question has gone. A quick next alert counts as gone too, as
    // the window may never be seen closed between the two. The button's text has a number before
    // it, and the page writes that number when it is pressed. Before "Burn" is pressed after the
    // first disc, the script moves the written disc away and puts in a blank one, so the second
    // burn finds what it needs.
    const std::string output = python(R"PY(
import base64, os, glob, json
from headless import HeadlessPage
DRIVE, SHOT = sys.argv[3].split('|')
async def main():
    async with HeadlessPage('1000,820') as page:
        call, js, wait = page.call, page.js, page.wait
        def cell(name):
            return f'(document.querySelector(\'tr[data-name="{name}"] td.value\') || {{}}).textContent'
        async def fire(name, letter='e', value=''):
            await js(f'send("setvalue", "{name}", "{letter}", "{value}"); true')
        async def value(name):
            return await js(cell(name))
        buttons = "[...document.querySelectorAll('tr[data-name=\"Alert/ButtonText\"] td.bounds button')]"
        # Waits for the question with this button, says its buttons, presses the one named.
        async def press(wanted, named):
            ends = lambda text: '.textContent.endsWith(' + json.dumps(': ' + text) + ')'
            await wait(cell('Alert/ShowAlertWindow') + " === '1' && " + buttons + '.some(b => b' + ends(wanted) + ')', 120)
            shown = await js(buttons + ".map(b => b.textContent).join(' / ')")
            message = (await value('Alert/Message')).split('\n')[0]
            await js(buttons + '.find(b => b' + ends(named) + ').click(); true')
            # The question is gone: the window closed, or a quick next alert
            # (a fast erase's notice) already took its place.
            await wait('(' + cell('Alert/ShowAlertWindow') + " === '0' || " + cell('Alert/Message') +
                       '.split("\\n")[0] !== ' + json.dumps(message) + ')', 60)
            return f'{message} [{shown}] pressed {named}'
        await call('Page.navigate', url=f'http://127.0.0.1:{PORT}/')
        await wait("document.getElementById('status') && document.getElementById('status').dataset.state === 'closed'")
        await js(f'sessionStorage.setItem("lumivex-session", "{TOKEN}"); true')
        await call('Page.reload')
        await wait("document.getElementById('status') && document.getElementById('status').dataset.state === 'connected'")
        await wait(cell('SongListControl/NumOfSong') + " === '1'", 60)
        async def open_window():
            await fire('DiscBurn/ShowDiscBurnWindow', 'i', '1')
            await wait(cell('DiscBurn/ShowDiscBurnWindow') + " === '1'")
            await fire('DiscBurn/DiscType', 'i', '0')
            await fire('DiscBurn/DiscDrive', 'i', '0')
            await wait(cell('DiscBurn/IsBlancDisc') + " !== ''")
        # Erase: Cancel, then Erase and the notice's OK.
        await open_window()
        await fire('DiscBurn/Erase')
        # The question as the page shows it, kept in the build folder to be looked at.
        await wait(cell('Alert/ShowAlertWindow') + " === '1' && " + buttons + '.length === 2', 120)
        await js("const f = document.getElementById('filter'); f.value = 'Alert/'; f.dispatchEvent(new Event('input')); true")
        shot = await call('Page.captureScreenshot', format='png')
        open(SHOT, 'wb').write(base64.b64decode(shot['data']))
        await js("const f = document.getElementById('filter'); f.value = ''; f.dispatchEvent(new Event('input')); true")
        print(await press('Cancel', 'Cancel'))
        await asyncio.sleep(0.5)
        print('kept', os.path.exists(DRIVE + '/disc.iso'))
        await open_window()
        await fire('DiscBurn/Erase')
        print(await press('Erase', 'Erase'))
        print(await press('OK', 'OK'))
        print('erased', not os.path.exists(DRIVE + '/disc.iso'))
        # A burn of the library's song onto the blank disc.
        await fire('SongListControl/WindowSize', 'i', '10')
        await fire('SongContextMenu/SelectAllSongs')
        # The row shows its song selected (the first part of its value).
        await wait('(document.querySelector(\'tr[data-name="SongListControl/SongLine0"] td.value span.part\') || {}).textContent === "1"')
        await fire('SongContextMenu/CreatePlaylist')
        await wait(cell('SongListControl/NumOfSongList') + " === '2'")
        await fire('SongListControl/SelectedSongList', 'i', '1')
        await wait(cell('SongListControl/NumOfSong') + " === '1'")
        await open_window()
        await fire('DiscBurn/Source', 'i', '1')
        await wait(cell('DiscBurn/Source') + " === '1'")
        await fire('DiscBurn/Burn')
        await wait(cell('ProgressWindow/ShowProgressWindow') + " === '1'", 60)
        # Burn: the next disc is asked for; a blank one goes in and is burnt.
        await wait(cell('Alert/ShowAlertWindow') + " === '1'", 120)
        for name in ['disc.cue', 'disc.bin', 'disc.cdt', 'medium']:
            if os.path.exists(os.path.join(DRIVE, name)):
                os.makedirs(DRIVE + '/taken out', exist_ok=True)
                os.rename(os.path.join(DRIVE, name), os.path.join(DRIVE, 'taken out', name))
        with open(DRIVE + '/medium', 'w') as f:
            f.write('type 2\nerasable 0\nsectors 333000\n')
        print(await press('Burn', 'Burn'))
        # Don't Burn: the session ends, nothing more is burnt.
        print(await press("Don't Burn", "Don't Burn"))
        await wait(cell('ProgressWindow/ShowProgressWindow') + " === '0'", 60)
        await asyncio.sleep(2)
        print('after', await value('ProgressWindow/ShowProgressWindow'), await value('Alert/ShowAlertWindow'))
        print('discs', len(glob.glob(DRIVE + '/**/disc.cue', recursive=True)))
asyncio.run(main())
)PY", drive + "|" + shot);
    // The numbers in brackets are what the page writes: 1 for the first button and 0 for the
    // second. The two sheets at the end show that Burn made one more disc and that Don't Burn made
    // none.
    EXPECT_EQ(output,
              "All data on the disc will be erased. [1: Erase / 0: Cancel] pressed Cancel\n"
              "kept True\n"
              "All data on the disc will be erased. [1: Erase / 0: Cancel] pressed Erase\n"
              "Erase completed. [1: OK] pressed OK\n"
              "erased True\n"
              "Burn completed. [1: Burn / 0: Don't Burn] pressed Burn\n"
              "Burn completed. [1: Burn / 0: Don't Burn] pressed Don't Burn\n"
              "after 0 0\n"
              "discs 2\n")
        << readFile(root.path() + "/out.txt");
    // The picture was taken while the first question was open, with the page's rows filtered to
    // those of the alert.
    EXPECT_TRUE(fs::exists(shot));
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
}

// A drive that cannot write an audio CD's gaps as set is warned about when the
// burn window comes up on an audio CD, until the warning's box is ticked:
// then never again for that drive, and the choice is kept in the settings.
TEST_F(App, TheAudioCdGapWarningComesUntilItsBoxIsTicked) {
    // A blank CD-R lies in the drive, so that nothing but the gaps is left to warn about.
    const std::string drive = root.path() + "/drive";
    fs::create_directories(drive);
    std::ofstream(drive + "/medium") << "type 2\nerasable 0\nsectors 333000\n";
    std::ofstream(drive + "/drive") << "modes -SP-\n";  // no raw disc-at-once
    {
        CLXPreferences preferences;
        preferences.setString("VirtualDiscDrive", wide(drive));
    }
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The window is opened on an audio CD twice. The first time the warning comes, its box is
    // ticked and it is answered. The second time the script waits two seconds and expects no
    // alert: the timeout is the good outcome and prints "quiet". The window is closed and waited
    // for in between, so the second opening is a real one.
    const std::string output = python(R"(
ALERT = ['Alert/Title', 'Alert/Message', 'Alert/CheckBoxText', 'Alert/CheckBox/Visible', 'Alert/CheckBoxState',
         'Alert/ButtonClick', 'Alert/ShowAlertWindow']
async def open_on_audio_cd(ws):
    await send(ws, 'setvalue', 'DiscBurn/ShowDiscBurnWindow', 'i', '1')
    await until(ws, lambda f: f[0] == 'type' and f[1] == 'DiscBurn/DiscDrive' and len(f) > 3)
    await send(ws, 'setvalue', 'DiscBurn/DiscType', 'i', '0')
    await send(ws, 'setvalue', 'DiscBurn/DiscDrive', 'i', '0')
async def main():
    async with connect() as ws:
        for name in ['DiscBurn/ShowDiscBurnWindow', 'DiscBurn/DiscDrive', 'DiscBurn/DiscType', 'DiscBurn/Cancel'] + ALERT:
            await send(ws, 'registparam', name)
        values = {}
        def seen(f):
            if f[0] in ('value', 'registered') and len(f) > 3: values[f[1]] = f[3]
            return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1'
        await open_on_audio_cd(ws)
        await until(ws, seen)
        print('warned', values['Alert/Title'], values['Alert/Message'], values['Alert/CheckBoxText'],
              values['Alert/CheckBox/Visible'])
        await send(ws, 'setvalue', 'Alert/CheckBoxState', 'o', '1')
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0')
        await send(ws, 'setvalue', 'DiscBurn/Cancel', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'DiscBurn/ShowDiscBurnWindow' and f[3] == '0')
        await open_on_audio_cd(ws)
        try:
            await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1', 2)
            print('warned again')
        except asyncio.TimeoutError:
            print('quiet')
asyncio.run(main())
)");
    // The 1 at the end of the warning's line is the visible flag of its box: the choice has to be
    // offered before it can be made.
    EXPECT_EQ(output,
              "warned Warning Depending on the drive, the gaps between songs may not be written as set. "
              "Do not show this message again for this drive 1\nquiet\n")
        << readFile(root.path() + "/out.txt");
    CLXPreferences preferences;
    // The drives that no longer warn are stored as a number and a list of names counted from 0.
    // The name of the virtual drive shows that the choice belongs to this drive and not to the
    // warning as a whole.
    EXPECT_EQ(preferences.getDword("Export_Num_Drives_Hides_Warnings", 0), 1);
    EXPECT_EQ(preferences.getString("Export_Drive_Hides_Warnings_0", u""), u"Virtual Disc Drive");
}

// One table of cases goes through the settings and status groups, each of which has to answer a
// client of the running program. A group that was built but never connected would stay silent
// here, although tests of that group alone would not show it.
TEST_F(App, EverySettingsGroupAnswersOverTheWebSocket) {
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // Each case names the messages to send first, the reply to wait for and what the reply must
    // contain. The information editor answers only after a song is selected and its window opened,
    // and the burn window after it is shown, so these two send something. A timeout does not end
    // the script: it prints "is silent", and the remaining groups are still tried.
    const std::string output = python(R"(
# group, messages sent first, the reply awaited (kind, name), and what it must hold
CASES = [
    ('preferences', [], ('type', 'Preferences/DriverName'), lambda f: 'Simulated Output' in f[3:]),
    ('device rate', [], ('value', 'DeviceSampleRateMenu/SampleRate'), lambda f: f[3] not in ('', 'No Device')),
    ('recording settings', [], ('value', 'RecSetting/FileNameUserPrefix'), lambda f: f[3] == 'ALBUM'),
    ('level meter', [], ('type', 'LevelMeter/PeakHoldDuration'), lambda f: len(f) - 3 == 8),
    ('info editor', [('SongListControl/SetSelectedSong', 'i', '0'), ('InfoEditor/ShowInfoEditorWindow', 'i', '1')],
     ('value', 'InfoEditor/Title'), lambda f: f[3] == 'first song'),
    ('disc burn', [('DiscBurn/ShowDiscBurnWindow', 'i', '1')], ('type', 'DiscBurn/Source'),
     lambda f: any(item.startswith(('0\x1e', '1\x1e')) for item in f[3:])),
]
async def main():
    async with connect() as ws:
        await send(ws, 'registparam', 'SongListControl/WindowSize')
        await send(ws, 'registparam', 'SongListControl/NumOfSong')
        await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '10')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong' and f[3] == '1')
        for group, messages, (kind, name), holds in CASES:
            await send(ws, 'registparam', name)
            for m in messages:
                await send(ws, 'registparam', m[0])
                await send(ws, 'setvalue', *m)
            try:
                await until(ws, lambda f: f[0] == kind and f[1] == name and holds(f))
                print(group, 'answers')
            except asyncio.TimeoutError:
                print(group, 'is silent')
asyncio.run(main())
)");
    // The cases come out in the order of the table, so a silent group is named in the comparison.
    EXPECT_EQ(output,
              "preferences answers\ndevice rate answers\nrecording settings answers\nlevel meter answers\n"
              "info editor answers\ndisc burn answers\n");
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
}

// What the page reads at the start without asking for a refresh: the level
// meter's menu, the time texts' bounds and the import's file patterns.
TEST_F(App, AtTheStartThePageReadsTheLevelMeterMenuTimeBoundsAndImportPatterns) {
    // A plain start with one song: the values that the test looks at are there without any action
    // of the client.
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // After the registration the script sends nothing more. The bounds and values may come in any
    // order, so keep() stores the first of each and ends when the wanted set is complete: minimum,
    // maximum and value for the two times, and the value alone for the two lists of patterns.
    const std::string output = python(R"(
NAMES = ['PlayerInformation/CurrentTime', 'PlayerInformation/ChangeTime', 'Import/AudioFileExtensions',
         'Import/ImageFileExtensions']
async def main():
    async with connect() as ws:
        await register(ws, 'LevelMeter/MenuList', *NAMES)
        # The menu is filled by the start's last pass, which may come after the registration.
        f = await until(ws, lambda f: f[0] == 'type' and f[1] == 'LevelMeter/MenuList' and f[3] != '')
        print('menu', f[3].split('\x1e'))
        seen = {}
        wanted = {(k, n) for k in ('min', 'max', 'value') for n in NAMES[:2]} | {('value', n) for n in NAMES[2:]}
        def keep(f):
            if f[0] in ('min', 'max', 'value') and f[1] in NAMES: seen.setdefault((f[0], f[1]), f[3])
            return wanted <= seen.keys()
        await until(ws, keep)
        for name in NAMES[:2]:
            print(name, seen[('min', name)], seen[('max', name)], seen[('value', name)])
        for name in NAMES[2:]:
            print(name, seen[('value', name)])
asyncio.run(main())
)");
    // The menu item's four fields are its enabled flag, its text, the parameter it belongs to and
    // the parameter's kind. The list of patterns for audio files contains also lists and projects,
    // since these can be imported, while the one for pictures contains audio types too.
    EXPECT_EQ(output,
              "menu ['1', 'Peak Hold Duration of Level Meter', 'LevelMeter/PeakHoldDuration', 'l']\n"
              "PlayerInformation/CurrentTime 00:00:00.000 99:59:59.999 00:00:00.000\n"
              "PlayerInformation/ChangeTime 00:00:00.000 99:59:59.999 00:00:00.000\n"
              "Import/AudioFileExtensions "
              "*.wav;*.aif;*.aiff;*.dff;*.dsf;*.wsd;*.mp3;*.wma;*.m4a;*.fla;*.flac;*.cda;*.prj;*.lxsl\n"
              "Import/ImageFileExtensions *.jpg;*.jpeg;*.png;*.aif;*.aiff;*.dsf;*.mp3;*.wma;*.m4a;*.fla;*.flac;\n");
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
}

// The host plays in the order the song list shows: a sort after the song was
// chosen moves "next" along the new order.
TEST_F(App, NextSongFollowsTheSortShownInTheSongList) {
    // The names a, b and c give the titles, so that the order by title is known and the next song
    // can be foreseen.
    std::vector<std::string> songs;
    for (const char* name : {"a", "b", "c"}) {
        songs.push_back(root.path() + "/music dir/" + name + ".wav");
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + songs.back() + "' trim 0 2 2>&1");
    }
    Program app(songs, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The list is sorted backwards first: c, b, a. Row 1 is then b, which becomes current. Sorted
    // forwards again, the list reads a, b, c, and the song after b is c. Had the player kept the
    // order in which b was chosen, the next song would be a. The script waits for the first row to
    // change after each sort, so each command meets the order it was meant for.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        for name in ['SongListControl/WindowSize', 'SongListControl/NumOfSong', 'SongListControl/SortByTitle',
                     'SongListControl/CurrentSong', 'SongInformation/Title', 'ControlMenu/NextSong',
                     'PlayerInformation/PlayerStatus']:
            await send(ws, 'registparam', name)
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong' and f[3] == '3')
        await first_song_row(ws)
        async def title(t):
            await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongInformation/Title' and f[3] == t)
            print('current', t)
        def first_row(t):
            def shown(f):
                parts = f[3].split('\x1e') if f[0] == 'value' and f[1] == 'SongListControl/SongLine0' else []
                return len(parts) > 4 and parts[4] == t
            return shown
        await send(ws, 'setvalue', 'SongListControl/SortByTitle', 'i', '1')  # c, b, a
        # The list shows that order before the song is chosen: otherwise the
        # sort back could find the first row unchanged ("a") and push nothing.
        await until(ws, first_row('c'))
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '1')
        await title('b')
        await send(ws, 'setvalue', 'SongListControl/SortByTitle', 'i', '0')  # a, b, c
        await until(ws, first_row('a'))
        await send(ws, 'setvalue', 'ControlMenu/NextSong', 'e', '')
        await title('c')
asyncio.run(main())
)");
    // Two lines are enough: the song chosen by its row in the backward order, and the song reached
    // with Next in the forward one.
    EXPECT_EQ(output, "current b\ncurrent c\n");
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
}

// The console page in headless Chromium, driven through its DevTools
// protocol: it connects, shows what the program changes, and what is set in
// the page reaches the program (seen by a second client).
TEST_F(App, ConsolePageInChromium) {
    // Skipped where the browser is missing. The other tests speak to the program without a page
    // and still run.
    if (runCommand("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed";
    Program app({song}, root.path() + "/out.txt");
    // The address keeps its unspent code here, because the exchange by the page itself is one of
    // the things under test.
    ASSERT_TRUE(waitForShellAddress(false)) << readFile(root.path() + "/out.txt");
    token = "-";  // the page gets the secret itself
    const std::string shot = CONSOLE_SCREENSHOT;
    // An old picture is removed, so the one found at the end is sure to be from this run.
    fs::remove(shot);
    // The page is opened with the address of the shell. It has to lose the code from its address,
    // set no cookie and find its secret again after a reload; a mark set on the window before the
    // reload tells the new page from the old one. A second client then listens with the same
    // secret and sees the volume change that was typed in the page. At last the same address is
    // opened under another host name, whose storage holds no secret, and the spent code must leave
    // that page without access.
    const std::string output = python(R"(
import json, os, subprocess, tempfile, time, urllib.request, base64
from headless import HeadlessPage
SHOT = sys.argv[3]
CODE_URL = sys.argv[4]
async def main():
    async with HeadlessPage('1100,800') as page:
        call, js, wait = page.call, page.js, page.wait
        def cell(name):
            return f'document.querySelector(\'tr[data-name="{name}"] td.value\').textContent'
        def set_in_page(name, value):
            return js(f'''(() => {{ const r = document.querySelector('tr[data-name="{name}"]');
                r.querySelector('input').value = '{value}'; r.querySelector('button').click(); return true; }})()''')
        # The shell's address: the page exchanges its one-time code for the
        # session secret, drops the code from its address and keeps the secret
        # in its own origin's storage; a reload keeps working.
        await call('Page.navigate', url=CODE_URL)
        connected = "document.getElementById('status') && document.getElementById('status').dataset.state === 'connected'"
        await wait(connected)
        print('address without code', await js('location.search') == '', await js('document.cookie') == '')
        # The reloaded page, not the one before it, is the one that says so.
        await js('window.beforeReload = true')
        await call('Page.reload')
        await wait('!window.beforeReload && ' + connected)
        await wait(cell('SongListControl/NumOfSong') + " === '1'")
        print('connected after a reload, one song')
        secret = await js('sessionStorage.getItem("lumivex-session")')
        observer = await websockets.connect(f'ws://127.0.0.1:{PORT}/ws?t={secret}', max_size=None, ping_interval=None)
        await send(observer, 'registparam', 'MasterVolume/Volume')
        await until(observer, lambda f: f[0] == 'value' and f[1] == 'MasterVolume/Volume')
        await set_in_page('SongListControl/CurrentSong', '0')
        await wait(cell('PlayerInformation/PlayerStatus') + " === '1'")
        await set_in_page('Transport/PlayPause', '')
        await wait(cell('PlayerInformation/PlayerStatus') + " === '0'")
        await wait(cell('PlayerInformation/CurrentTime') + " > '00:00:00.300'")
        print('playing, time shown')
        await set_in_page('MasterVolume/Volume', '0.25')
        f = await until(observer, lambda f: f[0] == 'value' and f[1] == 'MasterVolume/Volume' and f[3] == '0.250000')
        print('volume reached the program')
        await js("document.getElementById('filter').value = 'PlayerInformation/'; document.getElementById('filter').dispatchEvent(new Event('input')); true")
        shot = await call('Page.captureScreenshot', format='png')
        open(SHOT, 'wb').write(base64.b64decode(shot['data']))
        # The code in the shell's address was spent: opened again it gives no access.
        await call('Page.navigate', url=CODE_URL.replace('127.0.0.1', 'localhost'))
        await wait("document.getElementById('status').dataset.state === 'closed'")
        print('the spent code gives nothing')
        await observer.close()
asyncio.run(main())
)", shot + "' '" + url);
    // The volume is compared as text, 0.250000, in the way the program writes numbers. Each line
    // stands for one part of the script, so the first missing line shows where it stopped.
    EXPECT_EQ(output, "address without code True True\nconnected after a reload, one song\nplaying, time shown\n"
                      "volume reached the program\nthe spent code gives nothing\n");
    EXPECT_TRUE(fs::exists(shot));
    // The page and the observer were the last connections: the program quits.
    const auto code = app.exitCode();
    // Closing the browser and the second client has to be enough for the program to end.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << readFile(root.path() + "/out.txt");
}

// Another client that floods writes of long texts, all of which the page
// shows, neither makes the server cut the page held by Chromium nor makes the
// program quit when it leaves: the page stays connected and working, and
// only its own close ends the program.
TEST_F(App, AFloodOfWritesFromAnotherClientNeitherCutsThePageNorQuits) {
    // The flood is judged by a page in the real browser, which reads at its own speed. A scripted
    // client in its place would behave differently.
    if (runCommand("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed";
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress(false)) << readFile(root.path() + "/out.txt");
    token = "-";  // the page gets the secret itself
    // The flooding client sends 3000 rounds to six fields, 18000 writes of a little over 4000
    // characters, which the page has to show as they come. The client reads its own messages in a
    // task beside, so it does not fall behind itself. The page counts how often its connection
    // closes. A last short text must still arrive, after which the flooding client leaves and the
    // page changes the volume. Signal 0 tests whether the process is there without touching it.
    const std::string output = python(R"(
from headless import HeadlessPage
FIELDS = ['InfoEditor/Title', 'InfoEditor/Artist', 'InfoEditor/AlbumArtist', 'InfoEditor/Album',
          'InfoEditor/Genre', 'InfoEditor/Location']
async def main():
    async with HeadlessPage('1100,800') as page:
        js, wait = page.js, page.wait
        def cell(name):
            return f'document.querySelector(\'tr[data-name="{name}"] td.value\').textContent'
        await page.call('Page.navigate', url=sys.argv[3])
        await wait("document.getElementById('status') && document.getElementById('status').dataset.state === 'connected'")
        await wait("document.querySelector('tr[data-name=\"InfoEditor/Title\"]') !== null")
        await js("window.closes = 0; socket.addEventListener('close', () => window.closes++); true")
        secret = await js('sessionStorage.getItem("lumivex-session")')
        async with websockets.connect(f'ws://127.0.0.1:{PORT}/ws?t={secret}', max_size=None, ping_interval=None,
                                      write_limit=1 << 20) as flood:
            await register(flood, *FIELDS)
            async def drain():
                try:
                    async for _ in flood: pass
                except Exception: pass
            reader = asyncio.create_task(drain())
            big = 'x' * 4000
            for i in range(3000):
                for name in FIELDS:
                    await send(flood, 'setvalue', name, 's', big + str(i))
                await asyncio.sleep(0)
            await send(flood, 'setvalue', 'InfoEditor/Title', 's', 'the last')
            await wait(cell('InfoEditor/Title') + " === 'the last'", 120)
            reader.cancel()
        print('page connected through the flood', await js('window.closes') == 0)
        # The flooding client has gone; the page goes on and the program with it.
        await js("document.querySelector('tr[data-name=\"MasterVolume/Volume\"] input').value = '0.25'; "
                 "document.querySelector('tr[data-name=\"MasterVolume/Volume\"] button').click(); true")
        await wait(cell('MasterVolume/Volume') + " === '0.250000'")
        print('page still answered', os.kill(int(sys.argv[4]), 0) is None)
import os
asyncio.run(main())
)", url + "' '" + std::to_string(app.pid()));
    // Only the first 4000 characters of the output are attached, as a flood could make the log
    // very long.
    EXPECT_EQ(output, "page connected through the flood True\npage still answered True\n")
        << readFile(root.path() + "/out.txt").substr(0, 4000);
    // The program notes a client that it cuts for not reading. The page has lived through the
    // flood only if this note is missing.
    EXPECT_EQ(readFile(root.path() + "/out.txt").find("does not read"), std::string::npos);
    // The page was the last connection: its close quits.
    const auto code = app.exitCode();
    // The flooding client left long ago and the program stayed. Only now, with the page gone, does
    // it end.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << readFile(root.path() + "/out.txt");
}

// The shell's address carries a one-time code, never the secret: it is
// exchanged once, only by a page of the program's own origin; a program
// without a browser shell prints an address, and a second start without
// arguments gets a fresh one.
TEST_F(App, TheOneTimeCodeWorksOnceAndAStartWithoutAShellPrintsTheAddress) {
    // The test spends the codes by hand, so the address is taken without an exchange.
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress(false)) << readFile(root.path() + "/out.txt");
    // Another port's page (or site) gets nothing for it, and the code stays open.
    const std::string other = std::to_string(std::stoi(port) + 1);
    // The request comes with the origin of another port and gets nothing. That the code still
    // works in the next line shows that a refused attempt does not use it up.
    EXPECT_EQ(exchangeCode(code, "-H 'Origin: http://127.0.0.1:" + other + "'"), "");
    token = exchangeCode(code, "-H 'Origin: http://127.0.0.1:" + port + "'");
    // The secret has a fixed length of 32 characters. An empty answer stands for a refusal, so the
    // length tells the two apart.
    ASSERT_EQ(token.size(), 32u);
    // The address appears on command lines and in output, so it may carry the code but not the
    // secret that lasts for the whole session.
    EXPECT_EQ(url.find(token), std::string::npos);
    // Spent: a second use (or anyone who read it in a process list) gets nothing.
    EXPECT_EQ(exchangeCode(code), "");
    // A second start without arguments opens the page again: a fresh code.
    fs::remove(root.path() + "/url");
    {
        // The second start finds the first one running, asks for its page and ends. The file with
        // the old address was removed before, so the address read below is certain to be the new
        // one.
        Program second({}, root.path() + "/second.txt");
        EXPECT_EQ(second.exitCode().value_or(-1), 0);
    }
    EXPECT_NE(readFile(root.path() + "/second.txt").find("its page was opened again"), std::string::npos);
    const std::string first = code;
    ASSERT_TRUE(waitForShellAddress(false)) << readFile(root.path() + "/out.txt");
    // The codes differ, but the exchange further down gives the same secret: a fresh code opens
    // the session that is running and does not begin another.
    EXPECT_NE(code, first);
    EXPECT_EQ(exchangeCode(code), token);
    // A shell that fails: the second start prints a fresh address instead,
    // once, and says nothing of a page opened.
    std::ofstream(shell) << "#!/bin/sh\nexit 3\n";
    {
        // The program's task is fulfilled when an address has been printed, so the status is 0
        // even though the shell failed.
        Program second({}, root.path() + "/second.txt");
        EXPECT_EQ(second.exitCode().value_or(-1), 0);
    }
    const std::string said = readFile(root.path() + "/second.txt");
    EXPECT_EQ(said.find("opened again"), std::string::npos) << said;
    // The code is copied before the printed address is read, because printedAddress() overwrites
    // it.
    const std::string opened = code;
    ASSERT_FALSE(printedAddress(root.path() + "/second.txt").empty()) << said;
    EXPECT_NE(code, opened);
    // The address that was handed to the failed shell is not the one printed: the output shows a
    // code of its own. The checks that follow show that this code works and that it went to the
    // second start's output and not to the log of the first.
    EXPECT_EQ(said.find(opened), std::string::npos);
    EXPECT_EQ(exchangeCode(code), token);
    EXPECT_EQ(readFile(root.path() + "/out.txt").find(code), std::string::npos);
    EXPECT_EQ(app.terminate(), 0);

    // Started by a browser shell of its own ("LumivexBrowser"), the program
    // starts none and prints the address; a second start is answered with a
    // fresh one on its own output.
    fs::remove(root.path() + "/url");
    // With the marker as its argument, the program behaves as one that was started by a shell. The
    // earlier program has ended by now, so this is a first start again.
    Program shellStarted({"LumivexBrowser"}, root.path() + "/shell-started.txt");
    ASSERT_TRUE(waitUntil([&] { return !printedAddress(root.path() + "/shell-started.txt").empty(); },
                          std::chrono::seconds(60)))
        << readFile(root.path() + "/shell-started.txt");
    // The printed code is exchanged by the test as the shell's page would do it. It is kept in a
    // variable afterwards, to be compared with the one of the second start.
    token = exchangeCode(code);
    ASSERT_EQ(token.size(), 32u);
    const std::string printed = code;
    {
        Program second({}, root.path() + "/second.txt");
        EXPECT_EQ(second.exitCode().value_or(-1), 0);
    }
    ASSERT_FALSE(printedAddress(root.path() + "/second.txt").empty()) << readFile(root.path() + "/second.txt");
    EXPECT_NE(code, printed);
    // The fresh code leads to the same secret, so both starts mean the same session.
    EXPECT_EQ(exchangeCode(code), token);
    // The file would have been written by the fixture's shell. It was removed above and is still
    // missing, so no shell was started for either of the two.
    EXPECT_FALSE(fs::exists(root.path() + "/url"));
    EXPECT_EQ(shellStarted.terminate(), 0);
}

// Another local user who watches every process and squats the runtime
// folder gets nothing: no code or secret in any command line or environment
// it reads (ps, /proc) during a start and a second start, its folder is
// refused, and a code it has anyway is refused from 127.0.0.2 bound to the
// port of the user's own connection and over [::1]. The user's own page
// connects. The browser shell gets a file:// page and no descriptor but
// standard input, output and error; the pages go at quit.
TEST_F(App, AnotherLocalUserWatchingEveryProcessGetsNothing) {
    // Acting as another user needs the rights to change the user. Without them nothing would be
    // tested, so the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to act as a second user";
    const std::string shared = root.path() + "/shared";
    fs::create_directories(shared);
    // Others may pass through the test's folder to reach what lies below, but they cannot list it.
    // The shared folder beneath gets the rights of a public temporary folder: everybody may write,
    // and the sticky bit keeps users from removing each other's files.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    // The prefix runs a command with another user and group and without the extra groups, so it
    // has no more rights than any stranger on the machine.
    const std::string asOther = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // The other user makes the runtime folder the program is told to use.
    const std::string squatted = shared + "/run";
    // The folder must belong to the other user before the program starts. The printed word proves
    // that it was this user who could make it, since mkdir would fail if the folder were there
    // already.
    ASSERT_EQ(runCommand(asOther + "mkdir -m 700 '" + squatted + "' && echo made"), "made\n");
    ::setenv("LUMIVEX_RUNTIME_DIR", squatted.c_str(), 1);
    // Three files connect the test with the watcher: its result, the sign to stop and the number
    // of rounds it has made. They lie in the shared folder, as the watcher can write nowhere else.
    const std::string spy = root.path() + "/spy.py", seen = shared + "/seen", stop = shared + "/stop",
                      scans = shared + "/scans";
    // The shell stays until the watcher has looked at every process twice
    // more (so once wholly after the shell began), or two minutes have passed.
    std::ofstream(shell) << servertest::browserShellScript(root.path()) << "scans() { cat '" << scans
                         << "' 2>/dev/null || echo 0; }\nwant=$(($(scans) + 2)); end=$(($(date +%s) + 120))\n"
                         << "while [ \"$(scans)\" -lt $want ] && [ \"$(date +%s)\" -lt $end ]; do sleep 0.01; done\n";
    // The watcher reads the command line and the environment of each process again and again, and
    // the output of ps too. It keeps what it saw in a set, so repeated texts take no room. The
    // counter and the result are first written under another name and then renamed, so a reader
    // never finds half a file.
    std::ofstream(spy) << R"(import os, subprocess, sys, time
out, stop, count = sys.argv[1], sys.argv[2], sys.argv[3]
seen = set()
scans = 0
while not os.path.exists(stop):
    for pid in os.listdir('/proc'):
        if not pid.isdigit(): continue
        for part in ('cmdline', 'environ'):
            try:
                with open(f'/proc/{pid}/{part}', 'rb') as f: seen.add(f.read().replace(b'\0', b' '))
            except OSError: pass
    seen.add(subprocess.run(['ps', '-eww', '-o', 'args='], capture_output=True).stdout)
    scans += 1
    with open(count + '.part', 'w') as f: f.write(str(scans))
    os.rename(count + '.part', count)
    time.sleep(0.005)
with open(out + '.part', 'wb') as f:
    for s in seen: f.write(s + b'\n')
os.rename(out + '.part', out)
)";
    // The script is fed through standard input, which the calling shell opens with its own rights.
    // The other user so needs no access to the file in the private folder.
    FILE* watcher =
        ::popen((asOther + "/usr/bin/python3 - '" + seen + "' '" + stop + "' '" + scans + "' < '" + spy + "'").c_str(), "r");
    ASSERT_NE(watcher, nullptr);
    // Ends the watcher once, whichever way the test is left: an assertion that fails returns
    // early, and the destructor then does what the normal path does by calling now(). Without it
    // the watcher would run on, as it waits for its stop file.
    struct Stop {
        FILE* f;
        std::string stop;
        void now() {
            // A second call does nothing. The destructor always calls this after the explicit
            // call, and closing the same pipe twice would be an error.
            if (!f) return;
            // Creating the file is the signal. pclose below then waits until the watcher has
            // ended, and so its result is complete when the function returns.
            std::ofstream(stop) << "";
            ::pclose(f);
            f = nullptr;
        }
        ~Stop() { now(); }
    } stopWatching{watcher, stop};

    // The program is told to use the folder that the other user made, so from its first moment it
    // has to find that this folder is not its own.
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress(false)) << readFile(root.path() + "/out.txt");
    // Both codes are kept, because the watcher's text is searched for them at the end and the
    // fixture holds only the latest.
    const std::string firstCode = code;
    // The shell was given a page in the user's private runtime folder, not the address.
    const std::string argument = readFile(root.path() + "/argument");
    // The shell's argument is a local page and not the address with the code. It lies below the
    // runtime folder that the program chose in place of the refused one.
    EXPECT_EQ(argument.rfind("file://" + root.path() + "/run/", 0), 0u) << argument;
    EXPECT_EQ(argument.find(code), std::string::npos);
    EXPECT_EQ(fs::status(argument.substr(7)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The refusal is told with its reason, so the user learns why the named folder is not used.
    EXPECT_NE(readFile(root.path() + "/out.txt").find("the runtime folder " + squatted +
                                                       " is refused: it belongs to another user (uid 65534)"),
              std::string::npos)
        << readFile(root.path() + "/out.txt");
    // Standard input, output and error only (3 is the listing's own).
    const std::string fds = readFile(root.path() + "/fds");
    // An inherited socket would give the shell access to the program's connections. The listing
    // must name descriptor 2, which shows that it is a real listing, and nothing from 4 on.
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    EXPECT_TRUE(std::regex_search(fds, std::regex(R"( 2 -> )"))) << fds;
    EXPECT_FALSE(std::regex_search(fds, std::regex(R"( ([4-9]|\d\d+) -> )"))) << fds;

    // A second start: a fresh code, shown by the second start's own shell.
    fs::remove(root.path() + "/url");
    {
        // This start passes its request to the first program, and it runs a shell too, whose
        // command line the watcher sees as well.
        Program second({}, root.path() + "/second.txt");
        EXPECT_EQ(second.exitCode().value_or(-1), 0);
    }
    EXPECT_NE(readFile(root.path() + "/second.txt").find("its page was opened again"), std::string::npos)
        << readFile(root.path() + "/second.txt");
    ASSERT_TRUE(waitForShellAddress(false));
    // Two starts must give two codes; had the code been the same, the search for the second one
    // would prove nothing new.
    EXPECT_NE(code, firstCode);
    const std::string secondCode = code;

    // The watcher saw the shells' command lines, and no code in any. (The
    // test's own clients below, the browser's stand-ins, carry codes and the
    // secret on their command lines: they come after the watch.) Each shell
    // ends once the watcher has looked at it.
    ASSERT_TRUE(servertest::forgetShellAddress(shell, root.path()));
    // The watch ends here, before the test itself puts codes and the secret on command lines.
    // Moved further down, the watcher would find them there and the checks would fail for a reason
    // that is not the program's.
    stopWatching.now();
    const std::string watched = readFile(seen);
    // The text must contain the pages given to the shells. This shows that the watcher did see the
    // command lines in question; an empty result would otherwise pass the two searches below.
    EXPECT_NE(watched.find("file://" + root.path() + "/run/"), std::string::npos);
    for (const std::string& secret : {firstCode, secondCode}) EXPECT_EQ(watched.find(secret), std::string::npos);

    // A code the other user has anyway is refused however it connects.
    const auto p = static_cast<uint16_t>(std::stoi(port));
    // A connection of the user's own stays open, so that its local port is in use and known. The
    // other user then binds the same port number on another loopback address, to look like the
    // owner of that connection.
    Poco::Net::StreamSocket own(Poco::Net::SocketAddress("127.0.0.1", p));
    const std::string refused = "HTTP/1.1 403 Forbidden nothing\n";
    // The refusal is compared as a whole: the status line and the word for an empty answer. The
    // code is valid and not spent, so it is refused because of who asks.
    EXPECT_EQ(servertest::exchangeAsAnotherUser(p, "4", firstCode, "127.0.0.2", own.address().port()), refused);
    // The IPv6 case makes sense only where the program listens there; a machine without IPv6
    // leaves it out.
    if (runCommand("ss -Hltn 'sport = :" + port + "'").find("[::1]:" + port) != std::string::npos) {
        EXPECT_EQ(servertest::exchangeAsAnotherUser(p, "6", firstCode), refused);
    }
    EXPECT_EQ(servertest::exchangeAsAnotherUser(p, "4", firstCode), refused);
    // The user's own page connects with it; the session secret was in
    // nothing the watcher read either.
    token = exchangeCode(firstCode);
    // The same code works for the user after the three refusals, so the other user cannot spend it
    // for him either.
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(watched.find(token), std::string::npos);
    // The second code leads into the same session as the first.
    EXPECT_EQ(exchangeCode(secondCode), token);
    // The secret is finally used for a real connection, which shows that the strictness towards
    // others has not shut out the user's own page.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await send(ws, 'registparam', 'SongListControl/NumOfSong')
        f = await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong')
        print('connected', f[3])
asyncio.run(main())
)");
    EXPECT_EQ(output, "connected 1\n");

    EXPECT_EQ(app.terminate(), 0);
    // The redirect pages went with the program.
    for (const auto& entry : fs::directory_iterator(root.path() + "/run"))
        EXPECT_EQ(entry.path().filename().string().rfind("Lumivex-open-", 0), std::string::npos) << entry.path();
}

// A page that comes back within the grace time (a reload) keeps the program;
// the last page closing for good still quits it. A quit asked for by a page
// that keeps its connection ends the program too.
TEST_F(App, AReloadKeepsTheProgramAndAQuitRequestEndsIt) {
    // Nothing is running and no alert is open, so the last page alone decides how long the program
    // lives.
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The first connection is closed and the script waits a second, less than the time that the
    // program allows for a reload. The second connection must find the same program still there,
    // as the port and the secret have not changed.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await send(ws, 'registparam', 'SongListControl/NumOfSong')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong')
    await asyncio.sleep(1)
    async with connect() as ws:
        await send(ws, 'registparam', 'SongListControl/NumOfSong')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong')
        print('back after a reload')
asyncio.run(main())
)");
    // The script cannot tell that the program stayed the same from its output alone, but a new one
    // would not accept the old secret.
    EXPECT_EQ(output, "back after a reload\n") << readFile(root.path() + "/out.txt");
    // That was the last page: the program quits after the grace time.
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");

    // The old address is removed so that the wait below cannot take it for that of the new
    // program.
    fs::remove(root.path() + "/url");
    Program again({song}, root.path() + "/again.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/again.txt");
    // Here the client does not leave after the quit was answered: it goes on reading until the
    // program closes the connection. ConnectionClosedOK is raised only for a proper closing
    // handshake; a connection cut off by the end of the process would raise another exception, and
    // the last line would be missing.
    const std::string held = python(R"(
async def main():
    async with connect() as ws:
        await send(ws, 'registparam', 'ProcessControl/QuitReply')
        await send(ws, 'registparam', 'ProcessControl/QuitRequest')
        await send(ws, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'ProcessControl/QuitReply' and f[3] == '1')
        print('quit answered')
        # The page keeps the connection and the reply: the program closes it
        # in order and ends anyway. (Silence past the bound is no close: its
        # timeout is the test's failure, with where it waited.)
        try:
            while True:
                await asyncio.wait_for(ws.recv(), 120)
        except websockets.exceptions.ConnectionClosedOK:
            print('connection ended')
asyncio.run(main())
)");
    EXPECT_EQ(held, "quit answered\nconnection ended\n") << readFile(root.path() + "/again.txt");
    // The quit does not depend on the page's consent to leave, and the end still counts as an
    // orderly one, with the marker set to 1.
    EXPECT_EQ(again.exitCode().value_or(-1), 0) << readFile(root.path() + "/again.txt");
    EXPECT_EQ(registryValue("AppHasNormallyQuit"), 1);
}

// A library that cannot be opened (its database is a folder) does not stop
// the start: the program runs without it and says so on the page.
TEST_F(App, ALibraryThatCannotBeOpenedIsAnnouncedAndThePageStillWorks) {
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    // A folder stands at the place of the database file, so opening it fails for any user, root
    // included. Taking away the rights to a file would not stop root.
    fs::create_directories(std::string(settings) + "/Lumivex/Lumivex.db");
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The warning is accepted in its wording or as the name of its text. The script keeps each
    // value as it passes, since the message comes before the flag that opens the window.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        values = {}
        def seen(f):
            if f[0] == 'value' and len(f) > 3: values[f[1]] = f[3]
            return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1'
        for name in ['Alert/Message', 'Alert/ShowAlertWindow']:
            await send(ws, 'registparam', name)
        await until(ws, seen)
        print('warned', 'could not be opened' in values.get('Alert/Message', '') or 'Library_CannotOpen' in values.get('Alert/Message', ''))
asyncio.run(main())
)");
    EXPECT_EQ(output, "warned True\n") << readFile(root.path() + "/out.txt");
    // The reason is also on the program's output, for a user who has no page open.
    EXPECT_NE(readFile(root.path() + "/out.txt").find("could not be opened"), std::string::npos);
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
}

// The program opens no X display: the one it was started on can go away
// without ending it, and it still quits in order.
TEST_F(App, LosingTheXDisplayItWasStartedOnDoesNotEndIt) {
    // The test needs a display that it can end at will. Without the server program for it, it is
    // skipped.
    if (runCommand("command -v Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    // A display of this test's own, named in DISPLAY while it lives and
    // ended while the program runs.
    std::optional<suite_test::PrivateDisplay> own(std::in_place);
    // The assertion gives the reason why the display could not be started, since the failure would
    // otherwise look like one of the program.
    ASSERT_TRUE(own->ready()) << own->reason();
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The start has to be through before the display goes. Otherwise the test would only show that
    // a start without a display works.
    EXPECT_TRUE(waitUntil([&] { return registryValue("AppHasNormallyQuit") == 0; }));
    // Ends the display while the program runs. A process with an open connection to it would be
    // ended by the X library at this point.
    own.reset();
    // The connection is made only after the display has gone, so the answer comes from a program
    // that has survived it.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await send(ws, 'registparam', 'SongListControl/NumOfSong')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong' and f[3] == '1')
        print('still serving')
asyncio.run(main())
)");
    EXPECT_EQ(output, "still serving\n") << readFile(root.path() + "/out.txt");
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
    // The marker at 1 proves that the shutdown ran through to its end and not just that the
    // process has gone.
    EXPECT_EQ(registryValue("AppHasNormallyQuit"), 1);
}

// "Import/Cancel" stops a folder import under way long before the folder
// would have ended.
TEST_F(App, ImportCancelStopsAFolderImport) {
    // The program's own process folder: thousands of entries, none of them
    // audio, each tried in turn (tens of seconds).
    const std::string many = "/proc/self";
    // Started without a song, so the only import is the one that the script sends and then
    // cancels.
    Program app({}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The cancel is sent once the program says that it is importing, as one sent earlier would
    // find nothing to stop. The time is measured from the cancel to the flag's return to 0, and
    // ten seconds are far less than the whole folder would take.
    const std::string output = python(R"(
import time
async def main():
    async with connect() as ws:
        for name in ['Import/IsProcessing', 'Import/FilePath', 'Import/Cancel']:
            await send(ws, 'registparam', name)
        await send(ws, 'setvalue', 'Import/FilePath', 't', sys.argv[3])
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'Import/IsProcessing' and f[3] == '1')
        print('importing')
        start = time.monotonic()
        await send(ws, 'setvalue', 'Import/Cancel', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'Import/IsProcessing' and f[3] == '0')
        print('stopped', time.monotonic() - start < 10)
asyncio.run(main())
)", many);
    // The word True belongs to the time limit. Had the import run to its own end, the flag would
    // have returned to 0 as well, but later.
    EXPECT_EQ(output, "importing\nstopped True\n") << readFile(root.path() + "/out.txt");
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
}

// A truncated file (its header promises more than it holds) plays what it
// holds, or is refused with an alert: the transport never sticks at "Playing"
// 00:00:00.000, and the next song chosen plays.
TEST_F(App, ATruncatedSongPlaysWhatItHoldsOrIsRefused) {
    std::vector<std::string> songs;
    // A whole file is made first and then cut to a third. Its header keeps the length of two
    // seconds, while the sound ends after about two thirds of a second.
    const std::string cut = root.path() + "/music dir/cut.wav";
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + cut + "' synth 2 sine 440 vol 0.3 2>&1");
    fs::resize_file(cut, fs::file_size(cut) / 3);
    songs.push_back(cut);
    // A DSDIFF file of two seconds of DSD64 (its chunks written here), cut to a third.
    const std::string dff = root.path() + "/music dir/cut dsd.dff";
    {
        // The DSDIFF file is put together in memory, chunk by chunk. The sizes written into the
        // chunks are those of a whole file, and only the sound at the end is shorter, so the
        // header promises more than the file holds.
        std::string b;
        // DSDIFF stores its numbers with the highest byte first. The loop therefore goes from byte
        // 3 down to byte 0: the value 0x01050000 is written as 01 05 00 00.
        const auto u32 = [&b](uint32_t v) { for (int i = 3; i >= 0; --i) b += static_cast<char>(v >> (8 * i)); };
        // A chunk's size takes eight bytes here, written as its upper and its lower half.
        const auto u64 = [&](uint64_t v) { u32(static_cast<uint32_t>(v >> 32)); u32(static_cast<uint32_t>(v)); };
        // The size for two seconds: 2822400 bits a second are 352800 bytes for each channel, times
        // two channels and two seconds makes 1411200 bytes.
        const uint64_t dataBytes = 2822400 / 8 * 2 * 2;
        // The compression chunk holds a four-letter name, a length byte, the text and one byte of
        // padding. The text has 14 characters, and with its length byte that makes 15, an odd
        // number, so a zero follows. The chunk's contents are 20 bytes.
        const std::string compression = std::string("DSD ") + char(14) + "not compressed" + char(0);
        // The size covers what follows it inside the chunk: the type "SND " with 4 bytes, and
        // three chunks of 12 bytes of head each. With contents of 4, 10 and 20 bytes the sum is 4
        // + 16 + 22 + 32 = 74.
        const uint64_t prop = 4 + (12 + 4) + (12 + 10) + (12 + compression.size());
        b += "FRM8";
        // The outer chunk counts everything after its own size field: the form type, the version,
        // the properties and the sound, 4 + 16 + 86 + 1411212 = 1411318 bytes.
        u64(4 + (12 + 4) + (12 + prop) + (12 + dataBytes));
        b += "DSD FVER";
        u64(4);
        u32(0x01050000);
        b += "PROP";
        u64(prop);
        b += "SND FS  ";
        u64(4);
        u32(2822400);
        b += "CHNL";
        u64(10);
        // The channel count is a number of two bytes, 00 02. It is built with an explicit length,
        // as a string literal would otherwise end at its first zero byte. Two channel names of
        // four letters follow, which makes the 10 bytes given above.
        b += std::string("\0\2", 2) + "SLFTSRGT";
        b += "CMPR";
        u64(compression.size());
        b += compression;
        b += "DSD ";
        u64(dataBytes);
        // Only 470400 of the promised 1411200 bytes are written. A reader that trusts the chunk's
        // size runs past the end of the file.
        b += std::string(dataBytes / 3, '\x69');
        std::ofstream(dff, std::ios::binary) << b;
    }
    songs.push_back(dff);
    // The good song comes last and shows that the player has recovered from the two damaged ones.
    songs.push_back(song);
    Program app(songs, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // Rows are registered repeatedly, since a row does not exist until the list has grown to it.
    // Each song is then chosen by its row and played. Two outcomes are good: the time passes 0.2
    // s, or an alert comes and the status goes to 2. If neither happens within two minutes, the
    // transport is stuck. The player is stopped after each song, so that the next one begins from
    // a known state.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        for name in ['SongListControl/NumOfSong', 'SongListControl/CurrentSong', 'PlayerInformation/PlayerStatus',
                     'PlayerInformation/CurrentTime', 'Transport/PlayPause', 'Transport/Stop', 'Alert/ShowAlertWindow',
                     'Alert/ButtonClick', 'SongInformation/Title', 'SongListControl/WindowSize']:
            await send(ws, 'registparam', name)
        await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '10')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong' and f[3] == '3')
        async def play(row, title):
            await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', str(row))
            await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongInformation/Title' and f[3] == title)
            await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
            # Either the time moves on, or the song is refused: an alert, and the transport stops.
            outcome = None
            async def watch():
                nonlocal outcome
                while True:
                    f = (await ws.recv()).split(SEP)
                    if f[0] != 'value': continue
                    if f[1] == 'PlayerInformation/CurrentTime' and f[3] > '00:00:00.200':
                        outcome = 'plays'
                        return
                    if f[1] == 'Alert/ShowAlertWindow' and f[3] == '1':
                        outcome = 'refused'
                        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '1')
                    if outcome == 'refused' and f[1] == 'PlayerInformation/PlayerStatus' and f[3] == '2':
                        return
            try:
                await asyncio.wait_for(watch(), 120)
            except asyncio.TimeoutError:
                outcome = 'stuck'
            await send(ws, 'setvalue', 'Transport/Stop', 'e', '')
            if outcome == 'plays':
                await until(ws, lambda f: f[0] == 'value' and f[1] == 'PlayerInformation/PlayerStatus' and f[3] == '2')
            return outcome
        titles = {}
        def line(f):
            if f[0] == 'value' and f[1].startswith('SongListControl/SongLine') and f[3] != '':
                titles[int(f[1][24:])] = f[3].split('\x1e')[4]
            return len(titles) == 3
        # Rows are made as the song count grows: registered again until all answer.
        for attempt in range(40):
            for row in range(3):
                await send(ws, 'registparam', f'SongListControl/SongLine{row}')
            try:
                await until(ws, line, 0.5)
                break
            except asyncio.TimeoutError:
                pass
        results = []
        for row in range(3):
            result = await play(row, titles[row])
            results.append(f"{titles[row]} {result in ('plays', 'refused')}")
        for r in sorted(results):
            print(r)
asyncio.run(main())
)");
    // The test does not fix which of the two good outcomes a damaged file has. The lines are
    // sorted, so the order of the library does not matter either.
    EXPECT_EQ(output, "cut True\ncut dsd True\nfirst song True\n") << readFile(root.path() + "/out.txt");
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
}

// A burst of refused values of 100,000 bytes each leaves only short lines in
// the program's log.
TEST_F(App, LogLinesOfRefusedValuesAreCapped) {
    // The log is the program's own output, which is collected in this file and measured after the
    // program has ended.
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // Twenty writes name folders that do not exist, each with 100000 letters and a line break near
    // the end. The script waits until the parameter shows something other than the long text, then
    // until all the writes are done. A program ended too early might not have logged them.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await send(ws, 'registparam', 'RecSetting/SelectedOutputFolder')
        for i in range(20):
            await send(ws, 'setvalue', 'RecSetting/SelectedOutputFolder', 's', '/no/such/folder/' + 'x' * 100000 + '\n' + str(i))
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'RecSetting/SelectedOutputFolder' and 'x' * 100 not in f[3])
        # Every write applied and refused (and logged) before the program ends.
        await settled(ws)
        print('sent')
asyncio.run(main())
)");
    EXPECT_EQ(output, "sent\n");
    EXPECT_EQ(app.terminate(), 0);
    const std::string log = readFile(root.path() + "/out.txt");
    // At least one refusal must be in the log, or the short lines would prove nothing. A failure
    // prints just its first 2000 characters.
    EXPECT_NE(log.find("RecSetting: output folder refused"), std::string::npos) << log.substr(0, 2000);
    size_t longest = 0;
    // Walks through the lines without copying them. For the last line, which may have no break,
    // find gives the largest possible number, and min turns it into the end of the text; the next
    // start then lies behind the end and the loop stops.
    for (size_t at = 0; at < log.size();) {
        const size_t end = std::min(log.find('\n', at), log.size());
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    // The bound lies a little above a thousand characters, while each refused value had a hundred
    // thousand. A value written in full would exceed it at once.
    EXPECT_LE(longest, 1100u);
    // Twenty values written out would be two million characters. The second bound also catches a
    // value that was split into many short lines.
    EXPECT_LT(log.size(), 200000u);
}

// While a modal window shows, what it refuses reads as not enabled, and is
// enabled again once it closes.
TEST_F(App, TransportEnableFlagsFollowAModalWindow) {
    // One song is enough, as the flag for going forward becomes 1 only when a song is current.
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The song is made current first and the flag is seen at 1, so that the later 0 is a change.
    // The About window then stands for a modal one. The script waits for the Stop flag and reads
    // the Fwd flag afterwards, once while the window shows and once after it has closed.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'Transport/Stop/Enable', 'Transport/Fwd/Enable', 'AboutWindow/ShowAboutWindow',
                       'SongListControl/NumOfSong', 'SongListControl/WindowSize', 'SongListControl/CurrentSong')
        await until(ws, value('SongListControl/NumOfSong', '1'))
        await first_song_row(ws)
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        await until(ws, value('Transport/Fwd/Enable', '1'))
        await send(ws, 'setvalue', 'AboutWindow/ShowAboutWindow', 'i', '1')
        await until(ws, value('Transport/Stop/Enable', '0'))
        print('modal:', await shown_now(ws, 'Transport/Fwd/Enable'))
        await send(ws, 'setvalue', 'AboutWindow/ShowAboutWindow', 'i', '0')
        await until(ws, value('Transport/Stop/Enable', '1'))
        print('closed:', await shown_now(ws, 'Transport/Fwd/Enable'))
asyncio.run(main())
)");
    // Both flags move together: the 0 belongs to the open window, and the 1 shows that closing it
    // gives the transport back without another action.
    EXPECT_EQ(output, "modal: 0\nclosed: 1\n") << readFile(root.path() + "/out.txt");
    EXPECT_EQ(app.terminate(), 0);
}

// An XDG_RUNTIME_DIR that Lumivex refuses (another user's folder open to
// all) gets nothing of the program or of the helpers it starts (the
// toolkit's gsettings makes "dconf" in the runtime folder it is given): they
// are given the folder chosen instead.
TEST_F(App, HelpersGetTheChosenRuntimeFolderNotARefusedOne) {
    const std::string shared = root.path() + "/shared";
    fs::create_directories(shared);
    fs::permissions(root.path(), fs::perms::others_exec, fs::perm_options::add);
    // The folder belongs to another user and is open to all. The program could write there without
    // any error, so staying out of it has to be its own decision.
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    fs::permissions(shared, fs::perms::all);
    ::unsetenv("LUMIVEX_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    {
        // The block ends the program and its helpers before the folder is examined, so nothing can
        // still be written to it afterwards.
        Program app({song}, root.path() + "/out.txt");
        ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
        // The refusal must be on the output, which shows that the folder was considered and turned
        // down and did not simply go unnoticed.
        EXPECT_NE(readFile(root.path() + "/out.txt").find("the runtime folder " + shared + " is refused"),
                  std::string::npos);
        EXPECT_EQ(app.terminate(), 0);
    }
    // The right-hand side is evaluated only if the check fails, when the folder has at least one
    // entry. In an empty folder there would be nothing to read the name from.
    EXPECT_TRUE(fs::is_empty(shared)) << fs::directory_iterator(shared)->path();
}

// A database error inside a page's write (the library's text index taken
// away under the running program, so that a search fails in SQLite) is
// answered to that page as the write's error; the program goes on and ends
// normally.
TEST_F(App, ADatabaseErrorInAWriteIsAnsweredAndTheProgramGoesOn) {
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The path of the database is needed by the script, which changes it from outside while the
    // program has it open.
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    const std::string database = std::string(settings) + "/Lumivex/Lumivex.db";
    // The table is dropped by the sqlite3 tool after the program has settled, so the start and the
    // import are not disturbed. The search is then the first to need the table. Its error must
    // come back to the client with the parameter's name, its kind and the reason. A change of the
    // volume follows, to show that the connection and the program are still working.
    const std::string output = python(R"(
import subprocess
async def main():
    async with connect() as ws:
        await register(ws, 'SongListControl/NumOfSong', 'SongListControl/SearchKeyword', 'MasterVolume/Volume')
        await until(ws, value('SongListControl/NumOfSong', '1'))
        await settled(ws)
        subprocess.run(['sqlite3', sys.argv[3], 'DROP TABLE "Library/text"'], check=True)
        await send(ws, 'setvalue', 'SongListControl/SearchKeyword', 's', 'first')
        f = await until(ws, lambda f: f[0] == 'error')
        print(f[1], f[2], 'no such table' in f[3])
        await send(ws, 'setvalue', 'MasterVolume/Volume', 'f', '0.25')
        await until(ws, value('MasterVolume/Volume', '0.250000'))
        print('still answering')
asyncio.run(main())
)",
                                      database);
    // The kind "s" in the answer belongs to a text value. With the name it tells the page which of
    // its writes has failed.
    EXPECT_EQ(output, "SongListControl/SearchKeyword s True\nstill answering\n") << readFile(root.path() + "/out.txt");
    EXPECT_EQ(app.terminate(), 0);
    // The refusal is logged as well, so the cause can be found without the page.
    EXPECT_NE(readFile(root.path() + "/out.txt").find("a write to SongListControl/SearchKeyword was refused"),
              std::string::npos);
}

// The library's disk fills while the program runs: the next import is said
// at once as a full disk, in the words every full disk is told with.
TEST_F(App, ALibraryDiskThatFillsWhileRunningIsSaidAsFullAtTheNextImport) {
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    const std::string library = std::string(settings) + "/Lumivex";
    // The folder is emptied before the small file system is mounted over it; the program then
    // creates its library on that file system.
    fs::remove_all(library);
    fs::create_directories(library);
    const std::string quoted = "'" + library + "'";
    // The exact answer "done" tells success from an error text, as both come through the same
    // output. A machine that does not allow the mount skips the test.
    if (runCommand("mount -t tmpfs -o size=3m,mode=700 tmpfs " + quoted + " 2>&1 && echo done") != "done\n")
        GTEST_SKIP() << "a small tmpfs cannot be mounted here";
    // Takes the mount away when the test ends, also after a failure. The lazy form works even if
    // something still has a file open there, so the folder can be removed with the rest.
    struct Unmount {
        std::string folder;
        ~Unmount() { runCommand("umount -l " + folder + " 2>&1"); }
    } unmount{quoted};
    // The filler is written until no room is left, which makes dd fail; the final "true" lets the
    // command succeed nevertheless, as the script would stop at an error. The program is already
    // running with its library open at this moment, so it meets the full disk at its next write.
    EXPECT_EQ(alertOfAnImportAfter(library, "dd if=/dev/zero of=\"$0/filler\" bs=64k 2>/dev/null; true"),
              "The song library cannot be saved. | There is not enough free space on the target drive.\n")
        << readFile(root.path() + "/out.txt");
}

// The library's table of songs is dropped while the program runs: SQLite
// then names the table as missing, and the next import says the library is
// damaged and what to do, not that its folder cannot be written.
TEST_F(App, ALibraryWhoseSongTableIsDroppedIsSaidAsDamagedAtTheNextImport) {
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    // The database file is left in place and can be written; just the table is gone. The message
    // therefore has to come from the error itself. The library's folder is shown as L, since its
    // path changes with each run.
    EXPECT_EQ(alertOfAnImportAfter(std::string(settings) + "/Lumivex", "sqlite3 \"$0/Lumivex.db\" \"DROP TABLE Library\""),
              "The song library is damaged and cannot be saved. | Quit Lumivex and move the files Lumivex*.db "
              "out of the folder L: the next start makes a new, empty library, and the songs can be imported "
              "again.\n")
        << readFile(root.path() + "/out.txt");
    // The words of the database are kept in the log, while the alert tells the user what to do.
    EXPECT_NE(readFile(root.path() + "/out.txt").find("no such table: Library"), std::string::npos);
}

// Failures of what the user asked for reach the page as alerts: paths named
// on the command line (relative ones in the folder the program was started
// in) that do not exist, files an import left out, and a song whose file is
// gone. A second notice joins one still open instead of replacing it.
TEST_F(App, FailuresReachThePageAsAlerts) {
    const std::string music = root.path() + "/music dir";
    // Opening the stream creates the file and nothing is written to it, so it has the right
    // extension and no contents at all.
    std::ofstream(music + "/empty.wav").flush();
    std::ofstream(music + "/notes.txt") << "not audio";
    fs::create_directories(root.path() + "/album");
    // The file starts with the four letters of the format and then holds no valid data, so it is
    // refused for its contents and not for its name.
    std::ofstream(root.path() + "/album/broken.flac") << "fLaC and then nothing a reader can use";
    std::ofstream(root.path() + "/album/cover.txt") << "a stray file in a music folder";
    // The working folder is set before the start, since the program resolves relative arguments
    // against the folder it was started in.
    ASSERT_EQ(::chdir(music.c_str()), 0);
    // Five arguments for four outcomes: a good song, a missing file, two files that are refused
    // and a folder with one damaged file and one stray text.
    Program app({"first song.wav", "gone.wav", "empty.wav", "notes.txt", "../album"}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // Two alerts are expected from the start, and for each the script prints its title, its text
    // and its buttons before it answers. The song's file is then deleted while the library still
    // lists it, and choosing it must tell so. The buttons come as a list and not as a value, so
    // keep() stores the messages under their kind and name.
    const std::string output = python(R"(
import os
ALERT = ['Alert/Title', 'Alert/Message', 'Alert/ButtonText', 'Alert/ShowAlertWindow', 'Alert/ButtonClick']
async def main():
    async with connect() as ws:
        values = {}
        def keep(f):
            if f[0] in ('value', 'registered', 'type') and len(f) > 3: values[(f[0], f[1])] = f[3:]
        for name in ALERT + ['SongListControl/NumOfSong']:
            await send(ws, 'registparam', name)
        def shown(f):
            keep(f)
            return value('Alert/ShowAlertWindow', '1')(f)
        # Each failure is an alert of its own, with its own title.
        for _ in range(2):
            await until(ws, shown)
            print('title:', values[('value', 'Alert/Title')][0])
            print(values[('value', 'Alert/Message')][0])
            print('buttons:', ' '.join(values[('type', 'Alert/ButtonText')]))
            await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '0')
            await until(ws, lambda f: keep(f) or value('Alert/ShowAlertWindow', '0')(f))
        for name in ['SongListControl/CurrentSong', 'SongListControl/WindowSize', 'SongListControl/SongLine0']:
            await send(ws, 'registparam', name)
        await first_song_row(ws)
        # The song's file goes; choosing the song tells so.
        os.remove(sys.argv[3])
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        f = await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/Message' and 'nonexistent' in f[3])
        print(f[3])
asyncio.run(main())
)", music + "/first song.wav");
    const std::string gone = music + "/gone.wav";
    // The text file that was named directly is in the list, while the one in the folder is not: a
    // folder's stray files are passed over. Paths are shown in full, also for those that were
    // given in relative form.
    EXPECT_EQ(output, "title: Error\n"
                      "The following files or folders do not exist.\n\n" + gone + "\n"
                      "buttons: OK\n"
                      "title: Warning\n"
                      "The following files were not added: they are damaged, empty or of a type Lumivex cannot play.\n\n" +
                      music + "/empty.wav\n" + music + "/notes.txt\n" + root.path() + "/album/broken.flac\n"
                      "buttons: OK\n"
                      "The following songs refer to nonexistent files.\n\nfirst song (" + music + "/first song.wav)\n")
        << readFile(root.path() + "/out.txt");
}


// The console page in Chromium with the menus' labels and an alert, in English
// and in Japanese: the texts come from the program's table in the user's
// language, the states of the player, the recorder, the meter, the alert's
// icon, the fades and the device type too (the program's own names for them
// stay what peers read). The screenshots stay in the build folder to be
// looked at.
TEST_F(App, ConsoleShowsMenuLabelsAndAnAlertInBothLanguages) {
    // The texts are read from the page as it shows them, so the browser is needed.
    if (runCommand("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed";
    // One language: the locale that the program is started with, a suffix for the pictures and the
    // three lines of text that the script must print.
    struct Case {
        const char* locale;
        const char* suffix;
        std::string expected;
    };
    // Both cases go through the same script, so a word that is missing in one language shows as a
    // difference at the same place. The first line has the menus and the alert, the second the
    // page's own words and lists, and the third the names of the states.
    const Case cases[] = {
        {"en_US.UTF-8", "en",
         "File|Controls|Error|The following files or folders do not exist.|OK|Library\n"
         "Filter|name|kind|value|bounds|set|connected|All,Title,Artist,Album|Line,Phono|Default Prefix,User Prefix|"
         "Auto|Simulated Output|Left / Right\n"
         "Playing,Pause,Stop|Repeat Off,Repeat All,Repeat One|Shuffle Off,Shuffle All|Stop,Standby,Recording,Input Monitor|"
         "Off,Yellow,Red|No Icon,Question,Warning,Information|Off,Type 1,Type 2|Simulated|Recording\n"},
        {"ja_JP.UTF-8", "ja",
         "ファイル|コントロール|エラー|次のファイルまたはフォルダは存在しません。|OK|ライブラリ\n"
         "フィルター|名前|種類|値|範囲|設定|接続済み|すべて,タイトル,アーティスト,アルバム|ライン,フォノ|"
         "標準の接頭辞,ユーザーの接頭辞|自動|シミュレーション出力|左 / 右\n"
         "再生中,一時停止,停止|リピートオフ,全曲リピート,1曲リピート|シャッフルオフ,シャッフル|停止,スタンバイ,録音中,入力モニター|"
         "オフ,黄,赤|アイコンなし,質問,警告,情報|オフ,タイプ1,タイプ2|シミュレーション|録音\n"},
    };
    // The language goes back as it was: the tests after this one start their
    // programs in the suite's own (the fixture puts the working folder back).
    struct Restore {
        // The value is copied, because the pointer that getenv gives may become invalid when the
        // variable is set again. No value is remembered as such, as an unset variable is not the
        // same as an empty one.
        std::optional<std::string> locale =
            std::getenv("LC_ALL") ? std::optional<std::string>(std::getenv("LC_ALL")) : std::nullopt;
        ~Restore() {
            // Runs also when an assertion leaves the test in the middle of a language.
            if (locale) ::setenv("LC_ALL", locale->c_str(), 1);
            else ::unsetenv("LC_ALL");
        }
    } restore;
    // The argument below is a relative path, so the folder decides what the alert's text says.
    ASSERT_EQ(::chdir(root.path().c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        ::setenv("LC_ALL", c.locale, 1);
        // The second round would otherwise find the address of the first program, which has ended
        // by then.
        fs::remove(root.path() + "/url");
        // The file does not exist on purpose: the start then raises the alert whose title, text
        // and button are compared in both languages.
        Program app({"not here.wav"}, root.path() + "/out.txt");
        ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
        std::string shot = CONSOLE_SCREENSHOT;
        // The suffix gives each language its own pictures. The script makes a second name from
        // this one by replacing "-alert-" with "-states-", so that part has to stay in the name.
        shot.replace(shot.size() - 4, 4, std::string("-alert-") + c.suffix + ".png");
        fs::remove(shot);
        // The page is given the secret by writing it into the storage of its origin and loading it
        // again. The script then hides the rows that do not matter, waits until the texts have
        // arrived and prints them joined by bars. For the device types just the last one is
        // compared, as the others depend on the machine. Numbers in front of names are cut off, so
        // only the words remain.
        const std::string output = python(R"(
import json, os, subprocess, tempfile, time, urllib.request, base64
from headless import HeadlessPage
async def main():
    async with HeadlessPage('1000,820') as page:
        call, js, wait = page.call, page.js, page.wait
        def cell(name):
            return f'(document.querySelector(\'tr[data-name="{name}"] td.value\') || {{}}).textContent'
        def bounds(name):
            return f'(document.querySelector(\'tr[data-name="{name}"] td.bounds\') || {{}}).textContent'
        # The page keeps the session secret in its origin's storage (as after
        # its own exchange of a code): given this client's, a reload connects.
        await call('Page.navigate', url=f'http://127.0.0.1:{PORT}/')
        await wait("document.getElementById('status') && document.getElementById('status').dataset.state === 'closed'")
        await js(f'sessionStorage.setItem("lumivex-session", "{TOKEN}"); true')
        await call('Page.reload')
        await wait("document.getElementById('status') && document.getElementById('status').dataset.state === 'connected'")
        await wait(cell('Alert/ShowAlertWindow') + " === '1'")
        await wait(cell('Menu_Name_File') + " !== undefined && " + cell('Menu_Name_File') + " !== ''")
        # The menus' labels and the alert, nothing else.
        await js(r'''(() => { const shown = /^(Menu_Name_|Menu_Item_(Add|OpenFolder|Export|BurnDisc|Play|Pause|Stop|About|UsersGuide)$|Alert\/(Title|Message|ButtonText|ShowAlertWindow)$|SongListControl\/SongListLine0$)/;
            for (const r of document.querySelectorAll('#rows tr')) r.hidden = !shown.test(r.dataset.name); return true; })()''')
        message = await js(cell('Alert/Message'))
        # The song list's playlists, the library first, in the user's language too.
        await wait(cell('SongListControl/SongListLine0') + " !== undefined && " + cell('SongListControl/SongListLine0') + " !== ''")
        print('|'.join([await js(cell('Menu_Name_File')), await js(cell('Menu_Name_Controls')), await js(cell('Alert/Title')),
                        message.split('\n')[0], (await js(bounds('Alert/ButtonText'))).replace('1: ', ''),
                        await js(cell('SongListControl/SongListLine0'))]))
        # The page's own words and the lists' items the program names.
        await wait("rows.get('Page_Shown') && rows.get('Page_Shown').text !== undefined && "
                   "rows.get('Preferences/Channel') && (rows.get('Preferences/Channel').items || []).length > 0")
        print(await js(r'''(() => { const t = id => document.getElementById(id).textContent;
            const items = n => ((rows.get(n) || {}).items || []).map(i => i.split('\x1e').pop());
            return [t('filter-label'), t('head-name'), t('head-kind'), t('head-value'), t('head-bounds'), t('head-set'),
                    t('status'), items('SongListControl/SearchType').join(','), items('RecSetting/InputType').join(','),
                    items('RecSetting/FileNamePrefixType').join(','), items('Preferences/SampleRate').slice(-1).join(),
                    items('Preferences/DriverName').slice(1).join(','), items('Preferences/Channel').join(',')].join('|'); })()'''))
        shot = await call('Page.captureScreenshot', format='png')
        open(sys.argv[3], 'wb').write(base64.b64decode(shot['data']))
        # The states the program names by its own words, as the bounds column shows them.
        states = ['PlayerInformation/PlayerStatus', 'PlayerInformation/Repeat', 'PlayerInformation/Shuffle',
                  'RecoderInformation/RecorderStatus', 'LevelMeter/ClipStatus', 'Alert/IconType',
                  'SongInformation/FadeInType', 'Preferences/DeviceType']
        await wait(' && '.join(f"rows.get('{n}') && (rows.get('{n}').items || []).length > 0" for n in states) +
                   " && rows.get('Item_Playing') && rows.get('Item_Playing').text")
        await js(r'''(() => { const shown = new Set(%s);
            for (const r of document.querySelectorAll('#rows tr')) r.hidden = !shown.has(r.dataset.name); return true; })()''' % json.dumps(states + ['RecSetting/FileName']))
        # The device type's last item is the simulated output's; the others are the machine's.
        said = [(await js(bounds(n))).split('\n') for n in states]
        said[-1] = said[-1][-1:]
        print('|'.join(','.join(i.split(': ', 1)[1] for i in items) for items in said) + '|' +
              await js(cell('RecSetting/FileName')))
        shot = await call('Page.captureScreenshot', format='png')
        open(sys.argv[3].replace('-alert-', '-states-'), 'wb').write(base64.b64decode(shot['data']))
asyncio.run(main())
)", shot);
        // Each language is compared as a whole. SCOPED_TRACE above adds the locale to a failure,
        // as the loop runs the same line twice.
        EXPECT_EQ(output, c.expected);
        EXPECT_TRUE(fs::exists(shot));
        // The program has to end before the next round starts, or that start would hand its
        // argument to this one.
        const auto code = app.exitCode();
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0) << readFile(root.path() + "/out.txt");
    }
}

// A song library that cannot be opened for writing is said on the page.
TEST_F(App, ALibraryThatCannotBeWrittenIsAnAlert) {
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    const std::string folder = std::string(settings) + "/Lumivex";
    // The file name is taken by a folder, which makes opening the library fail whatever rights the
    // test has.
    fs::create_directories(folder + "/Lumivex.db");  // a folder where the database file belongs
    Program app({}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // Waits for a message that is not empty, since the registration may first be answered with the
    // empty text from before the alert.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        for name in ['Alert/Title', 'Alert/Message']:
            await send(ws, 'registparam', name)
        f = await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/Message' and f[3] != '')
        print(f[3])
asyncio.run(main())
)");
    // The text names the folder of the library, which is where the user has to look, and says what
    // the program does without it.
    EXPECT_EQ(output, "The song library in \"" + folder + "\" could not be opened. Lumivex runs without it: nothing is imported or listed.\n")
        << readFile(root.path() + "/out.txt");
    app.signal(SIGTERM);
    // Just the ending is asked for here; the signal was sent while the alert was still open.
    EXPECT_TRUE(app.exitCode().has_value());
}

// A relative path handed over by a second start names the file in the folder
// that start was made in, not in the running program's folder.
TEST_F(App, ASecondStartsRelativePathNamesAFileInItsOwnFolder) {
    // The running program is started before the folder is changed, so the two programs have
    // different working folders.
    Program first({}, root.path() + "/first.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/first.txt");
    // The name given below exists in this folder and not in that of the first program. Had the
    // path been passed on as it was typed, the first program would not find it.
    ASSERT_EQ(::chdir((root.path() + "/music dir").c_str()), 0);
    {
        Program second({"first song.wav"}, root.path() + "/second.txt");
        // The second start ends by itself after the hand-over, and its status shows that the
        // running program took the request.
        const auto code = second.exitCode();
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0);
    }
    // The first program was started without any file, so a count of 1 can come only from the
    // second start.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await send(ws, 'registparam', 'SongListControl/NumOfSong')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong' and f[3] == '1')
        print('imported')
asyncio.run(main())
)");
    EXPECT_EQ(output, "imported\n") << readFile(root.path() + "/first.txt");
    first.signal(SIGTERM);
    EXPECT_TRUE(first.exitCode().has_value());
}

// A library that cannot be written: the program starts, lists the songs it
// can read and says on the page that the library cannot be saved; files
// dropped on the page are refused with the same words. Each case makes the
// library of a first run unwritable in the way a user meets it.
struct UnwritableLibrary {
    // Chooses the branch that makes the fault, and becomes the name of the test after blanks and
    // hyphens have been replaced.
    const char* name;
    // True where the program must run as an ordinary user. Root may write to read-only files, so
    // that fault would have no effect on it, whereas the other three stop root as well.
    bool asAnotherUser;
};
// Combines the fixture with the list of faults, so the tones, the settings and the client are set
// up as for the other tests.
class AppWithUnwritableLibrary : public App, public ::testing::WithParamInterface<UnwritableLibrary> {};

// Runs in four parts: a first program makes a library with one song and ends, the library is made
// unwritable, a second program is started on it, and a client checks what it shows and says. The
// undoing of the fault is arranged as soon as the fault exists, since a folder left mounted or
// immutable could not be cleaned up after the test.
TEST_P(AppWithUnwritableLibrary, StartsShowsWhatItReadsAndSaysTheLibraryCannotBeSaved) {
    const UnwritableLibrary c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "the faults need root to be made";
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    const std::string library = std::string(settings) + "/Lumivex";
    {
        // The library has to hold a song, so that the second program has something to read
        // although it can write nothing.
        Program first({song}, root.path() + "/first.txt");
        ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/first.txt");
        ASSERT_EQ(python(R"(
async def main():
    async with connect() as ws:
        await send(ws, 'registparam', 'SongListControl/NumOfSong')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong' and f[3] == '1')
        print('one song')
asyncio.run(main())
)"),
                  "one song\n");
        // Without an orderly end the rest would test a library that is still being written, so
        // this is an assertion.
        ASSERT_EQ(first.terminate(), 0) << readFile(root.path() + "/first.txt");
    }
    // On a loaded machine the first run's end can be cut short by its grace
    // time, and its last writes then stay in the log files beside each
    // database. A folder that keeps those files can still be written (SQLite
    // writes into them), so the library is not the unwritable one this test
    // makes: the logs are written into the databases, as an orderly end does.
    for (const auto& e : fs::directory_iterator(library))
        if (e.path().extension() == ".db") {
            EXPECT_EQ(runCommand("sqlite3 '" + e.path().string() + "' 'PRAGMA wal_checkpoint(TRUNCATE)' 2>&1 | cut -d'|' -f1"),
                      "0\n")
                << e.path();
        }
    // No log may be left beside a database, or the library could still be written through it.
    for (const auto& e : fs::directory_iterator(library))
        ASSERT_FALSE(e.path().string().ends_with("-wal")) << e.path() << " is left\n" << readFile(root.path() + "/first.txt");
    fs::remove(root.path() + "/url");
    // The fault, and its undoing at the end whatever happens.
    std::vector<std::string> undo;
    struct Undo {
        std::vector<std::string>& commands;
        ~Undo() {
            // The last change is undone first, as a later one may rest on an earlier one.
            for (auto it = commands.rbegin(); it != commands.rend(); ++it) runCommand(*it + " 2>&1");
        }
    } undoAtEnd{undo};
    const std::string quoted = "'" + library + "'";
    const std::string which = c.name;
    if (which == "immutable folder") {
        // The immutable flag stops even root from making or changing entries in the folder. Not
        // each file system has it, which is found out by trying.
        if (runCommand("chattr +i " + quoted + " 2>&1 && echo done") != "done\n")
            GTEST_SKIP() << "no immutable files on this file system";
        undo.push_back("chattr -i " + quoted);
    } else if (which == "read-only bind mount") {
        // The folder is mounted onto itself, so that it becomes a mount of its own which can be
        // made read-only without touching the rest of the file system.
        if (runCommand("mount --bind " + quoted + " " + quoted + " 2>&1 && echo done") != "done\n")
            GTEST_SKIP() << "no bind mounts here";
        undo.push_back("umount -l " + quoted);
        // A bind mount takes over the options of its source, so the read-only option needs this
        // second step. The undoing was noted before it, so a failure here still takes the mount
        // away.
        ASSERT_EQ(runCommand("mount -o remount,bind,ro " + quoted + " 2>&1 && echo done"), "done\n");
    } else if (which == "full disk") {
        // The mount hides the real folder. The library is therefore copied aside, the small file
        // system put in its place and the library copied back onto it.
        const std::string saved = root.path() + "/library copy";
        fs::copy(library, saved, fs::copy_options::recursive);
        if (runCommand("mount -t tmpfs -o size=1m tmpfs " + quoted + " 2>&1 && echo done") != "done\n")
            GTEST_SKIP() << "a small tmpfs cannot be mounted here";
        undo.push_back("umount -l " + quoted);
        fs::copy(saved, library, fs::copy_options::recursive);
        // Writes zeros until nothing is left of the 1 MB. dd ends with an error because of that,
        // which is the aim, so its output is ignored.
        runCommand("dd if=/dev/zero of=" + quoted + "/filler bs=4k 2>&1");
    } else {
        // The library's files read-only to their owner, an ordinary user.
        for (const auto& e : fs::recursive_directory_iterator(library))
            if (e.is_regular_file()) fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        // The other user must own the test's folder and the settings, or the program would fail
        // for reasons that have nothing to do with the library.
        ASSERT_EQ(runCommand("chown -R 65534:65534 '" + root.path() + "' '" + settings + "' && echo done"), "done\n");
        fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::add);
    }
    std::vector<std::string> arguments;
    std::string program = LUMIVEX_PROGRAM;
    if (c.asAnotherUser) {
        // setpriv changes the user and then runs the program in its place, with no groups left.
        // The double hyphen ends its own options.
        arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program};
        program = "/usr/bin/setpriv";
    }
    // This class takes the path of the program to be run, which is either the program itself or
    // setpriv in front of it.
    servertest::ProgramProcess second(program, arguments, root.path() + "/second.txt");
    // The exchange is left out where the program runs as another user: the test process is not
    // that user, and a code is accepted from the program's own user only.
    ASSERT_TRUE(waitForShellAddress(!c.asAnotherUser)) << readFile(root.path() + "/second.txt");
    if (c.asAnotherUser) {
        // The page's code is exchanged by a process of the program's own user.
        const std::string answer =
            runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups curl -s --max-time 10 -w ' %{http_code}' "
                       "-X POST -H 'X-Lumivex-Code: " + code + "' http://127.0.0.1:" + port + "/session");
        // curl was told to write a blank and the status behind the answer, so the last four
        // characters are the status and what stands before them is the secret.
        ASSERT_EQ(answer.substr(answer.size() - 4), " 200") << answer;
        token = answer.substr(0, answer.size() - 4);
    }
    // The sort columns are registered because the song list is shown only once a page has them.
    // The count and the alert may come in either order, and listedAndTold() waits for both. The
    // alert is answered, and then the song's path is sent as a drop, which must bring the same
    // words again.
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        told = {}
        def alert(f):
            if f[0] == 'value' and f[1] == 'Alert/Message': told['m'] = f[3]
            return f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1'
        def listedAndTold(f):
            if f[0] == 'value' and f[1] == 'SongListControl/NumOfSong': told['songs'] = f[3]
            if alert(f): told['shown'] = True
            return told.get('songs') == '1' and told.get('shown')
        # The song list is shown once a page shows its sort columns.
        for name in ['SongListControl/NumOfSong', 'Alert/Message', 'Alert/ShowAlertWindow', 'Alert/ButtonClick',
                     'Import/FilePath'] + ['SongListControl/SortBy' + c for c in
                                           ('PlayOrder', 'Title', 'Artist', 'Album', 'Time', 'Genre', 'Format')]:
            await send(ws, 'registparam', name)
        await until(ws, listedAndTold)
        print('the song is listed')
        print('told:', told['m'].split(chr(10))[0])
        print('a full disk named as full:', text('Export_DiskFull').split(chr(10))[0] in told['m'])
        await send(ws, 'setvalue', 'Alert/ButtonClick', 'i', '0')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '0')
        await send(ws, 'setvalue', 'Import/FilePath', 't', sys.argv[3])
        await until(ws, alert)
        print('a drop is refused:', told['m'].split(chr(10))[0])
asyncio.run(main())
)",
                                      song);
    // Three lines are the same for all faults. The one about the full disk differs: it must be
    // True only for the disk that really is full, so the other faults may not be explained with a
    // lack of room.
    EXPECT_EQ(output,
              "the song is listed\ntold: The song library cannot be saved.\n"
              "a full disk named as full: " + std::string(which == "full disk" ? "True" : "False") + "\n"
              "a drop is refused: The song library cannot be saved.\n")
        << readFile(root.path() + "/second.txt");
    EXPECT_EQ(second.terminate(), 0) << readFile(root.path() + "/second.txt");
}

// Each fault becomes a test of its own, so one that the machine cannot make is skipped without
// touching the others.
INSTANTIATE_TEST_SUITE_P(EveryWay, AppWithUnwritableLibrary,
                         ::testing::Values(UnwritableLibrary{"immutable folder", false},
                                           UnwritableLibrary{"read-only bind mount", false},
                                           UnwritableLibrary{"full disk", false},
                                           UnwritableLibrary{"read-only files", true}),
                         [](const auto& info) {
                             // A name in GoogleTest may consist only of letters, digits and
                             // underscores, so "read-only bind mount" becomes
                             // read_only_bind_mount. The four names stay different after the
                             // change, which is required as well.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == ' ' || ch == '-') ch = '_';
                             return name;
                         });

// Every way to quit with nothing running ends the program in order, without
// the forced end: a quit request from a page that keeps its connection,
// Ctrl-C, SIGTERM, and the last page closed while an alert waits for its
// answer (it is dropped, as nothing runs). The socket and the pages go.
class AppQuits : public App, public ::testing::WithParamInterface<const char*> {};

// The four ways share the start and the checks at the end and differ only in how the program is
// told to go. A fifth way needs a value in the list below and a branch here; without a branch it
// would be treated as SIGTERM.
TEST_P(AppQuits, InOrderWithoutTheForcedEnd) {
    const std::string way = GetParam(), out = root.path() + "/out.txt";
    ASSERT_TRUE(startOnTone("tone.wav", 2)) << readFile(out);
    Program& app = *program;
    // The clock starts before the way is tried, so the recorded time includes the client's own
    // start and its waits.
    const auto asked = std::chrono::steady_clock::now();
    if (way == "QuitRequest") {
        // The client stays connected after the reply and reads until the program closes the
        // connection with a proper handshake. The text is printed just for that case.
        EXPECT_EQ(python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'ProcessControl/QuitReply', 'ProcessControl/QuitRequest')
        await send(ws, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')
        await until(ws, value('ProcessControl/QuitReply', '1'))
        try:
            while True:
                await asyncio.wait_for(ws.recv(), 120)
        except websockets.ConnectionClosedOK:
            print('closed in order')
asyncio.run(main())
)"),
                  "closed in order\n");
    } else if (way == "LastPageWithAnAlert") {
        // A folder that does not exist raises the question, and the script ends without answering.
        // The last page has then gone with an alert open and no export under way.
        EXPECT_EQ(python(R"(
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'Alert/ShowAlertWindow')
        await open_export_window(ws)
        await send(ws, 'setvalue', 'Export/SelectedOutputFolder', 's', sys.argv[3] + '/missing')
        await until(ws, value('Alert/ShowAlertWindow', '1'))
        print('asked')
asyncio.run(main())
)",
                         root.path()),
                  "asked\n");
    } else {
        // The signal goes to the program directly, and no client has been connected before.
        app.signal(way == "Ctrl-C" ? SIGINT : SIGTERM);
    }
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(out);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    // The time is written to the test report and not judged, as it depends on the load of the
    // machine.
    RecordProperty("seconds_to_end", std::to_string(seconds));
    // An empty text from leftovers() means that there is nothing to complain of in the output and
    // in the runtime folder. The status alone would not be enough, since the forced end also gives
    // 0.
    EXPECT_EQ(leftovers(readFile(out)), "") << readFile(out);
}

INSTANTIATE_TEST_SUITE_P(EveryWay, AppQuits,
                         ::testing::Values("QuitRequest", "Ctrl-C", "SIGTERM", "LastPageWithAnAlert"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // Hyphens are not allowed in the names of tests, so "Ctrl-C" is
                             // listed as CtrlC. remove() moves the remaining characters forward
                             // and erase() cuts off the rest.
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// Ways out while the program is busy end it in order (exit 0, no forced
// end, socket and pages gone, the run marked as ended normally, which
// shutdown writes after the host's settings):
// - Ctrl-C 2 s after an import of 1,500 files was cancelled;
// - QuitRequest or Ctrl-C while a finished export's clipped-samples alert is
//   open: nothing is in progress, so nothing is asked (the alert goes with
//   the program);
// - Ctrl-C with no page open while an export runs: the terminal says what
//   the program waits for, and a second Ctrl-C cancels the export and quits,
//   leaving no file behind.
class AppQuitsWhileBusy : public App, public ::testing::WithParamInterface<const char*> {};

// One script serves the four ways and is told which one to take. It sends the signals itself,
// because they have to come at a certain point of its talk with the program, which the test
// outside could not see.
TEST_P(AppQuitsWhileBusy, InOrder) {
    const std::string way = GetParam(), out = root.path() + "/out.txt";
    // Only the way with a running export needs the long tone, so that its conversion is still
    // going when the page has left. The others just need an export that is soon over.
    ASSERT_TRUE(startOnTone("tone.wav", way == std::string("RunningExportCtrlCWithoutAPage") ? 240 : 2))
        << readFile(out);
    Program& app = *program;
    // The client signals the program itself, when the page has come as far as the way asks.
    const std::string said = python(R"(
import os, signal, time, wave
OUT, WAY, PID, LOG, HOME = sys.argv[3].split('|')
PID = int(PID)
def logged(text):
    return text in open(LOG, errors='replace').read()
async def wait_logged(text, limit=60):
    end = time.monotonic() + limit
    while not logged(text):
        if time.monotonic() > end: raise RuntimeError('the program never said ' + repr(text))
        await asyncio.sleep(0.05)
async def main():
    if WAY == 'CancelledImportCtrlC':
        folder = HOME + '/many'
        os.makedirs(folder)
        for i in range(1500):
            with wave.open(f'{folder}/song{i:04}.wav', 'wb') as w:
                w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100); w.writeframes(b'\0' * 4 * 4410)
        async with connect() as ws:
            await register(ws, 'Import/FilePath', 'Import/Cancel', 'Import/IsProcessing')
            await send(ws, 'setvalue', 'Import/FilePath', 't', folder)
            await until(ws, value('Import/IsProcessing', '1'))
            await send(ws, 'setvalue', 'Import/Cancel', 'e', '')
            await until(ws, value('Import/IsProcessing', '0'))
            # The user presses Ctrl-C a moment after the cancel has been taken:
            # the case being tried, not a wait for a result.
            await asyncio.sleep(2)
            os.kill(PID, signal.SIGINT)
            try:
                while True: await asyncio.wait_for(ws.recv(), 120)
            except websockets.ConnectionClosedOK:
                print('closed in order')
        return
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'SongInformation/GaindB', 'Export/SampleRate',
                       'ProgressWindow/ShowProgressWindow', 'Alert/Message', 'Alert/ShowAlertWindow',
                       'ProcessControl/QuitRequest', 'ProcessControl/QuitReply')
        await open_export_window(ws)
        if WAY == 'RunningExportCtrlCWithoutAPage':
            # A rate conversion of four minutes, running when the page goes.
            await export_flac_into(ws, OUT)
            await send(ws, 'setvalue', 'Export/SampleRate', 'i', '5')
            await settled(ws)
            await send(ws, 'setvalue', 'Export/Ok', 'e', '')
            await until(ws, value('ProgressWindow/ShowProgressWindow', '1'))
        else:
            # 12 dB up: the half-scale tone clips in a 16-bit FLAC, whose alert stays open.
            await send(ws, 'setvalue', 'SongInformation/GaindB', 'f', '12')
            await export_flac_into(ws, OUT)
            await send(ws, 'setvalue', 'Export/Ok', 'e', '')
            await until(ws, lambda f: alert_shown(f) and 'clipped' in TOLD['m'])
            if WAY == 'FinishedExportAlertQuitRequest': await send(ws, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')
            else: os.kill(PID, signal.SIGINT)
            # Nothing is asked before the page is closed in order.
            try:
                while True:
                    f = (await asyncio.wait_for(ws.recv(), 120)).split('\x1f')
                    if value('Alert/Message')(f): print('asked', f[3].replace('\n', ' '))
            except websockets.ConnectionClosedOK:
                print('closed in order')
            return
    # The page is gone: the program says what it waits for, and Ctrl-C again quits.
    await wait_logged('WebSocket connection closed.')
    os.kill(PID, signal.SIGINT)
    await wait_logged('Ctrl-C again')
    lines = [l for l in open(LOG, errors='replace').read().splitlines() if 'Ctrl-C again' in l]
    print(lines[0])
    os.kill(PID, signal.SIGINT)
asyncio.run(main())
)",
                                    exports + "|" + way + "|" + std::to_string(app.pid()) + "|" + out + "|" + root.path());
    // The expected text and the state of the export folder both depend on whether an export was
    // still running.
    const bool running = way == std::string("RunningExportCtrlCWithoutAPage");
    // Without a page the question can only be put on the terminal, and the whole line is compared:
    // what is running, what it waits for and how to end it.
    EXPECT_EQ(said, running ? "Lumivex: an export is running; it goes on until a page answers whether to cancel it "
                              "and quit; Ctrl-C again cancels it and quits\n"
                            : "closed in order\n")
        << readFile(out);
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(out);
    EXPECT_EQ(leftovers(readFile(out)), "") << readFile(out);
    // The marker is written late in the shutdown, so it shows that the program was not cut off on
    // the way, also where it had to cancel something.
    EXPECT_EQ(registryValue("AppHasNormallyQuit"), 1);
    // A cancelled export leaves nothing, a finished one its file.
    if (way != std::string("CancelledImportCtrlC")) {
        // One comparison covers both outcomes: the folder is empty if the export was cancelled and
        // holds a file if it had ended before the quit.
        EXPECT_EQ(fs::is_empty(exports), running);
    }
}

// The values are valid test names already, so they are used as they are. The last one is also
// compared by its text in the test, and a change has to be made in both places.
INSTANTIATE_TEST_SUITE_P(Ways, AppQuitsWhileBusy,
                         ::testing::Values("CancelledImportCtrlC", "FinishedExportAlertQuitRequest",
                                           "FinishedExportAlertCtrlC", "RunningExportCtrlCWithoutAPage"),
                         [](const auto& info) { return std::string(info.param); });

// Ctrl-C while a burn or an erase waits on a question, with the page open or
// gone, writes nothing beyond what was there: the blank CD-R stays blank, a
// used CD-RW keeps its data, and no track is left in the temporary folder.
// - a burn waiting on its clipped-samples alert: the first Ctrl-C asks (on
//   the page at once, in the alert's place, or only on the terminal once the
//   page is gone), the second cancels the burn before the alert's wait
//   gives up;
// - the erase's own question (nothing runs yet): one Ctrl-C quits, or the
//   last page's going does, and the question counts as not answered.
class AppCtrlCWhileAsked : public App, public ::testing::WithParamInterface<const char*> {};

// Four ways come from two choices: what is waiting, a burn or an erase, and whether the page is
// still there. The name of the way decides both, and the drive is prepared to match, so that
// anything written in spite of the quit can be seen.
TEST_P(AppCtrlCWhileAsked, WritesNothing) {
    const std::string way = GetParam();
    // The choice is read from the name: it begins with "Erase" for the erase cases, and it
    // contains "WithAPage" where the page stays. The other form, "WithoutAPage", does not contain
    // that text.
    const bool erase = way.rfind("Erase", 0) == 0, page = way.find("WithAPage") != std::string::npos;
    const std::string medium = erase ? "type 3\nerasable 1\nsectors 333000\n" : "type 2\nerasable 0\nsectors 333000\n";
    const std::string drive = useVirtualDrive(medium), temp = root.path() + "/temp", out = root.path() + "/out.txt";
    // Something has to be on the rewritable disc, or an erase would leave no trace that could be
    // seen.
    if (erase) std::ofstream(drive + "/disc.iso") << "used";
    ASSERT_TRUE(startOnTone("tone.wav", 5)) << readFile(out);
    // For the erase, one signal is enough, or none: without a page the script ends after the
    // question, and its leaving makes the program quit. For the burn, a gain of 12 dB makes the
    // samples clip, which raises the alert before anything is written. The first Ctrl-C puts the
    // quit question in its place and the second one answers it with yes. Without a page, the
    // script follows the same two steps on the program's output.
    const std::string said = python(R"(
import os, signal, time
WAY, PID, LOG = sys.argv[3].split('|')
PID = int(PID)
PAGE = WAY.endswith('WithAPage')
async def wait_logged(text, limit=60):
    end = time.monotonic() + limit
    while text not in open(LOG, errors='replace').read():
        if time.monotonic() > end: raise RuntimeError('the program never said ' + repr(text))
        await asyncio.sleep(0.05)
async def closed(ws):
    try:
        while True: await asyncio.wait_for(ws.recv(), 120)
    except websockets.ConnectionClosedOK:
        print('closed in order')
async def main():
    async with connect() as ws:
        await register(ws, *EXPORT_WINDOW, 'SongInformation/GaindB', 'DiscBurn/ShowDiscBurnWindow',
                       'DiscBurn/DiscDrive', 'DiscBurn/Source', 'DiscBurn/DiscType', 'DiscBurn/Burn',
                       'DiscBurn/Erase', 'Alert/Title', 'Alert/Message', 'Alert/ShowAlertWindow')
        await first_song_row(ws)
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        await until(ws, value('PlayerInformation/PlayerStatus', '1'))
        if WAY.startswith('Erase'):
            await open_audio_cd_burn(ws)
            await send(ws, 'setvalue', 'DiscBurn/DiscDrive', 'i', '0')
            await settled(ws)
            await send(ws, 'setvalue', 'DiscBurn/Erase', 'e', '')
            await until(ws, alert_shown, 120)
            print('asked', TOLD['m'].splitlines()[0])
            if PAGE:
                os.kill(PID, signal.SIGINT)
                await closed(ws)
            return
        # 12 dB up: the half-scale tone clips on the disc's 16 bits.
        await send(ws, 'setvalue', 'SongInformation/GaindB', 'f', '12')
        await open_audio_cd_burn(ws)
        await settled(ws)
        await send(ws, 'setvalue', 'DiscBurn/Burn', 'e', '')
        await until(ws, lambda f: alert_shown(f) and 'clipped' in TOLD['m'], 120)
        print('asked', TOLD['t'] + ':', TOLD['m'].split(' ', 1)[1])
        if PAGE:
            os.kill(PID, signal.SIGINT)
            # The question takes the alert's place at once; the second Ctrl-C
            # comes while it waits.
            f = await until(ws, lambda f: value('Alert/Message')(f) and 'quit' in f[3], 120)
            print('then asked', f[3].replace('\n', ' '))
            os.kill(PID, signal.SIGINT)
            await closed(ws)
            return
    await wait_logged('WebSocket connection closed.')
    os.kill(PID, signal.SIGINT)
    await wait_logged('Ctrl-C again')
    os.kill(PID, signal.SIGINT)
asyncio.run(main())
)",
                                    way + "|" + std::to_string(program->pid()) + "|" + out);
    // The burn's alert begins with the number of clipped samples, which the script cuts off at the
    // first blank, as it is not the test's concern.
    const std::string asked = erase ? "asked All data on the disc will be erased.\n"
                                    : "asked Warning: samples were louder than full scale and were clipped.\n";
    // An erase that is only asked about has not begun, so there is no second question in that
    // case.
    const std::string question = erase ? "" : "then asked A disc is being burned. Cancel it and quit Lumivex?\n";
    // Cases without a page end after the first line, because nobody is connected who could see the
    // rest.
    EXPECT_EQ(said, asked + (page ? question + "closed in order\n" : "")) << readFile(out);
    EXPECT_EQ(program->exitCode().value_or(-1), 0) << readFile(out);
    // Neither the image nor its sheet may exist anywhere below the drive, ejected discs included.
    EXPECT_EQ(findBelow(drive, "disc.bin"), "") << readFile(out);
    EXPECT_EQ(findBelow(drive, "disc.cue"), "");
    // The medium's description is compared with what the test wrote. It would have changed if the
    // drive had taken the disc for a written one.
    EXPECT_EQ(readFile(drive + "/medium"), medium);
    if (erase) {
        // The contents are compared and not just the file's presence, as an erase could also have
        // emptied it.
        EXPECT_EQ(readFile(drive + "/disc.iso"), "used");
    }
    // A cancelled burn had prepared its tracks already, so this shows that the files were cleaned
    // up on the way out.
    EXPECT_TRUE(fs::is_empty(temp));
    EXPECT_EQ(leftovers(readFile(out)), "") << readFile(out);
}

INSTANTIATE_TEST_SUITE_P(Ways, AppCtrlCWhileAsked,
                         ::testing::Values("BurnAlertWithoutAPage", "BurnAlertWithAPage", "EraseQuestionWithoutAPage",
                                           "EraseQuestionWithAPage"),
                         [](const auto& info) { return std::string(info.param); });

// SIGTERM at any moment of the start (before the server, while the shell
// starts, right after the page's code exchange, after a kill -9 left its
// socket and page behind) ends the program with 0, never by an abort (a slow
// start may meet the forced end, which also ends with 0); once a start has
// run far enough to take the socket, nothing is left behind.
TEST_F(App, SigtermAtAnyMomentOfTheStartEndsItInOrder) {
    // The fixture sets this folder for each test. It is where the socket and the pages of a
    // running program lie.
    const std::string run = std::getenv("LUMIVEX_RUNTIME_DIR");
    {
        // The first program is killed without a chance to clean up, so each of the following
        // starts could meet its remains. It is collected before the block ends, so it is certain
        // to be gone.
        Program killed({}, root.path() + "/killed.txt");
        ASSERT_TRUE(waitForShellAddress(false)) << readFile(root.path() + "/killed.txt");
        killed.signal(SIGKILL);
        killed.exitCode();
    }
    // Makes sure that the socket was left behind. Without it the starts below would not have the
    // old socket to deal with.
    ASSERT_TRUE(fs::exists(run + "/Lumivex.socket"));
    // Each start and stop of the sanitizer build costs several seconds of CPU,
    // so there the starts are fewer and their delays spread wider over the
    // same 0.7 s; a build without the sanitizers runs all fifty.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kStarts = 15, kStep = 47;
#else
    // Fifty starts at steps of 23 ms go beyond 700 ms and begin again from the front at shifted
    // places, so the delays do not repeat: start 30 waits 690 ms, and start 31 waits 713 - 700 =
    // 13 ms. With 15 starts at 47 ms the last lies at 658 ms.
    constexpr int kStarts = 50, kStep = 23;
#endif
    for (int i = 0; i < kStarts; ++i) {
        SCOPED_TRACE("start " + std::to_string(i));
        // Makes sure that no address of the round before is left, which the wait for an address in
        // this round would otherwise accept.
        ASSERT_TRUE(servertest::forgetShellAddress(shell, root.path()));
        const std::string out = root.path() + "/start.txt";
        Program app({}, out);
        // From the moment the program holds the signals back (before that,
        // as for any process, SIGTERM ends it with the system's default).
        ASSERT_TRUE(waitUntil([&] { return app.blocksSigterm(); })) << readFile(out);
        // Every fifth start, and the last one, is allowed to come up completely, with its code
        // exchanged. The last one matters for the check behind the loop, since a program that
        // ended early may never have touched the old socket.
        if (i % 5 == 4 || i == kStarts - 1) {
            // Right after the exchange, or a little later.
            ASSERT_TRUE(waitForShellAddress()) << readFile(out);
            // The delays are 0, 50 or 100 ms after the exchange, the time in which the rest of the
            // start is being done.
            std::this_thread::sleep_for(std::chrono::milliseconds(50 * (i % 3)));
        } else {
            // Spread over the start, from before anything runs on.
            std::this_thread::sleep_for(std::chrono::milliseconds(i * kStep % 700));
        }
        app.signal(SIGTERM);
        // A status of 0 rules out an abort, which would end the process by a signal. The assertion
        // stops at the first failing start, and the trace above gives its number.
        ASSERT_EQ(app.exitCode().value_or(-1), 0) << readFile(out);
    }
    // Looked at once at the end and without an output to search, as this is about the files in the
    // runtime folder.
    EXPECT_EQ(leftovers(""), "");
}

// At its start the program prints the page it gives the browser shell and an
// address with a code of its own, before the shell runs: either opens the
// page, and neither spends the other. A shell that fails adds one line, and
// nothing it says itself. Its folders are private, and none is made in the
// home's configuration folder when the settings name another.
TEST_F(App, PrintsBothAddressesBeforeTheShellRunsAndItsFailureIsOneLine) {
    // The shell makes a copy of the program's output as it finds it when it starts. What stands in
    // the copy was therefore printed before the shell ran.
    const std::string out = root.path() + "/out.txt", printed = root.path() + "/printed.txt";
    // The copying is put in front of the fixture's own shell script. Its first line is cut off, as
    // the new script brings its own, and the rest still records the address for the test.
    std::ofstream(shell) << "#!/bin/sh\ncp '" << out << "' '" << printed << "'\n"
                         << servertest::browserShellScript(root.path()).substr(std::string("#!/bin/sh\n").size());
    // The home's configuration folder, where the settings do not put the library.
    const std::string xdgConfig = root.path() + "/xdg-config";
    ::setenv("XDG_CONFIG_HOME", xdgConfig.c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");
    Program app({song}, out);
    ASSERT_TRUE(waitForShellAddress(false)) << readFile(out);
    // The shell's code is copied before the printed address is looked at, because printedAddress()
    // puts its own code in the same member.
    const std::string shellCode = code, said = readFile(printed);
    std::smatch page;
    ASSERT_TRUE(std::regex_search(said, page, std::regex(R"(Open (file://\S+) in a browser)"))) << said;
    // The page printed for the user is the very one that was given to the shell, so it can be
    // opened by hand if the shell does not work.
    EXPECT_EQ(page[1].str(), readFile(root.path() + "/argument"));
    ASSERT_FALSE(printedAddress(printed).empty()) << said;
    EXPECT_NE(code, shellCode);
    // The printed code is spent first, and the shell's must still work afterwards. Both give the
    // same secret, as they open the same session.
    token = exchangeCode(code);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(exchangeCode(shellCode), token);

    const char* config = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(config, nullptr);
    // Neither place for configuration in the home may have been made: the settings name another
    // folder, and an empty one beside it would confuse the user.
    EXPECT_FALSE(fs::exists(xdgConfig + "/Lumivex"));
    EXPECT_FALSE(fs::exists(root.path() + "/.config/Lumivex"));
    for (const std::string& folder : {std::string(config) + "/Lumivex", root.path() + "/.local/state/lumivex/temp"}) {
        SCOPED_TRACE(folder);
        // Exactly the owner's rights are set: others can neither list the folders nor enter them.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_EQ(app.terminate(), 0);

    // This shell writes to both of its outputs and fails. None of its own words may appear, while
    // its status has to be told.
    std::ofstream(shell) << "#!/bin/sh\necho the shell says this\necho and this >&2\nexit 3\n";
    Program failing({song}, out);
    // The program learns of the failure only when the shell has ended, which takes a moment, so
    // the output is polled for the line.
    ASSERT_TRUE(waitUntil([&] { return readFile(out).find("ended with status 3") != std::string::npos; }))
        << readFile(out);
    const std::string failed = readFile(out);
    EXPECT_EQ(failed.find("the shell says"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("and this"), std::string::npos) << failed;
    // The address is what the user needs after such a failure. It is read from the output, and the
    // exchange below shows that its code has not been used up by the shell.
    EXPECT_FALSE(printedAddress(out).empty()) << failed;
    EXPECT_EQ(exchangeCode(code).size(), 32u);
    EXPECT_EQ(failing.terminate(), 0);
}

// Files get in from the console page in Chromium, in both languages: the
// File menu's Add Audio Files brings up the box of "Import/FilePath" (a
// browser never tells a page where a chosen file lives), paths typed there
// one a line are imported (a file of a Japanese name and a folder), and the
// folder of the first becomes the chooser's start folder, in which the box
// starts the next time. The screenshots stay in the build folder.
TEST_F(App, ThePageImportsTypedPathsThroughTheFileMenu) {
    // The file box and the menu item belong to the page, so the test cannot do without the
    // browser.
    if (runCommand("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed";
    // The folder has a Japanese name and lies inside the music folder, so an import of the outer
    // folder finds its song too.
    const std::string japanese = root.path() + "/music dir/音楽";
    fs::create_directories(japanese);
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + japanese + "/曲.wav' synth 2 sine 550 vol 0.3 2>&1");
    const std::vector<std::string> tones = threeTones();  // alpha, beta, gamma: a folder of four songs with "first song"
    // The same steps run in two languages, with one difference that comes from the order: the
    // settings keep the start folder of the first round, and the second begins with it.
    for (const char* locale : {"en_US.UTF-8", "ja_JP.UTF-8"}) {
        SCOPED_TRACE(locale);
        ::setenv("LC_ALL", locale, 1);
        // The library is removed, so the second round has to import the same songs again and the
        // count starts from nothing. The settings lie elsewhere and stay.
        fs::remove_all(std::string(std::getenv("LUMIVEX_CONFIG_DIR")) + "/Lumivex");
        fs::remove(root.path() + "/url");
        Program app({}, root.path() + "/out.txt");
        ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
        std::string shot = CONSOLE_SCREENSHOT;
        shot.replace(shot.size() - 4, 4, std::string("-import-") + std::string(locale).substr(0, 2) + ".png");
        fs::remove(shot);
        // The script presses the menu item and finds the box in front with the focus in it. It
        // types the file, an empty line and the folder; the empty line must do no harm. Five songs
        // come in: four from the folder and the Japanese one, which is named twice but counted
        // once. The start folder must then be the one of the first path, and pressing the menu
        // item again must show it with a slash at its end, ready for a name.
        const std::string output = python(R"PY(
import base64, json
from headless import HeadlessPage
SHOT, JAPANESE, FOLDER = sys.argv[3].split('|')
async def main():
    async with HeadlessPage('1100,800') as page:
        call, js, wait = page.call, page.js, page.wait
        def row(name):
            return f'document.querySelector(\'tr[data-name="{name}"]\')'
        def cell(name):
            return f'({row(name)} || {{querySelector: () => ({{}})}}).querySelector("td.value").textContent'
        box = row('Import/FilePath') + '.querySelector("textarea")'
        await call('Page.navigate', url=f'http://127.0.0.1:{PORT}/')
        await wait("document.getElementById('status') && document.getElementById('status').dataset.state === 'closed'")
        await js(f'sessionStorage.setItem("lumivex-session", "{TOKEN}"); true')
        await call('Page.reload')
        await wait("document.getElementById('status') && document.getElementById('status').dataset.state === 'connected'")
        await wait(row('FileMenu/AddAudioFiles') + ' && ' + row('FileMenu/AddAudioFiles') + '.querySelector("td.kind").textContent === "e"')
        await wait(row('Import/FilePath') + '.querySelector("td.kind").textContent === "t"')
        print('a box for a string set', await js(box + '.hidden') is False, await js(row('Import/FilePath') + '.querySelector("input").hidden'))
        # The menu item, as the page fires it: the box comes up, empty while
        # the chooser has no start folder (the first run), else in it: the
        # settings kept it.
        await js(row('FileMenu/AddAudioFiles') + '.querySelector("button").click(); true')
        await wait(row('Import/FilePath') + '.classList.contains("prompt") && document.activeElement === ' + box)
        print('the menu brings up the box', repr((await js(box + '.value')).replace(JAPANESE, 'JAPANESE')))
        await js(box + f'.value = {json.dumps(JAPANESE + "/曲.wav")} + "\\n\\n" + {json.dumps(FOLDER)}; true')
        await js(row('Import/FilePath') + '.querySelector("button").click(); true')
        # The file and the folder's songs (the folder holds the file too).
        await wait('parseInt(' + cell('SongListControl/NumOfSong') + ') >= 5', 120)
        await wait(cell('FileChooser/InitialPath/Audio') + f" === {json.dumps(JAPANESE)}")
        print('songs added; start folder kept', await js(box + '.value') == '')
        await js(row('FileMenu/AddAudioFiles') + '.querySelector("button").click(); true')
        await wait(box + f'.value === {json.dumps(JAPANESE + "/")}')
        print('the box starts in it')
        await js(r'''(() => { const shown = /^(Import\/FilePath|FileChooser\/InitialPath\/Audio|FileMenu\/(AddAudioFiles|OpenFolder)|SongListControl\/NumOfSong|Menu_Item_(Add|OpenFolder)|Menu_Name_File)$/;
            for (const r of document.querySelectorAll('#rows tr')) r.hidden = !shown.test(r.dataset.name); return true; })()''')
        shot = await call('Page.captureScreenshot', format='png')
        open(SHOT, 'wb').write(base64.b64decode(shot['data']))
asyncio.run(main())
)PY", shot + "|" + japanese + "|" + root.path() + "/music dir");
        // In the first round no start folder has been kept yet, so the box is empty. In the second
        // it begins in the Japanese folder, which shows that the choice has outlived the program.
        const bool first = std::string(locale) == "en_US.UTF-8";
        EXPECT_EQ(output, std::string("a box for a string set True True\nthe menu brings up the box ") +
                              (first ? "''" : "'JAPANESE/'") + "\nsongs added; start folder kept True\nthe box starts in it\n")
            << readFile(root.path() + "/out.txt");
        EXPECT_TRUE(fs::exists(shot));
        // The browser has been closed, so the program ends, and the next round can start one of
        // its own with the other language.
        const auto code = app.exitCode();
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0) << readFile(root.path() + "/out.txt");
    }
    ::unsetenv("LC_ALL");
}

// After a restart a client that registers nothing but the song count reads
// the library's count in its first value, and the number of playlists too.
TEST_F(App, TheSongCountIsCurrentFromTheFirstReadAfterARestart) {
    ::unsetenv("LC_ALL");
    {
        // This run exists to fill the library. It is ended in order, so that what the next one
        // reads has been written completely.
        Program first(threeTones(), root.path() + "/out.txt");
        ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
        EXPECT_EQ(python(R"PY(
async def main():
    async with connect() as ws:
        await register(ws, 'SongListControl/NumOfSong')
        await until(ws, value('SongListControl/NumOfSong', '3'))
        print('imported')
asyncio.run(main())
)PY"),
                  "imported\n");
        // The client has gone, and the program is waited for, as a second start would otherwise
        // hand over to it.
        EXPECT_EQ(first.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
    }
    // Removes the address of the first run, which is no longer valid.
    fs::remove(root.path() + "/url");
    // No songs are named, so a count of 3 can come only from the library of the run before.
    Program again({}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The first value that arrives for each name is taken as it is, without waiting for a certain
    // number. A program that first said 0 and corrected itself later would be caught here.
    EXPECT_EQ(python(R"PY(
async def main():
    async with connect() as ws:
        await register(ws, 'SongListControl/NumOfSong', 'SongListControl/NumOfSongList')
        for name in ['SongListControl/NumOfSong', 'SongListControl/NumOfSongList']:
            print(name, (await until(ws, value(name)))[3])
asyncio.run(main())
)PY"),
              "SongListControl/NumOfSong 3\nSongListControl/NumOfSongList 1\n");
    // The client registered nothing that shows the song list, and the program still ends in the
    // ordinary way when it leaves.
    EXPECT_EQ(again.exitCode().value_or(-1), 0) << readFile(root.path() + "/out.txt");
}

// With no browser shell set, the desktop's browser is started through
// xdg-open, with the display the program was started with (here none);
// when it finds no browser (here its browser fails), the one line names
// xdg-open, not a browser shell, and the printed address still works.
TEST_F(App, WithNoShellSetTheFailureNamesXdgOpen) {
    // The test concerns this tool, so it is skipped where the tool is not installed at its usual
    // place.
    if (::access("/usr/bin/xdg-open", X_OK) != 0) GTEST_SKIP() << "xdg-open is not installed";
    {
        CLXPreferences preferences;
        preferences.setString("BrowserShellProgram", u"");
    }
    const std::string failing = root.path() + "/no-browser.sh";
    std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
    fs::permissions(failing, fs::perms::owner_all);
    // Without a display or a desktop xdg-open tries only $BROWSER.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    // The names are those through which a desktop or a browser could be found. Each is remembered
    // and removed, so the result does not depend on the session in which the tests are run.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "BROWSER"}) {
        const char* v = std::getenv(name);
        // A variable that was not set is kept as an empty optional, so that it is removed again
        // later and not set to an empty text.
        saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("BROWSER", failing.c_str(), 1);
    const std::string out = root.path() + "/out.txt";
    Program app({song}, out);
    // The result is only stored here. The variables are put back first and the assertion comes
    // after, so a failure cannot leave the next tests with a changed environment.
    const bool said = waitUntil([&] { return readFile(out).find("ended with status") != std::string::npos; });
    // The program has its own copy of the environment since its start, so it is not affected by
    // putting the values back while it runs.
    for (const auto& [name, value] : saved)
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    ASSERT_TRUE(said) << readFile(out);
    const std::string text = readFile(out);
    // 3: it found no way to open the page. Given a display name of the
    // program's own making it would look for an X browser first (and end with 4).
    EXPECT_NE(text.find("Lumivex: xdg-open (the desktop's browser; no BrowserShellProgram is set) ended with status 3; "
                        "open one of the addresses above"),
              std::string::npos)
        << text;
    // The same line would speak of a browser shell if one had been set. The user is to look for
    // the fault at the right program.
    EXPECT_EQ(text.find("browser shell"), std::string::npos) << text;
    // This reads the address and stores its code, which the next line exchanges: the way that the
    // message recommends really works.
    ASSERT_FALSE(printedAddress(out).empty()) << text;
    EXPECT_EQ(exchangeCode(code).size(), 32u);
    EXPECT_EQ(app.terminate(), 0) << text;
}

// A page that shows its song list and at once chooses a playlist keeps it:
// the restore of the last playlist shown (the library, from the last run)
// never replaces the page's choice, and a "Selected Playlist" burn burns that
// playlist's songs. While the burn window is open its song-source items
// follow the song list (the library shown: no playlist source). A menu entry
// shown disabled does nothing when the page fires it.
TEST_F(App, APlaylistThePageChoosesAtOnceHoldsAndTheOpenWindowsFollowTheSongList) {
    ::unsetenv("LC_ALL");  // the texts of the English table
    // The blank disc is there from the beginning, so the burn in the second run needs no waiting.
    const std::string drive = useVirtualDrive("type 2\nerasable 0\nsectors 333000\n");
    const std::vector<std::string> songs = threeTones();
    {
        // This run makes a playlist and then shows the library, which is what the next start will
        // want to restore.
        Program first(songs, root.path() + "/first.txt");
        ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/first.txt");
        // The first part is about a menu entry. Its flag is read from the menu's list, then the
        // entry is fired in spite of it, and the export window must stay closed. The second part
        // makes the playlist and goes back to the library before the run ends.
        ASSERT_EQ(python(R"PY(
async def main():
    async with connect() as ws:
        # The library shown, no song current: the File menu shows Export
        # disabled, and firing it all the same opens nothing.
        await register(ws, 'FileMenu/Export', 'FileMenu/MenuList', 'FileMenu/RefreshMenuList', 'Export/ShowExportWindow')
        await send(ws, 'setvalue', 'FileMenu/RefreshMenuList', 'e', '')
        f = await until(ws, lambda f: f[0] == 'type' and f[1] == 'FileMenu/MenuList' and
                        any('FileMenu/Export' in i for i in f[3:]))
        entry = [i for i in f[3:] if 'FileMenu/Export' in i][0].split('\x1e')
        await send(ws, 'setvalue', 'FileMenu/Export', 'e', '')
        await settled(ws)
        print('Export entry enabled', entry[0], 'fired, window shown', await shown_now(ws, 'Export/ShowExportWindow'))
        await playlist_of_every_song(ws, '3')
        await send(ws, 'setvalue', 'SongListControl/SelectedSongList', 'i', '0')
        await settled(ws)
        print('a playlist made, the library shown last')
asyncio.run(main())
)PY"),
                  "Export entry enabled 0 fired, window shown 0\n"
                  "a playlist made, the library shown last\n");
        // The choice of the last list has to be saved, so the run must end in order before the
        // second one begins.
        ASSERT_EQ(first.terminate(), 0) << readFile(root.path() + "/first.txt");
    }
    fs::remove(root.path() + "/url");
    Program second({}, root.path() + "/second.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/second.txt");
    // The playlist is chosen straight after the names that show the song list are registered, when
    // the program may still be restoring the library. From then on each push of the chosen list is
    // collected. The values before the first 1 are cut off, as they may be from before the choice,
    // and after it nothing but 1 may follow. The burn with the playlist as its source runs to its
    // end. Finally the window is opened again, and showing the library must clear the flag of its
    // second source.
    EXPECT_EQ(python(R"PY(
SORT = ['SongListControl/SortBy' + c for c in ('PlayOrder', 'Title', 'Artist', 'Album', 'Time', 'Genre', 'Format')]
async def main():
    async with connect() as ws:
        shown = []
        def watch(f):
            if f[0] == 'value' and f[1] == 'SongListControl/SelectedSongList': shown.append(f[3])
        await register(ws, 'SongListControl/NumOfSong', 'SongListControl/SelectedSongList', *SORT)
        # The page's choice, right after the song list is shown.
        await send(ws, 'setvalue', 'SongListControl/SelectedSongList', 'i', '1')
        ws.watch = watch
        await register(ws, 'DiscBurn/ShowDiscBurnWindow', 'DiscBurn/DiscDrive', 'DiscBurn/Source', 'DiscBurn/DiscType',
                       'DiscBurn/Burn', 'ProgressWindow/ShowProgressWindow', 'Alert/Message', 'Alert/ShowAlertWindow',
                       'Alert/ButtonClick')
        await until(ws, value('SongListControl/NumOfSong', '3'))
        await open_audio_cd_burn(ws)
        await settled(ws)
        await send(ws, 'setvalue', 'DiscBurn/Burn', 'e', '')
        f = await until(ws, lambda f: value('ProgressWindow/ShowProgressWindow', '1')(f) or alert_shown(f), 60)
        print('burn', 'started' if f[1] == 'ProgressWindow/ShowProgressWindow' else TOLD['m'])
        await until(ws, alert_shown, 120)
        print('asked', TOLD['m'])
        await answer_until_session_ends(ws, '0', 120)
        # What the program pushed from the page's choice on (the value its
        # registration read may come before it).
        chosen = shown[shown.index('1'):] if '1' in shown else shown
        print('the playlist stayed chosen', set(chosen) == {'1'}, chosen[:1])
        # The burn window open again on "Selected Playlist": the library shown
        # meanwhile disables that source at once.
        await send(ws, 'setvalue', 'DiscBurn/ShowDiscBurnWindow', 'i', '1')
        await until(ws, lambda f: f[0] == 'type' and f[1] == 'DiscBurn/Source' and len(f) == 5 and f[4].startswith('1'))
        await send(ws, 'setvalue', 'SongListControl/SelectedSongList', 'i', '0')
        f = await until(ws, lambda f: f[0] == 'type' and f[1] == 'DiscBurn/Source' and len(f) == 5 and f[4].startswith('0'))
        print('library shown, the open window offers the playlist', f[4].startswith('1'))
asyncio.run(main())
)PY"),
              "burn started\n"
              "asked Burn completed.\n"
              "the playlist stayed chosen True ['1']\n"
              "library shown, the open window offers the playlist False\n")
        << readFile(root.path() + "/second.txt");
    // The disc proves that a burn took place; had the library come back in between, the chosen
    // source would have had no songs.
    EXPECT_FALSE(findBelow(drive, "disc.cue").empty());
    EXPECT_EQ(second.terminate(), 0) << readFile(root.path() + "/second.txt");
}

// Eject Disc takes out any disc of the virtual drive: a blank CD-R (its
// `medium` alone) and a data disc (`disc.iso`), which no playlist shows; the
// Controls menu offers it while such a disc is in, and not once it is out.
TEST_F(App, EjectTakesOutABlankAndADataDisc) {
    // The drive starts empty, and the script puts in both discs while the program runs.
    const std::string drive = useVirtualDrive();
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The blank disc consists of its description alone, and the data disc has an image beside it.
    // The menu is asked to refresh itself before its first field, the enabled flag, is read. After
    // the eject the script waits up to a minute for the description to disappear from the drive.
    // Ejected discs are found in numbered folders, and the second one must hold both files, so a
    // disc leaves the drive as a whole.
    EXPECT_EQ(python(R"PY(
import os
DRIVE = sys.argv[3]
async def main():
    async with connect() as ws:
        await register(ws, 'ControlMenu/EjectDisc', 'ControlMenu/MenuList', 'ControlMenu/RefreshMenuList')
        menu = {}
        def watch(f):
            if f[0] == 'type' and f[1] == 'ControlMenu/MenuList': menu['items'] = f[3:]
        ws.watch = watch
        # The menu as the program shows it once the refresh asked for now has run.
        async def eject_entry():
            await send(ws, 'setvalue', 'ControlMenu/RefreshMenuList', 'e', '')
            await settled(ws)
            return [i for i in menu['items'] if 'ControlMenu/EjectDisc' in i][0].split('\x1e')[0]
        for name, files in (('blank', {}), ('data', {'disc.iso': 'an ISO 9660 image'})):
            for file, text in files.items():
                with open(os.path.join(DRIVE, file), 'w') as f: f.write(text)
            with open(os.path.join(DRIVE, 'medium'), 'w') as f: f.write('type 2\nerasable 0\nsectors 333000\n')
            offered = await eject_entry()
            await send(ws, 'setvalue', 'ControlMenu/EjectDisc', 'e', '')
            for _ in range(1200):
                if not os.path.exists(os.path.join(DRIVE, 'medium')): break
                await asyncio.sleep(0.05)
            left = sorted(n for n in os.listdir(DRIVE) if n != 'ejected')
            print(name, 'offered', offered, 'left in the drive', left, 'then offered', await eject_entry())
        print('ejected', sorted(os.listdir(os.path.join(DRIVE, 'ejected'))),
              sorted(os.listdir(os.path.join(DRIVE, 'ejected', '002'))))
asyncio.run(main())
)PY",
                     drive),
              "blank offered 1 left in the drive [] then offered 0\n"
              "data offered 1 left in the drive [] then offered 0\n"
              "ejected ['001', '002'] ['disc.iso', 'medium']\n")
        << readFile(root.path() + "/out.txt");
    // Both discs are out when the program ends, and neither of them was ever shown as a playlist.
    EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
}

// A take cut off before any sound reached its file (killed within its first
// block while paused) is a WAV header alone: the next start removes it with
// its marker, says nothing of a damaged file and lists no song for it.
TEST_F(App, ATakeThatHoldsNoSoundGoesWithItsMarkerAtTheNextStart) {
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    // Each unfinished take has a marker file in this folder, named after the process that was
    // recording. The test makes both by hand and so plays the part of a run that crashed.
    const std::string markers = std::string(settings) + "/Lumivex/UnfinishedTakes";
    fs::create_directories(markers);
    fs::create_directories(root.path() + "/Music");
    const std::string take = root.path() + "/Music/Recording_20261218000000.wav";
    // Nought seconds of sound leave just the header, and the size of 44 bytes checked below is
    // that of a plain WAV header. This is the state of a file to which no block was ever written.
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + take + "' trim 0 0 2>&1");
    ASSERT_EQ(fs::file_size(take), 44u);
    // The marker of a process that has ended.
    const pid_t gone = ::fork();
    // The child ends at once through _exit, without running the clean-up of the test program whose
    // copy it is.
    if (gone == 0) ::_exit(0);
    // Checked in the parent alone, since the child never comes this far. A failed fork gives -1,
    // which must not end up in the name of the marker.
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // The number of the ended process tells the next start that nobody is recording to this file
    // any more.
    const std::string marker = markers + "/take-" + std::to_string(gone) + "-1";
    // The marker holds the path of the take, which is how the next start finds it in whatever
    // folder it lies.
    std::ofstream(marker) << take << "\n";
    Program app({}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The script lets the start run through before it asks. Both values are read afterwards: there
    // is no song for the take and no alert about it.
    EXPECT_EQ(python(R"PY(
async def main():
    async with connect() as ws:
        await register(ws, 'SongListControl/NumOfSong', 'Alert/ShowAlertWindow')
        await settled(ws)
        print('songs', await shown_now(ws, 'SongListControl/NumOfSong'), 'alert', await shown_now(ws, 'Alert/ShowAlertWindow'))
asyncio.run(main())
)PY"),
              "songs 0 alert 0\n")
        << readFile(root.path() + "/out.txt");
    // The file and its marker have to go together. A marker left behind would bring the matter up
    // again at each start.
    EXPECT_FALSE(fs::exists(take));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
}

// An import that the last run's quit or crash cut off (its marker left by a
// process that has ended) goes on at the next start into the playlist it was
// going into, and the page is told what it goes on with; its marker goes
// once it has run to its end.
TEST_F(App, AnImportCutOffByTheLastRunGoesOnAtTheNextStart) {
    ::unsetenv("LC_ALL");  // the texts of the English table
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    // The place and the form resemble those of the unfinished takes: one file for each import,
    // named after the process that was working on it.
    const std::string markers = std::string(settings) + "/Lumivex/UnfinishedImports";
    fs::create_directories(markers);
    threeTones();
    // Gives the number of a process that is over; the wait below collects it, so it cannot be
    // taken for one that still runs.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string marker = markers + "/import-" + std::to_string(gone) + "-1";
    // The first line is left empty and the folder stands on the second. The folder holds the three
    // tones and the silent song of the fixture, which makes the four songs that are expected.
    std::ofstream(marker) << "\n" << root.path() << "/music dir\n";
    Program app({}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The alert begins with the text from the program's table and ends with a line break and the
    // folder, so the user learns what is going on. The count is asked for before the script waits
    // for it, since the import may have finished while the alert was being read, and a value that
    // has been pushed already does not come again.
    EXPECT_EQ(python(R"PY(
async def main():
    async with connect() as ws:
        await register(ws, 'SongListControl/NumOfSong', 'Alert/Message', 'Alert/ShowAlertWindow')
        await until(ws, alert_shown)
        print('told', TOLD['m'].startswith(text('Import_Resumed')), TOLD['m'].endswith(chr(10) + sys.argv[3]))
        if await shown_now(ws, 'SongListControl/NumOfSong') != '4':
            await until(ws, value('SongListControl/NumOfSong', '4'))
        print('imported')
asyncio.run(main())
)PY",
                     root.path() + "/music dir"),
              "told True True\nimported\n")
        << readFile(root.path() + "/out.txt");
    // The marker goes a moment after the last song has been added, so it is waited for. An empty
    // folder shows besides that the continued import has left no marker of its own.
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(marker) && fs::is_empty(markers); })) << readFile(root.path() + "/out.txt");
    EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
}

// An import of a folder killed on its way (kill -9): the next start, while
// the killed process still waits for its parent to collect it, says that it
// goes on and takes it to its end.
TEST_F(App, AnImportKilledOnItsWayIsToldAndGoesOnAtTheNextStart) {
    ::unsetenv("LC_ALL");  // the texts of the English table
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    const std::string markers = std::string(settings) + "/Lumivex/UnfinishedImports";
    // The folder has to hold enough songs for the kill to come while the import is under way.
    const std::string many = root.path() + "/many";
    fs::create_directories(many);
    // One file of a hundredth of a second is made by sox and then copied, which is much quicker
    // than starting sox 3000 times.
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + many + "/0000.wav' trim 0 0.01 2>&1");
    constexpr int kSongs = 3000;
    for (int i = 1; i < kSongs; ++i) {
        // The name has nine characters, the slash included, and a closing zero, so 16 bytes are
        // enough for numbers up to 9999.
        char name[16];
        std::snprintf(name, sizeof name, "/%04d.wav", i);
        fs::copy_file(many + "/0000.wav", many + name);
    }
    // Held in an optional and not in a block, because the killed program must not be collected
    // before the second one has done its work.
    std::optional<Program> first;
    first.emplace(std::vector<std::string>{}, root.path() + "/first.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/first.txt");
    // The script asks the program for its number, starts the import and looks for the marker that
    // bears this number. Only then does it send the kill, so the import has certainly begun. If
    // the marker does not come within two minutes, it says so and ends.
    const std::string killed = python(R"PY(
import os, signal, time
MARKERS, MANY = sys.argv[3].split('|')
async def main():
    async with connect() as ws:
        await register(ws, 'ProcessControl/LumivexPID', 'Import/FilePath', 'SongListControl/NumOfSong')
        await send(ws, 'getvalue', 'ProcessControl/LumivexPID')
        pid = int((await until(ws, value('ProcessControl/LumivexPID')))[3])
        await send(ws, 'setvalue', 'Import/FilePath', 't', MANY)
        # The kill comes once the import's marker says it is under way.
        end = time.monotonic() + 120
        while not (os.path.isdir(MARKERS) and any(n.startswith(f'import-{pid}-') for n in os.listdir(MARKERS))):
            if time.monotonic() > end:
                print('the import never left its marker')
                return
            await asyncio.sleep(0.005)
        os.kill(pid, signal.SIGKILL)
        print('killed while importing')
asyncio.run(main())
)PY",
                                      markers + "|" + many);
    // If the program was not killed, the next start would hand over to it, so the test must stop
    // here.
    ASSERT_EQ(killed, "killed while importing\n");
    fs::remove(root.path() + "/url");
    // The first process has ended but is not collected yet, and its number is still listed. The
    // new program has to recognise that it no longer works on the import.
    Program again({}, root.path() + "/again.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/again.txt");
    // The songs that were added before the kill stay in the library, and the rest must follow
    // without any being counted twice: the total is exactly the number of files.
    EXPECT_EQ(python(R"PY(
async def main():
    async with connect() as ws:
        await register(ws, 'SongListControl/NumOfSong', 'Alert/Message', 'Alert/ShowAlertWindow')
        await until(ws, alert_shown)
        print('told', TOLD['m'].startswith(text('Import_Resumed')), TOLD['m'].endswith(chr(10) + sys.argv[3]))
        count = sys.argv[4]
        if await shown_now(ws, 'SongListControl/NumOfSong') != count:
            await until(ws, value('SongListControl/NumOfSong', count))
        print('imported')
asyncio.run(main())
)PY",
                     many + "' '" + std::to_string(kSongs)),
              "told True True\nimported\n")
        << readFile(root.path() + "/again.txt");
    EXPECT_EQ(again.terminate(), 0);
    // Collects the killed program, whose status is of no interest.
    first->exitCode();
}

// The walk through the page that docs/lumivex.md gives a newcomer, step by
// step as it is written there (its /tmp paths in this test's folder): each
// step does what the text says it does.
TEST_F(App, TheWalkThroughOfTheDocsDoesWhatItSays) {
    ::unsetenv("LC_ALL");  // the texts of the English table
    // The disc is somewhat larger than those of the other tests, and its description is the blank
    // CD-R that the burn steps need.
    const std::string drive = useVirtualDrive("type 2\nerasable 0\nsectors 360000\n");
    // The tone lies directly below the test's folder, which takes the place of the /tmp that the
    // document uses in its paths.
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + root.path() + "/tone.wav' synth 10 sine 440 vol 0.3 2>&1");
    Program app({}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The steps are read from the document itself: lines inside fences marked "page", each a name
    // or a name with " = " and the typed value. A changed document is therefore tested as it
    // stands. A value's kind comes from the program's answer to the registration, as the document
    // does not mention it. after() knows for the important steps what to wait for, and for the
    // others it waits until the program has settled. The steps are sent one by one, each after the
    // effect of the one before.
    EXPECT_EQ(python(R"PY(
import re
DOC, ROOT = sys.argv[3].split('|')
def steps_of(path):
    steps, fence = [], None
    for line in open(path, encoding='utf-8'):
        m = re.match(r'^\s*```(\w*)\s*$', line)
        if m:
            fence = None if fence is not None else m.group(1)
        elif fence == 'page' and line.strip():
            name, _, typed = line.strip().partition(' = ')
            steps.append((name, re.sub(r'^/tmp(?=/|$)', ROOT, typed) if _ else None))
    return steps
STATUS = 'PlayerInformation/PlayerStatus'
async def main():
    async with connect() as ws:
        steps = steps_of(DOC)
        kinds = {}
        def watch(f):
            if f[0] == 'registered': kinds[f[1]] = f[2]
        ws.watch = watch
        names = sorted({n for n, _ in steps} | {'SongListControl/NumOfSong', STATUS, 'Alert/Message',
                                               'Alert/ShowAlertWindow', 'ProgressWindow/ShowProgressWindow',
                                               'DiscBurn/DiscDrive'})
        await register(ws, *names)
        await until(ws, lambda f: f[0] == 'registered' and f[1] == names[-1])
        async def after(name):
            if name == 'Import/FilePath':
                if await shown_now(ws, 'SongListControl/NumOfSong') != '1':
                    await until(ws, value('SongListControl/NumOfSong', '1'))
                return 'one song'
            if name == 'SongListControl/WindowSize':
                return 'row ' + (await first_song_row(ws))[3].split('\x1e')[4]
            if name in ('SongListControl/CurrentSong', 'Transport/PlayPause', 'Transport/Stop'):
                want = {'SongListControl/CurrentSong': '1', 'Transport/PlayPause': '0', 'Transport/Stop': '2'}[name]
                if await shown_now(ws, STATUS) != want:
                    await until(ws, value(STATUS, want))
                return 'status ' + want
            if name in ('Export/Ok', 'DiscBurn/Burn'):
                await until(ws, alert_shown, 300)
                return TOLD['m'].split(chr(10))[0]
            if name == 'Alert/ButtonClick':
                await until(ws, value('Alert/ShowAlertWindow', '0'), 300)
                return 'answered'
            await settled(ws)
            return 'done'
        for name, typed in steps:
            kind = kinds.get(name, '?')
            await send(ws, 'setvalue', name, kind, '' if typed is None else typed)
            print(name, await after(name))
asyncio.run(main())
)PY",
                     std::string(LUMIVEX_WALKTHROUGH) + "|" + root.path()),
              "Import/FilePath one song\n"
              "SongListControl/SelectedSongList done\n"
              "SongListControl/WindowSize row tone\n"
              "SongListControl/CurrentSong status 1\n"
              "Transport/PlayPause status 0\n"
              "Transport/Stop status 2\n"
              "Export/ShowExportWindow done\n"
              "Export/Source done\n"
              "Export/SelectedOutputFolder done\n"
              "Export/FileFormat done\n"
              "Export/Ok Export completed.\n"
              "Alert/ButtonClick answered\n"
              "DiscBurn/ShowDiscBurnWindow done\n"
              "DiscBurn/DiscType done\n"
              "DiscBurn/Source done\n"
              "DiscBurn/Burn Burn completed.\n"
              "Alert/ButtonClick answered\n")
        << readFile(root.path() + "/out.txt");
    // The export lands where the document says, under the name of the song, and a reader outside
    // the program finds FLAC in it.
    EXPECT_EQ(runCommand("ffprobe -v error -show_entries stream=codec_name -of default=nw=1 '" + root.path() +
                         "/tone.flac' 2>&1"),
              "codec_name=flac\n");
    // The last steps burn a disc, and its sheet in the drive shows that the burn was carried out
    // and not just announced.
    EXPECT_FALSE(findBelow(drive, "disc.cue").empty());
    EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
}
