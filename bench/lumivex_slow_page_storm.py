# Driven by lumivex_slow_page_storm.sh: a page that reads RATE messages a
# second, with the keep-alive every WebSocket library's default gives it,
# while a second client storms; see there.
import asyncio, time, websockets
from lumivex_storm_client import SEP, STORM_PREFIXES, Session, storm
SESSION = Session()
SECONDS, RATE, READ_SECONDS = float(SESSION.args[0]), float(SESSION.args[1]), float(SESSION.args[2])
PROBE_EVERY = 2.0  # the page's own probe pings, beside its keep-alive


async def main():
    storm_names = SESSION.names(STORM_PREFIXES)
    # Python's websockets keeps the connection alive as a browser does: a
    # ping every 20 s, closed with 1011 when its pong takes more than 20 s.
    async with websockets.connect(SESSION.url, max_size=None) as page:
        # Every parameter, as the page registers what it shows: the storm's
        # writes change many of them, each change a small message.
        for n in SESSION.names():
            await page.send(SEP.join(['registparam', n]))
        read = [0]
        probes = []  # (messages read between the ping and its pong, seconds)

        async def reader():
            # Reads RATE a second at most: each read 1 / RATE s after the one before.
            clock = asyncio.get_running_loop().time
            due = clock()
            while True:
                await page.recv()
                read[0] += 1
                due = max(due + 1 / RATE, clock())
                await asyncio.sleep(max(0.0, due - clock()))

        async def prober():
            while True:
                await asyncio.sleep(PROBE_EVERY)
                before, t0 = read[0], time.monotonic()
                await (await page.ping())
                probes.append((read[0] - before, time.monotonic() - t0))

        tasks = [asyncio.create_task(reader()), asyncio.create_task(prober())]
        count = [0]
        t0 = time.monotonic()
        await storm(SESSION.url, storm_names, SECONDS, count)
        # The page reads on at its rate through what the storm left.
        done, _ = await asyncio.wait(tasks, timeout=max(0.0, READ_SECONDS - (time.monotonic() - t0)),
                                     return_when=asyncio.FIRST_EXCEPTION)
        closed = page.close_code if page.closed else None
        # Read before this page leaves: the last connection's close quits it.
        running = not SESSION.ended()
        for t in tasks: t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
    print(f'storm: {count[0]} writes to {len(storm_names)} names in {SECONDS:.0f} s')
    print(f'page at {RATE:.0f} messages/s for {READ_SECONDS:.0f} s: read {read[0]}; ' +
          (f'closed with {closed} ({page.close_reason or "no reason"})' if closed is not None
           else 'connected to the end'))
    if probes:
        most = max(p[0] for p in probes)
        slowest = max(p[1] for p in probes)
        print(f'its {len(probes)} pings: at most {most} messages read before a pong, slowest pong {slowest:.2f} s')
    print('Lumivex running to the end of the reading' if running else 'Lumivex had ended')
asyncio.run(main())
