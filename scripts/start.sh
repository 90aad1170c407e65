#!/usr/bin/env bash
# Installs what is needed, builds Tarvex and starts it on the simulated
# instrument. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tarvex-cli

# The window comes later; until then the live acquisition runs in the terminal.
if [ $# -eq 0 ]; then
  set -- stream --channels 2 --seconds 5
fi
exec ./build/default/src/cli/tarvex-cli "$@"
