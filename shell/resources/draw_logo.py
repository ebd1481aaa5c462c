#!/usr/bin/python3
"""Draws virelo-logo.png and AppIcon.icns (standard library only).

The mark is a rounded square with a violet-to-teal gradient and a white "V"; shapes are signed
distance fields, so every size is drawn sharp and anti-aliased rather than scaled.
Run from anywhere: python3 shell/resources/draw_logo.py
"""
import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
TOP_LEFT = (0x7C, 0x5C, 0xFF)
BOTTOM_RIGHT = (0x16, 0xC2, 0xB8)
V_POINTS = ((0.29, 0.28), (0.50, 0.73), (0.71, 0.28))
V_HALF_WIDTH = 0.062
CORNER = 0.225


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def rounded_square_distance(px, py, radius):
    qx = abs(px - 0.5) - (0.5 - radius)
    qy = abs(py - 0.5) - (0.5 - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def draw(size, inset=0.0):
    """RGBA rows of a size x size image; `inset` is the empty margin as a fraction of size."""
    badge = size * (1 - 2 * inset)
    origin = size * inset
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            u = (x + 0.5 - origin) / badge
            v = (y + 0.5 - origin) / badge
            # Coverage from a distance measured in pixels: one pixel of soft edge.
            shape = min(1.0, max(0.0, 0.5 - rounded_square_distance(u, v, CORNER) * badge))
            if shape == 0.0:
                row += b"\0\0\0\0"
                continue
            mark_d = min(segment_distance(u, v, *V_POINTS[0], *V_POINTS[1]),
                         segment_distance(u, v, *V_POINTS[1], *V_POINTS[2])) - V_HALF_WIDTH
            mark = min(1.0, max(0.0, 0.5 - mark_d * badge))
            t = max(0.0, min(1.0, (u + v) / 2))
            rgb = [a + (b - a) * t for a, b in zip(TOP_LEFT, BOTTOM_RIGHT)]
            rgb = [c + (255 - c) * mark for c in rgb]
            row += bytes(round(c) for c in rgb) + bytes([round(255 * shape)])
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    (HERE / "virelo-logo.png").write_bytes(png(draw(512)))
    # PNG-encoded icon types; the 10 % margin is the usual space around a macOS app icon.
    kinds = {16: [b"icp4"], 32: [b"icp5", b"ic11"], 64: [b"ic12"], 128: [b"ic07"],
             256: [b"ic08", b"ic13"], 512: [b"ic09", b"ic14"], 1024: [b"ic10"]}
    entries = []
    for size, types in kinds.items():
        data = png(draw(size, inset=0.1))
        entries += [(kind, data) for kind in types]
    (HERE / "AppIcon.icns").write_bytes(icns(entries))


if __name__ == "__main__":
    main()
