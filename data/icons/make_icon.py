#!/usr/bin/python3
"""Draws the program icon, tovanel-32.png: 32 x 32 pixels in 16 colours.

A blue tile with a white power symbol over a yellow line signal: the
watcher follows the line and switches the machine off once it goes quiet.
The same shapes, in vector form, are tovanel.svg.

Each pixel is sampled 4 x 4 times over the shapes below, averaged, and then
mapped to the nearest colour of a fixed 16-entry palette (entry 0 is
transparent), so the result is a 4-bit indexed PNG with no dithering noise.

    /usr/bin/python3 data/icons/make_icon.py [output.png]
"""

import math
import struct
import sys
import zlib

SIZE = 32
SUPERSAMPLE = 4

# Entry 0 is transparent; the rest are the colours the icon is drawn in.
PALETTE = [
    (0, 0, 0),          # transparent
    (15, 42, 74),       # tile outline
    (31, 76, 130),      # tile, bottom
    (38, 90, 150),
    (45, 104, 168),
    (54, 120, 186),     # tile, top
    (255, 255, 255),    # symbol
    (200, 214, 230),    # symbol edge over the tile
    (128, 160, 200),    # softer symbol edge
    (242, 194, 48),     # signal
    (180, 140, 40),     # signal edge
    (140, 150, 100),    # signal over the tile, half covered
    (24, 58, 100),      # outline over the tile
    (90, 140, 200),     # highlight on the top edge
    (66, 130, 196),
    (22, 50, 86),
]

TILE = (1.0, 1.0, 31.0, 31.0)
TILE_RADIUS = 5.0
RING_CENTRE = (16.0, 14.0)
RING_OUTER = 8.5
RING_INNER = 6.0
RING_GAP_DEG = 38.0          # half the opening at the top of the ring
BAR = (14.6, 3.6, 17.4, 14.4)
WAVE_Y = 25.5
WAVE_AMPLITUDE = 2.2
WAVE_PERIOD = 11.0
WAVE_HALF_WIDTH = 1.1
WAVE_X = (4.5, 27.5)


def in_rounded_rect(x, y, rect, radius):
    left, top, right, bottom = rect
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def tile_colour(y):
    # A vertical gradient from the top colour to the bottom one.
    t = min(max((y - TILE[1]) / (TILE[3] - TILE[1]), 0.0), 1.0)
    top, bottom = PALETTE[5], PALETTE[2]
    return tuple(a + (b - a) * t for a, b in zip(top, bottom))


def in_power_symbol(x, y):
    dx, dy = x - RING_CENTRE[0], y - RING_CENTRE[1]
    r = math.hypot(dx, dy)
    if RING_INNER <= r <= RING_OUTER:
        # Angle from straight up; the ring is open around the bar.
        angle = math.degrees(math.atan2(dx, -dy))
        if abs(angle) >= RING_GAP_DEG:
            return True
    left, top, right, bottom = BAR
    if left <= x <= right and top <= y <= bottom:
        return True
    # Round caps on the bar.
    for cy in (top, bottom):
        if (x - 16.0) ** 2 + (y - cy) ** 2 <= ((right - left) / 2) ** 2:
            return True
    return False


def in_wave(x, y):
    if x < WAVE_X[0] or x > WAVE_X[1]:
        return False
    centre = WAVE_Y + WAVE_AMPLITUDE * math.sin(2 * math.pi * (x - WAVE_X[0]) / WAVE_PERIOD)
    return abs(y - centre) <= WAVE_HALF_WIDTH


def sample(x, y):
    """The colour at one point, or None outside the tile."""
    if not in_rounded_rect(x, y, TILE, TILE_RADIUS):
        return None
    inner = (TILE[0] + 1, TILE[1] + 1, TILE[2] - 1, TILE[3] - 1)
    if not in_rounded_rect(x, y, inner, TILE_RADIUS - 1):
        return PALETTE[1]
    if in_power_symbol(x, y):
        return PALETTE[6]
    if in_wave(x, y):
        return PALETTE[9]
    return tile_colour(y)


def nearest(colour):
    best, best_distance = 1, None
    for index, entry in enumerate(PALETTE[1:], start=1):
        distance = sum((a - b) ** 2 for a, b in zip(colour, entry))
        if best_distance is None or distance < best_distance:
            best, best_distance = index, distance
    return best


def render():
    rows = []
    step = 1.0 / SUPERSAMPLE
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            covered, total = 0, [0.0, 0.0, 0.0]
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    colour = sample(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if colour is not None:
                        covered += 1
                        total = [t + c for t, c in zip(total, colour)]
            if covered * 2 < SUPERSAMPLE * SUPERSAMPLE:
                row.append(0)
            else:
                row.append(nearest(tuple(t / covered for t in total)))
        rows.append(row)
    return rows


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for i in range(0, SIZE, 2):
            raw.append((row[i] << 4) | row[i + 1])
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 4, 3, 0, 0, 0))
    png += chunk(b"PLTE", b"".join(bytes(c) for c in PALETTE))
    png += chunk(b"tRNS", b"\x00")  # entry 0 transparent, the rest opaque
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    write_png(sys.argv[1] if len(sys.argv) > 1 else "tovanel-32.png", render())
