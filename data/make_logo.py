#!/usr/bin/env python3
"""Draws data/logo_dis.png: six particles on a hexagon, linked by lines, round a hexagonal core.

The overlay darkens the frame where the image's red channel is bright. It shows the image over a
quarter of the frame's width and 1.25 times its height (rows 0.1 to 0.9 visible), so on a 16:9
frame a 256x720 image keeps its proportions. Needs only the Python standard library.
"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 256, 720
CENTRE = (128.0, 360.0)
RING = 92.0          # distance of the six particles from the centre
DOT = 17.0           # particle radius
LINE = 5.0           # half width of the links
CORE = 38.0          # inner hexagon, centre to edge
SUPERSAMPLE = 4


def hexdistance(x, y, turn):
    """Distance to the centre measured in the hexagon metric (centre to edge)."""
    return max(abs(math.cos(i * math.pi / 3 + turn) * x + math.sin(i * math.pi / 3 + turn) * y)
               for i in range(3))


def segmentdistance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def coverage(x, y):
    dots = [(CENTRE[0] + RING * math.cos(i * math.pi / 3 + math.pi / 6),
             CENTRE[1] + RING * math.sin(i * math.pi / 3 + math.pi / 6)) for i in range(6)]
    if any(math.hypot(x - dx, y - dy) < DOT for dx, dy in dots):
        return 1.0
    for i in range(6):
        a, b = dots[i], dots[(i + 1) % 6]
        if segmentdistance(x, y, a[0], a[1], b[0], b[1]) < LINE:
            return 0.8
    if hexdistance(x - CENTRE[0], y - CENTRE[1], 0.0) < CORE:
        return 0.6
    return 0.0


def pixel(px, py):
    total = 0.0
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            total += coverage(px + (sx + 0.5) / SUPERSAMPLE, py + (sy + 0.5) / SUPERSAMPLE)
    return int(round(255 * total / SUPERSAMPLE ** 2))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main(path):
    rows = bytearray()
    for y in range(HEIGHT):
        rows.append(0)  # filter: none
        for x in range(WIDTH):
            v = pixel(x, y)
            rows += bytes((v, v, v))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "data/logo_dis.png")
