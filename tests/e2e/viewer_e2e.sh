#!/usr/bin/env bash
# The whole viewer in a real window under a private X server, driven by real input: load a
# sample document through the file dialog, choose another map, zoom and pan both views, and
# check from screenshots that the map view and the focus map's frame on the page show the
# same part of the same map; then a long load, cancelled from its progress box, after which the
# window must show that document again; then a middle press and a load of the document again,
# which must show it as at its first load; then a document whose text, rectangle and legend
# bear the names of its maps, which must load and let the user choose its maps as the first.
#
# usage: viewer_e2e.sh VIEWER DOCUMENT [WINDOW_MANAGER]
# With a window manager (such as openbox) the same runs under it; exits 77 (skipped) when that
# window manager is not installed.
set -euo pipefail

viewer=$1
document=$(realpath "$2")
repository=$(realpath "$(dirname "$0")/../..")
window_manager=${3:-}
# shellcheck source=session.sh
. "$(dirname "$0")/session.sh"
start_e2e_session "$window_manager"
# Qt's own options must change nothing: the viewer reads no command line.
"$viewer" -qwindowtitle Foo -qwindowgeometry 300x200+10+10 -reverse >"$work/viewer.log" 2>&1 &
viewer_pid=$!
pids+=($viewer_pid)

window=$(timeout 20 xdotool search --sync --name "Update Landglass's Map" | head -1) ||
  fail "the window did not appear"
[ "$(xdotool getwindowname "$window")" = "Update Landglass's Map with Sheetwell's Focus Map " ] ||
  fail "caption '$(xdotool getwindowname "$window")'"
# Where a window's client area starts on the screen. (getwindowgeometry adds a window
# manager's frame offset once too often; a pointer moved to the window's corner does not.)
origin_of() { # window -> "x y"
  xdotool mousemove --window "$1" 0 0
  eval "$(xdotool getmouselocation --shell)"
  echo "$X $Y"
}

# A window manager places the window once it is mapped: read where until it stays put.
place=
for _ in $(seq 20); do
  sleep 0.2
  now=$(origin_of "$window")
  [ "$now" = "$place" ] && break
  place=$now
done
read -r ox oy <<<"$place"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 515 ] && [ "$HEIGHT" = 402 ] || fail "client area ${WIDTH}x${HEIGHT}, not 515x402"

# Window places, in pixels of the client area.
page=(8 72 225 281)       # Sheetwell1
view=(240 48 265 305)     # Landglass1

shot() { import -window root "$work/$1.png"; }
region() { # name x y w h -> a crop of the last screenshot
  convert "$work/screen.png" -crop "$4x$5+$((ox + $2))+$((oy + $3))" +repage "$work/$1.png"
}

# Waits until the two views look the same in two screenshots a moment apart: both have
# drawn. (Only the views: the caret of a focused text field blinks.)
views() {
  convert "$work/screen.png" \( +clone -crop "${page[2]}x${page[3]}+$((ox + page[0]))+$((oy + page[1]))" \) \
    \( -clone 0 -crop "${view[2]}x${view[3]}+$((ox + view[0]))+$((oy + view[1]))" \) \
    -delete 0 +repage +append "$work/$1.png"
}
settle() {
  # A draw asked for by the last input starts from the event loop: give it a moment.
  sleep 0.3
  shot screen
  views views-a
  for _ in $(seq 60); do
    sleep 0.4
    shot screen
    views views-b
    if [ "$(compare -metric AE "$work/views-a.png" "$work/views-b.png" null: 2>&1 || true)" = 0 ]; then
      return 0
    fi
    mv "$work/views-b.png" "$work/views-a.png"
  done
  fail "the views did not settle"
}

click() { xdotool mousemove $((ox + $1)) $((oy + $2)) click 1; }
drag() { # button x0 y0 x1 y1
  xdotool mousemove $((ox + $2)) $((oy + $3)) mousedown "$1"
  xdotool mousemove $((ox + ($2 + $4) / 2)) $((oy + ($3 + $5) / 2)) sleep 0.1
  xdotool mousemove $((ox + $4)) $((oy + $5)) sleep 0.1 mouseup "$1"
}

