#!/usr/bin/env bash
# Makes a sample of thematic maps over public figures: US county unemployment rates (around
# 2009, from the Bureau of Labor Statistics) and state populations (2016, Census Bureau
# estimates), both works of the US government, joined to the Census Bureau's county and state
# boundaries at 1:10 000 000 in TopoJSON. All of it comes from the npm package vega-datasets
# (3.2.1), fetched with npm; nothing of it is committed. Writes into FOLDER (default
# build/thematic-sample): us-figures.json (the boundaries, each with its figure) and
# us-thematic.gvd, a page of two choropleths (natural breaks and round steps) with legends.
#
#   scripts/fetch-thematic-sample.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
folder="${1:-build/thematic-sample}"
mkdir -p "$folder"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent vega-datasets@3.2.1 >/dev/null && tar xzf vega-datasets-3.2.1.tgz)
python3 scripts/join-thematic-sample.py "$work/package/data" "$folder"
echo "done: $folder/us-thematic.gvd"
