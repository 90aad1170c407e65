#!/usr/bin/env bash
# The test command's closing count: a ctest run of three passing tests and
# one skipped test must read "3 passed, 0 failed, 1 skipped" and name the
# skipped one.
set -euo pipefail
script=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-counts-XXXXXX")
trap 'rm -rf "$work"' EXIT
cat > "$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(counts NONE)
enable_testing()
add_test(NAME Suite.One COMMAND sh -c "exit 0")
add_test(NAME Suite.Skips COMMAND sh -c "exit 77")
set_tests_properties(Suite.Skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME Suite.Two COMMAND sh -c "exit 0")
add_test(NAME Suite.Three COMMAND sh -c "exit 0")
CMAKE
cmake -S "$work" -B "$work/b" >/dev/null
(cd "$work/b" && ctest > "$work/log")
out=$(timeout 60 bash "$script" --count "$work/log" default)
echo "$out"
grep -qx "skipped: default: Suite.Skips" <<<"$out" || { echo "the skipped test is not named"; exit 1; }
grep -qx "total: 3 passed, 0 failed, 1 skipped" <<<"$out" || { echo "wrong count"; exit 1; }