# The box of the focus mark on the page view, from the last screenshot: WxH+X+Y in client
# pixels.
focus_box() {
  region pageview "${page[@]}"
  convert "$work/pageview.png" -fuzz 12% -fill black +opaque '#1e6fd9' -fill white \
    -opaque '#1e6fd9' "$work/mark.png"
  local box
  box=$(convert "$work/mark.png" -trim -format '%wx%h%X%Y' info:)
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "no focus mark on the page"
  local w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=${BASH_REMATCH[3]} y=${BASH_REMATCH[4]}
  [ "$w" -gt 20 ] && [ "$h" -gt 20 ] || fail "no focus mark on the page ($box)"
  echo "$w $h $((x + page[0])) $((y + page[1]))"
}

# How far apart two images are, after bringing both to one small size: 0 same, 1 opposite.
distance() {
  convert "$work/$1.png" -resize '48x48!' -blur 0x1 "$work/$1.small.png"
  convert "$work/$2.png" -resize '48x48!' -blur 0x1 "$work/$2.small.png"
  compare -metric RMSE "$work/$1.small.png" "$work/$2.small.png" null: 2>&1 |
    sed -E 's/.*\(([0-9.e+-]+)\).*/\1/' || true
}

# The part of the focus frame that the map view shows: inside the mark and the border, the
# centred rectangle of the view's aspect that fills the frame one way.
frame_part() {
  read -r w h x y < <(focus_box)
  local inset=6
  local fw=$((w - 2 * inset)) fh=$((h - 2 * inset)) fx=$((x + inset)) fy=$((y + inset))
  local vw=${view[2]} vh=${view[3]} pw ph
  if [ $((fw * vh)) -gt $((fh * vw)) ]; then ph=$fh; pw=$((fh * vw / vh)); else pw=$fw; ph=$((fw * vh / vw)); fi
  region "$1" $((fx + (fw - pw) / 2)) $((fy + (fh - ph) / 2)) "$pw" "$ph"
}

# The map view and the focus frame show the same part of the same map: much closer to each
# other than the frame is to what the map view showed before the step. Only after a
# write-back: a copy gives the view the focus map's bounds widened to the view's aspect,
# while the frame widens them to its own.
check_same() { # step name, earlier map view image
  region "view-$1" "${view[@]}"
  frame_part "frame-$1"
  local same other
  same=$(distance "view-$1" "frame-$1")
  other=$(distance "$2" "frame-$1")
  echo "$1: frame vs view $same, frame vs earlier view $other"
  awk -v s="$same" -v o="$other" 'BEGIN { exit !(s < 0.12 && s < 0.6 * o) }' ||
    fail "$1: the focus frame does not show what the map view shows"
}

# Whether two images differ by more than a threshold.
changed() {
  awk -v d="$(distance "$1" "$2")" -v t="$3" 'BEGIN { exit !(d > t) }'
}

# How many pixels of two images of one size differ by more than a few per cent.
pixels_apart() {
  compare -metric AE -fuzz 5% "$work/$1.png" "$work/$2.png" null: 2>&1 | sed -E 's/[^0-9].*//' || true
}

# Loads a document through the file dialog, typing its path and taking it with Return. Typed
# straight into the dialog, nothing selected first: what is typed replaces the name the dialog
# shows from the last load.
load_document() {
  click 68 20
  local dialog
  dialog=$(timeout 10 xdotool search --sync --onlyvisible --name "Browse Map Document" | head -1) ||
    fail "the file dialog did not open"
  xdotool windowfocus --sync "$dialog"
  sleep 0.5
  xdotool type --delay 30 "$1"
  xdotool key Return
}

