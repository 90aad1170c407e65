#!/usr/bin/env bash
# The real program under a virtual X server: start an acquisition on the
# simulated instrument (IN 1 a constant 1.5 V), record two seconds, save, and
# check the window title and the saved file's samples; zoom the recording to
# fit, open the colour dialog of channel 1, run the logic analyzer and stop
# it, looking at what the window shows. Arguments: the tarvex, tarvex-cli
# and smoke_probe binaries.
set -euo pipefail
TARVEX=$1
CLI=$2
PROBE=$3
. "$(dirname "$0")/work.sh"

. "$(dirname "$0")/display.sh"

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

# SMOKE_LOCALE (de_DE.UTF-8, cs_CZ.UTF-8) runs the program in that locale,
# made here with localedef: the samples must still be 1.5 V.
PROGRAM_ENV=()
if [ -n "${SMOKE_LOCALE:-}" ]; then
  mkdir -p "$WORK/locales"
  localedef -i "${SMOKE_LOCALE%%.*}" -f UTF-8 "$WORK/locales/$SMOKE_LOCALE" ||
    fail "localedef cannot make $SMOKE_LOCALE (the locales package provides its data)"
  PROGRAM_ENV=(env LOCPATH="$WORK/locales" LC_ALL="$SMOKE_LOCALE")
fi
"${PROGRAM_ENV[@]}" "$TARVEX" >"$WORK/tarvex.log" 2>&1 &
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

# What the window shows: the plot (the largest black area) and the pixels of
# a colour in it. The built-in channel colours: yellow, cyan, magenta, blue,
# orange, green, red, white.
COLOURS=(FFFF00 00FFFF FF00FF 4080FF FF8000 00FF00 FF3030 FFFFFF)
snapshot() { "$PROBE" "$WIN" save "$WORK/$1.ppm" >/dev/null 2>&1 || true; cp "$WORK/$1.ppm" "${SMOKE_KEEP:-/nonexistent}/" 2>/dev/null || true; }
read -r PX PY PW PH <<<"$("$PROBE" "$WIN" plot)"
[ -n "${PH:-}" ] || fail "no plot found in the window"
# Colour pixels right of the tag strip: "x y w h count" or "none".
in_plot() { "$PROBE" "$WIN" box "$1" 40 $((PX + 24)) "$PY" $((PX + PW)) $((PY + PH)); }

# Zoom to fit (Ctrl+0): the whole recording in the plot, its last column
# where the zoom step that fits puts it.
xdotool key ctrl+0
sleep 1
columns=$((PW - 24))
fit=""
for step in 1 2 5 10 20 50 100 200 500 1000 2000 5000 10000 20000 50000 100000 200000 500000; do
  if [ $(( (points + step - 1) / step )) -le "$columns" ]; then fit=$step; break; fi
done
[ -n "$fit" ] || fail "no zoom fits $points points into $columns columns"
read -r tx _ tw _ _ <<<"$(in_plot FFFF00) x x x x"
[ "$tx" != "none" ] || { snapshot fit; fail "zoom to fit: no trace in the plot"; }
want=$(( (points + fit - 1) / fit ))
last=$(( tx + tw - (PX + 24) ))
if [ $(( last - want )) -gt 3 ] || [ $(( want - last )) -gt 3 ]; then
  snapshot fit; fail "zoom to fit: the trace ends at column $last, expected $want (1:$fit, $points points, plot $PW wide)"
fi

# The colour dialog of channel 1, from its button (it carries the yellow
# swatch) and the pop-up's colour button; closing it leaves the program up.
read -r bx by bw bh _ <<<"$("$PROBE" "$WIN" box FFFF00 30 0 "$PY" "$PX" $((PY + PH))) x x x x"
[ "$bx" != "none" ] || { snapshot bar; fail "no button of channel 1 in the channel bar"; }
eval "$(xdotool getwindowgeometry --shell "$WIN")"
xdotool mousemove $((X + bx + bw / 2)) $((Y + by + bh / 2)) click 1
POPUP=""
for _ in $(seq 100); do
  for w in $(xdotool search --onlyvisible --pid "$APID" 2>/dev/null); do
    [ "$w" == "$WIN" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$HEIGHT" -lt 100 ] && [ "$WIDTH" -gt 200 ] && POPUP=$w && break
  done
  [ -n "$POPUP" ] && break
  sleep 0.1
done
[ -n "$POPUP" ] || fail "the channel pop-up did not open"
eval "$(xdotool getwindowgeometry --shell "$POPUP")"
read -r sx sy sw sh _ <<<"$("$PROBE" "$POPUP" box FFFF00 30) x x x x"
[ "$sx" != "none" ] || fail "no colour button in the channel pop-up"
xdotool mousemove $((X + sx + sw / 2)) $((Y + sy + sh / 2)) click 1
wait_focus "Select Colou?r"
xdotool key Escape
sleep 0.5
kill -0 "$APID" 2>/dev/null || fail "the program ended with the colour dialog: $(tail -20 "$WORK/tarvex.log")"
xdotool key Escape # the pop-up
xdotool windowfocus "$WIN"
wait_focus "^Tarvex"

# The logic analyzer with 8 lines: every line on screen in its own colour,
# and still there, frozen, after the stop.
xdotool key alt+s
wait_focus "Operation mode"
xdotool key Down Tab ctrl+a
xdotool type 8
xdotool key Return
for _ in $(seq 300); do [[ "$(title)" == "Tarvex - Noname.tmp" ]] && break; sleep 0.1; done
[[ "$(title)" == "Tarvex - Noname.tmp" ]] || fail "after the start of the logic analyzer the title is '$(title)'"
xdotool windowfocus "$WIN"
wait_focus "^Tarvex"
sleep 2
read -r PX PY PW PH <<<"$("$PROBE" "$WIN" plot)"
lines_shown() {
  for i in 0 1 2 3 4 5 6 7; do
    read -r count <<<"$(in_plot "${COLOURS[$i]}" | awk '{ print ($1 == "none") ? 0 : $5 }')"
    [ "$count" -ge 20 ] || { snapshot "$1"; fail "$1: line $((i + 1)) (${COLOURS[$i]}) is not in the plot"; }
  done
}
lines_shown "logic analyzer"
xdotool key alt+s
sleep 1
lines_shown "after the stop"

# Exit: nothing to ask, the program ends.
xdotool key alt+F4
for _ in $(seq 300); do kill -0 "$APID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$APID" 2>/dev/null && fail "the program did not end"
wait "$APID" || fail "the program ended with an error: $(cat "$WORK/tarvex.log")"
APID=""
echo "smoke: recorded, saved and reopened $(grep -o '"duration":"[^"]*"' "$WORK/info.json")"
