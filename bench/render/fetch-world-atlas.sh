#!/usr/bin/env bash
# Fetches the world sample for the render benchmark (Natural Earth countries as TopoJSON, from
# the npm package world-atlas) into build/world-atlas/package/.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/world-atlas
cd build/world-atlas
npm pack --silent world-atlas@2.0.2 >/dev/null
tar xzf world-atlas-2.0.2.tgz
ls package/countries-*.json
