// Lumivex driven over its WebSocket as the page drives it: each menu command,
// context command, page button and shortcut key of the table does what its
// menu says, and each library edit is one undo step that undo and redo take
// back and forth. The library is read with the sqlite3 shell.
#include <player/app/testsupport/ProgramFixture.h>

#include <shared/support/CLXPreferences.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>
#include <suite_test_paths.h>

// Starts the program in each test and plays the page's part against it with a Python script. The
// script is kClient followed by the test's own part: a reader task files every incoming message
// into shared dictionaries, while the rest sends values and polls those dictionaries or the SQLite
// file until a condition holds. It prints its findings line by line, and the C++ side compares the
// text with the expected one. Order matters: a parameter is registered before it is set, rows are
// asked for after the window size is sent, and settle lets queued edits end before the next step.
extern char** environ;

namespace fs = std::filesystem;
using servertest::Program;
using servertest::readFile;
using servertest::runCommand;
using servertest::waitUntil;
using servertest::wide;

namespace {

// The client's helpers: a reader that keeps every parameter's latest value
// (and every value it has had), waits on conditions, keys and the library.
constexpr const char* kClient = R"PY(
import asyncio, os, subprocess, sys, websockets
SEP = '\x1f'
PORT, TOKEN, DB = sys.argv[1], sys.argv[2], sys.argv[3]
STRINGS_DIR = os.environ['STRINGS_DIR']
values, seen, items, types, maxima = {}, {}, {}, {}, {}
async def reader(ws):
    async for message in ws:
        f = message.split(SEP)
        if f[0] == 'value' and len(f) > 3:
            values[f[1]] = f[3]
            seen.setdefault(f[1], []).append(f[3])
        elif f[0] == 'max' and len(f) > 3:
            maxima[f[1]] = f[3]
        elif f[0] == 'type' and len(f) > 3:
            items[f[1]] = f[3:] if f[3:] != [''] else []
            types[f[1]] = types.get(f[1], 0) + 1
async def wait(test, what, limit=120):
    end = asyncio.get_running_loop().time() + limit
    while not test():
        if asyncio.get_running_loop().time() > end:
            raise TimeoutError(what + ' ' + repr({k: v[-3:] for k, v in seen.items()}))
        await asyncio.sleep(0.02)
def sql(query):
    return subprocess.run(['sqlite3', DB, query], capture_output=True, text=True).stdout.strip()
bound = set()
async def send(ws, *fields):
    # The server takes values only for parameters this connection has registered.
    if fields[0] == 'setvalue' and fields[1] not in bound:
        bound.add(fields[1])
        await ws.send(SEP.join(['registparam', fields[1]]))
    await ws.send(SEP.join(fields))
async def fire(ws, name):
    await send(ws, 'setvalue', name, 'e', '')
async def key(ws, code, modifiers=''):
    await send(ws, 'setvalue', 'ShortcutKey/KeyCommand', 's', str(code) + ('\x1e' + modifiers if modifiers else ''))
async def watch(ws, *names):
    for name in names:
        await send(ws, 'registparam', name)
    await wait(lambda: all(n in values or n in items for n in names), 'registered')
async def settle(ws):
    # A round trip through the message thread: the Edit menu is rebuilt there
    # after whatever was posted before it, so the last edit has ended.
    count = types.get('EditMenu/MenuList', 0)
    await fire(ws, 'EditMenu/RefreshMenuList')
    await wait(lambda: types.get('EditMenu/MenuList', 0) > count, 'settled')
# The song list's selection, as the first three rows show it (their first part).
def selected(): return ''.join(values.get('SongListControl/SongLine%d' % i, '0').split('\x1e')[0] for i in range(3))
async def select_row(ws, row):
    # The selection is made on the message thread: settled, the rows show it.
    await send(ws, 'setvalue', 'SongListControl/SetSelectedSong', 'i', str(row))
    await settle(ws)
    await wait(lambda: selected() == ''.join('1' if i == row else '0' for i in range(3)), 'row %d selected' % row)
async def show_playlist(ws, index, songs):
    # The playlist is chosen on the message thread: settled, the list shows its songs.
    await send(ws, 'setvalue', 'SongListControl/SelectedSongList', 'i', str(index))
    await settle(ws)
    await wait(lambda: values.get('SongListControl/NumOfSong') == songs, 'playlist %d shown' % index)
async def ask_row(ws, row, pause=0.25):
    # Rows are made once the page has said how many it shows: asked for again
    # until one comes (or forty tries have passed; the caller's wait says so).
    for _ in range(40):
        await send(ws, 'registparam', row)
        await asyncio.sleep(pause)
        if values.get(row):
            break
def connect():
    return websockets.connect(f'ws://127.0.0.1:{PORT}/ws?t={TOKEN}', max_size=None, ping_interval=None)
# The program's string table of a language, as the program reads it.
def string_table(language):
    import xml.etree.ElementTree as ET
    root = ET.parse(STRINGS_DIR + '/LocalizableStrings.' + language + '.xml').getroot()
    return {e.tag: (e.get('Text') or '').replace('##', '\n') for e in root if isinstance(e.tag, str)}
# The texts the user saw that show a key of the table (a word with an
# underscore that is a key) or run two texts together (a text of the table
# glued to the letter or digit before it).
def bad_texts(texts, strings):
    import re
    words = [t for t in set(strings.values()) if len(t) >= 4 and t[0].isascii() and t[0].isupper() and '%' not in t]
    bad = []
    for text in sorted(set(texts)):
        if any(w in strings for w in re.findall(r'[A-Za-z0-9]+(?:_[A-Za-z0-9]+)+', text)):
            bad.append(text)
            continue
        for w in words:
            at = text.find(w)
            while at > 0 and not text[at - 1].isalnum():
                at = text.find(w, at + 1)
            if at > 0:
                bad.append(text)
                break
    return bad
# Every text of the Edit menu and of the windows the program opened.
SHOWN = ['ProgressWindow/Title', 'ProgressWindow/Message', 'Alert/Title', 'Alert/Message', 'DiscBurn/IsBlancDisc']
def shown_texts():
    texts = [v for name in SHOWN for v in seen.get(name, [])]
    for entries in menus:
        texts += [e.split('\x1e')[1] for e in entries if '\x1e' in e]
    return [t for t in texts if t]
menus = []
def keep_menu():
    menus.append(list(items.get('EditMenu/MenuList', [])))
)PY";

// What the tests share: three short songs, the path of the library database and the call that runs
// a client script. SetUp fills both fields before a test body runs, so a test can hand songs to a
// Program at once. python() needs a program that is already up, which is why each test first
// asserts waitForShellAddress().
class CommandTable : public servertest::ProgramFixture {
protected:
    void SetUp() override {
        // The base class is set up before anything here uses root or reads the settings directory
        // from the environment.
        ProgramFixture::SetUp();
        useSimulatedOutput();
        fs::create_directories(root.path() + "/music");
        // The names become the song titles, and their alphabetical order is the order of the rows:
        // row 0 is alpha, row 1 is beta, row 2 is gamma. A different pitch for each keeps the
        // three files from being copies of one another.
        for (const auto& [name, hz] : {std::pair{"alpha", 440}, {"beta", 550}, {"gamma", 660}}) {
            songs.push_back(root.path() + "/music/" + name + ".wav");
            // The length and rate are part of the expected results. With 5 seconds at 44100 Hz,
            // half of the time bar is 2.5 seconds, a mark at 1.5 seconds lies at 0.300 of the song
            // and is stored as sample 66150. Changing "synth 5" or the rate changes the expected
            // text of the first test and the "0:05" of the console page test.
            runCommand("sox -n -r 44100 -c 2 -b 16 '" + songs.back() + "' synth 5 sine " + std::to_string(hz) +
                       " vol 0.3 2>&1");
        }
        // getenv gives a null pointer when the variable is not set, and a std::string must not be
        // built from one, hence the check on the next line.
        const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
        // The client opens this file with the sqlite3 shell while the program runs. That way a
        // library case is judged by what was stored, not by what the page is told.
        database = std::string(settings != nullptr ? settings : "") + "/Lumivex/Lumivex.db";
    }

