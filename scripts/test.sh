#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the normal
# build, the address+undefined sanitizer build, the thread sanitizer build and
# a short smoke run of each fuzz target. Ends with the skipped tests by name
# and "total: N passed, 0 failed, K skipped".
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${1:-}" = "--count" ] || bash scripts/install-deps.sh
export TARVEX_REALTIME=0   # tests share two cores; no real-time threads
# Compiler results are cached by paths relative to the checkout, so that a
# fresh clone in another folder reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

PASSED=0
SKIPPED=0
SKIPPED_NAMES=()
# Counts what ctest's log says: skipped tests apart from the passed ones
# (ctest lists them under "The following tests did not run").
count_results() {
  local preset=$1 log=$2 total failed skipped name
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -1)
  skipped=0
  while IFS= read -r name; do
    SKIPPED_NAMES+=("$preset: $name")
    skipped=$((skipped + 1))
  done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
  PASSED=$((PASSED + ${total:-0} - ${failed:-0} - skipped))
  SKIPPED=$((SKIPPED + skipped))
}

run_preset() {
  local preset=$1 log
  echo "=== $preset build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset tests ==="
  log=$(mktemp)
  ctest --preset "$preset" | tee "$log"
  count_results "$preset" "$log"
  rm -f "$log"
}

# `scripts/test.sh --count LOG PRESET` only counts a saved ctest log.
if [ "${1:-}" = "--count" ]; then
  count_results "$3" "$2"
  for name in "${SKIPPED_NAMES[@]}"; do echo "skipped: $name"; done
  echo "total: $PASSED passed, 0 failed, $SKIPPED skipped"
  exit 0
fi

run_preset default
run_preset asan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" run_preset tsan

echo "=== fuzz targets (smoke run) ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
# From the committed seeds (fuzz/corpus/<target>/seed-*, only read); what the
# run adds goes into a scratch folder.
scratch=$(mktemp -d)
for f in build/fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  seeds=fuzz/corpus/$(basename "$f")
  mkdir -p "$scratch/$(basename "$f")"
  run=("$f" "$scratch/$(basename "$f")")
  [ -d "$seeds" ] && run+=("$seeds")
  "${run[@]}" -runs=20000 -max_total_time=15 -max_len=4096 -artifact_prefix="$scratch/" >/dev/null 2>&1 ||
    { echo "fuzz target $f failed"; "${run[@]}" -runs=20000 -max_total_time=15 -max_len=4096 -artifact_prefix="$scratch/"; exit 1; }
  echo "$(basename "$f"): clean (20000 runs or 15 s)"
done
rm -rf "$scratch"

# set -e has stopped the script at any failure before this line.
for name in "${SKIPPED_NAMES[@]}"; do echo "skipped: $name"; done
echo "total: $PASSED passed, 0 failed, $SKIPPED skipped"
