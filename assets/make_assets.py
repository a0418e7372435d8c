#!/usr/bin/env python3
"""Draws the banner (640 x 225, 24-bit BMP), the banner already stretched into its box on a
96 dpi screen (304 x 121, averaged from the full picture), the icon (32 x 32, 16 colours), and
the same icon for desktops in the hicolor theme's sizes (PNG with transparency, in
hicolor/<size>x<size>/apps/vandrel.png).

The BMPs are uncompressed so that start-up decodes them with a plain copy. Run it from any
folder; it writes beside itself. Plain Python, no imaging library needed.
"""
import math
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# 5 x 7 letters for the title.
GLYPHS = {
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
}


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def write_bmp24(path, width, height, pixel):
    row_size = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        data += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 3780, 3780, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + data)


def write_bmp4(path, palette, rows):
    height, width = len(rows), len(rows[0])
    row_size = ((width + 1) // 2 + 3) & ~3
    data = bytearray()
    for row in reversed(rows):
        packed = bytearray()
        for x in range(0, width, 2):
            packed.append((row[x] << 4) | (row[x + 1] if x + 1 < width else 0))
        packed += b"\0" * (row_size - len(packed))
        data += packed
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 54 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(data), 3780, 3780, 16, 16)
    with open(path, "wb") as out:
        out.write(header + info + table + data)


def banner():
    width, height, horizon = 640, 225, 150
    rng = random.Random(7)
    stars = {(rng.randrange(width), rng.randrange(90)) for _ in range(140)}
    sun_x, sun_y, sun_r = 488, 132, 46

    def ridge(x, base, waves):
        return base - sum(a * math.sin(x / p + s) for a, p, s in waves)

    title = "VANDREL"
    scale, left, top = 7, 26, 26
    letters = set()
    for i, ch in enumerate(title):
        for gy, line in enumerate(GLYPHS[ch]):
            for gx, bit in enumerate(line):
                if bit == "1":
                    letters.add((i * 6 + gx, gy))

    def in_title(x, y, dx=0, dy=0):
        gx, gy = (x - left - dx) // scale, (y - top - dy) // scale
        return x - left - dx >= 0 and y - top - dy >= 0 and (gx, gy) in letters

    def sky(x, y):
        t = y / horizon
        colour = mix((8, 10, 36), (92, 40, 96), t * 1.2) if t < 0.7 else mix(
            (92, 40, 96), (238, 128, 62), (t - 0.7) / 0.3)
        d = math.hypot(x - sun_x, y - sun_y)
        if d < sun_r:
            colour = mix((255, 226, 120), (255, 170, 70), d / sun_r)
        elif d < sun_r + 30:
            colour = mix(colour, (255, 190, 110), (1 - (d - sun_r) / 30) * 0.45)
        if (x, y) in stars and t < 0.5:
            colour = mix(colour, (255, 255, 240), 0.8)
        far = ridge(x, horizon - 30, [(14, 41, 0.3), (9, 17, 1.1), (4, 7, 2.0)])
        near = ridge(x, horizon - 8, [(10, 29, 2.4), (6, 13, 0.7), (3, 5, 1.3)])
        if y > near:
            colour = (18, 16, 34)
        elif y > far:
            colour = mix((50, 34, 72), (34, 26, 56), (y - far) / 30)
        return colour

    def pixel(x, y):
        if in_title(x, y):
            return mix((255, 236, 190), (246, 164, 84), (y - top) / (7 * scale))
        if in_title(x, y, 3, 3):
            return (10, 8, 20)
        if y < horizon:
            return sky(x, y)
        # Water: the sky mirrored, darkened, broken up by waves.
        depth = (y - horizon) / (height - horizon)
        wave = math.sin(x / 9.0 + y * 1.7) * (2 + depth * 6)
        mirror = max(0, min(horizon - 1, int(2 * horizon - y + wave)))
        colour = mix(sky(x, mirror), (6, 12, 40), 0.45 + depth * 0.4)
        if abs(x - sun_x + wave * 2) < sun_r * (1 - depth * 0.6) and (y + int(wave)) % 5 < 2:
            colour = mix(colour, (255, 200, 120), 0.6 * (1 - depth))
        return colour

    full = [[pixel(x, y) for x in range(width)] for y in range(height)]
    write_bmp24(os.path.join(HERE, "banner.bmp"), width, height, lambda x, y: full[y][x])
    box_width, box_height = 304, 121
    write_bmp24(os.path.join(HERE, "banner-304x121.bmp"), box_width, box_height,
                lambda x, y: area_average(full, x, y, width / box_width, height / box_height))


