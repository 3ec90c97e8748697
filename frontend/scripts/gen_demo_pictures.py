#!/usr/bin/env python3
"""Draws the browser demo's pictures into public/mock/: four sample photos
(sky, sea and hills in different light) and four portraits (a face on a coloured
disc). Plain PNG written with zlib, no image library needed.

Usage: gen_demo_pictures.py [output folder]
"""
import math
import struct
import sys
import zlib
from pathlib import Path


def png(width, height, pixel):
    """PNG bytes of an RGB image; pixel(x, y) gives (r, g, b)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


def mix(a, b, f):
    f = max(0.0, min(1.0, f))
    return tuple(int(a[i] + (b[i] - a[i]) * f) for i in range(3))


def photo(sky_top, sky_low, sea, hill, sun):
    w, h = 320, 220

    def pixel(x, y):
        horizon = 140
        ridge = 110 + 18 * math.sin(x / 37.0) + 9 * math.sin(x / 13.0)
        if (x - sun[0]) ** 2 + (y - sun[1]) ** 2 < 18 ** 2:
            return (255, 244, 214)
        if y > horizon:
            wave = 6 if (y + int(4 * math.sin(x / 9.0))) % 11 == 0 else 0
            return mix(sea, (255, 255, 255), 0.08 + wave / 60)
        if y > ridge:
            return mix(hill, sky_low, (horizon - y) / 90)
        return mix(sky_top, sky_low, y / horizon)

    return png(w, h, pixel)


def portrait(bg, hair, skin):
    s = 96
    c = s / 2

    def pixel(x, y):
        d = math.hypot(x - c, y - c)
        if d > c - 1:
            return (255, 253, 246)
        face = math.hypot((x - c) / 22, (y - c - 6) / 26)
        if face < 1:
            eyes = any(math.hypot(x - ex, y - (c + 2)) < 3 for ex in (c - 9, c + 9))
            if eyes:
                return (60, 48, 44)
            if abs(y - (c + 16)) < 1.5 and abs(x - c) < 6:
                return (196, 96, 96)
            return skin
        hair_shape = math.hypot((x - c) / 30, (y - c + 4) / 30) < 1 and y < c + 24
        if hair_shape:
            return hair
        return mix(bg, (255, 255, 255), d / (2 * c))

    return png(s, s, pixel)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent.parent / "public" / "mock"
    out.mkdir(parents=True, exist_ok=True)
    photos = [
        ((120, 170, 220), (236, 216, 190), (70, 120, 170), (96, 130, 96), (250, 60)),
        ((250, 170, 120), (255, 222, 170), (120, 110, 150), (110, 90, 90), (160, 120)),
        ((190, 220, 240), (240, 240, 230), (90, 150, 160), (140, 170, 120), (60, 40)),
        ((40, 50, 90), (120, 100, 140), (40, 60, 90), (50, 60, 70), (270, 50)),
    ]
    for i, p in enumerate(photos, 1):
        (out / f"photo-{i}.png").write_bytes(photo(*p))
    portraits = [
        ((216, 236, 250), (60, 50, 70), (250, 226, 210)),
        ((252, 226, 214), (170, 90, 70), (252, 230, 214)),
        ((232, 222, 248), (40, 40, 60), (246, 226, 216)),
        ((226, 236, 214), (200, 170, 90), (240, 216, 196)),
    ]
    for i, p in enumerate(portraits, 1):
        (out / f"portrait-{i}.png").write_bytes(portrait(*p))


if __name__ == "__main__":
    main()
