# The page client of lumivex_idle_cpu.sh: reads the session secret on its
# standard input, plays the one song and prints the program's CPU share
# (user + system time over wall time, in % of one core) over 10 s in each state.
import asyncio, os, sys, time, websockets

SEP = '\x1f'
PORT, PID = sys.argv[1], sys.argv[2]
TOKEN = sys.stdin.read().strip()
TICKS = os.sysconf('SC_CLK_TCK')


def cpu_seconds():
    with open(f'/proc/{PID}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


async def share(label, seconds=10.0):
    cpu0, wall0 = cpu_seconds(), time.monotonic()
    await asyncio.sleep(seconds)
    cpu1, wall1 = cpu_seconds(), time.monotonic()
    print(f'{label}: {100.0 * (cpu1 - cpu0) / (wall1 - wall0):.1f} % of a core over {wall1 - wall0:.1f} s', flush=True)


async def main():
    async with websockets.connect(f'ws://127.0.0.1:{PORT}/ws?t={TOKEN}', max_size=None, ping_interval=None) as ws:
        async def send(*fields):
            await ws.send(SEP.join(fields))

        async def until(name, *values):
            while True:
                f = (await ws.recv()).split(SEP)
                if f[0] == 'value' and f[1] == name and f[3] in values:
                    return

        async def status(*values):  # 0 playing, 1 paused, 2 stopped
            await until('PlayerInformation/PlayerStatus', *values)

        for name in ['SongListControl/NumOfSong', 'SongListControl/CurrentSong', 'PlayerInformation/PlayerStatus',
                     'Transport/PlayPause', 'Transport/Stop']:
            await send('registparam', name)
        await until('SongListControl/NumOfSong', '1')
        await asyncio.sleep(5)  # the song's import and overview end
        await share('after the start, no song played')
        await send('setvalue', 'SongListControl/CurrentSong', 'i', '0')
        await status('1')
        await send('setvalue', 'Transport/PlayPause', 'e', '')
        await status('0')
        await asyncio.sleep(3)
        await send('setvalue', 'Transport/Stop', 'e', '')
        await status('1', '2')
        await asyncio.sleep(1)
        await share('after one play and Stop')
        await send('setvalue', 'Transport/PlayPause', 'e', '')
        await status('0')
        await asyncio.sleep(3)
        await send('setvalue', 'Transport/PlayPause', 'e', '')
        await status('1')
        await asyncio.sleep(1)
        await share('paused')


asyncio.run(main())
