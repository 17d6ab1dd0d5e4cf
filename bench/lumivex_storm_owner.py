# Driven by lumivex_storm_owner.sh: the owner's page times its round trips
# while a second client storms; see there.
import asyncio, os, random, statistics, sys, time, urllib.request, websockets
SEP = '\x1f'
PORT, PID, SECONDS = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
TOKEN = sys.stdin.read().strip()
URL = f'ws://127.0.0.1:{PORT}/ws?t={TOKEN}'
HOSTILE = ['-1', '2147483648', 'nan', '1e39', '', 'abc', 'x' * int(os.environ.get('STORM_LONG_TEXT', '70000'))]
TICKS = os.sysconf('SC_CLK_TCK')


def names():
    request = urllib.request.Request(f'http://127.0.0.1:{PORT}/parameter-names.txt', headers={'X-Lumivex-Token': TOKEN})
    listed = urllib.request.urlopen(request).read().decode().split('\n')
    return [n for n in listed if n.startswith(('SongContextMenu/', 'SongListControl/'))]


def cpu_seconds():
    with open(f'/proc/{PID}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def ended():
    try:
        with open(f'/proc/{PID}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0] in 'ZX'
    except FileNotFoundError:
        return True


async def recv_until(ws, test, limit):
    end = time.monotonic() + limit
    while True:
        f = (await asyncio.wait_for(ws.recv(), max(0.0, end - time.monotonic()))).split(SEP)
        if test(f):
            return f


async def trip(ws, limit=600):
    t0 = time.perf_counter()
    await ws.send(SEP.join(['setvalue', 'EditMenu/RefreshMenuList', 'e', '']))
    await recv_until(ws, lambda f: f[0] == 'type' and f[1] == 'EditMenu/MenuList', limit)
    return time.perf_counter() - t0


async def trips(ws, seconds, stop=None):
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end and not (stop and stop.is_set()):
        times.append(await trip(ws))
        await asyncio.sleep(0.02)
    return times


async def storm(all_names, seconds, count):
    async with websockets.connect(URL, max_size=None, ping_interval=None, write_limit=1 << 20) as ws:
        async def reader():
            try:
                async for _ in ws: pass
            except Exception:
                pass
        r = asyncio.create_task(reader())
        for n in all_names: await ws.send(SEP.join(['registparam', n]))
        rng = random.Random(129)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            await ws.send(SEP.join(['setvalue', rng.choice(all_names), 'i', rng.choice(HOSTILE)]))
            count[0] += 1
            await asyncio.sleep(0)
        r.cancel()
    # and it disconnects


def ms(t):
    return f'{t * 1000:.2f} ms'


async def main():
    all_names = names()
    async with websockets.connect(URL, max_size=None, ping_interval=None) as ws:
        for n in ['EditMenu/MenuList', 'EditMenu/RefreshMenuList', 'SongListControl/WindowSize',
                  'ProcessControl/QuitRequest']:
            await ws.send(SEP.join(['registparam', n]))
        await ws.send(SEP.join(['setvalue', 'SongListControl/WindowSize', 'i', '10']))
        quiet = await trips(ws, 3)
        q = statistics.median(quiet)
        stop, count = asyncio.Event(), [0]
        during_task = asyncio.create_task(trips(ws, 3600, stop))
        await storm(all_names, SECONDS, count)
        storm_end = time.monotonic()
        stop.set()
        during = await during_task
        # What the storm left: the owner's next round trip.
        after = await trip(ws)
        # The program's CPU: busy until a 0.5 s window uses under a tenth of a core.
        idle_at = None
        last, last_t = cpu_seconds(), time.monotonic()
        while idle_at is None and time.monotonic() - storm_end < 600:
            await asyncio.sleep(0.5)
            now, now_t = cpu_seconds(), time.monotonic()
            if (now - last) / (now_t - last_t) < 0.1:
                idle_at = last_t - storm_end
            last, last_t = now, now_t
        t0 = time.monotonic()
        await ws.send(SEP.join(['setvalue', 'ProcessControl/QuitRequest', 'e', '']))
        while not ended() and time.monotonic() - t0 < 120:
            await asyncio.sleep(0.01)
        quit_s = time.monotonic() - t0 if ended() else None
    d = statistics.median(during)
    print(f'storm: {count[0]} writes to {len(all_names)} names in {SECONDS:.0f} s')
    print(f'owner round trip: quiet median {ms(q)}; during the storm median {ms(d)} ({d / q:.2f}x), '
          f'slowest {ms(max(during))} over {len(during)}; first after it {ms(after)} ({after / q:.2f}x)')
    print(f"after the storm: the program's CPU idle {idle_at:.2f} s after its end" if idle_at is not None
          else "after the storm: the program's CPU still busy after 600 s")
    print(f'quit: the program ended {quit_s:.2f} s after the request' if quit_s is not None
          else 'quit: the program had not ended 120 s after the request')
asyncio.run(main())
