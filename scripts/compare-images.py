#!/usr/bin/env python3
"""Compares the images of two renders of the same views, pair by pair.

    scripts/compare-images.py BEFORE_FOLDER AFTER_FOLDER [--background #rrggbb]
                              [--fill #rrggbb] [--outline #rrggbb]

For each PNG in BEFORE_FOLDER with a namesake in AFTER_FOLDER it prints how many pixels differ
and by how much at most (in levels of 255), the IoU of the ink (pixels that differ from the
background by more than 8 levels in a channel) and the weighted IoU of the outline's ink: each
pixel's darkness from the fill towards the outline colour, from 0 to 1, summed as
sum(min) / sum(max), so that a dot that moves or fades counts. The colours default to those
of the benchmark documents. Reads PNG through GDAL's Python bindings (python3-gdal).
"""

import argparse
import os
import sys

import numpy
from osgeo import gdal


def colour(text):
    text = text.lstrip("#")
    return numpy.array([int(text[i:i + 2], 16) for i in (0, 2, 4)], dtype=numpy.float64)


def read(path):
    dataset = gdal.Open(path)
    bands = [dataset.GetRasterBand(b + 1).ReadAsArray() for b in range(min(3, dataset.RasterCount))]
    return numpy.stack(bands, axis=-1).astype(numpy.float64)


def luminance(rgb):
    return rgb[..., 0] * 0.299 + rgb[..., 1] * 0.587 + rgb[..., 2] * 0.114


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--background", default="#ffffff")
    parser.add_argument("--fill", default="#c8d7b0")
    parser.add_argument("--outline", default="#50603c")
    args = parser.parse_args()
    background = colour(args.background)
    fill_l, outline_l = luminance(colour(args.fill)), luminance(colour(args.outline))
    worst = 1.0
    for name in sorted(os.listdir(args.before)):
        other = os.path.join(args.after, name)
        if not name.endswith(".png") or not os.path.exists(other):
            continue
        a, b = read(os.path.join(args.before, name)), read(other)
        if a.shape != b.shape:
            print(f"{name}: sizes differ, {a.shape} and {b.shape}")
            worst = 0
            continue
        diff = numpy.abs(a - b).max(axis=-1)
        ink_a = numpy.abs(a - background).max(axis=-1) > 8
        ink_b = numpy.abs(b - background).max(axis=-1) > 8
        union = numpy.logical_or(ink_a, ink_b).sum()
        ink_iou = numpy.logical_and(ink_a, ink_b).sum() / union if union else 1.0
        dark_a = numpy.clip((fill_l - luminance(a)) / (fill_l - outline_l), 0, 1)
        dark_b = numpy.clip((fill_l - luminance(b)) / (fill_l - outline_l), 0, 1)
        most = numpy.maximum(dark_a, dark_b).sum()
        outline_iou = numpy.minimum(dark_a, dark_b).sum() / most if most else 1.0
        worst = min(worst, ink_iou, outline_iou)
        print(f"{name}: {int((diff > 0).sum())} pixels differ, at most by {int(diff.max())}; "
              f"ink IoU {ink_iou:.5f}, outline ink IoU {outline_iou:.5f} "
              f"(outline ink {dark_a.sum():.0f} and {dark_b.sum():.0f})")
    print(f"lowest IoU: {worst:.5f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
