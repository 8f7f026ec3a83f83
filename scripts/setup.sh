#!/usr/bin/env bash
# Installs what the viewer needs to build, run, package and be tested on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build git clang-format-14 python3
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgdal-dev gdal-bin libproj-dev proj-data libsqlite3-dev
  libgtest-dev libbenchmark-dev
  help2man file desktop-file-utils
  xvfb xdotool imagemagick openbox
  fonts-dejavu-core fonts-noto-core poppler-utils
  python3-jsonschema strace
  python3-gdal python3-numpy
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
