# A small helper over Python's websockets package: an outside client for the
# server's tests. Frames are printed with the 0x1F separator shown as "|".
import asyncio
import os
import sys

import websockets

SEP = "\x1f"
# Slow builds of the server (sanitizers) stretch every quiet time by this factor.
QUIET_SCALE = float(os.environ.get("WSCLIENT_QUIET_SCALE", "1"))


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
    """Every frame that arrives until the connection is quiet for `quiet` seconds.

    Only for what must not come at all: a frame the server owes may come
    later than any quiet time on a loaded machine (`register` and `settle`
    wait for what it promises)."""
    frames = []
    while True:
        try:
            frames.append(show(await asyncio.wait_for(ws.recv(), quiet * QUIET_SCALE)))
        except asyncio.TimeoutError:
            return frames


async def print_drain(ws, label="", quiet=0.15):
    for f in await drain(ws, quiet):
        print(label + f)


def _name_of(frame):
    parts = frame.split("|")
    return parts[1] if len(parts) > 1 else None


async def register(ws, *names, limit=120):
    """Registers each name; returns every frame read up to its last reply.

    The server answers a registration with the kind, the bounds, "registered"
    and (but for an event) the value."""
    frames = []
    for name in names:
        await send(ws, "registparam", name)
        registered = False
        while True:
            f = show(await asyncio.wait_for(ws.recv(), limit))
            frames.append(f)
            fields = f.split("|")
            if fields[0] == "registered" and fields[1] == name:
                registered = True
                if fields[2] == "e":
                    break
            elif registered and fields[0] == "value" and fields[1] == name:
                break
    return frames


async def settle(ws, marker="T/Mark", limit=120):
    """Every frame the server owes this client for what it has sent so far.

    The server answers a client's messages in the order it reads them and
    applies its writes in the order they came, pushing each change as it is
    applied: the push of a write to `marker` (an integer parameter), sent
    last, comes after all of them. The marker's own frames are left out."""
    frames = []
    if not hasattr(ws, "mark"):
        await send(ws, "registparam", marker)
        while not hasattr(ws, "mark"):
            f = show(await asyncio.wait_for(ws.recv(), limit))
            if _name_of(f) != marker:
                frames.append(f)
            elif f.startswith("value|"):
                ws.mark = int(f.split("|")[3])
    ws.mark += 1
    await send(ws, "setvalue", marker, "i", str(ws.mark))
    while True:
        f = show(await asyncio.wait_for(ws.recv(), limit))
        if f == f"value|{marker}|i|{ws.mark}":
            return frames
        if _name_of(f) != marker:
            frames.append(f)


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


# ---- a raw client, for what a WebSocket library refuses to send ----

import base64
import os
import socket
import struct


def raw_frame(opcode, payload=b"", fin=True, rsv=0, mask=True, length=None):
    """One client frame, however wrong: unmasked, reserved bits, any length field."""
    if isinstance(payload, str):
        payload = payload.encode()
    first = (0x80 if fin else 0) | (rsv << 4) | opcode
    n = len(payload) if length is None else length
    mask_bit = 0x80 if mask else 0
    if n < 126:
        header = struct.pack("!BB", first, mask_bit | n)
    elif n < 65536:
        header = struct.pack("!BBH", first, mask_bit | 126, n)
    else:
        header = struct.pack("!BBQ", first, mask_bit | 127, n)
    if not mask:
        return header + payload
    key = os.urandom(4)
    return header + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class RawClient:
    """A WebSocket client over a plain socket: handshake, then bytes as given."""

    def __init__(self, port, timeout=5, origin=None, receive_buffer=None):
        if receive_buffer is None:
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        else:
            # A small receive window: what the client leaves unread backs up
            # in the server after a few frames instead of in the kernel.
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            self.sock.settimeout(timeout)
            self.sock.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           f"Sec-WebSocket-Version: 13\r\n" + (f"Origin: {origin}\r\n" if origin else "") +
                           "\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed during the handshake")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        self.status = int(head.split(b" ")[1])

    def send(self, data):
        self.sock.sendall(data)

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def frame(self):
        """(opcode, payload) of the next server frame; None when the connection ended.

        The server's pings are answered here, as every client does, and not returned."""
        try:
            while True:
                first, second = self._read(2)
                n = second & 0x7F
                if n == 126:
                    n = struct.unpack("!H", self._read(2))[0]
                elif n == 127:
                    n = struct.unpack("!Q", self._read(8))[0]
                opcode, payload = first & 0x0F, self._read(n)
                if opcode != 9:
                    return opcode, payload
                self.sock.sendall(raw_frame(10, payload))
        except (ConnectionError, OSError):
            return None

    def close_code(self):
        """Reads frames up to the server's close frame; its code, "no close" otherwise."""
        while True:
            f = self.frame()
            if f is None:
                return "no close"
            if f[0] == 8:
                return struct.unpack("!H", f[1][:2])[0] if len(f[1]) >= 2 else "empty close"

    def close(self):
        self.sock.close()
