# Driven by lumivex_write_storm.sh. One client holding the session sends
# hostile values (out of range, NaN, huge texts, wrong kinds, separators) to
# every parameter name, ROUNDS times over, while a second client sets
# MasterVolume every 50 ms and times each write -> push, and a slow page
# (every name registered, 0.5 ms spent on each message, the client library's
# own keep-alive pings) reads along; prints the second client's median and
# slowest round trip, quiet and during the storm, and fails when the page
# was dropped.
import asyncio, random, statistics, sys, threading, time, urllib.request, websockets
SEP = '\x1f'
PORT, PID, ROUNDS = sys.argv[1], sys.argv[2], int(sys.argv[3])
TOKEN = sys.stdin.read().strip()
URL = f'ws://127.0.0.1:{PORT}/ws?t={TOKEN}'
VOLUME = 'MasterVolume/Volume'
# Names that would end the run rather than test it.
SKIPPED = ('ProcessControl/', 'Alert/', 'FileMenu/Quit', 'ControlMenu/EjectDisc')
HOSTILE = ['-1', '-2147483648', '2147483647', '2147483648', '99999999999999999999', 'nan', 'NaN', '-inf',
           'inf', '1e39', '0x10', '', ' ', 'abc', '1.5', '\x1e', "'; DROP TABLE x; --", '"', '%_\\',
           'x' * 70000]


def names():
    request = urllib.request.Request(f'http://127.0.0.1:{PORT}/parameter-names.txt', headers={'X-Lumivex-Token': TOKEN})
    return [n for n in urllib.request.urlopen(request).read().decode().split('\n') if n and not n.startswith(SKIPPED)]


async def volume_trips(seconds, stop=None):
    times = []
    async with websockets.connect(URL, max_size=None, ping_interval=None) as ws:
        await ws.send(SEP.join(['registparam', VOLUME]))
        end = time.monotonic() + seconds
        i = 0
        while time.monotonic() < end and not (stop and stop.is_set()):
            value = f'{(i % 40 + 1) / 100 + (0.5 if i % 2 else 0):.6f}'
            i += 1
            t0 = time.perf_counter()
            await ws.send(SEP.join(['setvalue', VOLUME, 'f', value]))
            while True:
                f = (await asyncio.wait_for(ws.recv(), 60)).split(SEP)
                if f[0] == 'value' and f[1] == VOLUME and f[3] == value:
                    break
            times.append(time.perf_counter() - t0)
            await asyncio.sleep(0.05)
    return times


def slow_page(all_names, page):
    async def run():
        try:
            async with websockets.connect(URL, max_size=None) as ws:  # the library's keep-alive pings
                for n in all_names: await ws.send(SEP.join(['registparam', n]))
                page['ready'].set()
                while not page['stop'].is_set():
                    await ws.recv()
                    page['read'] += 1
                    time.sleep(0.0005)  # it draws what it is sent
        except Exception as e:
            page['dropped'] = repr(e)
        page['ready'].set()
    asyncio.run(run())


async def storm(all_names, rounds, answers):
    async with websockets.connect(URL, max_size=None, ping_interval=None, write_limit=1 << 20) as ws:
        async def reader():
            try:
                async for m in ws:
                    if m.startswith('error' + SEP): answers[0] += 1
            except Exception:
                pass
        r = asyncio.create_task(reader())
        for n in all_names: await ws.send(SEP.join(['registparam', n]))
        rng = random.Random(7)
        for _ in range(rounds):
            order = list(all_names)
            rng.shuffle(order)
            for n in order:
                for v in HOSTILE:
                    letter = rng.choice('ifso')
                    await ws.send(SEP.join(['setvalue', n, letter, v]))
                    await asyncio.sleep(0)  # the reader keeps up
        # every write applied: a read behind them on the same connection
        await ws.send(SEP.join(['getvalue', VOLUME, 'f']))
        await asyncio.sleep(1)
        r.cancel()


async def main():
    all_names = names()
    page = {'ready': threading.Event(), 'stop': threading.Event(), 'read': 0, 'dropped': None}
    reader = threading.Thread(target=slow_page, args=(all_names, page), daemon=True)
    reader.start()
    page['ready'].wait()
    async with websockets.connect(URL, max_size=None, ping_interval=None):  # keeps the program up
        quiet = await volume_trips(4)
        stop, answers = asyncio.Event(), [0]
        trips = asyncio.create_task(volume_trips(600, stop))
        t0 = time.monotonic()
        await storm(all_names, ROUNDS, answers)
        stop.set()
        during = await trips
        q, d = statistics.median(quiet), statistics.median(during)
        print(f'storm: {len(all_names)} names, {ROUNDS} rounds, {time.monotonic() - t0:.1f} s, '
              f'{answers[0]} error answers')
        print(f'quiet write->push median {q * 1000:.2f} ms, max {max(quiet) * 1000:.2f} ms')
        print(f'storm write->push median {d * 1000:.2f} ms ({d / q:.2f}x), max {max(during) * 1000:.2f} ms '
              f'over {len(during)} writes')
    print(f'slow page: {page["read"]} messages read, ' + (f'dropped: {page["dropped"]}' if page['dropped'] else 'connected'))
    page['stop'].set()
    sys.exit(1 if page['dropped'] else 0)
asyncio.run(main())
