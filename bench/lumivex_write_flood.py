# Driven by lumivex_write_flood.sh: one client floods parameter writes while
# another times its own write -> push round trips.
import asyncio, statistics, sys, time, websockets
SEP = '\x1f'
PORT, PID = sys.argv[1], sys.argv[2]
TOKEN = sys.stdin.read().strip()
URL = f'ws://127.0.0.1:{PORT}/ws?t={TOKEN}'
FIELDS = ['InfoEditor/Title', 'InfoEditor/Artist', 'InfoEditor/AlbumArtist', 'InfoEditor/Album',
          'InfoEditor/Genre', 'InfoEditor/Location']

def rss_mb():
    for line in open(f'/proc/{PID}/status'):
        if line.startswith('VmRSS:'):
            return int(line.split()[1]) / 1024

async def round_trips(n):
    async with websockets.connect(URL, max_size=None, ping_interval=None) as ws:
        await ws.send(SEP.join(['registparam', 'MasterVolume/Volume']))
        await asyncio.sleep(0.5)
        times = []
        for i in range(n):
            # drain
            try:
                while True: await asyncio.wait_for(ws.recv(), 0.001)
            except asyncio.TimeoutError:
                pass
            value = str((i % 40 + 1) / 100 + (0.5 if i % 2 else 0))
            t0 = time.perf_counter()
            await ws.send(SEP.join(['setvalue', 'MasterVolume/Volume', 'f', value]))
            while True:
                f = (await asyncio.wait_for(ws.recv(), 60)).split(SEP)
                if f[0] == 'value' and f[1] == 'MasterVolume/Volume' and abs(float(f[3]) - float(value)) < 1e-4:
                    break
            times.append(time.perf_counter() - t0)
            await asyncio.sleep(0.02)
        return times

async def flood(stop, counter):
    big = 'x' * 4000
    async with websockets.connect(URL, max_size=None, ping_interval=None, write_limit=1 << 20) as ws:
        for name in FIELDS: await ws.send(SEP.join(['registparam', name]))
        async def reader():
            try:
                async for _ in ws: pass
            except Exception: pass
        r = asyncio.create_task(reader())
        i = 0
        while not stop.is_set():
            for name in FIELDS:
                await ws.send(SEP.join(['setvalue', name, 's', big + str(i)]))
                counter[0] += 1
            i += 1
            if i % 50 == 0: await asyncio.sleep(0)
        r.cancel()

async def main():
  async with websockets.connect(URL, max_size=None, ping_interval=None) as keeper:
    await main2()

async def main2():
    before = rss_mb()
    quiet = await round_trips(100)
    stop, counter = asyncio.Event(), [0]
    f = asyncio.create_task(flood(stop, counter))
    await asyncio.sleep(2)
    during = await round_trips(100)
    peak = rss_mb()
    stop.set()
    try: await asyncio.wait_for(f, 30)
    except Exception: pass
    await asyncio.sleep(10)
    after = rss_mb()
    q, d = statistics.median(quiet), statistics.median(during)
    print(f'quiet write->push median {q*1000:.2f} ms, p95 {sorted(quiet)[94]*1000:.2f} ms')
    print(f'flood write->push median {d*1000:.2f} ms ({d/q:.2f}x), p95 {sorted(during)[94]*1000:.2f} ms, max {max(during)*1000:.2f} ms')
    print(f'flood writes sent {counter[0]}')
    print(f'RSS before {before:.1f} MB, during {peak:.1f} MB, 10 s after {after:.1f} MB')
asyncio.run(main())