# Drops the list down with one click and takes the entry below the selected one.
pick_next_map() {
  region closed-list 72 70 161 40
  click 225 58
  sleep 0.5
  shot screen
  region open-list 72 70 161 40
  changed closed-list open-list 0.05 || fail "the list did not drop down at the first click"
  # The drop-down's own window, not to be taken for one that opens once it closes.
  list_windows=$(xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | grep -vx "$window" || true)
  xdotool key Down Return
}

# The visible windows of the viewer but its own and the drop-down's, one a line.
other_windows() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null || true); do
    [ "$w" != "$window" ] && ! grep -qx "$w" <<<"$list_windows" && echo "$w"
  done
  return 0
}
# Whether the drop-down's window still shows.
list_shows() {
  local w
  for w in $list_windows; do
    xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | grep -qx "$w" && return 0
  done
  return 1
}

settle
region start-page "${page[@]}"

load_document "$document"
settle
region loaded-view "${view[@]}"
region loaded-page "${page[@]}"
changed start-page loaded-page 0.02 || fail "the page did not show the loaded document"

# Choose the other map from the list: open it, one down, take it. The file dialog left
# nothing behind over the window, so the first click opens the list.
pick_next_map
settle
region before-zoom "${view[@]}"
changed loaded-view before-zoom 0.05 || fail "the map view did not take the chosen map"

# Zoom the map view with a left drag, then pan it with a right drag.
drag 1 $((view[0] + 70)) $((view[1] + 90)) $((view[0] + 170)) $((view[1] + 200))
settle
check_same zoomed before-zoom
drag 3 $((view[0] + 100)) $((view[1] + 100)) $((view[0] + 150)) $((view[1] + 140))
settle
check_same panned view-zoomed

# Zoom the page onto the focus frame and pan it a little: the map view stays as it was.
read -r w h x y < <(focus_box)
drag 1 $((x - 6)) $((y - 6)) $((x + w + 6)) $((y + h + 6))
settle
drag 3 $((page[0] + 100)) $((page[1] + 100)) $((page[0] + 104)) $((page[1] + 103))
settle
region view-after-page "${view[@]}"
[ "$(compare -metric AE "$work/view-panned.png" "$work/view-after-page.png" null: 2>&1 || true)" = 0 ] ||
  fail "page navigation changed the map view"
check_same page-zoomed before-zoom

# Zoom to page: the whole page again, the map view untouched.
click 56 372
settle
check_same page-whole before-zoom

kill -0 "$viewer_pid" || fail "the viewer ended"

# A long load, cancelled: a document over a source whose read is slow by construction (some
# tens of seconds on any machine, from a file of a few hundred kilobytes). Once its progress
# box shows, a click on its Cancel button; then the window shows the document it had, with
# the cancelled path in the path box.
slow=$repository/tests/widgets/slow-source
mkdir "$work/slow"
cp "$slow/slow.gvd" "$work/slow/"
cp "$repository/samples/data/europe-110m.gpkg" "$work/slow/slow.gpkg"
chmod u+w "$work/slow/slow.gpkg"
python3 -c 'import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); db.executescript(open(sys.argv[2]).read()); db.commit()' \
  "$work/slow/slow.gpkg" "$slow/slow-view.sql"
page_middle=(112 140)     # the middle of Sheetwell1: the box's, and above its Cancel button
box=(20 110 185 70)       # within the box, whatever the font
region box-before $((page[0] + box[0])) $((page[1] + box[1])) "${box[2]}" "${box[3]}"
region list-before 72 48 161 21
region path-before 136 11 369 19
region page-before "${page[@]}"
region view-before "${view[@]}"
load_document "$work/slow/slow.gvd"
shown=
for _ in $(seq 100); do
  sleep 0.2
  shot screen
  region box-now $((page[0] + box[0])) $((page[1] + box[1])) "${box[2]}" "${box[3]}"
  if [ "$(pixels_apart box-before box-now)" -gt 1000 ]; then shown=1; break; fi
