# How long Lumivex takes to end while busy, each way it can be asked:
#   /usr/bin/python3 bench/lumivex_busy_quit.py build/release [--devices] [--runs N] [--states S,...]
# For each state and each way (the page's QuitRequest, SIGINT as Ctrl-C,
# SIGTERM, the last page closed, which quits after a 4 s grace for a reload,
# and Ctrl-C with no page open) it starts Lumivex with a private home,
# settings and runtime folder and a browser shell that ends at once (it
# prints its address), drives it over the WebSocket as the page does, asks it
# to quit and prints the seconds from the request to the process's end, its
# exit status, whether the forced end spoke, how many values the settings
# store holds afterwards (a first run that quits in order saves them all),
# what it left in its runtime folder and, for a take, whether the file is
# whole (its header counts all of it) and its length.
# States (--states, default play,take):
#   play             a 60 s song playing for 2 s
#   take             a take recording for 3 s
#   import           an import of 1,500 files under way for 1 s
#   cancelled import the same import cancelled 1.5-4 s before (Import/Cancel)
#   export           a 10-minute song being exported to MP3 (QuitRequest and
#                    Ctrl-C ask first: the question is answered Yes, and the
#                    time counts from the answer; the last page closed lets
#                    the export end first)
#   export alert     an export that has written its files, its clipped-samples
#                    alert open
#   alert            an alert open with nothing running
# Ctrl-C with no page open: the page closes, one Ctrl-C must say on the
# terminal what the program waits for (or quit at once), a second one quits;
# the time counts from the second.
# It needs Lumivex, lumivex-reg and, for --devices, lumivex-regsvr, both ASIO
# drivers and the device daemon built in BUILD.
# --devices puts it on the simulated machine's devices as tools/studio.sh
# does (both ASIO drivers registered in the private settings, the device
# daemon on tools/studio-devices.txt); without it, the simulated output.
import argparse, asyncio, os, random, re, shutil, signal, struct, subprocess, sys, tempfile, time, urllib.request, wave
import websockets

SEP = '\x1f'
here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser()
parser.add_argument('build')
parser.add_argument('--devices', action='store_true')
parser.add_argument('--runs', type=int, default=1)
parser.add_argument('--states', default='play,take')
options = parser.parse_args()
build = os.path.abspath(options.build)
WAYS = ('QuitRequest', 'SIGINT', 'SIGTERM', 'last page closed', 'SIGINT, no page')


