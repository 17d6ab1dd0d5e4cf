#!/usr/bin/env python3
"""Draws the studio's toolbar, fade-handle and menu pictures and writes them
as PNG files beside this script (images/). The program embeds the PNG files;
run this again after changing a picture and commit both.

Shapes are rasterised with 8 x 8 samples per pixel, so edges are smooth.
Only the standard library is used."""
import math
import os
import struct
import zlib

SS = 8  # samples per pixel along each axis

BACK = (0x23, 0x23, 0x23)
SYMBOL = (0xe6, 0xe6, 0xe6)
RED = (0xff, 0x1d, 0x25)
HANDLE_BACK = (0xb3, 0xb3, 0xb3)


def write_png(path, width, height, rgba):
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # filter: none
        for x in range(width):
            raw.extend(rgba[y * width + x])
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# ---- shapes: each is a function (x, y) -> bool in pixel coordinates ----

def polygon(*pts):
    def inside(x, y):
        c = False
        n = len(pts)
        for i in range(n):
            x1, y1 = pts[i]
            x2, y2 = pts[(i + 1) % n]
            if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
                c = not c
        return c
    return inside


def rect(x0, y0, w, h):
    return lambda x, y: x0 <= x < x0 + w and y0 <= y < y0 + h


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(x1, y1, x2, y2, width):
    dx, dy = x2 - x1, y2 - y1
    length2 = dx * dx + dy * dy
    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / length2))
        px, py = x1 + t * dx, y1 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def polyline(points, width):
    parts = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    return lambda x, y: any(p(x, y) for p in parts)


