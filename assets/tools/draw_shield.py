#!/usr/bin/env python3
"""Draws the Tavonix shield mark: assets/images/logo.png, windows/icon.png and windows/icon.ico.

Standard library only. Run from anywhere: python3 assets/tools/draw_shield.py
The results are committed; run it again only when the mark changes.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "..", "images")
SUPERSAMPLE = 4

BLUE_TOP = (0x1E, 0x88, 0xE5)
BLUE_BOTTOM = (0x0D, 0x47, 0xA1)
WHITE = (0xFF, 0xFF, 0xFF)


def quadratic(p0, p1, p2, steps=24):
    return [((1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * p1[0] + t * t * p2[0],
             (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * p1[1] + t * t * p2[1])
            for t in (i / steps for i in range(1, steps + 1))]


def shield(left, top, right, bottom):
    """Outline of a shield in unit coordinates: flat-ish top, straight sides, curved point."""
    mid = (left + right) / 2
    shoulder = top + (bottom - top) * 0.45
    dip = top + (bottom - top) * 0.06
    points = [(left, top)]
    points += quadratic((left, top), (mid, dip + (top - dip) * 2), (right, top))[:-1]
    points += [(right, top), (right, shoulder)]
    points += quadratic((right, shoulder), (right, bottom - (bottom - top) * 0.12), (mid, bottom))
    points += quadratic((mid, bottom), (left, bottom - (bottom - top) * 0.12), (left, shoulder))
    return points


def check_mark(cx, cy, size, width):
    """A tick as a polygon around its centre line."""
    a = (cx - size * 0.45, cy + size * 0.02)
    b = (cx - size * 0.12, cy + size * 0.33)
    c = (cx + size * 0.48, cy - size * 0.30)
    w = width / 2
    return [(a[0] - w * 0.7, a[1] + w * 0.7), (a[0] + w * 0.7, a[1] - w * 0.7), (b[0], b[1] - w * 1.4),
            (c[0] - w * 0.7, c[1] - w * 0.7), (c[0] + w * 0.7, c[1] + w * 0.7), (b[0], b[1] + w * 1.4)]


def rounded_square(margin, radius):
    points = []
    corners = [(1 - margin - radius, margin + radius, -90), (1 - margin - radius, 1 - margin - radius, 0),
               (margin + radius, 1 - margin - radius, 90), (margin + radius, margin + radius, 180)]
    import math
    for cx, cy, start in corners:
        for i in range(13):
            angle = math.radians(start + i * 90 / 12)
            points.append((cx + radius * math.cos(angle), cy + radius * math.sin(angle)))
    return points


def coverage(polygon, size):
    """Anti-aliased coverage (0..1 per pixel) of a polygon given in unit coordinates."""
    big = size * SUPERSAMPLE
    pts = [(x * big, y * big) for x, y in polygon]
    rows = []
    for row in range(big):
        y = row + 0.5
        xs = []
        for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]):
            if (y0 <= y < y1) or (y1 <= y < y0):
                xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
        xs.sort()
        line = bytearray(big)
        for start, end in zip(xs[0::2], xs[1::2]):
            a = max(0, int(start + 0.5))
            b = min(big, int(end + 0.5))
            if b > a:
                line[a:b] = b"\x01" * (b - a)
        rows.append(line)
    result = []
    area = SUPERSAMPLE * SUPERSAMPLE
    for y in range(size):
        block = rows[y * SUPERSAMPLE:(y + 1) * SUPERSAMPLE]
        out = []
        for x in range(size):
            s = x * SUPERSAMPLE
            out.append(sum(sum(r[s:s + SUPERSAMPLE]) for r in block) / area)
        result.append(out)
    return result


def blend(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def draw(size, background):
    """RGBA rows: an optional white rounded tile, the blue shield, a white tick."""
    tile = coverage(rounded_square(0.02, 0.2), size) if background else None
    body = coverage(shield(0.2, 0.14, 0.8, 0.9), size)
    tick = coverage(check_mark(0.5, 0.5, 0.42, 0.09), size)
    pixels = []
    for y in range(size):
        shade = blend(BLUE_TOP, BLUE_BOTTOM, y / max(1, size - 1))
        row = []
        for x in range(size):
            color, alpha = WHITE, (tile[y][x] if tile else 0.0)
            b = body[y][x]
            if b > 0:
                color = blend(color, shade, b) if alpha > 0 else shade
                alpha = alpha + (1 - alpha) * b
            t = tick[y][x] * b
            if t > 0:
                color = blend(color, WHITE, t)
            row.append(tuple(int(round(c)) for c in color) + (int(round(alpha * 255)),))
        pixels.append(row)
    return pixels


def png_bytes(pixels):
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico_entry_bitmap(pixels):
    """A 32-bit BMP icon image: BITMAPINFOHEADER, bottom-up BGRA rows, then the AND mask."""
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colors = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b"".join(
        bytes(sum((1 << (7 - bit)) for bit in range(8) if x0 + bit < size and row[x0 + bit][3] == 0)
              for x0 in range(0, mask_row * 8, 8))
        for row in reversed(pixels))
    return header + colors + mask


def ico_bytes(images):
    entries, blobs = b"", b""
    offset = 6 + 16 * len(images)
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        blobs += blob
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + entries + blobs


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)
    print("wrote", os.path.normpath(path), len(data), "bytes")


def main():
    os.makedirs(os.path.join(IMAGES, "windows"), exist_ok=True)
    write(os.path.join(IMAGES, "logo.png"), png_bytes(draw(256, background=True)))
    write(os.path.join(IMAGES, "windows", "icon.png"), png_bytes(draw(256, background=False)))
    write(os.path.join(IMAGES, "windows", "icon.ico"),
          ico_bytes([(s, ico_entry_bitmap(draw(s, background=False))) for s in (16, 32, 48, 64)]))


if __name__ == "__main__":
    main()
