// The preferences window and the program's own texts as a page reaches
// them: Lumivex started under Xvfb on the simulated device and driven over
// its WebSocket.
#include <player/app/testsupport/ProgramFixture.h>

#include <shared/support/CLXPreferences.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using servertest::Program;
using servertest::readFile;
using servertest::runCommand;

namespace {

class PreferencesApp : public servertest::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        useSimulatedOutput();
        song = root.path() + "/music/song.wav";
        fs::create_directories(root.path() + "/music");
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + song + "' synth 5 sine 440 vol 0.3 2>&1");
    }

    std::string python(const std::string& script, const std::string& arguments = "") {
        return runClient("import asyncio, os, random, sys, time, websockets\nfrom pageclient import *\n"
                         "PREFS = ['Preferences/ShowPreferencesWindow', 'Preferences/Ok', 'Preferences/Cancel',\n"
                         "         'Preferences/DeviceType', 'Preferences/DriverName', 'Preferences/BufferSize',\n"
                         "         'Preferences/SampleRate', 'Preferences/Channel']\n"
                         "async def watch_end(ended):\n"
                         "    # When the program ends: its pidfd turns readable as it exits (a\n"
                         "    # zombie until the test reaps it).\n"
                         "    try:\n"
                         "        fd = os.pidfd_open(int(sys.argv[3]))\n"
                         "    except ProcessLookupError:\n"
                         "        fd = None\n"
                         "    if fd is not None:\n"
                         "        loop = asyncio.get_running_loop()\n"
                         "        exited = loop.create_future()\n"
                         "        loop.add_reader(fd, lambda: exited.done() or exited.set_result(None))\n"
                         "        try:\n"
                         "            await exited\n"
                         "        finally:\n"
                         "            loop.remove_reader(fd)\n"
                         "            os.close(fd)\n"
                         "    ended[0] = time.monotonic()\n"
                         "async def shown_now(ws, name):\n"
                         "    await send(ws, 'getvalue', name)\n"
                         "    return (await until(ws, value(name)))[3]\n" +
                             script,
                         arguments);
    }

    std::string out() const { return readFile(root.path() + "/out.txt"); }

    std::string song;
};

}  // namespace

// A stray OK or Cancel (the console gives every event a Set button) of a
// window that is not shown changes nothing; a shown window's Cancel puts
// back what was changed in it, and leaves the volume set meanwhile alone.
TEST_F(PreferencesApp, OkAndCancelOfAWindowNotShownChangeNothing) {
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << out();
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'MasterVolume/Volume', *PREFS)
        await send(ws, 'setvalue', 'MasterVolume/Volume', 'f', '0.3')
        for name in ['Preferences/Cancel', 'Preferences/Ok', 'Preferences/Cancel']:
            await send(ws, 'setvalue', name, 'e', '')
        await settled(ws)
        print('closed window:', await shown_now(ws, 'MasterVolume/Volume'))
        rate = await shown_now(ws, 'Preferences/SampleRate')
        await send(ws, 'setvalue', 'Preferences/ShowPreferencesWindow', 'i', '1')
        await settled(ws)
        await send(ws, 'setvalue', 'Preferences/SampleRate', 'i', str(int(rate) + 1))
        await send(ws, 'setvalue', 'MasterVolume/Volume', 'f', '0.5')
        await settled(ws)
        print('rate changed:', await shown_now(ws, 'Preferences/SampleRate') != rate)
        # The window closes and the device's lists are rebuilt, in either order.
        latest = {}
        ws.watch = lambda f: latest.__setitem__(f[1], f[3]) if f[0] == 'value' else None
        await send(ws, 'setvalue', 'Preferences/Cancel', 'e', '')
        await until(ws, lambda f: latest.get('Preferences/SampleRate') == rate and
                    latest.get('Preferences/ShowPreferencesWindow') == '0')
        print('after cancel:', await shown_now(ws, 'MasterVolume/Volume'))
asyncio.run(main())
)");
    EXPECT_EQ(output, "closed window: 0.300000\nrate changed: True\nafter cancel: 0.500000\n") << out();
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << out();
}