    // Runs one client script against the running program and returns what it printed. kClient goes
    // in front, so a script uses wait, send, settle and the imports without declaring them, and
    // ends with its own asyncio.run(main()). Since both are joined as plain text, a name defined
    // again in the script replaces the one of kClient.
    std::string python(const std::string& script, const std::string& extra = "") {
        // The client reads its port and token as arguments 1 and 2, so the database is argument 3
        // and extra is argument 4. Each is wrapped in single quotes, so a path with spaces stays
        // one argument but a path must not hold a single quote itself. A caller can pass two
        // values by closing and opening the quotes within extra. Without extra, argument 4 is an
        // empty string.
        return runClient(kClient + script, "'" + database + "' '" + extra + "'");
    }

    std::string database;
    // Full paths in the order alpha, beta, gamma. Tests that need only a one-song library pass
    // songs.front().
    std::vector<std::string> songs;
};

}  // namespace

// One row per command: how the page or the keyboard gives it, what it
// changes, and whether it is an undo step. Each row prints its state before,
// after, after undo and after redo; a row that is no library edit prints its
// state before and after.
TEST_F(CommandTable, EachCommandDoesWhatItsMenuSaysAndUndoRedoRestoreIt) {
    // Giving the songs at launch is itself a library edit: after the first case is undone the Edit
    // menu offers "Undo : Add Audio Files", which the list of names at the end expects. No case
    // may undo past that step, or the library would no longer have its three songs.
    Program app(songs, root.path() + "/out.txt");
    // The client cannot connect without the address, so the test stops here if it does not come.
    // The program's own output is added to the failure message, as in the other checks.
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // run_case reads the state, gives the command, waits until the state differs, then undoes with
    // Ctrl+Z (code 90) and redoes from the menu, with settle after each so that no edit is still
    // running. With restore it undoes once more: Divide goes 3 to 5 and back to 3, so Ctrl+D
    // starts from 3 as well. Mark/Add is not restored, because the M key must add a second mark to
    // the first. A case therefore depends on the ones before it, and cases cannot be reordered
    // freely.
    const std::string output = python(R"PY(
def songs(): return sql('SELECT COUNT(*) FROM Library')
def marks(): return sql("SELECT Markers FROM Library WHERE Markers != ''")
def playlists(): return sql("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN ('Library', 'sqlite_sequence') AND name NOT LIKE 'Lumivex%' AND name NOT LIKE '%/%' ORDER BY name)")
def listed(): return '|'.join(i.replace('\x1e', ' ') for i in items.get('Mark/MarkList', []))
def flags(): return ''.join(i.split('\x1e')[1] for i in items.get('Mark/MarkList', []))
def value(name): return lambda: values.get(name)

async def run_case(ws, name, do, observe, undoable, restore=False, shown=None):
    before = observe()
    await do(ws)
    await wait(lambda: observe() != before, name)
    after = observe()
    line = f'{name}: {before} -> {after}'
    if shown:
        # What the page shows right after the edit (before any undo).
        await wait(lambda: shown()[0], name + ' shown')
        line += ' [' + shown()[1] + ']'
    await settle(ws)
    keep_menu()
    if undoable:
        await key(ws, 90, 'ctrlKey')
        await wait(lambda: observe() == before, name + ' undo')
        await settle(ws)
        keep_menu()
        await fire(ws, 'EditMenu/Redo')
        await wait(lambda: observe() == after, name + ' redo')
        await settle(ws)
        keep_menu()
        line += ' undo/redo ok'
        if restore:
            await fire(ws, 'EditMenu/Undo')
            await wait(lambda: observe() == before, name + ' restore')
            await settle(ws)
    print(line)

async def at(ws, time):
    await send(ws, 'setvalue', 'PlayerInformation/ChangeTime', 's', time)
    await wait(lambda: values.get('PlayerInformation/CurrentTime') == time, 'at ' + time)

async def main():
    async with connect() as ws:
        task = asyncio.ensure_future(reader(ws))
        await watch(ws, 'SongListControl/NumOfSong', 'PlayerInformation/PlayerStatus', 'PlayerInformation/CurrentTime',
                    'PlayerInformation/CurrentTimeBarPosition', 'MasterVolume/VolumeText', 'Mark/MarkList',
                    'ProgressWindow/ShowProgressWindow', 'ProgressWindow/Message', 'SongListControl/NumOfSongList',
                    'EditMenu/MenuList')
        await wait(lambda: values.get('SongListControl/NumOfSong') == '3', 'three songs')
        # The waveform list the page draws from: one empty item until a song is current.
        await watch(ws, 'WaveForm/WaveFormFilePath')
        await wait(lambda: 'WaveForm/WaveFormFilePath' in values, 'waveform value')
        print('waveform list: maximum', maxima.get('WaveForm/WaveFormFilePath'), 'value', values.get('WaveForm/WaveFormFilePath'))
        await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '10')
        await ask_row(ws, 'SongListControl/SongLine0', 0.5)
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        await wait(lambda: values.get('PlayerInformation/PlayerStatus') == '1', 'paused')

        for v, text in [('0.5', '-7.3dB'), ('0', 'Mute'), ('1', '0.0dB')]:
            await send(ws, 'setvalue', 'MasterVolume/Volume', 'f', v)
            await wait(lambda: values.get('MasterVolume/VolumeText') == text, 'volume ' + v)
            print('volume', v, text)

        status = lambda: values.get('PlayerInformation/PlayerStatus')
        for name, do, expected in [('key Space', lambda ws: key(ws, 32), '0'),
                                   ('ControlMenu/PlayPause', lambda ws: fire(ws, 'ControlMenu/PlayPause'), '1'),
                                   ('Transport/PlayPause', lambda ws: fire(ws, 'Transport/PlayPause'), '0'),
                                   ('ControlMenu/Stop', lambda ws: fire(ws, 'ControlMenu/Stop'), '2')]:
            await do(ws)
            await wait(lambda: status() == expected, name)
            print(name, 'status', status())
        await at(ws, '00:00:02.000')
        await wait(lambda: status() == '1', 'paused at the typed time')
        print('typed time 00:00:02.000 status', status())
        await send(ws, 'setvalue', 'PlayerInformation/TimeBarPosition/isMouseDown', 'i', '1')
        await send(ws, 'setvalue', 'PlayerInformation/ChangeTimeBarPosition', 'f', '0.5')
        await wait(lambda: values.get('PlayerInformation/CurrentTimeBarPosition', '').startswith('0.5'), 'dragged')
        print('dragged to', values.get('PlayerInformation/CurrentTime'))
        await send(ws, 'setvalue', 'PlayerInformation/TimeBarPosition/isMouseDown', 'i', '0')
        await wait(lambda: values.get('PlayerInformation/CurrentTime') == '00:00:02.500', 'released')
        print('released at', values.get('PlayerInformation/CurrentTime'))

        await at(ws, '00:00:02.000')
        await run_case(ws, 'Transport/Divide', lambda ws: fire(ws, 'Transport/Divide'), songs, True, True)
        await run_case(ws, 'key Ctrl+D', lambda ws: key(ws, 68, 'ctrlKey'), songs, True, True)

        await at(ws, '00:00:01.500')
        await run_case(ws, 'Mark/Add', lambda ws: fire(ws, 'Mark/Add'), marks, True,
                       shown=lambda: (len(items.get('Mark/MarkList', [])) == 1, listed()))
        await at(ws, '00:00:03.000')
        await run_case(ws, 'key M', lambda ws: key(ws, 77), marks, True,
                       shown=lambda: (len(items.get('Mark/MarkList', [])) == 2, listed()))
        for name, kind, v, expected in [('Mark/SelectSingle', 'i', '0', '10'), ('Mark/LotateAll', 'e', '', '01'),
                                        ('Mark/SelectAll', 'e', '', '11'), ('Mark/DeselectAll', 'e', '', '00'),
                                        ('Mark/AddSelectSet', 't', '1,0', '11'), ('Mark/DeselectAll', 'e', '', '00'),
                                        ('Mark/AddSelect', 'i', '1', '01'), ('Mark/Deselect', 'i', '1', '00'),
                                        ('EditMenu/SelectAllMarks', 'e', '', '11'),
                                        ('EditMenu/InvertMarkSelection', 'e', '', '00')]:
            await send(ws, 'setvalue', name, kind, *v.split(','))
            await wait(lambda: flags() == expected, name)
            print(name, flags())
        await send(ws, 'setvalue', 'Mark/MarkList', 'i', '1')
        await wait(lambda: values.get('PlayerInformation/CurrentTime') == '00:00:03.000' and flags() == '01', 'located')
        print('chosen mark 2 locates', values.get('PlayerInformation/CurrentTime'), flags())
        for name, time, expected in [('ControlMenu/PreviousMark', '00:00:01.500', '10'),
                                     ('ControlMenu/NextMark', '00:00:03.000', '01')]:
            await fire(ws, name)
            await wait(lambda: values.get('PlayerInformation/CurrentTime') == time and flags() == expected, name)
            print(name, time, flags())
        await at(ws, '00:00:02.000')
        await key(ws, 37, 'ctrlKey shiftKey')
        await wait(lambda: values.get('PlayerInformation/CurrentTime') == '00:00:01.500' and flags() == '10', 'key previous mark')
        print('key Ctrl+Shift+Left', values.get('PlayerInformation/CurrentTime'), flags())
        await send(ws, 'setvalue', 'Mark/SelectSingle', 'i', '0')
        await wait(lambda: flags() == '10', 'first mark')
        await run_case(ws, 'Mark/ChangeCurrentMarkTime',
                       lambda ws: send(ws, 'setvalue', 'Mark/ChangeCurrentMarkTime', 's', '00:00:00.500'), marks, True)
        await send(ws, 'setvalue', 'Mark/SelectSingle', 'i', '0')
        await wait(lambda: flags() == '10', 'first mark again')
        await run_case(ws, 'Mark/Remove', lambda ws: fire(ws, 'Mark/Remove'), marks, True)
        await run_case(ws, 'Mark/RemoveAll', lambda ws: fire(ws, 'Mark/RemoveAll'), marks, True, True)
        await run_case(ws, 'EditMenu/RemoveAllMarks', lambda ws: fire(ws, 'EditMenu/RemoveAllMarks'), marks, True, True)
        await run_case(ws, 'EditMenu/DivideAtMarks', lambda ws: fire(ws, 'EditMenu/DivideAtMarks'), songs, True, True)
        await run_case(ws, 'key Ctrl+Shift+D', lambda ws: key(ws, 68, 'ctrlKey shiftKey'), songs, True, True)

        await watch(ws, 'SongListControl/SongLine1', 'SongListControl/SongLine2')
        for name, do, expected in [('key Ctrl+A', lambda ws: key(ws, 65, 'ctrlKey'), '111'),
                                   ('EditMenu/InvertSongSelection', lambda ws: fire(ws, 'EditMenu/InvertSongSelection'), '000'),
                                   ('EditMenu/SelectAllSongs', lambda ws: fire(ws, 'EditMenu/SelectAllSongs'), '111'),
                                   ('SongContextMenu/InvertSongSelection', lambda ws: fire(ws, 'SongContextMenu/InvertSongSelection'), '000'),
                                   ('SongContextMenu/SelectAllSongs', lambda ws: fire(ws, 'SongContextMenu/SelectAllSongs'), '111')]:
            await do(ws)
            await wait(lambda: selected() == expected, name)
            print(name, selected())
        await select_row(ws, 1)
        await send(ws, 'setvalue', 'SongListControl/AddSelectedSong', 'i', '2')
        await wait(lambda: selected() == '011', 'two selected')
        await settle(ws)
        await run_case(ws, 'EditMenu/Combine', lambda ws: fire(ws, 'EditMenu/Combine'), songs, True, True)
        await run_case(ws, 'key Ctrl+J', lambda ws: key(ws, 74, 'ctrlKey'), songs, True, True)

        shown = lambda: values.get('ProgressWindow/ShowProgressWindow')
        for name, do in [('FileMenu/RemoveSongs', lambda ws: fire(ws, 'FileMenu/RemoveSongs')),
                         ('key Delete', lambda ws: key(ws, 46)),
                         ('SongContextMenu/Delete', lambda ws: fire(ws, 'SongContextMenu/Delete')),
                         ('FileMenu/RemoveNonselectedSongs', lambda ws: fire(ws, 'FileMenu/RemoveNonselectedSongs')),
                         ('SongContextMenu/CropSongs', lambda ws: fire(ws, 'SongContextMenu/CropSongs'))]:
            await select_row(ws, 1)
            seen.pop('ProgressWindow/ShowProgressWindow', None)
            seen.pop('ProgressWindow/Message', None)
            await run_case(ws, name, do, songs, True, True)
            await wait(lambda: shown() == '0', 'progress closed')
            titles = {m.split('\n')[-1] for m in seen.get('ProgressWindow/Message', []) if '\n' in m}
            print('  progress window', '1' in seen.get('ProgressWindow/ShowProgressWindow', []), 'songs', len(titles))

        await run_case(ws, 'SideBar/CreatePlaylist', lambda ws: fire(ws, 'SideBar/CreatePlaylist'), playlists, True)
        await show_playlist(ws, 1, '0')
        await run_case(ws, 'SideBar/RenamePlaylist',
                       lambda ws: send(ws, 'setvalue', 'SideBar/RenamePlaylist', 's', 'Road Trip'), playlists, True)
        await run_case(ws, 'PlaylistContextMenu/RemovePlaylist', lambda ws: fire(ws, 'PlaylistContextMenu/RemovePlaylist'),
                       playlists, True)
        # A playlist made of the selection: two steps, the second adds the songs.
        await show_playlist(ws, 0, '3')
        await key(ws, 65, 'ctrlKey')
        await wait(lambda: selected() == '111', 'all selected')
        await run_case(ws, 'SongContextMenu/CreatePlaylist', lambda ws: fire(ws, 'SongContextMenu/CreatePlaylist'),
                       playlists, False)
        texts = shown_texts()
        print('undo and redo names:', ' | '.join(sorted({t for t in texts if t.startswith(('Undo', 'Redo'))})))
        print('texts shown: bad', bad_texts(texts, string_table('en')))
        task.cancel()
asyncio.run(main())
)PY");
    // Marks are stored as sample positions: 66150 is 1.5 x 44100, 132300 is 3 x 44100 and 22050 is
    // 0.5 x 44100. Divide ends with two more library rows, Combine with one more. With one row
    // selected, removing leaves 2 of 3 songs and names one song in the progress window, while
    // cropping leaves 1 and names two. Status runs 1 paused, 0 playing, 2 stopped, and a typed
    // time turns stopped into paused. Volume 0.5 reads -7.3dB, not the -6.0 of a plain amplitude
    // ratio, so the slider's curve is held too.
    EXPECT_EQ(output,
              "waveform list: maximum 0 value 0\n"
              "volume 0.5 -7.3dB\n"
              "volume 0 Mute\n"
              "volume 1 0.0dB\n"
              "key Space status 0\n"
              "ControlMenu/PlayPause status 1\n"
              "Transport/PlayPause status 0\n"
              "ControlMenu/Stop status 2\n"
              "typed time 00:00:02.000 status 1\n"
              "dragged to 00:00:02.500\n"
              "released at 00:00:02.500\n"
              "Transport/Divide: 3 -> 5 undo/redo ok\n"
              "key Ctrl+D: 3 -> 5 undo/redo ok\n"
              "Mark/Add:  -> 66150; [0.300 1 M001 00:00:01.500] undo/redo ok\n"
              "key M: 66150; -> 66150;132300; [0.300 0 M001 00:00:01.500|0.600 1 M002 00:00:03.000] undo/redo ok\n"
              "Mark/SelectSingle 10\n"
              "Mark/LotateAll 01\n"
              "Mark/SelectAll 11\n"
              "Mark/DeselectAll 00\n"
              "Mark/AddSelectSet 11\n"
              "Mark/DeselectAll 00\n"
              "Mark/AddSelect 01\n"
              "Mark/Deselect 00\n"
              "EditMenu/SelectAllMarks 11\n"
              "EditMenu/InvertMarkSelection 00\n"
              "chosen mark 2 locates 00:00:03.000 01\n"
              "ControlMenu/PreviousMark 00:00:01.500 10\n"
              "ControlMenu/NextMark 00:00:03.000 01\n"
              "key Ctrl+Shift+Left 00:00:01.500 10\n"
              "Mark/ChangeCurrentMarkTime: 66150;132300; -> 22050;132300; undo/redo ok\n"
              "Mark/Remove: 22050;132300; -> 132300; undo/redo ok\n"
              "Mark/RemoveAll: 132300; ->  undo/redo ok\n"
              "EditMenu/RemoveAllMarks: 132300; ->  undo/redo ok\n"
              "EditMenu/DivideAtMarks: 3 -> 5 undo/redo ok\n"
              "key Ctrl+Shift+D: 3 -> 5 undo/redo ok\n"
              "key Ctrl+A 111\n"
              "EditMenu/InvertSongSelection 000\n"
              "EditMenu/SelectAllSongs 111\n"
              "SongContextMenu/InvertSongSelection 000\n"
              "SongContextMenu/SelectAllSongs 111\n"
              "EditMenu/Combine: 3 -> 4 undo/redo ok\n"
              "key Ctrl+J: 3 -> 4 undo/redo ok\n"
              "FileMenu/RemoveSongs: 3 -> 2 undo/redo ok\n"
              "  progress window True songs 1\n"
              "key Delete: 3 -> 2 undo/redo ok\n"
              "  progress window True songs 1\n"
              "SongContextMenu/Delete: 3 -> 2 undo/redo ok\n"
              "  progress window True songs 1\n"
              "FileMenu/RemoveNonselectedSongs: 3 -> 1 undo/redo ok\n"
              "  progress window True songs 2\n"
              "SongContextMenu/CropSongs: 3 -> 1 undo/redo ok\n"
              "  progress window True songs 2\n"
              "SideBar/CreatePlaylist:  -> Playlist undo/redo ok\n"
              "SideBar/RenamePlaylist: Playlist -> Road Trip undo/redo ok\n"
              "PlaylistContextMenu/RemovePlaylist: Road Trip ->  undo/redo ok\n"
              "SongContextMenu/CreatePlaylist:  -> Playlist\n"
              "undo and redo names: Redo | Redo : Add Mark | Redo : Change Mark Time | Redo : Combine | Redo : Crop Songs | "
              "Redo : Divide | Redo : Divide at Marks | Redo : New Playlist | Redo : Remove Marks | Redo : Remove Playlist | "
              "Redo : Remove Songs | Redo : Rename Playlist | Undo : Add Audio Files | Undo : Add Mark | "
              "Undo : Change Mark Time | Undo : Combine | Undo : Crop Songs | Undo : Divide | Undo : Divide at Marks | "
              "Undo : New Playlist | Undo : Remove Marks | Undo : Remove Playlist | Undo : Remove Songs | "
              "Undo : Rename Playlist\n"
              "texts shown: bad []\n")
        << readFile(root.path() + "/out.txt");
}

