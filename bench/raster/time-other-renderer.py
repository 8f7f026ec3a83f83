#!/usr/bin/python3
"""Times another renderer (QGIS, from Debian's python3-qgis: bench/raster/install-comparison.sh)
drawing the generated rasters at the raster benchmark's views, for the side-by-side figures.

    bench/raster/time-other-renderer.py [DATA_FOLDER] [--renderers grey,hillshade,rgb,palette]
                                        [--views full,1/16,1/256] [--warm N] [--cold N]
                                        [--save FOLDER]

DATA_FOLDER holds what bench/raster/generate-dem.py wrote (default bench/raster/data/). The
views, EPSG:3857 at 1920 x 1080, come from bench/raster/views.json, which the engine's
benchmark reads too. Renderers:

grey       dem.tif's band as grey from the minimum to the maximum stored in the file's
           statistics, bilinear resampling both zoomed in and out
hillshade  dem.tif's band shaded (azimuth 315, altitude 45; z factor 1/111 320 since the cells
           are degrees and the heights metres), bilinear resampling
rgb        relief.tif's three bands as RGB, bilinear
palette    landcover.tif through its colour table, nearest

Each figure is the time of one map render job (start to finished image), headless
(QT_QPA_PLATFORM=offscreen). Warm: the median of N renders after a first one in the same
process. Cold: the file's pages evicted from the page cache (bench/raster/evict.py) and GDAL's
block cache in the process emptied before each of N renders, the median; and "first" the first
render of a fresh process after eviction (the process's start and the layer's opening are not
in it). --save writes each view's image as PNG, to look at.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
os.environ["GDAL_PAM_ENABLED"] = "NO"  # never a side file beside the data

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import evict  # noqa: E402

FILES = {"grey": "dem.tif", "hillshade": "dem.tif", "rgb": "relief.tif", "palette": "landcover.tif"}


def load_views():
    with open(os.path.join(HERE, "views.json")) as f:
        doc = json.load(f)
    return doc["width"], doc["height"], doc["crs"], {v["name"]: v["extent"] for v in doc["views"]}


class Renderer:
    """One QGIS application in this process and one layer per data file, kept open as a user's
    project keeps it."""

    def __init__(self, folder):
        from qgis.core import QgsApplication

        self.folder = folder
        self.app = QgsApplication([], False)
        self.app.initQgis()
        self.layers = {}

    def layer(self, kind):
        from osgeo import gdal
        from qgis.core import (
            Qgis,
            QgsBilinearRasterResampler,
            QgsContrastEnhancement,
            QgsHillshadeRenderer,
            QgsRasterLayer,
            QgsSingleBandGrayRenderer,
        )

        if kind in self.layers:
            return self.layers[kind]
        path = os.path.join(self.folder, FILES[kind])
        layer = QgsRasterLayer(path, kind, "gdal")
        if not layer.isValid():
            sys.exit("cannot open %s with the other renderer" % path)
        provider = layer.dataProvider()
        if kind == "grey":
            dataset = gdal.Open(path)
            band = dataset.GetRasterBand(1)
            low = float(band.GetMetadataItem("STATISTICS_MINIMUM"))
            high = float(band.GetMetadataItem("STATISTICS_MAXIMUM"))
            dataset = None
            renderer = QgsSingleBandGrayRenderer(provider, 1)
            stretch = QgsContrastEnhancement(provider.dataType(1))
            stretch.setContrastEnhancementAlgorithm(QgsContrastEnhancement.StretchToMinimumMaximum)
            stretch.setMinimumValue(low)
            stretch.setMaximumValue(high)
            renderer.setContrastEnhancement(stretch)
            layer.setRenderer(renderer)
        elif kind == "hillshade":
            renderer = QgsHillshadeRenderer(provider, 1, 315, 45)
            renderer.setZFactor(1 / 111320)
            layer.setRenderer(renderer)
        # rgb and palette: the renderer the layer chose from the file (multiband colour for
        # three bands, paletted for a colour table).
        if kind != "palette":
            layer.resampleFilter().setZoomedInResampler(QgsBilinearRasterResampler())
            layer.resampleFilter().setZoomedOutResampler(QgsBilinearRasterResampler())
        self.layers[kind] = layer
        self.version = Qgis.QGIS_VERSION
        return layer

    def render(self, kind, extent, width, height, crs, save=None):
        from qgis.core import (
            QgsCoordinateReferenceSystem,
            QgsMapRendererParallelJob,
            QgsMapSettings,
            QgsRectangle,
        )
        from qgis.PyQt.QtCore import QSize
        from qgis.PyQt.QtGui import QColor

        settings = QgsMapSettings()
        settings.setLayers([self.layer(kind)])
        settings.setDestinationCrs(QgsCoordinateReferenceSystem(crs))
        settings.setOutputSize(QSize(width, height))
        settings.setExtent(QgsRectangle(*extent))
        settings.setBackgroundColor(QColor(255, 255, 255))
        job = QgsMapRendererParallelJob(settings)
        started = time.perf_counter()
        job.start()
        job.waitForFinished()
        elapsed = time.perf_counter() - started
        if job.errors():
            sys.exit("the other renderer failed: %s" % "; ".join(e.message for e in job.errors()))
        if save:
            job.renderedImage().save(save)
        return elapsed


def empty_gdal_cache():
    from osgeo import gdal

    # The layers' datasets stay open (as in a user's project); their blocks must go.
    size = gdal.GetCacheMax()
    gdal.SetCacheMax(0)
    gdal.SetCacheMax(size)


def evict_files(folder, kind):
    if evict.evict([os.path.join(folder, FILES[kind])]):
        sys.exit("cannot evict " + FILES[kind])


def first_of_fresh_process(args, kind, view):
    """The first render of a new process after eviction, in milliseconds."""
    out = subprocess.run(
        [sys.executable, os.path.abspath(__file__), args.data, "--one", kind, view],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return float(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("data", nargs="?", default=os.path.join(HERE, "data"))
    parser.add_argument("--renderers", default="grey,hillshade,rgb,palette")
    parser.add_argument("--views", default="full,1/16,1/256")
    parser.add_argument("--warm", type=int, default=7)
    parser.add_argument("--cold", type=int, default=3)
    parser.add_argument("--save")
    parser.add_argument("--one", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.warm < 1 or args.cold < 1:
        sys.exit("--warm and --cold need at least one render each")
    width, height, crs, views = load_views()

    if args.one:
        kind, view = args.one
        renderer = Renderer(args.data)
        renderer.layer(kind)
        evict_files(args.data, kind)
        print("%.1f" % (1000 * renderer.render(kind, views[view], width, height, crs)))
        return

    kinds = args.renderers.split(",")
    names = args.views.split(",")
    for kind in kinds:
        if kind not in FILES:
            sys.exit("unknown renderer %s" % kind)
        if not os.path.exists(os.path.join(args.data, FILES[kind])):
            sys.exit("%s is missing: run bench/raster/generate-dem.py first" % FILES[kind])
    for name in names:
        if name not in views:
            sys.exit("unknown view %s (views.json has %s)" % (name, ", ".join(views)))
    if args.save:
        os.makedirs(args.save, exist_ok=True)

    print("load average before: %s" % " ".join("%.2f" % x for x in os.getloadavg()), flush=True)
    renderer = Renderer(args.data)
    rows = []
    for kind in kinds:
        renderer.layer(kind)
        for name in names:
            extent = views[name]
            save = None
            if args.save:
                save = os.path.join(args.save, "%s-%s.png" % (kind, name.replace("/", "_")))
            renderer.render(kind, extent, width, height, crs, save)
            warm = [renderer.render(kind, extent, width, height, crs) for _ in range(args.warm)]
            cold = []
            for _ in range(args.cold):
                evict_files(args.data, kind)
                empty_gdal_cache()
                cold.append(renderer.render(kind, extent, width, height, crs))
            first = first_of_fresh_process(args, kind, name)
            rows.append((kind, name, 1000 * statistics.median(warm), 1000 * min(warm),
                         1000 * statistics.median(cold), first))
            print("  %-9s %-5s warm %7.1f ms, cold %7.1f ms, first of a process %7.1f ms"
                  % (kind, name, rows[-1][2], rows[-1][4], first), flush=True)

    print()
    print("QGIS %s, %d x %d in %s; warm: median of %d after a first; cold: median of %d, each "
          "after eviction" % (renderer.version, width, height, crs, args.warm, args.cold))
    print("| renderer | view | warm median ms | warm best ms | cold median ms | cold, first of a process ms |")
    print("|---|---|---:|---:|---:|---:|")
    for kind, name, warm, best, cold, first in rows:
        print("| %s | %s | %.0f | %.0f | %.0f | %.0f |" % (kind, name, warm, best, cold, first))
    print("load average after: %s" % " ".join("%.2f" % x for x in os.getloadavg()))


if __name__ == "__main__":
    main()
