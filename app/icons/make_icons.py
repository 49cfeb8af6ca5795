#!/usr/bin/env python3
"""Draws the app's two icons: the coloured window and tray icon, and the monochrome tray
template (black, shape in the alpha channel). Run it after changing the artwork; the PNGs
beside it are what the build embeds."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 4  # per axis, for soft edges


def inside_rounded_square(x, y, size, margin, radius):
    lo, hi = margin, size - margin
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def inside_mark(x, y, size):
    # The mark: a bold "V", two strokes meeting at the bottom.
    s = size
    width = 0.085 * s
    left = segment_distance(x, y, 0.29 * s, 0.28 * s, 0.5 * s, 0.73 * s)
    right = segment_distance(x, y, 0.71 * s, 0.28 * s, 0.5 * s, 0.73 * s)
    return min(left, right) <= width


def coverage(size, test):
    grid = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    if test(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES):
                        hits += 1
            row.append(hits / (SAMPLES * SAMPLES))
        grid.append(row)
    return grid


def write_png(path, size, pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def draw(size, margin, radius, pixel):
    """Rows of RGBA bytes: pixel(square coverage, mark coverage) gives each pixel."""
    square = coverage(size, lambda x, y: inside_rounded_square(x, y, size, margin, radius))
    mark = coverage(size, lambda x, y: inside_mark(x, y, size))
    return [[v for x in range(size) for v in pixel(square[y][x], mark[y][x])]
            for y in range(size)]


def coloured(size):
    def pixel(a, m):
        # Teal ground, white mark.
        return [round(0x1d * (1 - m) + 0xff * m), round(0x7a * (1 - m) + 0xff * m),
                round(0x6c * (1 - m) + 0xff * m), round(255 * a)]
    return draw(size, size * 0.06, size * 0.2, pixel)


def mono(size):
    # Black everywhere; the mark is cut out of the square as transparency.
    return draw(size, size * 0.04, size * 0.22, lambda a, m: [0, 0, 0, round(255 * a * (1 - m))])


if __name__ == "__main__":
    write_png(os.path.join(HERE, "vorn.png"), 128, coloured(128))
    write_png(os.path.join(HERE, "tray-mono.png"), 44, mono(44))