// Texts of the string table, and the about window's, are the program's:
// a client's write to any of them is answered as refused and the text stays.
TEST_F(PreferencesApp, AClientCannotRewriteTheProgramsTexts) {
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << out();
    const std::string output = python(R"(
import xml.etree.ElementTree as ET
async def main():
    table = ET.parse(os.environ['STRINGS_DIR'] + '/LocalizableStrings.en.xml').getroot()
    names = [e.tag for e in table] + ['AboutWindow/ApplicationName', 'AboutWindow/VersionLabel',
                                      'AboutWindow/Description', 'AboutWindow/Copyright',
                                      'SystemInformation/CommonLanguage']
    async with connect() as ws:
        texts = {}
        await register(ws, *names)
        await until(ws, lambda f: (f[0] == 'value' and texts.__setitem__(f[1], f[3])) or len(texts) == len(names))
        for name in names:
            await send(ws, 'setvalue', name, 's', 'HACKED')
        answers = {}
        await until(ws, lambda f: (f[0] in ('error', 'value') and answers.__setitem__(f[1], f)) or
                    len(answers) == len(names))
        refused = [n for n in names if answers[n][0] == 'error' and answers[n][2] == 's']
        for name in names:
            await send(ws, 'getvalue', name)
        now = {}
        await until(ws, lambda f: (f[0] == 'value' and now.__setitem__(f[1], f[3])) or len(now) == len(names))
        kept = [n for n in names if now[n] == texts[n]]
        print(len(names) > 300, len(refused) == len(names), len(kept) == len(names),
              [n for n in names if n not in refused or n not in kept])
asyncio.run(main())
)");
    EXPECT_EQ(output, "True True True []\n") << out();
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << out();
}

// One client writes random values to the window, its OK and Cancel and the
// device page as fast as it can; the program neither crashes nor falls
// behind: the quit asked for after the storm is answered and the program
// ends. (Run it many times on the sanitizer trees; the time from the quit
// request to its answer is printed.)
TEST_F(PreferencesApp, AStormOfPreferenceWritesEndsOnAQuitRequest) {
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << out();
    const std::string output = python(R"(
async def main():
    # The same writes every run; PREFS_STORM_SEED and PREFS_STORM_SECONDS
    # give other ones, and a longer storm, for runs by hand.
    seed = int(os.environ.get('PREFS_STORM_SEED', '20260'))
    end = time.monotonic() + float(os.environ.get('PREFS_STORM_SECONDS', '0'))
    rng = random.Random(seed)
    async with connect() as ws:
        await register(ws, *PREFS, 'ProcessControl/QuitRequest', 'ProcessControl/QuitReply',
                       'EditMenu/MenuList', 'EditMenu/RefreshMenuList')
        # The rebuilt device lists the program sends as it changes the device,
        # and the Edit menu's, which mark a round trip through the message thread.
        rebuilt = [0]
        menu = asyncio.Event()
        async def drain():
            try:
                async for frame in ws:
                    if frame.startswith('type' + SEP + 'Preferences/SampleRate' + SEP): rebuilt[0] += 1
                    if frame.startswith('type' + SEP + 'EditMenu/MenuList' + SEP): menu.set()
            except websockets.ConnectionClosed: pass
        reader = asyncio.create_task(drain())
        # Bursts of writes, each followed by a round trip: the device changes
        # that the last burst left waiting run while the next burst comes.
        i = 0
        while i < 4000 or time.monotonic() < end:
            for _ in range(200):
                name = rng.choice(PREFS)
                if name in ('Preferences/Ok', 'Preferences/Cancel'):
                    await send(ws, 'setvalue', name, 'e', '')
                else:
                    await send(ws, 'setvalue', name, 'i', str(rng.randint(-1, 6)))
                i += 1
            menu.clear()
            await send(ws, 'setvalue', 'EditMenu/RefreshMenuList', 'e', '')
            await asyncio.wait_for(menu.wait(), 120)
        reader.cancel()
        await asyncio.gather(reader, return_exceptions=True)
        # When the program ends (a zombie until the test reaps it), for the
        # time from the quit request to the end, printed.
        ended = [None]
        asked = time.monotonic()
        watcher = asyncio.create_task(watch_end(ended))
        await send(ws, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')
        try:
            await until(ws, value('ProcessControl/QuitReply', '1'), 120)
        except Exception as e:
            print('seed', seed, e)
            raise
        answered = time.monotonic() - asked
        await asyncio.wait_for(ws.wait_closed(), 120)
        await asyncio.wait_for(watcher, 120)
        print(f'quit answered in {answered:.2f} s, the program ended in {ended[0] - asked:.2f} s, '
              f'after {i} writes (seed {seed}), the device lists rebuilt {rebuilt[0]} times')
asyncio.run(main())
)",
                                      std::to_string(app.pid()));
    EXPECT_EQ(output.rfind("quit answered in ", 0), 0u) << output << out().substr(0, 4000);
    std::cout << output;
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << out().substr(0, 4000);
}

