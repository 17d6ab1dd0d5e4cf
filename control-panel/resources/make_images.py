#!/usr/bin/env python3
"""Draws the control panel's placeholder pictures (backgrounds, the device-row
frame, slider track, combo box and arrow, meter base, switch faces and the two
knob film strips of 101 frames) and writes them as PNG files into images/.
The program embeds the PNG files; run this again after changing a picture and
commit both. Only the standard library is used."""
import math
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "images")


def write_png(name, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))
    write_raw(name, width, height, raw)


def write_raw(name, width, height, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name + ".png"), "wb") as f:
        f.write(png)


def background(name, width, height, top, bottom):
    def pixel(x, y):
        t = y / max(1, height - 1)
        weave = 6 if ((x + y) // 3) % 2 == 0 else 0
        c = [int(top[i] * (1 - t) + bottom[i] * t) + weave for i in range(3)]
        if y < 4 or y >= height - 4 or x < 4 or x >= width - 4:  # a thin frame
            c = [min(255, v + 40) for v in c]
        return (min(255, c[0]), min(255, c[1]), min(255, c[2]), 255)
    write_png(name, width, height, pixel)


def rounded_box(name, width, height, fill, edge, radius):
    def pixel(x, y):
        cx = min(max(x, radius), width - 1 - radius)
        cy = min(max(y, radius), height - 1 - radius)
        d = math.hypot(x - cx, y - cy)
        if d > radius:
            return (0, 0, 0, 0)
        if d > radius - 1.5 or x < 1 or y < 1 or x > width - 2 or y > height - 2:
            return edge + (255,)
        return fill + (255,)
    write_png(name, width, height, pixel)


def arrow(name, width, height):
    def pixel(x, y):
        half = (width / 2) * (1 - y / height)
        return (255, 255, 255, 255) if abs(x + 0.5 - width / 2) <= half else (255, 255, 255, 0)
    write_png(name, width, height, pixel)


def switch(name, on, colour, width, height):
    """A face the size of the switch it is drawn on: the switch draws it
    untransformed at its origin, so a larger face would be clipped."""
    radius = height / 2 - 1
    lamp = radius - 3
    def pixel(x, y):
        base = rounded_pixel(x, y, width, height, radius)
        if base is None:
            return (0, 0, 0, 0)
        lamp_x = width - 1 - radius if on else radius
        if math.hypot(x - lamp_x, y - (height - 1) / 2) < lamp:
            return colour + (255,) if on else (70, 74, 76, 255)
        return (40, 44, 46, 255)
    write_png(name, width, height, pixel)


def rounded_pixel(x, y, width, height, radius):
    cx = min(max(x, radius), width - 1 - radius)
    cy = min(max(y, radius), height - 1 - radius)
    return None if math.hypot(x - cx, y - cy) > radius else True


def knob_strip(name, size, frames=101):
    raw = bytearray()
    r = size / 2 - 2
    c = size / 2 - 0.5
    for k in range(frames):
        angle = math.radians(-135 + 270 * k / (frames - 1))
        dx, dy = math.sin(angle), -math.cos(angle)
        for y in range(size):
            raw.append(0)
            for x in range(size):
                px, py = x - c, y - c
                d = math.hypot(px, py)
                if d > r:
                    raw.extend((0, 0, 0, 0))
                    continue
                along = px * dx + py * dy
                across = abs(px * dy - py * dx)
                if d > r - 3:
                    a = math.atan2(px, -py)
                    lit = a <= angle + 1e-9
                    raw.extend((7, 178, 252, 255) if lit else (60, 66, 70, 255))
                elif along > r * 0.35 and across < max(2.0, size / 40):
                    raw.extend((255, 255, 255, 255))
                else:
                    shade = int(48 + 40 * (1 - d / r))
                    raw.extend((shade, shade + 4, shade + 6, 255))
    write_raw(name, size, size * frames, raw)


def main():
    os.makedirs(HERE, exist_ok=True)
    background("OTHER_SILK", 600, 360, (28, 30, 34), (10, 12, 14))
    background("ASIO_SILK", 604, 453, (30, 32, 36), (12, 14, 16))
    background("VELUM_SILK", 604, 453, (26, 30, 36), (8, 10, 14))
    write_png("VELUMVIEW_SHADOW", 604, 40, lambda x, y: (0, 0, 0, int(120 * (1 - y / 40))))
    rounded_box("DBBOX", 96, 36, (18, 20, 22), (1, 233, 233), 6)
    # From (60, 111) on the tab it frames the size and "SAMPLES" labels (x 160 to 455).
    rounded_box("BUFFER", 404, 38, (18, 20, 22), (90, 96, 100), 6)
    rounded_box("SLIDER329X17", 329, 17, (20, 22, 24), (72, 80, 82), 7)
    rounded_box("COMBO_W261", 261, 38, (24, 26, 28), (68, 176, 211), 8)
    arrow("COMBO_ARRAW", 14, 9)
    rounded_box("METERBASE", 560, 64, (6, 8, 10), (60, 66, 70), 4)
    # The V.E.L.U.M. switch is 67 x 26 on its tab, the bypass switch 70 x 17.
    switch("VELUM_UI_SW_ON", True, (7, 178, 252), 67, 26)
    switch("VELUM_UI_SW_OFF", False, (7, 178, 252), 67, 26)
    switch("BYPASS_UI_SW_ON", True, (255, 170, 0), 70, 17)
    switch("BYPASS_UI_SW_OFF", False, (255, 170, 0), 70, 17)
    knob_strip("VELUM_KNOB_80X80_101", 80)
    knob_strip("VELUM_KNOB_124X124_101", 124)


if __name__ == "__main__":
    main()
