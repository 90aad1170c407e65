# Sourced by the window tests: a scratch home of their own (nothing of the
# user's is read or written), the simulated instrument with IN 1 at a
# constant 1.5 V, and a cleanup at exit that ends the program (APID) and the
# X server (XPID). Sets WORK.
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
