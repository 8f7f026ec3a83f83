#!/usr/bin/python3
"""Generates the rasters the raster benchmarks and comparisons read.

All three cover the whole world in longitude and latitude (EPSG:4326, -180..180, -90..90,
square cells) and come from one deterministic terrain: sums of octaves of smooth gradient noise
(quintic-faded, periodic in longitude so nothing shows at the antimeridian) for continents,
mountain belts of ridged noise and hills. The sea is no data; land is 0 m and up.

dem.tif      Int16 elevation in metres, 40 000 x 20 000 cells (0.009 degrees, about 1 km),
             no data -32768; the band's minimum, maximum, mean and standard deviation stored
             as STATISTICS_* in the band's metadata (the TIFF's own GDAL metadata tag, so no
             side file is needed to find them).
relief.tif   the same terrain as a colour relief by elevation, three Byte bands (RGB),
             20 000 x 10 000 cells; the sea one blue.
landcover.tif  a classed land-cover-like Byte band with a colour table, 20 000 x 10 000 cells:
             water, ice, tundra, forest, grassland, desert, cropland, rock.

Each is written strip by strip of tiles (the whole grid is never in memory), computed by a
pool of processes, as a tiled (512 x 512), DEFLATE-compressed GeoTIFF with a horizontal
predictor, then given internal overviews by averaging (nearest for the classes) by halves
down to a few hundred cells across. Nothing is written beside the files.

    bench/raster/generate-dem.py [OUTPUT_FOLDER] [--only dem|relief|landcover]
                                 [--width W] [--processes N]

OUTPUT_FOLDER defaults to bench/raster/data/ (ignored by git). --width sets the DEM's width
(its height is half of it; the other two are half the DEM's width); the default is 40 000.
"""

import argparse
import multiprocessing
import os
import sys
import time

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
# Never a side file: statistics and overviews go into the TIFF itself.
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")
# Dirty blocks wait here for the writer; a bound keeps the writing process small.
gdal.SetCacheMax(256 << 20)

NODATA = -32768
TILE = 512
SEED = 27
# Turns the terrain about the axis so that the benchmark's views about 10 E 46 N fall on a
# mountainous continent with a coast in view (the noise is periodic in longitude).
LONGITUDE_SHIFT = 219 / 360

# --- the noise ------------------------------------------------------------------------------


def _hash(ix, iy, seed):
    """A well-mixed 32-bit hash of lattice coordinates, as floats in [-1, 1]."""
    h = (ix.astype(np.uint32) * np.uint32(0x9E3779B1)) ^ (iy.astype(np.uint32) * np.uint32(0x85EBCA77))
    h ^= np.uint32((seed * 0xC2B2AE3D) & 0xFFFFFFFF)
    h ^= h >> np.uint32(15)
    h *= np.uint32(0x2C1B3C6D)
    h ^= h >> np.uint32(12)
    h *= np.uint32(0x297A2D39)
    h ^= h >> np.uint32(15)
    return (h >> np.uint32(8)).astype(np.float32) * np.float32(2.0 / (1 << 24)) - np.float32(1)


def _fade(t):
    return t * t * t * (t * (t * 6 - 15) + 10)


