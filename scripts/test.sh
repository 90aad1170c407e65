#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the normal
# build, the address+undefined sanitizer build, the thread sanitizer build and
# a short smoke run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export TARVEX_REALTIME=0   # tests share two cores; no real-time threads
# Compiler results are cached by paths relative to the checkout, so that a
# fresh clone in another folder reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

TOTAL=0
run_preset() {
  local preset=$1 log
  echo "=== $preset build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset tests ==="
  log=$(mktemp)
  ctest --preset "$preset" | tee "$log"
  local n
  n=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  TOTAL=$((TOTAL + ${n:-0}))
  rm -f "$log"
}

run_preset default
run_preset asan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" run_preset tsan

echo "=== fuzz targets (smoke run) ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for f in build/fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  "$f" -runs=20000 -max_total_time=15 -max_len=4096 >/dev/null 2>&1 || { echo "fuzz target $f failed"; "$f" -runs=20000 -max_total_time=15 -max_len=4096; exit 1; }
  echo "$(basename "$f"): clean (20000 runs or 15 s)"
done

# set -e has stopped the script at any failure before this line.
echo "total: $TOTAL passed, 0 failed"
