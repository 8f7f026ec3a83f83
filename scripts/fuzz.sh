#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/ and runs each for the given number of seconds (default 60), one after the
# other, or all at once with --parallel. Each grows its corpus in build-fuzz/corpus/NAME from
# its seeds and kept findings (fuzz/NAME/seeds, fuzz/NAME/regressions); a finding (crash,
# sanitizer report, leak, time-out, memory past the limit) is written to
# build-fuzz/findings/NAME/ and makes the script fail. Prints each target's executions and
# coverage at the end.
#
#   scripts/fuzz.sh [--parallel] [SECONDS] [TARGET...]     targets: document inline render
#                                                          geopackage flatgeobuf
#                                                          flatgeobuf_properties raster
set -euo pipefail
cd "$(dirname "$0")/.."

parallel=0
if [ "${1:-}" = "--parallel" ]; then
  parallel=1
  shift
fi
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(document inline render geopackage flatgeobuf flatgeobuf_properties raster)

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVADA_FUZZ=ON -DVIEWER_BUILD_TESTS=OFF -DVIEWER_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"

run() {
  local name="$1" corpus="build-fuzz/corpus/$1" findings="build-fuzz/findings/$1/"
  local dict=()
  [ -f "fuzz/$name/gvd.dict" ] && dict=(-dict="fuzz/$name/gvd.dict")
  mkdir -p "$corpus" "$findings"
  # The samples are the document target's first seeds, taken from where they are.
  [ "$name" = document ] && cp -n samples/*.gvd "$corpus"/
  # New inputs go to the first folder only: the seeds and findings in the tree stay as they are.
  # Memory: the renderer keeps buffers between renders, and ASan doubles what they cost.
  "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$findings" "${dict[@]}" \
    "$corpus" "fuzz/$name/seeds" "fuzz/$name/regressions" >"build-fuzz/fuzz-$name.log" 2>&1
}

status=0
if [ "$parallel" = 1 ]; then
  pids=()
  for name in "${targets[@]}"; do
    run "$name" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || status=1
  done
else
  for name in "${targets[@]}"; do
    run "$name" || status=1
  done
fi

for name in "${targets[@]}"; do
  log="build-fuzz/fuzz-$name.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -n 1 || true)
  found=$(find "build-fuzz/findings/$name" -type f | wc -l)
  echo "fuzz $name: ${runs:-0} inputs in ${seconds} s (${speed:-0}/s), ${coverage:-no coverage}, $found findings"
  if ! grep -q '^Done [0-9]* runs' "$log"; then
    status=1
    echo "fuzz $name: did not finish cleanly; the end of build-fuzz/fuzz-$name.log:"
    tail -n 60 "$log"
  fi
done
exit "$status"
