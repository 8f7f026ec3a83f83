#!/usr/bin/python3
"""The comparison with gdalwarp, on images made by gdalwarp itself and then altered:
what is the same passes, what is off by more than the tolerances fails.

    bench/raster/test_compare_with_gdalwarp.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "compare-with-gdalwarp.py")
VIEW = "1/256"  # mountains and a coast, so both values and no data are in it
GREY = (0.0, 6000.0)


def run(*args):
    return subprocess.run([sys.executable, COMPARE, *args], capture_output=True, text=True)


def write_png(path, rgba):
    memory = gdal.GetDriverByName("MEM").Create("", rgba.shape[1], rgba.shape[0], 4, gdal.GDT_Byte)
    for c in range(4):
        memory.GetRasterBand(c + 1).WriteArray(rgba[:, :, c])
    gdal.GetDriverByName("PNG").CreateCopy(path, memory)


class CompareWithGdalwarp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        folder = cls.folder.name
        subprocess.run([sys.executable, os.path.join(HERE, "generate-dem.py"), folder,
                        "--width", "4096", "--only", "dem", "--only", "landcover",
                        "--processes", "4"], check=True, capture_output=True)
        cls.dem = os.path.join(folder, "dem.tif")
        cls.landcover = os.path.join(folder, "landcover.tif")
        # The reference of the comparison itself, saved: what a perfect engine would draw.
        # (Saving it needs an image of the size; a blank one, which fails the comparison.)
        blank = os.path.join(folder, "blank.png")
        write_png(blank, np.zeros((1080, 1920, 4), np.uint8))
        cls.reference = os.path.join(folder, "reference.png")
        made = run(blank, cls.dem, "--view", VIEW, "--grey", *map(str, GREY),
                   "--save-reference", cls.reference)
        assert made.returncode == 1 and os.path.exists(cls.reference), made.stdout + made.stderr

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def reference_rgba(self):
        dataset = gdal.Open(self.reference)
        return np.dstack([dataset.GetRasterBand(i + 1).ReadAsArray() for i in range(4)])

    def compare(self, rgba, *extra, source=None):
        path = os.path.join(self.folder.name, "engine.png")
        write_png(path, rgba)
        grey = [] if source else ["--grey", *map(str, GREY)]
        return run(path, source or self.dem, "--view", VIEW, *grey, *extra)

    def test_images_against_the_reference(self):
        reference = self.reference_rgba()
        data = reference[:, :, 3] > 0
        self.assertTrue(0.2 < data.mean() < 0.99, "the view should hold both land and sea")

        def brighter(levels):
            out = reference.copy()
            out[:, :, :3] = np.clip(out[:, :, :3].astype(int) + levels, 0, 255)
            return out

        def shifted(pixels):
            return np.roll(reference, pixels, axis=1)

        def speckled(share):
            out = reference.copy()
            rows, cols = np.nonzero(data)
            pick = np.random.default_rng(1).choice(len(rows), int(share * len(rows)), replace=False)
            out[rows[pick], cols[pick], :3] ^= 0x40
            return out

        def hollow():
            out = reference.copy()
            out[: out.shape[0] // 4, :, 3] = 0
            return out

        cases = [
            ("identical", reference, 0, "R 0.000 G 0.000 B 0.000"),
            ("one level brighter everywhere", brighter(1), 0, "within two levels 100.000 %"),
            ("two levels brighter: the mean is over one", brighter(2), 1, "mean difference"),
            ("three pixels to the side", shifted(3), 1, "within two levels"),
            ("0.05 % of pixels far off", speckled(0.0005), 0, ""),
            ("0.5 % of pixels far off", speckled(0.005), 1, "fewer than 99.9 %"),
            ("a quarter left undrawn", hollow(), 1, "undrawn"),
            ("nothing drawn", np.zeros_like(reference), 1, "no pixel to compare"),
        ]
        for name, image, status, text in cases:
            with self.subTest(name):
                result = self.compare(image)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(text, result.stdout)

    def test_sea_drawn_where_the_reference_has_none_is_left_out(self):
        reference = self.reference_rgba()
        out = reference.copy()
        out[reference[:, :, 3] == 0] = (255, 0, 0, 255)
        result = self.compare(out)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_the_world_is_compared_once(self):
        # The full view is wider than the world: gdalwarp draws the world again beyond 180
        # degrees on both sides, which a map does not; those pixels are left out.
        blank = os.path.join(self.folder.name, "blank-full.png")
        saved = os.path.join(self.folder.name, "full.png")
        write_png(blank, np.zeros((1080, 1920, 4), np.uint8))
        run(blank, self.dem, "--view", "full", "--grey", *map(str, GREY), "--save-reference", saved)
        dataset = gdal.Open(saved)
        alpha = dataset.GetRasterBand(4).ReadAsArray()
        world = slice(420, 1500)  # the Mercator square, 1080 pixels wide in the middle
        self.assertTrue(alpha[:, world].any())
        self.assertFalse(alpha[:, :419].any() or alpha[:, 1501:].any())

    def test_colour_table_source(self):
        # A warp of the classes by nearest, expanded through the table, is its own reference.
        blank = os.path.join(self.folder.name, "blank-classes.png")
        saved = os.path.join(self.folder.name, "classes.png")
        write_png(blank, np.zeros((1080, 1920, 4), np.uint8))
        made = run(blank, self.landcover, "--view", VIEW, "--resampling", "nearest",
                   "--save-reference", saved)
        self.assertEqual(made.returncode, 1, made.stdout + made.stderr)
        dataset = gdal.Open(saved)
        classes = np.dstack([dataset.GetRasterBand(i + 1).ReadAsArray() for i in range(4)])
        self.assertGreater(len(np.unique(classes[:, :, :3].reshape(-1, 3), axis=0)), 2)
        same = self.compare(classes, "--resampling", "nearest", source=self.landcover)
        self.assertEqual(same.returncode, 0, same.stdout + same.stderr)
        other = self.compare(np.roll(classes, 40, axis=0), "--resampling", "nearest",
                             source=self.landcover)
        self.assertEqual(other.returncode, 1, other.stdout)

    def test_bad_usage(self):
        blank = os.path.join(self.folder.name, "small.png")
        write_png(blank, np.zeros((10, 10, 4), np.uint8))
        for name, args in [
            ("no such source", [blank, "no-such.tif", "--view", VIEW]),
            ("unknown view", [blank, self.dem, "--view", "1/7"]),
            ("empty extent", [blank, self.dem, "--extent", "0", "0", "0", "10"]),
            ("one band without --grey", [blank, self.dem, "--view", VIEW]),
            ("grey range the wrong way", [blank, self.dem, "--view", VIEW, "--grey", "5", "1"]),
        ]:
            with self.subTest(name):
                self.assertEqual(run(*args).returncode, 2)


if __name__ == "__main__":
    unittest.main()
