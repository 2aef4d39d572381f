#!/usr/bin/env python3
"""Draws the application icon: a 32x32 and a 16x16 image in 16 colours, as a .ico file.

A dark device body with a lightning bolt, on a transparent background. Deterministic.
"""
import argparse
import struct
from pathlib import Path

# The standard 16-colour palette (B, G, R, 0).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]  # as (R, G, B)
BLACK, NAVY, GREY, SILVER, YELLOW, WHITE = 0, 4, 8, 7, 11, 15

# The bolt on a 16x16 grid; the 32x32 image doubles it.
BOLT = [
    "................",
    "................",
    "........##......",
    ".......##.......",
    "......###.......",
    ".....###........",
    "....########....",
    "......####......",
    ".....####.......",
    "....###.........",
    "...##...........",
    "..#.............",
    "................",
    "................",
    "................",
    "................",
]


def pixels(size):
    scale = size // 16
    image = [[None] * size for _ in range(size)]  # None: transparent
    for y in range(size):
        for x in range(size):
            gx, gy = x // scale, y // scale
            body = 1 <= gx <= 14 and 1 <= gy <= 13
            corner = (gx in (1, 14)) and (gy in (1, 13))
            if body and not corner:
                edge = gx in (1, 14) or gy in (1, 13)
                image[y][x] = BLACK if edge else NAVY
            if BOLT[gy][gx] == "#":
                image[y][x] = YELLOW
            if gy == 14 and 5 <= gx <= 10:  # the cable
                image[y][x] = GREY
            if gy == 15 and 7 <= gx <= 8:
                image[y][x] = SILVER
    return image


def dib(size):
    image = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor_rows, and_rows = [], []
    for row in reversed(image):  # bottom-up
        nibbles = [c if c is not None else 0 for c in row]
        data = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        xor_rows.append(data + b"\0" * (-len(data) % 4))
        bits = 0
        mask = bytearray()
        for i, c in enumerate(row):
            bits = (bits << 1) | (1 if c is None else 0)
            if i % 8 == 7:
                mask.append(bits)
                bits = 0
        and_rows.append(bytes(mask) + b"\0" * (-len(mask) % 4))
    return header + palette + b"".join(xor_rows) + b"".join(and_rows)


def arguments():
    # An option it does not know is refused (exit 2), never taken for the output path.
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", type=Path,
                        help="the .ico file to write (default: pc_apps/ZelUpdate/res/ZelUpdate.ico)")
    return parser.parse_args()


def main():
    target = arguments().output or Path(__file__).resolve().parent.parent / "pc_apps/ZelUpdate/res/ZelUpdate.ico"
    images = [dib(32), dib(16)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    target.write_bytes(out + b"".join(images))


if __name__ == "__main__":
    main()
