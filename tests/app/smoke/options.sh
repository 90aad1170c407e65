#!/usr/bin/env bash
# The window programs answer --version and --help on standard output and
# exit 0 without a display and without a window; an unknown option is an
# error that names it.
set -u
tarvex=$1 glimpse=$2
fail=0
check() { # what, expected exit code, pattern, command...
  local what=$1 code=$2 pattern=$3; shift 3
  local out rc
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" 2>&1); rc=$?
  if [ "$rc" -ne "$code" ] || ! grep -qE -- "$pattern" <<<"$out"; then
    echo "FAIL: $what: exit $rc (want $code), output: $out"; fail=1
  else
    echo "ok: $what"
  fi
}
check "tarvex --version" 0 '^tarvex [0-9]+\.[0-9]+\.[0-9]+$' "$tarvex" --version
check "tarvex --help" 0 'Usage: .*tarvex .*\[FILE\.mwf\]' "$tarvex" --help
check "tarvex -h" 0 '--version' "$tarvex" -h
check "glimpse --version" 0 '^glimpse [0-9]+\.[0-9]+\.[0-9]+$' "$glimpse" --version
check "glimpse --help" 0 'Usage: .*glimpse' "$glimpse" --help
# An unknown option, on a display-less offscreen platform so the check reaches it.
check "tarvex --frobnicate" 2 "Unknown option 'frobnicate'" env QT_QPA_PLATFORM=offscreen "$tarvex" --frobnicate
exit $fail
