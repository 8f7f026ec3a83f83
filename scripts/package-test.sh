#!/usr/bin/env bash
# Builds the Debian package from a build folder, installs it on this machine with apt-get (as a
# user would, dependencies and all), starts the installed viewer from its menu entry's command
# under a private X server and waits for its window, renders an installed sample with the
# installed export tool, then removes the package again. Uses sudo when not run as root.
#
# usage: scripts/package-test.sh [BUILD_FOLDER]   (default: build, as scripts/build.sh makes)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
package=orvada-viewer

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=120 -y -qq "$@"; }

fail() { echo "FAIL: $*" >&2; exit 1; }
. scripts/xserver.sh

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
  fail "$package is installed already; this test installs and removes it, so remove it first"
fi

work=$(mktemp -d)
pids=()
installed=""
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cleanup() {
  # Only what this script started, by id.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$installed" ]; then apt purge "$package" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$build/packages"
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack could not make the package"; }
deb=$(ls "$build"/packages/${package}_*.deb)

installed=yes
# Only what the package depends on: recommended packages would hide a missing dependency.
apt install --no-install-recommends "$deb" >/dev/null
echo "installed $(basename "$deb")"

# Everything in its place.
for file in /usr/bin/orvada-viewer /usr/bin/orvada-export \
  /usr/share/applications/orvada-viewer.desktop \
  /usr/share/icons/hicolor/scalable/apps/orvada-viewer.svg \
  /usr/share/icons/hicolor/48x48/apps/orvada-viewer.png \
  /usr/share/man/man1/orvada-export.1.gz \
  /usr/share/doc/orvada-viewer/README.md \
  /usr/share/doc/orvada-viewer/samples/world-and-europe.gvd; do
  [ -e "$file" ] || fail "the package did not install $file"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate --no-hints /usr/share/applications/orvada-viewer.desktop ||
    fail "the menu entry is not valid"
fi

# The installed export tool on an installed sample.
orvada-export --dpi 50 /usr/share/doc/orvada-viewer/samples/world-and-europe.gvd "$work/page.png" ||
  fail "the installed export tool failed"
[ "$(identify -format '%wx%h' "$work/page.png")" = 585x413 ] || fail "the exported page's size"
echo "the installed export tool rendered a sample"

# The installed viewer, started as the menu entry starts it, in a real window.
start_xserver "$work"
command=$(sed -n 's/^Exec=//p' /usr/share/applications/orvada-viewer.desktop)
(cd "$work" && exec env QT_QPA_PLATFORM=xcb $command >"$work/viewer.log" 2>&1) &
pids+=($!)
timeout 30 xdotool search --sync --name "Update Landglass's Map" >/dev/null ||
  { cat "$work/viewer.log" >&2; fail "the installed viewer's window did not appear"; }
kill -0 "${pids[-1]}" || fail "the installed viewer ended"
echo "the installed viewer opened its window"

kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
apt purge "$package" >/dev/null
installed=""
[ ! -e /usr/bin/orvada-viewer ] || fail "removing the package left /usr/bin/orvada-viewer"
echo "removed $package"
echo "PASS"
