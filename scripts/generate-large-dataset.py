#!/usr/bin/env python3
"""Generates large synthetic datasets and map documents over them, for benchmarks.

Three kinds, all in longitude and latitude (EPSG:4326), each with documents whose map is in
the same system, so a load reads and stores without reprojecting:

grid   a million irregular star-shaped polygons on a grid over the world, 13 to 25 vertices
       each, every tenth with a hole: about 21 million vertices, each polygon with a numeric
       field "density". Written as FlatGeobuf, ESRI Shapefile and GeoPackage, so the same
       features can be read from each; also documents of the GeoPackage and the
       FlatGeobuf as a 7-class choropleth of "density".
world  shaped like a 1:10m world of countries and land: 250 features, some 61 000 polygons
       and 8 million vertices, most of them in a few giant features (one of 1.4 million
       vertices whose parts reach both sides of the antimeridian, one of 1.4 million, one of
       0.7 million) that hold thousands of islands and lakes, each named ("Country 12", for
       labels). Written as GeoPackage.
lakes  shaped like a real 1:10m land layer with its lakes: eight land polygons of 100 000
       vertices, each holding 100 000 lakes of 6 to 10 vertices and radii of 0.002 to 0.012
       degrees: 8 million vertices and 800 000 holes, nearly all of them smaller than a pixel
       in a view of the world. Written as GeoPackage.

The features are written as GeoJSON text sequences and converted with ogr2ogr. Nothing here
is committed: write into a build or temporary folder.

    scripts/generate-large-dataset.py OUTPUT_FOLDER [--kind grid|world|lakes|all]
                                      [--polygons N] [--seed S]

Writes OUTPUT_FOLDER/large.fgb, large.shp (+ .shx, .dbf, .prj), large.gpkg and
large-fgb.gvd, large-shp.gvd, large-gpkg.gvd, large-gpkg-classified.gvd and
large-fgb-classified.gvd for the grid;
world.gpkg and world-gpkg.gvd for the world; lakes.gpkg and lakes-gpkg.gvd for the lakes.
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


def write_grid(path, count, seed):
    rnd = random.Random(seed)
    # The field from a generator of its own, so that the geometry stays what it was.
    values = random.Random(seed + 1)
    columns = int(math.ceil(math.sqrt(count * 2)))
    rows = int(math.ceil(count / columns))
    width = 360.0 / columns
    height = 170.0 / rows
    with open(path, "w", encoding="utf-8") as out:
        for k in range(count):
            col, row = k % columns, k // columns
            cx = -180 + (col + 0.5) * width
            cy = -85 + (row + 0.5) * height
            vertices = rnd.randint(13, 25)
            rings = [ring(cx, cy, width * 0.45, height * 0.45, vertices, rnd)]
            if k % 10 == 0:
                rings.append(ring(cx, cy, width * 0.12, height * 0.12, 5, rnd, clockwise=True))
            # A smooth field over the world with a skewed spread about it, as population
            # density has: what a classified layer is drawn by.
            smooth = 1 + 0.8 * math.sin(math.radians(cx) * 3) * math.cos(math.radians(cy) * 2)
            density = round(100 * smooth * values.lognormvariate(0, 0.6), 2)
            feature = {"type": "Feature", "properties": {"id": k, "density": density},
                       "geometry": {"type": "Polygon", "coordinates": rings}}
            out.write(json.dumps(feature, separators=(",", ":")))
            out.write("\n")


def coast(cx, cy, rx, ry, n, rnd, clockwise=False):
    """A closed ring of n vertices round an ellipse, its radius wandering as a coast does:
    a few broad bays and capes and ever finer wiggles, never inside 0.55 of the ellipse.

    The vertices are spaced evenly along the coast, not by angle (which would crowd them at
    the ends of a long ellipse), and the roughness falls with scale as a real coast's does
    (each wiggle three times finer is 0.415 times as deep, a coast of dimension 1.2), down to
    a jitter of a quarter of the spacing: no vertex sticks out far beyond its neighbours."""
    waves = []
    amplitude = 0.12
    frequency = 3
    while frequency < n / 4 and len(waves) < 12:
        waves.append((frequency, amplitude, rnd.uniform(0, 2 * math.pi)))
        frequency *= 3
        amplitude *= 0.415
    # The ellipse's angle at n even steps of its length, from a table of its arc.
    samples = max(64, 4 * n)
    step = 2 * math.pi / samples
    arc = [0.0]
    for k in range(samples):
        a = step * (k + 0.5)
        arc.append(arc[-1] + step * math.hypot(rx * math.sin(a), ry * math.cos(a)))
    length = arc[-1]
    spacing = 0.85 * length / n
    points = []
    k = 0
    for i in range(n):
        target = length * i / n
        while arc[k + 1] < target:
            k += 1
        a = step * (k + (target - arc[k]) / (arc[k + 1] - arc[k]))
        t = 2 * math.pi * i / n  # how far along the coast
        r = 0.85 + sum(amp * math.sin(f * t + phase) for f, amp, phase in waves)
        # A radius step of dr moves the vertex by dr times this.
        reach = math.hypot(rx * math.cos(a), ry * math.sin(a))
        r += 0.25 * spacing / reach * (rnd.random() - 0.5)
        points.append((round(cx + rx * r * math.cos(a), 7), round(cy + ry * r * math.sin(a), 7)))
    if clockwise:
        points.reverse()
    points.append(points[0])
    return points


def country(box, vertices, islands, lakes, rnd):
    """The polygons of one country within box (west, south, east, north): a mainland with
    lakes, then islands round it, with vertices shared out roughly as real coasts share
    them: half to the mainland, the rest to islands and lakes."""
    west, south, east, north = box
    width, height = east - west, north - south
    cx, cy = (west + east) / 2, (south + north) / 2
    rx, ry = width * 0.3, height * 0.3
    main_vertices = max(16, vertices // 2)
    small = max(6, (vertices - main_vertices) // max(1, islands + lakes))
    mainland = [coast(cx, cy, rx, ry, main_vertices, rnd)]
    for _ in range(lakes):
        # Within half the mainland's radius: its coast never comes inside 0.55 of it.
        a, d = rnd.uniform(0, 2 * math.pi), 0.5 * math.sqrt(rnd.random())
        size = rnd.uniform(0.005, 0.02)
        mainland.append(coast(cx + rx * d * math.cos(a), cy + ry * d * math.sin(a),
                              rx * size, ry * size, max(6, int(small * rnd.uniform(0.5, 1.5))),
                              rnd, clockwise=True))
    polygons = [mainland]
    for _ in range(islands):
        # In the ring between the mainland and the edge of the country's box.
        a, d = rnd.uniform(0, 2 * math.pi), rnd.uniform(1.15, 1.6)
        size = rnd.uniform(0.003, 0.03)
        x = min(east, max(west, cx + rx * d * math.cos(a)))
        y = min(north, max(south, cy + ry * d * math.sin(a)))
        polygons.append([coast(x, y, rx * size, ry * size,
                               max(6, int(small * rnd.uniform(0.5, 1.5))), rnd)])
    return polygons


def write_world(path, seed):
    rnd = random.Random(seed)
    features = []
    # The giants, where real ones lie. The first reaches past the antimeridian: its box spans
    # every longitude, as a feature cut there does.
    russia = country((27, 41, 180, 78), 1_380_000, 3000, 1500, rnd)
    russia += country((-180, 62, -168, 72), 20_000, 40, 5, rnd)
    features.append(russia)
    features.append(country((-141, 42, -52, 83), 1_400_000, 6000, 2000, rnd))
    usa = country((-125, 25, -67, 49), 600_000, 500, 300, rnd)
    usa += country((-170, 55, -130, 71), 100_000, 300, 50, rnd)
    features.append(usa)
    # The rest: sizes falling off as countries' do, on a grid of cells over the world.
    columns, rows = 19, 13
    cells = [(c, r) for r in range(rows) for c in range(columns)]
    rnd.shuffle(cells)
    remaining = 247
    weights = [1 / (k + 1) ** 1.1 for k in range(remaining)]
    total = sum(weights)
    for k in range(remaining):
        vertices = max(200, int(4_600_000 * weights[k] / total))
        col, row = cells[k]
        w, h = 360 / columns, 170 / rows
        box = (-180 + col * w + 0.5, -85 + row * h + 0.5, -180 + (col + 1) * w - 0.5,
               -85 + (row + 1) * h - 0.5)
        islands = max(1, vertices // 90)
        lakes = max(1, vertices // 800)
        features.append(country(box, vertices, islands, lakes, rnd))
    with open(path, "w", encoding="utf-8") as out:
        for k, polygons in enumerate(features):
            feature = {"type": "Feature", "properties": {"id": k, "name": f"Country {k}"},
                       "geometry": {"type": "MultiPolygon", "coordinates": polygons}}
            out.write(json.dumps(feature, separators=(",", ":")))
            out.write("\n")
    vertices = sum(len(r) for polygons in features for p in polygons for r in p)
    parts = sum(len(polygons) for polygons in features)
    print(f"world: {len(features)} features, {parts} polygons, {vertices} vertices",
          file=sys.stderr)


# The lakes' lands: two rows of four, each land's box (west, south, east, north).
LAKE_LANDS = [(-180 + 90 * c + 8, -75 + 80 * r + 8, -180 + 90 * (c + 1) - 8, -75 + 80 * (r + 1) - 8)
              for r in range(2) for c in range(4)]


def write_lakes(path, seed, lands=8, lakes=100_000, coast_vertices=100_000):
    """Land polygons of coast_vertices vertices, each holding that many lakes: small rings
    of 6 to 10 vertices with radii of 0.002 to 0.012 degrees, strewn within half the land's
    radius (its coast never comes inside 0.55 of it), one feature a land."""
    rnd = random.Random(seed)
    vertices = holes = 0
    with open(path, "w", encoding="utf-8") as out:
        for k, (west, south, east, north) in enumerate(LAKE_LANDS[:lands]):
            cx, cy = (west + east) / 2, (south + north) / 2
            rx, ry = (east - west) * 0.45, (north - south) * 0.45
            rings = [coast(cx, cy, rx, ry, coast_vertices - 1, rnd)]
            for _ in range(lakes):
                a, d = rnd.uniform(0, 2 * math.pi), 0.5 * math.sqrt(rnd.random())
                r = rnd.uniform(0.002, 0.012)
                rings.append(ring(cx + rx * d * math.cos(a), cy + ry * d * math.sin(a), r, r,
                                  rnd.randint(6, 10), rnd, clockwise=True))
            vertices += sum(len(r) for r in rings)
            holes += len(rings) - 1
            feature = {"type": "Feature", "properties": {"id": k},
                       "geometry": {"type": "Polygon", "coordinates": rings}}
            out.write(json.dumps(feature, separators=(",", ":")))
            out.write("\n")
    print(f"lakes: {lands} features, {holes} holes, {vertices} vertices", file=sys.stderr)


def document(source, name, layer):
    return {
        "format": "orvada-map-document",
        "version": 1,
        "page": {"width": 297, "height": 210, "units": "mm"},
        "maps": [{
            "name": name,
            "crs": "EPSG:4326",
            "visibleBoundsLonLat": [-180, -90, 180, 90],
            "layers": [{"name": layer, "source": source,
                        "style": {"fill": "#c8d7b0", "outline": "#50603c", "outlineWidth": 0.75}}],
        }],
        "focusMap": name,
        "elements": [{"type": "mapFrame", "id": "frame", "map": name,
                      "place": {"x": 10, "y": 10, "width": 277, "height": 190}}],
    }


def remove(target):
    suffixes = ((".shp", ".shx", ".dbf", ".prj", ".cpg") if target.endswith(".shp")
                else (os.path.splitext(target)[1],))
    for suffix in suffixes:
        path = os.path.splitext(target)[0] + suffix
        if os.path.exists(path):
            os.remove(path)


def convert(text, target, driver, kind, layer):
    remove(target)
    print(f"converting to {driver}", file=sys.stderr)
    subprocess.run(["ogr2ogr", "-f", driver, target, text, "-a_srs", "EPSG:4326",
                    "-nln", layer, "-nlt", kind], check=True)


def write_document(path, source, name, layer, classify=None):
    d = document(source, name, layer)
    if classify:
        d["maps"][0]["layers"][0]["classify"] = classify
    with open(path, "w", encoding="utf-8") as out:
        json.dump(d, out, indent=2)
        out.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--kind", choices=("grid", "world", "lakes", "all"), default="all")
    parser.add_argument("--polygons", type=int, default=1_000_000, help="of the grid")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    os.makedirs(args.output, exist_ok=True)
    if args.kind in ("grid", "all"):
        text = os.path.join(args.output, "large.geojsons")
        print(f"writing {args.polygons} polygons", file=sys.stderr)
        write_grid(text, args.polygons, args.seed)
        for driver, name in (("FlatGeobuf", "large.fgb"), ("ESRI Shapefile", "large.shp"),
                             ("GPKG", "large.gpkg")):
            convert(text, os.path.join(args.output, name), driver, "POLYGON", "large")
        os.remove(text)
        for kind, source in (("fgb", "large.fgb"), ("shp", "large.shp"), ("gpkg", "large.gpkg")):
            write_document(os.path.join(args.output, f"large-{kind}.gvd"), source, "Synthetic",
                           "Polygons")
        for kind, source in (("gpkg", "large.gpkg"), ("fgb", "large.fgb")):
            write_document(os.path.join(args.output, f"large-{kind}-classified.gvd"), source,
                           "Synthetic", "Polygons",
                           {"field": "density", "method": "jenks", "count": 7,
                            "ramp": ["#fff7bc", "#fec44f", "#d95f0e"]})
    if args.kind in ("world", "all"):
        text = os.path.join(args.output, "world.geojsons")
        write_world(text, args.seed)
        convert(text, os.path.join(args.output, "world.gpkg"), "GPKG", "MULTIPOLYGON", "world")
        os.remove(text)
        write_document(os.path.join(args.output, "world-gpkg.gvd"), "world.gpkg", "World",
                       "Countries")
    if args.kind in ("lakes", "all"):
        text = os.path.join(args.output, "lakes.geojsons")
        write_lakes(text, args.seed)
        convert(text, os.path.join(args.output, "lakes.gpkg"), "GPKG", "POLYGON", "lakes")
        os.remove(text)
        write_document(os.path.join(args.output, "lakes-gpkg.gvd"), "lakes.gpkg", "Lakes",
                       "Land")
    print(f"done: {args.output}", file=sys.stderr)


if __name__ == "__main__":
    main()
