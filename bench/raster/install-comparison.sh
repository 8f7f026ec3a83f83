#!/bin/sh
# Installs the other renderer the raster benchmarks are timed against, from Debian's own
# packages. For measurement only: the viewer does not need it, so it stays out of
# scripts/setup.sh and CI.
set -eu
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get install -y --no-install-recommends python3-qgis qgis-providers
