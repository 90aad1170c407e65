#!/usr/bin/env bash
# The real program under a virtual X server: start an acquisition on the
# simulated instrument (IN 1 a constant 1.5 V), record two seconds, save, and
# check the window title and the saved file's samples. Arguments: the tarvex
# and tarvex-cli binaries.
set -euo pipefail
TARVEX=$1
CLI=$2
WORK=$(mktemp -d)
XPID=""
APID=""
cleanup() {
  [ -n "$APID" ] && kill "$APID" 2>/dev/null || true
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache
export XDG_RUNTIME_DIR=$WORK/run TARVEX_DEVICE=sim TARVEX_REALTIME=0
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export TARVEX_SIM=$WORK/sim.ini
printf '[Simulator]\nIn1_Signal=dc\nIn1_Offset=1.5\n' > "$TARVEX_SIM"
unset QT_QPA_PLATFORM

# A display of our own: a server that stays up on a number nobody else
# holds (a server of an earlier run may still be going away).
DISPLAY_NUM=""
for n in $(seq 91 140); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  XPID=$!
  for _ in $(seq 100); do
    kill -0 "$XPID" 2>/dev/null || break
    DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && { DISPLAY_NUM=$n; break; }
    sleep 0.1
  done
  [ -n "$DISPLAY_NUM" ] && kill -0 "$XPID" 2>/dev/null && break
  kill "$XPID" 2>/dev/null || true
  XPID=""
  DISPLAY_NUM=""
done
[ -n "$DISPLAY_NUM" ] || { echo "smoke: no virtual X server could be started" >&2; exit 1; }
export DISPLAY=":$DISPLAY_NUM"

fail() { echo "smoke: $*" >&2; exit 1; }
title() { xdotool getwindowname "$WIN" 2>/dev/null || true; }
# Waits until the focused window's title matches (a dialog or the frame).
wait_focus() {
  for _ in $(seq 300); do
    name=$(xdotool getwindowfocus getwindowname 2>/dev/null || true)
    [[ "$name" =~ $1 ]] && return 0
    sleep 0.1
  done
  fail "no window '$1' got the focus (focused: '$name')"
}

"$TARVEX" >"$WORK/tarvex.log" 2>&1 &
APID=$!
WIN=""
# A sanitizer build starts slowly, more so beside other tests: allow 30 s.
for _ in $(seq 300); do
  WIN=$(xdotool search --name '^Tarvex' 2>/dev/null | head -1 || true)
  [ -n "$WIN" ] && break
  sleep 0.1
done
[ -n "$WIN" ] || fail "the window did not appear: $(tail -40 "$WORK/tarvex.log")"
xdotool windowfocus --sync "$WIN" 2>/dev/null || xdotool windowfocus "$WIN"
wait_focus "^Tarvex"
[[ "$(title)" == Tarvex* ]] || fail "title '$(title)' does not begin with Tarvex"

# Start: the operation-mode dialog, accepted with its first choice.
xdotool key alt+s
wait_focus "Operation mode"
xdotool key Return
# The start creates the record file (the title names it) and starts the
# device in the same step, which makes Record available.
for _ in $(seq 300); do [[ "$(title)" == "Tarvex - Noname.tmp" ]] && break; sleep 0.1; done
[[ "$(title)" == "Tarvex - Noname.tmp" ]] || fail "after the start the title is '$(title)'"
# Record two seconds, then stop: the recording becomes the document.
xdotool windowfocus "$WIN"
wait_focus "^Tarvex"
xdotool key ctrl+r
sleep 2
xdotool key ctrl+r
for _ in $(seq 300); do [[ "$(title)" == "Tarvex - Noname.tmp" ]] && break; sleep 0.1; done
[[ "$(title)" == "Tarvex - Noname.tmp" ]] || fail "after recording the title is '$(title)'"

# Save: an unsaved recording goes through the save dialog.
xdotool key ctrl+s
wait_focus "Save"
xdotool type --delay 5 "$WORK/smoke.mwf"
xdotool key Return
for _ in $(seq 300); do [[ "$(title)" == "Tarvex - smoke.mwf" ]] && break; sleep 0.1; done
[[ "$(title)" == "Tarvex - smoke.mwf" ]] || fail "after saving the title is '$(title)'"
[ -s "$WORK/smoke.mwf" ] || fail "no saved file"
"$CLI" info "$WORK/smoke.mwf" --json > "$WORK/info.json" || fail "the saved file does not open"
grep -q '"channelCount":1' "$WORK/info.json" || fail "unexpected file: $(cat "$WORK/info.json")"
secs=$(sed -n 's/.*"duration":"00:00:\([0-9][0-9]\):.*/\1/p' "$WORK/info.json")
[ "${secs:-0}" -ge 1 ] || fail "the recording is shorter than a second: $(grep duration "$WORK/info.json")"
# Saved packed (the default), and every sample holds IN 1's 1.5 V.
[ "$(head -c 2 "$WORK/smoke.mwf")" == "PW" ] || fail "the saved file is not packed: $(head -c 16 "$WORK/smoke.mwf" | od -c | head -2)"
points=$(sed -n 's/.*"pointsPerChannel":\([0-9]*\).*/\1/p' "$WORK/info.json")
"$CLI" export "$WORK/smoke.mwf" "$WORK/smoke.csv" --step 100 || fail "the saved file cannot be exported"
awk -F, -v want="$(( (points + 99) / 100 ))" '
  NR == 1 { next }
  { rows++; if ($2 < 1.45 || $2 > 1.55) { bad++; if (!first) first = NR ": " $0 } }
  END {
    if (bad) { print "smoke: " bad " samples are not 1.5 V, the first at row " first > "/dev/stderr"; exit 1 }
    if (rows != want) { print "smoke: " rows " rows for " want " exported points" > "/dev/stderr"; exit 1 }
  }' "$WORK/smoke.csv" || fail "unexpected samples in the saved file"

# Exit: nothing to ask, the program ends.
xdotool key alt+F4
for _ in $(seq 300); do kill -0 "$APID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$APID" 2>/dev/null && fail "the program did not end"
wait "$APID" || fail "the program ended with an error: $(cat "$WORK/tarvex.log")"
APID=""
echo "smoke: recorded, saved and reopened $(grep -o '"duration":"[^"]*"' "$WORK/info.json")"
