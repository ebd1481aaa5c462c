#!/usr/bin/python3
"""Draws AppIcon.icns, the macOS app icon, from the shapes of virelo-logo.svg.

Standard library only: the badge and the "V" are drawn as signed distance fields, so every icon
size is sharp and anti-aliased rather than scaled. The badge fills the middle 80 % of each image,
the usual margin of a macOS app icon. Run: python3 shell/resources/draw_icon.py
"""
import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent

# virelo-logo.svg, in its 32 x 32 view box.
BADGE = (1.0, 1.0, 31.0, 31.0, 7.0)  # left, top, right, bottom, corner radius
BADGE_RGB = (0x16, 0x16, 0x1C)
V = [(5.5, 7.5), (10.7, 7.5), (16.0, 20.7), (21.3, 7.5), (26.5, 7.5), (18.6, 26.0), (13.4, 26.0)]
V_FROM, V_TO = (0x7D, 0xD3, 0xFC), (0xA7, 0x8B, 0xFA)  # along the V's bounding-box diagonal


def badge_distance(x, y):
    left, top, right, bottom, r = BADGE
    qx = abs(x - (left + right) / 2) - ((right - left) / 2 - r)
    qy = abs(y - (top + bottom) / 2) - ((bottom - top) / 2 - r)
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r


def polygon_distance(x, y, points):
    """Signed distance to a simple polygon: negative inside."""
    d = float("inf")
    inside = False
    for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        d = min(d, math.hypot(x - ax - t * dx, y - ay - t * dy))
        if (ay > y) != (by > y) and x < ax + (y - ay) * dx / dy:
            inside = not inside
    return -d if inside else d


def draw(size):
    """RGBA rows of one icon image."""
    scale = size * 0.8 / (BADGE[2] - BADGE[0])  # image pixels per view-box unit
    offset = size * 0.1 - BADGE[0] * scale
    vx0, vy0 = min(p[0] for p in V), min(p[1] for p in V)
    vw, vh = max(p[0] for p in V) - vx0, max(p[1] for p in V) - vy0
    rows = []
    for py in range(size):
        row = bytearray()
        y = (py + 0.5 - offset) / scale
        for px in range(size):
            x = (px + 0.5 - offset) / scale
            # Coverage from the distance in image pixels: one pixel of soft edge.
            badge = min(1.0, max(0.0, 0.5 - badge_distance(x, y) * scale))
            if badge == 0.0:
                row += b"\0\0\0\0"
                continue
            mark = min(1.0, max(0.0, 0.5 - polygon_distance(x, y, V) * scale))
            t = min(1.0, max(0.0, ((x - vx0) / vw + (y - vy0) / vh) / 2))
            ink = [a + (b - a) * t for a, b in zip(V_FROM, V_TO)]
            rgb = [c + (i - c) * mark for c, i in zip(BADGE_RGB, ink)]
            row += bytes(round(c) for c in rgb) + bytes([round(255 * badge)])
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


def main():
    # PNG-encoded icon types by pixel size (1x and 2x entries of the 16 to 512 point icons).
    kinds = {16: [b"icp4"], 32: [b"icp5", b"ic11"], 64: [b"ic12"], 128: [b"ic07"],
             256: [b"ic08", b"ic13"], 512: [b"ic09", b"ic14"], 1024: [b"ic10"]}
    body = b""
    for size, types in kinds.items():
        data = png(draw(size))
        body += b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind in types)
    (HERE / "AppIcon.icns").write_bytes(b"icns" + struct.pack(">I", 8 + len(body)) + body)


if __name__ == "__main__":
    main()
