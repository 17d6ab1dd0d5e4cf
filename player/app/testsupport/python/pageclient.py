# The opening of the page-client scripts that the program's tests embed: the
# session's WebSocket (port and secret are the script's first two arguments),
# waits on the values the program sends, and the steps every page takes
# before it shows songs.
import asyncio
import collections
import os
import sys

import websockets

SEP = '\x1f'
PORT, TOKEN = sys.argv[1], sys.argv[2]


def connect():
    return websockets.connect(f'ws://127.0.0.1:{PORT}/ws?t={TOKEN}', max_size=None, ping_interval=None)


async def send(ws, *fields):
    await ws.send(SEP.join(fields))


async def until(ws, test, limit=120):
    # The frames this client has read lately: a wait that ends without what
    # it waited for shows them, which tells what the program did instead.
    if not hasattr(ws, 'seen'):
        ws.seen = collections.deque(maxlen=80)

    async def loop():
        while True:
            f = (await ws.recv()).split(SEP)
            ws.seen.append('|'.join(f))
            # A test may look at every frame read, whatever it waits for.
            if hasattr(ws, 'watch'):
                ws.watch(f)
            if test(f):
                return f
    try:
        return await asyncio.wait_for(loop(), limit)
    except asyncio.TimeoutError:
        raise asyncio.TimeoutError(f'nothing awaited came within {limit} s; the last frames read:\n' +
                                   '\n'.join(ws.seen)) from None


def value(name, v=None):
    return lambda f: f[0] == 'value' and f[1] == name and (v is None or f[3] == v)


async def register(ws, *names):
    for n in names:
        await send(ws, 'registparam', n)


async def settled(ws, limit=120):
    # A round trip through the thread that applies the page's writes (one at
    # a time, in order) and then the message thread, where the Edit menu is
    # rebuilt after whatever was posted before it: once its new list comes,
    # this page's writes so far have been applied and their work has run.
    if not getattr(ws, 'settling', False):
        ws.settling = True
        await register(ws, 'EditMenu/MenuList', 'EditMenu/RefreshMenuList')
        await until(ws, lambda f: f[0] == 'registered' and f[1] == 'EditMenu/RefreshMenuList', limit)
    await send(ws, 'setvalue', 'EditMenu/RefreshMenuList', 'e', '')
    await until(ws, lambda f: f[0] == 'type' and f[1] == 'EditMenu/MenuList', limit)


async def first_song_row(ws, limit=120):
    # Rows are made once the page has said how many it shows.
    await send(ws, 'setvalue', 'SongListControl/WindowSize', 'i', '10')

    async def row():
        while True:
            await send(ws, 'registparam', 'SongListControl/SongLine0')
            try:
                return await until(ws, lambda f: value('SongListControl/SongLine0')(f) and f[3] != '', 0.5)
            except asyncio.TimeoutError:
                pass
    return await asyncio.wait_for(row(), limit)


# A text of the program's English table, as the page shows it.
def text(key):
    import xml.etree.ElementTree as ET
    table = ET.parse(os.environ['STRINGS_DIR'] + '/LocalizableStrings.en.xml').getroot()
    return table.find(key).get('Text').replace('##', '\n')
