#!/usr/bin/env bash
# The long run: the viewer's real window (headless) loads a cycle of large documents again and
# again, one load of each cycle cancelled from its progress box, then zooms, pans and picks
# maps in both views for minutes, and reports its resident memory over the run. It runs twice:
# under AddressSanitizer, whose leak check at the end must be clean, and in the plain build,
# whose memory is the figure that counts (the sanitizer's quarantine holds freed memory): after
# the loads it must hold at most 1.25 times what a fresh process holds with the same document
# shown.
#
# The cycle: three maps over one generated grid of polygons (FlatGeobuf, GeoPackage,
# Shapefile, each in another coordinate system); a generated world of a few giant features
# that reach both sides of the antimeridian (GeoPackage, Robinson centred on 150° E); the grid
# alone (FlatGeobuf); the small sample samples/world-and-europe.gvd; and the grid as a
# GeoPackage, cancelled once a third of it is read, so the cycle ends with the small sample
# shown. The data is made by scripts/generate-large-dataset.py in build-longrun/ and not kept
# in the tree.
#
#   scripts/longrun.sh [--short] [--polygons N] [--loads N] [--seconds S]
#
# --short is CI's: 20 000 polygons, 10 loads and 30 s of navigation, in each build.
# Otherwise 200 000 polygons, 100 loads and 300 s.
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
  python3 scripts/generate-large-dataset.py "$data" --kind grid --polygons "$polygons"
fi
if [ ! -f build-longrun/world/world.gpkg ]; then
  python3 scripts/generate-large-dataset.py build-longrun/world --kind world
fi

three="$PWD/build-longrun/longrun-$polygons.gvd"
cat >"$three" <<JSON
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
world="$PWD/build-longrun/longrun-world.gvd"
cat >"$world" <<JSON
{
  "format": "orvada-map-document", "version": 1,
  "page": { "width": 297, "height": 210, "units": "mm" },
  "maps": [
    { "name": "World", "crs": "+proj=robin +lon_0=150",
      "layers": [ { "name": "Countries", "source": "world/world.gpkg",
        "style": { "fill": "#c8d7b0", "outline": "#50603c", "outlineWidth": 0.5 } } ] }
  ],
  "focusMap": "World",
  "elements": [
    { "type": "mapFrame", "id": "world", "map": "World",
      "place": { "x": 10, "y": 10, "width": 277, "height": 170 } },
    { "type": "text", "text": "A generated world", "place": { "x": 10, "y": 185, "width": 277, "height": 15 } },
    { "type": "scaleBar", "frame": "world", "unit": "km",
      "place": { "x": 20, "y": 160, "width": 80, "height": 10 } }
  ]
}
JSON
small="$PWD/samples/world-and-europe.gvd"
cycle=("$three" "$world" "$PWD/$data/large-fgb.gvd" "$small" --cancel "$PWD/$data/large-gpkg.gvd")

# The viewer under AddressSanitizer, built as scripts/sanitize.sh builds it.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIEWER_SANITIZE=address \
  -DVIEWER_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-asan --parallel "$jobs" --target longrun_viewer
echo "== under AddressSanitizer and LeakSanitizer: $polygons polygons, $loads loads, $seconds s"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  build-asan/tests/longrun/longrun_viewer "${cycle[@]}" --loads "$loads" --seconds "$seconds"
echo "== no leak found"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$jobs" --target longrun_viewer
echo "== the plain build: $polygons polygons, $loads loads, $seconds s"
log="build-longrun/plain.log"
build/tests/longrun/longrun_viewer "${cycle[@]}" --loads "$loads" --seconds "$seconds" | tee "$log"

# The same document shown in a fresh process, against the last load of the cycle.
shown="$(sed -n 's/^longrun: shown after the loads: \(.*\), resident [0-9.]* MiB$/\1/p' "$log")"
cycled="$(sed -n 's/^longrun: shown after the loads: .*, resident \([0-9.]*\) MiB$/\1/p' "$log")"
if [ ! -f "$shown" ]; then
  echo "longrun: the long run named no document shown after its loads" >&2
  exit 1
fi
fresh="$(build/tests/longrun/longrun_viewer "$shown" --loads 1 --seconds 0 |
  sed -n 's/^longrun: shown after the loads: .*, resident \([0-9.]*\) MiB$/\1/p')"
echo "== $(basename "$shown") shown: $cycled MiB after $loads loads, $fresh MiB in a fresh process"
awk -v cycled="$cycled" -v fresh="$fresh" 'BEGIN {
  ratio = cycled / fresh
  printf "longrun: %.2f times what a fresh process holds (at most 1.25)\n", ratio
  exit !(ratio <= 1.25)
}' || { echo "longrun: resident memory grew with the loads" >&2; exit 1; }
