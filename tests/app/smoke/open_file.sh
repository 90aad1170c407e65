#!/usr/bin/env bash
# The window program started with a wave file on its command line (a name
# with a space and Czech letters): the window shows the file's name and its
# trace (IN 1 a constant 1.5 V, a flat yellow line), and the file is the
# same after the program ended. A file that is not there is said and leaves
# the program running. Arguments: the tarvex, tarvex-cli and smoke_probe
# binaries.
set -euo pipefail
TARVEX=$1
CLI=$2
PROBE=$3
. "$(dirname "$0")/work.sh"
. "$(dirname "$0")/display.sh"

fail() { echo "open_file: $*" >&2; exit 1; }
FILE="$WORK/Měření 1.mwf"
"$CLI" record "$FILE" --channels 1 --seconds 0.5 >/dev/null || fail "no recording to open"
before=$(md5sum < "$FILE")

# The program's visible windows at least (or with `$2` = "below": less
# than) `$1` pixels wide.
windows() {
  local w WIDTH=0 HEIGHT=0
  for w in $(xdotool search --onlyvisible --pid "$APID" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    if [ "${2:-}" == below ]; then [ "$WIDTH" -lt "$1" ] && echo "$w"; else [ "$WIDTH" -ge "$1" ] && echo "$w"; fi
  done
  return 0
}
# Starts the program with `$1` and sets WIN to its main window.
start() {
  "$TARVEX" "$1" >"$WORK/tarvex.log" 2>&1 &
  APID=$!
  WIN=""
  # A sanitizer build starts slowly, more so beside other tests: allow 30 s.
  for _ in $(seq 300); do
    WIN=$(windows 600 | head -1)
    [ -n "$WIN" ] && break
    sleep 0.1
  done
  [ -n "$WIN" ] || fail "the window did not appear: $(tail -40 "$WORK/tarvex.log")"
}
title() { xdotool getwindowname "$WIN" 2>/dev/null || true; }
quit() {
  xdotool windowfocus "$WIN" 2>/dev/null || true
  xdotool key alt+F4
  for _ in $(seq 300); do kill -0 "$APID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$APID" 2>/dev/null && fail "the program did not end"
  APID=""
}

start "$FILE"
for _ in $(seq 300); do [[ "$(title)" == "Tarvex - Měření 1.mwf" ]] && break; sleep 0.1; done
[[ "$(title)" == "Tarvex - Měření 1.mwf" ]] || fail "with the file named the title is '$(title)'"
# The trace: yellow in the plot, one flat line (a few pixels high).
trace=""
for _ in $(seq 100); do
  read -r PX PY PW PH _ <<<"$("$PROBE" "$WIN" plot) x x x x"
  if [[ "$PH" =~ ^[0-9]+$ ]]; then
    # Right of the channel tags and their scale texts.
    trace=$("$PROBE" "$WIN" box FFFF00 40 $((PX + 100)) "$PY" $((PX + PW)) $((PY + PH)))
    [ "${trace%% *}" != "none" ] && break
  fi
  sleep 0.1
done
read -r tx ty tw th _ <<<"$trace x x x x"
[ "$tx" != "none" ] && [ "$tx" != "x" ] || fail "no trace of the file in the plot"
[ "$th" -le 4 ] || fail "the trace of a constant 1.5 V is $th pixels high"
[ "$tw" -ge $(( (PW - 100) / 2 )) ] || fail "the trace is only $tw of $((PW - 100)) columns wide"
quit
[ "$(md5sum < "$FILE")" == "$before" ] || fail "the file changed by being opened"

# A file that is not there: the program says so and keeps running.
start "$WORK/missing.mwf"
dialog=""
for _ in $(seq 300); do
  dialog=$(windows 600 below | head -1)
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || fail "nothing was said about the missing file"
[[ "$(xdotool getwindowname "$dialog")" == Tarvex ]] || fail "the message is '$(xdotool getwindowname "$dialog")'"
xdotool windowfocus "$dialog" 2>/dev/null || true
xdotool key Return
for _ in $(seq 100); do [ -z "$(windows 600 below)" ] && break; sleep 0.1; done
[ -z "$(windows 600 below)" ] || fail "the message did not close"
sleep 0.5
kill -0 "$APID" 2>/dev/null || fail "the program ended after the missing file: $(tail -20 "$WORK/tarvex.log")"
[[ "$(title)" == "Tarvex" || "$(title)" == Tarvex\ -\ * ]] || fail "after the missing file the title is '$(title)'"
[[ "$(title)" != *missing* ]] || fail "a missing file became the document: '$(title)'"
quit
[ ! -e "$WORK/missing.mwf" ] || fail "the missing file was made"