def gradient_noise(u, v, cycles, seed):
    """Gradient noise on a lattice of `cycles` cells around the world (and cycles / 2 from
    pole to pole) at the grid of columns u and rows v (both in [0, 1)); values about [-1, 1].

    Separable: each corner's term g . (p - corner) splits into an x part and a y part, each
    interpolated along rows over the few lattice rows that span the strip first; each output
    row is then a blend of two of those rows, so the cost is a few passes over the strip."""
    # Each octave's lattice offset by its own fraction of a cell, so that no two octaves'
    # zeros line up on rows or columns (ridges along the lattice would show in a hillshade).
    gx = u * cycles + (seed * 0.6180339887) % 1
    gy = v * (cycles / 2) + (seed * 0.4142135624) % 1
    ix = np.floor(gx).astype(np.int64)
    iy = np.floor(gy).astype(np.int64)
    fx = (gx - ix).astype(np.float32)
    fy = (gy - iy).astype(np.float32)
    sx, sy = _fade(fx), _fade(fy)
    x0, y0 = ix.min(), iy.min()
    lx = np.arange(x0, ix.max() + 2)
    ly = np.arange(y0, iy.max() + 2)
    angle = _hash((lx % cycles)[None, :], ly[:, None], seed) * np.float32(np.pi)
    ax, ay = np.cos(angle), np.sin(angle)
    cx = ix - x0
    px = ax[:, cx] * ((1 - sx) * fx) + ax[:, cx + 1] * (sx * (fx - 1))
    py = ay[:, cx] * (1 - sx) + ay[:, cx + 1] * sx
    cy = iy - y0
    top = px[cy] + py[cy] * fy[:, None]
    bottom = px[cy + 1] + py[cy + 1] * (fy - 1)[:, None]
    return (top * (1 - sy)[:, None] + bottom * sy[:, None]) * np.float32(1.4)


def fbm(u, v, cycles, octaves, seed, gain=0.5):
    total = None
    amplitude, norm = 1.0, 0.0
    for o in range(octaves):
        n = gradient_noise(u, v, cycles << o, seed + o) * np.float32(amplitude)
        total = n if total is None else total + n
        norm += amplitude
        amplitude *= gain
    return total / np.float32(norm)


def ridged(u, v, cycles, octaves, seed, gain=0.6):
    """Ridged noise in [0, 1]: sharp crests where the noise crosses zero, each octave weighted
    by the one above so that detail gathers on the crests."""
    total = np.zeros((len(v), len(u)), np.float32)
    weight = np.ones_like(total)
    amplitude, norm = 1.0, 0.0
    for o in range(octaves):
        r = 1 - np.abs(gradient_noise(u, v, cycles << o, seed + o))
        r *= r
        r *= weight
        total += r * np.float32(amplitude)
        np.clip(r * 2, 0, 1, out=weight)
        norm += amplitude
        amplitude *= gain
    return total / np.float32(norm)


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / np.float32(e1 - e0), 0, 1)
    return t * t * (3 - 2 * t)


def terrain(u, v):
    """Elevation in metres (float32, below 0 at sea) at columns u and rows v, from the north."""
    u = u + LONGITUDE_SHIFT
    continent = fbm(u, v, 4, 6, SEED)
    land = continent - np.float32(0.08)
    # Mountain belts: where a second slow noise is high, and only inland of the coast.
    belt = smoothstep(-0.05, 0.3, fbm(u, v, 6, 3, SEED + 100)) * smoothstep(0.0, 0.12, land)
    peaks = ridged(u, v, 48, 8, SEED + 200, gain=0.75)
    hills = fbm(u, v, 128, 7, SEED + 300, gain=0.7)
    return land * 2500 + belt * peaks * 7000 + hills * 600 + np.float32(20)


def moisture(u, v):
    u = u + LONGITUDE_SHIFT
    return fbm(u, v, 8, 5, SEED + 400)


def cell_centres(first, count, cells):
    return (np.arange(first, first + count, dtype=np.float64) + 0.5) / cells


# --- the three rasters ----------------------------------------------------------------------

RELIEF_STOPS = [
    (0, (0x4D, 0x92, 0x21)),
    (300, (0xA6, 0xC9, 0x6A)),
    (800, (0xF0, 0xE6, 0x8C)),
    (1600, (0xC8, 0x8B, 0x3A)),
    (2800, (0x8C, 0x51, 0x0A)),
    (4200, (0xE6, 0xE6, 0xE6)),
    (6000, (0xFF, 0xFF, 0xFF)),
]
SEA_RGB = (0x9C, 0xC9, 0xE8)

LANDCOVER = [  # value, name, colour
    (1, "water", (0x46, 0x82, 0xB4)),
    (2, "ice", (0xF2, 0xF2, 0xF2)),
    (3, "tundra", (0xB4, 0xC8, 0xA0)),
    (4, "forest", (0x22, 0x6B, 0x2E)),
    (5, "grassland", (0xA9, 0xD0, 0x6B)),
    (6, "desert", (0xED, 0xD5, 0x9A)),
    (7, "cropland", (0xE3, 0xC0, 0x4A)),
    (8, "rock", (0x8A, 0x7F, 0x73)),
]


