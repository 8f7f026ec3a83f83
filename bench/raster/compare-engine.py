#!/usr/bin/python3
"""Draws the generated rasters with the engine's export tool at the benchmark's views and
compares each image with gdalwarp's (bench/raster/compare-with-gdalwarp.py).

    bench/raster/compare-engine.py EXPORT_TOOL [DATA_FOLDER] [--views full,1/16,1/256]
                                   [--cases grey,grey-nearest,grey-cubic,rgb,palette]
                                   [--keep FOLDER]

EXPORT_TOOL is the built orvada-export (build/tools/export/orvada-export); DATA_FOLDER what
bench/raster/generate-dem.py wrote (default bench/raster/data/). A document with one map a
case, in EPSG:3857 over a transparent background, is written to a temporary folder (or
--keep's, with the images and references), each map exported at each view's extent at
1920 x 1080 and compared. The data folder is listed before and after: a file the engine wrote
beside the rasters (GDAL's side files) fails the run as a difference does.

Cases: grey (dem.tif without a raster member: grey from the stored minimum to maximum,
bilinear), grey-nearest and grey-cubic (the same with "resampling"), rgb (relief.tif,
bilinear) and palette (landcover.tif through its colour table, nearest).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

from osgeo import gdal

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")

HERE = os.path.dirname(os.path.abspath(__file__))

CASES = {
    # name: (file, the raster member or None, resampling, grey)
    "grey": ("dem.tif", None, "bilinear", True),
    "grey-nearest": ("dem.tif", {"resampling": "nearest"}, "nearest", True),
    "grey-cubic": ("dem.tif", {"resampling": "cubic"}, "cubic", True),
    "rgb": ("relief.tif", None, "bilinear", False),
    "palette": ("landcover.tif", None, "nearest", False),
}


def document(data, cases):
    maps = []
    for name in cases:
        path, raster, _, _ = CASES[name]
        layer = {"name": name, "source": os.path.abspath(os.path.join(data, path))}
        if raster:
            layer["raster"] = raster
        maps.append({"name": name, "crs": "EPSG:3857", "background": "transparent",
                     "layers": [layer]})
    return {
        "format": "orvada-map-document",
        "version": 1,
        "comment": "The raster comparison's maps, one a case, each exported at the views.",
        "page": {"width": 200, "height": 200, "units": "mm"},
        "maps": maps,
        "focusMap": maps[0]["name"],
        "elements": [
            {"type": "mapFrame", "id": "frame-%d" % i, "map": m["name"],
             "place": {"x": 10, "y": 10 + 36 * i, "width": 180, "height": 30}}
            for i, m in enumerate(maps)
        ],
    }


def statistics(path):
    dataset = gdal.Open(path)  # held: a band does not keep its dataset open
    band = dataset.GetRasterBand(1)
    return band.GetMetadataItem("STATISTICS_MINIMUM"), band.GetMetadataItem("STATISTICS_MAXIMUM")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("export")
    parser.add_argument("data", nargs="?", default=os.path.join(HERE, "data"))
    parser.add_argument("--views", default="full,1/16,1/256")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--keep")
    args = parser.parse_args()
    with open(os.path.join(HERE, "views.json")) as f:
        doc = json.load(f)
    views = {v["name"]: v["extent"] for v in doc["views"]}
    cases = args.cases.split(",")
    for name in cases:
        if name not in CASES:
            sys.exit("unknown case %s" % name)
    names = args.views.split(",")
    for name in names:
        if name not in views:
            sys.exit("unknown view %s" % name)

    work = args.keep or tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    gvd = os.path.join(work, "raster-views.gvd")
    with open(gvd, "w") as f:
        json.dump(document(args.data, cases), f, indent=2)

    before = set(os.listdir(args.data))
    failed = 0
    rows = []
    for case in cases:
        path, _, resampling, grey = CASES[case]
        source = os.path.join(args.data, path)
        for view in names:
            extent = views[view]
            image = os.path.join(work, "%s-%s.png" % (case, view.replace("/", "_")))
            export = subprocess.run(
                [args.export, "--map", case, "--extent", ",".join("%.17g" % v for v in extent),
                 "--size", "%dx%d" % (doc["width"], doc["height"]), gvd, image],
                capture_output=True, text=True)
            if export.returncode != 0:
                print("%s %s: the export failed (%d): %s"
                      % (case, view, export.returncode, export.stderr.strip()))
                failed += 1
                continue
            command = [sys.executable, os.path.join(HERE, "compare-with-gdalwarp.py"), image, source,
                       "--view", view, "--resampling", resampling,
                       "--save-reference", image.replace(".png", "-reference.png")]
            if grey:
                command += ["--grey", *statistics(source)]
            result = subprocess.run(command, capture_output=True, text=True)
            lines = result.stdout.strip().splitlines()
            rows.append((case, view, result.returncode, lines[1] if len(lines) > 1 else result.stderr))
            print("%s %s: %s" % (case, view, "\n  ".join(lines)), flush=True)
            failed += result.returncode != 0
    written = sorted(set(os.listdir(args.data)) - before)
    if written:
        print("FAIL: the engine wrote beside the rasters: %s" % ", ".join(written))
        failed += 1
    print()
    print("| case | view | result | difference |")
    print("|---|---|---|---|")
    for case, view, status, line in rows:
        print("| %s | %s | %s | %s |" % (case, view, "pass" if status == 0 else "FAIL", line))
    if not args.keep:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
