#!/usr/bin/env python3
"""Draws the program's icons: the application icon and one icon per connection state.

Usage: render_icons.py [output folder]   (default: this script's folder)

The images are committed; run this again only after changing a drawing. Pure Python (zlib), so it
needs nothing that the build does not already have.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4  # per axis, for smooth edges

NAVY = (31, 78, 121)
GREY = (128, 134, 142)
WHITE = (255, 255, 255)
RED = (214, 48, 49)
AMBER = (240, 160, 32)
GREEN = (47, 168, 79)


def rounded_square(x, y, inset=4, radius=26):
    lo, hi = inset, SIZE - inset
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def near_segment(x, y, a, b, half_width):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= half_width


def sail(x, y):
    # Mast, main sail, fore sail and hull: a boat under sail, hoisted by its halyard.
    mast = 58 <= x <= 63 and 20 <= y <= 92
    main = triangle(x, y, (66, 22), (66, 86), (100, 86))
    fore = triangle(x, y, (55, 30), (55, 86), (28, 86))
    hull = triangle(x, y, (24, 92), (104, 92), (92, 106)) or triangle(x, y, (24, 92), (92, 106), (38, 106))
    return mast or main or fore or hull


BADGE = (98, 98, 24)  # centre x, centre y, radius


def in_badge(x, y, grow=0.0):
    return math.hypot(x - BADGE[0], y - BADGE[1]) <= BADGE[2] + grow


def badge_mark(state, x, y):
    cx, cy, _ = BADGE
    if state == "disconnected":
        return near_segment(x, y, (cx - 10, cy + 10), (cx + 10, cy - 10), 3.5)
    if state == "server":
        d = math.hypot(x - cx, y - cy)
        return 6 <= d <= 11
    if state == "connected":
        return (near_segment(x, y, (cx - 11, cy + 1), (cx - 3, cy + 9), 3.5) or
                near_segment(x, y, (cx - 3, cy + 9), (cx + 12, cy - 8), 3.5))
    return False


def colour_at(kind, x, y):
    """The colour of one point, or None for transparent."""
    background = GREY if kind == "disconnected" else NAVY
    badge = {"disconnected": RED, "server": AMBER, "connected": GREEN}.get(kind)
    if badge:
        if in_badge(x, y):
            return WHITE if badge_mark(kind, x, y) else badge
        if in_badge(x, y, 4):
            return None  # a clear ring keeps the badge apart from the square
    if not rounded_square(x, y):
        return None
    return WHITE if sail(x, y) else background


def render(kind):
    rows = []
    step = 1.0 / SAMPLES
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(kind, px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if c:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a:
                row += bytes((r // a, g // a, b // a, 255 * a // (SAMPLES * SAMPLES)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


ICONS = {
    "AppIcon.png": "application",
    "StatusIconDisconnected.png": "disconnected",
    "StatusIconConnectedToServer.png": "server",
    "StatusIconConnected.png": "connected",
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, kind in ICONS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png(render(kind)))


if __name__ == "__main__":
    main()
