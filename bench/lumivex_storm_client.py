# Shared by the page clients of the storm benchmarks (lumivex_storm_owner.sh,
# lumivex_slow_page_storm.sh): the session bench_client hands them, the
# program's parameter names and process state, and the second client's storm
# of hostile writes to the song menu's and the song list's parameters.
import asyncio, os, random, sys, urllib.request, websockets

SEP = '\x1f'
# STORM_LONG_TEXT sets the length of the long text among the hostile values.
HOSTILE = ['-1', '2147483648', 'nan', '1e39', '', 'abc', 'x' * int(os.environ.get('STORM_LONG_TEXT', '70000'))]
STORM_PREFIXES = ('SongContextMenu/', 'SongListControl/')
TICKS = os.sysconf('SC_CLK_TCK')


class Session:
    """bench_client's arguments: the port, the program's pid, then the
    script's own; the secret on standard input."""

    def __init__(self):
        self.port, self.pid, self.args = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
        self.token = sys.stdin.read().strip()
        self.url = f'ws://127.0.0.1:{self.port}/ws?t={self.token}'

    def names(self, prefixes=None):
        request = urllib.request.Request(f'http://127.0.0.1:{self.port}/parameter-names.txt',
                                         headers={'X-Lumivex-Token': self.token})
        listed = [n for n in urllib.request.urlopen(request).read().decode().split('\n') if n]
        return [n for n in listed if prefixes is None or n.startswith(prefixes)]

    def cpu_seconds(self):
        with open(f'/proc/{self.pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def ended(self):
        try:
            with open(f'/proc/{self.pid}/stat') as f:
                return f.read().rsplit(')', 1)[1].split()[0] in 'ZX'
        except FileNotFoundError:
            return True


async def storm(url, names, seconds, count):
    """Hostile writes to names for seconds, as fast as the program takes them
    (count[0] counts them), reading what comes back; then it leaves once the
    program has applied what it read of them (writes it read are still
    applied after a client has gone, and would act among the owner's): a
    refresh of the Help menu, which no other client asks, is its marker, as
    a connection's writes are applied in order and their work runs in order."""
    async with websockets.connect(url, max_size=None, ping_interval=None, write_limit=1 << 20) as ws:
        settling, settled = [False], asyncio.Event()

        async def reader():
            try:
                async for message in ws:
                    if message.startswith(SEP.join(['type', 'HelpMenu/MenuList'])) and settling[0]:
                        settled.set()
            except Exception:
                pass
        r = asyncio.create_task(reader())
        for n in ['HelpMenu/MenuList', 'HelpMenu/RefreshMenuList'] + names:
            await ws.send(SEP.join(['registparam', n]))
        rng = random.Random(129)
        clock = asyncio.get_running_loop().time
        end = clock() + seconds
        while clock() < end:
            await ws.send(SEP.join(['setvalue', rng.choice(names), 'i', rng.choice(HOSTILE)]))
            count[0] += 1
            await asyncio.sleep(0)
        settling[0] = True
        await ws.send(SEP.join(['setvalue', 'HelpMenu/RefreshMenuList', 'e', '']))
        await asyncio.wait_for(settled.wait(), 600)
        r.cancel()
