#!/usr/bin/env python3
"""Writes the three carried content images (bytes 0 to 32766 of each region).

Each image looks like a small microcontroller firmware: a vector table, code-like halfwords,
a few strings and tables, erased flash (0xFF) up to the version block, then the version bytes
XOR the key byte at 0x7F01/0x7F02 and the key at 0x7FFE. Deterministic: the same files every run.
"""
import argparse
import random
import struct
from pathlib import Path

REGION_IMAGE_BYTES = 32767
VERSION_MAJOR, VERSION_MINOR, VERSION_KEY = 0x7F01, 0x7F02, 0x7FFE

REGIONS = [
    # name, version, key, code size
    ("QUORVA Single/Multi-Unit Charger", (2, 7), 0x5A, 21000),
    ("QUORVA Charger Display Module", (1, 12), 0xC3, 17500),
    ("QUORVA Field Programmer", (3, 0), 0x3C, 24800),
]


def image(index, name, version, key, code_size):
    rng = random.Random(0x51A7 + index)
    out = bytearray(b"\xff" * REGION_IMAGE_BYTES)
    # Vector table: initial stack pointer, reset handler and the other handlers (Thumb bit set).
    vectors = [0x20004000, 0x000001C1] + [0x00000200 + 4 * rng.randrange(1, 40) + 1 for _ in range(46)]
    table = struct.pack("<48I", *vectors)
    out[0:len(table)] = table
    pos = len(table)
    # Code: Thumb-looking halfwords with the usual push/pop/bl/bx rhythm.
    common = [0xB580, 0xBD80, 0x4770, 0x2000, 0x2001, 0x6800, 0x6008, 0x4B02, 0xF000, 0xF800, 0x46C0, 0xE7FE]
    while pos < code_size:
        hw = rng.choice(common) if rng.random() < 0.35 else rng.randrange(0x0000, 0xFFFF)
        out[pos:pos + 2] = struct.pack("<H", hw)
        pos += 2
    # Strings and a CRC-style table, as a firmware's read-only data.
    strings = [name.encode(), b"V%d.%d" % version, b"(C) Halvard Charging Systems",
               b"ERR: cell %d over temperature", b"CAL OK", b"BOOT", b"CHG %3d%%"]
    for s in strings:
        out[pos:pos + len(s) + 1] = s + b"\0"
        pos += len(s) + 1
    pos = (pos + 3) & ~3
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
        out[pos:pos + 4] = struct.pack("<I", crc)
        pos += 4
    assert pos < VERSION_MAJOR
    out[VERSION_MAJOR] = version[0] ^ key
    out[VERSION_MINOR] = version[1] ^ key
    out[VERSION_KEY] = key
    return bytes(out)


def arguments():
    # An option it does not know is refused (exit 2), never taken for the output path.
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", type=Path,
                        help="the directory to write region0.bin, region1.bin and region2.bin into "
                        "(default: pc_apps/ZelUpdate/content/images)")
    return parser.parse_args()


def main():
    target = arguments().output or Path(__file__).resolve().parent.parent / "pc_apps/ZelUpdate/content/images"
    target.mkdir(parents=True, exist_ok=True)
    for index, (name, version, key, code_size) in enumerate(REGIONS):
        (target / f"region{index}.bin").write_bytes(image(index, name, version, key, code_size))


if __name__ == "__main__":
    main()
