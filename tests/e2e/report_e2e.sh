#!/usr/bin/env bash
# The run-time error report in a real window under a private X server, driven by real input:
# the window (on scripted views whose "Zoom to Page" fails) is moved away from the screen's
# centre, its "Zoom to Page" clicked with the mouse; the report must stand over the window,
# and once answered (Return without a window manager, so it takes the keyboard with no click
# first; a click on OK under one) the process must end with status 1.
#
# usage: report_e2e.sh TEST_APP [WINDOW_MANAGER]
# TEST_APP is the window's test program, whose child mode "unattended" shows that window.
# Without a window manager no window is active, which is what the placement must not rely on;
# with one (such as openbox) the same runs under it; exits 77 (skipped) when that window
# manager is not installed.
set -euo pipefail

test_app=$1
window_manager=${2:-}
# shellcheck source=session.sh
. "$(dirname "$0")/session.sh"
start_e2e_session "$window_manager"
"$test_app" --report-child unattended >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

window=$(timeout 20 xdotool search --sync --name "Update Landglass's Map" | head -1) ||
  fail "the window did not appear"

# Where a window's client area starts on the screen. (getwindowgeometry adds a window
# manager's frame offset once too often; a pointer moved to the window's corner does not.)
origin_of() { # window -> "x y"
  xdotool mousemove --window "$1" 0 0
  eval "$(xdotool getmouselocation --shell)"
  echo "$X $Y"
}
# Reads a window's place until it stays put: "x y width height" of its client area.
placed() { # window
  local place= now
  for _ in $(seq 20); do
    sleep 0.2
    now="$(origin_of "$1") $(xdotool getwindowgeometry --shell "$1" | grep -E 'WIDTH|HEIGHT' |
      sed 's/.*=//' | tr '\n' ' ')"
    [ "$now" = "$place" ] && break
    place=$now
  done
  echo "$place"
}

# Low at the left of the 1024 x 768 screen: its centre lies far from the screen's.
placed "$window" >/dev/null
xdotool windowmove "$window" 20 340
read -r wx wy ww wh < <(placed "$window")
echo "window at $wx,$wy, ${ww}x$wh"
[ "$wx" -lt 100 ] && [ "$wy" -gt 250 ] || fail "the window could not be moved away from the centre"

# "Zoom to Page", clicked as a user clicks it.
xdotool mousemove $((wx + 56)) $((wy + 372)) click 1

report=
for _ in $(seq 50); do
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null || true); do
    [ "$w" != "$window" ] && report=$w
  done
  [ -n "$report" ] && break
  sleep 0.2
done
[ -n "$report" ] || fail "no run-time error report appeared"
read -r rx ry rw rh < <(placed "$report")
import -window root "$work/report.png"
echo "report at $rx,$ry, ${rw}x$rh"
# Over the window: its centre within the middle half of the window, both ways.
cx=$((rx + rw / 2 - wx - ww / 2))
cy=$((ry + rh / 2 - wy - wh / 2))
[ "${cx#-}" -lt $((ww / 4)) ] && [ "${cy#-}" -lt $((wh / 4)) ] ||
  fail "the report stands at $rx,$ry, not over the window at $wx,$wy"

# Without a window manager Return from the keyboard, with no click first, answers it; with one
# a click on OK, the report's one button, at its bottom right.
if [ -z "$window_manager" ]; then
  xdotool key Return
else
  xdotool mousemove $((rx + rw - 51)) $((ry + rh - 23)) click 1
fi
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the process did not end once its report was answered"
status=0
wait "$app_pid" || status=$?
[ "$status" = 1 ] || fail "the process ended with status $status, not 1"
echo "PASS"
