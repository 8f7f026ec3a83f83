#!/usr/bin/env python3
"""Writes the seed corpora of the inline and render fuzz targets, whose inputs are bytes.

Seeds are the samples' real features (South America, Fiji across the antimeridian, the
capitals of the Europe map) and hand-made shapes where the reader and the renderer have broken
before: rings that cross the antimeridian from either side with holes on either side, a ring
round a pole, points at the poles and past them, longitudes far round the world and the largest
doubles, the world and a band across it written with their corners on the antimeridian, and an
outline of no area just off the pole with the coast round it as its hole, as a globe's data
gives Antarctica. Their encoding is the one fuzz/common/InlineLayer.h describes; the render target's own
header goes first; every other render seed labels its layer. Run from anywhere; writes fuzz/inline/seeds and fuzz/render/seeds anew.

    fuzz/make-seeds.py
"""

import json
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "samples")

# As in fuzz/common/InlineLayer.cpp.
SOURCE_SYSTEMS = ["", "EPSG:4326", "OGC:CRS84", "EPSG:3857", "EPSG:32633", "ESRI:54009",
                  "EPSG:3031", "+proj=longlat +lon_0=180"]
MAP_SYSTEMS = ["EPSG:4326", "EPSG:3857", "EPSG:8857", "ESRI:54030", "EPSG:3031", "EPSG:3413",
               "EPSG:32633", "+proj=ortho", "+proj=lcc", "+proj=longlat +lon_0=180",
               "+proj=robin +lon_0=150", "+proj=laea +lon_0=50", "EPSG:3995"]
EDGE_NUMBERS = [0, -0.0, 90, -90, 89.99999999, -89.99999999, 90.0000001, 180, -180, 179.9999999,
                -179.9999999, 180.0000001, -180.0000001, 360, -360, 540, -540, 540.0000001,
                -540.0000001, 85.0511287798066, -85.0511287798066, 20037508.342789244,
                -20037508.342789244, 6378137, 1e9, -1e9, 7.7e11, 1e15, 9.2233720368547758e18,
                -9.2233720368547758e18, 1e300, 1e308, -1e308, sys.float_info.max,
                -sys.float_info.max, sys.float_info.min, -sys.float_info.min,
                4.9406564584124654e-324, 1e-300, 0.5, 1e-9, 45, -45, 0.1, 300, -300, 720]
KINDS = {"Point": 0, "MultiPoint": 1, "LineString": 2, "MultiLineString": 3, "Polygon": 4,
         "MultiPolygon": 5, "GeometryCollection": 6}
MAX_COUNT = 255


def coordinate(v):
    for i, e in enumerate(EDGE_NUMBERS):
        if v == e and math.copysign(1, v) == math.copysign(1, e) and abs(v) > 511:
            return bytes([0xC0 + i])
    scaled = v * 64
    if abs(scaled) < 32767 and scaled == round(scaled):
        return bytes([0]) + struct.pack(">h", int(scaled))
    if abs(v) < 511:  # keep it short: 1/64 of a degree is fine for a seed
        return bytes([0]) + struct.pack(">h", int(round(scaled)))
    return bytes([0xF0]) + struct.pack(">d", v)


def positions(points, limit=MAX_COUNT):
    points = points[:limit]
    return bytes([len(points)]) + b"".join(coordinate(p[0]) + coordinate(p[1]) for p in points)


def polygon(rings):
    # Rings are written open; the count byte's high bit closes them again.
    out = bytes([0x80 | min(len(rings), 4)])
    for ring in rings[:4]:
        open_ring = ring[:-1] if len(ring) > 1 and ring[0] == ring[-1] else ring
        out += positions(open_ring)
    return out


def geometry(g):
    kind, c = g["type"], g.get("coordinates")
    if kind == "Point":
        body = coordinate(c[0]) + coordinate(c[1])
    elif kind == "MultiPoint":
        body = positions(c, 16)
    elif kind == "LineString":
        body = positions(c)
    elif kind == "MultiLineString":
        body = bytes([min(len(c), 4)]) + b"".join(positions(line) for line in c[:4])
    elif kind == "Polygon":
        body = polygon(c)
    elif kind == "MultiPolygon":
        body = bytes([min(len(c), 4)]) + b"".join(polygon(p) for p in c[:4])
    else:
        members = g["geometries"][:4]
        body = bytes([len(members)]) + b"".join(
            bytes([KINDS[m["type"]]]) + geometry(m)[1:] for m in members)
    return bytes([KINDS[kind]]) + body


def feature(g, wrapped=False):
    if g is None:
        return bytes([7])
    encoded = geometry(g)
    return bytes([encoded[0] | (0x80 if wrapped else 0)]) + encoded[1:]


def layer(geometries, source=0, target=0):
    return bytes([source, target]) + b"".join(feature(g, i % 2 == 1)
                                              for i, g in enumerate(geometries))


def render_header(entry, width, height, extent_mode, ratio=0, labelled=0):
    colour = bytes([0xd6, 0xe9, 0xf5, 0])
    style = bytes([0xe3, 0xdc, 0xc4, 0, 0x8a, 0x84, 0x70, 0, 2, 0, 2, 0])
    return (bytes([entry, width - 1, height - 1, ratio, 2, 10, 20, extent_mode])
            + bytes([30, 200, 60, 190, 128, 128]) + coordinate(-60) + coordinate(-20)
            + colour + bytes([1]) + style + bytes([1 | labelled]) + style)


