#!/usr/bin/env python3
"""Draws the application icon and writes icons/icon.ico and icons/icon.png.

The artwork is a full square with a diagonal gradient from violet (top left) to light blue
(bottom right) and a white geometric "K" in the centre, antialiased by coverage computed
from the glyph's signed distance. Only the standard library is used (PNG through zlib).

Usage: scripts/make-icons.py [OUTPUT_DIR]   (default: the repository's icons/ folder)
"""

import os
import struct
import sys
import zlib

TOP_LEFT = (123, 91, 255)
BOTTOM_RIGHT = (76, 194, 255)
ICO_SIZES = (32, 16, 24, 48, 64, 256)  # the executable's icon group keeps this order
PNG_SIZE = 512

# The glyph lies in a band from y = 0.22 to 0.78 of the square (unit coordinates, y down).
BAND_TOP, BAND_BOTTOM = 0.22, 0.78


def stroke(a, b, width):
    """The rectangle of a straight stroke from a to b, as a counter-clockwise polygon."""
    dx, dy = b[0] - a[0], b[1] - a[1]
    length = (dx * dx + dy * dy) ** 0.5
    nx, ny = -dy / length * width / 2, dx / length * width / 2
    return [(a[0] + nx, a[1] + ny), (b[0] + nx, b[1] + ny), (b[0] - nx, b[1] - ny),
            (a[0] - nx, a[1] - ny)]


def clip(polygon, keep):
    """Sutherland-Hodgman clip of a convex polygon by the half-plane keep(p) >= 0."""
    out = []
    for i, p in enumerate(polygon):
        q = polygon[(i + 1) % len(polygon)]
        kp, kq = keep(p), keep(q)
        if kp >= 0:
            out.append(p)
        if (kp >= 0) != (kq >= 0):
            t = kp / (kp - kq)
            out.append((p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])))
    return out


def glyph():
    """The K as convex polygons: a stem and two arms cut flat at the top and bottom of the band."""
    stem = [(0.31, BAND_TOP), (0.43, BAND_TOP), (0.43, BAND_BOTTOM), (0.31, BAND_BOTTOM)]
    upper = stroke((0.36, 0.68), (0.72, 0.17), 0.115)
    lower = stroke((0.50, 0.47), (0.76, 0.84), 0.12)
    shapes = []
    for shape in (stem, upper, lower):
        shape = clip(shape, lambda p: p[1] - BAND_TOP)
        shape = clip(shape, lambda p: BAND_BOTTOM - p[1])
        shapes.append(shape)
    xs = [x for shape in shapes for x, _ in shape]
    shift = 0.5 - (min(xs) + max(xs)) / 2
    return [[(x + shift, y) for x, y in shape] for shape in shapes]


def half_planes(polygon):
    """Each edge as (nx, ny, c) with nx*x + ny*y - c > 0 outside, (nx, ny) of unit length."""
    # Orientation-independent: the outward side is the one away from the centroid.
    cx = sum(x for x, _ in polygon) / len(polygon)
    cy = sum(y for _, y in polygon) / len(polygon)
    planes = []
    for i, p in enumerate(polygon):
        q = polygon[(i + 1) % len(polygon)]
        nx, ny = q[1] - p[1], p[0] - q[0]
        length = (nx * nx + ny * ny) ** 0.5
        if length < 1e-12:
            continue
        nx, ny = nx / length, ny / length
        c = nx * p[0] + ny * p[1]
        if nx * cx + ny * cy - c > 0:
            nx, ny, c = -nx, -ny, -c
        planes.append((nx, ny, c))
    return planes


def render(size, shapes):
    """RGBA rows (bytes) of the icon at `size` pixels square."""
    planes = [half_planes(shape) for shape in shapes]
    rows = []
    span = max(2 * (size - 1), 1)
    for py in range(size):
        row = bytearray()
        y = (py + 0.5) / size
        for px in range(size):
            x = (px + 0.5) / size
            # Signed distance (in pixels) to the union of the convex parts.
            distance = min(max(nx * x + ny * y - c for nx, ny, c in part) for part in planes)
            coverage = min(max(0.5 - distance * size, 0.0), 1.0)
            t = (px + py) / span
            for channel in range(3):
                background = TOP_LEFT[channel] + (BOTTOM_RIGHT[channel] - TOP_LEFT[channel]) * t
                row.append(round(background + (255 - background) * coverage))
            row.append(255)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def ico(images):
    """An icon file holding PNG images, given as (size, png bytes) in order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "icons")
    os.makedirs(out_dir, exist_ok=True)
    shapes = glyph()
    images = [(size, png(size, render(size, shapes))) for size in ICO_SIZES]
    with open(os.path.join(out_dir, "icon.ico"), "wb") as f:
        f.write(ico(images))
    with open(os.path.join(out_dir, "icon.png"), "wb") as f:
        f.write(png(PNG_SIZE, render(PNG_SIZE, shapes)))


if __name__ == "__main__":
    main()
