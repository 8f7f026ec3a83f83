#!/usr/bin/python3
"""Compares an image the engine drew of a raster with gdalwarp's warp of the same raster.

    bench/raster/compare-with-gdalwarp.py IMAGE.png SOURCE.tif
        (--view NAME | --extent XMIN YMIN XMAX YMAX) [--crs EPSG:3857]
        [--resampling nearest|bilinear|cubic|average] [--grey MIN MAX] [--band N]
        [--overview AUTO] [--save-reference REFERENCE.png] [--max-mean 1]
        [--min-within 99.9] [--min-coverage 99]

The reference is gdalwarp of SOURCE to the image's size (-ts), the extent (-te; --view takes
it from bench/raster/views.json), the CRS (-t_srs), the resampling (-r) and the overview
(-ovr, gdalwarp's own choice by default), then mapped to 8-bit colour as the engine maps it:
- with --grey MIN MAX, band N (default 1) as grey, round((v - MIN) * 255 / (MAX - MIN))
  clamped to 0..255;
- else a band with a colour table through its table, three or more bands as RGB.
No data in the warp (the source's no-data value, or no source at all) is left out of the
comparison, and so is what the engine left transparent where the reference has no data. So is
what gdalwarp draws of a source in longitude and latitude beyond its bounds (it repeats such a
source round the globe in a view wider than the world; a map shows it once).

Reported: per channel (R, G, B) the mean absolute difference over the pixels both have, and
the share of those within two levels in every channel; and the coverage, the share of the
pixels the reference has that the engine drew too (transparent, alpha 0, counts as not
drawn; an image without alpha is taken as drawn everywhere). Exits with 1 when a channel's
mean is above --max-mean, the share within two below --min-within (per cent), or the coverage
below --min-coverage (per cent); with 2 on bad usage or a failed warp.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")

HERE = os.path.dirname(os.path.abspath(__file__))


def usage_error(message):
    print("compare-with-gdalwarp.py: " + message, file=sys.stderr)
    sys.exit(2)


def read_image(path):
    """The image as (height, width, 4) uint8 RGBA."""
    dataset = gdal.Open(path)
    bands = [dataset.GetRasterBand(i + 1).ReadAsArray() for i in range(dataset.RasterCount)]
    if len(bands) in (1, 2):  # grey, grey with alpha
        rgba = [bands[0]] * 3 + [bands[1] if len(bands) == 2 else None]
    else:
        rgba = bands[:3] + [bands[3] if len(bands) >= 4 else None]
    if rgba[3] is None:
        rgba[3] = np.full_like(rgba[0], 255)
    return np.dstack(rgba).astype(np.uint8)


def inside_source(dataset, extent, width, height, crs):
    """For a source in longitude and latitude, which pixels' centres lie within its bounds in
    the target system; None for any other. gdalwarp wraps such a source round the globe, so
    that a view wider than the world shows it again beyond the antimeridian; a map shows it
    once."""
    source = dataset.GetSpatialRef()
    if source is None or not source.IsGeographic():
        return None
    gt = dataset.GetGeoTransform()
    if gt[2] != 0 or gt[4] != 0:
        return None
    xs = (gt[0], gt[0] + gt[1] * dataset.RasterXSize)
    ys = (gt[3], gt[3] + gt[5] * dataset.RasterYSize)
    source = source.Clone()
    source.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    target = osr.SpatialReference()
    target.SetFromUserInput(crs)
    target.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    try:
        bounds = osr.CoordinateTransformation(source, target).TransformBounds(
            min(xs), min(ys), max(xs), max(ys), 21)
    except RuntimeError:
        return None
    cx = extent[0] + (np.arange(width) + 0.5) * (extent[2] - extent[0]) / width
    cy = extent[3] - (np.arange(height) + 0.5) * (extent[3] - extent[1]) / height
    return ((cy >= bounds[1]) & (cy <= bounds[3]))[:, None] & ((cx >= bounds[0]) & (cx <= bounds[2]))[None, :]


def warp(source, extent, width, height, crs, resampling, overview):
    """gdalwarp's warp of the source into a temporary GeoTIFF; returns its dataset's arrays,
    the colour table and the no-data mask."""
    info = gdal.Open(source)
    inside = inside_source(info, extent, width, height, crs)
    first = info.GetRasterBand(1)
    nodata = first.GetNoDataValue()
    table = first.GetColorTable()
    table = table.Clone() if table is not None else None  # the band's own dies with the dataset
    info = None
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "reference.tif")
        command = ["gdalwarp", "-q", "--config", "GDAL_PAM_ENABLED", "NO", "-of", "GTiff",
                   "-t_srs", crs, "-te", *["%.17g" % v for v in extent],
                   "-ts", str(width), str(height), "-r", resampling, "-ovr", overview]
        # Where no source reaches, or the source has no data: marked by an alpha band, which
        # gdalwarp keeps apart from the values.
        command += ["-dstalpha"]
        if nodata is not None:
            command += ["-srcnodata", "%.17g" % nodata]
        command += [source, out]
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stderr, file=sys.stderr)
            usage_error("gdalwarp failed")
        dataset = gdal.Open(out)
        bands = [dataset.GetRasterBand(i + 1).ReadAsArray() for i in range(dataset.RasterCount)]
        dataset = None
    # The alpha band is the last, whether the source had one or gdalwarp added it.
    valid = bands[-1] > 0
    if inside is not None:
        valid &= inside
    return bands[:-1], table, valid


def to_rgb(bands, table, args):
    if args.grey:
        low, high = args.grey
        if not high > low:
            usage_error("--grey needs MIN < MAX")
        if not 1 <= args.band <= len(bands):
            usage_error("the source has no band %d" % args.band)
        values = bands[args.band - 1].astype(np.float64)
        grey = np.clip(np.rint((values - low) * 255.0 / (high - low)), 0, 255).astype(np.uint8)
        return np.dstack([grey, grey, grey])
    if table is not None:
        lut = np.zeros((max(256, table.GetCount()), 3), np.uint8)
        for i in range(table.GetCount()):
            lut[i] = table.GetColorEntry(i)[:3]
        return lut[np.clip(bands[0], 0, len(lut) - 1)]
    if len(bands) >= 3:
        return np.dstack(bands[:3]).astype(np.uint8)
    usage_error("a one-band source without a colour table needs --grey MIN MAX")


def compare(image, reference, valid):
    """Per-channel means, the share within two levels and the coverage, as a dict."""
    drawn = image[:, :, 3] > 0
    both = valid & drawn
    result = {"pixels": int(both.sum()), "reference": int(valid.sum())}
    result["coverage"] = 100.0 * both.sum() / valid.sum() if valid.any() else 100.0
    if not both.any():
        result.update(means=[0.0, 0.0, 0.0], within=0.0)
        return result
    difference = np.abs(image[:, :, :3].astype(np.int16) - reference.astype(np.int16))[both]
    result["means"] = [float(difference[:, c].mean()) for c in range(3)]
    result["within"] = 100.0 * float((difference.max(axis=1) <= 2).mean())
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("image")
    parser.add_argument("source")
    place = parser.add_mutually_exclusive_group(required=True)
    place.add_argument("--view")
    place.add_argument("--extent", type=float, nargs=4, metavar=("XMIN", "YMIN", "XMAX", "YMAX"))
    parser.add_argument("--crs", default="EPSG:3857")
    parser.add_argument("--resampling", default="bilinear",
                        choices=["nearest", "bilinear", "cubic", "average"])
    parser.add_argument("--grey", type=float, nargs=2, metavar=("MIN", "MAX"))
    parser.add_argument("--band", type=int, default=1)
    parser.add_argument("--overview", default="AUTO",
                        help="gdalwarp's -ovr: AUTO (its default), AUTO-n, a level from 0, or NONE")
    parser.add_argument("--save-reference")
    parser.add_argument("--max-mean", type=float, default=1.0)
    parser.add_argument("--min-within", type=float, default=99.9)
    parser.add_argument("--min-coverage", type=float, default=99.0)
    args = parser.parse_args()

    # Only local files, and never a name gdalwarp could take for an option.
    for path in (args.image, args.source):
        if not os.path.isfile(path):
            usage_error("%s is not a file" % path)
    source = os.path.abspath(args.source)
    if args.view:
        with open(os.path.join(HERE, "views.json")) as f:
            views = {v["name"]: v["extent"] for v in json.load(f)["views"]}
        if args.view not in views:
            usage_error("unknown view %s (views.json has %s)" % (args.view, ", ".join(views)))
        extent = views[args.view]
    else:
        extent = args.extent
    if not (extent[2] > extent[0] and extent[3] > extent[1]):
        usage_error("the extent is empty")

    image = read_image(args.image)
    height, width = image.shape[:2]
    bands, table, valid = warp(source, extent, width, height, args.crs,
                               "near" if args.resampling == "nearest" else args.resampling,
                               args.overview)
    reference = to_rgb(bands, table, args)
    if args.save_reference:
        alpha = np.where(valid, 255, 0).astype(np.uint8)
        driver = gdal.GetDriverByName("MEM")
        memory = driver.Create("", width, height, 4, gdal.GDT_Byte)
        for c in range(3):
            memory.GetRasterBand(c + 1).WriteArray(reference[:, :, c])
        memory.GetRasterBand(4).WriteArray(alpha)
        gdal.GetDriverByName("PNG").CreateCopy(args.save_reference, memory)

    result = compare(image, reference, valid)
    means = result["means"]
    print("%d x %d, %s, %s; %d pixels compared of %d the reference has"
          % (width, height, args.crs, args.resampling, result["pixels"], result["reference"]))
    print("mean absolute difference R %.3f G %.3f B %.3f; within two levels %.3f %%; coverage %.3f %%"
          % (means[0], means[1], means[2], result["within"], result["coverage"]))
    failures = []
    if result["pixels"] == 0:
        failures.append("no pixel to compare")
    if max(means) > args.max_mean:
        failures.append("a channel's mean difference is above %g" % args.max_mean)
    if result["within"] < args.min_within:
        failures.append("fewer than %g %% of the pixels are within two levels" % args.min_within)
    if result["coverage"] < args.min_coverage:
        failures.append("the image leaves more than %g %% of the reference undrawn"
                        % (100 - args.min_coverage))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
