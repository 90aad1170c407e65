#!/usr/bin/env bash
# A long fuzz run (not part of CI): builds the fuzz preset and runs each
# libFuzzer target for MINUTES minutes (default 10) on the corpus kept in
# fuzz/corpus/<target>/, which grows with what the run finds; the seed-* files
# there are the small, committed start. Inputs that make a target fail are
# kept in fuzz/artifacts/. Ends with status 1 when a target failed.
#
#   scripts/fuzz-long.sh [MINUTES] [TARGET...]     e.g. scripts/fuzz-long.sh 30 fuzz_wave_open
#
# FUZZ_JOBS=N fuzzes each target in N processes (libFuzzer's fork mode;
# default 1); FUZZ_MAX_LEN limits the input size (default 65536).
set -euo pipefail
cd "$(dirname "$0")/.."

MINUTES=${1:-10}
[[ "$MINUTES" =~ ^[0-9]+$ ]] && [ "$MINUTES" -gt 0 ] || { echo "usage: $0 [MINUTES] [TARGET...]" >&2; exit 2; }
shift $(( $# > 0 ? 1 : 0 ))
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in build/fuzz/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
mkdir -p fuzz/artifacts
failed=()
for name in "${targets[@]}"; do
  binary=build/fuzz/fuzz/$name
  [ -x "$binary" ] || { echo "no fuzz target $name" >&2; exit 2; }
  corpus=fuzz/corpus/$name
  mkdir -p "$corpus"
  before=$(find "$corpus" -type f | wc -l)
  echo "=== $name: $MINUTES min, $before inputs in $corpus ==="
  log=fuzz/artifacts/$name.log
  fork=()
  [ "${FUZZ_JOBS:-1}" -gt 1 ] && fork=(-fork="$FUZZ_JOBS")
  if "$binary" "$corpus" -max_total_time=$((MINUTES * 60)) -max_len="${FUZZ_MAX_LEN:-65536}" "${fork[@]}" \
       -print_final_stats=1 -artifact_prefix="fuzz/artifacts/$name-" >"$log" 2>&1; then
    echo "$name: clean, $(find "$corpus" -type f | wc -l) inputs ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?') runs)"
  else
    failed+=("$name")
    echo "$name: FAILED, see $log and fuzz/artifacts/$name-*"
    tail -30 "$log"
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}"; exit 1; }
echo "all ${#targets[@]} targets clean"
