#!/usr/bin/env bash
# Installs what is needed, builds Tarvex and starts it on the simulated
# instrument. Extra arguments go to the program (a wave file to open).
set -euo pipefail
cd "$(dirname "$0")/.."

# Without a display the window cannot show: say so before the long build.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "start: no display (DISPLAY or WAYLAND_DISPLAY) to show the window on" >&2
  exit 1
fi

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tarvex tarvex-cli sparkcheck glimpse

exec ./build/default/bin/tarvex "$@"