done
[ -n "$shown" ] || fail "the progress box did not show"
region view-loading "${view[@]}"
changed view-before view-loading 0.05 || fail "the map view was not emptied for the load"
sleep 0.3
xdotool mousemove $((ox + page[0] + page_middle[0])) $((oy + page[1] + page_middle[1] + 21)) click 1
settle
region list-after 72 48 161 21
region path-after 136 11 369 19
region page-after "${page[@]}"
region view-after "${view[@]}"
echo "cancelled: page $(distance page-before page-after), view $(distance view-before view-after)," \
  "list $(pixels_apart list-before list-after) pixels, path $(pixels_apart path-before path-after) pixels"
changed page-before page-after 0.01 && fail "after a cancelled load the page differs"
changed view-before view-after 0.01 && fail "after a cancelled load the map view differs"
[ "$(pixels_apart list-before list-after)" -lt 10 ] || fail "after a cancelled load the list differs"
[ "$(pixels_apart path-before path-after)" -gt 20 ] || fail "the path box does not show the cancelled path"
if [ "$(xdotool search --onlyvisible --pid "$viewer_pid" | wc -l)" != 1 ]; then
  fail "a window besides the viewer's opened"
fi
kill -0 "$viewer_pid" || fail "the viewer ended"

# A middle press in the map view asks for a write-back that no draw follows; the next load
# writes it into the document being replaced, so the new one shows as at its first load.
xdotool mousemove $((ox + view[0] + 100)) $((oy + view[1] + 100)) click 2
sleep 0.3
load_document "$document"
settle
region reloaded-page "${page[@]}"
region reloaded-view "${view[@]}"
echo "reload: page $(distance loaded-page reloaded-page), view $(distance loaded-view reloaded-view)"
changed loaded-page reloaded-page 0.03 && fail "after a middle press the loaded page differs"
changed loaded-view reloaded-view 0.03 && fail "after a middle press the loaded map view differs"

# Elements named like maps: a copy of the document in which a text, ahead of the frames, bears
# the name of the map the list's next entry shows, a rectangle the focus map's (its entry is
# selected during the load) and a legend has the next map's name as its id. The load and the
# choice of that map reach the frames: no report, and the map view takes the map as before.
python3 - "$document" "$work/named-like-maps.gvd" <<'PYTHON'
import copy, json, os, sys
source, target = sys.argv[1], sys.argv[2]
with open(source) as f:
    document = json.load(f)
folder = os.path.dirname(source)
for map_ in document["maps"]:
    for layer in map_.get("layers", []):
        if "source" in layer and not os.path.isabs(layer["source"]):
            layer["source"] = os.path.join(folder, layer["source"])
elements = document["elements"]
# The entry below the focus map's in the list, as pick_next_map takes it.
frames = [e for e in elements if e["type"] == "mapFrame"]
shown = [e["map"] for e in frames]
chosen = shown[shown.index(document["focusMap"]) + 1]
text = copy.deepcopy(next(e for e in elements if e["type"] == "text"))
text["name"] = chosen
rectangle = {"type": "rectangle", "name": document["focusMap"],
             "place": {"x": 0, "y": 0, "width": 1, "height": 1}}
legend = {"type": "legend", "id": chosen, "frame": frames[0]["id"],
          "place": {"x": 1, "y": 0, "width": 1, "height": 1}}
elements[0:0] = [text, rectangle, legend]
with open(target, "w") as f:
    json.dump(document, f)
PYTHON
load_document "$work/named-like-maps.gvd"
settle
list_windows=
[ -z "$(other_windows)" ] || fail "a window opened over the viewer at the load (a refusal or an error report)"
region named-loaded-view "${view[@]}"
pick_next_map
settle
region named-picked-view "${view[@]}"
echo "named like maps: loaded vs first load $(distance loaded-view named-loaded-view)," \
  "picked vs first pick $(distance before-zoom named-picked-view)"
changed loaded-view named-loaded-view 0.03 && fail "the focus map named like a text is not in the map view"
changed before-zoom named-picked-view 0.03 && fail "the map named like a text did not reach the map view"
kill -0 "$viewer_pid" || fail "the viewer ended"
[ -z "$(other_windows)" ] || fail "a window besides the viewer's opened"
echo "PASS"