// Another client holding the secret floods the song list's and the song
// menu's parameters with hostile values, its search among them. Its writes
// and the work they post wait in its own queues: the flood is slowed, not
// the owner, whose page, connected all along, gets its round trips through
// the main thread answered while the flood goes on (each waits for a piece
// of the flood's work at most, where before it waited for all of it). The
// flooder then drops its connection; the owner's choice of song and Play act,
// and its quit ends the program ahead of what the flood left. (The time
// from the quit request to the end is printed; figures against a quiet
// program come from bench/lumivex_storm_owner.sh.)
TEST_F(PreferencesApp, AnotherClientsStormLeavesTheOwnersPlayAndQuitAtOnce) {
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << out();
    const std::string output = python(R"(
HOSTILE = ['-1', '2147483648', 'nan', '1e39', '', 'abc', 'x' * 70000]
# The flood keeps to what leaves the owner's song in the library and its
# playlist shown; the search it leaves, the owner clears.
TARGETS = ['SongContextMenu/RefreshMenuList', 'SongContextMenu/SelectAllSongs',
           'SongContextMenu/InvertSongSelection', 'SongContextMenu/AddToPlaylist', 'SongContextMenu/Combine',
           'SongContextMenu/ChannelLink', 'SongListControl/LineOffset', 'SongListControl/SetSelectedSong',
           'SongListControl/AddSelectedSong', 'SongListControl/DelSelectedSong', 'SongListControl/SearchKeyword']
sent = [0]
flooding = asyncio.Event()  # set once the flooder has sent its first 200 writes
async def storm(flooder):
    rng = random.Random(129)
    ws = flooder[0] = await connect()
    await register(ws, *TARGETS)
    async def drain():
        async for _ in ws: pass
    reader = asyncio.create_task(drain())
    try:
        while True:
            await send(ws, 'setvalue', rng.choice(TARGETS), 'i', rng.choice(HOSTILE))
            sent[0] += 1
            if sent[0] == 200: flooding.set()
            await asyncio.sleep(0)  # the owner's page runs in this client too
    finally:
        reader.cancel()
        await asyncio.gather(reader, return_exceptions=True)
async def main():
    async with connect() as owner:
        # The player's status is pushed on change only: the flood may already
        # have chosen the owner's song, so the newest value read is kept.
        status = {}
        owner.watch = lambda f: status.update({f[1]: f[3]}) if f[0] == 'value' and len(f) > 3 else None
        await register(owner, 'ProcessControl/QuitRequest', 'ProcessControl/QuitReply', 'SongListControl/WindowSize',
                       'PlayerInformation/PlayerStatus', 'Transport/PlayPause', 'SongListControl/CurrentSong',
                       'SongListControl/SearchKeyword')
        await until(owner, lambda f: f[0] == 'registered' and f[1] == 'SongListControl/SearchKeyword')
        await first_song_row(owner)
        flooder = [None]
        flood = asyncio.create_task(storm(flooder))
        await asyncio.wait_for(flooding.wait(), 120)
        for _ in range(20):
            await settled(owner)
        print('round trips answered during the flood')
        # The flooder stops and leaves once the program has applied what it
        # read of it: writes it read are still applied after the flooder is
        # gone, and a search among them would undo the owner's choice below.
        flood.cancel()
        await asyncio.gather(flood, return_exceptions=True)
        await settled(flooder[0])
        flooder[0].transport.abort()
        await send(owner, 'setvalue', 'SongListControl/SearchKeyword', 's', '')
        await send(owner, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        if status.get('PlayerInformation/PlayerStatus') not in ('0', '1'):
            await until(owner, lambda f: value('PlayerInformation/PlayerStatus')(f) and f[3] in '01')
        await send(owner, 'setvalue', 'Transport/PlayPause', 'e', '')
        await until(owner, value('PlayerInformation/PlayerStatus', '0'))
        print('played')
        ended = [None]
        asked = time.monotonic()
        watcher = asyncio.create_task(watch_end(ended))
        await send(owner, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')
        await until(owner, value('ProcessControl/QuitReply', '1'))
        await asyncio.wait_for(watcher, 120)
        print('ended after the quit request')
        print(f'{sent[0]} writes flooded; the program ended {ended[0] - asked:.2f} s after the quit request')
asyncio.run(main())
)",
                                      std::to_string(app.pid()));
    EXPECT_EQ(output.rfind("round trips answered during the flood\nplayed\nended after the quit request\n", 0), 0u)
        << output << out().substr(0, 4000);
    std::cout << output;
    EXPECT_EQ(app.exitCode().value_or(-1), 0) << out().substr(0, 4000);
}
