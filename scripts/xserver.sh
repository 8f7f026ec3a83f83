# Sourced, not run: start_xserver WORK starts a private X server (no TCP, a display number of
# its own chosen by the server), adds its id to the caller's pids array for the caller's
# cleanup to end, and exports DISPLAY. Needs the caller's fail function.
start_xserver() {
  local work=$1
  exec 3>"$work/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "the X server did not start"
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
}
