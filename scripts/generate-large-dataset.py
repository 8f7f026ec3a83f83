#!/usr/bin/env python3
"""Generates a large synthetic polygon dataset and a map document over it, for benchmarks.

The polygons are irregular star-shaped rings on a grid over the world in longitude and
latitude (EPSG:4326); every tenth has a hole. They are written as GeoJSON text sequences
and converted with ogr2ogr into FlatGeobuf, ESRI Shapefile and GeoPackage, so the same
features can be read from each. Nothing here is committed: write into a build or temporary folder.

    scripts/generate-large-dataset.py OUTPUT_FOLDER [--polygons N] [--seed S]

Writes OUTPUT_FOLDER/large.fgb, large.shp (+ .shx, .dbf, .prj), large.gpkg and
large-fgb.gvd, large-shp.gvd, large-gpkg.gvd (a world map in EPSG:3857 over each).
"""

import argparse
import json
import math
import os
import random
import subprocess
import sys


def ring(cx, cy, rx, ry, n, rnd, clockwise=False):
    points = []
    for i in range(n):
        a = 2 * math.pi * i / n
        r = 0.55 + 0.45 * rnd.random()
        points.append((round(cx + rx * r * math.cos(a), 6), round(cy + ry * r * math.sin(a), 6)))
    if clockwise:
        points.reverse()
    points.append(points[0])
    return points


def write_features(path, count, seed):
    rnd = random.Random(seed)
    columns = int(math.ceil(math.sqrt(count * 2)))
    rows = int(math.ceil(count / columns))
    width = 360.0 / columns
    height = 170.0 / rows
    with open(path, "w", encoding="utf-8") as out:
        for k in range(count):
            col, row = k % columns, k // columns
            cx = -180 + (col + 0.5) * width
            cy = -85 + (row + 0.5) * height
            vertices = rnd.randint(6, 16)
            rings = [ring(cx, cy, width * 0.45, height * 0.45, vertices, rnd)]
            if k % 10 == 0:
                rings.append(ring(cx, cy, width * 0.12, height * 0.12, 5, rnd, clockwise=True))
            feature = {"type": "Feature", "properties": {"id": k},
                       "geometry": {"type": "Polygon", "coordinates": rings}}
            out.write(json.dumps(feature, separators=(",", ":")))
            out.write("\n")


def document(source):
    return {
        "format": "orvada-map-document",
        "version": 1,
        "page": {"width": 297, "height": 210, "units": "mm"},
        "maps": [{
            "name": "Synthetic",
            "crs": "EPSG:3857",
            "visibleBoundsLonLat": [-180, -85, 180, 85],
            "layers": [{"name": "Polygons", "source": source,
                        "style": {"fill": "#c8d7b0", "outline": "#50603c", "outlineWidth": 0.2}}],
        }],
        "focusMap": "Synthetic",
        "elements": [{"type": "mapFrame", "id": "frame", "map": "Synthetic",
                      "place": {"x": 10, "y": 10, "width": 277, "height": 190}}],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--polygons", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    os.makedirs(args.output, exist_ok=True)
    text = os.path.join(args.output, "large.geojsons")
    print(f"writing {args.polygons} polygons", file=sys.stderr)
    write_features(text, args.polygons, args.seed)
    for driver, name, options in (("FlatGeobuf", "large.fgb", []),
                                  ("ESRI Shapefile", "large.shp", []),
                                  ("GPKG", "large.gpkg", [])):
        target = os.path.join(args.output, name)
        suffixes = (".shp", ".shx", ".dbf", ".prj", ".cpg") if name.endswith(".shp") else (os.path.splitext(name)[1],)
        for suffix in suffixes:
            path = os.path.splitext(target)[0] + suffix
            if os.path.exists(path):
                os.remove(path)
        print(f"converting to {driver}", file=sys.stderr)
        subprocess.run(["ogr2ogr", "-f", driver, target, text, "-a_srs", "EPSG:4326",
                        "-nln", "large", "-nlt", "POLYGON", *options], check=True)
    os.remove(text)
    for kind, source in (("fgb", "large.fgb"), ("shp", "large.shp"), ("gpkg", "large.gpkg")):
        with open(os.path.join(args.output, f"large-{kind}.gvd"), "w", encoding="utf-8") as out:
            json.dump(document(source), out, indent=2)
            out.write("\n")
    print(f"done: {args.output}", file=sys.stderr)


if __name__ == "__main__":
    main()
