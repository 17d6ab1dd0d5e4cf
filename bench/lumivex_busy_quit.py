# How long Lumivex takes to end while busy, each way it can be asked:
#   /usr/bin/python3 bench/lumivex_busy_quit.py build/release [--devices] [--runs N]
# For each state (a 60 s song playing for 2 s; a take recording for 3 s) and
# each way (the page's QuitRequest, SIGINT as Ctrl-C, SIGTERM, the last page
# closed, which quits after a 4 s grace for a reload) it starts Lumivex with
# a private home, settings and runtime folder and a browser shell that ends
# at once (it prints its address), drives it over the WebSocket as the page
# does, asks it to quit and prints the seconds from the request to the
# process's end, its exit status, whether the forced end spoke, what it left
# in its runtime folder and, for a take, whether the file is whole (its
# header counts all of it) and its length.
# It needs Lumivex, lumivex-reg and, for --devices, lumivex-regsvr, both ASIO
# drivers and the device daemon built in BUILD.
# --devices puts it on the simulated machine's devices as tools/studio.sh
# does (both ASIO drivers registered in the private settings, the device
# daemon on tools/studio-devices.txt); without it, the simulated output.
import argparse, asyncio, os, re, shutil, signal, struct, subprocess, sys, tempfile, time, urllib.request
import websockets

SEP = '\x1f'
here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser()
parser.add_argument('build')
parser.add_argument('--devices', action='store_true')
parser.add_argument('--runs', type=int, default=1)
options = parser.parse_args()
build = os.path.abspath(options.build)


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


def run(state, way):
    work = tempfile.mkdtemp(prefix='lumivex-quit-')
    for d in ('run', 'home', 'config'):
        os.makedirs(f'{work}/{d}', mode=0o700)
    env = dict(os.environ, LUMIVEX_RUNTIME_DIR=f'{work}/run', HOME=f'{work}/home', LUMIVEX_CONFIG_DIR=f'{work}/config',
               XDG_CONFIG_HOME=f'{work}/config', LUMIVEX_SYSTEM_CONFIG_DIR=f'{work}/config')
    for name in ('DISPLAY', 'XDG_RUNTIME_DIR'):
        env.pop(name, None)
    daemon = program = None
    try:
        # A browser shell that ends at once: the address is printed, and no
        # browser outlives the run.
        subprocess.run([f'{build}/platform/registry/lumivex-reg', 'add', 'HKCU\\LumivexSettings3', '/v',
                        'BrowserShellProgram', '/t', 'REG_SZ', '/d', shutil.which('true'), '/f'], env=env, check=True,
                       capture_output=True)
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
        if state == 'play':
            arguments.append(f'{work}/home/song.wav')
            subprocess.run(['sox', '-n', '-r', '44100', '-c', '2', '-b', '16', arguments[-1], 'synth', '60', 'sine',
                            '440', 'vol', '0.3'], check=True)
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
        asked = asyncio.run(drive(port, token, state, way, program))
        status = program.wait(60)
        seconds = time.monotonic() - asked
        said = open(output).read()
        line = (f'{state:4} {way:15} {seconds:5.2f} s  exit {status}  forced end {"did not end within" in said}  '
                f'left {sorted(n for n in os.listdir(f"{work}/run") if n.startswith("Lumivex"))}')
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


async def drive(port, token, state, way, program):
    async with websockets.connect(f'ws://127.0.0.1:{port}/ws?t={token}', max_size=None, ping_interval=None) as ws:
        async def send(*fields):
            await ws.send(SEP.join(fields))

        async def until(name, test, limit=60):
            async def loop():
                while True:
                    f = (await ws.recv()).split(SEP)
                    if f[0] == 'value' and f[1] == name and test(f[3]):
                        return
            await asyncio.wait_for(loop(), limit)

        for name in ('PlayerInformation/PlayerStatus', 'SongListControl/CurrentSong', 'Transport/PlayPause',
                     'Transport/Rec', 'SongListControl/WindowSize', 'PlayerInformation/CurrentTime',
                     'RecoderInformation/RecorderStatus', 'ProcessControl/QuitRequest', 'ProcessControl/QuitReply'):
            await send('registparam', name)
        if state == 'play':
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
            await send('setvalue', 'Transport/PlayPause', 'e', '')
            await until('PlayerInformation/PlayerStatus', lambda v: v == '0')
            await until('PlayerInformation/CurrentTime', lambda v: v >= '00:00:02.000')
        else:
            await send('setvalue', 'Transport/Rec', 'e', '')
            await until('RecoderInformation/RecorderStatus', lambda v: v == '2')
            await until('PlayerInformation/CurrentTime', lambda v: v >= '00:00:03.000')
        asked = time.monotonic()
        if way == 'last page closed':
            return asked
        if way == 'QuitRequest':
            await send('setvalue', 'ProcessControl/QuitRequest', 'e', '')
        else:
            program.send_signal(signal.SIGINT if way == 'SIGINT' else signal.SIGTERM)
        try:
            while True:
                await ws.recv()
        except websockets.ConnectionClosed:
            return asked


print(f'Lumivex on {"the simulated machine" if options.devices else "the simulated output"}, '
      f'load {os.getloadavg()[0]:.1f}', flush=True)
for _ in range(options.runs):
    for state in ('play', 'take'):
        for way in ('QuitRequest', 'SIGINT', 'SIGTERM', 'last page closed'):
            run(state, way)
print(f'load {os.getloadavg()[0]:.1f}')
