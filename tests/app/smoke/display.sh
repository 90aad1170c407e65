# Sourced by the window tests: a virtual X server of our own on a number
# nobody else holds (a server of an earlier run may still be going away);
# sets XPID and DISPLAY. TARVEX_TEST_DISPLAY=N takes display N only.
DISPLAY_NUM=""
for n in ${TARVEX_TEST_DISPLAY:-$(seq 91 140)}; do
  # The one display asked for: an earlier run's server may still be going.
  if [ -n "${TARVEX_TEST_DISPLAY:-}" ]; then
    for _ in $(seq 50); do [ -e /tmp/.X$n-lock ] || break; sleep 0.1; done
  fi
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
[ -n "$DISPLAY_NUM" ] || { echo "$(basename "$0"): no virtual X server could be started" >&2; exit 1; }
export DISPLAY=":$DISPLAY_NUM"
