#!/usr/bin/env python3
"""Checks the examples of "When a document is refused" in docs/map-document-format.md: the
guide's complete example, with each change the guide names there, is refused by the export
tool with exit status 1 and the very line the guide shows for it.

usage: check_refusals.py ROOT EXPORT_TOOL"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

root = pathlib.Path(sys.argv[1])
tool = sys.argv[2]
guide = (root / "docs/map-document-format.md").read_text()
example = re.search(r"```json\n(.*?)```", guide, re.S).group(1)
section = guide[guide.index("## When a document is refused") :]
shown = re.search(r"```\n(.*?)```", section, re.S).group(1).splitlines()

# The changes, in the order in which the guide names them and shows their lines.
changes = [
    ('"style": { "outline": "#a03020", "outlineWidth": 0.8 }',
     '"style": { "outline": "#a03020", "outlineWidth": 0.8, "opacity": 1.5 }'),
    ('"visibleBoundsLonLat": [-12', '"visibleBoundLonLat": [-12'),
    ('"focusMap": "World"', '"fokusMap": "World"'),
    ('"type": "legend", "frame": "europe"', '"type": "legend", "frame": "europ"'),
]

failures = []
if len(shown) != len(changes):
    failures.append(f"the guide shows {len(shown)} lines for {len(changes)} changes")
with tempfile.TemporaryDirectory() as work:
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
    for (old, new), expected in zip(changes, shown):
        if example.count(old) != 1:
            failures.append(f"the guide's example holds {old!r} {example.count(old)} times, not once")
            continue
        pathlib.Path(work, "maps.gvd").write_text(example.replace(old, new))
        run = subprocess.run([tool, "maps.gvd", "out.png"], cwd=work, env=environment,
                             capture_output=True, text=True, timeout=120)
        printed = [line for line in run.stderr.splitlines() if line.startswith("orvada-export: ")]
        if run.returncode != 1 or printed != [expected]:
            failures.append(f"with {new!r}: status {run.returncode}, printed {printed}, "
                            f"the guide shows {expected!r}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
