#!/usr/bin/env bash
# Makes flaky tests show: runs the widget, window and end-to-end tests (CTest label widget)
# again and again, each until it fails, while every core is kept busy by other work.
#
# usage: scripts/stress.sh [--all] [--repeat N] [--build DIR] [ctest options...]
#   --all        every test of the suite, not only the widget label
#   --repeat N   runs of each test at most (default 20); the first failure stops that test
#   --build DIR  the build folder (default build)
# The busy work is one spinning process a core, ended when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."

repeat=20
build=build
labels=(-L widget)
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --all) labels=(); shift ;;
    --repeat) repeat=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) extra+=("$1"); shift ;;
  esac
done

cores=$(nproc)
busy=()
stop_busy() {
  # Only what this script started, by id.
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_busy EXIT
for _ in $(seq "$cores"); do
  bash -c 'while :; do :; done' &
  busy+=($!)
done

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
echo "$cores cores busy; each test up to $repeat times until it fails"
ctest --test-dir "$build" --output-on-failure --parallel "$cores" --timeout 900 \
  --repeat "until-fail:$repeat" "${labels[@]}" "${extra[@]}"
