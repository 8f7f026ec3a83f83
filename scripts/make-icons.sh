#!/usr/bin/env bash
# Renders the viewer's icon, packaging/icons/orvada-viewer.svg, to the PNG sizes that are
# installed beside it. Run after changing the SVG; the PNGs are kept in the repository so that
# a build needs no SVG renderer. Needs rsvg-convert (Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" orvada-viewer.svg -o "orvada-viewer-$size.png"
done
