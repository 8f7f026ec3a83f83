#!/usr/bin/env python3
"""Writes the raster fuzz target's seeds that draw something: a raster of longitudes and
latitudes (0 to 10 degrees east, 0 to 10 north) in a view of it in Mercator, with a ramp and a
hillshade, as grey, through a colour table, and in RGB; through the tiled render and a painter.
The other seeds are random bytes after the entry's byte. Run from the repository's root."""
import math
import struct


def word(value):
    return struct.pack(">h", max(-32768, min(32767, int(round(value)))))


def number(value, scale):
    return b"\x00" + word(value / scale * 32768)


def cell(value):
    return b"\x00" + word(value * 8)


def seed(entry, bands, band_bits, pattern, style):
    out = bytes([entry, 47, 47, bands - 1, 0, 1, 0])  # 48 x 48, EPSG:4326, north up
    out += number(0, 180) + number(10, 180) + number(10, 180) + number(10, 180)
    for bits in band_bits:
        out += bytes([bits])
        if bits & 64:
            out += bytes([1, 3]) + bytes([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128])
    out += bytes([len(pattern) - 1]) + b"".join(cell(v) for v in pattern) + bytes([3])
    out += bytes([1, 23, 23])  # an overview of 24 x 24
    out += style
    out += bytes([0, 1, 63, 47])  # opaque, in Mercator, 64 x 48 pixels
    centre_x, centre_y = 556597, 557305
    out += number(centre_x, 2e7) + number(centre_y, 1e7) + number(1.2e6, 4e7) + number(1.2e6, 2e7)
    return out


# The band, a hillshade's light (three numbers, then the default one taken), the ramp's stops.
ramp = bytes([8 | 4 | 2, 1]) + number(0, 720) * 3 + bytes([1]) + number(0, 500) + bytes([2])
ramp += bytes([0, 128, 0, 255, 1]) + number(100, 300) + bytes([255, 255, 255, 255, 1])
ramp += number(150, 300) + bytes([128, 64, 0, 255, 1]) + number(0, 300)
relief = [math.sin(i / 3) * 200 + 200 for i in range(16)]
seeds = {
    "ramp-hillshade-tiled": seed(0, 1, [0], relief, ramp),
    "ramp-hillshade-painter": seed(1, 1, [0], relief, ramp),
    "grey-cubic": seed(0, 1, [0], relief, bytes([32, 2])),
    "table": seed(0, 1, [64], [0, 1, 2, 3], bytes([0])),
    "rgb-average": seed(0, 3, [1, 2, 3], [0, 100, 200, 255, 30], bytes([32, 3])),
}
for name, data in seeds.items():
    with open(f"fuzz/raster/seeds/{name}.bin", "wb") as f:
        f.write(data)
