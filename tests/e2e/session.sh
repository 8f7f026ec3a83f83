# Sourced by the end-to-end scripts: a session of their own on a fresh X server, optionally
# under a window manager. start_e2e_session WINDOW_MANAGER sets work (a folder removed at exit
# unless KEEP_E2E is set), pids (what the script starts, ended by id at exit) and fail, starts
# the server and the window manager, and exits 77 (skipped) when that manager is not installed.

start_e2e_session() {
  local window_manager=$1
  if [ -n "$window_manager" ] && ! command -v "$window_manager" >/dev/null; then
    echo "SKIP: $window_manager is not installed"
    exit 77
  fi
  work=$(mktemp -d)
  pids=()
  trap e2e_cleanup EXIT

  # shellcheck source=../../scripts/xserver.sh
  . "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xserver.sh"
  start_xserver "$work"

  export QT_QPA_PLATFORM=xcb QT_FONT_DPI=96 XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  if [ -n "$window_manager" ]; then
    "$window_manager" >"$work/wm.log" 2>&1 &
    pids+=($!)
    sleep 1
  fi
}

e2e_cleanup() {
  # Only what this script started, by id.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "${KEEP_E2E:-}" = "" ]; then rm -rf "$work"; else echo "screenshots in $work"; fi
}

fail() { echo "FAIL: $*" >&2; exit 1; }