def dem_chunk(job):
    row, rows, col, cols, width, height = job
    z = terrain(cell_centres(col, cols, width), cell_centres(row, rows, height))
    out = np.where(z > 0, np.minimum(np.rint(z), 32767), NODATA).astype(np.int16)
    land = out != NODATA
    values = out[land].astype(np.float64)
    stats = (
        int(values.min()) if values.size else None,
        int(values.max()) if values.size else None,
        values.size,
        float(values.sum()),
        float((values * values).sum()),
    )
    return job, out, stats


def relief_chunk(job):
    row, rows, col, cols, width, height = job
    z = terrain(cell_centres(col, cols, width), cell_centres(row, rows, height))
    values = np.array([s[0] for s in RELIEF_STOPS], np.float32)
    out = np.empty((3, rows, cols), np.uint8)
    for b in range(3):
        channel = np.interp(z, values, np.array([s[1][b] for s in RELIEF_STOPS], np.float32))
        out[b] = np.where(z > 0, np.rint(channel), SEA_RGB[b]).astype(np.uint8)
    return job, out, None


def landcover_chunk(job):
    row, rows, col, cols, width, height = job
    u, v = cell_centres(col, cols, width), cell_centres(row, rows, height)
    z = terrain(u, v)
    wet = moisture(u, v)
    latitude = np.abs(90 - v * 180).astype(np.float32)[:, None]
    # Colder with latitude and height; the class boundaries wander with a little noise.
    cold = latitude + z / np.float32(150) + fbm(u, v, 64, 3, SEED + 500) * np.float32(6)
    out = np.full(z.shape, 5, np.uint8)
    out[wet > 0.05] = 4
    out[(wet < -0.15) & (latitude < 45)] = 6
    out[(np.abs(wet + 0.05) < 0.06) & (latitude < 60) & (z < 800)] = 7
    out[cold > 60] = 3
    out[z > 3200] = 8
    out[cold > 72] = 2
    out[z <= 0] = 1
    return job, out, None


KINDS = {
    # name: (chunk function, bands, GDAL type, width factor, overview resampling)
    "dem": (dem_chunk, 1, gdal.GDT_Int16, 1, "AVERAGE"),
    "relief": (relief_chunk, 3, gdal.GDT_Byte, 2, "AVERAGE"),
    "landcover": (landcover_chunk, 1, gdal.GDT_Byte, 2, "NEAREST"),
}


