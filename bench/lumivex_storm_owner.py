# Driven by lumivex_storm_owner.sh: the owner's page times its round trips
# while a second client storms; see there.
import asyncio, statistics, time, websockets
from lumivex_storm_client import SEP, STORM_PREFIXES, Session, storm
SESSION = Session()
URL, SECONDS = SESSION.url, float(SESSION.args[0])


STATUS = 'PlayerInformation/PlayerStatus'  # "0" while playing
status = {}  # the newest value read of each parameter


async def recv_until(ws, test, limit):
    end = time.monotonic() + limit
    while True:
        f = (await asyncio.wait_for(ws.recv(), max(0.0, end - time.monotonic()))).split(SEP)
        if f[0] == 'value' and len(f) > 3:
            status[f[1]] = f[3]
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


async def play(ws, limit=600):
    """The owner's choose + Play: the storm may have made and shown other
    playlists, searched, chosen or played; the owner stops, shows the
    library, clears the search, chooses its first song and presses Play.
    The time until the player says it plays, then it stops."""
    t0 = time.perf_counter()
    for name, kind, text in [('Transport/Stop', 'e', ''), ('SongListControl/IsDiskPlayList', 'i', '0'),
                             ('SongListControl/SelectedSongList', 'i', '0'),
                             ('SongListControl/SearchKeyword', 's', ''), ('SongListControl/CurrentSong', 'i', '0')]:
        await ws.send(SEP.join(['setvalue', name, kind, text]))
    if status.get(STATUS) == '0':
        await recv_until(ws, lambda f: f[0] == 'value' and f[1] == STATUS and f[3] != '0', limit)
    await ws.send(SEP.join(['setvalue', 'Transport/PlayPause', 'e', '']))
    await recv_until(ws, lambda f: f[0] == 'value' and f[1] == STATUS and f[3] == '0', limit)
    took = time.perf_counter() - t0
    await ws.send(SEP.join(['setvalue', 'Transport/Stop', 'e', '']))
    await recv_until(ws, lambda f: f[0] == 'value' and f[1] == STATUS and f[3] != '0', limit)
    return took


def ms(t):
    return f'{t * 1000:.2f} ms'


async def main():
    all_names = SESSION.names(STORM_PREFIXES)
    async with websockets.connect(URL, max_size=None, ping_interval=None) as ws:
        for n in ['EditMenu/MenuList', 'EditMenu/RefreshMenuList', 'SongListControl/WindowSize',
                  'ProcessControl/QuitRequest', STATUS, 'Transport/PlayPause', 'Transport/Stop',
                  'SongListControl/CurrentSong', 'SongListControl/SearchKeyword', 'SongListControl/IsDiskPlayList',
                  'SongListControl/SelectedSongList']:
            await ws.send(SEP.join(['registparam', n]))
        await ws.send(SEP.join(['setvalue', 'SongListControl/WindowSize', 'i', '10']))
        quiet = await trips(ws, 3)
        q = statistics.median(quiet)
        quiet_play = await play(ws)
        stop, count = asyncio.Event(), [0]
        during_task = asyncio.create_task(trips(ws, 3600, stop))
        await storm(URL, all_names, SECONDS, count)
        storm_end = time.monotonic()
        stop.set()
        during = await during_task
        # What the storm left: the owner's next round trip.
        after = await trip(ws)
        # The program's CPU: busy until a 0.5 s window uses under a tenth of a core.
        idle_at = None
        last, last_t = SESSION.cpu_seconds(), time.monotonic()
        while idle_at is None and time.monotonic() - storm_end < 600:
            await asyncio.sleep(0.5)
            now, now_t = SESSION.cpu_seconds(), time.monotonic()
            if (now - last) / (now_t - last_t) < 0.1:
                idle_at = last_t - storm_end
            last, last_t = now, now_t
        # A second storm, then at once the owner's choose + Play and its quit.
        # (The first storm's own Play writes, applied after it left, could
        # play the owner's chosen song and keep the CPU busy.)
        second = [0]
        await storm(URL, all_names, SECONDS, second)
        after_play = await play(ws)
        t0 = time.monotonic()
        await ws.send(SEP.join(['setvalue', 'ProcessControl/QuitRequest', 'e', '']))
        while not SESSION.ended() and time.monotonic() - t0 < 120:
            await asyncio.sleep(0.01)
        quit_s = time.monotonic() - t0 if SESSION.ended() else None
    d = statistics.median(during)
    print(f'storms: {count[0]} and {second[0]} writes to {len(all_names)} names in {SECONDS:.0f} s each')
    print(f'owner round trip: quiet median {ms(q)}; during the storm median {ms(d)} ({d / q:.2f}x), '
          f'slowest {ms(max(during))} over {len(during)}; first after it {ms(after)} ({after / q:.2f}x)')
    print(f"after the first storm: the program's CPU idle {idle_at:.2f} s after its end" if idle_at is not None
          else "after the first storm: the program's CPU still busy after 600 s")
    print(f'choose + Play: quiet {ms(quiet_play)}; at once after the second storm {ms(after_play)}')
    print(f'quit, asked at once after that: the program ended {quit_s:.2f} s after the request'
          if quit_s is not None else 'quit: the program had not ended 120 s after the request')
asyncio.run(main())
