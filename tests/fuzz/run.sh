#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time, each on a fresh copy of its
# seed corpus under tests/fuzz/corpus/<target> (the repository is never
# written), and fails on any crash, sanitizer report, broken invariant,
# timeout or memory blow-up. A failing target's log and crash input are kept
# in a directory the script names.
#
#   tests/fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS_PER_TARGET" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd) || exit 2
seconds=$2

work=$(mktemp -d /tmp/traxo-fuzz-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Reports go to the log; a sanitizer finding ends the run with an error.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for corpus in "$here"/corpus/*/; do
  name=$(basename "$corpus")
  binary="$build/$name"
  if [ ! -x "$binary" ]; then
    echo "fuzz: $name: $binary is missing (make fuzz builds it)"
    failed+=("$name")
    continue
  fi
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  cp "$corpus"* "$work/$name/corpus/"
  log="$work/$name/log"
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ $status -ne 0 ] || grep -qE "ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|==ERROR: libFuzzer" "$log"; then
    kept=$(mktemp -d /tmp/traxo-fuzz-failed.XXXXXX)
    cp -r "$work/$name/artifacts" "$log" "$kept/"
    echo "fuzz: $name FAILED (exit $status after ${runs:-?} runs); log and crash input kept in $kept"
    grep -vE "^#[0-9]+" "$log" | tail -n 40
    failed+=("$name")
  else
    echo "fuzz: $name ok: ${runs:-?} runs in ${seconds}s, corpus $(ls "$work/$name/corpus" | wc -l) inputs"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