// In Japanese, the names of the undo steps and the removal's progress come
// from the Japanese table: no key, in either language, reaches the page.
TEST_F(CommandTable, UndoNamesAndProgressAreTextsInJapanese) {
    ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
    // The locale variable is set only while this constructor runs, so the program has to be
    // started inside it to inherit Japanese. It is removed right after, before the client script
    // and later tests could inherit it.
    Program app(songs, root.path() + "/out.txt");
    ::unsetenv("LC_ALL");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // Each step first goes back to list 0 and its three songs, because making a playlist from a
    // selection leaves the new playlist shown. Row 0 is selected before Ctrl+A so that the wait
    // for "111" sees a real change of all rows. The playlist made of a selection takes two undo
    // steps, so a single undo would not bring the old state back and that step is left as it is.
    // Playlists are counted here rather than named, which keeps the check independent of the
    // language.
    const std::string output = python(R"PY(
def songs(): return sql('SELECT COUNT(*) FROM Library')
def playlists(): return sql("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT IN ('Library', 'sqlite_sequence') AND name NOT LIKE 'Lumivex%' AND name NOT LIKE '%/%'")
async def main():
    async with connect() as ws:
        task = asyncio.ensure_future(reader(ws))
        await watch(ws, 'SongListControl/NumOfSong', 'EditMenu/MenuList', 'ProgressWindow/Message',
                    'ProgressWindow/Title', 'SongListControl/NumOfSongList')
        await wait(lambda: values.get('SongListControl/NumOfSong') == '3', 'three songs')
        await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '10')
        await ask_row(ws, 'SongListControl/SongLine0', 0.5)
        await watch(ws, 'SongListControl/SongLine1', 'SongListControl/SongLine2')
        # Each step, then (where undo takes it back whole) its undo.
        steps = [('SideBar/CreatePlaylist', playlists, True), ('SongContextMenu/CreatePlaylist', playlists, False),
                 ('FileMenu/RemoveSongs', songs, True)]
        for name, observe, undo in steps:
            await show_playlist(ws, 0, '3')
            # One row first, so that the rows show the key's selection when it comes.
            await select_row(ws, 0)
            await key(ws, 65, 'ctrlKey')
            await wait(lambda: selected() == '111', name + ': all selected')
            before = observe()
            await fire(ws, name)
            await wait(lambda: observe() != before, name)
            await settle(ws)
            keep_menu()
            if undo:
                await fire(ws, 'EditMenu/Undo')
                await wait(lambda: observe() == before, name + ' undo')
                await settle(ws)
                keep_menu()
        texts = shown_texts()
        print('names:', ' | '.join(sorted({t for t in texts if t.startswith(('元に戻す', 'やり直す'))})))
        english, japanese = string_table('en'), string_table('ja')
        print('bad:', bad_texts(texts, japanese), bad_texts(texts, english))
        task.cancel()
asyncio.run(main())
)PY");
    // The names line picks texts by their Japanese beginning, so a menu entry left in English
    // would drop out of it and fail the comparison. The two empty lists come from bad_texts, once
    // with each table: it reports a text that contains a table key, or one where a table text
    // starting with an ASCII capital follows a letter or digit directly. "Redo : Divide" passes
    // because a space stands before "Divide"; "3Divide" would be reported.
    EXPECT_EQ(output,
              "names: やり直す | やり直す : 新規プレイリスト | やり直す : 曲の削除 | 元に戻す | "
              "元に戻す : オーディオファイルの追加 | 元に戻す : 新規プレイリスト | 元に戻す : 曲の削除\n"
              "bad: [] []\n")
        << readFile(root.path() + "/out.txt");
}