def area_average(picture, x, y, sx, sy):
    """The mean colour of the source area that target pixel (x, y) covers, weighted by overlap."""
    total, sums = 0.0, [0.0, 0.0, 0.0]
    top, bottom, left, right = y * sy, (y + 1) * sy, x * sx, (x + 1) * sx
    for row in range(int(top), min(len(picture), math.ceil(bottom))):
        wy = min(bottom, row + 1) - max(top, row)
        for col in range(int(left), min(len(picture[0]), math.ceil(right))):
            w = wy * (min(right, col + 1) - max(left, col))
            total += w
            for i in range(3):
                sums[i] += picture[row][col][i] * w
    return tuple(int(round(v / total)) for v in sums)


ICON_PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
# The sizes in which desktops look for an application's icon in the hicolor theme.
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def icon():
    palette = ICON_PALETTE
    rows = []
    for y in range(32):
        row = []
        for x in range(32):
            d = math.hypot(x - 15.5, y - 15.5)
            if d > 15.5:
                c = 0
            elif d > 14.3:
                c = 8
            elif y >= 19 + int(round(1.5 * math.sin(x / 2.2))):
                c = 12 if (x + y) % 5 else 6
                if abs(x - 20) < 5 - (y - 19) // 3 and y % 2 == 0:
                    c = 11
            elif math.hypot(x - 20, y - 16) < 7:
                c = 11 if math.hypot(x - 20, y - 16) < 5 else 9
            else:
                c = 4 if y < 10 else 5
            row.append(c)
        rows.append(row)
    write_bmp4(os.path.join(HERE, "icon.bmp"), palette, rows)


def icon_colour(x, y):
    """The icon's picture at a point of its 32 x 32 square (0 to 32 on each axis), as an RGB
    colour, or None outside its disc: the shapes of icon(), without its pixel grid. The water's
    two blues are mixed as icon() dithers them; the sun's glitter keeps its stripes."""
    d = math.hypot(x - 16, y - 16)
    if d > 16:
        return None
    if d > 14.8:
        return ICON_PALETTE[8]
    if y - 0.5 >= 19 + 1.5 * math.sin((x - 0.5) / 2.2):
        row = math.floor(y)
        if abs(x - 20.5) < 5 - (row - 19) // 3 and row % 2 == 0:
            return ICON_PALETTE[11]
        return mix(ICON_PALETTE[12], ICON_PALETTE[6], 0.2)
    sun = math.hypot(x - 20.5, y - 16.5)
    if sun < 7:
        return ICON_PALETTE[11] if sun < 5 else ICON_PALETTE[9]
    return ICON_PALETTE[4] if y < 10 else ICON_PALETTE[5]


def write_png(path, width, height, pixels):
    """An 8-bit RGBA PNG; `pixels` holds rows of (r, g, b, a)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + bytes(value for pixel in row for value in pixel) for row in pixels)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def hicolor_icons(samples=4):
    """The icon at each hicolor size, each pixel the mean of samples x samples points of it;
    the part of a pixel outside the disc is transparent."""
    for size in HICOLOR_SIZES:
        scale = 32 / size
        rows = []
        for py in range(size):
            row = []
            for px in range(size):
                sums, inside = [0, 0, 0], 0
                for sy in range(samples):
                    for sx in range(samples):
                        colour = icon_colour((px + (sx + 0.5) / samples) * scale,
                                             (py + (sy + 0.5) / samples) * scale)
                        if colour is not None:
                            inside += 1
                            for i in range(3):
                                sums[i] += colour[i]
                if inside == 0:
                    row.append((0, 0, 0, 0))
                else:
                    row.append(tuple(int(round(v / inside)) for v in sums) +
                               (int(round(255 * inside / samples ** 2)),))
            rows.append(row)
        name = "%dx%d" % (size, size)
        write_png(os.path.join(HERE, "hicolor", name, "apps", "vandrel.png"), size, size, rows)


if __name__ == "__main__":
    banner()
    icon()
    hicolor_icons()