def whole_take(path):
    """(whole, seconds) of a WAV or DSDIFF take, by its own header."""
    b = open(path, 'rb').read()
    if b[:4] == b'RIFF':
        at = 12
        while at + 8 <= len(b):
            cid, size = b[at:at + 4], struct.unpack_from('<I', b, at + 4)[0]
            if cid == b'fmt ':
                channels, rate = struct.unpack_from('<HI', b, at + 10)
                bits = struct.unpack_from('<H', b, at + 22)[0]
            if cid == b'data':
                whole = struct.unpack_from('<I', b, 4)[0] + 8 == len(b) and at + 8 + size == len(b)
                return whole, size / (channels * bits // 8) / rate
            at += 8 + size + (size & 1)
    if b[:4] == b'FRM8':
        at, rate, channels = 16, 0, 0
        while at + 12 <= len(b):
            cid, size = b[at:at + 4], struct.unpack_from('>Q', b, at + 4)[0]
            if cid == b'PROP':
                rate = struct.unpack_from('>I', b, b.index(b'FS  ', at) + 12)[0]
                channels = struct.unpack_from('>H', b, b.index(b'CHNL', at) + 12)[0]
            if cid == b'DSD ':
                whole = struct.unpack_from('>Q', b, 4)[0] + 12 == len(b) and at + 12 + size <= len(b)
                return whole, size * 8 / channels / rate
            at += 12 + size + (size & 1)
    return False, 0.0


# The 1,500 short files the import states read (made once, in the shared folder).
shared = tempfile.mkdtemp(prefix='lumivex-quit-shared-')


def import_folder():
    folder = f'{shared}/import'
    if not os.path.isdir(folder):
        os.makedirs(folder)
        frames = b'\0\0\0\0' * 4410
        for i in range(1500):
            with wave.open(f'{folder}/song{i:04}.wav', 'wb') as w:
                w.setnchannels(2)
                w.setsampwidth(2)
                w.setframerate(44100)
                w.writeframes(frames)
    return folder


def run(state, way):
    work = tempfile.mkdtemp(prefix='lumivex-quit-')
    for d in ('run', 'home', 'config', 'out'):
        os.makedirs(f'{work}/{d}', mode=0o700)
    env = dict(os.environ, LUMIVEX_RUNTIME_DIR=f'{work}/run', HOME=f'{work}/home', LUMIVEX_CONFIG_DIR=f'{work}/config',
               XDG_CONFIG_HOME=f'{work}/config', LUMIVEX_SYSTEM_CONFIG_DIR=f'{work}/config')
    for name in ('DISPLAY', 'XDG_RUNTIME_DIR'):
        env.pop(name, None)
    reg = f'{build}/platform/registry/lumivex-reg'
    daemon = program = None
    try:
        # A browser shell that ends at once: the address is printed, and no
        # browser outlives the run.
        subprocess.run([reg, 'add', 'HKCU\\LumivexSettings3', '/v', 'BrowserShellProgram', '/t', 'REG_SZ', '/d',
                        shutil.which('true'), '/f'], env=env, check=True, capture_output=True)
        if options.devices:
            subprocess.run([f'{build}/platform/com/lumivex-regsvr', f'{build}/asio/ex/VarnExAudioDeviceAsio.so',
                            f'{build}/asio/2ch/VARN2ch1bitAsio.so'], env=env, check=True, capture_output=True)
            daemon = subprocess.Popen([f'{build}/platform/devsim/lumivex-devsimd', '--devices',
                                       f'{here}/../tools/studio-devices.txt'], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            tool = f'{build}/platform/devsim/lumivex-devsim'
            while subprocess.run([tool, 'list'], env=env, capture_output=True).returncode != 0:
                time.sleep(0.1)
        arguments = [f'{build}/player/app/main/Lumivex']
        seconds = {'play': 60, 'export': 600, 'export alert': 2}.get(state)
        if seconds:
            arguments.append(f'{work}/home/song.wav')
            subprocess.run(['sox', '-n', '-r', '44100', '-c', '2', '-b', '16', arguments[-1], 'synth', str(seconds),
                            'sine', '440', 'vol', '0.3'], check=True)
        output = f'{work}/out.txt'
        with open(output, 'w') as out:
            program = subprocess.Popen(arguments, env=env, stdout=out, stderr=subprocess.STDOUT)
        address = None
        while address is None and program.poll() is None:
            time.sleep(0.1)
            address = re.search(r'http://127\.0\.0\.1:(\d+)/\?c=([0-9a-f]{32})', open(output).read())
        port = address[1]
        exchange = urllib.request.Request(f'http://127.0.0.1:{port}/session', method='POST',
                                          headers={'X-Lumivex-Code': address[2]})
        token = urllib.request.urlopen(exchange).read().decode()
        asked = asyncio.run(drive(port, token, state, way, program, work, output))
        try:
            status = program.wait(30)
        except subprocess.TimeoutExpired:
            status = 'still running 30 s on'
        seconds = time.monotonic() - asked
        said = open(output).read()
        values = subprocess.run([reg, 'query', 'HKCU\\LumivexSettings3'], env=env, capture_output=True, text=True)
        line = (f'{state:16} {way:16} {seconds:5.2f} s  exit {status}  forced end {"did not end within" in said}  '
                f'settings {sum("REG_" in l for l in values.stdout.splitlines())}  '
                f'left {sorted(n for n in os.listdir(f"{work}/run") if n.startswith("Lumivex"))}')
        if way == 'SIGINT, no page':
            waits = [l for l in said.splitlines() if 'Ctrl-C' in l and 'received' not in l]
            line += f'  said {waits[:1]}'
        for take in sorted(subprocess.run(['find', f'{work}/home', '-name', 'Recording_*'], capture_output=True,
                                          text=True).stdout.split()):
            whole, length = whole_take(take)
            line += f'  take whole {whole} {length:.2f} s'
        print(line, flush=True)
    finally:
        if program and program.poll() is None:
            program.kill()
            program.wait()
        if daemon:
            subprocess.run([f'{build}/platform/devsim/lumivex-devsim', 'quit'], env=env, capture_output=True)
            daemon.wait(10)
        shutil.rmtree(work, ignore_errors=True)


async def drive(port, token, state, way, program, work, output):
    async with websockets.connect(f'ws://127.0.0.1:{port}/ws?t={token}', max_size=None, ping_interval=None) as ws:
        told = {}

        async def send(*fields):
            await ws.send(SEP.join(fields))

        async def until(name, test, limit=60):
            async def loop():
                while True:
                    f = (await ws.recv()).split(SEP)
                    if f[0] == 'value' and f[1] == 'Alert/Message':
                        told['message'] = f[3]
                    if f[0] == 'value' and f[1] == name and test(f[3]):
                        return
            await asyncio.wait_for(loop(), limit)

        async def idle(seconds):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                try:
                    await asyncio.wait_for(ws.recv(), max(0.01, end - time.monotonic()))
                except asyncio.TimeoutError:
                    pass

        async def current_song():
            # Rows are made once the page has said how many it shows.
            await send('setvalue', 'SongListControl/WindowSize', 'i', '10')
            while True:
                await send('registparam', 'SongListControl/SongLine0')
                try:
                    await until('SongListControl/SongLine0', lambda v: v != '', 0.5)
                    break
                except asyncio.TimeoutError:
                    pass
            await send('setvalue', 'SongListControl/CurrentSong', 'i', '0')
            await until('PlayerInformation/PlayerStatus', lambda v: v == '1')

        async def export(format_index, gain_db=None):
            await current_song()
            if gain_db is not None:
                await send('setvalue', 'SongInformation/GaindB', 'f', gain_db)
            await send('setvalue', 'Export/ShowExportWindow', 'i', '1')
            await until('Export/ShowExportWindow', lambda v: v == '1')
            await send('setvalue', 'Export/SelectedOutputFolder', 's', f'{work}/out')
            await send('setvalue', 'Export/FileFormat', 'i', format_index)
            await until('Export/FileFormat', lambda v: v == format_index)
            await send('setvalue', 'Export/Ok', 'e', '')
            await until('ProgressWindow/ShowProgressWindow', lambda v: v == '1')

        for name in ('PlayerInformation/PlayerStatus', 'SongListControl/CurrentSong', 'Transport/PlayPause',
                     'Transport/Rec', 'SongListControl/WindowSize', 'PlayerInformation/CurrentTime',
                     'RecoderInformation/RecorderStatus', 'ProcessControl/QuitRequest', 'ProcessControl/QuitReply',
                     'Import/FilePath', 'Import/Cancel', 'Import/IsProcessing', 'Export/ShowExportWindow',
                     'Export/SelectedOutputFolder', 'Export/FileFormat', 'Export/Ok', 'SongInformation/GaindB',
                     'ProgressWindow/ShowProgressWindow', 'Alert/Message', 'Alert/ShowAlertWindow',
                     'Alert/ButtonClick'):
            await send('registparam', name)
        if state == 'play':
            await current_song()
            await send('setvalue', 'Transport/PlayPause', 'e', '')
            await until('PlayerInformation/PlayerStatus', lambda v: v == '0')
            await until('PlayerInformation/CurrentTime', lambda v: v >= '00:00:02.000')
        elif state == 'take':
            await send('setvalue', 'Transport/Rec', 'e', '')
            await until('RecoderInformation/RecorderStatus', lambda v: v == '2')
            await until('PlayerInformation/CurrentTime', lambda v: v >= '00:00:03.000')
        elif state in ('import', 'cancelled import'):
            await send('setvalue', 'Import/FilePath', 't', import_folder())
            await idle(1.0)
            if state == 'cancelled import':
                await send('setvalue', 'Import/Cancel', 'e', '')
                await idle(random.uniform(1.5, 4.0))
        elif state == 'export':
            await export('6')  # MP3
            await idle(1.0)
        elif state == 'export alert':
            await export('8', '12')  # FLAC, 12 dB up: a tone at -10 dB clips
            await until('Alert/ShowAlertWindow', lambda v: v == '1' and 'clipped' in told.get('message', ''))
        elif state == 'alert':
            await send('setvalue', 'Import/FilePath', 't', f'{work}/no such folder')
            await until('Alert/ShowAlertWindow', lambda v: v == '1')
        asked = time.monotonic()
        if way == 'last page closed':
            return asked
        if way == 'SIGINT, no page':
            await ws.close()
            program.send_signal(signal.SIGINT)
            end = time.monotonic() + 10
            while program.poll() is None and time.monotonic() < end and 'Ctrl-C again' not in open(output).read():
                time.sleep(0.05)
            asked = time.monotonic()
            program.send_signal(signal.SIGINT)
            return asked
        if way == 'QuitRequest':
            await send('setvalue', 'ProcessControl/QuitRequest', 'e', '')
        else:
            program.send_signal(signal.SIGINT if way == 'SIGINT' else signal.SIGTERM)
        told.pop('message', None)
        end = time.monotonic() + 30
        try:
            while time.monotonic() < end:
                try:
                    f = (await asyncio.wait_for(ws.recv(), end - time.monotonic())).split(SEP)
                except asyncio.TimeoutError:
                    break
                if f[0] == 'value' and f[1] == 'Alert/Message':
                    told['message'] = f[3]
                if f[0] == 'value' and f[1] == 'Alert/ShowAlertWindow' and f[3] == '1':
                    # A question: during a running export Yes cancels it and
                    # quits (the time counts from the answer); anywhere else
                    # it is what the line reports, and it is not answered.
                    said = told.get('message', '').replace('\n', ' ')
                    if state != 'export' or way not in ('QuitRequest', 'SIGINT'):
                        print(f'    asked: {said}', flush=True)
                        return asked
                    asked = time.monotonic()
                    await send('setvalue', 'Alert/ButtonClick', 'i', '1')
        except websockets.ConnectionClosed:
            pass
        return asked


print(f'Lumivex on {"the simulated machine" if options.devices else "the simulated output"}, '
      f'load {os.getloadavg()[0]:.1f}', flush=True)
try:
    for _ in range(options.runs):
        for state in options.states.split(','):
            for way in WAYS if state not in ('play', 'take') else WAYS[:4]:
                run(state, way)
finally:
    shutil.rmtree(shared, ignore_errors=True)
print(f'load {os.getloadavg()[0]:.1f}')
