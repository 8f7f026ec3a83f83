#!/usr/bin/env bash
# Makes the README's picture from the real programs: the viewer in a window of its own under a
# private X server, with a sample document loaded through its file dialog as a user would,
# and beside it the export tool's page of the same sample. Builds both first. Needs Xvfb,
# xdotool and ImageMagick (scripts/setup.sh installs them).
#
# usage: scripts/readme-picture.sh [OUTPUT]   (default: docs/images/viewer-and-export.png)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
output=$(realpath -m "${1:-docs/images/viewer-and-export.png}")

[ -f build/CMakeCache.txt ] ||
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target viewer orvada-export >/dev/null
viewer=$root/build/app/viewer
export_tool=$root/build/tools/export/orvada-export

work=$(mktemp -d)
pids=()
cleanup() {
  # Only what this script started, by id.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work" "${maps:-}"
}
trap cleanup EXIT
# The samples from a folder of their own, so that the path shown in the window tells nothing
# of where this repository lies: /tmp/samples unless something else is there already.
maps=/tmp/samples
if ! mkdir "$maps" 2>/dev/null; then maps=$(mktemp -d /tmp/samples.XXXXXX); fi
cp -r samples/. "$maps"
document=$maps/world-and-europe.gvd
fail() { echo "readme-picture: $*" >&2; exit 1; }

. scripts/xserver.sh
start_xserver "$work"
export QT_QPA_PLATFORM=xcb QT_FONT_DPI=96 XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$viewer" >"$work/viewer.log" 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --name "Update Landglass's Map" | head -1) ||
  fail "the viewer's window did not appear"
eval "$(xdotool getwindowgeometry --shell "$window")"
crop="${WIDTH}x${HEIGHT}+${X}+${Y}"
shot() { import -window root -crop "$crop" +repage "$work/$1.png"; }

# Drawn once two screenshots a moment apart are the same (the caret of a text field blinks,
# so only the two views count: the page at 8,72 and the map view at 240,48).
views() {
  convert "$work/$1.png" \( +clone -crop 225x281+8+72 \) \( -clone 0 -crop 265x305+240+48 \) \
    -delete 0 +repage +append "$work/views-$1.png"
}
settle() {
  sleep 0.5
  shot a
  views a
  for _ in $(seq 60); do
    sleep 0.5
    shot b
    views b
    [ "$(compare -metric AE "$work/views-a.png" "$work/views-b.png" null: 2>&1 || true)" = 0 ] &&
      return 0
    mv "$work/b.png" "$work/a.png"
    mv "$work/views-b.png" "$work/views-a.png"
  done
  fail "the window did not settle"
}

settle
# "Load Map Document", then the sample's path typed into the dialog.
xdotool mousemove $((X + 68)) $((Y + 20)) click 1
dialog=$(timeout 10 xdotool search --sync --name "Browse Map Document" | head -1) ||
  fail "the file dialog did not open"
xdotool windowfocus --sync "$dialog"
sleep 0.5
xdotool key --delay 30 ctrl+a
xdotool type --delay 30 "$document"
xdotool key Return
settle
# The pointer out of the way.
xdotool mousemove $((X + WIDTH + 50)) $((Y + HEIGHT + 50))
settle
kill -0 "${pids[-1]}" || fail "the viewer ended"

# The export tool's page of the same sample, as high as the window.
"$export_tool" --size "$((HEIGHT * 297 / 210))" "$document" "$work/page.png" 2>/dev/null
mkdir -p "$(dirname "$output")"
convert "$work/b.png" -size 16x"$HEIGHT" xc:white "$work/page.png" -background white \
  -gravity center +append -strip "$output"
echo "wrote $output"
