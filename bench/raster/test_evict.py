#!/usr/bin/python3
"""Eviction from the page cache, checked with fincore: a file just written (its pages still
dirty) and one just read both leave the cache; a missing file fails the run but not the rest.

    bench/raster/test_evict.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
EVICT = os.path.join(HERE, "evict.py")


def resident(path):
    out = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES", path],
                         check=True, capture_output=True, text=True).stdout
    return int(out.split()[0])


@unittest.skipUnless(shutil.which("fincore"), "fincore (util-linux) is not installed")
class Evict(unittest.TestCase):
    def test_written_and_read_files_leave_the_cache(self):
        with tempfile.TemporaryDirectory() as folder:
            written = os.path.join(folder, "written.bin")
            read = os.path.join(folder, "read.bin")
            for path in (written, read):
                with open(path, "wb") as f:
                    f.write(os.urandom(8 << 20))
            os.system("sync")  # the second is clean, and then read back into the cache
            with open(read, "rb") as f:
                while f.read(1 << 20):
                    pass
            with open(written, "wb") as f:  # written again: dirty pages
                f.write(os.urandom(8 << 20))
            self.assertGreater(resident(written), 4 << 20)
            self.assertGreater(resident(read), 4 << 20)
            result = subprocess.run([sys.executable, EVICT, written, read],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(resident(written), 0)
            self.assertEqual(resident(read), 0)

    def test_a_missing_file_fails_but_the_rest_are_evicted(self):
        with tempfile.TemporaryDirectory() as folder:
            present = os.path.join(folder, "present.bin")
            with open(present, "wb") as f:
                f.write(os.urandom(1 << 20))
            result = subprocess.run([sys.executable, EVICT, os.path.join(folder, "missing"), present],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertIn("cannot open", result.stderr)
            self.assertEqual(resident(present), 0)


if __name__ == "__main__":
    unittest.main()