def arc(cx, cy, r, a0, a1, width):
    """Ring segment from angle a0 to a1 (degrees, counter-clockwise, y up)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return False
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        lo, hi = a0 % 360, a1 % 360
        return lo <= a <= hi if lo <= hi else (a >= lo or a <= hi)
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def render(width, height, back, layers, rounded_corners):
    """layers: list of (shape, colour). Returns RGBA rows."""
    out = []
    for py in range(height):
        for px in range(width):
            acc = [0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    y = py + (sy + 0.5) / SS
                    colour = back
                    for shape, c in layers:
                        if shape(x, y):
                            colour = c
                    for i in range(3):
                        acc[i] += colour[i]
            n = SS * SS
            alpha = 255
            corner = (px in (0, width - 1)) and (py in (0, height - 1))
            if rounded_corners and corner:
                alpha = 128
            out.append(bytes([round(acc[0] / n), round(acc[1] / n), round(acc[2] / n), alpha]))
    return out


# ---- the pictures, 28 x 28 unless stated ----

def wave(x0, x1, amplitude=6.0, cy=14.0):
    """A small waveform drawn as vertical bars between x0 and x1."""
    bars = []
    heights = [0.35, 0.7, 1.0, 0.55, 0.85, 0.4, 0.75, 0.5, 0.9, 0.3]
    x = x0
    i = 0
    while x + 1 <= x1:
        h = amplitude * heights[i % len(heights)]
        bars.append(rect(x, cy - h, 1.2, 2 * h))
        x += 2
        i += 1
    return union(*bars)


def arrow_head(tip_x, tip_y, direction, size=3.5):
    """A filled triangle pointing in direction (dx, dy)."""
    dx, dy = direction
    bx, by = tip_x - dx * size, tip_y - dy * size
    nx, ny = -dy, dx
    return polygon((tip_x, tip_y), (bx + nx * size, by + ny * size), (bx - nx * size, by - ny * size))


def toolbar_pictures():
    pics = {}
    pics[0] = [(polygon((10, 7), (10, 21), (21, 14)), SYMBOL)]
    pics[1] = [(disc(14, 14, 7), RED)]
    pics[2] = [(rect(8, 8, 12, 12), RED)]
    pics[3] = [(rect(8, 8, 12, 12), SYMBOL)]
    pics[4] = [(union(rect(8, 7, 4, 14), rect(16, 7, 4, 14)), SYMBOL)]
    pics[5] = [(union(polygon((5, 8), (5, 20), (14, 14)), polygon((14, 8), (14, 20), (23, 14))), SYMBOL)]
    pics[6] = [(union(polygon((23, 8), (23, 20), (14, 14)), polygon((14, 8), (14, 20), (5, 14))), SYMBOL)]
    pics[7] = [(union(polygon((4, 8), (4, 20), (12, 14)), polygon((12, 8), (12, 20), (20, 14)),
                      rect(21, 8, 2.5, 12)), SYMBOL)]
    pics[8] = [(union(rect(4.5, 8, 2.5, 12), polygon((16, 8), (16, 20), (8, 14)),
                      polygon((24, 8), (24, 20), (16, 14))), SYMBOL)]
    # zoom horizontally: waveform over arrows outwards / inwards
    pics[9] = [(union(wave(8, 20, 4, 11), segment(3, 22, 9, 22, 1.6), arrow_head(2, 22, (-1, 0)),
                      segment(19, 22, 25, 22, 1.6), arrow_head(26, 22, (1, 0))), SYMBOL)]
    pics[10] = [(union(wave(8, 20, 4, 11), segment(2, 22, 8, 22, 1.6), arrow_head(11, 22, (1, 0)),
                       segment(20, 22, 26, 22, 1.6), arrow_head(17, 22, (-1, 0))), SYMBOL)]
    pics[11] = [(union(wave(8, 20, 5, 14), rect(4, 6, 1.8, 16), rect(22.2, 6, 1.8, 16)), SYMBOL)]
    # zoom vertically: a double arrow outwards / two arrows inwards
    pics[12] = [(union(segment(14, 6, 14, 22, 1.8), arrow_head(14, 3.5, (0, -1), 4), arrow_head(14, 24.5, (0, 1), 4),
                       rect(6, 13.2, 16, 1.6)), SYMBOL)]
    pics[13] = [(union(segment(14, 3, 14, 8, 1.8), arrow_head(14, 12, (0, 1), 4),
                       segment(14, 20, 14, 25, 1.8), arrow_head(14, 16, (0, -1), 4), rect(6, 13.2, 16, 1.6)), SYMBOL)]
    # split: a waveform cut by a diagonal blade (the cut shows the background)
    pics[14] = [(minus(wave(4, 25, 6), segment(18.5, 2, 10.5, 26, 3.6)), SYMBOL), (segment(19, 3, 11, 25, 1.4), SYMBOL)]
    # join: a waveform held together by a clip
    clip = minus(union(rect(10, 5, 8, 18)), rect(11.6, 6.6, 4.8, 14.8))
    pics[15] = [(wave(3, 26, 5), SYMBOL), (rect(10, 5, 8, 18), BACK), (clip, SYMBOL), (wave(12, 17, 3), SYMBOL)]
    pics[16] = [(union(arc(15, 16, 7, 0, 180, 2.4), arrow_head(8, 20.5, (0, 1), 4.2)), SYMBOL)]
    pics[17] = [(union(arc(13, 16, 7, 0, 180, 2.4), arrow_head(20, 20.5, (0, 1), 4.2)), SYMBOL)]
    return pics


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = os.path.join(here, "images")
    os.makedirs(folder, exist_ok=True)
    for index, layers in toolbar_pictures().items():
        write_png(os.path.join(folder, "image%02d.png" % index), 28, 28, render(28, 28, BACK, layers, True))
    handle_left = [(polygon((10, 2.5), (10, 11.5), (3.5, 7)), SYMBOL)]
    handle_right = [(polygon((4, 2.5), (4, 11.5), (10.5, 7)), SYMBOL)]
    write_png(os.path.join(folder, "image18.png"), 14, 14, render(14, 14, HANDLE_BACK, handle_left, False))
    write_png(os.path.join(folder, "image19.png"), 14, 14, render(14, 14, HANDLE_BACK, handle_right, False))
    # The menu icon: three white bars on a transparent 14 x 12 field.
    icon = []
    for y in range(12):
        for x in range(14):
            on = y in (1, 2, 5, 6, 9, 10)
            icon.append(bytes([255, 255, 255, 255 if on else 0]))
    write_png(os.path.join(folder, "menuicon.png"), 14, 12, icon)


if __name__ == "__main__":
    main()
