# A small helper over Python's websockets package: an outside client for the
# server's tests. Frames are printed with the 0x1F separator shown as "|".
import asyncio
import sys

import websockets

SEP = "\x1f"


def show(frame):
    return frame.replace(SEP, "|") if isinstance(frame, str) else "<binary>"


def url(port):
    return f"ws://127.0.0.1:{port}/ws"


def connect(port, **kwargs):
    kwargs.setdefault("max_size", None)
    kwargs.setdefault("ping_interval", None)
    return websockets.connect(url(port), **kwargs)


async def send(ws, *fields):
    await ws.send(SEP.join(fields))


async def drain(ws, quiet=0.15):
    """Every frame that arrives until the connection is quiet for `quiet` seconds."""
    frames = []
    while True:
        try:
            frames.append(show(await asyncio.wait_for(ws.recv(), quiet)))
        except asyncio.TimeoutError:
            return frames


async def print_drain(ws, label="", quiet=0.15):
    for f in await drain(ws, quiet):
        print(label + f)


async def print_until_closed(ws):
    """Prints every frame until the server closes the connection; returns its close code."""
    try:
        async for message in ws:
            print(show(message))
    except Exception:
        pass
    return ws.close_code


def run(main):
    asyncio.run(main(int(sys.argv[1])))
