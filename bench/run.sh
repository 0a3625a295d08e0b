#!/usr/bin/env bash
# make bench: the micro-benchmarks, then the side-by-side comparison with peers.
set -euo pipefail
build=${1:-build}
for b in "$build"/*_bench; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" --benchmark_min_time=0.2
done
python3 "$(dirname "$0")/compare.py" "$build" ${COMPARE_ARGS:-}
