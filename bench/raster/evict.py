#!/usr/bin/python3
"""Evicts files' pages from the page cache, so that the next read of them comes from the disk.

    bench/raster/evict.py [--quiet] FILE...

For each file: its dirty pages are written out first (the kernel drops only clean pages),
then posix_fadvise(POSIX_FADV_DONTNEED) over the whole file. Needs no privileges, unlike
dropping every cache through /proc/sys/vm/drop_caches, and touches no other file.

What is left resident is checked with fincore (util-linux) when it is installed; pages that
a running process has mapped and uses stay. Exits with 1 when a file could not be opened or
more than 1 % of one stays resident, else 0.
"""

import json
import os
import shutil
import subprocess
import sys

# More than this share of a file still resident after the advice counts as not evicted.
RESIDENT_LIMIT = 0.01


def resident_bytes(paths):
    """Bytes of each file in the page cache, by fincore; None when fincore is missing."""
    if not shutil.which("fincore"):
        return None
    if not paths:
        return {}
    out = subprocess.run(
        ["fincore", "--json", "--bytes", "--output", "RES,SIZE,FILE", "--", *paths],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    rows = json.loads(out)["fincore"]
    return {row["file"]: (int(row["res"]), int(row["size"])) for row in rows}


def evict(paths):
    """Drops the files' pages; returns what could not be opened, in words."""
    failed = []
    for path in paths:
        try:
            fd = os.open(path, os.O_RDONLY)
        except OSError as e:
            failed.append("%s: %s" % (path, e.strerror))
            continue
        try:
            try:
                os.fsync(fd)
            except OSError:
                pass  # some file systems refuse fsync on a read-only descriptor; nothing dirty then
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)
    return failed


def main():
    args = sys.argv[1:]
    quiet = "--quiet" in args
    paths = [a for a in args if a != "--quiet"]
    if not paths or any(a.startswith("-") and a != "--quiet" for a in args):
        sys.exit("usage: evict.py [--quiet] FILE...")
    readable = [p for p in paths if os.path.isfile(p)]
    before = resident_bytes(readable)
    failed = evict(paths)
    after = resident_bytes(readable)
    status = 0
    for message in failed:
        print("evict.py: cannot open " + message, file=sys.stderr)
        status = 1
    if after is None:
        if not quiet:
            print("evicted with posix_fadvise(DONTNEED); fincore is not installed, so unchecked")
        return status
    for path in readable:
        res, size = after.get(path, (0, 0))
        if size and res > RESIDENT_LIMIT * size:
            print("evict.py: %s: %d of %d bytes still resident" % (path, res, size), file=sys.stderr)
            status = 1
        elif not quiet:
            print("%s: %d -> %d bytes resident of %d" % (path, before.get(path, (0, 0))[0], res, size))
    return status


if __name__ == "__main__":
    sys.exit(main())
