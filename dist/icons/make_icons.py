#!/usr/bin/env python3
# Writes the application icon: vexa-relayon.svg and its PNG renderings (16 to 256 pixels),
# drawn here by supersampling, so that building needs no image tool. Run by hand after a change:
#   python3 dist/icons/make_icons.py
import math, os, struct, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 32, 48, 64, 128, 256)
BLUE, WHITE, AMBER = (0x1F, 0x4E, 0x8C), (0xFF, 0xFF, 0xFF), (0xF2, 0xA9, 0x00)

# The shapes on a 256-unit square: a rounded tile, an arrow going down into a tray.
def inside_tile(x, y):
    r, lo, hi = 40.0, 8.0, 248.0
    cx, cy = min(max(x, lo + r), hi - r), min(max(y, lo + r), hi - r)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= r * r

def inside_arrow(x, y):
    if 108 <= x <= 148 and 44 <= y <= 120:
        return True
    return 120 <= y <= 170 and abs(x - 128) <= (170 - y) * 1.1

def inside_tray(x, y):
    return (60 <= y <= 204 and 168 <= y <= 204 and 56 <= x <= 200) and not (84 <= x <= 172 and y < 184)

def colour(x, y):
    if not inside_tile(x, y):
        return None
    if inside_arrow(x, y):
        return WHITE
    if inside_tray(x, y):
        return AMBER
    return BLUE

def render(size, n=4):
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            acc, cover = [0, 0, 0], 0
            for sj in range(n):
                for si in range(n):
                    x = (i + (si + 0.5) / n) * 256.0 / size
                    y = (j + (sj + 0.5) / n) * 256.0 / size
                    c = colour(x, y)
                    if c:
                        cover += 1
                        for k in range(3):
                            acc[k] += c[k]
            if cover:
                row += bytes([acc[0] // cover, acc[1] // cover, acc[2] // cover, 255 * cover // (n * n)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)

def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))

SVG = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="8" y="8" width="240" height="240" rx="40" fill="#1f4e8c"/>
  <path d="M56 168h28v16h88v-16h28v36H56z" fill="#f2a900"/>
  <path d="M108 44h40v76h22l-42 50-42-50h22z" fill="#ffffff"/>
</svg>
"""

if __name__ == "__main__":
    with open(os.path.join(HERE, "vexa-relayon.svg"), "w") as f:
        f.write(SVG)
    for s in SIZES:
        with open(os.path.join(HERE, "vexa-relayon-%d.png" % s), "wb") as f:
            f.write(png(s, render(s)))