def sample_geometries():
    with open(os.path.join(SAMPLES, "data", "south-america-110m.geojson"), encoding="utf-8") as f:
        countries = {c["properties"]["name"]: c["geometry"] for c in json.load(f)["features"]}
    with open(os.path.join(SAMPLES, "world-and-europe.gvd"), encoding="utf-8") as f:
        document = json.load(f)
    capitals = [layer_["features"] for m in document["maps"] for layer_ in m["layers"]
                if "features" in layer_][0]
    return countries, capitals


def square(x0, y0, x1, y1):
    return [[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]]


def along_parallel(lat, west, east, step):
    count = int(abs(east - west) / step)
    return [[west + (east - west) * i / count, lat] for i in range(count + 1)]


def hand_made():
    coast = along_parallel(-70, -180, 180, 3)
    off_the_pole = along_parallel(-89.999, 180, -180, 3)
    return {
        "world-a-vertex-every-three-degrees": [{"type": "Polygon", "coordinates": [
            along_parallel(-90, -180, 180, 3) + along_parallel(90, 180, -180, 3)
            + [[-180, -90]]]}],
        "band-written-with-its-four-corners": [{"type": "Polygon", "coordinates": [
            [[-180, -80], [180, -80], [180, 80], [-180, 80], [-180, -80]]]}],
        "outline-off-the-pole-with-the-coast-as-its-hole": [{"type": "Polygon", "coordinates": [
            off_the_pole, coast]}],
        # The same polygon with a hole, its outline starting west of the antimeridian and east.
        "antimeridian-hole-west": [{"type": "Polygon", "coordinates": [
            [[170, -10], [-170, -10], [-170, 10], [170, 10], [170, -10]],
            [[175, -5], [175, 5], [178, 5], [178, -5], [175, -5]]]}],
        "antimeridian-hole-east": [{"type": "Polygon", "coordinates": [
            [[-170, -10], [-170, 10], [170, 10], [170, -10], [-170, -10]],
            [[-178, -5], [-178, 5], [-175, 5], [-175, -5], [-178, -5]]]}],
        "antimeridian-line-crossing-thrice": [{"type": "LineString", "coordinates": [
            [170, 0], [-170, 5], [170, 10], [-170, 15]]}],
        "ring-round-the-south-pole": [{"type": "Polygon", "coordinates": [
            [[-180, -70], [-90, -72], [0, -69], [90, -71], [180, -70], [-180, -70]]]}],
        "poles-and-past-them": [{"type": "MultiPoint", "coordinates": [
            [0, 90], [0, -90], [10, 90.0000001], [10, 1000], [180, 0], [-180, 0]]}],
        "far-round-the-world": [{"type": "Polygon", "coordinates": [
            [[0, 0], [1e9, 0], [1e9, 1], [0, 0]]]},
            {"type": "Polygon", "coordinates": [[[0, 0], [7.7e11, 0], [7.7e11, 1], [0, 0]]]}],
        "largest-doubles": [{"type": "Point", "coordinates": [1e308, 1e308]},
                            {"type": "Point", "coordinates": [-1e308, -1e308]},
                            {"type": "Point", "coordinates": [1, 2]}],
        "collection-and-empty": [{"type": "GeometryCollection", "geometries": [
            {"type": "Point", "coordinates": [5, 5]},
            {"type": "LineString", "coordinates": [[0, 0], [10, 10]]},
            {"type": "Polygon", "coordinates": [square(0, 0, 4, 4), square(1, 1, 2, 2)]}]},
            None, {"type": "Polygon", "coordinates": []},
            {"type": "MultiLineString", "coordinates": [[[1, 1]], []]}],
    }


def write(folder, name, data):
    with open(os.path.join(folder, name + ".bin"), "wb") as f:
        f.write(data)


def main():
    countries, capitals = sample_geometries()
    shapes = {
        "south-america": [countries[n] for n in ("Argentina", "Chile", "Uruguay", "Falkland Is.")],
        "fiji-across-the-antimeridian": [countries["Fiji"]],
        "brazil": [countries["Brazil"]],
        "capitals": capitals,
    }
    shapes.update(hand_made())
    # Each seed into a map in another system, so every system starts with something.
    systems = {"south-america": (0, 1), "fiji-across-the-antimeridian": (0, 9), "brazil": (2, 2),
               "capitals": (0, 8), "antimeridian-hole-west": (0, 0),
               "antimeridian-hole-east": (1, 3), "antimeridian-line-crossing-thrice": (0, 7),
               "ring-round-the-south-pole": (0, 4), "poles-and-past-them": (0, 5),
               "far-round-the-world": (0, 0), "largest-doubles": (0, 6),
               "collection-and-empty": (3, 1), "world-a-vertex-every-three-degrees": (0, 10),
               "band-written-with-its-four-corners": (0, 11),
               "outline-off-the-pole-with-the-coast-as-its-hole": (0, 12)}
    for target in ("inline", "render"):
        folder = os.path.join(HERE, target, "seeds")
        for old in os.listdir(folder):
            if old.endswith(".bin"):
                os.remove(os.path.join(folder, old))
        for i, (name, geometries) in enumerate(sorted(shapes.items())):
            body = layer(geometries, *systems[name])
            if target == "inline":
                write(folder, name, bytes([0, 255, 0, 255]) + body)
            else:
                # Every other seed labels its layer (bit 2 of the second layer's byte), in
                # the style and texts its higher bits choose.
                labelled = 0x04 | (i * 0x28 & 0xf8) if i % 2 == 0 else 0
                header = render_header(i % 3, 48 + i, 32 + 2 * i, i % 5, i % 4, labelled)
                write(folder, name, header + body)


if __name__ == "__main__":
    main()
