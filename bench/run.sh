#!/usr/bin/env bash
# make bench: TRAXO beside its peers in one run and each goal's verdict
# (bench/compare.py); with MICRO=1 the micro-benchmarks after it.
#   bench/run.sh BUILD_DIR [ROUNDS]   (COMPARE_ARGS: more options of compare.py)
set -euo pipefail
build=${1:-build}
rounds=${2:-7}
# shellcheck disable=SC2086  # COMPARE_ARGS is a list of options
python3 "$(dirname "$0")/compare.py" "$build" --rounds "$rounds" ${COMPARE_ARGS:-}
if [ "${MICRO:-0}" = 1 ]; then
  found=0
  for b in "$build"/*_bench; do
    [ -x "$b" ] || continue
    found=1
    echo "== $b"
    "$b" --benchmark_min_time=0.2
  done
  [ "$found" = 1 ] || echo "No micro-benchmarks in $build: Google Benchmark was not found when it was configured."
fi
