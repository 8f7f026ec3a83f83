#!/usr/bin/env bash
# Makes an elevation model for the raster benchmark when the generated one of bench/raster is
# not at hand: WIDTH x HEIGHT cells (default 20000 x 10000, smaller than that generator's
# 40000 x 20000) of 16-bit heights over the world in EPSG:4326, tiled, compressed, with
# internal overviews down to a few hundred cells and its statistics stored in the file.
# Hills of several sizes and a little noise, from a coarse grid that Python writes and GDAL
# enlarges. Writes OUTPUT (default build-bench/raster/dem.tif), nothing beside it.
#
#   bench/render/make-raster-dem.sh [OUTPUT] [WIDTH HEIGHT]
set -euo pipefail
output="${1:-build-bench/raster/dem.tif}"
width="${2:-20000}"
height="${3:-10000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$(dirname "$output")"

# The coarse grid: a tenth of the size each way, as raw 16-bit heights with the header GDAL
# reads them by.
python3 - "$work/base.bil" $((width / 10)) $((height / 10)) <<'PY'
import array, math, sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def noise(x, y):
    n = (x * 374761393 + y * 668265263) & 0xffffffff
    n = ((n ^ (n >> 13)) * 1274126177) & 0xffffffff
    return (n & 0xffff) / 65535.0 - 0.5
rows = array.array("h")
for r in range(h):
    lat = 90 - (r + 0.5) * 180 / h
    for c in range(w):
        lon = -180 + (c + 0.5) * 360 / w
        z = 1800 * math.sin(math.radians(lon) * 3) * math.cos(math.radians(lat) * 2)
        z += 900 * math.sin(math.radians(lon * 11 + lat * 7)) * math.cos(math.radians(lat * 13))
        z += 300 * math.sin(math.radians(lon * 37)) * math.sin(math.radians(lat * 41))
        z += 120 * noise(c, r)
        rows.append(int(max(-1000, min(8000, z + 600))))
rows.tofile(open(path, "wb"))
with open(path[:-4] + ".hdr", "w") as f:
    f.write(f"NROWS {h}\nNCOLS {w}\nNBANDS 1\nNBITS 16\nPIXELTYPE SIGNEDINT\nBYTEORDER I\n"
            f"ULXMAP {-180 + 180 / w}\nULYMAP {90 - 90 / h}\nXDIM {360 / w}\nYDIM {180 / h}\n")
PY

export GDAL_PAM_ENABLED=NO GDAL_NUM_THREADS=4 GDAL_CACHEMAX=1024
gdal_translate -q -of GTiff -outsize "$width" "$height" -r bilinear -a_srs EPSG:4326 \
  -a_ullr -180 90 180 -90 -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 \
  -co COMPRESS=DEFLATE -co PREDICTOR=2 -co BIGTIFF=IF_SAFER -stats "$work/base.bil" "$output"
levels=()
for ((f = 2; width / f >= 256; f *= 2)); do levels+=("$f"); done
gdaladdo -q -r average --config COMPRESS_OVERVIEW DEFLATE --config PREDICTOR_OVERVIEW 2 \
  "$output" "${levels[@]}"
echo "$output: $width x $height cells, overviews ${levels[*]}"
