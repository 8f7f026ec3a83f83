#!/usr/bin/env bash
# The long run: the viewer's real window (headless) loads the same large document again and
# again, then zooms, pans and picks maps in both views for minutes, and reports its resident
# memory over the run (a figure to read, not a test). It runs twice: under AddressSanitizer,
# whose leak check at the end must be clean, and in the plain build, whose memory is the
# figure that counts. The document has three maps over one generated dataset, one a format
# (FlatGeobuf, GeoPackage, Shapefile), each in another coordinate system; the data is made by
# scripts/generate-large-dataset.py in build-longrun/ and not kept in the tree.
#
#   scripts/longrun.sh [--short] [--polygons N] [--loads N] [--seconds S]
#
# --short is CI's: the leak run alone, over 20 000 polygons, 10 loads and 30 s of navigation.
# Otherwise 200 000 polygons, 100 loads and 300 s, each run.
set -euo pipefail
cd "$(dirname "$0")/.."

short=0
polygons=200000
loads=100
seconds=300
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=1; polygons=20000; loads=10; seconds=30 ;;
    --polygons) polygons="$2"; shift ;;
    --loads) loads="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    *) echo "usage: $0 [--short] [--polygons N] [--loads N] [--seconds S]" >&2; exit 2 ;;
  esac
  shift
done

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
jobs="$(nproc)"

data="build-longrun/data-$polygons"
if [ ! -f "$data/large.gpkg" ]; then
  python3 scripts/generate-large-dataset.py "$data" --polygons "$polygons"
fi
document="$PWD/build-longrun/longrun-$polygons.gvd"
cat >"$document" <<JSON
{
  "format": "orvada-map-document", "version": 1,
  "page": { "width": 420, "height": 297, "units": "mm" },
  "maps": [
    { "name": "FlatGeobuf", "crs": "EPSG:3857", "visibleBoundsLonLat": [-180, -80, 180, 80],
      "layers": [ { "name": "Polygons", "source": "data-$polygons/large.fgb",
        "style": { "fill": "#c8d7b0", "outline": "#50603c", "outlineWidth": 0.2 } } ] },
    { "name": "GeoPackage", "crs": "EPSG:8857",
      "layers": [ { "name": "Polygons", "source": "data-$polygons/large.gpkg",
        "style": { "fill": "#e3dcc4", "outline": "#8a8470", "outlineWidth": 0.2 } } ] },
    { "name": "Shapefile", "crs": "EPSG:4326",
      "layers": [ { "name": "Polygons", "source": "data-$polygons/large.shp",
        "style": { "fill": "#cfe3f0", "outline": "#4a6a80", "outlineWidth": 0.2, "opacity": 0.8 } } ] }
  ],
  "focusMap": "FlatGeobuf",
  "elements": [
    { "type": "mapFrame", "id": "fgb", "map": "FlatGeobuf",
      "place": { "x": 10, "y": 10, "width": 250, "height": 277 } },
    { "type": "mapFrame", "id": "gpkg", "map": "GeoPackage",
      "place": { "x": 270, "y": 10, "width": 140, "height": 130 } },
    { "type": "mapFrame", "id": "shp", "map": "Shapefile",
      "place": { "x": 270, "y": 150, "width": 140, "height": 137 } },
    { "type": "legend", "frame": "gpkg", "place": { "x": 275, "y": 120, "width": 60, "height": 18 } },
    { "type": "scaleBar", "frame": "fgb", "unit": "km",
      "place": { "x": 20, "y": 270, "width": 80, "height": 10 } },
    { "type": "northArrow", "frame": "fgb", "place": { "x": 240, "y": 260, "width": 12, "height": 18 } }
  ]
}
JSON

# The viewer under AddressSanitizer, built as scripts/sanitize.sh builds it.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIEWER_SANITIZE=address \
  -DVIEWER_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-asan --parallel "$jobs" --target longrun_viewer
echo "== under AddressSanitizer and LeakSanitizer: $polygons polygons, $loads loads, $seconds s"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  build-asan/tests/longrun/longrun_viewer "$document" --loads "$loads" --seconds "$seconds"
echo "== no leak found"

if [ "$short" = 0 ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --parallel "$jobs" --target longrun_viewer
  echo "== the plain build: $polygons polygons, $loads loads, $seconds s"
  build/tests/longrun/longrun_viewer "$document" --loads "$loads" --seconds "$seconds"
fi