// A CUE image put into the virtual drive while the program runs becomes a
// disc playlist within the drive's poll time; Eject Disc of the Control menu
// takes it out of the drive and the playlist goes, the song list showing the
// library again.
TEST_F(CommandTable, ADiscInTheVirtualDriveBecomesAPlaylistAndEjectRemovesIt) {
    // The drive is an ordinary directory. It starts empty, so the script can first print "discs
    // before 0" and then know that the disc it sees later came from its own copy.
    const std::string drive = root.path() + "/drive";
    fs::create_directories(drive);
    {
        // The inner block ends the life of this object before the program is started, so the
        // setting is made and the test no longer holds the preferences when the program comes to
        // read them.
        CLXPreferences preferences;
        preferences.setString("VirtualDiscDrive", wide(drive));
    }
    // One library song and one disc track give the same song count. NumOfSong is "1" before and
    // after the disc is chosen, so the script also waits for IsDiskPlayList, which alone tells the
    // two lists apart.
    Program app({songs.front()}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // One 3-second audio track: raw 16-bit stereo, a whole number of sectors.
    const std::string staged = root.path() + "/staged";
    // The image is built outside the drive because the program is already polling the drive. The
    // script then copies the finished files, disc.bin before disc.cue, so the sheet never appears
    // before the audio it names is complete.
    fs::create_directories(staged);
    // Three seconds of 44100 Hz stereo at 2 bytes a sample are 3 x 44100 x 4 = 529200 bytes, which
    // is exactly 225 audio sectors of 2352 bytes. The raw type writes no header, so the first byte
    // of the file is the first byte of the track.
    runCommand("sox -n -r 44100 -c 2 -b 16 -e signed -t raw '" + staged + "/disc.bin' synth 3 sine 440 vol 0.3 2>&1");
    // The sheet names disc.bin without a directory, so the pair still fits together after being
    // copied into the drive. The stream is a temporary: it is flushed and closed at the end of
    // this statement, before the client reads the file.
    std::ofstream(staged + "/disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    std::ofstream(staged + "/medium") << "type 2\nerasable 0\nsectors 333000\n";
    // The extra text closes and reopens the quotes, so staged and drive arrive as arguments 4 and
    // 5. The script waits for the library before it copies anything, so the disc count can only
    // rise through the copy. After the rename it makes the disc's track current, because the album
    // is read from the current song's information. After the eject it waits for both values, the
    // count of disc playlists and the kind of list shown, since they are separate messages.
    const std::string output = python(R"PY(
import os, shutil
async def main():
    async with connect() as ws:
        task = asyncio.ensure_future(reader(ws))
        await watch(ws, 'SongListControl/NumOfDiskPlayList', 'SongListControl/NumOfSong', 'SongListControl/IsDiskPlayList')
        await wait(lambda: values.get('SongListControl/NumOfSong') == '1', 'library')
        print('discs before', values.get('SongListControl/NumOfDiskPlayList'))
        staged, drive = sys.argv[4], sys.argv[5]
        for name in ['disc.bin', 'disc.cue', 'medium']:
            shutil.copy(os.path.join(staged, name), os.path.join(drive, name))
        await wait(lambda: values.get('SongListControl/NumOfDiskPlayList') == '1', 'disc found')
        print('disc playlists', values.get('SongListControl/NumOfDiskPlayList'))
        await send(ws, 'setvalue', 'SongListControl/SelectedDiskPlayList', 'i', '0')
        await wait(lambda: values.get('SongListControl/IsDiskPlayList') == '1' and values.get('SongListControl/NumOfSong') == '1', 'disc shown')
        print('disc shown with tracks', values.get('SongListControl/NumOfSong'))
        # Renaming a disc playlist names the album of its songs after it.
        await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '5')
        await watch(ws, 'SongInformation/Album')
        await send(ws, 'setvalue', 'SideBar/RenamePlaylist', 's', 'Road Disc')
        await ask_row(ws, 'SongListControl/SongLine0')
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        await wait(lambda: values.get('SongInformation/Album') == 'Road Disc', 'album renamed')
        print('album after the rename', values.get('SongInformation/Album'))
        await fire(ws, 'ControlMenu/EjectDisc')
        await wait(lambda: values.get('SongListControl/NumOfDiskPlayList') == '0', 'ejected')
        await wait(lambda: values.get('SongListControl/IsDiskPlayList') == '0', 'library shown')
        print('after eject', values.get('SongListControl/NumOfDiskPlayList'), 'library shown')
        print('tray empty', not os.path.exists(os.path.join(drive, 'disc.cue')),
              os.path.exists(os.path.join(drive, 'ejected', '001', 'disc.cue')))
        task.cancel()
asyncio.run(main())
)PY", staged + "' '" + drive);
    // The last line holds two findings: disc.cue is gone from the drive, and it now lies in the
    // subdirectory ejected/001. Ejecting therefore moves the image and does not delete it.
    EXPECT_EQ(output,
              "discs before 0\n"
              "disc playlists 1\n"
              "disc shown with tracks 1\n"
              "album after the rename Road Disc\n"
              "after eject 0 library shown\n"
              "tray empty True True\n")
        << readFile(root.path() + "/out.txt");
}

// Add iTunes Songs without an iTunes library warns with the program's alert
// and starts no import.
TEST_F(CommandTable, ItunesImportWithoutALibraryFileWarns) {
    Program app({songs.front()}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // watch returns only when every named parameter has a value, so Import/IsProcessing is known
    // before the menu command is given. The wait for the alert then fixes the moment at which the
    // three values are read. Title and message are searched for "itunes" in lower case, so the
    // check does not depend on their exact wording.
    const std::string output = python(R"PY(
async def main():
    async with connect() as ws:
        task = asyncio.ensure_future(reader(ws))
        await watch(ws, 'SongListControl/NumOfSong', 'Alert/ShowAlertWindow', 'Alert/Title', 'Alert/Message',
                    'Import/IsProcessing')
        await wait(lambda: values.get('SongListControl/NumOfSong') == '1', 'library')
        await fire(ws, 'FileMenu/ImportItunesSong')
        await wait(lambda: values.get('Alert/ShowAlertWindow') == '1', 'alert')
        # The texts come from the string table (the keys while it has none).
        print('itunes' in values.get('Alert/Title', '').lower(), 'itunes' in values.get('Alert/Message', '').lower(),
              'importing', values.get('Import/IsProcessing'))
        task.cancel()
asyncio.run(main())
)PY");
    // The two True values are the title and the message of the alert. The 0 is the import state
    // while the alert is shown.
    EXPECT_EQ(output, "True True importing 0\n")
        << readFile(root.path() + "/out.txt");
}

// A DSF file of one second of DSD64 with an ID3v2.3 tag that holds a JPEG
// picture, built byte by byte (no outside tool writes DSF).
constexpr const char* kMakeDsf = R"PY(
import os, struct, sys
d = sys.argv[1]
pic = open(os.path.join(d, 'green.jpg'), 'rb').read()
frame = b'\x00' + b'image/jpeg\x00' + b'\x03' + b'\x00' + pic
apic = b'APIC' + struct.pack('>I', len(frame)) + b'\x00\x00' + frame
def syncsafe(n): return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
tag = b'ID3\x03\x00\x00' + syncsafe(len(apic)) + apic
samples, block = 2822400, 4096
blocks = (samples // 8 + block - 1) // block
data = (b'\x69' * block * 2) * blocks
fmt = b'fmt ' + struct.pack('<QIIIIIQII', 52, 1, 0, 2, 2, 2822400, 1, samples, block) + b'\x00' * 4
data_chunk = b'data' + struct.pack('<Q', 12 + len(data)) + data
total = 28 + len(fmt) + len(data_chunk) + len(tag)
head = b'DSD ' + struct.pack('<QQQ', 28, total, 28 + len(fmt) + len(data_chunk))
open(os.path.join(d, 'dsf-song.dsf'), 'wb').write(head + fmt + data_chunk + tag)
)PY";

// The picture embedded in a FLAC, an MP3 and a DSF file is what the page gets
// as the current song's artwork, byte for byte; a picture file chosen for a
// song is served the same way, and a file that is no picture is not.
TEST_F(CommandTable, EmbeddedAndChosenPicturesAreServedAsTheSongsArtwork) {
    const std::string music = root.path() + "/tagged";
    fs::create_directories(music);
    // Three pictures of different colours make it impossible for one song's artwork to pass as
    // another's. The picture streams are put in unchanged ("-c:v copy" for the PNG, a plain import
    // for the FLAC), which the byte for byte comparison needs. tone.wav is deleted at the end
    // because the whole folder is imported and the client expects exactly three songs. The
    // commands are chained with &&, so a failing step leaves the later files unwritten.
    runCommand("cd '" + music + "' && ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 red.jpg"
               " && ffmpeg -v error -f lavfi -i color=blue:s=16x16 -frames:v 1 blue.png"
               " && ffmpeg -v error -f lavfi -i color=green:s=16x16 -frames:v 1 green.jpg"
               " && sox -n -r 44100 -c 2 -b 16 tone.wav synth 2 sine 440 vol 0.3"
               " && sox tone.wav flac-song.flac && metaflac --import-picture-from=red.jpg flac-song.flac"
               " && ffmpeg -v error -i tone.wav -i blue.png -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3"
               " -metadata:s:v comment='Cover (front)' mp3-song.mp3 && rm tone.wav 2>&1");
    // The script's sizes follow from one another. Each channel has 2822400 / 8 = 352800 bytes,
    // which rounds up to 87 blocks of 4096, so both channels take 712704 bytes. The header is 28
    // bytes, the format chunk 52 and the data chunk's own head 12, which puts the tag at offset
    // 712796, the value written into the header. The tag size is stored with 7 bits a byte (200
    // becomes 0, 0, 1, 72), but the picture frame's size is a plain big-endian number, as ID3v2.3
    // has it.
    std::ofstream(root.path() + "/make_dsf.py") << kMakeDsf;
    // This must run after the command above, since the script embeds the green.jpg made there. It
    // writes dsf-song.dsf into the same folder.
    runCommand("python3 '" + root.path() + "/make_dsf.py' '" + music + "' 2>&1");
    // The results of the shell commands are not looked at, so the files themselves are checked.
    // Without this, a tool that is not installed would show up only as a client waiting two
    // minutes for a third song.
    ASSERT_TRUE(fs::exists(music + "/dsf-song.dsf") && fs::exists(music + "/mp3-song.mp3") &&
                fs::exists(music + "/flac-song.flac"));
    // Plain text under a picture's name: whoever judges by the extension alone would serve it. It
    // lies in the imported folder like the real pictures, and the expected count of three songs
    // also shows that neither kind is taken as a song.
    std::ofstream(music + "/notes.jpg") << "not a picture";
    // These four bytes are how a common JPEG file begins, but no image follows. The file passes a
    // look at the first bytes and fails only when the picture is really read. The space after \xe0
    // matters, because a hex escape takes in every hex digit that follows it.
    std::ofstream(music + "/fake.jpg") << "\xff\xd8\xff\xe0 only the start of a JPEG";
    // The folder is given rather than the files, so the order of the rows is not fixed by the
    // test. The script therefore identifies each song by its title, not by its row.
    Program app({music}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // artwork() turns any failed request into empty bytes, so "not served" covers an error answer
    // as well as an empty one. When the row changes, the old title still ends in "-song"; the wait
    // also asks for a title not yet in results, which proves the new song has arrived. Between the
    // two false pictures green.jpg is chosen again and awaited, otherwise the emptiness left by
    // notes.jpg would satisfy the check of fake.jpg at once.
    const std::string output = python(R"PY(
import os, urllib.request
MUSIC = sys.argv[4]
def artwork():
    try:
        return urllib.request.urlopen(f'http://127.0.0.1:{PORT}/SongInformationArtwork.img?t={TOKEN}', timeout=5).read()
    except Exception:
        return b''
def picture(name): return open(os.path.join(MUSIC, name), 'rb').read()
async def served(expected):
    end = asyncio.get_running_loop().time() + 10
    while artwork() != expected:
        if asyncio.get_running_loop().time() > end:
            return False
        await asyncio.sleep(0.1)
    return True
async def main():
    async with connect() as ws:
        task = asyncio.ensure_future(reader(ws))
        await watch(ws, 'SongListControl/NumOfSong', 'SongInformation/Title', 'SongInformation/Artwork')
        await wait(lambda: values.get('SongListControl/NumOfSong') == '3', 'three songs')
        await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '10')
        await ask_row(ws, 'SongListControl/SongLine2')
        results = {}
        for row in range(3):
            await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', str(row))
            await wait(lambda: values.get('SongInformation/Title', '').endswith('-song') and
                               values.get('SongInformation/Title') not in results, 'song %d' % row)
            name = values.get('SongInformation/Title')
            expected = {'flac-song': 'red.jpg', 'mp3-song': 'blue.png', 'dsf-song': 'green.jpg'}[name]
            results[name] = await served(picture(expected))
        for name in sorted(results):
            print(name, 'embedded picture served', results[name])
        await send(ws, 'setvalue', 'SongInformation/SelectedArtwork', 's', os.path.join(MUSIC, 'green.jpg'))
        print('chosen picture served', await served(picture('green.jpg')))
        await send(ws, 'setvalue', 'SongInformation/SelectedArtwork', 's', os.path.join(MUSIC, 'notes.jpg'))
        print('a file that is no picture is not served', await served(b''))
        await send(ws, 'setvalue', 'SongInformation/SelectedArtwork', 's', os.path.join(MUSIC, 'green.jpg'))
        await served(picture('green.jpg'))
        await send(ws, 'setvalue', 'SongInformation/SelectedArtwork', 's', os.path.join(MUSIC, 'fake.jpg'))
        print('nor one that only starts like a picture', await served(b''))
        task.cancel()
asyncio.run(main())
)PY", music);
    // The three songs are printed sorted by title, so this text holds whatever order the import
    // gave them. In the last two lines True means that the served artwork became empty within ten
    // seconds.
    EXPECT_EQ(output,
              "dsf-song embedded picture served True\n"
              "flac-song embedded picture served True\n"
              "mp3-song embedded picture served True\n"
              "chosen picture served True\n"
              "a file that is no picture is not served True\n"
              "nor one that only starts like a picture True\n")
        << readFile(root.path() + "/out.txt");
}

// The console page follows parameters the program creates after the page
// has loaded: the song list's rows appear once the list has a size, without a
// reload, and a row's parts are shown one by one.
TEST_F(CommandTable, TheConsolePageFollowsParametersCreatedAfterItLoaded) {
    // "command -v" prints the path of the browser, or nothing if there is none. An empty answer
    // skips the test instead of failing it, before a program is started for nothing.
    if (runCommand("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed";
    Program app(songs, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    const std::string shot = CONSOLE_ROWS_SCREENSHOT;
    // A picture left by an earlier run would satisfy the existence check at the end, so it is
    // removed first. Removing a file that does not exist is no error here.
    fs::remove(shot);
    // Two connections run side by side: the page in the browser and the script's own, which sets
    // the window size. Session storage belongs to an origin, so the page has to be opened once,
    // without a session and ending "closed", before the token can be stored; the reload then
    // connects. The row is looked for before and after the size is sent, with no reload between.
    // Setting the filter's value from a script fires no event, so the input event is sent by hand
    // before the screenshot.
    const std::string output = python(R"PY(
import base64, json, os, subprocess, tempfile, time, urllib.request
from headless import HeadlessPage
SHOT = sys.argv[4]
async def main():
    async with HeadlessPage('1200,700') as page, connect() as ws:
        task = asyncio.ensure_future(reader(ws))
        await watch(ws, 'SongListControl/NumOfSong')
        await wait(lambda: values.get('SongListControl/NumOfSong') == '3', 'three songs')
        call, js, until_page = page.call, page.js, page.wait
        # The page keeps the session secret in its origin's storage (as after
        # its own exchange of a code): given this client's, a reload connects.
        await call('Page.navigate', url=f'http://127.0.0.1:{PORT}/')
        await until_page("document.getElementById('status') && document.getElementById('status').dataset.state === 'closed'")
        await js(f'sessionStorage.setItem("lumivex-session", "{TOKEN}"); true')
        await call('Page.reload')
        await until_page("document.getElementById('status') && document.getElementById('status').dataset.state === 'connected'")
        row = 'document.querySelector(\'tr[data-name="SongListControl/SongLine0"]\')'
        print('row before the list has a size', await js(row + ' !== null'))
        await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '3')
        await until_page(row + " !== null && " + row + ".querySelectorAll('td.value span.part').length >= 5")
        parts = await js('[...' + row + ".querySelectorAll('td.value span.part')].map((s) => s.textContent)")
        print('row appeared with parts', parts[4], parts[5])
        await js("document.getElementById('filter').value = 'SongListControl/SongLine'; document.getElementById('filter').dispatchEvent(new Event('input')); true")
        shot = await call('Page.captureScreenshot', format='png')
        open(SHOT, 'wb').write(base64.b64decode(shot['data']))
        task.cancel()
asyncio.run(main())
)PY", shot);
    // False means that no element for row 0 existed while the list had no size. Of the row's
    // parts, counted from 0, number 4 is the title and number 5 the length, here that of the
    // 5-second song alpha.
    EXPECT_EQ(output, "row before the list has a size False\nrow appeared with parts alpha 0:05\n")
        << readFile(root.path() + "/out.txt");
    EXPECT_TRUE(fs::exists(shot));
}

// Cancel of the import progress stops the running import: fewer songs than
// the folder holds arrive, and the import ends. The cancel follows the
// import's request at once, and both are taken on the program's message
// thread: the import of 1,500 files has begun (or is still queued) when the
// cancel comes, on a fast machine as on a slow one. Once a round trip through
// that thread has passed the cancel, another folder is imported: imports run
// one after another, so once its song is in the library, the cancelled
// import has ended.
TEST_F(CommandTable, ImportCancelStopsTheRunningImport) {
    // The folder is still empty when the program starts. The script fills it before it connects,
    // so writing 1500 files does not use up the time limit of any wait.
    const std::string many = root.path() + "/many";
    fs::create_directories(many);
    // One song at launch gives the script a fixed point to wait for. Its title does not begin with
    // "take ", so it is not counted among the files of the cancelled import.
    Program app({songs.front()}, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // Each file has 441 frames, a hundredth of a second, so the import's length comes from the
    // number of files and not from their size. The folder "after" is a sibling of "many", not
    // inside it, so the first import cannot bring its song in. settle stands between the cancel
    // and the second request: were that request sent at once, the cancel might meet the second
    // import and the wait for the title "after" would never end.
    const std::string output = python(R"PY(
import os, wave
MANY = sys.argv[4]
AFTER = os.path.join(os.path.dirname(MANY), 'after')
TOTAL = 1500
def write(path, frames):
    with wave.open(path, 'wb') as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
        w.writeframes(b'\x00\x01' * 2 * frames)
for i in range(TOTAL):
    write(os.path.join(MANY, 'take %04d.wav' % i), 441)
os.mkdir(AFTER)
write(os.path.join(AFTER, 'after.wav'), 4410)
def count(where): return int(sql('SELECT COUNT(*) FROM Library WHERE ' + where))
async def main():
    async with connect() as ws:
        task = asyncio.ensure_future(reader(ws))
        await watch(ws, 'SongListControl/NumOfSong', 'Import/IsProcessing', 'EditMenu/MenuList')
        await wait(lambda: values.get('SongListControl/NumOfSong') == '1', 'library')
        await send(ws, 'setvalue', 'Import/FilePath', 't', MANY)
        await fire(ws, 'Import/Cancel')
        await settle(ws)
        await send(ws, 'setvalue', 'Import/FilePath', 't', AFTER)
        await wait(lambda: count("Title = 'after'") == 1, 'the import after the cancelled one')
        print('import ended early', count("Title LIKE 'take %'") < TOTAL)
        await wait(lambda: values.get('Import/IsProcessing') == '0', 'import ended')
        task.cancel()
asyncio.run(main())
)PY", many);
    // Only "fewer than 1500" is checked, none at all included, because how far the import gets
    // before the cancel depends on the machine.
    EXPECT_EQ(output, "import ended early True\n") << readFile(root.path() + "/out.txt");
}

// Gains typed on the page one after another, while a folder is imported and
// analysed: the library keeps the last one typed (read with sqlite3), and
// it stays: what the program shows of the song is never taken as an edit
// that writes an older value back.
TEST_F(CommandTable, TheLastGainTypedIsTheOneTheLibraryKeepsWhileImportsAndAnalysisRun) {
    const std::string many = root.path() + "/many";
    fs::create_directories(many);
    // Three songs at launch and 300 files imported later make the 303 rows the script waits for.
    Program app(songs, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // Forty gains from 0.5 to 20.0 go out 10 ms apart without waiting for answers. The first wait
    // for "20.0" shows that the last one was stored; the reading after all 303 songs are analysed,
    // the import has ended and two round trips have passed shows that it stayed. Both are needed,
    // as an older value could be written back in between. A query that fails prints nothing, so a
    // wait simply asks again. The imports and the analysis get 300 seconds instead of the usual
    // 120.
    const std::string output = python(R"PY(
import os, wave
MANY = sys.argv[4]
for i in range(300):
    with wave.open(os.path.join(MANY, 'tone %03d.wav' % i), 'wb') as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
        w.writeframes(bytes((i * 7 + k) % 256 for k in range(4 * 4410)))
def gain():
    return sql("SELECT Gain FROM Library WHERE Title = 'alpha'")
async def main():
    async with connect() as ws:
        task = asyncio.ensure_future(reader(ws))
        await watch(ws, 'SongListControl/NumOfSong', 'Import/IsProcessing', 'SongListControl/WindowSize',
                    'SongListControl/CurrentSong', 'SongInformation/Title', 'SongInformation/GaindB',
                    'EditMenu/MenuList')
        await wait(lambda: values.get('SongListControl/NumOfSong') == '3', 'library')
        await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '10')
        await ask_row(ws, 'SongListControl/SongLine0')
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        await wait(lambda: values.get('SongInformation/Title') == 'alpha', 'alpha current')
        # The gains follow the import's request at once: they meet the
        # import, or on a fast machine the analysis of its songs after it.
        await send(ws, 'setvalue', 'Import/FilePath', 't', MANY)
        for step in range(1, 41):
            await send(ws, 'setvalue', 'SongInformation/GaindB', 'f', str(step * 0.5))
            await asyncio.sleep(0.01)
        await wait(lambda: sql('SELECT COUNT(*) FROM Library') == '303', 'imported', 300)
        await wait(lambda: gain() == '20.0', 'the last gain stored')
        # Every song analysed (its ReplayGain stored), and what the message
        # thread still had queued has run: nothing wrote an older gain back.
        await wait(lambda: sql("SELECT COUNT(*) FROM Library WHERE TitleReplayGain IS NULL OR TitleReplayGain = ''") == '0',
                   'analysed', 300)
        await wait(lambda: values.get('Import/IsProcessing') == '0', 'import ended', 300)
        await settle(ws)
        await settle(ws)
        print('kept', gain(), 'shown', float(values.get('SongInformation/GaindB')))
        print('imported', sql('SELECT COUNT(*) FROM Library'))
        task.cancel()
asyncio.run(main())
)PY", many);
    // The stored gain is compared as the text sqlite3 prints, while the shown one goes through
    // float() first, so the number of decimals the page gets does not matter.
    EXPECT_EQ(output, "kept 20.0 shown 20.0\nimported 303\n") << readFile(root.path() + "/out.txt");
    // The program is ended explicitly so that its exit status can be checked too, after an import
    // and an analysis have run in it.
    EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
}

// The song rows follow every change of what the list holds, also when the
// number of songs stays the same: searches with as many hits, a re-sort, a
// switch between playlists of one size, an edit of a shown song. A row is
// sent again only when its text changed, and then once.
TEST_F(CommandTable, SongRowsFollowEveryChangeOfTheListAndOnlyChangedRowsAreSent) {
    // Titles come from the file names; the lengths differ so that a sort by
    // time gives another order than one by title.
    std::vector<std::string> files;
    fs::create_directories(root.path() + "/list");
    // By title the order is Amber Road, Amber Sky, Blue Road, Cold Sky; by length (2, 3, 4, 5
    // seconds) it is Amber Sky, Blue Road, Amber Road, Cold Sky. Cold Sky is last both ways, so a
    // sort must leave row 3 unsent. The words are shared so that the searches Road, Amber and Sky
    // find two songs each and the count alone never shows the change.
    for (const auto& [name, seconds] : {std::pair{"Amber Road", 4}, {"Amber Sky", 2}, {"Blue Road", 3}, {"Cold Sky", 5}}) {
        files.push_back(root.path() + "/list/" + name + ".wav");
        // Cutting the endless null input to a length gives silence, which is enough because only
        // titles and lengths matter here. The quotes keep the spaces in the names.
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + files.back() + "' trim 0 " + std::to_string(seconds) + " 2>&1");
    }
    // This test starts with its own four files, not with the three songs of SetUp, which stay out
    // of the library.
    Program app(files, root.path() + "/out.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // step notes how many messages each row has had, makes the change, waits for the expected
    // titles and count, and settles twice so that late messages are counted as well. Each new
    // message adds its row's number to the list, so a row sent twice would appear twice. The
    // playlists' indexes are read from the program after each is made. Before any step the switch
    // back to the library must have settled, or its messages would be counted for the next step.
    const std::string output = python(R"PY(
ROWS = ['SongListControl/SongLine%d' % i for i in range(4)]
def parts(row): return values.get(ROWS[row], '').split('\x1e')
def title(row): p = parts(row); return p[4] if len(p) > 4 else ''
def titles(n): return [title(i) for i in range(n)]

async def step(ws, name, do, expected, count=None):
    count = len(expected) if count is None else count
    before = {r: len(seen.get(r, [])) for r in ROWS}
    await do(ws)
    await wait(lambda: titles(len(expected)) == expected and values.get('SongListControl/NumOfSong') == str(count), name)
    # Whatever the change still had queued on the message thread has run.
    await settle(ws)
    await settle(ws)
    sent = [i for i, r in enumerate(ROWS) for _ in range(len(seen.get(r, [])) - before[r])]
    print(f'{name}: {count} {"|".join(titles(len(expected)))} sent {sent}')

def search(keyword): return lambda ws: send(ws, 'setvalue', 'SongListControl/SearchKeyword', 's', keyword)
def setting(name, v): return lambda ws: send(ws, 'setvalue', name, 'i', str(v))

async def select(ws, first, second):
    await send(ws, 'setvalue', 'SongListControl/SetSelectedSong', 'i', str(first))
    await send(ws, 'setvalue', 'SongListControl/AddSelectedSong', 'i', str(second))
    await wait(lambda: [parts(i)[0] for i in range(4)] == ['1' if i in (first, second) else '0' for i in range(4)], 'selected')
    await settle(ws)

async def main():
    async with connect() as ws:
        task = asyncio.ensure_future(reader(ws))
        await watch(ws, 'SongListControl/NumOfSong', 'SongListControl/NumOfSongList', 'SongListControl/SelectedSongList',
                    'EditMenu/MenuList')
        await wait(lambda: values.get('SongListControl/NumOfSong') == '4', 'four songs', 60)
        await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '10')
        for row in ROWS:
            await ask_row(ws, row)
        everything = ['Amber Road', 'Amber Sky', 'Blue Road', 'Cold Sky']
        await step(ws, 'by title', setting('SongListControl/SortByTitle', 0), everything)
        await step(ws, 'search Road', search('Road'), ['Amber Road', 'Blue Road'])
        await step(ws, 'search Amber', search('Amber'), ['Amber Road', 'Amber Sky'])
        await step(ws, 'search Sky', search('Sky'), ['Amber Sky', 'Cold Sky'])
        await step(ws, 'no search', search(''), everything)
        await step(ws, 'by time', setting('SongListControl/SortByTime', 0), ['Amber Sky', 'Blue Road', 'Amber Road', 'Cold Sky'])
        await step(ws, 'by title again', setting('SongListControl/SortByTitle', 0), everything)

        # Two playlists of two songs that share their first.
        made = []
        for first, second in [(0, 2), (0, 3)]:
            await select(ws, first, second)
            await fire(ws, 'SongContextMenu/CreatePlaylist')
            await wait(lambda: values.get('SongListControl/NumOfSongList') == str(2 + len(made))
                       and values.get('SongListControl/NumOfSong') == '2', 'playlist made')
            made.append(values.get('SongListControl/SelectedSongList'))
            await send(ws, 'setvalue', 'SongListControl/SelectedSongList', 'i', '0')
            await wait(lambda: values.get('SongListControl/NumOfSong') == '4' and titles(4) == everything, 'library again')
            # The rest of the switch back (rows whose selection marks
            # changed) has reached the page before the next step counts rows.
            await settle(ws)
            await settle(ws)
        await step(ws, 'first playlist', setting('SongListControl/SelectedSongList', made[0]), ['Amber Road', 'Blue Road'])
        await step(ws, 'second playlist', setting('SongListControl/SelectedSongList', made[1]), ['Amber Road', 'Cold Sky'])

        # A shown song made current (selected and marked in its row), then renamed.
        await watch(ws, 'SongInformation/Title')
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '1')
        await wait(lambda: values.get('SongInformation/Title') == 'Cold Sky' and parts(1)[:2] == ['1', '1'], 'current')
        await settle(ws)
        await step(ws, 'title edited', lambda ws: send(ws, 'setvalue', 'SongInformation/Title', 's', 'Cold Sea'),
                   ['Amber Road', 'Cold Sea'])
        # Renamed out of the search that found it: the list is empty.
        await step(ws, 'search Sea', search('Sea'), ['Cold Sea'])
        await step(ws, 'renamed away', lambda ws: send(ws, 'setvalue', 'SongInformation/Title', 's', 'Cold Lake'), [], 0)
        task.cancel()
asyncio.run(main())
)PY");
    // The numbers in brackets are the rows sent. From everything to Road, row 0 stays Amber Road
    // and only row 1 changes, hence [1]. Ending the search sends [0, 1] but not rows 2 and 3: the
    // page still holds Blue Road and Cold Sky there from before, so rows outside a shorter list
    // keep their last text. In the first playlist row 0 is sent though its title stays, as a row's
    // text also carries marks such as the selection. An emptied list sends no row; only the count
    // tells the page.
    EXPECT_EQ(output,
              "by title: 4 Amber Road|Amber Sky|Blue Road|Cold Sky sent []\n"
              "search Road: 2 Amber Road|Blue Road sent [1]\n"
              "search Amber: 2 Amber Road|Amber Sky sent [1]\n"
              "search Sky: 2 Amber Sky|Cold Sky sent [0, 1]\n"
              "no search: 4 Amber Road|Amber Sky|Blue Road|Cold Sky sent [0, 1]\n"
              "by time: 4 Amber Sky|Blue Road|Amber Road|Cold Sky sent [0, 1, 2]\n"
              "by title again: 4 Amber Road|Amber Sky|Blue Road|Cold Sky sent [0, 1, 2]\n"
              "first playlist: 2 Amber Road|Blue Road sent [0, 1]\n"
              "second playlist: 2 Amber Road|Cold Sky sent [1]\n"
              "title edited: 2 Amber Road|Cold Sea sent [1]\n"
              "search Sea: 1 Cold Sea sent [0]\n"
              "renamed away: 0  sent []\n")
        << readFile(root.path() + "/out.txt");
}