def write_raster(kind, path, dem_width, processes):
    chunk, bands, data_type, divisor, overview_resampling = KINDS[kind]
    width = dem_width // divisor
    height = width // 2
    options = [
        "TILED=YES",
        "BLOCKXSIZE=%d" % TILE,
        "BLOCKYSIZE=%d" % TILE,
        "COMPRESS=DEFLATE",
        "PREDICTOR=2",
        "ZLEVEL=6",
        "NUM_THREADS=ALL_CPUS",
        "BIGTIFF=IF_SAFER",
    ]
    if bands == 3:
        options.append("PHOTOMETRIC=RGB")
    if os.path.exists(path):
        os.remove(path)
    started = time.monotonic()
    dataset = gdal.GetDriverByName("GTiff").Create(path, width, height, bands, data_type, options)
    cell = 360.0 / width
    dataset.SetGeoTransform((-180.0, cell, 0.0, 90.0, 0.0, -cell))
    dataset.SetProjection('GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
                          'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],'
                          'AUTHORITY["EPSG","4326"]]')
    if kind == "dem":
        dataset.GetRasterBand(1).SetNoDataValue(NODATA)
    if kind == "landcover":
        table = gdal.ColorTable()
        table.SetColorEntry(0, (0, 0, 0, 0))
        for value, _, rgb in LANDCOVER:
            table.SetColorEntry(value, rgb + (255,))
        band = dataset.GetRasterBand(1)
        band.SetRasterColorTable(table)
        band.SetRasterColorInterpretation(gdal.GCI_PaletteIndex)
        band.SetMetadataItem("CLASSES", ",".join("%d=%s" % (v, n) for v, n, _ in LANDCOVER))

    # A strip of one tile row, cut into pieces of whole tiles for the workers.
    piece = TILE * max(1, min(16, width // TILE // max(1, processes // 2)))
    jobs = [
        (row, min(TILE, height - row), col, min(piece, width - col), width, height)
        for row in range(0, height, TILE)
        for col in range(0, width, piece)
    ]
    minimum, maximum, count, total, squares = None, None, 0, 0.0, 0.0
    with multiprocessing.Pool(processes) as pool:
        for done, (job, data, stats) in enumerate(pool.imap(chunk, jobs, chunksize=1)):
            row, _, col, _, _, _ = job
            if bands == 1:
                dataset.GetRasterBand(1).WriteArray(data, col, row)
            else:
                for b in range(bands):
                    dataset.GetRasterBand(b + 1).WriteArray(data[b], col, row)
            if stats and stats[0] is not None:
                minimum = stats[0] if minimum is None else min(minimum, stats[0])
                maximum = stats[1] if maximum is None else max(maximum, stats[1])
                count += stats[2]
                total += stats[3]
                squares += stats[4]
            if done % 200 == 199:
                print("  %s: %d of %d pieces" % (kind, done + 1, len(jobs)), flush=True)
    if kind == "dem" and count:
        mean = total / count
        band = dataset.GetRasterBand(1)
        band.SetMetadataItem("STATISTICS_MINIMUM", str(minimum))
        band.SetMetadataItem("STATISTICS_MAXIMUM", str(maximum))
        band.SetMetadataItem("STATISTICS_MEAN", "%.4f" % mean)
        band.SetMetadataItem("STATISTICS_STDDEV", "%.4f" % np.sqrt(max(0.0, squares / count - mean * mean)))
        band.SetMetadataItem("STATISTICS_VALID_PERCENT", "%.4f" % (100.0 * count / (width * height)))
    written = time.monotonic()
    dataset = None

    # Internal overviews by halves until the smallest is a few hundred cells across.
    factors = []
    factor = 2
    while width // factor >= 300:
        factors.append(factor)
        factor *= 2
    gdal.SetConfigOption("COMPRESS_OVERVIEW", "DEFLATE")
    gdal.SetConfigOption("PREDICTOR_OVERVIEW", "2")
    gdal.SetConfigOption("GDAL_NUM_THREADS", "ALL_CPUS")
    gdal.SetConfigOption("GDAL_TIFF_OVR_BLOCKSIZE", str(TILE))
    dataset = gdal.Open(path, gdal.GA_Update)
    dataset.BuildOverviews(overview_resampling, factors)
    dataset = None
    finished = time.monotonic()
    size = os.path.getsize(path)
    print(
        "%s: %d x %d, %d band(s), overviews %s; %.0f MB; cells %.1f s, overviews %.1f s"
        % (path, width, height, bands, factors, size / 1e6, written - started, finished - written),
        flush=True,
    )
    return minimum, maximum


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", nargs="?", default=os.path.join(here, "data"))
    parser.add_argument("--only", choices=sorted(KINDS), action="append")
    parser.add_argument("--width", type=int, default=40000)
    parser.add_argument("--processes", type=int, default=min(10, os.cpu_count() or 1))
    args = parser.parse_args()
    if args.width < 2 * TILE or args.width % 4:
        sys.exit("--width must be a multiple of 4 and at least %d" % (2 * TILE))
    os.makedirs(args.output, exist_ok=True)
    started = time.monotonic()
    for kind in args.only or ["dem", "relief", "landcover"]:
        write_raster(kind, os.path.join(args.output, kind + ".tif"), args.width, args.processes)
    print("all done in %.1f s" % (time.monotonic() - started))


if __name__ == "__main__":
    main()
